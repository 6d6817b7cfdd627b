// Decoding a 12-Mpixel JPEG and resampling it bilinearly into a device copy of about its size (the image
// fill an image brush asks for), against a bare libjpeg decode of the same file, in one run, and in
// alternating pairs.
//
// The bare decode is what a program decoding the file does: the file into a new output buffer (malloc),
// with the decompression settings our JPEG core uses (fast integer DCT, no fancy upsampling, the
// library's output colour space, the library's recommended rows a call), so the only difference is the
// fill's own work: the ratio the target applies to. Two more peers with the same settings show the
// bounds: the same decode into one block touched before (no first-touch cost at all), and into a fresh
// block taken through our own allocator (its large blocks in 2 MB pages, as ours are).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/bench_ratio.h"
#include "foundation/stream/stream_mem.h"
#include "markup/image_transformed.h"
#include "platform/pal.h"
#include "markup/xaml_states.h"
#include "raster/color/color_mgr.h"
#include "tests/raster/color/color_doubles.h"
#include "tests/support/test_config.h"

namespace {

constexpr int W = 4000, H = 3000;  // 12 Mpixel
constexpr float kScale = 1.02f;    // the device copy: 12.5 Mpixel

// A smooth RGB picture with some detail, encoded at quality 90 and 96 dpi.
const std::string& jpegFile() {
  static const std::string bytes = [] {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = W;
    c.image_height = H;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.density_unit = 1;
    c.X_density = c.Y_density = 96;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(W) * 3);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        row[size_t(x) * 3] = uint8_t(128 + 100 * std::sin(x * 0.003 + y * 0.001));
        row[size_t(x) * 3 + 1] = uint8_t(128 + 100 * std::cos(y * 0.004));
        row[size_t(x) * 3 + 2] = uint8_t((x ^ y) & 0xFF);
      }
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string s(reinterpret_cast<char*>(out), size);
    free(out);
    return s;
  }();
  return bytes;
}

