// Hostile programs: endless loops, deep recursion, huge counts, stack underflow and overflow and every
// index out of range in each zone end the run with 3006 at once.
#include <gtest/gtest.h>

#include "tests/fonts/ttvm/asm.h"
#include "tests/fonts/ttvm/harness.h"

namespace ttvmtest {
namespace {

// Runs a table of broken or endless programs and expects each to end with error 3006. A row may
// supply a font program, a control value program and a glyph program; runAll executes them in that
// order and returns the first failure, so the error may come from any of the three. Every row gets
// a fresh Harness with the default glyph. Two further tests reuse the Harness after a failure, and
// damage its zones before a run to see them refused.
struct Hostile {
  const char* name;
  const char* glyph;
  // Left empty, this is skipped by runAll, and so is the control value program; an empty glyph
  // program still runs.
  const char* fpgm = "";
  const char* prep = "";
  // Font units. With no entries the Harness still allocates one slot but reports a count of 0, so
  // even index 0 is out of range.
  std::vector<int32_t> cvt = {};
  // The overflow rows lower this to 4, so that a fifth value is already too many.
  uint16_t maxStack = 256;
};

// Rows name just the fields they change. Indexes mostly sit right at a limit: the default glyph
// has 8 points and 4 phantoms, so 12 is the first point beyond; storage and functions end at 63,
// the twilight zone at 15. The jump word #FF #FD is -3 and counts from the JMPR itself, which
// follows a 3-byte push, so it lands on that push again. Pushed words stop at 32767, so the huge
// counts come from MUL, which divides by 64: 32767 * 32767 / 64 gives 16776192.
const Hostile hostile[] = {
    // Time.
    {.name = "EndlessBackwardJump", .glyph = "PUSHW[0] #FF #FD JMPR"},
    {.name = "EndlessLoopInAFunction", .glyph = "PUSH 0 CALL", .fpgm = "PUSH 0 FDEF PUSHW[0] #FF #FD JMPR ENDF"},
    {.name = "EndlessLoopInTheControlProgram", .glyph = "", .prep = "PUSHW[0] #FF #FD JMPR"},
    {.name = "HugeLoopcall", .glyph = "PUSH 32767 32767 MUL PUSH 0 LOOPCALL", .fpgm = "PUSH 0 FDEF ENDF"},
    {.name = "NestedLoopcalls", .glyph = "PUSH 1000 1 LOOPCALL", .fpgm = "PUSH 0 FDEF ENDF PUSH 1 FDEF PUSH 1000 0 LOOPCALL ENDF"},
    {.name = "HugeSloop", .glyph = "PUSH 32767 32767 MUL SLOOP PUSH 0 ALIGNRP"},
    {.name = "HugeSloopOnShpix", .glyph = "PUSH 32767 SLOOP PUSH 1 1 1 64 SHPIX"},
    {.name = "RunningIfSkips", .glyph = "PUSH 0 IF PUSH 1 EIF PUSHW[0] #FF #F8 JMPR"},
    // Recursion.
    {.name = "Recursion", .glyph = "PUSH 0 CALL", .fpgm = "PUSH 0 FDEF PUSH 0 CALL ENDF"},
    {.name = "MutualRecursion", .glyph = "PUSH 0 CALL", .fpgm = "PUSH 0 FDEF PUSH 1 CALL ENDF PUSH 1 FDEF PUSH 0 CALL ENDF"},
    {.name = "RecursionThroughIdef", .glyph = "#92", .fpgm = "PUSH 146 IDEF #92 ENDF"},
    {.name = "RecursionThroughLoopcall", .glyph = "PUSH 1 0 LOOPCALL", .fpgm = "PUSH 0 FDEF PUSH 1 0 LOOPCALL ENDF"},
    // The stack.
    {.name = "Underflow", .glyph = "POP"},
    {.name = "UnderflowOfABinary", .glyph = "PUSH 1 ADD"},
    {.name = "Overflow", .glyph = "PUSH 1 2 3 4 5", .maxStack = 4},
    {.name = "OverflowByDup", .glyph = "PUSH 1 DUP DUP DUP DUP", .maxStack = 4},
    {.name = "OverflowByNpushb", .glyph = "NPUSHB 5 1 2 3 4 5", .maxStack = 4},
    {.name = "CindexZero", .glyph = "PUSH 1 0 CINDEX"},
    {.name = "CindexTooDeep", .glyph = "PUSH 1 5 CINDEX"},
    {.name = "MindexTooDeep", .glyph = "PUSH 1 5 MINDEX"},
    {.name = "MindexNegative", .glyph = "PUSH 1 -1 MINDEX"},
    {.name = "RollTooShallow", .glyph = "PUSH 1 2 ROLL"},
    {.name = "DeltaCountBeyondTheStack", .glyph = "PUSH 56 0 5 DELTAP1"},
    {.name = "DeltaNegativeCount", .glyph = "PUSH -1 DELTAP1"},
    // The program's bytes.
    {.name = "TruncatedPushb", .glyph = "PUSHB[2] 1 2"},
    {.name = "TruncatedNpushw", .glyph = "NPUSHW 2 #00 #01 #00"},
    {.name = "IfWithoutEif", .glyph = "PUSH 0 IF PUSH 1"},
    {.name = "ElseWithoutEif", .glyph = "PUSH 1 IF PUSH 1 ELSE PUSH 2"},
    {.name = "SkipOverTruncatedData", .glyph = "PUSH 0 IF NPUSHB 200 1 2 EIF"},
    {.name = "FdefWithoutEndf", .glyph = "", .fpgm = "PUSH 0 FDEF PUSH 1"},
    {.name = "JumpPastTheEnd", .glyph = "PUSH 100 JMPR"},
    {.name = "JumpBeforeTheStart", .glyph = "PUSHW[0] #FF #00 JMPR"},
    {.name = "JumpOutOfAFunction", .glyph = "PUSH 0 CALL PUSH 1", .fpgm = "PUSH 0 FDEF PUSH 20 JMPR ENDF"},
    {.name = "EndfExecuted", .glyph = "ENDF"},
    {.name = "Opcode7B", .glyph = "#7B"},
    {.name = "Opcode7BAfterIdef", .glyph = "#7B", .fpgm = "PUSH 123 IDEF PUSH 1 ENDF"},
    {.name = "UndefinedOpcode", .glyph = "#83"},
    {.name = "UndefinedOpcodeA6", .glyph = "#A6"},
    // Definitions.
    {.name = "FdefNumberTooLarge", .glyph = "", .fpgm = "PUSH 64 FDEF ENDF"},
    {.name = "FdefNumberNegative", .glyph = "", .fpgm = "PUSH -1 FDEF ENDF"},
    {.name = "CallUndefined", .glyph = "PUSH 3 CALL"},
    {.name = "CallTooLarge", .glyph = "PUSH 1000 CALL"},
    {.name = "LoopcallUndefined", .glyph = "PUSH 2 7 LOOPCALL"},
    {.name = "TooManyIdefs", .glyph = "", .fpgm = "PUSH 146 IDEF ENDF PUSH 147 IDEF ENDF PUSH 148 IDEF ENDF PUSH 149 IDEF ENDF PUSH 150 IDEF ENDF PUSH 151 IDEF ENDF PUSH 152 IDEF ENDF PUSH 153 IDEF ENDF PUSH 154 IDEF ENDF PUSH 155 IDEF ENDF PUSH 156 IDEF ENDF PUSH 157 IDEF ENDF PUSH 158 IDEF ENDF PUSH 159 IDEF ENDF PUSH 160 IDEF ENDF PUSH 161 IDEF ENDF PUSH 162 IDEF ENDF"},
    {.name = "IdefOpcodeOutOfRange", .glyph = "", .fpgm = "PUSH 300 IDEF ENDF"},
    // Storage and the CVT.
    {.name = "StorageReadBeyond", .glyph = "PUSH 64 RS"},
    {.name = "StorageWriteNegative", .glyph = "PUSH -1 5 WS"},
    {.name = "CvtReadBeyond", .glyph = "PUSH 2 RCVT", .cvt = {1, 2}},
    {.name = "CvtWriteBeyond", .glyph = "PUSH 2 7 WCVTP", .cvt = {1, 2}},
    {.name = "CvtWriteFunitsNegative", .glyph = "PUSH -1 7 WCVTF", .cvt = {1, 2}},
    {.name = "MiapCvtBeyond", .glyph = "PUSH 0 9 MIAP[1]", .cvt = {1, 2}},
    {.name = "DeltacBeyond", .glyph = "PUSH 56 7 1 DELTAC1", .cvt = {1, 2}},
    {.name = "CvtWithoutTable", .glyph = "PUSH 0 RCVT"},
    // Zones, points and contours.
    {.name = "ZoneNumber", .glyph = "PUSH 2 SZP0"},
    {.name = "ZoneNumberNegative", .glyph = "PUSH -1 SZPS"},
    {.name = "ShzZone", .glyph = "PUSH 2 SHZ[0]"},
    {.name = "GlyphPointBeyondThePhantoms", .glyph = "PUSH 12 MDAP[0]"},
    {.name = "GlyphPointNegative", .glyph = "PUSH -1 MDAP[0]"},
    {.name = "TwilightPointBeyond", .glyph = "PUSH 0 SZP0 PUSH 16 MDAP[0]"},
    {.name = "TwilightPointBeyondInScfs", .glyph = "PUSH 0 SZP2 PUSH 16 0 SCFS"},
    {.name = "MirpOnePastTheGlyphZone", .glyph = "PUSH 12 0 MIRP[00000]", .cvt = {64}},
    {.name = "MirpTwilightBeyond", .glyph = "PUSH 0 SZP1 PUSH 16 0 MIRP[00000]", .cvt = {64}},
    {.name = "ReferencePointBeyond", .glyph = "PUSH 99 SRP0 PUSH 1 MDRP[00000]"},
    {.name = "ReferenceOfShp", .glyph = "PUSH 99 SRP2 PUSH 1 SHP[0]"},
    {.name = "ReferenceOfIp", .glyph = "PUSH 99 SRP1 PUSH 1 IP"},
    {.name = "ContourBeyond", .glyph = "PUSH 2 SHC[0]"},
    {.name = "ContourInTheTwilightZone", .glyph = "PUSH 0 SZP2 PUSH 0 SHC[0]"},
    {.name = "LinePointBeyond", .glyph = "PUSH 0 12 SPVTL[0]"},
    {.name = "IsectPointBeyond", .glyph = "PUSH 40 0 1 2 3 ISECT"},
    {.name = "FliprgBeyond", .glyph = "PUSH 0 12 FLIPRGON"},
    {.name = "FlipptBeyond", .glyph = "PUSH 12 FLIPPT"},
    {.name = "UtpBeyond", .glyph = "PUSH 12 UTP"},
    {.name = "GcBeyond", .glyph = "PUSH 12 GC[0]"},
    {.name = "MdBeyond", .glyph = "PUSH 0 12 MD[1]"},
    {.name = "AlignrpBeyond", .glyph = "PUSH 12 ALIGNRP"},
    {.name = "AlignptsBeyond", .glyph = "PUSH 12 0 ALIGNPTS"},
    // The private instructions.
    {.name = "CdeltaPointBeyond", .glyph = "PUSH 56 1 9 1 CDELTA1"},
    {.name = "CdeltaCountBeyond", .glyph = "PUSH 56 1 9 40 CDELTA1"},
    {.name = "RdeltaArgumentsBeyond", .glyph = "PUSH 56 30 0 RDELTA1"},
    {.name = "LdeltaPointBeyond", .glyph = "PUSH 56 1 8 LDELTA1"},
    {.name = "StrokeStreamPointBeyond", .glyph = "PUSH 3 2 WS PUSH 3456 0 12 8 64 253 SHINT"},
    {.name = "ShintFitWithoutControlValues", .glyph = "PUSH 3 2 WS PUSH 1 SHINT"},
};

TEST(TtHostile, EndsWith3006AtOnce) {
  for (const Hostile& c : hostile) {
    // All rows share one test, so the name in the trace is what tells which one failed.
    SCOPED_TRACE(c.name);
    GlyphSetup setup;
    setup.cvt = c.cvt;
    setup.limits.maxStack = c.maxStack;
    // The TooManyIdefs row depends on this number: it defines opcodes 146 to 162, which is 17
    // definitions for 16 slots.
    setup.limits.maxInstructionDefs = 16;
    // Built anew for each row, so definitions, storage and moved points from one program cannot
    // affect the next.
    Harness h(setup);
    // A row with an empty glyph program has to fail earlier, in its font or control value program,
    // because nothing is left to fail afterwards.
    EXPECT_EQ(h.runAll(assemble(c.fpgm), assemble(c.prep), assemble(c.glyph)), 3006);
  }
}

// A run that fails leaves the next run of the same font sound.
TEST(TtHostile, TheNextRunStartsAfresh) {
  Harness h({});
  // Three values are pushed and four popped, so the last POP finds the stack empty. No point has
  // moved by then.
  EXPECT_EQ(h.runGlyphProgram(assemble("PUSH 1 2 3 POP POP POP POP")), 3006);
  // Runs on the same Harness, with the same stack memory and global state that the failed run
  // used.
  EXPECT_EQ(h.runGlyphProgram(assemble("PUSH 0 MDAP[1]")), 0);
  // Point 0 starts at 100, as a font unit is one 26.6 unit at 12 ppem. Rounding to the grid gives
  // (100 + 32) & ~63 = 128, two whole pixels.
  EXPECT_EQ(h.glyph().x[0], 128);
}

// Zones the loader hands over broken (contours past the points, out of order) are refused before
// anything runs.
TEST(TtHostile, UnsoundZonesAreRefused) {
  Harness h({});
  // The zone holds 12 points, phantoms included, so an end of 40 lies far outside. The edit takes
  // effect because the Harness rebuilds its zones from these vectors before each run.
  h.glyph().ends[1] = 40;
  // This program returned 0 on an intact glyph in the test above, so the error here comes from the
  // zone and not from the code.
  EXPECT_EQ(h.runGlyphProgram(assemble("PUSH 0 MDAP[1]")), 3006);
  // A second Harness, so the out-of-order contours are tested without the end of 40 still in
  // place.
  Harness order({});
  // The ends become 9 and 7, so the second contour finishes before the first. Index 9 itself is
  // within the 12 points of the zone, unlike the 40 above.
  order.glyph().ends[0] = 9;
  EXPECT_EQ(order.runGlyphProgram(assemble("PUSH 0 MDAP[1]")), 3006);
}

}  // namespace
}  // namespace ttvmtest
