// The capture (camera and scanner) model.
#include "color/wcs/cmm_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "color/cmm_elements.h"
#include "color/cmm_fit.h"
#include "color/wcs/cmm_formulas.h"
#include "color/wcs/cmm_wcs_profile.h"

namespace {

// The header slots point into the payload itself, so they have to be set again whenever the
// payload sits at a new address. The function's own address also serves as the mark captureOf
// looks for.
void captureRebase(cmmHandle*, cmmHandle* h) {
  auto* c = static_cast<cmmCaptureModel*>(h->payload);
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &c->ops;
  slots[CMM_SLOT_ELEMENT] = &c->element;
}

// Tells a capture model from other transforms by its rebase function. The size test comes first
// because ops is read from the payload.
cmmCaptureModel* captureOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_TRANSFORM || !h->payload || h->size < sizeof(cmmCaptureModel)) return nullptr;
  auto* c = static_cast<cmmCaptureModel*>(h->payload);
  return c->ops.rebase == captureRebase ? c : nullptr;
}

// L and C (0..255 encodings) of encoded XYZ.
void lightnessChroma(cmmHandle* ctx, const float* xyz, float* L, float* C) {
  float lab[3], lch[3];
  cmmXyzToLab(ctx, xyz, lab, nullptr);
  cmmLabToLch(ctx, lab, lch, nullptr);
  *L = lch[0];
  *C = lch[1];
}

}  // namespace

// Keeps 0 at 0 and 1 at 1 for positive e, and e = 1 gives x back. For e = 2, x = 0.5 becomes 0.5 *
// (0.0625 + 1 - 0.5) = 0.28125. x has to lie in 0..1, since a negative base with a fractional
// exponent gives NaN.
double cmmCaptureCurve(double x, double e) noexcept {
  return 0.5 * (std::pow(x, 2 * e) + 1 - std::pow(1 - x, 2 / e));
}

