// Row helpers shared by the codec cores: bit-exact copies of windows out of whole decoded rows, and a
// holder that gives an opened part stream back on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "foundation/core/error_log.h"
#include "foundation/stream/stream.h"

// Bytes of `pixels` pixels of `bits` bits, rounded up.
inline uint64_t xpsImagePackedBytes(uint64_t pixels, uint64_t bits) noexcept { return (pixels * bits + 7) / 8; }

// A codec entry's body, run so that no exception leaves the entry: a failure already reported
// (cmnException) answers false, any other exception is reported under `source` first.
template <class Body>
bool xpsImageCatching(const char* source, Body&& body) {
  try {
    return body();
  } catch (const cmnException&) {
    return false;
  } catch (const std::exception& e) {
    cmnErrorLog::Add(7, 6, 1, source, "Exception - %s", e.what());
    return false;
  }
}

// Copies `bits` bits from bit `srcBit` of `src` to bit `dstBit` of `dst`, most significant bit first.
// Byte-aligned copies are plain memcpy; the others shift. Bits of `dst` outside the range stay.
void xpsImageCopyBits(uint8_t* dst, uint64_t dstBit, const uint8_t* src, uint64_t srcBit, uint64_t bits) noexcept;

// A stream reference released when the holder goes.
class xpsImageStreamRef {
 public:
  explicit xpsImageStreamRef(cmnStream* s = nullptr) noexcept : m_s(s) {}
  xpsImageStreamRef(const xpsImageStreamRef&) = delete;
  xpsImageStreamRef& operator=(const xpsImageStreamRef&) = delete;
  ~xpsImageStreamRef() { reset(); }
  void reset(cmnStream* s = nullptr) noexcept {
    if (m_s) m_s->release();
    m_s = s;
  }
  cmnStream* get() const noexcept { return m_s; }
  cmnStream* operator->() const noexcept { return m_s; }
  explicit operator bool() const noexcept { return m_s != nullptr; }

 private:
  cmnStream* m_s;
};

// Reads exactly `count` bytes at the stream's position.
inline bool xpsImageReadExact(cmnStream* s, void* buffer, uint32_t count) noexcept {
  uint32_t got = 0;
  return s->read(buffer, count, got) && got == count;
}
