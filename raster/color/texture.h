// Textures: bitmaps in the exact format a compositor writes into the band, that brushes paint through
// their coverage. Static textures are plane records over their source (no pixels copied); the output
// object makes the textures of its own texture formats and implements the same interface.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/core/hash.h"
#include "raster/bitmap.h"
#include "raster/color_value.h"
#include "raster/memory/bitmap_storage.h"
#include "raster/pixel_format.h"

struct qzrTextureKey_t {
  uint32_t source;  // a profile id for solid textures
  const qzrColorValue_t* color;
  const uint32_t* flags;
  const qzrPixelFormat_t* format;
};

// Formats are equal when their ids are, or else when every other field is.
bool qzrFormatEquals(const qzrPixelFormat_t& a, const qzrPixelFormat_t& b) noexcept;

class qzrTexture : public cmnHashNode<qzrTextureKey_t>, public virtual qzrBitmap {
 public:
  qzrTexture(uint32_t flags) noexcept : qzrBitmap(nullptr, 0, 0), m_flags(flags) {}
  ~qzrTexture() override;

  // Virtual operations of the texture part, in slot order after the destructor.
  virtual bool matches(uint32_t source, const qzrColorValue_t& color, const uint32_t* flags,
                       const qzrPixelFormat_t* format) const noexcept;
  virtual void key(qzrTextureKey_t& out) const noexcept;
  virtual uint32_t byteSize() const noexcept = 0;
  virtual const qzrColorValue_t* colour() const noexcept { return nullptr; }
  virtual const uint32_t* source() const noexcept { return nullptr; }
  virtual bool sharesStorage() const noexcept = 0;

  // The hash node's operations over the key.
  bool match(qzrTextureKey_t key) override;
  qzrTextureKey_t key() override;

  // Pattern planes below 8 bits a pixel that the module made (uniform tiles with data, not external)
  // hold their words in the module's byte order: each is copied into a block this texture owns and the
  // copy byte-swapped, once per texture; the module's tile itself is never written. Derived classes free
  // their own blocks by their own pointers, never through plane records.
  void fixLowDepthPlanes();

  bool isCached() const noexcept { return m_cached != 0; }
  uint32_t flagsWord() const noexcept { return m_flags; }
  uint32_t holds() const noexcept { return m_holds; }

 private:
  friend class qzrTextureCache;
  uint8_t m_cached = 0;
  uint32_t m_flags;
  uint32_t m_holds = 0;  // handed out by the cache and not yet given back
  bool m_fixed = false;
  std::vector<std::unique_ptr<uint8_t[]>> m_swapped;  // pattern copies made by fixLowDepthPlanes
};

// A texture over an image's planes.
class qzrTextureStaticImage : public qzrTexture, public qzrBitmapStatic {
 public:
  qzrTextureStaticImage(const qzrPixelFormat_t* format, const qzrBitmap& image, uint32_t flags);
  uint32_t byteSize() const noexcept override { return 280; }
  bool sharesStorage() const noexcept override { return true; }
  void resize(int32_t width, int32_t height) override { qzrBitmapStatic::resize(width, height); }
  void setPlaneSolid(uint32_t index, const uint8_t* value20) override { qzrBitmapStatic::setPlaneSolid(index, value20); }
};

// A 1 x 1 texture of uniform planes holding one colour.
class qzrTextureStaticSolid : public qzrTexture, public qzrBitmapStatic {
 public:
  qzrTextureStaticSolid(const qzrPixelFormat_t* format, const qzrColorValue_t& color, uint32_t flags);
  uint32_t byteSize() const noexcept override { return 280; }
  bool sharesStorage() const noexcept override { return true; }
  void resize(int32_t width, int32_t height) override { qzrBitmapStatic::resize(width, height); }
  void setPlaneSolid(uint32_t index, const uint8_t* value20) override { qzrBitmapStatic::setPlaneSolid(index, value20); }
};
