// Glyph bitmaps: every glyph of DejaVu Sans and Liberation Serif at 8 to 72 pixels per em, hinted and
// unhinted, made by the engine's pelmMakeGlyph with the glyph cache purged before each size, against
// FreeType's FT_Load_Glyph + FT_Render_Glyph (monochrome) in the same run; and the cost of a cache hit.
// Prints the ratios.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "bench/bench_ratio.h"
#include "fonts/engine/engine.h"
#include "fonts/truetype/tt_glyph.h"

namespace {

const char* const kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                              "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"};
constexpr int kFaces = 2;
constexpr int kSizes[] = {8, 10, 12, 14, 16, 20, 24, 32, 40, 48, 60, 72};

struct Face {
  std::vector<uint8_t> data;
  FT_Face ft = nullptr;
  long glyphs = 0;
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
    f.glyphs = f.ft ? f.ft->num_glyphs : 0;
  }
}

struct Engine {
  std::unique_ptr<pelmContext> ctx = std::make_unique<pelmContext>();
  Engine() {
    const uint16_t words[2] = {4, 0xFFFF};
    pelmInit(ctx.get());
    pelmConfigure(ctx.get(), words);
    pelmOpen(ctx.get());
  }
  ~Engine() {
    pelmCachePurge(ctx.get(), 3);
    pelmClose(ctx.get());
  }
  void select(const Face& f, int ppem, bool hinted) {
    pelmFontContext fc;
    pelmFontContextClear(&fc);
    fc.scaleMode = 2;
    fc.matrixXX = fc.matrixYY = 256;
    fc.matrixShift = fc.sizeShift = 8;
    fc.sizeX = fc.sizeY = ppem * 256;
    fc.ttScaleFactor = fc.scaleFactor2 = 0x10000;
    fc.symbolSet = 0xFF11;
    fc.formatWord = pelmFormatTt | 0x0800 | 0x0040 | pelmFormatCrossings;
    fc.fontData = f.data.data();
    fc.fontDataLength = static_cast<uint32_t>(f.data.size());
    fc.modeFlags = hinted ? 0 : pelmModeNoHinting;
    pelmFontSelect(ctx.get(), &fc);
  }
};

// Arguments: face, hinted.
void BM_Ours(benchmark::State& state) {
  load();
  const Face& f = g_faces[state.range(0)];
  const bool hinted = state.range(1) != 0;
  Engine e;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int ppem : kSizes) {
      pelmCachePurge(e.ctx.get(), 1);
      e.select(f, ppem, hinted);
      for (long g = 0; g < f.glyphs; ++g) {
        pelmGlyph* glyph = nullptr;
        if (pelmMakeGlyph(e.ctx.get(), static_cast<uint32_t>(g), &glyph, 0) == 0 && glyph) sum += glyph->bitmap.rows;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_FreeType(benchmark::State& state) {
  load();
  const Face& f = g_faces[state.range(0)];
  const FT_Int32 flags =
      FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT | (state.range(1) ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int ppem : kSizes) {
      FT_Set_Pixel_Sizes(f.ft, 0, static_cast<FT_UInt>(ppem));
      for (long g = 0; g < f.glyphs; ++g)
        if (FT_Load_Glyph(f.ft, static_cast<FT_UInt>(g), flags) == 0 &&
            FT_Render_Glyph(f.ft->glyph, FT_RENDER_MODE_MONO) == 0)
          sum += f.ft->glyph->bitmap.rows;
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The glyphs of one size again, from the cache: as many as the glyph pool holds at once (every glyph
// of DejaVu Sans does not fit, and misses would be timed instead).
constexpr long kCachedGlyphs = 1000;

void BM_OursCached(benchmark::State& state) {
  load();
  const Face& f = g_faces[state.range(0)];
  const long count = std::min(f.glyphs, kCachedGlyphs);
  Engine e;
  e.select(f, 16, true);
  pelmGlyph* glyph = nullptr;
  for (long g = 0; g < count; ++g) pelmMakeGlyph(e.ctx.get(), static_cast<uint32_t>(g), &glyph, 0);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (long g = 0; g < count; ++g)
      if (pelmMakeGlyph(e.ctx.get(), static_cast<uint32_t>(g), &glyph, 0) == 0 && glyph) sum += glyph->bitmap.rows;
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_Ours)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeType)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursCached)->DenseRange(0, kFaces - 1)->Unit(benchmark::kMicrosecond);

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
      if (ft != reporter.times.end() && ours != reporter.times.end() && ours->second > 0)
        std::printf("pelmMakeGlyph %s %s: %.2fx the speed of FT_Load_Glyph + FT_Render_Glyph (mono)\n", kFonts[i],
                    h ? "hinted" : "unhinted", ft->second / ours->second);
    }
  for (int i = 0; i < kFaces; ++i) {
    char cached[40], ft[40];
    std::snprintf(cached, sizeof cached, "BM_OursCached/%d", i);
    std::snprintf(ft, sizeof ft, "BM_FreeType/%d/1", i);
    const auto c = reporter.times.find(cached);
    const auto f = reporter.times.find(ft);
    if (c != reporter.times.end() && f != reporter.times.end() && c->second > 0)
      std::printf("cache hit %s: %.1f ns a glyph\n", kFonts[i],
                  c->second * 1000.0 / static_cast<double>(std::min(g_faces[i].glyphs, kCachedGlyphs)));
  }
  benchmark::Shutdown();
  return 0;
}
