// Compositing test kit: a plain per-pixel reference of every compositing kernel, written from the
// source-over model and each kernel's case table (product order, skips, shortcuts), and a scene builder
// that lays out exactly sized source, mask and stencil windows (so reading outside them trips the
// address sanitizer) and guarded destination planes. Header-only: the tests and the fuzz target share it.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "raster/composite/composite_kernels.h"
#include "raster/rect.h"

namespace cmpRef {

// ---- the arithmetic, as the model writes it ---------------------------------------------------------
inline uint32_t div255(uint32_t x, uint32_t y) {
  const uint32_t t = x * y;
  return (t + (t >> 8) + 128) >> 8;
}
inline uint32_t div65535(uint32_t x, uint32_t y) {
  const uint32_t t = x * y;
  return ((t + (t >> 16) + 32768u) >> 16) & 0xFFFF;
}
inline uint32_t div65025(uint32_t x, uint32_t y, uint32_t z) {
  const uint32_t t = x * y * z;
  return (t + (t >> 7) + 32768u) >> 16;
}
// Signed scRGB term: the 16-bit result of the logical-shift product, read as the value it stands for.
inline int32_t div65535Signed(int32_t x, uint32_t y) {
  const uint32_t r = div65535(uint32_t(x), y);
  if (x < 0) return r >= 32768 ? int32_t(r) - 65536 : int32_t(r);
  return int32_t(r);
}

// ---- kernels under test -------------------------------------------------------------------------------
enum class Family {
  MonoSolidRect,      // cmpSolidRect8/16 [Mask]
  MonoSolidStencil,   // cmpSolidStencil[Ofs]8/16 [Mask]
  MonoImageStencil,   // cmpImageStencil[Ofs]8/16 [Mask]
  MonoImageRect,      // cmpImageRect8/16 [Mask]; index 1: no source
  SolidRect24,        // cmpSolidRect24, by index
  SolidRect48,        // cmpSolidRect48 [Mask]
  SolidStencil24,     // cmpSolidStencil24 (aligned), by index
  SolidStencilOfs24,  // cmpSolidStencilOfs24, by index
  SolidStencil48,     // cmpSolidStencil[Ofs]48 [Mask]
  ImageRect24,        // cmpImageRect24, by index
  ImageStencilOfs24,  // cmpImageStencilOfs24, by index
  ImageStencil24,     // cmpImageStencil24 (aligned), by index
  ImageRect48,        // cmpImageRect48, by index
  ImageStencil48,     // cmpImageStencil48 (aligned), by index
  ImageStencilOfs48,  // cmpImageStencilOfs48, by index
};
enum class Walk { Rect, Aligned, Offset };

struct Window {  // a source-side window: exactly the bytes it must hold, so reads past it are caught
  std::vector<uint8_t> bytes;
  int32_t stride = 0;
  bool present = false;
  uint8_t* data() { return present ? bytes.data() : nullptr; }
  uint8_t* at(int32_t x, int32_t y, int32_t bytesPerSample) {
    return bytes.data() + std::ptrdiff_t(y) * stride + std::ptrdiff_t(x) * bytesPerSample;
  }
};

struct DstPlane {  // a destination plane with guard bytes around and between rows
  static constexpr uint8_t kGuard = 0x5A;
  static constexpr int32_t kOuter = 32;
  int32_t width = 0, height = 0, bytesPerPixel = 1, rowBytes = 0, stride = 0;
  std::vector<uint8_t> buf;
  bool present = false;
  void make(int32_t w, int32_t h, int32_t bpp, int32_t pad) {
    width = w, height = h, bytesPerPixel = bpp;
    rowBytes = (w * bpp + 3) & ~3;
    stride = rowBytes + pad;
    buf.assign(size_t(2 * kOuter + stride * h), kGuard);
    present = true;
  }
  uint8_t* data() { return present ? buf.data() + kOuter : nullptr; }
  uint8_t* at(int32_t x, int32_t y) { return buf.data() + kOuter + std::ptrdiff_t(y) * stride + x * bytesPerPixel; }
  std::string guardDamage() const {
    for (size_t i = 0; i < buf.size(); ++i) {
      const bool inRow = i >= size_t(kOuter) && i < size_t(kOuter + stride * height) &&
                         int32_t((i - kOuter) % size_t(stride)) < rowBytes;
      if (!inRow && buf[i] != kGuard) return "guard byte " + std::to_string(i) + " changed";
    }
    return {};
  }
};

struct Entry {
  std::string name;
  Family family;
  int depth;      // 8, 16, 24, 48
  Walk walk;
  bool mask;      // kernels with a fixed form; indexed ones take it from the index
  int index;      // case index, -1 for kernels without one
  bool viaTable;  // call the table entry rather than the kernel's own dispatch
  bool simd = false;  // with viaTable: the entry of the SSE2 table
};

struct Scene {
  qzrRect_t rect{};
  qzrPoint_t origin{};
  DstPlane dst, dstAlpha;
  Window stencil, src, srcAlpha, mask;
  bool uniform = false;  // srcAlpha is one value, stride 0
  uint32_t opacity = 0;  // the argument, high bits included
  int32_t premultiplied = 1;
  uint16_t colour[3] = {};  // solid colour (bytes in the low 8 bits for 24-bit kernels)
  uint32_t value = 0;       // single-channel solid value, or the solid kernels' source alpha value
};

inline bool indexed(Family f) {
  return f == Family::SolidRect24 || f == Family::SolidStencil24 || f == Family::SolidStencilOfs24 ||
         f == Family::ImageRect24 || f == Family::ImageStencilOfs24 || f == Family::ImageStencil24 ||
         f == Family::ImageRect48 || f == Family::ImageStencil48 || f == Family::ImageStencilOfs48;
}

// Every kernel and, for the five-flag kernels, every case index they form, once through the kernel and
// once through its table entry.
inline std::vector<Entry> entries() {
  std::vector<Entry> e;
  for (int d : {8, 16})
    for (bool m : {false, true}) {
      const std::string D = std::to_string(d), M = m ? "Mask" : "";
      e.push_back({"cmpSolidRect" + D + M, Family::MonoSolidRect, d, Walk::Rect, m, -1, false});
      e.push_back({"cmpSolidStencil" + D + M, Family::MonoSolidStencil, d, Walk::Aligned, m, -1, false});
      e.push_back({"cmpSolidStencilOfs" + D + M, Family::MonoSolidStencil, d, Walk::Offset, m, -1, false});
      e.push_back({"cmpImageStencil" + D + M, Family::MonoImageStencil, d, Walk::Aligned, m, -1, false});
      e.push_back({"cmpImageStencilOfs" + D + M, Family::MonoImageStencil, d, Walk::Offset, m, -1, false});
      e.push_back({"cmpImageRect" + D + M, Family::MonoImageRect, d, Walk::Rect, m, 0, false});
      e.push_back({"cmpImageRect" + D + M + " no source", Family::MonoImageRect, d, Walk::Rect, m, 1, false});
    }
  for (bool m : {false, true}) {
    const std::string M = m ? "Mask" : "";
    e.push_back({"cmpSolidRect48" + M, Family::SolidRect48, 48, Walk::Rect, m, -1, false});
    e.push_back({"cmpSolidStencil48" + M, Family::SolidStencil48, 48, Walk::Aligned, m, -1, false});
    e.push_back({"cmpSolidStencilOfs48" + M, Family::SolidStencil48, 48, Walk::Offset, m, -1, false});
  }
  for (bool table : {false, true}) {
    const std::string how = table ? " body " : " index ";
    for (int i = 0; i < 16; i += 2) {
      e.push_back({"cmpSolidRect24" + how + std::to_string(i), Family::SolidRect24, 24, Walk::Rect, false, i, table});
      e.push_back({"cmpSolidStencilOfs24" + how + std::to_string(i), Family::SolidStencilOfs24, 24, Walk::Offset,
                   false, i, table});
    }
    for (int i = 0; i < 32; i += 2)
      e.push_back({"cmpSolidStencil24" + how + std::to_string(i), Family::SolidStencil24, 24, Walk::Aligned, false, i,
                   table});
    for (int i = 0; i < 32; ++i) {
      e.push_back({"cmpImageRect24" + how + std::to_string(i), Family::ImageRect24, 24, Walk::Rect, false, i, table});
      e.push_back({"cmpImageStencilOfs24" + how + std::to_string(i), Family::ImageStencilOfs24, 24, Walk::Offset,
                   false, i, table});
      e.push_back({"cmpImageStencil24" + how + std::to_string(i), Family::ImageStencil24, 24, Walk::Aligned, false,
                   i, table});
      e.push_back({"cmpImageRect48" + how + std::to_string(i), Family::ImageRect48, 48, Walk::Rect, false, i, table});
      e.push_back({"cmpImageStencil48" + how + std::to_string(i), Family::ImageStencil48, 48, Walk::Aligned, false,
                   i, table});
      e.push_back({"cmpImageStencilOfs48" + how + std::to_string(i), Family::ImageStencilOfs48, 48, Walk::Offset,
                   false, i, table});
    }
  }
  // The SSE2 bodies, whatever this processor has.
  for (int i = 0; i < 32; ++i) {
    if (i % 2 == 0 && cmpSolidStencil24BodiesSse2[size_t(i >> 1)])
      e.push_back({"cmpSolidStencil24 sse2 " + std::to_string(i), Family::SolidStencil24, 24, Walk::Aligned, false, i,
                   true, true});
    if (cmpImageRect24BodiesSse2[size_t(i)])
      e.push_back({"cmpImageRect24 sse2 " + std::to_string(i), Family::ImageRect24, 24, Walk::Rect, false, i, true,
                   true});
    if (cmpImageStencil24BodiesSse2[size_t(i)])
      e.push_back({"cmpImageStencil24 sse2 " + std::to_string(i), Family::ImageStencil24, 24, Walk::Aligned, false,
                   i, true, true});
  }
  return e;
}

// What an entry's index or form says about its inputs.
struct Inputs {
  bool mask, dstAlpha, uniform, premultiplied, fullOpacity, image;
};
inline Inputs inputsOf(const Entry& e) {
  Inputs in{e.mask, false, false, true, false, false};
  switch (e.family) {
    case Family::MonoImageStencil: in.image = true; break;
    case Family::MonoImageRect: in.image = e.index == 0; break;
    case Family::SolidRect48:
    case Family::SolidStencil48: in.dstAlpha = true; break;
    default: break;
  }
  if (indexed(e.family)) {
    in.premultiplied = !(e.index & 1);
    in.fullOpacity = e.index & 2;
    in.dstAlpha = !(e.index & 4);
    in.mask = !(e.index & 8);
    in.uniform = e.index & 16;
    in.image = e.family == Family::ImageRect24 || e.family == Family::ImageStencilOfs24 ||
               e.family == Family::ImageStencil24 || e.family == Family::ImageRect48 ||
               e.family == Family::ImageStencil48 || e.family == Family::ImageStencilOfs48;
  }
  return in;
}

// ---- the scene builder ----------------------------------------------------------------------------------
// pick(n) returns a number below n (a random generator in the tests, the fuzzer's bytes in the fuzz target).
using Pick = std::function<uint32_t(uint32_t)>;

inline uint32_t pickSample(const Pick& pick, uint32_t full) {
  switch (pick(6)) {
    case 0: return 0;
    case 1: return full;
    case 2: return pick(3);
    default: return pick(full + 1);
  }
}

inline void fillWindow(Window& w, int32_t cols, int32_t rows, int32_t bytesPerSample, int32_t pad, const Pick& pick,
                       const std::function<uint32_t()>& sample) {
  const int32_t rowBytes = cols * bytesPerSample;
  w.stride = ((rowBytes + 3) & ~3) + 4 * pad;
  // The last row ends exactly at the window's end.
  const size_t size = rows > 0 ? size_t(w.stride) * size_t(rows - 1) + size_t(rowBytes) : 0;
  w.bytes.assign(size > 0 ? size : 1, 0);
  w.present = true;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) {
      const uint32_t v = sample();
      std::memcpy(w.at(x, y, bytesPerSample), &v, size_t(bytesPerSample));  // little-endian samples
    }
  (void)pick;
}

