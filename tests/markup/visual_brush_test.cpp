// Tiled and visual brushes: grammar errors, the mirrored-tiling pass, bounds, degenerate brushes and
// lattices, the bound on nested visuals and band-by-band drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_optimize.h"
#include "markup/xaml_path.h"
#include "markup/xaml_tile.h"
#include "markup/xaml_tiled_brush.h"
#include "markup_test_env.h"
#include "page_env.h"
#include "page_fixture.h"

namespace {

using mtest::kKey;
using mtest::kXps;

// Wraps body in a FixedPage that declares the two namespaces. The x prefix must be bound here
// because resource dictionaries in the body use x:Key. The default 96 by 96 size leaves a margin
// around the 90 by 90 square that brush() fills.
std::string page(const std::string& body, int w = 96, int h = 96) {
  return std::string("<FixedPage xmlns=\"") + kXps + "\" xmlns:x=\"" + kKey + "\" Width=\"" + std::to_string(w) +
         "\" Height=\"" + std::to_string(h) + "\" xml:lang=\"en-US\">" + body + "</FixedPage>";
}

// Gives a square path filled by a VisualBrush. The attributes are pasted in unchanged, so a case
// can leave one out or misspell a value. The default visual is a triangle covering one half of a
// 10 by 10 box, so a mirrored tile differs from a plain one.
std::string brush(const std::string& attrs, const std::string& visual = "<Path Data=\"M0,0 L10,0 0,10 Z\" Fill=\"#000000\"/>") {
  return "<Path Data=\"M0,0 L90,0 90,90 0,90 Z\"><Path.Fill><VisualBrush " + attrs +
         "><VisualBrush.Visual>" + visual + "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
}

// The leading space lets this be appended directly after a closing quote.
const char* const kUnits = " ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"";

class VisualBrushes : public mtest::PageFixture {
 protected:
  // Takes the fill of the last path on the page, so with several paths the earlier ones have to be
  // reached through firstChild().
  xamlVisualBrush* fillOf(xamlFixedPage* p) { return lastFill<xamlVisualBrush>(p); }
};

TEST_F(VisualBrushes, GrammarErrors) {
  // Each row has one fault, so the expected message can only come from that attribute. Mode names
  // are case-sensitive: "tile" is refused where "Tile" is accepted.
  const struct {
    std::string attrs;
    std::string message;
  } cases[] = {
      {std::string("Viewbox=\"0,0,10,10\" Viewport=\"0,0,10,10\" TileMode=\"tile\"") + kUnits,
       "Unrecognized tile mode; val: tile"},
      {"Viewbox=\"0,0,10,10\" Viewport=\"0,0,10,10\" ViewboxUnits=\"RelativeToBoundingBox\" ViewportUnits=\"Absolute\"",
       "Unrecognized view units; val: RelativeToBoundingBox"},
      {"Viewbox=\"0,0,10,10\" Viewport=\"0,0,10,10\" ViewboxUnits=\"Absolute\"",
       "Required attribute missing; atr: ViewportUnits"},
      {std::string("Viewport=\"0,0,10,10\"") + kUnits, "Required attribute missing; atr: Viewbox"},
      {std::string("Viewbox=\"0,0,-1,10\" Viewport=\"0,0,10,10\"") + kUnits, "box width or height negative"},
  };
  for (const auto& c : cases) {
    // Clears the log for each row, otherwise a message left by an earlier row could satisfy the
    // check.
    resetLog();
    EXPECT_FALSE(parse(page(brush(c.attrs)))) << c.attrs;
    EXPECT_TRUE(logged(c.message)) << c.attrs << " -> " << last();
  }
  resetLog();
  auto p = parse(page(brush(std::string("Viewbox=\"0,0,10,10\" Viewport=\"0,0,10,10\" TileMode=\"FlipXY\"") + kUnits)));
  ASSERT_TRUE(p) << last();
  // Modes are stored as numbers: Tile is 1, FlipX is 2 and FlipXY is 4.
  EXPECT_EQ(fillOf(p.get())->tileMode(), 4);
}

TEST_F(VisualBrushes, VisualCanvasKeepsItsChildren) {
  auto p = parse(page(brush(std::string("Viewbox=\"0,0,10,10\" Viewport=\"0,0,10,10\"") + kUnits,
                            "<Canvas><Path Data=\"M0,0 L1,0 1,1 Z\" Fill=\"#000000\"/>"
                            "<Path Data=\"M0,0 L1,0 1,1 Z\" Fill=\"#808080\"/></Canvas>")));
  ASSERT_TRUE(p) << last();
  xamlNode* v = fillOf(p.get())->visual();
  ASSERT_TRUE(v && v->type() == xamlIdCanvas);
  ASSERT_TRUE(v->firstChild());
  // Different first and last children prove that the canvas kept at least two, not just the final
  // path.
  EXPECT_NE(v->firstChild(), v->lastChild());
}

TEST_F(VisualBrushes, MirroredTilingBecomesContent) {
  // Mirroring moves the flips into the content, so Viewbox and Viewport must grow together to keep
  // the scale. For FlipX the Viewbox goes from 10 to 20 wide and the Viewport from 20 to 40, still
  // a factor of 2, with one plain and one mirrored child. FlipXY doubles both axes and needs four.
  // The -1 for Tile means that no child count is expected.
  const struct {
    const char* mode;
    float vbx1, vby1, vpx1, vpy1;
    int children;
  } cases[] = {{"FlipX", 20, 10, 40, 20, 2}, {"FlipY", 10, 20, 20, 40, 2}, {"FlipXY", 20, 20, 40, 40, 4},
               {"Tile", 10, 10, 20, 20, -1}};
  for (const auto& c : cases) {
    auto p = parse(page(brush(std::string("Viewbox=\"0,0,10,10\" Viewport=\"0,0,20,20\" TileMode=\"") + c.mode + "\"" +
                              kUnits)));
    ASSERT_TRUE(p) << last();
    xamlVisualBrush* b = fillOf(p.get());
    xamlStOptimize opt(&factory, nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 96, 96});
    xamlMirrorVisualTiling(&opt, b, xamlMatrix_t::Identity());
    // Once the enlarged cell holds its own mirrored copies, plain repetition gives the same
    // pattern, so every case ends in mode 1.
    EXPECT_EQ(b->tileMode(), 1) << c.mode;
    EXPECT_EQ(b->viewbox().x1, c.vbx1) << c.mode;
    EXPECT_EQ(b->viewbox().y1, c.vby1) << c.mode;
    EXPECT_EQ(b->viewport().x1, c.vpx1) << c.mode;
    EXPECT_EQ(b->viewport().y1, c.vpy1) << c.mode;
    int n = 0;
    for (xamlNode* k = b->visual()->firstChild(); k; k = k->nextSibling()) ++n;
    if (c.children > 0) {
      EXPECT_EQ(b->visual()->type(), uint32_t(xamlIdCanvas));
      EXPECT_EQ(n, c.children) << c.mode;
    } else {
      EXPECT_TRUE(b->visual()->clip()) << "a plain tile's visual is clipped to the Viewbox";
    }
  }
}

