// Whole-image decodes of the image codec cores against a bare library loop with the same settings over
// the same bytes in memory: libjpeg (fast integer DCT, no fancy upsampling), libpng and libtiff (LZW
// strips read scanline by scanline). Each pair runs
// alternately so that a change of machine load falls on both sides of each ratio; the target is at most
// 1.05 times the bare loop.
#include <png.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream_mem.h"
#include "image/image_part.h"
#include "image/raster_image.h"
#include "raster/memory/mem_mgr.h"

namespace {

constexpr int kWidth = 2000, kHeight = 1400;

// A photo-like RGB test image: smooth gradients with noise, so the codecs have real work.
std::vector<uint8_t> testImage() {
  std::vector<uint8_t> px(size_t(kWidth) * kHeight * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        const int v = (x * (3 + c) + y * (5 - c)) / 8 + int((seed >> 16) & 15);
        px[(size_t(y) * kWidth + x) * 3 + c] = uint8_t(v & 0xFF);
      }
  return px;
}

std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t>& px) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(px.data()) + size_t(c.next_scanline) * kWidth * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

std::vector<uint8_t> encodePng(const std::vector<uint8_t>& px, int channels = 3) {
  std::vector<uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &bytes,
      [](png_structp p, png_bytep d, size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, kWidth, kHeight, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y) png_write_row(png, px.data() + size_t(y) * kWidth * size_t(channels));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// An LZW TIFF of 16-row strips, written by libtiff into memory.
struct MemFile {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  static tmsize_t read(thandle_t h, void* b, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    const uint64_t left = m->bytes.size() > m->pos ? m->bytes.size() - m->pos : 0;
    const uint64_t k = std::min<uint64_t>(uint64_t(n), left);
    std::memcpy(b, m->bytes.data() + m->pos, size_t(k));
    m->pos += k;
    return tmsize_t(k);
  }
  static tmsize_t write(thandle_t h, void* b, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    if (m->bytes.size() < m->pos + uint64_t(n)) m->bytes.resize(size_t(m->pos + uint64_t(n)));
    std::memcpy(m->bytes.data() + m->pos, b, size_t(n));
    m->pos += uint64_t(n);
    return n;
  }
  static toff_t seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    const int64_t base = whence == SEEK_CUR ? int64_t(m->pos) : whence == SEEK_END ? int64_t(m->bytes.size()) : 0;
    m->pos = uint64_t(base + int64_t(off));
    return m->pos;
  }
  static int close(thandle_t) { return 0; }
  static toff_t size(thandle_t h) { return static_cast<MemFile*>(h)->bytes.size(); }
  static int map(thandle_t, void**, toff_t*) { return 0; }
  static void unmap(thandle_t, void*, toff_t) {}
  TIFF* open(const char* mode) { return TIFFClientOpen("mem", mode, this, read, write, seek, close, size, map, unmap); }
};

std::vector<uint8_t> encodeTiff(const std::vector<uint8_t>& px) {
  MemFile m;
  TIFF* t = m.open("wm");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
  for (int y = 0; y < kHeight; ++y) TIFFWriteScanline(t, const_cast<uint8_t*>(px.data()) + size_t(y) * kWidth * 3, uint32_t(y), 0);
  TIFFClose(t);
  return m.bytes;
}

std::vector<uint8_t> g_jpeg, g_png, g_tiff, g_rgba;
std::vector<uint8_t> g_out(size_t(kWidth) * kHeight * 4);

// The core's whole decode, from a part over a memory stream (the query runs once, before timing).
struct CoreRun {
  explicit CoreRun(std::vector<uint8_t>& bytes, uint32_t type) : log(nullptr, 16) {
    cmnErrorLog::makeActive(&log);
    auto* s = new cmnStreamMem(bytes.data(), uint32_t(bytes.size()), cmnStream::accessRead, false);
    part = std::make_unique<xpsImage>(u"/bench.img", s, type, nullptr);
    s->release();
    xpsImageDims_t d{};
    if (!part->imageCore()->getDimensions(*part, d)) std::fprintf(stderr, "query failed\n");
  }
  ~CoreRun() {
    part.reset();
    cmnErrorLog::makeActive(nullptr);
  }
  bool decode() {
    return part->imageCore()->decode(*part, {0, 0, kWidth, kHeight}, g_out.data(), g_out.size(), kWidth * 3,
                                     nullptr, 0, 0);
  }
  cmnErrorLog log;
  std::unique_ptr<xpsImage> part;
};

