// The three-channel printer model and the pieces the other printer models share.
#include "color/wcs/cmm_printer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "color/cmm_elements.h"
#include "color/cmm_fit.h"
#include "color/cmm_fit_samples.h"
#include "color/cmm_gamut.h"
#include "color/cmm_spaces.h"
#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_device_build.h"
#include "color/wcs/cmm_formulas.h"
#include "color/wcs/cmm_printer_cmyk.h"
#include "color/wcs/cmm_printer_ncolor.h"
#include "color/wcs/cmm_wcs_profile.h"

namespace {

constexpr int32_t kMaxLevels = 64;  // per channel, 0 and 255 included
constexpr uint32_t kInverseMeshSteps = 32;

// The two header slots are pointers into the payload, so they have to be set again whenever the
// payload sits at a new address. The function's own address also marks a transform as this kind of
// model.
void rgbRebase(cmmHandle*, cmmHandle* h) {
  auto* m = static_cast<cmmRgbModel*>(h->payload);
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &m->ops;
  slots[CMM_SLOT_ELEMENT] = &m->element;
}

// Other models share the transform tag, so the rebase function decides. The size is checked first,
// before a payload that might be smaller is read as this struct.
cmmRgbModel* rgbOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_TRANSFORM || !h->payload || h->size < sizeof(cmmRgbModel)) return nullptr;
  auto* m = static_cast<cmmRgbModel*>(h->payload);
  return m->ops.rebase == rgbRebase ? m : nullptr;
}

// Borrowed pointers to the two sides of a sample set, with row access by each side's own channel
// count. It owns nothing and has to be fetched again to look at another set.
struct SampleView {
  cmmBuffer* in;
  cmmBuffer* out;
  float* device(int32_t s) const { return static_cast<float*>(in->data) + ptrdiff_t(s) * in->channels; }
  float* xyz(int32_t s) const { return static_cast<float*>(out->data) + ptrdiff_t(s) * out->channels; }
};

// On success the two sides have equal counts, float data, three output channels and at least
// minInputs device channels, which the loops below rely on without checking again.
bool viewOf(cmmHandle* ctx, cmmHandle* samples, SampleView* v, int32_t minInputs = 3) {
  if (!samples || samples->tag != CMM_OBJ_NEAREST || !samples->payload) return false;
  v->in = cmmElementBuffer(ctx, samples, 0);
  v->out = cmmElementBuffer(ctx, samples, 1);
  return v->in && v->out && v->in->channels >= minInputs && v->out->channels == 3 &&
         v->in->encoding == CMM_TYPE_FLOAT32 && v->out->encoding == CMM_TYPE_FLOAT32 && v->in->count == v->out->count;
}

// Squared distance from the neutral axis, which lies at 128 in the encoded a and b. An a of 134
// and a b of 136 give 36 + 64 = 100, just at the limit used for neutrals below.
float chroma2(const float* jab) {
  const float a = jab[1] - 128, b = jab[2] - 128;
  return a * a + b * b;
}

// Moves a sample's colour to lightness J, keeping its a and b.
void setLightness(cmmHandle* ctx, float* xyz, const float* jab, float J) {
  const float moved[3] = {J, jab[1], jab[2]};
  cmmCam02Inverse(ctx, moved, xyz, nullptr);
}

}  // namespace

// Scales the three channels by one factor, keeping their ratios. b is the total ink this mixture
// would have with its largest channel at 255; if that fits the limit nothing changes. For (255,
// 255, 255) and a limit of 510, b = 765, h = 2/3 and t = 1, where the factor is exactly h: 170
// each, 510 in all. For the same mixture at very small t the factor is about 1.01, so light tones
// hardly move. in and out may be the same array.
void cmmInkLimitApply(double limit, const float* in, float* out) noexcept {
  double m = 0, sum = 0;
  for (int k = 0; k < 3; ++k) {
    m = std::max(m, double(in[k]));
    sum += in[k];
  }
  for (int k = 0; k < 3; ++k) out[k] = in[k];
  // Without any ink there is no ratio to keep, and the divisions by m below would fail.
  if (!(m > 0)) return;
  const double b = sum * 255 / m;
  if (limit >= b) return;
  double h = limit / b;
  // At h = 0.5 the exponent e would be 0 and 1/e infinite, so a narrow band around it is moved to
  // 0.5001, where e = 0.0002. The undo step uses the same replacement to stay its inverse.
  if (std::fabs(h - 0.5) < 0.001) h = 0.5001;
  const double q = h * h / 2, e = 2 * h - 1, t = m / 255;
  const double f = (1 - std::pow(1 - (1 - std::pow(q, e)) * t, 1 / e)) * (h / t) / (1 - q);
  for (int k = 0; k < 3; ++k) out[k] = float(in[k] * f);
}

