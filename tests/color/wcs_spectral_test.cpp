// Spectra to encoded XYZ and back: constant spectra, the three-spike inverse, refused observers, the
// daylight and observer tables against known white points, and random spectra against argyll's spec2cie.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "color/wcs/cmm_formulas.h"
#include "tests/color/wcs_kit.h"

namespace {

// Checks the conversion of sampled spectra to encoded XYZ, where a perfect reflector has Y =
// 127.5, and the inverse that builds a sparse spectrum from XYZ. Tests describe the light with a
// cmmIlluminant; they pass a null context when only numbers matter and the fixture's ctx when
// errors are read back. The closing comparison scales results to Y = 100 and sets them against
// values computed by an external tool, run as a child process through JSON and text files.
constexpr int kBands = CMM_SPECTRAL_BANDS;

// Value initialisation leaves the spectrum all zero, so the result only describes a light when the
// temperature is positive; otherwise the caller must fill in the spectrum.
cmmIlluminant daylight(float temperature, int32_t observer) {
  cmmIlluminant p{};
  p.temperature = temperature;
  p.observer = observer;
  return p;
}

void toXyz(const float* spectrum, float* xyz, cmmIlluminant* p) { cmmSpectrumToXyz(nullptr, spectrum, xyz, p); }

class Spectra : public ctest::Engine {};

TEST_F(Spectra, ConstantSpectrumGivesYExactlyAndTheWhitesProportions) {
  for (int32_t observer : {CMM_OBSERVER_1931, CMM_OBSERVER_1964})
    for (float t : {5000.0f, 6504.0f, 3000.0f, 25000.0f}) {
      cmmIlluminant p = daylight(t, observer);
      double s[kBands];
      cmmDaylightSpectrum(t, s);
      const double* cmf[3] = {cmmObserverTable(observer, 0), cmmObserverTable(observer, 1),
                              cmmObserverTable(observer, 2)};
      // Unnormalised white: the illuminant weighted by each matching function. Its scale is
      // arbitrary, so only the ratios to w[1] are compared below.
      double w[3] = {0, 0, 0};
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < kBands; ++k) w[i] += cmf[i][k] * s[k];
      for (float c : {127.5f, 1.0f, 0.3f, 200.0f}) {
        float in[kBands], out[3];
        for (float& v : in) v = c;
        toXyz(in, out, &p);
        // Exact comparison on purpose: normalising by the white's own Y must cancel completely, so
        // 0.3f comes back as the same float.
        EXPECT_EQ(out[1], c) << t << " " << observer;
        EXPECT_NEAR(out[0] / out[1], w[0] / w[1], 1e-6);
        EXPECT_NEAR(out[2] / out[1], w[2] / w[1], 1e-6);
      }
    }
  // Null parameters are daylight at 5000 K with the 1931 observer.
  float in[kBands], a[3], b[3];
  for (float& v : in) v = 100.0f;
  // Observer code 0 is the 1931 one, so this spells out the defaults that a null pointer must
  // select.
  cmmIlluminant p = daylight(5000, 0);
  toXyz(in, a, nullptr);
  toXyz(in, b, &p);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(a[j], b[j]);
}

TEST_F(Spectra, EqualEnergyIlluminantGivesEqualTristimulus) {
  // Each colour-matching function sums to 1, so under a flat given spectrum X = Y = Z.
  cmmIlluminant p{};
  p.temperature = 0;
  // The level 7 is arbitrary and cancels in the normalisation: a spectrum of 50 gives 50, not 350.
  for (float& v : p.spectrum) v = 7.0f;
  for (int32_t observer : {0, 1}) {
    p.observer = observer;
    float in[kBands], out[3];
    for (float& v : in) v = 50.0f;
    toXyz(in, out, &p);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(out[j], 50.0f, 1e-4f);
  }
}

TEST_F(Spectra, DaylightTablesGiveTheKnownWhitePoints) {
  // Chromaticities of the daylight illuminants (CIE 15), reached within what 10 nm steps over 380..730
  // allow; a mistyped table value moves them further.
  struct Known {
    float temperature;
    int32_t observer;
    double x, y;
  };
  const Known known[] = {{6504, 0, 0.31271, 0.32902}, {5003, 0, 0.34567, 0.35850}, {6504, 1, 0.31382, 0.33100},
                         {5003, 1, 0.34773, 0.35952}, {7504, 0, 0.29902, 0.31485}};
  for (const Known& k : known) {
    cmmIlluminant p = daylight(k.temperature, k.observer);
    float in[kBands], out[3];
    for (float& v : in) v = 100.0f;
    toXyz(in, out, &p);
    // Chromaticity is a share of the sum, so the 127.5 scaling cancels and the encoded values
    // serve unchanged. For the first row, x may lie between 0.31121 and 0.31421.
    const double s = double(out[0]) + out[1] + out[2];
    EXPECT_NEAR(out[0] / s, k.x, 1.5e-3) << k.temperature << " " << k.observer;
    EXPECT_NEAR(out[1] / s, k.y, 1.5e-3) << k.temperature << " " << k.observer;
  }
}

