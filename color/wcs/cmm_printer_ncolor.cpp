// The N-colour printer model: ramp curves, the corner table, the triples' gamut boundaries and the
// inverse's choice among them.
#include "color/wcs/cmm_printer_ncolor.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "color/cmm_elements.h"
#include "color/cmm_fit.h"
#include "color/cmm_gamut.h"
#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_printer.h"
#include "color/wcs/cmm_wcs_profile.h"

namespace {

// Device values run 0..255, so one slot per rounded value serves both for filing samples and as
// the length of each stored ramp curve.
constexpr int32_t kRampSamples = 256;
// The corner table holds 2^n nodes: the device models' own bound on colorants.
constexpr int32_t kMostColorants = 15;

// Borrowed view of the two parallel buffers of a sample set: row s of `in` holds the device values
// whose measured XYZ is row s of `out`. It owns nothing, so it is valid only while the samples
// handle is.
struct SampleView {
  cmmBuffer* in;
  cmmBuffer* out;
  float* device(int32_t s) const { return static_cast<float*>(in->data) + ptrdiff_t(s) * in->channels; }
  float* xyz(int32_t s) const { return static_cast<float*>(out->data) + ptrdiff_t(s) * out->channels; }
};

// Gatekeeper for the unchecked pointer arithmetic in SampleView: both buffers must be float with
// equal row counts. The limit of 15 channels also keeps the fixed arrays sized by kMostColorants,
// and the corner node's bit shifts, within range.
bool viewOf(cmmHandle* ctx, cmmHandle* samples, SampleView* v) {
  if (!samples || samples->tag != CMM_OBJ_NEAREST || !samples->payload) return false;
  v->in = cmmElementBuffer(ctx, samples, 0);
  v->out = cmmElementBuffer(ctx, samples, 1);
  return v->in && v->out && v->in->channels >= 1 && v->in->channels <= kMostColorants && v->out->channels == 3 &&
         v->in->encoding == CMM_TYPE_FLOAT32 && v->out->encoding == CMM_TYPE_FLOAT32 && v->in->count == v->out->count;
}

// The triple list's bytes, rounded up so that the handles after it keep pointer alignment.
size_t tripleBytes(uint32_t triples) {
  // With 8-byte handle alignment, one triple takes 12 bytes and is rounded up to 16, while four
  // triples take 48 and need no padding.
  const size_t bytes = size_t(triples) * 3 * sizeof(uint32_t), align = alignof(cmmHandle);
  return (bytes + align - 1) / align * align;
}

// This sum has to match the layout cmmNclrModelRebase walks: triple list, boundary handles, then
// the scratch floats. Change one and the other must follow.
size_t trailingBytes(uint32_t triples, int32_t colorants) {
  return tripleBytes(triples) + size_t(triples) * sizeof(cmmHandle) + size_t(colorants) * sizeof(float);
}

// Reads the boundary handles through m->boundaries, so the record must have been rebased and
// m->triples must be the count it was allocated for.
void releaseAll(cmmHandle* ctx, cmmNclrModel* m) {
  cmmHandleRelease(ctx, &m->samples);
  for (cmmHandle& r : m->ramps) cmmHandleRelease(ctx, &r);
  cmmHandleRelease(ctx, &m->corners);
  for (uint32_t t = 0; t < m->triples; ++t) cmmHandleRelease(ctx, &m->boundaries[t]);
}

// Places triple t's three device values into a vector of the model's colorants, the others 0.
void spread(const cmmNclrModel* m, uint32_t t, const float* three, float* device) {
  for (int32_t k = 0; k < m->colorants; ++k) device[k] = 0;
  // For n = 5 and triple 2, which is (0, 2, 3), the values {10, 20, 30} become {10, 0, 20, 30, 0}.
  for (int j = 0; j < 3; ++j) device[m->tripleList[3 * t + j]] = three[j];
}

}  // namespace

