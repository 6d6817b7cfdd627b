// The coarse-to-fine fit of a multilinear table from scattered samples and the weighted cubic smoothing.
#include "color/cmm_fit_samples.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "color/cmm_fit.h"
#include "color/cmm_solve.h"

namespace {

// Bounds the stack arrays coords and p in refine; cmmFitTableFitSamples rejects more inputs before
// a fit starts.
constexpr int32_t kMaxInputs = 8;

// The size test comes before kind is read, because a plain lookup table has the same tag but lacks
// that field. Null makes the callers raise CMM_ERR_ARGUMENT.
cmmFitTable* multilinearOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_CLUT || !h->payload || h->size < sizeof(cmmFitTable)) return nullptr;
  auto* t = static_cast<cmmFitTable*>(h->payload);
  if (t->clut.head.element.evaluate != cmmFitTableEvalLinear || t->kind != CMM_FIT_MULTILINEAR) return nullptr;
  return t;
}

// The gamut boundary uses the same tag, so the rebase function is what identifies a workspace.
cmmFitWorkspace* workspaceOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_TRANSFORM || !h->payload || h->size < sizeof(cmmFitWorkspace)) return nullptr;
  auto* w = static_cast<cmmFitWorkspace*>(h->payload);
  return w->ops.rebase == cmmFitWorkspaceRebase ? w : nullptr;
}

int32_t power(int32_t base, int32_t n) {
  int32_t r = 1;
  for (int32_t i = 0; i < n; ++i) r *= base;
  return r;
}

// The table seen as a grid of `size` nodes per axis that uses every `factor`-th node.
void describe(cmmClut& c, const int32_t* strides, int32_t n, int32_t size, int32_t factor) {
  // The data stays in place and the strides grow. With G = 9, size 3 and factor 4 the evaluator
  // steps over nodes 0, 4 and 8 of an axis as indices 0 to 2.
  for (int32_t k = 0; k < n; ++k) {
    c.grid[k] = uint32_t(size);
    c.stride[k] = strides[k] * factor;
    c.maxIndex[k] = float(size - 1);
  }
}

// One fit in progress: the table, its saved description and the workspace.
struct Fit {
  cmmHandle* ctx;
  cmmHandle* table;
  cmmFitTable* t;
  cmmFitWorkspace* w;
  float* zeros;  // the table's own node values, all 0 while fitting: the weight probe
  const float* X;
  const float* Y;
  int32_t n, m, S, G;

  // Leaves the table's data pointer on `values` until restore resets it; the result in w->output
  // lasts until the next call.
  void evaluate(float* values, const float* at) {
    t->clut.table.data = values;
    cmmFitTableEvalLinear(ctx, table, nullptr, uint32_t(n), at, uint32_t(m), w->output);
  }
  // The multilinear weight of the node at `offset` for a point, under the current description.
  float weight(int32_t offset, const float* at) {
    // With a single 1 among zeros the interpolation returns that node's share at the point. The 1
    // sits in the node's output 0, hence output[0] is read, and it is cleared so the next probe
    // starts from zeros.
    zeros[offset] = 1;
    evaluate(zeros, at);
    zeros[offset] = 0;
    return w->output[0];
  }
  const float* sample(int32_t s) const { return X + ptrdiff_t(s) * n; }
  const float* target(int32_t s) const { return Y + ptrdiff_t(s) * m; }

