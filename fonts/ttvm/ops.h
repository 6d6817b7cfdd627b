// Shared pieces of the opcode handlers: the error exit, checked stack, storage, CVT, zone and point
// access, and wrapping coordinate arithmetic (a hostile program may drive coordinates to any value;
// they wrap as 32-bit words and never overflow).
#pragma once

#include <cstdint>

#include "fonts/engine/abort.h"
#include "fonts/engine/codes.h"
#include "fonts/engine/fixed.h"
#include "fonts/ttvm/interp.h"
#include "fonts/ttvm/state.h"

namespace ttvm {

[[noreturn]] inline void fail() { pelmFail(pelmErrTtInstruction); }

inline int32_t wadd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wsub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t wneg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

inline void charge(pelmTtLocalState* s, int64_t n) {
  s->budget -= n;
  if (s->budget < 0) fail();
}

inline int32_t depth(const pelmTtLocalState* s) { return static_cast<int32_t>(s->stackPointer - s->global->stackBase); }
inline int32_t pop(pelmTtLocalState* s) {
  if (s->stackPointer <= s->global->stackBase) fail();
  return *--s->stackPointer;
}
inline void push(pelmTtLocalState* s, int32_t v) {
  if (depth(s) >= s->global->stackSize) fail();
  *s->stackPointer++ = v;
}
// The value n slots below the top (0 = the top).
inline int32_t& peek(pelmTtLocalState* s, int32_t n) {
  if (n < 0 || n >= depth(s)) fail();
  return s->stackPointer[-1 - n];
}

inline pelmTtZone* twilight(pelmTtLocalState* s) { return &s->zones[0]; }
inline bool isTwilight(const pelmTtLocalState* s, const pelmTtZone* z) { return z == &s->zones[0]; }

inline void checkPoint(const pelmTtZone* z, int32_t p) {
  if (p < 0 || p >= z->pointCount) fail();
}
// Last outline point of a zone with contours, else -1.
inline int32_t lastOutlinePoint(const pelmTtZone* z) { return z->contourCount > 0 ? z->endPoints[z->contourCount - 1] : -1; }

inline int32_t checkCvt(const pelmTtLocalState* s, int32_t n) {
  if (n < 0 || n >= s->global->cvtCount) fail();
  return n;
}
inline int32_t checkStorage(const pelmTtLocalState* s, int32_t n) {
  if (n < 0 || n >= s->global->storageSize) fail();
  return n;
}
// A storage word for the private instructions; 0 when the font has fewer locations.
inline int32_t storageWord(const pelmTtLocalState* s, int n) { return n < s->global->storageSize ? s->global->storage[n] : 0; }

inline int32_t project(const pelmTtLocalState* s, int32_t dx, int32_t dy) { return s->project(s, dx, dy); }
inline int32_t dualProject(const pelmTtLocalState* s, int32_t dx, int32_t dy) { return s->dualProject(s, dx, dy); }
// Projection of cur a - cur b.
inline int32_t projectCur(const pelmTtLocalState* s, const pelmTtZone* za, int32_t a, const pelmTtZone* zb, int32_t b) {
  return project(s, wsub(za->x[a], zb->x[b]), wsub(za->y[a], zb->y[b]));
}
inline int32_t roundDistance(const pelmTtLocalState* s, int32_t d, int type) {
  return s->global->params.roundFunction(d, s->global->engineComp[type & 3], s);
}
inline void touch(pelmTtZone* z, int32_t p, uint8_t bits) {
  if (z->touched) z->touched[p] |= bits;
}

// Reads inline bytes of the range being run.
inline uint8_t fetchByte(pelmTtLocalState* s) {
  if (s->ip >= s->rangeEnd) fail();
  return *s->ip++;
}

// Number of loop iterations of an SLOOP-counted instruction; resets the count.
inline int64_t takeLoop(pelmTtLocalState* s) {
  const int64_t n = static_cast<int64_t>(s->loop) + 1;
  s->loop = 0;
  return n;
}

// The graphics side (graphics.cpp).
void installAxisX(pelmTtLocalState* s);
void setProjDotFree(pelmTtLocalState* s);
int32_t roundToGrid(int32_t x, int32_t c, const pelmTtLocalState* s);
int32_t roundOff(int32_t x, int32_t c, const pelmTtLocalState* s);
int32_t readCvtDirect(const pelmTtLocalState* s, int32_t n);
int32_t readCvtStretched(const pelmTtLocalState* s, int32_t n);
int32_t readSingleWidthDirect(const pelmTtLocalState* s);
int32_t readSingleWidthStretched(const pelmTtLocalState* s);
// The ppem the delta instructions compare with.
int32_t deltaPpem(const pelmTtLocalState* s);
// One component of a move along the freedom vector: d along the projection vector.
int32_t freeComponent(const pelmTtLocalState* s, int32_t d, int16_t f);
// Moves a point by (dx, dy) where the freedom vector has a component, touching that component.
void shiftPoint(pelmTtLocalState* s, pelmTtZone* z, int32_t p, int32_t dx, int32_t dy);

// The skip of IF, ELSE, FDEF and IDEF (flow.cpp): to the matching EIF (stopping at an ELSE of the
// same level when asked), or to the next ENDF.
enum class SkipTo { EifOrElse, Eif, Endf };
void skip(pelmTtLocalState* s, SkipTo to);

}  // namespace ttvm

