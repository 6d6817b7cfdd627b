// xpsImageTiff: the TIFF codec core. Everything goes through libtiff, over client procedures that read
// and write the part's stream, with per-handle message handlers and a cap on the library's
// allocations. It reads the first image of the file with contiguous samples, decodes windows strip by
// strip or scanline by scanline, turns 8- and 16-bit white-is-zero gray round so that 0 is black,
// hands out the colour map, runs the row-by-row alpha check and encodes.
#pragma once

#include <cstdint>

#include "image/image_part.h"

class xpsImageTiff : public xpsImageCore {
 public:
  static constexpr uint64_t kMaxSingleAlloc = 256u << 20;  // libtiff's largest single allocation

  ~xpsImageTiff() override;

  bool decode(xpsImage& part, const xpsImageRect_t& rect, uint8_t* pixels, uint64_t pixelsSize,
              uint32_t pixelsStride, uint8_t* alpha, uint64_t alphaSize, uint32_t alphaStride) override;
  bool decodeForAlphaCheck(xpsImage& part, uint8_t* rowBuffer, uint32_t rowBufferSize, void* scanRecord,
                           RowCallback rowCallback) override;
  bool encode(xpsImage& part, const uint8_t* pixels, uint32_t pixelsStride, const uint8_t* alpha,
              uint32_t alphaStride) override;
  bool getPalette(xpsImage& part, qzrColorValue_t* entries, uint32_t& count) override;
  int getPaletteCount() override { return paletteEntries; }
  bool isAlpha(xpsImage& part) override;
  bool query(xpsImage& part) override;
  bool queryInfo(xpsImage& part) override;
  uint32_t partType() const override { return 17; }

  uint16_t* palette = nullptr;  // colour map, red, green, blue per entry (malloc)
  int32_t paletteEntries = 0;
  uint16_t photometric = 0;

  struct Session;  // one libtiff handle over the part's stream
};
