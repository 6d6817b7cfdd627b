/*
 * Remembers single-colour conversions so that a repeated request need not go to the output module.
 * convertColor looks up a key in the hash and, on a miss, asks the output and stores the answer in
 * a ColorMap. Each stored node is in the hash and on a linked list ordered by use: hits move to
 * the tail and evictions take the head, so a node must leave both before it is deleted.
 */
#include "raster/color/color_cache.h"

#include <cstring>
#include <exception>
#include <new>

#include "foundation/core/error_log.h"

ColorMap::ColorMap(const mapKey_t& key, const qzrColorValue_t& source, const qzrColorValue_t& converted) noexcept
    : m_key(key), m_source(source), m_converted(converted) {
  // The key passed in points at the caller's source value; the node must point at its own copy,
  // which lives as long as it does.
  m_key.source = &m_source;
}

bool ColorMap::match(const mapKey_t* key) {
  // Flags match one way only: the stored word must hold every requested bit but may hold more. A
  // request for 0x1 accepts a node with 0x3, not the reverse.
  return m_key.sid == key->sid && m_key.did == key->did && (key->flags & ~m_key.flags) == 0 &&
         m_key.encoding == key->encoding && m_key.count == key->count && m_source.equals(*key->source);
}

uint32_t qzrColorCache::bucketCountFor(uint32_t capacity) noexcept {
  const uint32_t eighth = capacity / 8;
  if (eighth < 32) return 16;
  uint32_t n = 32;
  while (n <= eighth / 2) n <<= 1;
  return n;
}

qzrColorCache::qzrColorCache(qzrOut* out, uint32_t capacity)
    : m_out(out), m_capacity(capacity), m_hash(bucketCountFor(capacity), "qzrColorCache::qzrColorCache") {}

qzrColorCache::~qzrColorCache() { clear(); }

void qzrColorCache::clear() noexcept {
  m_hash.clear();
  m_head = m_tail = nullptr;
}

uint32_t qzrColorCache::hashOf(const mapKey_t& key) noexcept {
  const uint8_t* b = key.source->channels.u8;
  uint32_t w1;
  std::memcpy(&w1, b + 4, 4);
  // Flags, encoding and count are left out: match accepts differing flag words, so those must
  // share a hash.
  return (uint32_t(b[0]) + b[1] + b[2] + b[3]) ^ (key.sid + key.did) ^ w1;
}

void qzrColorCache::append(ColorMap* node) noexcept {
  node->m_lruNext = nullptr;
  node->m_lruPrev = m_tail;
  if (m_tail) m_tail->m_lruNext = node;
  else m_head = node;
  m_tail = node;
}

void qzrColorCache::unlink(ColorMap* node) noexcept {
  if (node->m_lruPrev) node->m_lruPrev->m_lruNext = node->m_lruNext;
  else m_head = node->m_lruNext;
  if (node->m_lruNext) node->m_lruNext->m_lruPrev = node->m_lruPrev;
  else m_tail = node->m_lruPrev;
  node->m_lruPrev = node->m_lruNext = nullptr;
}

bool qzrColorCache::convertColor(uint32_t sid, const qzrColorValue_t& src, uint32_t did, qzrColorValue_t& dst,
                                 uint32_t* flags) {
  // The hash reads the first eight channel bytes: a copy has the unused ones zeroed, the caller's value
  // stays as it was.
  qzrColorValue_t source = src;
  // Three 8-bit channels use 3 bytes; the other 5 are zeroed so that leftovers cannot split equal
  // colours.
  const uint32_t used = uint32_t(src.count > 8 ? 8 : src.count) * src.channelBytes();
  if (used < 8) std::memset(source.channels.u8 + used, 0, 8 - used);
  const mapKey_t key{sid, did, *flags, &source, uint16_t(dst.flags & kEncodingBits), dst.count};
  const uint32_t hash = hashOf(key);

  if (ColorMap* hit = m_hash.findHashed(hash, &key)) {
    // The stored value itself is flipped, so the next request in that order needs no work.
    if ((hit->m_converted.flags ^ dst.flags) & qzrColorValue_t::flReversed) hit->m_converted.reverse();
    dst = hit->m_converted;
    unlink(hit);
    append(hit);
    return true;
  }

  const uint32_t remembered = *flags;
  bool ok = false;
  if (!m_out->colorConvert(sid, src, did, dst, flags)) {
    cmnErrorLog::Add(8, 6, 1, "qzrColorCache::convertColor", "Failed to convert colors; sid: %u, did: %u, err: %d", sid,
                     did, m_out->lastError());
    return false;
  }
  // Keeps the requested bits in the key even if the output cleared them; without them the same
  // request would fail the subset test in match.
  if ((*flags & remembered) != remembered) *flags |= remembered;
  try {
    mapKey_t made = key;
    made.flags = *flags;
    auto* node = new ColorMap(made, source, dst);
    append(node);
    m_hash.insertHashed(node, hash);
    ok = true;
  } catch (const cmnException&) {
  } catch (const std::exception& e) {
    cmnErrorLog::Add(8, 6, 1, "qzrColorCache::convertColor", "Exception - %s", e.what());
  }
  if (m_hash.count() > m_capacity && m_head) {
    ColorMap* old = m_head;
    unlink(old);
    // The hash is recomputed from the node's own key and source, so this has to come before the
    // delete.
    m_hash.removeHashed(old, hashOf(old->m_key));
    delete old;
  }
  return ok;
}