inline uint8_t pickStencilByte(const Pick& pick, uint32_t kind) {
  switch (kind) {
    case 0: return uint8_t(pick(256));
    case 1: return pick(2) ? 0xFF : 0x00;
    case 2: return pick(4) == 0 ? uint8_t(pick(256)) : 0x00;
    default: {
      const uint32_t c = pick(4);
      return c == 0 ? 0x00 : c == 1 ? 0xFF : uint8_t(pick(256));
    }
  }
}

// A rectangle and stencil point to use instead of random ones.
struct Geometry {
  qzrRect_t rect;
  qzrPoint_t origin;
};

// Builds a scene for an entry on a destination of up to maxWidth x maxHeight pixels (or exactly the
// given geometry on a destination that holds it).
inline Scene makeScene(const Entry& e, const Pick& pick, int32_t maxWidth = 100, int32_t maxHeight = 6,
                       const Geometry* geometry = nullptr) {
  Scene s;
  const Inputs in = inputsOf(e);
  const bool deep = e.depth == 16 || e.depth == 48;
  const uint32_t full = deep ? 65535 : 255;
  const int32_t sampleBytes = deep ? 2 : 1;
  const int32_t channels = e.depth >= 24 ? 3 : 1;
  int32_t width = 1 + int32_t(pick(uint32_t(maxWidth)));
  int32_t height = 1 + int32_t(pick(uint32_t(maxHeight)));
  qzrRect_t& r = s.rect;
  if (geometry) {
    r = geometry->rect;
    width = r.right + int32_t(pick(9));
    height = r.bottom + int32_t(pick(2));
  } else {
    switch (pick(8)) {
      case 0: r.left = int32_t(pick(uint32_t(width) + 1)) & ~31; break;
      case 1: r.left = (int32_t(pick(uint32_t(width) + 1)) & ~31) + 5; break;
      default: r.left = int32_t(pick(uint32_t(width) + 1)); break;
    }
    if (r.left > width) r.left = width;
    r.right = r.left + int32_t(pick(uint32_t(width - r.left) + 1));
    if (pick(10) == 0) r.right = r.left;
    r.top = int32_t(pick(uint32_t(height)));
    r.bottom = r.top + int32_t(pick(uint32_t(height - r.top) + 1));
    if (pick(12) == 0) r.bottom = r.top;
  }
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  s.origin = {int32_t(pick(45)), int32_t(pick(4))};
  if (pick(4) == 0) s.origin.x &= ~7;
  if (geometry) s.origin = geometry->origin;

  s.dst.make(width, height, sampleBytes * channels, 4 * int32_t(pick(3)));
  auto randomizeDst = [&](DstPlane& p, bool alpha) {
    for (int32_t y = 0; y < p.height; ++y)
      for (int32_t x = 0; x < p.width * (alpha ? 1 : channels); ++x) {
        const uint32_t v = alpha ? pickSample(pick, full) : pick(full + 1);
        std::memcpy(p.at(0, y) + x * sampleBytes, &v, size_t(sampleBytes));
      }
  };
  randomizeDst(s.dst, false);
  if (in.dstAlpha) {
    s.dstAlpha.make(width, height, sampleBytes, 4 * int32_t(pick(3)));
    randomizeDst(s.dstAlpha, true);
  }

  // Window extents: rectangle windows start at (left, top); aligned stencil and mask windows at
  // (left & ~31, top); offset windows are in the stencil's coordinates.
  const int32_t alignedCols = r.right - (r.left & ~31);
  const int32_t ofsCols = s.origin.x + w, ofsRows = s.origin.y + h;
  const uint32_t stencilKind = pick(4);
  if (e.walk != Walk::Rect) {
    const int32_t cols = e.walk == Walk::Aligned ? alignedCols : ofsCols;
    const int32_t rows = e.walk == Walk::Aligned ? h : ofsRows;
    fillWindow(s.stencil, (cols + 7) / 8, rows, 1, int32_t(pick(3)), pick,
               [&] { return uint32_t(pickStencilByte(pick, stencilKind)); });
  }
  const int32_t srcCols = e.walk == Walk::Offset ? ofsCols : w;
  const int32_t srcRows = e.walk == Walk::Offset ? ofsRows : h;
  if (in.image)
    fillWindow(s.src, srcCols * channels, srcRows, sampleBytes, int32_t(pick(3)), pick,
               [&] { return e.depth >= 24 ? pick(full + 1) : pickSample(pick, full); });
  if (in.mask) {
    const int32_t cols = e.walk == Walk::Aligned ? alignedCols : srcCols;
    fillWindow(s.mask, cols, srcRows, sampleBytes, int32_t(pick(3)), pick, [&] { return pickSample(pick, full); });
  }
  const bool alphaPlane = (e.family == Family::SolidStencil24 || e.family == Family::ImageRect24 ||
                           e.family == Family::ImageStencilOfs24 || e.family == Family::ImageStencil24 ||
                           e.family == Family::ImageRect48 || e.family == Family::ImageStencil48 ||
                           e.family == Family::ImageStencilOfs48);
  if (alphaPlane) {
    // 8-bit source alpha beside 8-bit channels, 16-bit beside scRGB.
    const int32_t ab = e.depth == 48 ? 2 : 1;
    const uint32_t af = e.depth == 48 ? 65535 : 255;
    if (in.uniform) {
      s.uniform = true;
      fillWindow(s.srcAlpha, 1, 1, ab, 0, pick, [&] { return pickSample(pick, af); });
      s.srcAlpha.stride = 0;
    } else {
      fillWindow(s.srcAlpha, srcCols, srcRows, ab, int32_t(pick(3)), pick, [&] { return pickSample(pick, af); });
      // A plane of no columns still has a stride: 0 would make it the uniform value.
      if (s.srcAlpha.stride == 0) s.srcAlpha.stride = 4;
    }
  }
  for (uint16_t& c : s.colour) c = uint16_t(pick(full + 1));
  s.value = pickSample(pick, full);
  if (e.family == Family::MonoSolidRect || e.family == Family::MonoSolidStencil) s.value |= pick(4) << 16;
  // Opacity: 0, 1, full and others; a full one as the index says, with stray high bits now and then.
  if (in.fullOpacity) {
    s.opacity = full;
  } else {
    do s.opacity = pickSample(pick, full);
    while (indexed(e.family) && s.opacity == full);
  }
  if (pick(4) == 0) s.opacity |= uint32_t(pick(256)) << 24;
  s.premultiplied = in.premultiplied ? int32_t(1 + pick(200)) : 0;
  return s;
}

