// The search target over a forward model and the grid search. Every score is computed in single
// precision, as the acceptance factors (1.01, 0.9) are.
#include "color/cmm_invert.h"

#include <cmath>
#include <cstring>

namespace {

// Gives the search target record behind a handle, or null. Other transforms carry the same tag, so
// the rebase function in the payload identifies the kind; the size test comes first so that the
// record can be read at all.
cmmSearchTarget* targetOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_TRANSFORM || !h->payload || h->size < sizeof(cmmSearchTarget)) return nullptr;
  auto* t = static_cast<cmmSearchTarget*>(h->payload);
  return t->head.ops.rebase == cmmSearchTargetRebase ? t : nullptr;
}

cmmGridSearch* gridOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_TRANSFORM || !h->payload || h->size < sizeof(cmmGridSearch)) return nullptr;
  auto* g = static_cast<cmmGridSearch*>(h->payload);
  return g->head.ops.rebase == cmmGridSearchRebase ? g : nullptr;
}

}  // namespace

// Euclidean distance over m values: differences of 3 and 4 give 5.
float cmmSearchTargetDistance(const float* goal, const float* output, int32_t m) noexcept {
  float sum = 0;
  for (int32_t i = 0; i < m; ++i) {
    const float d = goal[i] - output[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

// Sum of two lengths, not one length over all channels. With n = 6 and d = 3, channels 4 and 5 are
// extra: values 3 and 4 there, the rest 0, give sqrt(3 x 25), about 8.66, against 5 for the same
// values in plain channels.
float cmmSearchTargetInputNorm(const float* x, int32_t n, int32_t d) noexcept {
  // Channels 0 to d inclusive are weighed plainly; any further ones, weighted by d, count as extra ink.
  float plain = 0, extra = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i <= d)
      plain += x[i] * x[i];
    else
      extra += x[i] * x[i];
  }
  return std::sqrt(plain) + std::sqrt(float(d) * extra);
}

// The goal floats share the payload's allocation, so their address and the header slots depend on
// where the payload lies and must be set again whenever it moves.
void cmmSearchTargetRebase(cmmHandle*, cmmHandle* h) noexcept {
  auto* t = static_cast<cmmSearchTarget*>(h->payload);
  t->goal = reinterpret_cast<float*>(t + 1);
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &t->head.ops;
  slots[CMM_SLOT_SEARCH] = &t->search;
}

// Starts a search: the scores of start become the ones to beat. It must run before the first test,
// which reads both the goal and these scores.
void cmmSearchTargetInit(cmmHandle* ctx, cmmHandle* target, const float* goal, const float* start,
                         float* bestOutput) noexcept {
  cmmSearchTarget* t = targetOf(target);
  if (!t || !goal || !start || !bestOutput) return;
  const int32_t n = t->search.n, m = t->search.m;
  // The goal storage is scratch for the start's output until the goal is copied in.
  cmmElementEvaluate(ctx, &t->head.model, nullptr, uint32_t(n), start, uint32_t(m), t->goal);
  // Must precede the copy of the goal below, while t->goal still holds the model's output.
  t->bestDistance = cmmSearchTargetDistance(goal, t->goal, m);
  t->bestNorm = cmmSearchTargetInputNorm(start, n, t->d);
  t->bestScore = t->bestNorm + 20.0f * t->bestDistance;
  std::memmove(bestOutput, t->goal, sizeof(float) * size_t(m));
  std::memmove(t->goal, goal, sizeof(float) * size_t(m));
}

// Accepts a candidate and stores its scores, or returns 0 and keeps the old ones. The output is
// written for a rejected candidate too, unless the range check stops it before the model runs.
int32_t cmmSearchTargetTestScore(cmmHandle* ctx, cmmHandle* target, const float* candidate, float* output) noexcept {
  cmmSearchTarget* t = targetOf(target);
  if (!t || !candidate || !output) return 0;
  const int32_t n = t->search.n, m = t->search.m;
  for (int32_t i = 0; i < n; ++i)
    if (!(candidate[i] >= 0 && candidate[i] <= 255)) return 0;
  cmmElementEvaluate(ctx, &t->head.model, nullptr, uint32_t(n), candidate, uint32_t(m), output);
  const float dist = cmmSearchTargetDistance(t->goal, output, m);
  const float norm = cmmSearchTargetInputNorm(candidate, n, t->d);
  const float score = 20.0f * dist + norm;
  // A lower score is not enough: the norm may grow by at most 1%, unless the distance falls by at
  // least 10%. From distance 10 and norm 100 (score 300), a candidate with 9.5 and 105 scores 295
  // but is refused; 8.8 and 105 scores 281 and passes. Equal scores keep the earlier candidate.
  if (!(score < t->bestScore) || !(norm <= 1.01f * t->bestNorm || dist <= 0.9f * t->bestDistance)) return 0;
  t->bestDistance = dist;
  t->bestNorm = norm;
  t->bestScore = score;
  return 1;
}

void cmmSearchTargetCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* model, int32_t flags) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
  cmmElementIface* e = cmmElementOf(model);
  // The two other test operations of the flag bits have no user.
  if (flags != 0 || !e || e->inputs < 1 || e->outputs < 1 || e->inputs > 64 || e->outputs > 4096) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t n = int32_t(e->inputs), m = int32_t(e->outputs);
  auto* t = static_cast<cmmSearchTarget*>(cmmHandleAlloc(ctx, h, uint32_t(sizeof(cmmSearchTarget) + 4 * size_t(m))));
  if (!t) return;
  t->head.ops.destroy = cmmModelWrapperDestroy;
  t->head.ops.copy = cmmModelWrapperCopy;
  t->head.ops.rebase = cmmSearchTargetRebase;
  // No finish step: the grid search then returns its best point unchanged.
  t->search = {n, m, cmmSearchTargetInit, cmmSearchTargetTestScore, nullptr};
  t->d = n < m ? n : m;
  t->flags = flags;
  cmmSearchTargetRebase(ctx, h);
  cmmHandleClone(ctx, model, &t->head.model);
  if (cmmFailed(ctx)) {
    // Read before the release, so that the code raised at the end is the one of the failed clone.
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, h);
    cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
    cmmRaise(ctx, code);
  }
}

