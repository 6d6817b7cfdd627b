// Bitmap output of glyph production: the scan converter installed as the output processor (with the
// emboldening filters in front when asked), the glyph's rows allocated once from the glyph pool, the
// line store sized from the build's segment counts (emitted again when they fall short), the crossing
// work area from the lines, and the contour-direction pass that measures each contour's true
// orientation before a glyph of a font with unreliable directions.
#pragma once

#include <cstdint>

#include "fonts/engine/records.h"
#include "fonts/engine/scan.h"

// The bitmap to make: sizes from the black box and the emission offset that moves the glyph onto it.
struct pelmBitmapTemplate {
  int32_t width, height, rows, rowBytes;
  int32_t offsetX, offsetY;  // added to every emitted point (subpixels)
  int shift;
};

// Installs the scan processor over `scan` in the context's output procedures.
void pelmBitmapProcsInstall(pelmContext* ctx, pelmScan* scan) noexcept;
// Renders the built glyph of `font` into `glyph`'s rows (cleared, rowBytes x rows): 0, 63, 74, 600 or
// an emission error.
uint16_t pelmBitmapScan(pelmContext* ctx, pelmFont* font, const pelmBitmapTemplate& t, uint8_t* bits) noexcept;
// The winding pass over the built glyph: one byte per contour in pool 2 (92 without room), 1 where the
// contour runs against the fill.
uint16_t pelmBitmapDirections(pelmContext* ctx, pelmFont* font, const pelmBitmapTemplate& t,
                              uint8_t** directions) noexcept;
