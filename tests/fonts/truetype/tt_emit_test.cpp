// Emission into the plain outline processor's block (straight at its cursors, or through the writer's
// checks when the build's counts are not known) against the same glyph emitted through the output
// procedures, the glyph's box and segment counts against a plain walk over its points, and the font-unit
// scaling of runs of values against the scale function value by value (every vector level).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/engine/abort.h"
#include "fonts/engine/codes.h"
#include "fonts/engine/outline_out.h"
#include "fonts/engine/pools.h"
#include "fonts/truetype/tt_glyph.h"
#include "fonts/ttvm/state.h"
#include "raster/kernels/vector_level.h"
#include "tests/fonts/truetype/glyph_env.h"

namespace {

using tttest::Engine;
using tttest::Xform;

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The outline processor's lineTo behind one more call: the procedures are then not the plain
// processor's own, and the emitter calls them a segment at a time.
uint16_t forwardedLine(pelmContext* ctx, void* data, int32_t x, int32_t y) { return pelmOtlLineTo(ctx, data, x, y); }

enum class Path { block, checked, procedures };

struct Made {
  uint16_t rc = 0;
  std::vector<uint8_t> bytes;  // the outline record and its data block
};

// Emits the built glyph at (x, y) into a new outline glyph along `path`.
Made emit(Engine& e, Path path, int32_t x, int32_t y) {
  pelmContext* ctx = e.ctx.get();
  Made m;
  ctx->outline.glyph = ctx->outline.building = nullptr;
  pelmOutlineProcsInstall(ctx, ctx->glyphInfo.outputKind, e.font->format);
  if (path == Path::procedures) ctx->outputProcs.lineTo = forwardedLine;
  const int32_t segments = e.info()->emitSegments;
  if (path == Path::checked) e.info()->emitSegments = -1;
  m.rc = pelmGuarded([&] { return e.font->ops->glyphEmit(ctx, ctx->outputProcs.data, e.font, x, y); });
  e.info()->emitSegments = segments;
  pelmGlyph* g = ctx->outline.glyph;
  if (m.rc != 0 && m.rc != pelmEmptyGlyph) {
    if (ctx->outline.building) pelmGlyphMemFree(ctx, ctx->outline.building);
    ctx->outline.glyph = ctx->outline.building = nullptr;
    return m;
  }
  if (g) {
    const auto* record = reinterpret_cast<const uint8_t*>(&g->outline);
    m.bytes.assign(record, record + sizeof g->outline);
    m.bytes.insert(m.bytes.end(), g->data(), g->data() + g->outline.dataSize);
    pelmGlyphMemFree(ctx, g);
  }
  ctx->outline.glyph = ctx->outline.building = nullptr;
  return m;
}

// Builds glyph g and sizes its quadratic outline; false when the glyph does not build.
bool build(Engine& e, uint16_t g, bool hint) {
  pelmContext* ctx = e.ctx.get();
  selectGlyph(e, g, hint);
  ctx->glyphInfo = pelmGlyphInfo{};
  ctx->glyphInfo.outputKind = 2;
  return pelmTtGlyphBuild(ctx, e.font, &ctx->glyphInfo) == 0 && pelmOutlineSize(ctx, e.font) == 0;
}

// The vector levels this processor has, each forced in turn; the processor's own level comes back at the
// end of the scope.
struct EachLevel {
  ~EachLevel() { rasterVectorLevelRelease(); }
  std::vector<rasterVectorLevel_t> levels() const {
    std::vector<rasterVectorLevel_t> out;
    for (rasterVectorLevel_t l : {rasterVectorLevel_t::Sse2, rasterVectorLevel_t::Avx2})
      if (l <= rasterVectorLevelOfProcessor()) out.push_back(l);
      else std::printf("this processor has no vector level %d: not compared\n", int(l));
    return out;
  }
};

TEST(TtEmit, BlockWrittenStraightIsTheOneTheProceduresMake) {
  const std::vector<uint8_t> font = tsupport::readBytes(kDejaVu);
  if (font.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
  Engine e;
  ASSERT_EQ(e.open(font), 0);
  struct Case {
    double ppem;
    Xform xform;
    bool hint;
  };
  const Case cases[] = {{9, Xform::none, false}, {16, Xform::none, true}, {31, Xform::rotate15, false},
                        {12, Xform::mirror, true}};
  const uint16_t glyphs = pelmTtBe16(e.key()->maxp + 4);
  for (const Case& c : cases) {
    ASSERT_EQ(tttest::setSize(e, c.ppem, c.xform), 0);
    int compared = 0;
    for (uint16_t g = 0; g < glyphs; g = static_cast<uint16_t>(g + 3)) {
      if (!build(e, g, c.hint)) continue;
      // At the glyph origin and moved by it (the emitter's two ways with the points).
      for (const bool moved : {false, true}) {
        const int32_t x = moved ? -e.ctx->glyphInfo.origin[0] : 0, y = moved ? -e.ctx->glyphInfo.origin[1] : 0;
        const Made through = emit(e, Path::procedures, x, y);
        const Made block = emit(e, Path::block, x, y);
        const Made checked = emit(e, Path::checked, x, y);
        ASSERT_EQ(block.rc, through.rc) << "glyph " << g << " ppem " << c.ppem;
        ASSERT_EQ(checked.rc, through.rc) << "glyph " << g << " ppem " << c.ppem;
        EXPECT_EQ(block.bytes, through.bytes) << "glyph " << g << " ppem " << c.ppem << " moved " << moved;
        EXPECT_EQ(checked.bytes, through.bytes) << "glyph " << g << " ppem " << c.ppem << " moved " << moved;
        ++compared;
      }
    }
    EXPECT_GT(compared, 1000) << "ppem " << c.ppem;
  }
}

// The glyph's box and segment counts at every vector level against a plain walk over its built points
// (single-point contours of glyphs of several contours left out, as emission leaves them out), over
// every DejaVu glyph at sizes whose contours hold runs of every length.
TEST(TtEmit, BoxAndCountsAtEveryVectorLevelAreThePlainWalks) {
  const std::vector<uint8_t> font = tsupport::readBytes(kDejaVu);
  if (font.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
  Engine e;
  ASSERT_EQ(e.open(font), 0);
  const uint16_t glyphs = pelmTtBe16(e.key()->maxp + 4);
  EachLevel each;
  for (const rasterVectorLevel_t level : each.levels()) {
    rasterVectorLevelForce(level);
    for (const double ppem : {11.0, 40.0}) {
      ASSERT_EQ(tttest::setSize(e, ppem, Xform::rotate15), 0);
      int compared = 0;
      for (uint16_t g = 0; g < glyphs; ++g) {
        if (!build(e, g, ppem < 20)) continue;
        const pelmGlyphInfo& gi = e.ctx->glyphInfo;
        const pelmTtFontInfo* info = e.info();
        const auto* x = static_cast<const int32_t*>(info->outline[0]);
        const auto* y = static_cast<const int32_t*>(info->outline[1]);
        const auto* starts = static_cast<const int16_t*>(info->outline[2]);
        const auto* ends = static_cast<const int16_t*>(info->outline[3]);
        const auto* on = static_cast<const uint8_t*>(info->outline[5]);
        int32_t box[4] = {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
        int32_t lines = 0, quadratics = 0, counted = 0;
        for (int32_t c = 0; c < info->contourCount; ++c) {
          if (starts[c] == ends[c] && info->contourCount > 1) continue;
          ++counted;
          for (int32_t i = starts[c], prev = ends[c]; i <= ends[c]; prev = i++) {
            box[0] = std::min(box[0], x[i]);
            box[1] = std::max(box[1], x[i]);
            box[2] = std::min(box[2], y[i]);
            box[3] = std::max(box[3], y[i]);
            if (!(on[prev] & 1))
              ++quadratics;
            else if (on[i] & 1)
              ++lines;
          }
        }
        if (!info->hasOutline || counted == 0) continue;
        const std::string where = "level " + std::to_string(int(level)) + " glyph " + std::to_string(g) + " ppem " +
                                  std::to_string(ppem);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(gi.box[i], box[i]) << where << " box " << i;
        EXPECT_EQ(gi.lines, lines) << where;
        EXPECT_EQ(gi.quadratics, quadratics) << where;
        ++compared;
      }
      EXPECT_GT(compared, 5000) << "ppem " << ppem;
    }
  }
}

TEST(TtEmit, BlockShortOfTheCountsGives93OnEveryPath) {
  const std::vector<uint8_t> font = tsupport::readBytes(kDejaVu);
  if (font.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
  Engine e;
  ASSERT_EQ(e.open(font), 0);
  ASSERT_EQ(tttest::setSize(e, 20, Xform::none), 0);
  uint16_t glyph = 0;
  ASSERT_EQ(e.select('B', &glyph), 0);
  // One segment fewer, or two points fewer, than the glyph makes: the last segment finds no room.
  for (const int shortBy : {0, 1, 2}) {
    for (const Path path : {Path::block, Path::checked, Path::procedures}) {
      ASSERT_TRUE(build(e, glyph, true));
      pelmGlyphInfo& gi = e.ctx->glyphInfo;
      if (shortBy == 1) gi.maxSegments = static_cast<int16_t>(gi.maxSegments - 1);
      if (shortBy == 2) gi.maxPoints = static_cast<int16_t>(gi.maxPoints - 2);
      const Made m = emit(e, path, 0, 0);
      EXPECT_EQ(m.rc, shortBy ? pelmErrOutlineMemory : 0) << "short by " << shortBy << " path " << int(path);
      EXPECT_EQ(m.bytes.empty(), shortBy != 0);
    }
  }
}

TEST(TtScale, RunsOfValuesScaleAsTheScaleFunction) {
  const std::vector<uint8_t> font = tsupport::readBytes(kDejaVu);
  if (font.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
  Engine e;
  ASSERT_EQ(e.open(font), 0);
  // Whole sizes take the shift function (units per em 2048), 12.3 pixels the 16.16 factor.
  for (const double ppem : {8.0, 12.0, 72.0, 12.3}) {
    ASSERT_EQ(tttest::setSize(e, ppem, Xform::none), 0);
    ASSERT_EQ(build(e, 36, false), true);  // runs the control value program: the scale is installed
    const pelmTtGlobalState* g = pelmTtGlobal(e.key());
    // Values inside 16 bits, at the edges of the 32-bit way (0x8000 in it, 0x8001 past it) and far out,
    // at every position of runs of every length up to 13 and one longer run.
    const int32_t probes[] = {0, 1, -1, 0x7FFF, -0x7FFF, 0x8000, -0x8000, 0x8001, -0x8001, 1000000, -0x7FFFFFFF, INT32_MIN};
    // Every vector level; both coordinates at once (the probe in x, then in y).
    EachLevel each;
    for (const rasterVectorLevel_t level : each.levels()) {
      rasterVectorLevelForce(level);
      for (int32_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 15, 16, 17, 24, 25, 37}) {
        for (const int32_t probe : probes) {
          for (int32_t at = 0; at < std::max(n, 1); at += (n > 17 ? 5 : 1)) {
            std::vector<int32_t> in(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) in[static_cast<size_t>(i)] = (i * 977) % 4001 - 2000;
            if (n > 0) in[static_cast<size_t>(at)] = probe;
            std::vector<int32_t> apart(static_cast<size_t>(n) + 1, 0x5A5A5A5A), inPlace = in;
            pelmTtScaleMany(g, in.data(), apart.data(), n);
            pelmTtScaleMany(g, inPlace.data(), inPlace.data(), n);
            std::vector<int32_t> plain(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) plain[static_cast<size_t>(i)] = (i * 613) % 3001 - 1500;
            std::vector<int32_t> xs(static_cast<size_t>(n) + 1, 0x5A5A5A5A), ys = xs, xs2 = xs, ys2 = xs;
            const bool avx2 = level == rasterVectorLevel_t::Avx2;
            pelmTtScalePoints(g, in.data(), plain.data(), xs.data(), ys.data(), n, avx2);
            pelmTtScalePoints(g, plain.data(), in.data(), xs2.data(), ys2.data(), n, avx2);
            for (int32_t i = 0; i < n; ++i) {
              const size_t u = static_cast<size_t>(i);
              const int32_t want = g->scaleFunits(g, in[u]), wantPlain = g->scaleFunits(g, plain[u]);
              const auto where = [&] {
                return "level " + std::to_string(int(level)) + " ppem " + std::to_string(ppem) + " n " + std::to_string(n) +
                       " at " + std::to_string(at) + " i " + std::to_string(i);
              };
              ASSERT_EQ(apart[u], want) << where();
              ASSERT_EQ(inPlace[u], want) << where();
              ASSERT_EQ(xs[u], want) << where();
              ASSERT_EQ(ys[u], wantPlain) << where();
              ASSERT_EQ(xs2[u], wantPlain) << where();
              ASSERT_EQ(ys2[u], want) << where();
            }
            const size_t past = static_cast<size_t>(n);
            EXPECT_EQ(apart[past], 0x5A5A5A5A) << "written past the run";
            EXPECT_TRUE(xs[past] == 0x5A5A5A5A && ys[past] == 0x5A5A5A5A && xs2[past] == 0x5A5A5A5A &&
                        ys2[past] == 0x5A5A5A5A)
                << "written past the points";
          }
        }
      }
    }
  }
}

}  // namespace
