// The CMYK printer model: black levels and their sub-models, black generation, grey balance and the
// inverse evaluators.
#include "color/wcs/cmm_printer_cmyk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "color/cmm_elements.h"
#include "color/cmm_invert.h"
#include "color/cmm_model_inverse.h"
#include "color/wcs/cmm_device_build.h"
#include "color/wcs/cmm_printer.h"
#include "color/wcs/cmm_wcs_profile.h"

namespace {

// Models a CMYK printer as one three-channel printer model per black level, blended along black
// for the forward direction. The inverse takes Jab through a CMY model whose samples already
// include the effect of added black, derives K from the darkness and chroma of the gamut surface
// point, and may then refine the four inks by search and limit them. Building runs in a fixed
// order: black levels, sub-models, black table, grey axis, grey level curve, adjusted samples,
// inverse CMY model. The black table, the grey curves and the model's white and black are shared
// by building and evaluation, so both produce the same black. Choosing an inverse evaluator comes
// last and needs a model built with a nonzero mesh.
constexpr uint32_t kGreyPoints = 256;
// Chroma weights fall to 0 at these squared chroma fractions.
constexpr double kGcrReach = 2500.0 / 32768.0, kUcrReach = 600.0 / 32768.0;
constexpr float kRefineTolerance = 1.0f / 255.0f;
constexpr int32_t kRefineRounds = 4;

// Every handle of the record, the sub-models aside.
constexpr cmmHandle cmmCmykModel::*kHandles[] = {
    &cmmCmykModel::samples,   &cmmCmykModel::levelCurve, &cmmCmykModel::inverseCmy,
    &cmmCmykModel::blackTable, &cmmCmykModel::greyAxis,  &cmmCmykModel::greyLevel,
    &cmmCmykModel::refineTarget, &cmmCmykModel::refineInverse};

// Borrowed access to the two buffers of a sample set: row s of one holds the device values, row s
// of the other the XYZ. It owns nothing and checks no index, and writes through it change the
// sample set itself.
struct SampleView {
  cmmBuffer* in;
  cmmBuffer* out;
  float* device(int32_t s) const { return static_cast<float*>(in->data) + ptrdiff_t(s) * in->channels; }
  float* xyz(int32_t s) const { return static_cast<float*>(out->data) + ptrdiff_t(s) * out->channels; }
};

// Callers index rows without further checks, so the float encoding, the channel counts and the
// equal row counts must all hold before true is returned. On false the view may be half filled and
// is not to be used.
bool viewOf(cmmHandle* ctx, cmmHandle* samples, SampleView* v, int32_t inputs) {
  if (!samples || samples->tag != CMM_OBJ_NEAREST || !samples->payload) return false;
  v->in = cmmElementBuffer(ctx, samples, 0);
  v->out = cmmElementBuffer(ctx, samples, 1);
  return v->in && v->out && v->in->channels == inputs && v->out->channels == 3 &&
         v->in->encoding == CMM_TYPE_FLOAT32 && v->out->encoding == CMM_TYPE_FLOAT32 && v->in->count == v->out->count;
}

float curveAt(cmmHandle* ctx, cmmHandle* curve, float v) {
  float out = v;
  cmmElementEvaluate(ctx, curve, nullptr, 1, &v, 1, &out);
  return out;
}

// Darkness of lightness J between the model's white (0) and a black (255). A white and black of one
// lightness leave no scale: everything is then white.
double darkness(double whiteJ, double blackJ, double J) {
  // With white 250 and black 50, a J of 150 gives 100 * 255 / 200 = 127.5. The result is not
  // clamped: a colour darker than the black gives more than 255, one lighter than the white a
  // negative value.
  return whiteJ != blackJ ? (whiteJ - J) * 255.0 / (whiteJ - blackJ) : 0.0;
}

// The a and b axes are centred on 128, and 181 is about 128 * sqrt(2), so the farthest corner of
// the ab square comes to about 255 and a neutral to 0.
double chromaOf(const float* jab) {
  const double a = jab[1] - 128.0, b = jab[2] - 128.0;
  return std::sqrt(a * a + b * b) / 181.0 * 255.0;
}

// 1020 is four inks at 255. The half unit of slack treats a total of 1019.5 as unlimited, while
// 1019 is limited.
bool limited(double totalInk) { return 1020.0 - totalInk > 0.5; }

// The XYZ that the model prints for C, M, Y, K, mapped so that its white and black take D50 chromaticity.
void printed(cmmHandle* ctx, cmmHandle* model, cmmCmykModel* m, const float* cmyk, float* xyz) {
  // The forward function is called directly, not through the element, so this works whichever
  // evaluator the model currently carries.
  cmmCmykModelEvalForward(ctx, model, nullptr, 4, cmyk, 3, xyz);
  cmmMediaWhiteBlackMap(ctx, xyz, xyz, m->white);
}

// The sub-models are reached by the level count alone, so it must match the array allocated behind
// the record.
void releaseAll(cmmHandle* ctx, cmmCmykModel* m) {
  for (auto field : kHandles) cmmHandleRelease(ctx, &(m->*field));
  for (int32_t i = 0; i < m->levels; ++i) cmmHandleRelease(ctx, &m->subModels[i]);
}

// Leaves the handle as an empty transform with an error raised. The code is read before the
// release, so the first failure is the one reported.
void failAndRelease(cmmHandle* ctx, cmmHandle* h) {
  const uint32_t code = cmmLastError(ctx);
  cmmHandleRelease(ctx, h);
  cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
  cmmRaise(ctx, code ? code : CMM_ERR_FAILED);
}

}  // namespace

