// The colour-target model and the model inverse. The search keeps its bookkeeping in single precision
// like the scores it compares; only the model's costs are doubles.
#include "color/cmm_model_inverse.h"

#include <cmath>
#include <cstring>

#include "color/cmm_elements.h"
#include "color/cmm_spaces.h"
#include "color/wcs/cmm_formulas.h"

namespace {

// One sixteenth of the 0..255 range, 15.9375: the first stride along a direction. It is restored
// whenever turn() succeeds, and restarts on the axes use multiples of it.
constexpr float kInitialStep = 255.0f / 16.0f;
constexpr int32_t kGuessSteps = 8;
// Sizes the stack arrays in turn() and targetEvaluate(), so both create functions refuse models or
// devices with more inputs or outputs than this.
constexpr int32_t kMostValues = 64;
// Bounds on the search's loops: a model that keeps accepting ever larger steps (one without the
// colour-target model's range check) must still end.
constexpr int32_t kMostTrials = 4096;
constexpr int32_t kMostStages = 1000;

cmmModel* modelOf(cmmHandle* h) {
  void** slots = cmmHandleSlots(h);
  return slots ? static_cast<cmmModel*>(slots[CMM_SLOT_SEARCH]) : nullptr;
}

// ---- the model inverse ----

void inverseRebase(cmmHandle*, cmmHandle* h) {
  // The order and sizes here must add up to the allocation in cmmModelInverseCreate: three arrays
  // of m floats, six of n, two of n * n, then two of n integers. For n = 4 and m = 3 that is 9 +
  // 24 + 32 = 65 floats and 8 integers. Change both places together.
  auto* v = static_cast<cmmModelInverse*>(h->payload);
  const size_t n = size_t(v->n), m = size_t(v->m);
  auto* f = reinterpret_cast<float*>(v + 1);
  v->goal = f;
  f += m;
  v->trial = f;
  f += n;
  v->best = f;
  f += n;
  v->trialResult = f;
  f += m;
  v->bestResult = f;
  f += m;
  v->steps = f;
  f += n;
  v->projections = f;
  f += n;
  v->stageStart = f;
  f += n;
  v->move = f;
  f += n;
  v->directions = f;
  f += n * n;
  v->saved = f;
  f += n * n;
  v->untried = reinterpret_cast<int32_t*>(f);
  v->done = v->untried + n;
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &v->ops;
  slots[CMM_SLOT_ELEMENT] = &v->element;
}

void inverseDestroy(cmmHandle* ctx, cmmHandle* h) {
  auto* v = static_cast<cmmModelInverse*>(h->payload);
  // The grid search was created over the model handle, so it goes first.
  cmmHandleRelease(ctx, &v->guess);
  cmmHandleRelease(ctx, &v->model);
}

// A clone searches its own copy of the model, with a grid search over that copy.
void inverseCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) {
  auto* from = static_cast<cmmModelInverse*>(source->payload);
  auto* to = static_cast<cmmModelInverse*>(copy->payload);
  // Both handles start empty, so a failed model clone leaves no grid search behind in the copy.
  // The search is created anew because it has to work on the copy's model handle, not the
  // source's.
  cmmHandleInit(ctx, &to->model, 0);
  cmmHandleInit(ctx, &to->guess, 0);
  cmmHandleClone(ctx, &from->model, &to->model);
  if (cmmFailed(ctx)) return;
  cmmGridSearchCreate(ctx, &to->guess, &to->model, kGuessSteps);
}

