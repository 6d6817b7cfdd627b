#include "foundation/stream/stream_buffered.h"

#include <cstring>

cmnStreamBuffered::cmnStreamBuffered(cmnStream* link, uint32_t access, uint32_t bufferSize, cmnBlockCache* cache)
    : cmnStreamLinked(link, access), cmnBuffer<unsigned char>(bufferSize, cache) {}

cmnStreamBuffered::~cmnStreamBuffered() = default;

bool cmnStreamBuffered::ready(uint32_t need) noexcept {
  if (m_link == nullptr) {
    setError(errNoLink, false);
    return false;
  }
  if ((m_access & need) == 0) {
    setError(errAccess, false);
    return false;
  }
  return true;
}

bool cmnStreamBuffered::toWriting() noexcept {
  if (!m_readAhead) return true;
  if (m_reserved != 0) {
    // The link stands after the read-ahead; the write belongs where the reader stopped.
    const int64_t back = -static_cast<int64_t>(m_reserved);
    if (m_link->seek(back, seekCurrent) < 0) {
      inheritError(*m_link);
      return false;
    }
  }
  emptyBuffer();
  return true;
}

bool cmnStreamBuffered::toReading() noexcept {
  while (unwritten()) {
    const uint32_t before = m_reserved;
    if (!flushBuffer()) return false;
    if (m_reserved == before) {  // the link takes nothing
      setError(errSystem, false);
      return false;
    }
  }
  return true;
}

void cmnStreamBuffered::compact() noexcept {
  if (m_cursor != m_begin) {
    if (m_reserved != 0) std::memmove(m_begin, m_cursor, m_reserved);
    m_cursor = m_begin;
  }
}

bool cmnStreamBuffered::fillBuffer() noexcept {
  if (m_link == nullptr) {
    setError(errNoLink, false);
    return false;
  }
  compact();
  while (m_reserved < m_capacity) {
    uint32_t got = 0;
    const uint32_t room = static_cast<uint32_t>(m_capacity - m_reserved);
    if (!m_link->read(m_begin + m_reserved, room, got)) {
      inheritError(*m_link);
      return false;
    }
    if (got == 0) {
      if (m_link->hasFlag(flagEnd)) m_flags |= flagEnd;
      break;
    }
    m_reserved += got > room ? room : got;
  }
  if (m_reserved != 0) m_readAhead = true;
  return true;
}

bool cmnStreamBuffered::flushBuffer() noexcept {
  if (m_link == nullptr) {
    setError(errNoLink, false);
    return false;
  }
  // A link may take part of a block and still answer true: keep writing the rest, so that close and
  // flush never report success with bytes left behind. A write that takes nothing fails the flush.
  while (unwritten()) {
    uint32_t moved = 0;
    if (!m_link->write(m_cursor, m_reserved, moved)) {
      inheritError(*m_link);
      return false;
    }
    if (moved == 0) {
      if (m_link->lastError() != errNone) inheritError(*m_link);
      else setError(errSystem, false);
      return false;
    }
    if (moved >= m_reserved) {
      emptyBuffer();
    } else {
      m_cursor += moved;
      m_reserved -= moved;
    }
  }
  return true;
}

bool cmnStreamBuffered::read(void* buffer, uint32_t count, uint32_t& moved) noexcept {
  moved = 0;
  if (failed()) return false;
  if (!ready(accessRead) || !toReading()) return false;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  uint32_t total = 0;
  bool ok = true;
  for (;;) {
    const uint32_t take = count - total < m_reserved ? count - total : m_reserved;
    if (take != 0) {
      std::memcpy(out + total, m_cursor, take);
      consume(take);
      total += take;
    }
    if (total == count) break;
    if (m_directReads && m_reserved == 0 && count - total >= m_capacity && m_link != nullptr) {
      // The buffer is empty and the rest of the request spans whole blocks: those go straight into the
      // caller's memory (the link stands where this stream does), the rest through a fill as before.
      // The block then holds the last block read, as after fills, and a seek back stays in memory alike.
      const uint32_t cap = static_cast<uint32_t>(m_capacity);
      const uint32_t want = (count - total) / cap * cap;
      const uint32_t start = total;
      bool ended = false;
      while (total - start < want) {
        uint32_t got = 0;
        const uint32_t room = want - (total - start);
        if (!m_link->read(out + total, room, got)) {
          inheritError(*m_link);
          ok = false;
          break;
        }
        if (got == 0) {
          if (m_link->hasFlag(flagEnd)) m_flags |= flagEnd;
          ended = true;
          break;
        }
        total += got > room ? room : got;
      }
      const uint32_t direct = total - start;
      if (direct != 0) {
        const uint32_t keep = direct < cap ? direct : cap;
        std::memcpy(m_begin, out + total - keep, keep);
        m_cursor = m_begin + keep;
        m_readAhead = true;
      }
      if (!ok || ended || total == count) break;
      continue;
    }
    if (!fillBuffer()) {
      ok = false;
      break;
    }
    if (m_reserved == 0) break;
  }
  m_position += total;
  moved = total;
  return ok;
}

