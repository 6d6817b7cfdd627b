// Tiles too small to see: the tiny-tile test, tiling image brushes replaced by the numpy mean of their
// Viewbox, tiling visual brushes marked, baked onto their square and replaced by their visual's average,
// and the image-conversion test with the brush preparation it drives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "markup/xaml_brush.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_image_brush.h"
#include "markup/xaml_optimize.h"
#include "markup/xaml_path.h"
#include "markup/xaml_tiled_brush.h"
#include "markup_test_env.h"
#include "page_fixture.h"
#include "tests/image/raster_image_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_config.h"

namespace {

xamlMatrix_t matrix(double a, double b, double c, double d, double e = 0, double f = 0) {
  xamlMatrix_t m = xamlMatrix_t::Identity();
  m.set(float(a), float(b), float(c), float(d), float(e), float(f));
  m.updateIdentity();
  return m;
}

// The first two rows pass thresholds of 0, so tiny has to follow from the size alone: a width of
// 0.9, or a matrix that folds the 5 by 5 square onto the line from (0, 0) to (1, 1), leaving edges
// about 0.71 long.
TEST(TinyTiles, TheTest) {
  const struct {
    const char* name;
    xamlRect_t r;
    xamlMatrix_t m;
    // tx and ty are separate limits. A 3 by 3 tile against 4 and 2 is short of one and not of the
    // other, so with allEdges set it is not tiny; raising ty to 4.5 makes both edges short.
    float tx, ty;
    // With allEdges false one short edge decides, with true it does not: a 1.5 by 30 tile against
    // 2 and 2 is tiny in the first form and not in the second.
    bool allEdges, tiny;
  } cases[] = {
      {"below a pixel", {0, 0, 0.9f, 5}, matrix(1, 0, 0, 1), 0, 0, true, true},
      {"a diagonal below a pixel", {0, 0, 5, 5}, matrix(0.1, 0.1, 0.1, 0.1), 0, 0, false, true},
      {"big", {0, 0, 5, 5}, matrix(1, 0, 0, 1), 2, 2, false, false},
      {"both edges short", {0, 0, 1.5f, 1.5f}, matrix(1, 0, 0, 1), 2, 2, true, true},
      // One edge short: enough for visual tiles, not for image tiles (the diagonal is long).
      {"top short, visual", {0, 0, 1.5f, 30}, matrix(1, 0, 0, 1), 2, 2, false, true},
      {"top short, image", {0, 0, 1.5f, 30}, matrix(1, 0, 0, 1), 2, 2, true, false},
      {"right short, visual", {0, 0, 30, 1.5f}, matrix(1, 0, 0, 1), 2, 2, false, true},
      {"right short, image", {0, 0, 30, 1.5f}, matrix(1, 0, 0, 1), 2, 2, true, false},
      // Thresholds by direction: a wide short tile against tx, ty.
      {"x threshold", {0, 0, 3, 3}, matrix(1, 0, 0, 1), 4, 2, true, false},
      {"both thresholds", {0, 0, 3, 3}, matrix(1, 0, 0, 1), 4, 4.5f, true, true},
      {"scaled to short", {0, 0, 10, 10}, matrix(0.15, 0, 0, 0.15), 2, 2, true, true},
      {"rotated square", {0, 0, 1.5f, 1.5f}, matrix(0.7071, 0.7071, -0.7071, 0.7071), 2.2f, 2.2f, true, true},
  };
  for (const auto& c : cases) EXPECT_EQ(xamlTinyTile(c.r, c.m, c.tx, c.ty, c.allEdges), c.tiny) << c.name;
}

// Fixture images (the image fill's oracle) and a job to decode and draw them.
struct Images {
  tsupport::TempDir dir{"tiny_tiles_"};
  bool ok;
  std::string oracle;
  Images() {
    const char* src = std::getenv("TOVREL_SOURCE_DIR");
    oracle = "/usr/bin/python3 " + std::string(src ? src : TOVREL_SOURCE_DIR) + "/tests/markup/image_fill_oracle.py";
    // Zero means the script succeeded; without python3 or with a failing script ok is false and
    // the test stops at its first assertion.
    ok = std::system((oracle + " make " + dir.path()).c_str()) == 0;
  }
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  // numpy's mean of each channel over the pixel rectangle.
  std::vector<double> mean(const std::string& name, const qzrRect_t& r) const {
    const std::string cmd = oracle + " mean " + path(name) + " " + std::to_string(r.left) + " " +
                            std::to_string(r.top) + " " + std::to_string(r.right) + " " + std::to_string(r.bottom);
    std::vector<double> out;
    // Reads numbers until fscanf finds no further one. If the pipe cannot be opened, or the script
    // prints no number, the result is empty, which the caller catches by asserting a size of 3.
    if (FILE* p = popen(cmd.c_str(), "r")) {
      double v;
      while (std::fscanf(p, "%lf", &v) == 1) out.push_back(v);
      pclose(p);
    }
    return out;
  }
};

struct Optimiser {
  // scale changes the size on the device without touching the page: a 4 by 3 viewport at 0.25
  // covers 1 by 0.75 device pixels, so a tile that looks large in the page becomes tiny.
  explicit Optimiser(rimgtest::Job& job, const cfgBase* config, float scale = 1)
      : opt(&factory, &job.colors, config, &job.memory, nullptr, nullptr, {0, 0, 400, 400}) {
    job.colors.setFormats();
    opt.setDeviceMatrix(matrix(scale, 0, 0, scale));
  }
  // Must stay above opt: members are built in declaration order, and opt's constructor receives
  // this factory.
  xamlFactory factory;
  xamlStOptimize opt;
};

// A Canvas holding one Path filled with the brush.
std::unique_ptr<xamlNode> pathWith(xamlNode* fill) {
  xamlPath::Record r;
  r.data = new xamlGeometry(xamlRect_t{0, 0, 90, 90});
  r.fill = fill;
  auto canvas = std::make_unique<xamlCanvas>(nullptr, nullptr, 1.0f);
  canvas->appendChild(new xamlPath(r));
  return canvas;
}

TEST(TinyTiles, ImageTilesBecomeTheMeanOfTheirViewbox) {
  Images images;
  ASSERT_TRUE(images.ok);
  ctest::ActiveLog log;
  const std::string bytes = imgtest::readAll(images.path("rgb.png"));
  const struct {
    const char* name;
    xamlRect_t viewbox, viewport;
    // Mode 0 does not tile: the 0.8 by 0.6 viewport that is replaced under mode 1 keeps its image
    // brush under 0.
    int32_t mode;
    float deviceScale;
    bool replaced;
  } cases[] = {
      {"below a pixel", {3, 2, 20, 15}, {0, 0, 0.8f, 0.6f}, 1, 1, true},
      {"under the threshold", {0, 0, 37, 23}, {0, 0, 1.2f, 1.1f}, 1, 1, true},
      {"scaled down on the device", {5.5f, 1.25f, 30.5f, 21.75f}, {0, 0, 4, 3}, 4, 0.25f, true},
      {"past the image", {30, 10, 50, 40}, {0, 0, 0.5f, 0.5f}, 1, 1, true},
      {"big enough", {3, 2, 20, 15}, {0, 0, 3, 3}, 1, 1, false},
      {"untiled", {3, 2, 20, 15}, {0, 0, 0.8f, 0.6f}, 0, 1, false},
      {"empty viewbox", {3, 2, 3, 15}, {0, 0, 0.8f, 0.6f}, 1, 1, false},
  };
  cfgSettings settings = cfgSettings::ownDefaults();
  // Set here so the table does not depend on the default. The 1.2 by 1.1 tile lies under 1.28 on
  // both edges, the 3 by 3 tile above it on both.
  settings.tinyTilesImgThreshold = 1.28f;
  tsupport::TestConfig config(settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rimgtest::Job job;
    auto image = rimgtest::makeImage(job, bytes, 14);
    Optimiser o(job, &config, c.deviceScale);
    auto* brush = new xamlImageBrush(0.75f, nullptr, c.viewbox, c.viewport, c.mode, image.get(), nullptr);
    auto root = pathWith(brush);
    o.opt.addCallback(xamlOptiTinyImageTiles, 0);
    o.opt.walk(root.get(), nullptr);
    auto* path = static_cast<xamlPath*>(root->firstChild());
    auto* solid = dynamic_cast<xamlSolidColorBrush*>(path->fillBrush());
    if (!c.replaced) {
      EXPECT_EQ(path->fillBrush(), brush);
      continue;
    }
    ASSERT_TRUE(solid);
    // The rectangle the Viewbox selects, as the image rounds it.
    qzrImageBox_t px{}, cl{};
    // px receives the whole Viewbox in pixels, cl the part of it inside the image; the mean is
    // taken over cl, and the two areas together give the alpha.
    image->viewboxToPixels({c.viewbox.x0, c.viewbox.y0, c.viewbox.x1, c.viewbox.y1}, px, cl);
    // Halves go up, so 5.5 becomes 6, 21.75 becomes 22 and -0.5 becomes 0.
    auto round = [](float v) { return int32_t(std::floor(v + 0.5f)); };
    const qzrRect_t r{round(cl.x0), round(cl.y0), round(cl.x1), round(cl.y1)};
    const std::vector<double> mean = images.mean("rgb.png", r);
    // Three channels for an RGB image; an empty result means the oracle gave no numbers.
    ASSERT_EQ(mean.size(), 3u);
    const xamlColor_t& colour = solid->color();
    EXPECT_EQ(colour.profile, nullptr);  // sRGB
    ASSERT_EQ(colour.value.count, 3);
    // The flag says which form of the channels is filled, so it has to be checked before u8 is
    // read.
    ASSERT_TRUE(colour.value.flags & qzrColorValue_t::fl8);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(colour.value.channels.u8[ch], mean[size_t(ch)], 1.0) << ch;
    // Opacity stays the brush's; a Viewbox half past the image is half transparent.
    const float share = ((cl.x1 - cl.x0) * (cl.y1 - cl.y0)) / ((px.x1 - px.x0) * (px.y1 - px.y0));
    // A Viewbox wholly inside the image has a share of 1 and keeps 0.75; with half its area
    // outside, alpha would be 0.375.
    EXPECT_NEAR(colour.value.alpha, 0.75f * share, 1e-5f);
  }
}

class TinyVisualTiles : public mtest::PageFixture {};

// The 10 by 10 visual is red left of x = 5 and blue right of it, so its average is half red, half
// blue and no green. extra lands inside the VisualBrush start tag directly after an attribute, so
// it has to begin with a space.
std::string visualPage(const std::string& viewport, const std::string& mode, const std::string& extra = "") {
  return std::string("<FixedPage xmlns=\"") + mtest::kXps + "\" xmlns:x=\"" + mtest::kKey +
         "\" Width=\"96\" Height=\"96\" xml:lang=\"en-US\">"
         "<Path Data=\"M0,0 L90,0 90,90 0,90 Z\"><Path.Fill><VisualBrush Viewbox=\"0,0,10,10\" Viewport=\"" +
         viewport + "\" TileMode=\"" + mode + "\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"" + extra +
         "><VisualBrush.Visual><Canvas><Path Data=\"M0,0 L5,0 5,10 0,10 Z\" Fill=\"#FF0000\"/>"
         "<Path Data=\"M5,0 L10,0 10,10 5,10 Z\" Fill=\"#0000FF\"/></Canvas></VisualBrush.Visual></VisualBrush>"
         "</Path.Fill></Path></FixedPage>";
}

TEST_F(TinyVisualTiles, MarkedBakedAndReplacedByTheirAverage) {
  const struct {
    const char* name;
    std::string viewport, mode;
    bool replaced;
  } cases[] = {
      {"below a pixel", "0,0,0.5,0.5", "Tile", true},
      {"one edge under the threshold", "0,0,1,30", "Tile", true},
      {"mirrored", "0,0,0.4,0.4", "FlipXY", true},
      {"big", "0,0,30,30", "Tile", false},
      {"untiled", "0,0,0.5,0.5", "None", false},
  };
  // Default settings: the 1 by 30 tile has to count as tiny under the default limit for visual
  // tiles, one short edge being enough.
  tsupport::TestConfig config;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = parse(visualPage(c.viewport, c.mode, " Opacity=\"0.5\""));
    ASSERT_TRUE(p) << last();
    rimgtest::Job job;
    Optimiser o(job, &config);
    qzrRect_t touched;
    // No transparency groups: the Path stays the page's last child.
    xamlPassTable passes = xamlPagePasses();
    passes.insertGroups = false;
    // Runs the page's pass table rather than one callback, since a visual tile is marked, baked
    // and averaged in turn.
    ASSERT_TRUE(xamlOptimizePage(&o.opt, p.get(), nullptr, touched, passes));
    xamlNode* fill = lastFill<xamlNode>(p.get());
    ASSERT_TRUE(fill);
    if (!c.replaced) {
      EXPECT_EQ(fill->type(), uint32_t(xamlIdVisualBrush));
      continue;
    }
    auto* solid = dynamic_cast<xamlSolidColorBrush*>(fill);
    ASSERT_TRUE(solid) << "type " << fill->type();
    const qzrColorValue_t& v = solid->color().value;
    ASSERT_EQ(v.count, 3);
    // Half red, half blue, in whichever blend space the colour manager uses.
    const bool wide = (v.flags & qzrColorValue_t::flFloat) != 0;
    for (int ch = 0; ch < 3; ++ch) {
      const double got = wide ? v.channels.f[ch] : v.channels.u8[ch] / 255.0;
      // The tolerance covers rounding to a byte, where one half is 127 / 255 = 0.498 or 128 / 255
      // = 0.502.
      EXPECT_NEAR(got, ch == 1 ? 0.0 : 0.5, 0.01) << ch;
    }
    EXPECT_NEAR(v.alpha, 0.5f, 0.01f);  // the brush's opacity
  }
}

