// The bounded minimiser against scipy.optimize.least_squares on a table of problems, and the promises
// its callers rely on: bounds held at every evaluation, the cost never rising, fixed and projected
// parameters, an early return at the optimum, and the argument checks.
#include <algorithm>

#include "color/cmm_elements.h"
#include "color/cmm_minimize.h"
#include "tests/color/numerics_kit.h"

namespace {

enum class Kind { Rosenbrock, Exponential, Tone, NotANumber };

// The objective's state, reached through the function element's parameter block (one pointer).
struct Objective {
  Objective(Kind k, int inputs, int outputs, bool keep = true) : kind(k), n(inputs), m(outputs), record(keep) {}
  Kind kind;
  int n, m;
  std::vector<std::vector<float>> calls;  // every evaluated point
  bool record;
};

void evaluateObjective(cmmHandle*, const float* in, float* out, void* params) {
  Objective* o = *static_cast<Objective**>(params);
  if (o->record) o->calls.emplace_back(in, in + o->n);
  switch (o->kind) {
    case Kind::Rosenbrock:
      out[0] = 10 * (in[1] - in[0] * in[0]);
      out[1] = 1 - in[0];
      break;
    case Kind::Exponential:
      for (int i = 0; i < o->m; ++i) out[i] = in[0] * std::exp(-in[1] * (float(i) / float(o->m - 1))) + in[2];
      break;
    case Kind::Tone:
      for (int i = 0; i < o->m; ++i) {
        const float x = 255.0f * float(i) / float(o->m - 1);
        out[i] = in[2] * std::pow(std::max(x + in[1], 0.0f) / 255.0f, in[0]);
      }
      break;
    case Kind::NotANumber:
      out[0] = in[0] > 1 ? NAN : in[0] + in[1];
      out[1] = in[1];
      break;
  }
}

struct Problem {
  const char* name;
  const char* oracleName;
  Kind kind;
  int n, m;
  std::vector<float> lower, upper, start;
  std::vector<float> truth;  // parameters that make the targets; empty: targets given
  std::vector<float> noise;  // added to the targets
};

std::vector<float> targetsOf(const Problem& p) {
  Objective o(p.kind, p.n, p.m, false);
  std::vector<float> t(size_t(p.m), 0.0f);
  if (!p.truth.empty()) {
    Objective* self = &o;
    evaluateObjective(nullptr, p.truth.data(), t.data(), &self);
  }
  for (size_t i = 0; i < p.noise.size() && i < t.size(); ++i) t[i] += p.noise[i];
  return t;
}

const std::vector<Problem>& problems() {
  static const std::vector<Problem> list = {
      {"rosenbrock", "rosenbrock", Kind::Rosenbrock, 2, 2, {-5, -5}, {5, 5}, {-1.2f, 1}, {}, {}},
      {"rosenbrock x <= 0.8", "rosenbrock", Kind::Rosenbrock, 2, 2, {-2, -1}, {0.8f, 2}, {-1.2f, 1}, {}, {}},
      {"exponential", "exponential", Kind::Exponential, 3, 8, {0, 0, 0}, {255, 10, 100}, {100, 1, 0},
       {180, 2.5f, 30}, {}},
      {"exponential noisy b <= 2", "exponential", Kind::Exponential, 3, 8, {0, 0, 0}, {255, 2, 100}, {100, 1, 0},
       {180, 2.5f, 30}, {1.5f, -2, 0.5f, 1, -1, 2, -0.5f, 0.25f}},
      {"tone curve", "tone", Kind::Tone, 3, 10, {0.5f, 0, 0}, {4, 20, 300}, {1, 0, 200}, {2.2f, 5, 240}, {}},
      {"tone curve noisy offset <= 2", "tone", Kind::Tone, 3, 10, {0.5f, 0, 0}, {4, 2, 300}, {1, 0, 200},
       {2.2f, 5, 240}, {0.5f, -0.3f, 0.2f, 0.4f, -0.6f, 0.1f, 0.3f, -0.2f, 0.5f, -0.4f}},
  };
  return list;
}

class Minimiser : public ctest::Engine {
 protected:
  // Objective element over `o` and a minimiser with the callers' settings.
  void build(Objective& o, const std::vector<float>& lower, const std::vector<float>& upper, int iterations = 1000) {
    Objective* self = &o;
    cmmFunctionElementCreate(&ctx, &objective, evaluateObjective, uint32_t(o.n), uint32_t(o.m), sizeof self, &self);
    ASSERT_FALSE(pending());
    cmmMinimiserCreate(&ctx, &minimiser, &objective, lower.data(), upper.data(), iterations, 0.001, 1e-17, 1e-17,
                       1e-17);
    ASSERT_FALSE(pending());
  }
  void release() {
    cmmHandleRelease(&ctx, &minimiser);
    cmmHandleRelease(&ctx, &objective);
  }
  std::vector<float> fit(const std::vector<float>& targets, std::vector<float> start) {
    cmmElementEvaluate(&ctx, &minimiser, nullptr, uint32_t(targets.size()), targets.data(), uint32_t(start.size()),
                       start.data());
    return start;
  }
  static double costOf(Objective& o, const std::vector<float>& p, const std::vector<float>& targets) {
    std::vector<float> out(size_t(o.m));
    Objective copy(o.kind, o.n, o.m, false);
    Objective* self = &copy;
    evaluateObjective(nullptr, p.data(), out.data(), &self);
    double s = 0;
    for (int i = 0; i < o.m; ++i) s += (double(targets[size_t(i)]) - out[size_t(i)]) * (double(targets[size_t(i)]) - out[size_t(i)]);
    return s;
  }
  cmmHandle objective{}, minimiser{};
};

TEST_F(Minimiser, ReachesScipysMinimumWithinTheBounds) {
  std::string json = "[";
  for (size_t k = 0; k < problems().size(); ++k) {
    const Problem& p = problems()[k];
    json += std::string(k ? "," : "") + "{\"problem\":\"" + p.oracleName + "\",\"targets\":" + ctest::list(targetsOf(p)) +
            ",\"lower\":" + ctest::list(p.lower) + ",\"upper\":" + ctest::list(p.upper) +
            ",\"start\":" + ctest::list(p.start) + "}";
  }
  const auto answers = ctest::numericsOracle("minimise", json + "]");
  ASSERT_EQ(answers.size(), problems().size());
  for (size_t k = 0; k < problems().size(); ++k) {
    const Problem& p = problems()[k];
    SCOPED_TRACE(p.name);
    const auto want = ctest::numbers(answers[k]);
    ASSERT_EQ(want.size(), size_t(p.n + 1));
    Objective o(p.kind, p.n, p.m);
    build(o, p.lower, p.upper);
    const auto targets = targetsOf(p);
    const auto got = fit(targets, p.start);
    EXPECT_EQ(error(), 0u);
    for (int i = 0; i < p.n; ++i)
      EXPECT_NEAR(got[size_t(i)], want[size_t(i)], 2e-3 * std::max(1.0, std::fabs(want[size_t(i)]))) << "p" << i;
    const double cost = costOf(o, got, targets);
    EXPECT_LE(cost, want[size_t(p.n)] * 1.001 + 1e-6) << "no worse than scipy's";
    // Every evaluated point lay inside the box.
    for (const auto& x : o.calls)
      for (int i = 0; i < p.n; ++i) {
        ASSERT_GE(x[size_t(i)], p.lower[size_t(i)]);
        ASSERT_LE(x[size_t(i)], p.upper[size_t(i)]);
      }
    release();
  }
}

TEST_F(Minimiser, CostNeverRisesBetweenAcceptedPoints) {
  // With an iteration limit of k the minimiser returns its k-th accepted point.
  for (size_t which : {size_t(0), size_t(3), size_t(5)}) {
    const Problem& p = problems()[which];
    SCOPED_TRACE(p.name);
    const auto targets = targetsOf(p);
    double previous = INFINITY;
    for (int limit = 0; limit <= 25; ++limit) {
      Objective o(p.kind, p.n, p.m);
      build(o, p.lower, p.upper, limit);
      const double c = costOf(o, fit(targets, p.start), targets);
      EXPECT_LE(c, previous) << "limit " << limit;
      previous = c;
      release();
    }
  }
}

TEST_F(Minimiser, FixedProjectedAndOptimalStarts) {
  // lower = upper fixes y; every evaluation sees exactly that value.
  Objective fixed(Kind::Rosenbrock, 2, 2);
  build(fixed, {-2, 0.5f}, {2, 0.5f});
  auto got = fit({0, 0}, {-1, 1});
  EXPECT_EQ(got[1], 0.5f);
  for (const auto& x : fixed.calls) ASSERT_EQ(x[1], 0.5f);
  const double best = costOf(fixed, got, {0, 0});
  // Differences over the smallest step (0.1) leave the last digits of a nonzero-residual minimum open.
  for (float dx : {-1e-2f, 1e-2f}) EXPECT_GE(costOf(fixed, {got[0] + dx, 0.5f}, {0, 0}), best * (1 - 1e-4));
  release();

  // A start outside the box is moved onto the nearest bound before the first evaluation.
  Objective projected(Kind::Rosenbrock, 2, 2);
  build(projected, {-2, -1}, {0.8f, 2});
  got = fit({0, 0}, {3, -7});
  ASSERT_FALSE(projected.calls.empty());
  EXPECT_EQ(projected.calls[0], (std::vector<float>{0.8f, -1}));
  EXPECT_NEAR(got[0], 0.8f, 1e-6);
  EXPECT_NEAR(got[1], 0.64f, 1e-4);
  release();

  // At the optimum already: one evaluation, the start returned.
  Objective optimal(Kind::Rosenbrock, 2, 2);
  build(optimal, {-5, -5}, {5, 5});
  got = fit({0, 0}, {1, 1});
  EXPECT_EQ(optimal.calls.size(), 1u);
  EXPECT_EQ(got, (std::vector<float>{1, 1}));
  release();
}

TEST_F(Minimiser, SingularStepsStayInside) {
  // Beyond x = 1 the objective is not a number: the system of the first step has a row that is not a
  // number, which the minimiser meets with more damping; the caller sees no error.
  Objective o(Kind::NotANumber, 2, 2);
  build(o, {-5, -5}, {5, 5});
  const auto got = fit({3, 2}, {1, 0});
  EXPECT_EQ(error(), 0u);
  EXPECT_FALSE(pending());
  EXPECT_TRUE(std::isfinite(got[0]) && std::isfinite(got[1]));
  EXPECT_LE(costOf(o, got, {3, 2}), costOf(o, {1, 0}, {3, 2}));
  release();
}

TEST_F(Minimiser, ArgumentChecks) {
  Objective o(Kind::Rosenbrock, 2, 2);
  Objective* self = &o;
  cmmFunctionElementCreate(&ctx, &objective, evaluateObjective, 2, 2, sizeof self, &self);
  const float lower[2] = {0, 1}, upper[2] = {1, 0.5f};
  cmmMinimiserCreate(&ctx, &minimiser, &objective, lower, upper, 10, 0.001, 1e-17, 1e-17, 1e-17);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  EXPECT_EQ(minimiser.alloc, nullptr);
  clear();
  heap.failNext(2);  // the solver object inside
  cmmMinimiserCreate(&ctx, &minimiser, &objective, lower, lower, 10, 0.001, 1e-17, 1e-17, 1e-17);
  EXPECT_EQ(error(), CMM_ERR_NOMEM);
  EXPECT_EQ(minimiser.alloc, nullptr);
  clear();
  cmmMinimiserCreate(&ctx, &minimiser, &objective, lower, lower, 10, 0.001, 1e-17, 1e-17, 1e-17);
  ASSERT_FALSE(pending());
  EXPECT_EQ(cmmElementOf(&minimiser)->inputs, 2u);
  float params[3] = {0.25f, 0.5f, 0.75f};
  const float targets[3] = {0, 0, 0};
  for (auto [nIn, nOut] : {std::pair{3u, 2u}, std::pair{2u, 3u}, std::pair{2u, 1u}}) {
    cmmMinimiserEvaluate(&ctx, &minimiser, nullptr, nIn, targets, nOut, params);
    EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
    clear();
  }
  EXPECT_TRUE(o.calls.empty());
  EXPECT_EQ(params[0], 0.25f);
  EXPECT_EQ(params[1], 0.5f);
  release();
}

}  // namespace
