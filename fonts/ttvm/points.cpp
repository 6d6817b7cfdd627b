// Instructions that measure and move points: direct and relative moves, alignment, intersection,
// interpolation between references, shifts, flags and coordinate access.
#include "fonts/ttvm/ops.h"

namespace ttvm {

namespace {

// Rounding of MDRP and MIRP without the round bit: the distance moved away from zero by the
// compensation, 0 on a sign change.
int32_t compensate(const pelmTtLocalState* s, int32_t d, int type) { return roundOff(d, s->global->engineComp[type & 3], s); }

// The sign comes from the distance before rounding, not from r, so a distance rounded to 0 still
// ends on its own side. With a minimum of 64, original -20 and r 0 give -64, while r -100 stays.
// An original of 0 counts as positive.
int32_t keepMinimum(const pelmTtLocalState* s, int32_t r, int32_t original) {
  const int32_t m = s->global->params.minimumDistance;
  if (original >= 0) return r < m ? m : r;
  return r > wneg(m) ? wneg(m) : r;
}

// The single width rule: a distance within the cut-in of the single width becomes it.
int32_t singleWidth(const pelmTtLocalState* s, int32_t d) {
  const int32_t cutIn = s->global->params.singleWidthCutIn;
  // A cut-in of 0 turns the rule off, and the width is not even read.
  if (cutIn == 0) return d;
  const int32_t w = s->readSingleWidth(s);
  // Widened to 64 bits because the magnitude of the lowest 32-bit value does not fit in 32. With
  // width 100 and cut-in 10, d = -95 is 5 off and becomes -100; a gap of exactly 10 leaves d
  // alone.
  const int64_t magnitude = d < 0 ? -static_cast<int64_t>(d) : d;
  const int64_t off = magnitude - w;
  if ((off < 0 ? -off : off) < cutIn) return d >= 0 ? w : wneg(w);
  return d;
}

// Twilight points placed at distance v along the projection vector from orig base.
void placeTwilight(pelmTtLocalState* s, pelmTtZone* z, int32_t p, int32_t baseX, int32_t baseY, int32_t v) {
  // Original and current position are set together, so the new point starts with no displacement.
  // The projection vector has 14 fraction bits: a component of 0x4000 adds the whole of v.
  z->ox[p] = z->x[p] = wadd(baseX, pelmFixMul(v, s->projVector.x, 14));
  z->oy[p] = z->y[p] = wadd(baseY, pelmFixMul(v, s->projVector.y, 14));
}

// The displacement of SHP, SHC and SHZ: the reference point's move along the projection, spread along
// the freedom vector. Returns the reference zone and point.
struct Displacement {
  int32_t dx, dy;
  // Kept so that shiftRange can recognise the reference point and leave it out.
  pelmTtZone* zone;
  int32_t point;
};

// The move is current minus original position, projected to one number and then split into x and y
// steps along the freedom vector. Odd opcodes take rp1 in zp0, even ones rp2 in zp1.
Displacement referenceDisplacement(pelmTtLocalState* s) {
  Displacement d{};
  if (s->opcode & 1) {
    d.zone = s->zp0;
    d.point = s->rp1;
  } else {
    d.zone = s->zp1;
    d.point = s->rp2;
  }
  // SRP1 and SRP2 store whatever was popped, so a reference point has to be checked where it is
  // used.
  checkPoint(d.zone, d.point);
  const int32_t r = project(s, wsub(d.zone->x[d.point], d.zone->ox[d.point]), wsub(d.zone->y[d.point], d.zone->oy[d.point]));
  d.dx = freeComponent(s, r, s->freeVector.x);
  d.dy = freeComponent(s, r, s->freeVector.y);
  return d;
}

void shiftRange(pelmTtLocalState* s, pelmTtZone* z, int32_t first, int32_t last, const Displacement& d) {
  // These points are not popped one by one, so the budget is what bounds the work of a single
  // instruction.
  charge(s, static_cast<int64_t>(last) - first + 1);
  for (int32_t i = first; i <= last; ++i)
    if (z != d.zone || i != d.point) shiftPoint(s, z, i, d.dx, d.dy);
}

// 2.30 ratio helpers of ISECT.
int32_t mul30(int32_t a, int32_t b) { return pelmFixMul(a, b, 30); }
// The quotient has 30 fraction bits, leaving room only for magnitudes below 2; isect therefore
// divides the smaller value by the larger.
int32_t div30(int32_t a, int32_t b) { return pelmFixDiv(a, b, 30); }
int64_t mag(int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; }

}  // namespace

namespace op {

void mdap(pelmTtLocalState* s) {
  const int32_t p = pop(s);
  checkPoint(s->zp0, p);
  int32_t move = 0;
  // With the low bit set the point goes to its rounded coordinate: on a 64-unit grid without
  // compensation, 70 becomes 64 and the move is -6. Otherwise the move is 0, and the call below is
  // still made because MDAP must mark the point as touched.
  if (s->opcode & 1) {
    const int32_t d = project(s, s->zp0->x[p], s->zp0->y[p]);
    move = wsub(roundDistance(s, d, 0), d);
  }
  s->movePoint(s, s->zp0, p, move);
  s->rp0 = s->rp1 = p;
}

void miap(pelmTtLocalState* s) {
  const int32_t n = pop(s);
  const int32_t p = pop(s);
  int32_t v = s->readCvt(s, n);
  checkPoint(s->zp0, p);
  // A twilight point has no outline position of its own, so it is created at distance v from the
  // origin before its coordinate is measured.
  if (isTwilight(s, s->zp0)) placeTwilight(s, s->zp0, p, 0, 0, v);
  const int32_t d = project(s, s->zp0->x[p], s->zp0->y[p]);
  if (s->opcode & 1) {
    // The cut-in test runs only with the rounding bit. With cut-in 68 and v = 130, a point at 100
    // is 30 off and takes the CVT value; one at 50 is 80 off and rounds its own coordinate
    // instead.
    const int64_t off = static_cast<int64_t>(v) - d;
    if ((off < 0 ? -off : off) > s->global->params.cvtCutIn) v = d;
    v = roundDistance(s, v, 0);
  }
  s->movePoint(s, s->zp0, p, wsub(v, d));
  s->rp0 = s->rp1 = p;
}

void mdrp(pelmTtLocalState* s) {
  const int32_t p = pop(s);
  checkPoint(s->zp1, p);
  checkPoint(s->zp0, s->rp0);
  const pelmTtZone* a = s->zp1;
  const pelmTtZone* b = s->zp0;
  const int32_t r0 = s->rp0;
  int32_t d;
  // Outline points are measured in unscaled units and the result is scaled once, which keeps the
  // rounding of scaled coordinates out of the distance. If either zone is twilight, both sides use
  // the scaled originals so that the units agree.
  if (isTwilight(s, a) || isTwilight(s, b))
    d = dualProject(s, wsub(a->ox[p], b->ox[r0]), wsub(a->oy[p], b->oy[r0]));
  else
    d = s->global->scaleFunits(s->global, dualProject(s, wsub(a->oox[p], b->oox[r0]), wsub(a->ooy[p], b->ooy[r0])));
  d = singleWidth(s, d);
  const int type = s->opcode & 3;
  int32_t r = (s->opcode & 4) ? roundDistance(s, d, type) : compensate(s, d, type);
  // The minimum is applied last, because rounding could otherwise bring the distance below it
  // again.
  if (s->opcode & 8) r = keepMinimum(s, r, d);
  // movePoint takes a change, not a target: for a wanted distance of 128 and a current one of 120
  // it gets 8.
  s->movePoint(s, s->zp1, p, wsub(r, projectCur(s, s->zp1, p, s->zp0, r0)));
  // rp1 must take the old rp0 before the last line may replace it with p.
  s->rp1 = s->rp0;
  s->rp2 = p;
  if (s->opcode & 0x10) s->rp0 = p;
}

void mirp(pelmTtLocalState* s) {
  const int32_t n = pop(s);
  const int32_t p = pop(s);
  int32_t v = s->readCvt(s, n);
  checkPoint(s->zp1, p);
  checkPoint(s->zp0, s->rp0);
  const int32_t r0 = s->rp0;
  v = singleWidth(s, v);
  pelmTtZone* a = s->zp1;
  const pelmTtZone* b = s->zp0;
  // This has to precede the measurement of d, which reads the original position written here.
  if (isTwilight(s, a)) placeTwilight(s, a, p, b->ox[r0], b->oy[r0], v);
  const int32_t d = dualProject(s, wsub(a->ox[p], b->ox[r0]), wsub(a->oy[p], b->oy[r0]));
  // The exclusive or is negative when the signs differ. For v = 100 and d = -90, v becomes -100,
  // so the cut-in test below sees a gap of 10 and not 190.
  if (s->global->params.autoFlip && (v ^ d) < 0) v = wneg(v);
  const int type = s->opcode & 3;
  int32_t r;
  if (s->opcode & 4) {
    const int64_t off = static_cast<int64_t>(v) - d;
    r = roundDistance(s, (off < 0 ? -off : off) > s->global->params.cvtCutIn ? d : v, type);
  } else {
    // Without the rounding bit the CVT value is used however far it lies from the outline
    // distance.
    r = compensate(s, v, type);
  }
  if (s->opcode & 8) r = keepMinimum(s, r, d);
  s->movePoint(s, a, p, wsub(r, projectCur(s, a, p, b, r0)));
  s->rp1 = s->rp0;
  s->rp2 = p;
  if (s->opcode & 0x10) s->rp0 = p;
}

void msirp(pelmTtLocalState* s) {
  const int32_t d = pop(s);
  const int32_t p = pop(s);
  checkPoint(s->zp1, p);
  checkPoint(s->zp0, s->rp0);
  const int32_t r0 = s->rp0;
  if (isTwilight(s, s->zp1)) placeTwilight(s, s->zp1, p, s->zp0->ox[r0], s->zp0->oy[r0], d);
  // Needed for a new twilight point too: it was placed from the original position of rp0, while
  // the distance is wanted from the current one.
  s->movePoint(s, s->zp1, p, wsub(d, projectCur(s, s->zp1, p, s->zp0, r0)));
  s->rp1 = s->rp0;
  s->rp2 = p;
  if (s->opcode & 1) s->rp0 = p;
}

void alignrp(pelmTtLocalState* s) {
  // SLOOP stores its value minus one, so SLOOP 0 gives n = 0 and no point is popped. A count
  // larger than the stack ends in pop failing.
  const int64_t n = takeLoop(s);
  checkPoint(s->zp0, s->rp0);
  for (int64_t i = 0; i < n; ++i) {
    const int32_t p = pop(s);
    checkPoint(s->zp1, p);
    s->movePoint(s, s->zp1, p, wneg(projectCur(s, s->zp1, p, s->zp0, s->rp0)));
  }
}

void alignpts(pelmTtLocalState* s) {
  const int32_t p2 = pop(s);
  const int32_t p1 = pop(s);
  checkPoint(s->zp0, p2);
  checkPoint(s->zp1, p1);
  const int32_t d = projectCur(s, s->zp0, p2, s->zp1, p1);
  // The shift rounds down and the second point takes the remainder, so the two meet exactly: for d
  // = 5, p1 moves by 2 and p2 by -3.
  const int32_t half = d >> 1;
  s->movePoint(s, s->zp1, p1, half);
  s->movePoint(s, s->zp0, p2, wsub(half, d));
}

// Writes p = a0 + (a1 - a0) * l / m, where l / m is how far along line A the crossing with line B
// lies. Line A is in zp1, line B in zp0 and p in zp2. The coordinates are set directly, without
// regard to the freedom vector.
void isect(pelmTtLocalState* s) {
  const int32_t b1 = pop(s), b0 = pop(s), a1 = pop(s), a0 = pop(s), p = pop(s);
  const pelmTtZone* za = s->zp1;
  const pelmTtZone* zb = s->zp0;
  pelmTtZone* zp = s->zp2;
  checkPoint(zb, b1);
  checkPoint(zb, b0);
  checkPoint(za, a1);
  checkPoint(za, a0);
  checkPoint(zp, p);
  const int32_t ax = za->x[a0], ay = za->y[a0], bx = zb->x[b0], by = zb->y[b0];
  const int32_t dax = wsub(za->x[a1], ax), day = wsub(za->y[a1], ay);
  const int32_t dbx = wsub(zb->x[b1], bx), dby = wsub(zb->y[b1], by);
  // Done ahead of the branches, so the early returns leave the point touched on both axes as well.
  touch(zp, p, 3);
  const bool bHorizontal = dby == 0, bVertical = dbx == 0;
  // Perpendicular lines along the axes give the crossing directly, with no ratio to round.
  if (bVertical && !bHorizontal && day == 0) {
    zp->x[p] = bx;
    zp->y[p] = ay;
    return;
  }
  if (bHorizontal && dax == 0) {
    zp->x[p] = ax;
    zp->y[p] = by;
    return;
  }
  int32_t l, m;
  if (bHorizontal) {
    l = wsub(ay, by);
    m = wneg(day);
  } else if (bVertical) {
    l = wsub(ax, bx);
    m = wneg(dax);
  } else if (mag(dby) < mag(dbx)) {
    const int32_t slope = div30(dby, dbx);
    l = wsub(wsub(ay, by), mul30(wsub(ax, bx), slope));
    m = wsub(mul30(dax, slope), day);
  } else {
    const int32_t slope = div30(dbx, dby);
    l = wadd(mul30(wsub(ay, by), slope), wsub(bx, ax));
    m = wsub(dax, mul30(day, slope));
  }
  // Also reached when line A has no length, since both its differences are then 0.
  if (m == 0) {
    // Parallel: the mean of the two lines' midpoints.
    zp->x[p] = static_cast<int32_t>((static_cast<int64_t>(ax) + (dax >> 1) + (dbx >> 1) + bx) >> 1);
    // In the same way as x above: starts 0 and 20 with differences of 100 each give (0 + 50 + 50 +
    // 20) / 2 = 60, halfway between the midpoints 50 and 70.
    zp->y[p] = static_cast<int32_t>((static_cast<int64_t>(ay) + (day >> 1) + (dby >> 1) + by) >> 1);
    return;
  }
  // When the crossing lies at or beyond a1, or as far behind a0, l / m may not fit 2.30. The
  // inverse is taken and divided by: l = 3, m = 2 gives q = 2/3, and dax / q is 1.5 times dax.
  if (mag(l) < mag(m)) {
    const int32_t q = div30(l, m);
    zp->x[p] = wadd(ax, mul30(dax, q));
    zp->y[p] = wadd(ay, mul30(day, q));
  } else {
    const int32_t q = div30(m, l);
    zp->x[p] = wadd(ax, div30(dax, q));
    zp->y[p] = wadd(ay, div30(day, q));
  }
}

void ip(pelmTtLocalState* s) {
  const int64_t n = takeLoop(s);
  const pelmTtZone* z0 = s->zp0;
  const pelmTtZone* z1 = s->zp1;
  const int32_t r1 = s->rp1, r2 = s->rp2;
  checkPoint(z0, r1);
  checkPoint(z1, r2);
  // One twilight zone among the three switches all of them to scaled originals. Otherwise unscaled
  // ones serve, as the scale cancels in the ratio.
  const bool twilightRefs = isTwilight(s, s->zp0) || isTwilight(s, s->zp1) || isTwilight(s, s->zp2);
  auto origX = [twilightRefs](const pelmTtZone* z, int32_t i) { return twilightRefs ? z->ox[i] : z->oox[i]; };
  auto origY = [twilightRefs](const pelmTtZone* z, int32_t i) { return twilightRefs ? z->oy[i] : z->ooy[i]; };
  // Both ranges are taken once, before the loop moves a point.
  const int32_t curRange = projectCur(s, z1, r2, z0, r1);
  const int32_t oldRange = dualProject(s, wsub(origX(z1, r2), origX(z0, r1)), wsub(origY(z1, r2), origY(z0, r1)));
  for (int64_t i = 0; i < n; ++i) {
    const int32_t p = pop(s);
    checkPoint(s->zp2, p);
    const int32_t o = dualProject(s, wsub(origX(s->zp2, p), origX(z0, r1)), wsub(origY(s->zp2, p), origY(z0, r1)));
    // Keeps the point's original proportion: if the range grew from 100 to 200, a point 25 from
    // rp1 goes to 50. Coinciding references would mean dividing by 0, so the original distance is
    // used.
    const int32_t wanted = oldRange != 0 ? pelmFixMulDiv(curRange, o, oldRange) : o;
    s->movePoint(s, s->zp2, p, wsub(wanted, projectCur(s, s->zp2, p, z0, r1)));
  }
}

void shp(pelmTtLocalState* s) {
  const int64_t n = takeLoop(s);
  // Computed before the loop, so a reference point that is itself in the list does not alter the
  // shift of those after it.
  const Displacement d = referenceDisplacement(s);
  for (int64_t i = 0; i < n; ++i) {
    const int32_t p = pop(s);
    checkPoint(s->zp2, p);
    shiftPoint(s, s->zp2, p, d.dx, d.dy);
  }
}

void shc(pelmTtLocalState* s) {
  const int32_t c = pop(s);
  pelmTtZone* z = s->zp2;
  // A zone without contours fails here for every c.
  if (c < 0 || c >= z->contourCount) fail();
  const Displacement d = referenceDisplacement(s);
  shiftRange(s, z, z->startPoints[c], z->endPoints[c], d);
}

void shz(pelmTtLocalState* s) {
  const int32_t zone = pop(s);
  if (zone != 0 && zone != 1) fail();
  // The popped number picks the zone directly; zp2 plays no part.
  pelmTtZone* z = &s->zones[zone];
  const Displacement d = referenceDisplacement(s);
  // The twilight zone has no contours: all its points move. The glyph zone moves its outline points,
  // never the phantom points.
  if (z->contourCount > 0)
    shiftRange(s, z, z->startPoints[0], z->endPoints[z->contourCount - 1], d);
  else if (zone == 0)
    shiftRange(s, z, 0, z->pointCount - 1, d);
}

void shpix(pelmTtLocalState* s) {
  const int32_t d = pop(s);
  const int64_t n = takeLoop(s);
  // The amount is measured along the freedom vector itself, so the projection vector is not
  // involved: 64 along the x axis gives dx 64 and dy 0.
  const int32_t dx = pelmFixMul(d, s->freeVector.x, 14), dy = pelmFixMul(d, s->freeVector.y, 14);
  for (int64_t i = 0; i < n; ++i) {
    const int32_t p = pop(s);
    checkPoint(s->zp2, p);
    shiftPoint(s, s->zp2, p, dx, dy);
  }
}

void utp(pelmTtLocalState* s) {
  const int32_t p = pop(s);
  checkPoint(s->zp0, p);
  if (!s->zp0->touched) return;
  // Bit 1 marks x and bit 2 marks y. With the freedom vector on the x axis the mask is 0xFE: the y
  // mark survives, and a later IUP in x interpolates the point again.
  uint8_t keep = 0xFF;
  if (s->freeVector.x != 0) keep &= ~1u;
  if (s->freeVector.y != 0) keep &= ~2u;
  s->zp0->touched[p] &= keep;
}

void flippt(pelmTtLocalState* s) {
  const int64_t n = takeLoop(s);
  for (int64_t i = 0; i < n; ++i) {
    const int32_t p = pop(s);
    checkPoint(s->zp0, p);
    // Only the lowest bit changes, so a point listed twice ends as it began.
    s->zp0->onCurve[p] ^= 1;
  }
}

void fliprg(pelmTtLocalState* s) {
  const int32_t hi = pop(s);
  const int32_t lo = pop(s);
  checkPoint(s->zp0, hi);
  checkPoint(s->zp0, lo);
  // Both ends are checked first, so a reversed range does nothing only if its points exist.
  if (lo > hi) return;
  charge(s, static_cast<int64_t>(hi) - lo + 1);
  for (int32_t p = lo; p <= hi; ++p) {
    if (s->opcode == 0x81)
      s->zp0->onCurve[p] |= 1;
    else
      s->zp0->onCurve[p] &= ~1u;
  }
}

void gc(pelmTtLocalState* s) {
  const int32_t p = pop(s);
  checkPoint(s->zp2, p);
  const pelmTtZone* z = s->zp2;
  // Odd opcodes read the original position through the dual projection, even ones the current
  // position.
  push(s, (s->opcode & 1) ? dualProject(s, z->ox[p], z->oy[p]) : project(s, z->x[p], z->y[p]));
}

void scfs(pelmTtLocalState* s) {
  const int32_t v = pop(s);
  const int32_t p = pop(s);
  pelmTtZone* z = s->zp2;
  checkPoint(z, p);
  s->movePoint(s, z, p, wsub(v, project(s, z->x[p], z->y[p])));
  // A twilight point's original follows its new position, so later instructions measure from where
  // it was put.
  if (isTwilight(s, z)) {
    z->ox[p] = z->x[p];
    z->oy[p] = z->y[p];
  }
}

void md(pelmTtLocalState* s) {
  const int32_t p2 = pop(s);
  const int32_t p1 = pop(s);
  const pelmTtZone* a = s->zp0;
  const pelmTtZone* b = s->zp1;
  checkPoint(b, p2);
  checkPoint(a, p1);
  // Both forms return p1 relative to p2, p1 in zp0 and p2 in zp1. 0x49 measures current positions;
  // 0x4A projects the unscaled outline and scales the result.
  if (s->opcode == 0x49)
    push(s, projectCur(s, a, p1, b, p2));
  else
    push(s, s->global->scaleFunits(s->global, dualProject(s, wsub(a->oox[p1], b->oox[p2]), wsub(a->ooy[p1], b->ooy[p2]))));
}

}  // namespace op
}  // namespace ttvm