TEST_F(VisualBrushes, BoundsByTileMode) {
  auto p = parse(page(brush(std::string("Viewbox=\"0,0,10,10\" Viewport=\"10,10,20,20\"") + kUnits) +
                      brush(std::string("Viewbox=\"0,0,10,10\" Viewport=\"10,10,20,20\" TileMode=\"Tile\"") + kUnits)));
  ASSERT_TRUE(p) << last();
  // The first path has the brush without a TileMode, the second has the tiled one.
  auto* untiled = dynamic_cast<xamlVisualBrush*>(static_cast<xamlPath*>(p->firstChild())->fillBrush());
  auto* tiled = fillOf(p.get());
  const xamlRect_t clip{0, 0, 90, 90};
  xamlRect_t out;
  // A tiled brush reaches the whole clip, 0 to 90. The untiled one stops at its Viewport, which
  // starts at 10 and is 20 wide and high, so it ends at 30.
  tiled->computeBounds(xamlMatrix_t::Identity(), clip, out);
  EXPECT_EQ(out.x0, 0);
  EXPECT_EQ(out.x1, 90);
  untiled->computeBounds(xamlMatrix_t::Identity(), clip, out);
  EXPECT_EQ(out.x0, 10);
  EXPECT_EQ(out.y1, 30);
}