// Turns the directions towards the stage's move by Gram-Schmidt: the first new direction is the move
// itself, each next one what the move made along the later old directions adds to it, less its parts
// along the new directions before it. The move's coefficients are taken in the old directions (its
// projections onto them), so the turn holds once the directions no longer are the axes. Restores the
// directions when the move leaves no new direction.
void turn(cmmModelInverse* v, int32_t nS) {
  // Worked example from the axes with move (3, 4): the projections are 3 and 4, so the first
  // direction becomes (0.6, 0.8). The second starts as (0, 4), loses its part 3.2 along the first,
  // which leaves (-1.92, 1.44), and becomes (-0.8, 0.6) after division by its length 2.4.
  const size_t n = size_t(v->n);
  float* dir = v->directions;
  float a[kMostValues], b[kMostValues];
  for (int32_t j = 0; j < nS; ++j) {
    float p = 0;
    for (int32_t k = 0; k < nS; ++k) p += v->move[k] * dir[size_t(j) * n + size_t(k)];
    v->projections[j] = p;
  }
  // The old directions are read through to the last pass while dir is overwritten row by row, so
  // the sums need this copy. It also serves the restore below.
  std::memcpy(v->saved, dir, sizeof(float) * n * n);
  for (int32_t i = 0; i < nS; ++i) {
    for (int32_t k = 0; k < nS; ++k) {
      a[k] = 0;
      // Starting at j = i drops the parts of the move already used by earlier directions. If the
      // last projection is 0, the last sum is 0 too and the whole turn is undone: a move along the
      // first axis alone keeps the axes.
      for (int32_t j = i; j < nS; ++j) a[k] += v->projections[j] * v->saved[size_t(j) * n + size_t(k)];
    }
    float norm = 0;
    for (int32_t k = 0; k < nS; ++k) b[k] = a[k];
    for (int32_t l = 0; l < i; ++l) {
      float along = 0;
      for (int32_t k = 0; k < nS; ++k) along += a[k] * dir[size_t(l) * n + size_t(k)];
      for (int32_t k = 0; k < nS; ++k) b[k] -= along * dir[size_t(l) * n + size_t(k)];
    }
    for (int32_t k = 0; k < nS; ++k) norm += b[k] * b[k];
    // Below this the direction is lost in rounding: keep the old directions and steps.
    if (!(norm > 1e-12f)) {
      std::memcpy(dir, v->saved, sizeof(float) * n * n);
      // Only the steps before i have been replaced so far; their old values were parked in trial.
      for (int32_t l = 0; l < i; ++l) v->steps[l] = v->trial[l];
      return;
    }
    const float length = std::sqrt(norm);
    for (int32_t k = 0; k < nS; ++k) dir[size_t(i) * n + size_t(k)] = b[k] / length;
    // trial serves as scratch space here. The search refills it before each test, so nothing is
    // lost, but turn() must not be called between filling trial and testing it.
    v->trial[i] = v->steps[i];
    v->steps[i] = v->initialStep;
  }
}

// Rows and columns from nS on are left alone; they hold the zeros written at the start of the
// evaluation.
void unitDirections(cmmModelInverse* v, int32_t nS, float step) {
  const size_t n = size_t(v->n);
  for (int32_t i = 0; i < nS; ++i) {
    for (int32_t k = 0; k < nS; ++k) v->directions[size_t(i) * n + size_t(k)] = i == k ? 1.0f : 0.0f;
    v->steps[i] = step;
  }
}

// ---- the colour-target model ----

cmmTargetModel* targetModelOf(cmmHandle* h);

void targetRebase(cmmHandle*, cmmHandle* h) {
  auto* t = static_cast<cmmTargetModel*>(h->payload);
  // This transform fills the search slot and no element slot: it is reached through modelOf(), by
  // a search, rather than evaluated as an element.
  t->work = reinterpret_cast<float*>(t + 1);
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &t->ops;
  slots[CMM_SLOT_SEARCH] = &t->model;
}

void targetDestroy(cmmHandle* ctx, cmmHandle* h) {
  auto* t = static_cast<cmmTargetModel*>(h->payload);
  cmmHandleRelease(ctx, &t->device);
  cmmHandleRelease(ctx, &t->target);
}

void targetCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) {
  auto* from = static_cast<cmmTargetModel*>(source->payload);
  auto* to = static_cast<cmmTargetModel*>(copy->payload);
  // Both handles are emptied before the first clone, so when cloning the device fails the target
  // handle is still an empty one.
  cmmHandleInit(ctx, &to->device, 0);
  cmmHandleInit(ctx, &to->target, 0);
  cmmHandleClone(ctx, &from->device, &to->device);
  if (cmmFailed(ctx)) return;
  cmmHandleClone(ctx, &from->target, &to->target);
}

void lch(const float* v, float* out) {
  cmmLabToLch(nullptr, v, out, nullptr);
  // A full turn of hue is 255 on this scale, so a hue of -10 becomes 245.
  if (out[2] < 0) out[2] += 255.0f;
}