// Works in two searches and a rewrite: the first pass finds white and black, the second the gray,
// whose target lightness is known only after the first. The exponents follow from the three
// points, and the last pass overwrites the samples with normalised values.
void cmmCaptureModelAnalyse(cmmHandle* ctx, cmmHandle* samples, cmmCaptureModel* c) noexcept {
  cmmClearError(ctx);
  cmmBuffer* in = cmmElementBuffer(ctx, samples, 0);
  cmmBuffer* out = cmmElementBuffer(ctx, samples, 1);
  if (!c || !in || !out || in->channels != 3 || out->channels != 3 || in->count != out->count || in->count < 1) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* D = static_cast<float*>(in->data);
  auto* X = static_cast<float*>(out->data);
  const int32_t S = in->count;
  c->whiteIndex = c->grayIndex = c->blackIndex = -1;
  // The 18 floats are the six three-float arrays from whiteXyz to blackDevice, so these fields
  // have to stay adjacent with whiteXyz first.
  std::memset(c->whiteXyz, 0, sizeof(float) * 18);
  float whiteL = 0, whiteC = 255, blackL = 255, blackC = 255, middle = 127.5f;
  float low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
  for (int32_t s = 0; s < S; ++s) {
    const float* d = D + ptrdiff_t(s) * 3;
    const float* m = X + ptrdiff_t(s) * 3;
    float L, C;
    lightnessChroma(ctx, m, &L, &C);
    for (int k = 0; k < 3; ++k) {
      low[k] = std::min(low[k], d[k]);
      high[k] = std::max(high[k], d[k]);
    }
    // A lighter sample replaces the white only if it is also less chromatic or lighter by more
    // than 0.5. Against a white of L 240 and C 4, a sample of L 240.3 and C 6 loses, while one of
    // L 241 and C 6 wins.
    if (L > whiteL && (C < whiteC || L - whiteL > 0.5f)) {
      c->whiteIndex = s;
      std::memcpy(c->whiteXyz, m, sizeof c->whiteXyz);
      std::memcpy(c->whiteDevice, d, sizeof c->whiteDevice);
      whiteL = L;
      whiteC = C;
      middle = (whiteL + blackL) / 2;
    }
    if (L < blackL && (C < blackC || std::fabs(L - blackL) > 0.5f)) {
      c->blackIndex = s;
      std::memcpy(c->blackXyz, m, sizeof c->blackXyz);
      std::memcpy(c->blackDevice, d, sizeof c->blackDevice);
      blackL = L;
      blackC = C;
      middle = (blackL + whiteL) / 2;
    }
  }
  // One factor serves all three channels, so the end points keep their channel balance while they
  // widen to take in the extreme device values. A black of 10 in a channel whose lowest sample is
  // 8 gives f = 0.8, and the whole black is scaled by it.
  float f = 1, g = 1;
  for (int k = 0; k < 3; ++k) {
    if (low[k] < c->blackDevice[k]) f = std::min(f, low[k] / c->blackDevice[k]);
    if (high[k] > c->whiteDevice[k] && c->whiteDevice[k] > 0) g = std::max(g, high[k] / c->whiteDevice[k]);
  }
  for (int k = 0; k < 3; ++k) {
    c->blackDevice[k] *= f;
    c->whiteDevice[k] *= g;
  }
  // The normalisation divides by white - black on every channel: without a spread there is no model.
  for (int k = 0; k < 3; ++k)
    if (!(c->whiteDevice[k] - c->blackDevice[k] != 0) || !(c->whiteXyz[k] - c->blackXyz[k] != 0)) {
      cmmRaise(ctx, CMM_ERR_ARGUMENT);
      return;
    }
  // A gray first has to compete with the white's own distance from the middle and with its chroma.
  double best = std::fabs(whiteL - middle);
  float grayC = whiteC;
  for (int32_t s = 0; s < S; ++s) {
    float L, C;
    lightnessChroma(ctx, X + ptrdiff_t(s) * 3, &L, &C);
    if (!(C < 3)) continue;
    const double delta = std::fabs(double(L) - middle);
    // Within 5 of the best distance, lower chroma wins over nearness. With best 2 and chroma 2.5,
    // a sample at distance 6 with chroma 1 is taken, and best becomes 6.
    if (delta < best || (delta < best + 5 && C < grayC)) {
      c->grayIndex = s;
      std::memcpy(c->grayXyz, X + ptrdiff_t(s) * 3, sizeof c->grayXyz);
      std::memcpy(c->grayDevice, D + ptrdiff_t(s) * 3, sizeof c->grayDevice);
      best = delta;
      grayC = C;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const double rDev = double(c->grayDevice[k] - c->blackDevice[k]) / (c->whiteDevice[k] - c->blackDevice[k]);
    const double rXyz = double(c->grayXyz[k] - c->blackXyz[k]) / (c->whiteXyz[k] - c->blackXyz[k]);
    // Solves rXyz^(e/2) = rDev for e: ratios of 0.5 for the device and 0.25 for XYZ give e = 1,
    // equal ratios give 2. The logarithms need positive ratios, so 2 also stands in where a ratio
    // is not positive.
    double e = rDev > 0 && rXyz > 0 ? 2 * std::log(rDev) / std::log(rXyz) : 2.0;
    // A gray at the white on either side has no usable ratio.
    if (!std::isfinite(e) || !(e > 0)) e = 2.0;
    c->exponents[k] = float(e);
  }
  for (int32_t s = 0; s < S; ++s) {
    float* d = D + ptrdiff_t(s) * 3;
    float* m = X + ptrdiff_t(s) * 3;
    for (int k = 0; k < 3; ++k) {
      // The limits match the curve's own end values and keep its argument inside 0..1.
      if (m[k] < c->blackXyz[k])
        m[k] = 0;
      else if (m[k] > c->whiteXyz[k])
        m[k] = 1;
      else
        m[k] = float(cmmCaptureCurve((m[k] - c->blackXyz[k]) / (c->whiteXyz[k] - c->blackXyz[k]), c->exponents[k]));
      // Device values stay linear; only the XYZ side goes through the curve.
      const float x = (d[k] - c->blackDevice[k]) / (c->whiteDevice[k] - c->blackDevice[k]);
      d[k] = std::clamp(x, 0.0f, 1.0f);
    }
  }
  // The loop above needs e itself, so the exponents change only now to the form
  // cmmCaptureModelEvaluate applies: e = 2 is stored as 0.6.
  for (float& e : c->exponents) e = 1.2f / e;
}

// Expects samples that cmmCaptureModelAnalyse has accepted and normalised.
void cmmCaptureModelFit(cmmHandle* ctx, cmmHandle* samples, cmmCaptureModel* c) noexcept {
  cmmClearError(ctx);
  cmmBuffer* in = cmmElementBuffer(ctx, samples, 0);
  cmmBuffer* out = cmmElementBuffer(ctx, samples, 1);
  const uint32_t grid[3] = {4, 4, 4};
  cmmHandle* tables[2] = {&c->direct, &c->complement};
  for (int t = 0; t < 2; ++t) {
    // Inputs and outputs are both complemented, so the second table maps 1 - device to 1 - curved
    // XYZ. This has to follow the direct fit, which reads the same buffers uncomplemented.
    if (t == 1)
      for (cmmBuffer* b : {in, out}) {
        auto* v = static_cast<float*>(b->data);
        for (int32_t i = 0; i < b->channels * b->count; ++i) v[i] = 1 - v[i];
      }
    cmmFitTableCreate(ctx, tables[t], 3, 3, grid, CMM_FIT_POLYNOMIAL, nullptr, nullptr);
    if (cmmFailed(ctx)) return;
    cmmLeastSquaresFit(ctx, tables[t], in, out);
    if (cmmFailed(ctx)) return;
  }
}

// Inputs that are not supplied count as 0. The input is read before the output is written, so both
// may be the same array.
void cmmCaptureModelEvaluate(cmmHandle* ctx, cmmHandle* transform, void*, uint32_t nIn, const float* in,
                             uint32_t nOut, float* out) noexcept {
  cmmCaptureModel* c = captureOf(transform);
  if (!c || !in || !out) return;
  float x[3];
  for (int k = 0; k < 3; ++k) {
    const float v = uint32_t(k) < nIn ? in[k] : 0.0f;
    // Only the lower side is limited here, because values above 1 determine h.
    x[k] = std::max(0.0f, (v - c->blackDevice[k]) / (c->whiteDevice[k] - c->blackDevice[k]));
  }
  const float h = std::max({1.0f, x[0], x[1], x[2]});
  const float* w = c->whiteDevice;
  // With equal white channels, x = (2, 1, 1) gives h = 2 and becomes (1, 0.5, 0.5), while M
  // doubles.
  if (h > 1) {
    // Brighter than the white: the luminance scale takes the excess, the table sees the white's balance.
    x[0] = x[0] * w[0] / (h * w[1]);
    x[1] = x[1] / h;
    x[2] = x[2] * w[2] / (h * w[1]);
  }
  // M is the white's luminance relative to 127.5, the encoding of Y = 100, times the excess h. G,
  // the mean device value, weights the two tables below.
  const float M = h * c->whiteXyz[1] / 127.5f, G = (x[0] + x[1] + x[2]) / 3;
  float y[3], z[3];
  const float complement[3] = {1 - x[0], 1 - x[1], 1 - x[2]};
  cmmElementEvaluate(ctx, &c->direct, nullptr, 3, x, 3, y);
  cmmElementEvaluate(ctx, &c->complement, nullptr, 3, complement, 3, z);
  float result[3];
  for (int k = 0; k < 3; ++k) {
    y[k] = std::clamp(y[k], 0.0f, 1.0f);
    z[k] = std::clamp(z[k], 0.0f, 1.0f);
    // Blends the direct estimate y with the complement's estimate 1 - z: G = 0 keeps y and G = 1
    // gives 1 - z. For y = 0.2, z = 0.7 and G = 0.5 the result is 0.25.
    y[k] += G * (1 - y[k] - z[k]);
    const double s = y[k] < 0 ? 0 : cmmCaptureCurve(y[k], c->exponents[k]);
    result[k] = float(s) * kCmmD50[k] * M;
  }
  for (uint32_t k = 0; k < 3 && k < nOut; ++k) out[k] = result[k];
}

void cmmCaptureModelDestroy(cmmHandle* ctx, cmmHandle* transform) noexcept {
  auto* c = static_cast<cmmCaptureModel*>(transform->payload);
  cmmHandleRelease(ctx, &c->direct);
  cmmHandleRelease(ctx, &c->complement);
}

void cmmCaptureModelCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) noexcept {
  auto* from = static_cast<cmmCaptureModel*>(source->payload);
  auto* to = static_cast<cmmCaptureModel*>(copy->payload);
  // Both handles are initialised before the first clone, so a failure there still leaves the
  // second one defined.
  cmmHandleInit(ctx, &to->direct, 0);
  cmmHandleInit(ctx, &to->complement, 0);
  cmmHandleClone(ctx, &from->direct, &to->direct);
  if (cmmFailed(ctx)) return;
  cmmHandleClone(ctx, &from->complement, &to->complement);
}

