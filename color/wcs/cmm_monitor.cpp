// The display model: primaries from the ramps' chromaticities, tone curves from the neutral samples.
#include "color/wcs/cmm_monitor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "color/cmm_buffer.h"
#include "color/cmm_elements.h"
#include "color/cmm_minimize.h"
#include "color/cmm_profile.h"
#include "color/cmm_stream.h"
#include "color/cmm_tag.h"
#include "color/wcs/cmm_formulas.h"
#include "color/wcs/cmm_wcs_profile.h"

namespace {

// Lower bound on X + Y + Z before a chromaticity is formed; at or below it the division would
// yield noise or infinities.
constexpr float kEpsilon = 1.1920929e-7f;
constexpr double kDifferenceStep = 1e-4;

// The parameter block contains the address of the state, not the state, hence the double
// indirection. An objective that gets null back returns without writing its output.
cmmMonitorFitState* stateOf(void* params) { return params ? *static_cast<cmmMonitorFitState**>(params) : nullptr; }

// Side 0 is the set's input side and side 1 its output side. The objectives test the returned
// pointer in their loop conditions, so a set without a buffer adds nothing to the sum.
const float* samplesOf(cmmHandle* ctx, cmmHandle* set, int32_t which) {
  const cmmBuffer* b = cmmElementBuffer(ctx, set, which);
  return b ? static_cast<const float*>(b->data) : nullptr;
}

// (b)^g with the base held at 0: a colour outside the display's gamut has no negative drive.
float power(float b, float g) { return std::pow(std::max(b, 0.0f), g); }

// Black, Gray and White together form the neutral samples; White also supplies the white point and
// Black the starting flare. Mixed colours such as (255, 255, 0) end up as Ignored.
enum class Row { Ignored, Black, Ramp, White, Gray };

// The class of one measurement row by how many of its channels are driven. Tone-curve rows (a negative
// first value) carry curve parameters, not a colour: they take no part.
Row classify(const float* d, int32_t* channel) {
  if (d[0] < 0 || d[1] < 0 || d[2] < 0) return Row::Ignored;
  int32_t driven = 0;
  for (int32_t c = 0; c < 3; ++c)
    if (d[c] > 0) {
      // The index is overwritten for each driven channel, so it identifies a channel only when the
      // row turns out to be a Ramp: (0, 90, 0) gives Ramp with channel 1.
      ++driven;
      *channel = c;
    }
  if (driven == 0) return Row::Black;
  if (driven == 1) return Row::Ramp;
  // Must come before the Gray test, which (255, 255, 255) would pass as well; the white point
  // would then never be picked up.
  if (driven == 3 && d[0] >= 255 && d[1] >= 255 && d[2] >= 255) return Row::White;
  if (driven == 3 && d[0] == d[1] && d[1] == d[2]) return Row::Gray;
  return Row::Ignored;
}

// Used both at the end of a fit and from its failure path, where some of the sets may still be the
// zeroed handles of the initial state.
void releaseState(cmmHandle* ctx, cmmMonitorFitState* s) {
  for (cmmHandle& r : s->ramps) cmmHandleRelease(ctx, &r);
  cmmHandleRelease(ctx, &s->neutral);
}

// Runs the bounded minimiser over an objective of (state) from start, into params.
void minimise(cmmHandle* ctx, cmmFunction objective, cmmMonitorFitState* state, const float* lower,
              const float* upper, float* params) {
  cmmHandle element{}, minimiser{};
  // sizeof state is the size of a pointer and &state its address, so the objective works on the
  // caller's own state: it sees the channel set before the call and leaves the means there.
  cmmFunctionElementCreate(ctx, &element, objective, 3, 1, int32_t(sizeof state), &state);
  if (cmmFailed(ctx)) return;
  cmmMinimiserCreate(ctx, &minimiser, &element, lower, upper, 1000, 0.001, 1e-17, 1e-17, 1e-17);
  if (!cmmFailed(ctx)) {
    // Differences of at least 0.1 are wider than the flare itself (a few tenths of encoded XYZ) and
    // than a tone curve's offset: the fit then stalls where a forward difference turns uphill.
    static_cast<cmmMinimiser*>(minimiser.payload)->delta = kDifferenceStep;
    // Both objectives are sums of squares or the root of one, so they cannot go below 0 and a
    // perfect fit reaches it.
    const float target = 0;
    cmmMinimiserEvaluate(ctx, &minimiser, nullptr, 1, &target, 3, params);
  }
  // The error is taken out of the context before the releases and raised again after them, so the
  // cleanup cannot lose it. The minimiser goes first because it was built on the element.
  const uint32_t code = cmmFailed(ctx) ? cmmLastError(ctx) : 0;
  cmmHandleRelease(ctx, &minimiser);
  cmmHandleRelease(ctx, &element);
  if (code) cmmRaise(ctx, code);
}

}  // namespace

