// Dense solvers behind the model fits: the raw-array singular value decomposition and its
// back-substitution, and two workspace objects (type CMM_OBJ_TRANSFORM) that keep their matrices in
// their payload: an LU decomposition for square systems and an SVD for overdetermined ones.
// Matrices are row-major doubles; strides count elements, not bytes.
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"

// Golub-Reinsch decomposition of the m x n matrix U (m >= n), overwritten by the left factor; w gets
// the n singular values (unsorted, non-negative), V the n x n right factor, work is n doubles.
// Returns 0, 1 when m < n (nothing computed), 2 when a singular value did not converge in 29 sweeps.
int32_t cmmSvdDecompose(double* U, int32_t m, int32_t n, double* w, double* V, double* work) noexcept;
// x = V diag(1/w) U^T target; terms with w = 0 are dropped. work is n doubles.
void cmmSvdBackSubstitute(const double* w, const double* U, int32_t m, int32_t n, const double* V,
                          int32_t targetStride, const float* target, int32_t resultStride, float* result,
                          double* work) noexcept;

// Both workspaces carry a rebase operation so that a clone points at its own storage.
struct cmmLu {
  cmmObjectOps ops;
  int32_t n;
  int32_t* pivots;  // row exchanged with row j at step j
  double* matrix;   // n x n; L (unit diagonal implied) below the diagonal, U on and above after decomposing
  double* work;     // right-hand side and solution during a solve
  double* scale;    // 1 / the largest magnitude of each row
};

void cmmLuCreate(cmmHandle* ctx, cmmHandle* h, int32_t n) noexcept;
double* cmmLuMatrix(cmmHandle* ctx, cmmHandle* h) noexcept;
// Crout's method with implicit partial pivoting; a zero row raises CMM_ERR_SINGULAR before anything
// changes; a zero pivot is taken as 1e-15.
void cmmLuDecompose(cmmHandle* ctx, cmmHandle* h) noexcept;
void cmmLuSolve(cmmHandle* ctx, cmmHandle* h, int32_t inStride, const double* in, int32_t outStride,
                double* out) noexcept;

inline constexpr uint32_t CMM_ERR_SVD_SHAPE = 0x10500000u, CMM_ERR_SVD_CONVERGE = 0x10501000u;
inline constexpr int32_t CMM_SVD_U = 0, CMM_SVD_W = 1, CMM_SVD_V = 2;

struct cmmSvdWork {
  cmmObjectOps ops;
  int32_t m;
  int32_t n;
  double tolerance;  // singular values below tolerance * the largest become 0
  double* U;         // m x n: the matrix, then the left factor
  double* w;
  double* V;         // n x n, V itself (not its transpose)
  double* work;      // superdiagonal while decomposing, scratch while solving
};

// tolerance 0 means 1e-10. m < n raises CMM_ERR_SVD_SHAPE and allocates nothing.
void cmmSvdWorkCreate(cmmHandle* ctx, cmmHandle* h, int32_t m, int32_t n, double tolerance) noexcept;
double* cmmSvdWorkMatrix(cmmHandle* ctx, cmmHandle* h, int32_t which) noexcept;
void cmmSvdWorkDecompose(cmmHandle* ctx, cmmHandle* h) noexcept;
// x (n floats) = V diag(1/w) U^T b (m floats), computed in doubles.
void cmmSvdWorkSolve(cmmHandle* ctx, cmmHandle* h, int32_t inStride, const float* in, int32_t outStride,
                     float* out) noexcept;
