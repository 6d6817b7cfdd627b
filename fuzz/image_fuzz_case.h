// One image part of a given type under arbitrary bytes: type detection, the query and its accessors,
// a whole decode (with the alpha plane the format asks for), a window chosen from the data, and the
// row-by-row alpha check. No crash, hang or out-of-bounds access; failures end with false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/stream/stream_mem.h"
#include "image/image_part.h"
#include "raster/color_value.h"

// `decode` false stops after the query and its accessors.
inline void fuzzImagePart(const uint8_t* data, size_t size, uint32_t type, bool decode = true) {
  if (size > (1u << 20)) return;
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  auto* stream = new cmnStreamMem(const_cast<uint8_t*>(data), uint32_t(size), cmnStream::accessRead, false);
  try {
    xpsImage::TypeDetect(stream);
    xpsImage part(u"/fuzz.img", stream, type, nullptr);
    xpsImageCore& core = *part.imageCore();
    xpsImageFormat_t f{};
    xpsImageDims_t d{};
    if (core.getDimensions(part, d) && core.getPixelFormat(part, f) && f.bitsPerPixel > 0) {
      xpsImageSize_t s{};
      core.getSize(part, s);
      core.query(part);
      const uint64_t stride = (uint64_t(d.width) * uint32_t(f.bitsPerPixel) + 7) / 8;
      if (decode && stride * uint64_t(d.height) <= (16u << 20)) {
        std::vector<uint8_t> pixels(size_t(stride * d.height));
        const bool plane = (f.flags & XPSIMG_ALPHA_PLANE) != 0;
        std::vector<uint8_t> alpha(plane ? size_t(d.width) * d.height : 0);
        core.decode(part, {0, 0, d.width, d.height}, pixels.data(), pixels.size(), uint32_t(stride),
                    plane ? alpha.data() : nullptr, alpha.size(), uint32_t(d.width));
        const int32_t l = size > 0 ? data[size - 1] % d.width : 0;
        const int32_t t = size > 1 ? data[size - 2] % d.height : 0;
        core.decode(part, {l, t, d.width, d.height}, pixels.data(), pixels.size(), uint32_t(stride),
                    plane ? alpha.data() : nullptr, alpha.size(), uint32_t(d.width));
        qzrColorValue_t palette[256];
        uint32_t count = 256;
        core.getPalette(part, palette, count);
        std::vector<uint8_t> row(size_t(stride) + 16);
        core.decodeForAlphaCheck(part, row.data(), uint32_t(row.size()), nullptr,
                                 [](uint8_t*, uint32_t index, void*) { return index < 64; });
      }
    }
  } catch (const cmnException&) {
  }
  stream->release();
  cmnErrorLog::makeActive(nullptr);
}