TEST_F(VisualBrushes, DegenerateBrushesPaintNothing) {
  const std::string blank = page("");
  // An empty page is the reference image that every degenerate brush has to match exactly.
  const std::vector<uint8_t> white = draw(blank, 0);
  // In order: a Viewbox without width, a Viewport without height, a singular transform (1*4 - 2*2
  // = 0) and an all-zero transform without tiling.
  for (const std::string& attrs :
       {std::string("Viewbox=\"0,0,0,10\" Viewport=\"0,0,50,50\" TileMode=\"Tile\""),
        std::string("Viewbox=\"0,0,10,10\" Viewport=\"0,0,50,0\" TileMode=\"Tile\""),
        std::string("Viewbox=\"0,0,10,10\" Viewport=\"0,0,50,50\" Transform=\"1,2,2,4,0,0\" TileMode=\"Tile\""),
        std::string("Viewbox=\"0,0,10,10\" Viewport=\"0,0,50,50\" Transform=\"0,0,0,0,0,0\"")}) {
    resetLog();
    EXPECT_EQ(draw(page(brush(attrs + kUnits)), 0), white) << attrs;
  }
  // Without a visual nothing is painted either.
  resetLog();
  EXPECT_EQ(draw(page(std::string("<Path Data=\"M0,0 L90,0 90,90 0,90 Z\"><Path.Fill><VisualBrush "
                                  "Viewbox=\"0,0,10,10\" Viewport=\"0,0,50,50\"") + kUnits + "/></Path.Fill></Path>"), 0),
            white);
}

TEST_F(VisualBrushes, DegenerateLatticesAreRefused) {
  const qzrRect_t clip{0, 0, 100, 100};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Each row is a matrix and a tile rectangle. The third scales a unit tile to 1e-5, which would
  // put about 1e7 tiles along each side of the clip, or 1e14 in all. The others have no area, are
  // not finite or are far larger than the clip.
  const struct {
    float m[6];
    xamlRect_t v;
  } cases[] = {
      {{1, 2, 2, 4, 0, 0}, {0, 0, 10, 10}},       {{1, 0, 0, 1, 0, 0}, {0, 0, 0, 10}},
      {{1e-5f, 0, 0, 1e-5f, 0, 0}, {0, 0, 1, 1}}, {{nan, 0, 0, 1, 0, 0}, {0, 0, 10, 10}},
      {{1, 0, 0, 1, inf, 0}, {0, 0, 10, 10}},     {{1, 0, 0, 1, 0, 0}, {0, 0, 1e30f, 1e30f}},
  };
  for (const auto& c : cases) {
    xamlMatrix_t m;
    m.set(c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]);
    m.updateIdentity();
    for (int mode = 1; mode <= 4; ++mode) {
      xamlTiler t(m, c.v, &clip, mode);
      t.begin(1);
      xamlPoint_t p;
      uint64_t n = 0;
      while (t.next(p, {1, 1, 1, 1}) && n < 100000000) ++n;
      // The walk has to stay short but need not be empty. The much higher cap in the loop only
      // makes a walk that never ends fail here instead of hanging.
      EXPECT_LT(n, 100000u) << c.m[0] << " " << c.v.x1;
    }
  }
}

