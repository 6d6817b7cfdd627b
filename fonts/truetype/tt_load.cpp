// TrueType glyph loading: 'loca', simple glyphs and composites into the glyph zone element after
// element, the four phantom points, scaling, each element's and each composite's program, component
// placement and the device transform. Every read is bounded by the glyph's own bytes, the running totals
// of points, contours and elements by the zone, and the nesting by a depth limit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>

#include "fonts/engine/abort.h"
#include "fonts/engine/codes.h"
#include "fonts/engine/fixed.h"
#include "fonts/truetype/bit_reader.h"
#include "fonts/truetype/stroke_outline.h"
#include "fonts/truetype/tt_data.h"
#include "fonts/truetype/tt_font.h"
#include "fonts/truetype/tt_glyph.h"
#include "fonts/ttvm/interp.h"

// Out of line in one copy: GCC would otherwise clone a function for a caller's constant arguments
// (clang makes no such clone and knows no attribute against it).
#if defined(__clang__)
#define PELM_ONE_COPY [[gnu::noinline]]
#else
#define PELM_ONE_COPY [[gnu::noinline, gnu::noclone]]
#endif

namespace {

constexpr int32_t kOne = 0x10000;

int32_t roundGrid(int32_t v) { return static_cast<int32_t>((int64_t{v} + 32) & ~int64_t{63}); }

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -0x7FFFFFFF, 0x7FFFFFFF)); }

// clamp32(int64_t{v} + d) without 64-bit arithmetic: a sum past 32 bits saturates on the side of d.
int32_t addClamped(int32_t v, int32_t d) {
  int32_t r = 0;
  if (__builtin_add_overflow(v, d, &r)) return d > 0 ? 0x7FFFFFFF : -0x7FFFFFFF;
  return r == INT32_MIN ? -0x7FFFFFFF : r;
}

// The distance between two hinted points, held to the same range.
int32_t subClamped(int32_t a, int32_t b) {
  int32_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return a > b ? 0x7FFFFFFF : -0x7FFFFFFF;
  return r == INT32_MIN ? -0x7FFFFFFF : r;
}

// A bounded cursor over one glyph's bytes; running past the end fails with 3012.
struct Cursor {
  const uint8_t* data;
  uint32_t size;
  uint32_t at = 0;
  void need(uint32_t n) const {
    if (size - at < n || at > size) pelmTtFail(pelmTtErrRange);
  }
  uint8_t u8() {
    need(1);
    return data[at++];
  }
  uint16_t u16() {
    need(2);
    const uint16_t v = pelmTtBe16(data + at);
    at += 2;
    return v;
  }
  int16_t s16() { return static_cast<int16_t>(u16()); }
  const uint8_t* bytes(uint32_t n) {
    need(n);
    const uint8_t* p = data + at;
    at += n;
    return p;
  }
};

// The packed stroke fonts' glyph data: bits most significant first over the glyph's bytes, bounded like
// the byte cursor (running past the end fails with 3012).
struct BitCursor {
  pelmBitReader r;
  uint32_t bits(uint32_t n) {
    if (r.position > r.limit || r.limit - r.position < n) pelmTtFail(pelmTtErrRange);
    return pelmBitRead(&r, n);
  }
  int32_t signedBits(uint32_t n) {
    const uint32_t v = bits(n);
    return n && (v >> (n - 1)) ? int32_t(int64_t{v} - (int64_t{1} << n)) : int32_t(v);
  }
};

// The coordinate bytes a flag byte announces: x in the low half, y in the high half (1 with the short
// bit, none when the same bit repeats the previous value, else 2). Points are at most 0x7FFF, so neither
// half's total carries into the other.
struct CoordinateBytes {
  uint32_t of[256];
};
constexpr CoordinateBytes coordinateBytes() {
  CoordinateBytes t{};
  for (uint32_t f = 0; f < 256; ++f) {
    const uint32_t x = (f & 2) ? 1u : (f & 16) ? 0u : 2u;
    const uint32_t y = (f & 4) ? 1u : (f & 32) ? 0u : 2u;
    t.of[f] = x | y << 16;
  }
  return t;
}
constexpr CoordinateBytes kCoordinateBytes = coordinateBytes();

#if UINTPTR_MAX == 0xFFFFFFFFu
// One coordinate's delta of a simple glyph: a byte with the short bit (its sign from the same bit),
// nothing with the same bit alone (the previous value repeats), else a 16-bit delta.
template <uint32_t shortBit, uint32_t sameBit>
[[gnu::always_inline]] inline int32_t coordinateDelta(uint32_t f, const uint8_t*& p) {
  int32_t d = 0;
  if (f & shortBit) {
    // All ones without the same bit: the byte negated.
    const int32_t negative = static_cast<int32_t>((f / sameBit) & 1) - 1;
    d = (int32_t{*p} ^ negative) - negative;
    ++p;
  } else if (!(f & sameBit)) {
    d = static_cast<int16_t>(pelmTtBe16(p));
    p += 2;
  }
  return d;
}

