// Spectra of 36 bands (380 nm to 730 nm, 10 nm apart) to encoded XYZ and back, under a CIE daylight or a
// given illuminant, for the CIE 1931 2° or the CIE 1964 10° observer.
#include <cmath>

#include "color/wcs/cmm_formulas.h"

namespace {

// Band k stands for 380 + 10k nm, so k = 18 is 560 nm and k = 35 is 730 nm. The tables, the
// illuminant and the reflectance buffers that callers pass in or out all use this indexing and
// must hold this many values.
constexpr int kBands = CMM_SPECTRAL_BANDS;

// CIE daylight basis functions S0, S1, S2 at 380..730 nm (CIE 15:2004, Table T.2, the 10 nm rows).
constexpr double kS0[kBands] = {63.4,  65.8,  94.8,  104.8, 105.9, 96.8, 113.9, 125.6, 125.5, 121.3, 121.3, 113.5,
                                113.1, 110.8, 106.5, 108.8, 105.3, 104.4, 100.0, 96.0, 95.1,  89.1,  90.5,  90.3,
                                88.4,  84.0,  85.1,  81.9,  82.6,  84.9,  81.3, 71.9, 74.3,  76.4,  63.3,  71.7};
// At 560 nm (index 18) S0 is 100 while S1 and S2 are 0, so a daylight spectrum is 100 there
// whatever its weights.
constexpr double kS1[kBands] = {38.5, 35.0, 43.4, 46.3, 43.9, 37.1,  36.7,  35.9,  32.6,  27.9,  24.3,  20.1,
                                16.2, 13.2, 8.6,  6.1,  4.2,  1.9,   0.0,   -1.6,  -3.5,  -3.5,  -5.8,  -7.2,
                                -8.6, -9.5, -10.9, -10.7, -12.0, -14.0, -13.6, -12.0, -13.3, -12.9, -10.6, -11.6};
constexpr double kS2[kBands] = {3.0,  1.2,  -1.1, -0.5, -0.7, -1.2, -2.6, -2.9, -2.8, -2.6, -2.6, -1.8,
                                -1.5, -1.3, -1.2, -1.0, -0.5, -0.3, 0.0,  0.2,  0.5,  2.1,  3.2,  4.1,
                                4.7,  5.1,  6.7,  7.3,  8.6,  9.8,  10.2, 8.3,  9.6,  8.5,  7.0,  7.6};

// Colour-matching functions at 380..730 nm: the CIE 1931 2° and CIE 1964 10° standard observers
// (CIE 15:2004, Tables T.4 and T.5, the 10 nm rows).
constexpr double kCmf1931[3][kBands] = {
    {0.001368, 0.004243, 0.014310, 0.043510, 0.134380, 0.283900, 0.348280, 0.336200, 0.290800,
     0.195360, 0.095640, 0.032010, 0.004900, 0.009300, 0.063270, 0.165500, 0.290400, 0.433450,
     0.594500, 0.762100, 0.916300, 1.026300, 1.062200, 1.002600, 0.854450, 0.642400, 0.447900,
     0.283500, 0.164900, 0.087400, 0.046770, 0.022700, 0.011359, 0.005790, 0.002899, 0.001440},
    {0.000039, 0.000120, 0.000396, 0.001210, 0.004000, 0.011600, 0.023000, 0.038000, 0.060000,
     0.090980, 0.139020, 0.208020, 0.323000, 0.503000, 0.710000, 0.862000, 0.954000, 0.994950,
     0.995000, 0.952000, 0.870000, 0.757000, 0.631000, 0.503000, 0.381000, 0.265000, 0.175000,
     0.107000, 0.061000, 0.032000, 0.017000, 0.008210, 0.004102, 0.002091, 0.001047, 0.000520},
    {0.006450, 0.020050, 0.067850, 0.207400, 0.645600, 1.385600, 1.747060, 1.772110, 1.669200,
     1.287640, 0.812950, 0.465180, 0.272000, 0.158200, 0.078250, 0.042160, 0.020300, 0.008750,
     0.003900, 0.002100, 0.001650, 0.001100, 0.000800, 0.000340, 0.000190, 0.000050, 0.000020,
     0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000}};
constexpr double kCmf1964[3][kBands] = {
    {0.000160, 0.002362, 0.019110, 0.084736, 0.204492, 0.314679, 0.383734, 0.370702, 0.302273,
     0.195618, 0.080507, 0.016172, 0.003816, 0.037465, 0.117749, 0.236491, 0.376772, 0.529826,
     0.705224, 0.878655, 1.014160, 1.118520, 1.123990, 1.030480, 0.856297, 0.647467, 0.431567,
     0.268329, 0.152568, 0.081261, 0.040851, 0.019941, 0.009577, 0.004553, 0.002175, 0.001045},
    {0.000017, 0.000253, 0.002004, 0.008756, 0.021391, 0.038676, 0.062077, 0.089456, 0.128201,
     0.185190, 0.253589, 0.339133, 0.460777, 0.606741, 0.761757, 0.875211, 0.961988, 0.991761,
     0.997340, 0.955552, 0.868934, 0.777405, 0.658341, 0.527963, 0.398057, 0.283493, 0.179828,
     0.107633, 0.060281, 0.031800, 0.015905, 0.007749, 0.003718, 0.001768, 0.000846, 0.000407},
    {0.000705, 0.010482, 0.086011, 0.389366, 0.972542, 1.553480, 1.967280, 1.994800, 1.745370,
     1.317560, 0.772125, 0.415254, 0.218502, 0.112044, 0.060709, 0.030451, 0.013676, 0.003988,
     0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000,
     0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000}};

// The evaluators use each function scaled to a sum of 1 over the 36 bands.
struct Observer {
  // First index 0, 1, 2 for the x, y and z functions, second index the band.
  double cmf[3][kBands];
};

// Each function is divided by its own sum, so a flat illuminant on a reflectance of 1 gives X = Y
// = Z = 1. It is constexpr so that the observers can be constants; the value-initialised result is
// part of what allows that.
constexpr Observer normalised(const double (&table)[3][kBands]) {
  Observer o{};
  for (int i = 0; i < 3; ++i) {
    double sum = 0;
    for (int k = 0; k < kBands; ++k) sum += table[i][k];
    for (int k = 0; k < kBands; ++k) o.cmf[i][k] = table[i][k] / sum;
  }
  return o;
}

// Indexed directly by the observer constant, so the 1931 entry has to stay at CMM_OBSERVER_1931
// and the 1964 entry at CMM_OBSERVER_1964.
constexpr Observer kObservers[2] = {normalised(kCmf1931), normalised(kCmf1964)};

// The illuminant of a parameter block (null: daylight at 5000 K, 1931 observer), or false for an
// observer other than the two.
bool illuminantOf(const void* params, double* spectrum, const Observer** observer) {
  const auto* p = static_cast<const cmmIlluminant*>(params);
  const double temperature = p ? p->temperature : 5000.0;
  const int32_t which = p ? p->observer : CMM_OBSERVER_1931;
  // Tested before the value is used as an index. On false neither output has been written, so a
  // caller has to stop there.
  if (which != CMM_OBSERVER_1931 && which != CMM_OBSERVER_1964) return false;
  *observer = &kObservers[which];
  // A positive temperature wins over the block's own spectrum; zero, a negative value or NaN
  // selects that spectrum. A null block has the temperature 5000 here, so the other branch can
  // read p without a test.
  if (temperature > 0) {
    cmmDaylightSpectrum(temperature, spectrum);
  } else {
    for (int k = 0; k < kBands; ++k) spectrum[k] = p->spectrum[k];
  }
  return true;
}

// The Y of the bare illuminant, that is of a reflectance of 1 in each band. Both conversions use
// it as the scale on which that white has Y = 1.
double whiteSum(const Observer& o, const double* s) {
  double n = 0;
  for (int k = 0; k < kBands; ++k) n += o.cmf[1][k] * s[k];
  return n;
}

}  // namespace

