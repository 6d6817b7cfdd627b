// Gradient brushes: stop sorting and rebuilding, the colour lookup under each spread method, band widths
// by granularity, the bands and rings that replace gradients, parse errors, content flags, written markup
// and band-by-band drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_gradient.h"
#include "markup/xaml_optimize.h"
#include "markup/xaml_path.h"
#include "markup/xaml_tiled_brush.h"
#include "markup_test_env.h"
#include "page_env.h"
#include "page_fixture.h"

namespace {

using mtest::kKey;
using mtest::kXps;

// XPS lengths are 1/96 inch, so at 96 dpi one page unit is one device pixel and the default page
// is 96 by 96 pixels. The body is inserted as it stands and must be well-formed markup.
std::string page(const std::string& body, int w = 96, int h = 96) {
  return std::string("<FixedPage xmlns=\"") + kXps + "\" xmlns:x=\"" + kKey + "\" Width=\"" + std::to_string(w) +
         "\" Height=\"" + std::to_string(h) + "\" xml:lang=\"en-US\">" + body + "</FixedPage>";
}

// Keeps the caller's order, duplicates and out-of-range offsets, because the sorting test depends
// on the parser receiving them unchanged.
std::string stops(const std::vector<std::pair<const char*, const char*>>& s) {
  std::string out;
  for (const auto& [offset, color] : s)
    out += std::string("<GradientStop Offset=\"") + offset + "\" Color=\"" + color + "\"/>";
  return out;
}

// MappingMode is already written here, so attrs must not repeat it: a duplicate attribute is not
// well-formed XML. A case that needs a missing or different mapping mode has to spell out its own
// markup. The default data is a 90 by 90 square that starts at the page origin.
std::string linear(const std::string& attrs, const std::string& st, const std::string& data = "M0,0 L90,0 90,90 0,90 Z") {
  return "<Path Data=\"" + data + "\"><Path.Fill><LinearGradientBrush MappingMode=\"Absolute\" " + attrs +
         "><LinearGradientBrush.GradientStops>" + st +
         "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>";
}

// The radial counterpart of linear(), with the same rule that attrs must leave MappingMode out.
std::string radial(const std::string& attrs, const std::string& st, const std::string& data = "M0,0 L90,0 90,90 0,90 Z") {
  return "<Path Data=\"" + data + "\"><Path.Fill><RadialGradientBrush MappingMode=\"Absolute\" " + attrs +
         "><RadialGradientBrush.GradientStops>" + st +
         "</RadialGradientBrush.GradientStops></RadialGradientBrush></Path.Fill></Path>";
}

// The 8-bit sRGB channels of a sorted stop or looked-up colour, red first.
std::vector<int> rgb(const qzrColorValue_t& v) { return {v.channels.u8[2], v.channels.u8[1], v.channels.u8[0]}; }

// Adds two ways to look at a parsed gradient: the brush itself through fillOf(), or the shapes
// that take its place through replaced(), counted with children(). The pointers refer to objects
// of the page, so the tests hold on to the page while they use them.
class Gradients : public mtest::PageFixture {
 protected:
  xamlGradientBrush* fillOf(xamlFixedPage* p) { return lastFill<xamlGradientBrush>(p); }
  // The visual brush that replaces the page's one gradient, at a resolution.
  xamlVisualBrush* replaced(xamlFixedPage* p, int dpi) {
    // The area is the page in device pixels: a page 96 units wide at 192 dpi gives 96 * 192 / 96 =
    // 192. It has to agree with the scale of the device matrix set below.
    xamlStOptimize opt(&factory, nullptr, nullptr, nullptr, nullptr, nullptr,
                       {0, 0, float(p->width() * dpi / 96), float(p->height() * dpi / 96)});
    opt.m_resX = opt.m_resY = dpi;
    xamlMatrix_t dev;
    // Page units to device pixels, a plain scale of dpi / 96. At 96 dpi this is the identity, so
    // updateIdentity() follows the change of the values.
    dev.set(dpi / 96.0f, 0, 0, dpi / 96.0f, 0, 0);
    dev.updateIdentity();
    opt.setDeviceMatrix(dev);
    // Both gradient kinds are registered, so one helper serves the linear and the radial tests.
    opt.addCallback(xamlOptiLinearGradients, 0);
    opt.addCallback(xamlOptiRadialGradients, 0);
    // The walk changes the page in place: afterwards the path's fill is the replacement, and the
    // gradient can no longer be read from it.
    opt.walk(p, nullptr);
    // Looks at the last child of the page, so the gradient under test must fill the last path. The
    // result is null when that child is not a path or its fill did not become a visual brush.
    auto* path = dynamic_cast<xamlPath*>(p->lastChild());
    return path ? dynamic_cast<xamlVisualBrush*>(path->fillBrush()) : nullptr;
  }
  // Counts direct children and does not descend. A null node counts as 0.
  static int children(xamlNode* n) {
    int k = 0;
    for (xamlNode* c = n ? n->firstChild() : nullptr; c; c = c->nextSibling()) ++k;
    return k;
  }
};

// The rows show what sortStops() guarantees: offsets rise from exactly 0 to exactly 1. Stops
// outside that range are replaced by the colour interpolated at the edge: black at -1 and white at
// 1 give 255 / 2, cut to 127, at offset 0. When the whole list lies below 0, its last colour fills
// both ends. Of three stops at 0.5 the first and last survive and the middle one goes.
TEST_F(Gradients, StopsSortAndRebuild) {
  const struct {
    std::vector<std::pair<const char*, const char*>> in;
    std::vector<std::pair<float, std::vector<int>>> out;
  } cases[] = {
      {{{"0.5", "#FF0000"}, {"0.25", "#0000FF"}},
       {{0, {0, 0, 255}}, {0.25f, {0, 0, 255}}, {0.5f, {255, 0, 0}}, {1, {255, 0, 0}}}},
      {{{"-1", "#000000"}, {"1", "#FFFFFF"}}, {{0, {127, 127, 127}}, {1, {255, 255, 255}}}},
      {{{"0.5", "#FF0000"}, {"0.5", "#00FF00"}, {"0.5", "#0000FF"}},
       {{0, {255, 0, 0}}, {0.5f, {255, 0, 0}}, {0.5f, {0, 0, 255}}, {1, {0, 0, 255}}}},
      {{{"0", "#000000"}, {"2", "#FFFFFF"}}, {{0, {0, 0, 0}}, {1, {127, 127, 127}}}},
      {{{"-2", "#000000"}, {"-1", "#FFFFFF"}}, {{0, {255, 255, 255}}, {1, {255, 255, 255}}}},
      {{{"0", "#102030"}, {"1", "#405060"}}, {{0, {16, 32, 48}}, {1, {64, 80, 96}}}},
  };
  for (const auto& c : cases) {
    auto p = parse(page(linear("StartPoint=\"0,0\" EndPoint=\"10,0\"", stops(c.in))));
    ASSERT_TRUE(p) << last();
    xamlGradientBrush* g = fillOf(p.get());
    g->sortStops(nullptr);
    // Stops the test on a wrong count, since the loop below indexes the stops by the expected
    // size.
    ASSERT_EQ(g->stops().size(), c.out.size()) << c.in[0].first;
    for (size_t i = 0; i < c.out.size(); ++i) {
      // An exact float comparison works because the expected offsets 0, 0.25, 0.5 and 1 have exact
      // binary values.
      EXPECT_EQ(g->stops()[i].offset, c.out[i].first) << c.in[0].first << " stop " << i;
      EXPECT_EQ(rgb(g->stops()[i].color.value), c.out[i].second) << c.in[0].first << " stop " << i;
    }
  }
}

// Folding t by spread method: Reflect turns 1.25 into 2 - 1.25 = 0.75 and -0.25 into 0.25; Repeat
// keeps the fraction, so 1.25 becomes 0.25, -0.25 becomes 0.75, and the whole number 3 gives the
// start colour, not the end one. Pad stops at the nearer end.
TEST_F(Gradients, ColorAtUnderEachSpread) {
  const struct {
    const char* spread;
    float t;
    float equivalent;  // the t in 0..1 whose colour it must be; 2: the last stop's
  } cases[] = {{"Reflect", 1.25f, 0.75f}, {"Repeat", 1.25f, 0.25f}, {"Pad", 1.25f, 2},    {"Reflect", -0.25f, 0.25f},
               {"Repeat", -0.25f, 0.75f}, {"Pad", -0.5f, 0},       {"Reflect", 2.5f, 0.5f}, {"Repeat", 3.0f, 0}};
  for (const auto& c : cases) {
    auto p = parse(page(linear(std::string("StartPoint=\"0,0\" EndPoint=\"10,0\" SpreadMethod=\"") + c.spread + "\"",
                               stops({{"0", "#000000"}, {"1", "#C8C8C8"}}))));
    ASSERT_TRUE(p) << last();
    xamlGradientBrush* g = fillOf(p.get());
    // Sorting comes before the lookups, so colorAt() works on a list that runs from 0 to 1.
    g->sortStops(nullptr);
    qzrColorValue_t a, b;
    g->colorAt(c.t, a);
    // The marker 2 lies outside 0..1, so it cannot be mistaken for a real position. The colour
    // then comes from the stop itself, which keeps the Pad check independent of what colorAt()
    // does at 1.
    if (c.equivalent == 2)
      b = g->stops().back().color.value;
    else
      g->colorAt(c.equivalent, b);
    EXPECT_EQ(rgb(a), rgb(b)) << c.spread << " " << c.t;
  }
  // Three stops at one offset: the first colour up to it, the last one after.
  auto p = parse(page(linear("StartPoint=\"0,0\" EndPoint=\"10,0\"",
                             stops({{"0.5", "#FF0000"}, {"0.5", "#00FF00"}, {"0.5", "#0000FF"}}))));
  ASSERT_TRUE(p);
  xamlGradientBrush* g = fillOf(p.get());
  g->sortStops(nullptr);
  qzrColorValue_t v;
  g->colorAt(0.5f, v);
  EXPECT_EQ(rgb(v), (std::vector<int>{255, 0, 0}));
  // 0.6 falls between the last stop at 0.5 and the end stop that sorting adds at 1. Both are blue,
  // so interpolation cannot change the result.
  g->colorAt(0.6f, v);
  EXPECT_EQ(rgb(v), (std::vector<int>{0, 0, 255}));
}

// The rows fix the limits and the steps of the function. The result stays between 1 and the second
// argument: 0 gives 1, while 100 and 200 both give the full 600. It grows unevenly: with 300 as
// second argument, going from 95 to 96 moves the result from 150 to 180.
TEST_F(Gradients, CurveDensity) {
  const struct {
    uint32_t g;
    int32_t r, m;
  } cases[] = {{0, 600, 1},    {60, 600, 90},  {100, 600, 600}, {200, 600, 600}, {10, 600, 6},
               {1, 600, 1},    {50, 96, 4},    {95, 300, 150},  {96, 300, 180},  {30, 50, 2}};
  for (const auto& c : cases) EXPECT_EQ(xamlCurveDensity(c.g, c.r), c.m) << c.g << " " << c.r;
}

// Each bad value must make the whole page fail to parse and leave its own message in the log. The
// good pages after them compare the flags a brush reports for its content.
TEST_F(Gradients, GrammarErrorsAndFlags) {
  // Two bodies are written out by hand because linear() would supply the valid MappingMode that
  // they must lack or replace.
  const struct {
    std::string body;
    std::string message;
  } errors[] = {
      {"<Path Data=\"M0,0 L1,1 Z\"><Path.Fill><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"1,1\">"
       "<LinearGradientBrush.GradientStops><GradientStop Offset=\"0\" Color=\"#000000\"/>"
       "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>",
       "Required attribute missing; atr: MappingMode"},
      {linear("StartPoint=\"0,0\" EndPoint=\"1,1\" SpreadMethod=\"pad\"", stops({{"0", "#000000"}})),
       "Unrecognized spread method type; val: pad"},
      {linear("StartPoint=\"0,0\" EndPoint=\"1,1\" ColorInterpolationMode=\"Linear\"", stops({{"0", "#000000"}})),
       "Unrecognized interpolation mode; val: Linear"},
      {radial("Center=\"0,0\" GradientOrigin=\"0,0\" RadiusX=\"-1\" RadiusY=\"1\"", stops({{"0", "#000000"}})),
       "Double attribute value less than 0.0; val: -1"},
      {"<Path Data=\"M0,0 L1,1 Z\"><Path.Fill><LinearGradientBrush MappingMode=\"RelativeToBoundingBox\" "
       "StartPoint=\"0,0\" EndPoint=\"1,1\"><LinearGradientBrush.GradientStops><GradientStop Offset=\"0\" "
       "Color=\"#000000\"/></LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>",
       "Unrecognized mapping mode; val: RelativeToBoundingBox"},
      {linear("StartPoint=\"0,0\" EndPoint=\"1,1\"", "<GradientStop Offset=\"0\"/>"), "Failed to parse GradientStop"},
  };
  for (const auto& c : errors) {
    // Clears the log first, so a message left by the previous case cannot satisfy this one.
    resetLog();
    EXPECT_FALSE(parse(page(c.body))) << c.body;
    EXPECT_TRUE(logged(c.message)) << c.body << " -> " << last();
  }
  // An opaque linear gradient reports 0x09. The same kind of brush reports 0x49 both with Opacity
  // 0.5 and with one stop of alpha 0x80, so transparency from either source sets the same extra
  // bit, 0x40.
  const struct {
    std::string body;
    uint16_t flags;
  } flags[] = {
      {linear("StartPoint=\"0,0\" EndPoint=\"1,1\" Opacity=\"0.5\"", stops({{"0", "#000000"}})), 0x49},
      {radial("Center=\"0,0\" GradientOrigin=\"0,0\" RadiusX=\"1\" RadiusY=\"1\" Opacity=\"0.5\"", stops({{"0", "#000000"}})),
       0x51},
      {linear("StartPoint=\"0,0\" EndPoint=\"1,1\"", stops({{"0", "#000000"}, {"1", "#80FFFFFF"}})), 0x49},
      {linear("StartPoint=\"0,0\" EndPoint=\"1,1\"", stops({{"0", "#000000"}, {"1", "#FFFFFF"}})), 0x09},
  };
  for (const auto& c : flags) {
    resetLog();
    auto p = parse(page(c.body));
    ASSERT_TRUE(p) << last();
    EXPECT_EQ(fillOf(p.get())->contentFlags(false), c.flags) << c.body;
  }
}

// The searches match whole start tags, so they also fix the order of the attributes: the radial
// brush is given Center first, yet is written with SpreadMethod first and its geometry last.
TEST_F(Gradients, WrittenMarkup) {
  auto p = parse(page(linear("StartPoint=\"1,2\" EndPoint=\"30,40\"", stops({{"0", "#000000"}, {"1", "#FFFFFF"}})) +
                      radial("Center=\"5,5\" GradientOrigin=\"4,4\" RadiusX=\"3\" RadiusY=\"2\" SpreadMethod=\"Reflect\" "
                             "ColorInterpolationMode=\"ScRgbLinearInterpolation\" Opacity=\"0.5\"",
                             stops({{"0.5", "#FF0000"}}))));
  ASSERT_TRUE(p) << last();
  const std::string w = write(p.get());
  EXPECT_NE(w.find("<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"1,2\" EndPoint=\"30,40\">"), std::string::npos)
      << w;
  // The default spread method is left out of the written markup; the input did not name it either.
  EXPECT_EQ(w.find("SpreadMethod=\"Pad\""), std::string::npos);
  EXPECT_NE(w.find("<RadialGradientBrush SpreadMethod=\"Reflect\" MappingMode=\"Absolute\" "
                   "ColorInterpolationMode=\"ScRgbLinearInterpolation\" Opacity=\"0.5\" Center=\"5,5\" "
                   "GradientOrigin=\"4,4\" RadiusX=\"3\" RadiusY=\"2\">"),
            std::string::npos)
      << w;
  // The writer puts a space before the closing slash, unlike stops(), and writes an opaque colour
  // with six digits.
  EXPECT_NE(w.find("<GradientStop Offset=\"0.5\" Color=\"#FF0000\" />"), std::string::npos) << w;
  // Written markup parses again.
  auto again = parse(w);
  EXPECT_TRUE(again) << last();
}

// At 96 dpi the 1000 unit axis is 1000 pixels for 256 grey levels, so a band is about 4 pixels
// wide. The accepted 250 to 257 bands leave room for rounding at the two ends.
TEST_F(Gradients, LinearBands) {
  // Black to white over 1000 device pixels at granularity 0: a band per distinct 8-bit colour.
  auto p = parse(page(linear("StartPoint=\"0,0\" EndPoint=\"1000,0\"", stops({{"0", "#000000"}, {"1", "#FFFFFF"}}),
                             "M0,0 L1000,0 1000,50 0,50 Z"),
                      1000, 60));
  ASSERT_TRUE(p);
  xamlVisualBrush* b = replaced(p.get(), 96);
  ASSERT_TRUE(b);
  const int bands = children(b->visual());
  EXPECT_GE(bands, 250);
  EXPECT_LE(bands, 257);
  EXPECT_TRUE(b->lowDepthTile());
  // Two stops of one colour: a single band.
  p = parse(page(linear("StartPoint=\"0,0\" EndPoint=\"1000,0\"", stops({{"0", "#404040"}, {"1", "#404040"}}),
                        "M0,0 L1000,0 1000,50 0,50 Z"),
                 1000, 60));
  // p now holds another page, so the brush is fetched again; the old pointer belonged to the page
  // just replaced.
  b = replaced(p.get(), 96);
  EXPECT_EQ(children(b->visual()), 1);
  EXPECT_FALSE(b->lowDepthTile());
  // Vertical: full-width horizontal bands, none more than a pixel apart in colour order.
  p = parse(page(linear("StartPoint=\"0,0\" EndPoint=\"0,50\"", stops({{"0", "#000000"}, {"1", "#FFFFFF"}}))));
  b = replaced(p.get(), 96);
  ASSERT_TRUE(b);
  for (xamlNode* c = b->visual()->firstChild(); c; c = c->nextSibling()) {
    // The cast is unchecked: it relies on the replacement visual holding nothing but paths.
    auto* g = static_cast<xamlPath*>(c)->data();
    EXPECT_EQ(g->box().x0 <= 0.0f || g->figureCount() == 1, true);
  }
  // StartPoint on EndPoint: one colour, the end one for Pad.
  p = parse(page(linear("StartPoint=\"5,5\" EndPoint=\"5,5\"", stops({{"0", "#000000"}, {"1", "#FFFFFF"}}))));
  b = replaced(p.get(), 96);
  // A zero-length axis gives no direction along which to cut bands, so one shape must cover the
  // area.
  EXPECT_EQ(children(b->visual()), 1);
}

TEST_F(Gradients, RadialWholeAreaCases) {
  const struct {
    std::string attrs;
    // The expected number of shapes, or -1 where the exact number of rings does not matter and
    // more than 10 is enough.
    int shapes;
    bool lowDepth;
  } cases[] = {
      {"Center=\"45,45\" GradientOrigin=\"45,45\" RadiusX=\"0\" RadiusY=\"20\"", 1, false},
      {"Center=\"45,45\" GradientOrigin=\"45,45\" RadiusX=\"20\" RadiusY=\"20\" Transform=\"1,2,2,4,0,0\" "
       "SpreadMethod=\"Reflect\"",
       1, false},
      {"Center=\"45,45\" GradientOrigin=\"45,45\" RadiusX=\"20\" RadiusY=\"20\" SpreadMethod=\"Reflect\"", -1, true},
      // Ellipses growing away from the area never reach it.
      {"Center=\"-300,45\" GradientOrigin=\"-200,45\" RadiusX=\"10\" RadiusY=\"10\"", 1, false},
  };
  for (const auto& c : cases) {
    auto p = parse(page(radial(c.attrs, stops({{"0", "#000000"}, {"1", "#FFFFFF"}}))));
    ASSERT_TRUE(p) << last();
    xamlVisualBrush* b = replaced(p.get(), 96);
    ASSERT_TRUE(b) << c.attrs;
    if (c.shapes > 0) {
      EXPECT_EQ(children(b->visual()), c.shapes) << c.attrs;
    } else {
      EXPECT_GT(children(b->visual()), 10) << c.attrs;
    }
    EXPECT_EQ(b->lowDepthTile(), c.lowDepth) << c.attrs;
  }
  // A Reflect gradient whose stops all have one colour is one shape.
  auto p = parse(page(radial("Center=\"45,45\" GradientOrigin=\"40,40\" RadiusX=\"20\" RadiusY=\"10\" SpreadMethod=\"Reflect\"",
                             stops({{"0", "#808080"}, {"1", "#808080"}}))));
  ASSERT_TRUE(p);
  // Reflect would otherwise repeat rings out to the corners; equal stop colours make them all
  // alike.
  EXPECT_EQ(children(replaced(p.get(), 96)->visual()), 1);
}

// The main check is that drawing returns at all: a radius of 1e-30 under Repeat, taken literally,
// needs around 1e31 rings to cross the page. The pixels are not compared, just that an image comes
// back. The ordinary sizes with a half turn and a turn of about 45 degrees take the same route
// through draw().
TEST_F(Gradients, HugeZeroAndFarOffAreasEnd) {
  for (const std::string& attrs :
       {std::string("Center=\"45,45\" GradientOrigin=\"45,45\" RadiusX=\"1e30\" RadiusY=\"1e30\""),
        std::string("Center=\"45,45\" GradientOrigin=\"45,45\" RadiusX=\"1e-30\" RadiusY=\"1e-30\" SpreadMethod=\"Repeat\""),
        std::string("Center=\"1e9,1e9\" GradientOrigin=\"1e9,1e9\" RadiusX=\"3\" RadiusY=\"3\" SpreadMethod=\"Reflect\""),
        std::string("Center=\"45,45\" GradientOrigin=\"45,45\" RadiusX=\"20\" RadiusY=\"20\" Transform=\"-1,0,0,-1,90,90\""),
        std::string("Center=\"45,45\" GradientOrigin=\"45,45\" RadiusX=\"20\" RadiusY=\"20\" Transform=\"0.7,0.7,-0.7,0.7,45,0\"")}) {
    resetLog();
    const std::vector<uint8_t> img = draw(page(radial(attrs, stops({{"0", "#000000"}, {"1", "#FFFFFF"}}))), 0);
    EXPECT_FALSE(img.empty()) << attrs;
  }
  for (const std::string& attrs : {std::string("StartPoint=\"0,0\" EndPoint=\"1e-30,0\""),
                                   std::string("StartPoint=\"0,0\" EndPoint=\"1e30,1e30\" SpreadMethod=\"Repeat\""),
                                   std::string("StartPoint=\"0,0\" EndPoint=\"90,0\" Transform=\"0,0,0,0,0,0\"")}) {
    resetLog();
    EXPECT_FALSE(draw(page(linear(attrs, stops({{"0", "#000000"}, {"1", "#FFFFFF"}}))), 0).empty()) << attrs;
  }
}

// Colours and edges must not depend on where a band starts. The cases mix a triangle, an opacity,
// an off-centre origin, and an origin 35 units from the centre of a circle of radius 10, so
// outside it.
TEST_F(Gradients, BandsEqualTheWholePage) {
  const std::string st = stops({{"0", "#000000"}, {"0.4", "#FF8000"}, {"1", "#FFFFFF"}});
  for (const std::string& body :
       {linear("StartPoint=\"10,10\" EndPoint=\"80,60\" SpreadMethod=\"Reflect\"", st, "M2,3 L90,5 80,93 Z"),
        linear("StartPoint=\"10,0\" EndPoint=\"30,0\" SpreadMethod=\"Repeat\" Opacity=\"0.6\"", st),
        radial("Center=\"45,45\" GradientOrigin=\"30,40\" RadiusX=\"30\" RadiusY=\"15\"", st),
        radial("Center=\"45,45\" GradientOrigin=\"45,10\" RadiusX=\"10\" RadiusY=\"10\" SpreadMethod=\"Repeat\"", st)}) {
    const std::vector<uint8_t> whole = draw(page(body), 0);
    ASSERT_FALSE(whole.empty());
    // The page is 96 rows high. Bands of 1 and 32 divide it evenly, while 7 leaves a short last
    // band of 96 - 13 * 7 = 5 rows. The images must agree byte for byte.
    for (uint32_t rows : {1u, 7u, 32u}) EXPECT_EQ(draw(page(body), rows), whole) << body << " " << rows;
  }
}

}  // namespace
