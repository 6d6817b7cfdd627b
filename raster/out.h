// What the raster side asks of the output object: band memory, the module's band geometry and the
// delivery of finished bands. The output object of the print pipeline implements it.
#pragma once
#include <cstdint>

class qzrBitmap;

class qzrOut {
 public:
  virtual ~qzrOut() = default;
  // The module's error code of the last failed call ("err: %d").
  virtual int32_t lastError() const noexcept = 0;
  // Band memory from the module (or an aligned heap block); null on failure with the last error set.
  virtual void* bandAlloc(uint32_t bytes, uint32_t alignment) noexcept = 0;
  virtual void bandFree(void* memory) noexcept = 0;
  // The module's fixed band height (not 0, not a multiple).
  virtual bool bandHeightFixed(uint32_t& height) const noexcept = 0;
  // The multiple band heights must be made of, passed on unchanged (0 included).
  virtual bool bandHeightMultiple(uint32_t& multiple) const noexcept = 0;
  virtual bool bandMemoryLimit(uint32_t& bytes) const noexcept = 0;
  // Trimmed bands: four alignment values, the fourth the vertical alignment of the page height.
  virtual bool trimAlign(uint32_t (&alignment)[4]) const noexcept = 0;
  virtual bool bandDeliver(qzrBitmap& band) noexcept = 0;
};