// ---- calling the kernel -------------------------------------------------------------------------------
inline void run(const Entry& e, Scene& s) {
  uint8_t* st = s.stencil.data();
  const int32_t ss = s.stencil.stride;
  const qzrRect_t* r = &s.rect;
  const qzrPoint_t* o = &s.origin;
  auto* d8 = s.dst.data();
  auto* d16 = reinterpret_cast<uint16_t*>(s.dst.data());
  const int32_t ds = s.dst.stride;
  auto* a8 = s.dstAlpha.data();
  auto* a16 = reinterpret_cast<uint16_t*>(s.dstAlpha.data());
  const int32_t as = s.dstAlpha.present ? s.dstAlpha.stride : 0;
  const uint8_t* m8 = s.mask.data();
  const uint16_t* m16 = reinterpret_cast<const uint16_t*>(s.mask.data());
  const int32_t ms = s.mask.present ? s.mask.stride : 0;
  const uint8_t* s8 = s.src.data();
  const uint16_t* s16 = reinterpret_cast<const uint16_t*>(s.src.data());
  const int32_t srs = s.src.stride;
  const uint8_t* sa = s.srcAlpha.data();
  const int32_t sas = s.srcAlpha.stride;
  const uint8_t colour8[3] = {uint8_t(s.colour[0]), uint8_t(s.colour[1]), uint8_t(s.colour[2])};
  const uint32_t v = s.value, op = s.opacity;
  const bool m = e.mask;
  const bool ofs = e.walk == Walk::Offset;
  switch (e.family) {
    case Family::MonoSolidRect:
      if (e.depth == 8) m ? cmpSolidRect8Mask(d8, ds, r, v, m8, ms) : cmpSolidRect8(d8, ds, r, v);
      else m ? cmpSolidRect16Mask(d16, ds, r, v, m16, ms) : cmpSolidRect16(d16, ds, r, v);
      break;
    case Family::MonoSolidStencil:
      if (e.depth == 8) {
        if (ofs) m ? cmpSolidStencilOfs8Mask(st, ss, d8, ds, r, o, v, m8, ms) : cmpSolidStencilOfs8(st, ss, d8, ds, r, o, v);
        else m ? cmpSolidStencil8Mask(st, ss, d8, ds, r, v, m8, ms) : cmpSolidStencil8(st, ss, d8, ds, r, v);
      } else {
        if (ofs)
          m ? cmpSolidStencilOfs16Mask(st, ss, d16, ds, r, o, v, m16, ms) : cmpSolidStencilOfs16(st, ss, d16, ds, r, o, v);
        else m ? cmpSolidStencil16Mask(st, ss, d16, ds, r, v, m16, ms) : cmpSolidStencil16(st, ss, d16, ds, r, v);
      }
      break;
    case Family::MonoImageStencil:
      if (e.depth == 8) {
        if (ofs)
          m ? cmpImageStencilOfs8Mask(st, ss, s8, srs, d8, ds, r, o, op, m8, ms)
            : cmpImageStencilOfs8(st, ss, s8, srs, d8, ds, r, o, op);
        else m ? cmpImageStencil8Mask(st, ss, s8, srs, d8, ds, r, op, m8, ms) : cmpImageStencil8(st, ss, s8, srs, d8, ds, r, op);
      } else {
        if (ofs)
          m ? cmpImageStencilOfs16Mask(st, ss, s16, srs, d16, ds, r, o, op, m16, ms)
            : cmpImageStencilOfs16(st, ss, s16, srs, d16, ds, r, o, op);
        else
          m ? cmpImageStencil16Mask(st, ss, s16, srs, d16, ds, r, op, m16, ms)
            : cmpImageStencil16(st, ss, s16, srs, d16, ds, r, op);
      }
      break;
    case Family::MonoImageRect:
      if (e.depth == 8) m ? cmpImageRect8Mask(s8, srs, d8, ds, r, op, m8, ms) : cmpImageRect8(s8, srs, d8, ds, r, op);
      else m ? cmpImageRect16Mask(s16, srs, d16, ds, r, op, m16, ms) : cmpImageRect16(s16, srs, d16, ds, r, op);
      break;
    case Family::SolidRect48:
      m ? cmpSolidRect48Mask(d16, ds, a16, as, r, s.colour, v, op, m16, ms)
        : cmpSolidRect48(d16, ds, a16, as, r, s.colour, v, op);
      break;
    case Family::SolidStencil48:
      if (ofs)
        m ? cmpSolidStencilOfs48Mask(st, ss, d16, ds, a16, as, r, o, s.colour, v, op, m16, ms)
          : cmpSolidStencilOfs48(st, ss, d16, ds, a16, as, r, o, s.colour, v, op);
      else
        m ? cmpSolidStencil48Mask(st, ss, d16, ds, a16, as, r, s.colour, v, op, m16, ms)
          : cmpSolidStencil48(st, ss, d16, ds, a16, as, r, s.colour, v, op);
      break;
    case Family::SolidRect24:
      (e.viaTable ? cmpSolidRect24Bodies[size_t(e.index >> 1)] : &cmpSolidRect24)(colour8, v, m8, ms, d8, ds, a8, as, r,
                                                                                 op);
      break;
    case Family::SolidStencilOfs24:
      (e.viaTable ? cmpSolidStencilOfs24Bodies[size_t(e.index >> 2)] : &cmpSolidStencilOfs24)(
          st, ss, colour8, v, m8, ms, d8, ds, a8, as, o, r, op);
      break;
    case Family::SolidStencil24:
      (e.viaTable ? (e.simd ? cmpSolidStencil24BodiesSse2 : cmpSolidStencil24Bodies)[size_t(e.index >> 1)]
                  : &cmpSolidStencil24)(st, ss, colour8, sa, sas, m8, ms,
                                                                                       d8, ds, a8, as, r, op);
      break;
    case Family::ImageRect24:
      (e.viaTable ? (e.simd ? cmpImageRect24BodiesSse2 : cmpImageRect24Bodies)[size_t(e.index)] : &cmpImageRect24)(s8, srs, sa, sas, m8, ms, d8, ds, a8, as, r,
                                                                            op, s.premultiplied);
      break;
    case Family::ImageStencil24:
      (e.viaTable ? (e.simd ? cmpImageStencil24BodiesSse2 : cmpImageStencil24Bodies)[size_t(e.index)]
                  : &cmpImageStencil24)(st, ss, s8, srs, sa, sas, m8, ms, d8,
                                                                                  ds, a8, as, r, op, s.premultiplied);
      break;
    case Family::ImageStencilOfs24:
      (e.viaTable ? cmpImageStencilOfs24Bodies[size_t((e.index & 1) | ((e.index >> 2) << 1))] : &cmpImageStencilOfs24)(
          st, ss, s8, srs, sa, sas, m8, ms, d8, ds, a8, as, o, r, op, s.premultiplied);
      break;
    case Family::ImageStencil48:
      (e.viaTable ? cmpImageStencil48Bodies[size_t(e.index)] : &cmpImageStencil48)(
          st, ss, s16, srs, reinterpret_cast<const uint16_t*>(sa), sas, m16, ms, d16, ds, a16, as, r, op,
          s.premultiplied);
      break;
    case Family::ImageStencilOfs48:
      (e.viaTable ? cmpImageStencilOfs48Bodies[size_t((e.index & 1) | ((e.index >> 2) << 1))] : &cmpImageStencilOfs48)(
          st, ss, s16, srs, reinterpret_cast<const uint16_t*>(sa), sas, m16, ms, d16, ds, a16, as, o, r, op,
          s.premultiplied);
      break;
    case Family::ImageRect48:
      (e.viaTable ? cmpImageRect48Bodies[size_t(e.index)] : &cmpImageRect48)(
          s16, srs, reinterpret_cast<const uint16_t*>(sa), sas, m16, ms, d16, ds, a16, as, r, op, s.premultiplied);
      break;
  }
}

