// The scattered-sample fit of multilinear tables and the cubic smoothing, against numpy models
// (fit_samples_oracle.py): least-squares corners, coarse interpolation in empty regions, exact linear
// data, the refusals, failing allocations, and the smoothing's blocks.
#include <cmath>
#include <cstring>
#include <random>

#include "color/cmm_fit.h"
#include "color/cmm_fit_samples.h"
#include "tests/color/color_kit.h"

namespace {

std::vector<std::string> oracle(const std::string& mode, const std::string& json) {
  tsupport::TempDir d("tovrel_fit_samples_");
  const std::string in = d.file(mode + ".json"), out = d.file(mode + ".out");
  std::ofstream(in) << json;
  const std::string cmd = tsupport::python() + " " +
                          tsupport::quote(tsupport::sourceDir() + "/tests/color/fit_samples_oracle.py") + " " + mode +
                          " " + tsupport::quote(in) + " " + tsupport::quote(out);
  int status = 0;
  tsupport::run(cmd, &status);
  EXPECT_EQ(status, 0) << cmd;
  return ctest::lines(ctest::readAll(out));
}

class FitSamples : public ctest::Engine {
 protected:
  void TearDown() override {
    cmmHandleRelease(&ctx, &table);
    ctest::Engine::TearDown();
  }
  void makeTable(std::vector<uint32_t> grid, uint32_t m, int32_t kind = CMM_FIT_MULTILINEAR) {
    cmmHandleRelease(&ctx, &table);
    cmmFitTableCreate(&ctx, &table, uint32_t(grid.size()), m, grid.data(), kind, nullptr, nullptr);
    ASSERT_FALSE(pending());
  }
  cmmFitTable* fitTable() { return static_cast<cmmFitTable*>(table.payload); }
  float* nodes() { return static_cast<float*>(fitTable()->clut.table.data); }
  int32_t nodeCount() { return fitTable()->clut.table.count; }
  void fit(std::vector<float>& x, std::vector<float>& y, int32_t n, int32_t m) {
    cmmBuffer in{n, int32_t(x.size() / size_t(n)), CMM_TYPE_FLOAT32, 0, x.data()};
    cmmBuffer out{m, int32_t(y.size() / size_t(m)), CMM_TYPE_FLOAT32, 0, y.data()};
    cmmFitTableFitSamples(&ctx, &table, &in, &out);
  }
  std::vector<float> evalTable(const std::vector<float>& p) {
    std::vector<float> out(cmmElementOf(&table)->outputs);
    cmmElementEvaluate(&ctx, &table, nullptr, uint32_t(p.size()), p.data(), uint32_t(out.size()), out.data());
    return out;
  }
  cmmHandle table{};
};

// A nonlinear device-like function of up to four inputs, m outputs.
float curve(const float* x, int32_t n, int32_t q) {
  float v = 20 + 10 * float(q);
  for (int32_t k = 0; k < n; ++k) v += (0.3f + 0.1f * float(k + q)) * x[k] - 0.0007f * x[k] * x[(k + 1) % n];
  return v;
}

TEST_F(FitSamples, TwoNodesAreTheCornersLeastSquares) {
  // Every sample within 0.05 of a corner: the first threshold selects them all.
  const int32_t n = 3, m = 2;
  makeTable({2, 2, 2}, m);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(0, 12);
  std::vector<float> x, y;
  for (int s = 0; s < 40; ++s) {
    float p[3];
    for (float& v : p) {
      const float e = u(gen);
      v = (gen() & 1) ? 255 - e : e;
      x.push_back(v);
    }
    for (int q = 0; q < m; ++q) y.push_back(curve(p, n, q) + float(s % 3));
  }
  fit(x, y, n, m);
  ASSERT_FALSE(pending()) << std::hex << error();
  const auto answer = oracle("corners", "[{\"n\":3,\"x\":" + ctest::list(x) + ",\"y\":" + ctest::list(y) + "}]");
  ASSERT_EQ(answer.size(), 1u);
  const auto expect = ctest::numbers(answer[0]);
  ASSERT_EQ(expect.size(), size_t(8 * m));
  for (size_t i = 0; i < expect.size(); ++i) EXPECT_NEAR(nodes()[i], expect[i], 1e-3) << i;
}

// Samples only at the nodes of the three-node grid: the corners and that level are solved exactly, and
// every finer level has no sample near its new nodes, so the whole table is the three-node grid's
// multilinear interpolation.
TEST_F(FitSamples, EmptyRegionsTakeTheCoarserInterpolation) {
  struct Case {
    int32_t n, G, m;
  } cases[] = {{3, 17, 2}, {2, 9, 3}, {4, 5, 1}, {1, 33, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " inputs, G " << c.G);
    makeTable(std::vector<uint32_t>(size_t(c.n), uint32_t(c.G)), uint32_t(c.m));
    std::vector<float> x, y, coarse;
    int32_t count = 1;
    for (int32_t k = 0; k < c.n; ++k) count *= 3;
    for (int32_t i = 0; i < count; ++i) {
      float p[4];
      for (int32_t k = 0, rest = i; k < c.n; ++k, rest /= 3) p[c.n - 1 - k] = float(rest % 3) * 127.5f;
      x.insert(x.end(), p, p + c.n);
      for (int32_t q = 0; q < c.m; ++q) {
        y.push_back(curve(p, c.n, q));
        coarse.push_back(curve(p, c.n, q));
      }
    }
    fit(x, y, c.n, c.m);
    ASSERT_FALSE(pending()) << std::hex << error();
    const auto answer = oracle("interp", "[{\"n\":" + std::to_string(c.n) + ",\"coarse\":3,\"fine\":" +
                                             std::to_string(c.G) + ",\"m\":" + std::to_string(c.m) +
                                             ",\"values\":" + ctest::list(coarse) + "}]");
    ASSERT_EQ(answer.size(), 1u);
    const auto expect = ctest::numbers(answer[0]);
    ASSERT_EQ(expect.size(), size_t(nodeCount()) * size_t(c.m));
    double worst = 0;
    for (size_t i = 0; i < expect.size(); ++i) worst = std::fmax(worst, std::fabs(nodes()[i] - expect[i]));
    EXPECT_LT(worst, 2e-3);
  }
}

// Data of a linear function is reproduced by a multilinear table at every level: each cell's solve
// works on what the other nodes leave over. Solving for the raw values instead would let a sample
// that leans on an earlier level's node pull the new nodes far off.
TEST_F(FitSamples, LinearDataGivesExactNodes) {
  const int32_t n = 3, m = 2, G = 9;
  makeTable({G, G, G}, m);
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> u(0, 255);
  auto linear = [](const float* p, int q) { return 10 + 0.2f * p[0] + (0.3f + 0.1f * q) * p[1] - 0.15f * p[2]; };
  std::vector<float> x, y;
  for (int s = 0; s < 1500; ++s) {
    float p[3] = {u(gen), u(gen), u(gen)};
    x.insert(x.end(), p, p + 3);
    for (int q = 0; q < m; ++q) y.push_back(linear(p, q));
  }
  fit(x, y, n, m);
  ASSERT_FALSE(pending()) << std::hex << error();
  double worst = 0;
  for (int i0 = 0; i0 < G; ++i0)
    for (int i1 = 0; i1 < G; ++i1)
      for (int i2 = 0; i2 < G; ++i2) {
        const float p[3] = {i0 * 255.f / (G - 1), i1 * 255.f / (G - 1), i2 * 255.f / (G - 1)};
        const float* v = nodes() + ((i0 * G + i1) * G + i2) * m;
        for (int q = 0; q < m; ++q) worst = std::fmax(worst, std::fabs(v[q] - linear(p, q)));
      }
  EXPECT_LT(worst, 0.05);
  // The table has its own description again and evaluates between nodes.
  EXPECT_EQ(fitTable()->clut.grid[0], uint32_t(G));
  EXPECT_EQ(fitTable()->clut.maxIndex[2], float(G - 1));
  const std::vector<float> probe{33, 201, 97};
  EXPECT_NEAR(evalTable(probe)[1], linear(probe.data(), 1), 0.05);
}

TEST_F(FitSamples, CurvedDataFitsAtTheSamples) {
  const int32_t n = 3, m = 3, G = 9;
  makeTable({G, G, G}, m);
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> jitter(-6, 6);
  std::vector<float> x, y;
  // A jittered 9 x 9 x 9 chart, as a printer's measurements would be.
  for (int i = 0; i < 9 * 9 * 9; ++i) {
    float p[3] = {float(i / 81) * 31.875f, float(i / 9 % 9) * 31.875f, float(i % 9) * 31.875f};
    for (float& v : p) v = std::fmin(255, std::fmax(0, v + jitter(gen)));
    x.insert(x.end(), p, p + 3);
    for (int q = 0; q < m; ++q) y.push_back(curve(p, n, q));
  }
  fit(x, y, n, m);
  ASSERT_FALSE(pending()) << std::hex << error();
  double worst = 0;
  for (size_t s = 0; s < x.size() / 3; ++s) {
    const auto out = evalTable({x[s * 3], x[s * 3 + 1], x[s * 3 + 2]});
    for (int q = 0; q < m; ++q) worst = std::fmax(worst, std::fabs(out[q] - y[s * 3 + q]));
  }
  EXPECT_LT(worst, 1.0);
}

TEST_F(FitSamples, RefusedTablesAndSampleSets) {
  std::vector<float> x(3 * 100, 128.f), y(2 * 100, 1.f);
  struct Case {
    const char* name;
    std::vector<uint32_t> grid;
    int32_t kind;
    int32_t samples;
    int32_t outputs;
  } cases[] = {
      {"seven samples for eight corners", {5, 5, 5}, CMM_FIT_MULTILINEAR, 7, 2},
      {"G - 1 not a power of two", {6, 6, 6}, CMM_FIT_MULTILINEAR, 100, 2},
      {"axes differ", {5, 5, 9}, CMM_FIT_MULTILINEAR, 100, 2},
      {"smooth kind", {5, 5, 5}, CMM_FIT_SMOOTH, 100, 2},
      {"outputs differ", {5, 5, 5}, CMM_FIT_MULTILINEAR, 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeTable(c.grid, 2, c.kind);
    const std::vector<float> before(nodes(), nodes() + nodeCount() * fitTable()->clut.table.channels);
    cmmBuffer in{3, c.samples, CMM_TYPE_FLOAT32, 0, x.data()};
    cmmBuffer out{c.outputs, c.samples, CMM_TYPE_FLOAT32, 0, y.data()};
    cmmFitTableFitSamples(&ctx, &table, &in, &out);
    EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
    EXPECT_EQ(std::vector<float>(nodes(), nodes() + before.size()), before);
    clear();
  }
}

TEST_F(FitSamples, FailedAllocationsRestoreTheTable) {
  const int32_t G = 5;
  std::mt19937 gen(2);
  std::uniform_real_distribution<float> u(0, 255);
  std::vector<float> x, y;
  for (int s = 0; s < 200; ++s) {
    float p[3] = {u(gen), u(gen), u(gen)};
    x.insert(x.end(), p, p + 3);
    y.push_back(curve(p, 3, 0));
  }
  bool succeeded = false;
  for (long k = 1; k < 400 && !succeeded; ++k) {
    makeTable({G, G, G}, 1);
    heap.failNext(k);
    fit(x, y, 3, 1);
    heap.failAt = 0;
    succeeded = !pending();
    if (!succeeded) {
      EXPECT_EQ(error(), CMM_ERR_NOMEM) << k;
    }
    clear();
    EXPECT_EQ(fitTable()->clut.grid[1], uint32_t(G)) << k;
    EXPECT_EQ(fitTable()->clut.stride[0], G * G) << k;
    const auto* data = static_cast<const uint8_t*>(fitTable()->clut.table.data);
    const auto* own = static_cast<const uint8_t*>(table.payload);
    EXPECT_TRUE(data > own && data < own + table.size) << k;
    evalTable({10, 20, 30});  // reads the table's own nodes (ASan would see a freed workspace)
  }
  EXPECT_TRUE(succeeded);
}

TEST_F(FitSamples, SmoothingMatchesTheWeightedCubicFit) {
  struct Case {
    std::vector<uint32_t> grid;
    uint32_t m;
  } cases[] = {{{5, 5, 5}, 2}, {{6, 6, 6}, 1}, {{5, 7, 6}, 2}};
  std::string json = "[";
  std::vector<std::vector<float>> smoothed;
  for (size_t c = 0; c < std::size(cases); ++c) {
    makeTable(cases[c].grid, cases[c].m);
    std::mt19937 gen(unsigned(c + 20));
    std::uniform_real_distribution<float> u(0, 255);
    const size_t count = size_t(nodeCount()) * cases[c].m;
    std::vector<float> values(count);
    for (float& v : values) v = u(gen);
    std::memcpy(nodes(), values.data(), count * sizeof(float));
    cmmFitTableSmooth(&ctx, &table);
    ASSERT_FALSE(pending());
    smoothed.emplace_back(nodes(), nodes() + count);
    json += std::string(c ? "," : "") + "{\"grid\":" + ctest::list(cases[c].grid) +
            ",\"m\":" + std::to_string(cases[c].m) + ",\"values\":" + ctest::list(values) + "}";
  }
  const auto answers = oracle("smooth", json + "]");
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t c = 0; c < std::size(cases); ++c) {
    const auto expect = ctest::numbers(answers[c]);
    ASSERT_EQ(expect.size(), smoothed[c].size());
    double worst = 0;
    for (size_t i = 0; i < expect.size(); ++i) worst = std::fmax(worst, std::fabs(smoothed[c][i] - expect[i]));
    EXPECT_LT(worst, 0.05) << c;  // single-precision constants and sums on values up to 255
  }
}

TEST_F(FitSamples, SmoothingKeepsTheBasisPolynomials) {
  makeTable({5, 5, 5}, 1);
  // 3 + 2x - y z^2 + 0.5 x^2 y + x y z, on (i, j, k) / 4: all terms of the basis.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 5; ++k) {
        const float x = i / 4.f, y = j / 4.f, z = k / 4.f;
        nodes()[(i * 5 + j) * 5 + k] = 100 * (3 + 2 * x - y * z * z + 0.5f * x * x * y + x * y * z);
      }
  const std::vector<float> before(nodes(), nodes() + 125);
  cmmFitTableSmooth(&ctx, &table);
  ASSERT_FALSE(pending());
  // The constants are single precision and (A^T W A)^-1 is poorly conditioned (weights down to 1e-6):
  // a relative 1e-4 is the rounding that leaves.
  for (int i = 0; i < 125; ++i) EXPECT_NEAR(nodes()[i], before[i], 1e-4 * before[i]) << i;
  // Too small or of another shape: refused.
  makeTable({4, 5, 5}, 1);
  cmmFitTableSmooth(&ctx, &table);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
  makeTable({5, 5}, 1);
  cmmFitTableSmooth(&ctx, &table);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
  // A failed allocation leaves the values and leaks nothing.
  makeTable({5, 5, 5}, 1);
  nodes()[7] = 42;
  for (long k = 1; k <= 2; ++k) {
    heap.failNext(k);
    cmmFitTableSmooth(&ctx, &table);
    heap.failAt = 0;
    EXPECT_EQ(error(), CMM_ERR_NOMEM);
    EXPECT_EQ(nodes()[7], 42);
    clear();
  }
}

}  // namespace
