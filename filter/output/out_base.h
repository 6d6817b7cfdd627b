// cimOutBase: the output object as the job pipeline drives it. The raster side sees it as qzrOut (band
// memory, band geometry, delivery); the consumer opens jobs, documents, sheets and sides on it and reads
// the side state the media query fills. Every operation here has the behaviour of an output without a
// module; cimOut (a bound module) and cimOutBmp (debug bitmaps) replace what they need.
#pragma once

#include <cstdint>
#include <vector>

#include "config/cfg_base.h"
#include "raster/out.h"
#include "raster/pixel_format.h"
#include "raster/rect.h"
#include "services/api/vyx_api.h"

class opcPackage;
class ptTicket;
class xpsPage;

// What the output object reads of a page; the consumer fills it from the page part.
struct cimOutPage {
  static constexpr uint32_t flagNoBackSide = 0x40000;  // last page of a two-sided document, no back side

  float mediaWidth = 0.0f;   // 1/96 inch, as the page's media size gives it (not turned)
  float mediaHeight = 0.0f;
  uint32_t orientation = 0;  // 0 portrait, 1 landscape, 2 reverse portrait, 3 reverse landscape
  cfgRectF imageable;        // 1/96 inch
  uint32_t pageFlags = 0;
  uint32_t contentFlags = 0;  // the page tree's content flags (text 0x800, image 0x1000, ...)
};

// The side's device geometry and formats; the media query rewrites all of it for every side.
struct cimOutSide {
  int32_t xResolution = 0;
  int32_t yResolution = 0;
  int32_t width = 0;   // device pixels
  int32_t height = 0;
  qzrRect_t printable{0, 0, 0, 0};
  int32_t inputBin = 0;      // the 16-bit bin index, sign-extended
  char mediaType[32] = {};   // narrow (UTF-8), at most 31 bytes
  uint32_t duplex = 0;       // 0 one-sided, 1 short edge, 2 long edge
  uint32_t landscape = 0;
  uint8_t mirrored = 0;
  uint8_t rotate180 = 0;
  uint8_t rotatedBacks = 0;
  qzrPixelFormat_t renderA{};
  qzrPixelFormat_t renderB{};
  qzrPixelFormat_t outputA{};
  qzrPixelFormat_t outputB{};
};

class cimOutBase : public qzrOut {
 public:
  cimOutBase() noexcept = default;
  ~cimOutBase() override = default;
  cimOutBase(const cimOutBase&) = delete;
  cimOutBase& operator=(const cimOutBase&) = delete;

  // ---- raster side (qzrOut) ----
  int32_t lastError() const noexcept override { return static_cast<int32_t>(m_lastError); }
  // A heap block aligned to 2^max(exponent, 2) bytes.
  void* bandAlloc(uint32_t bytes, uint32_t alignment) noexcept override;
  void bandFree(void* memory) noexcept override;
  bool bandHeightFixed(uint32_t& height) const noexcept override;
  bool bandHeightMultiple(uint32_t& multiple) const noexcept override;
  bool bandMemoryLimit(uint32_t& bytes) const noexcept override { return bandSizeMax(bytes); }
  bool trimAlign(uint32_t (&alignment)[4]) const noexcept override;
  bool bandDeliver(qzrBitmap& band) noexcept override;