// Every CMYK model is recognised by its rebase hook, which tells it from other transforms with the
// same tag. The size is tested before the payload is read as this record. A new model therefore
// has to have the hook set before it is passed to any function that looks it up here.
cmmCmykModel* cmmCmykModelOf(cmmHandle* h) noexcept {
  if (!h || h->tag != CMM_OBJ_TRANSFORM || !h->payload || h->size < sizeof(cmmCmykModel)) return nullptr;
  auto* m = static_cast<cmmCmykModel*>(h->payload);
  return m->ops.rebase == cmmCmykModelRebase ? m : nullptr;
}

// The sub-model handles lie in the same block, directly behind the record. The pointer to them and
// the two header slots point into that block, so they must be set again whenever the payload has a
// new address.
void cmmCmykModelRebase(cmmHandle*, cmmHandle* h) noexcept {
  auto* m = static_cast<cmmCmykModel*>(h->payload);
  m->subModels = reinterpret_cast<cmmHandle*>(m + 1);
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &m->ops;
  slots[CMM_SLOT_ELEMENT] = &m->element;
}

void cmmCmykModelDestroy(cmmHandle* ctx, cmmHandle* model) noexcept {
  releaseAll(ctx, static_cast<cmmCmykModel*>(model->payload));
}

void cmmCmykModelCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) noexcept {
  auto* from = static_cast<cmmCmykModel*>(source->payload);
  auto* to = static_cast<cmmCmykModel*>(copy->payload);
  // The bytes copied alias the source's handles: start the copy's afresh, so that a failure part way
  // releases only what the copy made.
  for (auto field : kHandles) cmmHandleInit(ctx, &(to->*field), 0);
  // The copy must have been rebased by now: otherwise its sub-model pointer would still lead to
  // the source's array, and this loop would wipe the source's handles.
  for (int32_t i = 0; i < to->levels; ++i) cmmHandleInit(ctx, &to->subModels[i], 0);
  for (auto field : kHandles) {
    // Parts that were never built, such as the inverse ones of a forward-only model, stay empty in
    // the copy.
    if (!(from->*field).alloc) continue;
    cmmHandleClone(ctx, &(from->*field), &(to->*field));
    if (cmmFailed(ctx)) return;
  }
  for (int32_t i = 0; i < from->levels; ++i) {
    cmmHandleClone(ctx, &from->subModels[i], &to->subModels[i]);
    if (cmmFailed(ctx)) return;
  }
}

// Finds the black values at which the chart has all eight corners of the CMY cube, each of C, M
// and Y being 0 or 255. Only there can a three-channel sub-model be fitted. The levels found
// become an ascending curve that turns a black value into a position among them.
void cmmBlackLevelsBuild(cmmHandle* profile, cmmHandle* ctx, cmmHandle* curve) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, curve, CMM_OBJ_CURVES);
  cmmWcsProfile* p = cmmWcsProfileOf(profile);
  SampleView v;
  if (!p || !viewOf(ctx, &p->device.measurements, &v, 4)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // One byte per rounded black value, one bit per CMY corner; 0xFF means that all eight were seen.
  uint8_t corners[256] = {};
  float levels[CMM_CMYK_MOST_LEVELS];
  int32_t count = 0;
  for (int32_t s = 0; s < v.in->count; ++s) {
    const float* d = v.device(s);
    int32_t corner = 0;
    bool counts = true;
    for (int k = 0; k < 3; ++k) {
      // C and Y full with M empty give corner 1 + 4 = 5, so bit 5. The negated test below also
      // rejects a value that is not a number.
      if (d[k] > 254.9f)
        corner |= 1 << k;
      else if (!(d[k] <= 0.1f))
        counts = false;
    }
    // A black value off the 0..255 scale names no level.
    if (!counts || !(d[3] > -0.5f && d[3] < 255.5f)) continue;
    // Rounding lets samples of slightly different black share a level: 127.6 and 128.3 both count
    // towards 128.
    const int32_t level = int32_t(d[3] + 0.5f);
    const uint8_t before = corners[level];
    corners[level] = uint8_t(before | (1u << corner));
    // A level is entered once, by the sample that completes its eight corners, and with that
    // sample's unrounded black value. Later duplicates find 0xFF already there and are passed
    // over.
    if (before == 0xFF || corners[level] != 0xFF) continue;
    if (count == CMM_CMYK_MOST_LEVELS) {
      cmmRaise(ctx, CMM_ERR_FAILED);
      return;
    }
    // Insertion keeps the levels ascending whatever the chart's order: with 0 and 255 present, 128
    // moves 255 up one place and takes index 1.
    int32_t at = count++;
    while (at > 0 && levels[at - 1] > d[3]) {
      levels[at] = levels[at - 1];
      --at;
    }
    levels[at] = d[3];
  }
  // No black and full black are both required, so the model has at least two levels and they span
  // the whole range.
  if (corners[0] != 0xFF || corners[255] != 0xFF) {
    cmmRaise(ctx, CMM_ERR_FAILED);
    return;
  }
  cmmBuffer table{1, count, CMM_TYPE_FLOAT32, 0, levels};
  cmmCurveSetCreate(ctx, curve, 1, count, CMM_CURVE_INVERSE_LINEAR, &table);
}

