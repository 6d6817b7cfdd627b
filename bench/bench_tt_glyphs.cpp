// TrueType glyph loading: every glyph of DejaVu Sans and Liberation Sans at 8 to 72 pixels (every eighth
// size), hinted and unhinted, loaded and emitted as a quadratic outline glyph by the engine's TrueType row
// and outline processor, against FreeType's FT_Load_Glyph with the matching flags (FT_LOAD_NO_HINTING, or
// FT_LOAD_TARGET_MONO with the v35 interpreter) in the same run. The fonts are read and opened on both
// sides before any timing. Prints the ratios of processor times (the least over --benchmark_repetitions)
// with the load average.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include FT_GLYPH_H

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "fonts/engine/engine.h"
#include "fonts/engine/font_list.h"
#include "fonts/engine/outline_out.h"
#include "fonts/engine/pools.h"
#include "fonts/engine/transform.h"
#include "fonts/truetype/tt_font.h"
#include "fonts/truetype/tt_glyph.h"

namespace {

const char* const kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                              "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"};
constexpr int kFaces = 2;

struct Face {
  std::vector<uint8_t> data;
  std::unique_ptr<pelmContext> ctx;
  pelmFontContext fc{};
  pelmFont* font = nullptr;
  FT_Face ft = nullptr;
  uint16_t glyphs = 0;
};

FT_Library g_library;
Face g_faces[kFaces];

void load() {
  static bool done = false;
  if (done) return;
  done = true;
  FT_Init_FreeType(&g_library);
  FT_UInt version = TT_INTERPRETER_VERSION_35;
  FT_Property_Set(g_library, "truetype", "interpreter-version", &version);
  for (int i = 0; i < kFaces; ++i) {
    Face& f = g_faces[i];
    std::ifstream in(kFonts[i], std::ios::binary);
    f.data.assign(std::istreambuf_iterator<char>(in), {});
    FT_New_Memory_Face(g_library, f.data.data(), FT_Long(f.data.size()), 0, &f.ft);
    f.ctx = std::make_unique<pelmContext>();
    pelmInit(f.ctx.get());
    pelmOpen(f.ctx.get());
    pelmFontContextClear(&f.fc);
    f.fc.scaleMode = 2;
    f.fc.matrixXX = f.fc.matrixYY = 0x10000;
    f.fc.matrixShift = 16;
    f.fc.sizeShift = 8;
    f.fc.ttScaleFactor = 0x10000;
    f.fc.symbolSet = 0xFF11;
    f.fc.formatWord = pelmFormatTt | 0x0800 | 2;
    f.fc.fontData = f.data.data();
    f.fc.fontDataLength = static_cast<uint32_t>(f.data.size());
    f.glyphs = static_cast<uint16_t>(f.ft->num_glyphs);
  }
}

// Selects the size in the engine: the font context, the font lookup and the transform set-up.
void setSize(Face& f, int ppem, bool hint) {
  f.fc.sizeX = f.fc.sizeY = ppem * 256;
  f.fc.modeFlags = hint ? 0 : pelmModeNoHinting;
  pelmFontSelect(f.ctx.get(), &f.fc);
  pelmFontKeySet(f.ctx.get(), &f.ctx->fontContext);
  pelmFontLookup(f.ctx.get(), &f.font);
  pelmScaleSetup(f.ctx.get(), &f.ctx->fontContext, f.font);
}

void BM_Ours(benchmark::State& state) {
  load();
  Face& f = g_faces[state.range(0)];
  const bool hint = state.range(1) != 0;
  pelmContext* ctx = f.ctx.get();
  int64_t loaded = 0;
  for (auto _ : state) {
    for (int ppem = 8; ppem <= 72; ppem += 8) {
      setSize(f, ppem, hint);
      pelmTtFontInfo* info = pelmTtState(f.font)->info;
      for (uint16_t g = 0; g < f.glyphs; ++g) {
        info->glyphIndex = g;
        pelmGlyphInfo& gi = ctx->glyphInfo;
        gi = pelmGlyphInfo{};
        gi.outputKind = 2;
        if (pelmTtGlyphBuild(ctx, f.font, &gi) != 0 || pelmOutlineSize(ctx, f.font) != 0) continue;
        pelmGlyph* out = nullptr;
        pelmOutlineRender(ctx, f.font, 0, 0, &out);
        if (out) pelmGlyphMemFree(ctx, out);
        ++loaded;
      }
    }
  }
  state.counters["glyphs"] = static_cast<double>(loaded) / static_cast<double>(state.iterations());
}

