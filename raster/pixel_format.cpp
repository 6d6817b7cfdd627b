/*
 * Builds pixel format records and answers questions about their planes. init clears a record and
 * fills it by id from a table of built-in formats. nativeFormat picks the built-in id for a layout
 * that needs converting, runs init with it and, in its more general cases, rewrites plane 0. The
 * plane searches answer planeCount when they find nothing.
 */
#include "raster/pixel_format.h"

#include <cstring>

namespace {

using PF = qzrPlaneFormat_t;

// bits covers all components of the plane, 24 for three of 8 bits, so one component's width is
// bitsPerSample / components. Fields not set here keep what they held, zero after init's memset.
void setPlane(qzrPlaneFormat_t& p, uint16_t flags, uint16_t bits, uint8_t components, const qzrSampling_t& base) {
  p.flags = flags;
  p.bitsPerSample = bits;
  p.components = components;
  p.hSampling = base.horizontal;
  p.vSampling = base.vertical;
}

// Blank paper 1.0 and black ink 0.0 in stored scRGB, as three channels.
void setScRgbBlankInk(qzrPlaneFormat_t& p) {
  // Stored scRGB is value * 8192 + 4096: 1.0 gives 12288 (0x3000) and 0.0 gives 4096 (0x1000).
  p.blank.initScRgb(0x3000, 0x3000, 0x3000, 1.0f);
  p.ink.initScRgb(0x1000, 0x1000, 0x1000, 1.0f);
}

struct Builtin {
  uint32_t id;
  uint32_t profile;
  uint16_t bits;        // plane 0
  uint8_t components;
  uint16_t flags;
  uint16_t alphaBits;   // 0: no separate alpha plane
  bool alphaOnly;       // plane 0 is itself the alpha plane
  bool scRgbValues;     // blank and ink are the scRGB white and black
};

// A row with flBlankValue and flInkValue also needs scRgbValues, or both values stay zero.
// nativeFormat relies on a row being here for each id it picks.
constexpr Builtin kBuiltins[] = {
    {1, 0, 1, 1, PF::flInkOnes, 0, false, false},
    {2, 1, 24, 3, PF::flBlankOnes, 0, false, false},
    {3, 1, 24, 3, PF::flBlankOnes, 8, false, false},
    {4, 1, 24, 3, PF::flBlankOnes | PF::flReversed, 0, false, false},
    {5, 1, 24, 3, PF::flBlankOnes | PF::flReversed, 8, false, false},
    {6, 2, 48, 3, PF::flBlankValue | PF::flInkValue | PF::flScRgb, 0, false, true},
    {7, 2, 48, 3, PF::flBlankValue | PF::flInkValue | PF::flScRgb, 16, false, true},
    {14, 1, 8, 1, PF::flAlpha | PF::flInkOnes, 0, true, false},
    {15, 2, 16, 1, PF::flAlpha | PF::flInkOnes, 0, true, false},
    {16, 3, 8, 1, PF::flBlankOnes, 0, false, false},
    {17, 3, 8, 1, PF::flBlankOnes, 8, false, false},
    {18, 4, 16, 1, PF::flBlankValue | PF::flInkValue | PF::flScRgb, 0, false, true},
    {19, 1, 48, 3, PF::flBlankOnes, 0, false, false},
    {20, 1, 48, 3, PF::flBlankOnes, 16, false, false},
    {21, 3, 16, 1, PF::flBlankOnes, 0, false, false},
    {22, 3, 16, 1, PF::flBlankOnes, 16, false, false},
};

}  // namespace

void qzrPixelFormat_t::init(uint32_t id, const qzrSampling_t& base, qzrPixelFormat_t& out) noexcept {
  // Clears padding too, which equals compares with the rest. base is read after this, so it must
  // not lie inside out. An id without a row leaves planeCount at 0.
  std::memset(&out, 0, sizeof out);
  out.id = id;
  out.hBase = base.horizontal;
  out.vBase = base.vertical;
  for (const Builtin& b : kBuiltins) {
    if (b.id != id) continue;
    out.profileId = b.profile;
    out.planeCount = 1;
    setPlane(out.planes[0], b.flags, b.bits, b.components, base);
    if (b.scRgbValues) setScRgbBlankInk(out.planes[0]);
    if (b.alphaOnly) out.flags |= flHasAlpha;
    if (b.alphaBits) {
      setPlane(out.planes[1], PF::flAlpha | PF::flInkOnes, b.alphaBits, 1, base);
      out.planeCount = 2;
      out.flags |= flHasAlpha;
    }
    return;
  }
}