  // Least squares for `count` nodes (offsets) over the selected samples, on residuals: what the
  // table's other nodes already give at a sample is taken off its value first, so that a sample
  // that leans on a node of an earlier level is not read as if the solved nodes carried it alone.
  bool solve(const int32_t* offsets, int32_t count, int32_t selected) {
    cmmHandle svd{};
    cmmSvdWorkCreate(ctx, &svd, selected, count, 0);
    if (cmmFailed(ctx)) return false;
    double* U = cmmSvdWorkMatrix(ctx, &svd, CMM_SVD_U);
    // One row per sample, one column per node. The weights do not depend on the output, so one
    // decomposition serves all m right-hand sides.
    for (int32_t i = 0; i < selected; ++i)
      for (int32_t j = 0; j < count; ++j) U[ptrdiff_t(i) * count + j] = weight(offsets[j], sample(w->selected[i]));
    // The solved nodes are cleared so that the residuals below subtract just what the other nodes
    // contribute, not these nodes' interpolated start values. In the corner step this covers all
    // the nodes the description reaches, so working needs no earlier fill.
    for (int32_t j = 0; j < count; ++j)
      for (int32_t q = 0; q < m; ++q) w->working[offsets[j] + q] = 0;
    float* residual = w->rhs;
    cmmSvdWorkDecompose(ctx, &svd);
    if (cmmFailed(ctx)) {
      cmmHandleRelease(ctx, &svd);
      return false;
    }
    // Storing output q of the solved nodes does not disturb the residuals of the outputs still to
    // come, as each output interpolates its own slots.
    for (int32_t q = m; q-- > 0;) {
      for (int32_t i = 0; i < selected; ++i) {
        evaluate(w->working, sample(w->selected[i]));
        residual[i] = target(w->selected[i])[q] - w->output[q];
      }
      cmmSvdWorkSolve(ctx, &svd, 1, residual, 1, w->solution);
      if (cmmFailed(ctx)) {
        cmmHandleRelease(ctx, &svd);
        return false;
      }
      for (int32_t j = 0; j < count; ++j) w->working[offsets[j] + q] = w->solution[j];
    }
    cmmHandleRelease(ctx, &svd);
    return true;
  }

  bool corners() {
    const int32_t corners = 1 << n;
    describe(t->clut, w->strides, n, 2, G - 1);
    for (int32_t j = 0; j < corners; ++j) {
      // For n = 3, j = 5 is binary 101: inputs 0 and 2 are at 255, input 1 at 0, and the offset is
      // (strides[0] + strides[2]) * (G - 1).
      int32_t offset = 0;
      for (int32_t k = 0; k < n; ++k) {
        const int32_t digit = (j >> (n - 1 - k)) & 1;  // the last input fastest
        offset += digit * w->strides[k] * (G - 1);
        w->cellCoords[ptrdiff_t(j) * n + k] = float(digit * 255);
      }
      w->cellOffsets[j] = offset;
    }
    // The distance is the largest per-input gap to the nearest corner, in spacings of the finest
    // grid, capped at 1 by the start value. With G = 5 a sample at (10, 20) is 20 * 4 / 255 = 0.31
    // from corner (0, 0).
    for (int32_t s = 0; s < S; ++s) {
      float best = 1;
      for (int32_t j = 0; j < corners; ++j) {
        float far = 0;
        for (int32_t k = 0; k < n; ++k)
          far = std::fmax(far, std::fabs(sample(s)[k] - w->cellCoords[ptrdiff_t(j) * n + k]) * float(G - 1) / 255);
        best = std::fmin(best, far);
      }
      w->distances[s] = best;
    }
    // Distances are at most 1, so the threshold reaches every sample in a few rounds; there are at
    // least 2^n of them (checked before).
    int32_t selected = 0;
    // Thresholds run 0.1, 0.15, 0.225 and so on; the seventh, about 1.14, passes the cap of 1. A
    // round rebuilds the list from empty, so no sample is entered twice.
    for (float threshold = 0.1f; selected < corners; threshold *= 1.5f) {
      selected = 0;
      for (int32_t s = 0; s < S; ++s)
        if (w->distances[s] <= threshold) w->selected[selected++] = s;
    }
    return solve(w->cellOffsets, corners, selected);
  }

