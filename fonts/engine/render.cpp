#include "fonts/engine/render.h"

#include <cstring>

#include "fonts/engine/abort.h"
#include "fonts/engine/bitmap_render.h"
#include "fonts/engine/codes.h"
#include "fonts/engine/embolden.h"
#include "fonts/engine/engine.h"
#include "fonts/engine/fixed.h"
#include "fonts/engine/font_list.h"
#include "fonts/engine/outline_out.h"
#include "fonts/engine/pen.h"
#include "fonts/engine/pools.h"
#include "fonts/engine/transform.h"
#include "fonts/truetype/tt_font.h"
#include "fonts/truetype/tt_glyph.h"
#include "fonts/truetype/tt_sbit.h"

namespace {

constexpr int64_t kMaxBitmapBytes = 4194231;

// A subpixel value as 1/16 pixel, rounded, sign kept.
int32_t toSixteenths(int64_t v, int shift) {
  const int64_t half = int64_t{1} << (shift - 1);
  const int64_t m = ((v < 0 ? -v : v) * 16 + half) >> shift;
  const int64_t r = v < 0 ? -m : m;
  return r > 0x7FFFFFFF ? 0x7FFFFFFF : r < -0x7FFFFFFF ? -0x7FFFFFFF : static_cast<int32_t>(r);
}

int32_t saturate32(int64_t v) {
  return static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : v);
}

int16_t advanceDesign(const pelmContext* ctx) {
  return ctx->advanceOverride > 0 ? ctx->advanceOverride : ctx->glyphInfo.advanceDesign;
}

// One glyph set up up to its output: the font it comes from, the kind of output, and for bitmaps the
// black box as a bitmap template (or the embedded image).
struct Setup {
  pelmFont* font = nullptr;
  bool outline = false;
  int shift = 6;
  bool empty = false;
  bool embedded = false;
  bool pen = false;  // a stroke glyph drawn by the scan converter's pen
  pelmTtSbitImage image{};
  pelmGlyphBitmap header{};
  pelmBitmapTemplate bitmap{};
  int64_t xShift = 0, yShift = 0;
  int32_t box[4] = {};  // relative to the glyph origin: xMin, xMax, yMin, yMax
};

// The black box of the built glyph as a bitmap (64-bit throughout: hinted points may lie near the
// 32-bit limits; a glyph whose bitmap would not fit is refused with 600).
uint16_t blackBox(pelmContext* ctx, Setup* s) {
  const int shift = s->shift;
  const int64_t one = int64_t{1} << shift, half = one / 2, mask = -one;
  const int64_t xMin = s->box[0], xMax = s->box[1], yMin = s->box[2], yMax = s->box[3];
  s->xShift = -((xMin + half) & mask);
  s->yShift = (half - yMin) & mask;
  int64_t width = (xMax + s->xShift + half) >> shift;
  const int64_t sum = s->yShift + yMax + half;
  int64_t height = sum >> shift;
  if (height == 0 && sum != 0 && yMin != yMax) height = 1;
  // The pen's squares reach a pixel beyond the centre line's grown box.
  if (s->pen) {
    ++width;
    ++height;
  }
  if (width < 0 || height < 0 || width > 32767 || height > 32767) return pelmErrBitmapTooLarge;
  const int64_t align = ctx->rowAlignBits ? ctx->rowAlignBits : 8;
  const int64_t rowBytes = (align / 8) * (width / align + 1);
  if (height * rowBytes > kMaxBitmapBytes) return pelmErrBitmapTooLarge;
  s->bitmap.width = static_cast<int32_t>(width);
  s->bitmap.height = s->bitmap.rows = static_cast<int32_t>(height);
  s->bitmap.rowBytes = static_cast<int32_t>(rowBytes);
  s->bitmap.shift = shift;
  const pelmGlyphInfo& gi = ctx->glyphInfo;
  const int64_t ox = s->xShift - gi.origin[0], oy = s->yShift - gi.origin[1];
  if (ox < -0x40000000 || ox > 0x40000000 || oy < -0x40000000 || oy > 0x40000000) return pelmErrBitmapTooLarge;
  s->bitmap.offsetX = static_cast<int32_t>(ox);
  s->bitmap.offsetY = static_cast<int32_t>(oy);
  if (width == 0 || height == 0) s->empty = true;
  return 0;
}

