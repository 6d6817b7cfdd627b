// The clip stack: repeats of rectangles inside the top, shared masks of rectangles that stick out,
// nested masks ANDed, empty clips, 32-pixel alignment and bitmap clips.
#include "geometry_fixture.h"

using namespace mtest;

namespace {

class Clip : public GeometryTest {
 protected:
  xamlStDraw draw{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  qzrBitmapFeral band{xamlMaskFormat(), qzrRect_t{5, 0, 105, 40}, true};

  std::unique_ptr<xamlGeometry> geometry(const std::string& data) {
    std::unique_ptr<xamlGeometry> g(parseData(data, true));
    g->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), *const_cast<xamlRect_t*>(&g->box()));
    return g;
  }
  static std::string rect(const qzrRect_t& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  }
  // The mask's bits inside r, as rows.
  static std::string maskRows(const qzrClip& c, const qzrRect_t& r) {
    qzrBitmapFeral out(xamlMaskFormat(), r, true);
    out.rasterOp(*c.mask, r, r, 0xCC);
    return bitRows(out);
  }
};

}  // namespace

TEST_F(Clip, RectangleInsideRepeats) {
  qzrClip::Stack& s = draw.m_clips;
  EXPECT_EQ(rect(s.pushClipRect({0, 0, 100, 40})), "0,0,100,40");
  auto g = geometry("M 10,10 L 20,10 20,20 10,20 Z");
  qzrRect_t r{0, 0, 100, 40};
  s.pushClip(g.get(), &draw, &band, r);
  EXPECT_EQ(rect(r), "10,10,20,20");
  // Inside the page entry: no new entry, only a repeat.
  EXPECT_EQ(s.depth(), 1u);
  EXPECT_EQ(s.top()->repeatCount, 1u);
  qzrRect_t r2{0, 0, 100, 40};
  s.pushClip(g.get(), &draw, &band, r2);
  EXPECT_EQ(s.top()->repeatCount, 2u);
  EXPECT_EQ(rect(s.popClip()), "0,0,100,40");
  EXPECT_EQ(s.top()->repeatCount, 1u);
  EXPECT_EQ(rect(s.popClip()), "0,0,100,40");
  EXPECT_EQ(s.depth(), 1u);
  EXPECT_EQ(s.top()->repeatCount, 0u);
}

TEST_F(Clip, NestedMasksAndSharing) {
  qzrClip::Stack& s = draw.m_clips;
  s.pushClipRect({5, 0, 105, 40});
  // A triangle: a mask, aligned to 32 pixels from the band's origin (5).
  auto tri = geometry("M 40,2 L 60,2 40,22 Z");
  qzrRect_t r{5, 0, 105, 40};
  s.pushClip(tri.get(), &draw, &band, r);
  const qzrClip* outer = s.top();
  ASSERT_NE(outer->mask, nullptr);
  EXPECT_TRUE(outer->flags & qzrClip::ownsMask);
  EXPECT_EQ(rect(r), "40,2,60,22");
  EXPECT_EQ(outer->mask->x, 37);  // 40 aligned down to 5 + 32
  EXPECT_EQ(outer->mask->x + outer->mask->width, 60);
  // A rectangle sticking out of it: intersected, the mask shared.
  auto sq = geometry("M 30,0 L 50,0 50,10 30,10 Z");
  qzrRect_t r2{5, 0, 105, 40};
  s.pushClip(sq.get(), &draw, &band, r2);
  EXPECT_EQ(rect(r2), "40,2,50,10");
  EXPECT_EQ(s.top()->mask, outer->mask);
  EXPECT_FALSE(s.top()->flags & qzrClip::ownsMask);
  s.popClip();
  EXPECT_EQ(s.top(), outer);
  ASSERT_NE(outer->mask, nullptr);
  // A nested curved clip: the AND of both shapes.
  auto other = geometry("M 40,2 L 60,2 60,22 Z");
  qzrRect_t r3{5, 0, 105, 40};
  s.pushClip(other.get(), &draw, &band, r3);
  const qzrClip* inner = s.top();
  ASSERT_NE(inner->mask, nullptr);
  const std::string rows = maskRows(*inner, inner->rect);
  // The AND of both shapes, each converted on its own (span lists copy, so each goes to a plain bitmap).
  std::unique_ptr<qzrBitmap> a(tri->rasterizeFill(inner->rect, &draw, 0, nullptr));
  std::unique_ptr<qzrBitmap> b(other->rasterizeFill(inner->rect, &draw, 0, nullptr));
  qzrBitmapFeral expect(xamlMaskFormat(), inner->rect, true), second(xamlMaskFormat(), inner->rect, true);
  expect.rasterOp(*a, inner->rect, inner->rect, 0xCC);
  second.rasterOp(*b, inner->rect, inner->rect, 0xCC);
  expect.rasterOp(second, inner->rect, inner->rect, 0x88);
  EXPECT_EQ(rows, bitRows(expect));
  EXPECT_NE(rows.find('#'), std::string::npos);
  s.popClip();
  s.popClip();
  EXPECT_EQ(s.depth(), 1u);
}

TEST_F(Clip, EmptyGeometryClipsEverything) {
  qzrClip::Stack& s = draw.m_clips;
  s.pushClipRect({5, 0, 105, 40});
  auto far = geometry("M 200,200 L 210,200 200,210 Z");
  qzrRect_t r{5, 0, 105, 40};
  s.pushClip(far.get(), &draw, &band, r);
  EXPECT_TRUE(r.isEmpty());
  EXPECT_EQ(s.depth(), 2u);
  auto flat = geometry("M 10,10 L 30,10 20,10.2 Z");
  qzrRect_t r2{5, 0, 105, 40};
  s.pushClip(flat.get(), &draw, &band, r2);
  EXPECT_TRUE(r2.isEmpty());
  EXPECT_EQ(s.depth(), 3u);
  s.popClip();
  s.popClip();
  EXPECT_EQ(s.depth(), 1u);
}

TEST_F(Clip, BitmapClips) {
  qzrClip::Stack& s = draw.m_clips;
  s.pushClipRect({0, 0, 100, 40});
  qzrBitmapFeral full(xamlMaskFormat(), qzrRect_t{10, 10, 20, 20}, true);
  full.setFull();
  s.pushClipMask(full);
  EXPECT_EQ(s.depth(), 1u);  // inside the top: a repeat
  EXPECT_EQ(s.top()->repeatCount, 1u);
  s.popClip();
  qzrBitmapFeral part(xamlMaskFormat(), qzrRect_t{90, 0, 110, 4}, true);
  part.erase(true);
  geometry("M 95,1 L 100,1 100,3 95,3 Z")->fillBitmap({90, 0, 110, 4}, &draw, part);
  s.pushClipMask(part);
  EXPECT_EQ(s.depth(), 2u);
  EXPECT_EQ(rect(s.top()->rect), "90,0,100,4");
  EXPECT_EQ(maskRows(*s.top(), s.top()->rect), "..........\n.....#####\n.....#####\n..........\n");
  s.popClip();
  s.clear();
  EXPECT_EQ(s.depth(), 0u);
}
