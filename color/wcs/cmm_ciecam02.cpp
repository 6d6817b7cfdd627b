// CIECAM02 forward and inverse between encoded XYZ and encoded Jab. The hue enters only through cos h and
// sin h: no hue angle, quadrature, brightness, colourfulness or saturation is computed.
#include "color/wcs/cmm_ciecam02.h"

#include <cmath>

// Decoded by 200/255, the white is about 96.42, 100, 82.49.
const cmmCam02Viewing kCmmCam02Default = {{122.9355f, 127.5f, 105.17474f}, 63.66f, 1.0f, -1.0f, 20.0f};

namespace {

// Indexed row first, for products with column vectors.
struct M3 {
  double m[3][3];
};

constexpr M3 kCat02 = {{{0.7328, 0.4296, -0.1624}, {-0.7036, 1.6975, 0.0061}, {0.0030, 0.0136, 0.9834}}};
constexpr M3 kCat02Inv = {{{1.0961238208, -0.2788690002, 0.1827451794},
                           {0.454369042, 0.4735331543, 0.0720978037},
                           {-0.0096276087, -0.0056980312, 1.01532564}}};
constexpr M3 kHpe = {{{0.38971, 0.68898, -0.07868}, {-0.22981, 1.18340, 0.04641}, {0, 0, 1}}};

constexpr M3 product(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

// Adjugate over determinant, so the matrix must not be singular. For kHpe, whose last row is 0, 0,
// 1, the determinant is about 0.62.
constexpr M3 inverse(const M3& a) {
  const auto& m = a.m;
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  M3 r{};
  r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

// The right-hand factor acts first: CAT02 responses return to XYZ, then go to HPE.
constexpr M3 kCat02ToHpe = product(kHpe, kCat02Inv);
constexpr M3 kHpeToCat02 = product(kCat02, inverse(kHpe));

// The input is copied before the first write, so in and out may be the same array.
inline void apply(const M3& a, const double* in, double* out) {
  const double x = in[0], y = in[1], z = in[2];
  for (int i = 0; i < 3; ++i) out[i] = a.m[i][0] * x + a.m[i][1] * y + a.m[i][2] * z;
}

constexpr double kCos2 = -0.4161468365, kSin2 = 0.909297427;

// Built on first use and then shared, which spares callers without parameters the setup on each
// call.
const cmmCam02Block& defaultBlock() {
  static const cmmCam02Block block = [] {
    cmmCam02Block b;
    cmmCam02Setup(&kCmmCam02Default, &b);
    return b;
  }();
  return block;
}

}  // namespace

void cmmCat02(const double* in, double* out) noexcept { apply(kCat02, in, out); }
void cmmCat02Inverse(const double* in, double* out) noexcept { apply(kCat02Inv, in, out); }
void cmmCat02ToHpe(const double* in, double* out) noexcept { apply(kCat02ToHpe, in, out); }
void cmmHpeToCat02(const double* in, double* out) noexcept { apply(kHpeToCat02, in, out); }

// Odd around the rest value 0.1, which x = 0 gives. Where fl * |x| / 100 is 1, t is 1 and the
// result is 400 / 28.13 + 0.1, about 14.32.
double cmmCam02Compress(double fl, double x) noexcept {
  const double t = std::pow(fl * std::fabs(x) / 100.0, 0.42);
  const double sign = x < 0 ? -1.0 : 1.0;
  return sign * 400.0 * t / (t + 27.13) + 0.1;
}

double cmmCam02Expand(double fl, double y) noexcept {
  const double sign = y < 0.1 ? -1.0 : 1.0;
  double u = std::fabs(y - 0.1);
  // Responses approach 400 from below; past 120 from the rest value the expansion is held.
  if (u > 120.0) u = 120.0;
  // Solves the compression for t = 27.13u / (400 - u), which has a pole at u = 400. With u held at
  // 120, t stays at or below about 11.63.
  return sign * (100.0 / fl) * std::pow(27.13 * u / (400.0 - u), 1.0 / 0.42);
}

// The order matters: the surround gives f for D, the background gives n, and the adapted white is
// needed before its responses and A_w.
void cmmCam02Setup(const void* params, cmmCam02Block* b) noexcept {
  const auto* v = params ? static_cast<const cmmCam02Viewing*>(params) : &kCmmCam02Default;
  b->xw = v->white[0] * (200.0 / 255.0);
  b->yw = v->white[1] * (200.0 / 255.0);
  b->zw = v->white[2] * (200.0 / 255.0);
  b->la = v->adapting;
  b->s = v->surround;
  b->d = v->adaptation;
  b->yb = v->background;
  if (b->s >= 0.2) {
    b->c = 0.69, b->f = 1.0, b->nc = 1.0;
  } else if (b->s > 0) {
    b->c = 0.59, b->f = 0.9, b->nc = 0.9;
  } else {
    b->c = 0.525, b->f = 0.8, b->nc = 0.8;
  }
  // With the default L_A of 63.66 and f = 1 this gives D of about 0.912.
  if (b->d < 0) b->d = b->f * (1.0 - std::exp((-b->la - 42.0) / 92.0) / 3.6);
  if (b->yb < 0) {
    b->yb = b->yw / 5.0;
  } else if (b->yb < 0.01) {
    // A background of 0 would make N_bb infinite and every result NaN.
    b->yb = 0.01;
  }
  const double xyzw[3] = {b->xw, b->yw, b->zw};
  double rgbw[3];
  cmmCat02(xyzw, rgbw);
  b->rw = rgbw[0], b->gw = rgbw[1], b->bw = rgbw[2];
  b->k = 1.0 / (5.0 * b->la + 1.0);
  const double k4 = b->k * b->k * b->k * b->k;
  // For the default L_A, k4 is nearly 0 and the cube root term decides: 0.1 * 318.3^(1/3) is about
  // 0.683.
  b->fl = 0.2 * k4 * (5.0 * b->la) + 0.1 * (1.0 - k4) * (1.0 - k4) * std::pow(5.0 * b->la, 1.0 / 3.0);
  b->n = b->yb / b->yw;
  b->nbb = b->ncb = 0.725 * std::pow(b->n, -0.2);
  b->z = 1.48 + std::sqrt(b->n);
  // D blends between no change (factor 1 at D = 0) and full adaptation, where D = 1 brings the
  // white's three responses to Y_w. The white's CAT02 responses must not be 0.
  b->dr = b->d * b->yw / b->rw + 1.0 - b->d;
  b->dg = b->d * b->yw / b->gw + 1.0 - b->d;
  b->db = b->d * b->yw / b->bw + 1.0 - b->d;
  b->rcw = b->dr * b->rw, b->gcw = b->dg * b->gw, b->bcw = b->db * b->bw;
  const double adapted[3] = {b->rcw, b->gcw, b->bcw};
  double hpe[3];
  cmmCat02ToHpe(adapted, hpe);
  b->raw = cmmCam02Compress(b->fl, hpe[0]);
  b->gaw = cmmCam02Compress(b->fl, hpe[1]);
  b->baw = cmmCam02Compress(b->fl, hpe[2]);
  // The same sum as in cmmCam02ForwardBlock, so the adopted white itself yields a ratio of 1 and
  // an encoded J of 255.
  b->aw = (2.0 * b->raw + b->gaw + b->baw / 20.0 - 0.305) * b->nbb;
  b->p = std::pow(1.64 - std::pow(0.29, b->n), 0.73);
  b->cos2 = kCos2;
  b->sin2 = kSin2;
  b->q = std::pow(961.5384615384615 * b->nc * b->ncb, 0.9) * b->p;
  b->cz = b->c * b->z;
  // This is 460 times the product inside q, before its power of 0.9; the inverse needs it in this
  // unraised form.
  b->kk = 5750000.0 * b->nc * b->ncb / 13.0;
  b->nbbOverAw = b->nbb / b->aw;
}

void cmmCam02ForwardBlock(const cmmCam02Block* b, const float* in, float* out) noexcept {
  const double xyz[3] = {in[0] * (200.0 / 255.0), in[1] * (200.0 / 255.0), in[2] * (200.0 / 255.0)};
  double rgb[3], hpe[3];
  cmmCat02(xyz, rgb);
  rgb[0] *= b->dr, rgb[1] *= b->dg, rgb[2] *= b->db;
  cmmCat02ToHpe(rgb, hpe);
  const double ra = cmmCam02Compress(b->fl, hpe[0]), ga = cmmCam02Compress(b->fl, hpe[1]),
               ba = cmmCam02Compress(b->fl, hpe[2]);
  // Equal responses cancel in both differences (11 - 12 + 1 and 1 + 1 - 2), which makes a neutral
  // come out at 0, 0.
  const double a = (11.0 * ra - 12.0 * ga + ba) / 11.0;
  const double bb = (ra + ga - 2.0 * ba) / 9.0;
  const double m = float(std::sqrt(a * a + bb * bb));
  double factor = 0, cosh = 0, sinh = 0;
  // Below the threshold the colour counts as neutral: the direction would be a division by nearly
  // 0.
  if (m > 1e-6) {
    cosh = a / m, sinh = bb / m;
    // m × (cos(h + 2) + 3.8): four times the eccentricity, whose 1/4 is folded into Q.
    const double e = m * (cosh * b->cos2 - sinh * b->sin2 + 3.8);
    const double t = e / (ra + ga + 1.05 * ba);
    // A t that is zero or negative leaves factor at 0, which also keeps the fractional power away
    // from a negative base.
    if (t > 1e-6) factor = std::pow(t, 0.9) * b->q;
  }
  const double r = (2.0 * ra + ga + ba / 20.0 - 0.305) * b->nbbOverAw;
  // J/100 keeps the sign of A/A_w, so darker-than-black inputs come back from the inverse.
  const double j = r >= 0 ? std::pow(r, b->cz) : -std::pow(-r, b->cz);
  out[0] = float(255.0 * j);
  if (!(m > 1e-6)) {
    out[1] = out[2] = 128.0f;
    return;
  }
  const double c = factor * std::sqrt(std::fabs(j));
  out[1] = float(c * cosh + 128.0);
  out[2] = float(c * sinh + 128.0);
}

// Undoes cmmCam02ForwardBlock step by step, solving for the three compressed responses directly
// from a and b instead of going through a hue angle.
void cmmCam02InverseBlock(const cmmCam02Block* b, const float* in, float* out) noexcept {
  const double j = in[0] / 255.0, a = in[1] - 128.0, bb = in[2] - 128.0;
  const double q = a * a + bb * bb;
  double e, w;
  if (q > 0) {
    e = 3.8 * std::sqrt(q) + a * b->cos2 - bb * b->sin2;
    // q is the squared chroma, so this is chroma^(10/9), the inverse of the forward power 0.9.
    w = std::pow(q, 5.0 / 9.0);
  } else {
    e = a * b->cos2 - bb * b->sin2;
    w = q;
  }
  const double aj = std::fabs(j);
  const double v = std::pow(std::sqrt(aj) * b->p, 10.0 / 9.0);
  double achromatic = b->aw * std::pow(aj, 1.0 / b->cz);
  if (j < 0) achromatic = -achromatic;
  // A neutral has three equal responses r with 2r + r + r/20 = 61r/20, hence the factor 20/61. p
  // is that common response.
  const double p = (achromatic / b->nbb + 0.305) * (20.0 / 61.0);
  // tau carries the chromatic part and is 0 for a neutral, which leaves all three responses at p.
  // Its coefficients below cancel in the achromatic sum: 2 * 451 - 891 - 220/20 = 0 for a and 2 *
  // 288 - 261 - 6300/20 = 0 for b, so chroma does not disturb lightness.
  const double tau = w > 0 ? w / (w * (2160.0 * bb + 220.0 * a) + b->kk * e * v) : 0.0;
  const double hpe[3] = {cmmCam02Expand(b->fl, p * (tau * (451.0 * a + 288.0 * bb) + 1.0)),
                         cmmCam02Expand(b->fl, p * (tau * (-891.0 * a - 261.0 * bb) + 1.0)),
                         cmmCam02Expand(b->fl, p * (tau * (-220.0 * a - 6300.0 * bb) + 1.0))};
  double rgb[3], xyz[3];
  cmmHpeToCat02(hpe, rgb);
  // Adaptation is removed in CAT02 space, where the forward direction applied it.
  rgb[0] /= b->dr, rgb[1] /= b->dg, rgb[2] /= b->db;
  cmmCat02Inverse(rgb, xyz);
  for (int i = 0; i < 3; ++i) out[i] = float(xyz[i] * (255.0 / 200.0));
}

// With parameters given, the whole setup runs on each call.
void cmmCam02Forward(cmmHandle*, const float* in, float* out, void* params) noexcept {
  if (!params) return cmmCam02ForwardBlock(&defaultBlock(), in, out);
  cmmCam02Block b;
  cmmCam02Setup(params, &b);
  cmmCam02ForwardBlock(&b, in, out);
}

void cmmCam02Inverse(cmmHandle*, const float* in, float* out, void* params) noexcept {
  if (!params) return cmmCam02InverseBlock(&defaultBlock(), in, out);
  cmmCam02Block b;
  cmmCam02Setup(params, &b);
  cmmCam02InverseBlock(&b, in, out);
}
