// The PostScript row of the font engine: the per-font state of PostScript outlines (pelmPsFont), the
// row's seven operations, the outline builder and stem hinter that the charstring interpreters drive,
// and the engine's CFF reader and Type 2 charstring interpreter on top of them.
#pragma once

#include <cstdint>

#include "fonts/engine/records.h"

// Result codes of the PostScript side (the core's are in fonts/engine/codes.h).
enum pelmPsCode : uint16_t {
  pelmPsErrNoGlyph = 69,
  pelmPsErrCharstringMemory = 320,   // no memory for a glyph's charstring
  pelmPsErrFirstBuffer = 325,        // a Type 1 program's first buffer cannot be filled
  pelmPsErrStoreFull = 328,          // the outline store is full
  pelmPsErrStemCount = 350,          // a 97th stem
  pelmPsErrNoContour = 376,          // lineto or curveto with no open contour
  pelmPsErrNoTransform = 1399,       // glyphBuild before setTransform
  pelmCffErrNoFont = 1200,           // the requested font is not in the font set, or no Name INDEX entry
  pelmCffErrCurveOperands = 1201,    // vhcurveto or hvcurveto with a count not 4k or 4k + 1
  pelmCffErrEncodingMemory = 1202,
  pelmCffErrOffsetSize = 1203,       // an INDEX offset size of 0 or above 4
  pelmCffErrSlotMemory = 1204,
  pelmCffErrTransientMemory = 1205,  // no memory for a multiple master font's transient array
  pelmCffErrStringProc = 1207,       // a design-vector procedure names a standard string
  pelmCffErrPrivateShort = 1208,     // a Private DICT shorter than its size says
  pelmCffErrEmptyElement = 1209,
  pelmCffErrDictMemory = 1210,
  pelmCffErrStore = 1215,            // store: registry or count out of range
  pelmCffErrLoad = 1216,
  pelmCffErrPut = 1217,              // put or get without a transient array
  pelmCffErrGet = 1218,
  pelmCffErrIndex = 1219,            // INDEX element number, or the index operator, out of range
  pelmCffErrSyntheticBase = 1222,
  pelmCffErrEncodingPosition = 1224,
  pelmCffErrCharStringsPosition = 1225,
  pelmCffErrCharStringsZero = 1226,
  pelmCffErrChameleon = 1228,
  pelmCffErrRead = 1229,             // a Top DICT or charstring element cannot be read
  pelmCffErrCharsetPosition = 1230,
  pelmCffErrCharsetMemory = 1233,
  pelmCffErrNoCharacter = 1235,
  pelmCffErrStringRead = 1236,
  pelmCffErrEndcharOperands = 1237,
  pelmCffErrNoStandardGlyph = 1238,
  pelmCffErrNotInSymbolSet = 1239,
  pelmCffErrFdSelectMemory = 1240,
  pelmCffErrFdSelectFormat = 1241,
  // The limits of hostile data.
  pelmCffErrStackOverflow = 1242,    // a Type 2 operand stack beyond 48 entries, a DICT's beyond 50
  pelmCffErrNesting = 1243,          // subroutines beyond 10 levels, an accented endchar inside another, DICTs too deep
  pelmCffErrDivideByZero = 1244,
  pelmCffErrBudget = 1245,           // the instruction budget of an embedded DICT charstring ran out
  pelmCffErrOutside = 1246,          // an INDEX, DICT, charset, encoding or FDSelect reaches beyond the CFF table
  pelmPsErrKind = 1247,              // a font whose charstrings are of no kind the engine runs
  pelmCffErrDefaultVector = 1248,    // a multiple master font refuses its own default design vector
};

constexpr int pelmHintPoints = 96;
constexpr int pelmZoneMax = 12;
constexpr int pelmType2StackMax = 48;
constexpr int pelmType2SubrDepth = 10;
constexpr int pelmType2StemMax = 96;

struct pelmHintMap {
  int32_t design[pelmHintPoints];
  int32_t fitted[pelmHintPoints];
  int32_t slope[pelmHintPoints];
  int16_t count;
};