void cmmMonitorCurveForward(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const auto* t = static_cast<const ToneCurveParams*>(params);
  const float x = in[0] / 255;
  out[0] = t->transition > x ? 255 * x * t->linearGain : 255 * power(x * t->gain + t->offset, t->gamma);
}

// Undoes the forward curve branch by branch. The switch point is the line's output at the
// transition, transition × linearGain, since the input here is a linear value. With gamma 2, gain
// 1, offset 0 and transition 0, 63.75 gives x = 0.25, its root 0.5 and so 127.5 again.
void cmmMonitorCurveInverse(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const auto* t = static_cast<const ToneCurveParams*>(params);
  const float x = in[0] / 255;
  out[0] = t->transition * t->linearGain > x ? 255 * x / t->linearGain
                                             : 255 * (power(x, 1 / t->gamma) - t->offset) / t->gain;
}

// Scores a candidate flare. One primary at varying drive keeps its chromaticity once the constant
// flare is subtracted, so the cost is the summed squared distance of each ramp's samples from that
// ramp's mean (x, y). A sample (12, 7, 3) with flare (2, 2, 2) becomes (10, 5, 1), whose sum 16
// gives x = 0.625 and y = 0.3125.
void cmmFlareObjective(cmmHandle* ctx, const float* in, float* out, void* params) noexcept {
  cmmMonitorFitState* s = stateOf(params);
  if (!s) return;
  double sum = 0;
  for (int32_t c = 0; c < 3; ++c) {
    const float* xyz = samplesOf(ctx, &s->ramps[c], 0);
    double mx = 0, my = 0;
    int32_t n = 0;
    for (int32_t i = 0; xyz && i < s->rampCount[c]; ++i) {
      const float* m = xyz + 3 * i;
      const float X = m[0] - in[0], Y = m[1] - in[1], Z = m[2] - in[2], t = X + Y + Z;
      // Drops samples no brighter than the candidate flare; the negated comparison drops NaN too.
      // The second pass repeats the same test so that the deviations cover exactly the samples in
      // the mean.
      if (!(t > kEpsilon)) continue;
      mx += X / t;
      my += Y / t;
      ++n;
    }
    // A ramp with no usable sample keeps a mean of (0, 0) and adds nothing to the cost.
    if (n) mx /= n, my /= n;
    // Overwritten at each evaluation, so after a search these belong to the last point tried,
    // which need not be the best one.
    s->mean[c][0] = float(mx);
    s->mean[c][1] = float(my);
    for (int32_t i = 0; xyz && i < s->rampCount[c]; ++i) {
      const float* m = xyz + 3 * i;
      const float X = m[0] - in[0], Y = m[1] - in[1], Z = m[2] - in[2], t = X + Y + Z;
      if (!(t > kEpsilon)) continue;
      sum += (mx - X / t) * (mx - X / t) + (my - Y / t) * (my - Y / t);
    }
  }
  out[0] = float(sum);
}

