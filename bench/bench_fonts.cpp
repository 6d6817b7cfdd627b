// Character-to-glyph lookups: cmnOtf::getGlyphID against FreeType's FT_Get_Char_Index on the same random
// BMP code points of the same face, in the same run. Prints the ratios.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "fonts/sfnt/otf.h"
#include "foundation/core/error_log.h"

namespace {

const char* const kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                              "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
                              "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"};
constexpr int kFaces = sizeof kFonts / sizeof kFonts[0];

struct Face {
  std::vector<uint8_t> data;
  std::unique_ptr<cmnOtf> ours;
  FT_Face ft = nullptr;
  std::vector<uint16_t> codes;
};

FT_Library g_library;
Face g_faces[kFaces];

void load() {
  static bool done = false;
  if (done) return;
  done = true;
  FT_Init_FreeType(&g_library);
  std::mt19937 random(7);
  for (int i = 0; i < kFaces; ++i) {
    Face& f = g_faces[i];
    std::ifstream in(kFonts[i], std::ios::binary);
    f.data.assign(std::istreambuf_iterator<char>(in), {});
    f.ours = std::make_unique<cmnOtf>(u"bench", f.data.data(), f.data.size(), nullptr, 0);
    FT_New_Memory_Face(g_library, f.data.data(), FT_Long(f.data.size()), 0, &f.ft);
    FT_Select_Charmap(f.ft, FT_ENCODING_UNICODE);
    // Half the codes are mapped by the font, half drawn from the whole BMP.
    std::vector<uint16_t> mapped;
    for (uint32_t c = 0; c < 0x10000; ++c)
      if (FT_Get_Char_Index(f.ft, c)) mapped.push_back(uint16_t(c));
    for (int k = 0; k < 4096; ++k)
      f.codes.push_back(k % 2 ? mapped[random() % mapped.size()] : uint16_t(random() % 0xD800));
  }
}

void BM_Ours(benchmark::State& state) {
  load();
  const Face& f = g_faces[state.range(0)];
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint16_t c : f.codes) sum += f.ours->getGlyphID(c, true);
    benchmark::DoNotOptimize(sum);
  }
}

void BM_FreeType(benchmark::State& state) {
  load();
  const Face& f = g_faces[state.range(0)];
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint16_t c : f.codes) sum += FT_Get_Char_Index(f.ft, c);
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_Ours)->DenseRange(0, kFaces - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeType)->DenseRange(0, kFaces - 1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  cmnErrorLog log(nullptr, 16);
  cmnErrorLog::makeActive(&log);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int i = 0; i < kFaces; ++i) {
    char ftName[32], oursName[32];
    std::snprintf(ftName, sizeof ftName, "BM_FreeType/%d", i);
    std::snprintf(oursName, sizeof oursName, "BM_Ours/%d", i);
    const auto ft = reporter.times.find(ftName);
    const auto ours = reporter.times.find(oursName);
    if (ft != reporter.times.end() && ours != reporter.times.end() && ours->second > 0)
      std::printf("getGlyphID %s: %.2fx the speed of FT_Get_Char_Index\n", kFonts[i], ft->second / ours->second);
  }
  benchmark::Shutdown();
  cmnErrorLog::makeActive(nullptr);
  return 0;
}
