// Box-constrained Levenberg-Marquardt with a forward-difference Jacobian. The iteration keeps three
// promises its callers rely on: the start is projected into the bounds, no evaluated point leaves them
// (difference steps turn backwards at an upper bound), and the cost never rises from one accepted point
// to the next (only strictly better trial points are taken). Parameters held at a bound by a gradient
// that points outwards drop out of the step's system for that iteration.
#include "color/cmm_minimize.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "color/cmm_solve.h"

namespace {

void minimiserRebase(cmmHandle*, cmmHandle* h) {
  auto* s = static_cast<cmmMinimiser*>(h->payload);
  const size_t n = size_t(s->n), m = size_t(s->m);
  auto* d = reinterpret_cast<double*>(s + 1);
  auto take = [&d](size_t count) {
    double* at = d;
    d += count;
    return at;
  };
  s->lower = take(n);
  s->upper = take(n);
  s->p = take(n);
  s->target = take(m);
  s->output = take(m);
  s->residual = take(m);
  s->jacobian = take(m * n);
  s->normal = take(n * n);
  s->gradient = take(n);
  s->step = take(n);
  s->diagonal = take(n);
  s->trial = take(n);
  s->residualA = take(m);
  s->residualB = take(m);
  s->pointF = reinterpret_cast<float*>(d);
  s->outputF = s->pointF + n;
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &s->ops;
  slots[CMM_SLOT_ELEMENT] = &s->element;
}

// A clone gets its own solver object; the objective stays borrowed.
void minimiserCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) {
  auto* from = static_cast<cmmMinimiser*>(source->payload);
  auto* to = static_cast<cmmMinimiser*>(copy->payload);
  cmmHandleInit(ctx, &to->lu, 0);
  cmmHandleClone(ctx, &from->lu, &to->lu);
}

uint64_t doublesFor(uint64_t n, uint64_t m) { return 9 * n + 5 * m + m * n + n * n; }

// One evaluation of the objective at x, rounded to single precision as the element takes it; e gets
// target - f(x). Answers the sum of squared residuals.
double cost(cmmHandle* ctx, cmmMinimiser* s, const double* x, double* e) {
  const int32_t n = s->n, m = s->m;
  for (int32_t i = 0; i < n; ++i) s->pointF[i] = float(x[i]);
  for (int32_t i = 0; i < m; ++i) s->outputF[i] = 0;
  cmmElementEvaluate(ctx, &s->objective, nullptr, uint32_t(n), s->pointF, uint32_t(m), s->outputF);
  double sum = 0;
  for (int32_t i = 0; i < m; ++i) {
    e[i] = s->target[i] - double(s->outputF[i]);
    sum += e[i] * e[i];
  }
  return sum;
}