void cmmCaptureModelCreate(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* deviceModel, int32_t direction) noexcept {
  cmmClearError(ctx);
  cmmWcsProfile* p = cmmWcsProfileOf(deviceModel);
  cmmHandle* measurements = p ? &p->device.measurements : nullptr;
  if (direction != 1 || !pipeline || pipeline->tag != CMM_OBJ_PIPELINE || !pipeline->payload ||
      !cmmElementBuffer(ctx, measurements, 0)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  cmmHandle model{}, work{};
  // The error code is read before the releases and raised again after them, so that cleaning up
  // cannot replace it.
  auto fail = [&]() {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, &work);
    cmmHandleRelease(ctx, &model);
    cmmRaise(ctx, code ? code : CMM_ERR_FAILED);
  };
  cmmHandleInit(ctx, &model, CMM_OBJ_TRANSFORM);
  auto* c = static_cast<cmmCaptureModel*>(cmmHandleAlloc(ctx, &model, sizeof(cmmCaptureModel)));
  if (!c) return fail();
  c->ops.destroy = cmmCaptureModelDestroy;
  c->ops.copy = cmmCaptureModelCopy;
  // captureOf accepts the model only with this function in place.
  c->ops.rebase = captureRebase;
  c->element = {3, 3, cmmCaptureModelEvaluate, nullptr, nullptr};
  captureRebase(ctx, &model);
  // The analysis and the fit rewrite samples: they work on a copy, so that a later build from the same
  // document sees its measurements.
  cmmHandleClone(ctx, measurements, &work);
  if (cmmFailed(ctx)) return fail();
  cmmCaptureModelAnalyse(ctx, &work, c);
  if (cmmFailed(ctx)) return fail();
  cmmCaptureModelFit(ctx, &work, c);
  if (cmmFailed(ctx)) return fail();
  cmmHandleRelease(ctx, &work);
  // Insertion comes last, so a failure in the analysis or the fit leaves the pipeline untouched.
  cmmPipelineInsert(ctx, pipeline, -1, 0, 1, &model);
  if (cmmFailed(ctx)) fail();
}
