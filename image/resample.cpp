// The resampling kernels: the 16.16 mapping of device pixel centres into the source rectangle, the
// span walk over the coverage, and one sample rule per filter and sample layout. The table of kernels
// is filled from templates; rsmpReference evaluates the same rules pixel by pixel for the tests.
#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "image/resample_kernels.h"

namespace {

int32_t fix(float v) noexcept {
  const double d = std::floor(double(v) * 65536.0 + 0.5);
  return int32_t(std::clamp(d, -2147483648.0, 2147483647.0));
}
// Positions step in wrapping 32-bit arithmetic, as fixed-point registers do.
int32_t add(int32_t a, int32_t b) noexcept { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t mul(int32_t a, int32_t b) noexcept { return int32_t(uint32_t(a) * uint32_t(b)); }

}  // namespace

uint32_t rsmpSampleKind(uint16_t f) noexcept {
  if (f & 0x200) return rsmpKindFloat;
  if (f & 0x100) return rsmpKindFloat;
  if (f & 0x400) return rsmpKindFixed;
  if (f & 0x800) return rsmpKindSharedExp;
  if (f & 0x80) return rsmpKindScRgb;
  return rsmpKindInteger;
}

rsmpMapping_t rsmpMapping(const rsmpPlane_t& p) noexcept {
  // The inverse of the image-to-device matrix, device to image.
  float a = 1, b = 0, c = 0, d = 1;
  if (!p.identity) {
    const float r = 1.0f / (p.m11 * p.m22 - p.m12 * p.m21);
    a = p.m22 * r;
    b = -p.m12 * r;
    c = -p.m21 * r;
    d = p.m11 * r;
  }
  // The centre of the device bounds maps onto the centre of the source rectangle.
  const float hw = p.devW / 2, hh = p.devH / 2;
  float qx = hw, qy = hh;
  if (!p.identity) {
    qx = hw * a + hh * c;
    qy = hw * b + hh * d;
  }
  rsmpMapping_t m;
  m.k11 = fix(a);
  m.k12 = fix(b);
  m.k21 = fix(c);
  m.k22 = fix(d);
  m.x00 = fix(0.5f * c + 0.5f * a + float(p.w) / 2 - qx);
  m.y00 = fix(0.5f * b + 0.5f * d + float(p.h) / 2 - qy);
  return m;
}

namespace rsmp {

int32_t rowStartX(const rsmpMapping_t& m, int32_t sy) noexcept { return add(m.x00, mul(m.k21, sy)); }
int32_t rowStartY(const rsmpMapping_t& m, int32_t sy) noexcept { return add(m.y00, mul(m.k22, sy)); }
int32_t stepX(const rsmpMapping_t& m, int32_t x, int32_t n) noexcept { return add(x, mul(m.k11, n)); }
int32_t stepY(const rsmpMapping_t& m, int32_t y, int32_t n) noexcept { return add(y, mul(m.k12, n)); }

}  // namespace rsmp

void rsmpResample(const rsmpPlane_t& p, rsmpFilter filter) noexcept {
  switch (filter) {
    case rsmpFilter::nearest: rsmpNearest(p); return;
    case rsmpFilter::bilinear: rsmpBilinear(p); return;
    case rsmpFilter::bicubic: rsmpBicubic(p); return;
  }
}

void rsmpNearest(const rsmpPlane_t& p) noexcept {
  if (const rsmpKernelFn k = rsmpKernelFor(rsmpFilter::nearest, p)) k(p);
}
void rsmpBilinear(const rsmpPlane_t& p) noexcept {
  if (const rsmpKernelFn k = rsmpKernelFor(rsmpFilter::bilinear, p)) k(p);
}
void rsmpBicubic(const rsmpPlane_t& p) noexcept {
  if (const rsmpKernelFn k = rsmpKernelFor(rsmpFilter::bicubic, p)) k(p);
}
