// The element tree of a fixed page: the node interface every element implements, the element type
// ids and their names, node and content flags, child lists, and the walks over the tree.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/core/hash.h"
#include "markup/xaml_geometry.h"
#include "markup/xaml_node_pool.h"

class cfgBase;
class qzrBitmap;
class xamlFactory;
class xamlMatrix;
class xamlStClone;
class xamlStDraw;
class xamlStOptimize;
class xamlStWrite;

// Element type ids. 0 to 40 index xamlElementNames; property elements never become nodes.
enum xamlElementId : uint32_t {
  xamlIdFixedPage = 0,
  xamlIdFixedPageResources = 1,
  xamlIdCanvas = 2,
  xamlIdCanvasResources = 3,
  xamlIdCanvasRenderTransform = 4,
  xamlIdCanvasClip = 5,
  xamlIdCanvasOpacityMask = 6,
  xamlIdPath = 7,
  xamlIdPathRenderTransform = 8,
  xamlIdPathClip = 9,
  xamlIdPathOpacityMask = 10,
  xamlIdPathFill = 11,
  xamlIdPathStroke = 12,
  xamlIdPathData = 13,
  xamlIdPathGeometry = 14,
  xamlIdPathGeometryTransform = 15,
  xamlIdPathFigure = 16,
  xamlIdArcSegment = 17,
  xamlIdPolyBezierSegment = 18,
  xamlIdPolyLineSegment = 19,
  xamlIdPolyQuadraticBezierSegment = 20,
  xamlIdGlyphs = 21,
  xamlIdGlyphsRenderTransform = 22,
  xamlIdGlyphsClip = 23,
  xamlIdGlyphsOpacityMask = 24,
  xamlIdGlyphsFill = 25,
  xamlIdSolidColorBrush = 26,
  xamlIdImageBrush = 27,
  xamlIdImageBrushTransform = 28,
  xamlIdVisualBrush = 29,
  xamlIdVisualBrushTransform = 30,
  xamlIdVisualBrushVisual = 31,
  xamlIdLinearGradientBrush = 32,
  xamlIdLinearGradientBrushTransform = 33,
  xamlIdLinearGradientBrushGradientStops = 34,
  xamlIdRadialGradientBrush = 35,
  xamlIdRadialGradientBrushTransform = 36,
  xamlIdRadialGradientBrushGradientStops = 37,
  xamlIdGradientStop = 38,
  xamlIdMatrixTransform = 39,
  xamlIdResourceDictionary = 40,
  xamlIdNone = 41,
  xamlIdAnchor = 42,
  xamlIdFixedPageDeferred = 43,
};
inline constexpr uint32_t xamlElementNameCount = 41;
extern const char16_t* const xamlElementNames[xamlElementNameCount];
// The name of an id, or null for 41 and beyond.
const char16_t* xamlElementName(uint32_t id) noexcept;

// Node flags shared by every element that keeps a flags word.
enum : uint32_t {
  xamlNodeContentMask = 0xFFFF,  // cached content flags; 0 = not computed yet
  xamlNodeAnchored = 0x10000,
  xamlNodeInserted = 0x40000,
  xamlNodeMarked = 0x80000,
};

// Content flags: what an element or brush contains.
enum : uint16_t {
  xamlContentColor = 0x0001,
  xamlContentGray = 0x0002,
  xamlContentBlackWhite = 0x0004,
  xamlContentLinearGradient = 0x0008,
  xamlContentRadialGradient = 0x0010,
  xamlContentStroke = 0x0020,
  xamlContentTransparency = 0x0040,
  xamlContentBezier = 0x0080,
  xamlContentArcs = 0x0100,
  xamlContentPageText = 0x0200,
  xamlContentTinyVisual = 0x0400,
  xamlContentText = 0x0800,
  xamlContentImage = 0x1000,
  xamlContentSolidFill = 0x2000,
};

class xamlNode;

// Collects the parts (images, fonts, profiles, dictionaries) a node needs before it can be drawn.
class xamlPartCollector {
 public:
  virtual ~xamlPartCollector() = default;
  virtual bool collect(void* part) = 0;  // false stops the visit
};

