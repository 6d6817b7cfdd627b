// Conversion between pixel formats, plane by plane, through the converters of raster/kernels.
#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/core/error_log.h"
#include "raster/bitmap.h"
#include "raster/kernels/convert_kernels.h"
#include "raster/kernels/palette_kernels.h"
#include "raster/palette.h"

using Plane = qzrBitmap::Plane_t;
using PF = qzrPlaneFormat_t;

namespace {

// Source encodings that Plane::convert sends to convertFloat. The mask is tested on the source
// only, so an integer source going into a float plane still lands in convertGeneric.
constexpr uint16_t kFloatFamily = PF::flHalf | PF::flFloat | PF::flFixed | PF::flSharedExp;

// A component count of zero reads as one, which also keeps the division in bpc from dividing by
// zero.
uint32_t comps(const PF& f) noexcept { return f.components ? f.components : 1; }
// Integer division: a three-component pixel of 16 bits gives 5 and one of 32 bits gives 10.
// convertGeneric recognises packed pixels by exactly these values.
uint32_t bpc(const PF& f) noexcept { return f.bitsPerSample / comps(f); }
bool sameOrder(const PF& a, const PF& b) noexcept { return ((a.flags ^ b.flags) & PF::flReversed) == 0; }

// Component positions of a plane: identity, reversed, or reversed colour with the alpha kept last.
std::vector<uint32_t> channelMap(const PF& f) {
  // Entry i is the position in the pixel where logical component i is stored. A reversed
  // four-component plane with alpha gives 2, 1, 0, 3; reversed without alpha, three components
  // give 2, 1, 0.
  const uint32_t n = comps(f);
  std::vector<uint32_t> m(n);
  for (uint32_t i = 0; i < n; ++i) m[i] = i;
  if (f.flags & PF::flReversed) {
    const uint32_t colours = (f.flags & PF::flAlpha) && n > 1 ? n - 1 : n;
    for (uint32_t i = 0; i < colours; ++i) m[i] = colours - 1 - i;
  }
  return m;
}

template <class T>
T rd(const uint8_t* p) noexcept {
  // Copying through memcpy lets p have any alignment; the bytes are taken in the machine's own
  // order.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void wr(uint8_t* p, T v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// A uniform source makes a uniform destination: all clear and all set carry over; an inline value is
// converted by the converters' rule (same depth copied, 8 to 16 x 257, 16 to 8 the high byte).
bool convertUniform(const Plane& src, const PF& sf, Plane& dst, const PF& df) noexcept {
  // The state flags come first because they need neither a value nor pixel storage. A false result
  // further down tells the caller that the source is not uniform and its pixels must be converted.
  if (src.isAllClear()) {
    dst.setAllClear();
    return true;
  }
  if (src.isAllSet()) {
    dst.setAllSet();
    return true;
  }
  if (!src.isInline()) return false;
  // Starts at zero, so a destination component with no counterpart in the source stays zero.
  uint8_t value[Plane::inlineBytes] = {};
  const uint32_t sb = bpc(sf), db = bpc(df);
  const auto sm = channelMap(sf), dm = channelMap(df);
  const uint32_t n = std::min(comps(sf), comps(df));
  for (uint32_t i = 0; i < n; ++i) {
    // Both maps are indexed by the same logical component, so a differing order is resolved here:
    // RGB to BGR writes source byte 0 to destination byte 2.
    const uint32_t s = sm[i], d = dm[i];
    // Below eight bits per component sb / 8 is 0; the maximum still copies the one byte that holds
    // the value.
    if (sb == db) std::memcpy(value + d * db / 8, src.inlineValue + s * sb / 8, std::max<uint32_t>(sb / 8, 1));
    else if (sb == 8 && db == 16 && 2 * d + 1 < sizeof value) wr<uint16_t>(value + 2 * d, uint16_t(src.inlineValue[s] * 257u));
    else if (sb == 16 && db == 8 && 2 * s + 1 < sizeof value) value[d] = uint8_t(rd<uint16_t>(src.inlineValue + 2 * s) >> 8);
  }
  // With identical layouts the whole inline value replaces the result of the loop, so bytes beyond
  // the components carry over too.
  if (sb == db && comps(sf) == comps(df) && sameOrder(sf, df)) std::memcpy(value, src.inlineValue, sizeof value);
  dst.setInline(value);
  return true;
}

// Bit x of a 1-bit destination row.
inline void putBit(uint8_t* row, int32_t x, bool set) noexcept {
  // The leftmost pixel is the highest bit of its byte: x = 10 gives byte 1 and mask 0x20.
  const uint8_t bit = uint8_t(0x80 >> (x & 7));
  if (set) row[x >> 3] |= bit;
  else row[x >> 3] &= uint8_t(~bit);
}

}  // namespace

// Works from the destination's planes: each one looks up the source plane that feeds it. The
// exception is a first source plane with alpha inside its pixels, which fills destination planes 0
// and 1 in one pass.
void qzrBitmap::convert(qzrBitmap& dst, ConvertMode mode) const {
  const PF& s0 = format->planes[0];
  if (mode == ConvertMode::All && (s0.flags & PF::flAlpha) && comps(s0) > 1 && dst.planeCount() > 1) {
    planes[0].convertSplit(s0, dst.planes[0], dst.format->planes[0], dst.planes[1], dst.format->planes[1]);
    return;
  }
  // An index at or beyond planeCount() means that the source has no such plane; the tests below
  // rely on this.
  const uint32_t srcAlpha = format->alphaPlane(), srcTag = format->planesBeforeTag();
  // The colour source: the first plane that is not a one-component alpha plane.
  uint32_t colour = 0;
  while (colour < planeCount() && (format->planes[colour].flags & PF::flAlpha) && comps(format->planes[colour]) == 1) ++colour;
  for (uint32_t j = 0; j < dst.planeCount(); ++j) {
    const PF& df = dst.format->planes[j];
    Plane& dp = dst.planes[j];
    const bool isAlpha = (df.flags & PF::flAlpha) != 0, isTag = (df.flags & PF::flTag) != 0;
    // AlphaOnly leaves everything but alpha planes as it is; ColourDone, on the next line, leaves
    // the colour planes and still converts alpha and tag.
    if (mode == ConvertMode::AlphaOnly && !isAlpha) continue;
    if (mode == ConvertMode::ColourDone && !isAlpha && !isTag) continue;
    if (isAlpha) {
      if (srcAlpha >= planeCount()) dp.setAllSet();  // no source alpha: opaque, no pixels
      else planes[srcAlpha].convert(format->planes[srcAlpha], dp, df);
    } else if (isTag) {
      if (srcTag < planeCount()) {
        planes[srcTag].convert(format->planes[srcTag], dp, df);
      } else {
        // Without a source tag plane, one tag record is built and filled uniformly over the entire
        // destination plane.
        Plane tag{};
        Plane::initTag(8, df, tag, nullptr, nullptr);
        dp.fillUniform(df, tag, {0, 0, dp.width, dp.height}, {0, 0});
      }
    } else if (colour < planeCount()) {
      planes[colour].convert(format->planes[colour], dp, df);
    }
  }
}

// The order of the tests decides the converter. Inline values have no rows to read and go first;
// palette samples are indices, so they must be caught before any test that treats samples as
// intensities; a one-component alpha destination comes before the numeric converters, because only
// the source's last component is wanted. An integer source for an scRGB destination matches no
// branch and converts nothing.
void Plane::convert(const qzrPlaneFormat_t& sf, Plane_t& dst, const qzrPlaneFormat_t& df) const {
  if (isInline()) {
    convertUniform(*this, sf, dst, df);
    return;
  }
  // The destination flag is only ever raised here; a source without it does not clear it.
  if (flags & flPremultiplied) dst.flags |= flPremultiplied;
  if (sf.flags & PF::flPaletted) convertPaletted(sf, dst, df);
  else if (((df.flags & PF::flAlpha) && comps(df) == 1) || (df.depth() == 1 && comps(df) == 1 && (sf.flags & PF::flAlpha)))
    convertAlpha(sf, dst, df);
  else if (!(sf.flags & kFloatFamily) && !(df.flags & PF::flScRgb)) convertGeneric(sf, dst, df);
  else if (sf.flags & kFloatFamily) convertFloat(sf, dst, df);
}

void Plane::convertPaletted(const qzrPlaneFormat_t& sf, Plane_t& dst, const qzrPlaneFormat_t& df) const {
  const uint32_t depth = sf.depth();
  const int slot = idxDepthSlot(depth);
  if (slot < 0) {
    cmnErrorLog::Add(7, 1, 1, "qzrBitmap::Plane_t::convertPaletted", "Illegal bitdepth for palette index: %i", int32_t(depth));
    return;
  }
  if (!data || !dst.data || !palette) return;
  auto* pal = const_cast<qzrPalette*>(palette);
  // The first entry's flag stands for the order of the whole palette. A one-component destination
  // has no order to match, and an empty palette has no entry to look at.
  const bool reverse = comps(df) > 1 && pal->count() > 0 &&
                       ((pal->entries()[0].flags & qzrColorValue_t::flReversed) != 0) != ((df.flags & PF::flReversed) != 0);
  // Reverses the bitmap's own palette in place, despite the const method. The second
  // reverseOrder() below restores it, so a return added in between would leave the palette
  // reversed.
  if (reverse) pal->reverseOrder();
  std::vector<const uint8_t*> arrays;
  std::vector<uint8_t> storage;
  // Every value an index can hold has an entry; those past the palette's count lead to zeros.
  pal->componentArrays(arrays, storage, bpc(df) == 16 ? 16 : 8, 1u << depth);
  const qzrSurface_t s{data, stride, 0, 0, width, height, int32_t(depth), nullptr};
  const qzrSurface_t d{dst.data, dst.stride, 0, 0, dst.width, dst.height, int32_t(df.depth()), nullptr};
  // Chosen by index depth, by 8 or 16 bits of output and by component count; slot was checked
  // above, as a negative one must not index the table.
  idxExpandTable[slot][bpc(df) == 16 ? 1 : 0][idxComponentSlot(comps(df))](s, d, arrays.data());
  // A count of 0 is read elsewhere as storage that is still blank: stencilSpans then skips a blank
  // fill. Converters that wrote pixels therefore have to raise it.
  ++dst.writeCount;
  if (reverse) pal->reverseOrder();
}

// Takes the last component of each source pixel as alpha. cnvAlphaTable is searched first; the
// loops below serve the pairs it does not list.
void Plane::convertAlpha(const qzrPlaneFormat_t& sf, Plane_t& dst, const qzrPlaneFormat_t& df) const {
  if (convertUniform(*this, sf, dst, df)) return;
  if (!data || !dst.data) return;
  const uint32_t sb = bpc(sf), n = comps(sf), db = df.depth() == 1 ? 1 : bpc(df);
  const bool dFloat = (df.flags & PF::flFloat) != 0;
  const int32_t w = std::min(width, dst.width), h = std::min(height, dst.height);
  cnvEnc se;
  // The encoding flags are tested before the sample width, since half and fixed samples can have
  // the same 16 bits as plain integers.
  if (sf.flags & PF::flFloat) se = cnvEnc::Float;
  else if (sf.flags & PF::flHalf) se = cnvEnc::Half;
  else if ((sf.flags & PF::flFixed) && sb == 16) se = cnvEnc::Fixed13;
  else if ((sf.flags & PF::flFixed) && sb == 32) se = cnvEnc::Fixed24;
  else if (sb == 8) se = cnvEnc::U8;
  else if (sb == 16) se = cnvEnc::U16;
  else if (sb == 1) se = cnvEnc::Bit1;
  else return;
  const cnvEnc de = db == 1 ? cnvEnc::Bit1 : dFloat ? cnvEnc::Float : db == 8 ? cnvEnc::U8 : db == 16 ? cnvEnc::U16 : cnvEnc::Rgbe;
  // Rgbe only marks a destination with no alpha encoding here; it ends the call before anything is
  // written.
  if (de == cnvEnc::Rgbe) return;
  for (const cnvAlphaEntry& e : cnvAlphaTable)
    if (e.src == se && e.dst == de) {
      e.fn(data, stride, dst.data, dst.stride, w, h, int32_t(n));
      ++dst.writeCount;
      return;
    }
  // True when a set bit means the same on both sides.
  const bool agree = ((sf.flags ^ df.flags) & PF::flBlankOnes) == 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = data + size_t(y) * size_t(stride);
    uint8_t* d = dst.data + size_t(y) * size_t(dst.stride);
    if (se == cnvEnc::Bit1 && de == cnvEnc::Bit1) {
      if (agree) std::memcpy(d, s, size_t((w + 7) / 8));
      continue;
    }
    for (int32_t x = 0; x < w; ++x) {
      if (se == cnvEnc::Bit1) {
        // Equality doubles as a conditional inversion: with agreeing formats a 1 bit gives full
        // alpha, with differing ones a 0 bit does.
        const bool set = ((s[x >> 3] >> (7 - (x & 7))) & 1) == agree;
        if (de == cnvEnc::U8) d[x] = set ? 0xFF : 0;
        else if (de == cnvEnc::U16) wr<uint16_t>(d + 2 * x, set ? 0xFFFF : 0);
        continue;
      }
      // Steps over whole pixels to the last component: with four 8-bit components, x = 2 reads
      // byte 11.
      const uint8_t* a = s + (size_t(x) * n + n - 1) * (sb / 8);
      // Any non-zero alpha sets the bit; only exact zero clears it.
      if (de == cnvEnc::Bit1) putBit(d, x, sb == 8 ? *a != 0 : rd<uint16_t>(a) != 0);
      else if (de == cnvEnc::Float) wr<float>(d + 4 * x, sb == 8 ? float(*a) / 255.0f : float(rd<uint16_t>(a)) / 65535.0f);
    }
  }
  ++dst.writeCount;
}

