// The worked cases of the tokenizer, the dictionaries and the charstring interpreter, each table one
// parametrised test; the limits that hostile charstrings meet.
#include <gtest/gtest.h>

#include "tests/fonts/type1/t1_build.h"
#include "tests/fonts/type1/t1_harness.h"

namespace {

// ---- Tokenizer ------------------------------------------------------------------------------------

std::string describe(const pelmT1Font& t) {
  // This refers to the one token slot inside the font record, which the next pelmPsNextToken call
  // fills again, so a token has to be described before another is read.
  const pelmPsToken& k = t.tok;
  switch (k.kind) {
    case pelmTokInteger: return "i:" + std::to_string(k.ival);
    case pelmTokReal: {
      // Default stream formatting drops trailing zeros, so 1.5e3 prints as r:1500 and 3E-2 as
      // r:0.03; the expected strings in the table rely on that.
      std::ostringstream o;
      o << "r:" << k.rval;
      return o.str();
    }
    case pelmTokString: {
      std::string s = "s:";
      // The loop goes by length rather than up to a zero byte, because a PostScript string may
      // contain zeros.
      for (int i = 0; i < k.length; ++i) {
        // Without the unsigned cast, a byte of 128 or more could be negative where char is signed,
        // and would print as more than two hex digits.
        const unsigned char c = static_cast<unsigned char>(k.text[i]);
        if (c >= 32 && c < 127) {
          s += static_cast<char>(c);
        } else {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", c);
          s += b;
        }
      }
      return s;
    }
    // The prefix keeps /abc apart from abc: a literal name gets a slash, an executable one gets
    // n:. Names and braces are read as zero-terminated text, unlike strings.
    case pelmTokName: return (k.literal ? "/" : "n:") + std::string(k.text);
    case pelmTokBrace: return "b:" + std::string(k.text);
  }
  return "?";
}

// Runs the tokenizer over the text and returns one described entry per token. The list closes with
// "end" when the reader stops, so a table row also pins where reading stops.
std::vector<std::string> tokens(const std::string& text) {
  auto t = std::make_unique<pelmT1Font>();
  pelmPsSourceInit(t.get(), reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), false);
  std::vector<std::string> r;
  // The bound of 64 keeps a tokenizer that fails to advance from hanging the test. A text with 64
  // or more tokens would come back without the closing "end".
  for (int i = 0; i < 64; ++i) {
    // Any result other than 1 counts as the end, so the tables can't tell the end of the data from
    // a refused token: "1 ) 2" and a text holding just "1" both give i:1, end.
    if (pelmPsNextToken(t.get()) != 1) {
      r.push_back("end");
      break;
    }
    r.push_back(describe(*t));
  }
  return r;
}

struct TokenCase {
  const char* name;
  std::string text;
  std::vector<std::string> want;
};

class Tokens : public testing::TestWithParam<TokenCase> {};

TEST_P(Tokens, Read) { EXPECT_EQ(tokens(GetParam().text), GetParam().want) << GetParam().text; }

