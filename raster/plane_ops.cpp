// Raster operations between planes with uniform planes resolved by their flags (the span-list writer is
// plane_ops_spans.cpp), the values uniform planes stand for, tag planes and the 32-bit byte swap.
#include <algorithm>
#include <cstring>

#include "raster/bitmap.h"
#include "raster/kernels/plane_kernels.h"
#include "raster/kernels/row_bits.h"
#include "raster/rop/rop_blit.h"

using Plane = qzrBitmap::Plane_t;
using PF = qzrPlaneFormat_t;

namespace {

constexpr uint32_t kCopy = 0xCC, kInvCopy = 0x33, kAnd = 0x88, kOr = 0xEE, kAndNot = 0x22;
constexpr uint32_t kUniformBits = Plane::flUniform | Plane::flAllClear | Plane::flAllSet | Plane::flInline;

// The raster-operation stretch blit; the rect is its own copy, which the blit may rewrite meanwhile.
void ropBlit(const qzrSurface_t& dst, const qzrSurface_t& src, const void*, const qzrRect_t& dstRect,
             const qzrRect_t* clips, int32_t clipCount, uint32_t rop) {
  qzrRect_t rect = dstRect;
  ropStretchBlt(dst, src, nullptr, rect, clips, clipCount, int32_t(rop));
}
qzrStretchBltFn gStretchBlt = &ropBlit;

enum class State { Ones, Zeros, Stored };

// A plane's content as ones, zeros or stored pixels. For formats whose ink is clear bits all clear
// counts as ones and all set as zeros. A 1-bit inline value counts by its first bit.
State stateOf(const Plane& p, const PF& f) noexcept {
  const bool inkOnes = (f.flags & PF::flInkOnes) != 0;
  if (p.isAllClear()) return inkOnes ? State::Zeros : State::Ones;
  if (p.isAllSet()) return inkOnes ? State::Ones : State::Zeros;
  if (p.isInline() && f.depth() == 1) return (p.inlineValue[0] & 0x80) ? State::Ones : State::Zeros;
  return State::Stored;
}

// Marks the whole plane ones or zeros without touching storage. The write count stays: it tells
// later partial writes whether the storage beneath still has to be erased.
void markWhole(Plane& p, const PF& f, bool ones) noexcept {
  const bool inkOnes = (f.flags & PF::flInkOnes) != 0;
  if (ones == inkOnes) p.setAllSet();
  else p.setAllClear();
}

// Writes ones or zeros over a plane-local rect of stored pixels.
void writeRect(Plane& p, const PF& f, const qzrRect_t& r, bool ones) noexcept {
  const bool inkOnes = (f.flags & PF::flInkOnes) != 0;
  if (ones == inkOnes) p.fillRect(f, r);
  else p.clearRect(f, r);
}

bool coversPlane(const Plane& p, const qzrRect_t& r) noexcept {
  return r.left <= 0 && r.top <= 0 && r.right >= p.width && r.bottom >= p.height;
}

// A uniform destination gets storage that holds its state outside `rect` (inside is about to be
// drawn), then stops being uniform.
// False for an inline plane: its value took the storage fields, size included, so only whole-plane
// results can replace it.
bool materialize(Plane& p, const PF& f, const qzrRect_t& rect) {
  if (p.isInline()) return false;
  const bool inkOnes = (f.flags & PF::flInkOnes) != 0;
  const bool asInk = (stateOf(p, f) == State::Ones) == inkOnes;  // the state's pixels are the ink value
  const bool dirty = !p.data || p.writeCount != 0;
  if (!p.data) p.getLocalStorage(f);
  p.flags &= ~kUniformBits;
  if (coversPlane(p, rect)) return true;
  if (asInk) p.fillOutside(f, rect);
  else if (dirty) p.eraseOutside(f, rect);
  return true;
}

}  // namespace