void Plane::convertFloat(const qzrPlaneFormat_t& sf, Plane_t& dst, const qzrPlaneFormat_t& df) const {
  if (!data || !dst.data) return;
  const int32_t w = std::min(width, dst.width), h = std::min(height, dst.height);
  const int32_t n = int32_t(comps(df)), sbits = int32_t(sf.depth()), sb = int32_t(bpc(sf));
  const bool fixed16 = (sf.flags & PF::flFixed) && sb == 16, fixed32 = (sf.flags & PF::flFixed) && sb == 32;
  // Stays null when the pair has no converter; the call then ends below without raising
  // writeCount.
  cnvPixelsFn fn = nullptr;
  if (df.flags & PF::flFloat) {
    if (sf.flags & PF::flFloat) {
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(dst.data + size_t(y) * size_t(dst.stride), data + size_t(y) * size_t(stride), size_t(w) * size_t(n) * 4);
      ++dst.writeCount;
      return;
    }
    fn = fixed16 ? cnvFixed13ToFloat : fixed32 ? cnvFixed24ToFloat : (sf.flags & PF::flHalf) ? cnvHalfToFloat
         : (sf.flags & PF::flSharedExp) ? cnvRgbeToFloat : nullptr;
  } else if (sf.flags & PF::flFloat) {
    if (df.flags & PF::flScRgb) {
      fn = cnvFloatToScRgb16;
    } else {
      const uint32_t db = bpc(df);
      if (db != 8 && db != 16) return;
      const bool rev = !sameOrder(sf, df);
      // The step comes from the source's depth while n counts the destination's components, so
      // with four floats read into three the pointer still advances 16 bytes and the fourth is
      // passed over.
      const int32_t pixel = sbits / 8;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = data + size_t(y) * size_t(stride);
        uint8_t* d = dst.data + size_t(y) * size_t(dst.stride);
        for (int32_t x = 0; x < w; ++x)
          for (int32_t c = 0; c < n; ++c) {
            // With opposite orders the components are read back to front: for n = 3, destination
            // component 0 comes from source component 2.
            const float v = rd<float>(s + size_t(x) * pixel + 4 * size_t(rev ? n - 1 - c : c));
            if (db == 8) d[size_t(x) * n + c] = cnvRule::floatTo8(v);
            else wr<uint16_t>(d + 2 * (size_t(x) * n + c), cnvRule::floatTo16(v));
          }
      }
      ++dst.writeCount;
      return;
    }
  } else {
    fn = fixed32 ? cnvFixed24ToScRgb16 : fixed16 ? cnvFixed13ToScRgb16 : (sf.flags & PF::flHalf) ? cnvHalfToScRgb16
         : (sf.flags & PF::flSharedExp) ? cnvRgbeToScRgb16 : nullptr;
  }
  if (!fn) return;
  fn(data, stride, dst.data, dst.stride, w, h, n, sbits);
  ++dst.writeCount;
}

