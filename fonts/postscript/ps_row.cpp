// The PostScript row of the format table: opening and closing PostScript font programs (CFF, and
// Type 1 as PFB or text), the transform set-up with its ten variants, glyph selection, building (Type 2
// or Type 1 charstrings) and the replay of the stored outline.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fonts/engine/pools.h"
#include "fonts/postscript/ps_font.h"
#include "fonts/postscript/type1.h"
#include "fonts/truetype/tt_font.h"
#include "fonts/truetype/tt_glyph.h"

namespace {

// Multiplies by m and divides by 2048, rounding to nearest: v = 100 with m = 0x10000 gives
// (6553600 + 1024) >> 11 = 3200, so results are 32 times finer than a plain 16.16 product. The
// clamp acts on the 64-bit value, before the narrowing cast could wrap it.
int32_t scale(int64_t v, int64_t m) { return static_cast<int32_t>(std::clamp<int64_t>((v * m + 1024) >> 11, -0x3FFFFFFF, 0x3FFFFFFF)); }

// The presence of Type 1 state decides first, ahead of sourceKind, so a CFF font that carries Type
// 1 charstrings also goes to pelmType1Run. widthOnly reaches that interpreter alone; a Type 2
// charstring is run in full even for a measurement.
uint16_t buildGlyph(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, bool widthOnly = false) {
  if (ps->t1) {
    if (!ps->t1->current) return pelmPsErrNoGlyph;
    return pelmType1Run(ps->t1->current, ctx, ps, widthOnly);
  }
  if (ps->sourceKind != 2 || ps->interpreterKind != 2) return pelmPsErrKind;
  if (!ps->charString.bytes) return pelmCffErrRead;
  return pelmType2Glyph(ctx, font, ps, &ps->charString);
}

}  // namespace

// Turns the font-unit zones and stem widths into device values for the matrix in ps->m. It must
// run again whenever either side changes: pelmPsTransformSet calls it for a new matrix,
// pelmCidUsePrivate for a new Private dictionary.
void pelmPsDeriveDevice(pelmPsFont* ps) noexcept {
  const int32_t m00 = ps->m[0], m01 = ps->m[1], m10 = ps->m[2], m11 = ps->m[3];
  // With a zero yScale the device zones keep their previous contents.
  if (ps->yScale != 0)
    for (int k = 0; k < ps->blueCount; ++k) {
      ps->devBlueBottom[k] = scale(ps->blueBottom[k], ps->yScale);
      ps->devBlueTop[k] = scale(ps->blueTop[k], ps->yScale);
    }
  // Without a StemSnap list the standard width becomes its single entry. This is written into the
  // font-unit list itself, so later calls find a count of 1.
  if (ps->snapHCount == 0 && ps->stdHW != 0) ps->snapH[0] = ps->stdHW, ps->snapHCount = 1;
  if (ps->snapVCount == 0 && ps->stdVW != 0) ps->snapV[0] = ps->stdVW, ps->snapVCount = 1;
  auto fill = [](int32_t* out, int16_t* n, const int16_t* list, int16_t count, int32_t m) {
    // A mirrored matrix gives a negative product, but a stem width is a magnitude: 80 with m =
    // -0x10000 scales to -2560 and is stored as 2560.
    for (int i = 0; i < count; ++i) out[i] = std::abs(scale(list[i], m));
    *n = count;
  };
  ps->snapXCount = ps->snapYCount = 0;
  // Device x takes its widths from vertical stems when x comes from font x alone, and from
  // horizontal stems when a quarter turn feeds it from font y. If both coefficients are set, or
  // neither, the count stays 0 and that axis has no snap widths. Device y follows the same rule
  // below.
  if (m00 != 0 && m01 == 0)
    fill(ps->snapX, &ps->snapXCount, ps->snapV, ps->snapVCount, m00);
  else if (m00 == 0 && m01 != 0)
    fill(ps->snapX, &ps->snapXCount, ps->snapH, ps->snapHCount, m01);
  if (m10 != 0 && m11 == 0)
    fill(ps->snapY, &ps->snapYCount, ps->snapV, ps->snapVCount, m10);
  else if (m10 == 0 && m11 != 0)
    fill(ps->snapY, &ps->snapYCount, ps->snapH, ps->snapHCount, m11);
}

