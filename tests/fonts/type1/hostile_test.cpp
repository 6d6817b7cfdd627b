// Truncated and hostile programs end with an error code, never a crash or a read past the font's data
// (the sanitizers watch): a small font cut at every byte in each form, a URW font cut at many places,
// PFB segments with lying lengths, and hostile counts and nesting.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fonts/type1/t1_build.h"
#include "tests/fonts/type1/t1_harness.h"

namespace {

// Opens, then selects and builds every named glyph (and a few CIDs): the codes do not matter, only
// that every path ends.
void exercise(const std::vector<uint8_t>& bytes, const std::vector<std::string>& names) {
  t1test::Engine e;
  // Each cut copy lives in its own exact-size buffer so a read past its end is seen.
  if (e.open(bytes, 30, 0.5)) return;
  for (const std::string& n : names) (void)e.glyph(n);
  if (e.state()->cidKeyed)
    for (uint32_t cid = 0; cid < 4; ++cid) (void)e.cidGlyph(cid);
}

std::vector<uint8_t> pfb(const std::vector<uint8_t>& text) {
  // Text part up to and with the eexec line, the rest binary.
  const std::string s(text.begin(), text.end());
  const size_t cut = s.find("eexec\n") + 6;
  std::vector<uint8_t> out;
  auto seg = [&](uint8_t type, size_t from, size_t n) {
    out.push_back(0x80);
    out.push_back(type);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(n >> (8 * k)));
    out.insert(out.end(), text.begin() + static_cast<long>(from), text.begin() + static_cast<long>(from + n));
  };
  seg(1, 0, cut);
  seg(2, cut, text.size() - cut);
  out.push_back(0x80);
  out.push_back(3);
  return out;
}

t1test::FontSpec smallFont(bool hex) {
  t1test::FontSpec s;
  s.hex = hex;
  s.clear = "/Weight (Bold) def /FamilyName (Perrowine) def\n";
  s.priv = "/BlueValues [-20 0 500 520] def /StdHW [50] def /StemSnapV [60 70] def\n";
  s.subrs = {"3 0 callothersubr pop pop setcurrentpoint return", "0 1 callothersubr return", "0 2 callothersubr return",
             "return"};
  s.glyphs = {{"A", "50 600 hsbw 0 20 hstem 0 0 rmoveto 500 0 rlineto 0 500 rlineto closepath endchar"},
              {"acute", "0 300 hsbw 100 600 rmoveto 100 100 rlineto -50 0 rlineto closepath endchar"},
              {"Aacute", "50 600 hsbw 0 100 0 65 194 seac"},
              {"B", "0 500 hsbw 0 0 rmoveto 1 callsubr 100 0 rmoveto 2 callsubr 20 10 rmoveto 2 callsubr 30 0 "
                    "rmoveto 2 callsubr 30 -10 rmoveto 2 callsubr 20 -10 rmoveto 2 callsubr 30 0 rmoveto 2 callsubr "
                    "30 10 rmoveto 2 callsubr 50 200 0 0 callsubr 0 100 rlineto closepath endchar"}};
  return s;
}

TEST(Type1Hostile, SmallFontCutAtEveryByte) {
  const std::vector<std::string> names = {"A", "acute", "Aacute", "B", "none"};
  for (bool hex : {false, true}) {
    const auto whole = t1test::build(smallFont(hex));
    {
      t1test::Engine e;
      ASSERT_EQ(e.open(whole), 0);
      for (const char* n : {"A", "Aacute", "B"}) EXPECT_EQ(e.glyph(n).rc, 0) << n;
    }
    const auto forms = hex ? std::vector<std::vector<uint8_t>>{whole} : std::vector<std::vector<uint8_t>>{whole, pfb(whole)};
    for (const auto& f : forms) {
      t1test::Engine e;
      ASSERT_EQ(e.open(f), 0);
      EXPECT_EQ(e.t1()->hexEexec, hex);
      EXPECT_EQ(e.glyph("Aacute").rc, 0);
    }
    for (const auto& f : forms)
      for (size_t n = 0; n < f.size(); ++n) exercise(std::vector<uint8_t>(f.begin(), f.begin() + static_cast<long>(n)), names);
  }
}

TEST(Type1Hostile, UrwFontCutInManyPlaces) {
  const std::string path = std::string(t1test::urwFolder()) + "/NimbusSans-Regular.t1";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "fonts-urw-base35 not installed";
  const auto f = tsupport::readBytes(path);
  for (size_t n = 0; n < f.size(); n += 997) exercise(std::vector<uint8_t>(f.begin(), f.begin() + static_cast<long>(n)), {"A", "z", "eacute"});
}

TEST(Type1Hostile, PfbSegmentLengths) {
  const auto good = pfb(t1test::build(smallFont(false)));
  struct Case {
    const char* name;
    uint32_t first, second;
  };
  const uint32_t firstLen = good[2] | good[3] << 8 | good[4] << 16 | uint32_t{good[5]} << 24;
  for (const Case& c : {Case{"Huge", firstLen, 0xFFFFFFFF}, Case{"Zero", firstLen, 0}, Case{"ShortFirst", 10, 50},
                        Case{"FirstPastEnd", 0xFFFFFFF0, 10}}) {
    auto b = good;
    for (int k = 0; k < 4; ++k) b[2 + k] = static_cast<uint8_t>(c.first >> (8 * k));
    const size_t second = 6 + firstLen;
    if (c.first == firstLen)
      for (int k = 0; k < 4; ++k) b[second + 2 + k] = static_cast<uint8_t>(c.second >> (8 * k));
    exercise(b, {"A", "Aacute", "B"});
  }
}

// A binary eexec section whose first byte is white space (0xF9 encrypts to a space): in a PFB file the
// section starts with its segment, so that byte is data.
TEST(Type1Hostile, PfbEexecStartingWithWhiteSpace) {
  t1test::FontSpec s = smallFont(false);
  s.eexecLead = "\xF9yzw";
  const auto text = t1test::build(s);
  ASSERT_EQ(text[std::string(text.begin(), text.end()).find("eexec\n") + 6], ' ');
  t1test::Engine e;
  ASSERT_EQ(e.open(pfb(text)), 0);
  EXPECT_EQ(e.glyph("Aacute").rc, 0);
}

TEST(Type1Hostile, HostileCountsAndNesting) {
  {
    t1test::FontSpec s = smallFont(false);
    s.charStringsSize = 65535;
    t1test::Engine e;
    EXPECT_EQ(e.open(t1test::build(s)), pelmT1ErrTableMemory);
  }
  {
    // A deep brace nesting in the clear text and a long run of openers in the Private dictionary.
    t1test::FontSpec s = smallFont(false);
    s.clear = std::string(5000, '{') + std::string(5000, '}') + "\n";
    s.priv = "/BlueValues " + std::string(3000, '[') + "\n";
    t1test::Engine e;
    EXPECT_NE(e.open(t1test::build(s)), 0);
  }
  {
    // A subroutine that calls itself.
    t1test::FontSpec s = smallFont(false);
    s.subrs = {"0 callsubr return"};
    s.glyphs = {{"A", "0 500 hsbw 0 callsubr endchar"}};
    t1test::Engine e;
    ASSERT_EQ(e.open(t1test::build(s)), 0);
    EXPECT_EQ(e.glyph("A").rc, pelmT1ErrNesting);
  }
  {
    // Empty and one-byte programs.
    for (const std::vector<uint8_t>& b : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x80}, std::vector<uint8_t>{'%'}}) {
      t1test::Engine e;
      EXPECT_NE(e.open(b), 0);
    }
  }
}

}  // namespace
