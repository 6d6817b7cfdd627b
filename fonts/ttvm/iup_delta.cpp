// Interpolation of untouched points (IUP) and the delta exceptions (DELTAP1-3, DELTAC1-3).
#include "fonts/ttvm/ops.h"

namespace ttvm {

namespace {

struct Axis {
  int32_t* cur;
  const int32_t* orig;
  const int32_t* unscaled;
  uint8_t bit;
};

// Interpolates the points strictly between touched points a and b (cyclically in [first, last]).
void interpolate(const Axis& ax, int32_t first, int32_t last, int32_t a, int32_t b) {
  int32_t lo = a, hi = b;
  if (!(ax.unscaled[a] < ax.unscaled[b])) {
    lo = b;
    hi = a;
  }
  const int32_t L = ax.cur[lo], M = ax.orig[lo], H = ax.orig[hi];
  const int32_t dh = wsub(ax.cur[hi], ax.orig[hi]);
  const int64_t G = static_cast<int64_t>(ax.cur[hi]) - ax.cur[lo];
  const int32_t E = ax.unscaled[lo];
  const int64_t F = static_cast<int64_t>(ax.unscaled[hi]) - E;
  // A range that shrank by 512 pixels or more takes the 16.16 path too: u * G stays inside 64 bits.
  const bool large = F >= 0x8000 || G >= 0x8000 || G <= -0x8000;
  const int32_t k = large && F != 0 ? pelmFixDiv(static_cast<int32_t>(G), static_cast<int32_t>(F > 0x7FFFFFFF ? 0x7FFFFFFF : F), 16) : 0;
  for (int32_t p = a == last ? first : a + 1; p != b; p = p == last ? first : p + 1) {
    if (F == 0) {
      // References on one unscaled coordinate (a lone touched point among them): a plain shift.
      ax.cur[p] = wadd(ax.cur[p], wsub(L, M));
      continue;
    }
    const int32_t t = ax.orig[p];
    if (t <= M) {
      ax.cur[p] = wadd(t, wsub(L, M));
    } else if (t >= H) {
      ax.cur[p] = wadd(t, dh);
    } else {
      const int64_t u = static_cast<int64_t>(ax.unscaled[p]) - E;
      int64_t offset;
      if (large) {
        const uint64_t product = (static_cast<uint64_t>(k < 0 ? -static_cast<int64_t>(k) : k) * static_cast<uint64_t>(u < 0 ? -u : u) + 0x8000) >> 16;
        const int64_t m = product > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int64_t>(product);
        offset = ((k < 0) != (u < 0)) ? -m : m;
      } else if (u > -0x10000 && u < 0x10000) {
        // F and |G| are below 2^15 here: with |u| below 2^16 the sum fits 32 bits, and the 32-bit
        // division truncates as the 64-bit one (a library call in the 32-bit build).
        offset = (static_cast<int32_t>(u) * static_cast<int32_t>(G) + static_cast<int32_t>(F >> 1)) / static_cast<int32_t>(F);
      } else {
        offset = (u * G + (F >> 1)) / F;
      }
      ax.cur[p] = wadd(L, static_cast<int32_t>(offset));
    }
  }
}

}  // namespace

namespace op {

void iup(pelmTtLocalState* s) {
  pelmTtZone* z = s->zp2;
  if (!z->touched) return;
  const Axis ax = (s->opcode & 1) ? Axis{z->x, z->ox, z->oox, 1} : Axis{z->y, z->oy, z->ooy, 2};
  for (int c = 0; c < z->contourCount; ++c) {
    const int32_t first = z->startPoints[c], last = z->endPoints[c];
    charge(s, static_cast<int64_t>(last) - first + 1);
    int32_t f = first;
    while (f <= last && !(z->touched[f] & ax.bit)) ++f;
    if (f > last) continue;
    int32_t a = f;
    do {
      int32_t b = a == last ? first : a + 1;
      while (!(z->touched[b] & ax.bit)) b = b == last ? first : b + 1;
      interpolate(ax, first, last, a, b);
      a = b;
    } while (a != f);
  }
}

void delta(pelmTtLocalState* s) {
  const int32_t n = pop(s);
  if (n < 0 || n > depth(s) / 2) fail();
  const bool isPoint = s->opcode == 0x5D || s->opcode == 0x71 || s->opcode == 0x72;
  const int group = (s->opcode == 0x71 || s->opcode == 0x74) ? 1 : (s->opcode == 0x72 || s->opcode == 0x75) ? 2 : 0;
  const pelmTtGraphicsParams& params = s->global->params;
  int32_t* values = s->stackPointer - 2 * n;  // deepest first: argument, then its point or entry
  s->stackPointer = values;
  charge(s, n);
  const int32_t ppem = deltaPpem(s) - (params.deltaBase + 16 * group);
  if (ppem < 0 || ppem > 15 || n == 0) return;
  const int32_t wanted = ppem << 4;
  auto high = [values](int32_t position) { return values[position] & ~15; };
  int32_t e = 0;
  for (int32_t step = n & ~1; step > 2; step = (step >> 1) & ~1)
    if (high(e + step) < wanted) e += step;
  const int shift = params.deltaShift < 0 ? 0 : params.deltaShift > 31 ? 31 : params.deltaShift;
  for (int32_t position = e; position < 2 * n; position += 2) {
    const int32_t h = high(position);
    if (h > wanted) return;
    if (h < wanted) continue;
    const int32_t selector = values[position] & 15;
    const int32_t steps = selector < 8 ? selector - 8 : selector - 7;
    const int32_t amount = (steps * 64) >> shift;
    const int32_t target = values[position + 1];
    if (isPoint) {
      pelmTtZone* z = s->zp0;
      const int32_t limit = isTwilight(s, z) ? z->pointCount - 1 : lastOutlinePoint(z) + 2;
      if (target < 0 || target > limit || target >= z->pointCount) continue;
      s->movePoint(s, z, target, amount);
    } else {
      int32_t& entry = s->global->cvt[checkCvt(s, target)];
      entry = wadd(entry, amount);
    }
  }
}

}  // namespace op
}  // namespace ttvm
