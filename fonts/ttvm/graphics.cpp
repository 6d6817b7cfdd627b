// The graphics state: projection, freedom and dual vectors with the functions they select, rounding,
// the ppem ratio of stretched scales, and the instructions that set and read the state.
#include "fonts/ttvm/ops.h"

namespace ttvm {

namespace {

// The axis projections give what projectOnProj would for a vector of 0x4000 (1.0) on that axis,
// without the multiplications.
int32_t projectX(const pelmTtLocalState*, int32_t dx, int32_t) { return dx; }
int32_t projectY(const pelmTtLocalState*, int32_t, int32_t dy) { return dy; }
int32_t projectOnProj(const pelmTtLocalState* s, int32_t dx, int32_t dy) {
  return wadd(pelmFixMul(dx, s->projVector.x, 14), pelmFixMul(dy, s->projVector.y, 14));
}
int32_t projectOnDual(const pelmTtLocalState* s, int32_t dx, int32_t dy) {
  return wadd(pelmFixMul(dx, s->dualVector.x, 14), pelmFixMul(dy, s->dualVector.y, 14));
}

// Adds d unscaled, which is right only while freedom and projection vectors both lie on this axis.
// Touch flag 1 stands for x, 2 for y.
void moveX(pelmTtLocalState*, pelmTtZone* z, int32_t p, int32_t d) {
  z->x[p] = wadd(z->x[p], d);
  touch(z, p, 1);
}
void moveY(pelmTtLocalState*, pelmTtZone* z, int32_t p, int32_t d) {
  z->y[p] = wadd(z->y[p], d);
  touch(z, p, 2);
}
// Splits d along the freedom vector, scaled so that the projection of the point changes by d.
void moveFree(pelmTtLocalState* s, pelmTtZone* z, int32_t p, int32_t d) {
  shiftPoint(s, z, p, freeComponent(s, d, s->freeVector.x), freeComponent(s, d, s->freeVector.y));
}

// Dot products near zero mean a freedom vector nearly perpendicular to the projection: treat as 1.0
// (with the sign kept) so a move stays bounded.
int32_t keepAway(int32_t d) {
  // The limit is just under 1/16, as 1024 / 16384 is 1/16. A product of exactly 0 becomes +1.0, so
  // freeComponent has no zero divisor.
  const int16_t v = static_cast<int16_t>(d);
  if (v >= -1023 && v <= 1023) return v < 0 ? -0x4000 : 0x4000;
  return v;
}

// Call this after the vectors are stored, since setProjDotFree reads them. It resets dualProject
// too, so a separate dual projection must be installed afterwards.
void projectionChanged(pelmTtLocalState* s, pelmTtProjectFn project) {
  s->project = project;
  s->dualProject = project;
  s->movePoint = moveFree;
  setProjDotFree(s);
}

// A quarter turn counter-clockwise: (0x4000, 0) becomes (0, 0x4000).
pelmTtVector turned(pelmTtVector v, bool quarter) {
  if (!quarter) return v;
  return {static_cast<int16_t>(-v.y), v.x};
}

// The unit vector from zp2[j] to zp1[i] after popping j, then i.
pelmTtVector lineVector(pelmTtLocalState* s, bool original, int32_t* iOut = nullptr, int32_t* jOut = nullptr) {
  const int32_t j = pop(s);
  const int32_t i = pop(s);
  // Both indices are checked against their own zones before any coordinate is read or any index
  // handed back.
  checkPoint(s->zp2, j);
  checkPoint(s->zp1, i);
  if (iOut) *iOut = i;
  if (jOut) *jOut = j;
  const pelmTtZone* a = s->zp1;
  const pelmTtZone* b = s->zp2;
  const int32_t dx = original ? wsub(a->ox[i], b->ox[j]) : wsub(a->x[i], b->x[j]);
  const int32_t dy = original ? wsub(a->oy[i], b->oy[j]) : wsub(a->y[i], b->y[j]);
  return turned(pelmTtUnitVector(dx, dy), s->opcode & 1);
}

// u = |x| + c; the result carries x's sign, and a sign change is replaced by `onChange` with x's sign.
template <class F>
int32_t mirrored(int32_t x, int32_t c, int32_t onChange, F f) {
  // Widened to 64 bits so that the most negative int32 still has a magnitude.
  const int64_t magnitude = x < 0 ? -static_cast<int64_t>(x) : x;
  const int64_t v = f(magnitude + c);
  // Rounding works on magnitudes, so it is symmetric about zero: in roundToGrid with c = 0, x =
  // -40 gives u = 40, then 72 & ~63 = 64, and the result is -64.
  if (x >= 0) return v < 0 ? onChange : static_cast<int32_t>(v);
  return v < 0 ? -onChange : wneg(static_cast<int32_t>(v));
}

int32_t roundHalfGrid(int32_t x, int32_t c, const pelmTtLocalState*) {
  // Down to a whole pixel, then half a pixel up: 70 gives 64 + 32 = 96.
  return mirrored(x, c, 32, [](int64_t u) { return (u & ~int64_t{63}) + 32; });
}
int32_t roundDoubleGrid(int32_t x, int32_t c, const pelmTtLocalState*) {
  // Nearest multiple of 32, ties upward: 40 gives 32, and 48 gives 64.
  return mirrored(x, c, 0, [](int64_t u) { return (u + 16) & ~int64_t{31}; });
}
int32_t roundDownToGrid(int32_t x, int32_t c, const pelmTtLocalState*) {
  return mirrored(x, c, 0, [](int64_t u) { return u & ~int64_t{63}; });
}
int32_t roundUpToGrid(int32_t x, int32_t c, const pelmTtLocalState*) {
  // 64 stays 64, while 65 goes up to 128.
  return mirrored(x, c, 0, [](int64_t u) { return (u + 63) & ~int64_t{63}; });
}
int32_t superRound(int32_t x, int32_t c, const pelmTtLocalState* s) {
  const pelmTtGraphicsParams& p = s->global->params;
  return mirrored(x, c, p.phase, [&p](int64_t u) {
    // With period 64, phase 16 and threshold 32, u = 50 gives 50 + 32 - 16 = 66, masked to 64,
    // plus the phase = 80.
    return p.phase + static_cast<int64_t>(static_cast<int32_t>(u + p.threshold - p.phase) & p.periodMask);
  });
}
int32_t superRound45(int32_t x, int32_t c, const pelmTtLocalState* s) {
  const pelmTtGraphicsParams& p = s->global->params;
  return mirrored(x, c, p.phase, [&p](int64_t u) {
    // This period is no power of two, so no mask fits it. Dividing by it gives a count of periods
    // with six fraction bits; clearing those leaves whole periods, which the next line multiplies
    // back.
    const int32_t k = static_cast<int32_t>(static_cast<uint32_t>(pelmFixDiv(static_cast<int32_t>(u + p.threshold - p.phase), p.period45, 30)) & ~63u);
    return p.phase + static_cast<int64_t>(pelmFixMul(k, p.period45, 30));
  });
}

// Period, phase and threshold of SROUND and S45ROUND from the low byte of n.
void superRoundSetUp(pelmTtGraphicsParams& p, int32_t n, int32_t period) {
  // Zero, a quarter, a half and three quarters of the period, rounded: a period of 45 gives 0, 11,
  // 23 and 34.
  const int32_t phases[4] = {0, (period + 2) >> 2, (period + 1) >> 1, (3 * period + 2) >> 2};
  p.period = static_cast<int16_t>(period);
  p.phase = static_cast<int16_t>(phases[(n >> 4) & 3]);
  const int t = n & 15;
  // Thresholds step by eighths of the period, starting below zero: for a period of 64, t = 1 gives
  // -24, t = 4 gives 0 and t = 8 gives 32. t = 0 is the special case, one less than the period.
  p.threshold = static_cast<int16_t>(t == 0 ? period - 1 : (period * (t - 4) + 4) >> 3);
}

}  // namespace

// Installs the functions only; the caller must also set the vectors to the x axis and projDotFree
// to 1.0, as pelmTtExecute does.
void installAxisX(pelmTtLocalState* s) {
  s->project = s->dualProject = projectX;
  s->movePoint = moveX;
}

void setProjDotFree(pelmTtLocalState* s) {
  // Each 2.14 product is shifted back on its own, so two equal axis vectors give exactly 0x4000.
  const int32_t d = ((s->projVector.x * s->freeVector.x) >> 14) + ((s->projVector.y * s->freeVector.y) >> 14);
  s->projDotFree = keepAway(d);
}

// Ties go away from zero: 32 gives 64 and -32 gives -64.
int32_t roundToGrid(int32_t x, int32_t c, const pelmTtLocalState*) {
  return mirrored(x, c, 0, [](int64_t u) { return (u + 32) & ~int64_t{63}; });
}
// Adds just the compensation c, yet mirrored still stops the result at 0 if c would flip the sign.
int32_t roundOff(int32_t x, int32_t c, const pelmTtLocalState*) {
  return mirrored(x, c, 0, [](int64_t u) { return u; });
}

int32_t readCvtDirect(const pelmTtLocalState* s, int32_t n) { return s->global->cvt[checkCvt(s, n)]; }
// The ratio follows the current projection vector, so the same entry can read differently after
// the vector changes.
int32_t readCvtStretched(const pelmTtLocalState* s, int32_t n) {
  return pelmFixMul(s->global->cvt[checkCvt(s, n)], pelmTtPpemRatio(s), 16);
}
int32_t readSingleWidthDirect(const pelmTtLocalState* s) { return s->global->params.singleWidth; }
int32_t readSingleWidthStretched(const pelmTtLocalState* s) {
  return pelmFixMul(s->global->params.singleWidth, pelmTtPpemRatio(s), 16);
}

int32_t deltaPpem(const pelmTtLocalState* s) {
  const pelmTtGlobalState* g = s->global;
  return g->squarePixels ? g->ppem : pelmFixMul(g->ppem, pelmTtPpemRatio(s), 16);
}

// With projDotFree at 0x2000 (0.5) and f at 0x4000, d = 64 gives 128: the point must travel twice
// as far for its projection to move by 64.
int32_t freeComponent(const pelmTtLocalState* s, int32_t d, int16_t f) {
  return s->projDotFree == 0x4000 ? pelmFixMul(d, f, 14) : pelmFixMulDiv(d, f, s->projDotFree);
}

// An axis whose freedom component is 0 is neither moved nor touched, whatever dx or dy says; on
// the other axis even a zero shift touches the point.
void shiftPoint(pelmTtLocalState* s, pelmTtZone* z, int32_t p, int32_t dx, int32_t dy) {
  if (s->freeVector.x != 0) {
    z->x[p] = wadd(z->x[p], dx);
    touch(z, p, 1);
  }
  if (s->freeVector.y != 0) {
    z->y[p] = wadd(z->y[p], dy);
    touch(z, p, 2);
  }
}

namespace op {

void svtca(pelmTtLocalState* s) {
  const bool x = s->opcode & 1;
  s->projVector = s->freeVector = s->dualVector = x ? pelmTtVector{0x4000, 0} : pelmTtVector{0, 0x4000};
  s->project = s->dualProject = x ? projectX : projectY;
  s->movePoint = x ? moveX : moveY;
  // All three vectors are the same axis, so the product is 1.0 and the direct move functions
  // apply.
  s->projDotFree = 0x4000;
}

void spvtca(pelmTtLocalState* s) {
  const bool x = s->opcode & 1;
  s->projVector = s->dualVector = x ? pelmTtVector{0x4000, 0} : pelmTtVector{0, 0x4000};
  // The freedom vector stays as it was and may point elsewhere, so moves go through moveFree.
  projectionChanged(s, x ? projectX : projectY);
}

void sfvtca(pelmTtLocalState* s) {
  s->freeVector = (s->opcode & 1) ? pelmTtVector{0x4000, 0} : pelmTtVector{0, 0x4000};
  s->movePoint = moveFree;
  setProjDotFree(s);
}

void spvtl(pelmTtLocalState* s) {
  s->projVector = s->dualVector = lineVector(s, false);
  projectionChanged(s, projectOnProj);
}

void sfvtl(pelmTtLocalState* s) {
  s->freeVector = lineVector(s, false);
  s->movePoint = moveFree;
  setProjDotFree(s);
}

void sdpvtl(pelmTtLocalState* s) {
  int32_t i = 0, j = 0;
  // The projection vector comes from the current points, the dual vector from the original
  // positions of the same two points.
  s->projVector = lineVector(s, false, &i, &j);
  const int32_t dx = wsub(s->zp1->ox[i], s->zp2->ox[j]);
  const int32_t dy = wsub(s->zp1->oy[i], s->zp2->oy[j]);
  s->dualVector = turned(pelmTtUnitVector(dx, dy), s->opcode & 1);
  projectionChanged(s, projectOnProj);
  // Must follow projectionChanged, which has just pointed dualProject at the projection vector.
  s->dualProject = projectOnDual;
}

void spvfs(pelmTtLocalState* s) {
  // y is on top of the stack, matching the order in which gpv and gfv push. The low 16 bits of
  // each are taken as given, with no normalising.
  const int32_t y = pop(s);
  const int32_t x = pop(s);
  s->projVector = s->dualVector = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  projectionChanged(s, projectOnProj);
}

void sfvfs(pelmTtLocalState* s) {
  const int32_t y = pop(s);
  const int32_t x = pop(s);
  s->freeVector = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  s->movePoint = moveFree;
  setProjDotFree(s);
}

void gpv(pelmTtLocalState* s) {
  push(s, s->projVector.x);
  push(s, s->projVector.y);
}

void gfv(pelmTtLocalState* s) {
  push(s, s->freeVector.x);
  push(s, s->freeVector.y);
}

void sfvtpv(pelmTtLocalState* s) {
  s->freeVector = s->projVector;
  s->movePoint = moveFree;
  // Both vectors are now the same, so the product is taken as 1.0 rather than computed.
  s->projDotFree = 0x4000;
}

void szp(pelmTtLocalState* s) {
  const int32_t z = pop(s);
  if (z != 0 && z != 1) fail();
  pelmTtZone* zone = &s->zones[z];
  // The pointers select an entry of s->zones; no points are copied, so zone pointers that name the
  // same zone share its points.
  switch (s->opcode) {
    case 0x13: s->zp0 = zone; break;
    case 0x14: s->zp1 = zone; break;
    case 0x15: s->zp2 = zone; break;
    default: s->zp0 = s->zp1 = s->zp2 = zone; break;
  }
}

void roundState(pelmTtLocalState* s) {
  pelmTtRoundFn f = roundToGrid;
  switch (s->opcode) {
    case 0x19: f = roundHalfGrid; break;
    case 0x3D: f = roundDoubleGrid; break;
    case 0x7A: f = roundOff; break;
    case 0x7C: f = roundUpToGrid; break;
    case 0x7D: f = roundDownToGrid; break;
    default: break;
  }
  // The choice is kept in the global parameters, not in the local state of this run.
  s->global->params.roundFunction = f;
}

void sround(pelmTtLocalState* s) {
  const int32_t n = pop(s) & 0xFF;
  static constexpr int32_t periods[4] = {32, 64, 128, 999};
  pelmTtGraphicsParams& p = s->global->params;
  // n is cut to one byte above, so n >> 6 stays within 0 to 3.
  const int32_t period = periods[n >> 6];
  // For a power of two the negated period is the mask: -64 clears the low six bits.
  p.periodMask = -period;
  superRoundSetUp(p, n, period);
  p.roundFunction = superRound;
}

void s45round(pelmTtLocalState* s) {
  const int32_t n = pop(s) & 0xFF;
  static constexpr int32_t periods[4] = {0x16A09E66, 0x2D413CCD, 0x5A82799A, 999};
  pelmTtGraphicsParams& p = s->global->params;
  p.period45 = periods[n >> 6];
  // Rounds the 2.30 period to 1/64 pixel: 0x2D413CCD gives 45, about 0.707 of 64. Phase and
  // threshold use this value, while superRound45 divides by the exact one.
  superRoundSetUp(p, n, (p.period45 + 0x800000) >> 24);
  p.roundFunction = superRound45;
}

// SMD, SCVTCI, SSWCI, SDB, SDS, SANGW.
void setValue(pelmTtLocalState* s) {
  const int32_t v = pop(s);
  pelmTtGraphicsParams& p = s->global->params;
  switch (s->opcode) {
    case 0x1A: p.minimumDistance = v; break;
    case 0x1D: p.cvtCutIn = v; break;
    case 0x1E: p.singleWidthCutIn = v; break;
    case 0x5E: p.deltaBase = static_cast<int16_t>(v); break;
    case 0x5F: p.deltaShift = static_cast<int16_t>(v); break;
    default: p.angleWeight = static_cast<int16_t>(v); break;
  }
}

void ssw(pelmTtLocalState* s) {
  pelmTtGraphicsParams& p = s->global->params;
  p.singleWidthFunits = static_cast<int16_t>(pop(s));
  // The unscaled width is kept as well, because pelmTtExecute scales it again at the start of a
  // glyph run.
  p.singleWidth = s->global->scaleFunits(s->global, p.singleWidthFunits);
}

void flip(pelmTtLocalState* s) { s->global->params.autoFlip = s->opcode == 0x4D; }

void scanctrl(pelmTtLocalState* s) { s->global->params.scanControl = static_cast<uint16_t>(pop(s)); }

void scantype(pelmTtLocalState* s) {
  const int32_t v = pop(s);
  // Other values are popped but leave the earlier type in place.
  if (v >= 0 && v <= 2) s->global->params.scanType = static_cast<uint16_t>(v);
}

void instctrl(pelmTtLocalState* s) {
  const int32_t selector = pop(s);
  const int32_t value = pop(s);
  // Tested after both pops, so an ignored instruction still takes its operands off the stack.
  if (!s->global->inControlProgram || (selector != 1 && selector != 2)) return;
  const int32_t bit = selector;  // selector 1 names bit 0 (value 1), selector 2 bit 1 (value 2)
  int32_t& flags = s->global->params.instructControl;
  // The value must carry the same bit to set it: selector 2 with value 2 sets the flag, with value
  // 0 or 1 clears it.
  flags = (flags & ~bit) | (value & bit);
}

void mppem(pelmTtLocalState* s) {
  const pelmTtGlobalState* g = s->global;
  const int32_t v = g->squarePixels ? g->ppem : pelmFixMul(g->ppem, pelmTtPpemRatio(s), 16);
  push(s, static_cast<uint16_t>(v));
}

void mps(pelmTtLocalState* s) { push(s, s->global->pointSize); }

void getinfo(pelmTtLocalState* s) {
  const int32_t selector = pop(s);
  int32_t r = 0;
  if (selector & 1) r |= 1;
  // Answers sit seven bits above their selector bits: selector 6 with both transform flags set
  // gives 0x300.
  if ((selector & 2) && (s->global->transformFlags & 1)) r |= 0x100;
  if ((selector & 4) && (s->global->transformFlags & 2)) r |= 0x200;
  push(s, r);
}

void round(pelmTtLocalState* s) {
  // A reference to the top of the stack, so the result replaces the operand in place. The low two
  // opcode bits are passed on to roundDistance.
  int32_t& e = peek(s, 0);
  e = roundDistance(s, e, s->opcode & 3);
}

void nround(pelmTtLocalState* s) {
  int32_t& e = peek(s, 0);
  // Calls roundOff directly, so the current round function plays no part and only the compensation
  // is applied.
  e = roundOff(e, s->global->engineComp[s->opcode & 3], s);
}

}  // namespace op
}  // namespace ttvm

