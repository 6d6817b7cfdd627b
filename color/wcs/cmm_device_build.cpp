// The media white element of the device models.
#include "color/wcs/cmm_device_build.h"

#include <cmath>
#include <cstring>

#include "color/cmm_elements.h"
#include "color/wcs/cmm_formulas.h"
#include "color/wcs/cmm_media.h"
#include "color/wcs/cmm_wcs_profile.h"

// Turns WCS measurements and media points into elements appended to a caller's pipeline. The
// virtual device build sorts six samples into a tone curve, a white and three primaries, adapts
// the primaries to D50 with the matrix from cmmAdaptationMatrix, then appends curve and matrix in
// the order the direction needs. The media step appends one function element picked by intent.
// Errors travel in the context, which each builder clears first and tests after each creating
// step.
const float kCmmBradford[18] = {0.8951f,  0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.03676f, 0.0389f, -0.0685f, 1.0296f,
                                0.9870f, -0.1471f, 0.1600f,  0.4323f,  0.5184f, 0.0493f,  -0.0085f, 0.0400f, 0.9685f};

// Copies the input to locals before writing, so in and out may be the same array. With white X
// 110, Y 120 and black X 10, Y 12, an X of 60 gives 0.9642 * (50 * 120 + 50 * 12) / 100 = 63.6.
// Nothing is clamped: values beyond white or black extrapolate along the same line.
void cmmMediaWhiteBlackMap(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const float* p = static_cast<const float*>(params);
  const float X = in[0], Y = in[1], Z = in[2];
  const float wx = p[0], wy = p[1], wz = p[2], kx = p[3], ky = p[4], kz = p[5];
  out[0] = wx != kx ? 0.9642f * ((X - kx) * wy + (wx - X) * ky) / (wx - kx) : X;
  out[1] = Y;
  out[2] = wz != kz ? 0.8249f * ((Z - kz) * wy + (wz - Z) * ky) / (wz - kz) : Z;
}

void cmmMediaAdaptationAdd(cmmHandle* ctx, cmmHandle* pipeline, int32_t intent, const float* mediaPoints) noexcept {
  cmmClearError(ctx);
  // Tested before the arguments, so intent 3 succeeds even with null media points.
  if (intent == 3) return;
  if (!mediaPoints || !pipeline || pipeline->tag != CMM_OBJ_PIPELINE || !pipeline->payload) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  cmmHandle element{};
  cmmFunctionElementCreate(ctx, &element, intent == 0 ? cmmMediaWhiteBlackMap : cmmMediaWhiteScale, 3, 3,
                           6 * int32_t(sizeof(float)), mediaPoints);
  if (cmmFailed(ctx)) return;
  cmmPipelineInsert(ctx, pipeline, -1, 0, 1, &element);
  if (cmmFailed(ctx)) {
    // The insertion's code is saved and raised again, so the caller sees it whatever the release
    // does to the context.
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, &element);
    cmmRaise(ctx, code);
  }
}

// Computes inverse * diagonal * forward: both whites go to cone responses, and each cone is scaled
// by destination over source. Responses of 100 and 110 scale that cone by 1.1.
void cmmAdaptationMatrix(cmmHandle* ctx, const float* sourceWhite, const float* destinationWhite,
                         const float* bradfordBlock, cmmHandle* matrix) noexcept {
  cmmClearError(ctx);
  const float* b = bradfordBlock ? bradfordBlock : kCmmBradford;
  double rs[3], rd[3];
  for (int r = 0; r < 3; ++r) {
    rs[r] = rd[r] = 0;
    for (int c = 0; c < 3; ++c) {
      rs[r] += double(b[r * 3 + c]) * sourceWhite[c];
      rd[r] += double(b[r * 3 + c]) * destinationWhite[c];
    }
  }
  float m[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      // b[9...] is the inverse half of the block. A source response of exactly 0 keeps its cone
      // unscaled instead of dividing by zero.
      for (int k = 0; k < 3; ++k) s += double(b[9 + r * 3 + k]) * (rs[k] != 0 ? rd[k] / rs[k] : 1) * b[k * 3 + c];
      m[r * 3 + c] = float(s);
    }
  const cmmBuffer coefficients{3, 3, CMM_TYPE_FLOAT32, 0, m};
  cmmMatrixElementCreate(ctx, matrix, 3, 3, &coefficients);
}

void cmmVirtualCurveForward(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const auto* t = static_cast<const ToneCurveParams*>(params);
  for (int c = 0; c < 3; ++c) {
    const float x = in[c] / 255;
    // An x equal to the transition takes the power branch. With gamma 2, gain 1, offset 0 and
    // transition 0, 127.5 becomes 255 * 0.25 = 63.75.
    out[c] = t->transition > x ? 255 * x * t->linearGain : 255 * std::pow(x * t->gain + t->offset, t->gamma);
  }
}