  // One level finer: spacing halved to `factor`, `size` nodes per axis.
  bool refine(int32_t previousSize, int32_t previousFactor, int32_t size, int32_t factor) {
    // size is 2 * previousSize - 1, so span is even. Going from 3 to 5 nodes, counters 0, 2 and 4
    // are the old nodes, 1 and 3 the new ones.
    const int32_t span = size - 1;
    // Every new node starts from the coarser level's interpolation: nodes without samples keep it,
    // and residuals near a cell's border see their neighbours' values rather than zeros.
    describe(t->clut, w->strides, n, previousSize, previousFactor);
    float* at = w->origin;
    for (int32_t k = 0; k < n; ++k) w->counters[k] = 0;
    for (;;) {
      bool fresh = false;
      int32_t offset = 0;
      for (int32_t k = 0; k < n; ++k) {
        fresh |= (w->counters[k] & 1) != 0;
        offset += w->counters[k] * w->strides[k] * factor;
        at[k] = float(w->counters[k]) / float(span) * 255;
      }
      if (fresh) {
        // Reading and writing the same array works because the description reaches only coarser
        // nodes and the target, having an odd counter, is not one of them. The visiting order
        // therefore does not matter.
        evaluate(w->working, at);
        std::memcpy(w->working + offset, w->output, sizeof(float) * size_t(m));
      }
      int32_t k = n - 1;
      for (; k >= 0; --k) {
        if (++w->counters[k] < size) break;
        w->counters[k] = 0;
      }
      if (k < 0) break;
    }
    // The new nodes of one cell: base-3 digits with at least one 1.
    int32_t count = 0;
    // For n = 2, j = 5 gives digits (1, 2) and offset (strides[0] + 2 * strides[1]) * factor.
    // Digit sets without a 1 are the cell's 2^n coarser nodes, which leaves 27 - 8 = 19 new ones
    // for n = 3.
    for (int32_t j = 0; j < power(3, n); ++j) {
      int32_t rest = j, offset = 0;
      bool fresh = false;
      float coords[kMaxInputs];
      for (int32_t k = n - 1; k >= 0; --k) {
        const int32_t digit = rest % 3;
        rest /= 3;
        fresh |= digit == 1;
        offset += digit * w->strides[k] * factor;
        coords[k] = float(digit) / float(span) * 255;
      }
      if (!fresh) continue;
      std::memcpy(w->coordTemplate + ptrdiff_t(count) * n, coords, sizeof(float) * size_t(n));
      w->offsetTemplate[count++] = offset;
    }
    const float near = 0.001f / float(G - 1);
    for (int32_t k = 0; k < n; ++k) w->counters[k] = 0;
    // One solve per coarser cell. A new node on a face between two cells can be solved from both;
    // the later solve replaces the earlier value, and its residuals already include the cells done
    // before.
    for (;;) {
      int32_t base = 0;
      for (int32_t k = 0; k < n; ++k) base += w->counters[k] * w->strides[k] * factor;
      int32_t selected = 0, solving = 0;
      for (int32_t j = 0; j < count; ++j) {
        float p[kMaxInputs];
        for (int32_t k = 0; k < n; ++k)
          p[k] = float(w->counters[k]) / float(span) * 255 + w->coordTemplate[ptrdiff_t(j) * n + k];
        float dmin = 255;
        for (int32_t s = 0; s < S; ++s) {
          float d = 0;
          for (int32_t k = 0; k < n; ++k) d += std::fabs(sample(s)[k] - p[k]);
          d /= float(n) * 255;
          w->distances[s] = d;
          dmin = std::fmin(dmin, d);
        }
        // Distances are mean gaps per input as a fraction of 255, so a node needs a sample within
        // a tenth of this level's spacing. With span 4 the spacing is 63.75 and the limit a mean
        // gap of 6.375.
        if (dmin * float(span) > 0.1f) continue;  // interpolated: it has its value already
        bool added = false;
        for (int32_t s = 0; s < S; ++s) {
          if (!(w->distances[s] < dmin + near)) continue;
          bool known = false;
          // A sample can be near several nodes of the cell, but the list has room for S entries,
          // so it may enter once.
          for (int32_t i = 0; i < selected && !known; ++i) known = w->selected[i] == s;
          if (!known) {
            w->selected[selected++] = s;
            added = true;
          }
        }
        // A node that brings no new sample keeps its interpolated value. This keeps selected at or
        // above solving, so the system has at least as many rows as unknowns.
        if (added) w->cellOffsets[solving++] = base + w->offsetTemplate[j];
      }
      if (solving > 0) {
        // The solved nodes are not part of the coarser grid, so their weights have to be taken
        // under the finer description.
        describe(t->clut, w->strides, n, size, factor);
        if (!solve(w->cellOffsets, solving, selected)) return false;
        describe(t->clut, w->strides, n, previousSize, previousFactor);
      }
      // Cells of the coarser level: even digits below the last node.
      int32_t k = n - 1;
      for (; k >= 0; --k) {
        w->counters[k] += 2;
        if (w->counters[k] < span) break;
        w->counters[k] = 0;
      }
      if (k < 0) break;
    }
    return true;
  }
};

