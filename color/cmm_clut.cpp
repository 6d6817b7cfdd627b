// The colour lookup table element: an n-dimensional grid of output vectors, interpolated by simplex
// (sorted-fraction) interpolation. The last input varies fastest in the table.
#include <cmath>
#include <cstring>

#include "color/cmm_elements.h"

namespace {

// Checks the tag before the cast, so the public functions here do nothing on a handle of another
// kind.
cmmClut* clutOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_CLUT || !h->payload) return nullptr;
  return static_cast<cmmClut*>(h->payload);
}

// Length of the gap list that cmmClutElementCreate writes with the same 1, 4, 13, 40 sequence; the
// two must stay in step, since this count sizes the payload. Five inputs start at 13 and give the
// gaps 4, 1 and a closing 1, so 3.
int32_t gapCountFor(uint32_t n) {
  int64_t h = 1;
  while (h < int64_t(n)) h = 3 * h + 1;
  int32_t count = 0;
  while (h > 1) {
    h /= 3;
    ++count;
  }
  return count + 1;
}

// Lays the per-input arrays out after the record: grid, strides, maxima, counters, fractions, gaps,
// directions, halves, then the table.
void clutRebase(cmmHandle*, cmmHandle* h) {
  // The pointers are absolute addresses into this payload, so they hold only while it stays where
  // it is. Inputs and gapCount must be set before, because they decide where each array begins.
  auto* c = static_cast<cmmClut*>(h->payload);
  const uint32_t n = c->head.element.inputs;
  auto* p = reinterpret_cast<uint8_t*>(c + 1);
  c->grid = reinterpret_cast<uint32_t*>(p);
  p += 4 * n;
  c->stride = reinterpret_cast<int32_t*>(p);
  p += 4 * n;
  c->maxIndex = reinterpret_cast<float*>(p);
  p += 4 * n;
  c->counters = reinterpret_cast<uint32_t*>(p);
  p += 4 * n;
  c->fractions = reinterpret_cast<float*>(p);
  p += 4 * n;
  c->gaps = reinterpret_cast<int32_t*>(p);
  p += 4 * size_t(c->gapCount);
  c->directions = reinterpret_cast<int32_t*>(p);
  p += 4 * n;
  c->half = reinterpret_cast<int32_t*>(p);
  p += 4 * n;
  c->table.data = p;
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &c->head.ops;
  slots[CMM_SLOT_ELEMENT] = &c->head.element;
}

void clutEvaluate(cmmHandle*, cmmHandle* element, void*, uint32_t inCount, const float* in, uint32_t outCount,
                  float* out) {
  // counters and fractions inside the element serve as scratch space here, so two evaluations of
  // one element must not run at the same time.
  auto* c = static_cast<cmmClut*>(element->payload);
  const uint32_t n = c->head.element.inputs, k = c->head.element.outputs;
  const uint32_t e = inCount < n ? inCount : n, o = outCount < k ? outCount : k;
  const auto* T = static_cast<const float*>(c->table.data);
  uint32_t* order = c->counters;
  float* f = c->fractions;
  int64_t offset = 0;
  for (uint32_t j = 0; j < n; ++j) {
    // An input the caller did not supply stays at grid position 0 with fraction 0.
    float p = 0;
    if (j < e) {
      float v = in[j];
      if (!(v > 0)) v = 0;  // also a value that is not a number
      if (v > 255) v = 255;
      // With 17 grid points maxIndex is 16, so v = 100 gives 6.27: cell 6, fraction 0.27.
      p = c->maxIndex[j] * v / 255.0f;
    }
    const int32_t i = int32_t(p);
    const int32_t last = int32_t(c->grid[j]) - 1;
    int32_t base;
    if (i < last) {
      f[j] = p - float(i);
      c->directions[j] = 1;
      base = i;
    } else {
      // On the last grid point there is no next node. The step goes backwards with weight 0, so
      // the node read in the loop below still lies inside the table and adds nothing.
      f[j] = 0;
      c->directions[j] = -1;
      base = last;
    }
    offset += int64_t(base) * c->stride[j];
    order[j] = j;
  }
  // Shell sort of the first e inputs by falling fraction; an entry passes only a strictly smaller one.
  for (int32_t g = 0; g < c->gapCount; ++g) {
    // Inputs from e on are left out of the sort; their fraction is 0, so they already belong at
    // the end of a falling order.
    const uint32_t gap = uint32_t(c->gaps[g]);
    for (uint32_t i = gap; i < e; ++i) {
      const uint32_t t = order[i];
      uint32_t j = i;
      while (j >= gap && f[order[j - gap]] < f[t]) {
        order[j] = order[j - gap];
        j -= gap;
      }
      order[j] = t;
    }
  }
  // All inputs have been read by now, which is why out may be the same array as in.
  for (uint32_t q = 0; q < o; ++q) out[q] = T[offset + q];
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t in_j = order[j];
    const int64_t next = offset + int64_t(c->stride[in_j]) * c->directions[in_j];
    const float w = f[in_j];
    // Walks from node to node, one input at a time. Fractions 0.7 and 0.2 over nodes A, B, C give
    // A + 0.7(B - A) + 0.2(C - B) = 0.3A + 0.5B + 0.2C.
    for (uint32_t q = o; q-- > 0;) out[q] += w * (T[next + q] - T[offset + q]);
    offset = next;
  }
}

