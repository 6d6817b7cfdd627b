// Fitting tables against a numpy evaluation of their formulas, the least-squares fit, and the
// broadcast element.
#include <cstring>

#include "color/cmm_fit.h"
#include "tests/color/numerics_kit.h"

namespace {

// One row of the formula test. The length of grid is the number of inputs and its entries are node
// counts per input, so their product is the number of nodes, and a node holds m outputs. For {3,
// 4, 5} with m = 3 that is 60 nodes and 180 floats.
struct TableCase {
  const char* name;
  int32_t kind;
  std::vector<uint32_t> grid;
  uint32_t m;
};

// Row position matters: the index seeds a row's table values (k + 1) and its points (50 + k) and
// pairs it with its oracle answer, so a row inserted in the middle changes the random data of the
// rows after it. The polynomial rows have equal node counts because that kind refuses unequal
// ones.
const TableCase kTables[] = {
    {"multilinear 3x4x5", CMM_FIT_MULTILINEAR, {3, 4, 5}, 3},
    {"multilinear two nodes", CMM_FIT_MULTILINEAR, {2, 2, 2, 2}, 3},
    {"multilinear 1 input", CMM_FIT_MULTILINEAR, {6}, 2},
    {"smooth 5x3", CMM_FIT_SMOOTH, {5, 3}, 2},
    {"smooth 6x4x2", CMM_FIT_SMOOTH, {6, 4, 2}, 3},
    {"polynomial 4x4x4", CMM_FIT_POLYNOMIAL, {4, 4, 4}, 3},
    {"polynomial 3x3", CMM_FIT_POLYNOMIAL, {3, 3}, 1},
};

class FitTable : public ctest::Engine {
 protected:
  std::vector<float> randomValues(size_t count, unsigned seed, float lo, float hi) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<float> v(count);
    for (float& x : v) x = u(gen);
    return v;
  }
};