// Combinations of three out of n - 1: n = 5 gives 4·3·2/6 = 4 and n = 8 gives 35. The formula
// would yield 0 for n = 3, hence its own case.
uint32_t cmmNclrTripleCount(int32_t n) noexcept {
  if (n < 3) return 0;
  if (n == 3) return 1;
  const uint32_t k = uint32_t(n - 1);
  return k * (k - 1) * (k - 2) / 6;
}

// The tag is shared by other transforms, so the rebase function pointer serves as the type mark.
// The size test comes first because reading that pointer is only valid in a payload large enough
// for the record.
cmmNclrModel* cmmNclrModelOf(cmmHandle* h) noexcept {
  if (!h || h->tag != CMM_OBJ_TRANSFORM || !h->payload || h->size < sizeof(cmmNclrModel)) return nullptr;
  auto* m = static_cast<cmmNclrModel*>(h->payload);
  return m->ops.rebase == cmmNclrModelRebase ? m : nullptr;
}

// Recomputes every pointer that refers into the record itself, from the payload's current address.
// m->triples must already be set, since it fixes where the handles and the scratch floats begin.
void cmmNclrModelRebase(cmmHandle*, cmmHandle* h) noexcept {
  auto* m = static_cast<cmmNclrModel*>(h->payload);
  auto* base = reinterpret_cast<uint8_t*>(m + 1);
  m->tripleList = reinterpret_cast<uint32_t*>(base);
  base += tripleBytes(m->triples);
  m->boundaries = reinterpret_cast<cmmHandle*>(base);
  base += size_t(m->triples) * sizeof(cmmHandle);
  m->scratch = reinterpret_cast<float*>(base);
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &m->ops;
  slots[CMM_SLOT_ELEMENT] = &m->element;
}

void cmmNclrModelDestroy(cmmHandle* ctx, cmmHandle* model) noexcept {
  releaseAll(ctx, static_cast<cmmNclrModel*>(model->payload));
}

// Clones the owned handles one by one. `to->boundaries` must already point into the copy's own
// record, otherwise the loop would overwrite the source's handles.
void cmmNclrModelCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) noexcept {
  auto* from = static_cast<cmmNclrModel*>(source->payload);
  auto* to = static_cast<cmmNclrModel*>(copy->payload);
  // Start every handle of the copy afresh, so that a failure part way releases only what it made.
  std::vector<cmmHandle*> mine = {&to->samples, &to->ramps[0], &to->ramps[1], &to->ramps[2], &to->corners};
  // Both lists must name the handles in the same order, because they are paired by index below.
  std::vector<cmmHandle*> theirs = {&from->samples, &from->ramps[0], &from->ramps[1], &from->ramps[2],
                                    &from->corners};
  for (uint32_t t = 0; t < from->triples; ++t) {
    mine.push_back(&to->boundaries[t]);
    theirs.push_back(&from->boundaries[t]);
  }
  for (cmmHandle* h : mine) cmmHandleInit(ctx, h, 0);
  for (size_t i = 0; i < mine.size(); ++i) {
    // Boundaries are empty until the inverse is built, and their counterparts in the copy then
    // stay empty as well.
    if (!theirs[i]->alloc) continue;
    cmmHandleClone(ctx, theirs[i], mine[i]);
    if (cmmFailed(ctx)) return;
  }
}