uint16_t setup(pelmContext* ctx, const pelmFontContext* fc, uint32_t key, Setup* s) {
  pelmGlyphInfo& gi = ctx->glyphInfo;
  std::memset(&gi, 0, sizeof gi);
  pelmFontKeySet(ctx, fc);
  pelmFont* gf = nullptr;
  if (const uint16_t rc = pelmGlyphSelect(ctx, key, &gf)) return rc;
  // Only the TrueType selection marks glyphs to be turned: another format's glyph never inherits the
  // mark of the glyph before it.
  if (gf->format != pelmFormatTt) ctx->verticalState = 0;
  pelmFontContext scaled;
  std::memcpy(&scaled, fc, sizeof scaled);
  scaled.formatWord = static_cast<uint16_t>((fc->formatWord & ~pelmFormatFamily) | gf->format);
  if (const uint16_t rc = pelmScaleSetup(ctx, &scaled, ctx->currentFont)) return rc;
  s->font = gf;

  const unsigned nibble = fc->formatWord & pelmFormatOutputKind;
  s->outline = nibble >= 1 && nibble <= 3;
  gi.outputKind = static_cast<int16_t>(s->outline ? nibble : 0);
  gi.halvings = ctx->xf.halvings;
  const bool ps = gf->format == pelmFormatPs;
  if (ps && nibble == 2) return pelmErrOutputKind;
  s->shift = ps ? 4 : 6;
  ctx->gridShift = static_cast<int16_t>(s->shift);

  // Embedded bitmaps: TrueType fonts asked for bitmaps, unless switched off for this transform.
  if (!s->outline && gf->format == pelmFormatTt && (nibble == 0 || nibble == 5) && !ctx->xf.noEmbeddedBitmaps) {
    const pelmTtFontState* st = pelmTtState(gf);
    if (st->hasEmbeddedBitmaps && st->info) {
      const pelmTtSbitWish wish = pelmTtSbitWishFor(ctx, gf);
      if (pelmTtFindBitmap(st->bitmapLocation, wish, st->info->glyphIndex, &s->image) &&
          pelmTtBitmapMetrics(s->image, ctx->rowAlignBits, st->unitsPerEm, &s->header)) {
        s->embedded = true;
        s->empty = s->header.width == 0 || s->header.height == 0;
        if (ctx->advanceOverride > 0) s->header.advanceDesign = ctx->advanceOverride;
        return 0;
      }
    }
  }
  if (nibble != 0 && !s->outline) return pelmErrOutputKind;  // kind 5 without an embedded bitmap

  if (!gf->ops->glyphBuild) return pelmErrOutputKind;
  ctx->strokePen = 0;
  if (const uint16_t rc = pelmGuarded([&] { return gf->ops->glyphBuild(ctx, gf, &gi); })) return rc;
  s->pen = ctx->strokePen && !s->outline && gf->format == pelmFormatTt;
  gi.halvings = ctx->xf.halvings;
  if (fc->emboldenAmount != 0)
    if (const uint16_t rc = pelmEmboldenSetup(ctx, fc->emboldenAmount, &ctx->embolden[0], &ctx->embolden[1]))
      return rc;
  // The box relative to the glyph origin.
  auto rel = [](int64_t v, int64_t o) {
    const int64_t r = v - o;
    return static_cast<int32_t>(r > 0x7FFFFFFF ? 0x7FFFFFFF : r < -0x7FFFFFFF ? -0x7FFFFFFF : r);
  };
  s->box[0] = rel(gi.box[0], gi.origin[0]);
  s->box[1] = rel(gi.box[1], gi.origin[0]);
  s->box[2] = rel(gi.box[2], gi.origin[1]);
  s->box[3] = rel(gi.box[3], gi.origin[1]);
  if (s->outline) {
    gi.outlineBox[0] = s->box[0];
    gi.outlineBox[1] = s->box[2];
    gi.outlineBox[2] = s->box[1];
    gi.outlineBox[3] = s->box[3];
  }
  s->empty = gi.contourCount == 0;
  if (!s->outline && !s->empty) return blackBox(ctx, s);
  return 0;
}

// Vertical writing: the selection turned this glyph by 90 degrees.
bool turned(const pelmContext* ctx) {
  return (ctx->fontContext.modeFlags & pelmModeVertical) && ctx->verticalState != 0;
}