// Visits the nodes in table order; `visit` gets the node index with the counters set.
template <class Visit>
void eachNode(cmmClut* c, Visit visit) {
  const uint32_t n = c->head.element.inputs;
  for (uint32_t j = 0; j < n; ++j) c->counters[j] = 0;
  for (int32_t node = 0; node < c->table.count; ++node) {
    visit(node);
    // Counts like an odometer with the last input fastest: a 2 x 3 grid runs (0,0), (0,1), (0,2),
    // (1,0). This order must match the strides set at creation.
    for (uint32_t j = n; j-- > 0;) {
      if (++c->counters[j] < c->grid[j]) break;
      c->counters[j] = 0;
    }
  }
}

void clutReset(cmmHandle* ctx, cmmHandle* h) { cmmClutElementIdentity(ctx, h); }

}  // namespace

void cmmClutElementCreate(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs, const uint32_t* grid,
                          const cmmBuffer* table, cmmHandle* source) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_CLUT);
  // A grid below two points has no cell to interpolate in.
  bool ok = grid && inputs > 0 && inputs <= 64 && outputs <= uint32_t(INT32_MAX);
  uint64_t nodes = 1;
  for (uint32_t j = 0; ok && j < inputs; ++j) {
    // Checking after each factor keeps the product within 64 bits, as nodes is at most INT32_MAX
    // before the next multiplication.
    ok = grid[j] >= 2;
    nodes *= grid[j];
    ok = ok && nodes <= uint64_t(INT32_MAX);
  }
  const uint64_t floats = nodes * outputs;
  const int32_t gaps = ok ? gapCountFor(inputs) : 0;
  // Seven arrays of one 4-byte item per input, the gaps, then the table: the layout clutRebase
  // hands out. A new array must be added in both places.
  const uint64_t size = sizeof(cmmClut) + 4ull * (7ull * inputs + uint64_t(gaps)) + 4 * floats;
  if (!ok || floats > uint64_t(INT32_MAX) || size > uint64_t(INT32_MAX)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* c = static_cast<cmmClut*>(cmmHandleAlloc(ctx, h, uint32_t(size)));
  if (!c) return;
  c->head.ops.reset = clutReset;
  c->head.ops.rebase = clutRebase;
  c->head.element = {inputs, outputs, clutEvaluate, nullptr, nullptr};
  c->gapCount = gaps;
  c->table = {int32_t(outputs), int32_t(nodes), CMM_TYPE_FLOAT32, 0, nullptr};
  // Must follow the record fields above, since it fills in table.data, and precede the loop below,
  // which writes through the array pointers.
  clutRebase(ctx, h);
  int64_t stride = int64_t(outputs);
  // Strides count floats and grow from the last input: a 5 x 3 x 2 grid with 4 outputs gets 24, 8
  // and 4.
  for (uint32_t j = inputs; j-- > 0;) {
    c->grid[j] = grid[j];
    c->stride[j] = int32_t(stride);
    stride *= grid[j];
    c->maxIndex[j] = grid[j] < 3 ? 1.0f : float(grid[j] - 1);
    c->half[j] = int32_t(grid[j] / 2);
  }
  int64_t g = 1;
  while (g < int64_t(inputs)) g = 3 * g + 1;
  int32_t at = 0;
  while (g > 1) {
    g /= 3;
    c->gaps[at++] = int32_t(g);
  }
  c->gaps[at] = 1;
  // A given table wins over a source, and with neither the element starts as the identity. The
  // conversion brings integer tables to the 0..255 float scale.
  if (table)
    cmmBufferConvert(ctx, table, &c->table);
  else if (source)
    cmmClutElementFill(ctx, h, source);
  else
    cmmClutElementIdentity(ctx, h);
  if (cmmFailed(ctx)) {
    // The code is saved before the clean-up and raised again after it, so the caller finds an
    // empty CLUT handle together with the original error.
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, h);
    cmmHandleInit(ctx, h, CMM_OBJ_CLUT);
    cmmRaise(ctx, code);
  }
}