// Undoes what describe and evaluate changed in the table. It has to run before the workspace is
// released, since strides points into it.
void restore(cmmFitTable* t, const int32_t* strides, int32_t n, int32_t G, float* data) {
  cmmClut& c = t->clut;
  for (int32_t k = 0; k < n; ++k) {
    c.grid[k] = uint32_t(G);
    c.stride[k] = strides[k];
    c.maxIndex[k] = G < 3 ? 1.0f : float(G - 1);
  }
  c.table.data = data;
  c.head.element.evaluate = cmmFitTableEvalLinear;
}

}  // namespace

// Positions follow from the payload address and the stored counts alone, so this can run again if
// the block moves. The arrays hold 4-byte elements and need no padding; their total must stay
// within the words summed in cmmFitWorkspaceCreate.
void cmmFitWorkspaceRebase(cmmHandle*, cmmHandle* h) noexcept {
  auto* w = static_cast<cmmFitWorkspace*>(h->payload);
  auto* p = reinterpret_cast<uint8_t*>(w + 1);
  auto take = [&p](size_t count) {
    uint8_t* at = p;
    p += 4 * count;
    return at;
  };
  const size_t S = size_t(w->samples), N = size_t(w->cellNodes), n = size_t(w->inputs), m = size_t(w->outputs);
  w->selected = reinterpret_cast<int32_t*>(take(S));
  w->distances = reinterpret_cast<float*>(take(S));
  w->offsetTemplate = reinterpret_cast<int32_t*>(take(N));
  w->coordTemplate = reinterpret_cast<float*>(take(N * n));
  w->cellOffsets = reinterpret_cast<int32_t*>(take(N));
  w->cellCoords = reinterpret_cast<float*>(take(N * n));
  w->working = reinterpret_cast<float*>(take(m * size_t(w->nodeCount)));
  w->counters = reinterpret_cast<int32_t*>(take(n));
  w->strides = reinterpret_cast<int32_t*>(take(n));
  w->origin = reinterpret_cast<float*>(take(n));
  w->output = reinterpret_cast<float*>(take(m));
  w->rhs = reinterpret_cast<float*>(take(S));
  w->solution = reinterpret_cast<float*>(take(N));
  static_cast<void**>(h->header)[CMM_SLOT_OPS] = &w->ops;
}

void cmmFitWorkspaceCreate(const cmmBuffer* sampleOutputs, cmmHandle* ctx, cmmHandle* h,
                           const cmmBuffer* sampleInputs, int32_t newNodesPerCell, int32_t nodeCount) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
  if (!sampleOutputs || !sampleInputs || sampleInputs->count < 0 || sampleInputs->channels < 1 ||
      sampleOutputs->channels < 1 || newNodesPerCell < 1 || nodeCount < 1) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const uint64_t S = uint64_t(sampleInputs->count), N = uint64_t(newNodesPerCell);
  const uint64_t n = uint64_t(sampleInputs->channels), m = uint64_t(sampleOutputs->channels);
  const uint64_t words = 4 * S + 2 * N * (n + 1) + N + m * uint64_t(nodeCount) + 3 * n + m;
  const uint64_t size = sizeof(cmmFitWorkspace) + 4 * words;
  if (size > uint64_t(INT32_MAX)) {
    cmmRaise(ctx, CMM_ERR_NOMEM);
    return;
  }
  auto* w = static_cast<cmmFitWorkspace*>(cmmHandleAlloc(ctx, h, uint32_t(size)));
  if (!w) return;
  // The counts must be in place before the rebase call, which computes the array positions from
  // them. Setting ops.rebase is what lets workspaceOf accept the handle.
  w->samples = int32_t(S);
  w->inputs = int32_t(n);
  w->outputs = int32_t(m);
  w->cellNodes = newNodesPerCell;
  w->nodeCount = nodeCount;
  w->ops.rebase = cmmFitWorkspaceRebase;
  cmmFitWorkspaceRebase(ctx, h);
}

