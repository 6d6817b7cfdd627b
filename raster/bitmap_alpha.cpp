// Alpha of bitmaps: the binary-alpha scan, the average colour under a coverage, and (un)premultiplication.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/core/error_log.h"
#include "raster/bitmap.h"
#include "raster/kernels/palette_kernels.h"
#include "raster/kernels/premultiply_kernels.h"

using Plane = qzrBitmap::Plane_t;
using PF = qzrPlaneFormat_t;

namespace {

// Partial is the class that decides scanAlpha: a single such sample means the alpha is not binary.
enum class AlphaClass { Transparent, Opaque, Partial };

// Copying the bytes lets a sample sit at an odd address; a cast to T there would be undefined
// behaviour.
template <class T>
T read(const uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One alpha sample by its encoding. Fixed-point and half thresholds follow the converters: a sample
// that they draw opaque is opaque here, and negative samples draw (and count) as transparent.
AlphaClass classify(const uint8_t* s, uint16_t flags, uint32_t bits) noexcept {
  // A float outside 0 to 1, such as -0.5 or 1.5, and a NaN fail both tolerance tests and so count
  // as partial.
  if (flags & PF::flFloat) {
    const float v = read<float>(s);
    if (std::fabs(v - 1.0f) < 1.1920929e-7f) return AlphaClass::Opaque;
    if (std::fabs(v) < 1.1920929e-7f) return AlphaClass::Transparent;
    return AlphaClass::Partial;
  }
  if ((flags & PF::flFixed) && bits == 16) {
    const int16_t v = read<int16_t>(s);
    return v >= 0x1FFF ? AlphaClass::Opaque : v <= 0 ? AlphaClass::Transparent : AlphaClass::Partial;
  }
  if ((flags & PF::flFixed) && bits == 32) {
    const int32_t v = read<int32_t>(s);
    return v >= 0xFFFFFF ? AlphaClass::Opaque : v <= 0 ? AlphaClass::Transparent : AlphaClass::Partial;
  }
  if (flags & PF::flHalf) {
    const uint16_t h = read<uint16_t>(s);
    // A set sign bit is enough, so negative zero lands here together with every negative value.
    if ((h & 0x8000) || (h & 0x7FFF) == 0) return AlphaClass::Transparent;
    // An exponent field of 15 is where a half reaches 1.0: 0x3C00 gives 15 and is opaque, while
    // 0x3BFF, just below one, gives 14 and is partial.
    return ((h >> 10) & 0x1F) >= 15 ? AlphaClass::Opaque : AlphaClass::Partial;
  }
  if (bits == 8) return *s == 0xFF ? AlphaClass::Opaque : *s == 0 ? AlphaClass::Transparent : AlphaClass::Partial;
  if (bits == 4) {  // one byte a pixel, alpha in the low nibble
    const uint8_t v = *s & 0xF;
    return v == 0xF ? AlphaClass::Opaque : v == 0 ? AlphaClass::Transparent : AlphaClass::Partial;
  }
  // Unencoded samples get this far only at 16 bits, because scanAlpha turns other widths away and
  // handles 1-bit planes itself.
  const uint16_t v = read<uint16_t>(s);
  return v == 0xFFFF ? AlphaClass::Opaque : v == 0 ? AlphaClass::Transparent : AlphaClass::Partial;
}

}  // namespace

// Returns true when the alpha is binary, that is, no sample is partial; opaque then says whether
// all of them are opaque. A mix of clear and full samples gives true with opaque false, just as a
// wholly clear plane does. On a false return opaque is false as well.
bool Plane::scanAlpha(const qzrPlaneFormat_t& format, bool& opaque) const noexcept {
  opaque = false;
  if (format.flags & PF::flSharedExp) return true;
  // The all-set and all-clear states answer without touching data, so they must be tested before
  // the null check further down.
  if (isAllSet()) {
    opaque = true;
    return true;
  }
  if (isAllClear()) return true;
  // A format with zero components is treated as having one, which keeps the division below valid.
  const uint32_t n = format.components ? format.components : 1;
  const uint32_t bits = format.bitsPerSample / n;
  const bool encoded = (format.flags & (PF::flFloat | PF::flFixed | PF::flHalf)) != 0;
  if (!encoded && bits != 1 && bits != 4 && bits != 8 && bits != 16) return false;
  if (isInline()) {
    if (bits == 1) {
      opaque = (inlineValue[0] & 0x80) != 0;
      return true;
    }
    if (bits == 4) return false;
    // Alpha is the last component of the pixel: with four 8-bit components its offset is 3 bytes,
    // with four 16-bit ones 6.
    const AlphaClass c = classify(inlineValue + (n - 1) * bits / 8, format.flags, bits);
    opaque = c == AlphaClass::Opaque;
    return c != AlphaClass::Partial;
  }
  if (!data) return false;
  bool allOpaque = true;
  if (bits == 1) {
    // Whole bytes, then the valid top bits of the last byte, a row at a time.
    for (int32_t y = 0; y < height && allOpaque; ++y) {
      const uint8_t* row = data + size_t(y) * size_t(stride);
      for (int32_t b = 0; b < width / 8 && allOpaque; ++b) allOpaque = row[b] == 0xFF;
      if (allOpaque && (width & 7)) {
        // For a width of 13, five pixels remain: 0xFF00 >> 5 is 0x7F8, cut to 0xF8, the top five
        // bits. Padding bits therefore cannot affect the answer.
        const uint8_t mask = uint8_t(0xFF00 >> (width & 7));
        allOpaque = (row[width / 8] & mask) == mask;
      }
    }
    opaque = allOpaque;
    // One-bit samples cannot be partial, so the answer is binary whatever the loop found, and the
    // loop may stop at the first clear bit.
    return true;
  }
  const size_t pixel = bits == 4 ? 1 : size_t(format.depth() / 8), last = bits == 4 ? 0 : (n - 1) * bits / 8;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = data + size_t(y) * size_t(stride) + last;
    for (int32_t x = 0; x < width; ++x, s += pixel) {
      const AlphaClass c = classify(s, format.flags, bits);
      // Only a partial sample may end the scan early. A transparent one settles opaque, but a
      // later partial sample could still change the return value.
      if (c == AlphaClass::Partial) return false;
      allOpaque &= c == AlphaClass::Opaque;
    }
  }
  opaque = allOpaque;
  return true;
}

