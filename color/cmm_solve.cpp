// The singular value decomposition (Golub and Reinsch: Householder bidiagonalisation, then implicit-shift
// QR sweeps) and Crout's LU decomposition, as raw-array routines and as engine workspace objects.
#include "color/cmm_solve.h"

#include <cmath>
#include <cstddef>

namespace {

// sqrt(a^2 + b^2) without overflow or destructive underflow: the larger magnitude is factored out.
double hypotenuse(double a, double b) {
  const double x = std::fabs(a), y = std::fabs(b);
  if (x > y) {
    const double r = y / x;
    return x * std::sqrt(1.0 + r * r);
  }
  // Reached with x <= y, so y being 0 means both are 0 and the quotient would be 0 / 0. Otherwise
  // 3 and 4 give r = 0.75 and 4 * 1.25 = 5.
  if (y == 0) return 0;
  const double r = x / y;
  return y * std::sqrt(1.0 + r * r);
}

// A zero `sign` counts as positive. The Householder steps negate the result, so that f - g adds
// two magnitudes and loses no digits by cancellation.
double withSignOf(double magnitude, double sign) { return sign >= 0 ? std::fabs(magnitude) : -std::fabs(magnitude); }

// The decomposition proper; e (n doubles) holds the superdiagonal. Returns 0 or 2 (no convergence).
int32_t svdCore(double* a, int32_t m, int32_t n, double* w, double* v, double* e) {
  // Both arrays are row-major. `a` enters as the m by n matrix and leaves as U; V comes out
  // untransposed, so the input equals U * diag(w) * V^T. The singular values are not sorted.
  auto A = [a, n](int32_t i, int32_t j) -> double& { return a[ptrdiff_t(i) * n + j]; };
  auto V = [v, n](int32_t i, int32_t j) -> double& { return v[ptrdiff_t(i) * n + j]; };
  double g = 0, scale = 0, anorm = 0;
  int32_t l = 0;
  // Householder reduction to bidiagonal form; each column and row is scaled by the sum of its
  // magnitudes first so that the squares neither overflow nor underflow.
  for (int32_t i = 0; i < n; ++i) {
    l = i + 1;
    // Stores what the previous row step left behind, so e[i] couples columns i - 1 and i. For i =
    // 0 both factors are still 0, which makes e[0] zero.
    e[i] = scale * g;
    g = scale = 0;
    double s = 0;
    for (int32_t k = i; k < m; ++k) scale += std::fabs(A(k, i));
    if (scale != 0) {
      for (int32_t k = i; k < m; ++k) {
        A(k, i) /= scale;
        s += A(k, i) * A(k, i);
      }
      double f = A(i, i);
      g = -withSignOf(std::sqrt(s), f);
      // h is minus half the squared length of the reflection vector, which is why the updates
      // below divide by h and add. For the column (3, 4), scale is 7, f = 3/7, g = -5/7 and h =
      // -40/49, and w[i] becomes 7 * -5/7 = -5.
      const double h = f * g - s;
      A(i, i) = f - g;
      for (int32_t j = l; j < n; ++j) {
        s = 0;
        for (int32_t k = i; k < m; ++k) s += A(k, i) * A(k, j);
        f = s / h;
        for (int32_t k = i; k < m; ++k) A(k, j) += f * A(k, i);
      }
      // The stored vector is scaled back because the pass that builds U reads it together with the
      // unscaled w[i].
      for (int32_t k = i; k < m; ++k) A(k, i) *= scale;
    }
    w[i] = scale * g;
    g = scale = s = 0;
    // The last column has nothing to its right, so no row reflection is needed.
    if (i != n - 1) {
      for (int32_t k = l; k < n; ++k) scale += std::fabs(A(i, k));
      if (scale != 0) {
        for (int32_t k = l; k < n; ++k) {
          A(i, k) /= scale;
          s += A(i, k) * A(i, k);
        }
        const double f = A(i, l);
        g = -withSignOf(std::sqrt(s), f);
        const double h = f * g - s;
        A(i, l) = f - g;
        // The tail of e serves as scratch space here. Each entry gets its real value at line start
        // of its own later iteration, so nothing is lost.
        for (int32_t k = l; k < n; ++k) e[k] = A(i, k) / h;
        for (int32_t j = l; j < m; ++j) {
          s = 0;
          for (int32_t k = l; k < n; ++k) s += A(j, k) * A(i, k);
          for (int32_t k = l; k < n; ++k) A(j, k) += s * e[k];
        }
        for (int32_t k = l; k < n; ++k) A(i, k) *= scale;
      }
    }
    // The largest sum of a diagonal and its neighbouring superdiagonal magnitude becomes the
    // yardstick for what counts as negligible later.
    const double size = std::fabs(w[i]) + std::fabs(e[i]);
    if (size > anorm) anorm = size;
  }
  // The right-hand transformations, accumulated into V.
  for (int32_t i = n - 1; i >= 0; --i) {
    // Runs backwards, so each reflection only touches the part of V already built from l on. g and
    // l come from the iteration before, as set at the end of the loop body.
    if (i < n - 1) {
      if (g != 0) {
        // Two divisions in this order keep a tiny A(i, l) from underflowing the quotient.
        for (int32_t j = l; j < n; ++j) V(j, i) = (A(i, j) / A(i, l)) / g;
        for (int32_t j = l; j < n; ++j) {
          double s = 0;
          for (int32_t k = l; k < n; ++k) s += A(i, k) * V(k, j);
          for (int32_t k = l; k < n; ++k) V(k, j) += s * V(k, i);
        }
      }
      for (int32_t j = l; j < n; ++j) V(i, j) = V(j, i) = 0;
    }
    V(i, i) = 1;
    g = e[i];
    l = i;
  }
  // The left-hand transformations, accumulated in place into U.
  for (int32_t i = n - 1; i >= 0; --i) {
    l = i + 1;
    g = w[i];
    // This overwrites the row vectors that V was built from, so the V pass has to be finished
    // before this one starts.
    for (int32_t j = l; j < n; ++j) A(i, j) = 0;
    if (g != 0) {
      g = 1.0 / g;
      for (int32_t j = l; j < n; ++j) {
        double s = 0;
        for (int32_t k = l; k < m; ++k) s += A(k, i) * A(k, j);
        // A(i, i) is the head of the reflection vector and g is 1 / w[i]; the product of the head
        // and w[i] is the h of the reduction, without its scaling.
        const double f = (s / A(i, i)) * g;
        for (int32_t k = i; k < m; ++k) A(k, j) += f * A(k, i);
      }
      for (int32_t j = i; j < m; ++j) A(j, i) *= g;
    } else {
      // No reflection was made for a zero column; clearing it and adding 1 below leaves a unit
      // column.
      for (int32_t j = i; j < m; ++j) A(j, i) = 0;
    }
    A(i, i) += 1;
  }
  // Diagonalisation of the bidiagonal form, from the last singular value to the first.
  for (int32_t k = n - 1; k >= 0; --k) {
    // Each pass looks for a point where the matrix splits, then either accepts w[k] or runs one
    // sweep on the block from l to k.
    for (int32_t pass = 0;; ++pass) {
      bool cancel = true;
      int32_t nm = 0;
      for (l = k; l >= 0; --l) {
        nm = l - 1;
        // e[0] is always 0; the explicit test also holds when anorm is not a number.
        if (l == 0 || std::fabs(e[l]) + anorm == anorm) {
          cancel = false;
          break;
        }
        // l is at least 1 here, so nm is a valid index. A negligible w[nm] also allows a split,
        // but e[l] must be rotated away first.
        if (std::fabs(w[nm]) + anorm == anorm) break;
      }
      if (cancel) {
        // w[nm] is negligible: rotate e[l] away.
        double c = 0, s = 1;
        for (int32_t i = l; i <= k; ++i) {
          const double f = s * e[i];
          // c starts at 0, so the first step sets e[l] to 0 and carries its old value on in f. The
          // loop ends early once that remainder is negligible.
          e[i] = c * e[i];
          if (std::fabs(f) + anorm == anorm) break;
          g = w[i];
          double h = hypotenuse(f, g);
          w[i] = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          // Columns nm and i of U get the same rotation, which keeps the product of the three
          // factors unchanged.
          for (int32_t j = 0; j < m; ++j) {
            const double y = A(j, nm), z = A(j, i);
            A(j, nm) = y * c + z * s;
            A(j, i) = z * c - y * s;
          }
        }
      }
      double z = w[k];
      // The block has shrunk to one value, so w[k] has converged. A negative value is made
      // positive, and negating its column of V compensates for that.
      if (l == k) {
        if (z < 0) {
          w[k] = -z;
          for (int32_t j = 0; j < n; ++j) V(j, k) = -V(j, k);
        }
        break;
      }
      // Allows 29 sweeps per singular value; if the thirtieth test still finds no convergence, the
      // routine gives up.
      if (pass == 29) return 2;
      // Shift from the bottom 2 x 2 minor, then one implicit QR sweep.
      double x = w[l];
      nm = k - 1;
      double y = w[nm];
      g = e[nm];
      double h = e[k];
      // The shift is taken from the values at k - 1 and k to speed up convergence at the bottom.
      // The search above passed w[l] to w[k - 1] as not negligible, so the divisors x and y are
      // not zero.
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = hypotenuse(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + withSignOf(g, f))) - h)) / x;
      double c = 1, s = 1;
      // Each step makes a right rotation, applied to V, and a left one, applied to U. They push
      // the unwanted entry one place further down until it leaves the block.
      for (int32_t j = l; j <= nm; ++j) {
        const int32_t i = j + 1;
        g = e[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = hypotenuse(f, h);
        e[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (int32_t r = 0; r < n; ++r) {
          const double p = V(r, j), q = V(r, i);
          V(r, j) = p * c + q * s;
          V(r, i) = q * c - p * s;
        }
        z = hypotenuse(f, h);
        w[j] = z;
        // With z at 0 a rotation is undefined, so the previous c and s are kept.
        if (z != 0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (int32_t r = 0; r < m; ++r) {
          const double p = A(r, j), q = A(r, i);
          A(r, j) = p * c + q * s;
          A(r, i) = q * c - p * s;
        }
      }
      // The first step of the sweep wrote its z into e[l], but the block is decoupled there, so it
      // is reset. The last f and x become the new e[k] and w[k] for the next pass.
      e[l] = 0;
      e[k] = f;
      w[k] = x;
    }
  }
  return 0;
}

// Derives all array addresses from n, so n must be set first. For n = 3 the matrix takes doubles 0
// to 8, work 9 to 11 and scale 12 to 14. The 32-bit pivots come last so that they cannot disturb
// the alignment of the doubles.
void luRebase(cmmHandle*, cmmHandle* h) {
  auto* lu = static_cast<cmmLu*>(h->payload);
  const size_t n = size_t(lu->n);
  lu->matrix = reinterpret_cast<double*>(lu + 1);
  lu->work = lu->matrix + n * n;
  lu->scale = lu->work + n;
  lu->pivots = reinterpret_cast<int32_t*>(lu->scale + n);
  static_cast<void**>(h->header)[CMM_SLOT_OPS] = &lu->ops;
}

// Order and lengths must match the size computed in cmmSvdWorkCreate: for m = 4 and n = 3 that is
// 12 + 9 + 3 + 3 = 27 doubles.
void svdRebase(cmmHandle*, cmmHandle* h) {
  auto* s = static_cast<cmmSvdWork*>(h->payload);
  const size_t m = size_t(s->m), n = size_t(s->n);
  s->U = reinterpret_cast<double*>(s + 1);
  s->V = s->U + m * n;
  s->w = s->V + n * n;
  s->work = s->w + n;
  static_cast<void**>(h->header)[CMM_SLOT_OPS] = &s->ops;
}

// Transforms share one tag: a workspace is known by its rebase operation.
cmmLu* luOf(cmmHandle* h) {
  // The size test comes before the payload is read as this record, since another object with the
  // same tag may be smaller.
  if (!h || h->tag != CMM_OBJ_TRANSFORM || !h->payload || h->size < sizeof(cmmLu)) return nullptr;
  auto* lu = static_cast<cmmLu*>(h->payload);
  return lu->ops.rebase == luRebase ? lu : nullptr;
}

cmmSvdWork* svdOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_TRANSFORM || !h->payload || h->size < sizeof(cmmSvdWork)) return nullptr;
  auto* s = static_cast<cmmSvdWork*>(h->payload);
  return s->ops.rebase == svdRebase ? s : nullptr;
}

