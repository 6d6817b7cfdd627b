// Fixed 13 to scRGB 16-bit: v < -4096 gives 0, else v + 4096. One run a row goes to the SSE2 rows
// (aligned addresses and strides), the 64-bit rows (MMX with the extended-MMX maximum) or the scalar rows,
// chosen from the processor capabilities read once.
#include <atomic>
#include <cstring>

#include "raster/kernels/convert_kernels.h"
#include "services/api/vyx_api.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#include <xmmintrin.h>
#define CNV_X86 1
#else
#define CNV_X86 0
#endif

namespace {

// Marks the word as not yet read. A capability word equal to this value would still work, but
// every call would probe again.
constexpr uint32_t kNotProbed = 0xFFFFFFFFu;
// Relaxed order is enough: the word stands alone and no other data is published through it.
std::atomic<uint32_t> gCaps{kNotProbed};

// Copies each sample through memcpy, so neither address needs alignment. The SIMD rows hand their
// tails here; a count of 0 does nothing.
inline void scalarRun(const uint8_t* s, uint8_t* d, int32_t count) noexcept {
  for (int32_t i = 0; i < count; ++i, s += 2, d += 2) {
    int16_t v;
    std::memcpy(&v, s, 2);
    const uint16_t r = cnvRule::fixed13ToScRgb(v);
    std::memcpy(d, &r, 2);
  }
}

}  // namespace

uint32_t cnvCpuCaps() noexcept {
  uint32_t caps = gCaps.load(std::memory_order_relaxed);
  if (caps == kNotProbed) {
    // Two threads that race here both probe and store the same word.
    caps = VyxCpuCapsGet();
    gCaps.store(caps, std::memory_order_relaxed);
  }
  return caps;
}

void cnvCpuCapsReset() noexcept { gCaps.store(kNotProbed, std::memory_order_relaxed); }

namespace cnvK {

// The skips are what remains of a stride after the samples, so samples * 2 + skip moves a pointer
// to its next row; a negative stride works too, through a negative skip.
void fixed13RowsScalar(int32_t rows, int32_t samples, const uint8_t* src, uint8_t* dst, int32_t srcSkip,
                       int32_t dstSkip) noexcept {
  for (int32_t y = 0; y < rows; ++y) {
    scalarRun(src, dst, samples);
    src += std::ptrdiff_t(samples) * 2 + srcSkip;
    dst += std::ptrdiff_t(samples) * 2 + dstSkip;
  }
}

#if CNV_X86
// max(v, -4096) + 4096, eight samples a step; both addresses 16-byte aligned.
__attribute__((target("sse2"))) void fixed13RowsSse2(int32_t rows, int32_t samples, const uint8_t* src, uint8_t* dst,
                                                     int32_t srcSkip, int32_t dstSkip) noexcept {
  // Clamping first keeps the sum from going below 0: -5000 becomes -4096, then 0. At the top,
  // 32767 + 4096 wraps as a signed lane, but its bits read as unsigned are the wanted 36863.
  const __m128i low = _mm_set1_epi16(-4096), bias = _mm_set1_epi16(4096);
  for (int32_t y = 0; y < rows; ++y) {
    int32_t i = 0;
    for (; i + 8 <= samples; i += 8) {
      // The aligned load and store fault on an address that is not a multiple of 16, in any row.
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
      _mm_store_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_add_epi16(_mm_max_epi16(v, low), bias));
    }
    // The last 0 to 7 samples of the row.
    scalarRun(src + 2 * i, dst + 2 * i, samples - i);
    src += std::ptrdiff_t(samples) * 2 + srcSkip;
    dst += std::ptrdiff_t(samples) * 2 + dstSkip;
  }
}

// The same in 64-bit groups, four of them (16 samples) a step; any alignment.
__attribute__((target("mmx,sse"))) void fixed13RowsMmx(int32_t rows, int32_t samples, const uint8_t* src,
                                                       uint8_t* dst, int32_t srcSkip, int32_t dstSkip) noexcept {
  const __m64 low = _mm_set1_pi16(-4096), bias = _mm_set1_pi16(4096);
  for (int32_t y = 0; y < rows; ++y) {
    int32_t i = 0;
    for (; i + 16 <= samples; i += 16)
      for (int g = 0; g < 4; ++g) {
        __m64 v;
        std::memcpy(&v, src + 2 * i + 8 * g, 8);
        v = _mm_add_pi16(_mm_max_pi16(v, low), bias);
        std::memcpy(dst + 2 * i + 8 * g, &v, 8);
      }
    // MMX registers share state with the x87 unit, so it must be released before any x87
    // floating-point code runs, here or in the caller.
    _mm_empty();
    scalarRun(src + 2 * i, dst + 2 * i, samples - i);
    src += std::ptrdiff_t(samples) * 2 + srcSkip;
    dst += std::ptrdiff_t(samples) * 2 + dstSkip;
  }
}
#else
// Without x86 the names still have to exist, as the header takes their addresses.
void fixed13RowsSse2(int32_t rows, int32_t samples, const uint8_t* src, uint8_t* dst, int32_t srcSkip,
                     int32_t dstSkip) noexcept {
  fixed13RowsScalar(rows, samples, src, dst, srcSkip, dstSkip);
}
void fixed13RowsMmx(int32_t rows, int32_t samples, const uint8_t* src, uint8_t* dst, int32_t srcSkip,
                    int32_t dstSkip) noexcept {
  fixed13RowsScalar(rows, samples, src, dst, srcSkip, dstSkip);
}
#endif

void fixed13ToScRgb16(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                      int32_t height, int32_t n, int32_t srcBitsPerPixel) noexcept {
  if (height <= 0 || width <= 0 || n <= 0) return;
  // A row is one unbroken run only if the n samples fill the pixel. With n = 3 and 64 bits a
  // pixel, a fourth sample has to be stepped over.
  if (srcBitsPerPixel != n * 16) {
    cnvFixed13ToScRgb16Scalar(src, srcStride, dst, dstStride, width, height, n, srcBitsPerPixel);
    return;
  }
  const int32_t samples = width * n;
  // For width 5, n 3 and a stride of 32: 15 samples, 30 bytes, skip 2.
  const int32_t srcSkip = srcStride - samples * 2, dstSkip = dstStride - samples * 2;
  const uint32_t caps = cnvCpuCaps();
  // ORing gathers the low four bits of all four values, so one test covers them. The strides count
  // because they carry the alignment on to later rows.
  const bool aligned = ((reinterpret_cast<uintptr_t>(src) | reinterpret_cast<uintptr_t>(dst) |
                         uint32_t(srcStride) | uint32_t(dstStride)) & 15) == 0;
  if ((caps & VYX_CPUCAPS_SSE2) && aligned)
    fixed13RowsSse2(height, samples, src, dst, srcSkip, dstSkip);
  else if ((caps & VYX_CPUCAPS_MMX) && (caps & (VYX_CPUCAPS_SSE | VYX_CPUCAPS_XMMX)))
    fixed13RowsMmx(height, samples, src, dst, srcSkip, dstSkip);
  else
    fixed13RowsScalar(height, samples, src, dst, srcSkip, dstSkip);
}

}  // namespace cnvK
