// Decoded sample bytes of any value through every pixel-format converter, split, alpha extraction,
// premultiplication, palette expansion and channel sum: no undefined behaviour (out-of-range float to
// integer conversions included) and nothing written outside the destination rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raster/kernels/convert_kernels.h"
#include "raster/kernels/palette_kernels.h"
#include "raster/kernels/premultiply_kernels.h"

namespace {

constexpr uint8_t kGuard = 0x5C;
constexpr size_t kGuardBytes = 32;

// Rows of `rowBytes` at a stride rounded up to whole words, with guard bytes around everything.
struct Plane {
  std::vector<uint8_t> buf;
  int32_t stride;
  size_t bytes;
  Plane(int32_t rowBytes, int32_t height) : stride((rowBytes + 3) & ~3) {
    bytes = size_t(stride) * size_t(height);
    buf.assign(bytes + 2 * kGuardBytes, kGuard);
  }
  uint8_t* data() { return buf.data() + kGuardBytes; }
  void fill(const uint8_t* src, size_t size) {
    for (size_t i = 0; i < bytes; ++i) data()[i] = size ? src[i % size] : 0;
  }
  // Guards around the rows, and the padding bytes between rowBytes and the stride, must be intact.
  void check(int32_t rowBytes, int32_t height) const {
    for (size_t i = 0; i < kGuardBytes; ++i)
      if (buf[i] != kGuard || buf[kGuardBytes + bytes + i] != kGuard) std::abort();
    for (int32_t y = 0; y < height; ++y)
      for (int32_t i = rowBytes; i < stride; ++i)
        if (buf[kGuardBytes + size_t(y) * size_t(stride) + size_t(i)] != kGuard) std::abort();
  }
  void guardPadding(int32_t rowBytes, int32_t height) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t i = rowBytes; i < stride; ++i) data()[size_t(y) * size_t(stride) + size_t(i)] = kGuard;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t width = 1 + data[0] % 40, height = 1 + data[1] % 4, n = 1 + data[2] % 5;
  const bool reversed = data[3] & 1;
  data += 4;
  size -= 4;

