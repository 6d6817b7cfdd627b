// Every case of the published instruction set, built into a one-glyph font, hinted by FreeType's v35
// interpreter: the hinted points must equal the harness's, apart from the reviewed deviations.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/fonts/ttvm/asm.h"
#include "tests/fonts/ttvm/cases.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace ttvmtest {
namespace {

// Hints each case in FreeType and in the Harness and compares the resulting points. Cases that
// name a deviation are left out; the rest become JSON through caseJson, a Python script builds one
// font per case, and a single run of the tool prints all their points for parseFt to read back.
// The position in the list of compared cases ties everything together: JSON entry, font file name,
// tool argument and parsed glyph share one index. A separate test checks that the deviations named
// by cases have an entry in the text file.
std::set<std::string> deviationKeys() {
  std::ifstream in(tsupport::sourceDir() + "/tests/fonts/ttvm/deviations.txt");
  std::set<std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    // The key is the text before the first colon, so "getinfo-version: reason" gives
    // "getinfo-version"; a line without a colon adds nothing.
    if (colon != std::string::npos) keys.insert(line.substr(0, colon));
  }
  return keys;
}

TEST(TtDeviations, EveryNamedDeviationIsListed) {
  const std::set<std::string> keys = deviationKeys();
  // Checked outside the loop, so an absent file, which reads as an empty set, fails here whatever
  // the cases name.
  EXPECT_TRUE(keys.count("getinfo-version"));
  for (const Family& f : families()) {
    for (const Case& c : *f.cases) {
      if (c.deviation) {
        EXPECT_TRUE(keys.count(c.deviation)) << c.name << " names " << c.deviation;
      }
    }
  }
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    // High nibble first and two digits per byte, so 5 becomes "05" and byte boundaries survive.
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The size is not part of the JSON: ppem goes to the hinting tool on its command line instead.
// Control values stay in font units here, while the Harness scales its own copy.
std::string caseJson(const Case& c) {
  const GlyphSetup setup = setupOf(c);
  std::ostringstream o;
  o << "{\"points\": [";
  for (size_t i = 0; i < setup.points.size(); ++i)
    o << (i ? ", " : "") << "[" << setup.points[i].x << ", " << setup.points[i].y << ", " << (setup.points[i].onCurve ? 1 : 0) << "]";
  o << "], \"ends\": [";
  for (size_t i = 0; i < setup.ends.size(); ++i) o << (i ? ", " : "") << setup.ends[i];
  o << "], \"advance\": " << setup.advance << ", \"cvt\": [";
  for (size_t i = 0; i < setup.cvt.size(); ++i) o << (i ? ", " : "") << setup.cvt[i];
  const Limits& l = setup.limits;
  o << "], \"fpgm\": \"" << hex(assemble(c.fpgm)) << "\", \"prep\": \"" << hex(assemble(c.prep)) << "\", \"glyph\": \""
    << hex(glyphProgramOf(c)) << "\", \"maxp\": {\"stack\": " << l.maxStack << ", \"storage\": " << l.maxStorage
    << ", \"fdefs\": " << l.maxFunctionDefs << ", \"idefs\": " << l.maxInstructionDefs << ", \"twilight\": " << l.maxTwilight << "}}";
  return o.str();
}

struct FtGlyph {
  // Kept as text because the tool prints the word "open" when a font cannot be opened, and a
  // number otherwise.
  std::string error;
  std::vector<Point> points;
};

std::vector<FtGlyph> parseFt(const std::string& out) {
  std::vector<FtGlyph> glyphs;
  std::istringstream in(out);
  std::string word;
  while (in >> word) {
    if (word == "font") {
      // Later words fill the newest entry, so "font" has to come first in each block. Its number
      // is read and dropped, and "end" matches no branch.
      glyphs.emplace_back();
      in >> word;
    } else if (word == "error") {
      in >> glyphs.back().error;
    } else if (word == "point") {
      Point p{};
      int on = 0;
      in >> p.x >> p.y >> on;
      p.onCurve = on != 0;
      glyphs.back().points.push_back(p);
    }
  }
  return glyphs;
}

class TtFreeType : public ::testing::TestWithParam<Family> {};

TEST_P(TtFreeType, HintsLikeFreeTypeV35) {
#ifndef FT_HINT_TOOL
  GTEST_SKIP() << "FreeType is not available to this build";
#else
  const Family& family = GetParam();
  if (!family.freetype) GTEST_SKIP() << "private instructions: checked against their worked values only";
  std::vector<const Case*> compared;
  for (const Case& c : *family.cases)
    if (!c.deviation) compared.push_back(&c);
  // A family made up of deviating cases alone would otherwise pass without comparing anything.
  ASSERT_FALSE(compared.empty());
  tsupport::TempDir dir("ttvm_ft_");
  {
    std::ofstream json(dir.file("cases.json"));
    json << "[";
    for (size_t i = 0; i < compared.size(); ++i) json << (i ? ",\n" : "") << caseJson(*compared[i]);
    json << "]\n";
  }
  int status = 0;
  const std::string script = tsupport::sourceDir() + "/tests/fonts/ttvm/make_case_fonts.py";
  // The script's error output is merged into its normal output, so the assertion on the status can
  // show it.
  const std::string built = tsupport::run(tsupport::python() + " " + tsupport::quote(script) + " " + tsupport::quote(dir.file("cases.json")) +
                                              " " + tsupport::quote(dir.path()) + " 2>&1",
                                          &status);
  ASSERT_EQ(status, 0) << built;
  std::string command = FT_HINT_TOOL;
  for (size_t i = 0; i < compared.size(); ++i)
    command += " " + tsupport::quote(dir.file("case" + std::to_string(i) + ".ttf")) + " " + std::to_string(compared[i]->ppem);
  const std::vector<FtGlyph> ft = parseFt(tsupport::run(command, &status));
  ASSERT_EQ(status, 0);
  // Must hold before ft is indexed with positions from compared.
  ASSERT_EQ(ft.size(), compared.size());
  for (size_t i = 0; i < compared.size(); ++i) {
    const Case& c = *compared[i];
    SCOPED_TRACE(c.name);
    Harness h(setupOf(c));
    ASSERT_EQ(h.runAll(assemble(c.fpgm), assemble(c.prep), glyphProgramOf(c)), 0);
    // A failed load prints no points, so the error is checked ahead of the point count.
    ASSERT_EQ(ft[i].error, "0");
    // Counts the case's own points; the four phantom points that follow them in the Harness zone
    // are not compared.
    const size_t n = setupOf(c).points.size();
    ASSERT_EQ(ft[i].points.size(), n);
    for (size_t p = 0; p < n; ++p) {
      EXPECT_EQ(h.glyph().x[p], ft[i].points[p].x) << "x of point " << p;
      EXPECT_EQ(h.glyph().y[p], ft[i].points[p].y) << "y of point " << p;
      // Bit 0 alone is the on-curve flag, and the tool masks FreeType's tags the same way.
      EXPECT_EQ((h.glyph().onCurve[p] & 1) != 0, ft[i].points[p].onCurve) << "on-curve flag of point " << p;
    }
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(All, TtFreeType, ::testing::ValuesIn(families()),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ttvmtest