// Tries the cheapest way first: a row copy for equal layouts, one kernel call for 24-bit pixels in
// opposite orders, then a choice per pixel.
void Plane::convertGeneric(const qzrPlaneFormat_t& sf, Plane_t& dst, const qzrPlaneFormat_t& df) const {
  if (convertUniform(*this, sf, dst, df)) return;
  if (!data || !dst.data) return;
  const uint32_t s = bpc(sf), d = bpc(df), sn = comps(sf), dn = comps(df);
  const int32_t w = std::min(width, dst.width), h = std::min(height, dst.height);
  const auto sm = channelMap(sf), dm = channelMap(df);
  const uint32_t sPixel = sf.depth(), dPixel = df.depth();
  const bool dFloat = (df.flags & PF::flFloat) != 0;
  // Cleared when a pair has no rule. That stops both loops and keeps writeCount unchanged.
  bool done = true;
  for (int32_t y = 0; y < h && done; ++y) {
    const uint8_t* sr = data + size_t(y) * size_t(stride);
    uint8_t* dr = dst.data + size_t(y) * size_t(dst.stride);
    if (s == d && sPixel == dPixel && sn == dn && sameOrder(sf, df) && !dFloat) {
      // Rounds up to whole bytes: 10 pixels of 1 bit copy 2 bytes.
      std::memcpy(dr, sr, (size_t(w) * sPixel + 7) / 8);
      continue;
    }
    if (s == 8 && d == 8 && sn == 3 && dn == 3 && sPixel == 24 && dPixel == 24 && !dFloat) {
      // RGB and BGR (the orders differ, or the copy above took the row): the common case of the drawing
      // formats, the whole plane at once.
      cnvReverse24Fastest()(sr, stride, dr, dst.stride, w, h - y);
      break;
    }
    for (int32_t x = 0; x < w && done; ++x) {
      if (dPixel == 1 && (s == 8 || s == 16)) {
        const uint8_t* last = sr + (size_t(x) * sn + sn - 1) * (s / 8);
        putBit(dr, x, s == 8 ? *last != 0 : rd<uint16_t>(last) != 0);
      } else if (sPixel == 1 && d == 8) {
        const bool agree = ((sf.flags ^ df.flags) & PF::flBlankOnes) == 0;
        const bool set = ((sr[x >> 3] >> (7 - (x & 7))) & 1) != 0;
        // Writes the same value to all dn components, turning the bit into black or white.
        std::memset(dr + size_t(x) * dn, set == agree ? 0xFF : 0x00, dn);
      } else if ((s == 8 || s == 16) && (d == 8 || d == 16) && !dFloat) {
        // Only components that both sides have are converted; further destination components keep
        // their old bytes.
        for (uint32_t i = 0; i < std::min(sn, dn); ++i) {
          const uint8_t* sp = sr + (size_t(x) * sn + sm[i]) * (s / 8);
          uint8_t* dp = dr + (size_t(x) * dn + dm[i]) * (d / 8);
          const uint32_t v = s == 8 ? *sp : rd<uint16_t>(sp);
          // Narrowing keeps the high byte, 0xABCD to 0xAB. Widening multiplies by 257, so 0xFF
          // becomes 0xFFFF and full scale is preserved.
          if (d == 8) *dp = uint8_t(s == 8 ? v : v >> 8);
          else wr<uint16_t>(dp, uint16_t(s == 8 ? v * 257 : v));
        }
      } else if ((s == 8 || s == 16) && dFloat) {
        if ((sf.flags & PF::flAlpha) && sn > 1 && dn == sn - 1 && !(df.flags & PF::flAlpha)) {
          done = false;  // alpha inside into a float plane without it: nothing
          break;
        }
        for (uint32_t i = 0; i < std::min(sn, dn); ++i) {
          const uint8_t* sp = sr + (size_t(x) * sn + sm[i]) * (s / 8);
          // The factors are 1/255 and 1/65535 rounded to float.
          const float v = s == 8 ? float(*sp) * 0.003921569f : float(rd<uint16_t>(sp)) * 0.000015259022f;
          wr<float>(dr + 4 * (size_t(x) * dn + dm[i]), v);
        }
      } else if ((s == 5 && sPixel == 16) || (s == 10 && sPixel == 32)) {
        // Packed pixels: red in the highest field, blue in the lowest.
        const uint32_t px = s == 5 ? rd<uint16_t>(sr + 2 * size_t(x)) : rd<uint32_t>(sr + 4 * size_t(x));
        uint32_t fields[3], bits[3];
        if (s == 10) {
          fields[0] = (px >> 20) & 0x3FF, fields[1] = (px >> 10) & 0x3FF, fields[2] = px & 0x3FF;
          bits[0] = bits[1] = bits[2] = 10;
        } else if (sf.extraBits) {
          // Non-zero extraBits selects three 5-bit fields and ignores the top bit; otherwise the
          // middle field has 6 bits.
          fields[0] = (px >> 10) & 31, fields[1] = (px >> 5) & 31, fields[2] = px & 31;
          bits[0] = bits[1] = bits[2] = 5;
        } else {
          fields[0] = (px >> 11) & 31, fields[1] = (px >> 5) & 63, fields[2] = px & 31;
          bits[0] = 5, bits[1] = 6, bits[2] = 5;
        }
        // The fields are held in red, green, blue order, so a reversed destination only needs the
        // index mirrored; the bit widths are mirrored along with them.
        const bool bgr = (df.flags & PF::flReversed) != 0;
        for (uint32_t i = 0; i < 3 && i < dn; ++i) {
          const uint32_t v = fields[bgr ? 2 - i : i], b = bits[bgr ? 2 - i : i];
          uint8_t* dp = dr + (size_t(x) * dn + i) * (dFloat ? 4 : d / 8);
          // Divides by the number of levels, not by the largest value: a 5-bit 31 becomes 31/32.
          if (dFloat) wr<float>(dp, float(v) / float(1u << b));
          else if (d == 8) *dp = uint8_t(b == 10 ? v >> 2 : b == 6 ? (v << 2) | (v >> 4) : (v << 3) | (v >> 2));
          else if (d == 16 && b == 10) wr<uint16_t>(dp, uint16_t((v << 6) | (v >> 4)));
          else done = false;
        }
      } else {
        done = false;  // any other pair converts nothing
      }
    }
  }
  if (done) ++dst.writeCount;
}

