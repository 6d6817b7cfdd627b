// xamlStParse: the state of one parse of a page or dictionary part.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/core/strings.h"
#include "markup/xaml_states.h"

class opcPart;
class xamlNode;
class xamlServices;
class xmlReader;

class xamlStParse : public xamlStClone {
 public:
  enum : uint32_t { modePage = 0x1, modeHeaderOnly = 0x2 };
  // Open tree elements beyond this many are refused, so every recursive walk of an accepted tree
  // stays within a small stack.
  static constexpr uint32_t kMaxTreeDepth = 256;
  // Open elements of any kind beyond this many are refused for the same reason.
  static constexpr uint32_t kMaxElementDepth = 1024;

  xamlStParse(xamlFactory* factory, opcPart* part, xmlReader* reader, uint32_t mode, xamlServices* services);
  // Deletes every node still on the node stack: the top of each one's tree (a remote dictionary
  // other than the bottom entry belongs to its part and is left alone).
  ~xamlStParse() override;

  const char16_t* partName() const noexcept;
  uint32_t line() const noexcept;
  bool isPage() const noexcept { return (m_flags & modePage) != 0; }

  xamlNode* topNode() const noexcept { return m_nodes.empty() ? nullptr : m_nodes.back(); }
  // Popping the entry of a tree element pushed as a value or resource brings back the enclosing one.
  xamlNode* popNode() noexcept {
    xamlNode* n = topNode();
    if (!n) return nullptr;
    m_nodes.pop_back();
    if (m_nodes.size() == m_treeSlot && !m_treeSlots.empty()) {
      m_treeSlot = m_treeSlots.back();
      m_treeSlots.pop_back();
    }
    return n;
  }
  // The open tree element new tree elements go into: the innermost Canvas, else the root.
  xamlNode* currentTreeNode() const noexcept { return m_nodes.empty() ? nullptr : m_nodes[m_treeSlot]; }

  std::vector<xamlNode*> m_nodes;       // bottom: the root; above: tree elements, values and resources
  std::vector<uint32_t> m_elements;     // element type ids of the open elements
  size_t m_treeSlot = 0;                // the node-stack entry of the current tree element
  std::vector<size_t> m_treeSlots;      // the enclosing entries, restored when a tree element ends
  std::vector<bool> m_canvasScopes;     // per open Canvas: whether it pushed a resource scope
  uint32_t m_treeDepth = 0;
  // The records of path figures, segments and points (the segments buffer also holds gradient stops).
  // Made at the first element that needs them, so a parse that reads no geometry takes none of their
  // blocks; throws as a buffer's constructor does when the room cannot be had.
  struct Geometry {
    explicit Geometry(cmnBlockCache* cache) : segments(262144, cache), points(16384, cache), figures(16384, cache) {}
    cmnBuffer<unsigned char> segments;
    cmnBuffer<unsigned char> points;
    cmnBuffer<unsigned char> figures;
  };
  Geometry& geometry() {
    if (!m_geometry) m_geometry.emplace(m_blocks);
    return *m_geometry;
  }
  cmnBuffer<unsigned char>& segments() { return geometry().segments; }
  cmnBuffer<unsigned char>& points() { return geometry().points; }
  cmnBuffer<unsigned char>& figures() { return geometry().figures; }
  opcPart* m_part;
  xmlReader* m_reader;
  xamlFactory* m_factory;
  xamlServices* m_services;
  cmnString m_text{size_t(0)};
  bool m_rootClosed = false;

 private:
  cmnBlockCache* m_blocks;  // the reader's block cache (borrowed), or null
  std::optional<Geometry> m_geometry;
};
