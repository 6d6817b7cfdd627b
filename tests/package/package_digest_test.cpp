// The digest tool against an independent python reading (ElementTree, override then default,
// case-insensitive) for generated packages in every packing mode and for Ghostscript's XPS.
#include <gtest/gtest.h>

#include <string>

#include "tests/package/package_test_util.h"

namespace {

using namespace pkgtest;

// The name ends up in the test's name, so it must be unique and without spaces or punctuation.
struct Source {
  const char* name;
  const char* args;  // make_xps.py arguments, or null for Ghostscript
};

// The interleaved case also lists the content types, the root relationships and the discard
// control part for interleaving, which are the parts the digest itself has to read.
const Source kSources[] = {
    {"plain", "--mode plain"},
    {"stored", "--mode stored"},
    {"interleaved", "--mode interleaved --interleave '[Content_Types].xml' _rels/.rels Resources/discard.dc"},
    {"ghostscript", nullptr},
};

class DigestTool : public ::testing::TestWithParam<Source> {};

TEST_P(DigestTool, MatchesPython) {
  TempDir dir;
  const std::string xps = dir.file("p.xps");
  int status = 0;
  if (GetParam().args) {
    // The arguments go through the shell as written, so the quotes around [Content_Types].xml in
    // the table keep it from being taken as a pattern.
    run("/usr/bin/python3 " + packageTool("make_xps.py") + " '" + xps + "' " + GetParam().args + " 2>&1", &status);
  } else {
    writeFile(dir.file("gs.ps"), "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Hello) show showpage\n");
    run("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=xpswrite -sOutputFile='" + xps + "' '" + dir.file("gs.ps") + "' 2>&1",
        &status);
  }
  // Without a package there is nothing to compare, so a generator that fails or is not installed
  // ends the test here.
  ASSERT_EQ(status, 0);
  // The error output is merged in, so a logged message makes the comparison with python fail even
  // when the tool exits with 0.
  const std::string ours = run("'" + std::string(PACKAGE_DIGEST_TOOL) + "' '" + xps + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << ours;
  const std::string python = run("/usr/bin/python3 " + packageTool("digest_xps.py") + " '" + xps + "' 2>&1");
  EXPECT_EQ(ours, python);
  // Equal outputs could still both say "start none"; this makes sure a start part was really
  // found.
  EXPECT_NE(ours.find("start /"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Packages, DigestTool, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