// The offset of a turned glyph in whole device pixels: the em offset (v / U, -(U + v) / U) through the
// device transform, U + v being the height of the vertical origin above the baseline in design units.
// v is the font's descender under modeFlags 0x8, the glyph's own vertical origin less the em when the
// font has vertical metrics, else 0. A glyph with a vertical advance of its own takes it as its advance.
uint16_t verticalOffset(pelmContext* ctx, const Setup& s, int64_t off[2]) {
  pelmGlyphInfo& gi = ctx->glyphInfo;
  const pelmFontContext& fc = ctx->fontContext;
  const double em = gi.unitsPerEmX;
  double v = 0;
  if (fc.modeFlags & pelmModeVerticalOrigin) v = gi.descender;
  pelmTtVerticalOrigin origin{};
  if (s.font->format == pelmFormatTt)
    if (const uint16_t rc = pelmTtVerticalOriginEntry(ctx, s.font, &origin)) return rc;
  const bool ttFace = (fc.formatWord & pelmFormatFamily) == pelmFormatTt && s.font->faceVariant == 0;
  if (origin.found && (ttFace || (fc.modeFlags & pelmModeKey))) v = origin.originY - em;
  if (origin.found && ttFace && origin.advanceHeight != 0 && origin.advanceHeight != uint16_t(gi.advanceDesign))
    gi.advanceDesign = static_cast<int16_t>(origin.advanceHeight);
  // Safe divisions: a font without units per em moves nothing.
  const double ex = em != 0 ? v / em : 0, ey = em != 0 ? -(em + v) / em : 0;
  const pelmDeviceTransform& t = ctx->xf;
  off[0] = pelmRound32(t.xx * ex + t.yx * ey);
  off[1] = pelmRound32(t.xy * ex + t.yy * ey);
  return 0;
}

// A stroke glyph drawn by the pen along its centre line, which the build left in 16.16 device pixels:
// moved onto the bitmap as the scan converter's emission would be, and by half a pixel for even pens.
void penGlyph(pelmContext* ctx, const Setup& s, uint8_t* bits) {
  pelmPenPath path{};
  int32_t ppem = 0;
  if (!pelmTtPenPath(ctx, s.font, &path, &ppem)) return;
  const pelmBitmapTemplate& t = s.bitmap;
  pelmPen pen{};
  pen.bits = bits;
  pen.rowBytes = t.rowBytes;
  pen.width = t.width;
  pen.rows = t.rows;
  pen.size = pelmPenSize(ppem, ctx->fontContext.strokeWeight);
  pen.pixelsPerEm = ppem;
  const int64_t centring = pelmPenCentring(pen.size);
  const int64_t toFixed = int64_t{1} << (16 - t.shift);
  pen.offsetX = int64_t{t.offsetX} * toFixed + centring;
  pen.offsetY = int64_t{t.offsetY} * toFixed + centring;
  pelmStrokeReplay(&pen, path);
}

uint16_t bitmapGlyph(pelmContext* ctx, Setup& s, pelmGlyph** out) {
  const pelmGlyphInfo& gi = ctx->glyphInfo;
  const pelmBitmapTemplate& t = s.bitmap;
  int64_t shift[2] = {0, 0};  // 1/16 pixel
  if (turned(ctx) && !s.empty) {
    if (const uint16_t rc = verticalOffset(ctx, s, shift)) return rc;
    shift[0] *= 16;
    shift[1] *= 16;
  }
  const int64_t size = s.empty ? 0 : int64_t{t.rows} * t.rowBytes;
  auto* g = static_cast<pelmGlyph*>(pelmGlyphAlloc(ctx, static_cast<int32_t>(sizeof(pelmGlyph) + size)));
  if (!g) return pelmErrBitmapMemory;
  pelmGlyphBitmap& b = g->bitmap;
  if (!s.empty) {
    b.rowBytes = static_cast<uint16_t>(t.rowBytes);
    b.rows = static_cast<uint16_t>(t.rows);
    b.width = static_cast<int16_t>(t.width);
    b.height = static_cast<int16_t>(t.height);
    b.originX = saturate32(int64_t{toSixteenths(-s.xShift, s.shift)} + shift[0]);
    b.originY = saturate32(int64_t{toSixteenths((int64_t{t.rows} << s.shift) - s.yShift, s.shift)} + shift[1]);
  }
  b.advanceDesign = advanceDesign(ctx);
  b.unitsPerEmX = gi.unitsPerEmX;
  b.unitsPerEmY = gi.unitsPerEmY;
  b.advanceRounded = gi.advanceRounded;
  b.advanceX = gi.advanceX;
  b.advanceY = gi.advanceY;
  if (s.empty) {
    *out = g;
    return pelmEmptyGlyph;
  }
  // The block comes cleared from the pool.
  if (s.pen) {
    penGlyph(ctx, s, g->data());
  } else if (const uint16_t rc = pelmBitmapScan(ctx, s.font, t, g->data())) {
    pelmGlyphMemFree(ctx, g);
    return rc;
  }
  *out = g;
  return pelmOk;
}

