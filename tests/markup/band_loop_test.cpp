// The band loop on the test output object: trimming, skipping, per-band formats, cancellation, the
// side and delivery failures, children deleted once no band needs them, and bands equal to one page.
#include "foundation/stream/stream.h"
#include "geometry_fixture.h"
#include "shape_leaf.h"
#include "tests/support/test_out.h"

using namespace mtest;
using tsupport::TestOut;

namespace {

class BandLoop : public GeometryTest {
 protected:
  // A page of the given device size with leaves; the box is the union of theirs.
  std::unique_ptr<xamlFixedPage> page(float w, float h, std::initializer_list<xamlNode*> leaves) {
    auto p = std::make_unique<xamlFixedPage>(w, h);
    for (xamlNode* n : leaves) p->appendChild(n);
    xamlRect_t box;
    p->intersectBox(xamlRect_t::unbounded(), box);
    return p;
  }
  // Runs the band loop; the exception text, or "" when it went through.
  std::string run(xamlFixedPage& p, TestOut& out, const qzrRect_t& rect, bool color = false,
                  cmnProgress* progress = nullptr) {
    xamlStDraw st(nullptr, nullptr, &out, nullptr, nullptr, nullptr);
    st.m_progress = progress;
    try {
      static_cast<xamlNode&>(p).draw(rect, &st, color);
    } catch (const cmnException& e) {
      return e.what();
    }
    return "";
  }
  static std::string rects(const TestOut& out) {
    std::string s;
    for (const auto& b : out.bands)
      s += (s.empty() ? "" : " ") + std::to_string(b.rect.left) + "," + std::to_string(b.rect.top) + "," +
           std::to_string(b.rect.right) + "," + std::to_string(b.rect.bottom) + "/" + std::to_string(b.formatId);
    return s;
  }
  int live = 0;
};

}  // namespace

TEST_F(BandLoop, BandsTrimmingAndSkipping) {
  const struct {
    const char* name;
    uint32_t caps;
    const char* expect;
  } cases[] = {
      {"Plain", 0, "0,0,200,10/1 0,10,200,20/1 0,20,200,30/1"},
      {"Skip", TestOut::capSkip, "0,10,200,20/1"},
      {"Trim", TestOut::capTrim, "0,0,32,10/1 32,10,64,20/1 0,20,32,30/1"},
      {"TrimAndSkip", TestOut::capTrim | TestOut::capSkip, "32,10,64,20/1"},
  };
  for (const auto& c : cases) {
    auto p = page(200, 30, {new ShapeLeaf(&live, {40, 12, 50, 18})});
    TestOut out;
    out.caps = c.caps;
    out.fixedHeight = 10;
    EXPECT_EQ(run(*p, out, {0, 0, 200, 30}), "") << c.name;
    EXPECT_EQ(rects(out), c.expect) << c.name;
    EXPECT_EQ(out.sidesBegun, 1);
    EXPECT_EQ(out.sidesEnded, 1);
    EXPECT_EQ(out.allocs, 1);
    EXPECT_EQ(out.frees, 1);
  }
}

TEST_F(BandLoop, FormatsPerBand) {
  // Render format 4 (24-bit), output format 1; bands of 10 rows: black text, colour, nothing.
  const struct {
    const char* name;
    uint32_t caps;
    bool color;
    const char* expect;
  } cases[] = {
      {"MonoSide", 0, false, "0,0,64,10/1 0,10,64,20/1 0,20,64,30/1"},
      {"ColourSide", 0, true, "0,0,64,10/4 0,10,64,20/4 0,20,64,30/4"},
      // Flags per band need the extent too (band skipping here); without it they are the whole page's.
      {"HeteroOptBw", TestOut::capHetero | TestOut::capOptBwBit | TestOut::capSkip, true, "0,0,64,10/1 0,10,64,20/4"},
      // (by the third band both leaves are gone: nothing in colour is left)
      {"HeteroOptBwWholePage", TestOut::capHetero | TestOut::capOptBwBit, true, "0,0,64,10/4 0,10,64,20/4 0,20,64,30/1"},
      {"HeteroNoOpt", TestOut::capHetero | TestOut::capSkip, true, "0,0,64,10/4 0,10,64,20/4"},
      {"HeteroOptGray", TestOut::capHetero | TestOut::capOptGrayBit | TestOut::capSkip, true, "0,0,64,10/1 0,10,64,20/4"},
      {"HeteroMonoSide", TestOut::capHetero, false, "0,0,64,10/1 0,10,64,20/1 0,20,64,30/1"},
  };
  for (const auto& c : cases) {
    auto p = page(64, 30, {new ShapeLeaf(&live, {1, 1, 5, 5}, xamlContentBlackWhite | xamlContentText),
                           new ShapeLeaf(&live, {1, 11, 5, 15}, xamlContentColor)});
    TestOut out(4, 1);
    out.caps = c.caps;
    out.fixedHeight = 10;
    EXPECT_EQ(run(*p, out, {0, 0, 64, 30}, c.color), "") << c.name;
    EXPECT_EQ(rects(out), c.expect) << c.name;
  }
}

