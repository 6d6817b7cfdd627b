// The functor kinds: the table that "FunctorID" names, the element each kind builds, the evaluators of
// the custom elements and the encode and decode steps around the engine's colour-space conversions.
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "color/cmm_elements.h"
#include "color/cmm_fit.h"
#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_formulas.h"
#include "color/wcs/cmm_functor.h"
#include "color/wcs/cmm_xml.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kSqrt2 = 1.41421356237f;

// Input i, 0 past the given ones.
inline float at(uint32_t n, const float* x, uint32_t i) { return i < n ? x[i] : 0.0f; }
// Outputs past m are dropped, so an evaluator can list its full result whatever room the caller
// gave.
inline void put(uint32_t m, float* y, uint32_t i, float v) {
  if (i < m) y[i] = v;
}
// Both comparisons are false for a NaN, so a NaN passes through unchanged.
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// The parameter block every custom functor element carries (Watch keeps its "Line" in it).
constexpr int32_t kParamBytes = 52;

}  // namespace

void cmmFnSelect(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  // Input 0 is the selector and the choices follow it, hence the + 1. With x = {1.7, 10, 20} the
  // selector truncates to 1, k is 2 and the result is 20. Since 0 means true, a comparison used as
  // selector picks the first choice when it holds.
  const double k = std::trunc(double(at(n, x, 0))) + 1.0;
  // The range test is made on the double, before the cast, so a huge or NaN selector gives 0
  // instead of an invalid index.
  put(m, y, 0, k >= 0 && k < double(n) ? x[size_t(k)] : 0.0f);
}

void cmmFnMultiply(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  // Starting from 1 makes the product of no inputs 1; the sum in cmmFnAdd starts from 0 in the
  // same way.
  float p = 1;
  for (uint32_t i = 0; i < n; ++i) p *= x[i];
  put(m, y, 0, p);
}

void cmmFnAdd(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  float s = 0;
  for (uint32_t i = 0; i < n; ++i) s += x[i];
  put(m, y, 0, s);
}

void cmmFnDivide(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  float d = at(n, x, 1);
  // A divisor near zero is moved out to 1e-6 with its sign kept, so the quotient stays bounded: 3
  // / 0 gives about 3000000. Zero itself counts as positive.
  if (std::fabs(d) < 1e-6f) d = d < 0 ? -1e-6f : 1e-6f;
  put(m, y, 0, at(n, x, 0) / d);
}

void cmmFnDifference(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  put(m, y, 0, at(n, x, 0) - at(n, x, 1));
}

void cmmFnMax(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  // With no inputs the result is 0. A NaN in a later input loses each comparison and is skipped,
  // but a NaN in input 0 stays; cmmFnMin behaves the same.
  float v = at(n, x, 0);
  for (uint32_t i = 1; i < n; ++i)
    if (x[i] > v) v = x[i];
  put(m, y, 0, v);
}

void cmmFnMin(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  float v = at(n, x, 0);
  for (uint32_t i = 1; i < n; ++i)
    if (x[i] < v) v = x[i];
  put(m, y, 0, v);
}

void cmmFnGamma(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  const float b = at(n, x, 0), e = at(n, x, 1);
  // A negative base is mirrored through the origin, because std::pow gives NaN for a negative base
  // with a fractional exponent. Base -8 with exponent 1/3 gives -2.
  put(m, y, 0, b >= 0 ? std::pow(b, e) : -std::pow(-b, e));
}

void cmmFnClip(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  // The loop runs over outputs, so an output without a matching input becomes 0.
  for (uint32_t i = 0; i < m; ++i) y[i] = clampf(at(n, x, i), 0.0f, 255.0f);
}

void cmmFnContrast(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  // An S-curve through a logistic function: v is the value, c the centre of the curve, both held
  // to 0..1, and w the width whose inverse is the steepness k.
  const double v = clampf(at(n, x, 0), 0, 1), c = clampf(at(n, x, 1), 0, 1);
  const float w = at(n, x, 2);
  // A width of 0 is the steepest curve; 1/w of a NaN width stays NaN, which the limits leave alone.
  double k = w == 0 ? 10.0 : 1.0 / double(w);
  // Steepness stays within 1..10. A negative width gives a negative k and so ends at 1; the lower
  // limit also keeps s(1) - s(0) below away from zero.
  if (k < 1) k = 1;
  if (k > 10) k = 10;
  auto s = [&](double t) { return 1.0 / (1.0 + std::exp(k * (c - t))); };
  // Rescaling by the curve's own end values pins 0 to 0 and 1 to 1 for each centre and width. With
  // v = c = 0.5 the result is 0.5 at any steepness.
  put(m, y, 0, float((s(v) - s(0)) / (s(1) - s(0))));
}

