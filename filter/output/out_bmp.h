// cimOutBmp: the output when no output module is found. It answers the media query as the filter's own
// media answer does (24-bit BGR at the requested resolution) and writes every band as bitmap files,
// one per plane, for inspection.
#pragma once

#include <cstdint>
#include <string>

#include "filter/output/out_base.h"

class qzrBitmap;

// Writes each plane of `band` as "<base>.<plane>.bmp"; false when a plane could not be written.
using cimBandWriter = bool (*)(const qzrBitmap& band, const std::u16string& base);
// The writer used until the raster side's own bitmap dump takes its place: planes of 1, 8 and 24 bits,
// files made privately (no link followed, owner-only).
bool cimOutWriteBandBmp(const qzrBitmap& band, const std::u16string& base) noexcept;

class cimOutBmp : public cimOutBase {
 public:
  // The printer name is not used; the stream process passes flag 1 and resolution 96.
  cimOutBmp(const char16_t* printerName, uint32_t oneBandPerSide, int32_t resolution,
            cimBandWriter writer = &cimOutWriteBandBmp) noexcept;
  ~cimOutBmp() override = default;

  // "C:\temp\job%03d.sht%02d.%d.%02d" with job, sheet, side and band counters; a band that cannot be
  // written fails with last error 6.
  bool bandDeliver(qzrBitmap& band) noexcept override;
  bool bandHeightFixed(uint32_t& height) const noexcept override;
  bool queryMedia(const cimOutPage& page, ptTicket* ticket) noexcept override;
  // The bitmap writer converts no colours of its own: a profile needs no registering, and none is refused.
  bool profileLoad(qzrColorProfile* profile) noexcept override { return profile != nullptr; }
  // The filter's own textures (24-bit sRGB only), so that pages drawn in the output format (a job that
  // asks for gray or monochrome pages) print too; any other format fails with last error 10.
  bool textureColor(uint32_t source, const qzrColorValue_t& color, uint32_t* flags, const qzrPixelFormat_t* format,
                    qzrTexture** out) noexcept override;
  bool textureImage(const qzrBitmap& image, uint32_t* flags, const qzrPixelFormat_t* format,
                    qzrTexture** out) noexcept override;
  bool sheetBegin(const cimOutPage& page, ptTicket* ticket, uint32_t copies) noexcept override;
  bool sheetEnd() noexcept override;
  bool sideEnd() noexcept override;

  bool oneBandPerSide() const noexcept { return m_oneBandPerSide != 0; }
  int32_t resolution() const noexcept { return m_resolution; }
  void setJob(uintptr_t, uint32_t jobNumber, uintptr_t) noexcept {
    m_job = jobNumber;
    m_lastError = 0;
  }
  void resetBands(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) noexcept {
    m_band = 0;
    m_lastError = 0;
  }

  // The base name of the next band's files.
  std::u16string nextBaseName() const;

 private:
  uint32_t m_job = 0;
  uint32_t m_sheet = 0;
  uint32_t m_sideCount = 0;
  uint32_t m_band = 0;
  int32_t m_resolution;
  uint32_t m_oneBandPerSide;
  cimBandWriter m_writer;
};