// A simple glyph's coordinates in the 32-bit build: x from the x run at px and y from the y run at py
// (their lengths checked against the glyph's bytes), both of a point at once. Out of line, with the
// arrays reached from their ends by one index (oy at a fixed distance from ox), the cursors and the
// sums get the registers; returns the byte after the y run.
[[gnu::noinline]] const uint8_t* decodeCoordinates(const uint8_t* flags, int32_t n, const uint8_t* px,
                                                   const uint8_t* py, int32_t* ox, int32_t* oy) {
  const intptr_t apart = oy - ox;
  const uint8_t* const flagsEnd = flags + n;
  int32_t* const oxEnd = ox + n;
  int32_t x = 0, y = 0;
  for (intptr_t i = -intptr_t{n}; i < 0; ++i) {
    const uint32_t f = flagsEnd[i];
    x += coordinateDelta<2, 16>(f, px);
    oxEnd[i] = x;
    y += coordinateDelta<4, 32>(f, py);
    oxEnd[i + apart] = y;
  }
  return py;
}
#endif

// One element's place in the zone: its first point and contour and their counts (phantoms follow
// the points).
struct Span {
  int32_t point = 0, points = 0, contour = 0, contours = 0;
};

struct Loader {
  pelmContext* ctx;
  pelmFont* font;
  pelmTtScaler* key;
  pelmTtFontInfo* info;
  pelmTtGlobalState* g;
  pelmTtZoneArrays z;
  pelmTtZone twilight{};
  bool twilightBound = false;  // bound before the glyph's first program: unhinted glyphs run none
  bool hint;
  bool avx2 = false;  // the vector level of the glyph's build
  int32_t points = 0, contours = 0, elements = 0;
  int depthLimit = 1;
  uint16_t path[pelmTtMaxComponentDepth + 2] = {};
  int32_t glyphBytes = 0;
  int levels = 0;  // composite levels met
  bool strokeFormat = false;  // head glyphDataFormat 0x9655 or 0x0602: offsets always rounded

  void scalePoint(int32_t i) {
    const int32_t sx = g->stretchX, sy = g->stretchY;
    const int32_t ux = sx == kOne ? z.oox[i] : pelmFixMul(z.oox[i], sx, 16);
    const int32_t uy = sy == kOne ? z.ooy[i] : pelmFixMul(z.ooy[i], sy, 16);
    z.x[i] = g->scaleFunits(g, ux);
    z.y[i] = g->scaleFunits(g, uy);
  }

  // A zone over [first, first + count) points (phantoms included) and the given contours, whose indices
  // are made relative to `first` for the run.
  pelmTtZone zoneAt(int32_t first, int32_t count, int32_t contour, int32_t contourCount) {
    pelmTtZone zone{};
    zone.x = z.x + first;
    zone.y = z.y + first;
    zone.ox = z.ox + first;
    zone.oy = z.oy + first;
    zone.oox = z.oox + first;
    zone.ooy = z.ooy + first;
    zone.onCurve = z.onCurve + first;
    zone.touched = z.touched + first;
    zone.startPoints = z.starts + contour;
    zone.endPoints = z.ends + contour;
    zone.contourCount = static_cast<int16_t>(contourCount);
    zone.pointCount = count;
    return zone;
  }

  void shiftContours(int32_t contour, int32_t count, int32_t by) {
    for (int32_t c = contour; c < contour + count; ++c) {
      z.starts[c] = static_cast<int16_t>(z.starts[c] + by);
      z.ends[c] = static_cast<int16_t>(z.ends[c] + by);
    }
  }

  void runProgram(const uint8_t* code, uint32_t length, int32_t first, int32_t count, int32_t contour,
                  int32_t contourCount) {
    g->programNumber = pelmTtProgramGlyph;
    g->programBase[pelmTtProgramGlyph] = code;
    shiftContours(contour, contourCount, -first);
    if (!twilightBound) {
      twilight = pelmTtBindTwilight(key);
      twilightBound = true;
    }
    pelmTtZone zones[2] = {twilight, zoneAt(first, count, contour, contourCount)};
    const uint16_t rc = pelmTtExecute(zones, code, code + length, g);
    shiftContours(contour, contourCount, first);
    if (rc) pelmTtFail(rc);
  }

  // A packed font's 'loca': a bit string of entries locaBits wide.
  [[gnu::noinline]] void packedLocation(const pelmTtView& v, uint16_t glyph, uint32_t* offset, uint32_t* next) const {
    const int32_t bits = pelmTtState(font)->locaBits;
    if (bits <= 0 || bits > 32) pelmTtFail(pelmTtErrRange);
    BitCursor b{pelmBitReaderAt(v.data, v.size, uint64_t{glyph} * uint32_t(bits))};
    *offset = b.bits(uint32_t(bits));
    *next = b.bits(uint32_t(bits));
  }

  // The glyph's bytes through the font's glyph-data callback.
  Cursor locate(uint16_t glyph) {
    const pelmTtTableRef loca = key->tables[pelmTtLoca];
    const pelmTtView v = pelmTtTableView(ctx, key, pelmTtLoca, true);
    uint32_t offset = 0, next = 0;
    if (info->glyphDataKind == 2) {
      packedLocation(v, glyph, &offset, &next);
    } else if (key->locFormat == 0) {
      // The entry and the next one (16-bit glyph numbers: the offsets fit 32 bits).
      const uint32_t at = 2 * uint32_t{glyph};
      if (!v.data || v.size < at + 4) pelmTtFail(pelmTtErrRange);
      offset = 2 * uint32_t{pelmTtBe16(v.data + at)};
      next = 2 * uint32_t{pelmTtBe16(v.data + at + 2)};
    } else {
      const uint32_t at = 4 * uint32_t{glyph};
      if (!v.data || v.size < at + 8) pelmTtFail(pelmTtErrRange);
      offset = pelmTtBe32(v.data + at);
      next = pelmTtBe32(v.data + at + 4);
    }
    (void)loca;
    if (next < offset) pelmTtFail(pelmTtErrRange);
    uint32_t length = next - offset, release = 0;
    if (length == 0) return Cursor{nullptr, 0};
    const uint8_t* p = key->getGlyphData(ctx, font, glyph, offset, &length, &release);
    if (!p) pelmTtFail(pelmTtErrMissingTable);
    if (release) key->releaseGlyphData(ctx, font, release);
    return Cursor{p, length};
  }