void cmmFitTableFitSamples(cmmHandle* ctx, cmmHandle* table, const cmmBuffer* sampleInputs,
                           const cmmBuffer* sampleOutputs) noexcept {
  cmmClearError(ctx);
  cmmFitTable* t = multilinearOf(table);
  const int32_t n = t ? int32_t(t->clut.head.element.inputs) : 0, m = t ? int32_t(t->clut.head.element.outputs) : 0;
  bool ok = t && n >= 1 && n <= kMaxInputs && sampleInputs && sampleOutputs && sampleInputs->data &&
            sampleOutputs->data && sampleInputs->encoding == CMM_TYPE_FLOAT32 &&
            sampleOutputs->encoding == CMM_TYPE_FLOAT32 && sampleInputs->channels == n &&
            sampleOutputs->channels == m && sampleInputs->count == sampleOutputs->count && t->clut.table.channels == m;
  // Stays 0 after a failed check, so the dereferences below are skipped. In the power-of-two test
  // G = 9 passes, as 8 & 7 is 0, and G = 7 fails, as 6 & 5 is 4.
  const int32_t G = ok ? int32_t(t->clut.grid[0]) : 0;
  for (int32_t k = 0; ok && k < n; ++k) ok = int32_t(t->clut.grid[k]) == G;
  // Each level halves the spacing: only G - 1 = 2^k reaches every node.
  ok = ok && G >= 2 && ((G - 1) & (G - 2)) == 0;
  // The corner step needs 2^n samples to ever select enough of them.
  ok = ok && sampleInputs->count >= (1 << n);
  if (!ok) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // The corner and refinement steps share the node lists, so the larger count sets their capacity:
  // n = 1 has 2 corners and 1 new node, n = 2 has 4 and 5.
  const int32_t corners = 1 << n, fresh = power(3, n) - corners;
  const int32_t nodes = t->clut.table.count;
  cmmHandle work{};
  cmmFitWorkspaceCreate(sampleOutputs, ctx, &work, sampleInputs, fresh > corners ? fresh : corners, nodes);
  if (cmmFailed(ctx)) return;
  cmmFitWorkspace* w = workspaceOf(&work);
  auto* data = static_cast<float*>(t->clut.table.data);
  // The old node values are gone from here on, and a fit that fails later leaves zeros. Argument
  // and workspace errors return above, with the values untouched.
  std::memset(data, 0, sizeof(float) * size_t(nodes) * size_t(m));
  // Saved before the first describe, which overwrites the table's strides.
  for (int32_t k = 0; k < n; ++k) w->strides[k] = t->clut.stride[k];
  Fit fit{ctx, table, t, w, data, static_cast<const float*>(sampleInputs->data),
          static_cast<const float*>(sampleOutputs->data), n, m, sampleInputs->count, G};
  bool done = fit.corners();
  // For G = 9 the calls are refine(2, 8, 3, 4), refine(3, 4, 5, 2) and refine(5, 2, 9, 1). For G =
  // 2 the corners are the whole table and nothing is refined.
  for (int32_t size = 2, factor = G - 1; done && factor / 2 >= 1; size = 2 * size - 1, factor /= 2)
    done = fit.refine(size, factor, 2 * size - 1, factor / 2);
  // The description and data pointer go back even after a failure: the workspace is released here.
  restore(t, w->strides, n, G, data);
  if (done) std::memcpy(data, w->working, sizeof(float) * size_t(nodes) * size_t(m));
  // Read before the release and raised after it, so the caller gets the fit's own code whatever
  // the release does to the error state.
  const uint32_t code = done ? 0 : cmmLastError(ctx);
  cmmHandleRelease(ctx, &work);
  if (!done) cmmRaise(ctx, code);
}

