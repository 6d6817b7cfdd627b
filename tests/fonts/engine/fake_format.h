// A recording format row for the engine's core: chosen glyph sizes, codes and boxes per glyph code,
// chosen open codes per font, and a log of every call, so pools, caches and entry points are tested
// without a real font format.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fonts/engine/abort.h"
#include "fonts/engine/engine.h"
#include "fonts/engine/pools.h"

namespace fake {

struct Glyph {
  uint16_t selectCode = 0;
  int16_t contours = 1;               // 0: an empty glyph
  int32_t outlineSize = 1000;        // bytes of the outline data block (cubic outline output), at least 232
  int32_t box[4] = {0, 640, 0, 640};  // xMin, xMax, yMin, yMax in subpixels (bitmap output)
  int16_t advance = 500;
  uint16_t abortCode = 0;  // glyphBuild fails through the engine's error exit with this code
};

// A failure deep inside a format: it leaves through the error exit, past frames with destructors.
inline size_t failDeep(uint16_t code, int depth) {
  std::string keep = "frame " + std::to_string(depth);
  if (code == 0) return keep.size();
  if (depth == 0) pelmFail(code);
  return failDeep(code, depth - 1) + keep.size();
}

struct Recorder {
  std::vector<std::string> calls;
  std::deque<uint16_t> openCodes;  // results of the next fontOpen calls (0 when empty)
  uint16_t openAbort = 0;          // fontOpen fails through the error exit with this code
  int32_t fontState = 0;           // bytes each fontOpen takes from pool 1 for its state
  bool cffOutlines = false;        // TrueType opens mark the font as having CFF outlines
  double psMatrix[4] = {0.001, 0, 0, 0.001};
  std::map<uint32_t, Glyph> glyphs;
  Glyph fallback;
  int32_t transform[4] = {};
  int transformRow = -1;
  int opens = 0, closes = 0;