// Scores a candidate curve for state's channel: in[0] is the exponent, in[1] the offset and in[2]
// the gain, and the result is the root of the summed squared errors. With (2, 0, 1) a device value
// of 51 predicts 255 × 0.2² = 10.2, to be compared with the sample's linear value. Without neutral
// samples the cost is 0 for all candidates.
void cmmToneCurveObjective(cmmHandle* ctx, const float* in, float* out, void* params) noexcept {
  cmmMonitorFitState* s = stateOf(params);
  if (!s) return;
  const float* linear = samplesOf(ctx, &s->neutral, 0);
  const float* device = samplesOf(ctx, &s->neutral, 1);
  double sum = 0;
  const int32_t c = s->channel;
  for (int32_t n = s->neutralCount - 1; linear && device && n >= 0; --n) {
    const double e = 255.0 * std::pow(std::max(0.0, double(in[1]) + double(device[3 * n + c]) * in[2] / 255.0),
                                      double(in[0])) -
                     linear[3 * n + c];
    sum += e * e;
    // Steep candidates can produce enormous errors. The cost is cut off at 1e6, the root of 1e12,
    // so it meets the ordinary result at the threshold without a jump.
    if (sum > 1e12) {
      out[0] = 1e6f;
      return;
    }
  }
  out[0] = float(std::sqrt(sum));
}

// Releases the two matrix handles and nothing else: the curves are plain values and the struct
// itself stays with the caller.
void cmmMonitorModelRelease(cmmHandle* ctx, cmmMonitorModel* model) noexcept {
  if (!model) return;
  cmmHandleRelease(ctx, &model->matrix);
  cmmHandleRelease(ctx, &model->inverse);
}

