// The JPEG core's walks of saved markers: the Exif resolution tags and the joining of ICC chunks, on
// arbitrary marker data. Every read must stay inside the block it was given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/stream/stream_mem.h"
#include "image/image_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  // The Exif walk gets a block of its own size, so that a read past it is seen by the sanitizer.
  std::vector<uint8_t> exif(data, data + size);
  xpsImageJpeg core;
  core.parseExif(exif.data(), exif.size());
  // The data split into markers: each starts with its code byte and a 16-bit length.
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<xpsImageJpeg::Marker> markers;
  for (size_t i = 0; i + 3 <= size;) {
    const uint8_t code = data[i];
    const size_t n = std::min<size_t>(size_t(data[i + 1]) << 8 | data[i + 2], size - i - 3);
    blocks.emplace_back(data + i + 3, data + i + 3 + n);
    markers.push_back({code, nullptr, uint32_t(n)});
    i += 3 + n;
  }
  for (size_t i = 0; i < markers.size(); ++i) markers[i].data = blocks[i].data();
  auto* stream = new cmnStreamMem(nullptr, 0, cmnStream::accessRead, false);
  try {
    xpsImage part(u"/fuzz.jpg", stream, 12, nullptr);
    core.joinProfile(part, markers.data(), markers.size());
  } catch (const cmnException&) {
  }
  stream->release();
  cmnErrorLog::makeActive(nullptr);
  return 0;
}