qzrStretchBltFn qzrSetStretchBlt(qzrStretchBltFn fn) noexcept {
  const qzrStretchBltFn old = gStretchBlt;
  gStretchBlt = fn;
  return old;
}

// ---- values -----------------------------------------------------------------------------------------

const uint8_t* Plane::valuePtr(const qzrPlaneFormat_t& format) const noexcept {
  if (isAllClear()) return format.blankValue();
  if (isAllSet()) return format.inkValue();
  if (isInline()) return inlineValue;
  return data;
}

const uint8_t* Plane::sourceValue(const qzrPlaneFormat_t& format) const noexcept {
  if (isAllSet()) return format.inkValue();
  if (isInline()) return inlineValue;
  if (isAllClear()) return format.blankValue();
  return data;
}

void Plane::initTag(uint32_t flags, const qzrPlaneFormat_t& tagFormat, Plane_t& plane,
                    const qzrPlaneFormat_t* alphaFormat, const Plane_t* alpha) noexcept {
  // One-row patterns of 2- and 4-bit tags: read only, shared by every tag plane.
  static const uint32_t kPatterns2[4] = {0, 0x55555555u, 0xAAAAAAAAu, 0xFFFFFFFFu};
  static const uint32_t kPatterns4[4] = {0, 0x11111111u, 0x22222222u, 0x33333333u};
  // The object kind: images 3, else text 1, else (vector graphics and anything unnamed) 2.
  const uint32_t tag = (flags & 8) ? 3 : (flags & 1) ? 1 : 2;
  std::memset(static_cast<void*>(&plane), 0, sizeof plane);
  plane.flags = flUniform;
  const uint32_t bits = tagFormat.depth();
  if (bits == 2 || bits == 4) {
    plane.flags = flUniform | flExternal;
    plane.data = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(bits == 2 ? &kPatterns2[tag] : &kPatterns4[tag]));
    plane.stride = 4;
    plane.width = int32_t(32 / bits);
    plane.height = 1;
    plane.writeCount = 1;
    return;
  }
  uint8_t value[inlineBytes] = {};
  value[tag - 1] = 255;
  if (alpha && alphaFormat && (alpha->flags & (flUniform | flAllClear | flAllSet))) {
    const uint32_t a = alpha->valuePtr(*alphaFormat)[0];
    for (int k = 0; k < 3; ++k) {
      const uint32_t p = value[k] * a;
      value[k] = uint8_t((p + p / 256 + 128) / 256);
    }
  }
  plane.setInline(value);
}

// ---- rect fills outside and inside -------------------------------------------------------------------

void Plane::clearRect(const qzrPlaneFormat_t& format, const qzrRect_t& rect) noexcept {
  eraseRect(format, rect);
  if (coversPlane(*this, rect) && !isInline()) writeCount = 0;
}

namespace {
template <class Fn>
void outsideStrips(const Plane& p, const qzrRect_t& rect, Fn&& fn) {
  const int32_t t = std::clamp(rect.top, 0, p.height), b = std::clamp(rect.bottom, t, p.height);
  const int32_t l = std::clamp(rect.left, 0, p.width), r = std::clamp(rect.right, l, p.width);
  const qzrRect_t strips[4] = {{0, 0, p.width, t}, {0, t, l, b}, {r, t, p.width, b}, {0, b, p.width, p.height}};
  for (const qzrRect_t& s : strips)
    if (!s.isEmpty()) fn(s);
}
}  // namespace

void Plane::fillOutside(const qzrPlaneFormat_t& format, const qzrRect_t& rect) noexcept {
  outsideStrips(*this, rect, [&](const qzrRect_t& s) { fillRect(format, s); });
}

void Plane::eraseOutside(const qzrPlaneFormat_t& format, const qzrRect_t& rect) noexcept {
  outsideStrips(*this, rect, [&](const qzrRect_t& s) { clearRect(format, s); });
}

// ---- uniform fills and copies ------------------------------------------------------------------------

