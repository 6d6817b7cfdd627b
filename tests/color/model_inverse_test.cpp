// The model inverse and the colour-target model over analytic devices: a 3x3 matrix, a gamma-2.2 curve
// set and a CMYK model whose black is held during the search; the search's stage rules on a model that
// never improves; the colour-target model's cost, range check and black finish.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "color/cmm_elements.h"
#include "color/cmm_model_inverse.h"
#include "color/cmm_spaces.h"
#include "tests/color/color_kit.h"

namespace {

constexpr float kTolerance = 1.0f / 255.0f;

void matrixDevice(cmmHandle*, const float* in, float* out, void*) noexcept {
  const float x[3] = {in[0], in[1], in[2]};
  out[0] = 0.6f * x[0] + 0.3f * x[1] + 0.1f * x[2];
  out[1] = 0.2f * x[0] + 0.7f * x[1] + 0.1f * x[2];
  out[2] = 0.1f * x[0] + 0.1f * x[1] + 0.8f * x[2];
}

void gammaDevice(cmmHandle*, const float* in, float* out, void*) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = 255.0f * std::pow(std::fmax(in[i], 0.0f) / 255.0f, 2.2f);
}

// Subtractive inks with black into encoded Lab: lightness falls with every ink and with black, the
// opponents follow the ink differences.
void cmykDevice(cmmHandle*, const float* in, float* out, void*) noexcept {
  const float c = in[0], m = in[1], y = in[2], k = 1.0f - in[3] / 255.0f;
  out[0] = (255.0f - (c + m + y) / 3.0f) * k;
  out[1] = 128.0f + 0.4f * (c - m);
  out[2] = 128.0f + 0.4f * (m - y);
}

struct Device {
  const char* name;
  cmmFunction function;
  uint32_t inputs;
};

class ModelInverse : public ctest::Engine {
 protected:
  void TearDown() override {
    cmmHandleRelease(&ctx, &inverse);
    cmmHandleRelease(&ctx, &model);
    cmmHandleRelease(&ctx, &device);
    ctest::Engine::TearDown();
  }
  void build(const Device& d, uint32_t flags, int32_t stages = 4, uint32_t space = CMM_SPACE_XYZ) {
    cmmFunctionElementCreate(&ctx, &device, d.function, d.inputs, 3, 0, nullptr);
    cmmTargetModelParams p{};
    p.spaces[0] = p.spaces[1] = space;
    p.flags = flags;
    cmmTargetModelCreate(&ctx, &model, &device, &p);
    ASSERT_FALSE(cmmFailed(&ctx));
    cmmModelInverseCreate(&ctx, &inverse, &model, kTolerance, stages);
    ASSERT_FALSE(cmmFailed(&ctx));
  }
  std::vector<float> forward(const std::vector<float>& x) {
    std::vector<float> y(3);
    cmmElementEvaluate(&ctx, &device, nullptr, uint32_t(x.size()), x.data(), 3, y.data());
    return y;
  }
  std::vector<float> solve(const std::vector<float>& target, std::vector<float> start = {}) {
    const uint32_t n = cmmElementOf(&inverse)->outputs;
    std::vector<float> out(n, 0.0f);
    int32_t given = 1;
    if (!start.empty()) out = start;
    cmmElementEvaluate(&ctx, &inverse, start.empty() ? nullptr : &given, 3, target.data(), n, out.data());
    return out;
  }
  cmmHandle device{}, model{}, inverse{};
};

TEST_F(ModelInverse, RecoversTheInputsOfAnalyticDevices) {
  const Device devices[] = {{"matrix", matrixDevice, 3}, {"gamma 2.2", gammaDevice, 3}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(20, 235);
  for (const Device& d : devices) {
    SCOPED_TRACE(d.name);
    build(d, CMM_TARGET_ALL_INPUTS | CMM_TARGET_PLAIN_DISTANCE);
    for (int k = 0; k < 20; ++k) {
      const std::vector<float> x = {u(rng), u(rng), u(rng)};
      const auto got = solve(forward(x));
      const auto back = forward(got);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(got[size_t(i)], x[size_t(i)], 0.05f) << k;
        EXPECT_NEAR(back[size_t(i)], forward(x)[size_t(i)], 0.02f) << k;
      }
      // From a start as well.
      const auto fromStart = solve(forward(x), {128, 128, 128});
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(fromStart[size_t(i)], x[size_t(i)], 0.05f) << k;
    }
    TearDown();
    SetUp();
  }
}