// Lays out 2n + 2m floats behind the record in the order candidate, best, candidateOutput,
// bestOutput; n and m must be set before the call.
void cmmGridSearchRebase(cmmHandle*, cmmHandle* h) noexcept {
  auto* g = static_cast<cmmGridSearch*>(h->payload);
  g->candidate = reinterpret_cast<float*>(g + 1);
  g->best = g->candidate + g->n;
  g->candidateOutput = g->best + g->n;
  g->bestOutput = g->candidateOutput + g->m;
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &g->head.ops;
  slots[CMM_SLOT_ELEMENT] = &g->element;
}

void cmmGridSearchCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* target, int32_t steps) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
  void** slots = cmmHandleSlots(target);
  auto* search = slots ? static_cast<cmmSearchIface*>(slots[CMM_SLOT_SEARCH]) : nullptr;
  // A step below the resolution of floats near 255 would never carry the odometer over.
  if (!search || !search->init || !search->test || search->n < 1 || search->m < 1 || search->n > 64 ||
      search->m > 4096 || steps < 1 || steps > 65536) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t n = search->n, m = search->m;
  const size_t size = sizeof(cmmGridSearch) + 4 * (2 * size_t(n) + 2 * size_t(m));
  auto* g = static_cast<cmmGridSearch*>(cmmHandleAlloc(ctx, h, uint32_t(size)));
  if (!g) return;
  g->head.ops.destroy = cmmModelWrapperDestroy;
  g->head.ops.copy = cmmModelWrapperCopy;
  g->head.ops.rebase = cmmGridSearchRebase;
  // The roles are swapped against the forward model: m goal values go in, n device values come
  // out.
  g->element = {uint32_t(m), uint32_t(n), cmmGridSearchEval, nullptr, nullptr};
  g->n = n;
  g->m = m;
  g->step = 255.0f / float(steps);
  cmmGridSearchRebase(ctx, h);
  cmmHandleShare(ctx, target, &g->head.model);
}

// Tries the grid points in turn and returns the best one. The best scores live in the target, so
// two evaluations on one target must not interleave. The cost grows as a power of k: 5 steps on 2
// channels make 36 points, the start and 35 tests.
void cmmGridSearchEval(cmmHandle* ctx, cmmHandle* h, void*, uint32_t inCount, const float* goal, uint32_t outCount,
                       float* out) noexcept {
  cmmGridSearch* g = gridOf(h);
  if (!g || !goal || !out) return;
  void** slots = cmmHandleSlots(&g->head.model);
  auto* search = slots ? static_cast<cmmSearchIface*>(slots[CMM_SLOT_SEARCH]) : nullptr;
  if (!search) return;
  const uint32_t n = uint32_t(g->n), m = uint32_t(g->m);
  // With fewer outputs than n, only the first k channels are searched and the others stay 0 in
  // each candidate.
  const uint32_t k = outCount < n ? outCount : n, j = inCount < m ? inCount : m;
  // The target reads m goal values: a shorter goal is padded with zeros (the candidate output is free
  // until the first test).
  for (uint32_t i = 0; i < m; ++i) g->candidateOutput[i] = i < j ? goal[i] : 0.0f;
  for (uint32_t i = 0; i < n; ++i) g->best[i] = g->candidate[i] = 0;
  cmmHandle* target = &g->head.model;
  // The goal is passed in candidateOutput, which the tests overwrite; this relies on init taking
  // its own copy.
  search->init(ctx, target, g->candidateOutput, g->best, g->bestOutput);
  // An odometer over channels 0..k-1, channel 0 fastest; the all-zero start is not tested again.
  while (k > 0) {
    uint32_t c = 0;
    g->candidate[0] += g->step;
    // Carries into the next channel. With step 255 and k = 2 the order is (0, 0), (255, 0), (0,
    // 255), (255, 255); the next step wraps both channels, c reaches k and the search ends.
    while (g->candidate[c] > 255.0f) {
      g->candidate[c] = 0;
      if (++c == k) break;
      g->candidate[c] += g->step;
    }
    if (c == k) break;
    if (search->test(ctx, target, g->candidate, g->candidateOutput)) {
      std::memcpy(g->best, g->candidate, sizeof(float) * k);
      std::memcpy(g->bestOutput, g->candidateOutput, sizeof(float) * j);
    }
  }
  std::memmove(out, g->best, sizeof(float) * k);
  if (search->finish) search->finish(ctx, target, out, g->bestOutput);
}