// The raw decomposition's blocks are sized by 32-bit counts: keep every size in range.
constexpr uint64_t kMaxPayload = uint64_t(INT32_MAX);

}  // namespace

// `U` holds the input matrix on entry and is overwritten; `work` needs n doubles. Returns 1 for a
// bad shape and 2 without convergence, in which case the arrays hold an unfinished state.
int32_t cmmSvdDecompose(double* U, int32_t m, int32_t n, double* w, double* V, double* work) noexcept {
  if (m < n || n < 1) return 1;
  return svdCore(U, m, n, w, V, work);
}

// Computes V * diag(1/w) * U^T * target, the least-squares solution. Strides count elements, not
// bytes. The target is read completely before the first result is written, so both may share
// memory.
void cmmSvdBackSubstitute(const double* w, const double* U, int32_t m, int32_t n, const double* V,
                          int32_t targetStride, const float* target, int32_t resultStride, float* result,
                          double* work) noexcept {
  for (int32_t j = 0; j < n; ++j) {
    double s = 0;
    // A zero singular value contributes nothing instead of dividing by zero; this also picks the
    // shortest solution when several fit equally well.
    if (w[j] != 0) {
      for (int32_t i = 0; i < m; ++i) s += U[ptrdiff_t(i) * n + j] * double(target[ptrdiff_t(i) * targetStride]);
      s /= w[j];
    }
    work[j] = s;
  }
  for (int32_t i = 0; i < n; ++i) {
    double s = 0;
    for (int32_t k = 0; k < n; ++k) s += V[ptrdiff_t(i) * n + k] * work[k];
    result[ptrdiff_t(i) * resultStride] = float(s);
  }
}

