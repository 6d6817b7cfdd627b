// The blit's entry: normalises the rectangle into mirror flags, classifies the scaling of each axis, picks
// the member by operation, format pair and horizontal variant, calls it and restores the rectangle.
#include <cstdint>
#include <new>
#include <utility>

#include "raster/rop/rop_blit.h"
#include "raster/rop/rop_frame.h"

namespace {

thread_local int tRowBufferRefusals = 0;

constexpr int32_t scaleClass(int64_t d) noexcept { return d == 0 ? 0 : d > 0 ? 1 : 3; }

constexpr int32_t setOf(int32_t rop) noexcept {
  switch (rop) {
    case 0xCC: return ropSetSrcCopy;
    case 0x33: return ropSetNotSrcCopy;
    case 0x22: return ropSetDstAndNotSrc;
    case 0xEE: return ropSetSrcPaint;
    default: return ropSetRop;
  }
}

// Destination depths of the paletted pairs, in the order of their slots.
constexpr int32_t paletteSlot(int32_t dstBits) noexcept {
  switch (dstBits) {
    case 32: return 0;
    case 8: return 1;
    case 24: return 2;
    case 16: return 3;
    case 48: return 4;
    default: return -1;
  }
}

int32_t pairOf(const qzrSurface_t& dst, const qzrSurface_t& src) noexcept {
  const int32_t sb = src.bitsPerPixel, db = dst.bitsPerPixel;
  if (sb <= 8 && src.palette != nullptr) {
    const int32_t base = sb == 1 ? ropPairPal1To32 : sb == 8 ? ropPairPal8To32
                       : (sb == 2 || sb == 4) ? ropPairPal4To32 : -1;
    const int32_t slot = paletteSlot(db);
    return base < 0 || slot < 0 ? -1 : base + slot;
  }
  if (sb == 16 && db == 24) return ropPair16To24;
  if (sb == 32 && db == 24) return ropPair32To24;
  if (sb != db || sb <= 0) return -1;
  for (int32_t p = ropPair1; p < ropPairCount; ++p)
    if (ropTable::directBits(p) == sb) return p;
  return -1;
}

}  // namespace

std::unique_ptr<uint8_t[]> ropFrame::rowBuffer(uint64_t bytes) noexcept {
  if (tRowBufferRefusals > 0 || bytes == 0 || bytes > SIZE_MAX) return nullptr;
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(bytes)]);
}

ropRowBufferRefused::ropRowBufferRefused() noexcept { ++tRowBufferRefusals; }
ropRowBufferRefused::~ropRowBufferRefused() { --tRowBufferRefusals; }

std::string ropMemberName(int32_t set, int32_t pair, int32_t variant) {
  if (set < 0 || set >= ropSetCount || pair < 0 || pair >= ropPairCount || variant < 0 || variant >= ropVariantCount)
    return {};
  static constexpr const char* kDirect[ropVariantCount] = {"Same", "Scaled", "Mirror"};
  static constexpr const char* kOther[ropVariantCount] = {"", "", "Mirror"};
  return std::string("ropBlt") + ropSetWords[set] + "_" + ropPairWords[pair] +
         (ropPairHasSame(pair) ? kDirect : kOther)[variant];
}

void ropStretchBltChosen(const qzrSurface_t& dst, const qzrSurface_t& src, qzrRect_t& rect, const qzrRect_t* clips,
                         int32_t clipCount, int32_t rop, ropChoice_t* chosen) noexcept {
  ropChoice_t c;
  const bool vSwap = rect.bottom < rect.top;
  if (vSwap) std::swap(rect.top, rect.bottom);
  const bool hSwap = rect.right < rect.left;
  if (hSwap) std::swap(rect.left, rect.right);
  c.vMirror = vSwap;
  c.hMirror = hSwap;
  // Signed source extents, as the scale classes are defined; 64 bits so no edge overflows.
  c.hClass = scaleClass(int64_t(rect.right) - src.width - rect.left);
  c.vClass = scaleClass(int64_t(rect.bottom) - src.height - rect.top);
  c.set = setOf(rop);
  c.pair = pairOf(dst, src);
  if (c.pair >= 0) {
    if (c.hMirror) c.variant = ropVariantMirror;
    else if (ropPairHasSame(c.pair) && c.hClass != 0) c.variant = ropVariantScaled;
    else c.variant = ropVariantSame;
    const ropKernelFn fn = ropKernels.fn[c.set][c.pair][c.variant];
    // A source without pixels has nothing to sample: the mapping would read outside it.
    if (fn != nullptr && src.width > 0 && src.height != 0) {
      fn(dst, src, rect, clips, clipCount, rop, c.hClass, c.vClass, c.hMirror, c.vMirror);
      c.called = true;
    }
  }
  if (hSwap) std::swap(rect.left, rect.right);
  if (vSwap) std::swap(rect.top, rect.bottom);
  if (chosen != nullptr) *chosen = c;
}

void ropStretchBlt(const qzrSurface_t& dst, const qzrSurface_t& src, const void*, qzrRect_t& rect,
                   const qzrRect_t* clips, int32_t clipCount, int32_t rop, int32_t) noexcept {
  ropStretchBltChosen(dst, src, rect, clips, clipCount, rop, nullptr);
}