// A word that fails as a number becomes a name: 9 is no octal digit, so 8#9 is n:8#9, while -2#101
// is -5. Integers keep their low 32 bits: 4294967297 is 2^32 + 1 and reads as 1. An octal escape
// takes at most three digits, so \0071 is byte 7 followed by the character 1. In hex strings
// spaces are skipped and a missing last digit counts as 0, so <41 4> is 0x41 0x40, or A@. A
// closing brace without an opening one ends the reading.
INSTANTIATE_TEST_SUITE_P(
    Type1, Tokens,
    testing::Values(
        TokenCase{"Radix", "16#FF 8#9 -2#101 36#Z 2#102", {"i:255", "n:8#9", "i:-5", "i:35", "n:2#102", "end"}},
        TokenCase{"Reals", "1.5e3 -.5 3E-2 1.2.3 +-1 .5 5. 1e", {"r:1500", "r:-0.5", "r:0.03", "n:1.2.3", "n:+-1", "r:0.5", "r:5", "n:1e", "end"}},
        TokenCase{"Integers", "0 -17 +4 4294967297 -2147483648", {"i:0", "i:-17", "i:4", "i:1", "i:-2147483648", "end"}},
        TokenCase{"Strings", "(a\\(b\\)c) (x\\101y) (n(e)st) (\\n\\t\\\\) (a\\\nb) (\\0071)",
                  {"s:a(b)c", "s:xAy", "s:n(e)st", "s:\\x0a\\x09\\", "s:ab", "s:\\x071", "end"}},
        TokenCase{"HexStrings", "<41 4> <4142> <> <4g>", {"s:A@", "s:AB", "s:", "end"}},
        TokenCase{"Braces", "{ 1 } }", {"b:{", "i:1", "b:}", "end"}},
        TokenCase{"Brackets", "[1 2]def", {"s:[", "i:1", "i:2", "s:]", "n:def", "end"}},
        TokenCase{"Names", "/FontMatrix abc[ /a/b", {"/FontMatrix", "n:abc", "s:[", "/a", "/b", "end"}},
        TokenCase{"DoubleSlash", "/a //bc 3", {"/a", "/a", "n:c", "i:3", "end"}},
        TokenCase{"Comments", "% a comment\n12 %x\r13", {"i:12", "i:13", "end"}},
        TokenCase{"StrayDelimiters", "1 ) 2", {"i:1", "end"}},
        TokenCase{"StrayAngle", "1 > 2", {"i:1", "end"}},
        TokenCase{"UnclosedString", "(abc", {"s:abc", "end"}}),
    [](const testing::TestParamInfo<TokenCase>& i) { return std::string(i.param.name); });

// An overlong word is split, not dropped: the first token takes pelmT1TokenMax characters and the
// next one takes the rest. The 2 in both sums is the n: prefix that describe adds. The second sum
// holds only while the rest fits in one token, so a limit below 750 or above 1500 would need
// another text length.
TEST(Type1Tokens, LongTokenStopsAtTheTextSize) {
  const std::string text = std::string(1500, 'a') + " (" + std::string(1500, 'b') + ")";
  const auto r = tokens(text);
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[0].size(), 2u + pelmT1TokenMax);
  EXPECT_EQ(r[1].size(), 2u + 1500 - pelmT1TokenMax);
}

TEST(Type1Tokens, EexecAndCharstringDecryption) {
  // The published worked pair: plain bytes through eexec encryption and back.
  const std::vector<uint8_t> plain = {'H', 'e', 'l', 'l', 'o', 0, 255, 17};
  // 4330 is the starting key the Type 1 format gives for charstrings. Decryption works in place
  // and keeps the length, and the comparison with the whole plain vector shows that no lead bytes
  // are added here.
  auto cs = t1test::encrypt(plain, 4330);
  pelmPsDecrypt(cs.data(), static_cast<uint32_t>(cs.size()));
  EXPECT_EQ(cs, plain);
}

// ---- Dictionaries ---------------------------------------------------------------------------------

const char* const kSquare = "50 600 hsbw 0 0 rmoveto 500 0 rlineto 0 500 rlineto -500 0 rlineto closepath endchar";

struct DictCase {
  const char* name;
  std::string clear, priv;
  uint16_t rc;
  uint16_t style;  // expected style flags (when rc is 0)
};

class Dicts : public testing::TestWithParam<DictCase> {};

// Puts the row's text into the clear part or the Private part of a built font and opens it. The
// expected error has to come from open itself, before any glyph is selected.
TEST_P(Dicts, Open) {
  const DictCase& c = GetParam();
  t1test::FontSpec s;
  s.clear = c.clear;
  s.priv = c.priv;
  s.glyphs = {{"A", kSquare}};
  t1test::Engine e;
  const uint16_t rc = e.open(t1test::build(s));
  EXPECT_EQ(rc, c.rc);
  // Both codes are tested so that the state is read only after an open that succeeded and was
  // meant to; a mismatch has already been reported above.
  if (rc == 0 && c.rc == 0) {
    EXPECT_EQ(e.state()->styleFlags, c.style);
  }
}

