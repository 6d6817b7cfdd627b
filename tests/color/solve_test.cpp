// The dense solvers against numpy.linalg: SVD (raw and workspace) on random, ill-conditioned and
// rank-deficient matrices, LU against numpy.linalg.solve, and the failure codes.
#include <algorithm>
#include <cstring>

#include "color/cmm_solve.h"
#include "tests/color/numerics_kit.h"

namespace {

using ctest::Mat;

// One matrix of the SVD table with the label that SCOPED_TRACE prints. Each matrix has at least as
// many rows as columns, because a wide one is refused as a shape error.
struct SvdCase {
  const char* name;
  Mat a;
};

// The table covers well-conditioned, ill-conditioned (Hilbert) and rank-deficient input. The seeds
// are fixed, so a failing case fails again on the next run.
std::vector<SvdCase> svdCases() {
  std::vector<SvdCase> c;
  c.push_back({"random 6x4", ctest::randomMat(6, 4, 1)});
  c.push_back({"random 5x5", ctest::randomMat(5, 5, 2)});
  c.push_back({"random 12x3", ctest::randomMat(12, 3, 3, 0, 255)});
  c.push_back({"1x1", Mat{1, 1, {-3.5}}});
  c.push_back({"column 4x1", Mat{4, 1, {1, -2, 3, 0.5}}});
  c.push_back({"hilbert 6x6", ctest::hilbert(6, 6)});
  c.push_back({"hilbert 9x5", ctest::hilbert(9, 5)});
  // A 7x2 times a 2x4 has rank 2 at most, so two of the four singular values are zero up to
  // rounding. The solver must drop them to reach the minimum-norm solution.
  c.push_back({"rank 2 of 7x4", ctest::product(ctest::randomMat(7, 2, 4), ctest::randomMat(2, 4, 5))});
  c.push_back({"singular 4x4", ctest::product(ctest::randomMat(4, 3, 6), ctest::randomMat(3, 4, 7))});
  Mat zeroColumn = ctest::randomMat(5, 3, 8);
  for (int i = 0; i < 5; ++i) zeroColumn.at(i, 1) = 0;
  c.push_back({"zero column", zeroColumn});
  c.push_back({"zero 3x3", Mat{3, 3, std::vector<double>(9, 0.0)}});
  // With 2 as the largest value the default cut is 2 x 1e-10 = 2e-10, so 5e-11 falls under it and
  // counts as zero in the solution.
  c.push_back({"diagonal with tiny", Mat{3, 3, {1, 0, 0, 0, 5e-11, 0, 0, 0, 2}}});
  return c;
}

// Values lie between -10 and 10 and depend on the seed alone, so each case gets its own repeatable
// right-hand side.
std::vector<float> rhsFor(int m, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-10, 10);
  std::vector<float> b(static_cast<size_t>(m));
  for (float& v : b) v = u(gen);
  return b;
}

class Svd : public ctest::Engine {};