class xamlNode {
 public:
  // One entry of a used-resource set: a node pointer.
  class Track : public cmnHashNode<xamlNode*> {
   public:
    explicit Track(xamlNode* node) : m_node(node) {}
    bool match(xamlNode* key) override { return key == m_node; }
    xamlNode* key() override { return m_node; }
    xamlNode* m_node;
  };
  using TrackSet = cmnHash<Track, xamlNode*>;
  // Node addresses are aligned, so their low bits are mixed away before they pick a bucket.
  static uint32_t trackHash(const xamlNode* node) noexcept;
  static Track* trackFind(TrackSet& set, xamlNode* node) noexcept;
  static bool trackAdd(TrackSet& set, xamlNode* node);  // false when already present
  static void trackRemove(TrackSet& set, Track* track) noexcept;

  // Post-order walk over child lists: every node after its children, the root last.
  class iterator {
   public:
    xamlNode* first(xamlNode* root) noexcept;
    xamlNode* next() noexcept;
    xamlNode* previous() noexcept;
    // Continues a walk bounded by root from a node inside it.
    void seek(xamlNode* root, xamlNode* current) noexcept {
      m_root = root;
      m_current = current;
    }
    xamlNode* current() const noexcept { return m_current; }
    xamlNode* root() const noexcept { return m_root; }

   protected:
    static xamlNode* deepestFirst(xamlNode* n) noexcept;
    static xamlNode* deepestLast(xamlNode* n) noexcept;
    xamlNode* m_root = nullptr;
    xamlNode* m_current = nullptr;
  };

  // The same walk keeping the accumulated render transforms of the current node and its ancestors
  // below the root (the node's own transform applied first).
  class iterator_mtx : public iterator {
   public:
    iterator_mtx() { m_stack.push_back(xamlMatrix_t::Identity()); }
    virtual ~iterator_mtx() = default;
    xamlNode* first(xamlNode* root);
    virtual xamlNode* replace(xamlNode* node);
    virtual xamlNode* next();
    const xamlMatrix_t& matrixAt(uint32_t depth) const noexcept { return m_stack[m_stack.size() - 1 - depth]; }
    size_t depth() const noexcept { return m_stack.size() - 1; }

   protected:
    // Entering a node pushes its transform; leaving pops it. Walks that keep more in step override both.
    virtual void enter(xamlNode* n);
    virtual void leave(xamlNode* n) noexcept;
    xamlNode* descend(xamlNode* n);
    std::vector<xamlMatrix_t> m_stack;
  };

  explicit xamlNode(uint32_t type) noexcept : m_type(type) {}

  // Wraps elements that need transparency, and what they overlap, into groups; on the page root once
  // its matrix is baked, when its content flags include 0x40.
  void insertAnchors(const cfgBase* config, xamlFactory* factory);
  // Leaves the member list of the nearest enclosing transparency group.
  void leaveAnchor() noexcept;
  xamlNode(const xamlNode&) = delete;
  xamlNode& operator=(const xamlNode&) = delete;

  // Nodes live in the node chunks (markup/xaml_node_pool.h); deleting passes the dynamic type's size.
  static void* operator new(size_t n) { return xamlNodeAllocate(n); }
  static void operator delete(void* p, size_t n) noexcept { xamlNodeRelease(p, n); }

  // The node interface, in slot order.
  virtual ~xamlNode();
  virtual void insertAfter(xamlNode* ref, xamlNode* child);
  virtual void insertBefore(xamlNode* ref, xamlNode* child);
  virtual void prependChild(xamlNode* child);
  virtual void appendChild(xamlNode* child);
  virtual bool collectPageParts(xamlPartCollector* collector);
  virtual void contentExtent(const qzrRect_t& band, qzrRect_t* extent, uint32_t* flags);
  virtual xamlRect_t& computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out);
  virtual bool isShareable();
  virtual void clearMarks();
  virtual xamlNode* clone(xamlStClone* state) = 0;
  virtual xamlNode* copy() = 0;
  virtual void pruneChildren(const xamlRect_t& rect);
  virtual xamlNode* detach();
  virtual void draw(const qzrRect_t& band, xamlStDraw* state, qzrBitmap* accumulator, qzrBitmap* bandBitmap);
  // The band loop on the page root (page rect in device pixels, colour rendering): starts and ends
  // the side on the state's output object and delivers every band. Throws cmnException on failure.
  void draw(const qzrRect_t& page, xamlStDraw* state, bool color);
  virtual xamlNode* privatize();
  virtual bool prepareBrushes(xamlStOptimize* state);
  virtual const xamlRect_t& box();
  virtual xamlNode* firstChild();
  virtual xamlNode* lastChild();
  virtual xamlNode* clip();
  virtual float opacity();
  virtual xamlNode* opacityMask();
  virtual xamlNode* parent();
  virtual const char16_t* key();
  virtual xamlNode* nextSibling();
  virtual xamlNode* previousSibling();
  virtual xamlMatrix* renderTransform();
  virtual bool isAnchored();
  virtual bool isMarked();
  virtual void privatizeResources(uint32_t mask);
  virtual bool isInserted();
  virtual bool isInvisible(const xamlMatrix_t& m);
  virtual bool isResource();
  virtual void growBox(const xamlRect_t& rect);
  virtual void collectSubtreeParts(xamlStWrite* state);
  virtual void collectResources(TrackSet& used);
  virtual uint16_t contentFlags(bool recompute);
  virtual void addRef();
  virtual void release();
  virtual void removeChild(xamlNode* child);
  virtual void rescope(xamlStClone* state);
  virtual void setAnchored();
  virtual void setClip(xamlNode* geometry);
  virtual void setContentFlags(uint16_t flags);
  virtual void setMark();
  virtual void setInserted();
  virtual void setOpacity(float value);
  virtual void setOpacityMask(xamlNode* brush);
  virtual void setParent(xamlNode* node);
  virtual void setNext(xamlNode* node);
  virtual void setPrevious(xamlNode* node);
  virtual void adoptChildren(xamlNode* source);
  virtual void bakeTransform(const xamlMatrix_t& m);
  virtual xamlRect_t& intersectBox(const xamlRect_t& rect, xamlRect_t& out);
  virtual void clearMark();
  virtual bool write(xamlStWrite* state) = 0;

  uint32_t type() const noexcept { return m_type; }

 protected:
  uint32_t m_type;
};

