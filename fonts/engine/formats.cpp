#include "fonts/engine/formats.h"

#include "fonts/engine/codes.h"
#include "fonts/truetype/tt_font.h"

namespace {

uint16_t refuseOpen(pelmContext*, const uint8_t*, pelmFont*) { return pelmErrBadFormat; }
uint16_t closeNothing(pelmContext*, pelmFont*) { return 0; }

}  // namespace

// The PostScript row refuses every font with 52 until the PostScript formats exist; OpenType fonts with
// CFF outlines open on the TrueType row and fail at their linked PostScript record meanwhile. The
// TrueType transform, build, emit and measure slots come with the glyph outline code.
const pelmFormatTable pelmFormatTableBuiltin = {{
    {refuseOpen, closeNothing, nullptr, nullptr, nullptr, nullptr, nullptr},
    {pelmTtFontOpen, pelmTtFontClose, nullptr, pelmTtGlyphSelect, nullptr, nullptr, nullptr},
}};
