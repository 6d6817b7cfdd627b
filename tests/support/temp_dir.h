// A private folder under the temp folder for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tsupport {

class TempDir {
 public:
  // `prefix` names the folder ("<temp>/<prefix>XXXXXX"), so a folder left by a crash says whose it was.
  explicit TempDir(const std::string& prefix = "tovrel_test_") {
    const char* t = getenv("TMPDIR");
    std::string tmpl = std::string((t && *t) ? t : "/tmp") + "/" + prefix + "XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    m_path = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace tsupport