// The style values are bits: 1 for the weight Bold, 2 for the two listed family names, 4 for an
// italic angle, 8 for fixed pitch. Weight and family must match in full, so Semibold, Perro and
// Perrowine Extra set nothing. Of two Weight entries the first counts, hence 0 for Book followed
// by Bold. The Many rows go over the array limits with 29 blue values and 13 stem snaps.
// UnknownBinaryData has to step over the three bytes after RD by their count.
INSTANTIATE_TEST_SUITE_P(
    Type1, Dicts,
    testing::Values(
        DictCase{"Plain", "", "", 0, 0},
        DictCase{"WeightBold", "/Weight (Bold) def\n", "", 0, 1},
        DictCase{"WeightSemibold", "/Weight (Semibold) def\n", "", 0, 0},
        DictCase{"WeightEmpty", "/Weight () def\n", "", 0, 0},
        DictCase{"WeightOnce", "/Weight (Book) def /Weight (Bold) def\n", "", 0, 0},
        DictCase{"FixedTrue", "/isFixedPitch true def\n", "", 0, 8},
        DictCase{"FixedT", "/isFixedPitch t def\n", "", 0, 0},
        DictCase{"FamilyPerrowine", "/FamilyName (Perrowine) def\n", "", 0, 2},
        DictCase{"FamilyOstrand", "/FamilyName (Ostrand) def\n", "", 0, 2},
        DictCase{"FamilyLonger", "/FamilyName (Perrowine Extra) def\n", "", 0, 0},
        DictCase{"FamilyShorter", "/FamilyName (Perro) def\n", "", 0, 0},
        DictCase{"ItalicInteger", "/ItalicAngle -12 def\n", "", 0, 4},
        DictCase{"ItalicReal", "/ItalicAngle -12.5 def\n", "", 0, 0},
        DictCase{"BadFontMatrix", "/FontMatrix [0.001 0 0 0.001 0] def\n", "", pelmT1ErrFontMatrix, 0},
        DictCase{"FontMatrixName", "/FontMatrix matrix def\n", "", pelmT1ErrFontMatrix, 0},
        DictCase{"ShortFontBBox", "/FontBBox {1 2 3} def\n", "", pelmT1ErrFontBBox, 0},
        DictCase{"BadLenIV", "", "/lenIV x def\n", pelmT1ErrLenIV, 0},
        DictCase{"BadStdHW", "", "/StdHW 5 def\n", pelmT1ErrStdHW, 0},
        DictCase{"BadStdVW", "", "/StdVW [a] def\n", pelmT1ErrStdVW, 0},
        DictCase{"ManyBlueValues", "", "/BlueValues [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29] def\n", pelmT1ErrBlueValues, 0},
        DictCase{"BadOtherBlues", "", "/OtherBlues [1 x] def\n", pelmT1ErrOtherBlues, 0},
        DictCase{"BadBlueScale", "", "/BlueScale x def\n", pelmT1ErrBlueScale, 0},
        DictCase{"BadBlueShift", "", "/BlueShift (7) def\n", pelmT1ErrBlueShift, 0},
        DictCase{"ManyStemSnapH", "", "/StemSnapH [1 2 3 4 5 6 7 8 9 10 11 12 13] def\n", pelmT1ErrStemSnapH, 0},
        DictCase{"BadStemSnapV", "", "/StemSnapV [1 (2)] def\n", pelmT1ErrStemSnapV, 0},
        DictCase{"BadForceBoldThreshold", "", "/ForceBoldThreshold x def\n", pelmT1ErrForceBoldThreshold, 0},
        DictCase{"BadForceBold", "", "/ForceBold 1 def\n", pelmT1ErrForceBold, 0},
        DictCase{"UnknownBinaryData", "", "/Extra 3 RD abc ND\n", 0, 0}),
    [](const testing::TestParamInfo<DictCase>& i) { return std::string(i.param.name); });

