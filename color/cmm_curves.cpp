// Curve sets: one curve per channel, all in one float table, evaluated by one of ten kinds.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "color/cmm_elements.h"

namespace {

// Halvings of a Bezier piece: enough for any finite piece on the 0..255 scale, and a bound when the
// control points are not finite.
constexpr int kMaxHalvings = 64;
constexpr double kBezierClose = 0.008;

cmmCurves* curvesOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_CURVES || !h->payload) return nullptr;
  return static_cast<cmmCurves*>(h->payload);
}

struct Column {
  const float* t;
  int32_t w;   // row width
  int32_t ch;  // channels (block width)
  int32_t i;   // channel
  float at(int32_t row, int32_t block) const { return t[row * w + block * ch + i]; }
};

// A value that is not a number evaluates as 0.
float sane(float v) { return std::isnan(v) ? 0.0f : v; }

float evalLinear(const Column& c, int32_t n, float v) {
  if (n < 1) return v;
  const float t = v * float(n - 1) / 255.0f;
  if (t >= float(n - 1)) return c.at(n - 1, 0);
  if (t <= -1.0f) return c.at(0, 0);
  const int32_t k = int32_t(t);  // toward zero: slightly negative inputs extrapolate from rows 0 and 1
  if (k >= n - 1) return c.at(n - 1, 0);
  const float f = t - float(k);
  const float first = (1.0f - f) * c.at(k, 0);
  return first + f * c.at(k + 1, 0);
}

float evalInverseLinear(const Column& c, int32_t n, float y) {
  if (n < 2) return y;
  const float step = 255.0f / float(n - 1);
  const float t0 = c.at(0, 0), tn = c.at(n - 1, 0);
  const bool rising = tn > t0;
  int32_t lo = 0, hi = n - 1;
  if (rising) {
    while (lo + 1 < n && c.at(lo + 1, 0) <= t0) ++lo;
    while (hi - 1 >= 0 && c.at(hi - 1, 0) >= tn) --hi;
  } else {
    while (lo + 1 < n && c.at(lo + 1, 0) >= t0) ++lo;
    while (hi - 1 >= 0 && c.at(hi - 1, 0) <= tn) --hi;
  }
  while (hi - lo > 1) {
    const int32_t mid = (lo + hi) / 2;
    if (rising ? y < c.at(mid, 0) : y > c.at(mid, 0))
      hi = mid;
    else
      lo = mid;
  }
  if (lo < 0) lo = 0;
  if (hi < 0) hi = 0;
  const float a = c.at(lo, 0), b = c.at(hi, 0);
  if (b == a) return float(lo) * step;
  const float s = b > a ? 1.0f : -1.0f;
  if (s * y <= s * a) return float(lo) * step;
  if (s * y >= s * b) return float(hi) * step;
  return ((y - a) * float(hi) + (b - y) * float(lo)) * (step / (b - a));
}

struct Gamma {
  double g = 1, a = 1, b = 0, c = 1, d = 0, e = 0, f = 0;
};

Gamma gammaOf(const Column& col, int32_t n) {
  Gamma p;
  const int32_t rows = n < 7 ? n : 7;
  auto row = [&](int32_t r) { return double(col.at(r, 0)) / 255.0; };
  if (rows > 0) p.g = row(0);
  if (rows > 1) p.a = row(1);
  if (rows > 2) {
    p.b = row(2);
    p.d = -p.b / p.a;
  }
  if (rows > 3) p.c = row(3);
  if (rows > 4) p.d = row(4);
  if (rows > 5) p.e = row(5);
  if (rows > 6) p.f = row(6);
  return p;
}

float applyGamma(const Gamma& p, float v) {
  const double x = double(v) / 255.0;
  const double y = x < p.d ? p.c * x + p.f : std::pow(p.a * x + p.b, p.g) + p.e;
  return float(255.0 * y);
}
float evalGamma(const Column& col, int32_t n, float v) { return applyGamma(gammaOf(col, n), v); }

float applyInverseGamma(const Gamma& p, float v) {
  const double y = double(v) / 255.0;
  const double brk = p.c * p.d + p.f;
  // A flat piece (no slope, or a degenerate power) has no inverse but its break.
  if (y < brk) return p.c != 0 ? float((y - p.f) * 255.0 / p.c) : float(p.d * 255.0);
  if (p.g == 0 || p.a == 0) return float(p.d * 255.0);
  return float(255.0 * ((std::pow(y - p.e, 1.0 / p.g) - p.b) / p.a));
}
float evalInverseGamma(const Column& col, int32_t n, float v) { return applyInverseGamma(gammaOf(col, n), v); }

// Grids put many values through the same power: x^p for a positive normal x from tables and short
// series (x = 2^k m, ln m = -ln(1/c) + ln(1 + z) with c the middle of m's 1/128 and z = m/c - 1, |z| <=
// 2^-8; e^t = 2^(j/64) e^r with |r| <= ln 2 / 128), within a relative 1e-13 wherever it answers (false
// outside the ranges it is made for). Its callers take a result only where every value within kNearPow
// of it, relatively, rounds to the same float, so each result is the float std::pow gives; elsewhere
// they ask std::pow itself.
constexpr double kNearPow = 0x1p-30;

// Only the 32-bit build takes the powers from here: its C library computes std::pow on the x87 unit,
// four times slower than these series, while the 64-bit library's is as fast as they are.
constexpr bool kOwnPowers = sizeof(void*) == 4;

