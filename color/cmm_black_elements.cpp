// Black preservation, keep-black, pure primaries and the neutral axis.
#include "color/cmm_black_elements.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstring>

#include "color/cmm_elements.h"
#include "color/cmm_model_inverse.h"
#include "color/cmm_spaces.h"
#include "color/cmm_steps.h"
#include "color/cmm_tag_elements.h"
#include "color/cmm_tag_read.h"

namespace {

constexpr uint32_t kA2B0 = cmmSig("A2B0"), kA2B1 = cmmSig("A2B1");
// Room for the results of one evaluation, and the largest channel count the pure-primaries element
// accepts on either side.
constexpr int kMostValues = 16;

// Destroy and copy of a function element whose parameter block holds `count` handles from byte `at` on.
cmmHandle* heldHandles(cmmHandle* ctx, cmmHandle* h, size_t at) {
  auto* params = static_cast<uint8_t*>(cmmFunctionElementParams(ctx, h));
  return params ? reinterpret_cast<cmmHandle*>(params + at) : nullptr;
}

// The handles must lie side by side in the parameter block, since they are walked as an array
// starting at byte `at`.
template <int count, size_t at>
void handlesDestroy(cmmHandle* ctx, cmmHandle* h) {
  cmmHandle* held = heldHandles(ctx, h, at);
  if (!held) return;
  for (int i = 0; i < count; ++i) cmmHandleRelease(ctx, &held[i]);
}

// Gives the copied element handles of its own, so that destroying one element does not take them
// from the other.
template <int count, size_t at>
void handlesCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) {
  cmmHandle* from = heldHandles(ctx, source, at);
  cmmHandle* to = heldHandles(ctx, copy, at);
  if (!from || !to) return;
  // All targets are reset before the first clone. If a clone fails midway, the later ones are then
  // empty instead of holding whatever the new block contained.
  for (int i = 0; i < count; ++i) cmmHandleInit(ctx, &to[i], 0);
  for (int i = 0; i < count; ++i) {
    cmmHandleClone(ctx, &from[i], &to[i]);
    if (cmmFailed(ctx)) return;
  }
}

// A function element over a parameter block that holds handles, appended to the state's pipeline. The
// element takes the handles over; when it cannot be built they are released here.
template <int count, size_t at, class Params>
void appendHolding(cmmHandle* ctx, cmmLinkState* state, cmmFunction function, uint32_t inputs, uint32_t outputs,
                   Params* params, cmmHandle* held) {
  cmmHandle element;
  cmmFunctionElementCreate(ctx, &element, function, inputs, outputs, int32_t(sizeof *params), params);
  if (cmmFailed(ctx)) {
    // The code is read before the releases and raised again after them, so the caller sees why the
    // creation failed whatever the releases do to the error state.
    const uint32_t code = cmmLastError(ctx);
    for (int i = 0; i < count; ++i) cmmHandleRelease(ctx, &held[i]);
    cmmRaise(ctx, code);
    return;
  }
  // The operations are set before the element joins the pipeline, so that copying or destroying it
  // from then on covers the held handles as well.
  auto* f = static_cast<cmmFunctionElement*>(element.payload);
  f->head.ops.destroy = handlesDestroy<count, at>;
  f->head.ops.copy = handlesCopy<count, at>;
  cmmtag::append(ctx, &state->pipeline, &element, 1);
}

