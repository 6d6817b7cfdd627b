// CFF fonts whose charstrings are Type 1 (CharstringType 1): the same charstrings and subroutines in a
// Type 1 program and in a CFF font (plain, and encrypted with lenIV 4) give the engine identical
// outlines and advances, seac accents and local subroutines included.
#include <gtest/gtest.h>

#include "tests/fonts/type1/t1_build.h"
#include "tests/fonts/type1/t1_harness.h"

namespace {

const std::vector<std::string> kSubrs = {"100 0 rlineto 0 100 rlineto closepath return",
                                         "0 -40 rlineto return"};
// Name, string identifier in the charset, Type 1 charstring. A and acute carry the standard strings of
// their StandardEncoding codes (65 and 0xC2) so seac finds them.
struct GlyphRow {
  const char* name;
  uint16_t sid;
  const char* words;
};
const GlyphRow kGlyphs[] = {
    {".notdef", 0, "0 500 hsbw endchar"},
    {"A", 34, "50 600 hsbw 0 0 rmoveto 500 0 rlineto 0 500 rlineto -500 0 rlineto closepath endchar"},
    {"acute", 125, "20 300 hsbw 100 600 rmoveto 0 callsubr endchar"},
    {"Aacute", 391, "50 600 hsbw 20 100 50 65 194 seac"},
    {"B", 35, "40 700 hsbw 0 50 hstem 40 60 vstem 0 0 rmoveto 600 0 rlineto 0 600 -300 100 -300 -700 rrcurveto "
              "1 callsubr closepath endchar"},
};

std::vector<uint8_t> index(const std::vector<std::vector<uint8_t>>& items) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(items.size() >> 8), static_cast<uint8_t>(items.size()), 4};
  uint32_t offset = 1;
  auto put32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  put32(offset);
  for (const auto& it : items) put32(offset += static_cast<uint32_t>(it.size()));
  for (const auto& it : items) out.insert(out.end(), it.begin(), it.end());
  return out;
}

void dictInt(std::vector<uint8_t>& d, int32_t v) {
  d.push_back(29);
  for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> s));
}

// A charstring of the CFF font: plain, or with four lead bytes and encrypted as in a Type 1 program.
std::vector<uint8_t> cffCharstring(const std::string& words, bool lenIV4) {
  std::vector<uint8_t> plain = t1test::charstring(words);
  if (!lenIV4) return plain;
  plain.insert(plain.begin(), {0x11, 0x22, 0x33, 0x44});
  return t1test::encrypt(plain, 4330);
}

std::vector<uint8_t> cffFont(bool lenIV4) {
  std::vector<std::vector<uint8_t>> charstrings, subrs;
  for (const GlyphRow& g : kGlyphs) charstrings.push_back(cffCharstring(g.words, lenIV4));
  for (const std::string& s : kSubrs) subrs.push_back(cffCharstring(s, lenIV4));
  std::vector<uint8_t> charset = {0};
  for (size_t i = 1; i < std::size(kGlyphs); ++i) charset.insert(charset.end(), {static_cast<uint8_t>(kGlyphs[i].sid >> 8), static_cast<uint8_t>(kGlyphs[i].sid)});
  std::vector<uint8_t> priv;
  dictInt(priv, 0);  // Subrs: patched below, relative to the Private DICT
  priv.push_back(19);
  const std::vector<uint8_t> header = {1, 0, 4, 4};
  const auto names = index({{'T', '1', 'C', 'F', 'F'}});
  const auto strings = index({{'A', 'a', 'c', 'u', 't', 'e'}});
  const auto gsubrs = index({});
  auto top = [&](int32_t charsetAt, int32_t charstringsAt, int32_t privateAt) {
    std::vector<uint8_t> d = {140, 12, 6};  // CharstringType 1
    if (lenIV4) d.insert(d.end(), {143, 12, 16});
    dictInt(d, charsetAt);
    d.push_back(15);
    dictInt(d, charstringsAt);
    d.push_back(17);
    dictInt(d, static_cast<int32_t>(priv.size()));
    dictInt(d, privateAt);
    d.push_back(18);
    return d;
  };
  const size_t topSize = index({top(0, 0, 0)}).size();
  const int32_t charsetAt = static_cast<int32_t>(header.size() + names.size() + topSize + strings.size() + gsubrs.size());
  const auto cs = index(charstrings);
  const int32_t charstringsAt = charsetAt + static_cast<int32_t>(charset.size());
  const int32_t privateAt = charstringsAt + static_cast<int32_t>(cs.size());
  priv.clear();
  dictInt(priv, 6);  // the Private DICT is this one operand and its operator long
  priv.push_back(19);
  std::vector<uint8_t> out = header;
  out.insert(out.end(), names.begin(), names.end());
  const auto tops = index({top(charsetAt, charstringsAt, privateAt)});
  out.insert(out.end(), tops.begin(), tops.end());
  for (const std::vector<uint8_t>* part : std::initializer_list<const std::vector<uint8_t>*>{&strings, &gsubrs, &charset, &cs, &priv})
    out.insert(out.end(), part->begin(), part->end());
  const auto sub = index(subrs);
  out.insert(out.end(), sub.begin(), sub.end());
  return out;
}

