// The rows of per-format operations fonts are opened with.
#pragma once

#include "fonts/engine/records.h"

// Row 0 PostScript (CFF programs; Type 1 programs are refused until their reader exists), row 1
// TrueType. A context starts with this table.
extern const pelmFormatTable pelmFormatTableBuiltin;