  // ---- job side ----
  virtual void finish() noexcept { m_lastError = 0; }
  virtual bool capHeteroBanding() const noexcept { return false; }
  virtual bool capManualDuplex() const noexcept { return false; }
  virtual bool capOptBw() const noexcept { return false; }
  virtual bool capOptGray() const noexcept { return false; }
  virtual bool capRepeatDoc() const noexcept { return false; }
  virtual bool capRepeatSheet() const noexcept { return false; }
  virtual bool capBandSkip() const noexcept { return false; }
  virtual bool optionSideOrder() const noexcept { return false; }
  virtual bool capSmartCollate() const noexcept { return false; }
  virtual bool capLonePage() const noexcept { return false; }
  bool canTransformImage() const noexcept override { return false; }
  virtual bool canTrim() const noexcept { return false; }
  virtual bool documentBegin(ptTicket* ticket, uint32_t colorFlag, uint32_t copies) noexcept;
  virtual bool documentEnd(ptTicket* ticket) noexcept;
  // The cache owner registered by the colour manager (borrowed), reached by the module's cache flush.
  virtual VyxCacheOwner* cacheGet() noexcept { return nullptr; }
  virtual void adjustHints(uint32_t& /*hint*/) noexcept {}
  virtual bool jobBegin(ptTicket* ticket, uint32_t jobId, uint32_t jobFlags) noexcept;
  virtual bool jobDataWrite(const void* bytes, uint32_t count) noexcept;
  virtual bool jobEnd() noexcept;
  virtual bool notify(uint32_t kind, uintptr_t value1, uintptr_t value2) noexcept;
  virtual bool sideMediaOverride(const cimOutPage& page, ptTicket* ticket) noexcept;
  virtual void cacheSet(VyxCacheOwner* /*cache*/) noexcept {}
  virtual bool queryMedia(const cimOutPage& page, ptTicket* ticket) noexcept;
  virtual bool sheetBegin(const cimOutPage& page, ptTicket* ticket, uint32_t copies) noexcept;
  virtual bool sheetBlank(const cimOutPage& page, ptTicket* ticket, uint32_t copies) noexcept;
  virtual bool sheetEnd() noexcept;
  // `rect`: the side's content in device pixels, replaced by the rectangle the side is printed in.
  virtual bool sideBegin(const cimOutPage& page, ptTicket* ticket, uint32_t colorFlag, qzrRect_t& rect) noexcept;
  virtual bool sideBlank(const cimOutPage& page, ptTicket* ticket) noexcept;
  virtual bool sideEnd() noexcept;
  virtual void* textureAlloc(size_t size) noexcept;
  virtual void textureFree(void* block) noexcept;
  bool imageTransform(uintptr_t v1, uintptr_t v2, uintptr_t v3, uintptr_t v4, uintptr_t v5) noexcept override;
  virtual bool trimRect(const qzrRect_t& source, qzrRect_t& out) noexcept;
  // The band loop's view (raster/out.h) forwards to the output object's own queries and trim.
  bool bandCanTrim() const noexcept override { return canTrim(); }
  void bandTrimRect(const qzrRect_t& extent, qzrRect_t& band) noexcept override { trimRect(extent, band); }
  bool bandCapHetero() const noexcept override { return capHeteroBanding(); }
  bool bandCapOptGray() const noexcept override { return capOptGray(); }
  bool bandCapOptBw() const noexcept override { return capOptBw(); }
  bool bandCapSkip() const noexcept override { return capBandSkip(); }
  virtual void sideSettings() noexcept {}
  virtual bool optionAppDataHints() const noexcept { return false; }
  virtual bool bandSizeMax(uint32_t& /*bytes*/) const noexcept { return false; }
  virtual bool brushScaleDpi(uint32_t& /*dpi*/) const noexcept { return false; }
  virtual bool optionSideMediaOverride() const noexcept { return false; }
  virtual bool manualDuplexBin(uint16_t& /*bin*/) const noexcept { return false; }
  virtual bool manualDuplexReverse() const noexcept { return false; }
  virtual bool manualDuplexHoldFronts() const noexcept { return false; }
  virtual bool overstrike(float& /*value*/) const noexcept { return false; }
  virtual bool optionImageHints() const noexcept { return false; }
  virtual bool penScaleDpi(uint32_t& /*dpi*/) const noexcept { return false; }
  virtual bool optionPrintTickets() const noexcept { return false; }
  virtual bool optionModuleSideOrder() const noexcept { return false; }
  // The module's order of a document's sides (pages owned by the queue): without a module they keep theirs.
  virtual bool reorderSides(opcPackage* /*package*/, ptTicket* /*document*/, std::vector<xpsPage*>& /*queue*/) noexcept {
    return true;
  }
  virtual bool tagBits(uint32_t& /*bits*/) const noexcept { return false; }
  virtual bool thinLineHints(uint32_t& /*width*/) const noexcept { return false; }

  // The side's formats by id for the colour manager: render 8 and 11, output 10 and 13.
  const qzrPixelFormat_t* pixelFormat(uint32_t id) const noexcept override;
  bool tagPlaneBits(uint32_t& bits) const noexcept override { return tagBits(bits); }

  uint32_t lastErrorCode() const noexcept { return m_lastError; }
  const cimOutSide& side() const noexcept { return m_side; }

 protected:
  // The raster side's band formats follow the side's first formats.
  void sideFormatsChanged() noexcept {
    renderFormat = m_side.renderA;
    outputFormat = m_side.outputA;
  }
  bool succeed() noexcept {
    m_lastError = 0;
    return true;
  }

  cimOutSide m_side;
  uint32_t m_lastError = 0;  // cimOutError
};