// Inverse of the limiting. Because that kept the channel ratios, limit × t / s gives the same h
// again. With a limit of 510, (170, 170, 170) has s = 510 and t = 2/3, so h = 2/3; the factor
// comes to 1.5 and restores 255.
void cmmInkLimitUndo(double limit, const float* in, float* out) noexcept {
  double v[3], m = 0, s = 0;
  for (int k = 0; k < 3; ++k) {
    v[k] = in[k];
    m = std::max(m, v[k]);
    s += v[k];
  }
  for (int k = 0; k < 3; ++k) out[k] = in[k];
  if (!(m > 0)) return;
  // Limiting does not yield a total above the limit, so such input is first scaled down to it in
  // proportion.
  if (s > limit) {
    for (double& x : v) x *= limit / s;
    m *= limit / s;
    s = limit;
  }
  const double t = m / 255;
  // The same condition as b <= limit when limiting: this mixture was never changed, so it is
  // returned as it is.
  if (!(s > limit * t)) {
    for (int k = 0; k < 3; ++k) out[k] = float(v[k]);
    return;
  }
  double h = limit * t / s;
  if (std::fabs(h - 0.5) < 0.001) h = 0.5001;
  const double q = h * h / 2, e = 2 * h - 1;
  const double f = (1 - std::pow(1 - t * (1 - q) / h, e)) / (1 - std::pow(q, e)) / t;
  for (int k = 0; k < 3; ++k) out[k] = float(v[k] * f);
}

// Converts XYZ to linear RGB, clamps each channel and converts back, so colours inside the cube
// return almost unchanged. The clamp works on doubled values, hence the final 0.5: 300 becomes 255
// and then 127.5. The rows of kToXyz sum to 0.9642, 1 and 0.8249, the D50 white.
void cmmWideGamutClip(cmmHandle*, const float* in, float* out, void*) noexcept {
  static constexpr double kToRgb[3][3] = {{1.462495, -0.1844955, -0.2735388},
                                          {-0.5228805, 1.447904, 0.06819909},
                                          {0.03460189, -0.09581579, 1.287978}};
  static constexpr double kToXyz[3][3] = {{0.7164, 0.101, 0.1468}, {0.258713, 0.724716, 0.016571}, {0, 0.0512, 0.7737}};
  double rgb[3];
  for (int r = 0; r < 3; ++r) {
    double v = 2 * (kToRgb[r][0] * in[0] + kToRgb[r][1] * in[1] + kToRgb[r][2] * in[2]);
    // Written as a negated comparison so that NaN also becomes 0.
    if (!(v > 0)) v = 0;
    if (v > 255) v = 255;
    rgb[r] = 0.5 * v;
  }
  for (int r = 0; r < 3; ++r) out[r] = float(kToXyz[r][0] * rgb[0] + kToXyz[r][1] * rgb[1] + kToXyz[r][2] * rgb[2]);
}