// Returns the 16.16 scale along the projection vector. Otherwise weighting the stretches by
// squared components, it returns an axis stretch unchanged when one component is 0. At 45 degrees,
// with stretches 1.0 and 0.5, the result is about 0.75.
int32_t pelmTtPpemRatio(const pelmTtLocalState* s) noexcept {
  const pelmTtGlobalState* g = s->global;
  const int32_t px = s->projVector.x, py = s->projVector.y;
  const int32_t px2 = (px * px) >> 14, py2 = (py * py) >> 14;
  if (ttvm::storageWord(s, 3) & 2) {
    if (py == 0) return g->strokeStretchX;
    if (px == 0) return g->strokeStretchY;
    const int32_t sx2 = pelmFixMul(g->strokeStretchX, g->strokeStretchX, 16);
    const int32_t sy2 = pelmFixMul(g->strokeStretchY, g->strokeStretchY, 16);
    // The factor 4 turns 2.14 squares into 16.16. This branch sums squared stretches and takes the
    // root, instead of averaging the stretches themselves.
    const int64_t sum = static_cast<int64_t>(pelmFixMul(4 * px2, sx2, 16)) + pelmFixMul(4 * py2, sy2, 16);
    // Capping at 1.0 also keeps the shift by 14 below within 32 bits.
    if (sum >= 0x10000) return 0x10000;
    // The shift makes the sum 2.30 for the root; adding 0x2000 rounds the result back to 16.16.
    return (pelmFracSqrt(static_cast<int32_t>(sum << 14)) + 0x2000) >> 14;
  }
  if (px == 0) return g->stretchY;
  if (py == 0) return g->stretchX;
  return ttvm::wadd(pelmFixMul(g->stretchX, px2, 14), pelmFixMul(g->stretchY, py2, 14));
}