// ---- the reference ------------------------------------------------------------------------------------
struct Weights {
  bool paint;    // false: the pixel keeps its colour and alpha
  uint32_t w;    // weight of the source colour
  uint32_t as;   // effective source alpha
  uint32_t inv;  // the destination's share
  bool exact = false;  // the source term is the sample itself (scRGB full-weight premultiplied cases)
};

// Case tables of the 24-bit kernels, per pixel. op, m and sa are the low-bit opacity, mask and source
// alpha samples; `tail` says whether an image-over-rectangle pixel lies in its row's tail.
inline Weights solidRect24(int index, uint32_t op, uint32_t m, uint32_t sa) {
  uint32_t a, as;
  switch (index & ~4) {
    case 0: if (m == 0) return {false, 0, 0, 0}; a = div255(m, op); as = div255(sa, a); break;
    case 2: if (m == 0) return {false, 0, 0, 0}; a = m; as = div255(sa, a); break;
    case 8: a = op; as = div255(op, sa); break;
    default: a = 255; as = sa; break;  // 10, 14
  }
  return {true, a, as, 255 - as};
}

inline Weights solidStencil24(int index, uint32_t op, uint32_t m, uint32_t sa) {
  uint32_t a, as;
  switch (index & ~4) {
    case 0: if (m == 0 || sa == 0) return {false, 0, 0, 0}; as = div65025(sa, m, op); a = as; break;
    case 2: if (m == 0 || sa == 0) return {false, 0, 0, 0}; as = div255(sa, m); a = as; break;
    case 8: if (sa == 0) return {false, 0, 0, 0}; as = div255(sa, op); a = as; break;
    case 10: if (sa == 0) return {false, 0, 0, 0}; as = sa; a = sa; break;
    case 16: if (m == 0) return {false, 0, 0, 0}; a = div255(m, op); as = div255(sa, a); break;
    case 18: if (m == 0) return {false, 0, 0, 0}; a = m; as = div255(sa, m); break;
    case 24: a = op; as = div255(sa, op); break;
    default: a = 255; as = sa; break;  // 26, 30
  }
  return {true, a, as, 255 - as};
}