// 1/c rounded, and -ln of that rounded value, for c = 1 + (i + 0.5)/128.
constexpr double kInverseC[128] = {
    0x1.fe01fe01fe020p-1, 0x1.fa11caa01fa12p-1, 0x1.f6310aca0dbb5p-1, 0x1.f25f644230ab5p-1,
    0x1.ee9c7f8458e02p-1, 0x1.eae807aba01ebp-1, 0x1.e741aa59750e4p-1, 0x1.e3a9179dc1a73p-1,
    0x1.e01e01e01e01ep-1, 0x1.dca01dca01dcap-1, 0x1.d92f2231e7f8ap-1, 0x1.d5cac807572b2p-1,
    0x1.d272ca3fc5b1ap-1, 0x1.cf26e5c44bfc6p-1, 0x1.cbe6d9601cbe7p-1, 0x1.c8b265afb8a42p-1,
    0x1.c5894d10d4986p-1, 0x1.c26b5392ea01cp-1, 0x1.bf583ee868d8bp-1, 0x1.bc4fd65883e7bp-1,
    0x1.b951e2b18ff23p-1, 0x1.b65e2e3beee05p-1, 0x1.b37484ad806cep-1, 0x1.b094b31d922a4p-1,
    0x1.adbe87f94905ep-1, 0x1.aaf1d2f87ebfdp-1, 0x1.a82e65130e159p-1, 0x1.a574107688a4ap-1,
    0x1.a2c2a87c51ca0p-1, 0x1.a01a01a01a01ap-1, 0x1.9d79f176b682dp-1, 0x1.9ae24ea5510dap-1,
    0x1.9852f0d8ec0ffp-1, 0x1.95cbb0be377aep-1, 0x1.934c67f9b2ce6p-1, 0x1.90d4f120190d5p-1,
    0x1.8e6527af1373fp-1, 0x1.8bfce8062ff3ap-1, 0x1.899c0f601899cp-1, 0x1.87427bcc092b9p-1,
    0x1.84f00c2780614p-1, 0x1.82a4a0182a4a0p-1, 0x1.8060180601806p-1, 0x1.7e225515a4f1dp-1,
    0x1.7beb3922e017cp-1, 0x1.79baa6bb6398bp-1, 0x1.77908119ac60dp-1, 0x1.756cac201756dp-1,
    0x1.734f0c541fe8dp-1, 0x1.713786d9c7c09p-1, 0x1.6f26016f26017p-1, 0x1.6d1a62681c861p-1,
    0x1.6b1490aa31a3dp-1, 0x1.691473a88d0c0p-1, 0x1.6719f3601671ap-1, 0x1.6524f853b4aa3p-1,
    0x1.63356b88ac0dep-1, 0x1.614b36831ae94p-1, 0x1.5f66434292dfcp-1, 0x1.5d867c3ece2a5p-1,
    0x1.5babcc647fa91p-1, 0x1.59d61f123ccaap-1, 0x1.5805601580560p-1, 0x1.56397ba7c52e2p-1,
    0x1.54725e6bb82fep-1, 0x1.52aff56a8054bp-1, 0x1.50f22e111c4c5p-1, 0x1.4f38f62dd4c9bp-1,
    0x1.4d843bedc2c4cp-1, 0x1.4bd3edda68fe1p-1, 0x1.4a27fad76014ap-1, 0x1.4880522014880p-1,
    0x1.46dce34596066p-1, 0x1.453d9e2c776cap-1, 0x1.43a2730abee4dp-1, 0x1.420b5265e5951p-1,
    0x1.40782d10e6566p-1, 0x1.3ee8f42a5af07p-1, 0x1.3d5d991aa75c6p-1, 0x1.3bd60d9232955p-1,
    0x1.3a524387ac822p-1, 0x1.38d22d366088ep-1, 0x1.3755bd1c945eep-1, 0x1.35dce5f9f2af8p-1,
    0x1.34679ace01346p-1, 0x1.32f5ced6a1dfap-1, 0x1.3187758e9ebb6p-1, 0x1.301c82ac40260p-1,
    0x1.2eb4ea1fed14bp-1, 0x1.2d50a012d50a0p-1, 0x1.2bef98e5a3711p-1, 0x1.2a91c92f3c105p-1,
    0x1.293725bb804a5p-1, 0x1.27dfa38a1ce4dp-1, 0x1.268b37cd60127p-1, 0x1.2539d7e9177b2p-1,
    0x1.23eb79717605bp-1, 0x1.22a0122a0122ap-1, 0x1.21579804855e6p-1, 0x1.2012012012012p-1,
    0x1.1ecf43c7fb84cp-1, 0x1.1d8f5672e4abdp-1, 0x1.1c522fc1ce059p-1, 0x1.1b17c67f2bae3p-1,
    0x1.19e0119e0119ep-1, 0x1.18ab083902bdbp-1, 0x1.1778a191bd684p-1, 0x1.1648d50fc3201p-1,
    0x1.151b9a3fdd5c9p-1, 0x1.13f0e8d344724p-1, 0x1.12c8b89edc0acp-1, 0x1.11a3019a74826p-1,
    0x1.107fbbe011080p-1, 0x1.0f5edfab325a2p-1, 0x1.0e40655826011p-1, 0x1.0d24456359e3ap-1,
    0x1.0c0a7868b4171p-1, 0x1.0af2f722eecb5p-1, 0x1.09ddba6af8360p-1, 0x1.08cabb37565e2p-1,
    0x1.07b9f29b8eae2p-1, 0x1.06ab59c7912fbp-1, 0x1.059eea0727586p-1, 0x1.04949cc1664c5p-1,
    0x1.038c6b78247fcp-1, 0x1.02864fc7729e9p-1, 0x1.0182436517a37p-1, 0x1.0080402010080p-1,
};
constexpr double kLogC[128] = {
    0x1.ff00aa2b10ba0p-9, 0x1.7dc475f810a69p-7, 0x1.3cea44346a584p-6, 0x1.b9fc027af919ap-6,
    0x1.1b0d98923d97fp-5, 0x1.58a5bafc8e4d3p-5, 0x1.95c830ec8e3f2p-5, 0x1.d276b8adb0b56p-5,
    0x1.075983598e471p-4, 0x1.253f62f0a1417p-4, 0x1.42edcbea646eep-4, 0x1.60658a93750c4p-4,
    0x1.7da766d7b12d0p-4, 0x1.9ab42462033aep-4, 0x1.b78c82bb0eda0p-4, 0x1.d4313d66cb35dp-4,
    0x1.f0a30c01162a4p-4, 0x1.0671512ca596fp-3, 0x1.14785846742acp-3, 0x1.2266f190a5acdp-3,
    0x1.303d718e47fd5p-3, 0x1.3dfc2b0ecc62ap-3, 0x1.4ba36f39a55e5p-3, 0x1.59338d9982085p-3,
    0x1.66acd4272ad51p-3, 0x1.740f8f54037a3p-3, 0x1.815c0a14357e9p-3, 0x1.8e928de886d41p-3,
    0x1.9bb362e7dfb85p-3, 0x1.a8becfc882f19p-3, 0x1.b5b519e8fb5a6p-3, 0x1.c2968558c18c2p-3,
    0x1.cf6354e09c5ddp-3, 0x1.dc1bca0abec7bp-3, 0x1.e8c0252aa5a60p-3, 0x1.f550a564b7b37p-3,
    0x1.00e6c45ad501dp-2, 0x1.071b85fcd590dp-2, 0x1.0d46b579ab74bp-2, 0x1.136870293a8b0p-2,
    0x1.1980d2dd4236fp-2, 0x1.1f8ff9e48a2f3p-2, 0x1.2596010df763ap-2, 0x1.2b9303ab89d25p-2,
    0x1.31871c9544185p-2, 0x1.3772662bfd85cp-2, 0x1.3d54fa5c1f710p-2, 0x1.432ef2a04e813p-2,
    0x1.49006804009d0p-2, 0x1.4ec9732600269p-2, 0x1.548a2c3add263p-2, 0x1.5a42ab0f4cfe2p-2,
    0x1.5ff3070a793d4p-2, 0x1.659b57303e1f2p-2, 0x1.6b3bb2235943dp-2, 0x1.70d42e2789236p-2,
    0x1.7664e1239dbcfp-2, 0x1.7bede0a37afbfp-2, 0x1.816f41da0d495p-2, 0x1.86e919a330ba1p-2,
    0x1.8c5b7c858b48bp-2, 0x1.91c67eb45a83ep-2, 0x1.972a341135159p-2, 0x1.9c86b02dc0862p-2,
    0x1.a1dc064d5b995p-2, 0x1.a72a4966bd9e9p-2, 0x1.ac718c258b0e5p-2, 0x1.b1b1e0ebdfc5ap-2,
    0x1.b6eb59d3cf35cp-2, 0x1.bc1e08b0dad0ap-2, 0x1.c149ff115f027p-2, 0x1.c66f4e3ff6ff9p-2,
    0x1.cb8e0744d7acap-2, 0x1.d0a63ae721e64p-2, 0x1.d5b7f9ae2c684p-2, 0x1.dac353e2c5955p-2,
    0x1.dfc859906d5b5p-2, 0x1.e4c71a8687704p-2, 0x1.e9bfa659861f5p-2, 0x1.eeb20c640ddf3p-2,
    0x1.f39e5bc811e5dp-2, 0x1.f884a36fe9ec1p-2, 0x1.fd64f20f61571p-2, 0x1.011fab125ff8ap-1,
    0x1.0389eefce633cp-1, 0x1.05f14bd26459cp-1, 0x1.0855c884b450ep-1, 0x1.0ab76bece14d2p-1,
    0x1.0d163ccb9d6b8p-1, 0x1.0f7241c9b497dp-1, 0x1.11cb81787ccf8p-1, 0x1.1422025243d45p-1,
    0x1.1675cababa60ep-1, 0x1.18c6e0ff5cf07p-1, 0x1.1b154b57da29ep-1, 0x1.1d610fe677003p-1,
    0x1.1faa34b87094cp-1, 0x1.21f0bfc65beecp-1, 0x1.2434b6f483934p-1, 0x1.26762013430e0p-1,
    0x1.28b500df60783p-1, 0x1.2af15f02640acp-1, 0x1.2d2b4012edc9dp-1, 0x1.2f62a99509546p-1,
    0x1.3197a0fa7fe6ap-1, 0x1.33ca2ba328994p-1, 0x1.35fa4edd36ea0p-1, 0x1.38280fe58797fp-1,
    0x1.3a5373e7ebdf9p-1, 0x1.3c7c7fff73206p-1, 0x1.3ea33936b2f5bp-1, 0x1.40c7a4880dceap-1,
    0x1.42e9c6ddf80bfp-1, 0x1.4509a5133bb0ap-1, 0x1.472743f33aaadp-1, 0x1.4942a83a2fc07p-1,
    0x1.4b5bd6956e273p-1, 0x1.4d72d3a39fd01p-1, 0x1.4f87a3f5026e9p-1, 0x1.519a4c0ba3446p-1,
    0x1.53aad05b99b7cp-1, 0x1.55b9354b40bcep-1, 0x1.57c57f336f191p-1, 0x1.59cfb25fae87fp-1,
    0x1.5bd7d30e71c73p-1, 0x1.5ddde57149923p-1, 0x1.5fe1edad18919p-1, 0x1.61e3efda46467p-1,
};
// 2^(i/64).
constexpr double kTwoTo[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};
constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr double kStepHi = 0x1.62e42fe000000p-7, kStepLo = 0x1.f473de6af278fp-36;  // ln 2 / 64, split
constexpr double kStepsPerUnit = 0x1.71547652b82fep+6;                             // 64 / ln 2

