// jxrlib (Debian's 1.2~git20170615) leaks the second codec context of every image with an interleaved
// alpha channel: ImageStrDecTerm frees the colour context only. The blocks are the library's own and
// unreachable from its callers, so the leak checker is told about exactly these allocation sites.
// Include in one file of a program only.
#pragma once

extern "C" const char* __lsan_default_suppressions() {
  return "leak:ImageStrDecInit\nleak:initLookupTables\n";
}
