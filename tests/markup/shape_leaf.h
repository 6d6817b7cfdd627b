// A drawing leaf for the band-loop tests and the coverage tool: a filled geometry under an optional
// clip geometry, drawn as a Path draws its fill (span coverage, ANDed with the clip, ORed into a 1-bit
// band); without a geometry it marks its whole box. It counts the leaves alive.
#pragma once

#include <fstream>
#include <memory>
#include <vector>

#include "markup/xaml_fixed_page.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "raster/memory/bitmap_storage.h"
#include "tests/support/test_out.h"

namespace mtest {

class ShapeLeaf : public xamlTreeNode {
 public:
  ShapeLeaf(int* live, const xamlRect_t& box, uint16_t content = xamlContentBlackWhite) noexcept
      : xamlTreeNode(xamlIdPath), m_live(live) {
    m_box = box;
    setContentFlags(content);
    if (m_live) ++*m_live;
  }
  // The leaf takes the geometries over; clips nest outermost first. The box is the fill's bounds
  // under the clips'.
  ShapeLeaf(int* live, xamlGeometry* fill, xamlGeometry* clip) : ShapeLeaf(live, fill, std::vector<xamlGeometry*>{}) {
    if (clip) addClip(clip);
  }
  ShapeLeaf(int* live, xamlGeometry* fill, const std::vector<xamlGeometry*>& clips)
      : ShapeLeaf(live, xamlRect_t::empty()) {
    m_fill.reset(fill);
    fill->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), m_box);
    for (xamlGeometry* c : clips) addClip(c);
  }
  void addClip(xamlGeometry* clip) {
    m_clips.emplace_back(clip);
    xamlRect_t c;
    clip->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), c);
    m_box.intersect(c);
  }
  ~ShapeLeaf() override {
    if (m_live) --*m_live;
  }
  xamlNode* clone(xamlStClone*) override { return copy(); }
  xamlNode* copy() override {
    if (!m_fill) return new ShapeLeaf(m_live, m_box, contentFlags(false));
    std::vector<xamlGeometry*> clips;
    for (const auto& c : m_clips) clips.push_back(new xamlGeometry(*c));
    return new ShapeLeaf(m_live, new xamlGeometry(*m_fill), clips);
  }
  uint16_t contentFlags(bool) override { return static_cast<uint16_t>(m_flags & xamlNodeContentMask); }
  bool write(xamlStWrite*) override { return false; }

  void draw(const qzrRect_t& band, xamlStDraw* state, qzrBitmap*, qzrBitmap* target) override {
    ++m_draws;
    qzrRect_t r = band;
    if (!m_fill) {
      qzrRect_t b;
      qzrRectSetCovering(b, m_box);
      qzrRectIntersect(r, b);
      if (r.isEmpty()) return;
      if (target->format->planes[0].depth() == 1) {
        // An erased 1-bit band is uniform: an all-set source makes it store the rectangle.
        qzrBitmapFeral full(target->format, r, false);
        full.setFull();
        target->rasterOp(full, r, r, 0xEE);
      } else {
        target->fillRect(r);
      }
      return;
    }
    for (const auto& c : m_clips) state->m_clips.pushClip(c.get(), state, target, r);
    const qzrClip* top = state->m_clips.top();
    if (top) qzrRectIntersect(r, top->rect);
    if (!r.isEmpty()) {
      int64_t d = (int64_t(r.left) - target->x) % 32;
      if (d < 0) d += 32;
      const qzrRect_t aligned{int32_t(r.left - d), r.top, r.right, r.bottom};
      std::unique_ptr<qzrBitmap> cov(m_fill->rasterizeFill(aligned, state, r.left - aligned.left, nullptr));
      qzrRect_t covered;
      if (cov && !cov->contentBounds(r, covered).isEmpty()) {
        qzrBitmapFeral plain(cov->format, aligned, true);
        plain.rasterOp(*cov, aligned, aligned, 0xCC);
        if (top && top->mask) plain.rasterOp(*top->mask, r, r, 0x88);
        target->rasterOp(plain, r, r, 0xEE);
      }
    }
    for (size_t i = 0; i < m_clips.size(); ++i) state->m_clips.popClip();
  }

  int draws() const noexcept { return m_draws; }

 private:
  int* m_live;
  int m_draws = 0;
  std::unique_ptr<xamlGeometry> m_fill;
  std::vector<std::unique_ptr<xamlGeometry>> m_clips;
};

// Draws a page of 1-bit leaves, `pw` x `ph` device pixels, through the page's band loop in bands of
// `bandRows` rows, and writes the whole page to `path` as a PBM; 0 when written.
inline int drawPagePbm(xamlFixedPage& page, int32_t pw, int32_t ph, int32_t bandRows, const char* path) {
  xamlRect_t box;
  page.intersectBox(xamlRect_t::unbounded(), box);
  tsupport::TestOut out;
  out.fixedHeight = uint32_t(bandRows);
  xamlStDraw st(nullptr, nullptr, &out, nullptr, nullptr, nullptr);
  const qzrRect_t r{0, 0, pw, ph};
  static_cast<xamlNode&>(page).draw(r, &st, false);
  int32_t stride;
  const std::vector<uint8_t> bits = out.pageBits(r, stride);
  std::ofstream f(path, std::ios::binary);
  f << "P4\n" << pw << " " << ph << "\n";
  const size_t rowBytes = size_t(pw + 7) / 8;
  for (int32_t y = 0; y < ph; ++y)
    f.write(reinterpret_cast<const char*>(bits.data() + size_t(y) * size_t(stride)), std::streamsize(rowBytes));
  return f ? 0 : 1;
}

}  // namespace mtest