void cmmSamplesTransform(cmmHandle* samples, cmmHandle* ctx, cmmHandle* element) noexcept {
  SampleView v;
  if (!viewOf(ctx, samples, &v)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // Rewrites the first three device values of each row in place; further channels and the XYZ side
  // stay as they are.
  for (int32_t s = 0; s < v.in->count; ++s) cmmElementEvaluate(ctx, element, nullptr, 3, v.device(s), 3, v.device(s));
}

// Picks the samples whose fourth channel lies at the given level and keeps their first three
// channels with the XYZ. Sets of three channels have no level to choose by and are cloned whole.
void cmmSamplesAtBlack(cmmHandle* ctx, cmmHandle* samples, float blackLevel, cmmHandle* out) noexcept {
  cmmClearError(ctx);
  SampleView v;
  if (!viewOf(ctx, samples, &v)) {
    cmmHandleInit(ctx, out, CMM_OBJ_NEAREST);
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  if (v.in->channels <= 3) {
    cmmHandleInit(ctx, out, CMM_OBJ_NEAREST);
    cmmHandleClone(ctx, samples, out);
    return;
  }
  int32_t count = 0;
  // Within 0.1 of the level, the boundary included (a level read from a document as 10.1 is 0.1 off
  // only up to single-precision rounding).
  auto atLevel = [&](int32_t s) { return std::fabs(double(v.device(s)[3]) - blackLevel) <= 0.1 + 1e-5; };
  // Counting comes first because the new set is created at its final size; the copy loop uses the
  // same test, so it fills exactly that many rows.
  for (int32_t s = 0; s < v.in->count; ++s) count += atLevel(s);
  cmmNearestElementCreate(ctx, out, 3, 3, count, 0, nullptr, nullptr);
  if (cmmFailed(ctx)) return;
  SampleView o;
  viewOf(ctx, out, &o);
  for (int32_t s = 0, at = 0; s < v.in->count; ++s) {
    if (!atLevel(s)) continue;
    std::memcpy(o.device(at), v.device(s), 3 * sizeof(float));
    std::memcpy(o.xyz(at), v.xyz(s), 3 * sizeof(float));
    ++at;
  }
}

// Finds the media's white and black, lifts or lowers samples lying beyond them, then rescales X
// and Z so that both ends have D50's proportions. The edits go to out, which may be samples itself
// for work in place. The returned points are read before the X and Z rescaling.
void cmmSampleWhiteBlack(cmmHandle* ctx, cmmHandle* samples, cmmHandle* out, float* white, float* black) noexcept {
  cmmClearError(ctx);
  SampleView v;
  // Any number of colorants: the N-colour printers of one and two colorants search their media too.
  if (!viewOf(ctx, samples, &v, 1) || !white || !black) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  if (out != samples) {
    cmmHandleInit(ctx, out, CMM_OBJ_NEAREST);
    cmmHandleClone(ctx, samples, out);
    if (cmmFailed(ctx)) return;
    // From here the view has to be on the clone; otherwise the edits below would change the
    // caller's samples.
    viewOf(ctx, out, &v, 1);
  }
  const int32_t S = v.in->count, channels = v.in->channels;
  float jab[3];
  auto appearance = [&](int32_t s, float* r) { cmmCam02Forward(ctx, v.xyz(s), r, nullptr); };
  int32_t darkest = -1, lightest = -1, full = -1, empty = -1, neutralBlack = -1, neutralWhite = -1;
  float darkJ = 255, lightJ = 0, nBlackJ = 255, nWhiteJ = 0, maxC2 = 0;
  for (int32_t s = 0; s < S; ++s) {
    appearance(s, jab);
    const float J = jab[0], c2 = chroma2(jab);
    if (J < darkJ) {
      darkJ = J;
      darkest = s;
    } else if (J > lightJ) {
      lightJ = J;
      lightest = s;
    }
    bool allFull = true, allEmpty = true;
    for (int32_t k = 0; k < channels; ++k) {
      allFull &= v.device(s)[k] >= 254.99f;
      allEmpty &= v.device(s)[k] <= 0.01f;
    }
    if (allFull) full = s;
    if (allEmpty) empty = s;
    maxC2 = std::max(maxC2, c2);
    // A chroma of up to 10 counts as neutral, compared as a square to save the root.
    if (c2 <= 100) {
      if (J < nBlackJ) {
        nBlackJ = J;
        neutralBlack = s;
      } else if (J > nWhiteJ) {
        nWhiteJ = J;
        neutralWhite = s;
      }
    }
  }
  float fullJab[3] = {0, 128, 128}, emptyJab[3] = {0, 128, 128};
  if (full >= 0) appearance(full, fullJab);
  if (empty >= 0) appearance(empty, emptyJab);
  // Full drive is the darkest patch on a subtractive device and the lightest on an additive one.
  // Comparing the two measured patches settles which end is which without being told.
  const bool emptyLight = emptyJab[0] >= fullJab[0];
  const int32_t light = emptyLight ? empty : full, dark = emptyLight ? full : empty;
  int32_t blackSample = neutralBlack, whiteSample = neutralWhite;
  // The extremes are pulled just past the neutral ends only when there is a neutral end to compare
  // with: against the start values (255 and 0) a chart without neutrals would have its darkest
  // patch rewritten as nearly white and its lightest as nearly black.
  if (dark >= 0 && dark != neutralBlack && neutralBlack >= 0) {
    appearance(dark, jab);
    if (jab[0] < nBlackJ + 10) {
      setLightness(ctx, v.xyz(dark), jab, nBlackJ - 1);
      blackSample = dark;
    }
  }
  if (light >= 0 && light != neutralWhite && neutralWhite >= 0) {
    appearance(light, jab);
    if (jab[0] > nWhiteJ - 10) {
      setLightness(ctx, v.xyz(light), jab, nWhiteJ + 1);
      whiteSample = light;
    }
  }
  // A coloured patch more than 20 darker than the neutral black takes over as black: 45 against 20
  // switches, 35 against 20 does not. Without any neutral the start value 255 normally lets the
  // darkest patch win here.
  if (nBlackJ - darkJ > 20 && darkest >= 0) {
    nBlackJ = darkJ;
    blackSample = darkest;
  }
  if (lightJ - nWhiteJ > 20 && lightest >= 0) {
    nWhiteJ = lightJ;
    whiteSample = lightest;
  }
  // With no candidate for one of the ends, for instance in an empty set, D50 and zero are reported
  // and the X and Z rescaling is skipped.
  if (blackSample < 0 || whiteSample < 0) {
    std::memcpy(white, kCmmD50, 3 * sizeof(float));
    black[0] = black[1] = black[2] = 0;
    return;
  }
  if (darkJ < nBlackJ || lightJ > nWhiteJ) {
    for (int32_t s = 0; s < S; ++s) {
      appearance(s, jab);
      // The most colourful sample, as measured before any move, gets a share of 1 and a pure
      // neutral 0; the test avoids dividing by zero in a chart of pure neutrals.
      const float share = maxC2 > 0 ? chroma2(jab) / maxC2 : 0;
      // Folds what is darker than the black back above it. With black at 30 and the darkest sample
      // at 20, samples below 40 are set between 30 for neutrals and 40 for the most colourful. The
      // white end mirrors this: white 90 and lightest 95 put samples above 85 between 90 and 85.
      if (jab[0] < 2 * nBlackJ - darkJ)
        setLightness(ctx, v.xyz(s), jab, nBlackJ + (nBlackJ - darkJ) * share);
      else if (jab[0] > 2 * nWhiteJ - lightJ)
        setLightness(ctx, v.xyz(s), jab, nWhiteJ + (nWhiteJ - lightJ) * share);
    }
  }
  // Read here and not earlier, because the steps above may have moved these very samples.
  std::memcpy(white, v.xyz(whiteSample), 3 * sizeof(float));
  std::memcpy(black, v.xyz(blackSample), 3 * sizeof(float));
  const float xw = white[0], yw = white[1], zw = white[2], xb = black[0], yb = black[1], zb = black[2];
  // A white and black of one X or Z leave nothing to interpolate between: the samples stay.
  if (xw == xb || zw == zb) return;
  for (int32_t s = 0; s < S; ++s) {
    float* m = v.xyz(s);
    // Linear in X between the two ends: at the white's X the result is yw / 127.5 × D50's X, at
    // the black's X it is yb / 127.5 × D50's X. Z follows the same rule and Y is not touched.
    m[0] = (yb / 127.5f * (xw - m[0]) + yw / 127.5f * (m[0] - xb)) * kCmmD50[0] / (xw - xb);
    m[2] = (yb / 127.5f * (zw - m[2]) + yw / 127.5f * (m[2] - zb)) * kCmmD50[2] / (zw - zb);
  }
}

// Derives the table grid from the chart itself. It gathers the levels used in patches that mix at
// least two colorants, keeps those common to all three channels, and adds midpoints until there
// are a power of two plus one. Grid nodes then fall on measured levels, with the midpoints filling
// in between.
void cmmGridCurvesBuild(cmmHandle* ctx, cmmHandle* samples, cmmHandle* curves, int32_t subtractive) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, curves, CMM_OBJ_CURVES);
  SampleView v;
  if (!viewOf(ctx, samples, &v)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  float levels[3][kMaxLevels];
  int32_t counts[3] = {1, 1, 1};
  bool seen[3][256] = {};
  for (int j = 0; j < 3; ++j) {
    levels[j][0] = 0;
    // 0 and 255 are marked in advance: they are never collected a second time and always pass the
    // test for common levels. 255 itself is appended after the collection.
    seen[j][0] = seen[j][255] = true;
  }
  for (int32_t s = 0; s < v.in->count; ++s) {
    const float* d = v.device(s);
    for (int j = 0; j < 3; ++j) {
      const float x = d[j], o1 = d[(j + 1) % 3], o2 = d[(j + 2) % 3];
      const bool mixed = subtractive ? x > 0.1f && (o1 > 0.1f || o2 > 0.1f)
                                     : x < 254.9f && (o1 < 254.9f || o2 < 254.9f);
      // The range test also rejects NaN and guards the index into seen, which has room for rounded
      // values from 0 to 255.
      if (!mixed || !(x >= 0 && x <= 255)) continue;
      const int32_t rounded = int32_t(x + 0.5f);
      // Levels that round to the same integer count as one, represented by the first met: after
      // 63.8, a 64.2 is skipped.
      if (seen[j][rounded]) continue;
      seen[j][rounded] = true;
      // Room for 255 after the levels.
      if (counts[j] >= kMaxLevels - 1) {
        cmmRaise(ctx, CMM_ERR_FAILED);
        return;
      }
      float* list = levels[j];
      int32_t at = counts[j]++;
      // Insertion sort: larger levels move up one place, so the list stays ascending and its
      // leading 0 stays first.
      while (at > 0 && list[at - 1] > x) {
        list[at] = list[at - 1];
        --at;
      }
      list[at] = x;
    }
  }
  float kept[kMaxLevels * 2];
  int32_t count = 0;
  levels[0][counts[0]++] = 255;
  // The values come from the first channel; the other two just have to have seen the same rounded
  // level.
  for (int32_t i = 0; i < counts[0]; ++i) {
    const int32_t rounded = int32_t(levels[0][i] + 0.5f);
    if (seen[1][rounded] && seen[2][rounded]) kept[count++] = levels[0][i];
  }
  // Finds the smallest n of the form 2^k + 1, from 3 up, that holds all kept levels: 5 levels give
  // n = 5, 6 levels give n = 9. count is at least 2 because 0 and 255 always remain.
  int32_t w = 1;
  while (w * 2 <= count) w *= 2;
  if (w + 1 < count) w *= 2;
  const int32_t n = w + 1;
  float grid[kMaxLevels * 2];
  int32_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    grid[at++] = kept[i];
    // The missing n - count nodes are midpoints of the lowest intervals. Levels 0, 51, 102, 153,
    // 204, 255 need three more and get 25.5, 76.5 and 127.5.
    if (i < n - count && i + 1 < count) grid[at++] = (kept[i] + kept[i + 1]) / 2;
  }
  float table[3 * kMaxLevels * 2];
  for (int32_t r = 0; r < n; ++r)
    for (int j = 0; j < 3; ++j) table[r * 3 + j] = grid[r];
  cmmBuffer buffer{3, n, CMM_TYPE_FLOAT32, 0, table};
  cmmCurveSetCreate(ctx, curves, 3, n, CMM_CURVE_INVERSE_LINEAR, &buffer);
}