bool bareJpeg() {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, g_jpeg.data(), g_jpeg.size());
  jpeg_read_header(&c, TRUE);
  c.dct_method = JDCT_IFAST;
  c.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&c);
  const JDIMENSION batch = std::min<JDIMENSION>(JDIMENSION(c.rec_outbuf_height), 4);
  JSAMPROW rows[4];
  while (c.output_scanline < c.output_height) {
    const JDIMENSION n = std::min<JDIMENSION>(batch, c.output_height - c.output_scanline);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = g_out.data() + size_t(c.output_scanline + i) * kWidth * 3;
    jpeg_read_scanlines(&c, rows, n);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

struct MemReader {
  const uint8_t* p;
  size_t left;
};

bool barePngOf(const std::vector<uint8_t>& bytes, int channels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemReader r{bytes.data(), bytes.size()};
  png_set_read_fn(png, &r, [](png_structp p, png_bytep d, size_t n) {
    auto* m = static_cast<MemReader*>(png_get_io_ptr(p));
    if (n > m->left) png_error(p, "short");
    std::memcpy(d, m->p, n);
    m->p += n;
    m->left -= n;
  });
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_read_info(png, info);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  std::vector<png_bytep> rows(kHeight);
  for (int y = 0; y < kHeight; ++y) rows[size_t(y)] = g_out.data() + size_t(y) * kWidth * size_t(channels);
  png_read_rows(png, rows.data(), nullptr, kHeight);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}
bool barePng() { return barePngOf(g_png, 3); }
bool bareRgba() { return barePngOf(g_rgba, 4); }

// The raster image's alpha check of an opaque RGBA PNG under a memory budget below the image: row by
// row through the codec, every row scanned (no graded row ends it early). A new image each time, as
// the answer is kept.
bool alphaCheck() {
  static qzrMemMgr memory(4096);
  auto* s = new cmnStreamMem(g_rgba.data(), uint32_t(g_rgba.size()), cmnStream::accessRead, false);
  qzrImage image(&memory, u"/bench.png", s, opcTypePng, nullptr, nullptr);
  s->release();
  return !image.isAlpha() && image.alphaChecked();
}

bool bareTiff() {
  static MemFile m;  // the bytes are copied once, outside the timed loop
  if (m.bytes.empty()) m.bytes = g_tiff;
  m.pos = 0;
  TIFF* t = m.open("rm");
  bool ok = t != nullptr;
  for (uint32_t y = 0; ok && y < uint32_t(kHeight); ++y)
    ok = TIFFReadScanline(t, g_out.data() + size_t(y) * kWidth * 3, y, 0) >= 0;
  if (t) TIFFClose(t);
  return ok;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::map<std::string, std::vector<double>> g_ratios;

// Ours then the bare loop, timed in turn; each pair's ratio is kept under `name`.
template <class Ours, class Bare>
void pairs(benchmark::State& state, const char* name, Ours ours, Bare bare) {
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!ours()) state.SkipWithError("our run failed");
    const double a = seconds(t0);
    t0 = std::chrono::steady_clock::now();
    bare();
    const double b = seconds(t0);
    g_ratios[name].push_back(a / b);
  }
}

template <class Bare>
void alternate(benchmark::State& state, const char* name, std::vector<uint8_t>& bytes, uint32_t type, Bare bare) {
  CoreRun core(bytes, type);
  pairs(state, name, [&] { return core.decode(); }, bare);
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight * 2);
}

void BM_AlphaCheckAlternatingPairs(benchmark::State& state) {
  cmnErrorLog log(nullptr, 16);
  cmnErrorLog::makeActive(&log);
  pairs(state, "rgba alpha check", alphaCheck, bareRgba);
  cmnErrorLog::makeActive(nullptr);
}

void BM_JpegCore(benchmark::State& state) {
  CoreRun core(g_jpeg, opcTypeJpeg);
  for (auto _ : state)
    if (!core.decode()) state.SkipWithError("core decode failed");
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
void BM_JpegBare(benchmark::State& state) {
  for (auto _ : state) bareJpeg();
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
void BM_JpegAlternatingPairs(benchmark::State& state) {
  alternate(state, "jpeg", g_jpeg, opcTypeJpeg, bareJpeg);
}
void BM_PngCore(benchmark::State& state) {
  CoreRun core(g_png, opcTypePng);
  for (auto _ : state)
    if (!core.decode()) state.SkipWithError("core decode failed");
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
void BM_PngBare(benchmark::State& state) {
  for (auto _ : state) barePng();
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
void BM_PngAlternatingPairs(benchmark::State& state) { alternate(state, "png", g_png, opcTypePng, barePng); }

void BM_TiffCore(benchmark::State& state) {
  CoreRun core(g_tiff, opcTypeTiff);
  for (auto _ : state)
    if (!core.decode()) state.SkipWithError("core decode failed");
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
void BM_TiffBare(benchmark::State& state) {
  for (auto _ : state) bareTiff();
  state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
void BM_TiffAlternatingPairs(benchmark::State& state) { alternate(state, "tiff", g_tiff, opcTypeTiff, bareTiff); }

BENCHMARK(BM_JpegCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegAlternatingPairs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PngCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngAlternatingPairs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TiffCore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffAlternatingPairs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AlphaCheckAlternatingPairs)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::vector<uint8_t> px = testImage();
  g_jpeg = encodeJpeg(px);
  g_png = encodePng(px);
  g_tiff = encodeTiff(px);
  std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
  for (size_t i = 0, n = size_t(kWidth) * kHeight; i < n; ++i) {
    std::memcpy(&rgba[4 * i], &px[3 * i], 3);
    rgba[4 * i + 3] = 255;  // opaque: the check reads every row
  }
  g_rgba = encodePng(rgba, 4);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (auto& [name, r] : g_ratios) {
    if (r.empty()) continue;
    std::sort(r.begin(), r.end());
    if (name == "rgba alpha check") {
      std::printf("%s: row-by-row alpha check / bare libpng decode, median of %zu alternating pairs: %.3f "
                  "(target at most 1.1)\n", name.c_str(), r.size(), r[r.size() / 2]);
      continue;
    }
    std::printf("%s: core / bare %s decode, median of %zu alternating pairs: %.3f (target at most 1.05)\n",
                name.c_str(), name == "jpeg" ? "libjpeg" : name == "png" ? "libpng" : "libtiff LZW", r.size(), r[r.size() / 2]);
  }
  return 0;
}