// A zero table does not mean no black. Outside the skeleton method, a zero amount makes generation
// add K to heavy CMY while removing nothing: CMY of 255 each, with start 0 and maximum 255, gives
// K = 255.
void cmmBlackTableClear(cmmHandle* ctx, cmmHandle* table) noexcept {
  cmmHandleRelease(ctx, table);
  float zero[2 * 256] = {};
  cmmBuffer b{2, 256, CMM_TYPE_FLOAT32, 0, zero};
  cmmCurveSetCreate(ctx, table, 2, 256, CMM_CURVE_LINEAR, &b);
}

// Row i holds two independent curves: the replacement amount at darkness i and the weight at
// chroma i. A method other than the three tested leaves both at zero. The settings are stored in
// the model as well, because generation reads them there.
void cmmBlackTableBuild(cmmHandle* model, cmmHandle* replacement, cmmHandle* ctx, uint32_t blackMethod,
                        float startBlack, float maximumBlack) noexcept {
  cmmClearError(ctx);
  cmmCmykModel* m = cmmCmykModelOf(model);
  if (!m) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  m->blackMethod = blackMethod;
  m->startBlack = startBlack;
  m->maximumBlack = maximumBlack;
  float t[2 * 256] = {};
  const bool gcr = blackMethod == CMM_WCS_BLACK_GCR || blackMethod == CMM_WCS_BLACK_SKELETON;
  if (gcr || blackMethod == CMM_WCS_BLACK_UCR) {
    const double reach = gcr ? kGcrReach : kUcrReach;
    for (int32_t i = 0; i < 256; ++i) {
      t[2 * i] = curveAt(ctx, replacement, float(i));
      const double x = (i / 255.0) * (i / 255.0);
      double w = 0;
      // The weight falls smoothly from 255 at neutral to 0 at the reach. For GCR and skeleton, i =
      // 50 gives s of about 0.496 and a weight of about 126, and from i = 71 it is 0; for UCR it
      // is 0 from i = 35.
      if (x < reach) {
        const double s = 1 - x / reach;
        w = s * s * (3 - 2 * s);
      }
      t[2 * i + 1] = float(255.0 * w);
    }
  }
  cmmHandleRelease(ctx, &m->blackTable);
  cmmBuffer b{2, 256, CMM_TYPE_FLOAT32, 0, t};
  cmmCurveSetCreate(ctx, &m->blackTable, 2, 256, CMM_CURVE_LINEAR, &b);
}

// Walks the neutral axis from media white to media black and records the CMY that the K = 0
// printer needs at each step. The model must be a three-channel one with its inverse already set,
// since the gamut boundary supplies the CMY.
void cmmGreyAxisBuild(cmmHandle* ctx, cmmHandle* k0Model, cmmHandle* greyAxis) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, greyAxis, CMM_OBJ_CURVES);
  // A CMYK model is turned away first, because the payload is read as the three-channel record
  // below.
  const float* media = cmmCmykModelOf(k0Model) ? nullptr : cmmPrinterModelWhiteBlack(ctx, k0Model);
  auto* k0 = media ? static_cast<cmmRgbModel*>(k0Model->payload) : nullptr;
  if (!k0 || !k0->boundary.alloc) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  float white[3], black[3];
  cmmCam02Forward(ctx, media, white, nullptr);
  cmmCam02Forward(ctx, media + 3, black, nullptr);
  cmmCurveSetCreateParametric(ctx, greyAxis, 3, int32_t(kGreyPoints), CMM_CURVE_BEZIER, 0, nullptr);
  if (cmmFailed(ctx)) return;
  cmmBuffer* table = cmmCurveSetTable(ctx, greyAxis);
  auto* t = static_cast<float*>(table->data);
  for (uint32_t i = 0; i < kGreyPoints; ++i) {
    // The index is a darkness: 0 is the white and 255 the black. With white 250 and black 50, i =
    // 51 gives 0.8 * 200 + 50 = 210.
    const float J = float((255.0 - i) / 255.0 * (double(white[0]) - black[0]) + black[0]);
    const float neutral[3] = {J, 128, 128};
    float cmy[3] = {0, 0, 0};
    cmmElementEvaluate(ctx, &k0->boundary, nullptr, 3, neutral, 3, cmy);
    float* row = t + size_t(i) * size_t(table->channels);
    for (int j = 0; j < 3; ++j) {
      // The first three columns are the curves' inputs and the next three their outputs, so one
      // darkness fed to all three channels returns the balanced C, M and Y.
      row[j] = float(i);
      row[3 + j] = cmy[j];
    }
  }
  cmmCurveSetPrepare(ctx, greyAxis);
}