namespace {

qzrPlaneKernelHookFn gKernelHook = nullptr;
inline void note(const char* kernel, uint32_t depth) noexcept {
  if (gKernelHook) gKernelHook(kernel, depth);
}

bool drawable(const Plane& p) noexcept { return p.data && !p.isInline() && !(p.flags & Plane::flRowIndexed); }
bool readable(const Plane& p) noexcept {
  return p.data && !p.isInline() && !(p.flags & (Plane::flRowIndexed | Plane::flAllClear | Plane::flAllSet));
}

// `rect` cut to the plane and, for each other plane whose pixel ofs[k] lies on the rect's top-left, to
// that plane; the offsets follow the cut top-left.
qzrRect_t clipWith(const Plane& dst, const qzrRect_t& rect, const Plane* const* others, qzrPoint_t* ofs,
                   int n) noexcept {
  qzrRect_t r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, dst.width),
              std::min(rect.bottom, dst.height)};
  for (int k = 0; k < n; ++k) {
    const int32_t dx = ofs[k].x - rect.left, dy = ofs[k].y - rect.top;  // other = page + d
    r.left = std::max(r.left, -dx);
    r.top = std::max(r.top, -dy);
    r.right = std::min(r.right, others[k]->width - dx);
    r.bottom = std::min(r.bottom, others[k]->height - dy);
  }
  if (!r.isEmpty())
    for (int k = 0; k < n; ++k) ofs[k] = {ofs[k].x + (r.left - rect.left), ofs[k].y + (r.top - rect.top)};
  return r;
}

// The tile phase on pixel x of the fill when the tile pixel `origin` lies on the rect's left edge.
int32_t phase(int64_t origin, int64_t shift, int32_t period) noexcept { return plnBits::floorMod(origin + shift, period); }

// Stencil bits [bit, bit + 32) of a big-endian row of `limit` bits; zero outside the row.
uint32_t stencilWord(const uint8_t* row, int64_t bit, int64_t limit) noexcept {
  if (bit >= limit) return 0;
  const int64_t words = (limit + 31) >> 5, i = bit >> 5;
  const int b = int(bit & 31);
  uint32_t v = plnBits::loadBE(row + 4 * i);
  if (b) v = (v << b) | (i + 1 < words ? plnBits::loadBE(row + 4 * (i + 1)) >> (32 - b) : 0u);
  if (limit - bit < 32) v &= plnBits::topBits(int32_t(limit - bit));
  return v;
}

// The general low-depth kernel through a stencil at any bit offset: the kernel's unaligned stencil
// starts on a word, so each row's stencil bits are first shifted to bit 0, a chunk at a time.
// `tiled` sources take their phase (sx, sy) on the rect's top-left, plane sources their pixel (sx, sy).
void generalOffset(const Plane& dstPlane, int32_t d, const Plane& stencil, const qzrPoint_t& st, const qzrRect_t& r,
                   const qzrSurface_t& src, int32_t sx, int32_t sy, bool tiled, int32_t W, int32_t H) noexcept {
  constexpr int32_t kChunk = 1024;
  uint8_t buf[kChunk / 8];
  const qzrSurface_t dst{dstPlane.data, dstPlane.stride, 0, 0, dstPlane.width, dstPlane.height, d, nullptr};
  const int32_t w = r.right - r.left;
  for (int32_t i = 0; i < r.bottom - r.top; ++i) {
    const uint8_t* row = stencil.data + std::ptrdiff_t(st.y + i) * stencil.stride;
    for (int32_t c = 0; c < w; c += kChunk) {
      const int32_t n = std::min(kChunk, w - c);
      for (int32_t k = 0; k * 32 < n; ++k)
        plnBits::storeBE(buf + 4 * k, stencilWord(row, int64_t(st.x) + c + 32 * k, stencil.width));
      const qzrSurface_t sten{buf, kChunk / 8, 0, 0, n, 1, 1, nullptr};
      plnStencilGeneral(dst, sten, src, sx + c, sy + i, tiled, W, H, false, r.left + c, r.top + i);
    }
  }
}