TEST_F(BandLoop, FailuresAndCancel) {
  const struct {
    const char* name;
    int what;  // 0 side start, 1 second delivery, 2 side end, 3 cancel after the first band
    const char* message;
    size_t delivered;
  } cases[] = {
      {"SideStart", 0, "xamlNode::draw: Failed to start side on output; err: -3", 0},
      {"Delivery", 1, "xamlNode::draw: Out module failed on band delivery; err: -3", 1},
      {"SideEnd", 2, "xamlNode::draw: Failed to deliver side end to output; err: -3", 3},
      {"Cancel", 3, "xamlNode::draw: Cancel detected", 1},
  };
  for (const auto& c : cases) {
    auto p = page(64, 30, {new ShapeLeaf(&live, {0, 0, 64, 30})});
    TestOut out;
    out.fixedHeight = 10;
    cmnProgress progress;
    out.failBegin = c.what == 0;
    out.failDeliverAt = c.what == 1 ? 1 : -1;
    out.failEnd = c.what == 2;
    if (c.what == 3) out.onDeliver = [&](size_t) { progress.requestAbort(); };
    EXPECT_EQ(run(*p, out, {0, 0, 64, 30}, false, &progress), c.message) << c.name;
    EXPECT_EQ(out.bands.size(), c.delivered) << c.name;
    EXPECT_EQ(out.allocs, out.frees) << c.name;
  }
}

TEST_F(BandLoop, ChildrenDeletedAfterTheirLastBand) {
  auto* a = new ShapeLeaf(&live, {0, 0, 10, 5});
  auto* b = new ShapeLeaf(&live, {0, 0, 10, 25});
  auto* c = new ShapeLeaf(&live, {0, 12, 10, 18});
  auto p = page(64, 30, {a, b, c});
  TestOut out;
  out.fixedHeight = 10;
  std::vector<int> alive;
  out.onDeliver = [&](size_t) { alive.push_back(live); };
  EXPECT_EQ(run(*p, out, {0, 0, 64, 30}), "");
  EXPECT_EQ(alive, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(p->firstChild(), nullptr);
}

// Filled and clipped shapes drawn in one band and in bands of 7 rows give the same bits.
TEST_F(BandLoop, BandsEqualOnePage) {
  auto make = [&] {
    return page(
        300, 200,
        {new ShapeLeaf(&live, parseData("M 10.5,10.25 L 290,30 150,190.5 Z", true), nullptr),
         new ShapeLeaf(&live, parseData("F1 M 150,20 L 270,40 300,100 270,160 150,180 30,160 0,100 30,40 Z", true),
                       parseData("M 100,0 L 170,30 180,100 170,170 100,199 30,170 20,100 30,30 Z", true)),
         new ShapeLeaf(&live, parseData("M 0,100 L 300,100 300,110 0,110 Z", true),
                       parseData("M 20,90 L 280,95 150,130 Z", true))});
  };
  const qzrRect_t r{0, 0, 300, 200};
  auto whole = make();
  auto banded = make();
  for (xamlNode* n = whole->firstChild(); n; n = n->nextSibling()) static_cast<ShapeLeaf*>(n)->setContentFlags(4);
  TestOut one, many;
  many.fixedHeight = 7;
  ASSERT_EQ(run(*whole, one, r), "");
  ASSERT_EQ(run(*banded, many, r), "");
  EXPECT_EQ(one.bands.size(), 1u);
  EXPECT_EQ(many.bands.size(), 29u);
  int32_t s1, s2;
  const auto a = one.pageBits(r, s1), b = many.pageBits(r, s2);
  EXPECT_EQ(a, b);
  size_t set = 0;
  for (uint8_t v : a) set += size_t(__builtin_popcount(v));
  EXPECT_GT(set, 10000u);
}
