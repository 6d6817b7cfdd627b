// Raster images over arbitrary image bytes: the native format and profile derivation, the alpha check
// (whole decode or row by row, by a memory budget the data choose), window decodes and the average
// colour of a viewbox the data choose. No crash, hang or out-of-bounds access; failures throw
// cmnException or end with false. HD Photo pixels are decoded in a helper process (see fuzz_image_wmp.cpp).
#include <cstddef>
#include <cstdint>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream_mem.h"
#include "image/raster_image.h"
#include "raster/memory/mem_mgr.h"
#include "tests/image/jxrlib_leaks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  const uint8_t last = data[size - 1];
  qzrMemMgr memory((last & 1) ? 64u : 64u << 20);
  auto* stream = new cmnStreamMem(const_cast<uint8_t*>(data), uint32_t(size), cmnStream::accessRead, false);
  try {
    const uint32_t type = xpsImage::TypeDetect(stream);
    if (type != opcTypeImageAny) {
      qzrImage image(&memory, u"/fuzz.img", stream, type, nullptr, nullptr);
      xpsImageDims_t d{};
      // Images whose decode would be large are only derived, not decoded.
      if (image.getDimensions(d) && uint64_t(d.width) * uint64_t(d.height) <= (1u << 20)) {
        image.loadFormat();
        try {
          image.isAlpha();
        } catch (const cmnException&) {
        }
        const int32_t l = (last >> 1) % d.width, t = data[size - 2] % d.height;
        try {
          image.releaseDecoded(image.loadNative({l, t, d.width, d.height}));
        } catch (const cmnException&) {
        }
        qzrImageColor_t color{};
        const float x0 = float(int8_t(data[size - 3])), y0 = float(int8_t(data[size - 4]));
        image.getAvgColor(color, {x0, y0, x0 + float(d.width), y0 + float(last % 7)}, nullptr);
        image.refreshProfile();
      } else {
        image.loadFormat();
      }
    }
  } catch (const cmnException&) {
  }
  stream->release();
  cmnErrorLog::makeActive(nullptr);
  return 0;
}
