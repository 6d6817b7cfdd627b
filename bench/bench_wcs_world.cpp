// A colour world from sRGB to FOGRA39L's WCS printer model, its table sampled (the model fitted, the
// inverse's gamut boundary built, every node of the 33-point table inverted), against argyll's `colprof
// -qm` making an ICC profile from the same .ti3, in the same run; and the rate of the inverse alone per
// colour (sRGB to device values through the assembled pipeline). The CMYK model is used when the engine
// builds one, else the chart's K = 0 patches as a CMY printer. Prints the ratios of the best times (wall
// clock and processor time) and the load average.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>
#include <time.h>

#include "bench/bench_ratio.h"
#include "color/cmm_elements.h"
#include "color/cmm_profile.h"
#include "color/cmm_spaces.h"
#include "color/cmm_steps.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_wcs_transform.h"
#include "services/api/vyx_api.h"

namespace {

const std::string kTi3 = "/usr/share/color/icc/FOGRA39L.ti3";
std::string g_tmp, g_document, g_kind;
double g_oursCpu = 1e30, g_colprofCpu = 1e30, g_oursWall = 1e30, g_colprofWall = 1e30;

double wall() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string convert(const std::string& device) {
  const std::string out = g_tmp + "/" + device + ".xml";
  const std::string cmd = "/usr/bin/python3 '" + std::string(TOVREL_SOURCE_DIR) + "/tools/ti3_to_wcs.py' --device " +
                          device + " " + kTi3 + " '" + out + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "the converter failed: %s\n", cmd.c_str());
  return readAll(out);
}

// One world from the document; false when it cannot be built.
bool buildWorld(VyxCmm* cmm, const std::string& text) {
  const VyxSource source{VYX_SOURCE_MEMORY, text.data(), uint32_t(text.size()), nullptr, nullptr};
  VyxCmmWorld* world = nullptr;
  if (VyxCmmWorldCreate(cmm, &source, VYX_CMMINTENT_RELATIVE, CMM_FLAG_WCS, 0, &world) != 0) return false;
  VyxCmmWorldDestroy(world);
  return true;
}

void BM_WorldFromModel(benchmark::State& state) {
  VyxCmm* cmm = VyxCmmInit();
  for (auto _ : state) {
    const double cpu = benchProcessCpu(), start = wall();
    if (!buildWorld(cmm, g_document)) state.SkipWithError("the world was not built");
    g_oursCpu = std::min(g_oursCpu, benchProcessCpu() - cpu);
    g_oursWall = std::min(g_oursWall, wall() - start);
  }
  VyxCmmDeinit(cmm);
}

void BM_Colprof(benchmark::State& state) {
  const std::string cmd = "cd '" + g_tmp + "' && colprof -v0 -qm -O colprof.icc FOGRA39L >/dev/null 2>&1";
  for (auto _ : state) {
    const double cpu = benchChildrenCpu(), start = wall();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("colprof failed");
    g_colprofCpu = std::min(g_colprofCpu, benchChildrenCpu() - cpu);
    g_colprofWall = std::min(g_colprofWall, wall() - start);
  }
}

// The destination side alone, from sRGB, one colour at a time.
void BM_InversePerColour(benchmark::State& state) {
  cmmHandle ctx, profile, pipeline;
  cmmContextCreate(&ctx);
  std::vector<uint8_t> bytes(g_document.begin(), g_document.end());
  cmmHandle stream;
  cmmStreamOpenMemory(&ctx, &stream, uint32_t(bytes.size()), bytes.data(), 0, 0);
  cmmHandleInit(&ctx, &profile, CMM_OBJ_PROFILE);
  cmmProfileRead(&ctx, &profile, &stream);
  cmmHandleRelease(&ctx, &stream);
  cmmHandleInit(&ctx, &pipeline, 0);
  cmmWcsTransformBuild(&ctx, &pipeline, CMM_SPACE_SRGB, &profile, 0, CMM_INTENT_RELATIVE);
  if (cmmFailed(&ctx)) {
    state.SkipWithError("the inverse was not built");
  } else {
    std::vector<float> colours;
    for (int i = 0; i < 4096; ++i)
      colours.insert(colours.end(), {float(i * 37 % 256), float(i * 91 % 256), float(i * 13 % 256)});
    float out[16];
    for (auto _ : state)
      for (size_t i = 0; i < colours.size(); i += 3) cmmElementEvaluate(&ctx, &pipeline, nullptr, 3, &colours[i], 4, out);
    state.SetItemsProcessed(int64_t(state.iterations()) * 4096);
  }
  cmmHandleRelease(&ctx, &pipeline);
  cmmHandleRelease(&ctx, &profile);
  cmmHandleRelease(&ctx, &ctx);
}

}  // namespace

BENCHMARK(BM_WorldFromModel)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_Colprof)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)->UseRealTime();
BENCHMARK(BM_InversePerColour)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (!std::ifstream(kTi3)) {
    std::fprintf(stderr, "%s is missing (icc-profiles-free)\n", kTi3.c_str());
    return 1;
  }
  char pattern[] = "/tmp/tovrel_bench_wcs_XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  g_tmp = pattern;
  std::filesystem::copy_file(kTi3, g_tmp + "/FOGRA39L.ti3");
  g_document = convert("cmyk-printer");
  g_kind = "CMYK";
  {
    VyxCmm* cmm = VyxCmmInit();
    const bool cmyk = buildWorld(cmm, g_document);
    VyxCmmDeinit(cmm);
    if (!cmyk) {
      g_document = convert("cmy-printer");
      g_kind = "CMY (K = 0 patches)";
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The reporter keeps one time per name, the last repetition's: the best of each comes from the
  // benchmarks' own clocks.
  const double ours = g_oursWall * 1e3, colprof = g_colprofWall * 1e3;
  double perColour = 0;
  for (const auto& [name, t] : reporter.times)
    if (name.find("BM_InversePerColour") == 0) perColour = t / 4096;
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("FOGRA39L %s world (table sampled) against colprof -qm: wall %.3f (%.0f ms against %.0f ms), "
              "processor time %.3f (%.2f s against %.2f s); load average %.2f %.2f %.2f\n",
              g_kind.c_str(), ours / colprof, ours, colprof, g_oursCpu / g_colprofCpu, g_oursCpu, g_colprofCpu, load[0],
              load[1], load[2]);
  if (perColour > 0)
    std::printf("inverse through the assembled pipeline: %.1f us per colour (%.0f colours/s)\n", perColour * 1e3,
                1e3 / perColour);
  std::filesystem::remove_all(g_tmp);
  return 0;
}
