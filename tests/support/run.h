// Running commands from tests: the peers (python, unzip, jbigkit, mutool, ...) are programs.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tsupport {

// `s` as one single-quoted shell word, whatever it holds.
inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs a shell command and answers its standard output. *status: its exit code, or -1 when it could
// not be started or did not exit normally.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace tsupport