// Works in two passes: the first creates the tables and gathers one JSON request, the second
// evaluates the tables against the answers. The oracle thus runs once for all rows; tables, points
// and answers stay paired by index, and the handles live until the second pass releases them.
TEST_F(FitTable, EveryKindMatchesTheFormulas) {
  std::string json = "[";
  std::vector<std::vector<std::vector<float>>> points;
  std::vector<cmmHandle> tables;
  for (size_t k = 0; k < std::size(kTables); ++k) {
    const TableCase& t = kTables[k];
    const uint32_t n = uint32_t(t.grid.size());
    size_t nodes = 1;
    for (uint32_t g : t.grid) nodes *= g;
    const bool poly = t.kind == CMM_FIT_POLYNOMIAL;
    std::vector<float> values = randomValues(nodes * t.m, unsigned(k + 1), poly ? -2.f : 0.f, poly ? 2.f : 255.f);
    // The buffer refers to values, which is gone when this pass of the loop ends, while the table
    // is evaluated in the second loop; the test therefore relies on the table holding the numbers
    // itself.
    cmmBuffer buffer{int32_t(t.m), int32_t(nodes), CMM_TYPE_FLOAT32, 0, values.data()};
    cmmHandle h;
    cmmFitTableCreate(&ctx, &h, n, t.m, t.grid.data(), t.kind, &buffer, nullptr);
    ASSERT_FALSE(pending()) << t.name;
    ASSERT_EQ(cmmElementOf(&h)->outputs, t.m);
    tables.push_back(h);
    // Random points, grid nodes, and the clamps: 255 lands on the last node, 300 counts as 255, -5 as 0.
    std::vector<std::vector<float>> p;
    std::mt19937 gen(unsigned(50 + k));
    std::uniform_real_distribution<float> u(poly ? -1.5f : 0.f, poly ? 1.5f : 255.f);
    for (int r = 0; r < 12; ++r) {
      std::vector<float> x(n);
      for (float& v : x) v = u(gen);
      p.push_back(x);
    }
    // Puts the same value on all inputs. On a clamped axis of g nodes the position is x * (g - 1)
    // / 255, so 127.5 is node 1 of three and 63.75 is node 1 of five, while on four nodes they
    // fall inside cells, at 1.5 and 0.75.
    for (float edge : {0.f, 255.f, 300.f, -5.f, 127.5f, 63.75f}) p.push_back(std::vector<float>(n, edge));
    std::vector<float> mixed(n);
    for (uint32_t j = 0; j < n; ++j) mixed[j] = j % 2 ? 300.f : -5.f;
    p.push_back(mixed);
    points.push_back(p);
    std::string pts = "[";
    for (size_t r = 0; r < p.size(); ++r) pts += std::string(r ? "," : "") + ctest::list(p[r]);
    std::string grid = "[";
    for (size_t j = 0; j < n; ++j) grid += std::string(j ? "," : "") + std::to_string(t.grid[j]);
    json += std::string(k ? "," : "") + "{\"kind\":" + std::to_string(t.kind) + ",\"m\":" + std::to_string(t.m) +
            ",\"grid\":" + grid + "],\"table\":" + ctest::list(values) + ",\"points\":" + pts + "]}";
  }
  const auto answers = ctest::numericsOracle("fit", json + "]");
  ASSERT_EQ(answers.size(), std::size(kTables));
  for (size_t k = 0; k < std::size(kTables); ++k) {
    SCOPED_TRACE(kTables[k].name);
    const uint32_t m = kTables[k].m, n = uint32_t(kTables[k].grid.size());
    std::vector<std::vector<double>> want;
    std::string rest = answers[k];
    // Splits the answer at the bars, one piece per point. The last piece has no bar after it and
    // is pushed after the loop. With 12 random points, 6 edges and the mixed one, 19 pieces are
    // expected.
    for (size_t at; (at = rest.find('|')) != std::string::npos; rest = rest.substr(at + 1))
      want.push_back(ctest::numbers(rest.substr(0, at)));
    want.push_back(ctest::numbers(rest));
    ASSERT_EQ(want.size(), points[k].size());
    for (size_t r = 0; r < want.size(); ++r) {
      std::vector<float> out(m + 1, -7.0f);
      cmmElementEvaluate(&ctx, &tables[k], nullptr, n, points[k][r].data(), m, out.data());
      // The tolerance is absolute up to magnitude 1 and relative beyond it, since float rounding
      // grows with the result: an expected 255 allows 0.051.
      for (uint32_t q = 0; q < m; ++q)
        EXPECT_NEAR(out[q], want[r][q], 2e-4 * std::fmax(1.0, std::fabs(want[r][q]))) << "point " << r << " out " << q;
      EXPECT_EQ(out[m], -7.0f) << "no output past the count";
    }
    // A clone has its own scratch and gives the same bits.
    cmmHandle copy;
    cmmHandleInit(&ctx, &copy, 0);
    cmmHandleClone(&ctx, &tables[k], &copy);
    // Original and copy take turns on the same points, so scratch shared between them could show
    // up as differing results. Comparing bytes is stricter than float equality, which treats 0 and
    // -0 as equal.
    for (const auto& x : points[k]) {
      std::vector<float> a(m), b(m);
      cmmElementEvaluate(&ctx, &tables[k], nullptr, n, x.data(), m, a.data());
      cmmElementEvaluate(&ctx, &copy, nullptr, n, x.data(), m, b.data());
      EXPECT_EQ(std::memcmp(a.data(), b.data(), 4 * m), 0);
    }
    cmmHandleRelease(&ctx, &copy);
    cmmHandleRelease(&ctx, &tables[k]);
  }
}

