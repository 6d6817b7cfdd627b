// Debian's TrueType fonts through the TrueType row, against fontTools (tt_ref.py) and FreeType
// (ft_charmaps): the glyph of every code under every character map (symbol set 0xFF13) and under every
// mapping symbol set the row accepts, the style classification, the metrics of every glyph and the
// vertical substitutes.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/fonts/truetype/tt_harness.h"
#include "tests/support/print.h"
#include "tests/support/run.h"

namespace {

using tttest::Engine;

struct FontCase {
  const char* label;
  const char* path;
  // Index of the font within a collection file, 0 for a file with a single font.
  int face;
};
TSUPPORT_PRINT_BY(FontCase, label)

const FontCase kFonts[] = {
    {"DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
    {"DejaVuSansBold", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0},
    {"DejaVuSerifItalic", "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf", 0},
    {"DejaVuSansMono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 0},
    {"DejaVuSansExtraLight", "/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf", 0},
    {"LiberationSans", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 0},
    {"LiberationSerifBoldItalic", "/usr/share/fonts/truetype/liberation/LiberationSerif-BoldItalic.ttf", 0},
    {"LiberationMono", "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf", 0},
    {"LiberationMonoBold", "/usr/share/fonts/truetype/liberation/LiberationMono-Bold.ttf", 0},
    {"UMing0", "/usr/share/fonts/truetype/arphic/uming.ttc", 0},
    {"UMing3", "/usr/share/fonts/truetype/arphic/uming.ttc", 3},
    {"ZenHei0", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0},
    {"ZenHei1", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 1},
    {"DroidSansFallback", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", 0},
    {"NotoSansMono", "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf", 0},
};

using CodeMap = std::map<uint32_t, uint16_t>;
using Pair = std::pair<int, int>;

// What the fontTools script reports for one face. A character map without any codes is listed in
// cmaps but has no entry in maps, so code that asks whether a map exists has to look at both.
struct Reference {
  int style = -1;
  int glyphs = 0;
  std::vector<Pair> cmaps;
  std::map<Pair, CodeMap> maps;
  // Advance and bearing, found by position: the glyph number on the script's line is dropped, so
  // the lines must come in glyph order.
  std::vector<std::pair<int, int>> hmtx, vmtx;
  std::map<uint16_t, uint16_t> vert;
  std::map<int, std::array<int, 3>> choose;  // symbol set -> platform, encoding, language
};

// Reads the script's output as words, where the first word of a record tells how many numbers
// follow. The exit status is not looked at; a run that prints nothing leaves glyphs at 0, which
// SetUp turns into a failure.
Reference fontTools(const FontCase& c) {
  Reference r;
  std::istringstream in(tsupport::run("/usr/bin/python3 " + tttest::tool("tt_ref.py") + " " + tsupport::quote(c.path) +
                                      " " + std::to_string(c.face)));
  std::string word;
  while (in >> word) {
    int a = 0, b = 0, x = 0, y = 0;
    if (word == "style") {
      in >> r.style;
    } else if (word == "glyphs") {
      in >> r.glyphs;
    } else if (word == "cmap") {
      in >> a >> b >> x;
      r.cmaps.push_back({a, b});
    } else if (word == "map") {
      uint32_t code = 0;
      in >> a >> b >> code >> x;
      r.maps[{a, b}][code] = static_cast<uint16_t>(x);
    } else if (word == "hmtx" || word == "vmtx") {
      in >> a >> x >> y;
      (word == "hmtx" ? r.hmtx : r.vmtx).push_back({x, y});
    } else if (word == "vert") {
      in >> a >> b;
      r.vert[static_cast<uint16_t>(a)] = static_cast<uint16_t>(b);
    } else if (word == "choose") {
      int ss = 0, l = 0;
      in >> ss >> a >> b >> l;
      r.choose[ss] = {a, b, l};
    }
  }
  return r;
}

// The same kind of maps as FreeType sees them. Without the helper tool in the build the result is
// empty, and the caller then leaves this comparison out.
std::map<Pair, CodeMap> freeType(const FontCase& c) {
  std::map<Pair, CodeMap> maps;
#ifdef FT_CHARMAPS_TOOL
  std::istringstream in(tsupport::run(tsupport::quote(FT_CHARMAPS_TOOL) + " " + tsupport::quote(c.path) + " " +
                                      std::to_string(c.face)));
  std::string word;
  // Code lines do not name their map; they belong to the latest "cmap" line.
  Pair current{-1, -1};
  while (in >> word) {
    if (word == "cmap") {
      in >> current.first >> current.second;
      // Creates the entry even when no codes follow, so that an empty map still counts as present.
      maps[current];
    } else {
      uint32_t code = 0, g = 0;
      in >> code >> g;
      maps[current][code] = static_cast<uint16_t>(g);
    }
  }
#else
  (void)c;
#endif
  return maps;
}

// An absent code gives 0, the missing glyph, the same as a code mapped to 0.
uint16_t lookup(const CodeMap& m, uint32_t code) {
  auto it = m.find(code);
  return it == m.end() ? 0 : it->second;
}

class DebianFont : public ::testing::TestWithParam<FontCase> {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the bodies can rely on
  // the font bytes and a filled reference.
  void SetUp() override {
    if (!tsupport::exists(GetParam().path)) GTEST_SKIP() << GetParam().path << " not installed";
    bytes = tttest::fileBytes(GetParam().path);
    ref = fontTools(GetParam());
    ASSERT_GT(ref.glyphs, 0);
  }
  // Every code 0..0xFFFF (and the listed codes above it) of one open font against `expect`.
  void compareCodes(Engine& e, const CodeMap& expect, const std::string& what) {
    // Counts all mismatches but prints the first five, as one wrong map could otherwise report
    // thousands of codes.
    int wrong = 0;
    auto check = [&](uint32_t code) {
      uint16_t g = 0;
      const uint16_t rc = e.select(code, &g);
      const uint16_t want = lookup(expect, code);
      // 0xFFFF is the request's no-mapping mark: it selects glyph 0.
      if (code == 0xFFFF && want == 0) return;
      // An unmapped code must return 64 together with glyph 0, a mapped one 0 together with its
      // glyph. The right glyph with the wrong return code is a mismatch too.
      if ((want == 0 ? rc != 64 : rc != 0) || g != want) {
        if (++wrong <= 5) ADD_FAILURE() << what << " code " << code << ": glyph " << g << " (" << rc << "), want " << want;
      }
    };
    for (uint32_t code = 0; code <= 0xFFFF; ++code) check(code);
    // The map is ordered by code, so this walks the mapped codes beyond 16 bits without trying the
    // gaps between them.
    for (auto it = expect.upper_bound(0xFFFF); it != expect.end(); ++it) check(it->first);
    EXPECT_EQ(wrong, 0) << what;
  }
  std::vector<uint8_t> bytes;
  Reference ref;
};

TEST_P(DebianFont, EveryCharacterMapAgreesWithFreeTypeAndFontTools) {
  const auto ft = freeType(GetParam());
  Engine e;
  for (const Pair& pe : ref.cmaps) {
    const std::string what = "cmap " + std::to_string(pe.first) + "," + std::to_string(pe.second);
    if (!ft.empty()) {
      ASSERT_TRUE(ft.count(pe)) << what;
      // FreeType and fontTools agree on the codes both list (FreeType's walk covers codes above 0xFFFF).
      EXPECT_EQ(ft.at(pe), ref.maps[pe]) << what;
    }
    // The font opens with the first map; the lookup chooses each other one for the cached font.
    if (!e.font) {
      // Before the open the wanted pair goes into the engine's own fields; for an open font it
      // goes into the font context, and reselect applies it.
      e.cmapPlatform = static_cast<uint16_t>(pe.first);
      e.cmapEncoding = static_cast<uint16_t>(pe.second);
      ASSERT_EQ(e.open(bytes, 0xFF13, 0, static_cast<int16_t>(GetParam().face)), 0);
    } else {
      e.fc.cmapPlatform = static_cast<uint16_t>(pe.first);
      e.fc.cmapEncoding = static_cast<uint16_t>(pe.second);
      ASSERT_EQ(e.reselect(), 0) << what;
    }
    // Asserted before the codes are compared, because otherwise a map that was not switched would
    // show up as thousands of wrong glyphs.
    ASSERT_EQ(e.state()->cmapPlatform, pe.first);
    ASSERT_EQ(e.state()->cmapEncoding, pe.second);
    compareCodes(e, ref.maps[pe], what);
  }
}

TEST_P(DebianFont, MappingSymbolSetsChooseTheirCmapAndMapLikeIt) {
  for (const auto& [ss, choice] : ref.choose) {
    const std::string what = "symbol set " + std::to_string(ss);
    // A new engine for each symbol set, since the character map is chosen here by the open.
    Engine e;
    const Pair pe{choice[0], choice[1]};
    // The second search finds pairs whose map lists no codes; the map is there, so the open has to
    // succeed.
    const bool present = ref.maps.count(pe) || std::find(ref.cmaps.begin(), ref.cmaps.end(), pe) != ref.cmaps.end();
    const uint16_t rc = e.open(bytes, static_cast<uint16_t>(ss), 0, static_cast<int16_t>(GetParam().face));
    if (!present) {
      // A chosen pair the cmap lacks fails the open.
      EXPECT_EQ(rc, 3010) << what;
      continue;
    }
    ASSERT_EQ(rc, 0) << what;
    EXPECT_EQ(e.state()->cmapPlatform, choice[0]) << what;
    EXPECT_EQ(e.state()->cmapEncoding, choice[1]) << what;
    EXPECT_EQ(e.state()->cmapLanguage, choice[2]) << what;
    const uint16_t kind = pelmTtSubtableKind(e.font, static_cast<uint16_t>(ss));
    // The set is accepted when the subtable kind comes back as the set itself. For the others the
    // font opens, but selecting a character gives 54.
    const bool accepted = kind == ss;
    if (!accepted) {
      EXPECT_EQ(e.select('A'), 54) << what;
      continue;
    }
    compareCodes(e, ref.maps[pe], what);
  }
}

TEST_P(DebianFont, StyleGlyphCountAndHorizontalMetrics) {
  Engine e;
  // Under symbol set 0xFF11 the code passed to select is the glyph index itself, so the loop
  // reaches glyphs that no character map names.
  ASSERT_EQ(e.open(bytes, 0xFF11, 0, static_cast<int16_t>(GetParam().face)), 0);
  EXPECT_EQ(e.state()->styleFlags, ref.style);
  // The glyph count is the 16-bit value at offset 4 of the maxp table.
  EXPECT_EQ(pelmTtBe16(e.key()->maxp + 4), ref.glyphs);
  ASSERT_EQ(static_cast<int>(ref.hmtx.size()), ref.glyphs);
  int wrong = 0;
  for (int g = 0; g < ref.glyphs; ++g) {
    ASSERT_EQ(e.select(static_cast<uint32_t>(g)), 0);
    ASSERT_EQ(pelmTtHMetricsEntry(e.ctx.get(), e.font), 0);
    if (e.info()->advanceWidth != ref.hmtx[g].first || e.key()->leftSideBearing != ref.hmtx[g].second)
      if (++wrong <= 5)
        ADD_FAILURE() << "glyph " << g << ": " << e.info()->advanceWidth << "," << e.key()->leftSideBearing;
  }
  EXPECT_EQ(wrong, 0);
  // Glyph indices at or above numGlyphs are refused.
  EXPECT_EQ(e.select(static_cast<uint32_t>(ref.glyphs)), 3005);
  // The last glyph marks the exact limit, and selecting it also shows that the refusal just before
  // did not spoil the open font.
  EXPECT_EQ(e.select(static_cast<uint32_t>(ref.glyphs - 1)), 0);
}

TEST_P(DebianFont, VerticalMetricsAndSubstitutes) {
  Engine e;
  ASSERT_EQ(e.open(bytes, 0xFF11, pelmModeVertical | pelmModeVertSubst, static_cast<int16_t>(GetParam().face)), 0);
  EXPECT_EQ(e.state()->hasVertMetrics, ref.vmtx.empty() ? 0 : 1);
  int wrong = 0;
  for (int g = 0; g < ref.glyphs; ++g) {
    uint16_t got = 0;
    ASSERT_EQ(e.select(static_cast<uint32_t>(g), &got), 0) << g;
    auto it = ref.vert.find(static_cast<uint16_t>(g));
    // A glyph without a vertical substitute stands for itself.
    const uint16_t want = it == ref.vert.end() ? static_cast<uint16_t>(g) : it->second;
    bool bad = got != want;
    // In vertical mode a full-em advance marks the glyph to be turned.
    bad |= e.ctx->verticalState != (ref.hmtx[want].first == e.state()->unitsPerEm ? 1 : 0);
    if (!ref.vmtx.empty()) {
      // Select has already stored the substituted glyph, so the metrics read here belong to it and
      // are compared at the same index.
      ASSERT_EQ(pelmTtVMetricsEntry(e.ctx.get(), e.font), 0);
      bad |= e.info()->advanceHeight != ref.vmtx[want].first || e.info()->topSideBearing != ref.vmtx[want].second;
    }
    if (bad && ++wrong <= 5)
      ADD_FAILURE() << "glyph " << g << " -> " << got << " (want " << want << "), height " << e.info()->advanceHeight
                    << " tsb " << e.info()->topSideBearing;
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Fonts, DebianFont, ::testing::ValuesIn(kFonts), tsupport::NameBy<&FontCase::label>());

}  // namespace