// The 1-bit stencil word row under rect.top holding pixel rect.left & ~31.
uint8_t* alignedStencil(const Plane& st, const qzrRect_t& r) noexcept {
  return st.data + std::ptrdiff_t(r.top) * st.stride + std::ptrdiff_t(r.left >> 5) * 4;
}

}  // namespace

qzrPlaneKernelHookFn qzrSetPlaneKernelHook(qzrPlaneKernelHookFn fn) noexcept {
  const qzrPlaneKernelHookFn old = gKernelHook;
  gKernelHook = fn;
  return old;
}

void Plane::fillUniform(const qzrPlaneFormat_t& format, const Plane_t& src, const qzrRect_t& rect,
                        const qzrPoint_t& origin) noexcept {
  if (!drawable(*this)) return;
  const qzrRect_t r = clipWith(*this, rect, nullptr, nullptr, 0);
  if (r.isEmpty()) return;
  const uint32_t d = format.depth();
  if (d == 0) return;
  const int slot = plnDeepSlot(d);
  if (d >= 8 && slot < 0) return;
  const bool blankOnes = (format.flags & PF::flBlankOnes) != 0;
  if (src.isAllClear()) {
    // Blank over storage that is blank already writes nothing, and is no write.
    if (writeCount == 0) return;
    if (slot >= 0) {
      note("plnFillRect", d);
      plnFillRectBySlot[slot](data, stride, r, format.blankValue());
    } else {
      note(blankOnes ? "plnSetRect" : "plnClearRect", d);
      (blankOnes ? plnSetRectByDepth : plnClearRectByDepth)[d](data, stride, r);
    }
    return;
  }
  if (slot >= 0) {
    note("plnFillRect", d);
    plnFillRectBySlot[slot](data, stride, r, src.sourceValue(format));
  } else if (src.isAllSet()) {
    note(blankOnes ? "plnClearRect" : "plnSetRect", d);
    (blankOnes ? plnClearRectByDepth : plnSetRectByDepth)[d](data, stride, r);
  } else {
    if (!readable(src) || src.width <= 0 || src.height <= 0 || d > 4) return;
    const qzrSurface_t dst{data, stride, 0, 0, width, height, int32_t(d), nullptr};
    const qzrSurface_t tile{src.data, src.stride, 0, 0, src.width, src.height, int32_t(d), nullptr};
    // The phase is the tile pixel on the rect's first pixel; negative origins wrap.
    const int32_t px = phase(origin.x, r.left - rect.left, src.width);
    const int32_t py = phase(origin.y, r.top - rect.top, src.height);
    if (d == 3) {
      note("plnStencilGeneral", d);
      const qzrSurface_t all{nullptr, int32_t(0xFFFFFFFFu), 0, 0, r.right - r.left, r.bottom - r.top, 1, nullptr};
      plnStencilGeneral(dst, all, tile, px, py, true, src.width, src.height, false, r.left, r.top);
    } else {
      note("plnPatternRect", d);
      plnPatternRectByDepth[d](dst, tile, r.left, r.top, r.right - r.left, r.bottom - r.top, px, py, src.width,
                               src.height);
    }
  }
  ++writeCount;
}

