// The worked cases of the CFF reader, the Type 2 interpreter, the outline builder and the stem hinter
// as tables: fontBuilder fonts (make_cff_fonts.py) for whole glyphs, and the reader's pieces driven
// directly over small byte strings for INDEXes, DICTs, operands and the arithmetic operators.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "fonts/engine/fixed.h"
#include "tests/fonts/postscript/ps_harness.h"
#include "tests/support/temp_dir.h"

namespace {

std::string sourceDir() {
  const char* s = getenv("TOVREL_SOURCE_DIR");
  return s ? s : TOVREL_SOURCE_DIR;
}

// The fontBuilder fonts, made once per process, and the accented glyph as fontTools decomposes it.
struct Fonts {
  tsupport::TempDir dir{"tovrel_cff_"};
  std::vector<pstest::Contour> seac;
  std::map<std::string, uint32_t> glyph;
  bool ok = false;
  Fonts() {
    int status = 0;
    const std::string out = tsupport::run("/usr/bin/python3 " + tsupport::quote(sourceDir() + "/tests/fonts/postscript/make_cff_fonts.py") +
                                              " " + tsupport::quote(dir.path()),
                                          &status);
    ok = status == 0;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream l(line);
      std::string op;
      if (line.rfind("order ", 0) == 0) {
        l >> op;
        uint32_t g = 0;
        while (l >> op) glyph[op] = g++;
        continue;
      }
      if (line.empty() || line == "seac") continue;
      pstest::Contour c;
      while (l >> op) {
        const int np = op == "C" ? 3 : 1;
        pstest::Seg s{static_cast<uint8_t>(op == "M" ? 0 : op == "L" ? 1 : 3), std::vector<int64_t>(2 * np)};
        for (auto& v : s.xy) l >> v;
        c.push_back(s);
      }
      seac.push_back(c);
    }
  }
  std::string path(const char* name) const { return dir.file(name); }
};

const Fonts& fonts() {
  static const Fonts f;
  return f;
}

// One design unit = one subpixel (1/16 pixel): 62.5 pixels per em of a 1000-unit font.
constexpr double kUnitPpem = 62.5;

// Design units through a 0.5 degree rotation (the transform nothing is hinted under) at `units`
// subpixels per design unit.
std::vector<int64_t> rotated(double x, double y, double units) {
  const double a = 0.5 * 3.14159265358979323846 / 180.0;
  return {std::lround((x * std::cos(a) - y * std::sin(a)) * units), std::lround((x * std::sin(a) + y * std::cos(a)) * units)};
}

bool near(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  return a.size() == b.size() && std::llabs(a[0] - b[0]) <= 1 && std::llabs(a[1] - b[1]) <= 1;
}

TEST(CffCases, GlyphsOfTheCasesFont) {
  const Fonts& f = fonts();
  ASSERT_TRUE(f.ok);
  pstest::Engine e;
  ASSERT_EQ(e.open(tsupport::readBytes(f.path("cases.otf"))), 0);
  // Ten subpixels per design unit.
  ASSERT_EQ(e.size(10 * kUnitPpem, 0.5), 0);
  struct Case {
    const char* glyph;
    int32_t advance;      // design units
    size_t contours;
    double firstX, firstY;  // the first contour's start, design units
  };
  const Case cases[] = {
      {"width", 600, 1, 0, 0},      // w dx dy rmoveto: nominalWidthX + w, not the hmtx 555
      {"nowidth", 777, 1, 0, 0},    // no width in the charstring: the TrueType side's hmtx
      {"twomoves", 600, 1, 100, 100},  // two movetos leave one contour, at the second point
      {"empty", 600, 0, 0, 0},      // no contours
      {"subr", 600, 1, 0, 0},       // a global subroutine draws and returns
      {"A", 600, 1, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.glyph);
    const pstest::Glyph g = e.glyph(f.glyph.at(c.glyph));
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.advanceDesign, c.advance);
    ASSERT_EQ(g.contours.size(), c.contours);
    if (c.contours == 0) {
      for (int32_t v : g.box) EXPECT_EQ(v, 0);
      continue;
    }
    EXPECT_TRUE(near(g.contours[0][0].xy, rotated(c.firstX, c.firstY, 10)));
  }
  // 16.16 operands (the 255 form) are read as their integer part: 100.5 is 100, -100.5 is -100.
  const pstest::Glyph fixed = e.glyph(f.glyph.at("fixed"));
  ASSERT_EQ(fixed.rc, 0);
  ASSERT_EQ(fixed.contours.size(), 1u);
  EXPECT_TRUE(near(fixed.contours[0][1].xy, rotated(100, 0, 10)));
  EXPECT_TRUE(near(fixed.contours[0][2].xy, rotated(100, -100, 10)));
}