inline Weights solidStencilOfs24(int index, uint32_t op, uint32_t m, uint32_t sa) {
  uint32_t a = op;
  if (!(index & 8)) {
    if (m == 0) return {false, 0, 0, 0};
    a = div255(m, op);
  }
  const uint32_t as = div255(sa, a);
  return {true, a, as, 255 - as};
}

inline Weights imageStencilOfs24(int index, uint32_t op, uint32_t m, uint32_t sa) {
  const bool straight = index & 1, mask = !(index & 8), uniform = index & 16;
  if (!uniform && sa == 0) return {false, 0, 0, 0};
  if (mask && m == 0) return {false, 0, 0, 0};
  uint32_t a, as;
  if (mask) {
    if (!uniform && straight) {
      as = div65025(sa, m, op);
      a = as;
    } else if (uniform && straight) {
      as = div255(div255(op, sa), m);
      a = as;
    } else {
      a = div255(op, m);
      as = div255(sa, a);
    }
  } else {
    a = op;
    as = div255(sa, op);
  }
  return {true, straight ? as : a, as, 255 - as};
}

// The whole-call tests of the uniform bodies of cmpImageStencilOfs24.
inline bool imageStencilOfs24Paints(int index, uint32_t op, uint32_t sa) {
  if (!(index & 16)) return true;
  const bool straight = index & 1, mask = !(index & 8), dstAlpha = !(index & 4);
  if (mask) return straight ? div255(op, sa) != 0 : sa != 0;
  if (!straight && !dstAlpha) return sa != 0;  // 28, 30
  return div255(sa, op) != 0;
}