void Plane::fillUniformStencil(const qzrPlaneFormat_t& format, const Plane_t& stencil, const Plane_t& src,
                               const qzrRect_t& rect, const qzrPoint_t& origin) noexcept {
  if (!drawable(*this) || stencil.isAllClear()) return;
  if (stencil.isAllSet()) return fillUniform(format, src, rect, origin);
  if (!readable(stencil)) return;
  const Plane* others[1] = {&stencil};
  qzrPoint_t ofs[1] = {{rect.left, rect.top}};
  const qzrRect_t r = clipWith(*this, rect, others, ofs, 1);
  if (r.isEmpty()) return;
  const uint32_t d = format.depth();
  const int slot = plnDeepSlot(d);
  if (d == 0 || (d >= 8 && slot < 0)) return;
  const bool blankOnes = (format.flags & PF::flBlankOnes) != 0;
  uint8_t* st = alignedStencil(stencil, r);
  if (src.isAllClear() && writeCount == 0) return;
  if (slot >= 0) {
    note("plnFillStencil", d);
    plnFillStencilBySlot[slot](st, stencil.stride, data, stride, r, src.isAllClear() ? format.blankValue()
                                                                                    : src.sourceValue(format));
    if (!src.isAllClear()) ++writeCount;
    return;
  }
  if (src.isAllClear() || src.isAllSet()) {
    const bool set = src.isAllClear() ? blankOnes : !blankOnes;
    note(set ? "plnSetStencil" : "plnClearStencil", d);
    (set ? plnSetStencilByDepth : plnClearStencilByDepth)[d](st, stencil.stride, data, stride, r);
    if (src.isAllSet()) ++writeCount;
    return;
  }
  if (!readable(src) || src.width <= 0 || src.height <= 0 || d > 4) return;
  const int32_t edge = r.left & 31;
  const qzrSurface_t tile{src.data, src.stride, 0, 0, src.width, src.height, int32_t(d), nullptr};
  // The phase lies on the word-aligned pixel left of the rect, so the rect's first pixel takes the tile
  // pixel of the origin.
  const int32_t px = phase(origin.x, int64_t(r.left - rect.left) - edge, src.width);
  const int32_t py = phase(origin.y, r.top - rect.top, src.height);
  const qzrSurface_t sten{st, stencil.stride, edge, 0, edge + (r.right - r.left), r.bottom - r.top, 1, nullptr};
  if (d == 3) {
    note("plnStencilGeneral", d);
    const qzrSurface_t dst{data, stride, 0, 0, width, height, int32_t(d), nullptr};
    plnStencilGeneral(dst, sten, tile, px, py, true, src.width, src.height, true, r.left, r.top);
  } else {
    note("plnPatternMasked", d);
    const qzrSurface_t dst{data + std::ptrdiff_t(r.top) * stride + std::ptrdiff_t((r.left >> 5) * int32_t(d)) * 4,
                           stride, 0, 0, width, height, int32_t(d), nullptr};
    plnPatternMaskedByDepth[d](dst, sten, tile, px, py, src.width, src.height);
  }
  ++writeCount;
}

void Plane::fillUniformStencilOfs(const qzrPlaneFormat_t& format, const Plane_t& stencil, const Plane_t& src,
                                  const qzrRect_t& rect, const qzrPoint_t& origin,
                                  const qzrPoint_t& stencilOfs) noexcept {
  if (!drawable(*this) || stencil.isAllClear()) return;
  if (stencil.isAllSet()) return fillUniform(format, src, rect, origin);
  if (!readable(stencil)) return;
  const Plane* others[1] = {&stencil};
  qzrPoint_t ofs[1] = {stencilOfs};
  const qzrRect_t r = clipWith(*this, rect, others, ofs, 1);
  if (r.isEmpty()) return;
  const uint32_t d = format.depth();
  const int slot = plnDeepSlot(d);
  if (d == 0 || (d >= 8 && slot < 0) || (src.isAllClear() && writeCount == 0)) return;
  if (slot >= 0) {
    note("plnFillStencilOfs", d);
    plnFillStencilOfsBySlot[slot](stencil.data, stencil.stride, data, stride, r,
                                  src.isAllClear() ? format.blankValue() : src.sourceValue(format), ofs[0]);
    if (!src.isAllClear()) ++writeCount;
    return;
  }
  if (d > 4) return;
  if (src.isAllClear() || src.isAllSet()) {
    const bool ones = src.isAllClear() ? (format.flags & PF::flBlankOnes) != 0 : (format.flags & PF::flInkOnes) != 0;
    note("plnStencilGeneral", d);
    const qzrSurface_t word{nullptr, ones ? int32_t(0xFFFFFFFFu) : 0, 0, 0, 0, 0, int32_t(d), nullptr};
    generalOffset(*this, int32_t(d), stencil, ofs[0], r, word, 0, 0, false, 0, 0);
    if (src.isAllSet()) ++writeCount;
    return;
  }
  if (!readable(src) || src.width <= 0 || src.height <= 0) return;
  note("plnStencilGeneral", d);
  const qzrSurface_t tile{src.data, src.stride, 0, 0, src.width, src.height, int32_t(d), nullptr};
  generalOffset(*this, int32_t(d), stencil, ofs[0], r, tile, phase(origin.x, r.left - rect.left, src.width),
                phase(origin.y, r.top - rect.top, src.height), true, src.width, src.height);
  ++writeCount;
}

