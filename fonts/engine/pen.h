// The scan converter's pen mode: stroke-font glyphs at stroke widths of 1 to 4 pixels are drawn by
// stamping a square pen of that size along their centre lines, instead of widening every segment into
// a contour and filling it.
//
// Coordinates are 16.16 pixels, y up, relative to the bitmap's bottom-left corner; pixel (i, j) from
// the bottom covers [i, i + 1) x [j, j + 1), its centre at +0x8000. The pen stamps a dot wherever the
// centre line crosses a column or row of pixel centres, so that a line leaves no gap in either direction.
#pragma once

#include <cstdint>

// A centre line: one kind byte per segment (low 7 bits: 0 starts a path at one point, 1 a line to one
// point, 2 a quadratic curve to a control and an end point; others take no point and draw nothing),
// then the points in segment order. `points` bounds every read.
struct pelmPenPath {
  const uint8_t* kinds;
  uint32_t segmentCount;
  const int32_t* xs;
  const int32_t* ys;
  uint32_t points;
};

// The bitmap the pen draws into: rows top first, rowBytes apart, width and rows in pixels.
struct pelmPen {
  uint8_t* bits;
  int32_t rowBytes;
  int32_t width, rows;
  int32_t size;             // pen size in pixels, 1 to 4
  int32_t pixelsPerEm;      // whole pixels: the curves' flatness allowance is pixelsPerEm x 256
  int64_t offsetX, offsetY;  // 16.16, added to every point (even pens include the half-pixel move)
};

// The pen size for a stroke weight (16.16 fraction of the em) at whole-pixel ppem.
int32_t pelmPenSize(int32_t ppem, int32_t strokeWeight) noexcept;
// The half-pixel move of the centre line that even pens take, so their square is centred on it.
inline int32_t pelmPenCentring(int32_t size) noexcept { return size % 2 == 0 ? 0x8000 : 0; }

// Sets the pen's square around the pixel (column from the left, row from the top): 1 the pixel; 2 the
// pixel, its left neighbour and the two below; 3 the 3 x 3 block around it; 4 the 4 x 4 block from two
// left and one up. A square that would reach outside the bitmap is skipped whole.
void pelmPenDot(const pelmPen* pen, int64_t column, int64_t row) noexcept;
// Lines and quadratic curves in bitmap coordinates (the offset already added).
void pelmPenLine(const pelmPen* pen, int64_t x0, int64_t y0, int64_t x1, int64_t y1) noexcept;
void pelmPenCurve(const pelmPen* pen, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2) noexcept;
// Walks the centre line: each path from its start, lines and curves from the previous point, every
// point moved by the pen's offset.
void pelmStrokeReplay(const pelmPen* pen, const pelmPenPath& path) noexcept;