// kLanes powers side by side (one value's steps wait on each other; several keep the processor's units
// busy). ok[l] is 0 where lane l has no answer.
constexpr int kLanes = 4;

void powNear(const double* x, double p, double* out, uint8_t* ok) {
  double z[kLanes], lnk[kLanes], t[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    uint64_t bits;
    std::memcpy(&bits, &x[l], 8);
    const int32_t field = int32_t((bits >> 52) & 0x7FF);
    ok[l] = !(bits >> 63) && field != 0 && field != 0x7FF;
    const uint32_t i = uint32_t(bits >> 45) & 127;
    bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
    double m;
    std::memcpy(&m, &bits, 8);
    z[l] = m * kInverseC[i] - 1.0;
    lnk[l] = double(field - 1023) * kLn2 + kLogC[i];
  }
  for (int l = 0; l < kLanes; ++l) {
    const double v = z[l];
    const double lnz = v * (1.0 + v * (-0.5 + v * (1.0 / 3 + v * (-0.25 + v * 0.2))));
    t[l] = p * (lnk[l] + lnz);
    if (!(t[l] > -700.0 && t[l] < 700.0)) ok[l] = 0, t[l] = 0;
  }
  for (int l = 0; l < kLanes; ++l) {
    // The sum with 1.5 * 2^52 rounds to the nearest whole number.
    const double steps = (t[l] * kStepsPerUnit + 0x1.8p52) - 0x1.8p52;
    const int32_t j = int32_t(steps);  // |steps| < 2^16: a 32-bit conversion, which SSE2 has in both widths
    const double r = (t[l] - steps * kStepHi) - steps * kStepLo;
    const double er = 1.0 + r * (1.0 + r * (0.5 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120)))));
    const uint64_t scale = uint64_t(int64_t(j >> 6) + 1023) << 52;
    double two;
    std::memcpy(&two, &scale, 8);
    out[l] = kTwoTo[j & 63] * er * two;
  }
}

