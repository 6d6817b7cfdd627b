/*
 * Builds the device matrix in ctx->xf from a font context's size and matrix, classifies it, and
 * passes it in fixed point to the font format's setTransform. Setup skips unchanged contexts, then
 * the scale is computed, multiplied into the matrix, turned for vertical writing, checked for
 * range and handed on. The steps rewrite ctx->xf in place, so their order matters and each run
 * must start from a freshly filled matrix.
 */
#include "fonts/engine/transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fonts/engine/abort.h"
#include "fonts/engine/fixed.h"

namespace {

bool scaledFamily(uint16_t family) { return family == pelmFormatPs || family == pelmFormatTt; }

bool isOutline(const pelmFontContext* fc) {
  const unsigned kind = fc->formatWord & pelmFormatOutputKind;
  return kind >= 1 && kind <= 3;
}

void clearCopies(pelmContext* ctx) {
  std::memset(&ctx->scaledContext, 0, sizeof ctx->scaledContext);
  std::memset(&ctx->pools.transformContext, 0, sizeof ctx->pools.transformContext);
}

}  // namespace

uint16_t pelmScaleSetup(pelmContext* ctx, const pelmFontContext* fc, pelmFont* font) noexcept {
  // The vertical state lives outside the font context, so the byte comparison cannot see it change
  // and it is compared separately.
  bool changed = std::memcmp(fc, &ctx->pools.transformContext, sizeof *fc) != 0;
  if (ctx->fontContext.modeFlags & pelmModeVertical) changed |= ctx->verticalState != ctx->lastVerticalState;
  ctx->lastVerticalState = ctx->verticalState;
  const uint16_t family = fc->formatWord & pelmFormatFamily;
  // Only the two scaled families may reuse the previous transform; the others are set up again on
  // each call.
  if (scaledFamily(family) && !changed) return 0;

  if (scaledFamily(family)) {
    ctx->xf.resolution[0] = 8;
    ctx->xf.resolution[1] = 72;
    ctx->xf.resolution[2] = 72;
  }
  // pelmTransformSetup ends by returning this latch, so an error left from earlier work would fail
  // the new setup.
  ctx->errorLatch = 0;
  std::memcpy(&ctx->scaledContext, fc, sizeof *fc);
  std::memcpy(&ctx->pools.transformContext, fc, sizeof *fc);
  // A refused context must not pass as set up on the next glyph: the copies go as after any failure.
  if (fc->scaleMode != 2) {
    clearCopies(ctx);
    return 606;
  }
  const uint16_t rc = pelmTransformFromContext(ctx, fc, font);
  if (rc != 0) {
    clearCopies(ctx);
    return rc;
  }
  // Outline kinds (1 to 3) never take embedded bitmaps; kind 5 asks for nothing else.
  const unsigned kind = fc->formatWord & pelmFormatOutputKind;
  ctx->xf.noEmbeddedBitmaps = (fc->modeFlags & pelmModeNoEmbedded) || fc->matrixXY != 0 || (kind >= 1 && kind <= 3);
  return 0;
}

uint16_t pelmTransformFromContext(pelmContext* ctx, const pelmFontContext* fc, pelmFont* font) noexcept {
  const uint16_t family = fc->formatWord & pelmFormatFamily;
  // With the resolution 8, 72, 72 that pelmScaleSetup sets for scaled families, c is 1/72 and c *
  // 72 is 1, so a and b are simply the sizes.
  const double u = scaledFamily(family) ? 1.0 / 72.0 : 1383.0 / 100000.0;
  const double c = (ctx->xf.resolution[0] / 8.0) * u;
  const double sx = pelmFixedToFloat(fc->sizeX, fc->sizeShift);
  const double sy = pelmFixedToFloat(fc->sizeY, fc->sizeShift);
  const double a = pelmSafeDiv(ctx, sx, c * ctx->xf.resolution[1]);
  const double b = pelmSafeDiv(ctx, sy, c * ctx->xf.resolution[2]);
  const int16_t ms = fc->matrixShift;
  return pelmTransformScale(ctx, fc, font, pelmFixedToFloat(fc->matrixXX, ms), pelmFixedToFloat(fc->matrixXY, ms),
                            pelmFixedToFloat(fc->matrixYX, ms), pelmFixedToFloat(fc->matrixYY, ms), a, b);
}