TEST(Type1Dicts, PrivateValuesReachTheHinter) {
  t1test::FontSpec s;
  s.priv = "/BlueValues [-20 0 500 520] def /OtherBlues [-250 -240] def /BlueScale 0.05 def /BlueShift 9 def "
           "/StdHW [50] def /StdVW [60.4] def /StemSnapH [50 55] def /StemSnapV [60 66 70] def /lenIV 4 def "
           "/ForceBold true def\n";
  s.glyphs = {{"A", kSquare}};
  t1test::Engine e;
  ASSERT_EQ(e.open(t1test::build(s)), 0);
  const pelmPsFont* ps = e.state();
  // Each zone is a pair of numbers: four BlueValues make zones 0 and 1, and the two OtherBlues
  // follow as zone 2.
  EXPECT_EQ(ps->blueCount, 3);
  EXPECT_EQ(ps->blueBottom[0], -20);
  EXPECT_EQ(ps->blueTop[1], 520);
  EXPECT_EQ(ps->blueBottom[2], -250);
  // The scale is held in units of 1/32768: 0.05 x 32768 = 1638.4, stored as 1638.
  EXPECT_EQ(ps->blueScale, 1638);
  EXPECT_EQ(ps->blueShift, 9);
  EXPECT_EQ(ps->stdHW, 50);
  // The Private entry is 60.4; the stem width is kept as a whole number.
  EXPECT_EQ(ps->stdVW, 60);
  EXPECT_EQ(ps->snapHCount, 2);
  EXPECT_EQ(ps->snapV[2], 70);
  EXPECT_EQ(ps->forceBold, 1);
  // The spec above sets neither FontMatrix nor FontBBox, so these two lines check what a built
  // font has without them.
  EXPECT_DOUBLE_EQ(ps->fontMatrix[0], 0.001);
  EXPECT_EQ(ps->fontBBox[3], 800);
}

TEST(Type1Dicts, FontBBoxInBracesAndHexEexec) {
  t1test::FontSpec s;
  s.hex = true;
  s.clear = "/FontBBox {-10 -20.5 30 40} def\n";
  s.glyphs = {{"A", kSquare}};
  t1test::Engine e;
  ASSERT_EQ(e.open(t1test::build(s)), 0);
  EXPECT_EQ(e.t1()->hexEexec, 1);
  EXPECT_EQ(e.state()->sourceKind, 1u);
  // -20.5 becomes -21, where cutting off the fraction would give -20 and a box smaller than the
  // one the font states.
  EXPECT_EQ(e.state()->fontBBox[1], -21);
  // Drawing a glyph shows that the charstrings, too, come through the hex form intact.
  EXPECT_EQ(e.glyph("A").rc, 0);
}

// Charstrings are read on demand: a lookup reads entries in file order until it meets the name and
// keeps all it has passed. csLoaded counts the entries read so far.
TEST(Type1Dicts, LookupsReadInFileOrder) {
  t1test::FontSpec s;
  for (const char* n : {"A", "B", "C", "Z", "Y"}) s.glyphs.push_back({n, kSquare});
  t1test::Engine e;
  ASSERT_EQ(e.open(t1test::build(s)), 0);
  // Z is the fourth entry, so A, B and C are read on the way to it and the count becomes 4.
  ASSERT_EQ(e.select("Z"), 0);
  EXPECT_EQ(e.t1()->csLoaded, 4);
  ASSERT_EQ(e.select("A"), 0);  // read before Z: nothing more is read
  EXPECT_EQ(e.t1()->csLoaded, 4);
  EXPECT_STREQ(e.t1()->current->name, "A");
  ASSERT_EQ(e.select("Y"), 0);
  EXPECT_EQ(e.t1()->csLoaded, 5);
  // A name that isn't in the font makes the lookup read to the end of the dictionary, which is
  // reported as pelmT1ErrEnd.
  EXPECT_EQ(e.select("Q"), pelmT1ErrEnd);
}

