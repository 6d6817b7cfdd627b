// Where tests find the source tree, the build tree and the independent tools they compare with.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tsupport {

// The environment of the test run wins (CTest sets both), else the folders this build was made in.
inline std::string sourceDir() {
  const char* s = std::getenv("TOVREL_SOURCE_DIR");
  return s && *s ? s : TOVREL_SOURCE_DIR;
}
inline std::string binaryDir() {
  const char* s = std::getenv("TOVREL_BINARY_DIR");
  return s && *s ? s : TOVREL_BINARY_DIR;
}

// Debian's own interpreter: the first python3 on PATH may be another one without Debian's packages.
inline std::string python() { return "/usr/bin/python3"; }

// The full path of a program found on PATH, or empty when there is none.
inline std::string findTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = (end > at ? dirs.substr(at, end - at) : std::string(".")) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

}  // namespace tsupport