double clampTo(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Forward differences that stay inside the box: the step turns back at an upper bound and shrinks to
// the room there is when the box is narrower than the step.
void jacobian(cmmHandle* ctx, cmmMinimiser* s) {
  const int32_t n = s->n, m = s->m;
  for (int32_t j = 0; j < n; ++j) {
    double d = std::fabs(1e-4 * s->p[j]);
    if (d < s->delta) d = s->delta;
    const double room = s->upper[j] - s->p[j], below = s->p[j] - s->lower[j];
    if (d > room) d = below > room ? -(d < below ? d : below) : room;
    if (d == 0) {
      for (int32_t i = 0; i < m; ++i) s->jacobian[ptrdiff_t(i) * n + j] = 0;
      continue;
    }
    for (int32_t k = 0; k < n; ++k) s->trial[k] = s->p[k];
    s->trial[j] = clampTo(s->p[j] + d, s->lower[j], s->upper[j]);
    d = s->trial[j] - s->p[j];
    cost(ctx, s, s->trial, s->residualA);
    // f(p + d) - f(p) = e(p) - e(p + d).
    for (int32_t i = 0; i < m; ++i) s->jacobian[ptrdiff_t(i) * n + j] = (s->residual[i] - s->residualA[i]) / d;
  }
}

void run(cmmHandle* ctx, cmmMinimiser* s) {
  const int32_t n = s->n, m = s->m;
  double* p = s->p;
  for (int32_t i = 0; i < n; ++i) p[i] = clampTo(p[i], s->lower[i], s->upper[i]);
  double e2 = cost(ctx, s, p, s->residual);
  if (e2 <= s->eps3) return;
  double mu = 0, nu = 2;
  double* J = s->jacobian;
  double* A = s->normal;
  double* g = s->gradient;
  for (int32_t iteration = 0; iteration < s->maxIterations; ++iteration) {
    jacobian(ctx, s);
    for (int32_t a = 0; a < n; ++a) {
      double sum = 0;
      for (int32_t i = 0; i < m; ++i) sum += J[ptrdiff_t(i) * n + a] * s->residual[i];
      g[a] = sum;
      for (int32_t b = 0; b <= a; ++b) {
        double t = 0;
        for (int32_t i = 0; i < m; ++i) t += J[ptrdiff_t(i) * n + a] * J[ptrdiff_t(i) * n + b];
        A[ptrdiff_t(a) * n + b] = A[ptrdiff_t(b) * n + a] = t;
      }
    }
    // The free parameters: not fixed by equal bounds, and not pressed against a bound by the descent
    // direction (+g). diagonal[i] is 1 for a free parameter, 0 otherwise.
    double gmax = 0, dmax = 0;
    for (int32_t i = 0; i < n; ++i) {
      const bool held = s->lower[i] == s->upper[i] || (p[i] <= s->lower[i] && g[i] < 0) ||
                        (p[i] >= s->upper[i] && g[i] > 0);
      s->diagonal[i] = held ? 0 : 1;
      if (held) continue;
      if (std::fabs(g[i]) > gmax) gmax = std::fabs(g[i]);
      if (A[ptrdiff_t(i) * n + i] > dmax) dmax = A[ptrdiff_t(i) * n + i];
    }
    if (!(gmax > s->eps1)) return;
    if (iteration == 0) mu = dmax > 0 ? s->tau * dmax : s->tau;
    double pNorm = 0;
    for (int32_t i = 0; i < n; ++i) pNorm += p[i] * p[i];
    for (;;) {
      double* M = cmmLuMatrix(ctx, &s->lu);
      for (int32_t a = 0; a < n; ++a)
        for (int32_t b = 0; b < n; ++b) {
          const bool both = s->diagonal[a] != 0 && s->diagonal[b] != 0;
          M[ptrdiff_t(a) * n + b] = both ? A[ptrdiff_t(a) * n + b] + (a == b ? mu : 0) : (a == b ? 1 : 0);
        }
      for (int32_t i = 0; i < n; ++i) s->trial[i] = s->diagonal[i] != 0 ? g[i] : 0;
      cmmLuDecompose(ctx, &s->lu);
      const bool singular = cmmLastError(ctx) != 0;
      if (singular) {
        // Handled here by more damping; the caller never sees it.
        cmmClearError(ctx);
        cmmContextOf(ctx)->errorPending = 0;
      } else {
        cmmLuSolve(ctx, &s->lu, 1, s->trial, 1, s->step);
        double stepNorm = 0;
        bool finite = true;
        for (int32_t i = 0; i < n; ++i) {
          s->trial[i] = clampTo(p[i] + s->step[i], s->lower[i], s->upper[i]);
          s->step[i] = s->trial[i] - p[i];
          finite = finite && std::isfinite(s->step[i]);
          stepNorm += s->step[i] * s->step[i];
        }
        if (finite && stepNorm <= s->eps2Squared * pNorm) return;
        if (finite) {
          const double trialCost = cost(ctx, s, s->trial, s->residualB);
          if (trialCost < e2) {
            // Gain ratio against the linear model's predicted reduction 2 h.g - h.A.h.
            double predicted = 0;
            for (int32_t a = 0; a < n; ++a) {
              double row = 0;
              for (int32_t b = 0; b < n; ++b) row += A[ptrdiff_t(a) * n + b] * s->step[b];
              predicted += 2 * s->step[a] * g[a] - s->step[a] * row;
            }
            const double rho = predicted > 0 ? (e2 - trialCost) / predicted : 1;
            for (int32_t i = 0; i < n; ++i) p[i] = s->trial[i];
            std::swap(s->residual, s->residualB);
            e2 = trialCost;
            const double t = 2 * rho - 1, factor = 1 - t * t * t;
            mu *= factor > 1.0 / 3 ? factor : 1.0 / 3;
            nu = 2;
            break;
          }
        }
      }
      mu *= nu;
      nu *= 2;
      if (!std::isfinite(mu)) return;
    }
    if (e2 <= s->eps3) return;
  }
}

}  // namespace

void cmmMinimiserCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* objective, const float* lower, const float* upper,
                        int32_t maxIterations, double tau, double eps1, double eps2, double eps3) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
  cmmElementIface* e = cmmElementOf(objective);
  if (!e || !e->evaluate || !lower || !upper || e->inputs < 1 || e->inputs > 4096 || e->outputs < 1 ||
      e->outputs > 1u << 20) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t n = int32_t(e->inputs), m = int32_t(e->outputs);
  for (int32_t i = 0; i < n; ++i)
    if (!(upper[i] >= lower[i])) {
      cmmRaise(ctx, CMM_ERR_ARGUMENT);
      return;
    }
  const uint64_t size = sizeof(cmmMinimiser) + 8 * doublesFor(uint64_t(n), uint64_t(m)) + 4 * (uint64_t(n) + m);
  if (size > uint64_t(INT32_MAX)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* s = static_cast<cmmMinimiser*>(cmmHandleAlloc(ctx, h, uint32_t(size)));
  if (!s) return;
  s->ops.destroy = cmmMinimiserDestroy;
  s->ops.copy = minimiserCopy;
  s->ops.rebase = minimiserRebase;
  s->element = {uint32_t(m), uint32_t(n), cmmMinimiserEvaluate, nullptr, nullptr};
  s->n = n;
  s->m = m;
  s->objective = *objective;
  s->tau = tau;
  s->eps1 = eps1;
  s->eps2 = eps2;
  s->eps2Squared = eps2 * eps2;
  s->eps3 = eps3;
  s->delta = 0.1;
  s->maxIterations = maxIterations;
  minimiserRebase(ctx, h);
  for (int32_t i = 0; i < n; ++i) {
    s->lower[i] = double(lower[i]);
    s->upper[i] = double(upper[i]);
  }
  cmmLuCreate(ctx, &s->lu, n);
  if (cmmFailed(ctx)) {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, h);
    cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
    cmmRaise(ctx, code);
  }
}

void cmmMinimiserEvaluate(cmmHandle* ctx, cmmHandle* minimiser, void*, uint32_t nIn, const float* targets,
                          uint32_t nOut, float* params) noexcept {
  cmmClearError(ctx);
  if (!minimiser || minimiser->tag != CMM_OBJ_TRANSFORM || !minimiser->payload || !targets || !params) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* s = static_cast<cmmMinimiser*>(minimiser->payload);
  if (nIn != uint32_t(s->m) || nOut != uint32_t(s->n)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  for (int32_t i = 0; i < s->m; ++i) s->target[i] = double(targets[i]);
  for (int32_t i = 0; i < s->n; ++i) s->p[i] = double(params[i]);
  run(ctx, s);
  for (int32_t i = 0; i < s->n; ++i) params[i] = float(s->p[i]);
}

void cmmMinimiserDestroy(cmmHandle* ctx, cmmHandle* minimiser) noexcept {
  if (!minimiser || !minimiser->payload) return;
  cmmHandleRelease(ctx, &static_cast<cmmMinimiser*>(minimiser->payload)->lu);
}

void cmmModelWrapperDestroy(cmmHandle* ctx, cmmHandle* transform) noexcept {
  if (!transform || !transform->payload) return;
  cmmHandleRelease(ctx, &static_cast<cmmModelWrapperHead*>(transform->payload)->model);
}

void cmmModelWrapperCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* destination) noexcept {
  auto* from = static_cast<cmmModelWrapperHead*>(source->payload);
  auto* to = static_cast<cmmModelWrapperHead*>(destination->payload);
  cmmHandleInit(ctx, &to->model, 0);
  cmmHandleClone(ctx, &from->model, &to->model);
}
