// Raster test kit: the plain per-pixel reference of the raster-operation stretch blit, written from its
// closed forms (every destination pixel maps straight to its source pixel; no stepping, no re-use).
// Header-only, so the fuzz targets can use it without the rest of the kit.
#pragma once
#include <cstdint>

#include "raster/rect.h"
#include "raster/surface.h"

namespace rasterKit::ref {

// Pixel access for the blit's layouts: depths below 8 packed most significant bit first, deeper pixels
// depth / 8 bytes read as a little-endian number. Rows lie at data + row * stride, stride signed.
inline uint64_t ropGet(const qzrSurface_t& s, int64_t x, int64_t y) {
  const uint8_t* row = s.data + std::ptrdiff_t(y) * s.stride;
  const int32_t depth = s.bitsPerPixel;
  if (depth < 8) {
    const int64_t b = x * depth;
    return (row[b >> 3] >> (8 - depth - (b & 7))) & ((1u << depth) - 1);
  }
  uint64_t v = 0;
  for (int32_t i = depth / 8 - 1; i >= 0; --i) v = (v << 8) | row[std::ptrdiff_t(x) * (depth / 8) + i];
  return v;
}
inline void ropPut(const qzrSurface_t& s, int64_t x, int64_t y, uint64_t v) {
  uint8_t* row = s.data + std::ptrdiff_t(y) * s.stride;
  const int32_t depth = s.bitsPerPixel;
  if (depth < 8) {
    const int64_t b = x * depth;
    const int sh = int(8 - depth - (b & 7));
    const uint8_t m = uint8_t(((1u << depth) - 1) << sh);
    row[b >> 3] = uint8_t((row[b >> 3] & ~m) | ((v << sh) & m));
    return;
  }
  for (int32_t i = 0; i < depth / 8; ++i) row[std::ptrdiff_t(x) * (depth / 8) + i] = uint8_t(v >> (8 * i));
}

// The operation of a set (0 copy, 1 inverted copy, 2 D AND NOT S, 3 S OR D, 4 the code `rop`), bit by
// bit over `depth` bits. The argument set draws a code whose result depends on S and D alone (0x00, 0x11,
// ... 0xFF) from its truth table, bit 2S + D of the nibble; any other code draws nothing (false).
inline bool ropCombine(int32_t set, int32_t rop, int32_t depth, uint64_t s, uint64_t d, uint64_t& out) {
  const uint64_t all = depth >= 64 ? ~0ull : (1ull << depth) - 1;
  switch (set) {
    case 0: out = s; return true;
    case 1: out = ~s & all; return true;
    case 2: out = d & ~s; return true;
    case 3: out = d | s; return true;
    default: break;
  }
  if (rop < 0 || rop > 0xFF || (rop >> 4) != (rop & 0xF)) return false;
  out = 0;
  for (int32_t b = 0; b < depth; ++b) {
    const uint32_t sb = uint32_t(s >> b) & 1u, db = uint32_t(d >> b) & 1u;
    out |= uint64_t((uint32_t(rop) >> (2 * sb + db)) & 1u) << b;
  }
  return true;
}

// The source pixel (x, y) in the destination's format: a paletted source (8 bits or fewer with a
// palette) gives the first bytes of its entry (4 bytes apart, 8 for 48-bit destinations) as a
// little-endian number; a 16-bit source into 24 bits expands its 5-5-5 fields to floor(v * 255 / 31),
// low field first; a 32-bit source into 24 bits keeps its first three bytes; any other is the pixel.
inline uint64_t ropSourcePixel(const qzrSurface_t& src, int32_t dstBits, int64_t x, int64_t y) {
  const uint64_t v = ropGet(src, x, y);
  if (src.bitsPerPixel <= 8 && src.palette != nullptr) {
    const uint8_t* e = static_cast<const uint8_t*>(src.palette) + v * (dstBits == 48 ? 8 : 4);
    uint64_t p = 0;
    for (int32_t i = dstBits / 8 - 1; i >= 0; --i) p = (p << 8) | e[i];
    return p;
  }
  if (src.bitsPerPixel == 16 && dstBits == 24) {
    auto field = [&](int shift) { return uint64_t((v >> shift) & 31) * 255 / 31; };
    return field(0) | field(5) << 8 | field(10) << 16;
  }
  if (src.bitsPerPixel == 32 && dstBits == 24) return v & 0xFFFFFF;
  return v;
}

// One blit of a member: `rect` normalised, mirrors given as flags. Source extents: src.width and
// |src.height|.
inline void ropStretch(const qzrSurface_t& dst, const qzrSurface_t& src, const qzrRect_t& rect,
                       const qzrRect_t* clips, int32_t clipCount, int32_t set, int32_t rop, bool hMirror,
                       bool vMirror) {
  const int64_t W = int64_t(rect.right) - rect.left, H = int64_t(rect.bottom) - rect.top;
  const int64_t sw = src.width, sh = src.height < 0 ? -int64_t(src.height) : src.height;
  for (int32_t i = 0; i < clipCount; ++i) {
    const qzrRect_t& c = clips[i];
    const int64_t x0 = c.left > rect.left ? c.left : rect.left, x1 = c.right < rect.right ? c.right : rect.right;
    const int64_t y0 = c.top > rect.top ? c.top : rect.top, y1 = c.bottom < rect.bottom ? c.bottom : rect.bottom;
    for (int64_t y = y0; y < y1; ++y) {
      const int64_t sy = src.y + (vMirror ? rect.bottom - 1 - y : y - rect.top) * sh / H;
      for (int64_t x = x0; x < x1; ++x) {
        const int64_t sx = src.x + (hMirror ? x0 - rect.left + x1 - 1 - x : x - rect.left) * sw / W;
        uint64_t out;
        const uint64_t s = ropSourcePixel(src, dst.bitsPerPixel, sx, sy), d = ropGet(dst, x - dst.x, y - dst.y);
        if (!ropCombine(set, rop, dst.bitsPerPixel, s, d, out)) return;
        ropPut(dst, x - dst.x, y - dst.y, out);
      }
    }
  }
}

}  // namespace rasterKit::ref
