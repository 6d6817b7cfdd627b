// The TrueType scaler's records: the per-font state kept in the engine's font record, the font info,
// the scaler input and the scaler key, and the table slots every later stage reads through.
#pragma once

#include <cstdint>

#include "fonts/engine/records.h"

struct pelmTtScaler;

// Table slots of the key, in slot order. Slots 13 and 14 are filled in vertical mode only.
enum pelmTtSlot : int {
  pelmTtHead = 0, pelmTtHhea, pelmTtLoca, pelmTtMaxp, pelmTtCvt, pelmTtPrep, pelmTtHmtx, pelmTtCmap, pelmTtFpgm,
  pelmTtOs2, pelmTtPost, pelmTtPclt, pelmTtName, pelmTtVhea, pelmTtVmtx, pelmTtNstk, pelmTtVorg,
  pelmTtSlotCount
};

// The TrueType scaler's own result codes (the core's are in fonts/engine/codes.h).
enum pelmTtCode : uint16_t {
  pelmTtErrMapping = 54,          // a 0xFFxx symbol set whose mapping the chosen subtable does not serve
  pelmTtErrNoGlyph = 64,          // no glyph for the code
  pelmTtErrGlyphFormat = 98,      // packed stroke glyph data format other than 0x0202 and 0x0602
  pelmTtErrScalerKind = 402,      // not a memory-resident TrueType font
  pelmTtErrNoFontData = 412,
  pelmTtErrCollectionIndex = 418,
  pelmTtErrNoOutlines = 440,      // neither 'glyf' nor 'CFF '
  pelmTtErrNoKey = 3001,
  pelmTtErrDirectory = 3003,      // the table directory does not lie within the font data
  pelmTtErrGlyphIndex = 3005,
  pelmTtErrMagic = 3009,
  pelmTtErrNoSubtable = 3010,
  pelmTtErrRange = 3012,          // table data beyond the end of the font's table data
  pelmTtErrMissingTable = 3013,
  pelmTtErrSubtableFormat = 3014,
};

// The embedded-bitmap tables and the strike and glyph found in them.
struct pelmTtBitmapLocation {
  const uint8_t* eblc;
  uint32_t eblcLength;
  const uint8_t* ebdt;
  uint32_t ebdtLength;
  uint32_t sizeCount;
  const uint8_t* strike;
  const uint8_t* indexSubtable;
  const uint8_t* glyphImage;
};

struct pelmTtFontInfo {
  int32_t keySize, workSize, privateSize;
  uint16_t glyphIndex;
  int32_t glyphVectors[6];
  int32_t linearAdvanceX, linearAdvanceY;
  uint16_t advanceWidth;
  int16_t descender;
  int16_t topSideBearing, advanceHeight;
  int16_t headBounds[4];
  uint8_t hasOutline;
  uint16_t contourCount;
  void* outline[6];
  uint16_t unitsPerEm;
  int32_t* scaledCvt;
  // The stroke-font outline buffers: centre line, then pen or widened outline.
  void* strokeBuffer1;
  uint32_t strokeSize1;
  int16_t strokeSpare1;
  void* strokeBuffer2;
  uint32_t strokeSize2;
  int16_t strokeSpare2;
  int16_t glyphDataKind;  // 0 ordinary, 1 stroke font, 2 packed stroke font
  uint8_t strokeGlyph;
  // What emitting the built outline makes, segments and points, as its build counted them; -1 when not
  // known (cleared by every grid fit, set by the glyph build).
  int32_t emitSegments, emitPoints;
};

// Glyph bytes at `offset` in 'glyf' (null beyond it); the release handle is always 0 here.
using pelmTtGlyphDataFn = const uint8_t* (*)(pelmContext*, pelmFont*, uint16_t glyph, uint32_t offset,
                                               uint32_t* length, uint32_t* release);
using pelmTtReleaseFn = void (*)(pelmContext*, pelmFont*, uint32_t release);

struct pelmTtScalerInput {
  pelmTtScaler* key;
  void* work;
  void* privateMemory;
  pelmTtGlyphDataFn getGlyphData;
  pelmTtReleaseFn releaseGlyphData;
  pelmFont* font;
  // The parameter area: the cmap choice (platform -1: no cmap is used), the glyph request, and the
  // transform parameters from the first transform set-up on.
  int16_t platform, encoding, language, offsetsGiven;
  int32_t requestCode;  // 0xFFFF: no mapping, the glyph is requestIndex
  uint16_t requestIndex;
  int32_t pointSize;
  int16_t xResolution, yResolution;
  int32_t pixelDiameter;
  struct pelmTtTransformRequest* transform;
};

