// Type 1 font programs in the engine: the byte source over PFB segments, text and eexec sections, the
// tokenizer, the font and Private dictionary readers, the Type 1 charstring interpreter, CID-keyed
// Type 1 fonts and multiple master blends. The state hangs on pelmPsFont::t1.
#pragma once

#include <cstdint>

#include "fonts/postscript/ps_font.h"

enum pelmT1Code : uint16_t {
  pelmT1ErrEnd = 64,              // the CharStrings section ended without the name sought
  pelmT1ErrTempBuffer = 92,
  pelmT1ErrFontMatrix = 301,
  pelmT1ErrNoPrivate = 303,
  pelmT1ErrLenIV = 304,
  pelmT1ErrStdVW = 305,
  pelmT1ErrStdHW = 306,
  pelmT1ErrBlueValues = 307,
  pelmT1ErrOtherBlues = 308,
  pelmT1ErrBlueScale = 309,
  pelmT1ErrBlueShift = 310,
  pelmT1ErrSubrs = 312,
  pelmT1ErrSubrIndex = 313,
  pelmT1ErrCharStrings = 314,
  pelmT1ErrCharStringsFull = 315,
  pelmT1ErrSubrsMemory = 316,
  pelmT1ErrSubrMemory = 317,
  pelmT1ErrTableMemory = 318,
  pelmT1ErrNameMemory = 319,
  pelmT1ErrCharstringMemory = 320,
  pelmT1ErrOperator = 325,
  pelmT1ErrSeac = 326,
  pelmT1ErrStemSnapH = 337,
  pelmT1ErrStemSnapV = 338,
  pelmT1ErrWeightVector = 339,
  pelmT1ErrStdVWMasters = 340,
  pelmT1ErrStdHWMasters = 341,
  pelmT1ErrAxisTypes = 342,
  pelmT1ErrDesignMapMemory = 343,
  pelmT1ErrDesignMap = 344,
  pelmT1ErrBlueMasters = 345,
  pelmT1ErrOtherBlueMasters = 346,
  pelmT1ErrDesignPosition = 347,
  pelmT1ErrFontBBox = 348,
  pelmT1ErrPositionsMemory = 353,
  pelmT1ErrNoPositions = 354,
  pelmT1ErrBlueScaleMemory = 355,
  pelmT1ErrBlueScaleMasters = 356,
  pelmT1ErrBlueShiftMemory = 357,
  pelmT1ErrBlueShiftMasters = 358,
  pelmT1ErrSnapHMasters = 359,
  pelmT1ErrCidSubrsTable = 360,
  pelmT1ErrCidSubrs = 361,
  pelmT1ErrSnapVMasters = 1300,
  pelmT1ErrBBoxMasters = 1301,
  pelmT1ErrForceBoldThreshold = 1302,
  pelmT1ErrForceBold = 1303,
  pelmT1ErrForceBoldMemory = 1304,
  pelmT1ErrForceBoldMasters = 1305,
  // Limits of hostile charstrings (shared with the Type 2 interpreter's codes).
  pelmT1ErrStack = pelmCffErrStackOverflow,   // 50 operands, or othersubr arguments beyond the stack
  pelmT1ErrNesting = pelmCffErrNesting,       // 10 subroutine levels, a seac inside a seac
  pelmT1ErrDivide = pelmCffErrDivideByZero,
  pelmT1ErrDefaultVector = pelmCffErrDefaultVector,  // the font's own default design vector is refused too
};

constexpr int pelmT1StackMax = 50;
constexpr int pelmT1SubrDepth = 10;
constexpr int pelmT1TokenMax = 1024;
constexpr int pelmT1BufferSize = 128;
constexpr int pelmT1MastersMax = 16;

enum pelmT1TokenKind : uint16_t { pelmTokInteger = 1, pelmTokReal = 2, pelmTokString = 4, pelmTokName = 5, pelmTokBrace = 6 };

struct pelmPsToken {
  uint16_t kind;
  uint16_t length;
  char text[pelmT1TokenMax + 1];
  int32_t ival;
  double rval;
  uint8_t literal;  // a name written with its slash (a key, never a binary keyword)
};

struct pelmSubr {
  uint8_t* bytes;
  uint32_t length;
  uint8_t decrypted;
};

