// Colour-space evaluators between encoded XYZ and Lab, LCh, Luv, Yxy, sRGB, scRGB and YCbCr. Arithmetic is
// in double unless a step is stated in single precision; values leave as 32-bit floats.
#include "color/wcs/cmm_formulas.h"

#include <cmath>
#include <cstring>

// Converts one colour per call: each evaluator undoes the input's encoding, applies the space's
// equations and encodes the result, keeping no state between calls. Lab and Luv share the
// companding function and its constants, while the RGB conversions from and to XYZ work on values
// relative to white. Only the conversions into sRGB and from XYZ to scRGB clamp their results; the
// others pass out-of-range values on.
const float kCmmD50[3] = {122.9355f, 127.5f, 105.17474f};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLabEpsilon = 0.008856452;  // (6/29)^3
constexpr double kLabKnee = 6.0 / 29.0;
constexpr double kLabOffset = 16.0 / 116.0;
// About 0.1284, the reciprocal of labF's linear slope 841/108, so that labG undoes labF's straight
// part.
constexpr double kLabSlope = 3.0 * kLabKnee * kLabKnee;
// Chroma 181.01933 (the longest a*, b* vector of the 8-bit ranges) is 255 on the encoded scale.
constexpr double kChromaScale = 255.0 / 181.01933;

// The evaluators that start from XYZ divide by this white without testing it, so its components
// must be nonzero.
const float* whiteOf(void* params) { return params ? static_cast<const float*>(params) : kCmmD50; }

// Cube root of a positive finite t: an exponent-thirding first guess (within 4 %) and Halley steps, each
// cubing the error: three reach double precision, and the whole is quicker than the library's root.
double cubeRoot(double t) {
  // Written as a negation so that NaN goes to pow together with infinity and huge values; the bit
  // arithmetic below means nothing for them.
  if (!(t < 1e300)) return std::pow(t, 1.0 / 3.0);
  uint64_t bits;
  std::memcpy(&bits, &t, sizeof bits);
  // Dividing the bits by three divides the exponent too; the constant restores the share of the
  // exponent bias lost by that.
  bits = bits / 3 + 0x2A9F7893782DA1CEull;
  double y;
  std::memcpy(&y, &bits, sizeof y);
  for (int i = 0; i < 3; ++i) {
    const double y3 = y * y * y;
    // At the exact root y3 equals t and the factor is 1. For t = 8, a guess of 2.05 becomes about
    // 2.00002 in one step.
    y = y * (y3 + 2 * t) / (2 * y3 + t);
  }
  return y;
}

// The Lab companding function; inputs at or below 0 (and NaN) give its value at 0.
double labF(double t) {
  // Both branches give about 6/29 at the threshold, so the curve has no jump there.
  if (t > kLabEpsilon) return cubeRoot(t);
  if (t > 0) return t * (841.0 / 108.0) + kLabOffset;
  return kLabOffset;
}

// Inverse of labF: 0.5 gives 0.125. Anything below 16/116 becomes 0, which keeps Lab input from
// producing negative XYZ with a positive white.
double labG(double f) {
  if (f < kLabOffset) return 0;
  if (f > kLabKnee) return f * f * f;
  return (f - kLabOffset) * kLabSlope;
}

// NaN fails both comparisons and comes back unchanged.
double limit(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
float limitf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// sRGB transfer curves on the 0..255 scale.
double srgbEncode(double v) {
  // Takes linear light where 1 is full scale: 269.025 is 255 * 1.055 and 14.025 is 255 * 0.055, so
  // 1 gives 255. Negative values stay on the linear branch, away from pow.
  if (v < 0.00304123) return 255.0 * 12.92 * v;
  return 269.025 * std::pow(v, 1.0 / 2.4) - 14.025;
}

double srgbDecode(double e) {
  const double x = e / 255.0;
  // The encoder's threshold carried through its linear slope, so both directions switch branch at
  // the same colour, near 10.02 on the 0..255 scale.
  if (x < 12.92 * 0.00304123) return x / 12.92;
  return std::pow((e + 14.025) / 269.025, 2.4);
}

// Applied to XYZ already divided by white. Each row sums to 1, so white maps to equal R, G and B
// of 1; new coefficients must keep this.
constexpr double kXyzToSrgb[3][3] = {
    {3.022159, -1.617342, -0.404817}, {-0.943824, 1.91622, 0.027604}, {0.069412, -0.228979, 1.159567}};
constexpr double kSrgbToXyz[3][3] = {
    {0.452219, 0.399414, 0.148366}, {0.222495, 0.716895, 0.0606096}, {0.0168661, 0.117656, 0.865478}};
constexpr float kXyzToScrgb[3][3] = {
    {3.02216f, -1.61734f, -0.404815f}, {-0.943824f, 1.91622f, 0.0276031f}, {0.0694118f, -0.228979f, 1.15957f}};
constexpr float kScrgbToXyz[3][3] = {
    {0.452219f, 0.399414f, 0.148366f}, {0.222495f, 0.716895f, 0.0606096f}, {0.0168661f, 0.117656f, 0.865478f}};

// The 16-bit scRGB code of a linear value, on the 0..255 scale, and back.
float scrgbCode(float v) { return (8192.0f * v + 4096.0f) * (255.0f / 65535.0f); }
// Code 4096 is linear 0 and 12288 is linear 1, so 1 sits at about 47.81 on the encoded scale.
float scrgbValue(float e) { return (e * (65535.0f / 255.0f) - 4096.0f) / 8192.0f; }

}  // namespace