namespace {

// Rows a sum kernel can walk for a plane: its storage, or one row holding its uniform value repeated
// (stride 0) for a uniform plane.
struct SumRows {
  std::vector<uint8_t> row;
  const uint8_t* data = nullptr;
  int32_t stride = 0;
  SumRows(const Plane& p, const PF& pf, int32_t width) {
    if (!(p.flags & (Plane::flUniform | Plane::flAllClear | Plane::flAllSet | Plane::flInline))) {
      data = p.data;
      stride = p.stride;
      return;
    }
    const size_t bytes = std::max<size_t>(pf.depth() / 8, 1);
    // The value stays zero when the plane is not inline and its format names neither a value nor
    // all ones for this state.
    uint8_t value[Plane::inlineBytes] = {};
    const bool ink = p.isAllSet();
    if (p.isInline()) std::memcpy(value, p.inlineValue, sizeof value);
    else if (pf.flags & (ink ? PF::flInkValue : PF::flBlankValue)) qzrPlaneValueBytes(pf, ink ? pf.ink : pf.blank, value);
    else if (pf.flags & (ink ? PF::flInkOnes : PF::flBlankOnes)) std::memset(value, 0xFF, sizeof value);
    // At least one pixel is kept even for a zero width, so data never ends up null on this path.
    row.resize(bytes * size_t(std::max(width, 1)));
    for (size_t i = 0; i < row.size(); i += bytes) std::memcpy(row.data() + i, value, std::min(bytes, sizeof value));
    // data points into row, so this object must outlive the kernel call, and a copy of it would
    // still point at the original's buffer.
    data = row.data();
  }
};

// The coverage rows: storage, or a row of all-set or all-clear bytes for a uniform coverage.
struct StencilRows {
  std::vector<uint8_t> row;
  const uint8_t* data = nullptr;
  int32_t stride = 0;
  StencilRows(const Plane& p, int32_t width) {
    if (!(p.flags & (Plane::flUniform | Plane::flAllClear | Plane::flAllSet | Plane::flInline)) && p.data &&
        !(p.flags & Plane::flRowIndexed)) {
      data = p.data;
      stride = p.stride;
      return;
    }
    // The top bit of an inline value stands for the whole row. The byte count rounds up, so a
    // width of 13 takes two bytes.
    const bool set = p.isAllSet() || (p.isInline() && (p.inlineValue[0] & 0x80));
    row.assign(size_t(std::max(width, 1) + 7) / 8, set ? 0xFF : 0x00);
    data = row.data();
  }
};

}  // namespace