TEST_F(ModelInverse, BlackHeldDuringTheSearchIsSetByLightness) {
  build({"cmyk", cmykDevice, 4}, CMM_TARGET_PLAIN_DISTANCE, 4, CMM_SPACE_LAB);
  EXPECT_EQ(cmmElementOf(&inverse)->outputs, 3u);  // the search works on three values
  for (const std::vector<float>& x : {std::vector<float>{40, 90, 160, 0}, {10, 10, 10, 0}, {200, 30, 60, 0}}) {
    const auto target = forward(x);
    std::vector<float> out(4, 0.0f);
    cmmElementEvaluate(&ctx, &inverse, nullptr, 3, target.data(), 4, out.data());
    // The fourth value is the bisection's: it makes the first output match the target's lightness.
    const auto back = forward(out);
    EXPECT_NEAR(back[0], target[0], 0.05f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[size_t(i)], x[size_t(i)], 0.5f);
    EXPECT_NEAR(out[3], 0.0f, 0.05f);
  }
}

TEST_F(ModelInverse, NeverLeavesTheDeviceRange) {
  build({"matrix", matrixDevice, 3}, CMM_TARGET_ALL_INPUTS | CMM_TARGET_PLAIN_DISTANCE);
  for (const std::vector<float>& target :
       {std::vector<float>{400, -50, 100}, {-10, -10, -10}, {300, 300, 300}, {0, 255, 0}}) {
    for (const auto& start : {std::vector<float>{}, std::vector<float>{250, 5, 128}}) {
      const auto got = solve(target, start);
      for (float v : got) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 255.0f);
      }
    }
  }
}

// A model that never accepts: the search ends after its second stage without progress, at its start.
struct Stuck {
  cmmObjectOps ops;
  cmmModel iface;
  int32_t tests;
  int32_t inits;
};

void stuckRebase(cmmHandle*, cmmHandle* h) {
  auto* s = static_cast<Stuck*>(h->payload);
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &s->ops;
  slots[CMM_SLOT_SEARCH] = &s->iface;
}

TEST_F(ModelInverse, StopsAfterTwoStagesWithoutProgress) {
  cmmHandle stuck;
  cmmHandleInit(&ctx, &stuck, CMM_OBJ_TRANSFORM);
  auto* s = static_cast<Stuck*>(cmmHandleAlloc(&ctx, &stuck, sizeof(Stuck)));
  ASSERT_NE(s, nullptr);
  s->ops.rebase = stuckRebase;
  s->iface = {3, 3,
              [](cmmHandle*, cmmHandle* h, const float*, const float*, float* r) {
                ++static_cast<Stuck*>(h->payload)->inits;
                r[0] = r[1] = r[2] = 0;
              },
              [](cmmHandle*, cmmHandle* h, const float*, float*) -> int32_t {
                ++static_cast<Stuck*>(h->payload)->tests;
                return 0;
              },
              nullptr};
  stuckRebase(&ctx, &stuck);
  cmmModelInverseCreate(&ctx, &inverse, &stuck, kTolerance, 4);
  ASSERT_FALSE(cmmFailed(&ctx));
  // Trials per direction and stage: s0, -s0/2, s0/4, ... until a positive step below the tolerance
  // follows a negative one.
  int perDirection = 0;
  for (float step = 255.0f / 16.0f;;) {
    ++perDirection;
    const float old = step;
    step = old * -0.5f;
    if (old <= 0 && step < kTolerance) break;
  }
  const std::vector<float> start = {10, 20, 30};
  const auto got = solve({1, 2, 3}, start);
  EXPECT_EQ(got, start);
  EXPECT_EQ(s->inits, 1);
  // The second stage starts with steps of 1 x s0, as the first, so it makes as many trials.
  EXPECT_EQ(s->tests, 2 * 3 * perDirection);
  cmmHandleRelease(&ctx, &stuck);
}