void cmmXyzToLab(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const float* w = whiteOf(params);
  const double fx = labF(double(in[0]) / w[0]), fy = labF(double(in[1]) / w[1]), fz = labF(double(in[2]) / w[2]);
  // White has fy = 1 and gives 255; zero XYZ has fy = 16/116 and gives 0.
  out[0] = float((1.16 * fy - 0.16) * 255.0);
  out[1] = float((fx - fy) * 500.0 + 128.0);
  out[2] = float((fy - fz) * 200.0 + 128.0);
}

void cmmLabToXyz(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const float* w = whiteOf(params);
  const double fy = (in[0] * (100.0 / 255.0) + 16.0) / 116.0;
  // fy comes first because the a and b channels hold only differences from it.
  const double fx = (in[1] - 128.0) / 500.0 + fy;
  const double fz = fy - (in[2] - 128.0) / 200.0;
  out[0] = float(w[0] * labG(fx));
  out[1] = float(w[1] * labG(fy));
  out[2] = float(w[2] * labG(fz));
}

void cmmLabToLch(cmmHandle*, const float* in, float* out, void*) noexcept {
  const float a = in[1] - 128.0f, b = in[2] - 128.0f;
  const float c = std::sqrt(a * a + b * b) * float(kChromaScale);
  float h = 0;
  if (c != 0) {
    h = float(std::atan2(double(b), double(a)) / (2 * kPi) * 255.0);
    // atan2 covers half a turn either side of 0, so negative hues gain a full turn of 255: a* = 0,
    // b* = -10 gives -63.75, then 191.25.
    if (h < 0) h += 255.0f;
  }
  out[0] = in[0];
  out[1] = c;
  out[2] = h + 0.0f;  // never -0
}

void cmmLchToLab(cmmHandle*, const float* in, float* out, void*) noexcept {
  const float rho = in[1] * float(181.01933 / 255.0);
  // Hue 63.75 is a quarter turn: a* becomes 0 and b* takes the whole chroma.
  const float theta = in[2] * float(2 * kPi / 255.0);
  const float l = in[0];
  out[0] = l;
  out[1] = float(rho * std::cos(double(theta)) + 128.0);
  out[2] = float(rho * std::sin(double(theta)) + 128.0);
}

void cmmXyzToLuv(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const float* w = whiteOf(params);
  const double x = in[0], y = in[1], z = in[2];
  const double xw = w[0], yw = w[1], zw = w[2];
  const double d = x + 15 * y + 3 * z, dw = xw + 15 * yw + 3 * zw;
  const double l = 1.16 * labF(y / yw) - 0.16;
  out[0] = float(255.0 * l);
  // Near black the chromaticity denominator vanishes, so u* and v* are set to 0, encoded as 127.5.
  if (std::fabs(d) <= 0.00001) {
    out[1] = out[2] = 127.5f;
    return;
  }
  // 13 L* times the chromaticity differences from white, put over the common denominator d * dw.
  const double m = 1300.0 * l / (d * dw);
  out[1] = float(((x * dw - xw * d) * 4 * m + 150.0) * (255.0 / 300.0));
  out[2] = float(((y * dw - yw * d) * 9 * m + 150.0) * (255.0 / 300.0));
}

void cmmLuvToXyz(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const float* w = whiteOf(params);
  const double xw = w[0], yw = w[1], zw = w[2];
  const double dw = xw + 15 * yw + 3 * zw;
  const double lstar = in[0] * (100.0 / 255.0);
  // u and v are 13 L* times u' and v', with L* left multiplied in so that a lightness of 0 causes
  // no division.
  const double u = xw * 52 * lstar / dw + (in[1] / 255.0 * 300.0 - 150.0);
  const double v = yw * 117 * lstar / dw + (in[2] / 255.0 * 300.0 - 150.0);
  double e = (lstar + 16.0) / 116.0;
  if (e < 0) e = 0;
  // Not the same as labG: there is no floor at 16/116, so a negative lightness gives a slightly
  // negative Y.
  e = e > kLabKnee ? e * e * e : (e - kLabOffset) * kLabSlope;
  const double y = yw * e;
  double x = 0, z = 0;
  // Black has v = 0; X and Z then stay 0.
  if (std::fabs(v) > 0.00001) {
    x = y * 2.25 * u / v;
    z = y * 39 * lstar / v - x / 3 - 5 * y;
  }
  out[0] = float(x);
  out[1] = float(y);
  out[2] = float(z);
}