uint16_t pelmTransformScale(pelmContext* ctx, const pelmFontContext* fc, pelmFont* font, double mxx, double mxy,
                            double myx, double myy, double a, double b) noexcept {
  ctx->xf.xx = mxx * a;
  ctx->xf.xy = mxy * a;
  ctx->xf.yx = myx * b;
  ctx->xf.yy = myy * b;
  return pelmTransformSetup(ctx, fc, font);
}

uint16_t pelmTransformSetup(pelmContext* ctx, const pelmFontContext* fc, pelmFont* font) noexcept {
  pelmDeviceTransform& t = ctx->xf;
  const uint16_t family = fc->formatWord & pelmFormatFamily;
  // A quarter turn that keeps the determinant: (12, 0, 0, 12) becomes (0, 12, -12, 0), which gets
  // axis code 2 below. The old first row is saved because the second overwrites it.
  if ((ctx->fontContext.modeFlags & pelmModeVertical) && ctx->verticalState == 1) {
    const double xx = t.xx, xy = t.xy;
    t.xx = t.yx;
    t.xy = t.yy;
    t.yx = -xx;
    t.yy = -xy;
  }
  t.pixelsPerEm = pelmRound16(std::sqrt(t.xx * t.xx + t.xy * t.xy));
  const double det = t.xx * t.yy - t.xy * t.yx;
  t.mirrored = det < 0;
  int16_t axis = 0;
  if (t.xy == 0 && t.yx == 0)
    axis = t.yy > 0 ? 1 : t.yy < 0 ? 3 : 0;
  else if (t.xx == 0 && t.yy == 0)
    axis = t.yx > 0 ? 4 : t.yx < 0 ? 2 : 0;
  // The sign carries the mirroring: (12, 0, 0, -12) has yy < 0 and a negative determinant, so it
  // gets -3. Code 0 is left for matrices off the axes and for singular ones.
  if (t.mirrored) axis = static_cast<int16_t>(-axis);
  if (det == 0) axis = 0;
  t.axisCode = axis;
  t.singleAxis = 0;
  if (axis == 0) {
    if (t.xy == 0) t.singleAxis = 1;
    // When xx and xy are both 0, this second test wins and the result is 2.
    if (t.xx == 0) t.singleAxis = 2;
  }
  t.roundXX = pelmRound16(t.xx);
  t.roundYY = pelmRound16(t.yy);
  if (det == 0 && family != pelmFormatTt && family != pelmFormatFamily) return 608;

  // This may shrink the matrix. The pixel size and rounded diagonal above keep the full scale,
  // while everything below, including the matrix given to the format, uses the reduced one.
  if (const uint16_t rc = pelmTransformRange(ctx, family, isOutline(fc))) return rc;

  double xs, ys;
  // Finds the effective scale along and across the baseline. For the rotation (6, 8, -8, 6) the
  // first row's length gives xs = 10, and the determinant 100 divided by it gives ys = 10. With a
  // zero off-diagonal term the shear does not count and the diagonal is enough.
  if (t.xy == 0 || t.yx == 0) {
    xs = std::fabs(t.xx);
    ys = std::fabs(t.yy);
  } else if (t.xx != 0 && t.yy != 0) {
    xs = std::sqrt(t.xx * t.xx + t.xy * t.xy);
    ys = std::fabs(t.xx * t.yy - t.xy * t.yx) / xs;
  } else {
    xs = std::fabs(t.xy);
    ys = std::fabs(t.yx);
  }
  // A collapsed matrix would otherwise divide by zero below.
  if (xs == 0 || ys == 0) xs = ys = 1;
  const double k = scaledFamily(family) ? 1000.0 : 1.0;
  t.emFractionX = pelmRound16(k / xs);
  t.emFractionY = pelmRound16(k / ys);

  t.dropoutThreshold = 13;
  const bool linked = font && font->linked;
  // A linked font takes the PostScript path whatever the context's family, and only this path lets
  // the context replace the default threshold.
  if (family == pelmFormatPs || linked) {
    if (const uint16_t rc = pelmPsTransform(ctx, font)) return rc;
    if (fc->dropoutThreshold != 0) t.dropoutThreshold = static_cast<int16_t>(fc->dropoutThreshold);
  } else if (family == pelmFormatTt) {
    if (font) font->scaleFactor = fc->ttScaleFactor;
    if (const uint16_t rc = pelmTtTransform(ctx, font)) return rc;
  }
  // Emboldening draws overlapping copies, which a parity fill would leave with holes, so it forces
  // the winding fill.
  t.crossingList = (fc->formatWord & pelmFormatCrossings) != 0 || fc->emboldenAmount != 0;
  // Small sizes turn dropout control on: at the default threshold 13, a scale of 50 gives 1000 /
  // 50 = 20 and enables it, while 100 gives 10 and does not. A singular matrix flattens the
  // outline to a line or point, which may cover no pixel centre, so it is enabled there too.
  t.dropoutControl = (fc->modeFlags & pelmModeDropout) || t.emFractionX > t.dropoutThreshold ||
                     t.emFractionY > t.dropoutThreshold || det == 0;
  t.clearedByte = 0;
  return ctx->errorLatch;
}