// FreeType over every glyph of the face at each size, with the benchmark's flags; `glyph` loads one
// glyph and says whether it counts as loaded.
template <class Glyph>
void freeTypeRun(benchmark::State& state, Glyph glyph) {
  load();
  Face& f = g_faces[state.range(0)];
  const bool hint = state.range(1) != 0;
  const FT_Int32 flags =
      FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT | (hint ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING);
  int64_t loaded = 0;
  for (auto _ : state) {
    for (int ppem = 8; ppem <= 72; ppem += 8) {
      FT_Set_Pixel_Sizes(f.ft, 0, static_cast<FT_UInt>(ppem));
      for (uint16_t g = 0; g < f.glyphs; ++g)
        if (glyph(f.ft, g, flags)) ++loaded;
    }
  }
  state.counters["glyphs"] = static_cast<double>(loaded) / static_cast<double>(state.iterations());
}

void BM_FreeType(benchmark::State& state) {
  freeTypeRun(state, [](FT_Face face, uint16_t g, FT_Int32 flags) { return FT_Load_Glyph(face, g, flags) == 0; });
}

// FreeType's glyph as an outline of the caller's own: FT_Load_Glyph, then FT_Get_Glyph's copy of the slot's
// outline, freed by FT_Done_Glyph, as the engine's side makes and frees an outline glyph of its own.
void BM_FreeTypeCopy(benchmark::State& state) {
  freeTypeRun(state, [](FT_Face face, uint16_t g, FT_Int32 flags) {
    if (FT_Load_Glyph(face, g, flags) != 0) return false;
    FT_Glyph glyph = nullptr;
    if (FT_Get_Glyph(face->glyph, &glyph) != 0) return false;
    FT_Done_Glyph(glyph);
    return true;
  });
}

void args(benchmark::internal::Benchmark* b) {
  for (int face = 0; face < kFaces; ++face)
    for (int hint = 0; hint < 2; ++hint) b->Args({face, hint});
}

}  // namespace

BENCHMARK(BM_Ours)->Apply(args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeType)->Apply(args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeTypeCopy)->Apply(args)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  load();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int face = 0; face < kFaces; ++face)
    for (int hint = 0; hint < 2; ++hint) {
      char ftName[48], copyName[48], oursName[48];
      std::snprintf(ftName, sizeof ftName, "BM_FreeType/%d/%d", face, hint);
      std::snprintf(copyName, sizeof copyName, "BM_FreeTypeCopy/%d/%d", face, hint);
      std::snprintf(oursName, sizeof oursName, "BM_Ours/%d/%d", face, hint);
      const auto ft = reporter.cpu.find(ftName);
      const auto copy = reporter.cpu.find(copyName);
      const auto ours = reporter.cpu.find(oursName);
      if (ours == reporter.cpu.end() || ours->second <= 0) continue;
      if (ft != reporter.cpu.end())
        std::printf("glyph load and emit, %s %s: %.2fx the speed of FT_Load_Glyph (processor time)\n",
                    kFonts[face], hint ? "hinted" : "unhinted", ft->second / ours->second);
      if (copy != reporter.cpu.end())
        std::printf("glyph load and emit, %s %s: %.2fx the speed of FT_Load_Glyph with FT_Get_Glyph's copy\n",
                    kFonts[face], hint ? "hinted" : "unhinted", copy->second / ours->second);
    }
  std::printf("load average %.2f\n", benchLoadAverage());
  benchmark::Shutdown();
  for (Face& f : g_faces) {
    if (f.ctx) {
      pelmCachePurge(f.ctx.get(), 3);
      pelmClose(f.ctx.get());
    }
    if (f.ft) FT_Done_Face(f.ft);
  }
  FT_Done_FreeType(g_library);
  return 0;
}
