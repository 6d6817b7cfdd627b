// Helpers of the package-model tests: logs, temporary folders and tools of the OPC tests, and a small
// part factory that makes this folder's part classes.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/opc/opc_test_util.h"

namespace pkgtest {

using opctest::narrow;
using opctest::run;
using opctest::sourceDir;
using opctest::TempDir;
using opctest::wide;
using opctest::writeFile;
using opctest::readFile;
using ziptest::ActiveLog;

inline std::string packageTool(const std::string& name) { return sourceDir() + "/tests/package/" + name; }

}  // namespace pkgtest

namespace pkgtest {

// A read stream over bytes that records how far reads and peeks went and how many reads were made.
class ProbeStream : public cmnStream {
 public:
  explicit ProbeStream(std::string bytes) : cmnStream(accessRead), m_bytes(std::move(bytes)) {
    m_flags |= flagRandomAccess | flagRereadable;
  }
  bool size(uint64_t& s) noexcept override {
    s = m_bytes.size();
    return true;
  }
  bool peek(void* b, uint32_t n, uint32_t& moved) noexcept override {
    moved = take(b, n);
    return true;
  }
  bool read(void* b, uint32_t n, uint32_t& moved) noexcept override {
    ++reads;
    moved = take(b, n);
    m_position += moved;
    if (moved == 0) m_flags |= flagEnd;
    return true;
  }
  int64_t seek(int64_t offset, uint32_t origin) noexcept override {
    return seekWithin(offset, origin, m_bytes.size());
  }
  bool write(const void* b, uint32_t n, uint32_t& moved) noexcept override { return notSupported(b, n, moved); }

  uint64_t furthest = 0;  // one past the last byte handed out
  uint32_t reads = 0;

 private:
  uint32_t take(void* b, uint32_t n) {
    const uint64_t at = uint64_t(m_position);
    if (at >= m_bytes.size()) return 0;
    const uint32_t k = uint32_t(std::min<uint64_t>(n, m_bytes.size() - at));
    std::memcpy(b, m_bytes.data() + at, k);
    furthest = std::max<uint64_t>(furthest, at + k);
    return k;
  }
  std::string m_bytes;
};

}  // namespace pkgtest