void Plane::copyRect(const qzrPlaneFormat_t& format, const Plane_t& src, const qzrRect_t& rect) noexcept {
  if (!drawable(*this) || !readable(src)) return;
  const Plane* others[1] = {&src};
  qzrPoint_t ofs[1] = {{0, 0}};
  const qzrRect_t r = clipWith(*this, rect, others, ofs, 1);
  if (r.isEmpty() || r.left != rect.left || r.top != rect.top) return;  // source (0, 0) must land on the rect
  const uint32_t d = format.depth();
  const int slot = plnDeepSlot(d);
  const qzrSurface_t dst{data, stride, 0, 0, width, height, int32_t(d), nullptr};
  const qzrSurface_t s{src.data, src.stride, 0, 0, src.width, src.height, int32_t(d), nullptr};
  if (slot >= 0) {
    note("plnCopyRect", d);
    plnCopyRectBySlot[slot](src.data, src.stride, data, stride, r);
  } else if (d == 3) {
    note("plnStencilGeneral", d);
    const qzrSurface_t all{nullptr, int32_t(0xFFFFFFFFu), 0, 0, r.right - r.left, r.bottom - r.top, 1, nullptr};
    plnStencilGeneral(dst, all, s, 0, 0, false, 0, 0, false, r.left, r.top);
  } else if (d >= 1 && d <= 4) {
    note("plnCopyShifted", d);
    plnCopyShiftedByDepth[d](dst, s, r.left, r.top, r.right - r.left, r.bottom - r.top);
  } else {
    return;
  }
  ++writeCount;
}

void Plane::copyStencil(const qzrPlaneFormat_t& format, const Plane_t& stencil, const Plane_t& src,
                        const qzrRect_t& rect) noexcept {
  if (!drawable(*this) || stencil.isAllClear()) return;
  if (stencil.isAllSet()) return copyRect(format, src, rect);
  if (!readable(stencil) || !readable(src)) return;
  const Plane* others[2] = {&stencil, &src};
  qzrPoint_t ofs[2] = {{rect.left, rect.top}, {0, 0}};
  const qzrRect_t r = clipWith(*this, rect, others, ofs, 2);
  if (r.isEmpty() || r.left != rect.left || r.top != rect.top) return;  // source (0, 0) must land on the rect
  const uint32_t d = format.depth();
  const int slot = plnDeepSlot(d);
  uint8_t* st = alignedStencil(stencil, r);
  const int32_t edge = r.left & 31, w = r.right - r.left, h = r.bottom - r.top;
  const qzrSurface_t sten{st, stencil.stride, edge, 0, edge + w, h, 1, nullptr};
  const qzrSurface_t s{src.data, src.stride, 0, 0, src.width, src.height, int32_t(d), nullptr};
  if (slot >= 0) {
    note("plnCopyStencil", d);
    plnCopyStencilBySlot[slot](st, stencil.stride, src.data, src.stride, data, stride, r);
  } else if (d == 3) {
    note("plnStencilGeneral", d);
    const qzrSurface_t dst{data, stride, 0, 0, width, height, int32_t(d), nullptr};
    plnStencilGeneral(dst, sten, s, -edge, 0, false, 0, 0, true, r.left, r.top);
  } else if (d >= 1 && d <= 4) {
    note("plnCopyMasked", d);
    const qzrSurface_t dst{data + std::ptrdiff_t(r.top) * stride + std::ptrdiff_t((int64_t(r.left) * d) >> 5) * 4,
                           stride, 0, 0, width, height, int32_t(d), nullptr};
    plnCopyMaskedByDepth[d](dst, sten, s, edge);
  } else {
    return;
  }
  ++writeCount;
}

