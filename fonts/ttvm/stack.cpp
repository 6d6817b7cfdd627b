// Stack, storage and control-value instructions, and arithmetic.
#include "fonts/ttvm/ops.h"

namespace ttvm::op {

namespace {

// Pushes n bytes of the instruction stream, or n words (`words`). With all of them in the stream and room
// for all on the stack, one check for the run; otherwise value by value, failing where the first check
// fails (every failure is the same).
template <bool words>
void pushRun(pelmTtLocalState* s, int n) {
  const uint8_t* ip = s->ip;
  int32_t* sp = s->stackPointer;
  const int64_t bytes = words ? 2 * int64_t{n} : n;
  if (s->rangeEnd - ip >= bytes && int64_t{depth(s)} + n <= s->global->stackSize) {
    for (int i = 0; i < n; ++i)
      sp[i] = words ? static_cast<int16_t>((ip[2 * i] << 8) | ip[2 * i + 1]) : ip[i];
    s->ip = ip + bytes;
    s->stackPointer = sp + n;
    return;
  }
  for (int i = 0; i < n; ++i) {
    if (words) {
      const int hi = fetchByte(s);
      push(s, static_cast<int16_t>((hi << 8) | fetchByte(s)));
    } else {
      push(s, fetchByte(s));
    }
  }
}

}  // namespace

void npushb(pelmTtLocalState* s) { pushRun<false>(s, fetchByte(s)); }

void npushw(pelmTtLocalState* s) { pushRun<true>(s, fetchByte(s)); }

void pushb(pelmTtLocalState* s) { pushRun<false>(s, (s->opcode & 7) + 1); }

void pushw(pelmTtLocalState* s) { pushRun<true>(s, (s->opcode & 7) + 1); }

void dup(pelmTtLocalState* s) { push(s, peek(s, 0)); }

// SRP0, SRP1, SRP2, SLOOP, POP.
void popStore(pelmTtLocalState* s) {
  const int32_t v = pop(s);
  switch (s->opcode) {
    case 0x10: s->rp0 = v; break;
    case 0x11: s->rp1 = v; break;
    case 0x12: s->rp2 = v; break;
    case 0x17:
      s->loop = wsub(v, 1);
      if (s->global->stats && v > s->global->stats->loopCount) s->global->stats->loopCount = v;
      break;
    default: break;
  }
}

void clear(pelmTtLocalState* s) { s->stackPointer = s->global->stackBase; }

void swap(pelmTtLocalState* s) {
  int32_t& a = peek(s, 0);
  int32_t& b = peek(s, 1);
  const int32_t t = a;
  a = b;
  b = t;
}

void depthOp(pelmTtLocalState* s) { push(s, depth(s)); }

void cindex(pelmTtLocalState* s) {
  const int32_t k = pop(s);
  if (k < 1) fail();
  push(s, peek(s, k - 1));
}

void mindex(pelmTtLocalState* s) {
  const int32_t k = pop(s);
  if (k == 0) {
    push(s, 0);
    return;
  }
  if (k < 0) fail();
  const int32_t v = peek(s, k - 1);
  int32_t* slot = s->stackPointer - k;
  for (int32_t* q = slot; q + 1 < s->stackPointer; ++q) *q = q[1];
  s->stackPointer[-1] = v;
}

void roll(pelmTtLocalState* s) {
  int32_t& c = peek(s, 0);
  int32_t& b = peek(s, 1);
  int32_t& a = peek(s, 2);
  const int32_t t = a;
  a = b;
  b = c;
  c = t;
}

void ws(pelmTtLocalState* s) {
  const int32_t v = pop(s);
  const int32_t n = pop(s);
  s->global->storage[checkStorage(s, n)] = v;
}

void rs(pelmTtLocalState* s) {
  int32_t& n = peek(s, 0);
  n = s->global->storage[checkStorage(s, n)];
}

void wcvtp(pelmTtLocalState* s) {
  const int32_t v = pop(s);
  const int32_t n = checkCvt(s, pop(s));
  s->global->cvt[n] = v;
  if (v == 0) return;
  // Under a stretched scale the entry is read back multiplied by the ppem ratio: store it so that
  // the read returns v.
  const int32_t r = s->readCvt(s, n);
  if (r != 0 && r != v) s->global->cvt[n] = pelmFixMul(v, pelmFixDiv(v, r, 16), 16);
}

void wcvtf(pelmTtLocalState* s) {
  const int32_t v = pop(s);
  const int32_t n = checkCvt(s, pop(s));
  s->global->cvt[n] = s->global->scaleFunits(s->global, v);
}

void rcvt(pelmTtLocalState* s) {
  int32_t& n = peek(s, 0);
  n = s->readCvt(s, checkCvt(s, n));
}

// e1 (below) op e2 (top).
void binary(pelmTtLocalState* s) {
  const int32_t e2 = pop(s);
  const int32_t e1 = pop(s);
  int32_t r = 0;
  switch (s->opcode) {
    case 0x50: r = e1 < e2; break;
    case 0x51: r = e1 <= e2; break;
    case 0x52: r = e1 > e2; break;
    case 0x53: r = e1 >= e2; break;
    case 0x54: r = e1 == e2; break;
    case 0x55: r = e1 != e2; break;
    case 0x5A: r = e1 != 0 && e2 != 0; break;
    case 0x5B: r = e1 != 0 || e2 != 0; break;
    case 0x60: r = wadd(e1, e2); break;
    case 0x61: r = wsub(e1, e2); break;
    case 0x62: r = pelmFixDiv(e1, e2, 6); break;
    case 0x63: r = pelmFixMul(e1, e2, 6); break;
    case 0x8B: r = e1 > e2 ? e1 : e2; break;
    case 0x8C: r = e1 < e2 ? e1 : e2; break;
    default: fail();
  }
  push(s, r);
}

void unary(pelmTtLocalState* s) {
  int32_t& e = peek(s, 0);
  switch (s->opcode) {
    case 0x5C: e = e == 0; break;
    case 0x64: e = e < 0 ? wneg(e) : e; break;
    case 0x65: e = wneg(e); break;
    case 0x66: e = static_cast<int32_t>(static_cast<uint32_t>(e) & ~63u); break;
    case 0x67: e = static_cast<int32_t>((static_cast<uint32_t>(e) + 63u) & ~63u); break;
    default: fail();
  }
}

// ODD and EVEN round to the grid whatever the rounding state.
void oddEven(pelmTtLocalState* s) {
  int32_t& e = peek(s, 0);
  const bool odd = (roundToGrid(e, 0, s) & 64) != 0;
  e = s->opcode == 0x56 ? odd : !odd;
}

void debug(pelmTtLocalState* s) { pop(s); }

}  // namespace ttvm::op