void cmmVirtualCurveInverse(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const auto* t = static_cast<const ToneCurveParams*>(params);
  for (int c = 0; c < 3; ++c) {
    const float x = in[c] / 255;
    // Here the transition must be on the linear-light side, as cmmVirtualModelBuild converts it.
    // With the same gamma 2 curve, 63.75 returns to 127.5.
    out[c] = t->transition > x ? 255 * x / t->linearGain : 255 * (std::pow(x, 1 / t->gamma) - t->offset) / t->gain;
  }
}

void cmmVirtualModelBuild(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* model, int32_t direction) noexcept {
  cmmClearError(ctx);
  cmmWcsProfile* p = cmmWcsProfileOf(model);
  cmmHandle* measurements = p ? &p->device.measurements : nullptr;
  const cmmBuffer* in = cmmElementBuffer(ctx, measurements, 0);
  const cmmBuffer* out = cmmElementBuffer(ctx, measurements, 1);
  if (!in || !out || !pipeline || pipeline->tag != CMM_OBJ_PIPELINE || !pipeline->payload || in->count != 6 ||
      out->count != 6 || in->channels != 3 || out->channels != 3 || in->encoding != CMM_TYPE_FLOAT32 ||
      out->encoding != CMM_TYPE_FLOAT32) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // A document without a tone sample gets the identity curve, one without a white D50.
  ToneCurveParams tone{1, 0, 1, 1, 0};
  // A primary missing from the samples leaves its matrix column zero.
  float primaries[3][3] = {}, white[3];
  std::memcpy(white, kCmmD50, sizeof white);
  for (int32_t s = 0; s < 6; ++s) {
    const float* d = static_cast<const float*>(in->data) + s * 3;
    const float* m = static_cast<const float*>(out->data) + s * 3;
    // A first device value of -1 marks the tone sample: its other device values are gamma and
    // offset, its measurements gain, linear gain and transition. The transition is divided by 255
    // because the curves compare it with v / 255.
    if (d[0] == -1) {
      tone = {d[1], d[2], m[0], m[1], m[2] / 255};
      continue;
    }
    // The comparisons are exact, so samples such as black or a mid grey match no case and are
    // skipped. If a colour occurs twice, the later sample wins.
    const bool full[3] = {d[0] == 255, d[1] == 255, d[2] == 255}, zero[3] = {d[0] == 0, d[1] == 0, d[2] == 0};
    if (full[0] && full[1] && full[2]) {
      std::memcpy(white, m, sizeof white);
      continue;
    }
    // The modulo picks the other two channels: for c = 1 it tests 2 and 0, so only (0, 255, 0)
    // fills the second primary.
    for (int c = 0; c < 3; ++c)
      if (full[c] && zero[(c + 1) % 3] && zero[(c + 2) % 3])
        for (int k = 0; k < 3; ++k) primaries[c][k] = m[k] * 2 / 255;
  }
  cmmHandle matrix{}, curve{};
  cmmAdaptationMatrix(ctx, white, kCmmD50, nullptr, &matrix);
  if (cmmFailed(ctx)) return;
  float* coefficients = static_cast<float*>(cmmMatrixElementTable(ctx, &matrix)->data);
  // Built apart because the adaptation coefficients are still being read; they are overwritten in
  // place only when all three primaries are done.
  float adapted[3][3];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      adapted[c][r] = coefficients[r * 3] * primaries[c][0] + coefficients[r * 3 + 1] * primaries[c][1] +
                      coefficients[r * 3 + 2] * primaries[c][2];
  // The primaries become the matrix's columns.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) coefficients[r * 3 + c] = adapted[c][r];
  // Both handles start zeroed, so this can run before the curve exists.
  auto release = [&]() {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, &matrix);
    cmmHandleRelease(ctx, &curve);
    cmmRaise(ctx, code);
  };
  if (direction == 1) {
    cmmFunctionElementCreate(ctx, &curve, cmmVirtualCurveForward, 3, 3, int32_t(sizeof tone), &tone);
    if (cmmFailed(ctx)) return release();
    cmmHandle both[2] = {curve, matrix};
    cmmPipelineInsert(ctx, pipeline, -1, 0, 2, both);
  } else {
    cmmMatrixElementInvert(ctx, &matrix);
    if (cmmFailed(ctx)) return release();
    // Moves the transition to the curve's output side before tone is handed to the inverse
    // element: with gamma 2, gain 1 and offset 0, 0.25 becomes 0.0625.
    tone.transition = std::pow(tone.transition * tone.gain + tone.offset, tone.gamma);
    cmmFunctionElementCreate(ctx, &curve, cmmVirtualCurveInverse, 3, 3, int32_t(sizeof tone), &tone);
    if (cmmFailed(ctx)) return release();
    cmmHandle both[2] = {matrix, curve};
    cmmPipelineInsert(ctx, pipeline, -1, 0, 2, both);
  }
  if (cmmFailed(ctx)) release();
}