// The float of `d` when every value within `slack` of it rounds to that float (rounding keeps order);
// false when they might not, or when either is not finite.
bool sureFloat(double d, double slack, float* out) {
  if (!(std::fabs(d) < 1e30) || !(slack < 1.0)) return false;
  const float lo = float(d - slack), hi = float(d + slack);
  uint32_t a, b;
  std::memcpy(&a, &lo, 4);
  std::memcpy(&b, &hi, 4);
  if (a != b) return false;  // also -0 and +0
  *out = lo;
  return true;
}

// What applyGamma (Inverse false) or applyInverseGamma gives for v, computed with the power from
// powNear where that is sure to give the same float: `power` must come from the argument that the
// exact function takes to std::pow. The slack bounds how far the double rounded to a float moves when
// the power moves by kNearPow of itself, with room for the rounding of each operation after the power.
template <bool Inverse>
bool finishNear(const Gamma& p, double power, float* out) {
  if constexpr (Inverse) {
    const double d = 255.0 * ((power - p.b) / p.a);
    const double slack =
        255.0 / std::fabs(p.a) * (kNearPow * std::fabs(power) + 0x1p-50 * (std::fabs(power) + std::fabs(p.b))) +
        0x1p-50 * std::fabs(d);
    return sureFloat(d, slack, out);
  } else {
    const double d = 255.0 * (power + p.e);
    const double slack =
        255.0 * (kNearPow * std::fabs(power) + 0x1p-50 * (std::fabs(power) + std::fabs(p.e))) + 0x1p-50 * std::fabs(d);
    return sureFloat(d, slack, out);
  }
}

template <bool Inverse>
float applyExact(const Gamma& p, float v) {
  return Inverse ? applyInverseGamma(p, v) : applyGamma(p, v);
}

// The argument of std::pow in the exact function for v, or false where v takes the other branch.
template <bool Inverse>
bool powerArgument(const Gamma& p, float v, double* argument) {
  if constexpr (Inverse) {
    const double y = double(v) / 255.0;
    if (y < p.c * p.d + p.f || p.g == 0 || p.a == 0) return false;
    *argument = y - p.e;
  } else {
    const double x = double(v) / 255.0;
    if (x < p.d) return false;
    *argument = p.a * x + p.b;
  }
  return true;
}

template <bool Inverse>
double exponentOf(const Gamma& p) {
  return Inverse ? 1.0 / p.g : p.g;
}

// One value (v already sane).
template <bool Inverse>
float applyNear(const Gamma& p, float v) {
  double argument[kLanes] = {1.0, 1.0, 1.0, 1.0}, power[kLanes];
  uint8_t ok[kLanes];
  if (!powerArgument<Inverse>(p, v, &argument[0])) return applyExact<Inverse>(p, v);
  powNear(argument, exponentOf<Inverse>(p), power, ok);
  float r;
  return ok[0] && finishNear<Inverse>(p, power[0], &r) ? r : applyExact<Inverse>(p, v);
}