TEST(CffCases, AccentedEndcharIsBasePlusAccentAsFontToolsDecomposes) {
  const Fonts& f = fonts();
  ASSERT_TRUE(f.ok);
  pstest::Engine e;
  ASSERT_EQ(e.open(tsupport::readBytes(f.path("cases.otf"))), 0);
  // At a 0.5 degree rotation nothing is hinted; fontTools' design units go through the same rotation.
  ASSERT_EQ(e.size(kUnitPpem, 0.5), 0);
  const pstest::Glyph g = e.glyph(f.glyph.at("Aacute"));
  ASSERT_EQ(g.rc, 0);
  const double a = 0.5 * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
  std::vector<pstest::Contour> expected = f.seac;
  for (auto& k : expected) {
    for (auto& seg : k)
      for (size_t i = 0; i < seg.xy.size(); i += 2) {
        const double x = static_cast<double>(seg.xy[i]), y = static_cast<double>(seg.xy[i + 1]);
        seg.xy[i] = std::lround(x * c - y * s);
        seg.xy[i + 1] = std::lround(x * s + y * c);
      }
    k.push_back({1, k[0].xy});  // fontTools leaves the closing line implicit
  }
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_LE(pstest::distance(pstest::normalized(g.contours, 1), pstest::normalized(expected, 1), 1), 1);
  EXPECT_GE(pstest::distance(pstest::normalized(g.contours, 1), pstest::normalized(expected, 1), 1), 0);
}

TEST(CffCases, HintMaskAppliesOnlyTheMaskedStems) {
  const Fonts& f = fonts();
  ASSERT_TRUE(f.ok);
  pstest::Engine e;
  ASSERT_EQ(e.open(tsupport::readBytes(f.path("cases.otf"))), 0);
  // Large enough that no stem edge fits to a sentinel's pixel.
  ASSERT_EQ(e.size(100, 0), 0);
  ASSERT_EQ(e.build(f.glyph.at("stems")), 0);
  const pelmPsFont* ps = e.state();
  ASSERT_EQ(ps->stemCount, 3);
  // Sentinels (two per axis) plus the masked stems: hstem 50..350 and vstem 100..160; the second
  // hstem (410..470) is left out.
  EXPECT_EQ(ps->hy.count, 4);
  EXPECT_EQ(ps->hx.count, 4);
  for (int axis = 0; axis < 2; ++axis) {
    const pelmHintMap& m = axis ? ps->hy : ps->hx;
    for (int i = 0; i < m.count; ++i) EXPECT_EQ(m.fitted[i] & 15, 0) << "axis " << axis << " point " << i;
  }
}

TEST(CffCases, HostileGlyphsFailWithTheirCodes) {
  const Fonts& f = fonts();
  ASSERT_TRUE(f.ok);
  pstest::Engine e;
  ASSERT_EQ(e.open(tsupport::readBytes(f.path("hostile.otf"))), 0);
  ASSERT_EQ(e.size(20, 0), 0);
  const std::vector<std::string> order = {".notdef", "stack", "deep", "div", "A", "B", "acute", "Aacute", "vh", "manystems", "index"};
  const struct {
    const char* glyph;
    uint16_t code;
  } cases[] = {
      {"stack", pelmCffErrStackOverflow},  {"deep", pelmCffErrNesting},      {"div", pelmCffErrDivideByZero},
      {"Aacute", pelmCffErrNesting},       {"vh", pelmCffErrCurveOperands}, {"manystems", pelmPsErrStemCount},
      {"index", pelmCffErrIndex},          {"B", 0},
  };
  for (const auto& c : cases) {
    auto it = std::find(order.begin(), order.end(), c.glyph);
    ASSERT_NE(it, order.end());
    EXPECT_EQ(e.glyph(static_cast<uint32_t>(it - order.begin())).rc, c.code) << c.glyph;
  }
}

// A pelmPsFont over bytes that are the whole CFF table.
struct Raw {
  std::vector<uint8_t> bytes;
  pelmPsFont ps{};
  explicit Raw(std::vector<uint8_t> b) : bytes(std::move(b)) {
    ps.data = bytes.data();
    ps.cffOffset = 0;
    ps.cffEnd = static_cast<uint32_t>(bytes.size());
    ps.minStem = 16;
  }
};