// Turns the grey axis round, giving the darkness index for an ink amount. The grey axis must be
// built first, as its rows are the source.
void cmmGreyLevelCurveBuild(cmmHandle* model, cmmHandle* ctx) noexcept {
  cmmClearError(ctx);
  cmmCmykModel* m = cmmCmykModelOf(model);
  const cmmBuffer* axis = m ? cmmCurveSetTable(ctx, &m->greyAxis) : nullptr;
  if (!axis || axis->count < 2) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t points = axis->count;
  cmmHandleRelease(ctx, &m->greyLevel);
  cmmCurveSetCreateParametric(ctx, &m->greyLevel, 1, points, CMM_CURVE_BEZIER, 0, nullptr);
  if (cmmFailed(ctx)) return;
  cmmBuffer* table = cmmCurveSetTable(ctx, &m->greyLevel);
  auto* t = static_cast<float*>(table->data);
  const auto* a = static_cast<const float*>(axis->data);
  for (int32_t i = 0; i < points; ++i) {
    const float* row = a + size_t(i) * size_t(axis->channels);
    float* out = t + size_t(i) * size_t(table->channels);
    // The ends are pinned to 0 and 255 so that the curve covers the whole scale, even where the
    // axis stops short. Between them the largest ink is the key: a row 80 with CMY 100, 90, 95
    // maps 100 to 80.
    if (i == 0) {
      out[0] = out[1] = 0;
    } else if (i == points - 1) {
      out[0] = out[1] = 255;
    } else {
      out[0] = std::max(row[3], std::max(row[4], row[5]));
      out[1] = row[0];
    }
  }
  cmmCurveSetPrepare(ctx, &m->greyLevel);
}

// Makes black from CMY in place, given the darkness D and chroma h of the colour. With adjust set,
// removal also reports an amount in cases where CMY is left unreduced, which the sample adjustment
// uses as a measure of how far black is involved.
void cmmBlackGenerate(cmmCmykModel* m, cmmHandle* ctx, float* cmy, double D, double h, bool adjust, float* k,
                      float* removal) noexcept {
  const float at[2] = {float(D), float(h)};
  float table[2] = {0, 0};
  cmmElementEvaluate(ctx, &m->blackTable, nullptr, 2, at, 2, table);
  // The replacement amount is looked up by darkness and scaled by the chroma weight, so a
  // colourful pixel gets little or none.
  const double A0 = double(table[0]) * table[1] / 255.0;
  const double n = std::min(cmy[0], std::min(cmy[1], cmy[2]));
  double K = 0, B = adjust ? n : 0;
  // Skeleton black depends on the table alone: neither the start of black nor the maximum applies,
  // and CMY is not reduced here.
  if (m->blackMethod == CMM_WCS_BLACK_SKELETON) {
    K = A0;
    if (adjust) B = A0;
  } else if (m->startBlack < D) {
    const double s = m->startBlack;
    // A ceiling that starts from 0 at the start of black, so that replacement does not set in with
    // a jump. The added 0.02 keeps the exponent above zero when the start is 0; D = 51 then gives
    // about 247.
    const double u = 255.0 * std::pow((D - s) / (255.0 - s), s / 255.0 + 0.02);
    const double A = std::min(A0, u);
    // With n = 200 and A = 100, K is about 139.2 and B about 117.6. The two branches meet at A =
    // n, where both give n * n / 255. For values on the 0..255 scale B does not exceed n, so the
    // subtraction below cannot make an ink negative.
    if (A <= n) {
      K = n - A * (255.0 - A) / 255.0;
      B = A * (2 * n - A) / 255.0;
    } else {
      K = B = A * n / 255.0;
    }
    // Black needs a CMY sum above E, which is 382.5 at A = 0 and falls to 0 at A = 255. Above it K
    // is scaled from 0 up to the maximum at a sum of 765. With CMY of 200 each, A = 100 and a
    // maximum of 255, E is about 141.3, K becomes about 102.4 and each ink about 82.4.
    const double S = double(cmy[0]) + cmy[1] + cmy[2], E = 1.5 * (255.0 - A) * (255.0 - A) / 255.0;
    if (S - E > 0) {
      K = (S - E) / (765.0 - E) * m->maximumBlack / 255.0 * K;
      for (int j = 0; j < 3; ++j) cmy[j] = float(cmy[j] - B);
    } else {
      K = B = 0;
    }
  }
  // Grey balance: the smaller the spread, the nearer the grey axis.
  const float lo = std::min(cmy[0], std::min(cmy[1], cmy[2])), hi = std::max(cmy[0], std::max(cmy[1], cmy[2]));
  // This works on the CMY left after removal. A spread of 25.5 or more leaves it alone; a spread
  // of 5.1 gives V = 0.2, so four fifths of the result come from the grey axis.
  const double V = std::min((double(hi) - lo) / 25.5, 1.0);
  if (V < 1) {
    const float g = curveAt(ctx, &m->greyLevel, lo);
    const float level[3] = {g, g, g};
    float grey[3] = {cmy[0], cmy[1], cmy[2]};
    cmmElementEvaluate(ctx, &m->greyAxis, nullptr, 3, level, 3, grey);
    for (int j = 0; j < 3; ++j) cmy[j] = float(V * cmy[j] + (1 - V) * grey[j]);
  }
  *k = float(K);
  *removal = float(B);
}