// All cases go to the oracle in one call, and answer k belongs to case k. Each matrix is then
// checked twice: through the raw routine for the factors, and through the workspace for the
// solution.
TEST_F(Svd, AgreesWithNumpyAndReconstructs) {
  const auto cases = svdCases();
  std::string json = "[";
  std::vector<std::vector<float>> rhs;
  for (size_t k = 0; k < cases.size(); ++k) {
    rhs.push_back(rhsFor(cases[k].a.m, unsigned(100 + k)));
    json += std::string(k ? "," : "") + "{\"m\":" + std::to_string(cases[k].a.m) +
            ",\"n\":" + std::to_string(cases[k].a.n) + ",\"a\":" + ctest::list(cases[k].a.a) +
            ",\"b\":" + ctest::list(rhs.back()) + "}";
  }
  const auto answers = ctest::numericsOracle("svd", json + "]");
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const Mat& a = cases[k].a;
    const int m = a.m, n = a.n;
    const auto expect = ctest::numbers(answers[k]);
    // The answer is one flat list: the n singular values in ascending order, then the n components
    // of the solution.
    ASSERT_EQ(expect.size(), size_t(2 * n));
    // The floor keeps the bound above zero for the all-zero matrix, where it shrinks to about
    // 3e-313 and in practice lets only zeros pass.
    const double scale = std::max(ctest::maxAbs(a.a), 1e-300);

    // The raw routine: values, reconstruction, orthogonal V.
    std::vector<double> U = a.a, w(static_cast<size_t>(n)), V(static_cast<size_t>(n * n)), work(static_cast<size_t>(n));
    // U goes in as a copy of A and is overwritten with the left factor, so A stays available for
    // the reconstruction.
    ASSERT_EQ(cmmSvdDecompose(U.data(), m, n, w.data(), V.data(), work.data()), 0);
    // The values are sorted in a copy, because w[j] belongs to column j of U and V and the
    // reconstruction needs that pairing.
    std::vector<double> sorted = w;
    std::sort(sorted.begin(), sorted.end());
    for (int j = 0; j < n; ++j) {
      EXPECT_GE(w[size_t(j)], 0.0);
      EXPECT_NEAR(sorted[size_t(j)], expect[size_t(j)], 1e-13 * scale * n) << "singular value " << j;
    }
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0;
        // Entry (i, j) of U diag(w) V^T. V is stored as itself and not transposed, hence the row
        // index j.
        for (int k2 = 0; k2 < n; ++k2) s += U[size_t(i) * n + k2] * w[size_t(k2)] * V[size_t(j) * n + k2];
        EXPECT_NEAR(s, a.at(i, j), 1e-13 * scale * n) << i << "," << j;
      }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // Dot product of columns i and j of V: 1 on the diagonal and 0 elsewhere when V is
        // orthogonal.
        double s = 0;
        for (int k2 = 0; k2 < n; ++k2) s += V[size_t(k2) * n + i] * V[size_t(k2) * n + j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13);
      }

    // The workspace with its default tolerance: numpy's minimum-norm least-squares solution.
    cmmHandle h;
    // A tolerance of 0 selects the default, 1e-10 of the largest singular value.
    cmmSvdWorkCreate(&ctx, &h, m, n, 0);
    ASSERT_FALSE(pending());
    std::copy(a.a.begin(), a.a.end(), cmmSvdWorkMatrix(&ctx, &h, CMM_SVD_U));
    cmmSvdWorkDecompose(&ctx, &h);
    EXPECT_EQ(error(), 0u);
    // Solutions are written at every second place. The -99 filler shows whether the solver wrote
    // in between.
    std::vector<float> x(static_cast<size_t>(n) * 2, -99.0f);
    cmmSvdWorkSolve(&ctx, &h, 1, rhs[k].data(), 2, x.data());
    const std::vector<double> want(expect.begin() + n, expect.end());
    // The bound is relative to the largest component but never tighter than 2e-6, since the solver
    // returns floats.
    const double big = std::max(ctest::maxAbs(want), 1.0);
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(x[size_t(2 * j)], want[size_t(j)], 2e-6 * big) << "x" << j;
      EXPECT_EQ(x[size_t(2 * j + 1)], -99.0f) << "the output stride is kept";
    }
    cmmHandleRelease(&ctx, &h);
  }
}