// A shared brush is replaced for the Path that uses it; the dictionary keeps its visual brush.
TEST_F(TinyVisualTiles, SharedBrushIsReplacedForItsUseOnly) {
  const std::string page =
      std::string("<FixedPage xmlns=\"") + mtest::kXps + "\" xmlns:x=\"" + mtest::kKey +
      "\" Width=\"96\" Height=\"96\" xml:lang=\"en-US\"><FixedPage.Resources><ResourceDictionary>"
      "<VisualBrush x:Key=\"v\" Viewbox=\"0,0,10,10\" Viewport=\"0,0,0.5,0.5\" TileMode=\"Tile\" "
      "ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"><VisualBrush.Visual>"
      "<Path Data=\"M0,0 L10,0 10,10 0,10 Z\" Fill=\"#00FF00\"/></VisualBrush.Visual></VisualBrush>"
      "</ResourceDictionary></FixedPage.Resources>"
      "<Path Data=\"M0,0 L90,0 90,90 0,90 Z\" Fill=\"{StaticResource v}\"/></FixedPage>";
  // The visual is plain green, so the average is known without any mixing: green 1, red 0.
  auto p = parse(page);
  ASSERT_TRUE(p) << last();
  rimgtest::Job job;
  tsupport::TestConfig config;
  Optimiser o(job, &config);
  qzrRect_t touched;
  xamlPassTable passes = xamlPagePasses();
  passes.insertGroups = false;
  ASSERT_TRUE(xamlOptimizePage(&o.opt, p.get(), nullptr, touched, passes));
  auto* solid = lastFill<xamlSolidColorBrush>(p.get());
  ASSERT_TRUE(solid);
  const qzrColorValue_t& v = solid->color().value;
  const bool wide = (v.flags & qzrColorValue_t::flFloat) != 0;
  EXPECT_NEAR(wide ? v.channels.f[1] : v.channels.u8[1] / 255.0, 1.0, 0.01);
  EXPECT_NEAR(wide ? v.channels.f[0] : v.channels.u8[0] / 255.0, 0.0, 0.01);
}

