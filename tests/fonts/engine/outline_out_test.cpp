// The outline processor, the curve subdivision and the emboldening filters driven straight through the
// output procedures: flattening depths, the stored kinds, the cubic raise and reversal, the trim, and
// the emboldening of a square upright and mirrored, its joins and its codes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fonts/engine/embolden.h"
#include "fonts/engine/engine.h"
#include "fonts/engine/outline_out.h"
#include "fonts/engine/pools.h"

namespace {

struct Call {
  std::string op;
  std::vector<int32_t> v;
  bool operator==(const Call& o) const { return op == o.op && v == o.v; }
};

// A processor that records every call.
struct Log {
  std::vector<Call> calls;
  static Log* of(void* d) { return static_cast<Log*>(d); }
  static uint16_t beginGlyph(pelmContext*, void* d, const pelmGlyphInfo*) { return add(d, "begin", {}); }
  static uint16_t endGlyph(pelmContext*, void* d) { return add(d, "end", {}); }
  static uint16_t beginContour(pelmContext*, void* d, uint16_t f) { return add(d, "contour", {f}); }
  static uint16_t endContour(pelmContext*, void* d) { return add(d, "close", {}); }
  static uint16_t moveTo(pelmContext*, void* d, int32_t x, int32_t y) { return add(d, "move", {x, y}); }
  static uint16_t lineTo(pelmContext*, void* d, int32_t x, int32_t y) { return add(d, "line", {x, y}); }
  static uint16_t quadTo(pelmContext*, void* d, int32_t a, int32_t b, int32_t x, int32_t y) {
    return add(d, "quad", {a, b, x, y});
  }
  static uint16_t cubicTo(pelmContext*, void* d, int32_t a, int32_t b, int32_t c, int32_t e, int32_t x, int32_t y) {
    return add(d, "cubic", {a, b, c, e, x, y});
  }
  static uint16_t add(void* d, const char* op, std::vector<int32_t> v) {
    of(d)->calls.push_back({op, std::move(v)});
    return 0;
  }
  void install(pelmContext* ctx) {
    ctx->outputProcs = {beginGlyph, endGlyph, beginContour, endContour, moveTo, lineTo, quadTo, cubicTo, this};
  }
  std::vector<Call> lines() const {
    std::vector<Call> r;
    for (const Call& c : calls)
      if (c.op == "line" || c.op == "move") r.push_back(c);
    return r;
  }
};

struct Ctx {
  std::unique_ptr<pelmContext> ctx = std::make_unique<pelmContext>();
  Ctx() {
    pelmInit(ctx.get());
    pelmOpen(ctx.get());
    ctx->gridShift = 6;
  }
  ~Ctx() {
    pelmCachePurge(ctx.get(), 3);
    pelmClose(ctx.get());
  }
  pelmContext* operator->() { return ctx.get(); }
  pelmContext* get() { return ctx.get(); }
};

TEST(Flatten, DepthsFollowTheSecondDifference) {
  struct Case {
    int32_t p[6];
    int depth;
  } cases[] = {
      {{0, 0, 320, 0, 640, 0}, 0},     // control on the chord: one line
      {{0, 0, 64, 64, 128, 0}, 1},     // m = 4 * (0 + 2 * 128) = 1024 > 8 * 64 once
      {{0, 0, 0, 640, 640, 640}, 2},   // dd = ee = 640: m = 7680
      {{0, 0, 0x40000000, 0x40000000, -0x40000000, 0x40000000}, 13},
  };
  for (const Case& c : cases) EXPECT_EQ(pelmQuadDepth(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5], 6), c.depth);
  // Hinted points anywhere in 32 bits: the second differences are formed in 64 bits.
  EXPECT_GT(pelmCubicDepth(-0x7FFFFFFF, 0, 0x7FFFFFFF, 0, -0x7FFFFFFF, 0, 0x7FFFFFFF, 0, 6), 10);
}

TEST(Flatten, QuadraticOfDepthTwoGivesFourLinesAndTheCountPredictsThem) {
  Ctx c;
  Log log;
  log.install(c.get());
  // dd = 0, ee = 640: m = 4 * 1280 = 5120 -> 1280 -> 320: depth 2.
  ASSERT_EQ(pelmQuadDepth(0, 0, 320, 320, 640, 0, 6), 2);
  ASSERT_EQ(pelmQuadFlatten(c.get(), &log, Log::lineTo, 0, 0, 320, 320, 640, 0), 0);
  const std::vector<Call> want = {
      {"line", {160, 120}}, {"line", {320, 160}}, {"line", {480, 120}}, {"line", {640, 0}}};
  EXPECT_EQ(log.calls, want);
  c->countingMode = 1;
  c->glyphInfo.quadratics = 1;
  c->glyphInfo.lines = 0;
  ASSERT_EQ(pelmQuadFlatten(c.get(), &log, Log::lineTo, 0, 0, 320, 320, 640, 0), 0);
  EXPECT_EQ(c->glyphInfo.lines, 4);
  EXPECT_EQ(c->glyphInfo.quadratics, 0);
  EXPECT_EQ(log.calls.size(), 4u);  // counting emits nothing
}

