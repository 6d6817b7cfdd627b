// The spine walk tool against an independent python walk (zipfile and ElementTree) over generated and
// Ghostscript packages; page counts against mutool's text extraction; and a walk fed through a stream
// that cannot go back hands out its first page long before the package has been read.
#include <gtest/gtest.h>

#include <string>

#include "tests/package/package_test_util.h"

namespace {

using namespace pkgtest;

struct Source {
  const char* name;
  const char* generator;  // "make_xps.py" or "make_spine.py" with arguments; null: Ghostscript
  const char* args;
};

const Source kSources[] = {
    {"xps_plain", "make_xps.py", "--mode plain"},
    {"xps_stored", "make_xps.py", "--mode stored"},
    {"xps_interleaved", "make_xps.py",
     "--mode interleaved --interleave FixedDocumentSequence.fdseq Documents/1/FixedDocument.fdoc "
     "Documents/1/_rels/FixedDocument.fdoc.rels Documents/1/Pages/_rels/1.fpage.rels"},
    {"spine_stored", "make_spine.py", "--docs 3 --pages 7 --tickets"},
    {"spine_deflated", "make_spine.py", "--docs 2 --pages 20 --compress --tickets"},
    {"spine_interleaved", "make_spine.py", "--docs 3 --pages 25 --interleaved --per-piece 4 --tickets"},
    {"spine_interleaved_deflated", "make_spine.py", "--docs 1 --pages 40 --interleaved --compress --per-piece 3 --tickets"},
    {"ghostscript", nullptr, nullptr},
};

class SpineWalk : public ::testing::TestWithParam<Source> {
 protected:
  std::string make(TempDir& dir) {
    const std::string xps = dir.file("p.xps");
    int status = 0;
    std::string out;
    if (GetParam().generator) {
      out = run("/usr/bin/python3 " + packageTool(GetParam().generator) + " '" + xps + "' " + GetParam().args + " 2>&1",
                &status);
    } else {
      writeFile(dir.file("gs.ps"),
                "%!PS\n/Helvetica findfont 24 scalefont setfont\n"
                "72 700 moveto (One) show showpage 72 700 moveto (Two) show showpage 72 700 moveto (Three) show showpage\n");
      out = run("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=xpswrite -sOutputFile='" + xps + "' '" + dir.file("gs.ps") +
                    "' 2>&1",
                &status);
    }
    EXPECT_EQ(status, 0) << out;
    return xps;
  }
};

TEST_P(SpineWalk, MatchesPythonAndMutool) {
  TempDir dir;
  const std::string xps = make(dir);
  int status = 0;
  const std::string ours = run("'" + std::string(SPINE_WALK_TOOL) + "' '" + xps + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << ours;
  const std::string python = run("/usr/bin/python3 " + packageTool("spine_walk.py") + " '" + xps + "' 2>&1");
  EXPECT_EQ(ours, python);
  const size_t at = ours.rfind("pages ");
  ASSERT_NE(at, std::string::npos);
  const int pages = std::stoi(ours.substr(at + 6));
  EXPECT_GT(pages, 0);
  // mutool reads the same pages (its text extraction has one page element per page).
  const std::string text = run("mutool draw -F stext -o - '" + xps + "' 2>/dev/null", &status);
  if (std::string(GetParam().name).rfind("xps_", 0) != 0) {  // mutool refuses the compatibility markup
    ASSERT_EQ(status, 0);
    int count = 0;
    for (size_t p = text.find("<page "); p != std::string::npos; p = text.find("<page ", p + 1)) ++count;
    EXPECT_EQ(count, pages);
  }
}

TEST_P(SpineWalk, ForwardOnlyWalkIsTheSame) {
  TempDir dir;
  const std::string xps = make(dir);
  int status = 0;
  std::string ours = run("'" + std::string(SPINE_WALK_TOOL) + "' '" + xps + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << ours;
  std::string forward = run("'" + std::string(SPINE_WALK_TOOL) + "' --forward-only '" + xps + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << forward;
  const size_t line = forward.find("first-page-at ");
  ASSERT_NE(line, std::string::npos) << forward;
  const size_t end = forward.find('\n', line);
  long long at = 0, total = 0;
  ASSERT_EQ(std::sscanf(forward.c_str() + line, "first-page-at %lld of %lld", &at, &total), 2);
  forward.erase(line, end - line + 1);
  EXPECT_EQ(forward, ours);
  // Spooled in order, the first page comes out before the last member has arrived. (A sequence without a
  // relationships part is searched for one to the end of the package, as the spooler always writes one.)
  if (std::string(GetParam().name).rfind("spine_", 0) == 0) {
    EXPECT_LT(at * 2, total) << at << " of " << total;
  }
}

INSTANTIATE_TEST_SUITE_P(Packages, SpineWalk, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