// Scores a candidate as squared distance plus a weighted term for hue, chroma and lightness. The
// weights wL, wC and wH must already be set by targetEvaluate() for the current target, unless
// plain distance is asked for.
double cost(cmmTargetModel* t, const float* r) {
  float d2 = 0;
  for (int j = 0; j < 3; ++j) {
    const float d = t->targetValues[j] - r[j];
    d2 += d * d;
  }
  if ((t->params.flags & CMM_TARGET_PLAIN_DISTANCE) || d2 <= 1.0f) return d2;
  lch(r, t->candidateLch);
  // The factor is 0 at a squared distance of 1, so the score joins the plain branch above without
  // a jump; the cap of 1000 limits it far from the target. With d2 = 5 and p = 0.5 the score is 5
  // + 4 * 0.25 = 6.
  const double e = std::fmin(double(d2) - 1.0, 1000.0);
  const double dL = double(t->candidateLch[0]) - t->targetLch[0];
  double dh = std::fabs(double(t->targetLch[2]) - t->candidateLch[2]);
  // Takes the shorter way round the hue circle: hues 250 and 5 differ by 245, which becomes 10.
  if (dh > 127.5) dh = 255.0 - dh;
  double penalty = 0;
  if (dL < t->lower)
    penalty = t->params.lowerWeight * t->wL * (dL - t->lower) * (dL - t->lower);
  else if (dL > t->upper)
    penalty = t->params.upperWeight * t->wL * (dL - t->upper) * (dL - t->upper);
  const double p = t->wH * dh + t->wC * std::fabs(double(t->targetLch[1]) - t->candidateLch[1]) + penalty;
  return double(d2) + e * p * p;
}

int32_t searched(const cmmTargetModel* t) { return t->model.n; }

void loadWork(cmmTargetModel* t, const float* x) {
  const int32_t k = searched(t);
  // The search may move fewer values than the device has inputs, or more. Inputs beyond the
  // searched ones keep the zeros from targetEvaluate(), which therefore has to run before
  // targetAccept().
  for (int32_t i = 0; i < k && i < t->n; ++i) t->work[i] = x[i];
  if (!(t->params.flags & CMM_TARGET_ALL_INPUTS) && t->n > 3) t->work[3] = 0;
}

// The model's init step: prepares everything that depends on the target alone, then scores x and
// makes it the best unconditionally. There is no range check here, so a start outside 0..255 stays
// best until a cheaper candidate inside the range turns up.
void targetEvaluate(cmmHandle* ctx, cmmHandle* h, const float* target, const float* x, float* result) {
  cmmTargetModel* t = targetModelOf(h);
  if (!t || !target || !x || !result) return;
  float converted[kMostValues] = {};
  std::memcpy(converted, target, sizeof(float) * 3);
  // The target arrives in the device's output space. It gets the same conversion as the device
  // results, so both are compared in one space; with equal spaces the handle is empty and the
  // values pass unchanged.
  if (t->target.payload) cmmElementEvaluate(ctx, &t->target, nullptr, 3, converted, 3, converted);
  std::memcpy(t->targetValues, converted, sizeof t->targetValues);
  lch(t->targetValues, t->targetLch);
  for (int32_t i = 0; i < t->n; ++i) t->work[i] = 0;
  loadWork(t, x);
  cmmElementEvaluate(ctx, &t->device, nullptr, uint32_t(t->n), t->work, uint32_t(t->model.m), result);
  if (!(t->params.flags & CMM_TARGET_PLAIN_DISTANCE)) {
    const double hue = t->targetLch[2] / 255.0, tL = t->targetLch[0], tC = t->targetLch[1];
    // The weights depend only on the target, so they are computed once per search and reused for
    // each candidate. Hue runs 0..1 here. For hue 0.5 and chroma 0, wL is 1 / 50 = 0.02; wC drops
    // to 0 at hue 0.25; wH is 0 below chroma 5, where hue says little about the colour.
    t->wL = 1.0 / (std::exp(-0.5 * (hue - 0.5) * (hue - 0.5)) * 50.0 * (t->params.lowerWeight * 0.5 * tC + 1.0));
    t->wC = (1.0 - std::exp(-1000.0 * (hue - 0.25) * (hue - 0.25))) * 0.0011 * tL / (0.045 * tC + 1.0);
    t->wH = tC >= 5 ? t->params.hueFactor * 0.011 * tL / (0.0015 * tC + 0.997) : 0.0;
  }
  t->cost = t->bestCost = cost(t, result);
}

