// The engine core's 16-bit result codes, listed once: the entry points, the caches, the transform set-up
// and the tests all use these names. The format code (TrueType, PostScript) adds its own ranges.
#pragma once

#include <cstdint>

enum pelmCode : uint16_t {
  pelmOk = 0,
  pelmErrAlignTooLarge = 1,       // configure: row alignment above 4 bytes
  pelmErrNoFormat = 3,            // font select: no font format given
  pelmErrAlignZero = 9,           // configure: row alignment 0
  pelmErrOddCrossings = 15,       // crossing-list fill: odd number of crossings on a row
  pelmErrCachesOpen = 32,         // open: caches already open
  pelmErrFontsOpen = 33,          // open: fonts already open
  pelmErrBadFormat = 52,          // font lookup: format bits 0x3000 (or a format without a row)
  pelmErrNoStrike = 53,           // make glyph: no strike selected
  pelmErrSymbolSet = 54,          // font select: symbol set not found
  pelmErrBitmapMemory = 63,       // bitmap production: no room for the bitmap or its work buffers
  pelmErrNoFace = 69,             // no face of the font has a glyph for the code
  pelmErrEmptyBox = 72,           // bitmap production: empty black box (internal)
  pelmErrCrossingOverflow = 74,   // crossing-list fill: crossing list overflowed
  pelmErrListMemory = 92,         // pool 0 or 1 exhausted for a list anchor or a strike cache
  pelmErrOutlineMemory = 93,      // outline production: no room, or more points or segments than counted
  pelmErrOutOfMemory = 403,       // a format's fontOpen ran out of memory (the lookup retries once)
  pelmErrStrokeWeight = 423,      // font select: stroke weight outside 256..8192
  pelmErrBitmapTooLarge = 600,    // bitmap production: rows x row bytes above 4,194,231
  pelmErrOutlineStore = 602,      // open: no room for the outline store
  pelmErrTransformRange = 603,    // transform too large for bitmap output
  pelmErrScaleMode = 606,         // scaleMode is not 2
  pelmEmptyGlyph = 607,           // empty glyph: returned with valid metrics, not an error for callers
  pelmErrSingular = 608,          // singular transform for a font neither TrueType nor 0x3000
  pelmErrFontMemory = 804,        // font lookup: no room for a font record
  pelmErrOutputKind = 950,        // output kind not supported for this font or glyph
  pelmErrOpenContour = 1102,      // emboldening: a contour was not closed at its end
  pelmErrEmbolden = 1103,         // emboldening amount above 0x8000
  pelmErrTtNoTables = 3001,       // font lookup: TrueType font without loaded table data
  pelmErrTtInstruction = 3006,    // TrueType interpreter: illegal instruction, or any index or limit breached
  pelmErrDivideByZero = 9005,     // a division by zero in the transform set-up
  pelmErrOutsideRange = 32767,    // metrics pass: code outside the selected symbol set (internal)
};