namespace {

// Brings a finite hue into 0..360 with both ends allowed: 360 stays 360, while 720 becomes 0.
float hueInRange(float h) {
  // For -30 the truncated quotient is 0, so one turn is added and the result is 330.
  if (h < 0) return h + float((1.0 + std::trunc(double(-h) / 360.0)) * 360.0);
  // For 725 two whole turns are taken off, which leaves 5.
  if (h > 360) return h - float(std::trunc(double(h) / 360.0) * 360.0);
  return h;
}

}  // namespace

void cmmFnColorShift(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  // Inputs 0..11 are four colours of three numbers and 12..17 the weights of a quadratic form.
  // Colour A is pulled towards T by a Gaussian weight that depends on how far B lies from R.
  float v[18];
  for (uint32_t i = 0; i < 18; ++i) v[i] = at(n, x, i);
  // A, B, R and T as L, chroma, hue.
  double L[4], k[4], h[4];
  for (int c = 0; c < 4; ++c) {
    L[c] = v[3 * c];
    k[c] = v[3 * c + 1];
    h[c] = hueInRange(v[3 * c + 2]);
  }
  enum { A, B, R, T };
  // A zero chroma in R makes r infinite or NaN; then r < 1 is false and the colours are used as
  // given.
  const double r = k[B] / k[R];
  double q = 1;
  if (r < 1) {
    // When B has less chroma than R, R and T move towards L = 100 and lose chroma in proportion.
    // With chromas 20 and 40, r is 0.5, so an R of lightness 50 becomes 75 with chroma 20.
    L[R] = r * L[R] + (1 - r) * 100;
    k[R] = k[B];
    L[T] = r * L[T] + (1 - r) * 100;
    k[T] = r * k[T];
    // Dividing the differences by q, which is below 1 here, makes the weight fall off faster for
    // less chromatic B. For r = 0.5, q is about 0.89.
    q = std::pow(r, 1.0 / 6.0);
  }
  double a[4], b[4];
  for (int c = 0; c < 4; ++c) {
    // Distances and the blend are taken in rectangular coordinates, where hues such as 350 and 10
    // degrees are neighbours.
    a[c] = k[c] * std::cos(h[c] * kPi / 180);
    b[c] = k[c] * std::sin(h[c] * kPi / 180);
  }
  double g = 0;
  // With B at zero chroma r and q are 0 and the divisions below would fail. g then stays 0 and
  // colour A comes out unshifted; the NaN that pow gives for a negative r ends here too.
  if (q > 0.001) {
    const double dL = (L[B] - L[R]) / q, da = (a[B] - a[R]) / q, db = (b[B] - b[R]) / q;
    // The three squares and three cross products take their weights from inputs 12..17 in this
    // order. If B equals R, s is 0, g is 1 and the result is T itself.
    const double s = v[12] * dL * dL + v[13] * da * da + v[14] * db * db + v[15] * dL * da + v[16] * dL * db +
                     v[17] * da * db;
    g = std::exp(-s);
  }
  const double l = (1 - g) * L[A] + g * L[T], oa = (1 - g) * a[A] + g * a[T], ob = (1 - g) * b[A] + g * b[T];
  const double chroma = std::sqrt(oa * oa + ob * ob);
  double hue = 0;
  // A neutral result has no direction, so its hue is fixed at 0. Otherwise atan2 gives -180..180
  // and the negative half is moved up by a turn.
  if (chroma != 0) {
    hue = std::atan2(ob, oa) * 180 / kPi;
    if (hue < 0) hue += 360;
  }
  // The last three outputs are colour B exactly as it came in, before hue wrapping, so that the
  // next functor can receive it again.
  const float out[6] = {float(l), float(chroma), float(hue), v[3], v[4], v[5]};
  for (uint32_t i = 0; i < 6; ++i) put(m, y, i, out[i]);
}

