// The TrueType row of the engine's format table: opening and closing TrueType and OpenType fonts and
// collections, character mapping, glyph selection and metrics.
#pragma once

#include <cstdint>

#include "fonts/truetype/tt_data.h"
#include "fonts/truetype/tt_records.h"

uint16_t pelmTtFontOpen(pelmContext* ctx, const uint8_t* fontData, pelmFont* font);
uint16_t pelmTtFontClose(pelmContext* ctx, pelmFont* font);
uint16_t pelmTtGlyphSelect(pelmContext* ctx, pelmFont* font, uint32_t code);

// The cmap choice before the font's tables are consulted (a directory symbol set's or the selector's).
void pelmTtCurrentChoice(const pelmContext* ctx, uint16_t* platform, uint16_t* encoding, uint16_t* language);
// The cmap choice for the font context's symbol set from the font's 'cmap' and 'name' tables (views
// may be empty); the outputs keep their values when the symbol set asks for no choice.
void pelmTtChooseCmap(const pelmContext* ctx, uint16_t* platform, uint16_t* encoding, uint16_t* language,
                      const pelmTtView& cmap, const pelmTtView& name);
// Finds the subtable of (platform, encoding) and installs its code-to-glyph function; platform -1
// installs the function that maps every code to glyph 0.
uint16_t pelmTtSelectCmapSubtable(pelmContext* ctx, pelmTtScaler* key, int16_t platform, int16_t encoding);
// The font context's cmapPlatform and cmapEncoding become the font's choice; that subtable is selected.
uint16_t pelmTtReselectCmap(pelmContext* ctx, pelmFont* font) noexcept;
// The font lookup's step for a cached TrueType font: chooses the cmap again when the font context asks
// for another subtable (symbol set 0xFF13) or when the font was opened without a cmap choice.
uint16_t pelmTtLookupCmap(pelmContext* ctx, pelmFont* font) noexcept;

// The kind of mapping the font's chosen subtable serves (0xFF13 under symbol set 0xFF13).
uint16_t pelmTtSubtableKind(const pelmFont* font, uint16_t symbolSet) noexcept;

void pelmTtLoadHMetrics(pelmContext* ctx, pelmTtScaler* key, uint16_t glyph);
void pelmTtLoadVMetrics(pelmContext* ctx, pelmTtScaler* key, uint16_t glyph);

// Guarded entries: each returns the code of a failure below it (3001 without a scaler key).
uint16_t pelmTtSelectGlyphIndex(pelmContext* ctx, pelmFont* font) noexcept;
uint16_t pelmTtHMetricsEntry(pelmContext* ctx, pelmFont* font) noexcept;
uint16_t pelmTtVMetricsEntry(pelmContext* ctx, pelmFont* font) noexcept;
uint16_t pelmTtAdvanceEntry(pelmContext* ctx, pelmFont* font) noexcept;
// The current glyph's vertical origin for vertical writing, in design units, y up: its top side
// bearing from 'vmtx' plus the top of its box from its 'glyf' header, with its advance height. `found`
// is false for a font without vertical metrics and for packed glyph data, which carries no box.
struct pelmTtVerticalOrigin {
  bool found;
  int32_t originY;
  uint16_t advanceHeight;
};
uint16_t pelmTtVerticalOriginEntry(pelmContext* ctx, pelmFont* font, pelmTtVerticalOrigin* out) noexcept;
const uint8_t* pelmTtTableEntry(pelmContext* ctx, pelmFont* font, int slot, bool required) noexcept;
pelmTtTableRef pelmTtTableLocationEntry(const pelmFont* font, int slot) noexcept;

// 0x80 when the 'nstk' table lists the glyph (a missing table fails with 3013).
uint8_t pelmNstkContains(pelmContext* ctx, const pelmTtScaler* key, uint16_t glyph);