// Blends the XYZ of the two sub-models whose black levels enclose K. Missing inputs count as 0,
// and with a null buffer or a wrong model the output is left untouched.
void cmmCmykModelEvalForward(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount, const float* in,
                             uint32_t outCount, float* out) noexcept {
  cmmCmykModel* m = cmmCmykModelOf(model);
  if (!m || !in || !out || m->levels < 1) return;
  float v[4] = {0, 0, 0, 0};
  for (uint32_t k = 0; k < 4 && k < inCount; ++k) v[k] = in[k];
  const float p = curveAt(ctx, &m->levelCurve, v[3]);
  const int32_t c = m->levels;
  // The level curve's result is stretched to sub-model indices: with three levels, 191.25 gives e
  // = 1.5, halfway between the second and the third.
  double e = double(p) * (c - 1) / 255.0;
  if (!(e > -1)) e = -1;  // also a value that is not a number
  if (e > c) e = c;
  const int32_t i = int32_t(e);
  float xyz[3] = {0, 0, 0};
  // Only e = -1 comes here. Conversion truncates towards zero, so e = -0.5 gives i = 0 and t =
  // -0.5, and the first two sub-models are extrapolated below the lowest level.
  if (i < 0) {
    cmmElementEvaluate(ctx, &m->subModels[0], pass, 3, v, 3, xyz);
  } else if (i < c - 1) {
    float first[3] = {0, 0, 0}, second[3] = {0, 0, 0};
    cmmElementEvaluate(ctx, &m->subModels[i], pass, 3, v, 3, first);
    cmmElementEvaluate(ctx, &m->subModels[i + 1], pass, 3, v, 3, second);
    const double t = e - i;
    for (int k = 0; k < 3; ++k) xyz[k] = float((1 - t) * first[k] + t * second[k]);
  } else {
    cmmElementEvaluate(ctx, &m->subModels[c - 1], pass, 3, v, 3, xyz);
  }
  for (uint32_t k = 0; k < 3 && k < outCount; ++k) out[k] = xyz[k];
}

// The forward model carried on to Jab with the media mapping applied. This is the function that
// the refining search inverts, so its colours must be on the same footing as the surface points.
void cmmCmykModelEvalJab(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount, const float* in,
                         uint32_t outCount, float* out) noexcept {
  cmmCmykModel* m = cmmCmykModelOf(model);
  if (!m || !out) return;
  float xyz[3] = {0, 0, 0}, jab[3];
  cmmCmykModelEvalForward(ctx, model, pass, inCount, in, 3, xyz);
  cmmMediaWhiteBlackMap(ctx, xyz, xyz, m->white);
  cmmCam02ForwardBlock(&m->cam, xyz, jab);
  for (uint32_t k = 0; k < 3 && k < outCount; ++k) out[k] = jab[k];
}