void cmmRgbModelDestroy(cmmHandle* ctx, cmmHandle* model) noexcept {
  auto* m = static_cast<cmmRgbModel*>(model->payload);
  cmmHandleRelease(ctx, &m->curves);
  cmmHandleRelease(ctx, &m->table);
  cmmHandleRelease(ctx, &m->boundary);
}

void cmmRgbModelCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) noexcept {
  auto* from = static_cast<cmmRgbModel*>(source->payload);
  auto* to = static_cast<cmmRgbModel*>(copy->payload);
  // The bytes copied alias the source's handles: start the copy's afresh.
  cmmHandleInit(ctx, &to->curves, 0);
  cmmHandleInit(ctx, &to->table, 0);
  cmmHandleInit(ctx, &to->boundary, 0);
  for (auto field : {&cmmRgbModel::curves, &cmmRgbModel::table, &cmmRgbModel::boundary}) {
    // A model built without mesh steps has no boundary, so that field stays empty in the copy. If
    // a clone fails, the fields after it are already initialised.
    if (!(from->*field).alloc) continue;
    cmmHandleClone(ctx, &(from->*field), &(to->*field));
    if (cmmFailed(ctx)) return;
  }
}

// Returns a pointer into the model's payload, not a copy, so it must not be used beyond the life
// of that payload.
float* cmmPrinterModelWhiteBlack(cmmHandle*, cmmHandle* model) noexcept {
  if (cmmCmykModel* cmyk = cmmCmykModelOf(model)) return cmyk->white;
  cmmRgbModel* m = rgbOf(model);
  return m ? m->white : nullptr;
}