// Runs one synthetic glyph (contours of calls) into the outline processor of `kind`.
struct Emitted {
  uint16_t rc;
  pelmGlyph* glyph;
};
using Emit = void (*)(pelmContext*, const pelmOutputProcs&, void*);

void squareWithCurve(pelmContext* ctx, const pelmOutputProcs& p, void* d) {
  p.beginGlyph(ctx, d, &ctx->glyphInfo);
  p.beginContour(ctx, d, 0);
  p.moveTo(ctx, d, 0, 0);
  p.lineTo(ctx, d, 0, 640);
  p.quadTo(ctx, d, 320, 1280, 640, 640);
  p.lineTo(ctx, d, 640, 0);
  p.lineTo(ctx, d, 0, 0);
  p.endContour(ctx, d);
  p.endGlyph(ctx, d);
}

TEST(OutlineProcessor, CubicOutputRaisesQuadraticsAndReversesUnflaggedContours) {
  Ctx c;
  pelmGlyphInfo& gi = c->glyphInfo;
  gi = pelmGlyphInfo{};
  gi.outputKind = 3;
  gi.contourCount = 1;
  gi.lines = 3;
  gi.quadratics = 1;
  const int64_t segments = 3 + 1 + 1, points = segments + 2 * 1;
  gi.maxSegments = static_cast<int16_t>(segments);
  gi.maxPoints = static_cast<int16_t>(points);
  gi.outlineSize = static_cast<int32_t>(segments + 8 * points + 20 + 11);
  pelmOutlineProcsInstall(c.get(), 3, pelmFormatTt);
  squareWithCurve(c.get(), c->outputProcs, c->outputProcs.data);
  pelmGlyph* g = c->outline.glyph;
  ASSERT_NE(g, nullptr);
  const pelmOutlineContour* k = pelmOutlineContours(g);
  ASSERT_EQ(pelmOutlineContourCount(g), 1);
  EXPECT_EQ(k[0].orientation, 1u);
  ASSERT_EQ(k[0].segmentCount, 5u);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(k);
  const uint8_t* kinds = base + k[0].segmentOffset;
  const std::vector<uint8_t> wantKinds = {0, 1, 1, 3, 1};
  EXPECT_EQ(std::vector<uint8_t>(kinds, kinds + 5), wantKinds);
  const int32_t* pts = reinterpret_cast<const int32_t*>(base + k[0].pointOffset);
  // Reversed: start (0,0), (640,0), (640,640), then the cubic back to (0,640) with its controls swapped.
  const std::vector<int32_t> want = {0, 0, 640, 0, 640, 640, 426, 1066, 213, 1066, 0, 640, 0, 0};
  EXPECT_EQ(std::vector<int32_t>(pts, pts + 14), want);
  // The spare room of two points (8 bytes each) and none of the kinds is trimmed away.
  const int32_t trimmed = static_cast<int32_t>(segments + 8 * (segments + 2) + 20 + 11);
  EXPECT_EQ(g->outline.dataSize, trimmed);
  uint32_t stored = 0;
  std::memcpy(&stored, g->data(), 4);
  EXPECT_EQ(stored, static_cast<uint32_t>(trimmed));
  pelmGlyphMemFree(c.get(), g);
}