  void phantoms(int32_t p, int32_t xMin) {
    const int32_t origin = xMin - key->leftSideBearing;
    const int32_t xs[4] = {origin, origin + key->advanceWidth, origin, xMin};
    // The arrays in locals and the on-curve bytes stored last: a byte store may alias anything.
    int32_t* const ox = z.oox + p;
    int32_t* const oy = z.ooy + p;
    uint8_t* const on = z.onCurve + p;
    std::memcpy(ox, xs, sizeof xs);
    std::memset(oy, 0, 4 * sizeof(int32_t));
    std::memset(on, 1, 4);
  }

  // The hinted advance: the rounded origin plus the rounded scaled advance.
  void hintPhantoms(int32_t p) {
    z.x[p] = roundGrid(z.x[p]);
    const int32_t advance =
        pelmFixMulDiv(key->ppem, static_cast<int16_t>(z.oox[p + 1] - z.oox[p]), key->unitsPerEm ? key->unitsPerEm : 1);
    z.x[p + 1] = roundGrid(clamp32(int64_t{z.x[p]} + ((int64_t{advance} + 512) >> 10)));
  }

  // Whole-array copies: a loop a point would reload the zone's pointers after every byte store.
  void resetOriginals(int32_t first, int32_t count) {
    if (count <= 0) return;
    const size_t n = static_cast<size_t>(count);
    std::memcpy(z.ox + first, z.x + first, n * sizeof(int32_t));
    std::memcpy(z.oy + first, z.y + first, n * sizeof(int32_t));
    std::memset(z.touched + first, 0, n);
  }

  void reserve(int32_t newPoints, int32_t newContours) {
    // Running totals against the zone: the element's points plus the four phantom points that follow.
    // Contour indices are 16-bit: no zone holds more points than they can name.
    // The totals stay below 2^15 and the counts below 2^16: the sums fit 32 bits.
    if (points + newPoints + 4 > std::min(z.points, 0x7FFF)) pelmTtFail(pelmTtErrPoints);
    if (contours + newContours > z.contours) pelmTtFail(pelmTtErrContours);
  }