cmmBuffer* cmmClutElementTable(cmmHandle*, cmmHandle* clut) noexcept {
  cmmClut* c = clutOf(clut);
  // The descriptor lives in the payload: callers may edit the samples through it but do not own
  // it.
  return c ? &c->table : nullptr;
}

void cmmClutElementIdentity(cmmHandle*, cmmHandle* clut) noexcept {
  cmmClut* c = clutOf(clut);
  if (!c) return;
  const uint32_t n = c->head.element.inputs, k = c->head.element.outputs;
  const uint32_t shared = n < k ? n : k;
  auto* T = static_cast<float*>(c->table.data);
  eachNode(c, [&](int32_t node) {
    float* entry = T + int64_t(node) * k;
    // Node 2 of a 5-point grid gives 2 / 4 * 255 = 127.5. Outputs without a matching input are set
    // to 0.
    for (uint32_t j = 0; j < shared; ++j) entry[j] = float(c->counters[j]) / c->maxIndex[j] * 255.0f;
    for (uint32_t j = shared; j < k; ++j) entry[j] = 0;
  });
}

void cmmClutElementFill(cmmHandle* ctx, cmmHandle* clut, cmmHandle* source) noexcept {
  cmmClut* c = clutOf(clut);
  cmmElementIface* s = cmmElementOf(source);
  if (!c || !s) return;
  const uint32_t n = c->head.element.inputs, k = c->head.element.outputs;
  const uint32_t used = n < s->inputs ? n : s->inputs;
  auto* T = static_cast<float*>(c->table.data);
  // The whole table is run through the source in place only when each entry holds its vectors.
  const bool inPlace = used <= k && s->inputs <= k && s->outputs <= k;
  eachNode(c, [&](int32_t node) {
    float* entry = T + int64_t(node) * k;
    // In place, the coordinates are first written into the table itself and replaced by the
    // source's results afterwards. Otherwise they go through the fractions scratch array, one
    // evaluation per node.
    float* coords = inPlace ? entry : c->fractions;
    for (uint32_t j = 0; j < used; ++j) coords[j] = float(c->counters[j]) * 255.0f / c->maxIndex[j];
    if (!inPlace) cmmElementEvaluate(ctx, source, nullptr, used, coords, k, entry);
  });
  if (!inPlace) return;
  if (s->evaluateBuffer) {
    cmmElementEvaluateBuffer(ctx, source, nullptr, &c->table, &c->table);
  } else {
    // What the buffer evaluation does node by node, with the nodes taken together.
    cmmElementEvaluateMany(ctx, source, s->inputs, T, k, s->outputs, T, k, size_t(c->table.count));
  }
}
