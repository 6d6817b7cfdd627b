// Stroke conversion on parsed pages: what becomes of a stroked Path (outline into itself or into a new
// Path, a wrapping Canvas, thin strokes with their pen width, dropped strokes), and the flattening pass.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "markup/xaml_stroke.h"
#include "markup/xaml_tiled_brush.h"
#include "markup/xaml_resource_dictionary.h"
#include "markup_test_env.h"
#include "page_env.h"

namespace {

class ThinConfig : public mtest::TestConfig {
 public:
  void setThin(float lo, float hi) {
    m_set.flattenThinStrokes = true;
    m_set.thinStrokeMin = lo;
    m_set.thinStrokeMax = hi;
  }
};

class StrokeConvert : public ::testing::Test {
 protected:
  void SetUp() override { cmnErrorLog::makeActive(&log); }
  void TearDown() override { cmnErrorLog::makeActive(nullptr); }

  // Parses a page of the body and runs both passes at `dpi`.
  std::unique_ptr<xamlFixedPage> convert(const std::string& body, double dpi = 96) {
    const std::string text = std::string("<FixedPage xmlns=\"") + mtest::kXps +
                             "\" Width=\"200\" Height=\"200\" xml:lang=\"en\">" + body + "</FixedPage>";
    std::unique_ptr<xamlFixedPage> p(static_cast<xamlFixedPage*>(mtest::parsePage(factory, namespaces, text)));
    EXPECT_TRUE(p);
    if (!p) return p;
    opt = std::make_unique<xamlStOptimize>(&factory, nullptr, &config, nullptr, nullptr, nullptr,
                                           xamlRect_t{0, 0, 2000, 2000});
    opt->m_resX = opt->m_resY = int32_t(dpi);
    xamlMatrix_t device;
    device.set(float(dpi / 96), 0, 0, float(dpi / 96), 0, 0);
    device.updateIdentity();
    opt->setDeviceMatrix(device);
    xamlRunStrokePasses(opt.get(), p.get());
    return p;
  }
  // The page's children by kind: "P" a path (f fill, s stroke, t thin), "C(...)" a canvas.
  static std::string shape(xamlNode* parent) {
    std::string out;
    for (xamlNode* n = parent->firstChild(); n; n = n->nextSibling()) {
      if (auto* p = dynamic_cast<xamlPath*>(n)) {
        out += "P";
        if (p->fillBrush()) out += "f";
        if (p->strokeBrush()) out += "s";
        if (p->flags() & xamlPathPenWidthValid) out += "t" + std::to_string(p->penWidth());
      } else {
        out += "C(" + shape(n) + ")";
      }
      out += " ";
    }
    return out;
  }