namespace {

constexpr int kBasis = 17, kBlock = 125;

// x^a y^b z^c in the order 1, z, z^2, y, yz, yz^2, y^2, y^2 z, x, xz, xz^2, xy, xyz, xy^2, x^2, x^2 z, x^2 y.
constexpr int kPowers[kBasis][3] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 1, 0}, {0, 1, 1}, {0, 1, 2},
                                    {0, 2, 0}, {0, 2, 1}, {1, 0, 0}, {1, 0, 1}, {1, 0, 2}, {1, 1, 0},
                                    {1, 1, 1}, {1, 2, 0}, {2, 0, 0}, {2, 0, 1}, {2, 1, 0}};

// Coordinates are relative to the block, so one set serves blocks at all positions. For node
// values y the coefficients are inverse * WA^T * y, and A times these gives the smoothed values.
struct SmoothConstants {
  float A[kBlock][kBasis];
  float WA[kBlock][kBasis];
  float inverse[kBasis][kBasis];  // (A^T W A)^-1
};

// Gauss-Jordan with partial pivoting in doubles; false when singular.
bool invert(double (*a)[kBasis], double (*r)[kBasis]) {
  // r starts as the identity and receives the same row operations as a; once a is reduced to the
  // identity, r is the inverse. The input a is overwritten.
  for (int i = 0; i < kBasis; ++i)
    for (int j = 0; j < kBasis; ++j) r[i][j] = i == j;
  for (int c = 0; c < kBasis; ++c) {
    int p = c;
    for (int i = c + 1; i < kBasis; ++i)
      if (std::fabs(a[i][c]) > std::fabs(a[p][c])) p = i;
    // The pivot is the largest entry left in the column, so 0 here means that no usable row
    // remains.
    if (a[p][c] == 0) return false;
    for (int j = 0; j < kBasis; ++j) {
      std::swap(a[c][j], a[p][j]);
      std::swap(r[c][j], r[p][j]);
    }
    const double d = 1 / a[c][c];
    for (int j = 0; j < kBasis; ++j) {
      a[c][j] *= d;
      r[c][j] *= d;
    }
    for (int i = 0; i < kBasis; ++i) {
      if (i == c || a[i][c] == 0) continue;
      // Copied first, because the loop below changes a[i][c] itself.
      const double f = a[i][c];
      for (int j = 0; j < kBasis; ++j) {
        a[i][j] -= f * a[c][j];
        r[i][j] -= f * r[c][j];
      }
    }
  }
  return true;
}

bool makeConstants(SmoothConstants* k) {
  double A[kBlock][kBasis], W[kBlock];
  // Steps to the nearer end of the axis: 0, 1, 2, 1, 0 for t = 0 to 4. A block corner thus weighs
  // 1 and the block's centre 10^-6, so the fit is held mainly by the corners.
  auto d = [](int t) { return t < 4 - t ? t : 4 - t; };
  for (int i = 0, row = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      for (int l = 0; l < 5; ++l, ++row) {
        const double x[3] = {i / 4.0, j / 4.0, l / 4.0};
        W[row] = std::pow(10.0, -(d(i) + d(j) + d(l)));
        for (int b = 0; b < kBasis; ++b)
          A[row][b] = std::pow(x[0], kPowers[b][0]) * std::pow(x[1], kPowers[b][1]) * std::pow(x[2], kPowers[b][2]);
      }
  double normal[kBasis][kBasis], inverse[kBasis][kBasis];
  for (int a = 0; a < kBasis; ++a)
    for (int b = 0; b < kBasis; ++b) {
      double s = 0;
      for (int r = 0; r < kBlock; ++r) s += A[r][a] * W[r] * A[r][b];
      normal[a][b] = s;
    }
  if (!invert(normal, inverse)) return false;
  // Narrowed to float only after the inversion, which runs in doubles. On a singular matrix k is
  // left unfilled.
  for (int r = 0; r < kBlock; ++r)
    for (int b = 0; b < kBasis; ++b) {
      k->A[r][b] = float(A[r][b]);
      k->WA[r][b] = float(W[r] * A[r][b]);
    }
  for (int a = 0; a < kBasis; ++a)
    for (int b = 0; b < kBasis; ++b) k->inverse[a][b] = float(inverse[a][b]);
  return true;
}

}  // namespace