TEST_F(Spectra, ThreeSpikesMapBackToTheInput) {
  // The fixed seed repeats the same inputs on each run.
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(0, 255);
  for (int32_t observer : {0, 1}) {
    cmmIlluminant p = daylight(5000, observer);
    // Counts the inputs that reach the round-trip check, so that the test can't pass by skipping
    // nearly all of them.
    int returned = 0;
    for (int n = 0; n < 2000; ++n) {
      const float xyz[3] = {u(rng), u(rng), u(rng)};
      float spectrum[kBands], back[3];
      cmmXyzToSpectrum(&ctx, xyz, spectrum, &p);
      ASSERT_FALSE(pending());
      // A spike whose weight is exactly zero isn't counted, hence at most three rather than
      // exactly three.
      int spikes = 0;
      bool negative = false;
      for (int k = 0; k < kBands; ++k)
        if (spectrum[k] != 0) {
          ++spikes;
          negative |= spectrum[k] < 0;
          // 450, 560 and 600 nm.
          EXPECT_TRUE(k == 7 || k == 18 || k == 22) << k;
        }
      EXPECT_LE(spikes, 3);
      // A negative weight means the colour lies outside what the three spikes can mix with
      // positive amounts; the round trip is only required inside.
      if (negative) continue;
      ++returned;
      toXyz(spectrum, back, &p);
      // Relative tolerance above 1 and absolute below: 0.004 for an input of 200, 2e-5 for 0.5.
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(back[j], xyz[j], 2e-5f * std::max(1.0f, xyz[j]));
    }
    EXPECT_GT(returned, 100);
  }
  // Inside the spikes' gamut, D50 itself comes back.
  const float d50[3] = {122.9355f, 127.5f, 105.17474f};
  float spectrum[kBands], back[3];
  cmmXyzToSpectrum(&ctx, d50, spectrum, nullptr);
  toXyz(spectrum, back, nullptr);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(back[j], d50[j], 1e-4f);
}

TEST_F(Spectra, OtherObserversAreRefusedAndNothingIsWritten) {
  // 1931 is the observer's year, not its code, and must be refused like other unknown codes.
  for (int32_t observer : {2, -1, 1931}) {
    cmmIlluminant p = daylight(5000, observer);
    // Both buffers are full spectra because they serve both directions; the inverse reads only an
    // XYZ from in but could write a whole spectrum to out.
    float in[kBands], out[kBands];
    for (float& v : in) v = 1.0f;
    for (float& v : out) v = -7.0f;
    cmmSpectrumToXyz(&ctx, in, out, &p);
    EXPECT_TRUE(pending());
    EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
    // Without this, the next check could see the first call's error instead of one raised by the
    // inverse.
    clear();
    cmmXyzToSpectrum(&ctx, in, out, &p);
    EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
    clear();
    for (float v : out) EXPECT_EQ(v, -7.0f);
  }
  EXPECT_EQ(cmmObserverTable(2, 0), nullptr);
  EXPECT_EQ(cmmObserverTable(0, 3), nullptr);
}

TEST_F(Spectra, GivenIlluminantSpectrumIsUsedWhenTheTemperatureIsNotPositive) {
  cmmIlluminant given{};
  given.temperature = 0;
  double s[kBands];
  cmmDaylightSpectrum(6504, s);
  for (int k = 0; k < kBands; ++k) given.spectrum[k] = float(s[k]);
  cmmIlluminant day = daylight(6504, 0);
  float in[kBands], a[3], b[3];
  // A ramp rather than a constant, since a constant spectrum gives the same Y under any illuminant
  // and would hide a wrong one.
  for (int k = 0; k < kBands; ++k) in[k] = float(k) * 3.0f;
  toXyz(in, a, &given);
  toXyz(in, b, &day);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[j], b[j], 1e-4f);
}

// Nothing is asserted about results or errors; the calls only have to return, and undefined
// behaviour shows up as a crash or a sanitizer report.
TEST_F(Spectra, ExtremeValuesGiveNoUndefinedBehaviour) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float temps[] = {5000, 0, -1, 1e-30f, 1e30f, inf, nan, 1000, 100000};
  const float values[] = {0, 3e38f, -3e38f, inf, -inf, nan, 1e-45f};
  for (float t : temps)
    for (float v : values) {
      cmmIlluminant p = daylight(t, 0);
      for (float& x : p.spectrum) x = v;
      float in[kBands], out[kBands];
      for (float& x : in) x = v;
      cmmSpectrumToXyz(&ctx, in, out, &p);
      cmmXyzToSpectrum(&ctx, in, out, &p);
    }
}