// `count` values `stride` floats apart, in place, kLanes powers at a time.
template <bool Inverse>
void applyNearRun(const Gamma& p, float* data, size_t stride, size_t count) {
  const double exponent = exponentOf<Inverse>(p);
  size_t j = 0;
  while (j < count) {
    double argument[kLanes] = {1.0, 1.0, 1.0, 1.0}, power[kLanes];
    uint8_t ok[kLanes];
    float* at[kLanes];
    float value[kLanes];
    int lanes = 0;
    for (; lanes < kLanes && j < count; ++j) {
      float* e = data + j * stride;
      const float v = sane(*e);
      if (!powerArgument<Inverse>(p, v, &argument[lanes])) {
        *e = applyExact<Inverse>(p, v);
        continue;
      }
      at[lanes] = e;
      value[lanes] = v;
      ++lanes;
    }
    for (int l = lanes; l < kLanes; ++l) argument[l] = 1.0;
    powNear(argument, exponent, power, ok);
    for (int l = 0; l < lanes; ++l) {
      float r;
      *at[l] = ok[l] && finishNear<Inverse>(p, power[l], &r) ? r : applyExact<Inverse>(p, value[l]);
    }
  }
}

// Rows lo and lo + 1 bracket the key on `block` (scaled by s), lo never past samples - 2.
int32_t search(const Column& c, int32_t n, int32_t block, double s, double v) {
  int32_t lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    const int32_t mid = (lo + hi) / 2;
    if (v < s * c.at(mid, block))
      hi = mid;
    else
      lo = mid;
  }
  return lo;
}

struct Point {
  double x, y;
};

// Halves the piece P0..P3 toward the value; `onX` keys on x (result y) or on s * y (result x).
double halve(Point p0, Point p1, Point p2, Point p3, double v, bool onX, double s) {
  Point m{0, 0};
  for (int i = 0; i < kMaxHalvings; ++i) {
    m = {(p0.x + 3 * p1.x + 3 * p2.x + p3.x) / 8, (p0.y + 3 * p1.y + 3 * p2.y + p3.y) / 8};
    const bool right = onX ? m.x <= v : s * m.y <= s * v;
    if (right) {
      const Point q1{(p1.x + 2 * p2.x + p3.x) / 4, (p1.y + 2 * p2.y + p3.y) / 4};
      const Point q2{(p2.x + p3.x) / 2, (p2.y + p3.y) / 2};
      p0 = m;
      p1 = q1;
      p2 = q2;
    } else {
      const Point q1{(p0.x + p1.x) / 2, (p0.y + p1.y) / 2};
      const Point q2{(p0.x + 2 * p1.x + p2.x) / 4, (p0.y + 2 * p1.y + p2.y) / 4};
      p1 = q1;
      p2 = q2;
      p3 = m;
    }
    const double gap = onX ? std::fabs(p0.y - p3.y) : std::fabs(p0.x - p3.x);
    if (gap <= kBezierClose) break;
  }
  return onX ? m.y : m.x;
}

float evalBezier(const Column& c, int32_t n, float value) {
  if (n < 1) return value;
  if (n < 2) return c.at(0, 1);
  const double v = value;
  const int32_t lo = search(c, n, 0, 1.0, v), hi = lo + 1;
  const double xl = c.at(lo, 0), xh = c.at(hi, 0);
  if (v <= xl || xh <= xl) return c.at(lo, 1);
  if (v >= xh) return c.at(hi, 1);
  return float(halve({xl, c.at(lo, 1)}, {c.at(lo, 4), c.at(lo, 5)}, {c.at(hi, 2), c.at(hi, 3)}, {xh, c.at(hi, 1)}, v,
                     true, 1.0));
}

float evalInverseBezier(const Column& c, int32_t n, float value) {
  if (n < 1) return value;
  if (n < 2) return c.at(0, 0);
  const double s = c.at(0, 1) < c.at(n - 1, 1) ? 1.0 : -1.0;
  const double v = value;
  const int32_t lo = search(c, n, 1, s, s * v), hi = lo + 1;
  const double yl = s * c.at(lo, 1), yh = s * c.at(hi, 1);
  if (s * v <= yl || yh <= yl) return c.at(lo, 0);
  if (yh <= s * v) return c.at(hi, 0);
  return float(halve({c.at(lo, 0), c.at(lo, 1)}, {c.at(lo, 4), c.at(lo, 5)}, {c.at(hi, 2), c.at(hi, 3)},
                     {c.at(hi, 0), c.at(hi, 1)}, v, false, s));
}

float evalCubicSpline(const Column& c, int32_t n, float value) {
  if (n < 1) return value;
  if (n < 2) return c.at(0, 1);
  const double v = value;
  const int32_t lo = search(c, n, 0, 1.0, v), hi = lo + 1;
  const double xl = c.at(lo, 0), xh = c.at(hi, 0);
  if (v <= xl || xh <= xl) return c.at(lo, 1);
  if (v >= xh) return c.at(hi, 1);
  const double h = xh - xl, A = (xh - v) / h, B = (v - xl) / h;
  return float(A * c.at(lo, 1) + B * c.at(hi, 1) +
               ((A * A * A - A) * c.at(lo, 2) + (B * B * B - B) * c.at(hi, 2)) * h * h / 6.0);
}