// A place in the program to come back to: the raw position with its PFB segment end and eexec key.
struct pelmT1Mark {
  uint32_t pos, segEnd;
  uint16_t key;
};

struct pelmT1Font {
  // Byte source: the font data and its length (nothing is read at or beyond it).
  const uint8_t* data;
  uint32_t length;
  uint32_t pos;      // raw read position
  uint32_t segEnd;   // end of the current PFB segment (the length for other forms)
  uint8_t segmented; // PFB: segment headers are passed over, their lengths honoured
  uint8_t hexEexec;  // the eexec section is hexadecimal
  uint8_t buf[pelmT1BufferSize];
  uint32_t bufPos[pelmT1BufferSize];  // raw position of each buffered byte
  uint32_t bufSegEnd;
  int cur, end;
  uint8_t eexec;
  uint16_t r;
  uint8_t pushed;
  int pushedByte;
  pelmT1Mark last;  // before the byte consumed last (a pushed-back byte resumes there)
  pelmT1Mark resume;
  pelmPsToken tok;
  int32_t braceDepth;

  // Type 1 group.
  uint16_t once;  // keys taken the first time only
  pelmSubr* subrs;
  uint16_t subrCount;
  pelmCharString* charStrings;
  uint16_t csSize, csLoaded;
  pelmCharString* current;

  // CID-keyed group.
  uint32_t cidCount, cidMapOffset, fdBytes, gdBytes;
  uint32_t fdArrayPos, fdArrayCount;
  uint8_t hasFdArray, hasStartData;
  uint32_t startData;
  uint32_t subrMapOffset, sdBytes, cidSubrCount;
  int32_t currentFd, privateFd;  // the FD of the glyph; the FD whose Private dictionary is in force
  uint32_t csOffset, csLength;
  uint32_t currentCid;

  // Blend group (multiple masters).
  int16_t masters, axes;
  int32_t weights[pelmT1MastersMax], defaultWeights[pelmT1MastersMax];
  int32_t normalized[4];
  int16_t userVector[4];
  int16_t positions[pelmT1MastersMax];
  int16_t positionCount;
  double designMap[100];
  int16_t designMapCount;
  uint8_t hasDesignMap, hasPositions;
  int16_t blueM[112], otherM[80], snapHM[192], snapVM[192];
  int16_t blueMCount, otherMCount, snapHMCount, snapVMCount;
  int32_t stdHWM[4], stdVWM[4];
  int16_t stdHWMCount, stdVWMCount;
  int32_t blueScaleM[16], blueShiftM[16];
  int16_t blueScaleMCount, blueShiftMCount;
  uint8_t forceBoldM[16];
  int16_t forceBoldMCount;
  int16_t bboxM[64];
  int16_t bboxMCount;
  int16_t designSet[4];

  // Interpreter.
  int32_t stack[pelmT1StackMax];
  int sp;
  struct Return {
    const uint8_t* bytes;
    uint32_t pos, end;
  } returns[pelmT1SubrDepth];
  int depth;
  uint8_t firstMove;
  uint8_t flex;
  int32_t flexX, flexY;
  int32_t sbx, sby;
  uint8_t accent, accentPhase;
  int32_t accentCode, adx, ady, asb, outerSbx;
};

inline pelmT1Font* pelmT1(pelmPsFont* ps) noexcept { return ps->t1; }

// Reader (byte source and tokenizer).
void pelmPsSourceInit(pelmT1Font* t, const uint8_t* data, uint32_t length, bool segmented) noexcept;
int pelmPsFill(pelmT1Font* t) noexcept;
int pelmPsGetByte(pelmT1Font* t) noexcept;  // -1 at the end of input
void pelmPsPushBack(pelmT1Font* t, int c) noexcept;
void pelmPsEexecBegin(pelmT1Font* t) noexcept;
void pelmPsDecrypt(uint8_t* bytes, uint32_t length) noexcept;
int pelmPsNextToken(pelmT1Font* t) noexcept;
bool pelmPsIsKeyword(const pelmT1Font* t, const char* keyword) noexcept;
int pelmPsFindKeyword(pelmT1Font* t, const char* keyword) noexcept;
// The place of the next byte to consume, and a jump back to one (the buffer and pushback emptied).
pelmT1Mark pelmPsTell(const pelmT1Font* t) noexcept;
void pelmPsSeek(pelmT1Font* t, pelmT1Mark m) noexcept;
// A raw jump to an offset of the font data, clear text (CID-keyed data section).
void pelmPsSeekRaw(pelmT1Font* t, uint32_t pos) noexcept;
// Reads n consumed bytes into out; false when the input ends first.
bool pelmPsReadBytes(pelmT1Font* t, uint8_t* out, uint32_t n) noexcept;
uint32_t pelmPsBigEndian(const uint8_t* b, uint32_t n) noexcept;
// Tokenizes a whole text (the tests' and the fuzz target's entry): the tokens' kinds, texts and values.
bool pelmPsBinaryKeyword(const pelmT1Font* t) noexcept;

