// CFF glyph outlines: every glyph of NimbusSans and NimbusRoman (.otf) and every fourth glyph of a
// NotoSansCJK face at 8 to 72 pixels (every eighth size), hinted (upright: the stem hinter) and
// unhinted (a 3 degree turn, which the PostScript row never hints: below some 1.8 degrees at 8 pixels per
// em the turn's sine terms vanish in the scaled matrix and the glyph is hinted upright), selected, built by the Type 2
// interpreter and emitted as a cubic outline glyph, against FreeType's CFF driver (FT_Load_Glyph with
// FT_LOAD_TARGET_MONO, or FT_LOAD_NO_HINTING under the same turn) in the same run. Prints the ratios.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "bench/bench_ratio.h"
#include "fonts/engine/engine.h"
#include "fonts/engine/font_list.h"
#include "fonts/engine/outline_out.h"
#include "fonts/engine/pools.h"
#include "fonts/engine/render.h"
#include "fonts/engine/transform.h"

namespace {

// Builds the same glyphs at the same sizes with both engines and compares the times per face and
// hinting mode. load() opens each font once, and both engines read the same bytes from g_faces.
// Since a face's context and FreeType handle are reused by later runs, each benchmark sets its own
// matrix and size before loading glyphs. The two benchmark arguments, face index and hint flag,
// end up in the run names, from which main pairs the results.
const struct {
  const char* path;
  int face;
  int step;  // every step-th glyph
} kFonts[] = {{"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 0, 1},
              {"/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf", 0, 1},
              {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, 4}};
constexpr int kFaces = 3;

struct Face {
  std::vector<uint8_t> data;
  std::unique_ptr<pelmContext> ctx;
  pelmFontContext fc{};
  FT_Face ft = nullptr;
  long glyphs = 0;
};

FT_Library g_library;
Face g_faces[kFaces];

constexpr double kTurn = 3 * 3.14159265358979323846 / 180.0;

// Both benchmarks call this before their timing loop, and the static flag makes later calls return
// at once, so file reading and font opening are not measured.
void load() {
  static bool done = false;
  if (done) return;
  done = true;
  FT_Init_FreeType(&g_library);
  for (int i = 0; i < kFaces; ++i) {
    Face& f = g_faces[i];
    std::ifstream in(kFonts[i].path, std::ios::binary);
    f.data.assign(std::istreambuf_iterator<char>(in), {});
    // FreeType does not copy a memory face's bytes, so f.data must stay allocated and unchanged
    // while the face is in use. A failed open leaves ft null, which BM_FreeType tests.
    if (FT_New_Memory_Face(g_library, f.data.data(), FT_Long(f.data.size()), kFonts[i].face, &f.ft)) f.ft = nullptr;
    f.ctx = std::make_unique<pelmContext>();
    pelmInit(f.ctx.get());
    pelmOpen(f.ctx.get());
    pelmFontContextClear(&f.fc);
    f.fc.scaleMode = 2;
    f.fc.matrixShift = 16;
    f.fc.sizeShift = 8;
    f.fc.ttScaleFactor = f.fc.scaleFactor2 = 0x10000;
    f.fc.symbolSet = 0xFF11;
    f.fc.formatWord = pelmFormatTt | 0x0800 | 3;
    f.fc.faceIndex = static_cast<int16_t>(kFonts[i].face);
    f.fc.fontData = f.data.data();
    f.fc.fontDataLength = static_cast<uint32_t>(f.data.size());
    // The count comes from FreeType for both sides. It is 0 when FreeType could not open the face,
    // and BM_Ours then has no glyphs to loop over.
    f.glyphs = f.ft ? f.ft->num_glyphs : 0;
  }
}

// The matrix is in 16.16 fixed point: upright gives 65536 and 0, the 3 degree turn 65446 and 3430.
// The size carries 8 fraction bits, so 8 pixels become 2048. The font is selected last, once the
// matrix and size are in place.
void setSize(Face& f, int ppem, bool hint) {
  const int32_t c = hint ? 0x10000 : static_cast<int32_t>(std::lround(std::cos(kTurn) * 65536));
  const int32_t s = hint ? 0 : static_cast<int32_t>(std::lround(std::sin(kTurn) * 65536));
  f.fc.matrixXX = f.fc.matrixYY = c;
  f.fc.matrixXY = s;
  f.fc.matrixYX = -s;
  f.fc.sizeX = f.fc.sizeY = ppem * 256;
  pelmFontSelect(f.ctx.get(), &f.fc);
}

void BM_Ours(benchmark::State& state) {
  load();
  Face& f = g_faces[state.range(0)];
  const bool hint = state.range(1) != 0;
  const int step = kFonts[state.range(0)].step;
  pelmContext* ctx = f.ctx.get();
  int64_t made = 0;
  for (auto _ : state) {
    // One iteration covers nine sizes, 8, 16 and so on up to 72, so the reported time is for the
    // whole set and not for one glyph.
    for (int ppem = 8; ppem <= 72; ppem += 8) {
      setSize(f, ppem, hint);
      for (long g = 0; g < f.glyphs; g += step) {
        pelmGlyphInfo& gi = ctx->glyphInfo;
        // gi refers to the context's own record, so this clears what the previous glyph left
        // there, its contour count included.
        gi = pelmGlyphInfo{};
        gi.outputKind = 3;
        pelmFontKeySet(ctx, &ctx->fontContext);
        pelmFont* gf = nullptr;
        if (pelmGlyphSelect(ctx, static_cast<uint32_t>(g), &gf)) continue;
        pelmFontContext scaled = ctx->fontContext;
        // Only the family bits are replaced, by the format of the font that the selection
        // returned. The change is made in a copy, so ctx->fontContext keeps its value for the next
        // glyph.
        scaled.formatWord = static_cast<uint16_t>((scaled.formatWord & ~pelmFormatFamily) | gf->format);
        // The order matters: the scale is set up first, and the glyph is built only if that
        // succeeded. A nonzero result from either skips the glyph.
        if (pelmScaleSetup(ctx, &scaled, ctx->currentFont) || gf->ops->glyphBuild(ctx, gf, &gi)) continue;
        ctx->gridShift = 4;
        // A glyph without contours, such as a space, skips the sizing step but still goes on to
        // the render call.
        if (gi.contourCount && pelmOutlineSize(ctx, gf)) continue;
        pelmGlyph* out = nullptr;
        pelmOutlineRender(ctx, gf, 0, 0, &out);
        if (out) {
          made += out->outline.dataSize;
          pelmGlyphMemFree(ctx, out);
        }
      }
    }
  }
  benchmark::DoNotOptimize(made);
}

void BM_FreeType(benchmark::State& state) {
  load();
  Face& f = g_faces[state.range(0)];
  const bool hint = state.range(1) != 0;
  const int step = kFonts[state.range(0)].step;
  if (!f.ft) {
    state.SkipWithError("font not installed");
    return;
  }
  FT_Matrix m = {0x10000, 0, 0, 0x10000};
  if (!hint) {
    const FT_Fixed c = std::lround(std::cos(kTurn) * 65536), s = std::lround(std::sin(kTurn) * 65536);
    m = {c, -s, s, c};
  }
  // FreeType keeps the transform in the face and applies it to each loaded glyph, so the upright
  // case must set the identity to clear a turn left by an earlier run.
  FT_Set_Transform(f.ft, &m, nullptr);
  const FT_Int32 flags = FT_LOAD_NO_BITMAP | (hint ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING);
  int64_t points = 0;
  for (auto _ : state) {
    for (int ppem = 8; ppem <= 72; ppem += 8) {
      // A width of 0 tells FreeType to use the height for both.
      FT_Set_Pixel_Sizes(f.ft, 0, static_cast<FT_UInt>(ppem));
      for (long g = 0; g < f.glyphs; g += step)
        if (FT_Load_Glyph(f.ft, static_cast<FT_UInt>(g), flags) == 0) points += f.ft->glyph->outline.n_points;
    }
  }
  benchmark::DoNotOptimize(points);
}

// Three faces times two modes give six runs, named from BM_Ours/0/0 to BM_Ours/2/1.
BENCHMARK(BM_Ours)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeType)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int i = 0; i < kFaces; ++i)
    for (int h = 0; h < 2; ++h) {
      char ftName[40], oursName[40];
      std::snprintf(ftName, sizeof ftName, "BM_FreeType/%d/%d", i, h);
      std::snprintf(oursName, sizeof oursName, "BM_Ours/%d/%d", i, h);
      const auto ft = reporter.times.find(ftName);
      const auto ours = reporter.times.find(oursName);
      // FreeType's time is divided by ours, so 30 ms against 20 ms prints 1.50x and a figure above
      // 1 means ours is faster.
      if (ft != reporter.times.end() && ours != reporter.times.end() && ours->second > 0)
        std::printf("CFF outlines %s %s: %.2fx the speed of FreeType's CFF driver\n", kFonts[i].path,
                    h ? "hinted" : "unhinted", ft->second / ours->second);
    }
  benchmark::Shutdown();
  return 0;
}
