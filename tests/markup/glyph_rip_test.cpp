// Glyph runs through the job's real font rips (the font engine and the system text path): text prints,
// band by band equal to the whole page; outline glyphs (1,024 pixels and more) are ORed into the run's
// coverage beside the glyphs before them; vectorised runs take the rip's outlines and print like the
// drawn run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "glyphs_env.h"
#include "markup_test_env.h"
#include "page_env.h"
#include "tests/support/test_config.h"

namespace {

using mtest::kXps;

std::string page(const std::string& body, int w, int h) {
  return std::string("<FixedPage xmlns=\"") + kXps + "\" Width=\"" + std::to_string(w) + "\" Height=\"" +
         std::to_string(h) + "\" xml:lang=\"en-US\">" + body + "</FixedPage>";
}

size_t inkOf(const std::vector<uint8_t>& gray) {
  size_t ink = 0;
  for (uint8_t v : gray) ink += 255u - v;
  return ink;
}

class RipText : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    cmnErrorLog::makeActive(&log);
    services.addFont(u"/Fonts/DejaVuSans.ttf", mtest::kDejaVuSans);
    services.addFont(u"/Fonts/LiberationSans.ttf", mtest::kLiberationSans);
  }
  void TearDown() override { cmnErrorLog::makeActive(nullptr); }

  std::vector<uint8_t> draw(const std::string& text, double dpi, uint32_t rows, int32_t& w, int32_t& h,
                            const cfgBase* config = nullptr) {
    std::unique_ptr<xamlFixedPage> p(static_cast<xamlFixedPage*>(mtest::parsePage(factory, namespaces, text)));
    if (!p) {
      ADD_FAILURE() << "page did not parse";
      return {};
    }
    return mtest::drawPage(factory, p.get(), dpi, rows, w, h, config);
  }

  cmnErrorLog log{nullptr, 100000};
  mtest::RipServices services{GetParam()};
  xmlNamespaceTbl namespaces;
  xamlFactory factory{&services};
};

std::string runs() {
  return "<Glyphs Fill=\"#000000\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"16\" OriginX=\"10\" "
         "OriginY=\"30\" UnicodeString=\"The quick brown fox jumps over the lazy dog\" />"
         "<Glyphs Fill=\"#404040\" FontUri=\"/Fonts/LiberationSans.ttf\" FontRenderingEmSize=\"28\" OriginX=\"80\" "
         "OriginY=\"60\" UnicodeString=\"Rotated and clipped\" RenderTransform=\"0.866,0.5,-0.5,0.866,0,0\" "
         "Clip=\"M 0,40 L 400,40 400,170 0,170 Z\" />"
         "<Glyphs Fill=\"#000000\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"20\" OriginX=\"10\" "
         "OriginY=\"190\" UnicodeString=\"Bold italic\" StyleSimulations=\"BoldItalicSimulation\" />"
         "<Glyphs Fill=\"#000000\" FontUri=\"/Fonts/LiberationSans.ttf\" FontRenderingEmSize=\"20\" OriginX=\"300\" "
         "OriginY=\"40\" UnicodeString=\"Sideways\" IsSideways=\"true\" />";
}