  Span simple(Cursor& c, int16_t numberOfContours, int32_t xMin, bool reversed) {
    Span s;
    s.point = points;
    s.contour = contours;
    if (++elements > std::max(z.components, 1)) pelmTtFail(pelmTtErrContours);
    z.componentStarts[elements - 1] = static_cast<int16_t>(contours);
    uint32_t insLength = 0;
    const uint8_t* instructions = nullptr;
    if (c.size == 0 || numberOfContours == 0) {
      // An empty glyph: one on-curve point at the origin.
      reserve(1, 1);
      z.starts[contours] = static_cast<int16_t>(points);
      z.ends[contours] = static_cast<int16_t>(points);
      z.orientation[contours] = reversed;
      z.oox[points] = z.ooy[points] = 0;
      z.onCurve[points] = 1;
      s.points = 1;
      s.contours = 1;
    } else {
      const int32_t nc = numberOfContours;
      if (nc > pelmTtBe16(key->maxp + 8)) pelmTtFail(pelmTtErrContours);
      reserve(0, nc);
      int32_t last = -1;
      const uint8_t* const endPoints = c.bytes(2 * static_cast<uint32_t>(nc));
      {
        // The arrays and the first point in locals: the orientation's byte stores would otherwise reload
        // them a contour.
        int16_t* const starts = z.starts + contours;
        int16_t* const ends = z.ends + contours;
        uint8_t* const orientation = z.orientation + contours;
        const int32_t first = points;
        for (int32_t i = 0; i < nc; ++i) {
          const int32_t end = pelmTtBe16(endPoints + 2 * i);
          if (end <= last) pelmTtFail(pelmTtErrRange);
          // Indices are absolute in the glyph zone; a program sees them relative to its element.
          starts[i] = static_cast<int16_t>(first + last + 1);
          ends[i] = static_cast<int16_t>(first + end);
          orientation[i] = reversed;
          last = end;
        }
      }
      const int32_t n = last + 1;
      if (n > pelmTtBe16(key->maxp + 6)) pelmTtFail(pelmTtErrPoints);
      reserve(n, nc);
      insLength = c.u16();
      instructions = c.bytes(insLength);
      const int32_t p0 = points;
      // The flags, then the coordinates: the coordinates' bytes are counted from the flags (a run of
      // repeated flags at once) and checked against the glyph's length once, then read without a check
      // a byte.
      const uint8_t* p = c.data + c.at;
      const uint8_t* const end = c.data + c.size;
      uint8_t* const flags = z.touched + p0;
      uint32_t bytes = 0;  // x bytes in the low half, y bytes in the high half
      // At most two bytes a point (a flag and its repeat count): with that many left, no read needs a
      // check of its own.
      const auto readFlags = [&](auto checked) {
        for (int32_t i = 0; i < n;) {
          if (decltype(checked)::value && p >= end) pelmTtFail(pelmTtErrRange);
          const uint8_t f = *p++;
          flags[i++] = f;
          if (f & 8) {
            if (decltype(checked)::value && p >= end) pelmTtFail(pelmTtErrRange);
            uint32_t r = *p++;
            if (r > static_cast<uint32_t>(n - i)) pelmTtFail(pelmTtErrRange);
            bytes += kCoordinateBytes.of[f] * (r + 1);
            for (; r > 0; --r) flags[i++] = f;
          } else {
            bytes += kCoordinateBytes.of[f];
          }
        }
      };
      if (end - p >= 2 * int64_t{n})
        readFlags(std::false_type{});
      else
        readFlags(std::true_type{});
      const uint32_t xBytes = bytes & 0xFFFF, yBytes = bytes >> 16;
      if (xBytes + yBytes > static_cast<uint32_t>(end - p)) pelmTtFail(pelmTtErrRange);
      // Both coordinates of a point at once, x from the x run and y from the y run after it; the flag
      // byte kept is bit 0 (on curve).
      {
        const uint8_t* px = p;
        const uint8_t* py = p + xBytes;
        int32_t* const ox = z.oox + p0;
        int32_t* const oy = z.ooy + p0;
        uint8_t* const on = z.onCurve + p0;
#if UINTPTR_MAX == 0xFFFFFFFFu
        py = decodeCoordinates(flags, n, px, py, ox, oy);
#else
        int32_t x = 0, y = 0;
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t f = flags[i];
          if (f & 2) {
            x += (f & 16) ? int32_t{*px} : -int32_t{*px};
            ++px;
          } else if (!(f & 16)) {
            x += static_cast<int16_t>(pelmTtBe16(px));
            px += 2;
          }
          if (f & 4) {
            y += (f & 32) ? int32_t{*py} : -int32_t{*py};
            ++py;
          } else if (!(f & 32)) {
            y += static_cast<int16_t>(pelmTtBe16(py));
            py += 2;
          }
          ox[i] = x;
          oy[i] = y;
        }
#endif
        p = py;
        // The flag byte kept is bit 0, sixteen a step.
        const __m128i one = _mm_set1_epi8(1);
        int32_t i = 0;
        auto sixteen = [&](int32_t at) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(on + at),
                           _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + at)), one));
        };
        for (; i + 16 <= n; i += 16) sixteen(i);
        if (i < n && n >= 16) {
          // The rest as the sixteen bytes that end the run (the flags and the on-curve bytes are apart).
          sixteen(n - 16);
          i = n;
        }
        // Four to fifteen bytes: the first word and the last one, of eight bytes or of four (they may overlap).
        auto ends = [&](auto ones) {
          constexpr size_t w = sizeof ones;
          decltype(ones) a = 0, b = 0;
          std::memcpy(&a, flags, w);
          std::memcpy(&b, flags + n - w, w);
          a &= ones;
          b &= ones;
          std::memcpy(on, &a, w);
          std::memcpy(on + n - w, &b, w);
          i = n;
        };
        if (n - i >= 8) ends(uint64_t{0x0101010101010101u});
        if (n - i >= 4) ends(uint32_t{0x01010101u});
        // At most three: a loop, neither unrolled nor vectorized.
