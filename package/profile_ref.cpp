/*
 * Serves size and bytes by opening the part's stream for each call and releasing it before
 * returning, so the view keeps no stream between calls. With a null part the URI is empty and both
 * stream queries answer false.
 */
#include "package/profile_ref.h"

#include "foundation/stream/stream.h"
#include "package/profile_part.h"

xpsColorProfileRef::xpsColorProfileRef(xpsProfile* part) noexcept
    : m_part(part), m_id(part ? part->standardSlot() : 0) {}

const char16_t* xpsColorProfileRef::uri() const noexcept {
  const char16_t* n = m_part ? m_part->name() : nullptr;
  return n ? n : u"";
}

bool xpsColorProfileRef::dataSize(uint32_t& size) noexcept {
  if (!m_part) return false;
  cmnStream* s = m_part->open(cmnStream::accessRead);
  if (!s) return false;
  uint64_t n = 0;
  const bool ok = s->size(n) && n <= 0xFFFFFFFFu;
  s->release();
  size = uint32_t(n);
  return ok;
}

bool xpsColorProfileRef::readData(void* buffer, uint32_t size) noexcept {
  if (!m_part) return false;
  cmnStream* s = m_part->open(cmnStream::accessRead);
  if (!s) return false;
  uint32_t done = 0;
  // From the start, whatever an earlier reader of the part left.
  bool ok = s->seek(0, cmnStream::seekBegin) == 0;
  while (ok && done < size) {
    uint32_t moved = 0;
    // A successful read that moves nothing would repeat forever, so an early end of the stream
    // counts as failure.
    ok = s->read(static_cast<uint8_t*>(buffer) + done, size - done, moved) && moved > 0;
    done += moved;
  }
  s->release();
  return ok && done == size;
}
