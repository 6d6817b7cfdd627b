// Character mapping, glyph selection and metrics of the TrueType row: the cmap choice for a symbol set,
// the subtable's mapping function, the request of glyphSelect with its vertical substitute, and the
// horizontal and vertical metrics (plain or bit-packed).
#include <cstring>

#include "fonts/engine/abort.h"
#include "fonts/engine/symbol_set.h"
#include "fonts/truetype/bit_reader.h"
#include "fonts/truetype/cmap_lookup.h"
#include "fonts/truetype/tt_data.h"
#include "fonts/truetype/tt_font.h"

namespace {

// Stored in requestCode, this value makes pelmTtSelectGlyphIndex take requestIndex as the glyph
// itself instead of calling the mapping function.
constexpr int32_t kNoMapping = 0xFFFF;

// The sets 0xFF00 to 0xFFFF ask for a cmap subtable by their number; pelmTtGlyphSelect sends the
// codes of other sets through pelmSymbolSetMap or the glyph-index mode.
bool mappingSet(uint16_t s) { return (s & 0xFF00) == 0xFF00; }

// The (platform, encoding) a symbol set asks for.
void wanted(uint16_t symbolSet, uint16_t* platform, uint16_t* encoding) {
  *platform = 3;
  // Only 0xFF11 leaves platform 3. A set not listed, such as 0xFFFC, asks for (3, 1).
  switch (symbolSet) {
    case 0xFF11: *platform = 0; *encoding = 0; break;
    case 0xFF12: *encoding = 10; break;
    case 0xFFF2: *encoding = 0; break;
    case 0xFFF3: *encoding = 6; break;
    case 0xFFF4: *encoding = 5; break;
    case 0xFFF9: *encoding = 4; break;
    case 0xFFFB: *encoding = 3; break;
    case 0xFFFE: *encoding = 2; break;
    default: *encoding = 1; break;
  }
}

// The kind of mapping a symbol set asks for: its own number for the code-page, symbol and UCS-4 sets,
// 0xFFFC (Unicode BMP) for the others.
uint16_t wantedKind(uint16_t symbolSet) {
  // These numbers must stay in step with what pelmTtSubtableKind returns, because
  // pelmTtGlyphSelect refuses the code when the two differ.
  switch (symbolSet) {
    case 0xFF12: case 0xFF13: case 0xFFF2: case 0xFFF3: case 0xFFF4: case 0xFFF9: case 0xFFFB: case 0xFFFE:
      return symbolSet;
    default:
      return 0xFFFC;
  }
}

// The languageID of the first 'name' record of (platform, encoding).
bool nameLanguage(const pelmTtView& name, uint16_t platform, uint16_t encoding, uint16_t* language) {
  // The record count is at byte 2 and the 12-byte records start at byte 6. The language is written
  // for each record passed on the way, so it means something only when the result is true.
  uint16_t count = 0;
  if (!name.u16(2, &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t r = 6 + 12 * uint64_t{i};
    uint16_t p = 0, e = 0;
    if (!name.u16(r, &p) || !name.u16(r + 2, &e) || !name.u16(r + 4, language)) return false;
    if (p == platform && e == encoding) return true;
  }
  return false;
}

// The key keeps an offset into the cmap, not a pointer, so each mapping call gets the table's view
// anew.
pelmTtView cmapOf(pelmContext* ctx, pelmTtScaler* key) { return pelmTtTableView(ctx, key, pelmTtCmap, true); }

// Stands in whenever no subtable is selected, so mapCode can still be called and gives glyph 0.
uint16_t mapNothing(pelmContext*, pelmTtScaler*, uint32_t) { return 0; }
uint16_t mapFormat0(pelmContext* ctx, pelmTtScaler* key, uint32_t code) {
  const pelmTtView v = cmapOf(ctx, key);
  // Format 0 is an array of one-byte glyph indices: code 65 reads the byte 65 past the start of
  // the subtable's data. The sum is made in 64 bits so that a large code cannot wrap before the
  // bounds test.
  const uint64_t at = uint64_t(uint32_t(key->cmapSubtableData)) + code;
  return code <= 255 && v.has(at, 1) ? v.data[at] : 0;
}
// The 16-bit formats have no glyph for codes above 0xFFFF (rather than for their low 16 bits).
uint16_t mapFormat2(pelmContext* ctx, pelmTtScaler* key, uint32_t code) {
  const pelmTtView v = cmapOf(ctx, key);
  if (code > 0xFFFF) return 0;
  // Format 2 maps byte sequences, so the code is split high byte first: 0x8140 becomes 0x81, 0x40.
  // The glyph starts at 0 in case the lookup writes nothing.
  const uint8_t bytes[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  uint16_t g = 0;
  pelmCmapFormat2(v, static_cast<uint32_t>(key->cmapSubtableData), bytes, 1, &g, 2);
  return g;
}
uint16_t mapFormat4(pelmContext* ctx, pelmTtScaler* key, uint32_t code) {
  const pelmTtView v = cmapOf(ctx, key);
  return code > 0xFFFF ? 0 : pelmCmapFormat4(v, static_cast<uint32_t>(key->cmapSubtableData), static_cast<uint16_t>(code));
}
uint16_t mapFormat6(pelmContext* ctx, pelmTtScaler* key, uint32_t code) {
  const pelmTtView v = cmapOf(ctx, key);
  return code > 0xFFFF ? 0 : pelmCmapFormat6(v, static_cast<uint32_t>(key->cmapSubtableData), static_cast<uint16_t>(code));
}
uint16_t mapFormat8(pelmContext* ctx, pelmTtScaler* key, uint32_t code) {
  return pelmCmapFormat8(cmapOf(ctx, key), static_cast<uint32_t>(key->cmapSubtableData), code);
}
uint16_t mapFormat12(pelmContext* ctx, pelmTtScaler* key, uint32_t code) {
  return pelmCmapFormat12(cmapOf(ctx, key), static_cast<uint32_t>(key->cmapSubtableData), code);
}

// Null when the font has no scaler input or the input has no key; the entry points test for it
// before they touch the key.
pelmTtScaler* keyOf(const pelmFont* f) {
  const pelmTtFontState* st = pelmTtState(f);
  return st->input ? st->input->key : nullptr;
}

// One long metric table: n long metrics of (advance, side bearing), then side bearings. Packed stroke
// fonts pack them in bits after four parameter words (side-bearing bias, side-bearing bits, advance
// bias, advance bits).
void loadMetrics(pelmContext* ctx, pelmTtScaler* key, int slot, uint16_t n, uint16_t glyph, const int16_t* params,
                 uint16_t* advance, int16_t* bearing) {
  // Callers run this inside pelmGuarded, since a read out of range leaves through pelmTtFail. The
  // params array is used for packed stroke fonts only.
  const pelmTtView t = pelmTtTableView(ctx, key, slot, true);
  *advance = 0;
  *bearing = 0;
  // With no long metrics both results stay 0; past this point n - 1 is a valid index.
  if (n == 0) return;
  if (pelmTtState(key->font)->info->glyphDataKind == 2) {
    const uint32_t bytes = t.size > 8 ? t.size - 8 : 0;
    // Widths outside 0..32 bits hold nothing: such a value is its bias alone.
    auto width = [](int16_t w) { return w < 0 || w > 32 ? 0u : static_cast<uint32_t>(w); };
    const uint32_t a = width(params[3]), s = width(params[1]);
    // Positions in the packed table count bits. With a 5-bit advance, a 3-bit bearing and n = 10,
    // glyph 4 starts at bit 4 * 8 = 32: the advance is read there and the bearing from bit 37,
    // where the first read stopped.
    const uint64_t entry = a + s;
    pelmBitReader r = pelmBitReaderAt(t.data + 8, bytes);
    uint32_t adv = 0, sb = 0;
    if (glyph < n) {
      r.position = glyph * entry;
      adv = pelmBitRead(&r, a);
      sb = pelmBitRead(&r, s);
    } else {
      // Glyphs from n on share the last long entry's advance and have a bearing of their own after
      // the long entries. With the same widths, glyph 12 takes its advance at bit 9 * 8 = 72 and
      // its bearing at bit 10 * 8 + 2 * 3 = 86.
      r.position = (n - 1) * entry;
      adv = pelmBitRead(&r, a);
      r.position = n * entry + uint64_t(glyph - n) * s;
      sb = pelmBitRead(&r, s);
    }
    *advance = static_cast<uint16_t>(adv + static_cast<uint32_t>(params[2]));
    *bearing = static_cast<int16_t>(sb + static_cast<uint32_t>(params[0]));
    return;
  }
  // The plain form reads at offsets in the font data, so the table's own offset is added to each
  // position.
  const uint32_t base = key->tables[slot].offset;
  // Offsets from the table's start stay below 2^19 (glyph and n are 16-bit): the sums wrap only past
  // 32 bits, and such a read fails as one past the data.
  auto bytes = [&](uint32_t from, uint32_t length) {
    uint32_t at = 0;
    const uint8_t* p = __builtin_add_overflow(base, from, &at) ? nullptr : pelmTtReadData(key->font, at, length);
    // The callers of this lambda read through the pointer at once, so they rely on pelmTtFail not
    // coming back.
    if (!p) pelmTtFail(pelmTtErrRange);
    return p;
  };
  auto read = [&](uint32_t from) { return pelmTtBe16(bytes(from, 2)); };
  // For example, glyph 3 has its advance at byte 12 and its bearing at byte 14.
  if (glyph < n) {
    // The advance and the bearing side by side: the two reads' bounds are one four-byte bound.
    const uint8_t* p = bytes(4 * uint32_t{glyph}, 4);
    *advance = pelmTtBe16(p);
    *bearing = pelmTtBeS16(p + 2);
    return;
  }
  // From here the advance is the last long metric's, and the bearing comes from the two-byte array
  // behind the long metrics. With n = 10, glyph 12 reads its advance at byte 36 and its bearing at
  // byte 40 + 2 * 2 = 44.
  const uint32_t last = glyph < n ? glyph : n - 1;
  *advance = read(4 * last);
  *bearing = static_cast<int16_t>(glyph < n ? read(4 * uint32_t{glyph} + 2) : read(4 * n + 2 * (glyph - n)));
}

// The substitute of `glyph` in the vertical substitution, if it has one.
bool vertSubstitute(const pelmTtFontState* st, uint16_t glyph, uint16_t* out) {
  // Coverage format 1 lists single glyphs, and the position of a glyph in the list is also the
  // position of its substitute.
  if (st->vertCoverageFormat == 1) {
    for (uint32_t i = 0; i < st->vertCount; ++i)
      if (pelmTtBe16(st->vertCoverage + 2 * i) == glyph) {
        *out = pelmTtBe16(st->vertSubstitutes + 2 * i);
        return true;
      }
  } else if (st->vertCoverageFormat == 2) {
    for (uint32_t i = 0; i < st->vertRangeCount; ++i) {
      const uint8_t* r = st->vertCoverage + 6 * i;
      // A range holds its first glyph, its last glyph and the substitute index of the first. With
      // a range 100 to 109 at index 5, glyph 103 gives k = 8, the substitute at byte 16.
      const uint16_t start = pelmTtBe16(r), end = pelmTtBe16(r + 2), index = pelmTtBe16(r + 4);
      if (glyph < start || glyph > end) continue;
      // The walk checked the last range only: an index past the substitutes matches nothing.
      const uint32_t k = uint32_t{index} + (glyph - start);
      // The search goes on here, as a later range may still hold the glyph with a usable index.
      if (k >= st->vertCount) continue;
      *out = pelmTtBe16(st->vertSubstitutes + 2 * k);
      return true;
    }
  }
  return false;
}

// Chooses the cmap for the font context's symbol set again and selects its subtable (as fontOpen does).
uint16_t chooseAgain(pelmContext* ctx, pelmFont* f) {
  pelmTtFontState* st = pelmTtState(f);
  pelmTtScaler* key = keyOf(f);
  if (!key) return pelmTtErrNoKey;
  const uint16_t symbolSet = ctx->fontContext.symbolSet;
  const pelmTtTableRef cmap = key->tables[pelmTtCmap], name = key->tables[pelmTtName];
  // This part runs outside pelmGuarded, so a table that cannot be read becomes an empty view
  // instead of a failure; pelmTtChooseCmap then takes the wanted pair unchecked.
  auto view = [&](pelmTtTableRef t) {
    const uint8_t* p = t.length ? pelmTtReadData(f, t.offset, t.length) : nullptr;
    return p ? pelmTtView{p, t.length} : pelmTtView{};
  };
  // The current choice has to be filled in first: pelmTtChooseCmap leaves it as it is for a symbol
  // set below 0xFF00 or a font context that is not TrueType.
  pelmTtCurrentChoice(ctx, &st->cmapPlatform, &st->cmapEncoding, &st->cmapLanguage);
  pelmTtChooseCmap(ctx, &st->cmapPlatform, &st->cmapEncoding, &st->cmapLanguage, view(cmap), view(name));
  pelmTtScalerInput* in = st->input;
  in->platform = static_cast<int16_t>(st->cmapPlatform);
  in->encoding = static_cast<int16_t>(st->cmapEncoding);
  in->language = static_cast<int16_t>(st->cmapLanguage);
  // Platform -1 tells pelmTtSelectCmapSubtable to select nothing and still succeed.
  if (!st->hasCmap || symbolSet == 0xFF11 || symbolSet == 0x8200 || symbolSet == 0x8100) in->platform = -1;
  // Recorded whatever the selection below returns, so pelmTtLookupCmap does not choose again while
  // the symbol set stays the same.
  st->chosenFor = symbolSet;
  return pelmGuarded([&] { return pelmTtSelectCmapSubtable(ctx, key, in->platform, in->encoding); });
}

}  // namespace

// A TrueType directory symbol set names its subtable; glyph-index mode takes it from the selector, which
// the font selection copied into the font context.
void pelmTtCurrentChoice(const pelmContext* ctx, uint16_t* platform, uint16_t* encoding, uint16_t* language) {
  const pelmSymbolSet& s = ctx->symbolSet;
  // The symbol set's own pair counts only while that set is the one the font context asks for; a
  // table loaded for another id is passed over.
  if (s.table && s.directory == 1 && s.id == ctx->fontContext.symbolSet) {
    *platform = s.cmapPlatform;
    *encoding = s.cmapEncoding;
  } else {
    *platform = ctx->fontContext.cmapPlatform;
    *encoding = ctx->fontContext.cmapEncoding;
  }
  *language = 0;
}

// The three outputs are also inputs: the early returns leave some or all of them as the caller set
// them. Otherwise the cmap directory is walked in order for the wanted pair, with a fallback from
// its first two records when the pair is not there.
void pelmTtChooseCmap(const pelmContext* ctx, uint16_t* platform, uint16_t* encoding, uint16_t* language,
                      const pelmTtView& cmap, const pelmTtView& name) {
  const pelmFontContext& fc = ctx->fontContext;
  const uint16_t symbolSet = fc.symbolSet;
  if ((fc.formatWord & pelmFormatFamily) != pelmFormatTt || !mappingSet(symbolSet)) return;
  // This set has no fixed pair; the font context carries the one to use.
  if (symbolSet == 0xFF13) {
    *platform = fc.cmapPlatform;
    *encoding = fc.cmapEncoding;
    return;
  }
  uint16_t wp = 0, we = 0;
  wanted(symbolSet, &wp, &we);
  *language = 0;
  // Without both tables the directory is not searched and the wanted pair is returned untested.
  // Set 0xFF11 gets (0, 0) here.
  if (symbolSet == 0xFF11 || !cmap.data || !name.data) {
    *platform = wp;
    *encoding = we;
    return;
  }
  uint16_t count = 0, fp = 0, fe = 0;
  (void)cmap.u16(2, &count);
  bool chosen = false;
  for (uint32_t i = 0; i < count && !chosen; ++i) {
    uint16_t p = 0, e = 0;
    if (!cmap.u16(4 + 8 * uint64_t{i}, &p) || !cmap.u16(6 + 8 * uint64_t{i}, &e)) break;
    // The fallback is the later of the first two records that is not (1, 0). With (0, 3) and (3,
    // 1) in front and (3, 10) wanted but absent, the result is (3, 1). If both records are (1, 0),
    // or there are none, it stays (0, 0).
    if (i < 2 && !(p == 1 && e == 0)) {
      fp = p;
      fe = e;
    }
    // Set 0xFFFB wants (3, 3) but also accepts (3, 4) when the font's names for that encoding are
    // in Chinese of Taiwan (0x0404) or Hong Kong (0x0C04). Whichever acceptable record comes first
    // in the directory wins.
    if (symbolSet == 0xFFFB && p == 3 && e == 4) {
      uint16_t lang = 0;
      *language = nameLanguage(name, 3, 4, &lang) ? lang : 0;
      if (*language == 0x0404 || *language == 0x0C04) {
        // The wanted pair is rewritten because the final assignment reports it, not the record's
        // pair.
        wp = 3;
        we = 4;
        chosen = true;
        break;
      }
    }
    if (p == wp && e == we) {
      uint16_t lang = 0;
      *language = nameLanguage(name, p, e, &lang) ? lang : 0;
      chosen = true;
    }
  }
  *platform = chosen ? wp : fp;
  *encoding = chosen ? we : fe;
}

// Must run inside pelmGuarded, as a bad offset leaves through pelmTtFail. On success the key holds
// a mapping function and the offset of the data that function reads; the two belong together.
uint16_t pelmTtSelectCmapSubtable(pelmContext* ctx, pelmTtScaler* key, int16_t platform, int16_t encoding) {
  // Cleared before anything can fail, so an error never leaves the previous subtable's function in
  // the key.
  key->mapCode = mapNothing;
  key->cmapSubtableData = 0;
  if (platform == -1) return 0;
  const pelmTtView v = cmapOf(ctx, key);
  if (pelmTtField16(v, 0) != 0) return pelmTtErrNoSubtable;
  const uint16_t count = pelmTtField16(v, 2);
  // The walk goes from the last record to the first, so of two records with the same pair the
  // later one is used.
  for (uint32_t i = count; i-- > 0;) {
    uint16_t p = 0, e = 0;
    uint32_t offset = 0;
    const uint64_t r = 4 + 8 * uint64_t{i};
    if (!v.u16(r, &p) || !v.u16(r + 2, &e) || !v.u32(r + 4, &offset)) continue;
    // The parameters are signed so that -1 can mean no subtable; the casts bring them back to the
    // table's unsigned values.
    if (p != static_cast<uint16_t>(platform) || e != static_cast<uint16_t>(encoding)) continue;
    uint16_t format = 0;
    if (!v.u16(offset, &format)) pelmTtFail(pelmTtErrRange);
    // The data starts after the format, length and language fields: 6 bytes, or 12 in formats 8
    // and 12, whose length and language are 32-bit and follow a reserved word. A format 4 subtable
    // at offset 28 has its data at 34.
    const uint64_t data = uint64_t{offset} + (format == 8 || format == 12 ? 12 : 6);
    // The offset is kept in a signed 32-bit field.
    if (data > 0x7FFFFFFF) pelmTtFail(pelmTtErrRange);
    switch (format) {
      case 0: key->mapCode = mapFormat0; break;
      case 2: key->mapCode = mapFormat2; break;
      case 4: key->mapCode = mapFormat4; break;
      case 6: key->mapCode = mapFormat6; break;
      case 8: key->mapCode = mapFormat8; break;
      case 12: key->mapCode = mapFormat12; break;
      // An unknown format ends the search at once, with mapNothing still installed.
      default: return pelmTtErrSubtableFormat;
    }
    key->cmapSubtableData = static_cast<int32_t>(data);
    return 0;
  }
  return pelmTtErrNoSubtable;
}

// Takes the font context's pair as it stands, without looking for it in the directory first as
// chooseAgain does. The stored language is left unchanged.
uint16_t pelmTtReselectCmap(pelmContext* ctx, pelmFont* f) noexcept {
  pelmTtFontState* st = pelmTtState(f);
  pelmTtScaler* key = keyOf(f);
  if (!key) return pelmTtErrNoKey;
  st->cmapPlatform = ctx->fontContext.cmapPlatform;
  st->cmapEncoding = ctx->fontContext.cmapEncoding;
  st->chosenFor = ctx->fontContext.symbolSet;
  pelmTtScalerInput* in = st->input;
  in->platform = static_cast<int16_t>(st->cmapPlatform);
  in->encoding = static_cast<int16_t>(st->cmapEncoding);
  if (!st->hasCmap) in->platform = -1;
  return pelmGuarded([&] { return pelmTtSelectCmapSubtable(ctx, key, in->platform, in->encoding); });
}

uint16_t pelmTtLookupCmap(pelmContext* ctx, pelmFont* f) noexcept {
  const pelmTtFontState* st = pelmTtState(f);
  const pelmFontContext& fc = ctx->fontContext;
  // Two requests with this set can name different pairs, so the pairs are compared here and not
  // the symbol set number.
  if (fc.symbolSet == 0xFF13) {
    if (fc.cmapPlatform != st->cmapPlatform || fc.cmapEncoding != st->cmapEncoding) return pelmTtReselectCmap(ctx, f);
    return 0;
  }
  // A font keeps the choice made for one symbol set; another set chooses again, so the mapping of a
  // code does not depend on which symbol set first opened the font.
  if (fc.symbolSet == st->chosenFor || fc.symbolSet == 0xFF11) return 0;
  return chooseAgain(ctx, f);
}

// The reverse of the pair choice: it turns the pair the font settled on into the symbol set number
// that would ask for it, so that pelmTtGlyphSelect can compare the two.
uint16_t pelmTtSubtableKind(const pelmFont* f, uint16_t symbolSet) noexcept {
  if (symbolSet == 0xFF13) return 0xFF13;
  const pelmTtFontState* st = pelmTtState(f);
  if (st->cmapPlatform == 3) {
    switch (st->cmapEncoding) {
      case 0: return 0xFFF2;
      case 1: return 0xFFFC;
      case 2: return 0xFFFE;
      case 3: return 0xFFFB;
      // The same language test as in pelmTtChooseCmap; without it a (3, 4) subtable accepted for
      // set 0xFFFB would be refused when a glyph is selected.
      case 4: return (st->cmapLanguage == 0x0404 || st->cmapLanguage == 0x0C04) ? 0xFFFB : 0xFFF9;
      case 5: return 0xFFF4;
      case 6: return 0xFFF3;
      case 10: return 0xFF12;
      default: return 0xFFFC;
    }
  }
  // Macintosh encoding 1 is Japanese, so it counts as the same kind as (3, 2).
  if (st->cmapPlatform == 1 && st->cmapEncoding == 1) return 0xFFFE;
  return 0xFFFC;
}

void pelmTtLoadHMetrics(pelmContext* ctx, pelmTtScaler* key, uint16_t glyph) {
  loadMetrics(ctx, key, pelmTtHmtx, key->hMetricCount, glyph, pelmTtState(key->font)->hmtxParams, &key->advanceWidth,
              &key->leftSideBearing);
}

// The advance goes through a local because loadMetrics writes an unsigned value and the key holds
// the height as a signed one.
void pelmTtLoadVMetrics(pelmContext* ctx, pelmTtScaler* key, uint16_t glyph) {
  uint16_t advance = 0;
  loadMetrics(ctx, key, pelmTtVmtx, key->vMetricCount, glyph, pelmTtState(key->font)->vmtxParams, &advance,
              &key->topSideBearing);
  key->advanceHeight = static_cast<int16_t>(advance);
}

// Turns the pending request into a glyph index, kept both in the key and in the font info; the
// metrics entries read it from the info, so this has to run before them.
uint16_t pelmTtSelectGlyphIndex(pelmContext* ctx, pelmFont* f) noexcept {
  pelmTtScaler* key = keyOf(f);
  if (!key) return pelmTtErrNoKey;
  return pelmGuarded([&]() -> uint16_t {
    const pelmTtScalerInput* in = key->input;
    const uint16_t g = in->requestCode == kNoMapping ? in->requestIndex
                                                     : key->mapCode(ctx, key, static_cast<uint32_t>(in->requestCode));
    pelmTtState(f)->info->glyphIndex = g;
    key->glyphIndex = static_cast<int16_t>(g);
    // The glyph count is at byte 4 of maxp. The index has already been stored at this point, so
    // after an error it must not be used.
    if (g >= pelmTtBe16(key->maxp + 4)) return pelmTtErrGlyphIndex;
    return 0;
  });
}

uint16_t pelmTtHMetricsEntry(pelmContext* ctx, pelmFont* f) noexcept {
  pelmTtScaler* key = keyOf(f);
  if (!key) return pelmTtErrNoKey;
  return pelmGuarded([&]() -> uint16_t {
    pelmTtFontInfo* info = pelmTtState(f)->info;
    pelmTtLoadHMetrics(ctx, key, info->glyphIndex);
    info->advanceWidth = key->advanceWidth;
    return 0;
  });
}

uint16_t pelmTtVMetricsEntry(pelmContext* ctx, pelmFont* f) noexcept {
  pelmTtScaler* key = keyOf(f);
  if (!key) return pelmTtErrNoKey;
  return pelmGuarded([&]() -> uint16_t {
    pelmTtFontInfo* info = pelmTtState(f)->info;
    pelmTtLoadVMetrics(ctx, key, info->glyphIndex);
    info->topSideBearing = key->topSideBearing;
    info->advanceHeight = key->advanceHeight;
    return 0;
  });
}

// Works on the glyph selected last. The result is marked absent first, so an error or a font
// without usable vertical metrics leaves it that way; the second case still returns 0.
uint16_t pelmTtVerticalOriginEntry(pelmContext* ctx, pelmFont* f, pelmTtVerticalOrigin* out) noexcept {
  *out = pelmTtVerticalOrigin{false, 0, 0};
  pelmTtScaler* key = keyOf(f);
  if (!key) return pelmTtErrNoKey;
  const pelmTtFontState* st = pelmTtState(f);
  if (!st->hasVertMetrics || key->vMetricCount == 0 || st->info->glyphDataKind == 2) return 0;
  return pelmGuarded([&]() -> uint16_t {
    const uint16_t glyph = st->info->glyphIndex;
    uint16_t advance = 0;
    int16_t tsb = 0;
    // Read into locals, which leaves the key's and the info's own vertical metrics untouched.
    loadMetrics(ctx, key, pelmTtVmtx, key->vMetricCount, glyph, st->vmtxParams, &advance, &tsb);
    // The glyph's header: yMax at byte 8. An empty glyph has none; its box top is 0.
    const pelmTtView loca = pelmTtTableView(ctx, key, pelmTtLoca, true);
    uint32_t offset = 0, next = 0;
    // The short form stores half offsets in 16 bits: for glyph 5 the words at bytes 10 and 12 are
    // read, and a stored 300 means byte 600. The entry after the glyph's own gives the end of its
    // data.
    if (key->locFormat == 0) {
      uint16_t a = 0, b = 0;
      if (!loca.u16(2 * uint64_t{glyph}, &a) || !loca.u16(2 * uint64_t{glyph} + 2, &b)) pelmTtFail(pelmTtErrRange);
      offset = 2 * uint32_t{a};
      next = 2 * uint32_t{b};
    } else if (!loca.u32(4 * uint64_t{glyph}, &offset) || !loca.u32(4 * uint64_t{glyph} + 4, &next)) {
      pelmTtFail(pelmTtErrRange);
    }
    // The origin's height is the top side bearing above the box top: with yMax 1400 and a bearing
    // of 120 it is 1520.
    int32_t yMax = 0;
    if (next > offset) {
      uint32_t length = next - offset, release = 0;
      const uint8_t* p = key->getGlyphData(ctx, f, glyph, offset, &length, &release);
      if (!p) pelmTtFail(pelmTtErrMissingTable);
      // A glyph header is 10 bytes: the contour count and the four box values, yMax being the
      // last.
      if (length < 10) pelmTtFail(pelmTtErrRange);
      yMax = static_cast<int16_t>(pelmTtBe16(p + 8));
      // The box top is copied out before this, since the data may not outlive its release.
      if (release) key->releaseGlyphData(ctx, f, release);
    }
    *out = pelmTtVerticalOrigin{true, int32_t{tsb} + yMax, advance};
    return 0;
  });
}

uint16_t pelmTtAdvanceEntry(pelmContext* ctx, pelmFont* f) noexcept { return pelmTtHMetricsEntry(ctx, f); }

const uint8_t* pelmTtTableEntry(pelmContext* ctx, pelmFont* f, int slot, bool required) noexcept {
  pelmTtScaler* key = keyOf(f);
  if (!key) return nullptr;
  // Stays null when the table call fails, which is how the caller learns of the failure; the code
  // itself is dropped.
  const uint8_t* p = nullptr;
  (void)pelmGuarded([&]() -> uint16_t {
    p = pelmTtTable(ctx, key, slot, required);
    return 0;
  });
  return p;
}

pelmTtTableRef pelmTtTableLocationEntry(const pelmFont* f, int slot) noexcept {
  const pelmTtScaler* key = keyOf(f);
  return key ? pelmTtTableLocation(key, slot) : pelmTtTableRef{0, 0};
}

// Sets up requestCode or requestIndex according to the symbol set and mode, selects the glyph,
// then swaps in its vertical form if one is wanted. The cmap choice must already fit the symbol
// set, as pelmTtLookupCmap arranges, because only its kind is checked here.
uint16_t pelmTtGlyphSelect(pelmContext* ctx, pelmFont* f, uint32_t code) {
  pelmTtFontState* st = pelmTtState(f);
  if (!keyOf(f)) return pelmTtErrNoKey;
  pelmTtScalerInput* in = st->input;
  pelmTtFontInfo* info = st->info;
  const pelmFontContext& fc = ctx->fontContext;
  const uint16_t symbolSet = fc.symbolSet;
  in->requestIndex = 0;
  // Set in advance for the retry branch below, which adds nothing and so ends with glyph 0; the
  // other branches overwrite it.
  if (ctx->altRetry) in->requestCode = kNoMapping;
  if (!st->hasCmap || symbolSet == 0xFF11) {
    // The code is the glyph index itself, cut to 16 bits.
    in->requestIndex = static_cast<uint16_t>(code);
    in->requestCode = kNoMapping;
  } else if (mappingSet(symbolSet)) {
    const uint16_t kind = pelmTtSubtableKind(f, symbolSet);
    // For example, set 0xFFFE on a font that settled on (3, 1) compares 0xFFFC with 0xFFFE and is
    // refused, rather than reading the code in the wrong encoding.
    if (kind != 0xFF13 && kind != wantedKind(symbolSet)) return pelmTtErrMapping;
    in->requestCode = static_cast<int32_t>(code);
  } else if (fc.modeFlags & pelmModeGlyphIndex) {
    if (code == 0) return pelmTtErrNoGlyph;
    in->requestCode = static_cast<int32_t>(code);
  } else if (ctx->altRetry) {
    // The alternate mapping: glyph 0.
  } else {
    const uint16_t mapped = pelmSymbolSetMap(ctx, code);
    if (mapped == 0) return pelmTtErrNoGlyph;
    in->requestCode = mapped;
  }
  if (const uint16_t rc = pelmTtSelectGlyphIndex(ctx, f)) return rc;
  // Cleared so that a glyph without a vertical substitute does not keep the values of an earlier
  // one.
  info->topSideBearing = info->advanceHeight = 0;
  if ((fc.modeFlags & pelmModeVertSubst) && st->gsubLength != 0 && st->vertCount != 0) {
    uint16_t sub = 0;
    if (vertSubstitute(st, info->glyphIndex, &sub)) {
      in->requestIndex = sub;
      in->requestCode = kNoMapping;
      // The substitute goes through the same selection, which checks it against the glyph count.
      // Its vertical metrics come after that, as they are read for the new index.
      if (const uint16_t rc = pelmTtSelectGlyphIndex(ctx, f)) return rc;
      if (const uint16_t rc = pelmTtVMetricsEntry(ctx, f)) return rc;
      ctx->verticalState = 1;
    }
  }
  // Tested after the substitution, so it judges the final glyph. Glyph 0 passes when the font has
  // no cmap, the codes are glyph indices, a face variant is set or the alternate retry mode is on.
  if (info->glyphIndex == 0 && f->faceVariant == 0 && st->hasCmap && symbolSet != 0xFF11 &&
      !(fc.modeFlags & pelmModeAltRetry))
    return pelmTtErrNoGlyph;
  if (fc.modeFlags & pelmModeVertical) {
    if (const uint16_t rc = pelmTtHMetricsEntry(ctx, f)) return rc;
    // In vertical mode this replaces the state set by the substitution: only a glyph as wide as
    // the em gets 1. With 1000 units per em, an advance of 1000 gives 1 and 500 gives 0.
    ctx->verticalState = info->advanceWidth == st->unitsPerEm ? 1 : 0;
  }
  return 0;
}

// Returns 0x80 when the glyph is in the table's list and 0 otherwise. The binary search needs the
// list in ascending order.
uint8_t pelmNstkContains(pelmContext* ctx, const pelmTtScaler* key, uint16_t glyph) {
  const pelmTtView t = pelmTtTableView(ctx, key, pelmTtNstk, true);
  uint16_t n = 0;
  if (!t.u16(0, &n)) return 0;
  // Only the entries inside the table are searched.
  if (!t.has(2, 2 * uint64_t{n})) n = static_cast<uint16_t>((t.size - 2) / 2);
  if (n == 0) return 0;
  // Index 0 would be the count word, so the entries start at 1 and n must not be 0 when the last
  // one is read.
  auto entry = [&](uint32_t i) { return pelmTtBe16(t.data + 2 * i); };  // 1-based
  if (glyph < entry(1) || glyph > entry(n)) return 0;
  // With the entries 3, 7, 12, 20 and glyph 12, the first middle is 2 (value 7), which moves lo to
  // 3; the next middle is 3, a match.
  int32_t lo = 1, hi = n;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const uint16_t e = entry(static_cast<uint32_t>(mid));
    if (e == glyph) return 0x80;
    if (e < glyph)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0;
}