  cmnErrorLog log{nullptr, 1000};
  xmlNamespaceTbl namespaces;
  xamlFactory factory;
  ThinConfig config;
  std::unique_ptr<xamlStOptimize> opt;
};

TEST_F(StrokeConvert, WhatBecomesOfAStrokedPath) {
  const struct {
    const char* body;
    const char* shape;
  } cases[] = {
      // No fill: the path itself becomes the outline, filled with the stroke brush.
      {"<Path Data=\"M 10,10 L 90,20\" Stroke=\"#000000\" StrokeThickness=\"4\"/>", "Pf "},
      // A fill: the fill stays, the outline follows as a new path.
      {"<Path Data=\"M 10,10 L 90,20 L 50,80 Z\" Fill=\"#FF0000\" Stroke=\"#000000\" StrokeThickness=\"4\"/>",
       "Pf Pf "},
      // Opacity with a fill: a canvas holds both.
      {"<Path Data=\"M 10,10 L 90,20 L 50,80 Z\" Fill=\"#FF0000\" Stroke=\"#000000\" Opacity=\"0.5\"/>",
       "C(Pf Pf ) "},
      // A render transform or a clip likewise.
      {"<Path Data=\"M 10,10 L 90,20 L 50,80 Z\" Fill=\"#FF0000\" Stroke=\"#000000\" RenderTransform=\"2,0,0,2,0,0\"/>",
       "C(Pf Pf ) "},
      // A stroke of thickness 0 disappears; the fill stays.
      {"<Path Data=\"M 10,10 L 90,20 L 50,80 Z\" Fill=\"#FF0000\" Stroke=\"#000000\" StrokeThickness=\"0\"/>",
       "Pf "},
      // Dashes too.
      {"<Path Data=\"M 10,10 C 90,20 10,90 90,90\" Stroke=\"#000000\" StrokeDashArray=\"1 1\"/>", "Pf "},
  };
  for (const auto& c : cases) {
    auto p = convert(c.body);
    ASSERT_TRUE(p);
    EXPECT_EQ(shape(p.get()), c.shape) << c.body;
  }
}

TEST_F(StrokeConvert, OpacityMovesToTheCanvas) {
  auto p = convert(
      "<Path Data=\"M 10,10 L 90,20 L 50,80 Z\" Fill=\"#FF0000\" Stroke=\"#000000\" Opacity=\"0.5\" "
      "Clip=\"M 0,0 L 60,0 L 60,60 Z\"/>");
  ASSERT_TRUE(p);
  xamlNode* canvas = p->firstChild();
  ASSERT_TRUE(dynamic_cast<xamlCanvas*>(canvas));
  EXPECT_EQ(canvas->opacity(), 0.5f);
  EXPECT_TRUE(canvas->clip());
  for (xamlNode* n = canvas->firstChild(); n; n = n->nextSibling()) {
    EXPECT_EQ(n->opacity(), 1.0f);
    EXPECT_FALSE(n->clip());
  }
  auto* outline = static_cast<xamlPath*>(canvas->lastChild());
  EXPECT_EQ(outline->data()->fillRule(), xamlFillNonZero);
  EXPECT_TRUE(outline->flags() & xamlPathStrokeInDevice);
}

TEST_F(StrokeConvert, ThinStrokesKeepTheirPenWidth) {
  // AbsoluteMin 1 and AbsoluteMax 2 at 600 dpi: minimum 6, threshold 13.
  config.setThin(1, 2);
  const struct {
    const char* body;
    const char* shape;
  } cases[] = {
      {"<Path Data=\"M 10,10 L 90,20\" Stroke=\"#000000\" StrokeThickness=\"1\"/>", "Pst6 "},
      {"<Path Data=\"M 10,10 L 90,20\" Stroke=\"#000000\" StrokeThickness=\"2\"/>", "Pst13 "},
      {"<Path Data=\"M 10,10 L 90,20\" Stroke=\"#000000\" StrokeThickness=\"3\"/>", "Pf "},
      // With a fill: the fill path and a thin stroke path.
      {"<Path Data=\"M 10,10 L 90,20 L 50,80 Z\" Fill=\"#FF0000\" Stroke=\"#000000\"/>", "Pf Pst6 "},
      // Dashed strokes are always converted.
      {"<Path Data=\"M 10,10 L 90,20\" Stroke=\"#000000\" StrokeDashArray=\"2 1\"/>", "Pf "},
  };
  for (const auto& c : cases) {
    auto p = convert(c.body, 600);
    ASSERT_TRUE(p);
    EXPECT_EQ(shape(p.get()), c.shape) << c.body;
  }
}

TEST_F(StrokeConvert, HostileDashesDrawUndashedWithAWarning) {
  auto p = convert("<Path Data=\"M 0,50 L 190,50\" Stroke=\"#000000\" StrokeDashArray=\"0.000001 0.000001\"/>");
  ASSERT_TRUE(p);
  EXPECT_EQ(shape(p.get()), "Pf ");
  auto* path = static_cast<xamlPath*>(p->firstChild());
  EXPECT_EQ(path->data()->figureCount(), 1u);  // one outline: undashed
  bool warned = false;
  for (const cmnErrorEvent& e : log) warned |= e.facility == 7 && e.code == 6;
  EXPECT_TRUE(warned);
}

TEST_F(StrokeConvert, FlatteningPassFlattensDataAndClips) {
  auto p = convert(
      "<Path Data=\"M 10,10 C 90,20 10,90 90,90 A 20,20 0 0 1 50,50 Z\" Fill=\"#FF0000\" "
      "Clip=\"M 0,0 Q 100,0 100,100 Z\"/>");
  ASSERT_TRUE(p);
  auto* path = static_cast<xamlPath*>(p->firstChild());
  const xamlGeometry* geometries[2] = {path->data(), static_cast<const xamlGeometry*>(path->clip())};
  for (const xamlGeometry* g : geometries) {
    ASSERT_TRUE(g);
    EXPECT_GT(g->pointCount(), 10u);
    for (uint32_t i = 0; i < g->segmentCount(); ++i) EXPECT_EQ(g->segments()[i].kind, xamlSegLine);
  }
}

TEST_F(StrokeConvert, StrokedPagesDrawBandByBandAsOneBand) {
  const std::string body =
      "<Path Data=\"M 10,10 L 90,20 L 50,80 Z\" Fill=\"#FF0000\" Stroke=\"#000000\" StrokeThickness=\"6\"/>"
      "<Path Data=\"M 100,10 C 190,20 110,90 190,90\" Stroke=\"#0000FF\" StrokeThickness=\"3\" "
      "StrokeDashArray=\"2 1\" StrokeDashCap=\"Round\"/>"
      "<Path Data=\"M 10,150 L 190,160\" Stroke=\"#000000\" StrokeThickness=\"0.3\"/>";
  config.setThin(0.32f, 0.64f);
  std::vector<uint8_t> whole, banded;
  for (uint32_t rows : {0u, 13u}) {
    auto p = convert(body, 300);
    ASSERT_TRUE(p);
    int32_t w, h;
    (rows ? banded : whole) = mtest::drawPage(factory, p.get(), 300, rows, w, h);
  }
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(whole, banded);
  size_t ink = 0;
  for (uint8_t v : whole) ink += v < 128;
  EXPECT_GT(ink, 5000u);
}

}  // namespace

