// Fitting tables (multilinear, smooth Hermite and polynomial evaluators over the lookup table's node
// records), the least-squares fit of their node values, and the broadcast element.
#include "color/cmm_fit.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "color/cmm_solve.h"

namespace {

// 2^n corners are visited per evaluation.
constexpr uint32_t kMaxFitInputs = 16;

cmmFitTable* fitOf(cmmHandle* h);

void fitRebase(cmmHandle*, cmmHandle* h) {
  auto* t = static_cast<cmmFitTable*>(h->payload);
  cmmClut& c = t->clut;
  const uint32_t n = c.head.element.inputs;
  auto* p = reinterpret_cast<uint8_t*>(t + 1);
  auto next = [&p, n]() {
    uint8_t* at = p;
    p += 4 * size_t(n);
    return at;
  };
  c.grid = reinterpret_cast<uint32_t*>(next());
  c.stride = reinterpret_cast<int32_t*>(next());
  c.maxIndex = reinterpret_cast<float*>(next());
  c.counters = reinterpret_cast<uint32_t*>(next());
  c.fractions = reinterpret_cast<float*>(next());
  c.directions = reinterpret_cast<int32_t*>(next());
  c.half = reinterpret_cast<int32_t*>(next());
  t->anchors = reinterpret_cast<int32_t*>(next());
  t->accumulators = reinterpret_cast<float*>(next());
  c.gaps = nullptr;  // the simplex evaluator's sort is not used by these kinds
  c.table.data = p;
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &c.head.ops;
  slots[CMM_SLOT_ELEMENT] = &c.head.element;
}

cmmFitTable* fitOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_CLUT || !h->payload || h->size < sizeof(cmmFitTable)) return nullptr;
  auto* t = static_cast<cmmFitTable*>(h->payload);
  return t->clut.head.ops.rebase == fitRebase ? t : nullptr;
}

// The input's position on its axis in node units: clamped to 0..255 (a value that is not a number
// counts as 0; inputs the caller did not give count as 0), then scaled.
float axisPosition(const cmmClut& c, uint32_t j, uint32_t inCount, const float* in) {
  float v = j < inCount ? in[j] : 0.0f;
  if (!(v > 0)) v = 0;
  if (v > 255) v = 255;
  return v * c.maxIndex[j] / 255.0f;
}

float hermite(float d) { return 2 * d * d * d - 3 * d * d + 1; }

// Node-spacing gradients of the smooth kind, stored behind each node's values. Nodes above the middle
// index keep theirs negated: cells there are walked from their upper node downwards.
void computeGradients(cmmFitTable* t) {
  cmmClut& c = t->clut;
  const uint32_t n = c.head.element.inputs, m = c.head.element.outputs;
  auto* T = static_cast<float*>(c.table.data);
  const int32_t record = c.table.channels;
  for (uint32_t j = 0; j < n; ++j) c.counters[j] = 0;
  for (int32_t node = 0; node < c.table.count; ++node) {
    float* entry = T + ptrdiff_t(node) * record;
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t at = int32_t(c.counters[i]), last = int32_t(c.grid[i]) - 1, s = c.stride[i];
      auto V = [&](int32_t k, uint32_t q) { return entry[ptrdiff_t(k - at) * s + q]; };
      float* g = entry + m + i * m;
      for (uint32_t q = 0; q < m; ++q) {
        if (last == 1)  // two nodes: the one difference there is
          g[q] = V(1, q) - V(0, q);
        else if (at == 0)
          g[q] = (V(2, q) - V(0, q)) / 2;
        else if (at == last)
          g[q] = (V(last, q) - V(last - 2, q)) / 2;
        else if (at <= c.half[i])
          g[q] = (V(at + 1, q) - V(at - 1, q)) / 2;
        else
          g[q] = (V(at - 1, q) - V(at + 1, q)) / 2;
      }
    }
    for (uint32_t j = n; j-- > 0;) {
      if (++c.counters[j] < c.grid[j]) break;
      c.counters[j] = 0;
    }
  }
}

}  // namespace