TEST(CffCases, IndexesAndTheirErrors) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint16_t code;
    uint32_t count;
  } cases[] = {
      {"empty", {0, 0}, 0, 0},
      {"two elements", {0, 2, 1, 1, 3, 4, 'a', 'b', 'c'}, 0, 2},
      {"offset size 0", {0, 1, 0, 1, 2}, pelmCffErrOffsetSize, 0},
      {"offset size 5", {0, 1, 5, 1, 2}, pelmCffErrOffsetSize, 0},
      {"offsets truncated", {0, 3, 1, 1, 2}, pelmCffErrOutside, 0},
      {"data beyond the table", {0, 1, 1, 1, 9, 'a'}, pelmCffErrOutside, 0},
      {"count truncated", {0}, pelmCffErrOutside, 0},
  };
  for (const auto& c : cases) {
    Raw r(c.bytes);
    pelmCffIndex x{};
    EXPECT_EQ(pelmCffReadIndex(&r.ps, &x, 0), c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(x.count, c.count) << c.what;
    }
  }
  Raw r({0, 3, 1, 1, 3, 3, 4, 'a', 'b', 'c'});
  pelmCffIndex x{};
  ASSERT_EQ(pelmCffReadIndex(&r.ps, &x, 0), 0);
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(pelmCffIndexGet(&r.ps, x, 0, &p, &n), pelmCffErrIndex);
  EXPECT_EQ(pelmCffIndexGet(&r.ps, x, 4, &p, &n), pelmCffErrIndex);
  EXPECT_EQ(pelmCffIndexGet(&r.ps, x, 2, &p, &n), pelmCffErrEmptyElement);
  ASSERT_EQ(pelmCffIndexGet(&r.ps, x, 1, &p, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(p[0], 'a');
  EXPECT_EQ(x.end, 10u);
}

struct DictRun {
  pelmContext ctx{};
  pelmFont font{};
  Raw raw;
  uint16_t rc;
  explicit DictRun(std::vector<uint8_t> dict, uint32_t names = 1) : raw(dict) {
    raw.ps.nameIndex.count = names;
    raw.ps.fontIndex = 1;
    rc = pelmCffDict(&ctx, &font, &raw.ps, raw.bytes.data(), static_cast<uint32_t>(raw.bytes.size()), false);
  }
};

TEST(CffCases, DictOperators) {
  // BlueScale of the real 0.0015 (nibbles 1 a 5 c 3 f, the 0xd dropped): 0.0015 x 32768 = 49.
  {
    DictRun d({30, 0x1a, 0x5d, 0xc3, 0xff, 12, 9});
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.raw.ps.blueScale, 49);
  }
  // A FontMatrix of integers keeps its values (read as given, the matrix would be all zero).
  {
    DictRun d({140, 139, 139, 140, 139, 139, 12, 7});
    EXPECT_EQ(d.rc, 0);
    const double expected[6] = {1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.raw.ps.fontMatrix[i], expected[i]);
  }
  // Reals and integers mixed: 0.001 0 0 0.001 0 0.
  {
    DictRun d({30, 0x0a, 0x00, 0x1f, 139, 139, 30, 0x0a, 0x00, 0x1f, 139, 139, 12, 7});
    EXPECT_NEAR(d.raw.ps.fontMatrix[0], 0.001, 1e-12);
    EXPECT_NEAR(d.raw.ps.fontMatrix[3], 0.001, 1e-12);
  }
  // BlueValues are delta-encoded pairs; StdVW is stored as (v x 16 + 8) >> 4.
  {
    DictRun d({129, 149, 248, 50, 149, 6, 199, 11});
    EXPECT_EQ(d.rc, 0);
    ASSERT_EQ(d.raw.ps.blueCount, 2);
    EXPECT_EQ(d.raw.ps.blueBottom[0], -10);
    EXPECT_EQ(d.raw.ps.blueTop[0], 0);
    EXPECT_EQ(d.raw.ps.blueBottom[1], 414);
    EXPECT_EQ(d.raw.ps.blueTop[1], 424);
    EXPECT_EQ(d.raw.ps.stdVW, 60);
  }
  // The limits: 51 operands, a Chameleon font, negative positions, SyntheticBase out of the set or
  // naming the font itself.
  std::vector<uint8_t> many(51, 139);
  many.push_back(5);
  EXPECT_EQ(DictRun(many).rc, pelmCffErrStackOverflow);
  EXPECT_EQ(DictRun({12, 39}).rc, pelmCffErrChameleon);
  EXPECT_EQ(DictRun({138, 15}).rc, pelmCffErrCharsetPosition);
  EXPECT_EQ(DictRun({138, 16}).rc, pelmCffErrEncodingPosition);
  EXPECT_EQ(DictRun({138, 17}).rc, pelmCffErrCharStringsPosition);
  EXPECT_EQ(DictRun({139, 17}).rc, pelmCffErrCharStringsZero);
  EXPECT_EQ(DictRun({139, 12, 20}, 1).rc, pelmCffErrSyntheticBase);  // font 1 is the font itself
  EXPECT_EQ(DictRun({140, 12, 20}, 1).rc, pelmCffErrSyntheticBase);  // v = the font count
  EXPECT_EQ(DictRun({149, 149, 18}).rc, pelmCffErrPrivateShort);       // Private beyond the table
  // Operator 31: arithmetic over the DICT's operands (1 2 div) to the end of the DICT.
  EXPECT_EQ(DictRun({140, 141, 31, 12, 12}).rc, 0);
  EXPECT_EQ(DictRun({140, 139, 31, 12, 12}).rc, pelmCffErrDivideByZero);
  // Up to its return: the DICT goes on with the values the code left (40 + 60 as defaultWidthX, then
  // 7 as nominalWidthX); a drawing operator ends the code and the DICT.
  {
    DictRun d({179, 31, 199, 12, 10, 11, 20, 146, 21});
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.raw.ps.defaultWidthX, 100);
    EXPECT_EQ(d.raw.ps.nominalWidthX, 7);
    DictRun drawn({179, 31, 199, 5, 20, 146, 21});
    EXPECT_EQ(drawn.rc, 0);
    EXPECT_EQ(drawn.raw.ps.defaultWidthX, 0);
    EXPECT_EQ(drawn.raw.ps.nominalWidthX, 0);
  }
}

