// The TrueType instruction interpreter: runs one hinting program over the zones of a font.
#pragma once

#include <cstdint>

#include "fonts/ttvm/state.h"

using pelmTtHandler = void (*)(pelmTtLocalState* s);

// One handler per opcode; shared handlers decide by the opcode byte.
extern const pelmTtHandler pelmTtOpcodeTable[256];

// Runs [start, end) with a fresh local state over zones (twilight, glyph). 0 on success or when the
// size is too small to hint, else 3006. The caller sets programNumber, programBase, inControlProgram
// and params first.
uint16_t pelmTtExecute(pelmTtZone* zones, const uint8_t* start, const uint8_t* end, pelmTtGlobalState* global) noexcept;

// The dispatch loop over [start, end) within a run (CALL, LOOPCALL and IDEF bodies); program is the
// programBase index the range lies in. Restores ip and the range on return.
void pelmTtRun(const uint8_t* start, pelmTtLocalState* s, const uint8_t* end, uint8_t program);

// The ppem ratio along the projection vector (16.16).
int32_t pelmTtPpemRatio(const pelmTtLocalState* s) noexcept;