TEST_F(VisualBrushes, UnrotatedLatticeSteps) {
  const qzrRect_t clip{0, 0, 100, 100};
  // The tile is 10 wide and 20 high. The position step goes down one tile; the row step goes right
  // one tile and up one, so one of each adds up to (10, 0).
  xamlTiler t(xamlMatrix_t::Identity(), {30, 40, 40, 60}, &clip, 2);
  EXPECT_EQ(t.savedPositionStep().x, 0);
  EXPECT_EQ(t.savedPositionStep().y, 20);
  EXPECT_EQ(t.savedRowStep().x, 10);
  EXPECT_EQ(t.savedRowStep().y, -20);
  // FlipX: the tile at the Viewport is plain, its left and right neighbours mirrored.
  auto has = [&](int variant, float x, float y) {
    // Restarts the walk for this variant, which each lookup needs because the previous one may
    // have returned halfway.
    t.begin(variant);
    xamlPoint_t p;
    while (t.next(p, {0, 0, 0, 0}))
      if (std::fabs(p.x - x) < 1e-3f && std::fabs(p.y - y) < 1e-3f) return true;
    return false;
  };
  EXPECT_TRUE(has(1, 30, 40));
  EXPECT_TRUE(has(2, 20, 40));
  EXPECT_TRUE(has(2, 40, 40));
  // The position of the plain tile must not turn up among the mirrored ones too, or it would be
  // painted twice.
  EXPECT_FALSE(has(2, 30, 40));
  // FlipX alternates only across columns, so the tile one step down, at 40 + 20 = 60, is still
  // plain.
  EXPECT_TRUE(has(1, 30, 60));
}

TEST_F(VisualBrushes, NestedVisualsAreBounded) {
  // Each level refers to the one before twice per path and holds several paths: the expansion doubles
  // and more per level, so a few hundred bytes of markup reach the bound.
  std::string dict = "<Path x:Key=\"L0\" Data=\"M0,0 L1,0 1,1 Z\" Fill=\"#000000\"/>";
  // Level i is a canvas of six paths, each filled by a brush that shows level i - 1. Fully
  // expanded, 16 levels would give 6^16, about 2.8e12, copies of L0. Entries refer only to keys
  // written before them.
  for (int i = 1; i <= 16; ++i) {
    const std::string prev = "L" + std::to_string(i - 1);
    dict += "<VisualBrush x:Key=\"B" + std::to_string(i) + "\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"" + kUnits +
            " Visual=\"{StaticResource " + prev + "}\"/>";
    std::string canvas = "<Canvas x:Key=\"L" + std::to_string(i) + "\">";
    for (int k = 0; k < 6; ++k)
      canvas += "<Path Data=\"M0,0 L1,0 1,1 Z\" Fill=\"{StaticResource B" + std::to_string(i) + "}\"/>";
    dict += canvas + "</Canvas>";
  }
  // No path on the page uses the dictionary, so the refusal has to come from parsing the
  // resources, before anything is drawn.
  auto p = parse(page("<FixedPage.Resources><ResourceDictionary>" + dict + "</ResourceDictionary></FixedPage.Resources>"));
  EXPECT_FALSE(p);
  EXPECT_TRUE(logged("Visual brush content expands to too many elements")) << last();
}

TEST_F(VisualBrushes, BandsEqualTheWholePage) {
  // The black triangle is symmetric neither left to right nor top to bottom, so a flip missing
  // from one band changes pixels.
  const std::string visual =
      "<Canvas><Path Data=\"M0,0 L10,0 10,10 0,10 Z\" Fill=\"#E0E0E0\"/><Path Data=\"M1,1 L9,3 3,9 Z\" "
      "Fill=\"#000000\"/></Canvas>";
  for (const char* mode : {"None", "Tile", "FlipX", "FlipY", "FlipXY"})
    for (const char* extra : {"", " Opacity=\"0.5\"", " Transform=\"0.8,0.6,-0.6,0.8,30,2\""}) {
      const std::string body = "<Path Data=\"M2,3 L90,5 80,93 Z\"><Path.Fill><VisualBrush Viewbox=\"0,0,10,10\" "
                               "Viewport=\"5,5,13,11\" TileMode=\"" + std::string(mode) + "\"" + extra + kUnits +
                               "><VisualBrush.Visual>" + visual + "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
      // A row count of 0 draws the page in one go and gives the image that the banded runs must
      // reproduce byte for byte.
      const std::vector<uint8_t> whole = draw(page(body), 0);
      ASSERT_FALSE(whole.empty());
      // Without this check, a brush that painted nothing would pass the band comparison.
      EXPECT_NE(whole, draw(page(""), 0)) << mode << extra;
      for (uint32_t rows : {1u, 5u, 32u}) EXPECT_EQ(draw(page(body), rows), whole) << mode << extra << " " << rows;
    }
}

}  // namespace
