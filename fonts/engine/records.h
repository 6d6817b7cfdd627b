// The records of the font engine: what the caller asks for (pelmFontContext), what it gets back
// (pelmGlyph), the per-font and per-strike records of the caches, the format-operation rows and the
// whole engine state (pelmContext), which the caller provides and the engine keeps nothing outside of.
#pragma once

#include <cstddef>
#include <cstdint>

struct pelmContext;
struct pelmFont;
struct pelmGlyphInfo;

// What to render. Callers clear it whole (pelmFontContextClear, padding included) before filling it:
// strike selection compares records byte for byte.
struct pelmFontContext {
  uint32_t fontNumber;
  char fontName[68];
  uint32_t dropoutThreshold;
  int16_t scaleMode;
  int32_t matrixXX, matrixXY, matrixYX, matrixYY;
  int32_t sizeX, sizeY;
  int16_t matrixShift, sizeShift;
  int32_t ttScaleFactor;
  int32_t scaleFactor2;
  uint16_t emboldenAmount;
  uint16_t symbolSet;
  uint16_t formatWord;
  const uint8_t* fontData;
  uint32_t cmapSelect;
  uint16_t cmapPlatform, cmapEncoding;
  uint32_t modeFlags;
  int16_t faceIndex;
  int16_t designVector[4];
  int32_t strokeWeight;
  // Byte length of fontData: every read of a format stays below it. Part of the strike's identity.
  uint32_t fontDataLength;
};

void pelmFontContextClear(pelmFontContext* fc) noexcept;

// formatWord fields.
constexpr uint16_t pelmFormatFamily = 0x3000;
constexpr uint16_t pelmFormatPs = 0x1000;
constexpr uint16_t pelmFormatTt = 0x2000;
constexpr uint16_t pelmFormatByNumber = 0x0400;
constexpr uint16_t pelmFormatCrossings = 0x0010;
constexpr uint16_t pelmFormatOutputKind = 0x000F;
// modeFlags bits the core reads.
constexpr uint32_t pelmModeKey = 0x1;
constexpr uint32_t pelmModeVerticalOrigin = 0x8;
constexpr uint32_t pelmModeAltRetry = 0x80;
constexpr uint32_t pelmModeVertical = 0x100;
constexpr uint32_t pelmModeNoEmbedded = 0x8000;
constexpr uint32_t pelmModeDropout = 0x200000;
constexpr uint32_t pelmModeGlyphIndex = 0x1000000;

// Links at the start of every element of the engine's circular lists; a list head is one of its own.
struct pelmLink {
  pelmLink* next;
  pelmLink* prev;
};

struct pelmStrikeCache;

// The glyph cache's part of every glyph; the caller never touches it.
struct pelmGlyphHeader {
  pelmLink lru;
  uint16_t stale;
  pelmStrikeCache* owner;
  uint32_t key;
  struct pelmGlyph* bucketNext;
  struct pelmGlyph* bucketPrev;
};

struct pelmGlyphBitmap {
  uint16_t rowBytes;
  uint16_t rows;
  uint16_t reserved[2];
  int16_t width, height;
  int32_t originX, originY;  // 1/16 pixel, left edge and top edge from the glyph origin, y up
  int16_t advanceDesign;
  int16_t unitsPerEmX, unitsPerEmY;
  int16_t advanceRounded;  // whole pixels x 16
  int32_t advanceX, advanceY;  // 16.16 pixels
  uint8_t fromEmbedded;
  int16_t embeddedWords[2];
};

struct pelmGlyphOutline {
  int32_t dataSize;
  uint16_t one;
  int32_t xMin, yMax, xMax, yMin;
  int16_t unitExponent;
  int16_t advanceDesign;
  int16_t unitsPerEmX, unitsPerEmY;
  int16_t advanceRounded;
  int32_t advanceX, advanceY;
};