// The processor's block may be a reused one holding an earlier glyph's bytes: whatever the emitter leaves
// unwritten (a contour not begun, points and kinds beyond those emitted, the spare end) and the cache's
// part of the record come out zero, for kinds 2, 1 and 3, as from a cleared block.
TEST(OutlineProcessor, UnwrittenBytesOfAReusedBlockComeOutZero) {
  for (const int16_t kind : {2, 1, 3}) {
    Ctx c;
    pelmGlyphInfo& gi = c->glyphInfo;
    gi = pelmGlyphInfo{};
    gi.outputKind = kind;
    gi.contourCount = 2;  // the second is never begun
    gi.maxSegments = 12;
    gi.maxPoints = 16;
    gi.outlineSize = 12 + 8 * 16 + 20 * 2 + 11;
    const int32_t blockSize = static_cast<int32_t>(sizeof(pelmGlyph)) + gi.outlineSize;
    // An earlier glyph's block, given back dirty.
    auto* dirty = static_cast<uint8_t*>(pelmGlyphAlloc(c.get(), blockSize));
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xC3, static_cast<size_t>(blockSize));
    pelmGlyphMemFree(c.get(), dirty);
    pelmOutlineProcsInstall(c.get(), kind, pelmFormatTt);
    squareWithCurve(c.get(), c->outputProcs, c->outputProcs.data);
    pelmGlyph* g = c->outline.glyph;
    ASSERT_NE(g, nullptr);
    if (kind == 2) {
      EXPECT_EQ(reinterpret_cast<uint8_t*>(g), dirty);  // the very block, not trimmed
    }
    const pelmGlyphHeader none{};
    EXPECT_EQ(std::memcmp(&g->cache, &none, sizeof none), 0) << kind;
    const pelmOutlineContour* k = pelmOutlineContours(g);
    ASSERT_EQ(pelmOutlineContourCount(g), 2);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(k);
    const uint8_t* end = g->data() + g->outline.dataSize;
    // Every byte past the first contour's record, its points and its kinds is zero.
    std::vector<bool> written(static_cast<size_t>(end - g->data()), false);
    for (int i = 0; i < 8 + 20; ++i) written[static_cast<size_t>(i)] = true;
    for (uint32_t i = 0; i < 8 * k[0].pointCount; ++i) written[8 + k[0].pointOffset + i] = true;
    for (uint32_t i = 0; i < k[0].segmentCount; ++i) written[8 + k[0].segmentOffset + i] = true;
    for (size_t i = 0; i < written.size(); ++i)
      if (!written[i]) {
        ASSERT_EQ(g->data()[i], 0) << "kind " << kind << " byte " << i;
      }
    EXPECT_GT(k[0].segmentCount, 0u);
    EXPECT_LE(base + k[0].segmentOffset + k[0].segmentCount, end);
    pelmGlyphMemFree(c.get(), g);
  }
}

TEST(OutlineProcessor, MoreSegmentsThanCountedGive93AndNoContoursGive607) {
  Ctx c;
  pelmGlyphInfo& gi = c->glyphInfo;
  gi = pelmGlyphInfo{};
  gi.outputKind = 2;
  gi.contourCount = 1;
  gi.maxSegments = 2;
  gi.maxPoints = 2;
  gi.outlineSize = 2 + 16 + 20 + 11;
  pelmOutlineProcsInstall(c.get(), 2, pelmFormatTt);
  const pelmOutputProcs& p = c->outputProcs;
  void* d = p.data;
  ASSERT_EQ(p.beginGlyph(c.get(), d, &gi), 0);
  ASSERT_EQ(p.beginContour(c.get(), d, 0), 0);
  ASSERT_EQ(p.moveTo(c.get(), d, 0, 0), 0);
  ASSERT_EQ(p.lineTo(c.get(), d, 0, 64), 0);
  EXPECT_EQ(p.lineTo(c.get(), d, 64, 64), pelmErrOutlineMemory);
  EXPECT_EQ(p.beginContour(c.get(), d, 0), pelmErrOutlineMemory);  // only one contour was counted
  pelmGlyphMemFree(c.get(), c->outline.glyph);
  gi.contourCount = 0;
  gi.outlineSize = 0;
  EXPECT_EQ(p.beginGlyph(c.get(), d, &gi), pelmEmptyGlyph);
  ASSERT_NE(c->outline.glyph, nullptr);
  EXPECT_EQ(c->outline.glyph->outline.one, 1);
  pelmGlyphMemFree(c.get(), c->outline.glyph);
}

// Emboldening: a filter pair in front of the recording processor.
struct Bold {
  Ctx c;
  Log log;
  Bold(int32_t hx, int32_t hy, int32_t vx, int32_t vy, bool mirrored = false) {
    log.install(c.get());
    c->fontContext.emboldenAmount = 1;
    c->xf.mirrored = mirrored;
    c->embolden[0].dx = hx;
    c->embolden[0].dy = hy;
    c->embolden[1].dx = vx;
    c->embolden[1].dy = vy;
    pelmEmboldenChain(&c->fontContext, c.get());
  }
  uint16_t contour(const std::vector<std::pair<int32_t, int32_t>>& pts, uint16_t orientation = 0, bool close = true) {
    const pelmOutputProcs& p = c->outputProcs;
    void* d = p.data;
    if (const uint16_t rc = p.beginContour(c.get(), d, orientation)) return rc;
    p.moveTo(c.get(), d, pts[0].first, pts[0].second);
    for (size_t i = 1; i < pts.size(); ++i) p.lineTo(c.get(), d, pts[i].first, pts[i].second);
    if (close) p.lineTo(c.get(), d, pts[0].first, pts[0].second);
    return p.endContour(c.get(), d);
  }
};