// Separates pixels with alpha inside into a colour plane and an alpha plane in one pass. The
// branches choose a kernel by source encoding, before plain sample widths are considered.
void Plane::convertSplit(const qzrPlaneFormat_t& sf, Plane_t& color, const qzrPlaneFormat_t& cf, Plane_t& alpha,
                         const qzrPlaneFormat_t& af) const {
  if (!data || !color.data || !alpha.data) return;
  // The size is cut to the source and the colour plane only, so the alpha plane must hold at least
  // w by h pixels.
  const int32_t w = std::min(width, color.width), h = std::min(height, color.height);
  const int32_t n = int32_t(comps(sf)), sb = int32_t(bpc(sf)), db = int32_t(bpc(cf));
  const bool same = sameOrder(sf, cf), alpha1 = af.depth() == 1;
  const int32_t abits = alpha1 ? 1 : int32_t(af.depth());
  cnvSplitFn fn = nullptr;
  if (sf.flags & PF::flFloat) {
    fn = (cf.flags & PF::flScRgb) ? cnvSplitFloatToScRgb16 : db == 8 ? (same ? cnvSplitFloatTo8 : cnvSplitFloatTo8Rev)
                                                          : (same ? cnvSplitFloatTo16 : cnvSplitFloatTo16Rev);
  } else if (sf.flags & PF::flHalf) {
    fn = cnvSplitHalfToScRgb16;
  } else if ((sf.flags & PF::flFixed) && sb == 16) {
    fn = cnvSplitFixed13ToScRgb16;
  } else if ((sf.flags & PF::flFixed) && sb == 32) {
    fn = cnvSplitFixed24ToScRgb16;
  } else if (sf.flags & PF::flSharedExp) {
    return;
  } else if (sf.flags & PF::flPaletted) {
    // A 16-bit sample gives k = 8 and 256 palette entries, an 8-bit one k = 4 and 16 entries.
    const uint32_t k = sf.bitsPerSample / 2;  // index and alpha of equal width
    if ((k != 4 && k != 8) || !palette) return;
    auto* pal = const_cast<qzrPalette*>(palette);
    const bool reverse = comps(cf) > 1 && pal->count() > 0 &&
                         ((pal->entries()[0].flags & qzrColorValue_t::flReversed) != 0) != ((cf.flags & PF::flReversed) != 0);
    // The same in-place reversal as in convertPaletted, undone after the split; nothing may return
    // in between.
    if (reverse) pal->reverseOrder();
    std::vector<const uint8_t*> arrays;
    std::vector<uint8_t> storage;
    pal->componentArrays(arrays, storage, db == 16 ? 16 : 8, 1u << k);
    const idxSplitFn split = k == 4 ? (db == 16 ? idxSplit4To16 : idxSplit4To8) : (db == 16 ? idxSplit8To16 : idxSplit8To8);
    split(qzrSurface_t{data, stride, 0, 0, w, h, int32_t(sf.depth()), nullptr},
          qzrSurface_t{color.data, color.stride, 0, 0, w, h, int32_t(cf.depth()), nullptr},
          qzrSurface_t{alpha.data, alpha.stride, 0, 0, w, h, abits, nullptr}, arrays.data());
    if (reverse) pal->reverseOrder();
    // The palette kernel has already done the work. A null fn skips the shared call below but
    // still reaches the write counts.
    fn = nullptr;
  } else if (sb == 8 && db == 8) {
    fn = alpha1 ? cnvSplit8 : n == 4 ? (same ? cnvSplit8x4 : cnvSplit8x4Rev) : n == 5 ? cnvSplit8x5 : cnvSplit8;
    // Only the same-order four-component kernel is exchanged for the one cnvSplit8x4Fastest()
    // returns.
    if (fn == cnvSplit8x4) fn = cnvSplit8x4Fastest();
  } else if (sb == 16 && db == 16) {
    fn = n == 4 && same ? cnvSplit16x4 : cnvSplit16;
  } else if (sb == 8 && db == 16) {
    fn = cnvSplit8To16;
  } else if (sb == 16 && db == 8) {
    fn = cnvSplit16To8;
  } else {
    return;
  }
  if (fn) fn(data, stride, color.data, color.stride, alpha.data, alpha.stride, w, h, n, !same, abits);
  ++color.writeCount;
  ++alpha.writeCount;
  // The colour plane alone takes the premultiplied flag; the alpha plane's flags stay as they
  // were.
  if (flags & flPremultiplied) color.flags |= flPremultiplied;
}