void Plane::copyStencilOfs(const qzrPlaneFormat_t& format, const Plane_t& stencil, const Plane_t& src,
                           const qzrRect_t& rect, const qzrPoint_t& stencilOfs, const qzrPoint_t& srcOfs) noexcept {
  if (!drawable(*this) || stencil.isAllClear() || !readable(src)) return;
  const bool fullStencil = stencil.isAllSet();
  if (!fullStencil && !readable(stencil)) return;
  const Plane* others[2] = {&stencil, &src};
  qzrPoint_t ofs[2] = {stencilOfs, srcOfs};
  // A full stencil has no size of its own.
  const qzrRect_t r = fullStencil ? clipWith(*this, rect, others + 1, ofs + 1, 1) : clipWith(*this, rect, others, ofs, 2);
  if (r.isEmpty()) return;
  const uint32_t d = format.depth();
  const int slot = plnDeepSlot(d);
  if (slot >= 0) {
    const int32_t n = int32_t(d / 8);
    if (fullStencil) {
      note("plnCopyRect", d);
      plnCopyRectBySlot[slot](src.data + std::ptrdiff_t(ofs[1].y) * src.stride + std::ptrdiff_t(ofs[1].x) * n,
                              src.stride, data, stride, r);
    } else {
      // The kernel reads source and stencil at one offset: the stencil is brought to its row and word,
      // leaving a bit offset under 32, and the source to the same place relative to it.
      note("plnCopyStencilOfs", d);
      const uint8_t* st = stencil.data + std::ptrdiff_t(ofs[0].y) * stencil.stride + std::ptrdiff_t(ofs[0].x >> 5) * 4;
      const qzrPoint_t bit{ofs[0].x & 31, 0};
      const uintptr_t s = reinterpret_cast<uintptr_t>(src.data) + uintptr_t(std::ptrdiff_t(ofs[1].y) * src.stride) +
                          uintptr_t(std::ptrdiff_t(ofs[1].x - bit.x) * n);
      plnCopyStencilOfsBySlot[slot](st, stencil.stride, reinterpret_cast<const uint8_t*>(s), src.stride, data, stride,
                                    r, bit);
    }
  } else if (d >= 1 && d <= 4) {
    note("plnStencilGeneral", d);
    const qzrSurface_t s{src.data, src.stride, 0, 0, src.width, src.height, int32_t(d), nullptr};
    if (fullStencil) {
      const qzrSurface_t dst{data, stride, 0, 0, width, height, int32_t(d), nullptr};
      const qzrSurface_t all{nullptr, int32_t(0xFFFFFFFFu), 0, 0, r.right - r.left, r.bottom - r.top, 1, nullptr};
      plnStencilGeneral(dst, all, s, ofs[1].x, ofs[1].y, false, 0, 0, false, r.left, r.top);
    } else {
      generalOffset(*this, int32_t(d), stencil, ofs[0], r, s, ofs[1].x, ofs[1].y, false, 0, 0);
    }
  } else {
    return;
  }
  ++writeCount;
}

// ---- raster operations --------------------------------------------------------------------------------