namespace {

// The unrefined inverse: C, M, Y, K into cmyk and the colour of the gamut surface point into surface.
bool inverseCore(cmmHandle* ctx, cmmCmykModel* m, uint32_t inCount, const float* in, float* cmyk, float* surface) {
  if (!in) return false;
  float jab[3] = {0, 128, 128}, r[6] = {0, 0, 0, 0, 128, 128};
  for (uint32_t k = 0; k < 3 && k < inCount; ++k) jab[k] = in[k];
  // Preloaded so that an evaluation that writes nothing yields no CMY and a neutral of the
  // requested lightness.
  r[3] = jab[0];
  // Six outputs: the CMY before black, then the Jab of the gamut surface point. Darkness and
  // chroma are taken from that point, not from the request, so an out-of-gamut colour gets the
  // black of the colour that will be printed.
  cmmElementEvaluate(ctx, &m->inverseCmy, nullptr, 3, jab, 6, r);
  const double D = darkness(m->whiteJab[0], m->blackJab[0], r[3]), h = chromaOf(r + 3);
  float removal;
  cmyk[0] = r[0];
  cmyk[1] = r[1];
  cmyk[2] = r[2];
  cmmBlackGenerate(m, ctx, cmyk, D, h, false, &cmyk[3], &removal);
  std::memcpy(surface, r + 3, 3 * sizeof(float));
  return true;
}

// Aims at the surface point, which the printer can reach, and not at the requested colour. The
// inks already in cmyk serve as the starting point and are overwritten.
void refine(cmmHandle* ctx, cmmCmykModel* m, const float* surface, float* cmyk) {
  int32_t start = 1;  // the search starts from the values in its output
  cmmElementEvaluate(ctx, &m->refineInverse, &start, 3, surface, 4, cmyk);
}

void emit(const float* cmyk, uint32_t outCount, float* out) {
  for (uint32_t k = 0; k < 4 && k < outCount; ++k) out[k] = cmyk[k];
}

}  // namespace

void cmmCmykModelEvalInverse(cmmHandle* ctx, cmmHandle* model, void*, uint32_t inCount, const float* in,
                             uint32_t outCount, float* out) noexcept {
  cmmCmykModel* m = cmmCmykModelOf(model);
  float cmyk[4], surface[3];
  if (!m || !out || !inverseCore(ctx, m, inCount, in, cmyk, surface)) return;
  emit(cmyk, outCount, out);
}

void cmmCmykModelEvalInverseLimited(cmmHandle* ctx, cmmHandle* model, void*, uint32_t inCount, const float* in,
                                    uint32_t outCount, float* out) noexcept {
  cmmCmykModel* m = cmmCmykModelOf(model);
  float cmyk[4], surface[3];
  if (!m || !out || !inverseCore(ctx, m, inCount, in, cmyk, surface)) return;
  // K is kept and CMY share what it leaves: a total of 300 with K = 100 allows them 200.
  cmmInkLimitApply(m->totalInk - cmyk[3], cmyk, cmyk);
  emit(cmyk, outCount, out);
}

void cmmCmykModelEvalInverseRefined(cmmHandle* ctx, cmmHandle* model, void*, uint32_t inCount, const float* in,
                                    uint32_t outCount, float* out) noexcept {
  cmmCmykModel* m = cmmCmykModelOf(model);
  float cmyk[4], surface[3];
  if (!m || !out || !inverseCore(ctx, m, inCount, in, cmyk, surface)) return;
  refine(ctx, m, surface, cmyk);
  emit(cmyk, outCount, out);
}

void cmmCmykModelEvalInverseRefinedLimited(cmmHandle* ctx, cmmHandle* model, void*, uint32_t inCount,
                                           const float* in, uint32_t outCount, float* out) noexcept {
  cmmCmykModel* m = cmmCmykModelOf(model);
  float cmyk[4], surface[3];
  if (!m || !out || !inverseCore(ctx, m, inCount, in, cmyk, surface)) return;
  refine(ctx, m, surface, cmyk);
  // The limit comes after the search, which is free to change the ink sum.
  cmmInkLimitApply(m->totalInk - cmyk[3], cmyk, cmyk);
  emit(cmyk, outCount, out);
}