void cmmFitTableEvalLinear(cmmHandle*, cmmHandle* element, void*, uint32_t inCount, const float* in,
                           uint32_t outCount, float* out) noexcept {
  cmmFitTable* t = fitOf(element);
  if (!t) return;
  cmmClut& c = t->clut;
  const uint32_t n = c.head.element.inputs, m = c.head.element.outputs;
  const uint32_t o = outCount < m ? outCount : m;
  const auto* T = static_cast<const float*>(c.table.data);
  // Every input is read before the first output is written: `in` may be `out`.
  for (uint32_t j = 0; j < n; ++j) {
    const float p = axisPosition(c, j, inCount, in);
    const int32_t cell = int32_t(p), last = int32_t(c.grid[j]) - 1;
    if (cell < last) {
      t->anchors[j] = cell;
      c.fractions[j] = p - float(cell);
    } else {
      t->anchors[j] = last;
      c.fractions[j] = 0;
    }
  }
  for (uint32_t q = 0; q < o; ++q) out[q] = 0;
  for (uint32_t corner = 0; corner < (1u << n); ++corner) {
    float weight = 1;
    ptrdiff_t offset = 0;
    bool inside = true;
    for (uint32_t j = 0; j < n && inside; ++j) {
      const bool upper = (corner >> j) & 1;
      const int32_t node = t->anchors[j] + (upper ? 1 : 0);
      inside = node < int32_t(c.grid[j]);
      weight *= upper ? c.fractions[j] : 1 - c.fractions[j];
      offset += ptrdiff_t(node) * c.stride[j];
    }
    if (!inside) continue;  // past the last node: its weight is 0
    for (uint32_t q = 0; q < o; ++q) out[q] += weight * T[offset + q];
  }
}

void cmmFitTableEvalSmooth(cmmHandle*, cmmHandle* element, void*, uint32_t inCount, const float* in,
                           uint32_t outCount, float* out) noexcept {
  cmmFitTable* t = fitOf(element);
  if (!t) return;
  cmmClut& c = t->clut;
  const uint32_t n = c.head.element.inputs, m = c.head.element.outputs;
  const uint32_t o = outCount < m ? outCount : m;
  const auto* T = static_cast<const float*>(c.table.data);
  float* dist = c.fractions;
  for (uint32_t j = 0; j < n; ++j) {
    const float p = axisPosition(c, j, inCount, in);
    const int32_t cell = int32_t(p), last = int32_t(c.grid[j]) - 1;
    if (cell > c.half[j]) {
      c.directions[j] = -1;
      if (cell + 1 > last) {
        t->anchors[j] = last;
        dist[j] = 0;
      } else {
        t->anchors[j] = cell + 1;
        dist[j] = float(cell + 1) - p;
      }
    } else {
      c.directions[j] = 1;
      t->anchors[j] = cell;
      dist[j] = p - float(cell);
    }
  }
  for (uint32_t q = 0; q < o; ++q) out[q] = 0;
  float* d = t->accumulators;  // per input: the corner's distance from its node
  for (uint32_t corner = 0; corner < (1u << n); ++corner) {
    ptrdiff_t offset = 0;
    bool inside = true;
    for (uint32_t j = 0; j < n && inside; ++j) {
      const bool neighbour = (corner >> j) & 1;
      const int32_t node = t->anchors[j] + (neighbour ? c.directions[j] : 0);
      inside = node >= 0 && node < int32_t(c.grid[j]);
      c.counters[j] = uint32_t(node);
      d[j] = neighbour ? 1 - dist[j] : dist[j];
      offset += ptrdiff_t(node) * c.stride[j];
    }
    if (!inside) continue;  // only where d is 1, whose weights are all 0
    const float* entry = T + offset;
    float valueWeight = 1;
    for (uint32_t j = 0; j < n; ++j) valueWeight *= hermite(d[j]);
    for (uint32_t q = 0; q < o; ++q) out[q] += valueWeight * entry[q];
    for (uint32_t j = 0; j < n; ++j) {
      float w = d[j] * (1 - d[j]) * (1 - d[j]);
      for (uint32_t i = 0; i < n; ++i)
        if (i != j) w *= hermite(d[i]);
      if ((corner >> j) & 1) w = -w;
      // The stored gradient's orientation (negated above the middle index, except on the last node)
      // turned into the cell's walking direction: without it cells next to the middle and the last
      // cell of an axis of five or more nodes bend a straight ramp.
      const int32_t node = int32_t(c.counters[j]);
      const bool negated = node > c.half[j] && node != int32_t(c.grid[j]) - 1;
      if ((c.directions[j] < 0) != negated) w = -w;
      const float* g = entry + m + j * m;
      for (uint32_t q = 0; q < o; ++q) out[q] += w * g[q];
    }
  }
}

