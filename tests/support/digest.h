// Output digests for comparing the two widths. With $TOVREL_OUTPUT_DIGESTS set, each recorded output
// appends one line (its label, size and 64-bit FNV-1a digest) to <folder>/<Suite.Test>.txt; the 64-bit
// and the 32-bit runs must write the same files (scripts/compare-digests). Without it nothing happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tsupport {

inline uint64_t fnv1a64(const void* data, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// One file open at a time: the current test's.
class DigestFile {
 public:
  static DigestFile& instance() {
    static DigestFile f;
    return f;
  }
  FILE* forTest(const std::string& dir, const std::string& test) {
    if (test != m_test || !m_file) {
      if (m_file) std::fclose(m_file);
      m_test = test;
      m_file = std::fopen((dir + "/" + test + ".txt").c_str(), "a");
    }
    return m_file;
  }
  ~DigestFile() {
    if (m_file) std::fclose(m_file);
  }

 private:
  std::string m_test;
  FILE* m_file = nullptr;
};

inline void recordOutput(const char* label, const void* data, size_t size) {
  const char* dir = std::getenv("TOVREL_OUTPUT_DIGESTS");
  if (!dir || !*dir) return;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "global";
  for (char& c : name)
    if (c == '/') c = '_';
  if (FILE* f = DigestFile::instance().forTest(dir, name))
    std::fprintf(f, "%s %zu %016llx\n", label, size, static_cast<unsigned long long>(fnv1a64(data, size)));
}

template <class Container>
void recordOutput(const char* label, const Container& c) {
  recordOutput(label, c.data(), c.size() * sizeof(*c.data()));
}

}  // namespace tsupport