// Replaces each sample's XYZ by the colour printed once black has been generated from its CMY, and
// leaves the device values as they are. A model fitted to the result therefore answers, when
// inverted, with the CMY to hand to black generation. The black table and both grey curves must
// exist already.
void cmmBlackSamplesAdjust(cmmHandle* samples, cmmHandle* ctx, cmmHandle* model) noexcept {
  cmmClearError(ctx);
  cmmCmykModel* m = cmmCmykModelOf(model);
  SampleView v;
  if (!m || !viewOf(ctx, samples, &v, 3)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const bool limit = limited(m->totalInk);
  // The darkest printable colour becomes the model's black.
  float dark[4] = {255, 255, 255, 255}, darkXyz[3], darkJab[3];
  // Black stays full, so CMY get the total less 255.
  if (limit) cmmInkLimitApply(m->totalInk - 255, dark, dark);
  printed(ctx, model, m, dark, darkXyz);
  cmmCam02ForwardBlock(&m->cam, darkXyz, darkJab);
  // The old black is kept because the samples below are still measured on its scale. The model's
  // own black moves here for good, and the inverse evaluators then use the new one.
  const float whiteJ = m->whiteJab[0], oldBlackJ = m->blackJab[0];
  std::memcpy(m->blackJab, darkJab, sizeof darkJab);
  const double dNew = darkness(whiteJ, oldBlackJ, darkJab[0]), hNew = chromaOf(darkJab);
  // The largest black and removal amount, over the grey ramp at the new black's darkness and chroma.
  double most = 0;
  for (int32_t g = 0; g < 256; ++g) {
    float cmy[3] = {float(g), float(g), float(g)}, k, b;
    cmmBlackGenerate(m, ctx, cmy, dNew, hNew, true, &k, &b);
    most = std::max(most, double(k) + b);
  }
  for (int32_t s = 0; s < v.in->count; ++s) {
    float* xyz = v.xyz(s);
    float jab[3];
    cmmCam02ForwardBlock(&m->cam, xyz, jab);
    float cmyk[4] = {v.device(s)[0], v.device(s)[1], v.device(s)[2], 0}, b;
    // The sample's own Jab sets the darkness and chroma, so it has to be taken before the printed
    // colour overwrites the XYZ.
    cmmBlackGenerate(m, ctx, cmyk, darkness(whiteJ, oldBlackJ, jab[0]), chromaOf(jab), true, &cmyk[3], &b);
    if (limit) cmmInkLimitApply(m->totalInk - cmyk[3], cmyk, cmyk);
    printed(ctx, model, m, cmyk, xyz);
    // Without any black or removal the printed colour stands; the other two tests guard the
    // divisions.
    if (most > 0 && (cmyk[3] > 0 || b > 0) && xyz[1] != 0) {
      const double H = (double(cmyk[3]) + b) / most;
      // Pulls Y towards the darkest colour by the share H and scales X and Z alike, which keeps
      // the chromaticity. With Y = 40, a darkest Y of 10 and H = 0.5, f is 0.625 and Y becomes 25.
      const double f = ((1 - H) * xyz[1] + H * darkXyz[1]) / xyz[1];
      for (int k = 0; k < 3; ++k) xyz[k] = float(xyz[k] * f);
    }
  }
}

// Builds the forward model and, when meshSteps is not 0, the parts that an inverse needs. The
// model evaluates forward until an inverse is set. On failure the temporaries are released and the
// model is left as an empty transform.
void cmmCmykPrinterModelCreate(cmmHandle* ctx, cmmHandle* profile, cmmHandle* model, int32_t intent,
                               uint32_t meshSteps) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, model, CMM_OBJ_TRANSFORM);
  cmmWcsProfile* p = cmmWcsProfileOf(profile);
  SampleView v;
  if (!p || !viewOf(ctx, &p->device.measurements, &v, 4)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const cmmWcsDevice* device = &p->device;
  cmmHandle levels{}, k0Samples{}, k0{}, adjusted{};
  auto fail = [&]() {
    const uint32_t code = cmmLastError(ctx);
    for (cmmHandle* h : {&levels, &k0Samples, &k0, &adjusted}) cmmHandleRelease(ctx, h);
    cmmRaise(ctx, code ? code : CMM_ERR_FAILED);
    failAndRelease(ctx, model);
  };
  cmmBlackLevelsBuild(profile, ctx, &levels);
  if (cmmFailed(ctx)) return fail();
  // The level count must be known before the allocation, as the sub-model handles share the
  // record's block.
  const int32_t c = cmmCurveSetTable(ctx, &levels)->count;
  auto* m = static_cast<cmmCmykModel*>(
      cmmHandleAlloc(ctx, model, uint32_t(sizeof(cmmCmykModel) + sizeof(cmmHandle) * size_t(c))));
  if (!m) return fail();
  m->ops.destroy = cmmCmykModelDestroy;
  m->ops.copy = cmmCmykModelCopy;
  m->ops.rebase = cmmCmykModelRebase;
  // Gives the sub-model pointer and header slots their values, and the hooks set just above make
  // the block recognisable as a CMYK model.
  cmmCmykModelRebase(ctx, model);
  cmmCam02Setup(nullptr, &m->cam);
  cmmSampleWhiteBlack(ctx, &p->device.measurements, &m->samples, m->white, m->black);
  if (cmmFailed(ctx)) return fail();
  cmmCam02ForwardBlock(&m->cam, m->white, m->whiteJab);
  cmmCam02ForwardBlock(&m->cam, m->black, m->blackJab);
  m->element = {4, 3, cmmCmykModelEvalForward, nullptr, nullptr};
  m->totalInk = device->totalInk;
  m->levels = c;
  // Ownership moves into the model. The local handle is cleared so that a later failure does not
  // release the curve twice.
  m->levelCurve = levels;
  cmmHandleInit(ctx, &levels, 0);
  m->blackMethod = device->blackMethod;
  m->startBlack = device->startBlack;
  m->maximumBlack = device->maximumBlack;
  const auto* levelValues = static_cast<const float*>(cmmCurveSetTable(ctx, &m->levelCurve)->data);
  const int32_t subtractive = int32_t(device->subtractive);
  for (int32_t i = 0; i < c; ++i) {
    cmmRgbPrinterModelCreate(ctx, &p->device.measurements, &m->subModels[i], intent, levelValues[i], m->totalInk,
                             subtractive, 0);
    if (cmmFailed(ctx)) return fail();
  }
  if (meshSteps == 0) return;
  if (device->blackReplacement.alloc) {
    cmmBlackTableBuild(model, const_cast<cmmHandle*>(&device->blackReplacement), ctx, device->blackMethod,
                       device->startBlack, device->maximumBlack);
  } else {
    // Without a replacement curve, black may start at any darkness above 0 and reach the full 255.
    m->blackMethod = 0;
    m->startBlack = 0;
    m->maximumBlack = 255;
    cmmBlackTableClear(ctx, &m->blackTable);
  }
  if (cmmFailed(ctx)) return fail();
  // The K = 0 printer alone gives the grey axis; its limit of 765 passes its boundary's output through.
  cmmSamplesAtBlack(ctx, &m->samples, 0, &k0Samples);
  if (cmmFailed(ctx)) return fail();
  cmmRgbPrinterModelCreate(ctx, &k0Samples, &k0, intent, 0, 765, subtractive, meshSteps);
  if (cmmFailed(ctx)) return fail();
  cmmRgbPrinterModelSetInverse(ctx, &k0, intent);
  if (cmmFailed(ctx)) return fail();
  cmmGreyAxisBuild(ctx, &k0, &m->greyAxis);
  if (cmmFailed(ctx)) return fail();
  cmmGreyLevelCurveBuild(model, ctx);
  if (cmmFailed(ctx)) return fail();
  // A fresh set of K = 0 samples, since the adjustment overwrites their XYZ.
  cmmSamplesAtBlack(ctx, &m->samples, 0, &adjusted);
  if (cmmFailed(ctx)) return fail();
  // Its place in the order matters: it generates black with the table and grey curves made above,
  // and prints through the sub-models.
  cmmBlackSamplesAdjust(&adjusted, ctx, model);
  if (cmmFailed(ctx)) return fail();
  cmmRgbPrinterModelCreate(ctx, &adjusted, &m->inverseCmy, intent, 0, 765, subtractive, meshSteps);
  if (cmmFailed(ctx)) return fail();
  cmmRgbPrinterModelSetInverse(ctx, &m->inverseCmy, intent);
  if (cmmFailed(ctx)) return fail();
  for (cmmHandle* h : {&k0Samples, &k0, &adjusted}) cmmHandleRelease(ctx, h);
}