void cmmXyzToYxy(cmmHandle*, const float* in, float* out, void*) noexcept {
  const float x = in[0], y = in[1], z = in[2];
  const float s = x + y + z;
  out[0] = 2.0f * y;
  if (s > 0.0001f) {
    out[1] = float(255.0 * x / s);
    out[2] = float(255.0 * y / s);
  } else {
    // Too small a sum has no usable chromaticity; 85 encodes x = y = 1/3.
    out[1] = out[2] = 85.0f;
  }
}

void cmmYxyToXyz(cmmHandle*, const float* in, float* out, void*) noexcept {
  const double y = in[0] * 0.5, cx = in[1] / 255.0, cy = in[2] / 255.0;
  double x = 0, z = 0;
  // A y chromaticity of 0 or less keeps Y but leaves X and Z at 0. Input (255, 85, 85) gives 127.5
  // for all three.
  if (cy > 0) {
    x = y * cx / cy;
    z = y * (1 - cx - cy) / cy;
  }
  out[0] = float(x);
  out[1] = float(y);
  out[2] = float(z);
}

void cmmXyzToSrgb(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const float* w = whiteOf(params);
  const double r[3] = {double(in[0]) / w[0], double(in[1]) / w[1], double(in[2]) / w[2]};
  for (int i = 0; i < 3; ++i) {
    const double v = kXyzToSrgb[i][0] * r[0] + kXyzToSrgb[i][1] * r[1] + kXyzToSrgb[i][2] * r[2];
    out[i] = float(limit(srgbEncode(v), 0.0, 255.0));
  }
}

void cmmSrgbToXyz(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const float* w = whiteOf(params);
  const double v[3] = {srgbDecode(in[0]), srgbDecode(in[1]), srgbDecode(in[2])};
  for (int i = 0; i < 3; ++i)
    out[i] = float(w[i] * (kSrgbToXyz[i][0] * v[0] + kSrgbToXyz[i][1] * v[1] + kSrgbToXyz[i][2] * v[2]));
}

void cmmXyzToScrgb(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const float* w = whiteOf(params);
  const float r[3] = {in[0] / w[0], in[1] / w[1], in[2] / w[2]};
  for (int i = 0; i < 3; ++i) {
    const float v = kXyzToScrgb[i][0] * r[0] + kXyzToScrgb[i][1] * r[1] + kXyzToScrgb[i][2] * r[2];
    // The limits are the ends of the 16-bit code: 8192 * -0.5 + 4096 is 0 and 8192 *
    // 7.4998779296875 + 4096 is 65535.
    out[i] = scrgbCode(limitf(v, -0.5f, 7.4998779296875f));
  }
}

void cmmScrgbToXyz(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const float* w = whiteOf(params);
  const float v[3] = {scrgbValue(in[0]), scrgbValue(in[1]), scrgbValue(in[2])};
  for (int i = 0; i < 3; ++i)
    out[i] = w[i] * (kScrgbToXyz[i][0] * v[0] + kScrgbToXyz[i][1] * v[1] + kScrgbToXyz[i][2] * v[2]);
}

// The sRGB-scRGB shortcut runs the Rec. 709 curve, not the sRGB one.
void cmmSrgbToScrgb(cmmHandle*, const float* in, float* out, void*) noexcept {
  for (int i = 0; i < 3; ++i) {
    const double e = in[i];
    // The constants are 4.5, 0.099 and 1.099 times 255, so 255 decodes to exactly 1.
    const double v = e < 20.93743494 ? e / 1147.5 : std::pow((e + 25.245) / 280.245, 1.0 / 0.45);
    out[i] = float((8192.0 * v + 4096.0) * (255.0 / 65535.0));
  }
}

void cmmScrgbToSrgb(cmmHandle*, const float* in, float* out, void*) noexcept {
  for (int i = 0; i < 3; ++i) {
    // Undoes the 16-bit scale and the 4096 offset in one step: 2088960 is 255 * 8192.
    const double v = in[i] * (65535.0 / 2088960.0) - 0.5;
    const double e = v < 0.018045106 ? 1147.5 * v : 255.0 * (1.099 * std::pow(v, 0.45) - 0.099);
    // Linear values above 1 all end at 255, so scRGB highlights do not survive a round trip.
    out[i] = float(limit(e, 0.0, 255.0));
  }
}

void cmmSrgbToYcbcr(cmmHandle*, const float* in, float* out, void*) noexcept {
  const double r = in[0], g = in[1], b = in[2];
  out[0] = float(0.299 * r + 0.587 * g + 0.114 * b);
  // The weights of each chroma row sum to 0, so any grey gives 128.
  out[1] = float(0.5 * b - 0.1687 * r - 0.3313 * g + 128.0);
  out[2] = float(0.5 * r - 0.4187 * g - 0.0813 * b + 128.0);
}

void cmmYcbcrToSrgb(cmmHandle*, const float* in, float* out, void*) noexcept {
  const double y = in[0], cb = in[1], cr = in[2];
  // The constants fold in the 128 offset of Cb and Cr: 179.456 is 1.402 * 128, so Cb = Cr = 128
  // returns Y in all three channels.
  out[0] = float(y + 1.402 * cr - 179.456);
  out[1] = float(y - 0.3441 * cb - 0.7141 * cr + 135.4496);
  out[2] = float(y + 1.772 * cb - 226.816);
}