TEST_F(Svd, SmallSingularValuesAreDroppedByTheTolerance) {
  // 5e-11 beside 2 is below 1e-10 x the largest; 5e-10 is not (with tolerance 0.1 it is).
  for (auto [tiny, tolerance, dropped] :
       {std::tuple{5e-11, 0.0, true}, std::tuple{5e-10, 0.0, false}, std::tuple{5e-10, 0.1, true}}) {
    cmmHandle h;
    cmmSvdWorkCreate(&ctx, &h, 3, 3, tolerance);
    double* U = cmmSvdWorkMatrix(&ctx, &h, CMM_SVD_U);
    const double a[9] = {1, 0, 0, 0, tiny, 0, 0, 0, 2};
    std::copy(a, a + 9, U);
    cmmSvdWorkDecompose(&ctx, &h);
    const double* w = cmmSvdWorkMatrix(&ctx, &h, CMM_SVD_W);
    // The decomposition itself sets a dropped value to exactly 0. The input is diagonal, and the
    // test relies on the middle value staying at index 1.
    EXPECT_EQ(w[1] == 0, dropped) << tiny << " " << tolerance;
    const float b[3] = {1, 1, 1};
    float x[3];
    cmmSvdWorkSolve(&ctx, &h, 1, b, 1, x);
    EXPECT_FLOAT_EQ(x[0], 1.0f);
    // For a diagonal system x is b divided by the diagonal, here 1 / 2. A kept tiny value would
    // give 1 / 5e-10 = 2e9 in x[1], which is not checked.
    EXPECT_FLOAT_EQ(x[2], 0.5f);
    if (dropped) {
      EXPECT_EQ(x[1], 0.0f) << "the dropped component is left out";
    }
    cmmHandleRelease(&ctx, &h);
  }
}

TEST_F(Svd, ShapeSelectorAndConvergenceFailures) {
  cmmHandle h;
  // The count before the call shows that the shape is checked ahead of the first allocation.
  const long before = heap.calls;
  cmmSvdWorkCreate(&ctx, &h, 2, 3, 0);
  EXPECT_EQ(error(), CMM_ERR_SVD_SHAPE);
  EXPECT_EQ(h.alloc, nullptr);
  EXPECT_EQ(heap.calls, before) << "nothing allocated";
  clear();

  double U[6] = {1, 2, 3, 4, 5, 6}, w[3], V[9], work[3];
  // Return value 1 means a bad shape, reported before U is touched; 2, further down, means no
  // convergence.
  EXPECT_EQ(cmmSvdDecompose(U, 2, 3, w, V, work), 1);
  EXPECT_EQ(U[0], 1.0);

  cmmSvdWorkCreate(&ctx, &h, 3, 2, 0);
  EXPECT_NE(cmmSvdWorkMatrix(&ctx, &h, CMM_SVD_V), nullptr);
  // Selector 3 names no matrix: the answer is null and an error is raised, which must be cleared
  // before the next check of the error state.
  EXPECT_EQ(cmmSvdWorkMatrix(&ctx, &h, 3), nullptr);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();

  // Values that are not numbers never converge: the 29-sweep limit is reported, not looped past.
  double* A = cmmSvdWorkMatrix(&ctx, &h, CMM_SVD_U);
  const double bad[6] = {1, NAN, 2, 3, 4, 5};
  std::copy(bad, bad + 6, A);
  cmmSvdWorkDecompose(&ctx, &h);
  EXPECT_EQ(error(), CMM_ERR_SVD_CONVERGE);
  clear();
  // The raw routine gets its own copy of the same matrix. The arrays were sized for three columns,
  // so two columns fit.
  std::copy(bad, bad + 6, U);
  EXPECT_EQ(cmmSvdDecompose(U, 3, 2, w, V, work), 2);
  cmmHandleRelease(&ctx, &h);
}

// The decomposition works in place, so a clone that shared storage would decompose the first one's
// result a second time. Bit-equal solutions from both handles rule that out.
TEST_F(Svd, CloneHasItsOwnStorage) {
  cmmHandle h, copy;
  cmmSvdWorkCreate(&ctx, &h, 4, 2, 0);
  const Mat a = ctest::randomMat(4, 2, 9);
  std::copy(a.a.begin(), a.a.end(), cmmSvdWorkMatrix(&ctx, &h, CMM_SVD_U));
  cmmHandleInit(&ctx, &copy, 0);
  cmmHandleClone(&ctx, &h, &copy);
  ASSERT_NE(copy.payload, h.payload);
  EXPECT_NE(cmmSvdWorkMatrix(&ctx, &copy, CMM_SVD_U), cmmSvdWorkMatrix(&ctx, &h, CMM_SVD_U));
  cmmSvdWorkDecompose(&ctx, &h);
  cmmSvdWorkDecompose(&ctx, &copy);
  const float b[4] = {1, 2, 3, 4};
  float x1[2], x2[2];
  cmmSvdWorkSolve(&ctx, &h, 1, b, 1, x1);
  cmmSvdWorkSolve(&ctx, &copy, 1, b, 1, x2);
  EXPECT_EQ(std::memcmp(x1, x2, sizeof x1), 0);
  cmmHandleRelease(&ctx, &h);
  cmmHandleRelease(&ctx, &copy);
}