// Device values go through the curves to the positions the table was fitted at, then through the
// table to XYZ. Channels the caller does not supply count as 0.
void cmmRgbModelEvalForward(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount, const float* in,
                            uint32_t outCount, float* out) noexcept {
  cmmRgbModel* m = rgbOf(model);
  if (!m || !in || !out) return;
  float v[3], xyz[3] = {0, 0, 0};
  for (uint32_t k = 0; k < 3; ++k) v[k] = k < inCount ? in[k] : 0.0f;
  // Device values that were ink limited on their way out are undone first; a caller that samples the
  // device space itself passes a non-zero argument.
  if (!pass) cmmInkLimitUndo(m->inkLimit, v, v);
  cmmElementEvaluate(ctx, &m->curves, nullptr, 3, v, 3, v);
  cmmElementEvaluate(ctx, &m->table, nullptr, 3, v, 3, xyz);
  for (uint32_t k = 0; k < 3 && k < outCount; ++k) out[k] = xyz[k];
}

// The boundary search proposes device values as if ink were unlimited; the limit is then applied
// to its result.
void cmmRgbModelEvalInverse(cmmHandle* ctx, cmmHandle* model, void*, uint32_t inCount, const float* in,
                            uint32_t outCount, float* out) noexcept {
  cmmRgbModel* m = rgbOf(model);
  if (!m || !in || !out) return;
  float device[3] = {0, 0, 0};
  cmmElementEvaluate(ctx, &m->boundary, nullptr, inCount, in, 3, device);
  cmmInkLimitApply(m->inkLimit, device, device);
  for (uint32_t k = 0; k < 3 && k < outCount; ++k) out[k] = device[k];
}

