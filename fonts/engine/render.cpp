#include "fonts/engine/render.h"

#include <cstring>

#include "fonts/engine/abort.h"
#include "fonts/engine/codes.h"
#include "fonts/engine/font_list.h"
#include "fonts/engine/pools.h"
#include "fonts/engine/transform.h"

namespace {

constexpr int64_t kMaxBitmapBytes = 4194231;

// A subpixel value as 1/16 pixel, rounded, sign kept.
int32_t toSixteenths(int64_t v, int shift) {
  const int64_t half = int64_t{1} << (shift - 1);
  const int64_t m = ((v < 0 ? -v : v) * 16 + half) >> shift;
  const int64_t r = v < 0 ? -m : m;
  return r > 0x7FFFFFFF ? 0x7FFFFFFF : r < -0x7FFFFFFF ? -0x7FFFFFFF : static_cast<int32_t>(r);
}

int16_t advanceDesign(const pelmContext* ctx) {
  return ctx->advanceOverride > 0 ? ctx->advanceOverride : ctx->glyphInfo.advanceDesign;
}

uint16_t bitmapGlyph(pelmContext* ctx, int shift, bool empty, pelmGlyph** out) {
  const pelmGlyphInfo& gi = ctx->glyphInfo;
  const int64_t one = int64_t{1} << shift, half = one / 2, mask = -one;
  int64_t width = 0, height = 0, rowBytes = 0, xShift = 0, yShift = 0;
  if (!empty) {
    const int64_t xMin = gi.box[0], xMax = gi.box[1], yMin = gi.box[2], yMax = gi.box[3];
    xShift = -((xMin + half) & mask);
    yShift = (half - yMin) & mask;
    width = (xMax + xShift + half) >> shift;
    const int64_t sum = yShift + yMax + half;
    height = sum >> shift;
    if (height == 0 && sum != 0 && yMin != yMax) height = 1;
    if (width < 0 || height < 0 || width > 32767 || height > 32767) return pelmErrBitmapTooLarge;
    const int64_t align = ctx->rowAlignBits;
    rowBytes = (align / 8) * (width / align + 1);
    if (height * rowBytes > kMaxBitmapBytes) return pelmErrBitmapTooLarge;
    if (height * rowBytes == 0) empty = true;
  }
  const int64_t size = empty ? 0 : height * rowBytes;
  auto* g = static_cast<pelmGlyph*>(pelmGlyphAlloc(ctx, static_cast<int32_t>(sizeof(pelmGlyph) + size)));
  if (!g) return pelmErrBitmapMemory;
  pelmGlyphBitmap& b = g->bitmap;
  if (!empty) {
    b.rowBytes = static_cast<uint16_t>(rowBytes);
    b.rows = static_cast<uint16_t>(height);
    b.width = static_cast<int16_t>(width);
    b.height = static_cast<int16_t>(height);
    b.originX = toSixteenths(-xShift, shift);
    b.originY = toSixteenths((height << shift) - yShift, shift);
  }
  b.advanceDesign = advanceDesign(ctx);
  b.unitsPerEmX = gi.unitsPerEmX;
  b.unitsPerEmY = gi.unitsPerEmY;
  b.advanceRounded = gi.advanceRounded;
  b.advanceX = gi.advanceX;
  b.advanceY = gi.advanceY;
  *out = g;
  return empty ? pelmEmptyGlyph : pelmOk;
}

uint16_t outlineGlyph(pelmContext* ctx, int shift, bool empty, pelmGlyph** out) {
  const pelmGlyphInfo& gi = ctx->glyphInfo;
  // The data block holds at least its size word, the zero word, the contour count and the contour records.
  const int64_t least = 8 + int64_t{gi.contourCount} * 20;
  const int64_t size = empty ? 0 : gi.outlineSize;
  if (!empty && (size < least || size > 0x7FFFFFFF - static_cast<int64_t>(sizeof(pelmGlyph))))
    return pelmErrOutlineMemory;
  auto* g = static_cast<pelmGlyph*>(pelmGlyphAlloc(ctx, static_cast<int32_t>(sizeof(pelmGlyph) + size)));
  if (!g) return pelmErrOutlineMemory;
  pelmGlyphOutline& o = g->outline;
  o.dataSize = static_cast<int32_t>(size);
  o.one = 1;
  o.advanceDesign = advanceDesign(ctx);
  o.unitsPerEmX = gi.unitsPerEmX;
  o.unitsPerEmY = gi.unitsPerEmY;
  o.advanceRounded = gi.advanceRounded;
  o.advanceX = gi.advanceX;
  o.advanceY = gi.advanceY;
  if (!empty) {
    o.xMin = gi.outlineBox[0];
    o.yMin = gi.outlineBox[1];
    o.xMax = gi.outlineBox[2];
    o.yMax = gi.outlineBox[3];
    o.unitExponent = static_cast<int16_t>(gi.halvings - shift);
    const uint32_t total = static_cast<uint32_t>(size);
    const uint16_t zero = 0, contours = static_cast<uint16_t>(gi.contourCount);
    std::memcpy(g->data(), &total, 4);
    std::memcpy(g->data() + 4, &zero, 2);
    std::memcpy(g->data() + 6, &contours, 2);
  }
  *out = g;
  return empty ? pelmEmptyGlyph : pelmOk;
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
  pelmGlyphInfo& gi = ctx->glyphInfo;
  std::memset(&gi, 0, sizeof gi);
  pelmFontKeySet(ctx, fc);
  pelmFont* gf = nullptr;
  if (const uint16_t rc = pelmGlyphSelect(ctx, key, &gf)) return rc;
  pelmFontContext scaled;
  std::memcpy(&scaled, fc, sizeof scaled);
  scaled.formatWord = static_cast<uint16_t>((fc->formatWord & ~pelmFormatFamily) | gf->format);
  if (const uint16_t rc = pelmScaleSetup(ctx, &scaled, ctx->currentFont)) return rc;

  const unsigned nibble = fc->formatWord & pelmFormatOutputKind;
  const bool outline = nibble >= 1 && nibble <= 3;
  gi.outputKind = static_cast<int16_t>(outline ? nibble : 0);
  gi.halvings = ctx->xf.halvings;
  const bool ps = gf->format == pelmFormatPs;
  if (ps && nibble == 2) return pelmErrOutputKind;
  const int shift = ps ? 4 : 6;

  if (!gf->ops->glyphBuild) return pelmErrOutputKind;
  if (const uint16_t rc = pelmGuarded([&] { return gf->ops->glyphBuild(ctx, gf, &gi); })) return rc;
  // Bitmaps taken only from the font's embedded bitmaps come with the embedded-bitmap reader.
  if (nibble != 0 && !outline) return pelmErrOutputKind;
  gi.halvings = ctx->xf.halvings;
  if (outline) {
    gi.outlineBox[0] = gi.box[0];
    gi.outlineBox[1] = gi.box[2];
    gi.outlineBox[2] = gi.box[1];
    gi.outlineBox[3] = gi.box[3];
  }
  const bool empty = gi.contourCount == 0;
  return outline ? outlineGlyph(ctx, shift, empty, out) : bitmapGlyph(ctx, shift, empty, out);
}