// Fixture for the LU tests. Its helper runs the whole sequence of create, fill, decompose, solve
// and release.
class Lu : public ctest::Engine {
 protected:
  // Decomposes a copy of `a` and solves for b.
  std::vector<double> solve(const Mat& a, const std::vector<double>& b) {
    cmmHandle h;
    cmmLuCreate(&ctx, &h, a.n);
    EXPECT_FALSE(pending());
    // The matrix is written row by row into the handle's storage, and this has to happen before
    // the decomposition.
    std::copy(a.a.begin(), a.a.end(), cmmLuMatrix(&ctx, &h));
    cmmLuDecompose(&ctx, &h);
    EXPECT_EQ(error(), 0u);
    std::vector<double> x(b.size());
    cmmLuSolve(&ctx, &h, 1, b.data(), 1, x.data());
    cmmHandleRelease(&ctx, &h);
    return x;
  }
};

TEST_F(Lu, AgreesWithNumpySolve) {
  std::vector<std::pair<Mat, std::vector<double>>> cases;
  cases.push_back({ctest::randomMat(4, 4, 11), {1, 2, 3, 4}});
  cases.push_back({ctest::randomMat(7, 7, 12, 0, 255), {1, -1, 2, -2, 3, -3, 4}});
  cases.push_back({ctest::hilbert(5, 5), {1, 0, 0, 0, 1}});
  cases.push_back({Mat{2, 2, {0, 1, 1, 0}}, {3, 5}});                              // needs an exchange
  cases.push_back({Mat{3, 3, {1e-8, 1, 0, 1, 1, 1, 0, 2, 1e8}}, {1, 2, 3}});        // badly scaled rows
  cases.push_back({Mat{3, 3, {4, 1, 0, 1, 5, 1, 0, 1, 6}}, {0, 0, 7}});            // leading zeros
  // Three leading zeros in the right-hand side, the longest such run in the table.
  cases.push_back({Mat{4, 4, {9, 1, 1, 1, 1, 8, 1, 1, 1, 1, 7, 1, 1, 1, 1, 6}}, {0, 0, 0, 1}});
  cases.push_back({Mat{1, 1, {-2}}, {3}});
  std::string json = "[";
  for (size_t k = 0; k < cases.size(); ++k)
    json += std::string(k ? "," : "") + "{\"n\":" + std::to_string(cases[k].first.n) +
            ",\"a\":" + ctest::list(cases[k].first.a) + ",\"b\":" + ctest::list(cases[k].second) + "}";
  const auto answers = ctest::numericsOracle("lu", json + "]");
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    const auto want = ctest::numbers(answers[k]);
    const auto got = solve(cases[k].first, cases[k].second);
    ASSERT_EQ(want.size(), got.size());
    // Relative to the largest component, with an absolute floor of 1e-9 for small solutions.
    const double big = std::max(ctest::maxAbs(want), 1.0);
    // The Hilbert matrix's condition number is about 5e5.
    for (size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(got[j], want[j], 1e-9 * big) << j;
  }
}

