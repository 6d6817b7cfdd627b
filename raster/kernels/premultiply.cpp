// Row loops of the premultiplication kernels over the rules in premultiply_kernels.h.
#include <cstring>

#include "raster/kernels/premultiply_kernels.h"

namespace pmaK {

namespace {

// The memcpy lets 16-bit samples sit at any byte address and reads them in native byte order;
// widening to 32 bits gives the rules room for their products.
template <pmaKind K>
inline uint32_t loadSample(const uint8_t* p) noexcept {
  if constexpr (K == pmaKind::Linear8) {
    return *p;
  } else {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
}
template <pmaKind K>
inline void storeSample(uint8_t* p, uint32_t v) noexcept {
  if constexpr (K == pmaKind::Linear8) {
    *p = uint8_t(v);
  } else {
    const uint16_t w = uint16_t(v);
    std::memcpy(p, &w, 2);
  }
}
// Colour and alpha share this step, because the alpha plane has the same sample width as the
// colour beside it.
template <pmaKind K>
constexpr int32_t sampleBytes() noexcept {
  return K == pmaKind::Linear8 ? 1 : 2;
}
// The last branch takes every kind not named above it, so a kind added to pmaKind would get the
// scRGB rule here and in undoRule until it has its own branch.
template <pmaKind K>
inline uint32_t applyRule(uint32_t s, uint32_t a) noexcept {
  if constexpr (K == pmaKind::Linear8) return pmaRule::apply8(s, a);
  else if constexpr (K == pmaKind::Linear16) return pmaRule::apply16(s, a);
  else return pmaRule::applyScRgb(s, a);
}
template <pmaKind K>
inline uint32_t undoRule(uint32_t s, uint32_t a) noexcept {
  if constexpr (K == pmaKind::Linear8) return pmaRule::undo8(s, a);
  else if constexpr (K == pmaKind::Linear16) return pmaRule::undo16(s, a);
  else return pmaRule::undoScRgb(s, a);
}

}  // namespace

// The colour pointer runs on through the N samples of a pixel while alpha moves one sample, and
// both restart from their strides on each row, so row padding stays untouched. Alpha 0 stores 0,
// or 4096 for scRGB.
template <pmaKind K, int N>
void undo(int32_t width, int32_t height, uint8_t* data, int32_t stride, const uint8_t* alpha,
          int32_t alphaStride) noexcept {
  constexpr int32_t sb = sampleBytes<K>();
  for (int32_t y = 0; y < height; ++y, data += stride, alpha += alphaStride) {
    uint8_t* d = data;
    const uint8_t* a = alpha;
    for (int32_t x = 0; x < width; ++x, a += sb) {
      const uint32_t av = loadSample<K>(a);
      for (int c = 0; c < N; ++c, d += sb) storeSample<K>(d, undoRule<K>(loadSample<K>(d), av));
    }
  }
}

template <pmaKind K, int N>
void undoUniform(int32_t width, int32_t height, uint8_t* data, int32_t stride, uint32_t alpha) noexcept {
  constexpr int32_t sb = sampleBytes<K>();
  // Higher bits are dropped before the test below, so 0x1FF counts as 255 for 8-bit colour.
  const uint32_t av = K == pmaKind::Linear8 ? alpha & 0xFF : alpha & 0xFFFF;
  // Full alpha gives every sample back unchanged, since s * 255 / 255 is s, so the plane need not
  // be walked.
  if ((K == pmaKind::Linear8 && av == 255) || (K != pmaKind::Linear8 && av == 65535)) return;
  for (int32_t y = 0; y < height; ++y, data += stride) {
    uint8_t* d = data;
    for (int32_t i = 0; i < width * N; ++i, d += sb) storeSample<K>(d, undoRule<K>(loadSample<K>(d), av));
  }
}

template <pmaKind K>
void applyUniform(int32_t width, int32_t height, uint8_t* data, int32_t stride, float x, int32_t samples) noexcept {
  if (x == 1.0f) return;
  constexpr uint32_t max = K == pmaKind::Linear8 ? 255 : 65535;
  // trunc(x * max) in extended precision; outside [0, 1] (never passed) it clamps rather than overflows.
  const long double scaled = (long double)x * max;
  // The negated comparison also sends NaN to 0. Truncation turns x = 0.5 into 127 of 255 (from
  // 127.5), and a sample of 255 then becomes 127.
  const uint32_t a = !(scaled > 0) ? 0 : scaled >= max ? max : uint32_t(scaled);
  constexpr int32_t sb = sampleBytes<K>();
  for (int32_t y = 0; y < height; ++y, data += stride) {
    uint8_t* d = data;
    for (int32_t i = 0; i < width * samples; ++i, d += sb) storeSample<K>(d, applyRule<K>(loadSample<K>(d), a));
  }
}

// Rounding loses detail that undo cannot restore: an 8-bit sample of 1 under alpha 127 becomes 0
// and stays 0.
template <pmaKind K, int N>
void apply(int32_t width, int32_t height, uint8_t* data, int32_t stride, const uint8_t* alpha, int32_t alphaStride,
           int32_t samples) noexcept {
  constexpr int32_t sb = sampleBytes<K>();
  // A nonzero N fixes the count at compile time and the samples argument is then ignored.
  const int32_t n = N ? N : samples;
  for (int32_t y = 0; y < height; ++y, data += stride, alpha += alphaStride) {
    uint8_t* d = data;
    const uint8_t* a = alpha;
    for (int32_t x = 0; x < width; ++x, a += sb) {
      const uint32_t av = loadSample<K>(a);
      for (int32_t c = 0; c < n; ++c, d += sb) storeSample<K>(d, applyRule<K>(loadSample<K>(d), av));
    }
  }
}

// The header only declares these templates, so each kind and count its pointers name must be
// instantiated here or linking fails.
#define PMA_UNDO(K, N)                                                                                      \
  template void undo<pmaKind::K, N>(int32_t, int32_t, uint8_t*, int32_t, const uint8_t*, int32_t) noexcept; \
  template void undoUniform<pmaKind::K, N>(int32_t, int32_t, uint8_t*, int32_t, uint32_t) noexcept;
PMA_UNDO(Linear8, 1)
PMA_UNDO(Linear16, 1)
PMA_UNDO(Linear8, 3)
PMA_UNDO(Linear8, 4)
PMA_UNDO(Linear16, 3)
PMA_UNDO(ScRgb, 3)
PMA_UNDO(Linear16, 4)
#undef PMA_UNDO
template void applyUniform<pmaKind::Linear8>(int32_t, int32_t, uint8_t*, int32_t, float, int32_t) noexcept;
template void applyUniform<pmaKind::Linear16>(int32_t, int32_t, uint8_t*, int32_t, float, int32_t) noexcept;
template void applyUniform<pmaKind::ScRgb>(int32_t, int32_t, uint8_t*, int32_t, float, int32_t) noexcept;
#define PMA_APPLY(K, N) \
  template void apply<pmaKind::K, N>(int32_t, int32_t, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t) noexcept;
PMA_APPLY(Linear8, 0)
PMA_APPLY(Linear8, 3)
PMA_APPLY(Linear16, 0)
PMA_APPLY(ScRgb, 0)
#undef PMA_APPLY

}  // namespace pmaK