void cmmFnPureColor(cmmHandle* ctx, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  // Inputs 0..23 are eight Jab colours, 24..26 mixing ratios, 27..29 exponents and 30 the
  // threshold factor p6.
  float v[31];
  for (uint32_t i = 0; i < 31; ++i) v[i] = at(n, x, i);
  double X[8][3];
  for (int c = 0; c < 8; ++c) {
    float e[3], o[3];
    // The conversion works on the engine's encodings, so the plain numbers are encoded first. The
    // XYZ results stay encoded; their common scale cancels in the determinant ratios and is what
    // cmmCam02Forward expects at the end.
    cmmEncodeLab(ctx, v + 3 * c, e, nullptr);
    cmmCam02Inverse(ctx, e, o, nullptr);
    for (int j = 0; j < 3; ++j) X[c][j] = o[j];
  }
  // M's columns are X2, X3, X4; (u2, u3, u4) = M⁻¹ X1 by Cramer's rule.
  auto det = [](const double* c0, const double* c1, const double* c2) {
    return c0[0] * (c1[1] * c2[2] - c2[1] * c1[2]) - c1[0] * (c0[1] * c2[2] - c2[1] * c0[2]) +
           c2[0] * (c0[1] * c1[2] - c1[1] * c0[2]);
  };
  const double d = det(X[2], X[3], X[4]);
  double u2 = det(X[1], X[3], X[4]) / d, u3 = det(X[2], X[1], X[4]) / d, u4 = det(X[2], X[3], X[1]) / d;
  // The coefficients are limited to 0..1 before the tests below, since X1 may lie outside the cone
  // of the three columns.
  auto unit = [](double t) { return t < 0 ? 0.0 : t > 1 ? 1.0 : t; };
  u2 = unit(u2);
  u3 = unit(u3);
  u4 = unit(u4);
  const double p6 = v[30];
  double f2 = 0, f3 = 0, f4 = 0;
  // At most one of f2, f3 and f4 becomes nonzero: the first coefficient that exceeds p6 times the
  // sum of the other two. With u = (0.8, 0.1, 0.1), p6 = 1 and exponent 1, f2 is 0.8 - 0.2 = 0.6
  // and f0 is 0.4.
  if (u2 > p6 * (u3 + u4))
    f2 = (u2 - p6 * (u3 + u4)) * std::pow(1 - std::fabs(u3 - u4), double(v[27]));
  else if (u3 > p6 * (u2 + u4))
    f3 = (u3 - p6 * (u2 + u4)) * std::pow(1 - std::fabs(u2 - u4), double(v[28]));
  else if (u4 > p6 * (u2 + u3))
    f4 = (u4 - p6 * (u2 + u3)) * std::pow(1 - std::fabs(u2 - u3), double(v[29]));
  double f0 = 1 - (f2 + f3 + f4);
  if (f0 < 0) {
    // A weight above 1, possible with a negative p6 or exponent, is scaled back so that the
    // weights still add up to 1. For f2 = 1.25, f0 is -0.25, sum is 1.25 and f2 becomes 1.
    const double sum = 1 - f0;
    f2 /= sum;
    f3 /= sum;
    f4 /= sum;
    f0 = 0;
  }
  float mix[3], e[3], o[3];
  for (int j = 0; j < 3; ++j) {
    // Each target is itself a mix: a ratio of 1 takes X2 alone, 0 takes X5 alone. X3 pairs with X6
    // and X4 with X7 in the same way.
    const double y2 = v[24] * X[2][j] + (1 - v[24]) * X[5][j];
    const double y3 = v[25] * X[3][j] + (1 - v[25]) * X[6][j];
    const double y4 = v[26] * X[4][j] + (1 - v[26]) * X[7][j];
    mix[j] = float(f0 * X[0][j] + f2 * y2 + f3 * y3 + f4 * y4);
  }
  cmmCam02Forward(ctx, mix, e, nullptr);
  cmmDecodeLab(ctx, e, o, nullptr);
  // As in cmmFnColorShift, the second input colour is handed on unchanged behind the result.
  const float out[6] = {o[0], o[1], o[2], v[3], v[4], v[5]};
  for (uint32_t i = 0; i < 6; ++i) put(m, y, i, out[i]);
}

void cmmFnLess(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  // True is 0 here. A NaN on either side makes the comparison fail, so this and the next three
  // evaluators answer 1.
  put(m, y, 0, at(n, x, 0) < at(n, x, 1) ? 0.0f : 1.0f);
}

void cmmFnMore(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  put(m, y, 0, at(n, x, 0) > at(n, x, 1) ? 0.0f : 1.0f);
}