// The destination's colorimetric device-to-connection pipeline: 'A2B1', or 'A2B0' when a profile has
// only that one, followed by the conversion into `space`.
void colorimetricPipeline(cmmHandle* ctx, cmmHandle* destination, const cmmIccHeader* header, uint32_t space,
                          cmmHandle* pipeline) {
  // Initialised before anything can fail, so the caller has a defined handle on each early return.
  cmmHandleInit(ctx, pipeline, 0);
  uint32_t* list = cmmTagList(ctx, destination);
  if (cmmFailed(ctx)) return;
  const uint32_t* entry = cmmTagListFind(ctx, list, kA2B1);
  if (!entry) entry = cmmTagListFind(ctx, list, kA2B0);
  if (!entry) {
    cmmFree(ctx, list);
    cmmRaise(ctx, CMM_ERR_NO_TRANSFORM);
    return;
  }
  // The entry was found in the list, so the list stays allocated until the tag has been added; it
  // is then freed before the error test, which covers both outcomes.
  cmmPipelineAddLutTag(ctx, pipeline, destination, entry, 1, 0);
  cmmFree(ctx, list);
  if (cmmFailed(ctx)) return;
  // Nothing is added when the profile's connection space is already the wanted one or cannot be
  // converted; in the latter case the pipeline ends in the profile's own space.
  if (header->pcs != space && cmmColorSpaceIsConvertible(ctx, header->pcs))
    cmmPipelineAddSpaceConversion(ctx, pipeline, 1, header->pcs, space);
  if (cmmFailed(ctx)) {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, pipeline);
    cmmRaise(ctx, code);
  }
}

// The first output of the pipeline on four device values.
float lightness(cmmHandle* ctx, cmmHandle* pipeline, const float* cmyk) {
  // The bisections below use this with pipelines built for Lab, where the first value is the
  // lightness and larger means lighter.
  float r[kMostValues] = {};
  cmmElementEvaluate(ctx, pipeline, nullptr, 4, cmyk, 3, r);
  return r[0];
}

}  // namespace

// Any space not listed counts as additive. For the pure-primaries element this decides which
// source values count as extreme and which value is filled in.
bool cmmSpaceIsSubtractive(uint32_t space) noexcept {
  return space == cmmSig("4CLR") || space == cmmSig("CMY ") || space == CMM_SPACE_CMYK;
}

// Reads eight values on a 0 to 255 scale: the four converted inks, then the source's four. A
// source whose three colour inks add up to less than 1 counts as black only. The bisection relies
// on lightness falling as black ink rises.
void cmmKPreserveEval(cmmHandle* ctx, const float* in, float* out, void* params) noexcept {
  auto* p = static_cast<cmmKPreserveParams*>(params);
  // The input is copied first, so the result is right even when `out` and `in` are the same array.
  float v[8];
  std::memcpy(v, in, sizeof v);
  if (v[4] + v[5] + v[6] >= 1.0f) {
    std::memmove(out, v, 4 * sizeof(float));
    return;
  }
  // Black ink alone: black ink alone again, as dark as the normal conversion.
  const float target = lightness(ctx, &p->pipeline, v);
  float lo = 0, hi = 255, k = 0;
  // The first probe is 127.5; if that is darker than the target, the next is 63.75, otherwise
  // 191.25. After 16 halvings k is within 255 / 65536, about 0.004, of the crossing point.
  for (int round = 0; round < 16; ++round) {
    k = (lo + hi) * 0.5f;
    const float probe[4] = {0, 0, 0, k};
    if (lightness(ctx, &p->pipeline, probe) < target)
      hi = k;
    else
      lo = k;
  }
  out[0] = out[1] = out[2] = 0;
  out[3] = k;
}

// Reads the four converted inks followed by the source colour as Lab scaled to 0 to 255, with the
// neutral axis at 128. Colours at distance `e` or more from the axis pass unchanged.
void cmmKPreserveLabEval(cmmHandle* ctx, const float* in, float* out, void* params) noexcept {
  auto* p = static_cast<cmmKPreserveParams*>(params);
  float v[7];
  std::memcpy(v, in, sizeof v);
  const float L = v[4], da = v[5] - 128.0f, db = v[6] - 128.0f;
  const float d = std::sqrt(da * da + db * db);
  const float e = 30.0f - L / 255.0f * 20.0f;  // 30 at black, 10 at white
  if (d >= e) {
    std::memmove(out, v, 4 * sizeof(float));
    return;
  }
  // Near-neutral colours: the colour inks fade out towards the axis, black ink keeps the lightness.
  const float target = lightness(ctx, &p->pipeline, v);
  // The factor is 0 up to a distance of 3 and reaches 1 at `e`, so there is no jump towards the
  // untouched colours. With L at 127.5, `e` is 20, and a distance of 11.5 gives 8.5 / 17, halving
  // the colour inks. For L within 0 to 255, `e` is at least 10, so the divisor stays positive.
  const float f = d <= 3.0f ? 0.0f : (d - 3.0f) / (e - 3.0f);
  float probe[4] = {f * v[0], f * v[1], f * v[2], 0};
  float k;
  // At the two ends of the scale black is set outright to full or none instead of being searched
  // for.
  if (L < 0.5f) {
    k = 255;
  } else if (L > 254.5f) {
    k = 0;
  } else {
    // Taking colour ink away lightens the result, so the search starts at the converted black and
    // only goes up from there.
    float lo = v[3], hi = 255;
    k = lo;
    for (int round = 0; round < 16; ++round) {
      k = (lo + hi) * 0.5f;
      probe[3] = k;
      // A probe as light as the target or lighter asks for more black, so a tie also raises the
      // lower bound.
      if (!(target > lightness(ctx, &p->pipeline, probe)))
        lo = k;
      else
        hi = k;
    }
    k = (lo + hi) * 0.5f;
  }
  out[0] = probe[0];
  out[1] = probe[1];
  out[2] = probe[2];
  out[3] = k;
}