// The bounding box of the recorded moves and lines.
std::vector<int32_t> boxOf(const std::vector<Call>& calls) {
  std::vector<int32_t> b = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const Call& c : calls) {
    if (c.op != "line" && c.op != "move") continue;
    b[0] = std::min(b[0], c.v[0]);
    b[1] = std::min(b[1], c.v[1]);
    b[2] = std::max(b[2], c.v[0]);
    b[3] = std::max(b[3], c.v[1]);
  }
  return b;
}

TEST(Embolden, SquareGrowsByTheOffsetOnOneSideWithTwoJoins) {
  // A TrueType contour runs clockwise (y up): up the left edge, right along the top, down, back.
  const std::vector<std::pair<int32_t, int32_t>> square = {{0, 0}, {0, 640}, {640, 640}, {640, 0}};
  Bold b(32, 0, 0, 0);
  ASSERT_EQ(b.contour(square), 0);
  const std::vector<Call> lines = b.log.lines();
  EXPECT_EQ(boxOf(lines), (std::vector<int32_t>{0, 0, 672, 640}));
  // Four edges and two joins between shifted and unshifted runs.
  EXPECT_EQ(lines.size(), 1u + 4u + 2u);
  EXPECT_EQ(lines.front(), (Call{"move", {0, 0}}));
  EXPECT_EQ(lines.back(), (Call{"line", {0, 0}}));

  // Mirrored (x negated): the contour runs the other way round and the offset points left; the square
  // thickens alike, on its mirrored side.
  Bold m(-32, 0, 0, 0, true);
  ASSERT_EQ(m.contour({{0, 0}, {0, 640}, {-640, 640}, {-640, 0}}), 0);
  EXPECT_EQ(boxOf(m.log.lines()), (std::vector<int32_t>{-672, 0, 0, 640}));
  EXPECT_EQ(m.log.lines().size(), 7u);
}

TEST(Embolden, VerticalOffsetAndBothFilters) {
  const std::vector<std::pair<int32_t, int32_t>> square = {{0, 0}, {0, 640}, {640, 640}, {640, 0}};
  Bold b(32, 0, 0, 48);
  ASSERT_EQ(b.contour(square), 0);
  EXPECT_EQ(boxOf(b.log.lines()), (std::vector<int32_t>{0, 0, 672, 688}));
}

TEST(Embolden, OpenContourAndTooLargeAmount) {
  Bold b(32, 0, 0, 0);
  EXPECT_EQ(b.contour({{0, 0}, {0, 640}, {640, 640}}, 0, false), pelmErrOpenContour);
  Ctx c;
  c->glyphInfo.unitsPerEmX = 2048;
  pelmEmboldenFilter h{}, v{};
  EXPECT_EQ(pelmEmboldenSetup(c.get(), 0x8001, &h, &v), pelmErrEmbolden);
  EXPECT_EQ(pelmEmboldenSetup(c.get(), 0x8000, &h, &v), 0);
  EXPECT_STREQ(h.name, "Horizontal");
  EXPECT_STREQ(v.name, "Vertical");
  // Amount 0: the filters stay empty and nothing is inserted.
  EXPECT_EQ(pelmEmboldenSetup(c.get(), 0, &h, &v), 0);
  EXPECT_EQ(h.dx, 0);
  Log log;
  log.install(c.get());
  c->fontContext.emboldenAmount = 0;
  pelmEmboldenChain(&c->fontContext, c.get());
  EXPECT_EQ(c->outputProcs.data, &log);
}

TEST(Embolden, AdvanceAtTheEdgeOfTheRangeStaysInRange) {
  // A hostile font's advance at the top of the 16.16 range: the rounded advance is clamped, not wrapped.
  Ctx c;
  c->glyphInfo.unitsPerEmX = 2048;
  c->glyphInfo.advanceX = 0x7fffffff;
  c->glyphInfo.advanceRounded = 16;
  pelmEmboldenFilter h{}, v{};
  EXPECT_EQ(pelmEmboldenSetup(c.get(), 0x8000, &h, &v), 0);
  EXPECT_EQ(c->glyphInfo.advanceRounded, 32767);
}

TEST(Embolden, ClosingJoinWhenFirstAndLastEdgesDiffer) {
  // Starting on the top edge: the first edge is shifted, the last (left, going up) is not.
  Bold b(32, 0, 0, 0);
  ASSERT_EQ(b.contour({{0, 640}, {640, 640}, {640, 0}, {0, 0}}), 0);
  const std::vector<Call> lines = b.log.lines();
  EXPECT_EQ(lines.front(), (Call{"move", {32, 640}}));
  EXPECT_EQ(lines.back(), (Call{"line", {32, 640}}));
  EXPECT_EQ(boxOf(lines), (std::vector<int32_t>{0, 0, 672, 640}));
}

}  // namespace
