// Blit palettes of exactly 2^indexBits entries, so no index of the source can reach past the palette.
#include <cstring>

#include "raster/rop/rop_blit.h"

namespace {
int32_t pixelBytes(int32_t dstBits) noexcept {
  switch (dstBits) {
    case 8: return 1;
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    case 48: return 6;
    default: return 0;
  }
}
bool indexBitsValid(int32_t bits) noexcept { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }
}  // namespace

uint32_t ropBlitPaletteBytes(int32_t indexBits, int32_t dstBits) noexcept {
  if (!indexBitsValid(indexBits) || pixelBytes(dstBits) == 0) return 0;
  return (1u << indexBits) * (dstBits == 48 ? 8u : 4u);
}

bool ropBlitPaletteBuild(const qzrColorValue_t* colors, uint32_t count, int32_t indexBits, int32_t dstBits,
                         uint8_t* out) noexcept {
  const uint32_t bytes = ropBlitPaletteBytes(indexBits, dstBits);
  if (bytes == 0 || out == nullptr) return false;
  std::memset(out, 0, bytes);
  const uint32_t entries = 1u << indexBits, stride = dstBits == 48 ? 8u : 4u;
  const uint32_t n = colors == nullptr ? 0 : count < entries ? count : entries;
  const uint32_t pixel = uint32_t(pixelBytes(dstBits));
  for (uint32_t i = 0; i < n; ++i) {
    // Only the channels the value holds; a value with fewer bytes than the pixel leaves the rest zero.
    const uint32_t have = uint32_t(colors[i].count) * colors[i].channelBytes();
    std::memcpy(out + i * stride, colors[i].channels.u8, have < pixel ? have : pixel);
  }
  return true;
}
