// Shared pieces of the codec-core tests: an active error log, a byte stream whose reads or writes can
// fail from a given offset, parts over it, corpora made by a script in each test process's own folder,
// and bit-exact window comparison.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/stream/stream.h"
#include "image/image_part.h"
#include "tests/support/temp_dir.h"

namespace imgtest {

struct Log {
  Log() : log(nullptr, 256) { cmnErrorLog::makeActive(&log); }
  ~Log() { cmnErrorLog::makeActive(nullptr); }
  std::string texts() const {
    std::string all;
    for (uint32_t i = 0; i < log.count(); ++i) all += std::string(log.event(i).text) + "\n";
    return all;
  }
  bool has(const std::string& text) const { return texts().find(text) != std::string::npos; }
  cmnErrorLog log;
};

inline std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
inline void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A stream over bytes, readable and writable; reads fail from byte `failAt` on, writes from `failWriteAt`.
class BytesStream : public cmnStream {
 public:
  explicit BytesStream(std::string bytes)
      : cmnStream(cmnStream::accessRead | cmnStream::accessWrite), m_bytes(std::move(bytes)) {}
  bool write(const void* buffer, uint32_t count, uint32_t& moved) noexcept override {
    moved = 0;
    if (m_pos + count > m_failWriteAt) return false;
    if (m_bytes.size() < m_pos + count) m_bytes.resize(size_t(m_pos + count));
    std::memcpy(m_bytes.data() + m_pos, buffer, count);
    m_pos += count;
    moved = count;
    return true;
  }
  bool peek(void*, uint32_t, uint32_t& moved) noexcept override { return moved = 0, false; }
  bool read(void* buffer, uint32_t count, uint32_t& moved) noexcept override {
    moved = 0;
    if (m_pos >= m_failAt) return false;
    uint64_t n = std::min<uint64_t>(count, m_bytes.size() > m_pos ? m_bytes.size() - m_pos : 0);
    n = std::min<uint64_t>(n, m_failAt - m_pos);
    std::memcpy(buffer, m_bytes.data() + m_pos, size_t(n));
    m_pos += n;
    moved = uint32_t(n);
    return true;
  }
  int64_t seek(int64_t offset, uint32_t origin) noexcept override {
    const int64_t base = origin == seekBegin ? 0 : origin == seekCurrent ? int64_t(m_pos) : int64_t(m_bytes.size());
    if (base + offset < 0 || base + offset > int64_t(m_bytes.size())) return -1;
    m_pos = uint64_t(base + offset);
    return int64_t(m_pos);
  }
  int64_t tell() noexcept override { return int64_t(m_pos); }
  bool size(uint64_t& s) noexcept override { return s = m_bytes.size(), true; }
  const std::string& bytes() const { return m_bytes; }
  uint64_t m_failAt = ~uint64_t(0);
  uint64_t m_failWriteAt = ~uint64_t(0);

 private:
  std::string m_bytes;
  uint64_t m_pos = 0;
};

// A part of `type` over a local stream holding `bytes`; `stream` (optional) borrows that stream.
inline std::unique_ptr<xpsImage> makePart(const std::string& bytes, uint32_t type, uint64_t failAt = ~uint64_t(0),
                                          BytesStream** stream = nullptr) {
  auto* s = new BytesStream(bytes);
  s->m_failAt = failAt;
  auto part = std::make_unique<xpsImage>(u"/Images/a.img", s, type, nullptr);
  if (stream) *stream = s;
  s->release();
  return part;
}

// A folder of files written by `script` for this test process (CTest runs each TEST as its own process
// and several at once: a shared folder would be rewritten while another process reads it).
class ScriptCorpus {
 public:
  ScriptCorpus(const std::string& prefix, const std::string& script) : m_dir(prefix) {
    const std::string cmd =
        "/usr/bin/python3 " + std::string(TOVREL_SOURCE_DIR) + "/tests/image/" + script + " " + m_dir.path();
    m_ok = std::system(cmd.c_str()) == 0;
  }
  bool ok() const { return m_ok; }
  const std::string& dir() const { return m_dir.path(); }
  std::string file(const std::string& name) const { return m_dir.file(name); }
  std::string bytes(const std::string& name) const { return readAll(m_dir.file(name)); }
  std::vector<std::vector<std::string>> manifest() const {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(bytes("manifest.txt"));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::vector<std::string> row;
      std::string w;
      while (words >> w) row.push_back(w);
      if (!row.empty()) rows.push_back(row);
    }
    return rows;
  }

 private:
  tsupport::TempDir m_dir;
  bool m_ok = false;
};

// Bit `bit` of a row, most significant first.
inline unsigned bitAt(const uint8_t* row, uint64_t bit) { return (row[bit / 8] >> (7 - (bit & 7))) & 1u; }

// Bits of window rows (in `got`, stride `stride`) that differ from the whole-image rows of `want`.
inline uint64_t windowMismatches(const uint8_t* got, uint64_t stride, const std::string& want, uint64_t wantStride,
                                 uint32_t bpp, const xpsImageRect_t& r) {
  const auto* w = reinterpret_cast<const uint8_t*>(want.data());
  const uint64_t bits = uint64_t(r.right - r.left) * bpp;
  uint64_t bad = 0;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t* g = got + uint64_t(y - r.top) * stride;
    const uint8_t* x = w + uint64_t(y) * wantStride;
    if (bpp % 8 == 0 && std::memcmp(g, x + uint64_t(r.left) * bpp / 8, size_t(bits / 8)) == 0) continue;
    for (uint64_t i = 0; i < bits; ++i) bad += bitAt(g, i) != bitAt(x, uint64_t(r.left) * bpp + i);
  }
  return bad;
}

// Windows on every edge of a w x h image, the whole image first.
inline std::vector<xpsImageRect_t> edgeWindows(int32_t w, int32_t h) {
  std::vector<xpsImageRect_t> all = {{0, 0, w, h},
                                     {0, 0, 1, 1},
                                     {w - 1, h - 1, w, h},
                                     {0, h / 2, w, h},
                                     {0, 0, w, (h + 1) / 2},
                                     {w / 3, 0, w, h},
                                     {0, 0, (w + 1) / 2, h},
                                     {w / 4, h / 4, w - w / 4, h - h / 4},
                                     {w - 1, 0, w, h},
                                     {1, h - 1, w, h}};
  std::vector<xpsImageRect_t> ok;
  for (const xpsImageRect_t& r : all)
    if (r.left < r.right && r.top < r.bottom) ok.push_back(r);
  return ok;
}

}  // namespace imgtest
