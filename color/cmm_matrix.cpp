// The matrix element: out_r = sum of in_c * M[r][c]; inputs not given count as 255 (the constant 1).
#include <cmath>

#include "color/cmm_elements.h"

namespace {

cmmMatrix* matrixOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_MATRIX || !h->payload) return nullptr;
  return static_cast<cmmMatrix*>(h->payload);
}

// Layout of the block: the cmmMatrix, then `scratch.count` floats of scratch, then the
// coefficients. The pointers into the block are worked out again here, so this has to run whenever
// the payload's address changes, and once at creation.
void matrixRebase(cmmHandle*, cmmHandle* h) {
  auto* m = static_cast<cmmMatrix*>(h->payload);
  auto* scratch = reinterpret_cast<float*>(m + 1);
  m->scratch.data = scratch;
  m->coefficients.data = scratch + m->scratch.count;
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &m->head.ops;
  slots[CMM_SLOT_ELEMENT] = &m->head.element;
}

void matrixEvaluate(cmmHandle*, cmmHandle* element, void*, uint32_t inCount, const float* in, uint32_t outCount,
                    float* out) {
  auto* m = static_cast<cmmMatrix*>(element->payload);
  // Rows are as wide as the table: an element whose input count was lowered below its columns (an
  // offset column) reads the missing inputs as 255.
  const uint32_t columns = uint32_t(m->coefficients.channels), outputs = m->head.element.outputs;
  const uint32_t inputs = m->head.element.inputs < columns ? m->head.element.inputs : columns;
  if (inCount > inputs) inCount = inputs;
  if (outCount > outputs) outCount = outputs;
  const auto* M = static_cast<const float*>(m->coefficients.data);
  // Results are gathered in the scratch row first, so `out` may be the same array as `in`: each
  // row still needs the unchanged inputs.
  auto* s = static_cast<float*>(m->scratch.data);
  for (uint32_t r = 0; r < outCount; ++r) {
    float sum = 0;
    for (uint32_t c = 0; c < inCount; ++c) sum += in[c] * M[r * columns + c];
    for (uint32_t c = inCount; c < columns; ++c) sum += 255.0f * M[r * columns + c];
    s[r] = sum;
  }
  for (uint32_t r = 0; r < outCount; ++r) out[r] = s[r];
}

// `matrixEvaluate` for In values, Columns columns and Out rows known in advance: the same products and
// sums in the same order.
template <uint32_t In, uint32_t Columns, uint32_t Out>
void manyFixed(const float* M, float* data, size_t stride, size_t count) {
  // `stride` counts floats from one vector to the next. Results replace the inputs, so a vector's
  // sums are all finished before its first value is overwritten.
  for (size_t j = 0; j < count; ++j, data += stride) {
    float s[Out];
    for (uint32_t r = 0; r < Out; ++r) {
      float sum = 0;
      for (uint32_t c = 0; c < In; ++c) sum += data[c] * M[r * Columns + c];
      for (uint32_t c = In; c < Columns; ++c) sum += 255.0f * M[r * Columns + c];
      s[r] = sum;
    }
    for (uint32_t r = 0; r < Out; ++r) data[r] = s[r];
  }
}

}  // namespace

// Works in place on `count` vectors. False means that nothing was changed and the caller has to
// evaluate the element some other way; this happens for a handle of another kind, an element with
// a different evaluator, or more than 16 outputs.
bool cmmMatrixEvaluateMany(cmmHandle* matrix, uint32_t inCount, uint32_t outCount, float* data, size_t stride,
                           size_t count) noexcept {
  if (!matrix || matrix->tag != CMM_OBJ_MATRIX || !matrix->payload) return false;
  auto* m = static_cast<cmmMatrix*>(matrix->payload);
  if (m->head.element.evaluate != matrixEvaluate) return false;
  // The same sums as `matrixEvaluate`, in the same order, for each vector.
  const uint32_t columns = uint32_t(m->coefficients.channels), outputs = m->head.element.outputs;
  const uint32_t inputs = m->head.element.inputs < columns ? m->head.element.inputs : columns;
  if (inCount > inputs) inCount = inputs;
  if (outCount > outputs) outCount = outputs;
  const auto* M = static_cast<const float*>(m->coefficients.data);
  // The colour-space matrices (3 by 3, with or without an offset column) with their loops unrolled.
  if (outCount == 3 && inCount == 3 && (columns == 3 || columns == 4)) {
    if (columns == 3) manyFixed<3, 3, 3>(M, data, stride, count);
    else manyFixed<3, 4, 3>(M, data, stride, count);
    return true;
  }
  constexpr uint32_t kRows = 16;
  if (outCount > kRows) return false;
  float s[kRows];
  for (size_t j = 0; j < count; ++j, data += stride) {
    for (uint32_t r = 0; r < outCount; ++r) {
      float sum = 0;
      for (uint32_t c = 0; c < inCount; ++c) sum += data[c] * M[r * columns + c];
      for (uint32_t c = inCount; c < columns; ++c) sum += 255.0f * M[r * columns + c];
      s[r] = sum;
    }
    for (uint32_t r = 0; r < outCount; ++r) data[r] = s[r];
  }
  return true;
}