TEST_F(FitTable, EdgesOfTheGrid) {
  // Two nodes per input: linear between the corners with scale 1; 255 is the last node exactly.
  const uint32_t grid[2] = {2, 2};
  // Two outputs per node, with the last input running fastest: node (0, 0) is {0, 10}, (0, 1) is
  // {100, 20}, (1, 0) is {40, 30} and (1, 1) is {80, 50}. Halfway along the first input, with the
  // second at 0, the first output is (0 + 40) / 2 = 20.
  const float corners[8] = {0, 10, 100, 20, 40, 30, 80, 50};
  cmmBuffer b{2, 4, CMM_TYPE_FLOAT32, 0, const_cast<float*>(corners)};
  cmmHandle h;
  cmmFitTableCreate(&ctx, &h, 2, 2, grid, CMM_FIT_MULTILINEAR, &b, nullptr);
  float out[2];
  const float last[2] = {255, 255};
  cmmElementEvaluate(&ctx, &h, nullptr, 2, last, 2, out);
  EXPECT_EQ(out[0], 80.0f);
  EXPECT_EQ(out[1], 50.0f);
  const float mid[2] = {127.5f, 0};
  cmmElementEvaluate(&ctx, &h, nullptr, 2, mid, 2, out);
  EXPECT_FLOAT_EQ(out[0], 20.0f);
  // One input given: the other counts as 0.
  cmmElementEvaluate(&ctx, &h, nullptr, 1, mid, 2, out);
  EXPECT_FLOAT_EQ(out[0], 20.0f);
  cmmHandleRelease(&ctx, &h);

  // The identity fill, and a smooth table of three nodes reproduces it (a linear ramp) exactly.
  const uint32_t g3[1] = {3};
  cmmFitTableCreate(&ctx, &h, 1, 1, g3, CMM_FIT_SMOOTH, nullptr, nullptr);
  // With one input and one output a smooth node is a pair, value then gradient: T[0] and T[2] are
  // the values of nodes 0 and 1, T[1] and T[3] their gradients. The ramp rises 255 over two cells,
  // hence 127.5 per node step. T points into the table of h, so it must not be read after the
  // release.
  const auto* T = static_cast<const float*>(cmmClutElementTable(&ctx, &h)->data);
  EXPECT_EQ(T[0], 0.0f);
  EXPECT_EQ(T[2], 127.5f);
  EXPECT_EQ(T[1], 127.5f) << "gradients in node units";
  EXPECT_EQ(T[3], 127.5f);
  for (float v : {0.f, 30.f, 127.5f, 200.f, 255.f}) {
    cmmElementEvaluate(&ctx, &h, nullptr, 1, &v, 1, out);
    EXPECT_NEAR(out[0], v, 1e-4) << v;
  }
  cmmHandleRelease(&ctx, &h);

  // Smooth tables of any size reproduce the identity fill's ramps: the gradients' orientation above the
  // middle index is turned into each cell's direction.
  for (uint32_t g : {2u, 4u, 5u, 6u, 9u}) {
    // None of the tried sizes is 7, so the two axes differ in every round and mixing up their node
    // counts would spoil both ramps.
    const uint32_t sizes[2] = {g, 7};
    cmmFitTableCreate(&ctx, &h, 2, 2, sizes, CMM_FIT_SMOOTH, nullptr, nullptr);
    std::mt19937 gen(g);
    std::uniform_real_distribution<float> u(0, 255);
    for (int r = 0; r < 200; ++r) {
      const float x[2] = {u(gen), u(gen)};
      cmmElementEvaluate(&ctx, &h, nullptr, 2, x, 2, out);
      EXPECT_NEAR(out[0], x[0], 2e-3) << g << " nodes at " << x[0];
      EXPECT_NEAR(out[1], x[1], 2e-3) << "7 nodes at " << x[1];
    }
    cmmHandleRelease(&ctx, &h);
  }

  // A polynomial table at (0, 0, 0) gives the first node's values; its inputs are not clamped.
  const uint32_t g4[3] = {4, 4, 4};
  std::vector<float> c(64 * 2, 0.0f);
  c[0] = 3;
  c[1] = -1;
  c[1 * 2] = 2;  // x0 along the fastest axis: 3 + 2 x0 for output 0
  cmmBuffer pb{2, 64, CMM_TYPE_FLOAT32, 0, c.data()};
  cmmFitTableCreate(&ctx, &h, 3, 2, g4, CMM_FIT_POLYNOMIAL, &pb, nullptr);
  // The expected 803 is 3 + 2 * 400; an input clamped to 255 would give 513. In a polynomial table
  // the first input runs fastest, unlike the multilinear corners above, so node 1 holds the
  // coefficient of x0.
  const float zero[3] = {0, 0, 0}, far[3] = {400, -9, 1};
  cmmElementEvaluate(&ctx, &h, nullptr, 3, zero, 2, out);
  EXPECT_EQ(out[0], 3.0f);
  EXPECT_EQ(out[1], -1.0f);
  cmmElementEvaluate(&ctx, &h, nullptr, 3, far, 2, out);
  EXPECT_EQ(out[0], 803.0f);
  cmmHandleRelease(&ctx, &h);
}