void cmmFitTableEvalPolynomial(cmmHandle*, cmmHandle* element, void*, uint32_t inCount, const float* in,
                               uint32_t outCount, float* out) noexcept {
  cmmFitTable* t = fitOf(element);
  if (!t) return;
  cmmClut& c = t->clut;
  const uint32_t n = c.head.element.inputs, m = c.head.element.outputs, g = c.grid[0];
  const uint32_t o = outCount < m ? outCount : m;
  const auto* T = static_cast<const float*>(c.table.data);
  float* x = c.fractions;
  for (uint32_t j = 0; j < n; ++j) x[j] = j < inCount ? in[j] : 0.0f;
  float* acc = t->accumulators;
  for (uint32_t q = 0; q < o; ++q) {
    for (uint32_t j = 0; j < n; ++j) {
      acc[j] = 0;
      c.counters[j] = 0;
    }
    // Nested Horner steps from the last node to the first: level j runs along the axis of input
    // n - 1 - j and multiplies by x_j, handing its value on after g nodes.
    float result = 0;
    for (int32_t node = c.table.count; node-- > 0;) {
      float carry = T[ptrdiff_t(node) * m + q];
      uint32_t level = 0;
      for (; level < n; ++level) {
        acc[level] = x[level] * acc[level] + carry;
        if (++c.counters[level] < g) break;
        carry = acc[level];
        acc[level] = 0;
        c.counters[level] = 0;
      }
      if (level == n) result = carry;
    }
    out[q] = result;
  }
}

void cmmFitTableCreate(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs, const uint32_t* grid,
                       int32_t kind, const cmmBuffer* buffer, cmmHandle* source) noexcept {
  if (kind == CMM_FIT_PLAIN) {
    cmmClutElementCreate(ctx, h, inputs, outputs, grid, buffer, source);
    return;
  }
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_CLUT);
  bool ok = grid && inputs > 0 && inputs <= kMaxFitInputs;
  uint64_t nodes = 1;
  for (uint32_t j = 0; ok && j < inputs; ++j) {
    ok = grid[j] >= 2 && (kind != CMM_FIT_POLYNOMIAL || grid[j] == grid[0]);
    nodes *= grid[j];
    ok = ok && nodes <= uint64_t(INT32_MAX);
  }
  const uint64_t record = kind == CMM_FIT_SMOOTH ? uint64_t(outputs) * (inputs + 1) : uint64_t(outputs);
  const uint64_t floats = nodes * record;
  const uint64_t size = sizeof(cmmFitTable) + 4ull * 9 * inputs + 4 * floats;
  if (!ok || record > uint64_t(INT32_MAX) || floats > uint64_t(INT32_MAX) || size > uint64_t(INT32_MAX)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* t = static_cast<cmmFitTable*>(cmmHandleAlloc(ctx, h, uint32_t(size)));
  if (!t) return;
  cmmClut& c = t->clut;
  t->kind = kind;
  c.head.ops.rebase = fitRebase;
  // The fill sees the whole node record as the element's outputs, as a plain table would.
  c.head.element = {inputs, uint32_t(record), nullptr, nullptr, nullptr};
  c.gapCount = 0;
  c.table = {int32_t(record), int32_t(nodes), CMM_TYPE_FLOAT32, 0, nullptr};
  fitRebase(ctx, h);
  int64_t stride = int64_t(record);
  for (uint32_t j = inputs; j-- > 0;) {
    c.grid[j] = grid[j];
    c.stride[j] = int32_t(stride);
    stride *= grid[j];
    c.maxIndex[j] = grid[j] < 3 ? 1.0f : float(grid[j] - 1);
    c.half[j] = int32_t(grid[j] / 2);
  }
  if (buffer)
    cmmBufferConvert(ctx, buffer, &c.table);
  else if (source)
    cmmClutElementFill(ctx, h, source);
  else
    cmmClutElementIdentity(ctx, h);
  if (cmmFailed(ctx)) {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, h);
    cmmHandleInit(ctx, h, CMM_OBJ_CLUT);
    cmmRaise(ctx, code);
    return;
  }
  c.head.element.outputs = outputs;
  if (kind == CMM_FIT_SMOOTH) {
    c.head.element.evaluate = cmmFitTableEvalSmooth;
    computeGradients(t);
  } else if (kind == CMM_FIT_POLYNOMIAL) {
    c.head.element.evaluate = cmmFitTableEvalPolynomial;
  } else {
    c.head.element.evaluate = cmmFitTableEvalLinear;
  }
}

