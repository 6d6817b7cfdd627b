// The texture cache: solid-colour textures the output made in its two texture formats (ids 10 and 13),
// kept under a byte budget and an optional node limit, most recently used first.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/core/hash.h"
#include "raster/color/texture.h"
#include "raster/out.h"

class qzrTextureCache {
 public:
  // Throws "Could not allocate buckets; cnt: %u" when the buckets cannot be had.
  qzrTextureCache(qzrOut* out, uint32_t budgetBytes, uint32_t nodeLimit);
  ~qzrTextureCache();
  qzrTextureCache(const qzrTextureCache&) = delete;
  qzrTextureCache& operator=(const qzrTextureCache&) = delete;

  // A texture for the colour, held for the caller until release; null when the output fails.
  qzrTexture* get(uint32_t source, const qzrColorValue_t& color, const qzrPixelFormat_t* format, uint32_t* flags);
  // Never cached; the caller releases it.
  qzrTexture* makeImageTexture(const qzrBitmap& image, const qzrPixelFormat_t* format, uint32_t* flags);
  // Ends the caller's hold: a cached texture stays in the cache, any other is deleted. Null ignored.
  void release(qzrTexture* texture) noexcept;
  bool _purge(uint32_t bytes, uint32_t nodes) noexcept;
  // Every cached texture leaves the cache: deleted, or, while still held, left to its holder's release.
  void flush() noexcept;
  void setFormats(const qzrPixelFormat_t* colorTexture, const qzrPixelFormat_t* secondTexture) noexcept;

  static uint32_t bucketCountFor(uint32_t budgetBytes, uint32_t nodeLimit) noexcept;
  uint32_t budget() const noexcept { return m_budget; }
  uint32_t nodeLimit() const noexcept { return m_limit; }
  uint64_t held() const noexcept { return m_held; }
  uint32_t count() const noexcept { return m_hash.count(); }
  uint32_t bucketCount() const noexcept { return m_hash.bucketCount(); }
  // Most recently used first.
  const std::vector<qzrTexture*>& recency() const noexcept { return m_recent; }

 private:
  bool fits(uint64_t bytes, uint32_t nodes) const noexcept;
  void evict(size_t index) noexcept;
  static uint32_t hashOf(const qzrColorValue_t* color) noexcept;
  const qzrPixelFormat_t* recordedFormat(const qzrPixelFormat_t& format) const noexcept;

  qzrOut* m_out;  // borrowed
  uint32_t m_budget;
  uint32_t m_limit;
  bool m_hasTexture = false, m_hasTexture2 = false;
  qzrPixelFormat_t m_texture{};
  qzrPixelFormat_t m_texture2{};
  uint64_t m_held = 0;
  std::vector<qzrTexture*> m_recent;
  cmnHash<qzrTexture, qzrTextureKey_t> m_hash;
};