TEST_F(FitTable, SourceFillAndRefusals) {
  // Sampling a source (a 3 -> 3 matrix) at every node, for the smooth kind with its longer records.
  cmmHandle source, h;
  const float coefficients[9] = {0.5f, 0, 0, 0, 1, 0, 0.25f, 0, 0.75f};
  cmmBuffer cb{3, 3, CMM_TYPE_FLOAT32, 0, const_cast<float*>(coefficients)};
  cmmMatrixElementCreate(&ctx, &source, 3, 3, &cb);
  const uint32_t grid[3] = {3, 3, 3};
  cmmFitTableCreate(&ctx, &h, 3, 3, grid, CMM_FIT_SMOOTH, nullptr, &source);
  ASSERT_FALSE(pending());
  const float x[3] = {40, 200, 90};
  float want[3], got[3];
  cmmElementEvaluate(&ctx, &source, nullptr, 3, x, 3, want);
  cmmElementEvaluate(&ctx, &h, nullptr, 3, x, 3, got);
  for (int q = 0; q < 3; ++q) EXPECT_NEAR(got[q], want[q], 1e-3) << "a linear source is reproduced";
  cmmHandleRelease(&ctx, &h);
  cmmHandleRelease(&ctx, &source);

  const uint32_t unequal[2] = {4, 3}, small[2] = {1, 3};
  cmmFitTableCreate(&ctx, &h, 2, 1, unequal, CMM_FIT_POLYNOMIAL, nullptr, nullptr);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  EXPECT_EQ(h.alloc, nullptr);
  clear();
  cmmFitTableCreate(&ctx, &h, 2, 1, small, CMM_FIT_MULTILINEAR, nullptr, nullptr);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
  heap.failNext(1);
  // Multilinear accepts this grid, although the polynomial kind refused it above, so the expected
  // error can come only from the allocation made to fail.
  cmmFitTableCreate(&ctx, &h, 2, 1, unequal, CMM_FIT_MULTILINEAR, nullptr, nullptr);
  EXPECT_EQ(error(), CMM_ERR_NOMEM);
  EXPECT_EQ(h.alloc, nullptr);
  clear();
  // Kind 0 is the plain lookup table.
  cmmFitTableCreate(&ctx, &h, 2, 1, unequal, CMM_FIT_PLAIN, nullptr, nullptr);
  EXPECT_EQ(h.tag, CMM_OBJ_CLUT);
  EXPECT_FALSE(pending());
  cmmHandleRelease(&ctx, &h);
}

class LeastSquares : public FitTable {};

TEST_F(LeastSquares, ReproducesAPolynomialExactly) {
  const uint32_t grid[3] = {4, 4, 4};
  std::vector<float> truth = randomValues(64 * 3, 7, -1, 1);
  cmmBuffer tb{3, 64, CMM_TYPE_FLOAT32, 0, truth.data()};
  cmmHandle model, fitted;
  cmmFitTableCreate(&ctx, &model, 3, 3, grid, CMM_FIT_POLYNOMIAL, &tb, nullptr);
  cmmFitTableCreate(&ctx, &fitted, 3, 3, grid, CMM_FIT_POLYNOMIAL, nullptr, nullptr);
  const int s = 300;
  std::vector<float> in = randomValues(size_t(s) * 3, 8, 0, 1), out(size_t(s) * 3);
  for (int i = 0; i < s; ++i) cmmElementEvaluate(&ctx, &model, nullptr, 3, &in[size_t(i) * 3], 3, &out[size_t(i) * 3]);
  cmmBuffer ib{3, s, CMM_TYPE_FLOAT32, 0, in.data()}, ob{3, s, CMM_TYPE_FLOAT32, 0, out.data()};
  cmmLeastSquaresFit(&ctx, &fitted, &ib, &ob);
  ASSERT_FALSE(pending());
  const auto* T = static_cast<const float*>(cmmClutElementTable(&ctx, &fitted)->data);
  // Coefficients get a looser bound than outputs: powers of x look much alike between 0 and 1, so
  // rounding can shift coefficients against each other while the polynomial's value hardly moves.
  // The probe below checks that value at points the fit has not seen.
  for (size_t j = 0; j < truth.size(); ++j) EXPECT_NEAR(T[j], truth[j], 2e-2) << "coefficient " << j;
  const std::vector<float> probe = randomValues(60, 9, 0, 1);
  for (size_t i = 0; i < probe.size(); i += 3) {
    float a[3], b[3];
    cmmElementEvaluate(&ctx, &model, nullptr, 3, &probe[i], 3, a);
    cmmElementEvaluate(&ctx, &fitted, nullptr, 3, &probe[i], 3, b);
    for (int q = 0; q < 3; ++q) EXPECT_NEAR(b[q], a[q], 1e-4 * std::fmax(1.f, std::fabs(a[q])));
  }
  cmmHandleRelease(&ctx, &model);
  cmmHandleRelease(&ctx, &fitted);
}