void cmmFnLessOrEqual(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  put(m, y, 0, at(n, x, 0) <= at(n, x, 1) ? 0.0f : 1.0f);
}

void cmmFnMoreOrEqual(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  put(m, y, 0, at(n, x, 0) >= at(n, x, 1) ? 0.0f : 1.0f);
}

void cmmFnOr(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  // Starts as false (1), so no inputs give false; a single input of exactly 0 makes it true.
  float r = 1;
  for (uint32_t i = 0; i < n; ++i)
    if (x[i] == 0) r = 0;
  put(m, y, 0, r);
}

void cmmFnAnd(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  // Starts as true (0), so no inputs give true; any nonzero input, NaN included, makes it false.
  float r = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (x[i] != 0) r = 1;
  put(m, y, 0, r);
}

void cmmFunctorEvalWatch(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept {
  for (uint32_t i = 0; i < m; ++i) y[i] = at(n, x, i);
}

void cmmEncodeLab(cmmHandle*, const float* in, float* out, void*) noexcept {
  // The inputs are read before anything is written, so in and out may be the same array. Lightness
  // 100 becomes 255 and a neutral a or b becomes 128; nothing is clipped on encoding.
  const float l = in[0], a = in[1], b = in[2];
  out[0] = l * 2.55f;
  out[1] = a + 128.0f;
  out[2] = b + 128.0f;
}

namespace {

// The decoders limit what lies outside 0..255, so a decoded lightness stays within 0..100 and an
// opponent coordinate within -128..127. NaN passes through.
float decodeLightness(float v) { return v < 0 ? 0.0f : v > 255 ? 100.0f : v / 2.55f; }
float decodeOpponent(float v) { return v < 0 ? -128.0f : v > 255 ? 127.0f : v - 128.0f; }

}  // namespace

void cmmDecodeLab(cmmHandle*, const float* in, float* out, void*) noexcept {
  const float l = in[0], a = in[1], b = in[2];
  out[0] = decodeLightness(l);
  out[1] = decodeOpponent(a);
  out[2] = decodeOpponent(b);
}

void cmmEncodeLch(cmmHandle*, const float* in, float* out, void*) noexcept {
  const float l = in[0], c = in[1], h = in[2];
  out[0] = l * 2.55f;
  // Full scale is 128 times the square root of 2, about 181.02, the chroma of a colour with both
  // opponent coordinates at 128.
  out[1] = c * 255.0f / 128.0f / kSqrt2;
  out[2] = h * 255.0f / 360.0f;
}

void cmmDecodeLch(cmmHandle*, const float* in, float* out, void*) noexcept {
  const float l = in[0], c = in[1];
  double h = in[2];
  out[0] = decodeLightness(l);
  out[1] = c < 0 ? 0.0f : c > 255 ? 181.01933f : c * 128.0f * kSqrt2 / 255.0f;
  // Whole turns of 255; a value that is not finite stays as it is.
  if (std::isfinite(h)) {
    // Hue wraps where lightness and chroma are limited: an encoded -51 becomes 204, which is 288
    // degrees, and 255 becomes 0.
    h = std::fmod(h, 255.0);
    if (h < 0) h += 255.0;
  }
  out[2] = float(h * 360.0 / 255.0);
}

void cmmEncodeXyz(cmmHandle*, const float* in, float* out, void*) noexcept {
  // Encoded 255 stands for 2.0, which leaves room above white at 1 (127.5).
  for (int i = 0; i < 3; ++i) out[i] = in[i] * 127.5f;
}

void cmmDecodeXyz(cmmHandle*, const float* in, float* out, void*) noexcept {
  for (int i = 0; i < 3; ++i) {
    const float v = in[i];
    out[i] = v < 0 ? 0.0f : v > 255 ? 2.0f : v * 2.0f / 255.0f;
  }
}

// The ids, not the row order, tie a row to the special cases in cmmFunctorElementBuild and to
// kSpaceSteps. Rows without an evaluator are built there, and some take other counts than the
// table shows: Split uses "YDim" for its outputs. The declared size must match the rows, because
// cmmFunctorKindFind reads each name.
const cmmFunctorKind kCmmFunctorKinds[kCmmFunctorKindCount] = {
    {"Call", 1, CMM_FUNCTOR_ANY, CMM_FUNCTOR_ANY, nullptr},
    {"Select", 2, CMM_FUNCTOR_ANY, 1, cmmFnSelect},
    {"Split", 0, CMM_FUNCTOR_ANY, 0, nullptr},
    {"Value", 3, 0, CMM_FUNCTOR_ANY, nullptr},
    {"Watch", 16, CMM_FUNCTOR_ANY, CMM_FUNCTOR_ANY, cmmFunctorEvalWatch},
    {"Multiply", 4, CMM_FUNCTOR_ANY, 1, cmmFnMultiply},
    {"Add", 5, CMM_FUNCTOR_ANY, 1, cmmFnAdd},
    {"Divide", 6, 2, 1, cmmFnDivide},
    {"Difference", 7, 2, 1, cmmFnDifference},
    {"Max", 8, CMM_FUNCTOR_ANY, 1, cmmFnMax},
    {"Min", 9, CMM_FUNCTOR_ANY, 1, cmmFnMin},
    {"Gamma", 17, 2, 1, cmmFnGamma},
    {"Clip", 18, CMM_FUNCTOR_ANY, CMM_FUNCTOR_ANY, cmmFnClip},
    {"Curve", 19, CMM_FUNCTOR_ANY, CMM_FUNCTOR_ANY, nullptr},
    {"Contrast", 20, 3, 1, cmmFnContrast},
    {"ColorShift", 21, 18, 6, cmmFnColorShift},
    {"PureColor", 22, 31, 6, cmmFnPureColor},
    {"Less", 10, 2, 1, cmmFnLess},
    {"More", 11, 2, 1, cmmFnMore},
    {"LessOrEqual", 12, 2, 1, cmmFnLessOrEqual},
    {"MoreOrEqual", 13, 2, 1, cmmFnMoreOrEqual},
    {"Or", 14, CMM_FUNCTOR_ANY, 1, cmmFnOr},
    {"And", 15, CMM_FUNCTOR_ANY, 1, cmmFnAnd},
    {"Luv2Lch", 23, 3, 3, nullptr},
    {"Lab2Lch", 24, 3, 3, nullptr},
    {"Jab2Jch", 25, 3, 3, nullptr},
    {"Lch2Luv", 26, 3, 3, nullptr},
    {"Lch2Lab", 27, 3, 3, nullptr},
    {"Jch2Jab", 28, 3, 3, nullptr},
    {"Luv2XYZ", 29, 3, 3, nullptr},
    {"XYZ2Luv", 30, 3, 3, nullptr},
    {"Jab2XYZ", 31, 3, 3, nullptr},
    {"XYZ2Jab", 32, 3, 3, nullptr},
    {"sRGB2XYZ", 33, 3, 3, nullptr},
    {"XYZ2sRGB", 34, 3, 3, nullptr},
    {"Lab2XYZ", 35, 3, 3, nullptr},
    {"XYZ2Lab", 36, 3, 3, nullptr},
};

const cmmFunctorKind* cmmFunctorKindFind(const char* name, int32_t length) noexcept {
  if (!name || length < 0) return nullptr;
  // The length is compared first, so memcmp stays inside both strings and the name needs no
  // terminator.
  for (const cmmFunctorKind& k : kCmmFunctorKinds)
    if (std::strlen(k.name) == size_t(length) && std::memcmp(k.name, name, size_t(length)) == 0) return &k;
  return nullptr;
}

int32_t cmmFunctorDecimal(const char* text, int32_t length) noexcept {
  if (!text) return 0;
  int32_t i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                        text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Capping at 2^31 on each digit keeps the next multiplication far from 64-bit overflow,
    // however long the text, and still leaves room for INT32_MIN once negated.
    if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
  }
  if (negative) v = -v;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

void cmmFunctorParseParameter(const char* text, int32_t length, float* store, int32_t count) noexcept {
  if (!text || length <= 0) return;
  const char* end = text + length;
  const char* p = static_cast<const char*>(std::memchr(text, ':', size_t(length)));
  // Without a colon the store keeps its earlier values, as do the places left over when the text
  // runs out of numbers.
  if (!p) return;
  ++p;
  // With count 4, the text "p: 1 0.5 x 2" stores 1, 0.5, 0 and 2: a bad word uses up its place, so
  // later numbers keep their positions.
  for (int32_t k = 0; k < count; ++k) {
    while (p < end && *p == ' ') ++p;
    if (p >= end) return;
    float v = 0;
    const auto r = std::from_chars(p, end, v, std::chars_format::general);
    // from_chars ignores the locale and accepts the words for infinity and NaN, so the finite test
    // is needed to keep those out of the store.
    if (r.ec == std::errc() && std::isfinite(v)) {
      p = r.ptr;
    } else {
      // A number that does not parse (or overflows) counts as 0; reading goes on after it.
      v = 0;
      while (p < end && *p != ' ') ++p;
    }
    store[k] = v;
  }
}

namespace {

// A missing attribute reads as 0, the same as one without digits, so callers cannot tell the two
// apart.
int32_t attrInt(cmmHandle* ctx, cmmHandle* markup, const char* name) {
  cmmHandle* a = cmmXmlFindAttribute(ctx, markup, name);
  return a ? cmmFunctorDecimal(cmmXmlValue(ctx, a), cmmXmlValueLength(ctx, a)) : 0;
}

bool failedNow(cmmHandle* ctx) { return cmmErrorPending(ctx) && cmmLastError(ctx) != 0; }

bool countOk(int32_t v) { return v >= 0 && v <= kCmmFunctorMaxCount; }

// One conversion between plain numbers as up to three steps. A null step is left out, as on the
// sRGB side, where the numbers meet the conversion unencoded.
struct SpaceSteps {
  uint32_t id;
  cmmFunction encode, convert, decode;
};
// Luv, Lab and Jab share the same rectangular and polar steps, since the change of coordinates is
// the same for all three.
const SpaceSteps kSpaceSteps[] = {
    {23, cmmEncodeLab, cmmLabToLch, cmmDecodeLch},    {24, cmmEncodeLab, cmmLabToLch, cmmDecodeLch},
    {25, cmmEncodeLab, cmmLabToLch, cmmDecodeLch},    {26, cmmEncodeLch, cmmLchToLab, cmmDecodeLab},
    {27, cmmEncodeLch, cmmLchToLab, cmmDecodeLab},    {28, cmmEncodeLch, cmmLchToLab, cmmDecodeLab},
    {29, cmmEncodeLab, cmmLuvToXyz, cmmDecodeXyz},    {30, cmmEncodeXyz, cmmXyzToLuv, cmmDecodeLab},
    {31, cmmEncodeLab, cmmCam02Inverse, cmmDecodeXyz}, {32, cmmEncodeXyz, cmmCam02Forward, cmmDecodeLab},
    {33, nullptr, cmmSrgbToXyz, cmmDecodeXyz},        {34, cmmEncodeXyz, cmmXyzToSrgb, nullptr},
    {35, cmmEncodeLab, cmmLabToXyz, cmmDecodeXyz},    {36, cmmEncodeXyz, cmmXyzToLab, cmmDecodeLab},
};

void buildSpace(cmmHandle* ctx, cmmHandle* element, const SpaceSteps& s) {
  cmmHandle parts[3];
  int32_t count = 0;
  // The order of this list is the order of evaluation. Skipped steps leave no gap, so
  // parts[0..count) are the elements built.
  for (cmmFunction f : {s.encode, s.convert, s.decode}) {
    if (!f) continue;
    cmmFunctionElementCreate(ctx, &parts[count], f, 3, 3, 0, nullptr);
    if (failedNow(ctx)) {
      const uint32_t code = cmmLastError(ctx);
      for (int32_t i = 0; i < count; ++i) cmmHandleRelease(ctx, &parts[i]);
      cmmRaise(ctx, code);
      return;
    }
    ++count;
  }
  // The pipeline holds copies: the parts are ours to release whether or not it was built.
  cmmPipelineCreate(ctx, element, 0, 1, count, parts);
  // The error code is saved before the parts are released and raised again afterwards, so the
  // caller sees the failure of the pipeline itself.
  const uint32_t code = failedNow(ctx) ? cmmLastError(ctx) : 0;
  for (int32_t i = 0; i < count; ++i) cmmHandleRelease(ctx, &parts[i]);
  if (code) cmmRaise(ctx, code);
}

struct CurveForm {
  const char* name;
  uint32_t kind;
};
const CurveForm kCurveForms[] = {{"Linear", 0},      {"InversLinear", 1},      {"Gamma", 2},  {"InversGamma", 3},
                                 {"Bezier", 4},      {"InversBezier", 5},      {"CubicSpline", 6},
                                 {"InversCubicSpline", 7}, {"Spline", 8},      {"InversSpline", 9}};

// A missing or unknown "Type" gives 0, the same as "Linear", and raises no error.
uint32_t curveForm(cmmHandle* ctx, cmmHandle* markup) {
  cmmHandle* a = cmmXmlFindAttribute(ctx, markup, "Type");
  const char* v = a ? cmmXmlValue(ctx, a) : nullptr;
  const int32_t n = a ? cmmXmlValueLength(ctx, a) : 0;
  if (!v) return 0;
  for (const CurveForm& f : kCurveForms)
    if (std::strlen(f.name) == size_t(n) && std::memcmp(f.name, v, size_t(n)) == 0) return f.kind;
  return 0;
}

}  // namespace

// True means only that the name is known; building may still have failed, so the caller must check
// the pending error as well. *built is reset first and holds zeros where a kind sets nothing.
bool cmmFunctorElementBuild(cmmHandle* ctx, const char* name, int32_t length, cmmHandle* markup, cmmHandle* element,
                            int32_t lastItemOutputs, cmmFunctorBuilt* built) noexcept {
  *built = cmmFunctorBuilt{};
  const cmmFunctorKind* kind = cmmFunctorKindFind(name, length);
  if (!kind) return false;
  built->kind = kind;
  // Both counts are read and checked for each kind, so an out-of-range "YDim" fails even a functor
  // whose counts are fixed.
  const int32_t xdim = attrInt(ctx, markup, "XDim"), ydim = attrInt(ctx, markup, "YDim");
  // Counts come from the job's markup: a negative or huge one would size an allocation.
  if (!countOk(xdim) || !countOk(ydim)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return true;
  }
  const uint32_t ux = uint32_t(xdim), uy = uint32_t(ydim);
  if (kind->evaluate) {
    uint32_t in = kind->inputs == CMM_FUNCTOR_ANY ? ux : kind->inputs;
    uint32_t out = kind->outputs == CMM_FUNCTOR_ANY ? uy : kind->outputs;
    if (kind->id == 18) out = ux;  // Clip: one output per input
    // A Watch passes its last item through at that item's width; a negative lastItemOutputs makes
    // it fall back to "YDim".
    if (kind->id == 16) in = out = lastItemOutputs >= 0 ? uint32_t(lastItemOutputs) : uy;  // Watch
    auto* c = static_cast<cmmCustom*>(
        cmmCustomElementCreate(ctx, element, int32_t(kind->id), in, out, int32_t(sizeof(cmmCustom)) + kParamBytes));
    if (!c) return true;
    c->head.element.evaluate = kind->evaluate;
    if (kind->id == 16) {
      const int32_t line = attrInt(ctx, markup, "Line");
      // The parameter block starts right behind the cmmCustom header, in the kParamBytes added to
      // the size at creation.
      std::memcpy(c + 1, &line, sizeof line);
    }
    built->inputs = in;
    built->outputs = out;
    return true;
  }
  switch (kind->id) {
    case 1:  // Call: the network points it at its target
      // The counts stay 0 here, so whoever resolves the target has to supply them.
      return true;
    case 0:  // Split
      cmmBroadcastElementCreate(ctx, element, ux, uy);
      built->inputs = ux;
      built->outputs = uy;
      return true;
    case 3:  // Value
      // Only the counts are reported; the element handle stays empty and the caller provides the
      // store.
      built->outputs = uy;
      built->valueCount = ydim;
      return true;
    case 19: {  // Curve
      const int32_t size = attrInt(ctx, markup, "Size"), order = attrInt(ctx, markup, "Order");
      // The product is taken in 64 bits because "Size" has not been limited yet. 16 channels of
      // 4096 points reach the bound of 65536 exactly and pass; 17 fail.
      if (xdim < 1 || size < 1 || int64_t(xdim) * size > kCmmFunctorMaxCurvePoints || order < 0 ||
          order > kCmmFunctorMaxOrder) {
        cmmRaise(ctx, CMM_ERR_ARGUMENT);
        return true;
      }
      cmmCurveSetCreateParametric(ctx, element, ux, size, curveForm(ctx, markup), uint32_t(order), nullptr);
      built->inputs = built->outputs = ux;
      built->curveChannels = xdim;
      built->curveSize = size;
      return true;
    }
    default:
      break;
  }
  // What is left are the colour-space conversions, ids 23 to 36, each with one row in kSpaceSteps.
  for (const SpaceSteps& s : kSpaceSteps)
    if (s.id == kind->id) {
      buildSpace(ctx, element, s);
      built->inputs = built->outputs = 3;
    }
  return true;
}