#pragma GCC unroll 1
        for (; i < n; ++i) on[i] = flags[i] & 1;
      }
      c.at = static_cast<uint32_t>(p - c.data);
      // Stroke fonts mark a glyph drawn as an ordinary outline with bit 7 of its first flag byte.
      if (info->glyphDataKind != 0) z.onCurve[p0] = static_cast<uint8_t>(z.onCurve[p0] | (z.touched[p0] & 0x80));
      s.points = n;
      s.contours = nc;
    }
    glyphBytes += static_cast<int32_t>(c.size);
    info->strokeGlyph = strokeGlyphOf(s);
    finishSimple(s, xMin, instructions, insLength);
    points += s.points;
    contours += s.contours;
    return s;
  }

  // Stroke fonts: a glyph is a centre line to be widened unless 'nstk' lists it (packed fonts and the
  // stroke variant) or its first flag byte has bit 7.
  uint8_t strokeGlyphOf(const Span& s) {
    if (info->glyphDataKind == 0 || s.points == 0) return 0;
    if (info->glyphDataKind == 2 || (ctx->fontContext.modeFlags & pelmModeStrokeVariant))
      return pelmNstkContains(ctx, key, key->glyphIndex < 0 ? 0 : static_cast<uint16_t>(key->glyphIndex)) ? 0 : 1;
    return (z.onCurve[s.point] & 0x80) ? 0 : 1;
  }

  void finishSimple(const Span& s, int32_t xMin, const uint8_t* instructions, uint32_t insLength) {
    const int32_t p = s.point + s.points;
    phantoms(p, xMin);
    if (g->stretchX == kOne && g->stretchY == kOne && !(info->strokeGlyph && strokeRounding()))
      pelmTtScalePoints(g, z.oox + s.point, z.ooy + s.point, z.x + s.point, z.y + s.point, s.points + 4, avx2);
    else
      scaleStretched(s);
    // Hinted glyphs and stroke fonts go on out of line. Unhinted, no program reads the flag bytes parked
    // in the touch flags or the originals: the element keeps them as they are.
    if (hint || info->glyphDataKind != 0) {
      finishPrograms(s, instructions, insLength);
      return;
    }
    g->inControlProgram = 0;
    g->params = g->savedParams;
    key->scanControl = g->params.scanControl;
  }

  // An element's points scaled under a stretch, or a stroke glyph's: scaled first and stretched after,
  // keeping the stroke's scale exact.
  [[gnu::noinline]] void scaleStretched(const Span& s) {
    const int32_t p = s.point + s.points;
    if (info->strokeGlyph && strokeRounding()) {
      for (int32_t i = s.point; i < p + 4; ++i) {
        z.x[i] = g->scaleFunits(g, z.oox[i]);
        z.y[i] = g->scaleFunits(g, z.ooy[i]);
        if (g->stretchX != kOne) z.x[i] = pelmFixMul(z.x[i], g->stretchX, 16);
        if (g->stretchY != kOne) z.y[i] = pelmFixMul(z.y[i], g->stretchY, 16);
      }
    } else {
      scalePoints(s.point, p + 4);
    }
  }

  // Points [first, end) scaled under a stretch.
  [[gnu::noinline]] void scalePoints(int32_t first, int32_t end) {
    for (int32_t i = first; i < end; ++i) scalePoint(i);
  }

  // A simple element's hinting (its phantom points, originals and program) and a stroke font's
  // parameters and built-in program.
  [[gnu::noinline]] void finishPrograms(const Span& s, const uint8_t* instructions, uint32_t insLength) {
    const int32_t p = s.point + s.points;
    // The flag bytes parked in the touch flags are cleared with the originals.
    if (hint) {
      const int32_t before = z.x[p];
      hintPhantoms(p);
      const int32_t shift = z.x[p] - before;
      if (shift)
        for (int32_t i = s.point; i < p; ++i) z.x[i] += shift;
      resetOriginals(s.point, s.points + 4);
    }
    g->inControlProgram = 0;
    g->params = g->savedParams;
    const int32_t ppem = static_cast<int32_t>((int64_t{key->ppem} + 0x8000) >> 16);
    if (info->glyphDataKind != 0) {
      g->strokePpem = static_cast<uint16_t>(std::clamp(ppem, 0, 0xFFFF));
      g->strokeWeight = ctx->fontContext.strokeWeight;
      // Storage 2 stands for the stroke parameters the private instructions read from the state.
      const int32_t values[3] = {0, 2, static_cast<int32_t>((ctx->fontContext.modeFlags >> 12) & 2)};
      for (int i = 0; i < 3; ++i)
        if (2 + i < g->storageSize) g->storage[2 + i] = values[i];
    }
    static const uint8_t kStrokeProgram[3] = {0xB0, 0x00, 0x7F};  // PUSHB 0, the stroke instruction
    if (info->strokeGlyph && hint && insLength == 0) {
      const int64_t w = std::max<int64_t>((int64_t{ppem} * ctx->fontContext.strokeWeight + 0x8000) >> 16, 1) * 64;
      for (int i = 0; i < 2; ++i)
        if (i < g->storageSize) g->storage[i] = clamp32(w);
      instructions = kStrokeProgram;
      insLength = 3;
    }
    if (hint && insLength > 0) runProgram(instructions, insLength, s.point, s.points + 4, s.contour, s.contours);
    key->scanControl = g->params.scanControl;
  }

  // Loads one element (simple or composite) after what the zone holds; returns its span. Out of line:
  // the top-level glyph and the components share one copy.
  PELM_ONE_COPY Span element(uint16_t glyph, int depth, bool reversed) {
    for (int d = 0; d < depth; ++d)
      if (path[d] == glyph) pelmTtFail(pelmTtErrContours);
    path[depth] = glyph;
    if (glyph >= pelmTtBe16(key->maxp + 4)) pelmTtFail(pelmTtErrGlyphIndex);
    Cursor c = locate(glyph);
    // The top-level glyph's metrics were loaded just before it (the same reads, the same values).
    if (depth > 0) pelmTtLoadHMetrics(ctx, key, glyph);
    int16_t numberOfContours = 0;
    int16_t bounds[4] = {};
    if (info->glyphDataKind == 2 && c.size > 0) return packedElement(c, depth, reversed);
    if (c.size > 0) {
      const uint8_t* h = c.bytes(10);
      numberOfContours = pelmTtBeS16(h);
      for (int i = 0; i < 4; ++i) bounds[i] = pelmTtBeS16(h + 2 + 2 * i);
    }
    if (numberOfContours >= 0) return simple(c, numberOfContours, bounds[0], reversed);
    return composite(c, depth, reversed, bounds[0], nullptr);
  }

  // Packed: a composite bit; a simple glyph's first 16 bits (that 0 bit included) are its contour
  // count, its TrueType data follows without the box, and its left side bearing stands for xMin.
  [[gnu::noinline]] Span packedElement(Cursor& c, int depth, bool reversed) {
    BitCursor b{pelmBitReaderAt(c.data, c.size)};
    if (b.bits(1)) return composite(c, depth, reversed, key->leftSideBearing, &b);
    return simple(c, c.s16(), key->leftSideBearing, reversed);
  }

  // A component record: from the TrueType form, or from the packed form's bits (packed: counted
  // components, arguments always x and y offsets, a prefix code for the transform).
  struct Component {
    uint16_t flags = 0, child = 0;
    int32_t a1 = 0, a2 = 0;
    int32_t t[4] = {kOne, 0, 0, kOne};  // F2Dot14 values as 16.16: xx, xy, yx, yy
    bool transformed = false;
  };

  // The record's length is known from its flags: checked once against the glyph's bytes (a record that
  // runs past them fails with 3012 as a read past them would), then read without a check a field.
  static Component readComponent(Cursor& c) {
    Component k;
    const uint8_t* p = c.bytes(4);
    k.flags = pelmTtBe16(p);
    k.child = pelmTtBe16(p + 2);
    const uint16_t f = k.flags;
    const uint32_t transformBytes = (f & pelmTtHaveScale)      ? 2
                                    : (f & pelmTtHaveXYScale)  ? 4
                                    : (f & pelmTtHaveTwoByTwo) ? 8
                                                               : 0;
    p = c.bytes(((f & pelmTtArgWords) ? 4 : 2) + transformBytes);
    if (f & pelmTtArgWords) {
      const uint16_t w1 = pelmTtBe16(p), w2 = pelmTtBe16(p + 2);
      k.a1 = (f & pelmTtArgsXY) ? int16_t(w1) : w1;
      k.a2 = (f & pelmTtArgsXY) ? int16_t(w2) : w2;
      p += 4;
    } else {
      const uint8_t b1 = p[0], b2 = p[1];
      k.a1 = (f & pelmTtArgsXY) ? int8_t(b1) : b1;
      k.a2 = (f & pelmTtArgsXY) ? int8_t(b2) : b2;
      p += 2;
    }
    k.transformed = transformBytes != 0;
    if (transformBytes == 2) {
      k.t[0] = k.t[3] = pelmTtBeS16(p) * 4;
    } else if (transformBytes == 4) {
      k.t[0] = pelmTtBeS16(p) * 4;
      k.t[3] = pelmTtBeS16(p + 2) * 4;
    } else if (transformBytes == 8) {
      for (int i = 0; i < 4; ++i) k.t[i] = pelmTtBeS16(p + 2 * i) * 4;
    }
    return k;
  }

  [[gnu::noinline]] static Component readPackedComponent(BitCursor& b) {
    Component k;
    const bool words = b.bits(1) != 0;
    const bool round = b.bits(1) != 0;
    // '0' x and y scale, '10' none, '110' one scale, '111' 2 x 2.
    uint16_t transform = pelmTtHaveXYScale;
    if (b.bits(1)) transform = b.bits(1) ? (b.bits(1) ? pelmTtHaveTwoByTwo : pelmTtHaveScale) : 0;
    k.child = uint16_t(b.bits(16));
    const uint32_t argBits = words ? 16 : 8;
    k.a1 = b.signedBits(argBits);
    k.a2 = b.signedBits(argBits);
    k.transformed = transform != 0;
    if (transform == pelmTtHaveScale) {
      k.t[0] = k.t[3] = b.signedBits(16) * 4;
    } else if (transform == pelmTtHaveXYScale) {
      k.t[0] = b.signedBits(16) * 4;
      k.t[3] = b.signedBits(16) * 4;
    } else if (transform == pelmTtHaveTwoByTwo) {
      for (int32_t& v : k.t) v = b.signedBits(16) * 4;
    }
    const bool myMetrics = b.bits(1) != 0;
    k.flags = uint16_t(pelmTtArgsXY | pelmTtTopLevel | transform | (words ? pelmTtArgWords : 0) |
                       (round ? pelmTtRoundXY : 0) | (myMetrics ? pelmTtUseMyMetrics : 0));
    return k;
  }

  Span composite(Cursor& c, int depth, bool reversed, int32_t xMin, BitCursor* packed) {
    if (depth + 1 > depthLimit) pelmTtFail(pelmTtErrContours);
    levels = std::max(levels, depth + 1);
    const uint16_t advance = key->advanceWidth;
    const int16_t lsb = key->leftSideBearing;
    Span s;
    s.point = points;
    s.contour = contours;
    uint16_t flags = 0;
    bool instructionsFollow = false;
    // USE_MY_METRICS: the first marked component's first two phantom points.
    bool myMetrics = false;
    int32_t myMetricsPoints[4] = {};
    uint32_t remaining = packed ? packed->bits(uint32_t(std::max(pelmTtState(font)->componentBits, 0))) : 1;
    while (remaining > 0) {
      const Component k = packed ? readPackedComponent(*packed) : readComponent(c);
      flags = k.flags;
      const uint16_t child = k.child;
      const int32_t a1 = k.a1, a2 = k.a2;
      const int32_t* t = k.t;
      const bool transformed = k.transformed;
      if (flags & pelmTtHaveInstructions) instructionsFollow = true;
      const bool childReversed = reversed != (transformed && int64_t{t[0]} * t[3] - int64_t{t[1]} * t[2] < 0);
      const int32_t before = points;
      const Span cs = element(child, depth + 1, childReversed);
      const int32_t end = cs.point + cs.points;
      if (transformed) transformElement(cs, t);
      int32_t dx = 0, dy = 0;
      if (flags & pelmTtArgsXY) {
        dx = g->scaleFunits(g, a1);
        dy = g->scaleFunits(g, a2);
        if (!key->squareScale) {
          dx = pelmFixMul(dx, g->stretchX, 16);
          dy = pelmFixMul(dy, g->stretchY, 16);
        }
        if ((hint && (flags & pelmTtRoundXY)) || strokeRounding()) {
          dx = roundGrid(dx);
          dy = roundGrid(dy);
        }
      } else {
        // Point matching: a point of the glyph so far onto a point of this component.
        if (a1 >= before || a2 >= cs.points) pelmTtFail(pelmTtErrPoints);
        dx = subClamped(z.x[a1], z.x[cs.point + a2]);
        dy = subClamped(z.y[a1], z.y[cs.point + a2]);
      }
      if (dx || dy) {
        int32_t *const x = z.x, *const y = z.y;
        for (int32_t i = cs.point; i < end + 4; ++i) {
          x[i] = addClamped(x[i], dx);
          y[i] = addClamped(y[i], dy);
        }
      }
      if ((flags & pelmTtUseMyMetrics) && !myMetrics) {
        myMetrics = true;
        myMetricsPoints[0] = z.x[end];
        myMetricsPoints[1] = z.y[end];
        myMetricsPoints[2] = z.x[end + 1];
        myMetricsPoints[3] = z.y[end + 1];
      }
      if (packed)
        --remaining;
      else if (!(flags & pelmTtMoreComponents))
        remaining = 0;
    }
    if (packed) {
      // The instructions bit; instructionLength and the instructions start on the next whole byte.
      instructionsFollow = packed->bits(1) != 0;
      c.at = uint32_t((packed->r.position + 7) / 8);
    }
    uint32_t insLength = 0;
    const uint8_t* instructions = nullptr;
    if (instructionsFollow) {
      insLength = c.u16();
      instructions = c.bytes(insLength);
    }
    // This composite's own metrics for its phantom points.
    key->advanceWidth = advance;
    key->leftSideBearing = lsb;
    s.points = points - s.point;
    s.contours = contours - s.contour;
    const int32_t p = points;
    if (int64_t{p} + 4 > z.points) pelmTtFail(pelmTtErrPoints);
    phantoms(p, xMin);
    if (g->stretchX == kOne && g->stretchY == kOne)
      pelmTtScalePoints(g, z.oox + p, z.ooy + p, z.x + p, z.y + p, 4, avx2);
    else
      scalePoints(p, p + 4);
    if (hint) hintPhantoms(p);
    if (myMetrics) {
      z.x[p] = myMetricsPoints[0];
      z.y[p] = myMetricsPoints[1];
      z.x[p + 1] = myMetricsPoints[2];
      z.y[p + 1] = myMetricsPoints[3];
    }
    // Unhinted, no program reads the originals or the touch flags (as for a simple element).
    if (hint) resetOriginals(s.point, s.points + 4);
    g->params = g->savedParams;
    if (hint && insLength > 0) hintComposite(s, instructions, insLength);
    key->scanControl = g->params.scanControl;
    return s;
  }

  // A composite's own program: its points turned back into font units, then the program over them.
  [[gnu::noinline]] void hintComposite(const Span& s, const uint8_t* instructions, uint32_t insLength) {
    const int32_t p = s.point + s.points;
    const int64_t scale = int64_t{key->unitsPerEm} * 1024;
    const pelmFixMulDivBy by = pelmFixMulDivPrepare(clamp32(scale), key->ppem);
    for (int32_t i = s.point; i < p; ++i) {
      z.oox[i] = pelmFixMulDivApply(by, z.x[i]);
      z.ooy[i] = pelmFixMulDivApply(by, z.y[i]);
    }
    runProgram(instructions, insLength, s.point, s.points + 4, s.contour, s.contours);
  }

  bool strokeRounding() const { return strokeFormat; }

  // A component's 2x2 on its points, phantoms included; the originals follow the current points.
  [[gnu::noinline]] void transformElement(const Span& s, const int32_t t[4]) {
    // The arrays held in locals: the byte stores below would otherwise reload the zone's pointers.
    int32_t *const x = z.x, *const y = z.y, *const ox = z.ox, *const oy = z.oy, *const oox = z.oox,
                   *const ooy = z.ooy;
    const int64_t t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3];
    for (int32_t i = s.point; i < s.point + s.points + 4; ++i) {
      const int64_t px = x[i], py = y[i];
      x[i] = ox[i] = clamp32((px * t0 + py * t2 + 0x8000) >> 16);
      y[i] = oy[i] = clamp32((px * t1 + py * t3 + 0x8000) >> 16);
      const int64_t ux = oox[i], uy = ooy[i];
      oox[i] = clamp32((ux * t0 + uy * t2 + 0x8000) >> 16);
      ooy[i] = clamp32((ux * t1 + uy * t3 + 0x8000) >> 16);
    }
    if (s.points + 4 > 0) std::memset(z.touched + s.point, 0, static_cast<size_t>(s.points + 4));
  }

  void applyDeviceTransform(int32_t count) {
    if (key->squareScale) return;
    const int32_t sx = g->stretchX, sy = g->stretchY;
    if (sx == 0 || sy == 0) {
      for (int32_t i = 0; i < count; ++i) z.x[i] = z.y[i] = 0;
      return;
    }
    const int32_t* m = key->transform;
    const double r = key->ppemRatio / 65536.0;
    // 16.16 matrix of the transform divided by the stretch, with what the integer ppem left over.
    const int64_t xx = pelmRound32(m[0] * r * 65536.0 / sx), xy = pelmRound32(m[1] * r * 65536.0 / sx);
    const int64_t yx = pelmRound32(m[3] * r * 65536.0 / sy), yy = pelmRound32(m[4] * r * 65536.0 / sy);
    auto rnd = [](int64_t v) { return clamp32(v < 0 ? -((-v + 0x8000) >> 16) : (v + 0x8000) >> 16); };
    for (int32_t i = 0; i < count; ++i) {
      const int64_t x = z.x[i], y = z.y[i];
      z.x[i] = rnd(x * xx + y * yx);
      z.y[i] = rnd(x * xy + y * yy);
    }
  }
};