// Goes from temperature to the daylight chromaticity (xd, yd), from there to the weights m1 and
// m2, and then mixes the three basis functions. The temperature must not be 0, since its powers
// are divisors; illuminantOf calls this for positive ones only.
void cmmDaylightSpectrum(double temperature, double* spectrum) noexcept {
  // The coefficients are written for thousands of kelvin. For 5000 K, t = 5 gives xd = 0.3457 and
  // yd = 0.3587, then m1 = -1.040 and m2 = 0.367.
  const double t = temperature / 1000.0;
  const double t2 = t * t, t3 = t2 * t;
  // Outside 4000..25000 K the same formulas are used.
  const double xd = t <= 7.0 ? 2.9678 / t2 - 4.607 / t3 + 0.09911 / t + 0.244063
                             : 1.9018 / t2 - 2.0064 / t3 + 0.24748 / t + 0.23704;
  const double yd = 2.87 * xd - 3.0 * xd * xd - 0.275;
  const double m = 0.0241 + 0.2562 * xd - 0.7341 * yd;
  const double m1 = (5.9114 * yd - 1.7703 * xd - 1.3515) / m;
  const double m2 = (0.03 - 31.4424 * xd + 30.0717 * yd) / m;
  for (int k = 0; k < kBands; ++k) spectrum[k] = kS0[k] + m1 * kS1[k] + m2 * kS2[k];
}