TEST_F(TinyVisualTiles, NotMarkedWithoutAColourManager) {
  auto p = parse(visualPage("0,0,0.5,0.5", "Tile"));
  ASSERT_TRUE(p) << last();
  // Colours, configuration and memory are all null here, while Optimiser supplies them. The tile
  // is the 0.5 by 0.5 one that the first visual test sees replaced.
  xamlStOptimize opt(&factory, nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 96, 96});
  qzrRect_t touched;
  ASSERT_TRUE(xamlOptimizePage(&opt, p.get(), nullptr, touched));
  auto* b = lastFill<xamlVisualBrush>(p.get());
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->isTiny());
}

TEST(ImageConversion, KindsTheConfigurationConverts) {
  ctest::ActiveLog log;
  mtest::TestServices services;
  opcPart* png = services.addPart(u"/a.png", 14);
  opcPart* jpeg = services.addPart(u"/b.jpg", 12);
  opcPart* tiff = services.addPart(u"/c.tif", 17);
  opcPart* wdp = services.addPart(u"/d.wdp", 18);
  opcPart* font = services.addPart(u"/e.ttf", 10);
  cfgSettings s = cfgSettings::ownDefaults();
  // Clears the default table so that the two entries below are the whole of what converts.
  for (auto& kind : s.convertImagesFormat)
    for (auto& f : kind) f = cfgImageFormatNone;
  s.convertImagesFormat[2][0] = 3;  // PNG to JPEG
  s.convertImagesFormat[0][0] = 1;  // HD Photo to TIFF
  // off is built while the switch is false and on after it is set, so these four lines must keep
  // their order; both use the same format table.
  s.convertImages = false;
  tsupport::TestConfig off(s);
  s.convertImages = true;
  tsupport::TestConfig on(s);
  const struct {
    opcPart* part;
    // JPEG and TIFF have no target in the table, a font is not an image, and a null part is a
    // valid question with the answer false.
    bool converts;
  } cases[] = {{png, true}, {wdp, true}, {jpeg, false}, {tiff, false}, {font, false}, {nullptr, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(xamlImageBrush::convertsImage(c.part, &on), c.converts) << (c.part ? c.part->type() : 0);
    EXPECT_FALSE(xamlImageBrush::convertsImage(c.part, &off));
  }
  EXPECT_FALSE(xamlImageBrush::convertsImage(png, nullptr));

  // The elements' brush preparation: shared brushes over converting images become private copies.
  xamlFactory factory(&services);
  xamlStOptimize opt(&factory, nullptr, &on, nullptr, nullptr, nullptr, {0, 0, 96, 96});
  const xamlRect_t box{0, 0, 10, 10};
  // The fill lies over the PNG, which converts, and the mask over the JPEG, which does not, so one
  // call shows both outcomes.
  auto* shared = new xamlImageBrushRsc(1, nullptr, box, box, 0, png, nullptr, u"k");
  auto* kept = new xamlImageBrushRsc(1, nullptr, box, box, 0, jpeg, nullptr, u"j");
  // The dictionary owns its resources: they outlive the Path.
  xamlPath::Record r;
  r.data = new xamlGeometry(box);
  r.fill = shared;
  r.mask = kept;
  auto path = std::make_unique<xamlPath>(r);
  EXPECT_TRUE(path->prepareBrushes(&opt));
  ASSERT_NE(path->fillBrush(), nullptr);
  EXPECT_NE(path->fillBrush(), shared);
  EXPECT_FALSE(path->fillBrush()->isResource());
  // The private copy still refers to the original PNG part; preparing the brush separates the
  // brush, not the image.
  EXPECT_EQ(static_cast<xamlImageBrush*>(path->fillBrush())->image(), png);
  // Nothing to convert here, so the shared mask is used as it is.
  EXPECT_EQ(path->opacityMask(), kept);
  // The Path goes first, because its mask still points at kept.
  path.reset();
  delete shared;
  delete kept;
}

}  // namespace