// Switches a built model from forward to inverse by choosing its evaluator. It fails for a model
// built with meshSteps 0, which has no inverse CMY model. Intent 1 alone gets the refining search.
void cmmCmykPrinterModelSetInverse(cmmHandle* ctx, cmmHandle* model, int32_t intent) noexcept {
  cmmClearError(ctx);
  cmmCmykModel* m = cmmCmykModelOf(model);
  if (!m || !m->inverseCmy.alloc) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // A repeated call must not leave the search of an earlier intent behind.
  cmmHandleRelease(ctx, &m->refineInverse);
  cmmHandleRelease(ctx, &m->refineTarget);
  const bool limit = limited(m->totalInk);
  if (intent == 1) {
    // The search runs over the forward model to Jab. Its copy of the model needs none of the inverse
    // parts: they stay out of the copy (the inverse CMY model's gamut boundary is large).
    m->element = {4, 3, cmmCmykModelEvalJab, nullptr, nullptr};
    cmmHandle inverseParts[4] = {m->inverseCmy, m->blackTable, m->greyAxis, m->greyLevel};
    for (cmmHandle* h : {&m->inverseCmy, &m->blackTable, &m->greyAxis, &m->greyLevel}) cmmHandleInit(ctx, h, 0);
    cmmSearchTargetCreate(ctx, &m->refineTarget, model, 0);
    // The parts go back before the error check, so a failed target does not cost the model its
    // inverse parts or leak them.
    m->inverseCmy = inverseParts[0];
    m->blackTable = inverseParts[1];
    m->greyAxis = inverseParts[2];
    m->greyLevel = inverseParts[3];
    if (cmmFailed(ctx)) return;
    cmmModelInverseCreate(ctx, &m->refineInverse, &m->refineTarget, kRefineTolerance, kRefineRounds);
    if (cmmFailed(ctx)) {
      const uint32_t code = cmmLastError(ctx);
      cmmHandleRelease(ctx, &m->refineTarget);
      cmmRaise(ctx, code);
      return;
    }
    m->element.evaluate = limit ? cmmCmykModelEvalInverseRefinedLimited : cmmCmykModelEvalInverseRefined;
  } else {
    m->element.evaluate = limit ? cmmCmykModelEvalInverseLimited : cmmCmykModelEvalInverse;
  }
  // The shape changes only now, because the search target had to see the model as four inputs to
  // three outputs.
  m->element.inputs = 3;
  m->element.outputs = 4;
}