std::vector<uint8_t> type1Program() {
  t1test::FontSpec s;
  s.subrs = kSubrs;
  for (const GlyphRow& g : kGlyphs) s.glyphs.push_back({g.name, g.words});
  s.clear = "/Encoding StandardEncoding def\n";
  return t1test::build(s);
}

struct KindCase {
  const char* name;
  bool lenIV4;
  double degrees;
};

class CffType1 : public testing::TestWithParam<KindCase> {};

TEST_P(CffType1, OutlinesEqualTheType1Program) {
  const KindCase& c = GetParam();
  t1test::Engine t1, cff;
  ASSERT_EQ(t1.open(type1Program(), 40, c.degrees), 0);
  ASSERT_EQ(cff.open(cffFont(c.lenIV4), 40, c.degrees), 0);
  ASSERT_EQ(cff.state()->interpreterKind, 1);
  cff.ctx->fontContext.symbolSet = 0x8200;
  for (uint32_t g = 1; g < std::size(kGlyphs); ++g) {
    SCOPED_TRACE(kGlyphs[g].name);
    const t1test::Glyph want = t1.glyph(kGlyphs[g].name);
    ASSERT_EQ(want.rc, 0);
    const t1test::Glyph got = cff.cidGlyph(g);
    ASSERT_EQ(got.rc, 0);
    EXPECT_FALSE(got.contours.empty());
    EXPECT_EQ(got.advanceDesign, want.advanceDesign);
    EXPECT_EQ(got.contours.size(), want.contours.size());
    for (size_t k = 0; k < got.contours.size() && k < want.contours.size(); ++k) {
      ASSERT_EQ(got.contours[k].size(), want.contours[k].size()) << "contour " << k;
      for (size_t i = 0; i < got.contours[k].size(); ++i) {
        EXPECT_EQ(got.contours[k][i].kind, want.contours[k][i].kind);
        EXPECT_EQ(got.contours[k][i].xy, want.contours[k][i].xy) << "contour " << k << " segment " << i;
      }
    }
  }
  // Hand values: A's advance and its square's design box.
  ASSERT_EQ(cff.selectCid(1), 0);
  EXPECT_EQ(cff.font->ops->glyphMeasure(cff.ctx.get(), cff.font), 600);
  ASSERT_EQ(cff.emit().rc, 0);
  const int32_t box[4] = {50, 0, 550, 500};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cff.state()->designBox[i], box[i]) << i;
}

const KindCase kKinds[] = {{"Plain", false, 0.5}, {"Encrypted", true, 0.5}, {"PlainHinted", false, 0}, {"EncryptedHinted", true, 0}};
INSTANTIATE_TEST_SUITE_P(Cff, CffType1, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

TEST(CffType1Errors, SeacOfAnAbsentAccent) {
  const std::vector<uint8_t> font = cffFont(false);
  t1test::Engine e;
  ASSERT_EQ(e.open(font, 40, 0.5), 0);
  e.ctx->fontContext.symbolSet = 0x8200;
  ASSERT_EQ(e.cidGlyph(1).rc, 0);
  // Patch glyph 3 (Aacute) to seac a base of code 66 (B has sid 35, code 66 is "B": found) and an
  // accent of code 0xC1 (grave, absent).
  std::vector<uint8_t> patched = font;
  const std::vector<uint8_t> from = t1test::charstring("20 100 50 65 194 seac");
  const std::vector<uint8_t> to = t1test::charstring("20 100 50 66 193 seac");
  ASSERT_EQ(from.size(), to.size());
  auto at = std::search(patched.begin(), patched.end(), from.begin(), from.end());
  ASSERT_NE(at, patched.end());
  std::copy(to.begin(), to.end(), at);
  t1test::Engine p;
  ASSERT_EQ(p.open(patched, 40, 0.5), 0);
  p.ctx->fontContext.symbolSet = 0x8200;
  EXPECT_EQ(p.cidGlyph(3).rc, pelmT1ErrSeac);
}

}  // namespace