// Smooth random reflectances in percent: a few Gaussian bumps on a base.
std::vector<std::vector<double>> randomReflectances(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<std::vector<double>> out(n, std::vector<double>(kBands));
  for (auto& r : out) {
    const double base = 5 + 30 * u(rng);
    for (int k = 0; k < kBands; ++k) r[k] = base;
    for (int b = 0; b < 3; ++b) {
      const double centre = 380 + 350 * u(rng), width = 20 + 80 * u(rng), height = 60 * u(rng);
      for (int k = 0; k < kBands; ++k) {
        // Distance from the centre in widths. With centre 560 and width 40, band 22 (600 nm) has d
        // = 1 and gains about 0.37 of the height.
        const double d = (380 + 10 * k - centre) / width;
        r[k] += height * std::exp(-d * d);
      }
    }
    // A base of up to 35 plus three bumps of up to 60 could reach 215, more than a reflectance can
    // be.
    for (auto& v : r) v = std::min(v, 100.0);
  }
  return out;
}

std::string spectraJson(const std::vector<std::vector<double>>& spectra) {
  std::string s = "[";
  for (size_t i = 0; i < spectra.size(); ++i) s += (i ? "," : "") + ctest::list(spectra[i]);
  return s + "]";
}

// Our XYZ (Y = 100 for a perfect reflector) of reflectances in percent.
std::vector<wcstest::Triple> ours(const std::vector<std::vector<double>>& spectra, cmmIlluminant* p) {
  std::vector<wcstest::Triple> out;
  for (const auto& r : spectra) {
    float in[kBands], xyz[3];
    // Percent to the encoded scale: 50 becomes 63.75. Dividing by 1.275 below undoes it, so 127.5
    // reads as 100.
    for (int k = 0; k < kBands; ++k) in[k] = float(r[k] / 100.0 * 127.5);
    cmmSpectrumToXyz(nullptr, in, xyz, p);
    out.push_back({xyz[0] / 1.275, xyz[1] / 1.275, xyz[2] / 1.275});
  }
  return out;
}

// The illuminant text goes into the JSON as it stands, so a name must bring its own quotes while a
// list of numbers goes in bare; the observer is quoted here.
std::vector<wcstest::Triple> spec2cie(const std::vector<std::vector<double>>& spectra, const std::string& illuminant,
                                      const char* observer) {
  tsupport::TempDir d("tovrel_wcs_spec_");
  const std::string in = d.file("in.json"), out = d.file("out.txt");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command reads it.
  std::ofstream(in) << "{\"values\":" << spectraJson(spectra) << ",\"illuminant\":" << illuminant
                    << ",\"observer\":\"" << observer << "\"}";
  const std::string cmd = tsupport::python() + " " +
                          tsupport::quote(tsupport::sourceDir() + "/tests/color/wcs_oracle.py") + " spec2cie " +
                          tsupport::quote(in) + " " + tsupport::quote(out);
  int status = 0;
  tsupport::run(cmd, &status);
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value; parsing goes on after a failure.
  EXPECT_EQ(status, 0) << cmd;
  return wcstest::parse(ctest::lines(ctest::readAll(out)));
}

TEST(SpectraArgyll, RandomSpectraAgreeWithSpec2cie) {
  if (tsupport::findTool("spec2cie").empty()) GTEST_SKIP() << "argyll's spec2cie is not installed";
  const auto spectra = randomReflectances(300, 5);
  struct Observer {
    int32_t code;
    const char* name;
  };
  for (Observer o : {Observer{0, "1931_2"}, Observer{1, "1964_10"}}) {
    SCOPED_TRACE(o.name);
    cmmIlluminant p = daylight(5000, o.code);
    const auto mine = ours(spectra, &p);
    // Under argyll's D50 (5003 K, tabulated at 5 nm, integrated at its own resolution over 380..780 nm).
    const double d50 = wcstest::maxDiff(mine, spec2cie(spectra, "\"D50\"", o.name));
    // Under our own 5000 K daylight as argyll's illuminant: only the observer tables and the
    // integration steps differ.
    double s[kBands];
    cmmDaylightSpectrum(5000, s);
    const double own = wcstest::maxDiff(mine, spec2cie(spectra, ctest::list(std::vector<double>(s, s + kBands)), o.name));
    std::printf("spec2cie %s: largest XYZ difference (Y = 100) %.4f under D50, %.4f under the same daylight\n", o.name,
                d50, own);
    // The looser bound allows for the different illuminant and sampling; with the same daylight on
    // both sides the limit is halved.
    EXPECT_LT(d50, 0.2);
    EXPECT_LT(own, 0.1);
  }
}

}  // namespace