float evalSpline(const Column& c, int32_t n, int32_t order, float value) {
  if (n < 1) return value;
  const double v = value;
  const int32_t lo = n < 2 ? 0 : search(c, n, 0, 1.0, v);
  const double t = v - c.at(lo, 0);
  double sum = 0;
  for (int32_t k = order; k >= 1; --k) sum = sum / k * t + c.at(lo, k);
  return float(sum);
}

// Channel i of a curve set on one value: what `evaluate` writes for that channel.
template <int Kind>
float evaluateOne(const cmmCurves* cs, int32_t i, float value) {
  const int32_t ch = int32_t(cs->head.element.inputs);
  const int32_t n = cs->samples;
  const Column col{static_cast<const float*>(cs->table.data), cs->table.channels, ch, i};
  const float v = sane(value);
  float r = v;
  if constexpr (Kind == 0) r = evalLinear(col, n, v);
  if constexpr (Kind == 1) r = evalInverseLinear(col, n, v);
  if constexpr (Kind == 2) r = evalGamma(col, n, v);
  if constexpr (Kind == 3) r = evalInverseGamma(col, n, v);
  if constexpr (Kind == 4) r = evalBezier(col, n, v);
  if constexpr (Kind == 5) r = evalInverseBezier(col, n, v);
  if constexpr (Kind == 6) r = evalCubicSpline(col, n, v);
  if constexpr (Kind == 8) r = evalSpline(col, n, ch ? cs->table.channels / ch - 1 : 0, v);
  return r;
}

template <int Kind>
constexpr int32_t kBlocks = (Kind == 4 || Kind == 5) ? 6 : Kind == 6 ? 3 : 1;

template <int Kind>
void evaluateKind(cmmHandle*, cmmHandle* element, void*, uint32_t inCount, const float* in, uint32_t, float* out) {
  auto* cs = static_cast<cmmCurves*>(element->payload);
  const int32_t ch = int32_t(cs->head.element.inputs);
  const int32_t count = int32_t(inCount) < ch ? int32_t(inCount) : ch;
  // A table narrower than its kind's rows (a kind swapped in by inversion) evaluates nothing.
  if (int64_t(cs->table.channels) < int64_t(kBlocks<Kind>) * ch) return;
  for (int32_t i = 0; i < count; ++i) out[i] = evaluateOne<Kind>(cs, i, in[i]);
}

// Many vectors in place, channel by channel. Sampled curves are cheap enough to evaluate every time;
// the others remember the results of the values they met (a grid has few distinct coordinates per
// axis), keyed by the value's bits, so every result is the one `evaluate` gives.
template <int Kind>
void evaluateManyKind(cmmCurves* cs, uint32_t inCount, float* data, size_t stride, size_t vectors) {
  const int32_t ch = int32_t(cs->head.element.inputs);
  const int32_t count = int32_t(inCount) < ch ? int32_t(inCount) : ch;
  if (int64_t(cs->table.channels) < int64_t(kBlocks<Kind>) * ch) return;
  constexpr bool remember = Kind != 0;
  constexpr uint32_t kSlots = 256;
  uint32_t keys[kSlots];
  float values[kSlots];
  uint8_t used[kSlots];
  for (int32_t i = 0; i < count; ++i) {
    if constexpr (remember) std::memset(used, 0, sizeof used);
    // The parametric kinds read their parameters once per channel here, not once per value.
    Gamma params;
    if constexpr (Kind == 2 || Kind == 3)
      params = gammaOf(Column{static_cast<const float*>(cs->table.data), cs->table.channels, ch, i}, cs->samples);
    auto one = [&](float v) {
      if constexpr (Kind == 2) return kOwnPowers ? applyNear<false>(params, sane(v)) : applyGamma(params, sane(v));
      else if constexpr (Kind == 3)
        return kOwnPowers ? applyNear<true>(params, sane(v)) : applyInverseGamma(params, sane(v));
      else return evaluateOne<Kind>(cs, i, v);
    };
    float* p = data + i;
    // A channel whose values seldom repeat (the outputs of a matrix, say) stops looking them up.
    bool remembering = remember;
    uint32_t looked = 0, hits = 0;
    for (size_t j = 0; j < vectors; ++j, p += stride) {
      if (remembering) {
        uint32_t bits;
        std::memcpy(&bits, p, 4);
        const uint32_t slot = (bits * 0x9E3779B1u) >> 24;
        if (++looked == 256 && hits < 32) {
          remembering = false;
          if constexpr ((Kind == 2 || Kind == 3) && kOwnPowers) {
            applyNearRun<Kind == 3>(params, p, stride, vectors - j);
            break;
          }
        }
        if (used[slot] && keys[slot] == bits) {
          ++hits;
          *p = values[slot];
          continue;
        }
        const float r = one(*p);
        used[slot] = 1, keys[slot] = bits, values[slot] = r;
        *p = r;
      } else {
        *p = one(*p);
      }
    }
  }
}

// Kinds 7 and 9 evaluate nothing: in a serial pipeline their values pass through.
void evaluateNothing(cmmHandle*, cmmHandle*, void*, uint32_t, const float*, uint32_t, float*) {}

constexpr cmmEvaluateFn kEvaluators[10] = {evaluateKind<0>, evaluateKind<1>, evaluateKind<2>, evaluateKind<3>,
                                           evaluateKind<4>, evaluateKind<5>, evaluateKind<6>, evaluateNothing,
                                           evaluateKind<8>, evaluateNothing};