void cmmLuCreate(cmmHandle* ctx, cmmHandle* h, int32_t n) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
  // A negative n wraps around in this unsigned sum, but the n < 1 test below rejects it before the
  // size is used. For n = 3 the arrays take 8 * 15 + 12 = 132 bytes.
  const uint64_t size = sizeof(cmmLu) + 8 * (uint64_t(n) * uint64_t(n) + 2 * uint64_t(n)) + 4 * uint64_t(n);
  if (n < 1 || n > 16384 || size > kMaxPayload) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* lu = static_cast<cmmLu*>(cmmHandleAlloc(ctx, h, uint32_t(size)));
  if (!lu) return;
  lu->n = n;
  // This entry also identifies the workspace: luOf accepts the handle only while it points to
  // luRebase.
  lu->ops.rebase = luRebase;
  luRebase(ctx, h);
}

double* cmmLuMatrix(cmmHandle*, cmmHandle* h) noexcept {
  cmmLu* lu = luOf(h);
  return lu ? lu->matrix : nullptr;
}

// Replaces the matrix by its factors, with L below the diagonal (its ones not stored) and U on and
// above it. The matrix (1 2; 3 4) swaps its rows and becomes (3 4; 1/3 2/3) with pivots 1, 1. To
// decompose again, the matrix must be filled again.
void cmmLuDecompose(cmmHandle* ctx, cmmHandle* h) noexcept {
  cmmClearError(ctx);
  cmmLu* lu = luOf(h);
  if (!lu) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t n = lu->n;
  double* a = lu->matrix;
  auto A = [a, n](int32_t i, int32_t j) -> double& { return a[ptrdiff_t(i) * n + j]; };
  // Implicit pivoting: every row is compared as if scaled to a largest magnitude of 1. The pass runs
  // before any change, so a zero row leaves the matrix as it was.
  for (int32_t i = 0; i < n; ++i) {
    double big = 0;
    for (int32_t j = 0; j < n; ++j)
      if (std::fabs(A(i, j)) > big) big = std::fabs(A(i, j));
    if (big == 0) {
      cmmRaise(ctx, CMM_ERR_SINGULAR);
      return;
    }
    lu->scale[i] = 1.0 / big;
  }
  for (int32_t j = 0; j < n; ++j) {
    // Entries above the diagonal belong to U and need no division; they must be ready before the
    // lower entries of the same column use them.
    for (int32_t i = 0; i < j; ++i) {
      double s = A(i, j);
      for (int32_t k = 0; k < i; ++k) s -= A(i, k) * A(k, j);
      A(i, j) = s;
    }
    double best = 0;
    int32_t p = j;
    for (int32_t i = j; i < n; ++i) {
      double s = A(i, j);
      for (int32_t k = 0; k < j; ++k) s -= A(i, k) * A(k, j);
      A(i, j) = s;
      // The scaled size decides, not the raw one: rows (1, 100) and (1, 1) have merits 0.01 and 1
      // in the first column, so the second row is chosen. Equal merits go to the lower row.
      const double merit = lu->scale[i] * std::fabs(s);
      if (merit >= best) {
        best = merit;
        p = i;
      }
    }
    if (p != j) {
      // Whole rows are exchanged, including the multipliers already stored to the left, so the
      // recorded swaps describe one consistent row order.
      for (int32_t k = 0; k < n; ++k) {
        const double t = A(p, k);
        A(p, k) = A(j, k);
        A(j, k) = t;
      }
      // Row j is finished, so its old scale is no longer needed and a copy is enough instead of a
      // swap.
      lu->scale[p] = lu->scale[j];
    }
    lu->pivots[j] = p;
    // A zero pivot is replaced by a tiny one so that a singular matrix still gives a usable answer.
    if (A(j, j) == 0) A(j, j) = 1e-15;
    if (j < n - 1) {
      const double d = 1.0 / A(j, j);
      for (int32_t i = j + 1; i < n; ++i) A(i, j) *= d;
    }
  }
}