// Handlers, by family.
namespace ttvm::op {
// stack.cpp
void npushb(pelmTtLocalState*);
void npushw(pelmTtLocalState*);
void pushb(pelmTtLocalState*);
void pushw(pelmTtLocalState*);
void dup(pelmTtLocalState*);
void popStore(pelmTtLocalState*);
void clear(pelmTtLocalState*);
void swap(pelmTtLocalState*);
void depthOp(pelmTtLocalState*);
void cindex(pelmTtLocalState*);
void mindex(pelmTtLocalState*);
void roll(pelmTtLocalState*);
void ws(pelmTtLocalState*);
void rs(pelmTtLocalState*);
void wcvtp(pelmTtLocalState*);
void wcvtf(pelmTtLocalState*);
void rcvt(pelmTtLocalState*);
void binary(pelmTtLocalState*);
void unary(pelmTtLocalState*);
void oddEven(pelmTtLocalState*);
void debug(pelmTtLocalState*);
// flow.cpp
void ifOp(pelmTtLocalState*);
void elseOp(pelmTtLocalState*);
void eif(pelmTtLocalState*);
void jmpr(pelmTtLocalState*);
void jrotJrof(pelmTtLocalState*);
void fdef(pelmTtLocalState*);
void endf(pelmTtLocalState*);
void call(pelmTtLocalState*);
void loopcall(pelmTtLocalState*);
void idef(pelmTtLocalState*);
void undefined(pelmTtLocalState*);
void illegal(pelmTtLocalState*);
// graphics.cpp
void svtca(pelmTtLocalState*);
void spvtca(pelmTtLocalState*);
void sfvtca(pelmTtLocalState*);
void spvtl(pelmTtLocalState*);
void sfvtl(pelmTtLocalState*);
void sdpvtl(pelmTtLocalState*);
void spvfs(pelmTtLocalState*);
void sfvfs(pelmTtLocalState*);
void gpv(pelmTtLocalState*);
void gfv(pelmTtLocalState*);
void sfvtpv(pelmTtLocalState*);
void szp(pelmTtLocalState*);
void roundState(pelmTtLocalState*);
void sround(pelmTtLocalState*);
void s45round(pelmTtLocalState*);
void setValue(pelmTtLocalState*);
void ssw(pelmTtLocalState*);
void flip(pelmTtLocalState*);
void scanctrl(pelmTtLocalState*);
void scantype(pelmTtLocalState*);
void instctrl(pelmTtLocalState*);
void mppem(pelmTtLocalState*);
void mps(pelmTtLocalState*);
void getinfo(pelmTtLocalState*);
void round(pelmTtLocalState*);
void nround(pelmTtLocalState*);
// points.cpp
void mdap(pelmTtLocalState*);
void miap(pelmTtLocalState*);
void mdrp(pelmTtLocalState*);
void mirp(pelmTtLocalState*);
void msirp(pelmTtLocalState*);
void alignrp(pelmTtLocalState*);
void alignpts(pelmTtLocalState*);
void isect(pelmTtLocalState*);
void ip(pelmTtLocalState*);
void shp(pelmTtLocalState*);
void shc(pelmTtLocalState*);
void shz(pelmTtLocalState*);
void shpix(pelmTtLocalState*);
void utp(pelmTtLocalState*);
void flippt(pelmTtLocalState*);
void fliprg(pelmTtLocalState*);
void gc(pelmTtLocalState*);
void scfs(pelmTtLocalState*);
void md(pelmTtLocalState*);
// iup_delta.cpp
void iup(pelmTtLocalState*);
void delta(pelmTtLocalState*);
// stroke.cpp
void gadvw(pelmTtLocalState*);
void shint(pelmTtLocalState*);
void strokeDelta(pelmTtLocalState*);
}  // namespace ttvm::op
