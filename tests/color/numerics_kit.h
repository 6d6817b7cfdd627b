// Shared pieces of the solver, fitting and search tests: the numpy/scipy oracle runner and small
// deterministic matrix makers.
#pragma once

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/color/color_kit.h"

namespace ctest {

// Runs tests/color/numerics_oracle.py on a JSON list of cases; answers one line per case.
inline std::vector<std::string> numericsOracle(const std::string& mode, const std::string& json) {
  tsupport::TempDir d("tovrel_numerics_");
  const std::string in = d.file(mode + ".json"), out = d.file(mode + ".out");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the script opens it.
  std::ofstream(in) << json;
  // `mode` is unquoted here and also names both files, so it must be one plain word.
  const std::string cmd = tsupport::python() + " " +
                          tsupport::quote(tsupport::sourceDir() + "/tests/color/numerics_oracle.py") + " " + mode +
                          " " + tsupport::quote(in) + " " + tsupport::quote(out);
  int status = 0;
  tsupport::run(cmd, &status);
  // A failed expectation doesn't return, so the output file is still read afterwards.
  EXPECT_EQ(status, 0) << cmd;
  return lines(readAll(out));
}

// Row-major m x n matrices.
struct Mat {
  int m = 0, n = 0;
  std::vector<double> a;
  // In a 2 x 3 matrix, at(1, 2) is a[1 * 3 + 2] = a[5]; indices are not checked.
  double& at(int i, int j) { return a[size_t(i) * size_t(n) + size_t(j)]; }
  double at(int i, int j) const { return a[size_t(i) * size_t(n) + size_t(j)]; }
};

inline Mat randomMat(int m, int n, unsigned seed, double lo = -1, double hi = 1) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  Mat r{m, n, std::vector<double>(size_t(m) * size_t(n))};
  for (double& v : r.a) v = u(gen);
  return r;
}

// Needs x.n == y.m, which is not checked.
inline Mat product(const Mat& x, const Mat& y) {
  Mat r{x.m, y.n, std::vector<double>(size_t(x.m) * size_t(y.n))};
  for (int i = 0; i < x.m; ++i)
    for (int j = 0; j < y.n; ++j) {
      double s = 0;
      for (int k = 0; k < x.n; ++k) s += x.at(i, k) * y.at(k, j);
      r.at(i, j) = s;
    }
  return r;
}

// Entries run 1, 1/2, 1/3 along the first row; the columns are nearly dependent, so larger sizes
// are badly conditioned.
inline Mat hilbert(int m, int n) {
  Mat r{m, n, std::vector<double>(size_t(m) * size_t(n))};
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) r.at(i, j) = 1.0 / (i + j + 1);
  return r;
}

inline double maxAbs(const std::vector<double>& v) {
  double b = 0;
  // fmax drops a NaN operand, so NaN entries don't show in the result; an empty vector gives 0.
  for (double x : v) b = std::fmax(b, std::fabs(x));
  return b;
}

}  // namespace ctest