// Classifies the rows twice, first to count and then to fill exactly sized sets. The flare search
// then yields the primaries' chromaticities, the white fixes their strengths, and the inverse
// matrix turns the neutral samples into linear RGB for the three tone curve searches. Each stage
// reads what the one before left in state or out, so the order is fixed.
void cmmMonitorModelFit(cmmHandle* ctx, cmmHandle* model, cmmMonitorModel* out) noexcept {
  cmmClearError(ctx);
  if (!out) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // Done before the measurements are checked, so that even an early error return leaves a struct
  // without handles.
  std::memset(static_cast<void*>(out), 0, sizeof *out);
  const cmmWcsProfile* p = cmmWcsProfileOf(model);
  cmmHandle* set = p ? const_cast<cmmHandle*>(&p->device.measurements) : nullptr;
  const cmmBuffer* in = cmmElementBuffer(ctx, set, 0);
  const cmmBuffer* xyzSide = cmmElementBuffer(ctx, set, 1);
  if (!in || !xyzSide || in->channels != 3 || xyzSide->channels != 3 || in->count != xyzSide->count ||
      in->encoding != CMM_TYPE_FLOAT32 || xyzSide->encoding != CMM_TYPE_FLOAT32) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const auto* D = static_cast<const float*>(in->data);
  const auto* M = static_cast<const float*>(xyzSide->data);
  const int32_t S = in->count;
  float flare[3] = {0, 0, 0}, white[3];
  std::memcpy(white, kCmmD50, sizeof white);
  cmmMonitorFitState state{};
  // Runs from the last row to the first, so when there are several black or white rows the one
  // with the lowest index has the final say.
  for (int32_t s = S - 1; s >= 0; --s) {
    int32_t c = 0;
    switch (classify(D + 3 * s, &c)) {
      case Row::Black:
        // This is just the starting point of the flare search; without a black row it starts from
        // zero.
        for (int k = 0; k < 3; ++k) flare[k] = M[3 * s + k] * 2 / 255;
        ++state.neutralCount;
        break;
      case Row::Ramp:
        ++state.rampCount[c];
        break;
      case Row::White:
        for (int k = 0; k < 3; ++k) white[k] = M[3 * s + k] * 2 / 255;
        ++state.neutralCount;
        break;
      case Row::Gray:
        ++state.neutralCount;
        break;
      case Row::Ignored:
        break;
    }
  }
  cmmHandle chroma{};
  // Saves the error before releasing things and raises it again afterwards, with a general failure
  // code if none was set. Because out is released as well, the caller has nothing to clean up.
  auto fail = [&]() {
    const uint32_t code = cmmLastError(ctx);
    releaseState(ctx, &state);
    cmmHandleRelease(ctx, &chroma);
    cmmMonitorModelRelease(ctx, out);
    cmmRaise(ctx, code ? code : CMM_ERR_FAILED);
  };
  // Without a ramp on every channel there is no primary to take the chromaticity of.
  if (!state.rampCount[0] || !state.rampCount[1] || !state.rampCount[2]) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return fail();
  }
  for (int32_t c = 0; c < 3; ++c) {
    // The sets serve here as plain storage for sample pairs. For the ramps just side 0 is filled;
    // no code in the fit reads their other side.
    cmmNearestElementCreate(ctx, &state.ramps[c], 3, 3, state.rampCount[c], 0, nullptr, nullptr);
    if (cmmFailed(ctx)) return fail();
  }
  if (state.neutralCount) {
    cmmNearestElementCreate(ctx, &state.neutral, 3, 3, state.neutralCount, 0, nullptr, nullptr);
    if (cmmFailed(ctx)) return fail();
  }
  int32_t at[3] = {0, 0, 0}, neutralAt = 0;
  // Goes through the same rows with the same classifier as the counting pass, so the write
  // positions cannot run past the sizes allocated from those counts.
  for (int32_t s = S - 1; s >= 0; --s) {
    int32_t c = 0;
    const Row row = classify(D + 3 * s, &c);
    if (row == Row::Ramp) {
      auto* r = static_cast<float*>(cmmElementBuffer(ctx, &state.ramps[c], 0)->data);
      std::memcpy(r + 3 * at[c]++, M + 3 * s, 3 * sizeof(float));
    } else if (row == Row::Black || row == Row::White || row == Row::Gray) {
      auto* x = static_cast<float*>(cmmElementBuffer(ctx, &state.neutral, 0)->data);
      auto* d = static_cast<float*>(cmmElementBuffer(ctx, &state.neutral, 1)->data);
      std::memcpy(x + 3 * neutralAt, M + 3 * s, 3 * sizeof(float));
      std::memcpy(d + 3 * neutralAt, D + 3 * s, 3 * sizeof(float));
      ++neutralAt;
    }
  }
  // The flare that makes each ramp's chromaticity most constant; its means give the primaries.
  const float flareLower[3] = {0, 0, 0}, flareUpper[3] = {255, 255, 255};
  minimise(ctx, cmmFlareObjective, &state, flareLower, flareUpper, flare);
  if (cmmFailed(ctx)) return fail();
  float residual;
  cmmMonitorFitState* statePointer = &state;
  // Evaluated once more at the fitted flare for its side effect: it puts that flare's means into
  // state. The residual is not used.
  cmmFlareObjective(ctx, flare, &residual, &statePointer);
  // One column per primary with rows x, y and z, where z is what x and y leave of 1: x = 0.64 and
  // y = 0.33 give z = 0.03.
  float c[9];
  for (int32_t k = 0; k < 3; ++k) {
    c[0 * 3 + k] = state.mean[k][0];
    c[1 * 3 + k] = state.mean[k][1];
    c[2 * 3 + k] = 1 - state.mean[k][0] - state.mean[k][1];
  }
  const cmmBuffer cb{3, 3, CMM_TYPE_FLOAT32, 0, c};
  cmmMatrixElementCreate(ctx, &chroma, 3, 3, &cb);
  if (cmmFailed(ctx)) return fail();
  // The inverse exists only if the three chromaticities do not lie on one line.
  cmmMatrixElementInvert(ctx, &chroma);
  if (cmmFailed(ctx)) return fail();
  const auto* ci = static_cast<const float*>(cmmMatrixElementTable(ctx, &chroma)->data);
  float scale[3], m[9];
  // Solves for the strength of each primary such that the three scaled columns add up to the
  // white. The rows of m therefore sum to white[0], white[1] and white[2].
  for (int32_t r = 0; r < 3; ++r)
    scale[r] = ci[r * 3] * white[0] + ci[r * 3 + 1] * white[1] + ci[r * 3 + 2] * white[2];
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t k = 0; k < 3; ++k) m[r * 3 + k] = c[r * 3 + k] * scale[k];
  // ci points into this element, so the scales have to be finished before it is released.
  cmmHandleRelease(ctx, &chroma);
  const cmmBuffer mb{3, 3, CMM_TYPE_FLOAT32, 0, m};
  cmmMatrixElementCreate(ctx, &out->matrix, 3, 3, &mb);
  if (cmmFailed(ctx)) return fail();
  cmmMatrixElementCreate(ctx, &out->inverse, 3, 3, &mb);
  if (cmmFailed(ctx)) return fail();
  cmmMatrixElementInvert(ctx, &out->inverse);
  if (cmmFailed(ctx)) return fail();
  // The neutral samples' linear RGB, then one tone curve per channel through them.
  if (state.neutralCount) {
    // Replaces the XYZ of each neutral sample by linear RGB in place. The result goes through v
    // because all three outputs need the old X, Y and Z. Side 1 keeps the device values at the
    // same index, which is how the tone curve objective pairs them.
    auto* x = static_cast<float*>(cmmElementBuffer(ctx, &state.neutral, 0)->data);
    const auto* inv = static_cast<const float*>(cmmMatrixElementTable(ctx, &out->inverse)->data);
    for (int32_t n = 0; n < state.neutralCount; ++n) {
      float v[3];
      for (int32_t r = 0; r < 3; ++r)
        v[r] = inv[r * 3] * x[3 * n] + inv[r * 3 + 1] * x[3 * n + 1] + inv[r * 3 + 2] * x[3 * n + 2];
      std::memcpy(x + 3 * n, v, sizeof v);
    }
  }
  // In the objective's order: exponent from 0.25 to 4, then offset, then gain.
  const float toneLower[3] = {0.25f, 0, 0}, toneUpper[3] = {4, 255, 255};
  for (int32_t k = 0; k < 3; ++k) {
    // The objective receives just the three candidate numbers, so the channel travels through the
    // shared state and must be set before each search.
    state.channel = k;
    // Starts from the identity curve, which already has zero cost when there are no neutral
    // samples.
    float fit[3] = {1, 0, 1};
    minimise(ctx, cmmToneCurveObjective, &state, toneLower, toneUpper, fit);
    if (cmmFailed(ctx)) return fail();
    // Positional, so it depends on the member order of ToneCurveParams. The first three values are
    // fitted; the last two are constants.
    out->curves[k] = {fit[0], fit[1], fit[2], 1, 0};
  }
  releaseState(ctx, &state);
}