namespace {

// Strokes and curves inside the visuals of visual brushes are converted like the page's own; a shared
// brush or visual is copied for its use and the dictionary's stays as parsed.
TEST_F(StrokeConvert, VisualsOfVisualBrushes) {
  const std::string brush =
      "<VisualBrush Viewbox=\"0,0,40,40\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,80,80\" ViewportUnits=\"Absolute\"";
  const std::string stroked = "<Path Data=\"M 2,30 L 12,8 C 20,30 30,30 38,8\" Stroke=\"#008000\" StrokeThickness=\"4\"";
  auto p = convert(std::string("<FixedPage.Resources><ResourceDictionary xmlns:x=\"") + mtest::kKey + "\">" +
                   stroked + " x:Key=\"Zig\"/>" + brush + " x:Key=\"B\" Visual=\"{StaticResource Zig}\"/>" +
                   "</ResourceDictionary></FixedPage.Resources>" +
                   // 1: an inline visual; 2: the shared visual in an inline brush; 3: the shared brush;
                   // 4: the shared brush as an opacity mask.
                   "<Path Data=\"M 0,0 L 80,0 80,80 Z\"><Path.Fill>" + brush + "><VisualBrush.Visual><Canvas>" +
                   stroked + "/></Canvas></VisualBrush.Visual></VisualBrush></Path.Fill></Path>" +
                   "<Path Data=\"M 0,0 L 80,0 80,80 Z\"><Path.Fill>" + brush +
                   " Visual=\"{StaticResource Zig}\"/></Path.Fill></Path>" +
                   "<Path Data=\"M 0,0 L 80,0 80,80 Z\" Fill=\"{StaticResource B}\"/>" +
                   "<Path Data=\"M 0,0 L 80,0 80,80 Z\" Fill=\"#000000\" OpacityMask=\"{StaticResource B}\"/>");
  ASSERT_TRUE(p) << log.count();
  int i = 0;
  for (xamlNode* n = p->firstChild(); n; n = n->nextSibling(), ++i) {
    SCOPED_TRACE(i);
    auto* path = static_cast<xamlPath*>(n);
    auto* vb = dynamic_cast<xamlVisualBrush*>(i == 3 ? path->opacityMask() : path->fillBrush());
    ASSERT_NE(vb, nullptr);
    EXPECT_FALSE(vb->isResource());
    ASSERT_NE(vb->visual(), nullptr);
    EXPECT_FALSE(vb->visual()->isResource());
    // The stroked Path visual went into a Canvas, its stroke now a flattened outline filled green.
    EXPECT_EQ(shape(vb->visual()), "Pf ");
    auto* outline = static_cast<xamlPath*>(vb->visual()->firstChild());
    EXPECT_FALSE(outline->data()->contentFlags(true) & (xamlContentBezier | xamlContentArcs));
  }
  auto* zig = dynamic_cast<xamlPath*>(p->resources()->find(u"Zig"));
  ASSERT_NE(zig, nullptr);
  EXPECT_NE(zig->strokeBrush(), nullptr);
  EXPECT_EQ(zig->fillBrush(), nullptr);
  auto* b = dynamic_cast<xamlVisualBrush*>(p->resources()->find(u"B"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->visual(), zig);
}

}  // namespace

namespace {

xamlRect_t boundsOf(xamlNode* n) {
  xamlRect_t r;
  static_cast<xamlPath*>(n)->data()->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), r);
  return r;
}

