// Type 1 outlines against FreeType's Type 1 driver: every glyph of Debian's 35 URW .t1 fonts, seac
// accents included, unhinted at a 0.5 degree rotation (the transform the PostScript row never hints),
// contour for contour within 1/16 pixel; and the same fonts as PFA (t1ascii) and PFB (t1binary) give
// the engine identical outlines.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fonts/type1/t1_harness.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> urwFonts() {
  std::vector<std::string> r;
  if (!std::filesystem::exists(t1test::urwFolder())) return r;
  for (const auto& e : std::filesystem::directory_iterator(t1test::urwFolder()))
    if (e.path().extension() == ".t1") r.push_back(e.path().string());
  std::sort(r.begin(), r.end());
  return r;
}

#ifdef FT_T1_TOOL
TEST(Type1FreeType, UrwFontsUnhintedAtHalfDegree) {
  const auto fonts = urwFonts();
  if (fonts.empty()) GTEST_SKIP() << "fonts-urw-base35 not installed";
  EXPECT_EQ(fonts.size(), 35u);
  long glyphs = 0, mismatched = 0, advances = 0;
  int64_t worst = 0;
  std::string first;
  const int ppem = 64;
  for (const std::string& path : fonts) {
    t1test::Engine e;
    ASSERT_EQ(e.open(tsupport::readBytes(path), ppem, 0.5), 0) << path;
    const auto ft = t1test::ftGlyphs(FT_T1_TOOL, path, ppem, 0.5);
    ASSERT_FALSE(ft.empty()) << path;
    for (const auto& f : ft) {
      ++glyphs;
      if (f.error) continue;
      const t1test::Glyph ours = e.glyph(f.name);
      ASSERT_EQ(ours.rc, 0) << path << " " << f.name;
      const double upem = e.ctx->glyphInfo.unitsPerEmX;
      if (std::llabs(std::llround(static_cast<double>(f.linear) * upem / (ppem * 65536.0)) - ours.advanceDesign) > 1) {
        ++advances;
        if (first.empty()) first = path + " " + f.name + " advance " + std::to_string(ours.advanceDesign);
      }
      const auto a = pstest::normalized(ours.contours, 4), b = pstest::normalized(f.contours, 1);
      const int64_t d = pstest::distance(a, b, 5);
      if (d < 0 || d > 5) {
        ++mismatched;
        if (first.empty()) first = path + " " + f.name + " distance " + std::to_string(d);
      } else {
        worst = std::max(worst, d);
      }
    }
  }
  EXPECT_GT(glyphs, 10000);
  EXPECT_EQ(mismatched, 0) << "of " << glyphs << " glyphs; first: " << first;
  EXPECT_EQ(advances, 0) << first;
  RecordProperty("worst_26_6", static_cast<int>(worst));
}
#endif

// The segments of a PFB file before its end segment.
int pfbSegments(const std::vector<uint8_t>& b) {
  size_t p = 0;
  int n = 0;
  while (b.size() - p >= 6 && b[p] == 0x80 && b[p + 1] != 3) {
    const uint32_t len = b[p + 2] | b[p + 3] << 8 | b[p + 4] << 16 | uint32_t{b[p + 5]} << 24;
    p += 6 + std::min<size_t>(len, b.size() - p - 6);
    ++n;
  }
  return n;
}