TEST_F(LeastSquares, UnconstrainedNodesStayZeroAndTooFewSamplesAreRefused) {
  // Samples only in the first cell of a three-node axis: node 2 has no influence and stays 0.
  const uint32_t grid[1] = {3};
  cmmHandle h;
  cmmFitTableCreate(&ctx, &h, 1, 2, grid, CMM_FIT_MULTILINEAR, nullptr, nullptr);
  // The nodes lie at 0, 127.5 and 255, and the largest x is 120. y interleaves two outputs per
  // sample; the first follows 10 + 0.1 x, so node 0 should come out near 10. Node 2 starts at
  // index 2 * 2, hence the checks on T[4] and T[5].
  const float x[5] = {0, 20, 50, 90, 120}, y[10] = {10, 0, 12, 1, 15, 2, 19, 3, 22, 4};
  cmmBuffer ib{1, 5, CMM_TYPE_FLOAT32, 0, const_cast<float*>(x)}, ob{2, 5, CMM_TYPE_FLOAT32, 0, const_cast<float*>(y)};
  cmmLeastSquaresFit(&ctx, &h, &ib, &ob);
  ASSERT_FALSE(pending());
  const auto* T = static_cast<const float*>(cmmClutElementTable(&ctx, &h)->data);
  EXPECT_EQ(T[4], 0.0f);
  EXPECT_EQ(T[5], 0.0f);
  EXPECT_NEAR(T[0], 10.0, 0.5);

  // Fewer samples than nodes: refused, the table kept.
  std::vector<float> before(T, T + 6);
  cmmBuffer few{1, 2, CMM_TYPE_FLOAT32, 0, const_cast<float*>(x)}, fewOut{2, 2, CMM_TYPE_FLOAT32, 0, const_cast<float*>(y)};
  cmmLeastSquaresFit(&ctx, &h, &few, &fewOut);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  EXPECT_EQ(std::memcmp(before.data(), T, 24), 0);
  clear();
  // Mismatched counts and a failed working block leave the table too.
  cmmBuffer mismatched{2, 4, CMM_TYPE_FLOAT32, 0, const_cast<float*>(y)};
  cmmLeastSquaresFit(&ctx, &h, &ib, &mismatched);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
  // These are the buffers that were fitted successfully above, so the failed allocation is the one
  // thing that can stop this call.
  heap.failNext(1);
  cmmLeastSquaresFit(&ctx, &h, &ib, &ob);
  EXPECT_EQ(error(), CMM_ERR_NOMEM);
  EXPECT_EQ(std::memcmp(before.data(), T, 24), 0);
  clear();
  cmmHandleRelease(&ctx, &h);
}

TEST_F(FitTable, BroadcastRepeatsTheInputs) {
  const float in[3] = {1, 2, 3};
  // Output q is in[q % 3], and fewer outputs than inputs just cut the sequence short. The first
  // entry spells out its type because the list's element type is deduced from it; the bare braces
  // of the second are then converted to that type.
  for (auto [m, want] : {std::pair<uint32_t, std::vector<float>>{8, {1, 2, 3, 1, 2, 3, 1, 2}}, {2, {1, 2}}}) {
    cmmHandle h;
    cmmBroadcastElementCreate(&ctx, &h, 3, m);
    ASSERT_FALSE(pending());
    EXPECT_EQ(h.tag, CMM_OBJ_CUSTOM);
    EXPECT_EQ(static_cast<cmmCustom*>(h.payload)->kind, 0);
    EXPECT_EQ(cmmElementOf(&h)->inputs, 3u);
    EXPECT_EQ(cmmElementOf(&h)->outputs, m);
    std::vector<float> out(m);
    cmmElementEvaluate(&ctx, &h, nullptr, 3, in, m, out.data());
    EXPECT_EQ(out, want);
    cmmHandleRelease(&ctx, &h);
  }
}

}  // namespace
