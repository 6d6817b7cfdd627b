/*
 * Holds the tables of small TrueType programs and their expected outcomes, plus the two functions
 * that turn a row into something runnable. A row names either stack values or glyph points to
 * check, and some name neither. The families list gathers the tables and flags the one FreeType
 * has no instructions for. For a row, setupOf supplies glyph, control values and size, while
 * glyphProgramOf supplies the bytes, with a tail that copies the stack into point coordinates so
 * that results can be read from the outline. The expected numbers rely on the default glyph and on
 * 12 ppem mapping one font unit to one 1/64 pixel.
 */
#include "tests/fonts/ttvm/cases.h"

#include "tests/fonts/ttvm/asm.h"

namespace ttvmtest {

namespace {

// Results are listed deepest first, so the last number is the top of the stack. In Mindex the
// index 3 picks the third value from the top, 10, and moves it up, giving 20 30 10, while Cindex
// leaves the original in place and adds a copy. The PUSHW rows give raw big-endian bytes to pin
// sign extension: #FF #FE is 0xFFFE, hence -2.
const std::vector<Case> stackCases = {
    {.name = "PushbUnsigned", .glyph = "PUSHB[0] 254", .results = {254}},
    {.name = "PushwSignExtends", .glyph = "PUSHW[0] #FF #FE", .results = {-2}},
    {.name = "PushbSeveral", .glyph = "PUSHB[2] 1 2 3", .results = {1, 2, 3}},
    {.name = "NpushbZeroPushesNothing", .glyph = "NPUSHB 0 PUSHB[0] 7", .results = {7}},
    {.name = "NpushwWords", .glyph = "NPUSHW 2 #80 #00 #7F #FF", .results = {-32768, 32767}},
    {.name = "Dup", .glyph = "PUSH 5 DUP", .results = {5, 5}},
    {.name = "Pop", .glyph = "PUSH 5 6 POP", .results = {5}},
    {.name = "Clear", .glyph = "PUSH 1 2 3 CLEAR PUSH 9", .results = {9}},
    {.name = "Swap", .glyph = "PUSH 1 2 SWAP", .results = {2, 1}},
    {.name = "Depth", .glyph = "PUSH 4 4 4 DEPTH", .results = {4, 4, 4, 3}},
    {.name = "Cindex", .glyph = "PUSH 10 20 30 2 CINDEX", .results = {10, 20, 30, 20}},
    {.name = "CindexOneCopiesTheTop", .glyph = "PUSH 10 20 1 CINDEX", .results = {10, 20, 20}},
    {.name = "Mindex", .glyph = "PUSH 10 20 30 3 MINDEX", .results = {20, 30, 10}},
    {.name = "MindexZeroStays", .glyph = "PUSH 10 0 MINDEX", .results = {10, 0}, .deviation = "mindex-zero"},
    {.name = "Roll", .glyph = "PUSH 1 2 3 ROLL", .results = {2, 3, 1}},
};

// Control values start in font units and are read back scaled to pixels, so 100 reads as 100 at 12
// ppem and 200 at 24. WCVTF scales what it writes (50 becomes 100 at 24 ppem), but WCVTP stores
// its operand as it is. PrepWritesCvt depends on the control program running after the table is
// scaled and before the glyph program, so that 77 replaces 5.
const std::vector<Case> storageCases = {
    {.name = "WriteReadStorage", .glyph = "PUSH 5 1234 WS PUSH 5 RS", .results = {1234}},
    {.name = "ReadCvt", .glyph = "PUSH 1 RCVT", .results = {-200}, .cvt = {100, -200}},
    {.name = "WriteCvtPixels", .glyph = "PUSH 0 300 WCVTP PUSH 0 RCVT", .results = {300}, .cvt = {100, -200}},
    {.name = "WriteCvtFontUnits", .glyph = "PUSH 1 50 WCVTF PUSH 1 RCVT", .results = {50}, .cvt = {100, -200}},
    {.name = "WriteCvtFontUnitsScaled", .glyph = "PUSH 1 50 WCVTF PUSH 1 RCVT", .results = {100}, .cvt = {100, -200}, .ppem = 24},
    {.name = "CvtScaledAt24", .glyph = "PUSH 0 RCVT", .results = {200}, .cvt = {100}, .ppem = 24},
    {.name = "Mppem", .glyph = "MPPEM", .results = {12}},
    {.name = "MppemAt17", .glyph = "MPPEM", .results = {17}, .ppem = 17},
    {.name = "Mps", .glyph = "MPS", .results = {12}},
    {.name = "GetInfoVersion", .glyph = "PUSH 1 GETINFO PUSH 6 GETINFO", .results = {1, 0}, .deviation = "getinfo-version"},
    {.name = "PrepWritesCvt", .glyph = "PUSH 0 RCVT", .results = {77}, .prep = "PUSH 0 77 WCVTP", .cvt = {5}},
};

// Operands are 26.6 fixed point, so DIV computes a * 64 / b and MUL a * b / 64. 64 192 DIV is
// 21.33 and gives 21; 1 32 MUL is half a unit and rounds away from zero, giving 1, or -1 for a
// negative operand. ODD and EVEN round first and then look at the whole pixel: 96 rounds to 128,
// which is pixel 2 and even, while 95 rounds to 64 and is odd.
const std::vector<Case> arithmeticCases = {
    {.name = "DivRoundsToNearest", .glyph = "PUSH 64 192 DIV", .results = {21}},
    {.name = "DivHalfRoundsUp", .glyph = "PUSH 1 128 DIV", .results = {1}, .deviation = "div-rounds"},
    {.name = "DivByZeroPositive", .glyph = "PUSH 64 0 DIV", .results = {0x7FFFFFFF}, .deviation = "div-zero"},
    {.name = "DivByZeroZero", .glyph = "PUSH 0 0 DIV", .results = {-0x7FFFFFFF}, .deviation = "div-zero"},
    {.name = "DivByZeroNegative", .glyph = "PUSH -5 0 DIV", .results = {-0x7FFFFFFF}, .deviation = "div-zero"},
    {.name = "DivNegative", .glyph = "PUSH -640 128 DIV", .results = {-320}},
    {.name = "Mul", .glyph = "PUSH 96 128 MUL PUSH 1 32 MUL PUSH -1 32 MUL", .results = {192, 1, -1}},
    {.name = "AddSub", .glyph = "PUSH 5 7 SUB PUSH 5 7 ADD", .results = {-2, 12}},
    {.name = "Comparisons", .glyph = "PUSH 1 2 LT PUSH 2 2 LTEQ PUSH 1 2 GT PUSH 2 2 GTEQ PUSH 3 3 EQ PUSH 3 3 NEQ", .results = {1, 1, 0, 1, 1, 0}},
    {.name = "ComparisonsSigned", .glyph = "PUSH -5 3 LT PUSH -5 3 GT", .results = {1, 0}},
    {.name = "Logic", .glyph = "PUSH 2 3 AND PUSH 0 3 AND PUSH 0 0 OR PUSH 0 9 OR PUSH 0 NOT PUSH 5 NOT", .results = {1, 0, 0, 1, 1, 0}},
    {.name = "MaxMin", .glyph = "PUSH -3 2 MAX PUSH -3 2 MIN", .results = {2, -3}},
    {.name = "AbsNeg", .glyph = "PUSH -70 ABS PUSH 70 NEG", .results = {70, -70}},
    {.name = "FloorCeiling", .glyph = "PUSH 100 FLOOR PUSH 100 CEILING PUSH -100 FLOOR PUSH -100 CEILING PUSH 128 CEILING", .results = {64, 128, -128, -64, 128}},
    {.name = "OddEven", .glyph = "PUSH 96 ODD PUSH 96 EVEN PUSH 64 ODD PUSH 95 ODD", .results = {0, 1, 1, 1}},
    {.name = "OddRoundsToGridWhateverTheState", .glyph = "RTDG PUSH 96 ODD", .results = {0}, .deviation = "odd-even-grid"},
};

// Jump offsets count bytes from the jump instruction itself, so these rows depend on how long PUSH
// assembles: two bytes for a small value, three for a negative one. In Jmpr, 3 covers the one-byte
// JMPR and the two-byte PUSH 1. In BackwardLoop, JROT sits at byte 11 and -9 leads back to the DUP
// at byte 2. The skip rows put #1B (ELSE) and #59 (EIF) inside push data, where a skipped branch
// must step over them.
const std::vector<Case> flowCases = {
    {.name = "IfTrue", .glyph = "PUSH 1 IF PUSH 5 ELSE PUSH 6 EIF", .results = {5}},
    {.name = "IfFalse", .glyph = "PUSH 0 IF PUSH 5 ELSE PUSH 6 EIF", .results = {6}},
    {.name = "IfFalseWithoutElse", .glyph = "PUSH 0 IF PUSH 5 EIF PUSH 7", .results = {7}},
    {.name = "IfNested", .glyph = "PUSH 0 IF PUSH 1 IF PUSH 5 ELSE PUSH 6 EIF ELSE PUSH 7 EIF", .results = {7}},
    {.name = "IfTrueSkipsNestedElse", .glyph = "PUSH 1 IF PUSH 0 IF PUSH 5 ELSE PUSH 6 EIF ELSE PUSH 7 EIF", .results = {6}},
    {.name = "SkipTreatsNpushbDataAsData", .glyph = "PUSH 0 IF NPUSHB 2 #59 #1B EIF PUSH 8", .results = {8}},
    {.name = "SkipTreatsPushwDataAsData", .glyph = "PUSH 0 IF PUSHW[0] #59 #1B PUSHB[1] #1B #59 EIF PUSH 9", .results = {9}},
    {.name = "Jmpr", .glyph = "PUSH 3 JMPR PUSH 1 PUSH 2", .results = {2}},
    {.name = "JrotTaken", .glyph = "PUSH 3 1 JROT PUSH 1 PUSH 2", .results = {2}},
    {.name = "JrotNotTaken", .glyph = "PUSH 3 0 JROT PUSH 1 PUSH 2", .results = {1, 2}},
    {.name = "JrofTaken", .glyph = "PUSH 3 0 JROF PUSH 1 PUSH 2", .results = {2}},
    {.name = "BackwardLoop", .glyph = "PUSH 3 DUP PUSH 1 SUB DUP PUSH -9 SWAP JROT", .results = {3, 2, 1, 0}},
};

// Functions are defined in the font program or the control program and called from a later one.
// LOOPCALL takes the function number from the top and the count below it, so 1 4 0 adds 3 four
// times and gives 13. #2D is the ENDF opcode, placed in push data to check that finding the end of
// a body steps over operands. 145 is 0x91, the byte the glyph program then executes.
const std::vector<Case> definitionCases = {
    {.name = "Call", .glyph = "PUSH 1 0 CALL", .results = {65}, .fpgm = "PUSH 0 FDEF PUSH 64 ADD ENDF"},
    {.name = "Loopcall", .glyph = "PUSH 1 4 0 LOOPCALL", .results = {13}, .fpgm = "PUSH 0 FDEF PUSH 3 ADD ENDF"},
    {.name = "LoopcallZeroRunsNothing", .glyph = "PUSH 1 0 0 LOOPCALL", .results = {1}, .fpgm = "PUSH 0 FDEF PUSH 3 ADD ENDF"},
    {.name = "NestedCalls", .glyph = "PUSH 5 1 CALL", .results = {7}, .fpgm = "PUSH 0 FDEF PUSH 1 ADD ENDF PUSH 1 FDEF PUSH 0 CALL PUSH 0 CALL ENDF"},
    {.name = "BodyDataHoldsEndfBytes", .glyph = "PUSH 0 CALL", .results = {9}, .fpgm = "PUSH 0 FDEF PUSHB[1] #2D #2D POP POP PUSH 9 ENDF"},
    {.name = "FunctionOfTheControlProgram", .glyph = "PUSH 2 CALL", .results = {44}, .prep = "PUSH 2 FDEF PUSH 44 ENDF"},
    {.name = "CallFromTheControlProgram", .glyph = "PUSH 3 RS", .results = {11}, .fpgm = "PUSH 0 FDEF PUSH 3 11 WS ENDF", .prep = "PUSH 0 CALL"},
    {.name = "IdefRunsItsBody", .glyph = "#91", .results = {42}, .fpgm = "PUSH 145 IDEF PUSH 42 ENDF"},
};

// Vector components are 2.14 numbers, so 0x4000 is 1. A move is divided by the dot product of the
// two vectors, and a product near zero is replaced by 1 or -1 to keep the move bounded. With
// freedom (857, 16362) and projection on x, a move of 100 adds 100 * 857 / 16384 = 5 to x and 100
// to y. With (-500, 16376) the sign is kept, so x gains 3 and y loses 100. Rows without results or
// points state no expected number here.
const std::vector<Case> vectorCases = {
    {.name = "SvtcaY", .glyph = "SVTCA[0] GPV GFV", .results = {0, 0x4000, 0, 0x4000}},
    {.name = "SvtcaX", .glyph = "SVTCA[0] SVTCA[1] GPV GFV", .results = {0x4000, 0, 0x4000, 0}},
    {.name = "SpvtcaSfvtca", .glyph = "SPVTCA[0] SFVTCA[1] GPV GFV", .results = {0, 0x4000, 0x4000, 0}},
    {.name = "SpvtlAlongALine", .glyph = "PUSH 3 0 SPVTL[0] GPV", .results = {0x4000, 0}},
    {.name = "SpvtlTurned", .glyph = "PUSH 3 0 SPVTL[1] GPV", .results = {0, 0x4000}},
    {.name = "SpvtlDiagonal", .glyph = "PUSH 2 0 SPVTL[0] GPV"},
    {.name = "SpvtlSlanted", .glyph = "PUSH 5 4 SPVTL[1] GPV"},
    {.name = "SfvtlSlanted", .glyph = "PUSH 6 7 SFVTL[0] GFV"},
    {.name = "SpvtlCoincidentPoints", .glyph = "PUSH 0 0 SPVTL[0] GPV", .results = {0x4000, 0}},
    {.name = "SpvfsKeepsUnnormalised", .glyph = "PUSH 32767 0 SPVFS GPV", .results = {32767, 0}, .deviation = "sxvfs-unnormalised"},
    {.name = "SfvfsKeepsUnnormalised", .glyph = "PUSH 100 -200 SFVFS GFV", .results = {100, -200}, .deviation = "sxvfs-unnormalised"},
    {.name = "SpvfsUnitVector", .glyph = "PUSH 0 16384 SPVFS GPV PUSH 5 GC[0]", .results = {0, 16384, 500}},
    {.name = "Sfvtpv", .glyph = "PUSH 3 0 SPVTL[1] SFVTPV GFV", .results = {0, 0x4000}},
    {.name = "PerpendicularFreedomMovesFully", .glyph = "SPVTCA[0] PUSH 0 100 SCFS", .points = {{0, 200, 0}}},
    {.name = "NegativeNearZeroDotProduct", .glyph = "PUSH -500 16376 SFVFS PUSH 0 200 SCFS", .points = {{0, 103, -100}}, .deviation = "projdotfree-sign"},
    {.name = "FreedomAt87DegreesCountsAsParallel", .glyph = "PUSH 857 16362 SFVFS PUSH 0 200 SCFS", .points = {{0, 105, 100}}},
    {.name = "MoveAlongSlantedFreedom", .glyph = "PUSH 5 4 SFVTL[0] PUSH 2 600 SCFS", .points = {}},
    {.name = "ProjectOnSlantedLine", .glyph = "PUSH 2 0 SPVTL[0] PUSH 5 GC[0] PUSH 5 GC[1]"},
    {.name = "DualProjection", .glyph = "PUSH 3 0 SDPVTL[1] PUSH 1 700 SCFS PUSH 1 GC[1] PUSH 1 GC[0]"},
    {.name = "DualProjectionSlanted", .glyph = "PUSH 0 150 SCFS PUSH 2 0 SDPVTL[0] PUSH 0 SRP0 PUSH 2 MDRP[00100]"},
};

// Negative values round by magnitude, which is why -32 goes to -64. An SROUND operand packs
// period, phase and threshold: 80 is 0x50, a period of 64, a phase of 16 and a threshold of 63.
// For 50 that gives 50 - 16 + 63 = 97, cut down to 64, plus the phase, so 80. For -10 the result
// would be 16 before the sign returns, so -16. Operand 129 has a period of 128 and a negative
// threshold of -48, so 100 falls to 0.
const std::vector<Case> roundingCases = {
    {.name = "RoundToGrid", .glyph = "RTG PUSH -31 ROUND[00] PUSH -32 ROUND[00] PUSH 95 ROUND[00] PUSH 96 ROUND[00]", .results = {0, -64, 64, 128}},
    {.name = "RoundToHalfGrid", .glyph = "RTHG PUSH 0 ROUND[00] PUSH 64 ROUND[00] PUSH -10 ROUND[00] PUSH 100 ROUND[00]", .results = {32, 96, -32, 96}},
    {.name = "RoundUpToGrid", .glyph = "RUTG PUSH -1 ROUND[00] PUSH 1 ROUND[00] PUSH 64 ROUND[00]", .results = {-64, 64, 64}},
    {.name = "RoundDownToGrid", .glyph = "RDTG PUSH 63 ROUND[00] PUSH -63 ROUND[00] PUSH 130 ROUND[00]", .results = {0, 0, 128}},
    {.name = "RoundToDoubleGrid", .glyph = "RTDG PUSH 40 ROUND[00] PUSH 47 ROUND[00] PUSH -16 ROUND[00]", .results = {32, 32, -32}},
    {.name = "RoundOff", .glyph = "ROFF PUSH 37 ROUND[00] PUSH -37 ROUND[01]", .results = {37, -37}},
    {.name = "NroundWithoutCompensation", .glyph = "PUSH 5 NROUND[00] PUSH -5 NROUND[10]", .results = {5, -5}},
    {.name = "SuperRoundLikeGrid", .glyph = "PUSH 72 SROUND PUSH 95 ROUND[00] PUSH 96 ROUND[00] PUSH -32 ROUND[00]", .results = {64, 128, -64}},
    {.name = "SuperRoundPhase", .glyph = "PUSH 80 SROUND PUSH 10 ROUND[00] PUSH 50 ROUND[00] PUSH -10 ROUND[00]", .results = {16, 80, -16}},
    {.name = "SuperRoundHalfPeriod", .glyph = "PUSH 24 SROUND PUSH 10 ROUND[00] PUSH 17 ROUND[00] PUSH 40 ROUND[00]", .results = {8, 8, 40}},
    {.name = "SuperRoundLowThreshold", .glyph = "PUSH 129 SROUND PUSH 100 ROUND[00] PUSH 300 ROUND[00]", .results = {0, 128}},
    {.name = "SuperRoundPeriod999", .glyph = "PUSH 200 SROUND PUSH 500 ROUND[00]", .results = {8}, .deviation = "sround-period"},
    {.name = "SuperRound45", .glyph = "PUSH 72 S45ROUND PUSH 100 ROUND[00]", .results = {91}, .deviation = "s45round"},
    {.name = "SuperRound45PeriodZero", .glyph = "PUSH 200 S45ROUND PUSH 100 ROUND[00]", .results = {100}, .deviation = "s45round"},
    {.name = "MdapUsesTheRoundState", .glyph = "RUTG PUSH 0 MDAP[1] RDTG PUSH 2 MDAP[1]", .points = {{0, 128, 0}, {2, 448, 700}}},
};

// Points 0 and 1 are only 20 apart. That distance rounds to 0, so the 64 expected by
// MdrpMinimumDistanceWins can come only from the minimum distance.
const std::vector<Point> mdrpPoints = {{0, 0}, {20, 0}, {100, 0}, {100, 100}};
// Point 1 lies to the left of point 0, at a distance of -90, while the rows use a control value of
// +100. With auto flip the value takes the sign of the distance and point 1 lands at 200 - 100 =
// 100, or at 200 - 128 = 72 when rounded. With FLIPOFF it stays positive and the point lands at
// 300.
const std::vector<Point> flipPoints = {{200, 0}, {110, 0}, {300, 300}, {300, 0}};

// Several rows come in pairs that straddle a limit. For MIAP, 700 is 60 from the control value 640
// and takes it, but 720 is 80 away and is rounded itself, to 704. For MIRP the distance is 400:
// control value 350 is used and rounds to 320, while 300 is too far off, so 400 rounds to 384. The
// single-width cut-in is strict: a difference of 100 passes under 120 but not under 100. Changing
// a default coordinate shifts these margins.
const std::vector<Case> moveCases = {
    {.name = "MdapRoundsUp", .glyph = "PUSH 0 MDAP[1]", .points = {{0, 128, 0}}},
    {.name = "MdapRoundsDown", .glyph = "PUSH 0 95 SCFS PUSH 0 MDAP[1]", .points = {{0, 64, 0}}},
    {.name = "MdapWithoutRounding", .glyph = "PUSH 0 95 SCFS PUSH 0 MDAP[0]", .points = {{0, 95, 0}}},
    {.name = "MiapKeepsCvtWithinCutIn", .glyph = "SVTCA[0] PUSH 1 0 MIAP[1]", .points = {{1, 100, 640}}, .cvt = {640}},
    {.name = "MiapRoundsBeyondCutIn", .glyph = "SVTCA[0] PUSH 1 720 SCFS PUSH 1 0 MIAP[1]", .points = {{1, 100, 704}}, .cvt = {640}},
    {.name = "MiapWithoutRounding", .glyph = "PUSH 2 0 MIAP[0]", .points = {{2, 610, 700}}, .cvt = {610}},
    {.name = "MiapTwilight", .glyph = "PUSH 0 SZP0 PUSH 3 0 MIAP[0] PUSH 0 SZP2 PUSH 3 GC[0] PUSH 3 GC[1]", .results = {610, 610}, .cvt = {610}},
    {.name = "MdrpMinimumDistanceWins", .glyph = "PUSH 0 SRP0 PUSH 1 MDRP[11100]", .points = {{1, 64, 0}}, .glyphPoints = mdrpPoints, .ends = {3}},
    {.name = "MdrpRounds", .glyph = "PUSH 0 SRP0 PUSH 3 MDRP[00100]", .points = {{3, 484, 0}}},
    {.name = "MdrpKeepsDistance", .glyph = "PUSH 0 150 SCFS PUSH 0 SRP0 PUSH 3 MDRP[00000]", .points = {{3, 550, 0}}},
    {.name = "MdrpSetsReferences", .glyph = "PUSH 0 SRP0 PUSH 3 MDRP[10000] PUSH 6 MDRP[00100]", .points = {{6, 436, 180}}},
    {.name = "MdrpVertical", .glyph = "SVTCA[0] PUSH 0 SRP0 PUSH 6 MDRP[01100]", .points = {{6, 420, 192}}},
    {.name = "MdrpSingleWidth", .glyph = "PUSH 120 SSWCI PUSH 300 SSW PUSH 0 SRP0 PUSH 3 MDRP[00000]", .points = {{3, 400, 0}}},
    {.name = "MdrpSingleWidthOutsideTheCutIn", .glyph = "PUSH 100 SSWCI PUSH 300 SSW PUSH 0 SRP0 PUSH 3 MDRP[00000]", .points = {{3, 500, 0}}},
    {.name = "MdrpSingleWidthNegative", .glyph = "PUSH 120 SSWCI PUSH 300 SSW PUSH 3 SRP0 PUSH 0 MDRP[00000]", .points = {{0, 200, 0}},
     .deviation = "single-width-negative"},
    {.name = "MirpSingleWidth", .glyph = "PUSH 120 SSWCI PUSH 300 SSW PUSH 0 SRP0 PUSH 3 0 MIRP[00000]", .points = {{3, 400, 0}}, .cvt = {350}},
    {.name = "MiapTwilightAlongTheProjection", .glyph = "SPVTCA[0] PUSH 0 SZP0 PUSH 3 0 MIAP[0] PUSH 0 SZP2 PUSH 3 GC[0]", .results = {610},
     .cvt = {610}, .deviation = "twilight-projection"},
    {.name = "MirpUsesCvtWithinCutIn", .glyph = "PUSH 0 SRP0 PUSH 3 0 MIRP[00100]", .points = {{3, 420, 0}}, .cvt = {350}},
    {.name = "MirpUsesDistanceBeyondCutIn", .glyph = "PUSH 0 SRP0 PUSH 3 0 MIRP[00100]", .points = {{3, 484, 0}}, .cvt = {300}},
    {.name = "MirpAutoFlip", .glyph = "PUSH 0 SRP0 PUSH 1 0 MIRP[00000]", .points = {{1, 100, 0}}, .cvt = {100}, .glyphPoints = flipPoints, .ends = {3}},
    {.name = "MirpAutoFlipRounded", .glyph = "PUSH 0 SRP0 PUSH 1 0 MIRP[00100]", .points = {{1, 72, 0}}, .cvt = {100}, .glyphPoints = flipPoints, .ends = {3}},
    {.name = "MirpFlipOff", .glyph = "FLIPOFF PUSH 0 SRP0 PUSH 1 0 MIRP[00000]", .points = {{1, 300, 0}}, .cvt = {100}, .glyphPoints = flipPoints, .ends = {3}},
    {.name = "MirpMinimumDistance", .glyph = "PUSH 0 SRP0 PUSH 3 0 MIRP[01000]", .points = {{3, 164, 0}}, .cvt = {10}},
    {.name = "MirpIntoTwilight", .glyph = "PUSH 0 SRP0 PUSH 0 SZP1 PUSH 2 0 MIRP[00000] PUSH 0 SZP2 PUSH 2 GC[0]", .results = {400}, .cvt = {300}},
    {.name = "Msirp", .glyph = "PUSH 0 SRP0 PUSH 3 300 MSIRP[0]", .points = {{3, 400, 0}}},
    {.name = "MsirpSetsRp0", .glyph = "PUSH 0 SRP0 PUSH 3 300 MSIRP[1] PUSH 6 50 MSIRP[0]", .points = {{3, 400, 0}, {6, 450, 180}}},
    {.name = "Alignrp", .glyph = "PUSH 5 6 2 SLOOP ALIGNRP", .points = {{5, 100, 500}, {6, 100, 180}}},
    {.name = "Alignpts", .glyph = "PUSH 1 3 ALIGNPTS", .points = {{1, 300, 700}, {3, 300, 0}}},
    {.name = "AlignptsTwilight", .glyph = "PUSH 0 SZP1 PUSH 0 3 ALIGNPTS PUSH 0 SZP2 PUSH 0 GC[0]", .results = {250}, .points = {{3, 250, 0}}},
    {.name = "AlignptsOddDistance", .glyph = "PUSH 3 501 SCFS PUSH 1 3 ALIGNPTS", .points = {{1, 300, 700}, {3, 300, 0}}, .deviation = "alignpts-halves"},
    {.name = "IsectCrossing", .glyph = "PUSH 5 0 2 1 3 ISECT", .points = {{5, 300, 350}}},
    {.name = "IsectParallel", .glyph = "PUSH 4 0 1 2 3 ISECT", .points = {{4, 300, 350}}},
    {.name = "IsectAxisAligned", .glyph = "PUSH 4 0 3 1 0 ISECT", .points = {{4, 100, 0}}},
    {.name = "IsectSlanted", .glyph = "PUSH 4 5 6 7 1 ISECT", .points = {{4, -193, 1816}}, .deviation = "isect-ratio"},
    {.name = "Shp", .glyph = "PUSH 0 150 SCFS PUSH 0 SRP2 PUSH 4 SHP[0]", .points = {{4, 250, 200}}},
    {.name = "ShpByRp1", .glyph = "PUSH 0 150 SCFS PUSH 0 SRP1 PUSH 4 5 2 SLOOP SHP[1]", .points = {{4, 250, 200}, {5, 350, 500}}},
    {.name = "ShcKeepsTheReference", .glyph = "PUSH 0 150 SCFS PUSH 0 SRP1 PUSH 0 SHC[1]", .points = {{0, 150, 0}, {1, 150, 700}, {2, 550, 700}, {3, 550, 0}}},
    {.name = "ShcOtherContour", .glyph = "PUSH 0 150 SCFS PUSH 0 SRP1 PUSH 1 SHC[1]", .points = {{4, 250, 200}, {7, 310, 90}, {1, 100, 700}}},
    {.name = "Shz", .glyph = "PUSH 0 150 SCFS PUSH 0 SRP1 PUSH 1 SHZ[1]", .points = {{0, 150, 0}, {4, 250, 200}, {7, 310, 90}}},
    {.name = "Shpix", .glyph = "PUSH 2 SLOOP PUSH 2 3 100 SHPIX", .points = {{2, 600, 700}, {3, 600, 0}}},
    {.name = "ShpixVertical", .glyph = "SVTCA[0] PUSH 6 -40 SHPIX", .points = {{6, 420, 140}}},
    {.name = "Scfs", .glyph = "SVTCA[0] PUSH 5 300 SCFS", .points = {{5, 300, 300}}},
    {.name = "GetCoordinates", .glyph = "PUSH 2 520 SCFS PUSH 2 GC[0] PUSH 2 GC[1]", .results = {520, 500}},
    {.name = "MeasureDistance", .glyph = "PUSH 3 50 SCFS PUSH 3 0 MD[0] PUSH 3 0 MD[1]", .results = {-50, 400}},
    {.name = "Flippt", .glyph = "PUSH 4 0 2 SLOOP FLIPPT", .points = {{4, 200, 200, 1}, {0, 100, 0, 0}}},
    {.name = "Fliprgoff", .glyph = "PUSH 0 2 FLIPRGOFF", .points = {{0, 100, 0, 0}, {1, 100, 700, 0}, {2, 500, 700, 0}, {3, 500, 0, 1}}},
    {.name = "Fliprgon", .glyph = "PUSH 4 5 FLIPRGON", .points = {{4, 200, 200, 1}}},
};

// IP and IUP take proportions from the original outline and apply them to the moved references. In
// IupInterpolates, points 4 and 6 go from 200 and 420 to 250 and 420, so point 5 at 300 becomes
// 250 + 100 * 170 / 220 = 327. A point outside both references moves with the nearer one: point 4
// follows point 7 by -20 to 180. In UtpThenIup point 2 keeps its place at 520 but counts as
// untouched, so the contour's shift of 50 takes it to 570.
const std::vector<Case> interpolationCases = {
    {.name = "Ip", .glyph = "PUSH 3 600 SCFS PUSH 0 SRP1 PUSH 3 SRP2 PUSH 5 IP", .points = {{5, 350, 500}}},
    {.name = "IpSeveral", .glyph = "PUSH 3 600 SCFS PUSH 0 SRP1 PUSH 3 SRP2 PUSH 5 6 7 3 SLOOP IP", .points = {{5, 350, 500}}},
    {.name = "IupOneTouchedPointShiftsTheContour", .glyph = "PUSH 0 150 SCFS IUP[1]", .points = {{1, 150, 700}, {2, 550, 700}, {3, 550, 0}}},
    {.name = "IupInterpolates", .glyph = "PUSH 4 250 SCFS PUSH 6 420 SCFS IUP[1]", .points = {{5, 327, 500}, {7, 296, 90}}},
    {.name = "IupOutsideTheReferences", .glyph = "PUSH 5 330 SCFS PUSH 7 240 SCFS IUP[1]", .points = {{4, 180, 200}, {6, 450, 180}}},
    {.name = "IupVertical", .glyph = "SVTCA[0] PUSH 4 230 SCFS PUSH 5 540 SCFS IUP[0]"},
    {.name = "IupBothAxes", .glyph = "PUSH 0 SRP0 PUSH 6 MDRP[00100] SVTCA[0] PUSH 5 MDAP[1] PUSH 7 MDAP[1] IUP[0] IUP[1]"},
    {.name = "IupUntouchedAxisLeavesPoints", .glyph = "PUSH 0 150 SCFS IUP[0]", .points = {{1, 100, 700}}},
    {.name = "UtpThenIup", .glyph = "PUSH 0 150 SCFS PUSH 2 520 SCFS PUSH 2 UTP IUP[1]", .points = {{2, 570, 700}}},
};

// The high four bits of an argument are added to the delta base, 9 by default, to give the size,
// and the second and third instructions add another 16 or 32. The low four bits select -8 to -1 or
// 1 to 8 steps, without zero. 56 is 0x38: size 9 + 3 = 12 and one step up, 8 units at the default
// shift, so 100 becomes 108. 55 is 0x37, one step down to 92, and 72 is 0x48, meant for size 13
// and ignored at 12.
const std::vector<Case> deltaCases = {
    {.name = "DeltapPlus", .glyph = "PUSH 56 0 1 DELTAP1", .points = {{0, 108, 0}}},
    {.name = "DeltapMinus", .glyph = "PUSH 55 0 1 DELTAP1", .points = {{0, 92, 0}}},
    {.name = "DeltapOtherSize", .glyph = "PUSH 72 0 1 DELTAP1", .points = {{0, 100, 0}}},
    {.name = "DeltapSeveral", .glyph = "PUSH 56 0 63 3 2 DELTAP1", .points = {{0, 108, 0}, {3, 564, 0}}},
    {.name = "DeltapDescendingStopsEarly", .glyph = "PUSH 72 1 56 0 2 DELTAP1", .points = {{0, 100, 0}}, .deviation = "delta-order"},
    {.name = "DeltapShift", .glyph = "PUSH 0 SDS PUSH 56 0 1 DELTAP1", .points = {{0, 164, 0}}},
    {.name = "DeltapNegativeBase", .glyph = "PUSH -4 SDB PUSH 8 0 1 DELTAP2", .points = {{0, 108, 0}}, .deviation = "delta-base-signed"},
    {.name = "DeltapSecond", .glyph = "PUSH 8 0 1 DELTAP2", .points = {{0, 216, 0}}, .ppem = 25},
    {.name = "DeltapThird", .glyph = "PUSH 15 2 1 DELTAP3", .points = {{2, 1772, 2392}}, .ppem = 41},
    {.name = "DeltapBaseMoved", .glyph = "PUSH 5 SDB PUSH 119 0 1 DELTAP1", .points = {{0, 92, 0}}},
    {.name = "DeltapVertical", .glyph = "SVTCA[0] PUSH 48 5 1 DELTAP1", .points = {{5, 300, 436}}},
    {.name = "Deltac", .glyph = "PUSH 56 0 1 DELTAC1 PUSH 0 RCVT", .results = {108}, .cvt = {100}},
    {.name = "DeltacSecond", .glyph = "PUSH 0 0 1 DELTAC2 PUSH 0 RCVT", .results = {144}, .cvt = {100}, .ppem = 25},
};

// Storage 3 bit 1 marks a stroke font; 0 and 1 hold the x and y snapping words (3 pixels: centres,
// 2 pixels: edges).
const std::vector<std::pair<int, int32_t>> strokeFont = {{0, 3 * 64}, {1, 2 * 64}, {3, 2}};
// A single point has no extent to fit, so its row expects it to stay exactly at (130, 40).
const std::vector<Point> onePoint = {{130, 40}};
// One vertical centre line, and the control values from the end of the CVT: N-5, N-6 the x fit
// (0), N-7/N-8 the baseline zone (-10, 0), N-9/N-10 (510, 500) and N-11/N-12 (700, 720).
const std::vector<Point> stroke = {{100, 0}, {100, 700}};
// The entries are addressed from the end, so a new value has to go in at the front to leave the
// others in place. With N = 12, index 1 is N-11 and holds 700, and index 5 is N-7 and holds -10.
const std::vector<int32_t> strokeZones = {720, 700, 500, 510, 0, -10, 0, 0, 0, 0, 0, 0};

// With the stroke bit of storage 3 unset, SHINT only removes its operand, so most SHINT rows
// supply storage. An odd snapping width puts coordinates on pixel centres (100 to 96) and an even
// one on edges (100 to 128). With the two-point stroke glyph, index 3 is past the outline and
// stands for the advance. The CDELTA, RDELTA and LDELTA rows use the same argument coding as the
// delta table, but move a contour, a vertical run or a horizontal level.
const std::vector<Case> privateCases = {
    {.name = "Gadvw", .glyph = "GADVW", .results = {640}},
    {.name = "ShintOutsideStrokeFontsOnlyPops", .glyph = "PUSH 7 5 SHINT", .results = {7}},
    {.name = "ShintStreamStaysOutsideStrokeFonts", .glyph = "PUSH 1 2 3 253 SHINT", .results = {1, 2, 3}},
    {.name = "ShintSwitchedOff", .glyph = "PUSH 0 SHINT", .points = {{0, 100, 0}}, .storage = {{0, 192}, {1, 128}, {3, 2}, {4, 2}}},
    {.name = "ShintSnapsBothAxes", .glyph = "PUSH 0 SHINT",
     .points = {{0, 96, 0}, {1, 96, 704}, {2, 480, 704}, {3, 480, 0}, {4, 224, 192}, {5, 288, 503}, {6, 403, 181}, {7, 224, 64}},
     .storage = strokeFont},
    {.name = "ShintEvenStrokeSnapsToEdges", .glyph = "PUSH 0 SHINT", .points = {{0, 128, 0}, {2, 512, 704}},
     .storage = {{0, 2 * 64}, {1, 2 * 64}, {3, 2}}},
    {.name = "ShintOnePointGlyphRoundsOnlyTheAdvance", .glyph = "PUSH 1 SHINT", .points = {{0, 130, 40}},
     .glyphPoints = onePoint, .ends = {0}, .storage = strokeFont},
    {.name = "ShintFitsBothAxes", .glyph = "PUSH 1 SHINT", .points = {{0, 160, 0}, {1, 160, 704}, {3, 640, 0}},
     .cvt = strokeZones, .glyphPoints = stroke, .ends = {1}, .storage = strokeFont},
    {.name = "ShintSnapsXFitsY", .glyph = "PUSH 3 SHINT", .points = {{0, 96, 0}, {1, 96, 704}, {3, 640, 0}},
     .cvt = strokeZones, .glyphPoints = stroke, .ends = {1}, .storage = strokeFont},
    {.name = "ShintHeavierStrokeWidensTheAdvance", .glyph = "PUSH 1 SHINT", .points = {{3, 704, 0}},
     .cvt = strokeZones, .glyphPoints = stroke, .ends = {1}, .storage = strokeFont, .strokeWeight = 3277 + 10923},
    {.name = "ShintOneCoordinateSnapsAlike", .glyph = "PUSH 0 SHINT", .points = {{0, 96, 64}, {1, 96, 320}},
     .glyphPoints = {{100, 50}, {100, 300}}, .ends = {1}, .storage = strokeFont},
    {.name = "ShintStreamSeeks", .glyph = "PUSH 27648 -1 12289 10 8 64 253 SHINT", .points = {{0, 164, 0}}, .storage = strokeFont},
    {.name = "ShintStreamSeekWaitsForItsSize", .glyph = "PUSH 27648 -1 12289 12 8 64 253 SHINT", .points = {{0, 92, 0}}, .ppem = 11,
     .storage = strokeFont},
    {.name = "ShintStreamOnePoint", .glyph = "PUSH 27648 0 12 8 64 253 SHINT", .points = {{0, 164, 0}, {1, 100, 700}},
     .storage = strokeFont},
    {.name = "ShintStreamClearsTheStack", .glyph = "PUSH 5 27648 0 12 8 64 253 SHINT DEPTH", .results = {0}, .points = {{2, 500, 700}},
     .storage = strokeFont},
    {.name = "ShintStreamOtherSize", .glyph = "PUSH 27648 0 11 8 64 253 SHINT", .points = {{0, 100, 0}}, .storage = strokeFont},
    {.name = "CdeltaMovesTheContour", .glyph = "PUSH 56 1 1 1 CDELTA1", .points = {{0, 108, 0}, {3, 508, 0}, {4, 200, 200}}},
    {.name = "RdeltaOffCurveRemovesItsArguments", .glyph = "PUSH 9 56 1 4 RDELTA1", .results = {9}, .points = {{4, 200, 200}}},
    {.name = "RdeltaMovesTheRun", .glyph = "PUSH 56 1 0 RDELTA1", .points = {{0, 108, 0}, {1, 108, 700}, {2, 500, 700}}},
    {.name = "LdeltaMovesTheLevel", .glyph = "SVTCA[0] PUSH 56 1 0 LDELTA1", .points = {{0, 100, 8}, {3, 500, 8}, {1, 100, 700}}},
    {.name = "LdeltaOtherSize", .glyph = "SVTCA[0] PUSH 72 1 0 LDELTA1", .points = {{0, 100, 0}}},
};

}  // namespace

// The list is built on the first call and holds pointers to the tables, so it stays valid for the
// whole run. The tables themselves are filled during static initialisation, so an initialiser in
// another source file must not read through these pointers. A new table is reached only once it
// has an entry here.
const std::vector<Family>& families() {
  static const std::vector<Family> all = {
      {"Stack", &stackCases, true},
      {"StorageAndCvt", &storageCases, true},
      {"Arithmetic", &arithmeticCases, true},
      {"Flow", &flowCases, true},
      {"Definitions", &definitionCases, true},
      {"Vectors", &vectorCases, true},
      {"Rounding", &roundingCases, true},
      {"PointMoves", &moveCases, true},
      {"Interpolation", &interpolationCases, true},
      {"Deltas", &deltaCases, true},
      {"Private", &privateCases, false},
  };
  return all;
}

// Copies only the outline, control values and size. The font and control programs, the storage
// values and the stroke weight stay in the case, and the caller has to take them from there.
GlyphSetup setupOf(const Case& c) {
  GlyphSetup s;
  if (!c.glyphPoints.empty()) {
    // Points and contour ends are replaced together, because the ends index into the points: {3}
    // closes a contour of four. A row that gives ends without points keeps the default outline.
    s.points = c.glyphPoints;
    s.ends = c.ends;
  }
  // Assigned even when the row leaves it out, so an omitted table means an empty one.
  s.cvt = c.cvt;
  s.ppem = c.ppem;
  return s;
}

// Appends a read-out to the case's program. The values land in points 0 to k-1 and the leftover
// depth in point k, so the glyph needs more than k points, and a row that also checks points must
// name indices above k.
std::vector<uint8_t> glyphProgramOf(const Case& c) {
  std::vector<uint8_t> code = assemble(c.glyph);
  // Without results the program runs as written, since the read-out would overwrite the points
  // being checked. Values such a case leaves on the stack go unnoticed.
  if (c.results.empty()) return code;
  const size_t k = c.results.size();
  // A case may end with a zone pointer on the twilight zone or with turned vectors. Resetting both
  // makes SCFS write into the x of real glyph points.
  std::string readOut = "PUSH 1 SZPS SVTCA[1]";
  // Runs from the last index down because the top of the stack is the last result. SWAP puts the
  // point number under the value, the order SCFS expects. For results {2, 1}, 1 goes to point 1
  // and then 2 to point 0.
  for (size_t i = k; i-- > 0;) readOut += " PUSH " + std::to_string(i) + " SWAP SCFS";
  // DEPTH counts the values below it, so after k values have been consumed it gives 0 unless the
  // case left extra ones.
  readOut += " DEPTH PUSH " + std::to_string(k) + " SWAP SCFS";
  const std::vector<uint8_t> tail = assemble(readOut);
  // The tail follows the case's bytes directly, so a case has to run through to its end, with each
  // IF closed, for the read-out to execute.
  code.insert(code.end(), tail.begin(), tail.end());
  return code;
}

}  // namespace ttvmtest
