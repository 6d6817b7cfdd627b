// The rows of per-format operations fonts are opened with.
#pragma once

#include "fonts/engine/records.h"

// Row 0 PostScript (a placeholder refusing every font with 52 until the PostScript formats exist), row 1
// TrueType. A context starts with this table.
extern const pelmFormatTable pelmFormatTableBuiltin;
