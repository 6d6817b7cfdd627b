// The records of the TrueType instruction interpreter: the zones it moves points in, the per-font
// global state with its persistent graphics parameters and definition tables, and the state of one
// program run. Glyph loading fills the zones and the global state; the interpreter owns the rest.
#pragma once

#include <cstdint>

#include "fonts/ttvm/vectors.h"

struct pelmTtLocalState;
struct pelmTtGlobalState;

// One zone: zone 0 the twilight zone, zone 1 the glyph zone (outline points then the four phantom
// points: origin, advance, top and bottom). Arrays hold pointCount entries, contours contourCount.
struct pelmTtZone {
  int32_t* x;    // current, 26.6
  int32_t* y;
  int32_t* ox;   // original, scaled 26.6
  int32_t* oy;
  int32_t* oox;  // original, unscaled font units
  int32_t* ooy;
  uint8_t* onCurve;  // bit 0 on curve
  int16_t* startPoints;
  int16_t* endPoints;
  uint8_t* touched;  // bit 0 touched in x, bit 1 in y; may be null for a zone that is never moved
  int16_t contourCount;
  // Points a program may address: every index is checked against it.
  int32_t pointCount;
};

// One FDEF or IDEF entry. program indexes pelmTtGlobalState::programBase.
struct pelmTtDefinition {
  int32_t offset;
  uint16_t length;
  uint8_t program;
  uint8_t opcode;  // IDEF only
  uint8_t defined;
};

// distance, compensation -> rounded distance
using pelmTtRoundFn = int32_t (*)(int32_t x, int32_t c, const pelmTtLocalState* s);
using pelmTtProjectFn = int32_t (*)(const pelmTtLocalState* s, int32_t dx, int32_t dy);
using pelmTtMoveFn = void (*)(pelmTtLocalState* s, pelmTtZone* zone, int32_t point, int32_t d);
using pelmTtReadCvtFn = int32_t (*)(const pelmTtLocalState* s, int32_t n);
using pelmTtReadSingleWidthFn = int32_t (*)(const pelmTtLocalState* s);
using pelmTtScaleFn = int32_t (*)(const pelmTtGlobalState* g, int32_t value);

// The persistent part of the graphics state.
struct pelmTtGraphicsParams {
  int32_t cvtCutIn;
  int32_t singleWidthCutIn;
  int32_t singleWidth;
  uint16_t scanControl;
  uint16_t scanType;
  int32_t instructControl;
  int32_t minimumDistance;
  pelmTtRoundFn roundFunction;
  int32_t periodMask;
  int32_t period45;  // 2.30
  int16_t period;
  int16_t phase;
  int16_t threshold;
  int16_t deltaBase;
  int16_t deltaShift;
  int16_t angleWeight;
  int16_t singleWidthFunits;
  uint8_t autoFlip;
};

// The defaults the font set-up starts each control value program from.
pelmTtGraphicsParams pelmTtDefaultParams() noexcept;

// Program numbers of programBase: glyph programs and the control value program run as 0, the font
// program as 1. Definitions made by the control value program are recorded against 2, a copy of its
// base that stays in place while glyph programs take slot 0, so glyphs can call them.
constexpr int pelmTtProgramGlyph = 0;
constexpr int pelmTtProgramFont = 1;
constexpr int pelmTtProgramControl = 2;

// The largest counts runs reached, for callers that measure fonts against the limits; only kept while
// pelmTtGlobalState::stats is set.
struct pelmTtRunStats {
  int64_t budgetUsed;  // instructions, skipped bytes and walked points of one run
  int32_t callDepth;
  int32_t loopcallCount;
  int32_t loopCount;  // SLOOP values
};

// One per font.
struct pelmTtGlobalState {
  int32_t* stackBase;
  int32_t* storage;
  int32_t* cvt;
  uint16_t ppem;
  uint16_t pointSize;
  int32_t ppemFixed;     // 16.16
  int32_t engineComp[4];  // 26.6, by distance type
  pelmTtGraphicsParams savedParams;
  pelmTtGraphicsParams params;
  pelmTtDefinition* functionDefs;
  pelmTtDefinition* instructionDefs;
  pelmTtScaleFn scaleFunits;
  const uint8_t* programBase[3];
  uint8_t squarePixels;
  uint8_t transformFlags;  // bit 0 rotated, bit 1 stretched
  int32_t stretchX, stretchY;  // 16.16
  uint8_t inControlProgram;
  uint8_t programNumber;
  int32_t instructionDefCount;
  uint16_t cvtCount;
  int32_t strokeStretchX, strokeStretchY;  // 16.16

  // Limits from maxp: every stack, storage and definition index is checked against them.
  uint16_t stackSize;
  uint16_t storageSize;
  uint16_t functionDefMax;
  uint16_t instructionDefMax;
  // Bytes of each program from its base; set by pelmTtExecute for the program it runs.
  uint32_t programLength[3];
  // The parameter of the default scaleFunits: font units to 26.6, 16.16.
  int32_t funitScale;
  // The parameters of the glyph loader's exact scale functions: (v * multiplier + divisor / 2) by the
  // divisor, or shifted right by scaleShift when the divisor is a power of two.
  int32_t scaleMultiplier, scaleDivisor;
  int16_t scaleShift;
  // The stroke parameters storage location 2 stands for: whole-pixel ppem and stroke weight (16.16
  // fraction of the em).
  uint16_t strokePpem;
  int32_t strokeWeight;
  pelmTtRunStats* stats;  // null: nothing measured
};

// scaleFunits by funitScale.
int32_t pelmTtScaleByFactor(const pelmTtGlobalState* g, int32_t value) noexcept;

// The state of one program run.
struct pelmTtLocalState {
  pelmTtZone* zp0;
  pelmTtZone* zp1;
  pelmTtZone* zp2;
  pelmTtVector projVector;
  pelmTtVector freeVector;
  pelmTtVector dualVector;
  int32_t* stackPointer;
  const uint8_t* ip;
  pelmTtZone* zones;
  pelmTtGlobalState* global;
  int32_t rp0, rp1, rp2;
  int32_t loop;
  uint8_t opcode;
  int32_t projDotFree;  // 2.14
  pelmTtMoveFn movePoint;
  pelmTtProjectFn project;
  pelmTtProjectFn dualProject;
  pelmTtReadCvtFn readCvt;
  pelmTtReadSingleWidthFn readSingleWidth;

  // The range being run (a program or a definition body) and the program it lies in: jumps stay
  // inside it, inline data never reads past its end.
  const uint8_t* rangeStart;
  const uint8_t* rangeEnd;
  uint8_t rangeProgram;
  // Nesting of CALL, LOOPCALL and IDEF bodies, and the instructions left to this run.
  int32_t callDepth;
  int64_t budget;
};

constexpr int32_t pelmTtMaxCallDepth = 64;
