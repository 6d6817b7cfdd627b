#include "fonts/engine/formats.h"

#include "fonts/engine/codes.h"
#include "fonts/postscript/ps_font.h"
#include "fonts/truetype/tt_font.h"
#include "fonts/truetype/tt_glyph.h"

// OpenType fonts with CFF outlines open on the TrueType row and take their outlines from the linked
// record of the PostScript row.
const pelmFormatTable pelmFormatTableBuiltin = {{
    pelmPsFormatRow,
    {pelmTtFontOpen, pelmTtFontClose, pelmTtSetTransform, pelmTtGlyphSelect, pelmTtGlyphBuild, pelmTtGlyphEmit,
     pelmTtGlyphMeasure},
}};
