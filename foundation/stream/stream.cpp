#include "foundation/stream/stream.h"

#include <cstring>
#include <new>

cmnStream::~cmnStream() = default;

void cmnStream::abort() noexcept { setError(errAborted, true); }

bool cmnStream::resume() noexcept { return true; }

bool cmnStream::nextSegment(uint32_t) noexcept { return false; }

bool cmnStream::copyFrom(cmnStream* source, uint64_t count, uint32_t chunk) noexcept {
  if (failed()) return false;
  if (source == nullptr || chunk == 0) {
    setError(errBadArgument, false);
    return false;
  }
  if (source->failed()) {
    m_lastError = source->lastError();
    return false;
  }
  unsigned char* scratch = new (std::nothrow) unsigned char[chunk];
  if (scratch == nullptr) return false;

  // Writes what the destination takes of the n bytes at the front of the scratch; answers how many it
  // took. A writer may keep back the tail of a write (a UTF-8 writer, the high half of a surrogate pair
  // whose partner has not come yet): those bytes stay in front of the next chunk, never re-sent alone.
  auto writeSome = [this, scratch](uint32_t n, uint32_t& done) {
    done = 0;
    while (done < n) {
      uint32_t moved = 0;
      if (!write(scratch + done, n - done, moved)) return false;
      if (moved > n - done) {
        if (m_lastError == errNone) setError(errSystem, false);
        return false;
      }
      if (moved == 0) break;
      done += moved;
    }
    return true;
  };

  bool ok = true;
  uint64_t remaining = count;
  uint32_t held = 0;  // bytes read but not yet taken, at the front of the scratch
  for (;;) {
    if (count != 0 && remaining == 0) break;
    uint32_t want = chunk - held;
    if (count != 0 && remaining < want) want = static_cast<uint32_t>(remaining);
    uint32_t got = 0;
    if (!source->read(scratch + held, want, got)) {
      m_lastError = source->lastError();
      ok = false;
      break;
    }
    if (got == 0) {
      ok = (count == 0);  // a counted copy whose source ended early fails
      break;
    }
    if (got > want) got = want;
    if (count != 0) remaining -= got;
    const uint32_t n = held + got;
    uint32_t done = 0;
    if (!writeSome(n, done)) {
      ok = false;
      held = 0;
      break;
    }
    held = n - done;
    if (held != 0 && done != 0) std::memmove(scratch, scratch + done, held);
    if (held == chunk) break;  // the destination takes nothing of a whole chunk
  }
  // Bytes the destination never took fail the copy instead of being dropped silently.
  if (ok && held != 0) {
    if (m_lastError == errNone) setError(errSystem, false);
    ok = false;
  }
  delete[] scratch;
  return ok;
}

bool cmnStream::close() noexcept {
  m_flags = (m_flags | flagEnd) & ~flagClosing;
  return true;
}

bool cmnStream::suspend() noexcept { return true; }

bool cmnStream::flush() noexcept { return true; }

int64_t cmnStream::tell() noexcept { return m_position; }

int64_t cmnStream::tellSource() noexcept { return m_position; }

bool cmnStream::size(uint64_t&) noexcept {
  setError(errNotSupported, false);
  return false;
}

bool cmnStream::isValid() noexcept { return true; }

int32_t cmnStream::retain() noexcept { return ++m_refCount; }

int32_t cmnStream::release() noexcept {
  if (m_refCount <= 0) return 0;
  int32_t n = --m_refCount;
  if (n == 0) delete this;
  return n;
}

uint32_t cmnStream::setError(uint32_t code, bool markFailed) noexcept {
  m_lastError = code;
  if (markFailed) m_flags |= flagFailed;
  return code;
}

bool cmnStream::notSupported() noexcept {
  setError(errNotSupported, false);
  return false;
}

// As a peek, read or write body: a failed stream keeps its last error (an aborted one stays at 8).
bool cmnStream::notSupported(void*, uint32_t, uint32_t& moved) noexcept {
  moved = 0;
  return failed() ? false : notSupported();
}

bool cmnStream::notSupported(const void*, uint32_t, uint32_t& moved) noexcept {
  moved = 0;
  return failed() ? false : notSupported();
}

int64_t cmnStream::seekWithin(int64_t offset, uint32_t origin, uint64_t size) noexcept {
  int64_t base;
  switch (origin) {
    case seekBegin: base = 0; break;
    case seekCurrent: base = m_position; break;
    case seekEnd: base = static_cast<int64_t>(size); break;
    default:
      setError(errBadArgument, false);
      return -1;
  }
  // Compared without forming base + offset, which could overflow for a hostile offset.
  if ((offset < 0 && offset < -base) || (offset > 0 && offset > static_cast<int64_t>(size) - base)) {
    setError(errBadArgument, false);
    return -1;
  }
  m_position = base + offset;
  if (origin == seekEnd) m_flags |= flagEnd;
  return m_position;
}

void cmnStream::inheritError(const cmnStream& inner) noexcept {
  m_lastError = inner.lastError();
  if (inner.failed()) m_flags |= flagFailed;
}

cmnProgress::~cmnProgress() = default;

void cmnProgress::progress(uint32_t) noexcept {}
