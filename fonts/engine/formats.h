// The rows of per-format operations fonts are opened with.
#pragma once

#include "fonts/engine/records.h"

// Row 0 PostScript, row 1 TrueType. A context starts with this table; the format code's rows take the
// place of the placeholders, which refuse every font with 52 until then.
extern const pelmFormatTable pelmFormatTableBuiltin;