TEST_F(ModelInverse, ClonesSearchAlike) {
  build({"gamma 2.2", gammaDevice, 3}, CMM_TARGET_ALL_INPUTS | CMM_TARGET_PLAIN_DISTANCE);
  cmmHandle copy;
  cmmHandleInit(&ctx, &copy, 0);
  cmmHandleClone(&ctx, &inverse, &copy);
  ASSERT_FALSE(cmmFailed(&ctx));
  const std::vector<float> target = {30, 120, 200};
  std::vector<float> a(3), b(3);
  cmmElementEvaluate(&ctx, &inverse, nullptr, 3, target.data(), 3, a.data());
  cmmHandleRelease(&ctx, &inverse);
  cmmHandleRelease(&ctx, &model);
  cmmElementEvaluate(&ctx, &copy, nullptr, 3, target.data(), 3, b.data());
  EXPECT_EQ(a, b);
  cmmHandleRelease(&ctx, &copy);
}

TEST_F(ModelInverse, TargetModelCostAndRange) {
  build({"matrix", matrixDevice, 3}, 0);
  auto* t = static_cast<cmmTargetModel*>(model.payload);
  cmmModel* m = &t->model;
  float result[3];
  // Within a squared distance of 1 the cost is the squared distance alone.
  const std::vector<float> x = {100, 50, 200};
  auto target = forward(x);
  target[0] += 0.6f;
  m->init(&ctx, &model, target.data(), x.data(), result);
  EXPECT_NEAR(t->bestCost, 0.36, 1e-4);
  // Farther away the weights add to it.
  target[0] += 9.4f;
  m->init(&ctx, &model, target.data(), x.data(), result);
  EXPECT_GT(t->bestCost, 100.0 + 1e-3);
  // Candidates outside [0, 255] are refused whatever their cost.
  const float outside[3] = {256, 50, 200}, negative[3] = {100, -0.01f, 200};
  EXPECT_EQ(m->test(&ctx, &model, outside, result), 0);
  EXPECT_EQ(m->test(&ctx, &model, negative, result), 0);
  const float better[3] = {110, 50, 200};
  EXPECT_EQ(m->test(&ctx, &model, better, result), 1);
  TearDown();
  SetUp();
  // The plain squared distance with flag 0x800.
  build({"matrix", matrixDevice, 3}, CMM_TARGET_PLAIN_DISTANCE);
  t = static_cast<cmmTargetModel*>(model.payload);
  m = &t->model;
  target = forward(x);
  target[1] += 10;
  m->init(&ctx, &model, target.data(), x.data(), result);
  EXPECT_NEAR(t->bestCost, 100.0, 1e-3);
}

TEST_F(ModelInverse, RefusedArguments) {
  cmmFunctionElementCreate(&ctx, &device, matrixDevice, 3, 3, 0, nullptr);
  cmmTargetModelParams p{};
  p.spaces[0] = CMM_SPACE_XYZ;
  p.spaces[1] = CMM_SPACE_CMYK;  // not convertible
  cmmTargetModelCreate(&ctx, &model, &device, &p);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
  p.spaces[1] = CMM_SPACE_XYZ;
  cmmTargetModelCreate(&ctx, &model, &device, &p);
  ASSERT_FALSE(cmmFailed(&ctx));
  for (float tolerance : {0.0f, -1.0f, NAN}) {
    cmmModelInverseCreate(&ctx, &inverse, &model, tolerance, 2);
    EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
    EXPECT_EQ(inverse.payload, nullptr);
    clear();
  }
  cmmModelInverseCreate(&ctx, &inverse, &device, kTolerance, 2);  // not a model
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
}

TEST_F(ModelInverse, AllocationFailuresLeakNothing) {
  cmmFunctionElementCreate(&ctx, &device, cmykDevice, 4, 3, 0, nullptr);
  cmmTargetModelParams p{};
  p.spaces[0] = CMM_SPACE_XYZ;
  p.spaces[1] = CMM_SPACE_LAB;
  const long base = heap.live;
  bool built = false;
  for (long n = 1; n < 100 && !built; ++n) {
    heap.failNext(n);
    cmmTargetModelCreate(&ctx, &model, &device, &p);
    if (!cmmFailed(&ctx)) cmmModelInverseCreate(&ctx, &inverse, &model, kTolerance, 2);
    heap.failAt = 0;
    built = !cmmFailed(&ctx);
    if (!built) {
      EXPECT_EQ(error(), CMM_ERR_NOMEM) << n;
    }
    clear();
    cmmHandleRelease(&ctx, &inverse);
    cmmHandleRelease(&ctx, &model);
    EXPECT_EQ(heap.live, base) << n;
  }
  EXPECT_TRUE(built);
}

}  // namespace