// cmpImageStencil24, from its per-pixel steps: a zero alpha or mask sample skips; the colour weight k is
// the opacity, times the mask where there is one; the effective alpha v is P(a, op) without a mask,
// P(a, k) for a premultiplied source with one, Q(a, m, op) for a straight one (P(a, m) in the full-opacity
// alpha-plane cases 3 and 7).
inline Weights imageStencil24(int index, uint32_t op, uint32_t m, uint32_t sa) {
  const bool straight = index & 1, mask = !(index & 8);
  if (sa == 0 || (mask && m == 0)) return {false, 0, 0, 0};
  const uint32_t k = mask ? div255(m, op) : op;
  uint32_t v;
  if (!mask) v = div255(sa, op);
  else if (!straight) v = div255(sa, k);
  else v = index == 3 || index == 7 ? div255(sa, m) : div65025(sa, m, op);
  return {true, straight ? v : k, v, 255 - v};
}

inline Weights imageRect24(int index, uint32_t op, uint32_t m, uint32_t sa) {
  uint32_t t, as, inv = 0;
  bool invSet = false;
  switch (index) {
    case 0: case 4: { const uint32_t a = div255(m, op); t = a; as = div255(sa, a); break; }
    case 1: case 5: as = div65025(op, sa, m); t = as; break;
    case 2: case 6: t = m; as = div255(sa, m); break;
    case 3: case 7: as = div255(sa, m); t = as; break;
    case 8: case 12: t = op; as = div255(sa, op); break;
    case 9: case 13: as = div255(sa, op); t = as; break;
    case 10: case 14: t = 255; as = sa; break;
    case 11: case 15: t = sa; as = sa; break;
    case 16: { const uint32_t a = div255(op, m); t = a; as = div255(sa, a); inv = 255 - div65025(sa, op, m); invSet = true; break; }
    case 17: case 19: case 21: as = div255(m, div255(sa, op)); t = as; break;
    case 18: t = m; as = div255(m, sa); break;
    case 20: case 22: t = div255(m, op); as = div255(m, div255(sa, op)); break;
    case 23: as = div255(m, sa); t = as; break;
    case 24: case 28: case 30: t = op; as = div255(sa, op); break;
    case 25: case 27: case 29: as = div255(sa, op); t = as; break;
    case 26: t = 255; as = sa; break;
    default: t = sa; as = sa; break;  // 31
  }
  return {true, t, as, invSet ? inv : 255 - as};
}

// cmpImageRect48's case table for a pixel that is not passed over by its group; `tested` is false in the
// main part of the exact alpha-plane cases 10 and 14, whose pixels are blended untested.
inline Weights imageRect48(int index, uint32_t op, uint32_t m, uint32_t sa, bool tested) {
  const Weights none{false, 0, 0, 0};
  uint32_t a, as;
  switch (index) {
    case 0: case 4: case 16: case 20: case 22:
      a = div65535(op, m); as = div65535(sa, a);
      if (a == 0 || sa == 0) return none;
      return {true, a, as, 65535 - as};
    case 1: case 5: case 17: case 19: case 21:
      as = div65535(div65535(sa, op), m);
      if (as == 0) return none;
      return {true, as, as, 65535 - as};
    case 2: case 6: case 18:
      if (m == 0 || sa == 0) return none;
      as = div65535(sa, m);
      return {true, m, as, 65535 - as};
    case 3: case 7: case 23:
      as = div65535(sa, m);
      if (as == 0) return none;
      return {true, as, as, 65535 - as};
    case 8: case 12: case 24: case 28: case 30:
      if (op == 0 || sa == 0) return none;
      as = div65535(sa, op);
      return {true, op, as, 65535 - as};
    case 9: case 13: case 25: case 27: case 29:
      as = div65535(sa, op);
      if (as == 0) return none;
      return {true, as, as, 65535 - as};
    case 10: case 14: case 26:
      if (tested && index != 26 && sa == 0) return none;
      return {true, 65535, sa, 65535 - sa, true};
    default:  // 11, 15, 31
      if (sa == 0) return none;
      return {true, sa, sa, 65535 - sa};
  }
}