void cmmRgbModelEvalInverseDirect(cmmHandle* ctx, cmmHandle* model, void*, uint32_t inCount, const float* in,
                                  uint32_t outCount, float* out) noexcept {
  cmmRgbModel* m = rgbOf(model);
  if (!m) return;
  cmmElementEvaluate(ctx, &m->boundary, nullptr, inCount, in, outCount, out);
}

// Builds the forward model and, for a non-zero meshSteps, also the boundary that the inverse
// searches. The curves come from the chart's raw levels, and the samples must pass through those
// same curves before the table is fitted, as evaluation takes the same path.
void cmmRgbPrinterModelCreate(cmmHandle* ctx, cmmHandle* samples, cmmHandle* model, int32_t, float blackLevel,
                              double totalInk, int32_t subtractive, uint32_t meshSteps) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, model, CMM_OBJ_TRANSFORM);
  SampleView v;
  if (!viewOf(ctx, samples, &v)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  cmmHandle working{}, modelCopy{}, clip{}, gamutModel{};
  auto fail = [&]() {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, &working);
    cmmHandleRelease(ctx, &modelCopy);
    cmmHandleRelease(ctx, &clip);
    cmmHandleRelease(ctx, &gamutModel);
    cmmHandleRelease(ctx, model);
    cmmHandleInit(ctx, model, CMM_OBJ_TRANSFORM);
    cmmRaise(ctx, code ? code : CMM_ERR_FAILED);
  };
  auto* m = static_cast<cmmRgbModel*>(cmmHandleAlloc(ctx, model, sizeof(cmmRgbModel)));
  if (!m) return fail();
  // The functions are installed before the first step that can fail, so that releasing the model
  // from the failure path finds its destroy function.
  m->ops.destroy = cmmRgbModelDestroy;
  m->ops.copy = cmmRgbModelCopy;
  m->ops.rebase = rgbRebase;
  rgbRebase(ctx, model);
  if (v.in->channels > 3)
    cmmSamplesAtBlack(ctx, samples, blackLevel, &working);
  else
    cmmSampleWhiteBlack(ctx, samples, &working, m->white, m->black);
  if (cmmFailed(ctx)) return fail();
  cmmGridCurvesBuild(ctx, &working, &m->curves, subtractive);
  if (cmmFailed(ctx)) return fail();
  m->element = {3, 3, cmmRgbModelEvalForward, nullptr, nullptr};
  // The ink left for the three colorants once black has taken its part: a total of 600 at black
  // level 200 leaves 400.
  m->inkLimit = totalInk - double(blackLevel);
  cmmSamplesTransform(&working, ctx, &m->curves);
  if (cmmFailed(ctx)) return fail();
  // One table node per curve level in each direction, so the fit has its nodes where the chart has
  // patches.
  const uint32_t n = uint32_t(cmmCurveSetTable(ctx, &m->curves)->count), grid[3] = {n, n, n};
  cmmFitTableCreate(ctx, &m->table, 3, 3, grid, CMM_FIT_MULTILINEAR, nullptr, nullptr);
  if (cmmFailed(ctx)) return fail();
  cmmFitTableFitSamples(ctx, &m->table, cmmElementBuffer(ctx, &working, 0), cmmElementBuffer(ctx, &working, 1));
  if (cmmFailed(ctx)) return fail();
  if (meshSteps != 0) {
    if (n > 4) {
      cmmFitTableSmooth(ctx, &m->table);
      if (cmmFailed(ctx)) return fail();
    }
    // Device values to Jab through the forward model, with predictions outside a wide-gamut RGB
    // cube clipped to it.
    cmmHandleClone(ctx, model, &modelCopy);
    if (cmmFailed(ctx)) return fail();
    cmmFunctionElementCreate(ctx, &clip, cmmWideGamutClip, 3, 3, 0, nullptr);
    if (cmmFailed(ctx)) return fail();
    cmmHandle chain[2] = {modelCopy, clip};
    cmmPipelineCreate(ctx, &gamutModel, 0, 0, 2, chain);
    if (cmmFailed(ctx)) return fail();
    // Empties the local handles so that a later failure does not release the two elements through
    // them and again through the pipeline.
    cmmHandleInit(ctx, &modelCopy, 0);  // the pipeline holds them now
    cmmHandleInit(ctx, &clip, 0);
    cmmPipelineAddSpaceConversion(ctx, &gamutModel, 1, CMM_SPACE_XYZ, CMM_SPACE_JAB);
    if (cmmFailed(ctx)) return fail();
    cmmGamutBoundaryBuild(ctx, &m->boundary, &gamutModel, meshSteps);
    if (cmmFailed(ctx)) return fail();
  }
  cmmHandleRelease(ctx, &working);
  cmmHandleRelease(ctx, &gamutModel);
}

