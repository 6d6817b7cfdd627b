#include "fonts/engine/formats.h"

#include "fonts/engine/codes.h"
#include "fonts/truetype/tt_font.h"
#include "fonts/truetype/tt_glyph.h"

namespace {

uint16_t refuseOpen(pelmContext*, const uint8_t*, pelmFont*) { return pelmErrBadFormat; }
uint16_t closeNothing(pelmContext*, pelmFont*) { return 0; }

}  // namespace

// The PostScript row refuses every font with 52 until the PostScript formats exist; OpenType fonts with
// CFF outlines open on the TrueType row and fail at their linked PostScript record meanwhile.
const pelmFormatTable pelmFormatTableBuiltin = {{
    {refuseOpen, closeNothing, nullptr, nullptr, nullptr, nullptr, nullptr},
    {pelmTtFontOpen, pelmTtFontClose, pelmTtSetTransform, pelmTtGlyphSelect, pelmTtGlyphBuild, pelmTtGlyphEmit,
     pelmTtGlyphMeasure},
}};