// Needs a matrix already factored by cmmLuDecompose. The input is copied to the work array first,
// so `in` and `out` may be the same; because that array is shared, a workspace serves one solve at
// a time.
void cmmLuSolve(cmmHandle* ctx, cmmHandle* h, int32_t inStride, const double* in, int32_t outStride,
                double* out) noexcept {
  cmmClearError(ctx);
  cmmLu* lu = luOf(h);
  if (!lu || !in || !out) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t n = lu->n;
  const double* a = lu->matrix;
  double* b = lu->work;
  for (int32_t i = 0; i < n; ++i) b[i] = in[ptrdiff_t(i) * inStride];
  // Forward substitution; terms before the first nonzero right-hand side are all zero and skipped.
  int32_t first = -1;
  for (int32_t i = 0; i < n; ++i) {
    // The row swaps are replayed in the order they were made, merged into the substitution. With
    // the factors of (1 2; 3 4) and input (5, 11), b becomes (11, 4/3).
    const int32_t p = lu->pivots[i];
    double s = b[p];
    b[p] = b[i];
    if (first >= 0)
      for (int32_t j = first; j < i; ++j) s -= a[ptrdiff_t(i) * n + j] * b[j];
    else if (s != 0)
      first = i;
    b[i] = s;
  }
  // Back substitution from the last unknown up, dividing by the diagonal of U. Continuing the
  // example, 4/3 over 2/3 gives 2, then (11 - 4 * 2) / 3 gives 1.
  for (int32_t i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int32_t j = i + 1; j < n; ++j) s -= a[ptrdiff_t(i) * n + j] * b[j];
    b[i] = s / a[ptrdiff_t(i) * n + i];
    out[ptrdiff_t(i) * outStride] = b[i];
  }
}