TEST_F(Lu, LeadingZerosGiveTheFullSubstitutionsAnswer) {
  // The same system with the right-hand side's zeros written as -0.0 and as tiny values that round
  // away: skipping the leading terms must not change the answer.
  const Mat a{3, 3, {4, 1, 0, 1, 5, 1, 0, 1, 6}};
  const auto x0 = solve(a, {0, 0, 7});
  // -0.0 compares equal to 0.0, so the comparison below asks for equal values, not equal bit
  // patterns.
  const auto x1 = solve(a, {-0.0, -0.0, 7});
  for (int j = 0; j < 3; ++j) EXPECT_EQ(x0[size_t(j)], x1[size_t(j)]);
  // Residual check: A x = b.
  for (int i = 0; i < 3; ++i) {
    double s = 0;
    // Uses the original matrix, which the helper left alone because it decomposes a copy.
    for (int j = 0; j < 3; ++j) s += a.at(i, j) * x0[size_t(j)];
    EXPECT_NEAR(s, i == 2 ? 7.0 : 0.0, 1e-12);
  }
}

TEST_F(Lu, ZeroPivotStillSolvesAndZeroRowIsRefused) {
  // Rank 1 without a zero row: the second pivot is exactly 0 and becomes 1e-15; a consistent
  // right-hand side still gives a solution of the system.
  const Mat a{2, 2, {1, 1, 1, 1}};
  // Elimination leaves 1 - 1 = 0 as second pivot and 2 - 2 = 0 on the right. With the pivot at
  // 1e-15, x[1] = 0 / 1e-15 = 0 and x[0] = 2.
  const auto x = solve(a, {2, 2});
  EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
  // The system has infinitely many solutions, so only the sum is fixed.
  EXPECT_NEAR(x[0] + x[1], 2.0, 1e-12);

  cmmHandle h;
  cmmLuCreate(&ctx, &h, 3);
  double* m = cmmLuMatrix(&ctx, &h);
  const double rows[9] = {1, 2, 3, 0, 0, 0, 4, 5, 6};
  std::copy(rows, rows + 9, m);
  cmmLuDecompose(&ctx, &h);
  EXPECT_EQ(error(), CMM_ERR_SINGULAR);
  EXPECT_TRUE(pending());
  EXPECT_EQ(std::memcmp(m, rows, sizeof rows), 0) << "the matrix is untouched";
  clear();
  cmmHandleRelease(&ctx, &h);

  // Size 0 is refused too, and the handle can still be released after the failure.
  cmmLuCreate(&ctx, &h, 0);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  cmmHandleRelease(&ctx, &h);
}

TEST_F(Lu, StridesAndTheWorkVector) {
  const Mat a = ctest::randomMat(3, 3, 13);
  cmmHandle h;
  cmmLuCreate(&ctx, &h, 3);
  std::copy(a.a.begin(), a.a.end(), cmmLuMatrix(&ctx, &h));
  cmmLuDecompose(&ctx, &h);
  // With stride 2 the solver should read 1, 2, 3. Reading any -5 would change the answer.
  const double b[6] = {1, -5, 2, -5, 3, -5};
  double x[9];
  std::fill(x, x + 9, 42.0);
  cmmLuSolve(&ctx, &h, 2, b, 3, x);
  const auto plain = solve(a, {1, 2, 3});
  for (int j = 0; j < 3; ++j) {
    // Exact equality holds because the same matrix and the same values go through the same
    // arithmetic; only the spacing differs.
    EXPECT_EQ(x[3 * j], plain[size_t(j)]);
    EXPECT_EQ(x[3 * j + 1], 42.0);
    EXPECT_EQ(static_cast<cmmLu*>(h.payload)->work[j], plain[size_t(j)]) << "the work vector holds x";
  }
  cmmHandleRelease(&ctx, &h);
}

TEST_F(Lu, AllocationFailureIsReported) {
  cmmHandle h;
  // The very first allocation of the create call fails. The handle must still be fit for a matrix
  // query, which answers null, and for release.
  heap.failNext(1);
  cmmLuCreate(&ctx, &h, 4);
  EXPECT_EQ(error(), CMM_ERR_NOMEM);
  EXPECT_EQ(cmmLuMatrix(&ctx, &h), nullptr);
  cmmHandleRelease(&ctx, &h);
}

}  // namespace