struct pelmCffIndex {
  uint32_t count;
  uint32_t offSize;
  uint32_t offsets;  // position of the offset array
  uint32_t data;     // position of the object data, minus one (offsets count from 1)
  uint32_t end;
};

// The charstring of the selected glyph: in the font data, or in an owned buffer once decrypted.
struct pelmCharString {
  const uint8_t* bytes;
  uint32_t length;
  uint8_t* owned;
  uint8_t decrypted;
  char* name;  // Type 1 CharStrings entries: the glyph name (pool 1)
};

struct pelmType2Stem {
  int32_t a, b;
  uint8_t kind;  // 1 vertical, 2 horizontal
};

// The PostScript charstring metrics of the context: side bearing, width and the design-unit box of
// the glyph (eight values, the box from the metrics pass).
struct pelmPsMetrics {
  int32_t sbx, sby, width, height;
  int32_t box[4];  // xMin, yMin, xMax, yMax
};

// The design-unit boxes the metrics runs found, by glyph index (direct-mapped): a glyph's box does not
// depend on the transform, so a glyph at a new size skips its metrics run.
constexpr int pelmPsBoxCacheSize = 1024;
struct pelmPsBoxEntry {
  uint32_t glyph;  // glyph index + 1; 0 = empty
  int32_t box[4];
};

struct pelmT1Font;

struct pelmPsFont {
  // Kind.
  uint16_t interpreterKind;  // 1 Type 1, 2 Type 2
  uint32_t sourceKind;       // 0 PFB, 1 text, 2 CFF
  uint8_t cidKeyed;
  uint32_t cffOffset, cffEnd;  // the CFF table within the font data
  const uint8_t* data;         // the whole font data
  uint16_t styleFlags;         // 1 bold, 4 italic

  // Transform.
  int32_t m[4];  // m00, m01, m10, m11: 32768 = one pixel per design unit
  int16_t selector;
  uint8_t transformSet;
  int32_t xScale, yScale;

  // Hinting parameters.
  int16_t stdHW, stdVW;
  int16_t snapH[pelmZoneMax], snapV[pelmZoneMax];
  int16_t snapHCount, snapVCount;
  int16_t minStem;
  int16_t blueBottom[pelmZoneMax], blueTop[pelmZoneMax];
  int16_t blueCount;
  int32_t snapX[pelmZoneMax], snapY[pelmZoneMax];
  int16_t snapXCount, snapYCount;
  int32_t devBlueBottom[pelmZoneMax], devBlueTop[pelmZoneMax];
  int32_t blueScale;
  int16_t blueShift, blueFuzz;
  uint8_t forceBold;
  int32_t forceBoldThreshold;
  int16_t fontBBox[4];
  pelmHintMap hx, hy;
  uint8_t prepared;

  // Outline building (store cursors are byte offsets into the context's outline store).
  int32_t cx, cy;          // current point, design units
  int32_t startX, startY;  // contour start, device
  int32_t lastX, lastDevY; // last device point (for run tracking)
  uint8_t contourOpen;
  int32_t devBox[4];     // xMin, yMin, xMax, yMax
  int32_t designBox[4];
  int32_t firstSlot, pointCursor, kindCursor, headerCursor;
  uint16_t segments, curves;
  uint16_t rising;
  uint8_t firstSegment;
  int32_t runCount;
  int32_t contours;
  int16_t advance;
  pelmPsMetrics metrics;
  uint8_t metricsPass;  // width-only run: no outline is stored

  // CFF group.
  uint32_t headerSize, offSize;
  uint32_t fontIndex;  // the chosen font, from 1
  pelmCffIndex nameIndex, topIndex, stringIndex, gsubrIndex, charStringsIndex, subrIndex, fdArrayIndex;
  uint32_t charsetPos;
  uint16_t* charset;
  uint32_t charsetLength;
  uint32_t encodingPos;
  uint16_t* encoding;  // 256 entries
  uint32_t encodingCodes;
  uint32_t privatePos, privateLength, subrsPos;
  uint8_t hasSubrs;
  uint32_t fdArrayPos, fdSelectPos;
  uint8_t hasFdArray, hasFdSelect;
  uint8_t* fdSelect;
  uint32_t fdSelectLength;
  int32_t fdInForce;
  int16_t charstringType;
  int16_t defaultWidthX, nominalWidthX;
  int16_t lenIV;
  char fontName[65];
  char fullName[50], familyName[50];
  uint8_t fixedPitch;
  double fontMatrix[6];
  pelmCharString charString;
  uint32_t glyphIndex;
  uint32_t dictDepth;  // nesting of DICTs being interpreted (Private, SyntheticBase)
  uint8_t inSyntheticBase;

