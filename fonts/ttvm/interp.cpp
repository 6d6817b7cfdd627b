#include "fonts/ttvm/interp.h"

#include "fonts/ttvm/ops.h"

using namespace ttvm;

namespace {

// Every run may spend this many instructions, plus a share for each byte of its program and each
// point and control value it may touch: an endless loop or a huge count ends the run instead of the
// job. Loop bodies, skipped bytes and the points an instruction walks over are charged too.
constexpr int64_t budgetBase = 1000000;
constexpr int64_t budgetPerItem = 1000;

// A zone's contours must lie inside its points, each after the one before: the instructions walk
// them without further checks.
bool zoneSound(const pelmTtZone& z) {
  if (z.pointCount < 0 || z.contourCount < 0) return false;
  if (z.contourCount > 0 && (!z.startPoints || !z.endPoints)) return false;
  int32_t next = 0;
  for (int c = 0; c < z.contourCount; ++c) {
    if (z.startPoints[c] != next || z.endPoints[c] < z.startPoints[c] || z.endPoints[c] >= z.pointCount) return false;
    next = z.endPoints[c] + 1;
  }
  return true;
}

}  // namespace

pelmTtGraphicsParams pelmTtDefaultParams() noexcept {
  pelmTtGraphicsParams p{};
  p.cvtCutIn = 68;
  p.minimumDistance = 64;
  p.roundFunction = roundToGrid;
  p.deltaBase = 9;
  p.deltaShift = 3;
  p.angleWeight = 128;
  p.autoFlip = 1;
  return p;
}

int32_t pelmTtScaleByFactor(const pelmTtGlobalState* g, int32_t value) noexcept { return pelmFixMul(value, g->funitScale, 16); }

void pelmTtRun(const uint8_t* start, pelmTtLocalState* s, const uint8_t* end, uint8_t program) {
  const uint8_t* savedIp = s->ip;
  const uint8_t* savedStart = s->rangeStart;
  const uint8_t* savedEnd = s->rangeEnd;
  const uint8_t savedProgram = s->rangeProgram;
  s->ip = start;
  s->rangeStart = start;
  s->rangeEnd = end;
  s->rangeProgram = program;
  while (s->ip < end) {
    charge(s, 1);
    s->opcode = *s->ip++;
    pelmTtOpcodeTable[s->opcode](s);
  }
  s->ip = savedIp;
  s->rangeStart = savedStart;
  s->rangeEnd = savedEnd;
  s->rangeProgram = savedProgram;
}

uint16_t pelmTtExecute(pelmTtZone* zones, const uint8_t* start, const uint8_t* end, pelmTtGlobalState* global) noexcept {
  if (!zones || !global || !start || end < start) return 0;
  pelmTtLocalState local{};
  pelmTtLocalState* s = &local;
  s->zones = zones;
  s->global = global;
  s->zp0 = s->zp1 = s->zp2 = &zones[1];
  s->projVector = s->freeVector = s->dualVector = {0x4000, 0};
  s->stackPointer = global->stackBase;
  s->projDotFree = 0x4000;
  installAxisX(s);
  s->readCvt = readCvtDirect;
  s->readSingleWidth = readSingleWidthDirect;

  const int program = global->programNumber == 1 ? pelmTtProgramFont : pelmTtProgramGlyph;
  if (global->programNumber != 1) {
    if (global->ppem < 2) return 0;
    if (!global->squarePixels) {
      s->readCvt = readCvtStretched;
      s->readSingleWidth = readSingleWidthStretched;
      if (pelmFixMul(global->ppemFixed, global->stretchX, 16) <= 0x10000 ||
          pelmFixMul(global->ppemFixed, global->stretchY, 16) <= 0x10000)
        return 0;
    }
  }
  return pelmGuarded([&]() -> uint16_t {
    if (!zoneSound(zones[0]) || !zoneSound(zones[1]) || !global->stackBase || !global->params.roundFunction) fail();
    if (global->programNumber != 1 && !global->inControlProgram && global->params.singleWidthFunits != 0)
      global->params.singleWidth = global->scaleFunits(global, global->params.singleWidthFunits);
    // Definitions record offsets from their program's base: keep the base and length of this one.
    const uint8_t*& base = global->programBase[program];
    if (!base || start < base) base = start;
    global->programLength[program] = static_cast<uint32_t>(end - base);
    uint8_t rangeProgram = static_cast<uint8_t>(program);
    if (global->inControlProgram && program == pelmTtProgramGlyph) {
      global->programBase[pelmTtProgramControl] = base;
      global->programLength[pelmTtProgramControl] = global->programLength[program];
      rangeProgram = pelmTtProgramControl;
    }
    if (program == pelmTtProgramFont) global->instructionDefCount = 0;
    const int64_t items = (end - start) + zones[0].pointCount + zones[1].pointCount + global->cvtCount;
    const int64_t budget = budgetBase + budgetPerItem * items;
    s->budget = budget;
    pelmTtRun(start, s, end, rangeProgram);
    if (global->stats && budget - s->budget > global->stats->budgetUsed) global->stats->budgetUsed = budget - s->budget;
    return 0;
  });
}
