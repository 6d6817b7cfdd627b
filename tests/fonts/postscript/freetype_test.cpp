// CFF outlines against FreeType's CFF driver: every glyph of Debian's URW .otf fonts and of a Noto
// CJK face (CID-keyed, FDSelect, many Font DICTs), unhinted, at a 0.5 degree rotation (the transform
// the PostScript row never hints), contour for contour within 1/16 pixel.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fonts/postscript/ps_harness.h"

#ifdef FT_CFF_TOOL

namespace {

const char* const kUrw = "/usr/share/fonts/opentype/urw-base35";
const char* const kNoto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

struct Tally {
  long glyphs = 0, mismatched = 0, structure = 0, advances = 0;
  int64_t worst = 0;
  std::string first;
};

void compare(const std::string& path, int face, int ppem, Tally* t, long first = 0, long count = -1) {
  pstest::Engine e;
  ASSERT_EQ(e.open(tsupport::readBytes(path), static_cast<int16_t>(face)), 0) << path;
  ASSERT_EQ(e.size(ppem, 0.5), 0);
  const auto ft = pstest::ftGlyphs(FT_CFF_TOOL, path, face, ppem, 0.5, first, count);
  ASSERT_FALSE(ft.empty()) << path;
  for (size_t i = 0; i < ft.size(); ++i) {
    const uint32_t g = static_cast<uint32_t>(first + static_cast<long>(i));
    const pstest::Glyph ours = e.glyph(g);
    ++t->glyphs;
    if (ft[i].error) continue;
    ASSERT_EQ(ours.rc, 0) << path << " glyph " << g;
    // FreeType takes the advance of an OpenType font's glyph from hmtx; so does the engine where the
    // charstring gives none (a few .notdef glyphs give one that hmtx does not repeat).
    const double upem = e.ctx->glyphInfo.unitsPerEmX;
    if (!e.state()->widthGiven && std::llabs(std::llround(static_cast<double>(ft[i].linear) * upem / (ppem * 65536.0)) - ours.advanceDesign) > 1) {
      ++t->advances;
      if (t->first.empty()) t->first = path + " glyph " + std::to_string(g) + " advance " + std::to_string(ours.advanceDesign);
    }
    // Ours in 1/16 pixel, FreeType's in 1/64.
    const auto a = pstest::normalized(ours.contours, 4), b = pstest::normalized(ft[i].contours, 1);
    const int64_t d = pstest::distance(a, b, 5);
    if (d < 0) ++t->structure;
    // 1/16 pixel (4 in 26.6): the two products of each coordinate are rounded to 1/16 pixel apart;
    // FreeType rounds its own to 1/64 (one more).
    if (d < 0 || d > 5) {
      ++t->mismatched;
      if (t->first.empty()) t->first = path + " glyph " + std::to_string(g) + " distance " + std::to_string(d);
    } else {
      t->worst = std::max(t->worst, d);
    }
  }
}

TEST(CffFreeType, UrwFontsUnhintedAtHalfDegree) {
  if (!std::filesystem::exists(kUrw)) GTEST_SKIP() << "fonts-urw-base35 not installed";
  Tally t;
  for (const auto& entry : std::filesystem::directory_iterator(kUrw)) {
    if (entry.path().extension() != ".otf") continue;
    compare(entry.path().string(), 0, 64, &t);
  }
  EXPECT_GT(t.glyphs, 10000);
  EXPECT_EQ(t.mismatched, 0) << "of " << t.glyphs << " glyphs; structure " << t.structure << "; first: " << t.first;
  EXPECT_EQ(t.advances, 0) << t.first;
  RecordProperty("worst_26_6", static_cast<int>(t.worst));
}

TEST(CffFreeType, NotoCjkFaceUnhintedAtHalfDegree) {
  if (!std::filesystem::exists(kNoto)) GTEST_SKIP() << "fonts-noto-cjk not installed";
  Tally t;
  // Every glyph of the face, in slices so no one FreeType run holds the whole face in a pipe.
  for (long first = 0; first < 65535; first += 8192) compare(kNoto, 0, 40, &t, first, 8192);
  EXPECT_GT(t.glyphs, 60000);
  EXPECT_EQ(t.mismatched, 0) << "of " << t.glyphs << " glyphs; structure " << t.structure << "; first: " << t.first;
  EXPECT_EQ(t.advances, 0) << t.first;
}

}  // namespace

#endif