void curvesReset(cmmHandle*, cmmHandle* h) {
  cmmCurves* cs = curvesOf(h);
  if (!cs) return;
  auto* t = static_cast<float*>(cs->table.data);
  const int32_t w = cs->table.channels, n = cs->samples;
  for (int32_t r = 0; r < n; ++r) {
    const float v = n > 1 ? float(r) * 255.0f / float(n - 1) : 0.0f;
    for (int32_t j = 0; j < w; ++j) t[r * w + j] = v;
  }
}

void curvesRebase(cmmHandle*, cmmHandle* h) {
  auto* cs = static_cast<cmmCurves*>(h->payload);
  cs->table.data = cs + 1;
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &cs->head.ops;
  slots[CMM_SLOT_ELEMENT] = &cs->head.element;
}

// Builds a curve set whose rows are `width` values wide.
void build(cmmHandle* ctx, cmmHandle* h, uint32_t channels, int32_t samples, uint32_t kind, int32_t width,
           const cmmBuffer* table) {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_CURVES);
  const int32_t bytes = cmmBufferSizeFor(ctx, width, samples, CMM_TYPE_FLOAT32, 0);
  if (bytes < 0 || uint64_t(bytes) + sizeof(cmmCurves) > UINT32_MAX) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* cs = static_cast<cmmCurves*>(cmmHandleAlloc(ctx, h, uint32_t(sizeof(cmmCurves) + size_t(bytes))));
  if (!cs) return;
  cs->kind = kind;
  cs->samples = samples;
  cs->table = {width, samples, CMM_TYPE_FLOAT32, 0, nullptr};
  cs->head.ops.reset = curvesReset;
  cs->head.ops.rebase = curvesRebase;
  cs->head.element.inputs = channels;
  cs->head.element.outputs = channels;
  cs->head.element.evaluate = kind < 10 ? kEvaluators[kind] : nullptr;
  curvesRebase(ctx, h);
  if (table)
    cmmBufferConvert(ctx, table, &cs->table);
  else
    curvesReset(ctx, h);
}

int32_t rowWidth(uint32_t channels, uint32_t kind, uint32_t order, int32_t* width) {
  uint64_t blocks = 1;
  if (kind == 4 || kind == 5)
    blocks = 6;
  else if (kind == 6 || kind == 7)
    blocks = 3;
  else if (kind == 8 || kind == 9)
    blocks = uint64_t(order) + 1;
  const uint64_t w = blocks * channels;
  if (w > uint64_t(INT32_MAX)) return 0;
  *width = int32_t(w);
  return 1;
}

void prepareBezier(cmmCurves* cs) {
  const int32_t ch = int32_t(cs->head.element.inputs), n = cs->samples, w = cs->table.channels;
  if (n < 2) return;
  auto* t = static_cast<float*>(cs->table.data);
  for (int32_t i = 0; i < ch; ++i) {
    auto at = [&](int32_t r, int32_t b) -> float& { return t[r * w + b * ch + i]; };
    auto point = [&](int32_t r) { return Point{at(r, 0), at(r, 1)}; };
    auto set = [&](int32_t r, Point cin, Point cout) {
      at(r, 2) = float(cin.x);
      at(r, 3) = float(cin.y);
      at(r, 4) = float(cout.x);
      at(r, 5) = float(cout.y);
    };
    set(0, point(0), point(0));
    for (int32_t r = 1; r < n - 1; ++r) {
      const Point p = point(r - 1), P = point(r), q = point(r + 1);
      const Point cin{P.x - (P.x - p.x) / 3, P.y - (P.y - p.y) / 3};
      const Point cout{P.x + (q.x - P.x) / 3, P.y + (q.y - P.y) / 3};
      const double A = (cin.x - P.x) * (cin.x - P.x) + (cin.y - P.y) * (cin.y - P.y);
      const double F = A + (cout.x - P.x) * (cout.x - P.x) + (cout.y - P.y) * (cout.y - P.y);
      Point D{0, 0};
      if (F != 0) D = {(cout.x - cin.x) * A / F, (cout.y - cin.y) * A / F};
      Point ci{P.x - D.x, P.y - D.y};
      Point co{cout.x + (P.x - D.x - cin.x), cout.y + (P.y - D.y - cin.y)};
      // Pull a control point along its line through P to a limit.
      auto pullX = [&](Point& c, double x) {
        const double k = (x - P.x) / (c.x - P.x);
        c = {x, P.y + (c.y - P.y) * k};
      };
      auto pullY = [&](Point& c, double y) {
        const double k = (y - P.y) / (c.y - P.y);
        c = {P.x + (c.x - P.x) * k, y};
      };
      if (ci.x < p.x && ci.x != P.x) pullX(ci, p.x);
      if (co.x > q.x && co.x != P.x) pullX(co, q.x);
      for (Point* c : {&ci, &co}) {
        if (c->y < 0 && c->y != P.y) pullY(*c, 0);
        if (c->y > 255 && c->y != P.y) pullY(*c, 255);
      }
      set(r, ci, co);
    }
    const Point last{255, at(n - 1, 1)};
    set(n - 1, last, last);
  }
}