void cmmMonitorModelBuild(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* model, int32_t direction) noexcept {
  cmmClearError(ctx);
  if (!pipeline || pipeline->tag != CMM_OBJ_PIPELINE || !pipeline->payload) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // Left uninitialised here because the fit clears it before anything else; if the fit fails it
  // holds no handles, so the plain return is enough.
  cmmMonitorModel fit;
  cmmMonitorModelFit(ctx, model, &fit);
  if (cmmFailed(ctx)) return;
  cmmHandle curves{};
  auto fail = [&]() {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, &curves);
    cmmMonitorModelRelease(ctx, &fit);
    cmmRaise(ctx, code ? code : CMM_ERR_FAILED);
  };
  cmmPipelineCreate(ctx, &curves, 1, 0, 0, nullptr);
  if (cmmFailed(ctx)) return fail();
  for (int32_t k = 0; k < 3; ++k) {
    cmmHandle curve{};
    cmmFunctionElementCreate(ctx, &curve, direction == 1 ? cmmMonitorCurveForward : cmmMonitorCurveInverse, 1, 1,
                             int32_t(sizeof(ToneCurveParams)), &fit.curves[k]);
    if (cmmFailed(ctx)) return fail();
    cmmPipelineInsert(ctx, &curves, -1, 0, 1, &curve);
    // Until the insertion succeeds the curve belongs to neither the parallel pipeline nor fit, so
    // it is released separately before the common cleanup.
    if (cmmFailed(ctx)) {
      const uint32_t code = cmmLastError(ctx);
      cmmHandleRelease(ctx, &curve);
      cmmRaise(ctx, code);
      return fail();
    }
  }
  // The pipeline takes both elements; the matrix the other direction needs goes.
  cmmHandle both[2];
  if (direction == 1) {
    both[0] = curves, both[1] = fit.matrix;
    cmmHandleRelease(ctx, &fit.inverse);
  } else {
    both[0] = fit.inverse, both[1] = curves;
    cmmHandleRelease(ctx, &fit.matrix);
  }
  cmmPipelineInsert(ctx, pipeline, -1, 0, 2, both);
  // both holds plain copies of the handles in curves and fit. The failure path releases through
  // both alone; calling fail() as well would release the same objects a second time.
  if (cmmFailed(ctx)) {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, &both[0]);
    cmmHandleRelease(ctx, &both[1]);
    cmmRaise(ctx, code);
  }
}

