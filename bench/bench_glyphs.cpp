// Glyph bitmaps: every glyph of DejaVu Sans and Liberation Serif, and of the CFF fonts NimbusSans and
// NimbusRoman (.otf) with every fourth glyph of a NotoSansCJK face, at 8 to 72 pixels per em, hinted
// and unhinted, made by the engine's pelmMakeGlyph with the glyph cache purged before each size, against
// FreeType's FT_Load_Glyph + FT_Render_Glyph (monochrome; its CFF driver for the CFF fonts) in the same
// run; and the cost of a cache hit. The PostScript row hints every upright transform (and turns so small
// that their sine terms vanish in the scaled matrix), so the CFF fonts' unhinted case turns both sides
// by 3 degrees. Prints the ratios (of the least processor time of three runs each, ours and FreeType's
// side by side).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "bench/bench_ratio.h"
#include "fonts/engine/engine.h"
#include "fonts/truetype/tt_glyph.h"

namespace {

const struct {
  const char* path;
  int face;
  int step;  // every step-th glyph
  bool cff;
} kFonts[] = {{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, 1, false},
              {"/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf", 0, 1, false},
              {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 0, 1, true},
              {"/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf", 0, 1, true},
              {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, 4, true}};
constexpr int kFaces = 5;
constexpr int kSizes[] = {8, 10, 12, 14, 16, 20, 24, 32, 40, 48, 60, 72};
constexpr double kTurn = 3 * 3.14159265358979323846 / 180.0;

// The turn of a face's unhinted case, as 16.16 cosine and sine (none for TrueType fonts).
void turnOf(int face, bool hinted, int32_t* c, int32_t* s) {
  const bool turned = kFonts[face].cff && !hinted;
  *c = turned ? static_cast<int32_t>(std::lround(std::cos(kTurn) * 65536)) : 0x10000;
  *s = turned ? static_cast<int32_t>(std::lround(std::sin(kTurn) * 65536)) : 0;
}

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
    std::ifstream in(kFonts[i].path, std::ios::binary);
    f.data.assign(std::istreambuf_iterator<char>(in), {});
    if (FT_New_Memory_Face(g_library, f.data.data(), FT_Long(f.data.size()), kFonts[i].face, &f.ft)) f.ft = nullptr;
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
  void select(int face, int ppem, bool hinted) {
    const Face& f = g_faces[face];
    pelmFontContext fc;
    pelmFontContextClear(&fc);
    fc.scaleMode = 2;
    int32_t c, s;
    turnOf(face, hinted, &c, &s);
    fc.matrixXX = fc.matrixYY = c;
    fc.matrixXY = s;
    fc.matrixYX = -s;
    fc.matrixShift = 16;
    fc.sizeShift = 8;
    fc.sizeX = fc.sizeY = ppem * 256;
    fc.faceIndex = static_cast<int16_t>(kFonts[face].face);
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
  const int face = static_cast<int>(state.range(0));
  const Face& f = g_faces[face];
  const bool hinted = state.range(1) != 0;
  if (!f.ft) {
    state.SkipWithError("font not installed");
    return;
  }
  Engine e;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int ppem : kSizes) {
      pelmCachePurge(e.ctx.get(), 1);
      e.select(face, ppem, hinted);
      for (long g = 0; g < f.glyphs; g += kFonts[face].step) {
        pelmGlyph* glyph = nullptr;
        if (pelmMakeGlyph(e.ctx.get(), static_cast<uint32_t>(g), &glyph, 0) == 0 && glyph) sum += glyph->bitmap.rows;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_FreeType(benchmark::State& state) {
  load();
  const int face = static_cast<int>(state.range(0));
  const Face& f = g_faces[face];
  const bool hinted = state.range(1) != 0;
  if (!f.ft) {
    state.SkipWithError("font not installed");
    return;
  }
  int32_t c, s;
  turnOf(face, hinted, &c, &s);
  FT_Matrix m = {c, -s, s, c};
  FT_Set_Transform(f.ft, &m, nullptr);
  const FT_Int32 flags = FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT | (hinted ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int ppem : kSizes) {
      FT_Set_Pixel_Sizes(f.ft, 0, static_cast<FT_UInt>(ppem));
      for (long g = 0; g < f.glyphs; g += kFonts[face].step)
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
  const int face = static_cast<int>(state.range(0));
  const Face& f = g_faces[face];
  const long count = std::min(f.glyphs, kCachedGlyphs);
  if (!f.ft) {
    state.SkipWithError("font not installed");
    return;
  }
  Engine e;
  e.select(face, 16, true);
  pelmGlyph* glyph = nullptr;
  for (long g = 0; g < count; ++g) pelmMakeGlyph(e.ctx.get(), static_cast<uint32_t>(g), &glyph, 0);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (long g = 0; g < count; ++g)
      if (pelmMakeGlyph(e.ctx.get(), static_cast<uint32_t>(g), &glyph, 0) == 0 && glyph) sum += glyph->bitmap.rows;
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_OursCached)->DenseRange(0, kFaces - 1)->Unit(benchmark::kMicrosecond);

// The machine is shared: each case runs beside its FreeType twin, three times, and the ratio takes
// the least processor time of each (the time least disturbed by other work).
class LeastTimeReporter : public RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations <= 0) continue;
      const std::string name = r.run_name.function_name + "/" + r.run_name.args;
      const double t = r.GetAdjustedCPUTime();
      const auto it = times.find(name);
      if (it == times.end() || t < it->second || it->second <= 0) times[name] = t;
    }
  }
};

void registerPairs() {
  for (int face = 0; face < kFaces; ++face)
    for (int h = 0; h < 2; ++h) {
      benchmark::RegisterBenchmark("BM_Ours", BM_Ours)->Args({face, h})->Repetitions(3)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("BM_FreeType", BM_FreeType)->Args({face, h})->Repetitions(3)->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
  registerPairs();
  benchmark::Initialize(&argc, argv);
  LeastTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int i = 0; i < kFaces; ++i)
    for (int h = 0; h < 2; ++h) {
      char ftName[40], oursName[40];
      std::snprintf(ftName, sizeof ftName, "BM_FreeType/%d/%d", i, h);
      std::snprintf(oursName, sizeof oursName, "BM_Ours/%d/%d", i, h);
      const auto ft = reporter.times.find(ftName);
      const auto ours = reporter.times.find(oursName);
      if (ft != reporter.times.end() && ours != reporter.times.end() && ours->second > 0)
        std::printf("pelmMakeGlyph %s %s: %.2fx the speed of FT_Load_Glyph + FT_Render_Glyph (mono)\n", kFonts[i].path,
                    h ? "hinted" : kFonts[i].cff ? "unhinted (turned 3 degrees)" : "unhinted", ft->second / ours->second);
    }
  for (int i = 0; i < kFaces; ++i) {
    char cached[40], ft[40];
    std::snprintf(cached, sizeof cached, "BM_OursCached/%d", i);
    std::snprintf(ft, sizeof ft, "BM_FreeType/%d/1", i);
    const auto c = reporter.times.find(cached);
    const auto f = reporter.times.find(ft);
    if (c != reporter.times.end() && f != reporter.times.end() && c->second > 0)
      std::printf("cache hit %s: %.1f ns a glyph\n", kFonts[i].path,
                  c->second * 1000.0 / static_cast<double>(std::min(g_faces[i].glyphs, kCachedGlyphs)));
  }
  benchmark::Shutdown();
  return 0;
}