// cmpImageStencil48 for a pixel whose stencil bit is set: opacity and mask first, the source alpha after;
// premultiplied cases weight the source by a and skip on a = 0, straight ones by as and skip on as = 0;
// an alpha plane's zero sample and a zero mask sample skip; the full-opacity premultiplied cases without a
// mask add the source sample itself.
inline Weights imageStencil48(int index, uint32_t op, uint32_t m, uint32_t sa) {
  const bool straight = index & 1, full = index & 2, mask = !(index & 8), uniform = index & 16;
  const Weights none{false, 0, 0, 0};
  if ((!uniform && sa == 0) || (mask && m == 0)) return none;
  if (!mask && full && !straight) return {true, 65535, sa, 65535 - sa, true};
  uint32_t a = mask ? (full && !uniform ? m : div65535(op, m)) : (full ? 65535 : op);
  const uint32_t as = div65535(sa, a);
  if ((straight ? as : a) == 0) return none;
  return {true, straight ? as : a, as, 65535 - as};
}

// cmpImageStencilOfs48, from its case table: premultiplied cases skip on a zero alpha (plane), mask or
// weight a, straight ones on a zero as; straight uniform cases with a mask form mul(op, sa) first.
inline Weights imageStencilOfs48(int index, uint32_t op, uint32_t m, uint32_t sa) {
  const bool straight = index & 1, mask = !(index & 8), uniform = index & 16, dstAlpha = !(index & 4);
  const Weights none{false, 0, 0, 0};
  uint32_t a, as;
  if (mask) {
    a = div65535(op, m);
    as = straight && uniform ? div65535(div65535(op, sa), m) : div65535(sa, a);
  } else {
    a = op;
    as = div65535(sa, op);
  }
  if (straight) {
    if (as == 0) return none;
  } else if (!uniform) {
    if (sa == 0 || (mask && m == 0) || a == 0) return none;
  } else if (mask) {
    if (m == 0 || a == 0) return none;
  } else if (!dstAlpha && a == 0) {
    return none;  // 28, 30
  }
  return {true, straight ? as : a, as, 65535 - as};
}
inline bool imageStencilOfs48Paints(int index, uint32_t op, uint32_t sa) {
  if (!(index & 16)) return true;
  const bool straight = index & 1, mask = !(index & 8), dstAlpha = !(index & 4);
  if (straight) return div65535(op, sa) != 0;
  if (mask || !dstAlpha) return sa != 0;  // 16 to 22, 28, 30
  return div65535(op, sa) != 0;           // 24, 26
}