// Arithmetic over a stack through the interpreter's DICT mode (no path, only the operators).
std::vector<int32_t> arith(std::vector<uint8_t> code, uint16_t* rc) {
  pelmContext ctx{};
  pelmFont font{};
  pelmPsFont ps{};
  int32_t stack[pelmType2StackMax];
  pelmType2Frame f{0, 0, 1, stack, 0, nullptr, 0};
  int32_t budget = 1000;
  *rc = pelmType2Run(&ctx, &font, &ps, code.data(), static_cast<uint32_t>(code.size()), &f, 0, &budget);
  return std::vector<int32_t>(stack, stack + f.depth);
}

TEST(CffCases, Type2OperandsAndArithmetic) {
  const struct {
    const char* what;
    std::vector<uint8_t> code;
    std::vector<int32_t> stack;
    uint16_t code_;
  } cases[] = {
      {"1 2 div", {140, 141, 12, 12}, {0x18000}, 0},
      {"x 0 div", {140, 139, 12, 12}, {}, pelmCffErrDivideByZero},
      {"16.16 1.5", {255, 0, 1, 0x80, 0}, {1}, 0},
      {"16.16 -1.5", {255, 0xFF, 0xFE, 0x80, 0}, {-1}, 0},
      {"247 form", {247, 0}, {108}, 0},
      {"251 form", {251, 0}, {-108}, 0},
      {"28 form", {28, 0x80, 0x00}, {-32768}, 0},
      {"abs neg", {130, 12, 9, 12, 14}, {-9}, 0},
      {"ifelse", {140, 141, 142, 143, 12, 22}, {1}, 0},
      {"exch dup", {140, 141, 12, 28, 12, 27}, {2, 1, 1}, 0},
      {"index from the bottom", {145, 146, 147, 139, 12, 29}, {6, 7, 8, 6}, 0},
      {"index out of the stack", {145, 142, 12, 29}, {}, pelmCffErrIndex},
      {"roll", {140, 141, 142, 142, 140, 12, 30}, {3, 1, 2}, 0},
      {"sqrt", {247, 0, 12, 26}, {10}, 0},
      {"put without transient array", {140, 140, 12, 20}, {}, pelmCffErrPut},
      {"add of fractions", {140, 141, 12, 10}, {3}, 0},
  };
  for (const auto& c : cases) {
    uint16_t rc = 0;
    const std::vector<int32_t> s = arith(c.code, &rc);
    EXPECT_EQ(rc, c.code_) << c.what;
    if (c.code_ == 0) {
      EXPECT_EQ(s, c.stack) << c.what;
    }
  }
  std::vector<uint8_t> deep(49, 139);
  uint16_t rc = 0;
  arith(deep, &rc);
  EXPECT_EQ(rc, pelmCffErrStackOverflow);
}