// Reads the four converted inks, then the source's four. The target is the colour the converted
// inks give on the destination, and the inverse looks for inks that give the same colour with a
// black share close to the source's.
void cmmKeepBlackEval(cmmHandle* ctx, const float* in, float* out, void* params) noexcept {
  auto* p = static_cast<cmmKeepBlackParams*>(params);
  float v[8];
  std::memcpy(v, in, sizeof v);
  const float m = std::fmax(v[4], std::fmax(v[5], v[6]));
  const float s = v[7] + m;
  // Black's share of black plus the strongest colour ink. Source inks 50, 20, 10, 150 give 150 /
  // 200 = 0.75, and if the strongest converted colour ink is 80, the search starts with black at
  // 60. The threshold avoids a division by zero on bare paper.
  const float r = s > 0.0001f ? v[7] / s : s;
  float target[kMostValues] = {};
  cmmElementEvaluate(ctx, &p->pipeline, nullptr, 4, v, 3, target);
  // The source's share of black ink over the converted colour inks is the start of the search for the
  // same colour.
  float o[4] = {v[0], v[1], v[2], r * std::fmax(v[0], std::fmax(v[1], v[2]))};
  int32_t start = 1;
  // `o` goes in as the starting point and comes back as the answer.
  cmmElementEvaluate(ctx, &p->inverse, &start, 3, target, 4, o);
  std::memcpy(out, o, sizeof o);
}

// Reads `b` converted values followed by `a` source values. Where the source is a pure primary or
// secondary, or a tint of one, the matching output channels are forced to `fill`, which removes
// traces the conversion left there.
void cmmPurePrimariesEval(cmmHandle*, const float* in, float* out, void* params) noexcept {
  auto* p = static_cast<cmmPurePrimariesParams*>(params);
  const int32_t a = p->a, b = p->b;
  if (a < 1 || b < 1 || a > kMostValues || b > kMostValues) return;
  float v[2 * kMostValues];
  std::memcpy(v, in, sizeof(float) * size_t(a + b));
  const float* s = v + b;
  // Only the channels both sides have are compared and set.
  const int32_t k = std::min(3, std::min(a, b));
  bool marked[3] = {};
  // A channel is marked when it is at full light in an additive source or carries no ink in a
  // subtractive one. Black ink in the fourth source channel rules out marking altogether.
  if (p->sourceAdditive) {
    for (int32_t i = 0; i < k; ++i) marked[i] = s[i] > 254.9f;
  } else if (!(a > 3 && s[3] > 0.1f)) {
    for (int32_t i = 0; i < k; ++i) marked[i] = s[i] < 0.1f;
  }
  int32_t c = 0, first = -1;
  float sum = 0;
  for (int32_t i = 0; i < k; ++i)
    if (!marked[i]) {
      if (first < 0) first = i;
      ++c;
      sum += s[i];
    }
  // The unmarked channels must be equal for the colour to count as pure. An additive 255, 100, 100
  // passes and has its first output set; 255, 100, 50 has a mean of 75, which is 25 away from the
  // 100, so the marks are dropped.
  if (c > 1 && std::fabs(s[first] - sum / float(c)) > 0.1f)
    for (bool& m : marked) m = false;
  std::memmove(out, v, sizeof(float) * size_t(b));
  for (int32_t i = 0; i < k; ++i)
    if (marked[i]) out[i] = p->fill;
}