bool cmnStreamBuffered::peek(void* buffer, uint32_t count, uint32_t& moved) noexcept {
  moved = 0;
  if (failed()) return false;
  if (!ready(accessRead) || !toReading()) return false;
  if (count >= m_reserved && !fillBuffer()) return false;
  const uint32_t take = count < m_reserved ? count : m_reserved;
  std::memcpy(buffer, m_cursor, take);
  moved = take;
  return true;
}

bool cmnStreamBuffered::write(const void* buffer, uint32_t count, uint32_t& moved) noexcept {
  moved = 0;
  if (failed()) return false;
  if (!ready(accessWrite) || !toWriting()) return false;
  const unsigned char* in = static_cast<const unsigned char*>(buffer);
  uint32_t total = 0;
  bool ok = true;
  while (total < count) {
    uint32_t room = freeRoom();
    if (room == 0) {
      if (!flushBuffer()) {
        ok = false;
        break;
      }
      compact();  // a short write leaves the rest at the data start
      room = freeRoom();
      if (room == 0) break;  // the link took nothing
    }
    const uint32_t take = count - total < room ? count - total : room;
    std::memcpy(m_cursor + m_reserved, in + total, take);
    m_reserved += take;
    total += take;
  }
  m_position += total;
  moved = total;
  return ok;
}

int64_t cmnStreamBuffered::seek(int64_t offset, uint32_t origin) noexcept {
  if (failed()) return -1;
  if (m_link == nullptr) {
    setError(errNoLink, false);
    return -1;
  }
  // Unwritten bytes go to the link first, so a seek never drops written data.
  if (unwritten() && !flushBuffer()) return -1;
  if (unwritten()) {  // the link did not take everything
    setError(errSystem, false);
    return -1;
  }
  int64_t target;
  switch (origin) {
    case seekEnd:
      return seekLink(offset, seekEnd);
    case seekCurrent:
      target = m_position + offset;
      if (target < 0) target = 0;
      break;
    case seekBegin:
      target = offset;
      break;
    default:
      setError(errBadArgument, false);
      return -1;
  }
  // Bytes still in memory span [position - consumed, position + buffered].
  const int64_t behind = consumedInBlock();
  if (target <= m_position && m_position - target <= behind) {
    const uint32_t back = static_cast<uint32_t>(m_position - target);
    m_cursor -= back;
    m_reserved += back;
    m_position = target;
    return target;
  }
  if (target > m_position && target - m_position <= static_cast<int64_t>(m_reserved)) {
    consume(static_cast<uint32_t>(target - m_position));
    m_position = target;
    return target;
  }
  return seekLink(target, seekBegin);
}

int64_t cmnStreamBuffered::seekLink(int64_t offset, uint32_t origin) noexcept {
  const int64_t answer = m_link->seek(offset, origin);
  if (answer < 0) {
    inheritError(*m_link);
    return -1;
  }
  emptyBuffer();
  m_position = answer;
  return answer;
}

bool cmnStreamBuffered::close() noexcept {
  if (m_link == nullptr) {
    cmnStream::close();
    return true;
  }
  const bool ok = flushBuffer();
  if (m_link->refCount() < 2) m_link->close();
  dropLink();
  emptyBuffer();
  cmnStream::close();
  return ok;
}

bool cmnStreamBuffered::flush() noexcept {
  if (!flushBuffer()) return false;
  return m_link->flush();
}
