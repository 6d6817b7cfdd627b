// The properties every drawn element has (render transform, clip, opacity, opacity mask) and the node
// slots that only read or set them. Path and Glyphs stand on a tree node, Canvas on a container node.
#pragma once

#include <cstdint>
#include <memory>

#include "markup/xaml_node.h"

class xamlGeometry;
class xamlMatrix;

template <class Base>
class xamlElement : public Base {
 public:
  using Base::Base;

  xamlNode* clip() override;
  float opacity() override { return m_opacity; }
  xamlNode* opacityMask() override { return m_mask; }
  xamlMatrix* renderTransform() override { return m_transform; }
  void setOpacity(float value) override { m_opacity = value; }
  // Only a path geometry clips; anything else leaves the clip as it is.
  void setClip(xamlNode* geometry) override;
  // Only a brush masks. The caller decides what becomes of the previous mask.
  void setOpacityMask(xamlNode* brush) override;
  // A previous private transform is deleted; the new one is taken over as is.
  void setRenderTransform(xamlMatrix* transform);

 protected:
  // `m` with the element's own render transform applied first.
  xamlMatrix_t underTransform(const xamlMatrix_t& m) const;

  xamlMatrix* m_transform = nullptr;
  xamlGeometry* m_clip = nullptr;
  xamlNode* m_mask = nullptr;
  float m_opacity = 1.0f;
};

extern template class xamlElement<xamlTreeNode>;
extern template class xamlElement<xamlContainerNode>;

class qzrBitmap;
class xamlBrush;

// The band part of a leaf element's drawing (Path, Glyphs): the element's box in the band, its own clip
// pushed onto the clip stack while the scope lasts, and the mask of the clips it is drawn inside.
class xamlElementBand {
 public:
  explicit xamlElementBand(xamlStDraw* state) noexcept : m_state(state) {}
  ~xamlElementBand();
  xamlElementBand(const xamlElementBand&) = delete;
  xamlElementBand& operator=(const xamlElementBand&) = delete;

  // False when nothing of the box is left in the band.
  bool begin(const qzrRect_t& band, const xamlRect_t& box, xamlGeometry* clip, qzrBitmap* bandBitmap);

  qzrRect_t rect{};                      // the box in the band, inside the enclosing clip's mask
  const qzrBitmap* outerMask = nullptr;  // the enclosing clips' mask (borrowed), null when none

 private:
  xamlStDraw* m_state;
  bool m_pushed = false;
};

// The opacity mask drawn over `coverage`'s rectangle into a transparent alpha bitmap held by `out` (set
// before the mask draws, so a failure while drawing is told from one to allocate); nothing without a
// colour manager.
void xamlDrawOpacityMask(xamlNode* maskBrush, const qzrRect_t& rect, xamlStDraw* state, qzrBitmap& coverage,
                         std::unique_ptr<qzrBitmap>& out);

// The brush painted through the coverage; the accumulator of an enclosing group gains the coverage, or
// loses it while the group subtracts what is not its member (unless `element` is anchored in it).
void xamlPaintThroughCoverage(xamlBrush* brush, const qzrRect_t& rect, xamlStDraw* state, qzrBitmap& coverage,
                              const qzrBitmap* mask, float opacity, qzrBitmap& bandBitmap, uint32_t* tag,
                              qzrBitmap* accumulator, xamlNode* element);