// Sends a Lab colour through the destination and back and compares the result with the input.
// Colours that return close to where they started pass unchanged.
void cmmNeutralAxisEval(cmmHandle* ctx, const float* in, float* out, void* params) noexcept {
  auto* p = static_cast<cmmNeutralAxisParams*>(params);
  float v[3], r[kMostValues] = {};
  std::memcpy(v, in, sizeof v);
  cmmElementEvaluate(ctx, &p->pipeline, nullptr, 3, v, 3, r);
  // This is the squared distance, so the limit of 64 below stands for a move of 8.
  const float D = (v[0] - r[0]) * (v[0] - r[0]) + (v[1] - r[1]) * (v[1] - r[1]) + (v[2] - r[2]) * (v[2] - r[2]);
  if (D > 64.0f) {
    // Colours the destination moves far are pulled towards the neutral axis, fully from a move of 20 on.
    const float t = std::fmin(1.0f, (D - 64.0f) / 336.0f);
    out[0] = v[0];
    out[1] = v[1] + t * (128.0f - v[1]);
    out[2] = v[2] + t * (128.0f - v[2]);
    return;
  }
  std::memmove(out, v, sizeof v);
}

// The state's pipeline must already deliver the converted values followed by a copy of the source:
// its own four channels, or three Lab values when `variant` is nonzero.
void cmmPipelineAddKPreserve(cmmHandle* ctx, cmmLinkState* state, cmmHandle* destination,
                             const cmmIccHeader* header, int32_t variant) noexcept {
  cmmClearError(ctx);
  if (!state || !header) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  cmmKPreserveParams params{};
  params.a = cmmColorSpaceChannels(ctx, state->firstSpace);
  params.b = cmmColorSpaceChannels(ctx, state->currentSpace);
  params.variant = variant ? CMM_KPRESERVE_LAB_COPY : CMM_KPRESERVE_SOURCE_COPY;
  // The evaluators read four converted values and a four-channel or Lab copy.
  if (params.b != 4 || (!variant && params.a != 4)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  colorimetricPipeline(ctx, destination, header, CMM_SPACE_LAB, &params.pipeline);
  if (cmmFailed(ctx)) return;
  const uint32_t inputs = uint32_t(params.b + (variant ? 3 : params.a));
  // The offset and the handle pointer must name the same field, as the first serves later copies
  // and destruction and the second the release when creation fails.
  appendHolding<1, offsetof(cmmKPreserveParams, pipeline)>(ctx, state, variant ? cmmFunction(cmmKPreserveLabEval) : cmmFunction(cmmKPreserveEval), inputs,
                   uint32_t(params.b), &params, &params.pipeline);
}

void cmmPipelineAddKeepBlack(cmmHandle* ctx, cmmLinkState* state, cmmHandle* destination,
                             const cmmIccHeader* header) noexcept {
  cmmClearError(ctx);
  if (!state || !header) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // Zeroed at the start, because the failure path below releases the model and inverse handles
  // even if they were not created.
  cmmKeepBlackParams params{};
  colorimetricPipeline(ctx, destination, header, CMM_SPACE_LUV, &params.pipeline);
  if (cmmFailed(ctx)) return;
  cmmTargetModelParams settings{};
  settings.spaces[0] = settings.spaces[1] = CMM_SPACE_LUV;
  settings.flags = CMM_TARGET_ALL_INPUTS | CMM_TARGET_PLAIN_DISTANCE;
  // The order matters: the model is built on the pipeline and the inverse on the model. The
  // releases on failure run the other way round.
  cmmTargetModelCreate(ctx, &params.model, &params.pipeline, &settings);
  if (!cmmFailed(ctx)) cmmModelInverseCreate(ctx, &params.inverse, &params.model, 1.0f / 255.0f, 2);
  if (cmmFailed(ctx)) {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, &params.inverse);
    cmmHandleRelease(ctx, &params.model);
    cmmHandleRelease(ctx, &params.pipeline);
    cmmRaise(ctx, code);
    return;
  }
  // The three handles are treated as one array beginning at `model`, so the fields for model,
  // inverse and pipeline must stay adjacent in the parameter struct.
  appendHolding<3, offsetof(cmmKeepBlackParams, model)>(ctx, state, cmmKeepBlackEval, 8, 4, &params, &params.model);
}