// The model's test step. Acceptance lowers bestCost, so the caller must adopt x as its best point
// at once, or the two fall out of step. A refusal may still have overwritten result, which is why
// the search passes a separate trial array.
int32_t targetAccept(cmmHandle* ctx, cmmHandle* h, const float* x, float* result) {
  cmmTargetModel* t = targetModelOf(h);
  if (!t || !x || !result) return 0;
  // The negated test refuses NaN as well. This check is also what stops the search's doubling
  // steps from running on without end.
  for (int32_t i = 0; i < searched(t); ++i)
    if (!(x[i] >= 0.0f && x[i] <= 255.0f)) return 0;
  loadWork(t, x);
  cmmElementEvaluate(ctx, &t->device, nullptr, uint32_t(t->n), t->work, uint32_t(t->model.m), result);
  t->cost = cost(t, result);
  // Only a strictly lower cost counts, so a flat stretch or a NaN cost is refused and the search
  // turns back.
  if (!(t->cost < t->bestCost)) return 0;
  t->bestCost = t->cost;
  return 1;
}

// With the fourth input held at 0 during the search, sets it so that the lightness matches the target.
void targetFinish(cmmHandle* ctx, cmmHandle* h, float* x, float* result) {
  // The device reads t->n values from x, and x[3] is written, so the caller's array must hold all
  // device inputs even when fewer were searched.
  cmmTargetModel* t = targetModelOf(h);
  if (!t || !x || !result || (t->params.flags & CMM_TARGET_ALL_INPUTS) || t->n < 4) return;
  float lo = 0, hi = 255;
  // Bisection that relies on lightness falling as the fourth input rises. If the device is too
  // light at 127.5, the next try is 191.25. Sixteen halvings narrow the interval to 255 / 65536,
  // about 0.004, and result ends up matching the last value tried.
  for (int round = 0; round < 16; ++round) {
    x[3] = (lo + hi) * 0.5f;
    cmmElementEvaluate(ctx, &t->device, nullptr, uint32_t(t->n), x, uint32_t(t->model.m), result);
    if (t->targetLch[0] < result[0])
      lo = x[3];
    else
      hi = x[3];
  }
}

cmmTargetModel* targetModelOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_TRANSFORM || !h->payload || h->size < sizeof(cmmTargetModel)) return nullptr;
  auto* t = static_cast<cmmTargetModel*>(h->payload);
  // Many kinds of transform share the tag, so the rebase function serves as the type mark. The
  // size check comes first so that the record is not read past the end of a smaller payload.
  return t->ops.rebase == targetRebase ? t : nullptr;
}

cmmModelInverse* inverseOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_TRANSFORM || !h->payload || h->size < sizeof(cmmModelInverse)) return nullptr;
  auto* v = static_cast<cmmModelInverse*>(h->payload);
  return v->ops.rebase == inverseRebase ? v : nullptr;
}

void failAndRelease(cmmHandle* ctx, cmmHandle* h) {
  // The code is read before the release and raised again at the end, so the caller sees the
  // original cause together with an empty handle.
  const uint32_t code = cmmLastError(ctx);
  cmmHandleRelease(ctx, h);
  cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
  cmmRaise(ctx, code);
}

}  // namespace

void cmmModelInverseCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* model, float tolerance, int32_t stages) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
  cmmModel* iface = modelOf(model);
  // init and test are required, finish is optional. The tolerance test refuses zero, negative, NaN
  // and infinite values.
  if (!iface || !iface->init || !iface->test || iface->n < 1 || iface->m < 1 || iface->n > kMostValues ||
      iface->m > kMostValues || !(tolerance > 0.0f) || !std::isfinite(tolerance)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const size_t n = size_t(iface->n), m = size_t(iface->m);
  const size_t floats = 3 * m + 6 * n + 2 * n * n;
  auto* v = static_cast<cmmModelInverse*>(
      cmmHandleAlloc(ctx, h, uint32_t(sizeof(cmmModelInverse) + 4 * floats + 2 * 4 * n)));
  if (!v) return;
  v->ops.destroy = inverseDestroy;
  v->ops.copy = inverseCopy;
  v->ops.rebase = inverseRebase;
  v->element = {uint32_t(m), uint32_t(n), cmmModelInverseEval, nullptr, nullptr};
  v->n = int32_t(n);
  v->m = int32_t(m);
  v->tolerance = tolerance;
  v->toleranceSquared = tolerance * tolerance;
  v->initialStep = kInitialStep;
  v->stages = stages > 0 ? stages : 4;
  // Needs n and m, which size the arrays, so it comes after they are set.
  inverseRebase(ctx, h);
  cmmHandleShare(ctx, model, &v->model);
  cmmGridSearchCreate(ctx, &v->guess, &v->model, kGuessSteps);
  if (cmmFailed(ctx)) failAndRelease(ctx, h);
}

