// Colour-space evaluators: function elements (context, input, output, parameter block) between encoded
// XYZ and the other spaces of the engine, all on the engine's 0..255 scales:
//   XYZ   X, Y, Z × 255/200 (Y = 100 is 127.5)
//   Lab   L* × 2.55, a* + 128, b* + 128          LCh, JCh   lightness, chroma × 255/181.01933, hue/turn × 255
//   Luv   L* × 2.55, (u* + 150) × 255/300, (v* + 150) × 255/300
//   Yxy   2 × encoded Y, x × 255, y × 255        YCbCr      Y, Cb + 128, Cr + 128 (BT.601)
//   scRGB the 16-bit code (8192 v + 4096) × 255/65535
//   spectral  36 bands, 380 to 730 nm in 10 nm steps
// White-referenced evaluators take three floats of encoded XYZ, or null for D50. The input may be the
// output: every evaluator reads all of its input before it writes.
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"

// D50 on the encoded scale: 127.5 × (0.9642, 1, 0.8249).
extern const float kCmmD50[3];

void cmmXyzToLab(cmmHandle* ctx, const float* in, float* out, void* white) noexcept;
void cmmLabToXyz(cmmHandle* ctx, const float* in, float* out, void* white) noexcept;
void cmmLabToLch(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmLchToLab(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmXyzToLuv(cmmHandle* ctx, const float* in, float* out, void* white) noexcept;
void cmmLuvToXyz(cmmHandle* ctx, const float* in, float* out, void* white) noexcept;
void cmmXyzToYxy(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmYxyToXyz(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmXyzToSrgb(cmmHandle* ctx, const float* in, float* out, void* white) noexcept;
void cmmSrgbToXyz(cmmHandle* ctx, const float* in, float* out, void* white) noexcept;
void cmmXyzToScrgb(cmmHandle* ctx, const float* in, float* out, void* white) noexcept;
void cmmScrgbToXyz(cmmHandle* ctx, const float* in, float* out, void* white) noexcept;
void cmmSrgbToScrgb(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmScrgbToSrgb(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmSrgbToYcbcr(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmYcbcrToSrgb(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;

// Spectra.
inline constexpr int CMM_SPECTRAL_BANDS = 36;  // 380 nm to 730 nm
inline constexpr int32_t CMM_OBSERVER_1931 = 0, CMM_OBSERVER_1964 = 1;

// The spectral evaluators' parameter block. With temperature > 0 the illuminant is the daylight
// spectrum for that temperature and `spectrum` is not read.
struct cmmIlluminant {
  float temperature;  // kelvin
  int32_t observer;   // CMM_OBSERVER_1931 or CMM_OBSERVER_1964; others are refused (CMM_ERR_ARGUMENT)
  float spectrum[CMM_SPECTRAL_BANDS];
};
static_assert(sizeof(cmmIlluminant) == 152);

// The CIE daylight spectrum for a temperature (kelvin), on the S0 scale (100 at 560 nm).
void cmmDaylightSpectrum(double temperature, double* spectrum) noexcept;
// A colour-matching function of an observer (0 or 1; which 0, 1, 2 for x̄, ȳ, z̄), each summing to 1;
// null for other observers.
const double* cmmObserverTable(int32_t observer, int which) noexcept;

// 36 bands to three encoded XYZ; null parameters: daylight at 5000 K and the 1931 observer.
void cmmSpectrumToXyz(cmmHandle* ctx, const float* in, float* out, void* illuminant) noexcept;
// Three encoded XYZ to a spectrum of three spikes that cmmSpectrumToXyz maps back to the input.
void cmmXyzToSpectrum(cmmHandle* ctx, const float* in, float* out, void* illuminant) noexcept;
