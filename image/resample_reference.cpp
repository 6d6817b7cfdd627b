// The resampling rules evaluated pixel by pixel: every position computed from the mapping afresh, every
// sample by the plain formula. The kernels must give the same bytes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/resample_kernels.h"

namespace {

using namespace rsmp;

// The 16.16 position of destination pixel (x, r): x00 + k21 (sy + r) + k11 (sx + x), wrapping.
int32_t posX(const rsmpMapping_t& m, const rsmpPlane_t& p, int32_t x, int32_t r) {
  // The sums run in uint32_t because signed overflow would be undefined, while unsigned wraps
  // modulo 2^32.
  return int32_t(uint32_t(m.x00) + uint32_t(m.k21) * uint32_t(p.sy + r) + uint32_t(m.k11) * uint32_t(p.sx + x));
}
int32_t posY(const rsmpMapping_t& m, const rsmpPlane_t& p, int32_t x, int32_t r) {
  return int32_t(uint32_t(m.y00) + uint32_t(m.k22) * uint32_t(p.sy + r) + uint32_t(m.k12) * uint32_t(p.sx + x));
}

template <class T>
T read(const rsmpPlane_t& p, int32_t ix, int32_t iy, uint32_t c) {
  // Copied bytewise since a sample need not be aligned for T. Callers pass ix and iy already
  // clamped, as nothing here checks them.
  T v;
  std::memcpy(&v, srcRow(p, iy) + srcOffset(p, ix) + std::ptrdiff_t(c * sizeof(T)), sizeof v);
  return v;
}

// Rounds to nearest with exact halves going down: between 0 and 1 at fx = one / 2, fy = 0 the
// result is 0, and one step more of fx gives 1. The cross term t is split into q and rem because t
// * fy could overflow 32 bits.
int32_t intBilinear(int32_t p00, int32_t p10, int32_t p01, int32_t p11, int32_t fx, int32_t fy, int32_t one) {
  const int32_t half = one / 2 - 1;
  const int32_t t = (p00 - p01 - p10 + p11) * fx;
  const int32_t q = t / one, rem = t % one;
  return (p00 * one + (p10 - p00) * fx + (p01 - p00 + q) * fy + (rem * fy + half) / one + half) / one;
}

float cube(float v) { return v * v * v; }

void samplePixel(const rsmpPlane_t& p, rsmpFilter f, int32_t X, int32_t Y, uint8_t* d) {
  if (f == rsmpFilter::nearest) {
    std::memcpy(d, srcRow(p, clampIndex(Y, p.h)) + srcOffset(p, clampIndex(X, p.w)), p.bits / 8);
    return;
  }
  // Moves from pixel centres to the upper left tap: X = 0x18000 (1.5) gives cx = 0x10000, so pixel
  // 1 with fraction 0. Subtracting in 64 bits keeps a very negative position from wrapping to a
  // large positive one.
  const int32_t cx = std::max<int64_t>(int64_t(X) - 32768, 0), cy = std::max<int64_t>(int64_t(Y) - 32768, 0);
  const int32_t ix = clampIndex(cx, p.w), iy = clampIndex(cy, p.h);
  const uint32_t size = p.channelBits / 8;
  // Bounded by the declared channels, those that fit in a pixel, and 16 bytes. The division needs
  // size to be nonzero, so samples under 8 bits must not get this far.
  const uint32_t channels = std::min({p.channels, (p.bits / 8) / size, 16 / size});
  const bool scrgb = p.kind == rsmpKindScRgb, flt = p.kind == rsmpKindFloat;
  auto sample = [&](int32_t x, int32_t y, uint32_t c) -> double {
    if (flt) return read<float>(p, x, y, c);
    if (size == 1) return read<uint8_t>(p, x, y, c);
    return double(read<uint16_t>(p, x, y, c)) - (scrgb ? 4096 : 0);
  };
  auto store = [&](uint32_t c, double v) {
    if (flt) {
      const float fv = float(v);
      std::memcpy(d + 4 * c, &fv, 4);
    } else if (size == 1) {
      // The conversion truncates toward zero, so callers round beforehand; the clamp catches
      // results outside the sample's range.
      d[c] = uint8_t(std::clamp(int32_t(v), 0, 255));
    } else {
      const uint16_t w = uint16_t(std::clamp(int32_t(v) + (scrgb ? 4096 : 0), 0, 65535));
      std::memcpy(d + 2 * c, &w, 2);
    }
  };
  if (f == rsmpFilter::bilinear) {
    // At the last column or row the neighbour is the pixel itself, so the fraction left there has
    // no effect.
    const int32_t jx = ix < p.w - 1 ? ix + 1 : ix, jy = iy < p.h - 1 ? iy + 1 : iy;
    for (uint32_t c = 0; c < channels; ++c) {
      if (flt) {
        const float fx = float(cx & 0xFFFF) / 65536.0f, fy = float(cy & 0xFFFF) / 65536.0f;
        const float p00 = float(sample(ix, iy, c)), p10 = float(sample(jx, iy, c));
        const float p01 = float(sample(ix, jy, c)), p11 = float(sample(jx, jy, c));
        // Regrouping these float terms could change the last bit, and the kernels must match byte
        // for byte.
        store(c, ((p11 + p00 - p10 - p01) * fx + (p01 - p00)) * fy + (p10 - p00) * fx + p00);
        continue;
      }
      // Weights keep 15 bits for 8-bit samples but only 12 for 16-bit ones, so that intBilinear's
      // products stay within int32_t.
      const int32_t one = size == 1 ? 32768 : 4096, shift = size == 1 ? 1 : 4;
      const int32_t fx = (cx >> shift) & (one - 1), fy = (cy >> shift) & (one - 1);
      // scRGB as stored (the offset cancels, and negative colours round like the others).
      const int32_t o = scrgb ? 4096 : 0;
      store(c, intBilinear(int32_t(sample(ix, iy, c)) + o, int32_t(sample(jx, iy, c)) + o,
                           int32_t(sample(ix, jy, c)) + o, int32_t(sample(jx, jy, c)) + o, fx, fy, one) - o);
    }
    return;
  }
  // Cubic B-spline over the 4 x 4 taps, each clamped into the source rectangle.
  const float s = float(cx & 0xFFFF) / 65536.0f, t = float(cy & 0xFFFF) / 65536.0f;
  const float sixth = 0.16666667f;
  // At s = 0 the weights are 1/6, 4/6, 1/6 and 0, so even an exact hit on a pixel is smoothed.
  const float wx[4] = {cube(1 - s) * sixth, (cube(2 - s) - 4 * cube(1 - s)) * sixth,
                       (cube(3 - s) - 4 * cube(2 - s) + 6 * cube(1 - s)) * sixth,
                       (cube(4 - s) - 4 * cube(3 - s) + 6 * cube(2 - s) - 4 * cube(1 - s)) * sixth};
  const float wy[4] = {(cube(t + 3) - 4 * cube(t + 2) + 6 * cube(t + 1) - 4 * cube(t)) * sixth,
                       (cube(t + 2) - 4 * cube(t + 1) + 6 * cube(t)) * sixth, (cube(t + 1) - 4 * cube(t)) * sixth,
                       cube(t) * sixth};
  for (uint32_t c = 0; c < channels; ++c) {
    float sum = 0;
    // j walks columns and i rows: each column is summed vertically first, then weighted by wx.
    for (int j = 0; j < 4; ++j) {
      float col = 0;
      for (int i = 0; i < 4; ++i)
        col += float(sample(std::clamp(ix - 1 + j, 0, p.w - 1), std::clamp(iy - 1 + i, 0, p.h - 1), c)) * wy[i];
      sum += col * wx[j];
    }
    // The floor makes negative scRGB values round properly: -2.7 becomes -3, where store's
    // truncation alone would give -2.
    store(c, flt ? double(sum) : std::floor(double(sum + 0.5f)));
  }
}

}  // namespace

