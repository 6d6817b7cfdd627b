// Control flow and definitions.
#include "fonts/ttvm/ops.h"

namespace ttvm {

namespace {

// Bytes of inline data after an opcode whose own byte was read; NPUSHB and NPUSHW read their count.
int64_t inlineBytes(pelmTtLocalState* s, uint8_t opcode) {
  if (opcode == 0x40) return fetchByte(s);
  if (opcode == 0x41) return 2 * static_cast<int64_t>(fetchByte(s));
  if (opcode >= 0xB0 && opcode <= 0xB7) return (opcode & 7) + 1;
  if (opcode >= 0xB8 && opcode <= 0xBF) return 2 * ((opcode & 7) + 1);
  return 0;
}

}  // namespace

// Running off the end of the range fails the run: a skip never ends a program silently.
void skip(pelmTtLocalState* s, SkipTo to) {
  int nesting = 1;
  for (;;) {
    // The charge is per skipped opcode; inline data adds nothing to it.
    charge(s, 1);
    s->opcode = fetchByte(s);
    const uint8_t op = s->opcode;
    // The search for ENDF pays no heed to IF nesting: the first 0x2D that is an opcode ends it.
    if (to == SkipTo::Endf) {
      if (op == 0x2D) return;
    } else if (op == 0x58) {
      ++nesting;
    } else if (op == 0x59) {
      // Nesting starts at 1 for the block being left, so an inner IF and EIF take it 1, 2, 1 and
      // only the matching EIF reaches 0.
      if (--nesting == 0) return;
    } else if (op == 0x1B && nesting == 1 && to == SkipTo::EifOrElse) {
      return;
    }
    // Inline data has to be stepped over, or a pushed byte of 0x59 would count as an EIF. After
    // 0xB9 that is 2 * (1 + 1) = 4 bytes.
    const int64_t n = inlineBytes(s, op);
    if (n > s->rangeEnd - s->ip) fail();
    s->ip += n;
  }
}

namespace {

// Moves ip to the jump instruction's position plus offset, within the range being run.
void jumpBy(pelmTtLocalState* s, int32_t offset) {
  // ip is already past the opcode, hence the minus one: an offset of 1 lands on the very next
  // byte.
  const int64_t from = (s->ip - 1) - s->rangeStart;
  const int64_t to = from + offset;
  // Landing exactly on the end is allowed; the run loop then simply stops.
  if (to < 0 || to > s->rangeEnd - s->rangeStart) fail();
  s->ip = s->rangeStart + to;
}

// Records the body after the defining opcode and skips it up to and over its ENDF.
void recordBody(pelmTtLocalState* s, pelmTtDefinition* d) {
  const uint8_t* base = s->global->programBase[s->rangeProgram];
  const uint8_t* body = s->ip;
  skip(s, SkipTo::Endf);
  // skip leaves ip just after ENDF, so the minus one keeps ENDF out of the stored length.
  const int64_t length = (s->ip - 1) - body;
  if (!base || body < base || length > 0xFFFF) fail();
  d->offset = static_cast<int32_t>(body - base);
  d->length = static_cast<uint16_t>(length);
  d->program = s->rangeProgram;
  d->defined = 1;
}

// Runs a recorded body as a nested run, once its offset and length are known to fit its program.
// pelmTtRun restores ip and the range afterwards, so the caller goes on after its own opcode. The
// depth limit bounds the native recursion.
void runBody(pelmTtLocalState* s, const pelmTtDefinition& d) {
  if (!d.defined || d.program > 2) fail();
  const uint8_t* base = s->global->programBase[d.program];
  if (!base || static_cast<int64_t>(d.offset) + d.length > s->global->programLength[d.program] || d.offset < 0) fail();
  if (s->callDepth >= pelmTtMaxCallDepth) fail();
  charge(s, 1);
  ++s->callDepth;
  if (s->global->stats && s->callDepth > s->global->stats->callDepth) s->global->stats->callDepth = s->callDepth;
  pelmTtRun(base + d.offset, s, base + d.offset + d.length, d.program);
  --s->callDepth;
}

const pelmTtDefinition& function(pelmTtLocalState* s, int32_t f) {
  if (f < 0 || f >= s->global->functionDefMax || !s->global->functionDefs) fail();
  return s->global->functionDefs[f];
}

}  // namespace

namespace op {

void ifOp(pelmTtLocalState* s) {
  if (pop(s) == 0) skip(s, SkipTo::EifOrElse);
}

// Reached when a taken IF branch runs into its ELSE; a false IF lands beyond the ELSE instead.
void elseOp(pelmTtLocalState* s) { skip(s, SkipTo::Eif); }

void eif(pelmTtLocalState*) {}

void jmpr(pelmTtLocalState* s) { jumpBy(s, pop(s)); }

void jrotJrof(pelmTtLocalState* s) {
  // Both operands are popped before the test, so the stack ends up the same whether or not the
  // jump is taken.
  const int32_t e = pop(s);
  const int32_t offset = pop(s);
  if ((e != 0) == (s->opcode == 0x78)) jumpBy(s, offset);
}

void fdef(pelmTtLocalState* s) {
  const int32_t f = pop(s);
  if (f < 0 || f >= s->global->functionDefMax || !s->global->functionDefs) fail();
  recordBody(s, &s->global->functionDefs[f]);
}

// Stored bodies exclude their ENDF, so one that gets executed belongs to no definition.
void endf(pelmTtLocalState*) { fail(); }
void illegal(pelmTtLocalState*) { fail(); }

void call(pelmTtLocalState* s) { runBody(s, function(s, pop(s))); }

void loopcall(pelmTtLocalState* s) {
  const int32_t f = pop(s);
  const int32_t count = pop(s);
  // The lookup comes before the loop, so a bad function number fails even when a count of zero or
  // less runs nothing.
  const pelmTtDefinition& d = function(s, f);
  if (s->global->stats && count > s->global->stats->loopcallCount) s->global->stats->loopcallCount = count;
  for (int32_t i = 0; i < count; ++i) {
    charge(s, 1);
    runBody(s, d);
  }
}

void idef(pelmTtLocalState* s) {
  const int32_t opcode = pop(s);
  if (opcode < 0 || opcode > 0xFF || !s->global->instructionDefs) fail();
  pelmTtGlobalState* g = s->global;
  // A second definition of an opcode reuses its entry, so the table holds one per opcode.
  int32_t i = 0;
  while (i < g->instructionDefCount && g->instructionDefs[i].opcode != opcode) ++i;
  if (i == g->instructionDefCount) {
    if (i >= g->instructionDefMax) fail();
    // The entry is cleared before it is counted, so if recording fails, undefined() finds it not
    // defined and passes over it.
    g->instructionDefs[i] = {};
    ++g->instructionDefCount;
  }
  g->instructionDefs[i].opcode = static_cast<uint8_t>(opcode);
  recordBody(s, &g->instructionDefs[i]);
}

void undefined(pelmTtLocalState* s) {
  const pelmTtGlobalState* g = s->global;
  if (g->instructionDefs) {
    const int32_t count = g->instructionDefCount < g->instructionDefMax ? g->instructionDefCount : g->instructionDefMax;
    for (int32_t i = 0; i < count; ++i) {
      if (g->instructionDefs[i].opcode == s->opcode && g->instructionDefs[i].defined) {
        runBody(s, g->instructionDefs[i]);
        return;
      }
    }
  }
  fail();
}

}  // namespace op
}  // namespace ttvm
