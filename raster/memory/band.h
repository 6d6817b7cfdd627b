// The band: a bitmap as wide as the page and a bounded number of rows high that walks down the page,
// over memory from the output object sized for the larger of its render and output formats.
#pragma once
#include <cstdint>

#include "raster/bitmap.h"
#include "raster/out.h"

// What the band needs of the device configuration.
struct qzrBandOptions {
  uint32_t bandMemory = 4194304;  // byte budget of one band
};

class qzrBand : public qzrBitmap {
 public:
  // Span-list positions are 16-bit: a wider page is refused (facility 7, code 4).
  qzrBand(const qzrPixelFormat_t& renderFormat, const qzrPixelFormat_t& outputFormat, const qzrRect_t& page,
          const qzrBandOptions& options, qzrOut* out);
  ~qzrBand() override;

  // The next band's page rect in `out`; true when no rows are left (the caller stops).
  bool first(qzrRect_t& out);
  bool next(qzrRect_t& out);
  void narrow(const qzrRect_t& page);
  void toRenderFormat() noexcept;
  void toOutputFormat() noexcept;
  void resize(int32_t width, int32_t height) override;

  uint32_t bandBytes() const noexcept { return m_bandBytes; }
  qzrSize_t maxSize() const noexcept { return m_max; }
  const uint8_t* memory() const noexcept { return m_memory; }
  // Gives the block up (its owner is now whoever the band was delivered to); the next rows ask the
  // output object for a new one.
  uint8_t* releaseMemory() noexcept {
    uint8_t* m = m_memory;
    m_memory = nullptr;
    return m;
  }

 private:
  void switchTo(const qzrPixelFormat_t& f) noexcept;
  uint32_t layoutIn(const qzrPixelFormat_t& f, const qzrSize_t& size) noexcept;

  uint32_t m_bandBytes = 0;
  uint8_t* m_memory = nullptr;
  qzrSize_t m_max{0, 0};
  qzrRect_t m_page;
  qzrRect_t m_walk{0, 0, 0, 0};
  qzrOut* m_out;  // borrowed
  qzrPixelFormat_t m_render;
  qzrPixelFormat_t m_output;
};
