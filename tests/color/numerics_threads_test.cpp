// Objects with working state serve one evaluation at a time: two threads, each with its own context and
// its own clone, give the single-threaded answers (ThreadSanitizer runs this too).
#include <thread>

#include "color/cmm_elements.h"
#include "color/cmm_fit.h"
#include "color/cmm_invert.h"
#include "color/cmm_minimize.h"
#include "tests/color/numerics_kit.h"

namespace {

void rosenbrock(cmmHandle*, const float* in, float* out, void*) {
  out[0] = 10 * (in[1] - in[0] * in[0]);
  out[1] = 1 - in[0];
}

void cmyForward(cmmHandle*, const float* in, float* out, void*) {
  for (int i = 0; i < 3; ++i) out[i] = 255.0f - (in[i] + 0.25f * in[(i + 1) % 3]) / 1.25f;
}

// Runs `work` on two clones of `original`, in two threads with a context each.
template <class Work>
void onTwoClones(cmmHandle* ctx, cmmHandle* original, Work work) {
  cmmHandle clones[2];
  for (cmmHandle& c : clones) {
    cmmHandleInit(ctx, &c, 0);
    cmmHandleClone(ctx, original, &c);
    ASSERT_FALSE(cmmErrorPending(ctx));
  }
  const auto alone = work(ctx, original);
  decltype(work(ctx, original)) results[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&, t] {
      cmmHandle own;
      cmmContextCreate(&own);
      for (int r = 0; r < 3; ++r) results[t] = work(&own, &clones[t]);
      cmmHandleRelease(&own, &own);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(results[0], alone);
  EXPECT_EQ(results[1], alone);
  for (cmmHandle& c : clones) cmmHandleRelease(ctx, &c);
}

TEST(NumericsThreads, ClonesShareNoWorkingState) {
  cmmHandle ctx;
  cmmContextCreate(&ctx);

  // A smooth fitting table.
  const uint32_t grid[3] = {5, 5, 5};
  cmmHandle table;
  cmmFitTableCreate(&ctx, &table, 3, 3, grid, CMM_FIT_SMOOTH, nullptr, nullptr);
  onTwoClones(&ctx, &table, [](cmmHandle* c, cmmHandle* h) {
    std::vector<float> all;
    for (int i = 0; i < 200; ++i) {
      const float x[3] = {float(i), float(255 - i), float(i % 77) * 3};
      float y[3];
      cmmElementEvaluate(c, h, nullptr, 3, x, 3, y);
      all.insert(all.end(), y, y + 3);
    }
    return all;
  });
  cmmHandleRelease(&ctx, &table);

  // The minimiser over a stateless objective (borrowed by every clone).
  cmmHandle objective, minimiser;
  cmmFunctionElementCreate(&ctx, &objective, rosenbrock, 2, 2, 0, nullptr);
  const float lower[2] = {-2, -1}, upper[2] = {0.8f, 2};
  cmmMinimiserCreate(&ctx, &minimiser, &objective, lower, upper, 1000, 0.001, 1e-17, 1e-17, 1e-17);
  onTwoClones(&ctx, &minimiser, [](cmmHandle* c, cmmHandle* h) {
    std::vector<float> p{-1.2f, 1};
    const float targets[2] = {0, 0};
    cmmElementEvaluate(c, h, nullptr, 2, targets, 2, p.data());
    return p;
  });
  cmmHandleRelease(&ctx, &minimiser);
  cmmHandleRelease(&ctx, &objective);

  // The grid search over a search target.
  cmmHandle model, target, search;
  cmmFunctionElementCreate(&ctx, &model, cmyForward, 3, 3, 0, nullptr);
  cmmSearchTargetCreate(&ctx, &target, &model, 0);
  cmmGridSearchCreate(&ctx, &search, &target, 8);
  onTwoClones(&ctx, &search, [](cmmHandle* c, cmmHandle* h) {
    std::vector<float> all;
    for (int i = 0; i < 4; ++i) {
      const float goal[3] = {float(40 * i), 128, float(250 - 30 * i)};
      float x[3];
      cmmElementEvaluate(c, h, nullptr, 3, goal, 3, x);
      all.insert(all.end(), x, x + 3);
    }
    return all;
  });
  cmmHandleRelease(&ctx, &search);
  cmmHandleRelease(&ctx, &target);
  cmmHandleRelease(&ctx, &model);
  cmmHandleRelease(&ctx, &ctx);
}

}  // namespace
