// The OpenType and CFF readers against fontTools (font_ref.py: fontTools parses, the reader's rules
// decide) for Debian's fonts: flags, chosen cmap, describe, names, the glyph of every BMP code unit,
// advances and, for CFF fonts, the maximum y of every glyph; and the validation messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/cfg_fonts.h"
#include "fonts/cff/cff.h"
#include "fonts/sfnt/otf.h"
#include "tests/package/package_test_util.h"

namespace {

using namespace pkgtest;

std::string tool(const std::string& name) { return sourceDir() + "/tests/fonts/" + name; }

struct FontCase {
  const char* name;
  const char* path;
  int face;
};

const FontCase kFonts[] = {
    {"DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
    {"DejaVuSerif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 0},
    {"DejaVuSansMono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 0},
    {"LiberationSans", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 0},
    {"LiberationSerifBold", "/usr/share/fonts/truetype/liberation/LiberationSerif-Bold.ttf", 0},
    {"LiberationMonoItalic", "/usr/share/fonts/truetype/liberation/LiberationMono-Italic.ttf", 0},
    {"NimbusSans", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 0},
    {"NimbusRomanBoldItalic", "/usr/share/fonts/opentype/urw-base35/NimbusRoman-BoldItalic.otf", 0},
    {"StandardSymbols", "/usr/share/fonts/opentype/urw-base35/StandardSymbolsPS.otf", 0},
    {"Dingbats", "/usr/share/fonts/opentype/urw-base35/D050000L.otf", 0},
    // Collections: TrueType CJK faces, and CID-keyed CFF faces whose charstrings call the Local Subrs of
    // their Font DICTs.
    {"UMingCN", "/usr/share/fonts/truetype/arphic/uming.ttc", 0},
    {"UMingTWMBE", "/usr/share/fonts/truetype/arphic/uming.ttc", 3},
    {"ZenHei", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0},
    {"ZenHeiSharp", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 2},
    {"NotoSansCJKJP", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0},
    {"NotoSerifCJKHKBold", "/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc", 4},
};

class OtfReader : public ::testing::TestWithParam<FontCase> {};

TEST_P(OtfReader, MatchesFontTools) {
  const FontCase& c = GetParam();
  if (readFile(c.path).empty()) GTEST_SKIP() << c.path << " not installed";
  const std::string face = std::to_string(c.face);
  int status = 0;
  const std::string ours = run("'" + std::string(FONT_DUMP_TOOL) + "' '" + c.path + "' " + face, &status);
  EXPECT_EQ(status, 0) << ours.substr(0, 200);
  const std::string python = run("/usr/bin/python3 " + tool("font_ref.py") + " '" + c.path + "' " + face + " 2>&1");
  ASSERT_FALSE(python.empty());
  if (ours != python) {
    // Name the first line that differs rather than printing both dumps.
    const auto a = ziptest::lines(ours), b = ziptest::lines(python);
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    ADD_FAILURE() << "line " << i << ": ours '" << (i < a.size() ? a[i] : "<end>") << "' fontTools '"
                  << (i < b.size() ? b[i] : "<end>") << "'";
  }
}

// For Unicode character maps the glyph of every BMP code unit also equals FreeType's FT_Get_Char_Index.
TEST_P(OtfReader, MapsLikeFreeType) {
#ifndef FT_MAP_TOOL
  GTEST_SKIP() << "FreeType helper not built in this width";
#else
  const FontCase& c = GetParam();
  if (readFile(c.path).empty()) GTEST_SKIP() << c.path << " not installed";
  const std::string face = std::to_string(c.face);
  std::string ours;
  for (const std::string& line : ziptest::lines(run("'" + std::string(FONT_DUMP_TOOL) + "' '" + c.path + "' " + face)))
    if (line.rfind("map ", 0) == 0) ours += line + "\n";
  if (ours.find("map 65 ") == std::string::npos && std::string(c.name) != "Dingbats" &&
      std::string(c.name) != "StandardSymbols")
    ADD_FAILURE() << "no mapping for A";
  const std::string freetype = run("'" + std::string(FT_MAP_TOOL) + "' '" + c.path + "' " + face);
  EXPECT_EQ(ours, freetype);
#endif
}

// zenhei's (3, 3) subtable is format 2: kept alone (its bytes as shipped), every BMP code unit maps to the
// glyph that FreeType's PRC map gives the unit's GBK code, and as fontTools with the reader's rules predict.
TEST(OtfReader, Format2SubtableMapsLikeFreeType) {
#ifndef FT_MAP_TOOL
  GTEST_SKIP() << "FreeType helper not built in this width";
#else
  const std::string zenhei = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
  if (readFile(zenhei).empty()) GTEST_SKIP() << zenhei << " not installed";
  TempDir dir;
  const std::string font = dir.file("gbk.ttf"), ours = dir.file("ours.txt"), freetype = dir.file("ft.txt");
  int status = 0;
  run("/usr/bin/python3 " + tool("keep_cmap.py") + " '" + zenhei + "' 0 3 3 '" + font + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  run("'" + std::string(FONT_DUMP_TOOL) + "' '" + font + "' > '" + ours + "'", &status);
  ASSERT_EQ(status, 0);
  run("'" + std::string(FT_MAP_TOOL) + "' '" + font + "' 0 prc > '" + freetype + "'", &status);
  ASSERT_EQ(status, 0);
  const std::string joined =
      run("/usr/bin/python3 " + tool("gbk_join.py") + " '" + ours + "' '" + freetype + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << joined;
  EXPECT_NE(joined.find("mismatches 0 of 128 mapped"), std::string::npos) << joined;
  EXPECT_EQ(readFile(ours), run("/usr/bin/python3 " + tool("font_ref.py") + " '" + font + "' 2>&1"));
#endif
}

INSTANTIATE_TEST_SUITE_P(Debian, OtfReader, ::testing::ValuesIn(kFonts),
                         [](const auto& info) { return std::string(info.param.name); });

// Fonts whose only character map is one of the code-page or symbol subtables, keyed by python's codecs:
// code units go through the code page (or the symbol retry) exactly as fontTools and the codecs predict.
class CmapEncodings : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(CmapEncodings, MatchFontTools) {
  TempDir dir;
  const auto [platform, encoding] = GetParam();
  const std::string font = dir.file("cmap.ttf");
  int status = 0;
  run("/usr/bin/python3 " + tool("make_cmap_font.py") + " '" + font + "' " + std::to_string(platform) + " " +
          std::to_string(encoding) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  const std::string ours = run("'" + std::string(FONT_DUMP_TOOL) + "' '" + font + "'");
  const std::string python = run("/usr/bin/python3 " + tool("font_ref.py") + " '" + font + "' 2>&1");
  EXPECT_EQ(ours, python);
  EXPECT_NE(ours.find("\nmap "), std::string::npos);
  EXPECT_NE(ours.find("cmap " + std::to_string(platform) + " " + std::to_string(encoding)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Synthesized, CmapEncodings,
                         ::testing::Values(std::pair{3, 0}, std::pair{3, 2}, std::pair{3, 3}, std::pair{3, 4},
                                           std::pair{3, 5}, std::pair{1, 0}),
                         [](const auto& info) {
                           return "p" + std::to_string(info.param.first) + "e" + std::to_string(info.param.second);
                         });

// A table directory built by hand: the validation order and its messages.
std::string be16(uint32_t v) { return std::string{char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

std::string sfnt(const std::string& version, const std::vector<std::pair<std::string, std::string>>& tables) {
  std::string head = version + be16(uint32_t(tables.size())) + be16(0) + be16(0) + be16(0);
  std::string body;
  uint32_t offset = uint32_t(12 + 16 * tables.size());
  for (auto& [tag, data] : tables) {
    head += tag + be32(0) + be32(offset + uint32_t(body.size())) + be32(uint32_t(data.size()));
    body += data;
    while (body.size() % 4) body += '\0';
  }
  return head + body;
}

std::string firstMessage(const std::string& font, uint32_t face = 0) {
  ActiveLog log;
  try {
    cmnOtf otf(u"f.ttf", reinterpret_cast<const uint8_t*>(font.data()), font.size(), nullptr, face);
    return "constructed";
  } catch (const std::exception&) {
  }
  return log.log.count() ? std::string(log.log.event(0).text) : "no message";
}

TEST(OtfReader, ValidationMessages) {
  const std::string v1 = be32(0x00010000);
  const std::string ver10 = be32(0x00010000) + std::string(60, '\0');
  EXPECT_EQ(firstMessage(sfnt("true", {})), "f.ttf: [M2.39]: Invalid font; sfntVersion: 7472.7565");
  EXPECT_EQ(firstMessage(sfnt(v1, {{"cm\x1f" "p", "x"}, {"head", "x"}})),
            "f.ttf: [M2.39]: Invalid table tag: 636D1F70");
  EXPECT_EQ(firstMessage(sfnt(v1, {{"head", ver10}})), "f.ttf: [M2.39]: Missing 'cmap' table.");
  EXPECT_EQ(firstMessage(sfnt(v1, {{"cmap", be32(0)}, {"head", ver10}, {"hhea", ver10}, {"hmtx", "x"},
                                   {"maxp", ver10}, {"name", be32(0)}})),
            "f.ttf: [M2.39]: Missing 'post' table.");
  EXPECT_EQ(firstMessage(sfnt(v1, {{"cmap", be32(0)}, {"head", ver10}, {"hhea", ver10}, {"hmtx", "x"},
                                   {"maxp", ver10}, {"name", be32(0)}, {"post", ver10}})),
            "f.ttf: [M2.39]: Missing 'glyf' table.");
  EXPECT_EQ(firstMessage(sfnt("OTTO", {{"cmap", be32(0)}, {"head", ver10}, {"hhea", ver10}, {"hmtx", "x"},
                                       {"maxp", be32(0x00005000)}, {"name", be32(0)}, {"post", be32(0x00025000)}})),
            "f.ttf: [M2.39]: Missing 'CFF' table.");
  EXPECT_EQ(firstMessage(sfnt(v1, {{"cmap", be32(0)}, {"head", ver10}, {"hhea", ver10}, {"hmtx", "x"},
                                   {"maxp", be32(0x00006000)}, {"name", be32(0)}, {"post", ver10},
                                   {"glyf", "x"}, {"loca", "xx"}})),
            "f.ttf: [M2.39]: Invalid 'maxp' table; tableVersion: 0000.6000");
  // A record pointing past the image is a missing table.
  std::string cut = sfnt(v1, {{"cmap", std::string(64, '\0')}});
  cut.resize(cut.size() - 8);
  EXPECT_EQ(firstMessage(cut), "f.ttf: [M2.39]: Missing 'cmap' table.");
  const std::string ttc = "ttcf" + be32(0x00010000) + be32(2) + be32(20) + be32(20) + sfnt(v1, {});
  EXPECT_EQ(firstMessage(ttc, 3), "f.ttf: [M2.38]: Invalid face selection; face: 3");
}

TEST(CffReader, IntegersAndBiases) {
  uint8_t out[8];
  struct Row {
    int32_t v;
    std::vector<uint8_t> bytes;
  } rows[] = {{107, {246}}, {108, {247, 0}}, {-108, {251, 0}}, {1132, {28, 0x04, 0x6C}}, {-107, {28, 0xFF, 0x95}}};
  for (const Row& r : rows) {
    uint32_t n = 0;
    ASSERT_TRUE(cmnCFF::encodeInteger(out, n, r.v));
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), r.bytes) << r.v;
  }
  uint32_t n = 0;
  EXPECT_FALSE(cmnCFF::encodeInteger(out, n, 40000));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(cmnCFF::subrBias(1239), 107u);
  EXPECT_EQ(cmnCFF::subrBias(1240), 1131u);
  EXPECT_EQ(cmnCFF::subrBias(33900), 32768u);
  const uint8_t neg200[] = {28, 0xFF, 0x38};
  EXPECT_EQ(cmnCFF::operandValue(neg200, neg200 + 3), -200);
  const uint8_t real[] = {30, 0x2A, 0x5F};  // 2.5
  EXPECT_DOUBLE_EQ(cmnCFF::readReal(real, real + 3), 2.5);
}

}  // namespace

namespace {

// Every query of the reader over every glyph and code unit; the answers are not checked, only that
// a damaged font answers them inside its data.
void queryEverything(const cmnOtf& font) {
  float box[4], origin[2];
  for (uint32_t c = 0; c < 0x10000; c += 7) (void)font.getGlyphID(uint16_t(c), true);
  for (uint32_t g = 0; g < font.glyphCount(); ++g) {
    const uint16_t glyph = uint16_t(g);
    (void)font.hasGlyph(glyph);
    try {
      font.getGlyphBox(glyph, box);
      for (bool vertical : {false, true}) {
        (void)font.getGlyphAdvance(glyph, vertical, vertical);
        font.getGlyphOrigin(glyph, vertical, !vertical, origin);
      }
    } catch (const std::exception&) {
    }
    if (const cmnCFF* cff = font.cff()) (void)cff->getYMax(glyph);
  }
  std::vector<std::u16string> names;
  font.findNames(names, cmnOtf::kAny, cmnOtf::kAny, cmnOtf::kAny, cmnOtf::kAny, cmnOtf::kAny);
  cfgDevFont description;
  (void)font.describe(description);
  const char16_t text[] = u"AB AB";
  (void)font.fitText(text, 5, 100.0f, 12.0f, true);
}

struct BrokenFonts {
  TempDir dir;
  std::string subset;
  struct Case {
    std::string name, source, message;
  };
  std::vector<Case> cases;
  BrokenFonts() {
    int status = 0;
    run("/usr/bin/python3 " + tool("break_fonts.py") + " /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf '" +
            dir.path + "' 2>/dev/null",
        &status);
    if (status != 0) return;
    subset = readFile(dir.file("subset.ttf"));
    for (const std::string& line : ziptest::lines(readFile(dir.file("manifest.txt")))) {
      const size_t a = line.find('\t'), b = line.find('\t', a + 1);
      if (a != std::string::npos && b != std::string::npos)
        cases.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
  }
};

}  // namespace

// Broken fonts cut by fontTools from a DejaVu subset: each reports exactly its message, with the reader's
// category, code and source, and the first failure ends the construction.
TEST(OtfReader, BrokenFontsCutByFontToolsReportTheirMessage) {
  BrokenFonts fonts;
  ASSERT_GE(fonts.cases.size(), 21u);
  for (const BrokenFonts::Case& c : fonts.cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = readFile(fonts.dir.file(c.name + ".ttf"));
    ActiveLog log;
    bool threw = false;
    try {
      cmnOtf font(u"f.ttf", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullptr, 1);
    } catch (const std::exception&) {
      threw = true;
    }
    EXPECT_TRUE(threw);
    ASSERT_EQ(log.log.count(), 1u);
    const cmnErrorEvent& e = log.log.event(0);
    EXPECT_EQ(e.facility, 9);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(std::string(e.source), c.source);
    EXPECT_EQ(std::string(e.text), c.message);
  }
  // The unbroken subset constructs (face 0; the collection case asked for face 1).
  ActiveLog log;
  cmnOtf font(u"f.ttf", reinterpret_cast<const uint8_t*>(fonts.subset.data()), fonts.subset.size(), nullptr, 0);
  EXPECT_NE(font.getGlyphID(u'A'), 0);
  EXPECT_EQ(log.log.count(), 0u);
}

// The subset cut at every table boundary, and with each table record's offset or length made hostile:
// a clear error or glyph 0, never a read outside the data.
TEST(OtfReader, TruncatedAndHostileRecordsStayInside) {
  BrokenFonts fonts;
  const std::string& s = fonts.subset;
  ASSERT_GT(s.size(), 12u);
  const uint32_t tables = uint32_t(uint8_t(s[4]) << 8 | uint8_t(s[5]));
  auto u32at = [&](size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
  };
  std::vector<std::string> variants;
  std::vector<size_t> cuts = {0, 4, 12, 12 + 16 * size_t(tables)};
  for (uint32_t i = 0; i < tables; ++i) {
    const size_t record = 12 + 16 * size_t(i);
    const uint32_t offset = u32at(record + 8), length = u32at(record + 12);
    cuts.insert(cuts.end(), {offset, offset + length / 2, offset + length - 1});
    for (uint32_t hostile : {0xFFFFFFF0u, uint32_t(s.size()), uint32_t(s.size() - 2)}) {
      for (size_t field : {record + 8, record + 12}) {
        std::string v = s;
        for (int k = 0; k < 4; ++k) v[field + size_t(k)] = char(hostile >> (24 - 8 * k));
        variants.push_back(v);
      }
    }
  }
  for (size_t cut : cuts)
    if (cut < s.size()) variants.push_back(s.substr(0, cut));
  int constructed = 0;
  for (const std::string& v : variants) {
    ActiveLog log;
    try {
      // The copy is exactly as long as the variant, so AddressSanitizer sees any read past its end.
      std::vector<uint8_t> exact(v.begin(), v.end());
      cmnOtf font(u"f.ttf", exact.data(), exact.size(), nullptr, 0);
      ++constructed;
      queryEverything(font);
    } catch (const std::exception&) {
      EXPECT_GE(log.log.count(), 1u);  // a refusal is reported
    }
  }
  EXPECT_GT(constructed, 0);
}