// Filled by the transform set-up before each glyph run.
struct pelmTtTransformRequest {
  int32_t matrix[4];
  int32_t pointSize;
  int16_t xResolution, yResolution;
  int32_t pixelDiameter;
};

using pelmTtMapFn = uint16_t (*)(pelmContext*, pelmTtScaler*, uint32_t code);

struct pelmTtTableRef {
  uint32_t offset, length;
};

struct pelmTtScaler {
  pelmFont* font;
  pelmTtGlyphDataFn getGlyphData;
  pelmTtReleaseFn releaseGlyphData;
  pelmTtMapFn mapCode;
  int16_t offsetsGiven;
  int32_t cmapSubtableData;  // offset of the chosen subtable's format data in 'cmap'
  int16_t glyphIndex;
  pelmTtScalerInput* input;
  int32_t stackOffset;
  int32_t zoneLayouts[2][12];  // offsets in work memory of each zone's arrays (twilight, glyph)
  uint16_t unitsPerEm;
  int32_t pointSize, ppem, pixelsPerEm;
  int32_t transform[9];
  int32_t componentTransform[9];
  uint8_t componentIdentity, squareScale;
  int16_t locFormat;
  uint16_t headFlags;
  int32_t pixelDiameter;
  uint16_t advanceWidth;
  int16_t leftSideBearing;
  uint32_t scanControl;
  int32_t privateLayout[5];  // storage, FDEF table, IDEF table, scaled cvt, global state
  int32_t glyphDataBytes;
  uint8_t maxp[32];  // big-endian, as in the font
  int32_t cvtCount;
  pelmTtTableRef tables[pelmTtSlotCount];
  uint16_t hMetricCount;
  int16_t compositeState[6];
  uint16_t mirrored;
  int32_t savedMetricsPoints[4];
  int32_t scaleFactors[4];
  uint8_t transformDirty, fontProgramPending, stateBytes[6];
  uint8_t savedPointsValid;
  int16_t descender, ascender;
  uint16_t vMetricCount;
  int16_t topSideBearing, advanceHeight;
  int16_t elementCounters[6];
  // What the fixed ppem of an integer-scaling font (head flags bit 3) leaves of the requested size
  // under a transform that is not square (16.16): the device transform applies it, so the outline keeps
  // its size.
  int32_t ppemRatio;
  uint8_t transformFlags;
  // The head's glyphDataFormat is 0x9655 or 0x0602 (stroke fonts whose component offsets are always
  // rounded to the grid), noted when the font opens.
  uint8_t strokeRounding;
};

// The TrueType fields of a pelmFont, kept in its formatState area.
struct pelmTtFontState {
  uint16_t styleFlags;
  pelmTtFontInfo* info;
  pelmTtScalerInput* input;
  pelmTtTransformRequest* transform;
  uint32_t gsubLength;
  uint16_t vertCount;
  const uint8_t* vertCoverage;
  const uint8_t* vertSubstitutes;
  uint16_t vertCoverageFormat;
  uint16_t vertRangeCount;
  pelmTtBitmapLocation bitmapLocation;
  uint8_t hasEmbeddedBitmaps;
  uint32_t glyfOffset, glyfLength;
  uint32_t tableDataEnd;
  uint16_t cmapPlatform, cmapEncoding, cmapLanguage;
  uint16_t chosenFor;  // the symbol set the cmap choice was made for
  uint32_t collectionOffset;
  int32_t scalerKind;
  uint8_t hasCmap;
  int16_t headBounds[4];
  uint16_t unitsPerEm;
  uint8_t hasVertMetrics;
  int32_t locaBits;
  int16_t hmtxParams[4];  // side-bearing bias, side-bearing bits, advance bias, advance bits
  int16_t vmtxParams[4];
  int32_t componentBits;
};
static_assert(sizeof(pelmTtFontState) <= sizeof(pelmFont::formatState), "the TrueType state fits the font record");

// styleFlags bits.
constexpr uint16_t pelmTtStyleBold = 0x1, pelmTtStyleSans = 0x2, pelmTtStyleItalic = 0x4, pelmTtStyleFixed = 0x8,
                   pelmTtStylePitch10 = 0x10, pelmTtStylePitch12 = 0x20;
// modeFlags bits the TrueType side reads.
constexpr uint32_t pelmModeStrokeVariant = 0x2;
constexpr uint32_t pelmModeVertSubst = 0x200;

// The state area of a font record opened on the TrueType row.
inline pelmTtFontState* pelmTtState(pelmFont* f) noexcept { return reinterpret_cast<pelmTtFontState*>(f->formatState); }
inline const pelmTtFontState* pelmTtState(const pelmFont* f) noexcept {
  return reinterpret_cast<const pelmTtFontState*>(f->formatState);
}
