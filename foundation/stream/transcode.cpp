#include "foundation/stream/transcode.h"

#include <cstring>

#include "foundation/stream/utf8_codec.h"

uint32_t cmnTranscode::encodingOf(const unsigned char* b, uint32_t n) noexcept {
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return encodingUtf8Bom;
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) return encodingUtf16;
  if (n >= 3 && b[0] != 0 && b[1] == 0 && b[2] != 0) return encodingUtf16;
  return encodingUtf8;
}

bool cmnTranscode::sniffEncoding(cmnStream* stream, uint32_t& code) noexcept {
  unsigned char b[3] = {0, 0, 0};
  uint32_t n = 0;
  if (stream == nullptr || !stream->peek(b, 3, n) || n == 0) return false;
  code = encodingOf(b, n < 3 ? n : 3);
  return true;
}

bool cmnTranscode::sniffBuffered(uint32_t& code) noexcept {
  // A fill that fails keeps what it read before; the failure stays for the first read to report.
  if (!failed() && ready(accessRead) && toReading()) ensureBuffered(3);
  unsigned char b[3] = {0, 0, 0};
  uint32_t n = m_reserved < 3 ? m_reserved : 3;
  if (n) std::memcpy(b, m_cursor, n);
  // Fewer than three bytes came: the link may offer more to a peek than a read gave.
  if (n < 3 && getLink()) {
    uint32_t more = 0;
    if (!getLink()->peek(b + n, 3 - n, more)) return false;
    n += more < 3 - n ? more : 3 - n;
  }
  if (n == 0) return false;
  code = encodingOf(b, n);
  return true;
}

void cmnTranscode::adoptBuffered(cmnTranscode& from) noexcept {
  emptyBuffer();
  const uint32_t n = from.m_reserved <= m_capacity ? from.m_reserved : static_cast<uint32_t>(m_capacity);
  if (n) std::memcpy(m_begin, from.m_cursor, n);
  m_reserved = n;
  m_readAhead = n != 0;
  m_linkEnded = from.m_linkEnded;
  m_flags |= from.m_flags & flagEnd;
  from.emptyBuffer();
}

bool cmnTranscode::fillBuffer() noexcept {
  if (!cmnStreamBuffered::fillBuffer()) return false;
  // A fill that stopped short of a full buffer had a read of nothing; with the link's end flag that
  // read was at its end.
  m_linkEnded = m_reserved < m_capacity && getLink() && getLink()->hasFlag(flagEnd);
  return true;
}

int64_t cmnTranscode::seek(int64_t offset, uint32_t origin) noexcept {
  m_linkEnded = false;
  return cmnStreamBuffered::seek(offset, origin);
}

bool cmnTranscode::ensureBuffered(uint32_t n) noexcept {
  if (m_reserved >= n) return true;
  return fillBuffer();
}

bool cmnTranscode::skipMark(const unsigned char* mark, uint32_t n) noexcept {
  if (failed()) return false;
  if (!ready(accessRead) || !toReading()) return false;
  if (!ensureBuffered(n)) return false;
  if (m_reserved >= n && std::memcmp(m_cursor, mark, n) == 0) {
    consume(n);
    m_position += n;
  }
  return true;
}

// ---- UTF-8 -------------------------------------------------------------------------------------

const char16_t* cmnTranscodeUTF8::encodingName() const noexcept { return u"utf-8"; }

bool cmnTranscodeUTF8::skipBom() noexcept {
  static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
  return skipMark(bom, 3);
}

bool cmnTranscodeUTF8::peek(void* buffer, uint32_t count, uint32_t& moved) noexcept {
  moved = 0;
  if (failed()) return false;
  if (!ready(accessRead) || !toReading()) return false;
  if (count / 2 >= m_reserved && !fillBuffer()) return false;
  for (;;) {
    uint32_t in = m_reserved;
    uint32_t out = count;
    cmnUtf8Decode(m_cursor, in, out, buffer);
    // 0 bytes would read as the end to a caller: a buffer of nothing but stray bytes is passed over,
    // as a read would pass it, and decoding goes on while the link brings more.
    if (out != 0 || in == 0 || count < 2) {
      moved = out;
      return true;
    }
    consume(in);
    m_position += in;
    const uint32_t before = m_reserved;
    if (!fillBuffer()) return false;
    if (m_reserved == before) return true;  // the link has nothing more now
  }
}

bool cmnTranscodeUTF8::read(void* buffer, uint32_t count, uint32_t& moved) noexcept {
  moved = 0;
  if (failed()) return false;
  if (!ready(accessRead) || !toReading()) return false;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  const uint32_t room = count & ~1u;
  uint32_t produced = 0;
  uint32_t consumed = 0;
  bool ok = true;
  for (;;) {
    if (m_reserved != 0) {
      uint32_t in = m_reserved;
      uint32_t made = room - produced;
      cmnUtf8Decode(m_cursor, in, made, out + produced);
      consume(in);
      consumed += in;
      produced += made;
    }
    if (room - produced < 2) break;
    // Room remains: the buffer is drained, or holds a cut sequence or a pair that does not fit. Once a
    // fill has found the link ended, another would only read nothing again, unless writes may have
    // moved the link since.
    if (m_linkEnded && !(m_access & accessWrite)) break;
    const uint32_t before = m_reserved;
    if (!fillBuffer()) {
      ok = false;
      break;
    }
    if (m_reserved == before) break;  // the fill brought nothing
  }
  m_position += consumed;
  moved = produced;
  return ok;
}

bool cmnTranscodeUTF8::write(const void* buffer, uint32_t count, uint32_t& moved) noexcept {
  moved = 0;
  if (failed()) return false;
  if (!ready(accessWrite) || !toWriting()) return false;
  const unsigned char* in = static_cast<const unsigned char*>(buffer);
  const uint32_t total = count & ~1u;
  uint32_t consumed = 0;
  uint32_t produced = 0;
  bool ok = true;
  for (;;) {
    uint32_t took = total - consumed;
    uint32_t made = freeRoom();
    cmnUtf8Encode(m_cursor + m_reserved, took, in + consumed, made);
    m_reserved += made;
    consumed += took;
    produced += made;
    if (consumed == total) break;
    // The encoder stops for want of room, or at a high surrogate whose partner comes with a later
    // write; with room for any sequence left it is the latter.
    if (freeRoom() >= 4) break;
    const uint32_t before = freeRoom();
    if (!flushBuffer()) {
      ok = false;
      break;
    }
    compact();
    if (freeRoom() == before) break;  // the flush freed nothing
  }
  m_position += produced;
  moved = consumed;
  return ok;
}

// ---- UTF-16 ------------------------------------------------------------------------------------

const char16_t* cmnTranscodeUTF16::encodingName() const noexcept { return u"utf-16"; }

bool cmnTranscodeUTF16::skipBom() noexcept {
  static const unsigned char bom[2] = {0xFF, 0xFE};
  return skipMark(bom, 2);
}

bool cmnTranscodeUTF16::peek(void* buffer, uint32_t count, uint32_t& moved) noexcept {
  return cmnStreamBuffered::peek(buffer, count, moved);
}

bool cmnTranscodeUTF16::read(void* buffer, uint32_t count, uint32_t& moved) noexcept {
  return cmnStreamBuffered::read(buffer, count, moved);
}

bool cmnTranscodeUTF16::write(const void* buffer, uint32_t count, uint32_t& moved) noexcept {
  return cmnStreamBuffered::write(buffer, count, moved);
}
