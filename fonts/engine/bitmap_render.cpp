#include "fonts/engine/bitmap_render.h"

#include <algorithm>
#include <cstring>

#include "fonts/engine/abort.h"
#include "fonts/engine/codes.h"
#include "fonts/engine/embolden.h"
#include "fonts/engine/pools.h"

namespace {

uint16_t nothingGlyph(pelmContext*, void*, const pelmGlyphInfo*) { return 0; }
uint16_t nothing(pelmContext*, void*) { return 0; }

void configure(pelmScan* s, const pelmBitmapTemplate& t, uint8_t* bits, bool crossing, bool dropout, bool winding) {
  std::memset(s, 0, sizeof *s);
  s->bits = bits;
  s->rowBytes = t.rowBytes;
  s->rows = t.rows;
  s->width = t.width;
  s->shift = t.shift;
  s->offsetX = t.offsetX;
  s->offsetY = t.offsetY;
  s->crossingLists = crossing;
  s->dropout = dropout;
  s->winding = winding;
  pelmScanReset(s);
}

// One emission of the built glyph into the scan (through the emboldening filters when asked).
uint16_t emit(pelmContext* ctx, pelmFont* font, pelmScan* s) {
  pelmScanReset(s);
  pelmBitmapProcsInstall(ctx, s);
  if (ctx->fontContext.emboldenAmount != 0) pelmEmboldenChain(&ctx->fontContext, ctx);
  const uint16_t rc = pelmGuarded([&] { return font->ops->glyphEmit(ctx, ctx->outputProcs.data, font, 0, 0); });
  return rc == pelmEmptyGlyph ? 0 : rc;
}

// A line store from pool 2 for `count` lines.
pelmScanEdge* edgeStore(pelmContext* ctx, int64_t count) {
  const int64_t bytes = count * static_cast<int64_t>(sizeof(pelmScanEdge));
  if (bytes > 0x7FFFFFF0) return nullptr;
  return static_cast<pelmScanEdge*>(pelmScratchAlloc(ctx, static_cast<int32_t>(bytes ? bytes : 4)));
}

// Emits into a line store sized from the build's segment counts (a curve rarely flattens into more
// than four lines at glyph sizes); when the glyph needs more, the emission has counted them and runs
// again into a store of that size. Then the crossing work area. `work` and `edges` are to be freed by
// the caller (either may be null).
uint16_t emitStored(pelmContext* ctx, pelmFont* font, pelmScan* s, void** work, pelmScanEdge** edges) {
  *work = nullptr;
  *edges = nullptr;
  if (pelmScanStoresEdges(s)) {
    const pelmGlyphInfo& gi = ctx->glyphInfo;
    const int64_t guess = int64_t{std::max(gi.lines, 0)} + 4 * int64_t{std::max(gi.quadratics, 0)} +
                          8 * int64_t{std::max(gi.cubics, 0)} + 2 * int64_t{std::max<int16_t>(gi.contourCount, 0)} + 16;
    const int64_t capacity = ctx->fontContext.emboldenAmount != 0 ? 4 * guess : guess;
    // Without room for the guess the first emission only counts.
    *edges = edgeStore(ctx, capacity);
    s->edges = *edges;
    s->edgeCapacity = *edges ? static_cast<int32_t>(capacity) : 0;
  }
  if (const uint16_t rc = emit(ctx, font, s)) return rc;
  if (!pelmScanStoresEdges(s)) return 0;
  if (s->tooLarge) return pelmErrBitmapTooLarge;
  if (!*edges || s->overflow) {
    const int64_t needed = s->edgeCount;
    if (*edges) pelmWorkFree(ctx, *edges);
    if (!(*edges = edgeStore(ctx, needed))) return pelmErrBitmapMemory;
    s->edges = *edges;
    s->edgeCapacity = static_cast<int32_t>(needed);
    if (const uint16_t rc = emit(ctx, font, s)) return rc;
  }
  const int64_t workBytes = pelmScanWorkBytes(s);
  if (workBytes > 0x7FFFFFF0) return pelmErrBitmapMemory;
  *work = pelmScratchAlloc(ctx, static_cast<int32_t>(workBytes ? workBytes : 4));
  return *work ? 0 : pelmErrBitmapMemory;
}

void release(pelmContext* ctx, void* work, pelmScanEdge* edges) {
  if (work) pelmWorkFree(ctx, work);
  if (edges) pelmWorkFree(ctx, edges);
}

}  // namespace

void pelmBitmapProcsInstall(pelmContext* ctx, pelmScan* scan) noexcept {
  pelmOutputProcs& p = ctx->outputProcs;
  p.beginGlyph = nothingGlyph;
  p.endGlyph = nothing;
  p.beginContour = pelmScanBeginContour;
  p.endContour = pelmScanEndContour;
  p.moveTo = pelmScanMoveTo;
  p.lineTo = pelmScanLineTo;
  p.quadTo = pelmScanQuadTo;
  p.cubicTo = pelmScanCubicTo;
  p.data = scan;
}

uint16_t pelmBitmapScan(pelmContext* ctx, pelmFont* font, const pelmBitmapTemplate& t, uint8_t* bits) noexcept {
  if (!font || !font->ops || !font->ops->glyphEmit) return pelmErrOutputKind;
  pelmScan s;
  configure(&s, t, bits, ctx->xf.crossingList != 0, ctx->xf.dropoutControl != 0, false);
  void* work = nullptr;
  pelmScanEdge* edges = nullptr;
  uint16_t rc = emitStored(ctx, font, &s, &work, &edges);
  if (rc == 0) rc = pelmScanFinish(&s, work);
  release(ctx, work, edges);
  return rc;
}

uint16_t pelmBitmapDirections(pelmContext* ctx, pelmFont* font, const pelmBitmapTemplate& t,
                              uint8_t** directions) noexcept {
  *directions = nullptr;
  if (!font || !font->ops || !font->ops->glyphEmit) return pelmErrOutputKind;
  pelmScan s;
  configure(&s, t, nullptr, true, false, true);
  void* work = nullptr;
  pelmScanEdge* edges = nullptr;
  uint16_t rc = emitStored(ctx, font, &s, &work, &edges);
  const int32_t contours = s.contour + 1;
  if (rc == 0) {
    *directions = static_cast<uint8_t*>(pelmWorkAlloc(ctx, contours > 0 ? contours : 1));
    rc = *directions ? pelmScanWinding(&s, work, *directions, contours) : uint16_t{pelmErrListMemory};
  }
  release(ctx, work, edges);
  if (rc && *directions) {
    pelmWorkFree(ctx, *directions);
    *directions = nullptr;
  }
  return rc;
}