// Dictionaries.
uint16_t pelmType1Open(pelmContext* ctx, pelmFont* font, pelmPsFont* ps);
void pelmType1Free(pelmContext* ctx, pelmPsFont* ps) noexcept;
uint16_t pelmPsFontDict(pelmContext* ctx, pelmPsFont* ps);
uint16_t pelmPsPrivateDict(pelmContext* ctx, pelmPsFont* ps);
uint16_t pelmPsReadSubrs(pelmContext* ctx, pelmPsFont* ps);
uint16_t pelmPsBeginCharStrings(pelmContext* ctx, pelmPsFont* ps);
uint16_t pelmPsFindCharString(pelmContext* ctx, pelmPsFont* ps, const char* name);
pelmCharString* pelmPsAccentLookup(pelmContext* ctx, pelmPsFont* ps, int32_t code);
// The StandardEncoding glyph name of a code (null when none).
const char* pelmPsStandardName(int32_t code) noexcept;
// Hinting values back to those of a freshly opened font (before another Private dictionary).
void pelmPsResetPrivate(pelmPsFont* ps) noexcept;

// Charstrings.
uint16_t pelmType1Run(pelmCharString* entry, pelmContext* ctx, pelmPsFont* ps, bool widthOnly);
uint16_t pelmType1OtherSubr(pelmContext* ctx, pelmPsFont* ps, int32_t count, int32_t number);

// CID-keyed fonts.
uint16_t pelmCidMapEntry(pelmContext* ctx, pelmPsFont* ps);
uint16_t pelmCidLoadSubrs(pelmContext* ctx, pelmPsFont* ps);
uint16_t pelmCidLoadCharString(pelmContext* ctx, pelmPsFont* ps, const char* name);
void pelmCidFreeSubrs(pelmContext* ctx, pelmPsFont* ps) noexcept;
// The Private dictionary of FD `fd` in force (its hinting values and SubrMap).
uint16_t pelmCidUsePrivate(pelmContext* ctx, pelmPsFont* ps, int32_t fd);
// glyphSelect for a CID-keyed font: the code is the CID.
uint16_t pelmCidSelect(pelmContext* ctx, pelmPsFont* ps, uint32_t cid);

// CFF fonts with Type 1 charstrings: the interpreter's state after the Top DICT, the Subrs array from
// the local Subrs INDEX in force (again after each Font DICT of a CID-keyed font), and the charstring
// of a seac character by its StandardEncoding code.
uint16_t pelmCffType1Open(pelmContext* ctx, pelmPsFont* ps);
uint16_t pelmCffType1Subrs(pelmContext* ctx, pelmPsFont* ps);
pelmCharString* pelmCffType1Accent(pelmContext* ctx, pelmPsFont* ps, int32_t code);

// Multiple masters.
uint16_t pelmPsBlendFontKey(pelmContext* ctx, pelmPsFont* ps, const char* key, bool* handled);
uint16_t pelmPsBlendPrivate(pelmContext* ctx, pelmPsFont* ps);
uint16_t pelmPsWeightVector(pelmContext* ctx, pelmPsFont* ps);
int32_t pelmPsBlend(const int32_t* values, int k, int index, const pelmT1Font* t) noexcept;
// Reads a nested array of numbers after the key's "[" (the second "[" already read) into `out`.
uint16_t pelmPsReadNested(pelmT1Font* t, double* out, int max, int* count, uint16_t badCode);