uint16_t outlineGlyph(pelmContext* ctx, Setup& s, pelmGlyph** out) {
  pelmGlyphInfo& gi = ctx->glyphInfo;
  // Points relative to the glyph origin; a turned glyph moves on by its vertical offset (the box with it).
  int64_t x = -int64_t{gi.origin[0]}, y = -int64_t{gi.origin[1]};
  if (turned(ctx) && !s.empty && s.font->format == pelmFormatTt) {
    int64_t off[2];
    if (const uint16_t rc = verticalOffset(ctx, s, off)) return rc;
    gi.verticalOffset[0] = saturate32(off[0] * 64);
    gi.verticalOffset[1] = saturate32(off[1] * 64);
    x += gi.verticalOffset[0];
    y += gi.verticalOffset[1];
  }
  if (!s.empty)
    if (const uint16_t rc = pelmOutlineSize(ctx, s.font)) return rc;
  pelmGlyph* g = nullptr;
  const uint16_t rc = pelmOutlineRender(ctx, s.font, saturate32(x), saturate32(y), &g);
  if (rc != 0 && rc != pelmEmptyGlyph) return rc;
  if (!g) return pelmErrOutlineMemory;
  *out = g;
  return rc;
}

// The contour-direction pass: the glyph at 331.92 pixels per em, no emboldening, by crossing lists;
// each contour's winding against the fill is measured into the direction array the emitter reads.
// Its failures are not reported.
uint16_t directionPass(pelmContext* ctx, const pelmFontContext* fc, uint32_t key, uint8_t** directions) {
  *directions = nullptr;
  if (fc->scaleMode != 2) return pelmErrScaleMode;
  pelmFontContext saved = *fc, pass = *fc;
  pass.matrixXX = pass.matrixYY = 4;
  pass.matrixXY = pass.matrixYX = 0;
  pass.matrixShift = 2;
  pass.sizeX = pass.sizeY = 84972;
  pass.sizeShift = 8;
  pass.emboldenAmount = 0;
  pass.formatWord = static_cast<uint16_t>((pass.formatWord & ~pelmFormatOutputKind) | pelmFormatCrossings);
  pass.modeFlags &= ~pelmModeDirections;
  if (pelmFontSelect(ctx, &pass) == 0) {
    Setup s;
    if (setup(ctx, &ctx->fontContext, key, &s) == 0 && !s.empty && !s.embedded && !s.outline) {
      ctx->xf.crossingList = 1;
      (void)pelmBitmapDirections(ctx, s.font, s.bitmap, directions);
    }
  }
  (void)pelmFontSelect(ctx, &saved);
  return 0;
}

}  // namespace

uint16_t pelmGlyphSelect(pelmContext* ctx, uint32_t key, pelmFont** glyphFont) noexcept {
  ctx->altRetry = 0;
  for (;;) {
    pelmFont* font = nullptr;
    if (const uint16_t rc = pelmFontLookup(ctx, &font)) return rc;
    pelmFont* g = font->linked ? font->linked : font;
    const uint16_t rc =
        g->ops->glyphSelect ? pelmGuarded([&] { return g->ops->glyphSelect(ctx, g, key); }) : uint16_t{pelmErrNoFace};
    if (rc == 0) {
      *glyphFont = g;
      return 0;
    }
    const pelmFontContext& fc = ctx->fontContext;
    const bool glyphIndex = fc.modeFlags & pelmModeGlyphIndex;
    if (fc.symbolSet == 0xFF11 || fc.symbolSet == 0x8100 || fc.symbolSet == 0x8200 ||
        (!ctx->faceRetry && !glyphIndex) || rc == 806)
      return rc;
    // Every face failed (a font has one face here).
    const uint16_t family = font->format;
    if ((family == pelmFormatTt || family == pelmFormatFamily) && (fc.modeFlags & pelmModeAltRetry) && !ctx->altRetry) {
      ctx->altRetry = 1;
      continue;
    }
    ctx->altRetry = 0;
    if (family == pelmFormatTt || family == pelmFormatPs) {
      ctx->glyphInfo.advanceDesign = 0;
      ctx->glyphInfo.unitsPerEmX = ctx->glyphInfo.unitsPerEmY = 0;
    }
    return pelmErrNoFace;
  }
}

uint16_t pelmGlyphRender(pelmContext* ctx, const pelmFontContext* fc, uint32_t key, pelmGlyph** out) noexcept {
  // The pass may select its own font context: the real one is kept here.
  const pelmFontContext real = *fc;
  uint8_t* directions = nullptr;
  if (real.modeFlags & pelmModeDirections)
    if (const uint16_t rc = directionPass(ctx, &real, key, &directions)) return rc;
  ctx->contourDirections = directions;
  Setup s;
  uint16_t rc = setup(ctx, &ctx->fontContext, key, &s);
  if (rc == 0) {
    if (s.embedded) {
      const pelmTtFontState* st = pelmTtState(s.font);
      rc = pelmTtMakeBitmap(ctx, st->bitmapLocation, s.image, s.header, out);
    } else if (s.outline) {
      rc = outlineGlyph(ctx, s, out);
    } else {
      rc = bitmapGlyph(ctx, s, out);
    }
  }
  ctx->contourDirections = nullptr;
  if (directions) pelmWorkFree(ctx, directions);
  return rc;
}
