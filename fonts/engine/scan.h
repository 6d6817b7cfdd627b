// The bitmap scan converter: turns the lines of a scaled outline (curves are flattened on the way in)
// into the 1-bit rows of a bitmap glyph. Two fill methods: edge flags toggled in the rows and an
// even-odd parity fill, or crossing lists with a nonzero-winding fill (overlapping contours and the
// emboldening copies fill without holes). Dropout control adds, on every row and column whose sampling
// line crosses ink but no pixel centre, the pixel at the middle of that span, so thin stems and bars keep
// a pixel. A winding pass reports each contour's true orientation instead of filling.
//
// Coordinates are subpixels of the grid (shift 6 for TrueType, 4 for PostScript), y up, relative to the
// bitmap's bottom-left corner; row j (from the bottom) is sampled at y = j + 1/2 pixel and column i at
// x = i + 1/2 pixel. A pixel is ink when its centre lies inside (a centre exactly on a crossing counts
// for the span on its left).
#pragma once

#include <cstdint>

struct pelmContext;

// One crossing of a sampling line (the crossings are kept line by line): the crossing in subpixels
// (floor of the exact value), the edge's direction (+1 up / right) and its contour.
struct pelmScanCrossing {
  int32_t at;
  int16_t dir;
  int16_t contour;
};

struct pelmScanEdge {
  int32_t x0, y0, x1, y1;
  int16_t contour;
  int16_t sign;  // -1 for a contour whose orientation flag says it runs against the font's convention
  // The sampling lines the edge crosses, [first, end) of the rows and of the columns (clipped to the
  // bitmap; [0, 0) when none), found once while it is stored.
  int32_t rowFirst, rowEnd, columnFirst, columnEnd;
};

struct pelmScan {
  // Set by the caller before emission.
  uint8_t* bits;  // top row first, rowBytes apart, cleared by the caller; the row holds width + 1 bits
  int32_t rowBytes;
  int32_t rows, width;
  int shift;              // grid shift
  int32_t offsetX, offsetY;  // added to every incoming point
  uint8_t crossingLists;  // nonzero winding instead of edge flags
  uint8_t dropout;
  uint8_t winding;        // the orientation pass: no fill, directions instead
  // Edge store (crossing lists, dropout and the winding pass keep the lines; edge flags alone do not).
  // With capacity 0 the emission only counts (edgeCount, crossing bound).
  pelmScanEdge* edges;
  int32_t edgeCapacity;
  int32_t edgeCount;
  int64_t crossingBound;  // rows crossed by all stored lines, plus one each
  int64_t columnBound;    // columns crossed, plus one each
  // Emission state.
  int32_t curX, curY, startX, startY;
  int16_t contour;  // index of the current contour, -1 before the first
  int16_t sign;     // of the current contour's edges in the nonzero fill
  uint8_t open;     // a contour was started and not closed
  uint8_t overflow;
  uint8_t tooLarge;  // a coordinate beyond the range the row arithmetic is exact in
};

// Outline callbacks with the output processors' shape: the context (unused) and the scan as data. A
// contour begun with orientation flag 1 runs against the TrueType convention (a mirrored component, or
// one the contour-direction pass found reversed): the nonzero fill counts its edges the other way.
uint16_t pelmScanBeginContour(pelmContext* ctx, void* scan, uint16_t orientation) noexcept;
uint16_t pelmScanEndContour(pelmContext* ctx, void* scan) noexcept;
uint16_t pelmScanMoveTo(pelmContext* ctx, void* scan, int32_t x, int32_t y) noexcept;
uint16_t pelmScanLineTo(pelmContext* ctx, void* scan, int32_t x, int32_t y) noexcept;
uint16_t pelmScanQuadTo(pelmContext* ctx, void* scan, int32_t x1, int32_t y1, int32_t x2, int32_t y2) noexcept;
uint16_t pelmScanCubicTo(pelmContext* ctx, void* scan, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                         int32_t y3) noexcept;

// Resets the emission state and counters (keeps the configuration and the edge store).
void pelmScanReset(pelmScan* s) noexcept;
// Whether the lines must be stored (and so counted in a first pass).
inline bool pelmScanStoresEdges(const pelmScan* s) noexcept { return s->crossingLists || s->dropout || s->winding; }
// Bytes of crossing records the fill needs after emission.
int64_t pelmScanWorkBytes(const pelmScan* s) noexcept;

// After emission: the fill (edge flags: the parity fill; crossing lists: the winding fill) and, with
// dropout control, the dropout pixels. `work` holds pelmScanWorkBytes bytes. 0, 74 (more lines than the
// edge store holds), 600 (coordinates out of range).
uint16_t pelmScanFinish(pelmScan* s, void* work) noexcept;
// The winding pass after emission: one byte per contour (contourCount bytes), 1 when the contour's
// crossings disagree more often than they agree with the convention (entering the ink going up,
// leaving it going down) at the places where it changes the even-odd inside, so that a hole drawn in
// its outer contour's direction is found too. Orientation flags are not applied: this measures the
// contours as they are.
uint16_t pelmScanWinding(pelmScan* s, void* work, uint8_t* directions, int32_t contourCount) noexcept;

// The edge-flag parity fill of one row of n bytes: a set bit toggles ink, the next ends it (excluded).
void pelmBitmapXorFill(uint8_t* bits, int32_t rowBytes, int32_t rows) noexcept;