uint16_t pelmPsFontOpen(pelmContext* ctx, const uint8_t* fontData, pelmFont* font) {
  // Pool 1 without eviction: the TrueType record this one links to is not yet in use.
  auto* ps = static_cast<pelmPsFont*>(pelmPoolAlloc(ctx, 1, sizeof(pelmPsFont)));
  if (!ps) return 403;
  // The record is hooked into the font before anything can fail, because pelmPsFontClose finds it
  // there and is the clean-up for each error return below.
  std::memcpy(font->formatState, &ps, sizeof ps);
  ps->data = fontData;
  // Type 1 defaults such as lenIV 4, BlueShift 7 and BlueFuzz 1 have to stand before parsing,
  // since a font may omit these keys.
  ps->lenIV = 4;
  ps->minStem = 16;
  ps->blueScale = 1298;
  ps->blueShift = 7;
  ps->blueFuzz = 1;
  ps->fdInForce = -1;
  ps->interpreterKind = 1;
  const uint64_t length = font->fontDataLength;
  uint64_t offset = 0, size = length;
  if (font->hasCffOutlines) {
    offset = font->cffOffset;
    size = font->cffLength;
  }
  // The order matters: offset is compared first so that length - offset cannot wrap. With length
  // 1000 and offset 900, a size of 200 exceeds the remaining 100 and is refused. The minimum of 4
  // covers the reads of p[0] to p[3] below.
  if (!fontData || offset > length || size > length - offset || size < 4) {
    pelmPsFontClose(ctx, font);
    return pelmCffErrOutside;
  }
  ps->cffOffset = static_cast<uint32_t>(offset);
  ps->cffEnd = static_cast<uint32_t>(offset + size);
  const uint8_t* p = fontData + offset;
  uint16_t rc = 0;
  // The first bytes choose the reader: 0x80 starts a PFB segment header. A CFF header has a small
  // major version and an offset size of 1 to 4 in its fourth byte; the bound 0x25 is '%', with
  // which a text program begins. Whatever matches neither is tried as text.
  if (p[0] == 0x80) {
    ps->sourceKind = 0;
    rc = pelmType1Open(ctx, font, ps);
  } else if (p[0] < 0x25 && p[3] >= 1 && p[3] <= 4) {
    ps->sourceKind = 2;
    ps->interpreterKind = 2;
    rc = pelmCffOpen(ctx, font, ps, p[2], p[3]);
  } else {
    ps->sourceKind = 1;
    rc = pelmType1Open(ctx, font, ps);
  }
  if (rc) pelmPsFontClose(ctx, font);
  return rc;
}

// Also called by pelmPsFontOpen on a half-opened record, so both table-freeing calls must cope
// with tables that were never filled. They reach their tables through ps, hence the record goes
// last; the cleared slot turns a second close into a no-op.
uint16_t pelmPsFontClose(pelmContext* ctx, pelmFont* font) {
  pelmPsFont* ps = pelmPsState(font);
  if (!ps) return 0;
  pelmCffFree(ctx, ps);
  // Every kind frees its Type 1 tables, text programs included.
  pelmType1Free(ctx, ps);
  pelmPoolFree(ctx, 1, ps);
  std::memset(font->formatState, 0, sizeof(pelmPsFont*));
  return 0;
}

// Stores the matrix, classifies its zero pattern in selector and derives the device hint values.
// Clearing prepared marks whatever was set up for the former matrix as stale.
uint16_t pelmPsTransformSet(pelmContext*, pelmFont* font, int32_t m00, int32_t m01, int32_t m10, int32_t m11) {
  pelmPsFont* ps = pelmPsState(font);
  if (!ps) return 0;
  ps->transformSet = 1;
  ps->prepared = 0;
  int32_t m[4] = {m00, m01, m10, m11};
  // One coefficient of magnitude 0xF0000 or more puts the whole matrix in variant 9: it is kept as
  // given, both scales and the snap lists are emptied, and pelmPsGlyphBuild then skips its metrics
  // run. Widening to 64 bits lets INT32_MIN be tested too, which also keeps the 32-bit abs below
  // within range.
  for (int32_t v : m)
    if (std::llabs(int64_t{v}) >= 0xF0000) {
      std::copy(m, m + 4, ps->m);
      ps->selector = 9;
      ps->xScale = ps->yScale = 0;
      ps->snapXCount = ps->snapYCount = 0;
      return 0;
    }
  // Coefficients below 8 act as 0; a matrix left all zero acts as m00 = 1 (the other order would
  // zero that 1 again).
  for (int32_t& v : m)
    if (std::abs(v) < 8) v = 0;
  if (!m[0] && !m[1] && !m[2] && !m[3]) m[0] = 1;
  std::copy(m, m + 4, ps->m);
  // Two base-3 digits, one per matrix row: 0 when the row's first coefficient is zero, 1 when it
  // stands alone, 2 when both are set; the first row counts threefold. An upright scale {a, 0, 0,
  // d} gives 3, a quarter turn {0, b, c, 0} gives 1, a full matrix 8.
  ps->selector = static_cast<int16_t>((m[0] ? (m[1] ? 6 : 3) : 0) + (m[2] ? (m[3] ? 2 : 1) : 0));
  const int s = ps->selector;
  // A scale exists where one font axis feeds a device axis on its own: in variant 3 font x scales
  // by m00 and font y by m11, in the quarter turn of variant 1 by m10 and m01. Variants 0, 4 and 8
  // leave both at 0.
  ps->xScale = (s == 3 || s == 5) ? m[0] : (s == 1 || s == 7) ? m[2] : 0;
  ps->yScale = (s == 3 || s == 6) ? m[3] : (s == 1 || s == 2) ? m[1] : 0;
  pelmPsDeriveDevice(ps);
  return 0;
}

