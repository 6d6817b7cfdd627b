// Raster operations between planes with uniform planes resolved by their flags, the span-list writer,
// the values uniform planes stand for, tag planes and the 32-bit byte swap.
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
  const uint32_t tag = (flags & 8) ? 3 : (flags & 2) ? 2 : (flags & 1) ? 1 : 0;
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
  if (tag >= 1) value[tag - 1] = 255;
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

void Plane::fillUniform(const qzrPlaneFormat_t& format, const Plane_t& src, const qzrRect_t& rect,
                        const qzrPoint_t& origin) noexcept {
  if (!data || isInline() || (flags & flRowIndexed)) return;
  const qzrRect_t r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, width), std::min(rect.bottom, height)};
  if (r.isEmpty()) return;
  const uint32_t d = format.depth();
  if (d == 0) return;
  if (src.isAllClear()) {
    // Blank over storage that is blank already writes nothing, and is no write.
    if (writeCount != 0) eraseRect(format, r);
    return;
  }
  if (d >= 8) {
    const int slot = plnDeepSlot(d);
    if (slot < 0) return;
    plnFillRectBySlot[slot](data, stride, r, src.sourceValue(format));
  } else if (src.isAllSet()) {
    const bool blankOnes = (format.flags & PF::flBlankOnes) != 0;
    (blankOnes ? plnClearRectByDepth : plnSetRectByDepth)[d](data, stride, r);
  } else {
    if (!src.data || src.isInline() || src.width <= 0 || src.height <= 0 || d == 3 || d > 4) return;
    const qzrSurface_t dst{data, stride, 0, 0, width, height, int32_t(d), nullptr};
    const qzrSurface_t tile{src.data, src.stride, 0, 0, src.width, src.height, int32_t(d), nullptr};
    // The phase is the tile pixel on the rect's first pixel; negative origins wrap.
    const int32_t px = int32_t((int64_t(origin.x) % src.width + src.width) % src.width);
    const int32_t py = int32_t((int64_t(origin.y) % src.height + src.height) % src.height);
    plnPatternRectByDepth[d](dst, tile, r.left, r.top, r.right - r.left, r.bottom - r.top, px, py, src.width, src.height);
  }
  ++writeCount;
}

void Plane::copyRect(const qzrPlaneFormat_t& format, const Plane_t& src, const qzrRect_t& rect) noexcept {
  if (!data || isInline() || !src.data || src.isInline() || (flags & flRowIndexed)) return;
  const qzrRect_t r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, width), std::min(rect.bottom, height)};
  if (r.isEmpty() || r.left != rect.left || r.top != rect.top) return;  // source (0, 0) must land on the rect
  const uint32_t d = format.depth();
  const int slot = plnDeepSlot(d);
  if (slot >= 0) {
    plnCopyRectBySlot[slot](src.data, src.stride, data, stride, r);
  } else if (d >= 1 && d <= 4 && plnCopyShiftedByDepth[d]) {
    const qzrSurface_t dst{data, stride, 0, 0, width, height, int32_t(d), nullptr};
    const qzrSurface_t s{src.data, src.stride, 0, 0, src.width, src.height, int32_t(d), nullptr};
    plnCopyShiftedByDepth[d](dst, s, r.left, r.top, r.right - r.left, r.bottom - r.top);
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

// ---- span lists -------------------------------------------------------------------------------------------

namespace {
// Bits [a, b) of a row of big-endian words set or cleared: masked edge words, whole words between.
void writeBits(uint8_t* row, int32_t a, int32_t b, bool set) noexcept {
  if (a >= b) return;
  const int32_t first = a >> 5, last = (b - 1) >> 5;
  const uint32_t value = set ? 0xFFFFFFFFu : 0;
  if (first == last) {
    plnBits::mergeBE(row + 4 * first, value, plnBits::topBits(b - first * 32) & ~plnBits::topBits(a - first * 32));
    return;
  }
  plnBits::mergeBE(row + 4 * first, value, ~plnBits::topBits(a - first * 32));
  if (last > first + 1) std::memset(row + 4 * (first + 1), set ? 0xFF : 0x00, size_t(last - first - 1) * 4);
  plnBits::mergeBE(row + 4 * last, value, plnBits::topBits(b - last * 32));
}
}  // namespace

void qzrSpanListBlit(const qzrSurface_t& dst, const qzrSurface_t& spans, const void*, const qzrRect_t& dstRect,
                     const qzrRect_t* clips, int32_t clipCount, uint32_t) noexcept {
  const uint8_t* table = spans.data;
  const uint8_t* entries = static_cast<const uint8_t*>(spans.palette);
  if (!table || !entries || !dst.data) return;
  const int32_t tableRows = spans.stride;  // rows of the span plane
  const int32_t rowBytes = dst.stride & ~3;
  for (int32_t c = 0; c < clipCount; ++c) {
    const qzrRect_t& clip = clips[c];
    const int32_t left = std::max({dstRect.left, clip.left, 0}), top = std::max({dstRect.top, clip.top, 0});
    const int32_t right = std::min({dstRect.right, clip.right, dst.width}), bottom = std::min({dstRect.bottom, clip.bottom, dst.height});
    if (left >= right || top >= bottom) continue;
    const int32_t sx = spans.x + (left - dstRect.left), sy = spans.y + (top - dstRect.top);
    const int32_t width = std::min(right - left, spans.width - (left - dstRect.left));
    const int32_t rows = std::min(bottom - top, spans.height - (top - dstRect.top));
    for (int32_t i = 0; i < rows; ++i) {
      const int32_t r = sy + i;
      if (r < 0 || r >= tableRows || width <= 0) continue;
      uint32_t k = 0, end;
      if (r > 0) std::memcpy(&k, table + 4 * size_t(r - 1), 4);
      std::memcpy(&end, table + 4 * size_t(r), 4);
      uint8_t* row = dst.data + size_t(top + i) * size_t(rowBytes);
      bool inside = false;
      int32_t pos = sx;
      const int32_t stop = sx + width;
      auto entry = [&](uint32_t at) {
        uint16_t v;
        std::memcpy(&v, entries + 2 * size_t(at), 2);
        return int32_t(v);
      };
      for (; k < end && entry(k) <= sx; ++k) inside = !inside;  // toggles left of the source x
      while (pos < stop) {
        const int32_t t = k < end ? std::min(entry(k), stop) : stop;
        if (t > pos) writeBits(row, left + (pos - sx), left + (t - sx), inside);
        pos = std::max(pos, t);
        inside = !inside;
        ++k;
      }
    }
  }
}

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