void cmmPipelineAddPurePrimaries(cmmHandle* ctx, cmmLinkState* state) noexcept {
  cmmClearError(ctx);
  if (!state) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  cmmPurePrimariesParams params{};
  params.a = cmmColorSpaceChannels(ctx, state->firstSpace);
  params.b = cmmColorSpaceChannels(ctx, state->currentSpace);
  // The evaluator's local array has room for this many values from each side, so larger counts are
  // refused here.
  if (params.a < 1 || params.b < 1 || params.a > kMostValues || params.b > kMostValues) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  params.sourceAdditive = cmmSpaceIsSubtractive(state->firstSpace) ? 0 : 1;
  params.destinationAdditive = cmmSpaceIsSubtractive(state->currentSpace) ? 0 : 1;
  params.differ = params.sourceAdditive != params.destinationAdditive;
  // Full light on an additive destination, no ink on a subtractive one: a source red with no cyan
  // sets R to 255 in RGB and cyan to 0 in CMYK.
  params.fill = params.destinationAdditive ? 255.0f : 0.0f;
  cmmHandle element;
  // The parameters hold no handles, so the element needs no copy or destroy operations of its own.
  cmmFunctionElementCreate(ctx, &element, cmmPurePrimariesEval, uint32_t(params.a + params.b), uint32_t(params.b),
                           int32_t(sizeof params), &params);
  if (cmmFailed(ctx)) return;
  cmmtag::append(ctx, &state->pipeline, &element, 1);
}

// `space` names the space the pipeline currently ends in and is updated to Lab. A value of 0 adds
// no conversion, so the values must then already be Lab.
void cmmPipelineAddNeutralAxis(cmmHandle* ctx, cmmLinkState* state, cmmHandle* destination, uint32_t* space) noexcept {
  cmmClearError(ctx);
  if (!state || !space) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  if (*space != CMM_SPACE_LAB) {
    if (*space) cmmPipelineAddSpaceConversion(ctx, &state->pipeline, 1, *space, CMM_SPACE_LAB);
    if (cmmFailed(ctx)) return;
    *space = CMM_SPACE_LAB;
    if (state->currentSpace) state->currentSpace = CMM_SPACE_LAB;
  }
  // The round trip through the destination, built as a world of its own.
  cmmLinkState trip;
  cmmLinkStateInit(ctx, 3, &trip);
  cmmHandle lab;
  cmmSpaceProfileCreate(ctx, &lab, CMM_SPACE_LAB);
  if (cmmFailed(ctx)) return;
  // The first step takes Lab to the destination and the second brings it back, so the two must be
  // added in this order.
  cmmLinkStateAddStep(ctx, &trip, CMM_INTENT_RELATIVE, 0, &lab, destination);
  if (!cmmFailed(ctx)) cmmLinkStateAddStep(ctx, &trip, CMM_INTENT_RELATIVE, 0, destination, &lab);
  // The outcome is saved before the Lab profile is released, which happens on success and failure
  // alike.
  const bool failed = cmmFailed(ctx);
  const uint32_t code = cmmLastError(ctx);
  cmmHandleRelease(ctx, &lab);
  if (failed) {
    cmmHandleRelease(ctx, &trip.pipeline);
    cmmRaise(ctx, code);
    return;
  }
  // The parameter block takes over the trip's pipeline, and appendHolding releases it if the
  // element cannot be created, so it is not released here.
  cmmNeutralAxisParams params{trip.pipeline};
  appendHolding<1, offsetof(cmmNeutralAxisParams, pipeline)>(ctx, state, cmmNeutralAxisEval, 3, 3, &params, &params.pipeline);
}