  void log(std::string s) { calls.push_back(std::move(s)); }
  const Glyph& glyph(uint32_t code) const {
    auto it = glyphs.find(code);
    return it == glyphs.end() ? fallback : it->second;
  }
};

inline Recorder& rec() {
  static Recorder r;
  return r;
}
inline void reset() { rec() = Recorder{}; }

// What the fake glyph emits so that the cubic outline glyph comes to exactly `outlineSize` bytes: the
// outline processor stores a line in 9 bytes, a quadratic raised to a cubic in 25 and a contour of one
// move in 29, plus 11 for the block's header. Lines and quadratics go into the first
// contour; more contours, of one move each, make up the large sizes.
struct Plan {
  int32_t contours = 0, lines = 0, quadratics = 0;
};
inline Plan planFor(const Glyph& g) {
  Plan p;
  if (g.contours == 0) return p;
  const int64_t rest = int64_t{g.outlineSize} - 11 - 29;
  const int64_t firstExtra = std::max<int64_t>(0, (rest - 9 * 20000) / 29);
  for (int64_t extra = firstExtra; extra < firstExtra + 9; ++extra)
    for (int64_t q = 0; q < 9; ++q) {
      const int64_t r = rest - 25 * q - 29 * extra;
      if (r < 0 || r % 9 != 0) continue;
      p.contours = static_cast<int32_t>(1 + extra);
      p.lines = static_cast<int32_t>(r / 9);
      p.quadratics = static_cast<int32_t>(q);
      return p;
    }
  p.contours = 1;  // below the smallest exact size: a triangle
  p.lines = 2;
  return p;
}

template <int Row>
struct Ops {
  static uint16_t fontOpen(pelmContext* ctx, const uint8_t*, pelmFont* f) {
    Recorder& r = rec();
    r.log((Row ? "tt" : "ps") + std::string(".open"));
    ++r.opens;
    uint16_t code = 0;
    if (!r.openCodes.empty()) {
      code = r.openCodes.front();
      r.openCodes.pop_front();
    }
    if (code) return code;
    // A failed open releases what it took itself; the engine only frees the record.
    if (r.openAbort) failDeep(r.openAbort, 3);
    if (r.fontState) {
      void* state = pelmFontMemAlloc(ctx, r.fontState);
      if (!state) return 403;
      std::memcpy(f->formatState, &state, sizeof state);
    }
    if (Row == 1 && r.cffOutlines) f->hasCffOutlines = 1;
    if (Row == 0) std::memcpy(f->psFontMatrix, r.psMatrix, sizeof r.psMatrix);
    return 0;
  }
  static uint16_t fontClose(pelmContext* ctx, pelmFont* f) {
    rec().log((Row ? "tt" : "ps") + std::string(".close"));
    ++rec().closes;
    void* state = nullptr;
    std::memcpy(&state, f->formatState, sizeof state);
    pelmFontMemFree(ctx, state);
    return 0;
  }
  static uint16_t setTransform(pelmContext*, pelmFont*, int32_t a, int32_t b, int32_t c, int32_t d) {
    Recorder& r = rec();
    r.transformRow = Row;
    r.transform[0] = a;
    r.transform[1] = b;
    r.transform[2] = c;
    r.transform[3] = d;
    return 0;
  }
  static uint16_t glyphSelect(pelmContext*, pelmFont*, uint32_t code) {
    rec().log((Row ? "tt" : "ps") + std::string(".select ") + std::to_string(code));
    return rec().glyph(code).selectCode;
  }
  static uint16_t glyphBuild(pelmContext* ctx, pelmFont*, pelmGlyphInfo* gi) {
    // The code of the glyph is the one last selected.
    const std::string& last = rec().calls.back();
    const uint32_t code = static_cast<uint32_t>(std::stoul(last.substr(last.find(' ') + 1)));
    const Glyph& g = rec().glyph(code);
    if (g.abortCode) failDeep(g.abortCode, 5);
    const Plan plan = planFor(g);
    gi->contourCount = static_cast<int16_t>(plan.contours);
    gi->lines = plan.lines;
    gi->quadratics = plan.quadratics;
    std::memcpy(gi->box, g.box, sizeof g.box);
    gi->advanceDesign = g.advance;
    gi->unitsPerEmX = gi->unitsPerEmY = 1000;
    gi->advanceX = g.advance * 65;
    (void)ctx;
    return 0;
  }
  // Zigzags between the box's corners, so that bitmap output stays inside the black box.
  static uint16_t glyphEmit(pelmContext* ctx, void* data, pelmFont*, int32_t ox, int32_t oy) {
    const std::string& last = rec().calls.back();
    const Glyph& g = rec().glyph(static_cast<uint32_t>(std::stoul(last.substr(last.find(' ') + 1))));
    const Plan plan = planFor(g);
    const pelmOutputProcs& p = ctx->outputProcs;
    const int32_t x0 = g.box[0] + ox, x1 = g.box[1] + ox, y0 = g.box[2] + oy, y1 = g.box[3] + oy;
    uint16_t rc = p.beginGlyph(ctx, data, &ctx->glyphInfo);
    for (int32_t c = 0; c < plan.contours && !rc; ++c) {
      rc = p.beginContour(ctx, data, 0);
      if (!rc) rc = p.moveTo(ctx, data, x0, y0);
      if (c == 0) {
        for (int32_t i = 0; i < plan.lines && !rc; ++i)
          rc = i % 2 ? p.lineTo(ctx, data, x0, y0) : p.lineTo(ctx, data, x1, i % 4 ? y0 : y1);
        for (int32_t i = 0; i < plan.quadratics && !rc; ++i) rc = p.quadTo(ctx, data, x1, y0, x0, y0);
      }
      if (!rc) rc = p.endContour(ctx, data);
    }
    return rc ? rc : p.endGlyph(ctx, data);
  }
  static uint16_t glyphMeasure(pelmContext*, pelmFont*) { return 0; }
  static constexpr pelmFormatOps row = {fontOpen, fontClose, setTransform, glyphSelect,
                                        glyphBuild, glyphEmit, glyphMeasure};
};

inline const pelmFormatTable table = {{Ops<0>::row, Ops<1>::row}};

// A context with the fake rows, initialised, configured and open.
struct Engine {
  std::unique_ptr<pelmContext> ctx = std::make_unique<pelmContext>();
  explicit Engine(uint16_t cacheLimit = 0xFFFF, uint16_t alignBytes = 1) {
    reset();
    pelmInit(ctx.get());
    ctx->formats = &table;
    const uint16_t words[2] = {alignBytes, cacheLimit};
    pelmConfigure(ctx.get(), words);
    pelmOpen(ctx.get());
  }
  ~Engine() {
    pelmCachePurge(ctx.get(), 3);
    pelmClose(ctx.get());
  }
  pelmContext* operator->() { return ctx.get(); }
  pelmContext* get() { return ctx.get(); }
};

// A TrueType font context at 12 pixels per em with outline output (kind 3) over `data`.
inline pelmFontContext context(const uint8_t* data, uint16_t kind = 3, int32_t size = 12 * 256) {
  pelmFontContext fc;
  pelmFontContextClear(&fc);
  fc.scaleMode = 2;
  fc.matrixXX = fc.matrixYY = 256;
  fc.sizeX = fc.sizeY = size;
  fc.matrixShift = fc.sizeShift = 8;
  fc.ttScaleFactor = fc.scaleFactor2 = 0x10000;
  fc.symbolSet = 0xFF11;
  fc.formatWord = static_cast<uint16_t>(pelmFormatTt | 0x0800 | kind);
  fc.fontData = data;
  fc.fontDataLength = 64;
  return fc;
}

inline int count(const pelmLink* head) {
  int n = 0;
  if (head)
    for (const pelmLink* l = head->next; l != head; l = l->next) ++n;
  return n;
}

}  // namespace fake