// Returns the 36 values scaled to a sum of 1, not the tabulated ones. They are static, so the
// pointer stays valid and the caller must not free it. Any other observer, or a function index
// outside 0..2, gives null.
const double* cmmObserverTable(int32_t observer, int which) noexcept {
  if ((observer != CMM_OBSERVER_1931 && observer != CMM_OBSERVER_1964) || which < 0 || which > 2) return nullptr;
  return kObservers[observer].cmf[which];
}

// Weights the reflectance by the illuminant and by each colour-matching function, sums over the
// bands and divides by the white's Y, so a reflectance of 1 throughout gives Y = 1. An unknown
// observer raises an argument error and leaves out as it was.
void cmmSpectrumToXyz(cmmHandle* ctx, const float* in, float* out, void* params) noexcept {
  double s[kBands];
  const Observer* o = nullptr;
  if (!illuminantOf(params, s, &o)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const double n = whiteSum(*o, s);
  double xyz[3] = {0, 0, 0};
  for (int k = 0; k < kBands; ++k) {
    const double rs = double(in[k]) * s[k];
    for (int i = 0; i < 3; ++i) xyz[i] += o->cmf[i][k] * rs;
  }
  // The comparison turns a negative sum into 0, and a NaN too, because NaN > 0 is false.
  for (int i = 0; i < 3; ++i) out[i] = float((xyz[i] > 0 ? xyz[i] : 0.0) / n);
}

// Builds a spectrum that is 0 except in three bands, with heights solved so that cmmSpectrumToXyz
// under the same parameters gives the XYZ back, up to rounding and its cut at 0. It is one of many
// spectra with that colour and not a smooth one; heights may be negative or above 1.
void cmmXyzToSpectrum(cmmHandle* ctx, const float* in, float* out, void* params) noexcept {
  double s[kBands];
  const Observer* o = nullptr;
  if (!illuminantOf(params, s, &o)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // The band where each function peaks (the first on ties): 600, 560 and 450 nm for both observers.
  int peak[3];
  for (int i = 0; i < 3; ++i) {
    peak[i] = 0;
    for (int k = 1; k < kBands; ++k)
      if (o->cmf[i][k] > o->cmf[i][peak[i]]) peak[i] = k;
  }
  double a[3][3];
  // Column k holds the three function values at peak band k, so a times the three heights is the
  // XYZ they produce.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) a[i][k] = o->cmf[i][peak[k]];
  // Cofactors of the first row. They serve twice, for the determinant expanded along that row and
  // as the first column of the inverse.
  const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1], c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2],
               c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  // Written as a negated >= so that a NaN determinant is refused as well; a plain < would let it
  // through.
  if (!(std::fabs(det) >= 1e-6)) {
    cmmRaise(ctx, CMM_ERR_SINGULAR);
    return;
  }
  // The inverse by cofactors: inv[k][i] = cofactor[i][k] / det.
  const double inv[3][3] = {
      {c00 / det, (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det, (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det},
      {c01 / det, (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det, (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det},
      {c02 / det, (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det, (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det}};
  // Copied before out is cleared, so that a caller may pass the same buffer for both; otherwise
  // the zeroing below would wipe the input.
  const double xyz[3] = {in[0], in[1], in[2]};
  const double n = whiteSum(*o, s);
  for (int k = 0; k < kBands; ++k) out[k] = 0;
  for (int k = 0; k < 3; ++k) {
    const double spike = inv[k][0] * xyz[0] + inv[k][1] * xyz[1] + inv[k][2] * xyz[2];
    // The solved height is still a product of reflectance and illuminant on the Y = 1 scale.
    // Multiplying by n and dividing by the illuminant at that band undoes what the forward
    // conversion will apply.
    out[peak[k]] = float(n * spike / s[peak[k]]);
  }
}