namespace {

// Serialises a tag object into the profile under a signature, then releases it.
void setTag(cmmHandle* ctx, cmmHandle* profile, uint32_t signature, cmmHandle* tag) {
  // The buffer is exactly the size the tag states for itself. Asking for at least one byte keeps a
  // null result meaning out of memory, even for a size of 0.
  const uint32_t size = static_cast<cmmTagHead*>(tag->payload)->size;
  auto* bytes = static_cast<uint8_t*>(cmmMalloc(ctx, size ? size : 1));
  uint32_t code = bytes ? 0 : CMM_ERR_NOMEM;
  if (bytes) {
    cmmHandle s{};
    cmmStreamOpenMemory(ctx, &s, size, bytes, 0, 0);
    if (!cmmFailed(ctx)) cmmHandleWrite(ctx, tag, &s);
    if (!cmmFailed(ctx)) cmmProfileOf(profile)->setTag(ctx, profile, signature, size, bytes);
    if (cmmFailed(ctx)) code = cmmLastError(ctx);
    cmmHandleRelease(ctx, &s);
    cmmFree(ctx, bytes);
  }
  // The tag is released on success and failure alike, so callers must not touch it after the call.
  cmmHandleRelease(ctx, tag);
  if (code) cmmRaise(ctx, code);
}

}  // namespace

