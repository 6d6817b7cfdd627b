// xpsImagePng: the PNG codec core. The query walks the chunks itself (IHDR, tRNS, PLTE, pHYs, iCCP,
// the profile inflated with zlib); decodes, the row-by-row alpha check and the encoder go through
// libpng. Transparency from tRNS is delivered in the caller's separate alpha plane.
#pragma once

#include <cstdint>

#include "image/image_part.h"

class cmnStream;

class xpsImagePng : public xpsImageCore {
 public:
  // Hostile-file bounds: a compressed profile, its inflated size, and any chunk libpng keeps.
  static constexpr uint32_t kMaxCompressedProfile = 1u << 20;
  static constexpr uint32_t kMaxProfile = 16u << 20;

  ~xpsImagePng() override;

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
  uint32_t partType() const override { return 14; }

  // Positions the stream at the data of the first chunk of `type`; true with length 0 when absent.
  static bool jumpToChunk(cmnStream* stream, const char type[4], uint32_t& length);
  // Replaces profile with the inflated iCCP profile (none when the file has no iCCP).
  bool readIccProfile(cmnStream* stream);
  bool fillAlphaPlane(xpsImage& part, cmnStream* stream, const xpsImageRect_t& rect, const uint8_t* pixels,
                      uint64_t pixelsSize, uint32_t pixelsStride, uint8_t* alpha, uint64_t alphaSize,
                      uint32_t alphaStride);

  uint8_t* palette = nullptr;  // PLTE entries, 3 bytes each (malloc)
  int32_t paletteEntries = 0;
  uint8_t* transparency = nullptr;  // tRNS of a palette image (malloc)
  uint32_t transparencyLength = 0;

  struct Session;  // one libpng read or write: its records, the stream, the jump target
};