// The engine's result; the bitmap rows or the outline data block follow the record.
struct pelmGlyph {
  pelmGlyphHeader cache;
  union {
    pelmGlyphBitmap bitmap;
    pelmGlyphOutline outline;
  };
  uint8_t* data() noexcept { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* data() const noexcept { return reinterpret_cast<const uint8_t*>(this + 1); }
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(pelmGlyph) == 72, "the glyph header of the 32-bit build");
#endif

// One strike: the glyphs made for one font context, hashed by the low byte of their key.
struct pelmStrikeCache {
  pelmLink link;
  uint16_t glyphCount;
  pelmFontContext fontContext;
  pelmGlyph* buckets[256];
};

// The glyph information a format's glyphBuild fills and the output processors read.
struct pelmGlyphInfo {
  int16_t outputKind;
  int16_t contourCount;
  int16_t maxPoints, maxSegments;
  int32_t outlineSize;  // bytes of the outline data block
  int16_t halvings;
  int16_t advanceDesign;
  int32_t outlineBox[4];  // xMin, yMin, xMax, yMax
  int32_t verticalOffset[2];
  int32_t crossingSizing;
  int32_t box[4];  // built glyph's black box in subpixels: xMin, xMax, yMin, yMax
  int32_t lines, quadratics, cubics;
  int16_t unitsPerEmX, unitsPerEmY;
  int16_t advanceRounded;
  int32_t advanceX, advanceY;
  int32_t origin[2];    // the glyph origin in the built outline's subpixels
  int32_t onePixel[2];  // one pixel in subpixels, x and y
  int16_t directionReversals;
  // Vertical metrics of the glyph in design units: the font's descender (vertical writing only), and
  // the advance height and top side bearing its selection found (0 unless it was substituted).
  int16_t descender, advanceHeight, topSideBearing;
};

// One row of per-format operations; every one returns a 16-bit code.
struct pelmFormatOps {
  uint16_t (*fontOpen)(pelmContext*, const uint8_t* fontData, pelmFont*);
  uint16_t (*fontClose)(pelmContext*, pelmFont*);
  uint16_t (*setTransform)(pelmContext*, pelmFont*, int32_t, int32_t, int32_t, int32_t);
  uint16_t (*glyphSelect)(pelmContext*, pelmFont*, uint32_t code);
  uint16_t (*glyphBuild)(pelmContext*, pelmFont*, pelmGlyphInfo*);
  uint16_t (*glyphEmit)(pelmContext*, void* procData, pelmFont*, int32_t x, int32_t y);
  uint16_t (*glyphMeasure)(pelmContext*, pelmFont*);
};

// Row 0: PostScript outlines (Type 1, CID-keyed, CFF); row 1: TrueType.
struct pelmFormatTable {
  pelmFormatOps rows[2];
};

// One loaded font (pool 1). The fields after the core's belong to the format code.
struct pelmFont {
  pelmLink link;
  uint8_t inUse;
  uint32_t fontNumber;
  uint16_t zero;
  pelmFont* self;
  int32_t minusOne;
  uint16_t formatWord;
  uint32_t modeFlags;
  uint16_t keyWord;
  uint16_t faceVariant;
  uint16_t format;
  const uint8_t* fontData;
  uint32_t fontDataLength;
  pelmFont* linked;  // the PostScript record of an OpenType font with CFF outlines
  uint8_t hasCffOutlines;
  const pelmFormatOps* ops;
  int16_t faceIndex;
  uint32_t cffOffset, cffLength;
  // Format state the core reads: the TrueType scale factor it hands over before each transform, and
  // the PostScript font matrix (xx, xy, yx, yy) the device matrix is multiplied with.
  int32_t scaleFactor;
  double psFontMatrix[4];
  // Room for the format code's own per-font state.
  alignas(8) uint8_t formatState[256];
};

// The three budgeted pools and the anchors of the caches living in them.
struct pelmPools {
  pelmFontContext transformContext;  // the font context the current transform was set up for
  pelmLink* fontList;
  int32_t left[3];
  int32_t budget[3];
  pelmLink* strikeList;
  pelmLink* glyphLru;
  uint16_t anchorFlags;
  // Pool-0 blocks given back while the caches are open, kept for the next glyphs instead of going back
  // to the system (their bytes are back in the pool; the caches' closing frees them).
  void* spare[2];
};

constexpr int32_t pelmPoolBudget[3] = {384000, 1024000, 384000};
constexpr uint16_t pelmAnchorFonts = 0x2, pelmAnchorStrikes = 0x4, pelmAnchorLru = 0x8;

// State flags.
constexpr uint16_t pelmStateFontsClosed = 0x0002, pelmStateCachesClosed = 0x0004, pelmStateNoResident = 0x0010;

// The device transform and what is derived from it.
struct pelmDeviceTransform {
  double xx, xy, yx, yy;
  int16_t resolution[3];  // point-unit numerator, x and y resolution
  int16_t pixelsPerEm;
  uint8_t mirrored;
  int16_t axisCode;
  int32_t singleAxis;
  int16_t roundXX, roundYY;
  int16_t halvings;
  int16_t emFractionX, emFractionY;
  int16_t dropoutThreshold;
  uint8_t dropoutControl;
  uint8_t crossingList;
  uint8_t clearedByte;
  uint8_t noEmbeddedBitmaps;
};

// A resident symbol-set directory: read-only data with its length (every read stays inside it).
struct pelmRomDirectory {
  const uint8_t* data;
  uint32_t size;
};

struct pelmSymbolSet {
  uint16_t id;          // the selected symbol set, 0 = none
  uint16_t first, count;  // code range of a directory entry
  const uint8_t* table;   // big-endian glyph codes for first.. (null for the built-in mappings)
  uint32_t tableSize;     // bytes readable at table
  uint16_t cmapPlatform, cmapEncoding;  // TrueType directory entries only
  uint8_t directory;  // the directory the entry came from: 0 PostScript, 1 TrueType
};

struct pelmFontKey {
  uint16_t keyWord;
  uint32_t fontNumber;
  const uint8_t* fontData;
  uint32_t fontDataLength;
  uint8_t cleared;
  uint16_t faceCount;
};

// The eight callbacks every font format emits outlines through, each getting the context and the
// processor's data first; coordinates are subpixels of the device, y up. 0 goes on, anything else stops.
struct pelmOutputProcs {
  uint16_t (*beginGlyph)(pelmContext*, void*, const pelmGlyphInfo*);
  uint16_t (*endGlyph)(pelmContext*, void*);
  uint16_t (*beginContour)(pelmContext*, void*, uint16_t orientation);
  uint16_t (*endContour)(pelmContext*, void*);
  uint16_t (*moveTo)(pelmContext*, void*, int32_t x, int32_t y);
  uint16_t (*lineTo)(pelmContext*, void*, int32_t x, int32_t y);
  uint16_t (*quadTo)(pelmContext*, void*, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  uint16_t (*cubicTo)(pelmContext*, void*, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
  void* data;
};

// One contour record of an outline glyph's data block; offsets count from the first contour record.
struct pelmOutlineContour {
  uint32_t segmentCount, pointCount;
  uint32_t orientation;
  uint32_t segmentOffset, pointOffset;
};

// The outline processor's state while it builds one outline glyph.
struct pelmOutlineState {
  int32_t x, y;
  pelmGlyphInfo info;
  pelmGlyph* building;  // null when the block is reused
  pelmGlyph* glyph;
  uint8_t* data;
  pelmOutlineContour* contour;
  uint8_t* kinds;
  int32_t* points;
  int16_t pointsUsed, segmentsUsed;
};

// One emboldening filter in front of the next processor.
struct pelmEmboldenFilter {
  const char* name;
  int32_t dx, dy;
  int32_t lastSign, firstSign;
  void* nextData;
  pelmOutputProcs next;
  int32_t firstPending;
  int32_t x, y;
  int32_t startX, startY;
  int16_t orientation;
  uint8_t notShifted, firstNotShifted;
};

// The whole engine state; the caller provides (and zeroes) the storage.
struct pelmContext {
  uint16_t stateFlags;
  uint16_t rowAlignBits;  // bitmap row alignment in bits
  uint16_t cacheLimit;    // largest glyph data size in bytes that stays cached
  pelmRomDirectory rom[2];  // PostScript, TrueType
  pelmFontContext fontContext;  // the selected one
  pelmFontContext scaledContext;  // the one the transform was built for
  pelmPools pools;
  pelmFontKey fontKey;
  pelmStrikeCache* strike;   // current strike
  pelmGlyph* oversized;      // glyph above the cache limit, dropped at the next pool-0 allocation
  uint8_t* outlineStore;     // 9,000 bytes, pool 1
  pelmFont* currentFont;
  pelmSymbolSet symbolSet;
  int16_t faceRetry;
  int16_t advanceOverride;
  uint8_t altRetry;
  uint16_t errorLatch;
  int16_t verticalState, lastVerticalState;
  pelmDeviceTransform xf;
  pelmGlyphInfo glyphInfo;
  const pelmFormatTable* formats;  // the rows fonts are opened with
  // Outline emission: the installed procedures, the outline processor, the counting pass (its mode
  // switch, the grid's subpixel shift, the crossing bound), the emitter's contour index with the
  // contour-direction array of the direction pass, and the two emboldening filters.
  pelmOutputProcs outputProcs;
  pelmOutlineState outline;
  uint8_t countingMode;
  int16_t gridShift;
  int32_t crossingBound;
  int16_t contourIndex;
  const uint8_t* contourDirections;
  pelmEmboldenFilter embolden[2];
  // Set by a stroke font's glyph build when the glyph is drawn by the scan converter's pen.
  uint8_t strokePen;
};

constexpr int32_t pelmOutlineStoreSize = 9000;
constexpr int32_t pelmDefaultStrokeWeight = 3277;