// Every glyph's outline of the PFB form (t1binary) and of the PFA form made from it (t1ascii) equals
// the .t1 form's. t1utils ends the binary section of two URW fonts early, where their ciphertext holds
// a run it takes for the trailer, and writes the rest as a text segment with CR turned into LF: those
// two fonts do not survive the conversion and are not compared.
TEST(Type1Forms, PfaAndPfbGiveIdenticalOutlines) {
  const auto fonts = urwFonts();
  if (fonts.empty()) GTEST_SKIP() << "fonts-urw-base35 not installed";
  if (tsupport::run("command -v t1ascii t1binary").empty()) GTEST_SKIP() << "t1utils not installed";
  tsupport::TempDir dir;
  long glyphs = 0;
  int skipped = 0;
  for (const std::string& path : fonts) {
    const std::string pfa = dir.path() + "/f.pfa", pfb = dir.path() + "/f.pfb";
    int st = 0;
    tsupport::run("t1binary " + tsupport::quote(path) + " " + tsupport::quote(pfb), &st);
    ASSERT_EQ(st, 0);
    tsupport::run("t1ascii " + tsupport::quote(pfb) + " " + tsupport::quote(pfa), &st);
    ASSERT_EQ(st, 0);
    const bool whole = pfbSegments(tsupport::readBytes(pfb)) == 2;
    skipped += !whole;
    t1test::Engine t1, a, b;
    ASSERT_EQ(t1.open(tsupport::readBytes(path)), 0) << path;
    ASSERT_EQ(a.open(tsupport::readBytes(pfa)), 0) << path;
    ASSERT_EQ(b.open(tsupport::readBytes(pfb)), 0) << path;
    EXPECT_EQ(a.state()->sourceKind, 1u);
    EXPECT_EQ(b.state()->sourceKind, 0u);
    EXPECT_EQ(t1.state()->sourceKind, 0u);  // text with a binary eexec section
    EXPECT_EQ(t1.t1()->hexEexec, 0);
    EXPECT_EQ(a.t1()->hexEexec, 1);
    // Names in file order: the whole CharStrings section of each form.
    std::vector<std::string> names;
    ASSERT_EQ(t1.select("no such glyph"), pelmT1ErrEnd);
    for (uint32_t k = 0; k < t1.t1()->csLoaded; ++k) names.push_back(t1.t1()->charStrings[k].name);
    ASSERT_GT(names.size(), 100u) << path;
    for (const std::string& n : names) {
      const auto g0 = t1.glyph(n);
      ASSERT_EQ(g0.rc, 0) << path << " " << n;
      if (whole) {
        const auto ga = a.glyph(n), gb = b.glyph(n);
        ASSERT_EQ(gb.rc, 0) << path << " " << n;
        ASSERT_EQ(pstest::distance(g0.contours, gb.contours, 0), 0) << path << " " << n;
        ASSERT_EQ(ga.rc, 0) << path << " " << n;
        ASSERT_EQ(pstest::distance(g0.contours, ga.contours, 0), 0) << path << " " << n;
      }
      ++glyphs;
    }
  }
  EXPECT_GT(glyphs, 10000);
  EXPECT_LE(skipped, 2);
}

}  // namespace

namespace {

#ifdef FT_T1_TOOL
// A t1asm-built font with seac accents, flex, hint replacement, hstem3/vstem3 and div, every glyph
// against FreeType's Type 1 driver.
TEST(Type1FreeType, SeacFlexFontUnhintedAtHalfDegree) {
  if (tsupport::run("command -v t1asm").empty()) GTEST_SKIP() << "t1utils not installed";
  tsupport::TempDir dir;
  const std::string pfb = dir.path() + "/seac.pfb";
  int st = 0;
  tsupport::run("t1asm -b " + tsupport::quote(std::string(TOVREL_SOURCE_DIR) + "/tests/fonts/type1/seac_flex.txt") + " " +
                    tsupport::quote(pfb),
                &st);
  ASSERT_EQ(st, 0);
  // From 64 pixels up: below that the half-degree turn's small coefficients act as 0 and the glyphs
  // are hinted.
  for (int ppem : {64, 300}) {
    t1test::Engine e;
    ASSERT_EQ(e.open(tsupport::readBytes(pfb), ppem, 0.5), 0);
    const auto ft = t1test::ftGlyphs(FT_T1_TOOL, pfb, ppem, 0.5);
    ASSERT_EQ(ft.size(), 6u);
    for (const auto& f : ft) {
      ASSERT_EQ(f.error, 0) << f.name;
      const t1test::Glyph ours = e.glyph(f.name);
      ASSERT_EQ(ours.rc, 0) << f.name;
      const auto a = pstest::normalized(ours.contours, 4), b = pstest::normalized(f.contours, 1);
      const int64_t d = pstest::distance(a, b, 5);
      EXPECT_GE(d, 0) << f.name << " at " << ppem;
      EXPECT_LE(d, 5) << f.name << " at " << ppem;
      if (f.name == "Aacute") {
        EXPECT_EQ(ours.contours.size(), 3u);
      }
    }
  }
}
#endif

}  // namespace
