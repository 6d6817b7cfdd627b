// What the raster side asks of the output object: band memory, the module's band geometry, the delivery of
// finished bands, and colour, image, texture and profile services. The output object of the print pipeline
// implements it.
#pragma once
#include <cstdint>

#include "raster/pixel_format.h"
#include "raster/rect.h"

class ptTicket;
class qzrBitmap;
class qzrColorProfile;
class qzrTexture;
class xpsPage;

// The five records of one image plane handed to the output for resampling, in call order.
struct qzrXfMatrix_t {
  float m11, m12, m21, m22;  // image-to-device, translation-free
};
struct qzrXfLayout_t {
  int32_t bitsPerPixel, channels, bitsPerChannel, profileId, sampleKind;
};
struct qzrXfSource_t {
  const uint8_t* data;  // the sample at the floored top-left of the clipped viewbox
  int32_t originX, originY, stride, width, height, width2, height2;
};
struct qzrXfDestination_t {
  uint8_t* data;  // the first resampled row
  int32_t startX, startY, stride, width, height, boundsWidth, boundsHeight;
};
struct qzrXfCoverage_t {
  const int32_t* rowWords;
  const uint16_t* spans;
  int32_t firstSpan;
};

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

  // ---- what the page's band loop reads; the defaults answer for an output without a module ----
  // (Named apart from the output object's own capability queries, which these forward to.)
  // Starts and ends the side on the module; false on failure (the caller reports the last error).
  virtual bool renderBegin(xpsPage* /*page*/, ptTicket* /*ticket*/, bool /*color*/, const qzrRect_t& /*page*/) noexcept {
    return true;
  }
  virtual bool renderEnd() noexcept { return true; }
  // Bands may be trimmed to their content (capability 0x1, or 0x80 with any of 0x3C00).
  virtual bool bandCanTrim() const noexcept { return false; }
  // Adjusts the band rect to the content extent by the module's trim flags and alignment.
  virtual void bandTrimRect(const qzrRect_t& /*extent*/, qzrRect_t& /*band*/) noexcept {}
  virtual bool bandCapHetero() const noexcept { return false; }   // 0x10: formats per band
  virtual bool bandCapOptGray() const noexcept { return false; }  // 0x8
  virtual bool bandCapOptBw() const noexcept { return false; }    // 0x40
  virtual bool bandCapSkip() const noexcept { return false; }     // 0x20: empty bands may be skipped
  // The formats a band is built from: drawing, and what the module receives.
  qzrPixelFormat_t renderFormat{};
  qzrPixelFormat_t outputFormat{};

  // ---- colour, image, texture and profile operations (the colour manager's) ----
  // An output that converts nothing refuses every request; outputs override what they support.
  // `flags` is the conversion flags word (the tag word): normalised first, conversions may add bits.
  virtual void normalizeFlags(uint32_t* /*flags*/) noexcept {}
  // The output's formats by id: colour band 8, second band 11, colour texture 10, second texture 13;
  // null when it has none.
  virtual const qzrPixelFormat_t* pixelFormat(uint32_t /*id*/) const noexcept { return nullptr; }
  // True with 2, 4 or 24 when the output wants an object-tag plane.
  virtual bool tagPlaneBits(uint32_t& /*bits*/) const noexcept { return false; }
  virtual bool colorConvert(uint32_t /*sid*/, const qzrColorValue_t& /*src*/, uint32_t /*did*/,
                            qzrColorValue_t& /*dst*/, uint32_t* /*flags*/) noexcept {
    return false;
  }
  virtual bool imageConvert(const qzrBitmap& /*src*/, qzrBitmap& /*dst*/, uint32_t* /*flags*/) noexcept { return false; }
  // Whether the module takes the profile as its device override profile.
  virtual bool profileAccept(qzrColorProfile* /*profile*/) noexcept { return false; }
  virtual bool profileLoad(qzrColorProfile* /*profile*/) noexcept { return false; }
  virtual void profileUnload(qzrColorProfile* /*profile*/) noexcept {}
  // Solid and image textures in one of the output's texture formats; *out belongs to the caller.
  virtual bool textureColor(uint32_t /*source*/, const qzrColorValue_t& /*color*/, uint32_t* /*flags*/,
                            const qzrPixelFormat_t* /*format*/, qzrTexture** /*out*/) noexcept {
    return false;
  }
  virtual bool textureImage(const qzrBitmap& /*image*/, uint32_t* /*flags*/, const qzrPixelFormat_t* /*format*/,
                            qzrTexture** /*out*/) noexcept {
    return false;
  }

  // ---- image resampling by the output ----
  // Whether the output resamples image planes itself.
  virtual bool canTransformImage() const noexcept { return false; }
  // One image plane handed over for resampling: the matrix, sample layout, source, destination and
  // coverage records, in that order. False when the output declined (its last error says why).
  virtual bool imageTransform(uintptr_t /*matrix*/, uintptr_t /*layout*/, uintptr_t /*source*/,
                              uintptr_t /*destination*/, uintptr_t /*coverage*/) noexcept {
    return false;
  }
};
