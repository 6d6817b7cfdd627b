// The grid search and the search target: the grid it visits, the scoring and acceptance rules, and the
// inversion of a known forward model.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "color/cmm_elements.h"
#include "color/cmm_invert.h"
#include "tests/color/numerics_kit.h"

namespace {

// A forward model given as a function element over this record (reached through one pointer).
struct Model {
  Model(int inputs, int outputs) : n(inputs), m(outputs) {}
  int n, m;
  std::vector<std::vector<float>> calls;
  std::map<std::vector<float>, std::vector<float>> table;  // explicit outputs; others get `otherwise`
  std::vector<float> otherwise;
  bool cmy = false;  // 255 - a mix of the channels instead of the table
};

void evaluateModel(cmmHandle*, const float* in, float* out, void* params) {
  Model* md = *static_cast<Model**>(params);
  md->calls.emplace_back(in, in + md->n);
  if (md->cmy) {
    // Each output is mostly its own colorant with some of the next one: invertible inside the cube.
    for (int i = 0; i < 3; ++i) out[i] = 255.0f - (in[i] + 0.25f * in[(i + 1) % 3]) / 1.25f;
    return;
  }
  const auto it = md->table.find(std::vector<float>(in, in + md->n));
  const std::vector<float>& v = it == md->table.end() ? md->otherwise : it->second;
  std::copy(v.begin(), v.end(), out);
}

class GridSearch : public ctest::Engine {
 protected:
  void build(Model& md, int steps = 8) {
    Model* self = &md;
    cmmFunctionElementCreate(&ctx, &element, evaluateModel, uint32_t(md.n), uint32_t(md.m), sizeof self, &self);
    cmmSearchTargetCreate(&ctx, &target, &element, 0);
    ASSERT_FALSE(pending());
    cmmGridSearchCreate(&ctx, &grid, &target, steps);
    ASSERT_FALSE(pending());
  }
  void release() {
    cmmHandleRelease(&ctx, &grid);
    cmmHandleRelease(&ctx, &target);
    cmmHandleRelease(&ctx, &element);
  }
  std::vector<float> search(const std::vector<float>& goal, size_t outCount) {
    std::vector<float> out(outCount + 1, -1.0f);
    cmmElementEvaluate(&ctx, &grid, nullptr, uint32_t(goal.size()), goal.data(), uint32_t(outCount), out.data());
    EXPECT_EQ(out[outCount], -1.0f) << "nothing past the output count";
    out.pop_back();
    return out;
  }
  cmmHandle element{}, target{}, grid{};
};

TEST_F(GridSearch, VisitsNineValuesPerChannelOnce) {
  Model md(4, 3);
  md.otherwise = {0, 0, 0};
  build(md);
  EXPECT_EQ(static_cast<cmmGridSearch*>(grid.payload)->step, 31.875f);
  EXPECT_EQ(cmmElementOf(&grid)->inputs, 3u);
  EXPECT_EQ(cmmElementOf(&grid)->outputs, 4u);
  EXPECT_EQ(cmmHandleRefCount(&target), 2u) << "the grid search shares the target";
  // The search target evaluates its own copy of the model; the record is reached through it.
  search({10, 20, 30}, 4);
  ASSERT_EQ(md.calls.size(), 6561u);
  EXPECT_EQ(md.calls[0], std::vector<float>(4, 0.0f)) << "the start point first";
  std::set<std::vector<float>> seen(md.calls.begin() + 1, md.calls.end());
  EXPECT_EQ(seen.size(), 6560u) << "every other point once";
  EXPECT_EQ(seen.count(std::vector<float>(4, 0.0f)), 0u);
  std::set<float> values;
  for (const auto& c : md.calls) values.insert(c.begin(), c.end());
  std::set<float> want;
  for (int i = 0; i <= 8; ++i) want.insert(31.875f * float(i));
  EXPECT_EQ(values, want);
  EXPECT_EQ(md.calls[1], (std::vector<float>{31.875f, 0, 0, 0})) << "channel 0 moves fastest";
  release();
}

struct ScoreCase {
  const char* name;
  int n;
  std::map<std::vector<float>, std::vector<float>> table;
  std::vector<float> want;
};

TEST_F(GridSearch, ScoringAndAcceptance) {
  // Goal 100, one output; the start (all zeros) and every point not listed give 0: distance 100.
  const ScoreCase cases[] = {
      // An exact hit with a large norm (score 255) loses to a near one with a small norm (131.875).
      {"exact far point loses", 1, {{{31.875f}, {95}}, {{255}, {100}}}, {31.875f}},
      // Equal scores (263.75): the earlier point stays.
      {"ties keep the earlier", 1, {{{63.75f}, {90}}, {{127.5f}, {100 - 6.8125f}}}, {63.75f}},
      // Norm more than 1% above and distance above 90% of the best: refused although the score is lower.
      {"both rules fail", 1, {{{31.875f}, {50}}, {{63.75f}, {54}}}, {31.875f}},
      // Norm more than 1% above but distance at most 90%: accepted.
      {"closer by ten percent", 1, {{{31.875f}, {50}}, {{63.75f}, {56}}}, {63.75f}},
      // Same norm, distance above 90%, lower score: accepted by the norm rule.
      {"same norm", 2, {{{31.875f, 0}, {50}}, {{0, 31.875f}, {52}}}, {0, 31.875f}},
      // Nothing better than the start: the start is kept.
      {"none accepted", 2, {}, {0, 0}},
  };
  for (const ScoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    Model md(c.n, 1);
    md.table = c.table;
    md.otherwise = {0};
    build(md);
    EXPECT_EQ(search({100}, size_t(c.n)), c.want);
    release();
  }
}

TEST_F(GridSearch, OutputCountBelowTheChannels) {
  // Only channel 0 moves when one output is asked for; the best point lies on channel 1 out of reach.
  Model md(2, 1);
  md.table = {{{0, 63.75f}, {100}}, {{95.625f, 0}, {80}}};
  md.otherwise = {0};
  build(md);
  EXPECT_EQ(search({100}, 1), (std::vector<float>{95.625f}));
  EXPECT_EQ(md.calls.size(), 9u) << "the start and the eight steps of channel 0";
  EXPECT_EQ(search({100}, 2), (std::vector<float>{0, 63.75f}));
  EXPECT_EQ(search({100}, 0), std::vector<float>{});
  release();
}

TEST_F(GridSearch, InvertsAKnownForwardModel) {
  Model md(3, 3);
  md.cmy = true;
  build(md);
  Model* self = &md;
  auto forward = [&](const std::vector<float>& x) {
    std::vector<float> y(3);
    evaluateModel(nullptr, x.data(), y.data(), &self);
    return y;
  };
  // Goals made by grid points come back exactly; goals between them within the grid's resolution.
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> node(0, 8);
  std::uniform_real_distribution<float> u(0, 255);
  for (int r = 0; r < 12; ++r) {
    const std::vector<float> x{31.875f * float(node(gen)), 31.875f * float(node(gen)), 31.875f * float(node(gen))};
    EXPECT_EQ(search(forward(x), 3), x);
    const std::vector<float> goal = forward({u(gen), u(gen), u(gen)});
    const auto y = forward(search(goal, 3));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(y[size_t(i)], goal[size_t(i)], 31.875f) << r;
  }
  // A clone searches with its own target and model copy and finds the same.
  cmmHandle copy;
  cmmHandleInit(&ctx, &copy, 0);
  cmmHandleClone(&ctx, &grid, &copy);
  ASSERT_FALSE(pending());
  auto* g = static_cast<cmmGridSearch*>(copy.payload);
  EXPECT_NE(g->head.model.payload, target.payload);
  EXPECT_NE(g->candidate, static_cast<cmmGridSearch*>(grid.payload)->candidate);
  const std::vector<float> goal = forward({100, 30, 200});
  std::vector<float> a(3), b(3);
  cmmElementEvaluate(&ctx, &grid, nullptr, 3, goal.data(), 3, a.data());
  cmmElementEvaluate(&ctx, &copy, nullptr, 3, goal.data(), 3, b.data());
  EXPECT_EQ(a, b);
  cmmHandleRelease(&ctx, &copy);
  release();
}

TEST_F(GridSearch, TargetNormDistanceAndRefusals) {
  const float x[5] = {3, 4, 12, 0, 2};
  EXPECT_EQ(cmmSearchTargetInputNorm(x, 4, 3), 13.0f) << "d = 3: four channels, plain length";
  EXPECT_EQ(cmmSearchTargetInputNorm(x, 5, 3), 13.0f + std::sqrt(12.0f)) << "channel 4 weighed by d";
  EXPECT_EQ(cmmSearchTargetInputNorm(x, 3, 1), std::sqrt(25.0f) + std::sqrt(144.0f));
  const float a[2] = {1, 2}, b[2] = {4, 6};
  EXPECT_EQ(cmmSearchTargetDistance(a, b, 2), 5.0f);

  // The score test refuses candidates outside the cube before evaluating them.
  Model md(2, 1);
  md.otherwise = {0};
  build(md);
  auto* search = static_cast<cmmSearchIface*>(cmmHandleSlots(&target)[CMM_SLOT_SEARCH]);
  ASSERT_NE(search, nullptr);
  const float goal[1] = {100}, start[2] = {0, 0};
  float best[1], out[1] = {-3};
  search->init(&ctx, &target, goal, start, best);
  const size_t before = md.calls.size();
  for (const auto& c : {std::vector<float>{-1, 0}, std::vector<float>{0, 255.5f}, std::vector<float>{NAN, 0}})
    EXPECT_EQ(search->test(&ctx, &target, c.data(), out), 0);
  EXPECT_EQ(md.calls.size(), before);
  EXPECT_EQ(out[0], -3.0f);
  release();

  cmmSearchTargetCreate(&ctx, &target, &element, 1);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT) << "no element to search over";
  clear();
  Model other(2, 1);
  Model* self = &other;
  cmmFunctionElementCreate(&ctx, &element, evaluateModel, 2, 1, sizeof self, &self);
  cmmSearchTargetCreate(&ctx, &target, &element, 2);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT) << "flags other than 0";
  EXPECT_EQ(target.alloc, nullptr);
  clear();
  cmmGridSearchCreate(&ctx, &grid, &element, 8);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT) << "no search interface";
  clear();
  cmmSearchTargetCreate(&ctx, &target, &element, 0);
  for (int steps : {0, -3, 100000}) {
    cmmGridSearchCreate(&ctx, &grid, &target, steps);
    EXPECT_EQ(error(), CMM_ERR_ARGUMENT) << steps;
    clear();
  }
  heap.failNext(2);  // the model's copy
  cmmHandle t2;
  cmmSearchTargetCreate(&ctx, &t2, &element, 0);
  EXPECT_EQ(error(), CMM_ERR_NOMEM);
  EXPECT_EQ(t2.alloc, nullptr);
  clear();
  cmmHandleRelease(&ctx, &target);
  cmmHandleRelease(&ctx, &element);
}

}  // namespace