void cmmSvdWorkCreate(cmmHandle* ctx, cmmHandle* h, int32_t m, int32_t n, double tolerance) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
  if (m < n) {
    cmmRaise(ctx, CMM_ERR_SVD_SHAPE);
    return;
  }
  const uint64_t doubles = uint64_t(m) * uint64_t(n) + uint64_t(n) * uint64_t(n) + 2 * uint64_t(n);
  if (n < 1 || doubles > kMaxPayload / 8 || sizeof(cmmSvdWork) + 8 * doubles > kMaxPayload) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* s = static_cast<cmmSvdWork*>(cmmHandleAlloc(ctx, h, uint32_t(sizeof(cmmSvdWork) + 8 * doubles)));
  if (!s) return;
  s->m = m;
  s->n = n;
  // A tolerance of 0 selects the default; the value is relative to the largest singular value.
  s->tolerance = tolerance == 0 ? 1e-10 : tolerance;
  s->ops.rebase = svdRebase;
  svdRebase(ctx, h);
}

// The caller fills U with the matrix before decomposing and reads all three results from here
// afterwards. An unsuitable handle gives null without raising an error, whereas an unknown
// selector raises one.
double* cmmSvdWorkMatrix(cmmHandle* ctx, cmmHandle* h, int32_t which) noexcept {
  cmmSvdWork* s = svdOf(h);
  if (!s) return nullptr;
  switch (which) {
    case CMM_SVD_U: return s->U;
    case CMM_SVD_W: return s->w;
    case CMM_SVD_V: return s->V;
    default: cmmRaise(ctx, CMM_ERR_ARGUMENT); return nullptr;
  }
}

