// Small helpers shared by the core tests: a private temporary folder and file helpers.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/pal.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace coretest {

using tsupport::exists;
using tsupport::readFile;
using tsupport::TempDir;
using tsupport::writeFile;

inline std::u16string u16(const std::string& s) {
  std::u16string r(s.size() + 1, u'\0');
  size_t n = palUtf8ToUtf16(s.data(), s.size(), r.data(), r.size());
  r.resize(n);
  return r;
}

inline std::string u8(const std::u16string& s) {
  std::string r(s.size() * 3 + 1, '\0');
  size_t n = palUtf16ToUtf8(s.data(), s.size(), r.data(), r.size());
  r.resize(n);
  return r;
}

// Output of a shell command.
inline std::string run(const std::string& cmd) { return tsupport::run(cmd); }

}  // namespace coretest