uint32_t qzrPixelFormat_t::byteSize(const qzrSize_t& size) const noexcept {
  if (size.width <= 0 || size.height <= 0) return 0;
  const uint32_t n = planeCount < maxPlanes ? planeCount : maxPlanes;
  uint64_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    total += rowStride(uint64_t(size.width), planes[i].depth()) * uint64_t(size.height);
    // A total past 32 bits is reported as 0xFFFFFFFF, a size qzrMemBlk::allocate refuses.
    if (total > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(total);
}

bool qzrPixelFormat_t::hasLowDepthPlane() const noexcept {
  const uint32_t n = planeCount < maxPlanes ? planeCount : maxPlanes;
  for (uint32_t i = 0; i < n; ++i) {
    const qzrPlaneFormat_t& p = planes[i];
    if (!(p.flags & (PF::flAlpha | PF::flTag)) && p.depth() < 4) return true;
  }
  return false;
}

uint32_t qzrPixelFormat_t::planesBeforeTag() const noexcept {
  const uint32_t n = planeCount < maxPlanes ? planeCount : maxPlanes;
  for (uint32_t i = 0; i < n; ++i)
    if (planes[i].flags & PF::flTag) return i;
  return planeCount;
}

// Compare the result with planeCount before indexing: format 3 gives 1 with planeCount 2, its
// alpha plane; format 2 also gives 1, but with planeCount 1, so it has none.
uint32_t qzrPixelFormat_t::alphaPlane() const noexcept {
  const uint32_t n = planeCount < maxPlanes ? planeCount : maxPlanes;
  for (uint32_t i = 0; i < n; ++i)
    if (planes[i].flags & PF::flAlpha) return i;
  return planeCount;
}

// Writes count and flags only; the channel values stay as they were. Format 6 has 48 / 3 = 16 bits
// a channel and gets fl16 with flScRgb.
qzrColorValue_t& qzrPixelFormat_t::initColorValue(qzrColorValue_t& value) const noexcept {
  const qzrPlaneFormat_t& p = planes[0];
  value.count = p.components;
  // A plane without components has no channel width; it gets the 8-bit encoding.
  const bool wide = p.components != 0 && p.bitsPerSample / p.components == 16;
  uint16_t fl = wide ? qzrColorValue_t::fl16 : qzrColorValue_t::fl8;
  if (p.flags & PF::flReversed) fl |= qzrColorValue_t::flReversed;
  if (p.flags & PF::flScRgb) fl |= qzrColorValue_t::flScRgb;
  value.flags = fl;
  return value;
}

bool qzrPixelFormat_t::nativeFormat(qzrPixelFormat_t& out) const noexcept {
  const qzrPlaneFormat_t& p0 = planes[0];
  constexpr uint16_t kNeedsConversion = PF::flHalf | PF::flFloat | PF::flFixed | PF::flSharedExp | PF::flAsRgb8;
  const uint32_t n = p0.components;
  const bool alphaInside = (p0.flags & PF::flAlpha) && n > 1;
  // False here means plane 0 needs no conversion; the false at the end of the chain below means no
  // built-in was chosen. Neither touches out.
  if (!(p0.flags & kNeedsConversion) && p0.extraBits == 0 && !alphaInside) return false;

  // Everything is read before `out` is cleared: out may be this record.
  const uint32_t b = n ? p0.bitsPerSample / n : 0;
  const bool alpha = (flags & flHasAlpha) != 0;
  const bool scRgb = (p0.flags & PF::flScRgb) != 0;
  const bool asRgb8 = (p0.flags & PF::flAsRgb8) != 0;
  const qzrSampling_t base{hBase, vBase};

  uint32_t id = 0;
  uint32_t colourComponents = 0;  // non-zero: plane 0 rebuilt with this many components
  uint32_t componentBits = 0;
  // The first match wins, so scRGB and exact component counts come before wider tests. Five 8-bit
  // components including alpha miss the n == 4 test and reach the later b == 8 case: id 3 with 4
  // colour components, as n - 1 leaves out the alpha.
  if (scRgb && alpha) id = 7;
  else if (scRgb && n == 1) id = 18;
  else if (scRgb && n > 1) id = 6;
  else if (alpha && b == 8 && n == 4) id = 3;
  else if (alpha && b <= 8 && n == 2) id = 17;
  else if (alpha && b >= 16 && n == 2) id = 22;
  else if (alpha && b == 16 && n == 4) id = 20;
  else if (alpha && (b == 16 || b == 32)) { id = 20; colourComponents = n - 1; componentBits = 16; }
  else if (alpha && b == 8) { id = 3; colourComponents = n - 1; componentBits = 8; }
  else if (!alpha && asRgb8) id = 2;
  else if (!alpha && (b == 10 || b == 16)) id = 19;
  else if (!alpha && b == 8) id = 2;
  else if (!alpha && b == 32) { id = 19; colourComponents = n; componentBits = 16; }
  else return false;

  init(id, base, out);
  if (componentBits) {
    // In that example plane 0 becomes 4 components of 8 bits, 32 in all, and the separate 8-bit
    // alpha plane from init stays.
    out.planes[0].flags = PF::flBlankOnes;
    out.planes[0].components = static_cast<uint8_t>(colourComponents);
    out.planes[0].bitsPerSample = static_cast<uint16_t>(colourComponents * componentBits);
  }
  return true;
}

namespace {
constexpr uint8_t kOnes[20] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kZeros[20] = {};
}  // namespace

// A value held by the record wins over the flag patterns. That pointer lasts only as long as the
// record, while kOnes and kZeros are static. Format 1 has only flInkOnes, so its blank is zeros
// and its ink ones.
const uint8_t* qzrPlaneFormat_t::blankValue() const noexcept {
  if (flags & flBlankValue) return blank.channels.u8;
  return (flags & flBlankOnes) ? kOnes : kZeros;
}

const uint8_t* qzrPlaneFormat_t::inkValue() const noexcept {
  if (flags & flInkValue) return ink.channels.u8;
  return (flags & flInkOnes) ? kOnes : kZeros;
}

bool qzrPixelFormat_t::equals(const qzrPixelFormat_t& a, const qzrPixelFormat_t& b) noexcept {
  // Equal ids settle it without a look at the planes. The byte comparison below leaves out the id,
  // which works only while id is the first member.
  if (a.id == b.id) return true;
  constexpr size_t skip = sizeof(a.id);
  return std::memcmp(reinterpret_cast<const uint8_t*>(&a) + skip, reinterpret_cast<const uint8_t*>(&b) + skip,
                     sizeof(qzrPixelFormat_t) - skip) == 0;
}