TEST_P(RipText, PrintsBandByBandAsWholePage) {
  const std::string text = page(runs(), 400, 220);
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> whole = draw(text, 150, 0, w, h);
  ASSERT_EQ(size_t(w) * size_t(h), whole.size());
  // Text prints: glyph ink in each run's place, paper elsewhere.
  auto inkIn = [&](int x0, int y0, int x1, int y1) {
    size_t ink = 0;
    for (int y = y0 * 150 / 96; y < y1 * 150 / 96; ++y)
      for (int x = x0 * 150 / 96; x < x1 * 150 / 96; ++x) ink += 255u - whole[size_t(y) * size_t(w) + size_t(x)];
    return ink;
  };
  EXPECT_GT(inkIn(10, 15, 330, 35), 255u * 800);   // first run
  EXPECT_GT(inkIn(10, 170, 140, 195), 255u * 400);  // bold italic
  EXPECT_GT(inkIn(300, 20, 400, 55), 255u * 300);   // sideways: turned glyphs along the baseline
  EXPECT_GT(inkIn(100, 150, 300, 215), 255u * 800);  // rotated, under its clip
  EXPECT_EQ(inkIn(0, 200, 40, 220), 0u);
  EXPECT_EQ(inkIn(0, 0, 400, 10), 0u);
  for (uint32_t rows : {1u, 7u, 64u}) {
    int32_t w2 = 0, h2 = 0;
    EXPECT_EQ(draw(text, 150, rows, w2, h2), whole) << "bands of " << rows << " rows";
  }
  EXPECT_EQ(log.count(), 0u);
}

// Glyphs of 1,024 pixels and more come from the engine as outlines and are scan-converted from the draw
// state's path arrays: each one adds to the coverage (the stems of "I" are rectangles, which must not
// reset the coverage around them). The system text path draws the same glyphs as bitmaps.
TEST_P(RipText, LargeGlyphsAddUp) {
  auto run = [&](const char* text, int32_t& w, int32_t& h) {
    return draw(page(std::string("<Glyphs Fill=\"#000000\" FontUri=\"/Fonts/DejaVuSans.ttf\" "
                                 "FontRenderingEmSize=\"1500\" OriginX=\"50\" OriginY=\"1300\" UnicodeString=\"") +
                         text + "\" />",
                     2200, 1500),
                96, 0, w, h);
  };
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> one = run("I", w, h), two = run("II", w, h), three = run("IlI", w, h);
  const size_t a = inkOf(one), b = inkOf(two);
  ASSERT_GT(a, 255u * 100000);
  // The second stem is the first moved by an advance: the same ink within a pixel column of rounding.
  EXPECT_NEAR(double(b), 2.0 * double(a), 255.0 * 1200);
  EXPECT_GT(inkOf(three), b);
  for (uint32_t rows : {13u, 256u}) {
    int32_t w2 = 0, h2 = 0;
    EXPECT_EQ(draw(page("<Glyphs Fill=\"#000000\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"1500\" "
                        "OriginX=\"50\" OriginY=\"1300\" UnicodeString=\"IlI\" />",
                        2200, 1500),
                   96, rows, w2, h2),
              three)
        << "bands of " << rows << " rows";
  }
}

// A vectorised run is a path of the rip's outlines: it prints about as the run drawn as glyphs.
TEST_P(RipText, VectorisedRunPrintsLikeTheRun) {
  // System-text glyphs have no outline (their writeGeom answers false): a vectorised run prints nothing.
  if (GetParam()) GTEST_SKIP() << "the system text path gives no outlines";
  const std::string text =
      page("<Glyphs Fill=\"#000000\" FontUri=\"/Fonts/LiberationSans.ttf\" FontRenderingEmSize=\"60\" OriginX=\"10\" "
           "OriginY=\"70\" UnicodeString=\"Vectors &amp; glyphs\" />",
           600, 100);
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> glyphs = draw(text, 150, 0, w, h);
  cfgSettings s = cfgSettings::ownDefaults();
  s.glyphsVectorize = true;
  s.glyphsVectorizeThreshold = 10;
  tsupport::TestConfig config(s);
  const std::vector<uint8_t> paths = draw(text, 150, 0, w, h, &config);
  const double a = double(inkOf(glyphs)), b = double(inkOf(paths));
  ASSERT_GT(a, 255.0 * 5000);
  EXPECT_NEAR(b / a, 1.0, 0.04);
  EXPECT_NE(paths, glyphs);  // really another way of drawing
}

INSTANTIATE_TEST_SUITE_P(Rips, RipText, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Gdi" : "Pelm"; });

}  // namespace
