// xpsImageWmp: the HD Photo (JPEG XR) codec core, over jxrlib's decoder reading the part's stream
// through a stream record of our own. The container gives the pixel-format identifier (turned into the
// pixel format by the shared table), size, resolution and ICC profile. Windows decode through the
// library's region of interest; a separate alpha plane is decoded by the library's second pass into the
// same pixels. The alpha check decodes bands of rows with their alpha and scans it. No encoder, no
// palette.
#pragma once

#include <cstdint>

#include "image/image_part.h"

class xpsImageWmp : public xpsImageCore {
 public:
  static constexpr uint32_t kMaxProfile = 16u << 20;
  static constexpr uint64_t kAlphaBandBytes = 16u << 20;  // one band of the alpha check

  bool decode(xpsImage& part, const xpsImageRect_t& rect, uint8_t* pixels, uint64_t pixelsSize,
              uint32_t pixelsStride, uint8_t* alpha, uint64_t alphaSize, uint32_t alphaStride) override;
  // scanRecord: two bool pointers, all-or-nothing (every alpha 0 or full) and opaque (every alpha full).
  bool decodeForAlphaCheck(xpsImage& part, uint8_t* rowBuffer, uint32_t rowBufferSize, void* scanRecord,
                           RowCallback rowCallback) override;
  bool isAlpha(xpsImage& part) override;
  bool queryInfo(xpsImage& part) override;
  uint32_t partType() const override { return 18; }

  bool hasAlphaPlane = false;  // the file holds a separate (planar) alpha plane

  struct Session;  // one decoder over the part's stream
};

// The pixel formats of the HD Photo identifiers, in search order (see xpsImageCore::formatDecode).
struct xpsImageWmpFormat {
  uint8_t lastByte;
  xpsImageFormat_t format;
};
extern const xpsImageWmpFormat xpsImageWmpFormats[61];
// All identifiers share these first 15 bytes (the GUID as stored in memory).
extern const uint8_t xpsImageWmpGuidPrefix[15];