  // The Type 2 stem list of the glyph being built.
  pelmType2Stem stems[pelmType2StemMax];
  uint16_t stemCount;
  uint8_t stemsApplied;
  uint8_t composing;  // inside an accented endchar
  uint8_t widthGiven;  // the last glyph's charstring gave an advance other than defaultWidthX

  // CFF multiple masters (the Type 1 blend group lives in t1): the three registries of the Type 2
  // store and load operators and the design vector the record was set up for.
  int16_t mmMasters, mmAxes;  // 0 axes: not a multiple master font
  int32_t mmWeights[16];      // registry 0, 16.16
  int32_t mmNormalized[4];    // registry 1, the interpreter's fraction form
  int32_t mmUser[4];          // registry 2
  int16_t mmDesignSet[4];

  pelmPsBoxEntry boxCache[pelmPsBoxCacheSize];

  // Type 1 programs (PFB, text, CID-keyed, multiple masters): pool 1, null for CFF.
  pelmT1Font* t1;
};

// The state of a font record of the PostScript row (it lives in pool 1; the record holds the pointer).
inline pelmPsFont* pelmPsState(pelmFont* f) noexcept {
  pelmPsFont* p = nullptr;
  __builtin_memcpy(&p, f->formatState, sizeof p);
  return p;
}

// The row.
uint16_t pelmPsFontOpen(pelmContext* ctx, const uint8_t* fontData, pelmFont* font);
uint16_t pelmPsFontClose(pelmContext* ctx, pelmFont* font);
uint16_t pelmPsTransformSet(pelmContext* ctx, pelmFont* font, int32_t m00, int32_t m01, int32_t m10, int32_t m11);
uint16_t pelmPsGlyphSelect(pelmContext* ctx, pelmFont* font, uint32_t code);
uint16_t pelmPsGlyphBuild(pelmContext* ctx, pelmFont* font, pelmGlyphInfo* info);
uint16_t pelmPsGlyphEmit(pelmContext* ctx, void* procData, pelmFont* font, int32_t x, int32_t y);
uint16_t pelmPsGlyphMeasure(pelmContext* ctx, pelmFont* font);
bool pelmPsFontMatches(const pelmContext* ctx, const pelmFont* font) noexcept;

// The row, as the engine's built-in format table holds it.
extern const pelmFormatOps pelmPsFormatRow;

// Device hint values from the design ones for the current transform (blue zones, snap lists).
void pelmPsDeriveDevice(pelmPsFont* ps) noexcept;

// Outline builder (design units in, device subpixels of 1/16 pixel out).
uint16_t pelmPsBeginGlyph(pelmContext* ctx, pelmPsFont* ps, int32_t sbx, int32_t sby, int32_t width);
uint16_t pelmPsMoveTo(pelmContext* ctx, pelmPsFont* ps, int32_t x, int32_t y);
uint16_t pelmPsLineTo(pelmContext* ctx, pelmPsFont* ps, int32_t x, int32_t y);
uint16_t pelmPsCurveTo(pelmContext* ctx, pelmPsFont* ps, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                       int32_t y3);
uint16_t pelmPsClosePath(pelmContext* ctx, pelmPsFont* ps);
uint16_t pelmPsFlex(pelmContext* ctx, pelmPsFont* ps, int32_t rx, int32_t ry, const int32_t c1[6], const int32_t c2[6],
                    int32_t depth);
uint16_t pelmPsEndGlyph(pelmContext* ctx, pelmPsFont* ps);
// The transform of one design point under the current transform and hint maps.
void pelmPsTransformPoint(pelmPsFont* ps, int32_t x, int32_t y, int32_t* X, int32_t* Y) noexcept;