// For each colorant, takes the samples where it is printed alone and turns their X, Y and Z into
// three separate curves scaled to 0..255. Needs m->samples filled. The curves are created anew
// first, so a colorant without a usable ramp keeps the initial curve.
void cmmRampCurvesBuild(cmmHandle* model, cmmHandle* ctx) noexcept {
  cmmClearError(ctx);
  cmmNclrModel* m = cmmNclrModelOf(model);
  SampleView v;
  if (!m || !viewOf(ctx, &m->samples, &v)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t n = m->colorants;
  for (cmmHandle& r : m->ramps) {
    cmmHandleRelease(ctx, &r);
    cmmCurveSetCreate(ctx, &r, uint32_t(n), kRampSamples, CMM_CURVE_LINEAR, nullptr);
    if (cmmFailed(ctx)) return;
  }
  int32_t filed[kRampSamples];
  int32_t ramp[kRampSamples];
  float points[kRampSamples];
  for (int32_t c = 0; c < n; ++c) {
    // Filing by rounded device value sorts the ramp and removes duplicates in one step: of two
    // samples that round to the same value, the later one stays.
    for (int32_t& f : filed) f = -1;
    for (int32_t s = 0; s < v.in->count; ++s) {
      const float* d = v.device(s);
      bool alone = true;
      // The other colorants may be up to 0.1 and still count as off. A sample with all colorants
      // off passes for every c and becomes the start of each ramp.
      for (int32_t k = 0; k < n && alone; ++k) alone = k == c || d[k] <= 0.1f;
      if (!alone) continue;
      // 127.6 is filed under 128. The negated test also sends NaN to 0, and 255 + 0.5 is cut back
      // to 255, so the index stays inside `filed`.
      float x = d[c] + 0.5f;
      if (!(x > 0)) x = 0;
      if (x > 255) x = 255;
      filed[int32_t(x)] = s;
    }
    int32_t R = 0;
    for (int32_t f : filed)
      if (f >= 0) ramp[R++] = f;
    for (int component = 0; component < 3; ++component) {
      // The largest jump between neighbouring samples decides whether this component reacts to the
      // colorant at all; 0.1 or less counts as flat.
      double step = 0;
      for (int32_t r = 1; r < R; ++r)
        step = std::fmax(step, std::fabs(double(v.xyz(ramp[r])[component]) - v.xyz(ramp[r - 1])[component]));
      const float first = v.xyz(ramp[0])[component], last = R > 0 ? v.xyz(ramp[R - 1])[component] : 0;
      // A ramp that ends where it starts has no scale to normalise by: the plain ramp stays.
      if (!(step > 0.1) || R < 2 || first == last) continue;
      points[0] = 0;
      points[R - 1] = 255;
      // Scales the component by its own end values, so falling and rising ramps both run from 0 to
      // 255: with 80 at the start and 20 at the end, 50 becomes (50 - 80)·255/(20 - 80) = 127.5.
      for (int32_t r = 1; r < R - 1; ++r)
        points[r] = float((double(v.xyz(ramp[r])[component]) - first) * 255.0 / (double(last) - first));
      // One pass from left to right flattens bumps: 0, 120, 100, 255 becomes 0, 50, 100, 255. The
      // left neighbour used in the average is the already adjusted one.
      for (int32_t r = 1; r < R - 1; ++r)
        if (points[r] > points[r + 1]) points[r] = (points[r - 1] + points[r + 1]) / 2;
      cmmHandle curve{};
      cmmBuffer b{1, R, CMM_TYPE_FLOAT32, 0, points};
      cmmCurveSetCreate(ctx, &curve, 1, R, CMM_CURVE_LINEAR, &b);
      if (cmmFailed(ctx)) return;
      cmmBuffer* table = cmmCurveSetTable(ctx, &m->ramps[component]);
      auto* t = static_cast<float*>(table->data);
      // Resamples the R points to the fixed 256 entries. The channels are interleaved, so only
      // every n-th float, offset by c, belongs to this colorant.
      for (int32_t i = 0; i < kRampSamples; ++i) {
        const float x = float(i);
        float y = x;
        cmmElementEvaluate(ctx, &curve, nullptr, 1, &x, 1, &y);
        t[size_t(i) * size_t(table->channels) + size_t(c)] = y;
      }
      cmmHandleRelease(ctx, &curve);
    }
  }
}

// Fills the 2^n nodes with the measured XYZ of samples whose colorants are all fully on or fully
// off. Releasing the old table first allows a rebuild.
void cmmCornerTableBuild(cmmHandle* model, cmmHandle* ctx) noexcept {
  cmmClearError(ctx);
  cmmNclrModel* m = cmmNclrModelOf(model);
  SampleView v;
  if (!m || !viewOf(ctx, &m->samples, &v)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t n = m->colorants;
  uint32_t grid[kMostColorants];
  for (int32_t k = 0; k < n; ++k) grid[k] = 2;
  cmmHandleRelease(ctx, &m->corners);
  cmmFitTableCreate(ctx, &m->corners, uint32_t(n), 3, grid, CMM_FIT_MULTILINEAR, nullptr, nullptr);
  if (cmmFailed(ctx)) return;
  cmmBuffer* table = cmmClutElementTable(ctx, &m->corners);
  if (!table) {
    cmmRaise(ctx, CMM_ERR_FAILED);
    return;
  }
  auto* t = static_cast<float*>(table->data);
  for (int32_t s = 0; s < v.in->count; ++s) {
    const float* d = v.device(s);
    uint32_t node = 0;
    bool corner = true;
    for (int32_t j = 0; j < n && corner; ++j) {
      // Colorant 0 is the highest bit: with n = 4 and colorants 0 and 2 on, the node is 8 + 2 = 10
      // and its XYZ starts at float 30. A value between the two thresholds, or NaN, rules the
      // sample out.
      if (d[j] >= 254.99f)
        node |= 1u << (n - 1 - j);
      else if (!(d[j] <= 0.01f))
        corner = false;
    }
    // If several samples hit the same corner, the last one stays.
    if (corner) std::memcpy(t + size_t(node) * 3, v.xyz(s), 3 * sizeof(float));
  }
}

// X, Y and Z each have their own ramps, so the corner table is evaluated three times, each time
// with differently bent device values, and only the matching component is kept. Missing inputs
// count as 0. The ramp output lives in m->scratch, so two evaluations of one model must not
// overlap.
void cmmNclrModelEvalForward(cmmHandle* ctx, cmmHandle* model, void*, uint32_t inCount, const float* in,
                             uint32_t outCount, float* out) noexcept {
  cmmNclrModel* m = cmmNclrModelOf(model);
  if (!m || !in || !out) return;
  const uint32_t n = uint32_t(m->colorants);
  float device[kMostColorants], xyz[3] = {0, 0, 0};
  for (uint32_t k = 0; k < n; ++k) device[k] = k < inCount ? in[k] : 0.0f;
  for (int component = 0; component < 3; ++component) {
    float values[3] = {0, 0, 0};
    cmmElementEvaluate(ctx, &m->ramps[component], nullptr, n, device, n, m->scratch);
    cmmElementEvaluate(ctx, &m->corners, nullptr, n, m->scratch, 3, values);
    xyz[component] = values[component];
  }
  for (uint32_t k = 0; k < 3 && k < outCount; ++k) out[k] = xyz[k];
}

// Callback through which the boundary builder sees a triple as a three-input device: the three
// inputs go into their colorants' places in p->device, and the result is converted to Jab.
void cmmNclrTripleEvalJab(cmmHandle* ctx, const float* in, float* out, void* params) noexcept {
  auto* p = static_cast<cmmNclrTripleParams*>(params);
  if (!p || !p->model) return;
  cmmNclrModel* m = cmmNclrModelOf(p->model);
  if (!m || p->colorants != m->colorants) return;
  for (int j = 0; j < 3; ++j)
    if (p->triple[j] >= 0 && p->triple[j] < p->colorants) p->device[p->triple[j]] = in[j];
  float xyz[3] = {0, 0, 0};
  // Calls the forward function directly, not through m->element, whose evaluator is replaced once
  // the inverse is set.
  cmmNclrModelEvalForward(ctx, p->model, nullptr, uint32_t(p->colorants), p->device, 3, xyz);
  cmmCam02Forward(ctx, xyz, out, nullptr);
}

// Chosen when there is one triple, which in this model means four colorants. With nothing to
// compare, only the device values are requested, not the surface colour.
void cmmNclrModelEvalInverseSingle(cmmHandle* ctx, cmmHandle* model, void*, uint32_t inCount, const float* in,
                                   uint32_t outCount, float* out) noexcept {
  cmmNclrModel* m = cmmNclrModelOf(model);
  if (!m || !in || !out || m->triples < 1) return;
  float three[6] = {0, 0, 0, 0, 0, 0};
  cmmElementEvaluate(ctx, &m->boundaries[0], nullptr, inCount, in, 3, three);
  spread(m, 0, three, m->scratch);
  for (uint32_t k = 0; k < outCount && k < uint32_t(m->colorants); ++k) out[k] = m->scratch[k];
}

void cmmNclrModelEvalInverse(cmmHandle* ctx, cmmHandle* model, void*, uint32_t inCount, const float* in,
                             uint32_t outCount, float* out) noexcept {
  cmmNclrModel* m = cmmNclrModelOf(model);
  if (!m || !in || !out || m->triples < 1 || inCount < 3) return;
  // The triple whose surface colour lies nearest the input wins (the first of equals); the colorants
  // outside it are 0.
  uint32_t best = 0;
  double bestDistance = 0;
  float bestThree[3] = {0, 0, 0};
  for (uint32_t t = 0; t < m->triples; ++t) {
    // Slots 0 to 2 receive the device values and 3 to 5 the surface colour. The latter start as
    // the input itself, so a boundary that leaves them unwritten counts as distance 0.
    float r[6] = {0, 0, 0, in[0], in[1], in[2]};
    cmmElementEvaluate(ctx, &m->boundaries[t], nullptr, 3, in, 6, r);
    double d = 0;
    for (int j = 0; j < 3; ++j) d += (double(r[3 + j]) - in[j]) * (double(r[3 + j]) - in[j]);
    // bestDistance starts at 0, which no squared distance can undercut, so the first triple has to
    // be taken unconditionally. Distances 9, 4, 4 select triple 1.
    if (t == 0 || d < bestDistance) {
      best = t;
      bestDistance = d;
      std::memcpy(bestThree, r, sizeof bestThree);
    }
  }
  spread(m, best, bestThree, m->scratch);
  for (uint32_t k = 0; k < outCount && k < uint32_t(m->colorants); ++k) out[k] = m->scratch[k];
}

// Builds the forward model only; cmmNclrPrinterModelSetInverse turns it into the inverse. On
// failure past the argument check, the N-colour path leaves an empty transform handle and an error
// raised.
void cmmNclrPrinterModelCreate(cmmHandle* ctx, cmmHandle* profile, cmmHandle* model, int32_t intent) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, model, CMM_OBJ_TRANSFORM);
  cmmWcsProfile* p = cmmWcsProfileOf(profile);
  SampleView v;
  if (!p || !viewOf(ctx, &p->device.measurements, &v)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t n = v.in->channels;
  if (n == 3) {
    cmmRgbPrinterModelCreate(ctx, &p->device.measurements, model, intent, 0, p->device.totalInk,
                             int32_t(p->device.subtractive), 8);
    return;
  }
  // The error code is read before the clean-up and raised after it, so the caller gets the
  // original cause.
  auto fail = [&]() {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, model);
    cmmHandleInit(ctx, model, CMM_OBJ_TRANSFORM);
    cmmRaise(ctx, code ? code : CMM_ERR_FAILED);
  };
  // Only an inverse that can be built has triples: 1, 2 and more than 8 colorants have none.
  const uint32_t T = n <= CMM_NCLR_MOST_INVERSE ? cmmNclrTripleCount(n) : 0;
  auto* m = static_cast<cmmNclrModel*>(
      cmmHandleAlloc(ctx, model, uint32_t(sizeof(cmmNclrModel) + trailingBytes(T, n))));
  if (!m) return fail();
  m->ops.destroy = cmmNclrModelDestroy;
  m->ops.copy = cmmNclrModelCopy;
  m->ops.rebase = cmmNclrModelRebase;
  m->element = {uint32_t(n), 3, cmmNclrModelEvalForward, nullptr, nullptr};
  m->meshSteps = CMM_NCLR_MESH_STEPS;
  m->triples = T;
  m->totalInk = p->device.totalInk;
  m->colorants = n;
  // Has to follow the ops and the triple count and precede the builders: they find the model
  // through cmmNclrModelOf, and evaluation needs the scratch pointer.
  cmmNclrModelRebase(ctx, model);
  cmmSampleWhiteBlack(ctx, &p->device.measurements, &m->samples, m->white, m->black);
  if (cmmFailed(ctx)) return fail();
  // Both builders read m->samples, which the white and black search has just filled.
  cmmRampCurvesBuild(model, ctx);
  if (cmmFailed(ctx)) return fail();
  cmmCornerTableBuild(model, ctx);
  if (cmmFailed(ctx)) return fail();
}

