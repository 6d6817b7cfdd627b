// A read-only view of a stream that cannot go back: seeks before the current position fail, as on a pipe.
// Fuzz targets use it to drive the sequential (forward-only) paths over bytes held in memory.
#pragma once

#include "foundation/stream/stream_linked.h"

class ForwardOnly : public cmnStreamLinked {
 public:
  explicit ForwardOnly(cmnStream* link) : cmnStreamLinked(link, accessRead) { m_flags = 0; }
  bool peek(void* b, uint32_t n, uint32_t& moved) noexcept override { return m_link->peek(b, n, moved); }
  bool read(void* b, uint32_t n, uint32_t& moved) noexcept override {
    const bool ok = m_link->read(b, n, moved);
    if (ok && moved == 0) m_flags |= flagEnd;
    m_position = m_link->tell();
    return ok;
  }
  int64_t seek(int64_t offset, uint32_t origin) noexcept override {
    const int64_t target = origin == seekCurrent ? m_position + offset : origin == seekBegin ? offset : -1;
    if (target < m_position) return setError(errBadArgument, false), -1;
    const int64_t r = m_link->seek(target, seekBegin);
    if (r >= 0) m_position = r;
    return r;
  }
  bool write(const void* b, uint32_t n, uint32_t& moved) noexcept override { return notSupported(b, n, moved); }
};