void cmmLeastSquaresFit(cmmHandle* ctx, cmmHandle* element, const cmmBuffer* inputs,
                        const cmmBuffer* targets) noexcept {
  cmmClearError(ctx);
  cmmBuffer* table = element && element->tag == CMM_OBJ_CLUT ? cmmClutElementTable(ctx, element) : nullptr;
  cmmElementIface* e = cmmElementOf(element);
  if (!table || !e || !e->evaluate || !inputs || !targets || !inputs->data || !targets->data ||
      inputs->encoding != CMM_TYPE_FLOAT32 || targets->encoding != CMM_TYPE_FLOAT32 || inputs->channels < 1 ||
      targets->channels < 1 || inputs->count != targets->count || uint32_t(targets->channels) > e->outputs ||
      targets->channels > table->channels) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t s = inputs->count, P = table->count, K = targets->channels, R = table->channels;
  // With fewer samples than node values the system has no unique answer and the decomposition does
  // not run: a table of zeros would be reported as a fit.
  if (s < P || P < 1) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const uint64_t doubles = uint64_t(s) * uint64_t(P) + uint64_t(P) * uint64_t(P) + 3 * uint64_t(P);
  const uint64_t bytes = 8 * doubles + 4 * uint64_t(e->outputs);
  if (bytes > uint64_t(INT32_MAX) || bytes > uint64_t(SIZE_MAX)) {
    cmmRaise(ctx, CMM_ERR_NOMEM);
    return;
  }
  auto* U = static_cast<double*>(cmmMalloc(ctx, size_t(bytes)));
  if (!U) return;
  double* V = U + size_t(s) * size_t(P);
  double* w = V + size_t(P) * size_t(P);
  double* work1 = w + P;
  double* work2 = work1 + P;
  auto* output = reinterpret_cast<float*>(work2 + P);
  auto* T = static_cast<float*>(table->data);
  std::memset(T, 0, 4 * size_t(P) * size_t(R));
  const auto* X = static_cast<const float*>(inputs->data);
  const auto* Y = static_cast<const float*>(targets->data);
  const uint32_t cin = uint32_t(inputs->channels);
  for (int32_t k = 0; k < K; ++k) {
    // Column j of the design matrix is the response to node j alone; the decomposition overwrites
    // it, so it is rebuilt for every output.
    for (int32_t j = 0; j < P; ++j) {
      float& node = T[ptrdiff_t(j) * R + k];
      node = 1;
      for (int32_t i = 0; i < s; ++i) {
        cmmElementEvaluate(ctx, element, nullptr, cin, X + ptrdiff_t(i) * cin, e->outputs, output);
        U[ptrdiff_t(i) * P + j] = output[k];
      }
      node = 0;
    }
    cmmSvdDecompose(U, s, P, w, V, work1);
    double largest = 0;
    for (int32_t j = 0; j < P; ++j)
      if (std::fabs(w[j]) > largest) largest = std::fabs(w[j]);
    for (int32_t j = 0; j < P; ++j)
      if (std::fabs(w[j]) < 1e-10 * largest) w[j] = 0;
    cmmSvdBackSubstitute(w, U, s, P, V, K, Y + k, R, T + k, work2);
  }
  cmmFree(ctx, U);
}

void cmmBroadcastElementCreate(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs) noexcept {
  auto* c = static_cast<cmmCustom*>(cmmCustomElementCreate(ctx, h, 0, inputs, outputs, 52));
  if (c) c->head.element.evaluate = cmmBroadcastEvaluate;
}
