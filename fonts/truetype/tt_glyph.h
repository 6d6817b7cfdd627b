// TrueType glyph outlines: the transform set-up with the font-unit scale and the two control programs,
// glyph loading (simple glyphs, composites, phantom points) with hinting, and the build, metrics and
// emission of the loaded outline.
#pragma once

#include <cstdint>

#include "fonts/engine/pen.h"
#include "fonts/truetype/tt_records.h"
#include "fonts/ttvm/state.h"

// Codes of the glyph loader beyond the scaler's.
enum pelmTtGlyphCode : uint16_t {
  pelmTtErrStrokeFormat = 96,     // stroke font of a glyph data format the builder does not take
  pelmTtErrStrokeOutline = 424,   // no room for a stroke outline
  pelmTtErrPoints = 3007,         // more points than the glyph zone holds, or a point number that names none
  pelmTtErrContours = 3008,       // more contours or elements than the zone holds; nesting too deep or circular
};

// Component flags (published TrueType values); 0x10 marks the top-level glyph internally.
constexpr uint16_t pelmTtArgWords = 0x0001, pelmTtArgsXY = 0x0002, pelmTtRoundXY = 0x0004, pelmTtHaveScale = 0x0008,
                   pelmTtTopLevel = 0x0010, pelmTtMoreComponents = 0x0020, pelmTtHaveXYScale = 0x0040,
                   pelmTtHaveTwoByTwo = 0x0080, pelmTtHaveInstructions = 0x0100, pelmTtUseMyMetrics = 0x0200;

// modeFlags bits the glyph build reads.
constexpr uint32_t pelmModeDirections = 0x1000;
constexpr uint32_t pelmModeNoHinting = 0x2000;

// Composite nesting never goes deeper than this, whatever 'maxp' claims.
constexpr int pelmTtMaxComponentDepth = 16;

// One zone's arrays in the key's work memory (laid out at font open) with their capacities.
struct pelmTtZoneArrays {
  uint8_t* onCurve;
  int16_t* starts;
  int16_t* ends;
  int16_t* componentStarts;
  uint8_t* orientation;
  int32_t *x, *y, *ox, *oy, *oox, *ooy;
  uint8_t* touched;
  int32_t points, contours, components;
};
// Zone 0 the twilight zone, 1 the glyph zone.
pelmTtZoneArrays pelmTtZoneOf(const pelmTtScaler* key, int zone) noexcept;

// The font's interpreter state in the private memory block.
pelmTtGlobalState* pelmTtGlobal(const pelmTtScaler* key) noexcept;

// The setTransform operation: the engine's 2x2 device transform times 65536.
uint16_t pelmTtSetTransform(pelmContext* ctx, pelmFont* font, int32_t xx, int32_t xy, int32_t yx, int32_t yy);
// Guarded: the transform set-up proper, running the font program the first time.
uint16_t pelmTtNewTransform(pelmContext* ctx, pelmFont* font) noexcept;
// Runs the control value program (throws the interpreter's code).
void pelmTtRunPrep(pelmContext* ctx, pelmTtScaler* key);
// Installs the font-unit scale for ppem (16.16) and, with `cvt`, scales the 'cvt ' table into it.
void pelmTtSetScale(pelmContext* ctx, pelmTtScaler* key, pelmTtGlobalState* g, int32_t* cvt);
// in[0..n) font units to out[0..n) 26.6 with the installed scale function (in and out may be the same).
void pelmTtScaleMany(const pelmTtGlobalState* g, const int32_t* in, int32_t* out, int32_t n) noexcept;
// Both coordinates of n points: inX to outX and inY to outY, as pelmTtScaleMany makes them; `avx2`: the
// vector level (rasterVectorLevel, read once by the caller) is AVX2.
void pelmTtScalePoints(const pelmTtGlobalState* g, const int32_t* inX, const int32_t* inY, int32_t* outX, int32_t* outY,
                       int32_t n, bool avx2) noexcept;
// The stretch and square flags of the key's current matrix (into the key and the global state).
void pelmTtComputeStretch(pelmTtScaler* key, pelmTtGlobalState* g) noexcept;
// Binds both zones of the key's work memory for the interpreter (the glyph zone empty).
void pelmTtBindZones(pelmTtScaler* key, pelmTtZone zones[2]) noexcept;
// The twilight zone alone, bound as pelmTtBindZones binds it (one contour over all its points).
pelmTtZone pelmTtBindTwilight(pelmTtScaler* key) noexcept;

// Guarded: loads (and with `hint` hints) the current glyph into the glyph zone.
uint16_t pelmTtGridFit(pelmContext* ctx, pelmTtFontInfo* info, pelmTtScalerInput* input, bool hint, bool avx2) noexcept;

uint16_t pelmTtGlyphBuild(pelmContext* ctx, pelmFont* font, pelmGlyphInfo* info);
uint16_t pelmTtGlyphEmit(pelmContext* ctx, void* procData, pelmFont* font, int32_t x, int32_t y);
uint16_t pelmTtGlyphMeasure(pelmContext* ctx, pelmFont* font);
// The centre line of a glyph built for the pen (16.16 device pixels, y up) and the whole-pixel ppem it
// was built at; false when the last build was not a pen glyph.
bool pelmTtPenPath(const pelmContext* ctx, const pelmFont* font, pelmPenPath* path, int32_t* ppem) noexcept;