// Stem hinter.
uint16_t pelmHintVStem(pelmPsFont* ps, int32_t a, int32_t b);
uint16_t pelmHintHStem(pelmPsFont* ps, int32_t a, int32_t b);
uint16_t pelmHintVStem3(pelmPsFont* ps, const int32_t v[6]);
uint16_t pelmHintHStem3(pelmPsFont* ps, const int32_t v[6]);
uint16_t pelmHintReset(pelmPsFont* ps);
void pelmHintPrepare(pelmPsFont* ps) noexcept;
int32_t pelmHintMapLookup(const pelmHintMap& m, int32_t v) noexcept;
int32_t pelmHintSnapWidth(const pelmPsFont* ps, int32_t w, const int32_t* list, int16_t count) noexcept;
// Setters of the readers; values in 1/16 design units where said.
void pelmPsSetStdHW(pelmPsFont* ps, int32_t v16) noexcept;
void pelmPsSetStdVW(pelmPsFont* ps, int32_t v16) noexcept;
void pelmPsSetStemSnapH(pelmPsFont* ps, const int32_t* v16, int n) noexcept;
void pelmPsSetStemSnapV(pelmPsFont* ps, const int32_t* v16, int n) noexcept;
void pelmPsSetBlueValues(pelmPsFont* ps, const int32_t* v, int n) noexcept;
void pelmPsSetOtherBlues(pelmPsFont* ps, const int32_t* v, int n) noexcept;

// CFF reader.
uint16_t pelmCffOpen(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, uint32_t headerSize, uint32_t offSize);
uint16_t pelmCffReadIndex(const pelmPsFont* ps, pelmCffIndex* index, uint32_t position);
// Element n (from 1) of an INDEX: its bytes in the font data.
uint16_t pelmCffIndexGet(const pelmPsFont* ps, const pelmCffIndex& index, uint32_t n, const uint8_t** bytes,
                         uint32_t* length);
uint16_t pelmCffDict(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, const uint8_t* bytes, uint32_t length,
                     bool fontDict);
uint16_t pelmCffGlyphSelect(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, uint32_t code);
void pelmCffFree(pelmContext* ctx, pelmPsFont* ps) noexcept;
// The character table of code mode: the string identifier for a character number (0 = not in the
// table; 999 no standard glyph; 9999 unmapped).
uint16_t pelmCffCharacterSid(uint32_t character) noexcept;
// The string identifier of a glyph name among the standard strings (-1 when none).
int32_t pelmCffStdStringSid(const char* name, uint32_t length) noexcept;

// Type 2 charstrings.
struct pelmType2Frame {
  int32_t x, y;
  uint8_t noContour;
  int32_t* stack;
  int32_t depth;
  int32_t* transient;
  int32_t transientLength;
};
uint16_t pelmType2Glyph(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, pelmCharString* entry);
// Interprets `length` bytes; on return the frame holds the current point, the flag and the depth.
// `nesting` counts the subroutine levels above; `budget` (null for glyphs) bounds DICT code and the
// design-vector procedures, which run arithmetic, storage and blend only. `next` receives where the
// run stopped: after its return or endchar, else the end.
uint16_t pelmType2Run(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, const uint8_t* bytes, uint32_t length,
                      pelmType2Frame* frame, int nesting, int32_t* budget, const uint8_t** next = nullptr);
// The operand at *p of a charstring (first byte 28 or 32..255); false past the end.
bool pelmType2Operand(const uint8_t** p, const uint8_t* end, int32_t* value) noexcept;
int32_t pelmType2SubrBias(uint32_t count) noexcept;
void pelmType2Decrypt(const uint8_t* in, uint8_t* out, uint32_t length) noexcept;

// CFF multiple masters: the Top DICT operator MultipleMaster over its operands (nMasters, the default
// user design vector, lenBuildCharArray, NDV, CDV), and one design-vector procedure (a String INDEX
// element) run with the frame's transient array.
uint16_t pelmCffMultipleMaster(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, const int32_t* operands, int count);
uint16_t pelmCffRunStringProc(uint32_t sid, pelmContext* ctx, pelmFont* font, pelmPsFont* ps, pelmType2Frame* frame);