  for (const cnvPixelsEntry& e : cnvPixelsTable) {
    const int32_t sb = cnvSampleBytes(e.src), db = cnvSampleBytes(e.dst);
    const int32_t channels = e.src == cnvEnc::Rgbe ? 3 : n;
    const int32_t pixelBytes = e.src == cnvEnc::Rgbe ? 4 : (n + (reversed ? 1 : 0)) * sb;
    Plane src(width * pixelBytes, height), dst(width * channels * db, height);
    src.fill(data, size);
    dst.guardPadding(width * channels * db, height);
    e.fn(src.data(), src.stride, dst.data(), dst.stride, width, height, n, pixelBytes * 8);
    dst.check(width * channels * db, height);
  }
  for (const cnvSplitEntry& e : cnvSplitTable)
    for (int32_t alphaBits : {0, 1}) {
      const int32_t samples = e.fixedSamples ? e.fixedSamples : n + 1;
      const int32_t sb = cnvSampleBytes(e.src), db = cnvSampleBytes(e.dst);
      const int32_t ab = alphaBits == 1 ? 0 : (e.dst == cnvEnc::U8 ? 1 : 2);
      const int32_t colorRow = width * (samples - 1) * db, alphaRow = ab ? width * ab : (width + 7) / 8;
      Plane src(width * samples * sb, height), color(colorRow, height), alpha(alphaRow, height);
      src.fill(data, size);
      color.guardPadding(colorRow, height);
      alpha.guardPadding(alphaRow, height);
      e.fn(src.data(), src.stride, color.data(), color.stride, alpha.data(), alpha.stride, width, height, samples,
           reversed, alphaBits);
      color.check(colorRow, height);
      alpha.check(alphaRow, height);
    }
  // The RGBA8 split's members the processor runs give the scalar member's bytes.
  for (int32_t alphaBits : {0, 1}) {
    const int32_t colorRow = width * 3, alphaRow = alphaBits == 1 ? (width + 7) / 8 : width;
    Plane src(width * 4, height), color0(colorRow, height), alpha0(alphaRow, height);
    src.fill(data, size);
    cnvSplit8x4(src.data(), src.stride, color0.data(), color0.stride, alpha0.data(), alpha0.stride, width, height, 4,
                false, alphaBits);
    for (const cnvSplit8x4Entry& e : cnvSplit8x4Table) {
      if (e.needs > rasterVectorLevelOfProcessor()) continue;
      Plane color(colorRow, height), alpha(alphaRow, height);
      color.guardPadding(colorRow, height);
      alpha.guardPadding(alphaRow, height);
      e.fn(src.data(), src.stride, color.data(), color.stride, alpha.data(), alpha.stride, width, height, 4, false,
           alphaBits);
      color.check(colorRow, height);
      alpha.check(alphaRow, height);
      for (int32_t y = 0; y < height; ++y)
        if (std::memcmp(color.data() + size_t(y) * size_t(color.stride), color0.data() + size_t(y) * size_t(color0.stride),
                        size_t(colorRow)) != 0 ||
            std::memcmp(alpha.data() + size_t(y) * size_t(alpha.stride), alpha0.data() + size_t(y) * size_t(alpha0.stride),
                        size_t(alphaRow)) != 0)
          std::abort();
    }
  }
  for (const cnvAlphaEntry& e : cnvAlphaTable) {
    const int32_t sb = cnvSampleBytes(e.src);
    const int32_t row = e.dst == cnvEnc::Bit1 ? (width + 7) / 8 : width * cnvSampleBytes(e.dst);
    Plane src(width * n * sb, height), dst(row, height);
    src.fill(data, size);
    dst.guardPadding(row, height);
    e.fn(src.data(), src.stride, dst.data(), dst.stride, width, height, n);
    dst.check(row, height);
  }
  for (const pmaUndoEntry& e : pmaUndoTable) {
    const int32_t sb = e.kind == pmaKind::Linear8 ? 1 : 2;
    Plane color(width * e.samples * sb, height), alpha(width * sb, height);
    color.fill(data, size);
    alpha.fill(data + size / 2, size - size / 2);
    color.guardPadding(width * e.samples * sb, height);
    e.perPixel(width, height, color.data(), color.stride, alpha.data(), alpha.stride);
    e.uniform(width, height, color.data(), color.stride, size ? data[0] * 257u : 0);
    color.check(width * e.samples * sb, height);
  }
  for (const pmaApplyEntry& e : pmaApplyTable) {
    const int32_t sb = e.kind == pmaKind::Linear8 ? 1 : 2, samples = e.fixedSamples ? e.fixedSamples : n;
    Plane color(width * samples * sb, height), alpha(width * sb, height);
    color.fill(data, size);
    alpha.fill(data + size / 3, size - size / 3);
    color.guardPadding(width * samples * sb, height);
    e.perPixel(width, height, color.data(), color.stride, alpha.data(), alpha.stride, samples);
    color.check(width * samples * sb, height);
  }
  for (const pmaApplyUniformEntry& e : pmaApplyUniformTable) {
    const int32_t sb = e.kind == pmaKind::Linear8 ? 1 : 2;
    Plane color(width * n * sb, height);
    color.fill(data, size);
    color.guardPadding(width * n * sb, height);
    e.uniform(width, height, color.data(), color.stride, size ? data[size - 1] * 0.003921569f : 0.5f, n);
    color.check(width * n * sb, height);
  }
  // Palettes padded to every index value, as the conversion code hands them over.
  std::vector<uint8_t> pal(256 * 16);
  for (size_t i = 0; i < pal.size(); ++i) pal[i] = size ? data[i % size] : uint8_t(i);
  std::vector<const uint8_t*> entries(256);
  for (size_t i = 0; i < 256; ++i) entries[i] = pal.data() + i * 16;
  for (int di = 0; di < 4; ++di)
    for (int bi = 0; bi < 2; ++bi)
      for (int ci = 0; ci < 4; ++ci) {
        const int32_t k = 1 << di, cb = bi + 1, comps = ci == 0 ? 1 : ci == 1 ? 3 : ci == 2 ? 4 : n;
        const int32_t row = width * comps * cb;
        Plane src((width * k + 7) / 8, height), dst(row, height);
        src.fill(data, size);
        dst.guardPadding(row, height);
        const qzrSurface_t s{src.data(), src.stride, 0, 0, width, height, k, nullptr};
        const qzrSurface_t d{dst.data(), dst.stride, 0, 0, width, height, comps * cb * 8, nullptr};
        idxExpandTable[di][bi][ci](s, d, entries.data());
        dst.check(row, height);
      }
  for (idxSplitFn fn : {idxSplit4To8, idxSplit4To16, idxSplit8To8, idxSplit8To16})
    for (int32_t abits : {1, 8}) {
      const bool wide = fn == idxSplit4To16 || fn == idxSplit8To16, eight = fn == idxSplit8To8 || fn == idxSplit8To16;
      const int32_t cb = wide ? 2 : 1, a = abits == 1 ? 1 : 8 * cb;
      const int32_t colorRow = width * 3 * cb, alphaRow = a == 1 ? (width + 7) / 8 : width * a / 8;
      Plane src(width * (eight ? 2 : 1), height), color(colorRow, height), alpha(alphaRow, height);
      src.fill(data, size);
      color.guardPadding(colorRow, height);
      alpha.guardPadding(alphaRow, height);
      fn(qzrSurface_t{src.data(), src.stride, 0, 0, width, height, eight ? 16 : 8, nullptr},
         qzrSurface_t{color.data(), color.stride, 0, 0, width, height, 24 * cb, nullptr},
         qzrSurface_t{alpha.data(), alpha.stride, 0, 0, width, height, a, nullptr}, entries.data());
      color.check(colorRow, height);
      alpha.check(alphaRow, height);
    }
  for (int32_t sb : {1, 2}) {
    Plane samples(width * n * sb, height), stencil((width + 7) / 8, height);
    samples.fill(data, size);
    stencil.fill(data + size / 2, size - size / 2);
    uint32_t sums[8];
    float fraction;
    (sb == 1 ? sumUnderStencil8 : sumUnderStencil16)(samples.data(), samples.stride, stencil.data(), stencil.stride,
                                                     width, height, sums, n, &fraction);
    if (!(fraction >= 0.0f && fraction <= 1.0f)) std::abort();
  }
  return 0;
}
