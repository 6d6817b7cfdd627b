// Shared pieces of the colour-space formula tests: random triples, the numpy/argyll oracle runner
// (wcs_oracle.py) and the LittleCMS oracle's triple commands.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/color/color_kit.h"

namespace wcstest {

using Triple = std::vector<double>;

// n triples, each channel uniform in [lo, hi), from a fixed seed.
inline std::vector<Triple> randomTriples(size_t n, double lo, double hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<Triple> out(n);
  for (auto& t : out) t = {double(float(u(rng))), double(float(u(rng))), double(float(u(rng)))};
  return out;
}

inline std::string rows(const std::vector<Triple>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + ctest::list(v[i]);
  return s + "]";
}

inline std::vector<Triple> parse(const std::vector<std::string>& text) {
  std::vector<Triple> out;
  for (const auto& l : text) out.push_back(ctest::numbers(l));
  return out;
}

// Runs tests/color/wcs_oracle.py; `extra` holds further JSON members (with a leading comma).
inline std::vector<Triple> oracle(const std::string& mode, const std::vector<Triple>& values,
                                  const std::string& extra = "") {
  tsupport::TempDir d("tovrel_wcs_");
  const std::string in = d.file("in.json"), out = d.file("out.txt");
  std::ofstream(in) << "{\"values\":" << rows(values) << extra << "}";
  const std::string cmd = tsupport::python() + " " +
                          tsupport::quote(tsupport::sourceDir() + "/tests/color/wcs_oracle.py") + " " + mode + " " +
                          tsupport::quote(in) + " " + tsupport::quote(out);
  int status = 0;
  tsupport::run(cmd, &status);
  EXPECT_EQ(status, 0) << cmd;
  return parse(ctest::lines(ctest::readAll(out)));
}

// One LittleCMS oracle command over triples: "<head> M v..." with head holding the command and its
// parameters.
inline std::vector<Triple> lcms(const std::string& head, const std::vector<Triple>& values) {
  std::string cmd = head + " " + std::to_string(values.size());
  for (const auto& t : values) cmd += " " + ctest::num(t[0]) + " " + ctest::num(t[1]) + " " + ctest::num(t[2]);
  return parse(ctest::lcmsOracle(cmd + "\n"));
}

using Evaluator = void (*)(cmmHandle*, const float*, float*, void*) noexcept;

inline std::vector<Triple> run(Evaluator f, const std::vector<Triple>& values, void* params = nullptr,
                               cmmHandle* ctx = nullptr) {
  std::vector<Triple> out;
  for (const auto& t : values) {
    const float in[3] = {float(t[0]), float(t[1]), float(t[2])};
    float o[3] = {0, 0, 0};
    f(ctx, in, o, params);
    out.push_back({o[0], o[1], o[2]});
  }
  return out;
}

// The largest absolute difference between two lists of triples (NaN where they differ in length).
inline double maxDiff(const std::vector<Triple>& a, const std::vector<Triple>& b, size_t* worst = nullptr) {
  if (a.size() != b.size()) return NAN;
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < 3; ++j) {
      if (a[i].size() < 3 || b[i].size() < 3) return NAN;
      const double d = std::fabs(a[i][j] - b[i][j]);
      if (std::isnan(d)) {
        if (worst) *worst = i;
        return NAN;
      }
      if (d > m) {
        m = d;
        if (worst) *worst = i;
      }
    }
  return m;
}

}  // namespace wcstest