void cmmFitTableSmooth(cmmHandle* ctx, cmmHandle* table) noexcept {
  cmmClearError(ctx);
  cmmFitTable* t = multilinearOf(table);
  bool ok = t && t->clut.head.element.inputs == 3;
  for (int k = 0; ok && k < 3; ++k) ok = t->clut.grid[k] >= 5;
  if (!ok) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* k = static_cast<SmoothConstants*>(cmmMalloc(ctx, sizeof(SmoothConstants)));
  if (!k) return;
  if (!makeConstants(k)) {
    cmmFree(ctx, k);
    cmmRaise(ctx, CMM_ERR_SINGULAR);
    return;
  }
  cmmHandle copy{};
  // The blocks overlap, so the fits read from a copy; reading the table itself would feed already
  // smoothed values into the next block.
  cmmHandleClone(ctx, table, &copy);
  if (cmmFailed(ctx)) {
    const uint32_t code = cmmLastError(ctx);
    cmmFree(ctx, k);
    cmmRaise(ctx, code);
    return;
  }
  const cmmClut& c = t->clut;
  const auto* source = static_cast<const float*>(static_cast<cmmFitTable*>(copy.payload)->clut.table.data);
  auto* target = static_cast<float*>(c.table.data);
  const int32_t m = int32_t(c.head.element.outputs);
  float y[kBlock], beta[kBasis], z[kBasis];
  // Blocks advance by one node and overwrite each other, so the last block containing a node
  // decides its value. On an axis of 9 nodes, node 2 ends with the block starting at 2, and node 6
  // with the last block, starting at 4. Writing the test as i0 + 5 avoids an unsigned subtraction.
  for (uint32_t i0 = 0; i0 + 5 <= c.grid[0]; ++i0)
    for (uint32_t i1 = 0; i1 + 5 <= c.grid[1]; ++i1)
      for (uint32_t i2 = 0; i2 + 5 <= c.grid[2]; ++i2) {
        const ptrdiff_t base = ptrdiff_t(i0) * c.stride[0] + ptrdiff_t(i1) * c.stride[1] + ptrdiff_t(i2) * c.stride[2];
        // Must number the nodes as makeConstants orders its rows, first input slowest: r = 38 is
        // node (1, 2, 3) of the block, since 25 + 10 + 3 = 38.
        auto node = [&](int r) {
          return base + ptrdiff_t(r / 25) * c.stride[0] + ptrdiff_t(r / 5 % 5) * c.stride[1] + ptrdiff_t(r % 5) * c.stride[2];
        };
        for (int32_t q = m; q-- > 0;) {
          for (int r = 0; r < kBlock; ++r) y[r] = source[node(r) + q];
          // z is WA^T * y, the right-hand side of the normal equations; the next two loops turn it
          // into coefficients and then into fitted values at all 125 nodes.
          for (int b = 0; b < kBasis; ++b) {
            float s = 0;
            for (int r = 0; r < kBlock; ++r) s += k->WA[r][b] * y[r];
            z[b] = s;
          }
          for (int a = 0; a < kBasis; ++a) {
            float s = 0;
            for (int b = 0; b < kBasis; ++b) s += k->inverse[a][b] * z[b];
            beta[a] = s;
          }
          for (int r = 0; r < kBlock; ++r) {
            float s = 0;
            for (int b = 0; b < kBasis; ++b) s += k->A[r][b] * beta[b];
            target[node(r) + q] = s;
          }
        }
      }
  cmmHandleRelease(ctx, &copy);
  cmmFree(ctx, k);
}