// Switches the evaluation function alone; the data for both directions stays in the model. It
// needs the boundary, so the model must have been created with a non-zero meshSteps.
void cmmRgbPrinterModelSetInverse(cmmHandle* ctx, cmmHandle* model, int32_t) noexcept {
  cmmClearError(ctx);
  cmmRgbModel* m = rgbOf(model);
  if (!m || !m->boundary.alloc) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // 765 is 3 × 255, the most ink three channels can carry. From there on limiting would return its
  // input unchanged, so the direct variant skips it.
  m->element.evaluate = m->inkLimit < 765 ? cmmRgbModelEvalInverse : cmmRgbModelEvalInverseDirect;
}

// Direction 1 appends the inverted linearisation, the forward model and, for RGB and CMYK, the
// media adaptation. Other directions append the inverse model and then the linearisation as
// stored, so the two directions mirror each other. Elements appended before a later failure stay
// in the pipeline.
void cmmPrinterModelBuild(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* profile, int32_t direction,
                          int32_t intent) noexcept {
  cmmClearError(ctx);
  cmmWcsProfile* p = cmmWcsProfileOf(profile);
  if (!p || p->kind != CMM_WCS_DEVICE_MODEL || !pipeline || pipeline->tag != CMM_OBJ_PIPELINE ||
      !pipeline->payload) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const cmmWcsDevice* device = &p->device;
  cmmHandle* samples = &p->device.measurements;
  cmmHandle* lin = &p->device.linearisation;
  const bool curves = lin->alloc != nullptr;
  // Takes over the element either way: on success it belongs to the pipeline, on failure it is
  // released here with the error kept.
  auto append = [&](cmmHandle* element) {
    cmmPipelineInsert(ctx, pipeline, -1, 0, 1, element);
    if (cmmFailed(ctx)) {
      const uint32_t code = cmmLastError(ctx);
      cmmHandleRelease(ctx, element);
      cmmRaise(ctx, code);
      return false;
    }
    return true;
  };
  auto linearisation = [&](bool inverted) {
    // Works on a clone, so inverting does not alter the curves held by the profile.
    cmmHandle copy{};
    cmmHandleClone(ctx, lin, &copy);
    if (cmmFailed(ctx)) return false;
    if (inverted) cmmCurveSetInvert(ctx, &copy);
    return append(&copy);
  };
  const uint32_t kind = device->deviceKind;
  cmmHandle model{};
  auto failed = [&]() {
    if (!cmmFailed(ctx)) return false;
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, &model);
    cmmRaise(ctx, code);
    return true;
  };
  if (direction == 1) {
    if (curves && !linearisation(true)) return;
    // No mesh steps in this direction: the boundary they would produce serves the inverse alone.
    if (kind == CMM_DEVICE_PRINTER_RGB)
      cmmRgbPrinterModelCreate(ctx, samples, &model, intent, 0, device->totalInk, int32_t(device->subtractive), 0);
    else if (kind == CMM_DEVICE_PRINTER_CMYK)
      cmmCmykPrinterModelCreate(ctx, profile, &model, intent, 0);
    else
      cmmNclrPrinterModelCreate(ctx, profile, &model, intent);
    if (failed()) return;
    const bool media = kind == CMM_DEVICE_PRINTER_RGB || kind == CMM_DEVICE_PRINTER_CMYK;
    float points[6];
    // Reads six floats from the address of white, so both model structs must hold black directly
    // after white. The copy is made before append, which gives the model away.
    if (media) std::memcpy(points, cmmPrinterModelWhiteBlack(ctx, &model), sizeof points);
    if (!append(&model)) return;
    if (media) cmmMediaAdaptationAdd(ctx, pipeline, intent, points);
    return;
  }
  if (kind == CMM_DEVICE_PRINTER_RGB) {
    cmmRgbPrinterModelCreate(ctx, samples, &model, intent, 0, device->totalInk, int32_t(device->subtractive),
                             kInverseMeshSteps);
    if (failed()) return;
    cmmRgbPrinterModelSetInverse(ctx, &model, intent);
  } else if (kind == CMM_DEVICE_PRINTER_CMYK) {
    cmmCmykPrinterModelCreate(ctx, profile, &model, intent, kInverseMeshSteps);
    if (failed()) return;
    cmmCmykPrinterModelSetInverse(ctx, &model, intent);
  } else {
    cmmNclrPrinterModelCreate(ctx, profile, &model, intent);
    if (failed()) return;
    cmmNclrPrinterModelSetInverse(ctx, &model, intent);
  }
  // Covers the switch to the inverse in all three branches above, so a model that could not be
  // switched is released and not appended.
  if (failed()) return;
  if (!append(&model)) return;
  if (curves) linearisation(false);
}