void rsmpReference(const rsmpPlane_t& p, rsmpFilter filter) noexcept {
  // The lookup serves only as a test, so planes without a kernel stay unwritten here too.
  if (!rsmpKernelFor(filter, p)) return;
  if (p.w <= 0 || p.h <= 0 || !p.src || !p.dst || !p.rowWords || !p.spans) return;
  if (p.channelBits < 8) filter = rsmpFilter::nearest;
  const rsmpMapping_t m = rsmpMapping(p);
  int32_t cur = p.firstSpan;
  for (int32_t r = 0; r < p.dstH; ++r) {
    const int32_t next = p.rowWords[r];
    uint8_t* row = p.dst + std::ptrdiff_t(r) * p.dstStride;
    // Row r owns the entries from cur up to rowWords[r], and only its first pair is drawn. With
    // firstSpan 0 and rowWords 2, 2, 4, row 1 is empty and row 2 uses entries 2 and 3.
    if (cur >= 0 && cur + 1 < next && p.spans[cur] < p.dstW) {
      const int32_t s = p.spans[cur], e = std::min<int32_t>(p.spans[cur + 1], p.dstW);
      if (p.bits < 8) {
        // Whole bytes: pixels before the span are 0, those after it in its last byte are sampled too.
        const int32_t b = int32_t(p.bits), k = 8 / b;
        // With 1-bit pixels and a span of 3 to 10, x runs from 0 to 15: 0 to 2 are cleared, 3 to
        // 15 sampled. Testing s < e keeps an empty span from touching its byte.
        for (int32_t x = s / k * k; s < e && x < ((e - 1) / k + 1) * k; ++x) {
          const uint32_t v = x < s ? 0
                                   : srcPacked(p, srcRow(p, clampIndex(posY(m, p, x, r), p.h)),
                                               clampIndex(posX(m, p, x, r), p.w));
          // The leftmost pixel sits in the highest bits: at 2 bits, x = 5 has shift 4 in byte 1.
          const int shift = 8 - b * (x % k + 1);
          row[x / k] = uint8_t((row[x / k] & ~(((1u << b) - 1) << shift)) | (v << shift));
        }
      } else {
        for (int32_t x = s; x < e; ++x)
          samplePixel(p, filter, posX(m, p, x, r), posY(m, p, x, r), row + std::ptrdiff_t(x) * (p.bits / 8));
      }
    }
    // Advances for skipped rows as well, otherwise the following row would start at the wrong
    // entry.
    cur = next;
  }
}
