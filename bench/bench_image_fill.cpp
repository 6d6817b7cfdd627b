// Decoding a 12-Mpixel JPEG and resampling it bilinearly into a device copy of about its size (the image
// fill an image brush asks for), against a bare libjpeg decode of the same file, in one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/bench_ratio.h"
#include "markup/image_transformed.h"
#include "markup/xaml_states.h"
#include "raster/color/color_mgr.h"
#include "tests/image/image_test_support.h"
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

void BM_LibjpegDecode(benchmark::State& state) {
  const std::string& f = jpegFile();
  std::vector<uint8_t> pixels(size_t(W) * H * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(f.data()), f.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = pixels.data() + size_t(d.output_scanline) * W * 3;
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::ClobberMemory();
  }
}

// A fresh image part each time (nothing decoded yet), filled into a bilinear device copy.
void BM_OursDecodeResample(benchmark::State& state) {
  const std::string& f = jpegFile();
  cmnErrorLog log(nullptr, 1000);
  cmnErrorLog::makeActive(&log);
  qzrMemMgr memory(1u << 30);
  ctest::OutDouble out;
  qzrColorMgr colors(qzrColorOptions{}, &out, &memory);
  cfgSettings settings = cfgSettings::ownDefaults();
  settings.imageUpscale = settings.imageDownscale = 1;  // Bilinear
  tsupport::TestConfig config(settings);
  xamlStDraw draw(&colors, &memory, &out, &config, nullptr, nullptr);
  xamlMatrix_t m = xamlMatrix_t::Identity();
  m.set(kScale, 0, 0, kScale, 0, 0);
  uint32_t tag = 8;
  for (auto _ : state) {
    auto* s = new imgtest::BytesStream(f);
    auto image = std::make_unique<qzrImage>(&memory, u"/Images/big.jpg", s, 12, nullptr, &colors);
    s->release();
    image->loadFormat();
    const qzrPixelFormat_t format = image->format();
    std::unique_ptr<qzrImageTransformed> t(qzrImageTransformedGet(image.get(), {0, 0, float(W), float(H)},
                                                                  {0, 0, float(W), float(H)}, m, format,
                                                                  {0, 0, 1 << 20, 1 << 20}, nullptr, &tag, &draw));
    if (!t) state.SkipWithError("no transformed copy");
    benchmark::ClobberMemory();
  }
  cmnErrorLog::makeActive(nullptr);
}

BENCHMARK(BM_LibjpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursDecodeResample)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const char* n) { return reporter.times.count(n) ? reporter.times[n] : 0.0; };
  if (t("BM_LibjpegDecode") > 0)
    std::printf("12-Mpixel JPEG decode and bilinear fill, ours / bare libjpeg decode: %.2f (target: at most 1.2)\n",
                t("BM_OursDecodeResample") / t("BM_LibjpegDecode"));
  return 0;
}
