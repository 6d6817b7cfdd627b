// A recording format row for the engine's core: chosen glyph sizes, codes and boxes per glyph code,
// chosen open codes per font, and a log of every call, so pools, caches and entry points are tested
// without a real font format.
#pragma once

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
  int16_t contours = 1;
  int32_t outlineSize = 1000;        // bytes of the outline data block (outline output)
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
    gi->contourCount = g.contours;
    gi->outlineSize = g.outlineSize;
    std::memcpy(gi->box, g.box, sizeof g.box);
    gi->advanceDesign = g.advance;
    gi->unitsPerEmX = gi->unitsPerEmY = 1000;
    gi->advanceX = g.advance * 65;
    (void)ctx;
    return 0;
  }
  static uint16_t glyphEmit(pelmContext*, void*, pelmFont*, int32_t, int32_t) { return 0; }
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