// One bare libjpeg decode of the file into `pixels`, with our core's decompression settings.
void bareDecode(uint8_t* pixels) {
  const std::string& f = jpegFile();
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(f.data()), f.size());
  jpeg_read_header(&d, TRUE);
  d.dct_method = JDCT_IFAST;
  d.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&d);
  const JDIMENSION batch = JDIMENSION(std::clamp(d.rec_outbuf_height, 1, 4));
  JSAMPROW rows[4];
  while (d.output_scanline < d.output_height) {
    const JDIMENSION n = std::min(batch, d.output_height - d.output_scanline);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = pixels + size_t(d.output_scanline + i) * W * 3;
    jpeg_read_scanlines(&d, rows, n);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

// A job for our side: a fresh image part each time (nothing decoded yet), filled into a bilinear
// device copy.
struct Ours {
  Ours() : log(nullptr, 1000), memory(1u << 30), colors(qzrColorOptions{}, &out, &memory) {
    cmnErrorLog::makeActive(&log);
    settings.imageUpscale = settings.imageDownscale = 1;  // Bilinear
    config = std::make_unique<tsupport::TestConfig>(settings);
    draw = std::make_unique<xamlStDraw>(&colors, &memory, &out, config.get(), nullptr, nullptr);
    m.set(kScale, 0, 0, kScale, 0, 0);
  }
  ~Ours() { cmnErrorLog::makeActive(nullptr); }
  bool run() {
    // The part reads the file's bytes where they are, as the peer's decode does.
    const std::string& f = jpegFile();
    auto* s = new cmnStreamMem(const_cast<char*>(f.data()), uint32_t(f.size()), cmnStream::accessRead, false);
    auto image = std::make_unique<qzrImage>(&memory, u"/Images/big.jpg", s, 12, nullptr, &colors);
    s->release();
    image->loadFormat();
    const qzrPixelFormat_t format = image->format();
    std::unique_ptr<qzrImageTransformed> t(qzrImageTransformedGet(image.get(), {0, 0, float(W), float(H)},
                                                                  {0, 0, float(W), float(H)}, m, format,
                                                                  {0, 0, 1 << 20, 1 << 20}, nullptr, &tag, draw.get()));
    return t != nullptr;
  }
  cmnErrorLog log;
  qzrMemMgr memory;
  ctest::OutDouble out;
  qzrColorMgr colors;
  cfgSettings settings = cfgSettings::ownDefaults();
  std::unique_ptr<tsupport::TestConfig> config;
  std::unique_ptr<xamlStDraw> draw;
  xamlMatrix_t m = xamlMatrix_t::Identity();
  uint32_t tag = 8;
};

constexpr size_t kDecodeBytes = size_t(W) * H * 3;

// The peer's decode into a block taken for it (malloc, as a program's decode is) and freed after.
void freshDecode() {
  auto* pixels = static_cast<uint8_t*>(std::malloc(kDecodeBytes));
  if (!pixels) std::abort();
  bareDecode(pixels);
  benchmark::DoNotOptimize(pixels);
  std::free(pixels);
}

void BM_LibjpegDecode(benchmark::State& state) {
  for (auto _ : state) {
    freshDecode();
    benchmark::ClobberMemory();
  }
}

void BM_LibjpegDecodeTouched(benchmark::State& state) {
  std::vector<uint8_t> pixels(kDecodeBytes);
  for (auto _ : state) {
    bareDecode(pixels.data());
    benchmark::ClobberMemory();
  }
}

void BM_LibjpegDecodeOwnAllocator(benchmark::State& state) {
  for (auto _ : state) {
    auto* pixels = static_cast<uint8_t*>(palAllocAligned(kDecodeBytes, 4));
    if (!pixels) {
      state.SkipWithError("no memory");
      break;
    }
    bareDecode(pixels);
    benchmark::DoNotOptimize(pixels);
    palFreeAligned(pixels);
    benchmark::ClobberMemory();
  }
}

void BM_OursDecodeResample(benchmark::State& state) {
  Ours ours;
  for (auto _ : state) {
    if (!ours.run()) state.SkipWithError("no transformed copy");
    benchmark::ClobberMemory();
  }
}

// The calling thread's processor time (user and system, page faults included): waits for a processor
// on a loaded machine are left out.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Ours then the bare decode, timed in turn, so that a change of machine load falls on both sides of
// each pair's ratio.
std::vector<double> g_pairs;
void BM_AlternatingPairs(benchmark::State& state) {
  Ours ours;
  for (auto _ : state) {
    double t0 = threadSeconds();
    if (!ours.run()) state.SkipWithError("no transformed copy");
    const double a = threadSeconds() - t0;
    t0 = threadSeconds();
    freshDecode();
    const double b = threadSeconds() - t0;
    g_pairs.push_back(a / b);
  }
}

BENCHMARK(BM_LibjpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegDecodeTouched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegDecodeOwnAllocator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursDecodeResample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlternatingPairs)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Processor time, the least of the repetitions (--benchmark_repetitions).
  auto t = [&](const char* n) { return reporter.cpu.count(n) ? reporter.cpu[n] : 0.0; };
  std::printf("\n12-Mpixel JPEG decode and bilinear fill, ours / bare libjpeg decode, processor time (load average %.1f)\n",
              benchLoadAverage());
  const double ours = t("BM_OursDecodeResample");
  if (t("BM_LibjpegDecode") > 0)
    std::printf("into a fresh block                  %.2f (target: at most 1.2)\n", ours / t("BM_LibjpegDecode"));
  if (t("BM_LibjpegDecodeTouched") > 0)
    std::printf("into a block touched before         %.2f\n", ours / t("BM_LibjpegDecodeTouched"));
  if (t("BM_LibjpegDecodeOwnAllocator") > 0)
    std::printf("into a fresh block of our allocator %.2f\n", ours / t("BM_LibjpegDecodeOwnAllocator"));
  if (!g_pairs.empty()) {
    std::sort(g_pairs.begin(), g_pairs.end());
    std::printf("into a fresh block, median of %zu alternating pairs: %.2f\n", g_pairs.size(),
                g_pairs[g_pairs.size() / 2]);
  }
  return 0;
}
