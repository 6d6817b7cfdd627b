// xamlAnchor: a transparency group. The optimiser wraps each element with transparency, and what it
// overlaps, into one; drawing renders the children into a private coverage and contone bitmap pair and
// copies that into the band where the group's coverage is set.
#pragma once

#include <cstdint>
#include <vector>

#include "markup/xaml_node.h"

class xamlAnchor : public xamlContainerNode {
 public:
  explicit xamlAnchor(const std::vector<xamlNode*>& members);
  ~xamlAnchor() override;

  // Widens the box by the listed elements' boxes and appends them to the members.
  void addMembers(const std::vector<xamlNode*>& list);
  // Removes the first occurrence; the others keep their order.
  void removeMember(xamlNode* element) noexcept;
  // Removes and deletes the children from the first.
  void dropChildren() noexcept;
  const std::vector<xamlNode*>& members() const noexcept { return m_members; }

  // ---- node slots ----
  void contentExtent(const qzrRect_t& band, qzrRect_t* extent, uint32_t* flags) override;
  xamlRect_t& computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) override;
  xamlNode* clone(xamlStClone* state) override;
  xamlNode* copy() override;
  void draw(const qzrRect_t& band, xamlStDraw* state, qzrBitmap* accumulator, qzrBitmap* bandBitmap) override;
  void privatizeResources(uint32_t flags) override;
  void collectSubtreeParts(xamlStWrite* state) override;
  uint16_t contentFlags(bool recompute) override;
  void bakeTransform(const xamlMatrix_t& m) override;
  bool write(xamlStWrite* state) override;
  // The group's own operation: every group answers true.
  virtual bool isGroup() { return true; }

  // Texture hint flags of group content flags.
  static uint32_t hintFlags(uint16_t contentFlags) noexcept;

 private:
  xamlAnchor() noexcept : xamlContainerNode(xamlIdAnchor) {}
  void rebuildMembers();
  void unionOfMembers(xamlRect_t& out) const;

  std::vector<xamlNode*> m_members;  // not owned: elements of the subtree
  uint16_t m_content = 0;
};

// Every anchored node of the subtree leaves its group's members; before the subtree is deleted.
void xamlLeaveAnchors(xamlNode* subtree) noexcept;

// Draws the children of a canvas or group into `target` inside `rect`: each child whose box meets it draws.
// A child that no later band reaches is deleted after its last drawing, its anchored nodes leaving their
// groups first; inside a mask (which may be drawn again) none is.
void xamlDrawChildrenOnce(xamlNode* container, const qzrRect_t& rect, xamlStDraw* state, qzrBitmap* accumulator,
                          qzrBitmap* target);