// An element that stands in a child list (Canvas, Path, Glyphs, groups, deferred pages): sibling and
// parent links and a flags word.
class xamlTreeNode : public xamlNode {
 public:
  using xamlNode::xamlNode;
  xamlNode* parent() override { return m_parent; }
  xamlNode* nextSibling() override { return m_next; }
  xamlNode* previousSibling() override { return m_prev; }
  void setParent(xamlNode* n) override { m_parent = n; }
  void setNext(xamlNode* n) override { m_next = n; }
  void setPrevious(xamlNode* n) override { m_prev = n; }
  xamlNode* detach() override;
  bool isAnchored() override { return (m_flags & xamlNodeAnchored) != 0; }
  bool isMarked() override { return (m_flags & xamlNodeMarked) != 0; }
  bool isInserted() override { return (m_flags & xamlNodeInserted) != 0; }
  void setAnchored() override { m_flags |= xamlNodeAnchored; }
  void setMark() override { m_flags |= xamlNodeMarked; }
  void clearMark() override { m_flags &= ~static_cast<uint32_t>(xamlNodeMarked); }
  void setInserted() override { m_flags |= xamlNodeInserted; }
  void setContentFlags(uint16_t f) override { m_flags = (m_flags & ~static_cast<uint32_t>(xamlNodeContentMask)) | f; }
  const xamlRect_t& box() override { return m_box; }
  void growBox(const xamlRect_t& r) override { m_box.unite(r); }
  xamlRect_t& intersectBox(const xamlRect_t& rect, xamlRect_t& out) override;

  uint32_t flags() const noexcept { return m_flags; }

 protected:
  xamlNode* m_parent = nullptr;
  xamlNode* m_prev = nullptr;
  xamlNode* m_next = nullptr;
  uint32_t m_flags = 0;
  xamlRect_t m_box = xamlRect_t::empty();
};

// A tree node that holds children (page, Canvas, transparency group). Deleting it deletes them.
class xamlContainerNode : public xamlTreeNode {
 public:
  using xamlTreeNode::xamlTreeNode;
  ~xamlContainerNode() override;
  void insertAfter(xamlNode* ref, xamlNode* child) override;
  void insertBefore(xamlNode* ref, xamlNode* child) override;
  void prependChild(xamlNode* child) override;
  void appendChild(xamlNode* child) override;
  void removeChild(xamlNode* child) override;
  void adoptChildren(xamlNode* source) override;
  void clearMarks() override;
  xamlNode* firstChild() override { return m_first; }
  xamlNode* lastChild() override { return m_last; }
  // Deletes every child, last first.
  void deleteChildren() noexcept;

 protected:
  // Deletes the children whose box misses `rect` within the node's box; the others prune their own.
  void pruneChildList(const xamlRect_t& rect);
  // The node's box: the union of its children's boxes under `m` within `clip`. A child whose box is empty
  // is deleted.
  xamlRect_t& boundChildren(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out);

  xamlNode* m_first = nullptr;
  xamlNode* m_last = nullptr;
};