void cmmMatrixElementCreate(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs,
                            const cmmBuffer* coefficients) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_MATRIX);
  // The scratch row is as long as the wider side. A matrix of 4 inputs and 3 outputs takes 4 + 12
  // = 16 floats, or 64 bytes after the struct.
  const uint32_t widest = inputs > outputs ? inputs : outputs;
  const uint64_t floats = uint64_t(widest) + uint64_t(inputs) * outputs;
  // The two range tests come first: with both counts within 31 bits, `floats * 4` cannot overflow
  // 64 bits in the last test.
  if (inputs > uint32_t(INT32_MAX) || outputs > uint32_t(INT32_MAX) ||
      floats * 4 + sizeof(cmmMatrix) > uint64_t(INT32_MAX)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* m = static_cast<cmmMatrix*>(cmmHandleAlloc(ctx, h, uint32_t(sizeof(cmmMatrix) + floats * 4)));
  if (!m) return;
  m->scratch = {1, int32_t(widest), CMM_TYPE_FLOAT32, 0, nullptr};
  m->coefficients = {int32_t(inputs), int32_t(outputs), CMM_TYPE_FLOAT32, 0, nullptr};
  m->head.ops.rebase = matrixRebase;
  m->head.element = {inputs, outputs, matrixEvaluate, nullptr, nullptr};
  matrixRebase(ctx, h);
  auto* M = static_cast<float*>(m->coefficients.data);
  if (coefficients) {
    cmmBufferConvert(ctx, coefficients, &m->coefficients);
  } else {
    // Row r takes input r + (inputs - outputs): the identity when square.
    for (uint32_t r = 0; r < outputs; ++r) {
      // With 4 inputs and 3 outputs row 0 takes input 1, so input 0 is dropped; with 3 inputs and
      // 4 outputs row 0 gives c = -1 and gets no 1.
      const int64_t c = int64_t(r) + int64_t(inputs) - int64_t(outputs);
      if (c >= 0 && c < int64_t(inputs)) M[r * inputs + uint32_t(c)] = 1.0f;
    }
  }
}

// Answers the element's own table, not a copy, so a change to it changes the element.
cmmBuffer* cmmMatrixElementTable(cmmHandle*, cmmHandle* matrix) noexcept {
  cmmMatrix* m = matrixOf(matrix);
  return m ? &m->coefficients : nullptr;
}

void cmmMatrixElementInvert(cmmHandle* ctx, cmmHandle* matrix) noexcept {
  cmmMatrix* m = matrixOf(matrix);
  const uint32_t w = m ? uint32_t(m->coefficients.channels) : 0;
  // Anything but a matrix with three outputs and at least three columns is left alone without an
  // error.
  if (!m || w < 3 || m->head.element.outputs != 3) return;
  auto* M = static_cast<float*>(m->coefficients.data);
  auto a = [&](int r, int c) { return double(M[uint32_t(r) * w + uint32_t(c)]); };
  const float det = float(a(0, 0) * a(1, 1) * a(2, 2) + a(0, 1) * a(1, 2) * a(2, 0) + a(0, 2) * a(1, 0) * a(2, 1) -
                          a(0, 2) * a(1, 1) * a(2, 0) - a(0, 1) * a(1, 0) * a(2, 2) - a(0, 0) * a(1, 2) * a(2, 1));
  // Written as a negated comparison so that a NaN determinant is refused too.
  if (!(std::fabs(det) >= 1e-6f)) {
    cmmRaise(ctx, CMM_ERR_SINGULAR);
    return;
  }
  const float inv = 1.0f / det;
  auto cofactor = [&](int r, int c) {
    // Taking the other two rows and columns in cyclic order builds in the sign: cofactor(0, 1) is
    // a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2), with no separate factor of -1.
    const int r0 = (r + 1) % 3, r1 = (r + 2) % 3, c0 = (c + 1) % 3, c1 = (c + 2) % 3;
    return a(r0, c0) * a(r1, c1) - a(r0, c1) * a(r1, c0);
  };
  // Kept apart from M, because `cofactor` still reads the original coefficients; the swapped
  // indices below give the transpose that an inverse needs.
  float result[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) result[i][j] = float(double(inv) * cofactor(j, i));
  // Offset columns: x = inv(M) y - inv(M) t, so each becomes -inv(M) times itself.
  for (uint32_t c = 3; c < w; ++c) {
    double t[3];
    // With 2 on the diagonal and 10 as offset, y = 2x + 10 becomes x = 0.5y - 5: the new column is
    // -(0.5 * 10).
    for (int r = 0; r < 3; ++r) t[r] = a(r, int(c));
    for (int r = 0; r < 3; ++r)
      M[uint32_t(r) * w + c] =
          float(-(double(result[r][0]) * t[0] + double(result[r][1]) * t[1] + double(result[r][2]) * t[2]));
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M[uint32_t(i) * w + uint32_t(j)] = result[i][j];
}