// Opening succeeds for each of these fonts, since the CharStrings entries are parsed only by a
// lookup; the error therefore shows at select.
TEST(Type1Dicts, CharStringsErrors) {
  struct Case {
    const char* name;
    std::string raw;
    int size;
    uint16_t rc;
  };
  const std::string a = t1test::sealed(kSquare);
  // The length is taken from the sealed bytes, not from the source words, because the number
  // before RD must count exactly the bytes that follow it.
  const std::string n = std::to_string(a.size());
  const std::vector<Case> cases = {
      {"TableFull", "2 index /CharStrings 1 dict dup begin\n/A " + n + " RD " + a + " ND\n/B " + n + " RD " + a + " ND\nend\n", 1, pelmT1ErrCharStringsFull},
      {"NoLength", "2 index /CharStrings 2 dict dup begin\n/A RD " + a + " ND\nend\n", 2, pelmT1ErrCharStrings},
      {"NoEndKeyword", "2 index /CharStrings 2 dict dup begin\n/A " + n + " RD " + a + " def\nend\n", 2, pelmT1ErrCharStrings},
      {"HugeLength", "2 index /CharStrings 2 dict dup begin\n/A 999999999 RD " + a + " ND\nend\n", 2, pelmT1ErrCharStrings},
      {"NoAccessDef", "2 index /CharStrings 2 dict dup begin\n/A " + n + " RD " + a + " noaccess def\nend\n", 2, 0},
  };
  for (const Case& c : cases) {
    t1test::FontSpec s;
    s.glyphsRaw = c.raw;
    t1test::Engine e;
    ASSERT_EQ(e.open(t1test::build(s)), 0) << c.name;
    // Asking for B forces the reader past the entry for A. Where the dictionary is well formed B
    // is simply absent, so an expected code of 0 stands for pelmT1ErrEnd. In TableFull B does
    // exist, but the dictionary was declared with room for one entry.
    EXPECT_EQ(e.select("B"), c.rc == 0 ? static_cast<uint16_t>(pelmT1ErrEnd) : c.rc) << c.name;
  }
}

// Subroutines are read while the font opens, so here the error comes from open. An array of 1
// accepts index 0 only, and an array of 2 with one entry filled is still accepted.
TEST(Type1Dicts, SubrsErrors) {
  const std::string r = t1test::sealed("return");
  const std::string n = std::to_string(r.size());
  const std::vector<std::pair<std::string, uint16_t>> cases = {
      {"/Subrs 1 array\ndup 0 " + n + " RD " + r + " NP\nND\n", 0},
      {"/Subrs 1 array\ndup 1 " + n + " RD " + r + " NP\nND\n", pelmT1ErrSubrIndex},
      {"/Subrs 1 array\ndup 0 " + n + " XX " + r + " NP\nND\n", pelmT1ErrSubrs},
      {"/Subrs 1 array\ndup 0 " + n + " RD " + r + " def\nND\n", pelmT1ErrSubrs},
      {"/Subrs x array\n", pelmT1ErrSubrs},
      {"/Subrs 2 array\ndup 0 " + n + " RD " + r + " noaccess put\nND\n", 0},
      {"/Subrs 1 array\ndup 0 999999999 RD " + r + " NP\nND\n", pelmT1ErrSubrs},
      {"/Subrs 70000 array\n", pelmT1ErrSubrs},
  };
  for (const auto& [raw, rc] : cases) {
    t1test::FontSpec s;
    s.subrsRaw = raw;
    s.glyphs = {{"A", kSquare}};
    t1test::Engine e;
    // The raw text contains binary charstring bytes, so the failure message shows just its first
    // 30 characters.
    EXPECT_EQ(e.open(t1test::build(s)), rc) << raw.substr(0, 30);
  }
}

// Four characters after eexec leave no room for a dictionary: read as binary they are no more than
// the four lead bytes that eexec discards, and read as hex they are only two bytes.
TEST(Type1Dicts, NoPrivateDictionary) {
  const std::string text = "%!PS-AdobeFont-1.0: X\n/FontMatrix [0.001 0 0 0.001 0 0] def\ncurrentfile eexec\nabcd";
  t1test::Engine e;
  EXPECT_EQ(e.open(std::vector<uint8_t>(text.begin(), text.end())), pelmT1ErrNoPrivate);
}

// ---- Charstrings ----------------------------------------------------------------------------------

