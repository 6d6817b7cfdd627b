// A write-only stream that keeps what is written: the markup writer's destination in tests and tools.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/stream/stream.h"

namespace mtest {

class StringSink : public cmnStream {
 public:
  StringSink() : cmnStream(accessWrite) {}
  std::string bytes;
  bool peek(void* b, uint32_t n, uint32_t& moved) noexcept override { return notSupported(b, n, moved); }
  bool read(void* b, uint32_t n, uint32_t& moved) noexcept override { return notSupported(b, n, moved); }
  int64_t seek(int64_t, uint32_t) noexcept override {
    setError(errNotSupported, false);
    return -1;
  }
  bool write(const void* buffer, uint32_t count, uint32_t& moved) noexcept override {
    bytes.append(static_cast<const char*>(buffer), count);
    m_position += count;
    moved = count;
    return true;
  }
};

}  // namespace mtest