// Each stage searches along every direction in turn, then either turns the directions towards the
// distance covered or restarts on the axes. The work arrays live in the payload, so one inverse
// can run only one evaluation at a time; a clone has its own. Missing arguments return without
// raising an error.
void cmmModelInverseEval(cmmHandle* ctx, cmmHandle* h, void* pass, uint32_t inCount, const float* target,
                         uint32_t outCount, float* out) noexcept {
  cmmModelInverse* v = inverseOf(h);
  cmmModel* model = v ? modelOf(&v->model) : nullptr;
  if (!model || !target || !out) return;
  cmmHandle* mh = &v->model;
  const int32_t n = v->n, m = v->m;
  const int32_t mT = int32_t(inCount) < m ? int32_t(inCount) : m;
  // A caller may ask for fewer values than the model has; the others stay 0 in every candidate.
  // Rows of directions are still n apart.
  const int32_t nS = int32_t(outCount) < n ? int32_t(outCount) : n;
  if (nS < 1) return;
  const float s0 = v->initialStep, t = v->tolerance;
  const size_t rowBytes = sizeof(float) * size_t(n);
  // The model reads m target values: a shorter target is padded with zeros.
  for (int32_t j = 0; j < m; ++j) v->goal[j] = j < mT ? target[j] : 0.0f;
  std::memset(v->trial, 0, rowBytes);
  std::memset(v->best, 0, rowBytes);
  std::memset(v->stageStart, 0, rowBytes);
  std::memset(v->bestResult, 0, sizeof(float) * size_t(m));
  std::memset(v->directions, 0, rowBytes * size_t(n));
  unitDirections(v, nS, s0);
  if (!pass) {
    cmmElementEvaluate(ctx, &v->guess, nullptr, uint32_t(m), v->goal, uint32_t(nS), v->best);
    // Has to follow the grid search, which works on the same model: this makes the guess's cost
    // the one to beat.
    model->init(ctx, mh, v->goal, v->best, v->bestResult);
    // Treats the way from the origin to the guess as a first move, so a guess of (30, 40) makes
    // the first direction (0.6, 0.8). A guess whose last value is 0 keeps the axes.
    std::memcpy(v->move, v->best, sizeof(float) * size_t(nS));
    std::memcpy(v->stageStart, v->best, sizeof(float) * size_t(nS));
    turn(v, nS);
  } else {
    std::memcpy(v->best, out, sizeof(float) * size_t(nS));
    std::memcpy(v->trial, out, sizeof(float) * size_t(nS));
    std::memcpy(v->stageStart, out, sizeof(float) * size_t(nS));
    model->init(ctx, mh, v->goal, v->best, v->bestResult);
    std::memcpy(v->trialResult, v->bestResult, sizeof(float) * size_t(m));
  }
  // Counts stages with a short move over the whole run; a long move in between does not reset it.
  int32_t small = 0;
  for (int32_t stage = 0; stage < kMostStages; ++stage) {
    bool progress = false;
    for (int32_t i = 0; i < nS; ++i) {
      // untried stays 1 until a step along this direction succeeds within the stage.
      v->untried[i] = 1;
      v->done[i] = 0;
    }
    for (int32_t i = 0; i < nS; ++i) {
      const float* dir = v->directions + size_t(i) * size_t(n);
      for (int32_t trials = 0; !v->done[i]; ++trials) {
        if (trials == kMostTrials) {
          v->done[i] = 1;
          break;
        }
        for (int32_t k = 0; k < nS; ++k) v->trial[k] = v->best[k] + v->steps[i] * dir[k];
        if (model->test(ctx, mh, v->trial, v->trialResult)) {
          // Success doubles the stride and goes on the same way; the first refusal after a success
          // ends the direction. Accepted steps of 15.9375 and 31.875 are thus followed by a try of
          // 63.75.
          v->steps[i] *= 2.0f;
          std::memcpy(v->best, v->trial, sizeof(float) * size_t(nS));
          std::memcpy(v->bestResult, v->trialResult, sizeof(float) * size_t(m));
          v->untried[i] = 0;
          progress = true;
        } else if (!v->untried[i]) {
          v->done[i] = 1;
        } else {
          const float old = v->steps[i];
          // Before any success, a refusal reverses and halves the step. With a tolerance of 1 the
          // tries are 15.9375, -7.97, 3.98 and -1.99; the next would be 0.996, so the direction
          // ends. Checking only after a negative try keeps the next step positive, so its sign
          // cannot pass for a small size.
          v->steps[i] = old * -0.5f;
          if (old <= 0.0f && v->steps[i] < t) v->done[i] = 1;
        }
      }
    }
    float d = 0;
    for (int32_t k = 0; k < nS; ++k) {
      v->move[k] = v->best[k] - v->stageStart[k];
      d += v->move[k] * v->move[k];
      v->stageStart[k] = v->best[k];
    }
    // Squared lengths are compared, which saves the root. A move of at least the tolerance turns
    // the directions and starts another stage.
    if (d >= v->toleranceSquared) {
      turn(v, nS);
      continue;
    }
    ++small;
    // The first short stage always gets a restart on the axes. Later ones get it only if some step
    // succeeded, and at most v->stages times in all.
    if ((!progress && small > 1) || small > v->stages) break;
    // Each restart strides wider, 15.9375 and then 31.875, to get out of a spot where shorter
    // steps found nothing better.
    unitDirections(v, nS, float(small) * s0);
  }
  std::memcpy(out, v->best, sizeof(float) * size_t(nS));
  // finish may change values in out beyond the nS searched ones, as targetFinish() does with the
  // fourth.
  if (model->finish) model->finish(ctx, mh, out, v->bestResult);
}

void cmmTargetModelCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* device,
                          const cmmTargetModelParams* params) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
  cmmElementIface* e = cmmElementOf(device);
  if (!e || !params || e->inputs < 1 || e->inputs > uint32_t(kMostValues) || e->outputs < 1 ||
      e->outputs > uint32_t(kMostValues)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const uint32_t from = params->spaces[0], to = params->spaces[1];
  if (from != to && (!cmmColorSpaceIsConvertible(ctx, from) || !cmmColorSpaceIsConvertible(ctx, to))) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t n = int32_t(e->inputs);
  auto* t = static_cast<cmmTargetModel*>(cmmHandleAlloc(ctx, h, uint32_t(sizeof(cmmTargetModel) + 4 * size_t(n))));
  if (!t) return;
  t->n = n;
  t->ops.destroy = targetDestroy;
  t->ops.copy = targetCopy;
  t->ops.rebase = targetRebase;
  t->params = *params;
  // Zero means default, so a weight cannot be switched off by passing 0: a hue factor of 0 becomes
  // 1.
  if (t->params.scale == 0.0f) t->params.scale = 10.0f;
  if (t->params.lowerWeight == 0.0f) t->params.lowerWeight = 0.01f;
  if (t->params.upperWeight == 0.0f) t->params.upperWeight = 0.01f;
  if (t->params.hueFactor == 0.0f) t->params.hueFactor = 1.0f;
  const int32_t outputs = int32_t(e->outputs);
  // Without CMM_TARGET_ALL_INPUTS the search moves as many values as the device puts out. A device
  // with four inputs and three outputs is searched over three, and targetFinish() sets the fourth.
  t->model = {(params->flags & CMM_TARGET_ALL_INPUTS) ? n : outputs, outputs, targetEvaluate, targetAccept,
              targetFinish};
  targetRebase(ctx, h);
  // Emptied before the first step that can fail, so the release at the end finds valid handles
  // whichever step went wrong.
  cmmHandleInit(ctx, &t->device, 0);
  cmmHandleInit(ctx, &t->target, 0);
  if (from == to) {
    cmmHandleClone(ctx, device, &t->device);
  } else {
    cmmPipelineCreate(ctx, &t->device, 0, 1, 1, device);
    if (!cmmFailed(ctx)) cmmPipelineAddSpaceConversion(ctx, &t->device, 1, from, to);
    if (!cmmFailed(ctx)) cmmPipelineAddSpaceConversion(ctx, &t->target, 1, from, to);
    if (!cmmFailed(ctx)) {
      // The comparison runs in the converted space: three values come out of the device pipeline.
      if (cmmElementIface* d = cmmElementOf(&t->device)) t->model.m = int32_t(d->outputs);
      // The conversion can change the number of outputs, and the number of searched values has to
      // follow it.
      if (!(params->flags & CMM_TARGET_ALL_INPUTS)) t->model.n = t->model.m;
    }
  }
  // The cost compares three colour values.
  if (!cmmFailed(ctx) && t->model.m < 3) cmmRaise(ctx, CMM_ERR_ARGUMENT);
  if (cmmFailed(ctx)) failAndRelease(ctx, h);
}