// Builds one gamut boundary per triple from the forward model, then switches the element to
// inverse evaluation.
void cmmNclrPrinterModelSetInverse(cmmHandle* ctx, cmmHandle* model, int32_t intent) noexcept {
  cmmClearError(ctx);
  cmmNclrModel* m = cmmNclrModelOf(model);
  if (!m) {
    // The three-colorant printer is the three-channel model.
    cmmRgbPrinterModelSetInverse(ctx, model, intent);
    return;
  }
  const int32_t n = m->colorants;
  if (n < 3 || n > CMM_NCLR_MOST_INVERSE || m->triples < 1) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // `device` is declared with one float but holds n, so the size is counted from its offset.
  const int32_t paramSize = int32_t(offsetof(cmmNclrTripleParams, device) + sizeof(float) * size_t(n));
  std::vector<uint8_t> block(size_t(paramSize), 0);
  auto* init = reinterpret_cast<cmmNclrTripleParams*>(block.data());
  init->colorants = n;
  init->model = model;
  cmmHandle fn{};
  cmmFunctionElementCreate(ctx, &fn, cmmNclrTripleEvalJab, 3, 3, paramSize, block.data());
  if (cmmFailed(ctx)) return;
  // The function's own parameter block is edited in place, which lets one function element serve
  // all triples.
  auto* params = static_cast<cmmNclrTripleParams*>(cmmFunctionElementParams(ctx, &fn));
  uint32_t t = 0;
  // Stopping at n - 1 keeps the last colorant out of every triple, so the inverse returns 0 for
  // it. For n = 5 the order is 012, 013, 023, 123, matching cmmNclrTripleCount.
  for (int32_t i = 0; i < n - 1 && params; ++i)
    for (int32_t j = i + 1; j < n - 1; ++j)
      for (int32_t k = j + 1; k < n - 1; ++k) {
        if (t >= m->triples) break;
        // Without clearing, moving from triple 012 to 013 would leave colorant 2 at its last
        // evaluated value and shift every colour of the new boundary.
        std::memset(params->device, 0, sizeof(float) * size_t(n));
        params->triple[0] = i;
        params->triple[1] = j;
        params->triple[2] = k;
        m->tripleList[3 * t] = uint32_t(i);
        m->tripleList[3 * t + 1] = uint32_t(j);
        m->tripleList[3 * t + 2] = uint32_t(k);
        // Frees the boundary of an earlier call, so the inverse can be set again.
        cmmHandleRelease(ctx, &m->boundaries[t]);
        cmmGamutBoundaryBuild(ctx, &m->boundaries[t], &fn, uint32_t(m->meshSteps));
        if (cmmFailed(ctx)) {
          const uint32_t code = cmmLastError(ctx);
          cmmHandleRelease(ctx, &m->boundaries[t]);
          cmmHandleRelease(ctx, &fn);
          cmmRaise(ctx, code);
          return;
        }
        ++t;
      }
  cmmHandleRelease(ctx, &fn);
  // Switched only after the loop, so a model whose boundary build failed keeps its previous
  // evaluator and channel counts.
  m->element.evaluate = m->triples > 1 ? cmmNclrModelEvalInverse : cmmNclrModelEvalInverseSingle;
  m->element.inputs = 3;
  m->element.outputs = uint32_t(n);
}