struct RunCase {
  const char* name;
  // The charstring of glyph G, written as numbers and operator names.
  std::string words;
  uint16_t rc;
  int contours;  // -1: not checked
};

class Runs : public testing::TestWithParam<RunCase> {};

// The position in this list is the subroutine number the cases call. 0 ends a flex, 1 starts it
// and 2 records a point; 4 passes the number 3 through OtherSubr 3 and calls what comes back,
// which is the bare return at 3. Inserting an entry would shift these numbers and the start of the
// chain that Build appends at 6.
const std::vector<std::string> kFlexSubrs = {
    "3 0 callothersubr pop pop setcurrentpoint return", "0 1 callothersubr return", "0 2 callothersubr return",
    "return", "3 1 3 callothersubr pop callsubr return", "1 callsubr return"};

TEST_P(Runs, Build) {
  const RunCase& c = GetParam();
  t1test::FontSpec s;
  s.subrs = kFlexSubrs;
  // A chain of subroutines calling the next, for the nesting limit.
  for (int i = 0; i < 12; ++i) s.subrs.push_back(std::to_string(s.subrs.size() + 1) + " callsubr return");
  // This is subroutine 18, the target of the last link: the chain fills 6 to 17, each calling the
  // next. With a valid end, 6 callsubr can fail only because of its depth.
  s.subrs.push_back("return");
  // A and acute are the glyphs that the seac codes 65 and 194 name in StandardEncoding. B is left
  // out on purpose, so that code 66 has no glyph.
  s.glyphs = {{"A", kSquare}, {"acute", "0 300 hsbw 100 600 rmoveto 100 100 rlineto -50 0 rlineto closepath endchar"},
              {"G", c.words}};
  t1test::Engine e;
  ASSERT_EQ(e.open(t1test::build(s), 200, 0), 0);
  const t1test::Glyph g = e.glyph("G");
  EXPECT_EQ(g.rc, c.rc);
  if (c.rc == 0 && c.contours >= 0) {
    EXPECT_EQ(static_cast<int>(g.contours.size()), c.contours);
  }
}