// A stroke glyph is drawn by the pen when its stroke is 1 to 4 whole pixels wide, the transform neither
// rotates nor shears it and nothing emboldens it. Only bitmaps are drawn so: an outline asked for is
// always the widened one (the pen's centre line is no outline).
bool penGlyph(const pelmContext* ctx, const pelmTtScaler* key) {
  const int32_t ppem = static_cast<int32_t>((int64_t{key->ppem} + 0x8000) >> 16);
  const int32_t w = pelmPenSize(ppem, ctx->fontContext.strokeWeight);
  return w >= 1 && w <= 4 && key->transform[1] == 0 && key->transform[3] == 0 &&
         ctx->fontContext.emboldenAmount == 0 && ctx->glyphInfo.outputKind == 0;
}

int depthLimitOf(const pelmTtScaler* key) {
  const int declared = pelmTtBe16(key->maxp + 30);
  return std::clamp(declared, 1, pelmTtMaxComponentDepth);
}

}  // namespace

uint16_t pelmTtGridFit(pelmContext* ctx, pelmTtFontInfo* info, pelmTtScalerInput* input, bool hint, bool avx2) noexcept {
  ctx->strokePen = 0;
  info->emitSegments = info->emitPoints = -1;
  pelmTtScaler* key = input ? input->key : nullptr;
  if (!key) return pelmTtErrNoKey;
  return pelmGuarded([&]() -> uint16_t {
    if (key->transformDirty) {
      key->transformDirty = 0;
      pelmTtRunPrep(ctx, key);
    }
    key->getGlyphData = input->getGlyphData;
    key->releaseGlyphData = input->releaseGlyphData;
    key->glyphDataBytes = 0;
    Loader L{ctx, key->font, key, info, pelmTtGlobal(key), pelmTtZoneOf(key, 1), {}, false, hint};
    if (L.g->savedParams.instructControl & 1) L.hint = false;
    L.depthLimit = depthLimitOf(key);
    L.avx2 = avx2;
    L.strokeFormat = key->strokeRounding != 0;
    const uint16_t glyph = info->glyphIndex;
    key->glyphIndex = static_cast<int16_t>(glyph);
    info->strokeGlyph = 0;
    pelmTtLoadHMetrics(ctx, key, glyph);
    const Span s = L.element(glyph, 0, false);
    // The top-level glyph's phantom points follow all of its points.
    const int32_t total = s.points;
    L.applyDeviceTransform(total + 4);
    key->glyphDataBytes = L.glyphBytes;
    info->outline[0] = L.z.x;
    info->outline[1] = L.z.y;
    info->outline[2] = L.z.starts;
    info->outline[3] = L.z.ends;
    info->outline[4] = L.z.orientation;
    info->outline[5] = L.z.onCurve;
    info->contourCount = static_cast<uint16_t>(L.contours);
    key->elementCounters[0] = static_cast<int16_t>(L.elements);
    key->elementCounters[1] = static_cast<int16_t>(L.contours);
    key->elementCounters[3] = static_cast<int16_t>(L.points);
    key->elementCounters[5] = static_cast<int16_t>(L.levels);
    info->scaledCvt = L.g->cvt;
    if (info->strokeGlyph) {
      const pelmStrokeZone zone{L.z.x, L.z.y, L.z.onCurve, reinterpret_cast<const uint16_t*>(L.z.starts),
                                reinterpret_cast<const uint16_t*>(L.z.ends), static_cast<uint16_t>(L.contours)};
      const pelmStrokeOutline* centre = pelmStrokeCentreLine(ctx, key, zone, false);
      if (!centre) return pelmTtErrStrokeOutline;
      if (penGlyph(ctx, key)) {
        // Thin strokes of an upright glyph: the centre line is kept for the scan converter's pen.
        ctx->strokePen = 1;
        pelmStrokeOutline* pen = pelmStrokeCentreLine(ctx, key, zone, true);
        if (!pen) return pelmTtErrStrokeOutline;
        pelmStrokePenBounds(ctx, key, pen);
      } else if (!pelmStrokeWiden(ctx, key, centre)) {
        // Otherwise the centre line is widened by the stroke weight into one closed contour a segment.
        return pelmTtErrStrokeOutline;
      }
    }
    info->hasOutline = key->glyphDataBytes != 0;
    return 0;
  });
}