// For a Type 1 font selected by name this succeeds without touching t1->current; if no charstring
// has been set there, buildGlyph reports pelmPsErrNoGlyph.
uint16_t pelmPsGlyphSelect(pelmContext* ctx, pelmFont* font, uint32_t code) {
  pelmPsFont* ps = pelmPsState(font);
  if (!ps) return pelmPsErrNoGlyph;
  if (ps->sourceKind == 2) return pelmCffGlyphSelect(ctx, font, ps, code);
  // A CID-keyed Type 1 font takes the code as the CID; other Type 1 fonts are selected by name.
  if (ps->cidKeyed && ps->t1) return pelmCidSelect(ctx, ps, code);
  return 0;
}

uint16_t pelmPsGlyphBuild(pelmContext* ctx, pelmFont* font, pelmGlyphInfo* info) {
  pelmPsFont* ps = pelmPsState(font);
  if (!ps || !ps->transformSet) return pelmPsErrNoTransform;
  info->lines = info->quadratics = info->cubics = 0;
  for (int32_t& v : ps->metrics.box) v = 0;
  // Where the hint maps bend the outline (axis-aligned transforms), the maps' sentinels come from the
  // glyph's own box: a metrics run finds it first.
  const int s = ps->selector;
  // The four excluded variants are those in which both xScale and yScale are 0.
  if (s != 0 && s != 4 && s != 8 && s != 9) {
    // Each slot serves all glyphs with the same remainder, and a newer glyph overwrites the older.
    // The index is stored plus one so that glyph 0 does not match a slot holding 0. Type 1 sources
    // bypass the cache and are measured on each build.
    pelmPsBoxEntry& cached = ps->boxCache[ps->glyphIndex % pelmPsBoxCacheSize];
    if (ps->sourceKind == 2 && cached.glyph == ps->glyphIndex + 1) {
      std::copy(cached.box, cached.box + 4, ps->metrics.box);
    } else {
      ps->metricsPass = 1;
      // The metrics run may change the caller's contour count and segment counters, so the count
      // is put back and the counters return to zero before the real run. metricsPass is cleared
      // ahead of the error return, or the next build would still measure.
      const int16_t contours = info->contourCount;
      const uint16_t rc = buildGlyph(ctx, font, ps);
      ps->metricsPass = 0;
      info->contourCount = contours;
      info->lines = info->quadratics = info->cubics = 0;
      if (rc) return rc;
      if (ps->sourceKind == 2) {
        cached.glyph = ps->glyphIndex + 1;
        std::copy(ps->metrics.box, ps->metrics.box + 4, cached.box);
      }
    }
  }
  return buildGlyph(ctx, font, ps);
}