uint16_t pelmTransformRange(pelmContext* ctx, uint16_t family, bool outline) noexcept {
  pelmDeviceTransform& t = ctx->xf;
  // The larger column sum of absolute values bounds how far a unit square reaches on either device
  // axis. Unscaled families get 0 and so are never reduced.
  const double f = scaledFamily(family)
                       ? std::max(std::fabs(t.xy) + std::fabs(t.yy), std::fabs(t.xx) + std::fabs(t.yx)) / 16666
                       : 0;
  t.halvings = 0;
  if (!(f > 1)) return 0;
  if (!outline) return 603;
  int16_t n = 0;
  double p = 1;
  // Finds the smallest power of two that brings the matrix into range: a plain scale of 40000
  // gives f of about 2.4, so p = 4, n = 2 and the scale becomes 10000. Only outline kinds get this
  // far.
  while (p < f) {
    p *= 2;
    ++n;
  }
  t.halvings = n;
  t.xx /= p;
  t.xy /= p;
  t.yx /= p;
  t.yy /= p;
  return 0;
}

uint16_t pelmTtTransform(pelmContext* ctx, pelmFont* font) noexcept {
  const pelmFormatOps* row = ctx->formats ? &ctx->formats->rows[1] : nullptr;
  if (!row || !row->setTransform) return 0;
  const pelmDeviceTransform& t = ctx->xf;
  // The format takes 16.16 values, so 1.5 is passed as 98304. A format without setTransform counts
  // as success.
  const int32_t xx = pelmRound32(t.xx * 65536), xy = pelmRound32(t.xy * 65536);
  const int32_t yx = pelmRound32(t.yx * 65536), yy = pelmRound32(t.yy * 65536);
  return pelmGuarded([&] { return row->setTransform(ctx, font, xx, xy, yx, yy); });
}

uint16_t pelmPsTransform(pelmContext* ctx, pelmFont* font) noexcept {
  const pelmFormatOps* row = ctx->formats ? &ctx->formats->rows[0] : nullptr;
  if (!row || !row->setTransform) return 0;
  // The linked font supplies both the matrix and the font passed on.
  pelmFont* ps = font && font->linked ? font->linked : font;
  const double* f = ps ? ps->psFontMatrix : nullptr;
  const double f0 = f ? f[0] : 0, f1 = f ? f[1] : 0, f2 = f ? f[2] : 0, f3 = f ? f[3] : 0;
  const pelmDeviceTransform& t = ctx->xf;
  // Multiplies the font's own 2x2 matrix by the device matrix, scaled by 32768. Without a font the
  // product is all zero.
  const int32_t r00 = pelmRound32((f0 * t.xx + f1 * t.yx) * 32768);
  const int32_t r01 = pelmRound32((f0 * t.xy + f1 * t.yy) * 32768);
  const int32_t r10 = pelmRound32((f2 * t.xx + f3 * t.yx) * 32768);
  const int32_t r11 = pelmRound32((f2 * t.xy + f3 * t.yy) * 32768);
  // The off-diagonal terms go in the order r10, r01, unlike the row order of the TrueType call.
  return pelmGuarded([&] { return row->setTransform(ctx, ps, r00, r10, r01, r11); });
}

bool pelmMatrixHasXY(const pelmContext* ctx) noexcept {
  // In scale modes other than 2 the matrix fields are ignored and the answer is false.
  return ctx->fontContext.scaleMode == 2 && ctx->fontContext.matrixXY != 0;
}
bool pelmMatrixHasYX(const pelmContext* ctx) noexcept {
  return ctx->fontContext.scaleMode == 2 && ctx->fontContext.matrixYX != 0;
}