void cmmSvdWorkDecompose(cmmHandle* ctx, cmmHandle* h) noexcept {
  cmmClearError(ctx);
  cmmSvdWork* s = svdOf(h);
  if (!s) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  if (svdCore(s->U, s->m, s->n, s->w, s->V, s->work) != 0) {
    cmmRaise(ctx, CMM_ERR_SVD_CONVERGE);
    return;
  }
  // The values come unsorted, so the largest has to be searched for.
  double largest = 0;
  for (int32_t j = 0; j < s->n; ++j)
    if (std::fabs(s->w[j]) > largest) largest = std::fabs(s->w[j]);
  // Values below this floor become exactly 0, which the solver then skips. With 100, 1 and 1e-9
  // and the default tolerance the floor is 1e-8, so only the third is dropped.
  const double floor = s->tolerance * largest;
  for (int32_t j = 0; j < s->n; ++j)
    if (std::fabs(s->w[j]) < floor) s->w[j] = 0;
}

void cmmSvdWorkSolve(cmmHandle* ctx, cmmHandle* h, int32_t inStride, const float* in, int32_t outStride,
                     float* out) noexcept {
  cmmClearError(ctx);
  cmmSvdWork* s = svdOf(h);
  if (!s || !in || !out) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // The work array held the superdiagonal during decomposition; that is no longer needed, so it
  // can carry the intermediate vector here.
  cmmSvdBackSubstitute(s->w, s->U, s->m, s->n, s->V, inStride, in, outStride, out, s->work);
}