// A stroked axis-aligned rectangle with flat caps and square miters becomes rectangles along its sides
// (or thin side strokes), with the corners covered by extending the sides that meet there.
TEST_F(StrokeConvert, StrokedRectanglesBecomeSideRectangles) {
  const char* rect = "M 10,10 L 90,10 90,60 10,60";
  const struct {
    std::string body;
    const char* shape;
    std::vector<xamlRect_t> sides;  // the new paths' bounds after P, in page order
  } cases[] = {
      // Closed with a fill: P keeps fill and geometry; the p3 corner is covered twice.
      {std::string("<Path Data=\"") + rect + " Z\" Fill=\"#FF0000\" Stroke=\"#000000\" StrokeThickness=\"4\"/>",
       "Pf Pf Pf Pf Pf ",
       {{8, 8, 92, 12}, {88, 10, 92, 60}, {8, 58, 92, 62}, {8, 10, 12, 62}}},
      // Open, no fill: flat ends at p0 and p3; the first side becomes P's own geometry.
      {std::string("<Path Data=\"") + rect + "\" Stroke=\"#000000\" StrokeThickness=\"4\"/>", "Pf Pf Pf ",
       {{88, 10, 92, 60}, {10, 58, 92, 62}}},
      // A miter limit below 2, a round join, a cap or a turned rectangle go through the outline stroker.
      {std::string("<Path Data=\"") + rect + " Z\" Fill=\"#FF0000\" Stroke=\"#000000\" StrokeMiterLimit=\"1.5\"/>",
       "Pf Pf ", {}},
      {std::string("<Path Data=\"") + rect + " Z\" Fill=\"#FF0000\" Stroke=\"#000000\" StrokeLineJoin=\"Round\"/>",
       "Pf Pf ", {}},
      {std::string("<Path Data=\"") + rect + "\" Stroke=\"#000000\" StrokeStartLineCap=\"Square\"/>", "Pf ", {}},
      {std::string("<Path Data=\"") + rect + " Z\" Stroke=\"#000000\" RenderTransform=\"0.866,0.5,-0.5,0.866,0,0\"/>",
       "Pf ", {}},
      // Turned by a quarter it is still axis-aligned.
      {std::string("<Path Data=\"") + rect + " Z\" Stroke=\"#000000\" RenderTransform=\"0,1,-1,0,100,0\"/>",
       "C(Pf Pf Pf Pf ) ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto p = convert(c.body);
    ASSERT_TRUE(p);
    EXPECT_EQ(shape(p.get()), c.shape);
    if (c.sides.empty()) continue;
    xamlNode* n = p->firstChild();
    if (c.sides.size() == 4) {
      const xamlRect_t own = boundsOf(n);  // the fill's geometry unchanged
      EXPECT_FLOAT_EQ(own.x0, 10);
      EXPECT_FLOAT_EQ(own.y1, 60);
    } else {
      const xamlRect_t first = boundsOf(n);  // p0 to p1, extended at p1 only
      EXPECT_FLOAT_EQ(first.x0, 10);
      EXPECT_FLOAT_EQ(first.x1, 92);
      EXPECT_FLOAT_EQ(first.y0, 8);
    }
    for (const xamlRect_t& want : c.sides) {
      n = n->nextSibling();
      ASSERT_TRUE(n);
      const xamlRect_t got = boundsOf(n);
      EXPECT_NEAR(got.x0, want.x0, 1e-4);
      EXPECT_NEAR(got.y0, want.y0, 1e-4);
      EXPECT_NEAR(got.x1, want.x1, 1e-4);
      EXPECT_NEAR(got.y1, want.y1, 1e-4);
    }
  }
  // Thin: every side a thin stroke of P's pen width (AbsoluteMin 1, AbsoluteMax 2 at 600 dpi).
  config.setThin(1, 2);
  auto p = convert(std::string("<Path Data=\"") + rect + " Z\" Fill=\"#FF0000\" Stroke=\"#000000\"/>", 600);
  ASSERT_TRUE(p);
  EXPECT_EQ(shape(p.get()), "Pf Pst6 Pst6 Pst6 Pst6 ");
  for (xamlNode* n = p->firstChild()->nextSibling(); n; n = n->nextSibling())
    EXPECT_EQ(static_cast<xamlPath*>(n)->data()->pointCount(), 2u);
}

}  // namespace