// Replays ps->contours contours through the output procs. Points lie from the start of the store
// upwards, 8 bytes each; segment counts and kinds lie from its end downwards. A nonzero result
// from a proc ends the replay at once, without the matching endContour or endGlyph.
uint16_t pelmPsGlyphEmit(pelmContext* ctx, void* data, pelmFont* font, int32_t x, int32_t y) {
  pelmPsFont* ps = pelmPsState(font);
  if (!ps) return 950;
  if ((ctx->fontContext.formatWord & pelmFormatOutputKind) == 2) return 950;
  const pelmOutputProcs& o = ctx->outputProcs;
  if (const uint16_t rc = o.beginGlyph(ctx, data, &ctx->glyphInfo)) return rc;
  const uint8_t* store = ctx->outlineStore;
  int32_t slot = 0;
  int32_t header = (pelmOutlineStoreSize - 4) & ~1;
  const bool directions = (ctx->fontContext.modeFlags & pelmModeDirections) && ctx->contourDirections;
  ctx->contourIndex = 0;
  auto pt = [&](int32_t at, int32_t* px, int32_t* py) {
    std::memcpy(px, store + at, 4);
    std::memcpy(py, store + at + 4, 4);
    *px += x;
    *py += y;
  };
  for (int32_t c = 0; c < ps->contours; ++c) {
    uint16_t segments = 0;
    std::memcpy(&segments, store + header, 2);
    const uint16_t orientation = directions && ctx->contourDirections[c] ? 0 : 1;
    if (const uint16_t rc = o.beginContour(ctx, data, orientation)) return rc;
    int32_t px, py;
    pt(slot, &px, &py);
    if (const uint16_t rc = o.moveTo(ctx, data, px, py)) return rc;
    int32_t at = slot + 8;
    // Kind bytes run downwards from three below the contour's count.
    int32_t kind = header - 3;
    for (uint16_t k = 0; k < segments; ++k, --kind) {
      if (store[kind] == 1) {
        pt(at, &px, &py);
        at += 8;
        if (const uint16_t rc = o.lineTo(ctx, data, px, py)) return rc;
      } else {
        // Any kind other than 1 is a cubic of three points, 24 bytes.
        int32_t q[6];
        pt(at, &q[0], &q[1]);
        pt(at + 8, &q[2], &q[3]);
        pt(at + 16, &q[4], &q[5]);
        at += 24;
        if (const uint16_t rc = o.cubicTo(ctx, data, q[0], q[1], q[2], q[3], q[4], q[5])) return rc;
      }
    }
    if (const uint16_t rc = o.endContour(ctx, data)) return rc;
    ++ctx->contourIndex;
    slot = at;
    // kind + 1 is the last kind byte read. For a header at 996 with three segments the kinds sit
    // at 993, 992 and 991, and the next header is (991 - 4) & ~1 = 986, even again for its 16-bit
    // count.
    header = (kind + 1 - 4) & ~1;
  }
  return o.endGlyph(ctx, data);
}

// Needs no transform, unlike pelmPsGlyphBuild. A failed run returns 0, which the caller cannot
// tell from a zero advance.
uint16_t pelmPsGlyphMeasure(pelmContext* ctx, pelmFont* font) {
  pelmPsFont* ps = pelmPsState(font);
  if (!ps) return 0;
  ps->metricsPass = 1;
  const uint16_t rc = buildGlyph(ctx, font, ps, true);
  ps->metricsPass = 0;
  return rc ? 0 : static_cast<uint16_t>(ps->advance);
}

// Decides whether an open record can serve the context's request. Names are compared for CFF
// sources alone; design vectors are compared for Type 1 and CFF multiple masters, against the copy
// taken when the weights were set up.
bool pelmPsFontMatches(const pelmContext* ctx, const pelmFont* font) noexcept {
  pelmPsFont* ps = nullptr;
  std::memcpy(&ps, font->formatState, sizeof ps);
  if (!ps) return false;
  // A font context that names no font asks for the first of the font set (the open writes that name
  // into the context's own copy only).
  const char* requested = ctx->fontContext.fontName;
  if (ps->sourceKind == 2 && !(requested[0] == 0 && ps->fontIndex == 1) && std::strncmp(requested, ps->fontName, 65) != 0)
    return false;
  // A multiple master record serves the design vector it was set up for.
  if (const pelmT1Font* t = ps->t1; t && t->axes > 0)
    for (int i = 0; i < t->axes && i < 4; ++i)
      if (ctx->fontContext.designVector[i] != t->designSet[i]) return false;
  for (int i = 0; i < ps->mmAxes && i < 4; ++i)
    if (ctx->fontContext.designVector[i] != ps->mmDesignSet[i]) return false;
  return true;
}

const pelmFormatOps pelmPsFormatRow = {pelmPsFontOpen,     pelmPsFontClose,  pelmPsTransformSet, pelmPsGlyphSelect,
                                       pelmPsGlyphBuild,   pelmPsGlyphEmit,  pelmPsGlyphMeasure};
