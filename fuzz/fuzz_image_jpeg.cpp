// JPEG image parts under arbitrary bytes: type detection, the query, a whole decode and a window chosen
// from the data. No crash, hang or out-of-bounds access; failures end with false.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream_mem.h"
#include "image/image_part.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  auto* stream = new cmnStreamMem(const_cast<uint8_t*>(data), uint32_t(size), cmnStream::accessRead, false);
  try {
    xpsImage::TypeDetect(stream);
    xpsImage part(u"/fuzz.jpg", stream, opcTypeJpeg, nullptr);
    xpsImageCore& core = *part.imageCore();
    xpsImageFormat_t f{};
    xpsImageDims_t d{};
    if (core.getDimensions(part, d) && core.getPixelFormat(part, f)) {
      const uint64_t stride = uint64_t(d.width) * uint32_t(f.bitsPerPixel) / 8;
      if (stride * uint64_t(d.height) <= (16u << 20)) {
        std::vector<uint8_t> pixels(size_t(stride * d.height));
        core.decode(part, {0, 0, d.width, d.height}, pixels.data(), pixels.size(), uint32_t(stride), nullptr, 0, 0);
        const int32_t l = size > 0 ? data[size - 1] % d.width : 0;
        const int32_t t = size > 1 ? data[size - 2] % d.height : 0;
        core.decode(part, {l, t, d.width, d.height}, pixels.data(), pixels.size(), uint32_t(stride), nullptr, 0, 0);
      }
    }
  } catch (const cmnException&) {
  }
  stream->release();
  cmnErrorLog::makeActive(nullptr);
  return 0;
}