void prepareSpline(cmmHandle* ctx, cmmCurves* cs, bool inverse) {
  const int32_t ch = int32_t(cs->head.element.inputs), n = cs->samples, w = cs->table.channels;
  // The second derivatives go into block 2, which a table of fewer blocks does not have.
  if (n < 1 || w < 3 * ch || ch == 0) return;
  auto* t = static_cast<float*>(cs->table.data);
  auto* u = static_cast<double*>(cmmMalloc(ctx, sizeof(double) * size_t(n)));
  if (!u) return;
  auto* y2 = static_cast<double*>(cmmMalloc(ctx, sizeof(double) * size_t(n)));
  if (!y2) {
    cmmFree(ctx, u);
    return;
  }
  const int32_t xb = inverse ? 1 : 0, yb = inverse ? 0 : 1;
  for (int32_t i = 0; i < ch; ++i) {
    auto X = [&](int32_t r) { return double(t[r * w + xb * ch + i]); };
    auto Y = [&](int32_t r) { return double(t[r * w + yb * ch + i]); };
    y2[0] = u[0] = 0;
    for (int32_t r = 1; r < n - 1; ++r) {
      const double sig = (X(r) - X(r - 1)) / (X(r + 1) - X(r - 1));
      const double p = sig * y2[r - 1] + 2;
      y2[r] = (sig - 1) / p;
      u[r] = (6 * ((Y(r + 1) - Y(r)) / (X(r + 1) - X(r)) - (Y(r) - Y(r - 1)) / (X(r) - X(r - 1))) /
                  (X(r + 1) - X(r - 1)) -
              sig * u[r - 1]) /
             p;
    }
    y2[n - 1] = 0;
    for (int32_t k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
    for (int32_t r = 0; r < n; ++r) t[r * w + 2 * ch + i] = float(y2[r]);
  }
  cmmFree(ctx, y2);
  cmmFree(ctx, u);
}

}  // namespace

void cmmCurveSetCreate(cmmHandle* ctx, cmmHandle* h, uint32_t channels, int32_t samples, uint32_t kind,
                       const cmmBuffer* table) noexcept {
  if (channels > uint32_t(INT32_MAX)) {
    cmmHandleInit(ctx, h, CMM_OBJ_CURVES);
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  build(ctx, h, channels, samples, kind <= 3 ? kind : 0, int32_t(channels), table);
  if (h->payload && kind > 3) {
    // Kinds past 3 belong to the parametric constructor: no evaluation here.
    auto* cs = static_cast<cmmCurves*>(h->payload);
    cs->kind = kind;
    cs->head.element.evaluate = nullptr;
  }
}

void cmmCurveSetCreateParametric(cmmHandle* ctx, cmmHandle* h, uint32_t channels, int32_t samples, uint32_t kind,
                                 uint32_t order, const cmmBuffer* table) noexcept {
  if (kind <= 3) {
    cmmCurveSetCreate(ctx, h, channels, samples, kind, table);
    return;
  }
  int32_t width;
  if (!rowWidth(channels, kind, order, &width)) {
    cmmHandleInit(ctx, h, CMM_OBJ_CURVES);
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  build(ctx, h, channels, samples, 0, width, table);
  if (cmmFailed(ctx) || !h->payload) return;
  auto* cs = static_cast<cmmCurves*>(h->payload);
  cs->kind = kind;
  cs->head.element.evaluate = kind < 10 ? kEvaluators[kind] : nullptr;
  cmmCurveSetPrepare(ctx, h);
  if (cmmFailed(ctx)) {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, h);
    cmmHandleInit(ctx, h, CMM_OBJ_CURVES);
    cmmRaise(ctx, code);
  }
}

bool cmmCurveSetEvaluateMany(cmmHandle* curves, uint32_t inCount, float* data, size_t stride, size_t count) noexcept {
  cmmCurves* cs = curvesOf(curves);
  if (!cs || cs->kind > 9 || cs->head.element.evaluate != kEvaluators[cs->kind]) return false;
  switch (cs->kind) {
    case 0: evaluateManyKind<0>(cs, inCount, data, stride, count); break;
    case 1: evaluateManyKind<1>(cs, inCount, data, stride, count); break;
    case 2: evaluateManyKind<2>(cs, inCount, data, stride, count); break;
    case 3: evaluateManyKind<3>(cs, inCount, data, stride, count); break;
    case 4: evaluateManyKind<4>(cs, inCount, data, stride, count); break;
    case 5: evaluateManyKind<5>(cs, inCount, data, stride, count); break;
    case 6: evaluateManyKind<6>(cs, inCount, data, stride, count); break;
    case 8: evaluateManyKind<8>(cs, inCount, data, stride, count); break;
    default: break;  // 7 and 9 evaluate nothing
  }
  return true;
}

cmmBuffer* cmmCurveSetTable(cmmHandle*, cmmHandle* curves) noexcept {
  cmmCurves* cs = curvesOf(curves);
  return cs ? &cs->table : nullptr;
}

void cmmCurveSetPrepare(cmmHandle* ctx, cmmHandle* curves) noexcept {
  cmmCurves* cs = curvesOf(curves);
  if (!cs) return;
  switch (cs->kind) {
    case 4:
    case 5:
      if (cs->table.channels >= 6 * int32_t(cs->head.element.inputs)) prepareBezier(cs);
      break;
    case 6:
    case 8:
      prepareSpline(ctx, cs, false);
      break;
    case 7:
    case 9:
      prepareSpline(ctx, cs, true);
      break;
    default:
      break;
  }
}

void cmmCurveSetInvert(cmmHandle*, cmmHandle* curves) noexcept {
  cmmCurves* cs = curvesOf(curves);
  if (!cs || cs->kind > 9) return;
  cs->kind ^= 1;
  cs->head.element.evaluate = kEvaluators[cs->kind];
}
