// Helpers of the OPC tests: fixtures packed by python or written by Ghostscript, rendering by mutool.
#pragma once

#include <unistd.h>

#include <string>

#include "tests/opc/package_tool.h"
#include "tests/support/peers.h"
#include "tests/zip/zip_test_util.h"

namespace opctest {

using ziptest::ActiveLog;
using ziptest::readFile;
using ziptest::run;
using ziptest::TempDir;
using ziptest::writeFile;

using tsupport::sourceDir;
inline std::string toolPath(const std::string& name) { return sourceDir() + "/tests/opc/" + name; }

// Packs tests/data/opc/<folder> with pack_opc.py; interleaved and lastpiece modes split a fixed set of parts.
inline bool packFixture(const std::string& folder, const std::string& out, const std::string& mode) {
  std::string parts;
  if (mode == "interleaved")
    parts = " Documents/1/Pages/1.fpage Documents/1/FixedDocument.fdoc _rels/.rels Resources/shapes.dict";
  else if (mode == "lastpiece")
    parts = " Documents/1/Pages/2.fpage Documents/1/_rels/FixedDocument.fdoc.rels";
  int status = 0;
  run("/usr/bin/python3 " + toolPath("pack_opc.py") + " '" + sourceDir() + "/tests/data/opc/" + folder + "' '" + out +
          "' " + mode + parts + " 2>&1",
      &status);
  return status == 0;
}

// Two pages of text in Debian's URW fonts and some vector graphics, through Ghostscript's xpswrite.
inline bool ghostscriptXps(const TempDir& dir, const std::string& out) {
  const std::string ps = dir.file("gs.ps");
  writeFile(ps,
            "%!PS\n/Helvetica findfont 24 scalefont setfont\n72 700 moveto (Hello OPC, page one) show\n"
            "0.2 0.4 0.8 setrgbcolor 72 500 200 100 rectfill showpage\n"
            "/Times-Roman findfont 30 scalefont setfont\n72 600 moveto (Second page in Times) show\n"
            "1 0 0 setrgbcolor 100 100 moveto 300 300 lineto 5 setlinewidth stroke showpage\n");
  int status = 0;
  run("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=xpswrite -sOutputFile='" + out + "' '" + ps + "' 2>&1", &status);
  return status == 0;
}

// Renders every page to PNG and answers the files' bytes, page by page; empty on failure.
inline std::string renderPages(const std::string& xps, const std::string& prefix) {
  int status = 0;
  run("mutool draw -q -r 48 -o '" + prefix + "-%d.png' '" + xps + "' 2>/dev/null", &status);
  if (status != 0) return {};
  std::string all;
  int pages = 0;
  for (int i = 1;; ++i) {
    const std::string file = prefix + "-" + std::to_string(i) + ".png";
    if (access(file.c_str(), R_OK) != 0) break;
    const std::string page = readFile(file);
    if (page.empty()) break;
    all += "page " + std::to_string(i) + ":" + std::to_string(page.size()) + "\n" + page;
    ++pages;
  }
  return pages >= 2 ? all : std::string();
}

}  // namespace opctest
