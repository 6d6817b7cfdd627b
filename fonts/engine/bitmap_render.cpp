#include "fonts/engine/bitmap_render.h"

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

// Emits once to count the lines, takes the line store and the crossing work area from pool 2 and emits
// again into them. `work` and `edges` are to be freed by the caller (either may be null).
uint16_t emitStored(pelmContext* ctx, pelmFont* font, pelmScan* s, void** work, pelmScanEdge** edges) {
  *work = nullptr;
  *edges = nullptr;
  if (const uint16_t rc = emit(ctx, font, s)) return rc;
  if (!pelmScanStoresEdges(s)) return 0;
  if (s->tooLarge) return pelmErrBitmapTooLarge;
  const int64_t edgeBytes = int64_t{s->edgeCount} * static_cast<int64_t>(sizeof(pelmScanEdge));
  if (edgeBytes > 0x7FFFFFF0) return pelmErrBitmapMemory;
  *edges = static_cast<pelmScanEdge*>(pelmWorkAlloc(ctx, static_cast<int32_t>(edgeBytes ? edgeBytes : 4)));
  if (!*edges) return pelmErrBitmapMemory;
  s->edges = *edges;
  s->edgeCapacity = s->edgeCount;
  if (const uint16_t rc = emit(ctx, font, s)) return rc;
  const int64_t workBytes = pelmScanWorkBytes(s);
  if (workBytes > 0x7FFFFFF0) return pelmErrBitmapMemory;
  *work = pelmWorkAlloc(ctx, static_cast<int32_t>(workBytes ? workBytes : 4));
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