// A moveto followed by another leaves no contour behind, so TwoMovetos gives 1, while drawing on
// after closepath opens a second contour. The movetos inside a flex are collected as points and
// start no contours, so Flex gives 1. OtherSubrArgumentsBeyondStack announces nine arguments with
// two on the stack. A charstring that runs out without endchar is an operator error, and a return
// with no caller is a nesting error.
INSTANTIATE_TEST_SUITE_P(
    Type1, Runs,
    testing::Values(
        RunCase{"Square", kSquare, 0, 1},
        RunCase{"OpenContourClosedAtEndchar", "0 500 hsbw 0 0 rmoveto 100 0 rlineto 0 100 rlineto endchar", 0, 1},
        RunCase{"DrawAfterClosepath", "0 500 hsbw 0 0 rmoveto 100 0 rlineto 0 100 rlineto closepath 50 0 rlineto 0 50 rlineto endchar", 0, 2},
        RunCase{"TwoMovetos", "0 500 hsbw 0 0 rmoveto 10 10 rmoveto 100 0 rlineto 0 100 rlineto closepath endchar", 0, 1},
        RunCase{"AbsoluteOperators", "0 500 hsbw 10 10 moveto 100 10 lineto 100 100 50 150 10 100 curveto closepath endchar", 0, 1},
        RunCase{"Curves", "0 500 hsbw 0 0 rmoveto 100 50 50 100 vhcurveto 100 50 50 100 hvcurveto 10 20 30 40 50 60 rrcurveto closepath endchar", 0, 1},
        RunCase{"Hints", "0 500 hsbw 0 20 hstem 10 20 vstem 0 10 100 10 200 10 hstem3 0 10 100 10 200 10 vstem3 dotsection 0 0 rmoveto 100 0 rlineto 0 100 rlineto closepath endchar", 0, 1},
        RunCase{"Sbw", "10 20 500 0 sbw 0 0 rmoveto 100 0 rlineto 0 100 rlineto closepath endchar", 0, 1},
        RunCase{"Flex", "0 500 hsbw 0 0 rmoveto 1 callsubr 100 0 rmoveto 2 callsubr 20 10 rmoveto 2 callsubr 30 0 rmoveto 2 callsubr 30 -10 rmoveto 2 callsubr 20 -10 rmoveto 2 callsubr 30 0 rmoveto 2 callsubr 30 10 rmoveto 2 callsubr 50 200 0 0 callsubr 0 100 rlineto closepath endchar", 0, 1},
        RunCase{"HintReplacement", "0 500 hsbw 0 20 hstem 3 4 callsubr 0 0 rmoveto 100 0 rlineto 0 100 rlineto closepath endchar", 0, 1},
        RunCase{"Seac", "0 0 0 65 194 seac", 0, 2},
        RunCase{"SeacWithoutBase", "0 0 0 66 194 seac", pelmT1ErrSeac, -1},
        RunCase{"SeacCodeOutOfRange", "0 0 0 300 194 seac", pelmT1ErrSeac, -1},
        RunCase{"UnknownOperator", "0 500 hsbw op_2 endchar", pelmT1ErrOperator, -1},
        RunCase{"SubrBeyondCount", "0 500 hsbw 99 callsubr endchar", pelmT1ErrSubrIndex, -1},
        RunCase{"NestingLimit", "0 500 hsbw 6 callsubr endchar", pelmT1ErrNesting, -1},
        RunCase{"DivideByZero", "0 500 hsbw 1 0 div pop endchar", pelmT1ErrDivide, -1},
        RunCase{"OtherSubrArgumentsBeyondStack", "0 500 hsbw 1 2 9 5 callothersubr endchar", pelmT1ErrStack, -1},
        RunCase{"FlexEndWithoutPoints", "0 500 hsbw 0 0 rmoveto 50 1 2 3 0 callothersubr endchar", pelmT1ErrStack, -1},
        RunCase{"NoEndchar", "0 500 hsbw 0 0 rmoveto 100 0 rlineto", pelmT1ErrOperator, -1},
        RunCase{"UnderflowingOperator", "0 500 hsbw rlineto endchar", pelmT1ErrStack, -1},
        RunCase{"LinetoWithoutMoveto", "0 500 hsbw 100 0 rlineto 0 100 rlineto endchar", pelmPsErrNoContour, -1},
        RunCase{"NoHsbw", "0 0 rmoveto 100 0 rlineto 0 100 rlineto closepath endchar", 0, 1},
        RunCase{"ReturnAtTopLevel", "0 500 hsbw return", pelmT1ErrNesting, -1}),
    [](const testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// Fifty-one operands: one more than the stack holds.
TEST(Type1Runs, FiftyOneOperands) {
  std::string w = "0 500 hsbw";
  for (int i = 0; i < 51; ++i) w += " 1";
  w += " endchar";
  t1test::FontSpec s;
  // Fifty operands fit: 48 left below the moveto's two.
  std::string fifty = "0 500 hsbw";
  // hsbw has to use up its own two operands first; if they stayed, the 48 ones and the moveto's
  // pair would make 52 and H would fail as well.
  for (int i = 0; i < 48; ++i) fifty += " 1";
  s.glyphs = {{"G", w}, {"H", fifty + " 0 0 rmoveto 100 0 rlineto 0 100 rlineto endchar"}};
  t1test::Engine e;
  ASSERT_EQ(e.open(t1test::build(s)), 0);
  EXPECT_EQ(e.glyph("G").rc, pelmT1ErrStack);
  EXPECT_EQ(e.glyph("H").rc, 0);
}

TEST(Type1Runs, SeacInsideSeac) {
  t1test::FontSpec s;
  // G is a composite whose base A is a composite itself. B and acute are both present, so the
  // error can come only from the nesting and not from a missing part.
  s.glyphs = {{"A", "0 0 0 66 194 seac"}, {"B", kSquare}, {"acute", kSquare}, {"G", "0 0 0 65 194 seac"}};
  t1test::Engine e;
  ASSERT_EQ(e.open(t1test::build(s)), 0);
  EXPECT_EQ(e.glyph("G").rc, pelmT1ErrNesting);
}

// Returns the advance width in design units, or 0xFFFF when the glyph can't be selected. Selection
// comes first because glyphMeasure takes no glyph argument and works on the selected one.
uint16_t measure(t1test::Engine& e, const std::string& name) {
  if (e.select(name)) return 0xFFFF;
  return e.font->ops->glyphMeasure(e.ctx.get(), e.font);
}

TEST(Type1Runs, WidthOnlyAndDiv) {
  t1test::FontSpec s;
  // op_2 is an unknown operator and fails a full run, so getting 777 proves that measuring never
  // goes past hsbw.
  s.glyphs = {{"W", "0 777 hsbw 0 0 rmoveto 100 0 rlineto op_2"},  // the run ends at hsbw
              {"Half", "0 1 2 div hsbw endchar"}, {"MinusHalf", "-1 2 div 10 hsbw endchar"},
              {"Third", "0 1000 3 div hsbw endchar"}};
  t1test::Engine e;
  ASSERT_EQ(e.open(t1test::build(s)), 0);
  EXPECT_EQ(measure(e, "W"), 777);
  // Quotients are rounded to the nearest whole number with halves going up: 1/2 gives 1, 1000/3
  // gives 333, and -1/2 gives 0 in the MinusHalf glyph.
  EXPECT_EQ(measure(e, "Half"), 1);
  EXPECT_EQ(measure(e, "Third"), 333);
  // -1 2 div leaves 0 below the 10: hsbw takes (0, 10).
  ASSERT_EQ(e.select("MinusHalf"), 0);
  // The call is made for its side effect, filling the metrics that are read next.
  e.font->ops->glyphMeasure(e.ctx.get(), e.font);
  EXPECT_EQ(e.state()->metrics.sbx, 0);
  EXPECT_EQ(e.state()->metrics.width, 10);
}

TEST(Type1Runs, SeacIsBasePlusShiftedAccent) {
  t1test::FontSpec s;
  const std::string base = "40 600 hsbw 0 0 rmoveto 500 0 rlineto 0 500 rlineto -500 0 rlineto closepath endchar";
  const std::string accent = "20 300 hsbw 100 600 rmoveto 100 100 rlineto -50 0 rlineto closepath endchar";
  // The seac operands are asb 20, adx 150, ady 60, then the codes of the base and the accent.
  s.glyphs = {{"A", base}, {"acute", accent}, {"Aacute", "40 600 hsbw 20 150 60 65 194 seac"}};
  t1test::Engine e;
  ASSERT_EQ(e.open(t1test::build(s), 100, 0), 0);
  const auto a = e.glyph("A"), acc = e.glyph("acute"), comp = e.glyph("Aacute");
  ASSERT_EQ(comp.rc, 0);
  // This has to stop the test on failure, because both contours are indexed below: the base comes
  // first, the accent second.
  ASSERT_EQ(comp.contours.size(), 2u);
  // Within one subpixel: the hint maps of the composite take their sentinels from its larger box.
  EXPECT_LE(static_cast<uint64_t>(pstest::distance({comp.contours[0]}, a.contours, 1)), 1u);
  // The accent moves by (sbx + adx - asb, ady) = (40 + 150 - 20, 60) units = (17, 6) pixels at 100 ppem.
  auto shifted = acc.contours;
  // xy holds x and y in turn, in sixteenths of a pixel, so 17 and 6 pixels are 272 and 96. Both
  // shifts are whole pixels, which leaves the accent's place within the pixel grid unchanged.
  for (auto& seg : shifted[0])
    for (size_t k = 0; k < seg.xy.size(); k += 2) seg.xy[k] += 17 * 16, seg.xy[k + 1] += 6 * 16;
  EXPECT_LE(static_cast<uint64_t>(pstest::distance({comp.contours[1]}, shifted, 1)), 1u);
  // The accent's own hsbw says 300; running it as part of the composite must not replace the width
  // of 600.
  EXPECT_EQ(comp.advanceDesign, 600);
}

}  // namespace