void Plane::blit(const qzrPlaneFormat_t& format, const Plane_t& src, const qzrRect_t& srcRect,
                 const qzrRect_t& dstRect, uint32_t rop) noexcept {
  if ((flags & flRowIndexed) || !data || isInline() || src.isInline()) return;
  const int32_t depth = int32_t(format.depth());
  const qzrSurface_t d{data, stride, 0, 0, width, height, depth, nullptr};
  if (src.flags & flRowIndexed) {
    if (!src.data) return;
    // The span source: row table at data, span array (after the table of all rows) in the palette field.
    const qzrSurface_t s{src.data, src.height, srcRect.left, srcRect.top, srcRect.right - srcRect.left,
                         srcRect.bottom - srcRect.top, depth, src.data + size_t(std::max(src.height, 0)) * 4};
    qzrSpanListBlit(d, s, nullptr, dstRect, &dstRect, 1, rop);
  } else {
    if (!src.data) return;
    const qzrSurface_t s{src.data, src.stride, srcRect.left, srcRect.top, srcRect.right - srcRect.left,
                         srcRect.bottom - srcRect.top, depth, nullptr};
    if (gStretchBlt) gStretchBlt(d, s, nullptr, dstRect, &dstRect, 1, rop);
  }
  ++writeCount;
}

void Plane::rasterOp(const qzrPlaneFormat_t& format, const Plane_t& src, const qzrRect_t& srcRect,
                     const qzrRect_t& dstRect, uint32_t rop) {
  if (flags & flNoStorage) return;
  const State s = stateOf(src, format), dst = stateOf(*this, format);
  if (s == State::Stored && dst == State::Stored) {
    blit(format, src, srcRect, dstRect, rop);
    return;
  }
  // Operations that leave the destination as it is.
  if ((s == State::Ones && rop == kAnd) || (s == State::Zeros && (rop == kOr || rop == kAndNot)) ||
      (dst == State::Ones && rop == kOr) || (dst == State::Zeros && (rop == kAnd || rop == kAndNot)))
    return;
  if (s != State::Stored) {
    bool ones;
    if (rop == kOr || rop == kCopy) ones = s == State::Ones;
    else if (rop == kAnd || rop == kAndNot) ones = false;
    else if (rop == kInvCopy) ones = s != State::Ones;
    else return;  // other operations draw only between stored planes
    if (coversPlane(*this, dstRect)) {
      markWhole(*this, format, ones);
      return;
    }
    if (dst == (ones ? State::Ones : State::Zeros)) return;
    if (dst != State::Stored && !materialize(*this, format, dstRect)) return;
    if (!data) getLocalStorage(format);
    writeRect(*this, format, dstRect, ones);
    return;
  }
  // A stored source into a uniform destination.
  if (rop != kCopy && rop != kInvCopy && rop != kAnd && rop != kOr && rop != kAndNot) return;
  if (!materialize(*this, format, dstRect)) return;
  blit(format, src, srcRect, dstRect, (rop == kInvCopy || rop == kAndNot) ? kInvCopy : kCopy);
}

void qzrBitmap::rasterOp(const qzrBitmap& src, const qzrRect_t& srcPage, const qzrRect_t& dstPage, uint32_t rop) {
  qzrRect_t s, d;
  src.localRect(srcPage, s);
  localRect(dstPage, d);
  for (uint32_t i = 0; i < planeCount() && i < src.planeCount(); ++i) planes[i].rasterOp(format->planes[i], src.planes[i], s, d, rop);
}

// ---- byte order ---------------------------------------------------------------------------------------

int32_t qzrPlaneSwap32(const qzrSurface_t& plane) noexcept {
  const int32_t words = plane.stride / 4;
  if (!plane.data) return words;
  const int32_t rows = plane.height < 0 ? -plane.height : plane.height;
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = plane.data + size_t(y) * size_t(plane.stride);
    for (int32_t w = 0; w < words; ++w) {
      uint32_t v;
      std::memcpy(&v, row + 4 * w, 4);
      v = __builtin_bswap32(v);
      std::memcpy(row + 4 * w, &v, 4);
    }
  }
  return words;
}