TEST(CffCases, SubroutineBias) {
  const struct {
    uint32_t count;
    int32_t bias;
  } cases[] = {{0, 107}, {1239, 107}, {1240, 1131}, {33899, 1131}, {33900, 32768}, {65535, 32768}};
  for (const auto& c : cases) EXPECT_EQ(pelmType2SubrBias(c.count), c.bias) << c.count;
}

TEST(CffCases, TransformSelectors) {
  const struct {
    int32_t m[4];
    int16_t selector;
    int32_t xScale, yScale;
  } cases[] = {
      {{32768, 0, 0, 32768}, 3, 32768, 32768},
      {{0, 0, 0, 0}, 3, 1, 0},          // all zero: m00 = 1
      {{7, 7, -7, 7}, 3, 1, 0},         // magnitudes of 7 or less act as 0, and then the matrix is all zero
      {{32768, 100, 0, 32768}, 6, 0, 32768},
      {{0, 32768, 32768, 0}, 1, 32768, 32768},
      {{32768, 100, -100, 32768}, 8, 0, 0},
      {{0xF0000, 0, 0, 32768}, 9, 0, 0},  // floating: no hinting at all
  };
  for (const auto& c : cases) {
    pelmFont font{};
    pelmPsFont ps{};
    pelmPsFont* p = &ps;
    std::memcpy(font.formatState, &p, sizeof p);
    ps.minStem = 16;
    EXPECT_EQ(pelmPsTransformSet(nullptr, &font, c.m[0], c.m[1], c.m[2], c.m[3]), 0);
    EXPECT_EQ(ps.selector, c.selector) << c.m[0] << " " << c.m[1] << " " << c.m[2] << " " << c.m[3];
    EXPECT_EQ(ps.xScale, c.xScale) << c.selector;
    EXPECT_EQ(ps.yScale, c.yScale) << c.selector;
  }
}

TEST(CffCases, StemWidthsAndMaps) {
  pelmPsFont ps{};
  ps.minStem = 16;
  const int32_t snaps[] = {40};
  const struct {
    int32_t w, expected;
  } widths[] = {{3, 16}, {20, 16}, {24, 32}, {-24, -32}, {34, 48}, {46, 48}, {47, 48}, {33, 48}, {30, 32}};
  for (const auto& c : widths) EXPECT_EQ(pelmHintSnapWidth(&ps, c.w, snaps, 1), c.expected) << c.w;
  // A vertical stem of 100 design units at 1/8 pixel per unit (4096): edges on whole pixels.
  ps.xScale = 4096;
  pelmHintVStem(&ps, 100, 200);
  ASSERT_EQ(ps.hx.count, 2);
  EXPECT_EQ(ps.hx.fitted[0], 208);           // (100 x 4096 + 1024) >> 11 = 200, rounded up to 208
  EXPECT_EQ(ps.hx.fitted[1], 208 + 208);     // 100 units = 200 subpixels, fitted to 208
  // A stem whose edges fit to an existing fitted coordinate adds no point for that edge.
  pelmHintVStem(&ps, 101, 150);
  EXPECT_EQ(ps.hx.count, 3);
  pelmHintPrepare(&ps);
  EXPECT_EQ(pelmHintMapLookup(ps.hx, 100), 208);
  EXPECT_EQ(pelmHintMapLookup(ps.hx, 50), 208);  // below the first point: its fitted coordinate
  EXPECT_EQ(pelmHintMapLookup(ps.hx, 10000), 416);
}

TEST(CffCases, FontKinds) {
  // Only bytes 0 and 3 decide: 0x80 is PFB, a small first byte with offset size 1..4 is CFF; the Type 1
  // reader finds no Private dictionary in the others.
  const struct {
    std::vector<uint8_t> bytes;
    uint16_t code;
  } cases[] = {
      {{0x80, 1, 4, 1, 0, 0, 0, 0}, 303},
      {{'%', '!', 'P', 'S', 0, 0, 0, 0}, 303},
      {{1, 0, 4, 0, 0, 0, 0, 0}, 303},
      {{1, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0}, pelmCffErrNoFont},  // a CFF header, four empty INDEXes
      {{1, 0, 4}, pelmCffErrOutside},
  };
  for (const auto& c : cases) {
    pelmContext ctx{};
    pelmInit(&ctx);
    ASSERT_EQ(pelmOpen(&ctx), 0);
    pelmFont font{};
    font.fontData = c.bytes.data();
    font.fontDataLength = static_cast<uint32_t>(c.bytes.size());
    EXPECT_EQ(pelmPsFontOpen(&ctx, c.bytes.data(), &font), c.code);
    EXPECT_EQ(pelmPsState(&font), nullptr);
    pelmClose(&ctx);
  }
}

}  // namespace
