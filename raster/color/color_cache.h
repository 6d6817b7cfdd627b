// The colour cache: recent single-colour conversions by (source profile, destination profile, flags
// word, source value, wanted encoding and count), least recently used evicted first.
#pragma once

#include <cstdint>

#include "foundation/core/hash.h"
#include "raster/color_value.h"
#include "raster/out.h"

struct mapKey_t {
  uint32_t sid;
  uint32_t did;
  uint32_t flags;                 // conversion flags word
  const qzrColorValue_t* source;  // borrowed; channel bytes past the used ones are zero
  // The destination's wanted encoding (fl8, fl16, flFloat, flScRgb) and channel count: a result in
  // one encoding never answers a request for another.
  uint16_t encoding;
  uint8_t count;
};

class ColorMap : public cmnHashNode<const mapKey_t*> {
 public:
  ColorMap(const mapKey_t& key, const qzrColorValue_t& source, const qzrColorValue_t& converted) noexcept;
  bool match(const mapKey_t* key) override;
  const mapKey_t* key() override { return &m_key; }

  ColorMap* m_lruPrev = nullptr;
  ColorMap* m_lruNext = nullptr;
  mapKey_t m_key;
  qzrColorValue_t m_source;
  qzrColorValue_t m_converted;
};

class qzrColorCache {
 public:
  static constexpr uint16_t kEncodingBits = qzrColorValue_t::fl8 | qzrColorValue_t::fl16 |
                                            qzrColorValue_t::flFloat | qzrColorValue_t::flScRgb;

  // Throws "Could not allocate buckets; cnt: %u" when the buckets cannot be had.
  qzrColorCache(qzrOut* out, uint32_t capacity);
  ~qzrColorCache();
  qzrColorCache(const qzrColorCache&) = delete;
  qzrColorCache& operator=(const qzrColorCache&) = delete;

  // `dst` says the wanted count and encoding; a hit replaces only its reversed-order flag with the
  // cached one's. False (reported) when the output fails.
  bool convertColor(uint32_t sid, const qzrColorValue_t& src, uint32_t did, qzrColorValue_t& dst, uint32_t* flags);
  void clear() noexcept;

  // 16 buckets below 256 entries, else the largest power of two not above capacity / 8.
  static uint32_t bucketCountFor(uint32_t capacity) noexcept;
  uint32_t capacity() const noexcept { return m_capacity; }
  uint32_t count() const noexcept { return m_hash.count(); }
  uint32_t bucketCount() const noexcept { return m_hash.bucketCount(); }
  // Least recently used first.
  const ColorMap* lruHead() const noexcept { return m_head; }

 private:
  static uint32_t hashOf(const mapKey_t& key) noexcept;
  void append(ColorMap* node) noexcept;
  void unlink(ColorMap* node) noexcept;

  qzrOut* m_out;  // borrowed
  uint32_t m_capacity;
  ColorMap* m_head = nullptr;  // least recent
  ColorMap* m_tail = nullptr;  // most recent
  cmnHash<ColorMap, const mapKey_t*> m_hash;
};