// Fits first, so a failed fit leaves the profile untouched. A later failure stops the remaining
// tags but does not take back those already set. The first error is kept in code until the fit has
// been released.
void cmmMonitorTagsWrite(cmmHandle* ctx, cmmHandle* model, cmmHandle* profile) noexcept {
  cmmClearError(ctx);
  cmmProfileIface* iface = cmmProfileOf(profile);
  if (!iface) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  cmmMonitorModel fit;
  cmmMonitorModelFit(ctx, model, &fit);
  if (cmmFailed(ctx)) return;
  uint32_t code = 0;
  // Each coefficient is encoded XYZ per unit of the 0..255 linear value and the curves below are the
  // model's divided by 255: × 2/255 to relative XYZ and × 255 so that a reader of the tags gets the
  // model's relative XYZ (the display white near Y = 1).
  const auto* m = static_cast<const float*>(cmmMatrixElementTable(ctx, &fit.matrix)->data);
  const uint32_t colorants[3] = {cmmSig("rXYZ"), cmmSig("gXYZ"), cmmSig("bXYZ")};
  for (int32_t c = 0; c < 3 && !code; ++c) {
    uint32_t words[8] = {};
    cmmHandle tag{};
    cmmTagCreate(ctx, &tag, cmmSig("XYZ "), words);
    if (cmmFailed(ctx)) {
      code = cmmLastError(ctx);
      break;
    }
    auto* t = static_cast<cmmTagXyz*>(tag.payload);
    // The matrix is stored row by row with X, Y and Z as rows, so colorant c is column c: entries
    // c, 3 + c and 6 + c.
    for (int32_t r = 0; r < 3; ++r) t->xyz[r] = uint32_t(cmmFloatToFixed(ctx, m[r * 3 + c] * 2, 16));
    setTag(ctx, profile, colorants[c], &tag);
    if (cmmFailed(ctx)) code = cmmLastError(ctx);
  }
  cmmIccHeader header{};
  if (!code) {
    iface = cmmProfileOf(profile);  // setting a tag may move the profile's block
    iface->getHeader(ctx, profile, &header);
  }
  const uint32_t curves[3] = {cmmSig("rTRC"), cmmSig("gTRC"), cmmSig("bTRC")};
  for (int32_t c = 0; c < 3 && !code; ++c) {
    const ToneCurveParams& tc = fit.curves[c];
    cmmHandle tag{};
    // The major version is in the top byte, so 0x02400000 takes the sampled curve and 0x04000000
    // the parametric one.
    if (header.version >= 0x04000000u) {
      uint32_t words[8] = {0, 3};
      cmmTagCreate(ctx, &tag, cmmSig("para"), words);
      if (cmmFailed(ctx)) {
        code = cmmLastError(ctx);
        break;
      }
      auto* t = static_cast<cmmTagPara*>(tag.payload);
      t->function = 3;
      // ICC function type 3 takes g, a, b, c, d in this order: (aX + b)^g from d on and cX below.
      // The model's curves also work on a 0..1 input, so the numbers need no rescaling.
      const float values[5] = {tc.gamma, tc.gain, tc.offset, tc.linearGain, tc.transition};
      // 16 fractional bits: a value of 2.5 is stored as 163840.
      for (int32_t i = 0; i < 5; ++i) t->params[i] = cmmFloatToFixed(ctx, values[i], 16);
    } else {
      uint32_t words[8] = {0, 1025};
      cmmTagCreate(ctx, &tag, cmmSig("curv"), words);
      if (cmmFailed(ctx)) {
        code = cmmLastError(ctx);
        break;
      }
      auto* t = static_cast<cmmTagCurv*>(tag.payload);
      // 1024 steps need 1025 entries for both ends to be hit: i = 0 samples 0, i = 512 samples
      // 127.5 and i = 1024 samples 255.
      for (int32_t i = 0; i <= 1024; ++i) {
        const float v = 255.0f * float(i) / 1024, params[1] = {v};
        float y;
        cmmMonitorCurveForward(ctx, params, &y, const_cast<ToneCurveParams*>(&tc));
        // A curve that passes full scale (or is not a number) keeps to the 16-bit entry's range.
        const double e = 65535.0 * double(y) / 255;
        // The fraction is cut off, not rounded: y = 63.75 gives 16383.75 and is stored as 16383.
        // NaN fails both comparisons and becomes 0.
        t->entries[i] = e >= 65535 ? 65535 : e > 0 ? uint16_t(e) : 0;
      }
    }
    setTag(ctx, profile, curves[c], &tag);
    if (cmmFailed(ctx)) code = cmmLastError(ctx);
  }
  cmmMonitorModelRelease(ctx, &fit);
  if (code) cmmRaise(ctx, code);
}