// Runs the reference over the scene's destination planes.
inline void reference(const Entry& e, Scene& s) {
  const qzrRect_t& r = s.rect;
  if (r.left >= r.right || r.top >= r.bottom) return;
  const Inputs in = inputsOf(e);
  const bool deep = e.depth == 16 || e.depth == 48;
  const uint32_t full = deep ? 65535 : 255;
  const int32_t sb = deep ? 2 : 1;
  auto get = [&](Window& w, int32_t x, int32_t y) {
    uint32_t v = 0;
    std::memcpy(&v, w.at(x, y, sb), size_t(sb));
    return v;
  };
  const uint32_t op = s.opacity & full;
  const uint32_t sa0 = !s.uniform ? 0
                       : e.depth == 48 ? uint32_t(s.srcAlpha.bytes[0] | s.srcAlpha.bytes[1] << 8)
                                       : s.srcAlpha.bytes[0];
  const int32_t L0 = r.left & ~31;
  const int32_t w = r.right - r.left;

  // Whole-call tests.
  switch (e.family) {
    case Family::SolidRect24:
    case Family::SolidStencilOfs24:
      if ((s.value & 0xFF) == 0 || op == 0) return;
      break;
    case Family::SolidStencil24:
      if (op == 0 || (s.uniform && sa0 == 0)) return;
      break;
    case Family::ImageStencilOfs24:
      if (!imageStencilOfs24Paints(e.index, op, sa0)) return;
      break;
    case Family::ImageStencilOfs48:
      if (!imageStencilOfs48Paints(e.index, op, sa0)) return;
      break;
    case Family::ImageStencil24:
    case Family::ImageStencil48:
      if (op == 0 || (s.uniform && sa0 == 0)) return;
      break;
    default: break;
  }

  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      const int32_t k = x - r.left, j = y - r.top;
      // Coverage, and where the source, alpha and mask samples of this pixel lie.
      int32_t sx = k, sy = j, mx = k;
      if (e.walk == Walk::Aligned) {
        const int32_t bit = x - L0;
        if (!((s.stencil.at(0, j, 1)[bit >> 3] >> (7 - (bit & 7))) & 1)) continue;
        mx = bit;
      } else if (e.walk == Walk::Offset) {
        const int32_t bit = s.origin.x + k;
        if (!((s.stencil.at(0, s.origin.y + j, 1)[bit >> 3] >> (7 - (bit & 7))) & 1)) continue;
        sx = mx = s.origin.x + k;
        sy = s.origin.y + j;
      }
      const uint32_t m = in.mask ? get(s.mask, mx, sy) : 0;

      if (e.family == Family::MonoSolidRect || e.family == Family::MonoSolidStencil ||
          e.family == Family::MonoImageStencil || e.family == Family::MonoImageRect) {
        auto mul = [&](uint32_t a, uint32_t b) { return deep ? div65535(a, b) : div255(a, b); };
        const uint32_t v = s.value & full;
        uint32_t a;
        if (e.family == Family::MonoImageRect) {
          // The value is the opacity with a source and the painted value without one; full opacity
          // multiplies source and mask once.
          const bool fullOp = op == full;
          if (!in.image) a = in.mask ? mul(m, op) : op;
          else if (!in.mask) a = mul(get(s.src, sx, sy), op);
          else if (fullOp) a = mul(get(s.src, sx, sy), m);
          else a = deep ? div65535(div65535(get(s.src, sx, sy), op), m) : div65025(op, get(s.src, sx, sy), m);
        } else if (e.family != Family::MonoImageStencil) {
          a = in.mask ? mul(m, v) : v;
        } else {
          const uint32_t src = get(s.src, sx, sy);
          if (!in.mask) a = mul(src, op);
          else a = deep ? div65535(div65535(src, op), m) : div65025(src, m, op);
        }
        uint32_t d = 0;
        std::memcpy(&d, s.dst.at(x, y), size_t(sb));
        const uint32_t out = a + mul(full - a, d);
        std::memcpy(s.dst.at(x, y), &out, size_t(sb));
        continue;
      }

      // Colour kernels.
      const uint32_t sa = s.uniform ? sa0 : (s.srcAlpha.present ? get(s.srcAlpha, sx, sy) : s.value & full);
      Weights wt{};
      switch (e.family) {
        case Family::SolidRect24: wt = solidRect24(e.index, op, m, sa); break;
        case Family::SolidStencil24: wt = solidStencil24(e.index, op, m, sa); break;
        case Family::SolidStencilOfs24: wt = solidStencilOfs24(e.index, op, m, sa); break;
        case Family::ImageStencilOfs24: wt = imageStencilOfs24(e.index, op, m, sa); break;
        case Family::ImageStencil24: wt = imageStencil24(e.index, op, m, sa); break;
        case Family::ImageStencil48: wt = imageStencil48(e.index, op, m, sa); break;
        case Family::ImageStencilOfs48: wt = imageStencilOfs48(e.index, op, m, sa); break;
        case Family::ImageRect24: {
          // Groups of four in a row's first (width & ~7) pixels are passed over on all-zero alpha (plane)
          // or mask samples, and otherwise blended untested; tail pixels are tested one by one.
          const bool tail = k >= (w & ~7);
          bool skip = false;
          if (tail) {
            skip = (!in.uniform && sa == 0) || (in.mask && m == 0);
          } else {
            const int32_t g = k & ~3;
            bool allSa = !in.uniform, allM = in.mask;
            for (int32_t q = g; q < g + 4; ++q) {
              if (!in.uniform && get(s.srcAlpha, q, sy) != 0) allSa = false;
              if (in.mask && get(s.mask, q, sy) != 0) allM = false;
            }
            skip = allSa || allM;
          }
          wt = skip ? Weights{false, 0, 0, 0} : imageRect24(e.index, op, m, sa);
          break;
        }
        case Family::ImageRect48: {
          // Groups of four in a row's first (width & ~7) pixels are passed over on all-zero alpha (plane)
          // or mask samples; tail pixels and the other groups' pixels take the case's tests.
          const bool tail = k >= (w & ~7);
          bool skip = false;
          if (!tail) {
            const int32_t g = k & ~3;
            bool allSa = !in.uniform, allM = in.mask;
            for (int32_t q = g; q < g + 4; ++q) {
              if (!in.uniform && get(s.srcAlpha, q, sy) != 0) allSa = false;
              if (in.mask && get(s.mask, q, sy) != 0) allM = false;
            }
            skip = allSa || allM;
          }
          wt = skip ? Weights{false, 0, 0, 0} : imageRect48(e.index, op, m, sa, tail || in.uniform);
          break;
        }
        default: {  // 48-bit solid kernels
          const uint32_t a = in.mask ? div65535(m, op) : op;
          if (a == 0 || sa == 0) { wt = {false, 0, 0, 0}; break; }
          const uint32_t as = div65535(sa, a);
          wt = {true, a, as, 65535 - as};
        }
      }
      if (!wt.paint) continue;

      const int32_t bias = e.depth == 48 ? 4096 : 0;
      auto term = [&](uint32_t sample, uint32_t weight) {
        return e.depth == 48 ? div65535Signed(int32_t(sample) - bias, weight) : int32_t(div255(sample, weight));
      };
      auto store = [&](int32_t v) { return uint32_t(v < 0 ? 0 : v > int32_t(full) ? int32_t(full) : v); };
      uint32_t src[3];
      for (int c = 0; c < 3; ++c) {
        if (in.image) {
          src[c] = 0;
          std::memcpy(&src[c], s.src.at(sx * 3 + c, sy, sb), size_t(sb));
        } else {
          src[c] = s.colour[c] & full;
        }
      }
      uint32_t dA = 0;
      if (in.dstAlpha) std::memcpy(&dA, s.dstAlpha.at(x, y), size_t(sb));
      for (int c = 0; c < 3; ++c) {
        uint32_t d = 0;
        std::memcpy(&d, s.dst.at(x, y) + c * sb, size_t(sb));
        const int32_t sterm = wt.exact ? int32_t(src[c]) - bias : term(src[c], wt.w);
        const int32_t out = in.dstAlpha && dA == 0 ? sterm + bias : sterm + term(d, wt.inv) + bias;
        const uint32_t o = store(out);
        std::memcpy(s.dst.at(x, y) + c * sb, &o, size_t(sb));
      }
      if (in.dstAlpha) {
        const uint32_t na = dA == 0 ? wt.as : store(int32_t(wt.as + (deep ? div65535(wt.inv, dA) : div255(wt.inv, dA))));
        std::memcpy(s.dstAlpha.at(x, y), &na, size_t(sb));
      }
    }
}

inline std::string describe(const Entry& e, const Scene& s) {
  const qzrRect_t& r = s.rect;
  return e.name + " rect {" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom) + "} origin (" + std::to_string(s.origin.x) + "," +
         std::to_string(s.origin.y) + ") opacity " + std::to_string(s.opacity) + " value " + std::to_string(s.value);
}

}  // namespace cmpRef
