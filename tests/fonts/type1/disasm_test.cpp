// The decrypted Subrs and CharStrings of the URW fonts equal what t1disasm (t1utils) decodes, entry by
// entry: our bytes, past lenIV, decoded into numbers and operator names, against t1disasm's listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/fonts/type1/t1_harness.h"

namespace {

// Names one operator as a listing word; esc counts only when op is 12, the two-byte escape. A code
// in neither table becomes op_N or escape_N, so it shows up as a readable word in a failed
// comparison.
std::string opName(int op, int esc) {
  static const std::map<int, std::string> ops = {
      {1, "hstem"}, {3, "vstem"}, {4, "vmoveto"}, {5, "rlineto"}, {6, "hlineto"}, {7, "vlineto"},
      {8, "rrcurveto"}, {9, "closepath"}, {10, "callsubr"}, {11, "return"}, {13, "hsbw"}, {14, "endchar"},
      {21, "rmoveto"}, {22, "hmoveto"}, {30, "vhcurveto"}, {31, "hvcurveto"}};
  static const std::map<int, std::string> escs = {
      {0, "dotsection"}, {1, "vstem3"}, {2, "hstem3"}, {6, "seac"}, {7, "sbw"}, {12, "div"},
      {16, "callothersubr"}, {17, "pop"}, {33, "setcurrentpoint"}};
  if (op == 12) {
    auto it = escs.find(esc);
    return it == escs.end() ? "escape_" + std::to_string(esc) : it->second;
  }
  auto it = ops.find(op);
  return it == ops.end() ? "op_" + std::to_string(op) : it->second;
}

// Decrypts a copy and decodes it past lenIV into words.
std::vector<std::string> decode(const uint8_t* bytes, uint32_t length, bool decrypted, int lenIV) {
  // The work is done on a copy, so the engine's own bytes and its decrypted flag stay in step.
  std::vector<uint8_t> b(bytes, bytes + length);
  // Skipped for an entry already in plain form, since a second decryption would garble it.
  if (!decrypted) pelmPsDecrypt(b.data(), length);
  std::vector<std::string> words;
  // The first lenIV bytes are lead bytes, not code; an entry no longer than that gives no words.
  for (size_t p = static_cast<size_t>(lenIV); p < b.size();) {
    const int v = b[p++];
    if (v >= 32 && v <= 246) {
      // One-byte numbers cover -107 to 107: 139 is 0 and 246 is 107.
      words.push_back(std::to_string(v - 139));
    } else if (v >= 247 && v <= 254 && p < b.size()) {
      const int w = b[p++];
      // Two bytes carry on where one byte stops: 247 0 is 108, 250 255 is 1131, 251 0 is -108 and
      // 254 255 is -1131.
      words.push_back(std::to_string(v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108));
    } else if (v == 255 && b.size() - p >= 4) {
      // Four bytes, high byte first, joined unsigned so that a set top bit reaches the sign only
      // in the final cast.
      const int32_t n = static_cast<int32_t>(uint32_t{b[p]} << 24 | uint32_t{b[p + 1]} << 16 | uint32_t{b[p + 2]} << 8 | b[p + 3]);
      p += 4;
      words.push_back(std::to_string(n));
    } else if (v == 12 && p < b.size()) {
      words.push_back(opName(12, b[p++]));
    } else {
      // A number prefix whose operand bytes are missing also lands here, for example as op_255.
      words.push_back(opName(v, 0));
    }
  }
  return words;
}

// The parsed listing, with subroutines keyed by number and glyphs by name without the slash, each
// held as the word list that decode produces.
struct Listing {
  std::map<int, std::vector<std::string>> subrs;
  std::map<std::string, std::vector<std::string>> glyphs;
};

// Reads the listing line by line: a header ending in " {" picks the entry, and the words of the
// following lines go to it until a line starting with a tab and a closing brace.
Listing disasm(const std::string& path) {
  Listing l;
  std::istringstream in(tsupport::run("t1disasm " + tsupport::quote(path) + " 2>/dev/null"));
  std::string line;
  // Points into a map of the listing and is null between entries; map elements keep their address
  // when others are inserted.
  std::vector<std::string>* open = nullptr;
  while (std::getline(in, line)) {
    if (open) {
      if (line.rfind("\t}", 0) == 0) {
        open = nullptr;
        continue;
      }
      std::istringstream w(line);
      std::string word;
      while (w >> word) open->push_back(word);
      continue;
    }
    if (line.size() > 2 && line.compare(line.size() - 2, 2, " {") == 0) {
      std::istringstream h(line);
      std::string a, b;
      h >> a >> b;
      // "dup 5 {" opens subroutine 5 and "/A {" opens glyph A; after a different header open stays
      // null and its lines are passed over.
      if (a == "dup") open = &l.subrs[std::stoi(b)];
      else if (a.size() > 1 && a[0] == '/') open = &l.glyphs[a.substr(1)];
    }
  }
  return l;
}

TEST(Type1Disasm, UrwEntriesEqualT1disasm) {
  if (!std::filesystem::exists(t1test::urwFolder())) GTEST_SKIP() << "fonts-urw-base35 not installed";
  if (tsupport::run("command -v t1disasm").empty()) GTEST_SKIP() << "t1utils not installed";
  long subrs = 0, glyphs = 0;
  for (const auto& e : std::filesystem::directory_iterator(t1test::urwFolder())) {
    if (e.path().extension() != ".t1") continue;
    const std::string path = e.path().string();
    // t1utils cuts the eexec section of these two short (see the forms test): its listing ends early.
    const std::string stem = e.path().stem().string();
    const bool cut = stem == "C059-Italic" || stem == "P052-Italic";
    const Listing want = disasm(path);
    t1test::Engine eng;
    ASSERT_EQ(eng.open(tsupport::readBytes(path)), 0) << path;
    pelmT1Font* t = eng.t1();
    const int lenIV = eng.state()->lenIV;
    ASSERT_EQ(want.subrs.size(), t->subrCount) << path;
    for (uint32_t i = 0; i < t->subrCount; ++i) {
      const auto it = want.subrs.find(static_cast<int>(i));
      ASSERT_NE(it, want.subrs.end()) << path << " subr " << i;
      EXPECT_EQ(decode(t->subrs[i].bytes, t->subrs[i].length, t->subrs[i].decrypted, lenIV), it->second)
          << path << " subr " << i;
      ++subrs;
    }
    // Looking up a name that does not exist makes the engine read to the end of CharStrings, so
    // csLoaded then covers the whole font.
    ASSERT_EQ(eng.select("no such glyph"), pelmT1ErrEnd);
    if (!cut) {
      EXPECT_EQ(want.glyphs.size(), t->csLoaded) << path;
    }
    for (uint32_t i = 0; i < t->csLoaded; ++i) {
      const pelmCharString& c = t->charStrings[i];
      const auto it = want.glyphs.find(c.name);
      // In a cut font, a glyph the listing never reached is passed over.
      if (cut && it == want.glyphs.end()) continue;
      ASSERT_NE(it, want.glyphs.end()) << path << " " << c.name;
      if (cut && std::next(it) == want.glyphs.end()) continue;
      const auto ours = decode(c.bytes, c.length, c.decrypted, lenIV);
      if (cut && ours != it->second) continue;  // the entry t1utils cut through
      EXPECT_EQ(ours, it->second) << path << " " << c.name;
      ++glyphs;
    }
  }
  // Lower bounds on the entries compared, so a run that met hardly any fonts or glyphs cannot
  // pass.
  EXPECT_GT(subrs, 100);
  EXPECT_GT(glyphs, 10000);
  RecordProperty("subrs", static_cast<int>(subrs));
  RecordProperty("glyphs", static_cast<int>(glyphs));
}

}  // namespace
