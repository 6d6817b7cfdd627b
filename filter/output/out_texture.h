// Textures the module made (or the filter made in its place) as bitmaps of the rasterizer's texture
// cache. The planes are the module's: nothing is copied, and when the texture goes every block the
// module allocated for it goes back through the output object's texture release.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/color/texture.h"
#include "services/api/vyo_module.h"

class cimOutBase;

// Plane flag of a texture plane the module marked as erasure (background).
inline constexpr uint32_t kCimPlaneErased = 0x10;

// The filter's own texture records, made where no module makes them: for one 24-bit sRGB plane only
// (false for any other format). A solid colour is an immediate value; an image lends its own memory.
bool cimOwnColorRecord(const qzrPixelFormat_t* format, const qzrColorValue_t& color, VyoTexture& record) noexcept;
bool cimOwnImageRecord(const qzrPixelFormat_t* format, const qzrBitmap& image, VyoTexture& record) noexcept;

class cimTextureImage : public qzrTexture {
 public:
  cimTextureImage(cimOutBase* output, const qzrPixelFormat_t* format, const VyoTexture& record, uint32_t hint);
  ~cimTextureImage() override;

  uint32_t byteSize() const noexcept override { return sizeof(*this); }
  bool sharesStorage() const noexcept override { return m_static != 0; }
  [[noreturn]] void resize(int32_t width, int32_t height) override;

 private:
  cimOutBase* m_out;
  uint8_t m_static = 0;
  std::vector<void*> m_blocks;  // the module's blocks, released once
};

class cimTextureSolid : public qzrTexture {
 public:
  cimTextureSolid(cimOutBase* output, const qzrPixelFormat_t* format, const VyoTexture& record, uint32_t hint,
                  const qzrColorValue_t& color, uint32_t value);
  ~cimTextureSolid() override;

  uint32_t byteSize() const noexcept override { return m_size; }
  const qzrColorValue_t* colour() const noexcept override { return &m_color; }
  const uint32_t* source() const noexcept override { return &m_value; }
  bool sharesStorage() const noexcept override { return m_static != 0; }
  [[noreturn]] void resize(int32_t width, int32_t height) override;

 private:
  cimOutBase* m_out;
  uint32_t m_size;
  uint8_t m_static = 0;
  qzrColorValue_t m_color;
  uint32_t m_value;
  std::vector<void*> m_blocks;
};