// Alpha is averaged before colour because the colour is divided by it. If either bitmap has no
// planes, only the alpha of 1 is written and the rest of out keeps its old contents.
void qzrBitmap::averageColor(qzrColorRef_t& out, const qzrBitmap& coverage) const noexcept {
  qzrColorValue_t& v = out.value;
  v.alpha = 1.0f;
  if (planeCount() == 0 || coverage.planeCount() == 0) return;
  const StencilRows stencil(coverage.planes[0], width);
  float A = 1.0f;
  if (planeCount() > 1 && (format->planes[1].flags & PF::flAlpha)) {
    const PF& af = format->planes[1];
    const bool wide = af.bitsPerSample / std::max<uint32_t>(af.components, 1) == 16;
    const SumRows rows(planes[1], af, width);
    uint32_t sum = 0;
    float f = 0;
    (wide ? sumUnderStencil16 : sumUnderStencil8)(rows.data, rows.stride, stencil.data, stencil.stride, width, height,
                                                 &sum, 1, &f);
    A = float(sum) / (wide ? 65535.0f : 255.0f);
    v.alpha *= A;
  }
  const PF& pf = format->planes[0];
  // The upper limit matches the size of sums, which the kernel fills with one entry per component.
  const int32_t n = std::min<int32_t>(std::max<int32_t>(pf.components, 1), 8);
  const bool wide = pf.bitsPerSample / uint32_t(n) == 16;
  const SumRows rows(planes[0], pf, width);
  uint32_t sums[8] = {};
  float f = 0;
  (wide ? sumUnderStencil16 : sumUnderStencil8)(rows.data, rows.stride, stencil.data, stencil.stride, width, height,
                                               sums, n, &f);
  v.alpha *= std::max(f, 0.5f);
  const float max = wide ? 65535.0f : 255.0f;
  if (planeCount() == 1 && (pf.flags & PF::flAlpha)) {
    v.alpha *= float(sums[0]) / max;
  } else {
    v.count = uint8_t(n);
    for (int32_t c = 0; c < n; ++c) {
      // Colour un-premultiplied by the average alpha; a transparent average leaves no colour.
      const float q = A > 0.0f ? std::min(float(sums[c]) / A, max) : 0.0f;
      if (wide) v.channels.u16[c] = uint16_t(q);
      else v.channels.u8[c] = uint8_t(q);
    }
  }
  // Bit 1 marks 16-bit channels and bit 0 marks 8-bit ones; the opposite mark and bit 2 are
  // cleared, so wide flags of 0x5 become 0x2.
  v.flags = wide ? uint16_t((v.flags & ~0x5) | 0x2) : uint16_t((v.flags & ~0x6) | 0x1);
}

// Multiplies each colour plane in place by the alpha plane. The flag on each plane keeps a second
// call from multiplying it again.
void qzrBitmap::preMultAlpha() noexcept {
  const uint32_t ap = format->alphaPlane();
  if (ap >= planeCount()) return;
  const Plane& a = planes[ap];
  const PF& af = format->planes[ap];
  const bool alphaWide = af.depth() == 16;
  for (uint32_t i = 0; i < planeCount(); ++i) {
    Plane& p = planes[i];
    if (i == ap || (p.flags & Plane::flPremultiplied) || (p.flags & Plane::flNoStorage)) continue;
    const PF& pf = format->planes[i];
    const int32_t n = std::max<int32_t>(pf.components, 1);
    const uint32_t bpc = pf.bitsPerSample / uint32_t(n);
    p.flags |= Plane::flPremultiplied;
    // Multiplying by full alpha changes nothing, so the mark set above is all that is needed.
    if (a.isAllSet()) continue;
    if (a.isAllClear()) {
      p.erase(pf);
      continue;
    }
    // The kernels need the colour samples in storage and an alpha of the matching width.
    if (!p.data || p.isInline() || (p.flags & (Plane::flUniform | Plane::flAllClear | Plane::flAllSet))) continue;
    // Equal truth values mean a mismatch: 8-bit colour with 16-bit alpha compares true with true
    // and is skipped, while 8-bit with 8-bit compares true with false and goes on.
    if ((bpc == 8) == alphaWide || (bpc != 8 && bpc != 16)) continue;
    const bool sc = (pf.flags & PF::flScRgb) != 0;
    if (a.isInline()) {
      // The factor 65537 / 2^32 is very nearly 1 / 65535, so a sample of 65535 rounds to exactly
      // 1.0f.
      const float x = alphaWide ? float(read<uint16_t>(a.inlineValue)) * float(0x10001 * 0x1p-32)
                                : float(a.inlineValue[0]) * 0.003921569f;
      const pmaApplyUniformFn fn = sc ? pmaApplyScRgbUniform : bpc == 8 ? pmaApply8Uniform : pmaApply16Uniform;
      fn(p.width, p.height, p.data, p.stride, x, n);
    } else if (a.data) {
      // scRGB is chosen before the sample width is looked at, and three-component 8-bit colour has
      // a kernel of its own.
      const pmaApplyFn fn = sc ? pmaApplyScRgb : bpc == 16 ? pmaApply16 : n == 3 ? pmaApply8x3 : pmaApply8;
      fn(p.width, p.height, p.data, p.stride, a.data, a.stride, n);
    }
  }
}

// Works on plane 0 only and takes the last plane as its alpha, unlike preMultAlpha, which asks the
// format for the alpha plane.
void qzrBitmap::undoPreMultAlpha() {
  if (planeCount() < 2) return;
  Plane& p = planes[0];
  const Plane& a = planes[planeCount() - 1];
  if (a.isAllSet() || a.isAllClear()) return;
  const PF& pf = format->planes[0];
  const uint32_t depth = pf.depth();
  const bool sc = (pf.flags & PF::flScRgb) != 0;
  const pmaUndoEntry* entry = nullptr;
  // An scRGB entry is accepted only for scRGB colour at 48 bits; at other depths the flag is
  // ignored and an entry of another kind is used.
  for (const pmaUndoEntry& e : pmaUndoTable)
    if (e.bitsPerPixel == depth && (e.kind == pmaKind::ScRgb) == (sc && depth == 48)) entry = &e;
  if (!entry) {
    p.flags &= ~Plane::flPremultiplied;
    cmnErrorLog::Add(7, 4, 1, "qzrBitmap::undoPreMultAlpha", "Unsupported bit depth: %i.", int32_t(depth));
    return;
  }
  // The alpha beside 8-bit colour is 8-bit, beside anything deeper 16-bit; other pairings are left.
  const uint32_t alphaDepth = format->planes[planeCount() - 1].depth();
  const bool alphaFits = alphaDepth == (entry->kind == pmaKind::Linear8 ? 8u : 16u);
  if (alphaFits && p.data && !(p.flags & (Plane::flUniform | Plane::flInline))) {
    if (a.isInline())
      entry->uniform(width, height, p.data, p.stride, alphaDepth == 8 ? a.inlineValue[0] : read<uint16_t>(a.inlineValue));
    else if (a.data)
      entry->perPixel(width, height, p.data, p.stride, a.data, a.stride);
  }
  p.flags &= ~Plane::flPremultiplied;
}
