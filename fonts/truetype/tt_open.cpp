// Opening and closing a TrueType font: the directory scan (collections, the tables the scan locates,
// packed stroke-font parameters, the vertical substitution of 'GSUB'), the scaler set-up from 'head',
// 'hhea', 'vhea' and 'maxp', the memory blocks, and the style classification.
#include <algorithm>
#include <cstring>

#include "fonts/engine/codes.h"
#include "fonts/engine/pools.h"
#include "fonts/engine/symbol_set.h"
#include "fonts/truetype/bit_reader.h"
#include "fonts/truetype/tt_data.h"
#include "fonts/truetype/tt_font.h"
#include "fonts/ttvm/state.h"

namespace {

// Packs four characters big-endian, first character in the top byte, so the result compares
// directly with a directory word read by pelmTtBe32. The parameter type takes literals of exactly
// four characters, which is why shorter tags are padded, as in "cvt ".
constexpr uint32_t tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// The position in this list is the slot number: newSfnt stores the entry matching kSlotTags[s] in
// key->tables[s], and the pelmTt slot constants read it back. The order must therefore follow
// those constants.
constexpr uint32_t kSlotTags[pelmTtSlotCount] = {
    tag("head"), tag("hhea"), tag("loca"), tag("maxp"), tag("cvt "), tag("prep"), tag("hmtx"), tag("cmap"), tag("fpgm"),
    tag("OS/2"), tag("post"), tag("PCLT"), tag("name"), tag("vhea"), tag("vmtx"), tag("nstk"), tag("VORG")};

// The tags the directory scan handles; each is taken from its first directory entry only.
enum ScanTag { kGsub, kCmap, kName, kGlyf, kEblc, kEbdt, kCff, kHead, kHmtx, kVmtx, kMaxp, kScanTags };
// Runs parallel to ScanTag: scanDirectory turns the position found here into the enumerator it
// switches on, so both lists must change together.
constexpr uint32_t kScanTagValues[kScanTags] = {tag("GSUB"), tag("cmap"), tag("name"), tag("glyf"), tag("EBLC"), tag("EBDT"),
                                                tag("CFF "), tag("head"), tag("hmtx"), tag("vmtx"), tag("maxp")};

constexpr uint32_t kHeadMagic = 0x5F0F3CF5;
constexpr int32_t kGlobalStateSize = sizeof(pelmTtGlobalState);
constexpr int64_t kDefinitionSize = sizeof(pelmTtDefinition);

// Both ranges include their ends. scanDirectory accepts only 0x0202 and 0x0602 out of them and
// refuses the rest.
bool packedFormat(uint16_t f) { return (f >= 0x0200 && f <= 0x02FF) || (f >= 0x0602 && f <= 0x06FF); }

// A table wholly inside the font, or an empty view.
pelmTtView within(const pelmFont* f, uint32_t offset, uint32_t length, uint64_t end) {
  // Offset and length come from the font and are checked against `end` before a pointer is formed.
  // A zero length also gives the empty view, so callers can test `data` alone.
  if (!f->fontData || length == 0 || !pelmTtFits(offset, length, end)) return {};
  return {f->fontData + offset, length};
}

// Looks for a usable single-substitution subtable of the 'vert' feature's lookups, walking every lookup
// in order until a subtable that is not of format 2 or that does not match its coverage.
void findVertSubst(pelmTtFontState* st, const pelmTtView& gsub) {
  // Nothing is stored until a subtable has passed all its checks. A later subtable that passes
  // replaces an earlier one, and a return part-way keeps whatever was stored before it.
  uint16_t featureList = 0, featureCount = 0, lookupList = 0, lookupCount = 0;
  if (!gsub.u16(6, &featureList) || !gsub.u16(featureList, &featureCount)) return;
  bool vert = false;
  for (uint32_t i = 0; i < featureCount && !vert; ++i) {
    uint32_t t = 0;
    // The records follow the two-byte count and take 6 bytes each, tag first: the record with
    // index 2 starts at featureList + 14.
    if (!gsub.u32(uint64_t{featureList} + 2 + 6 * uint64_t{i}, &t)) return;
    vert = t == tag("vert");
  }
  if (!vert || !gsub.u16(8, &lookupList) || !gsub.u16(lookupList, &lookupCount)) return;
  for (uint32_t i = 0; i < lookupCount; ++i) {
    uint16_t lookupOffset = 0, subCount = 0;
    if (!gsub.u16(uint64_t{lookupList} + 2 + 2 * uint64_t{i}, &lookupOffset)) return;
    const uint64_t lookup = uint64_t{lookupList} + lookupOffset;
    if (!gsub.u16(lookup + 4, &subCount)) return;
    for (uint32_t j = 0; j < subCount; ++j) {
      uint16_t subOffset = 0, format = 0, coverageOffset = 0, glyphCount = 0, coverageFormat = 0;
      if (!gsub.u16(lookup + 6 + 2 * uint64_t{j}, &subOffset)) return;
      const uint64_t sub = lookup + subOffset;
      if (!gsub.u16(sub, &format) || format != 2) return;
      if (!gsub.u16(sub + 2, &coverageOffset) || !gsub.u16(sub + 4, &glyphCount)) return;
      const uint64_t coverage = sub + coverageOffset;
      if (!gsub.u16(coverage, &coverageFormat)) return;
      // An unknown coverage format skips just this subtable, whereas a failed read or a mismatch
      // ends the whole search.
      if (coverageFormat != 1 && coverageFormat != 2) continue;
      uint16_t count = 0;
      if (!gsub.u16(coverage + 2, &count)) return;
      // The arrays the glyph selection reads later must lie inside the table.
      if (!gsub.has(sub + 6, 2 * uint64_t{glyphCount})) return;
      if (coverageFormat == 1) {
        // Coverage format 1 lists one glyph per entry, so its count must equal the number of
        // substitutes for the two arrays to be used with the same index.
        if (count != glyphCount || !gsub.has(coverage + 4, 2 * uint64_t{count})) return;
      } else {
        // A count of zero has to be refused before the next line subtracts one from it to find the
        // last range.
        if (count == 0 || !gsub.has(coverage + 4, 6 * uint64_t{count})) return;
        const uint64_t last = coverage + 4 + 6 * (uint64_t{count} - 1);
        const int64_t start = pelmTtBe16(gsub.data + last), end = pelmTtBe16(gsub.data + last + 2),
                      index = pelmTtBe16(gsub.data + last + 4);
        // A range record holds first glyph, last glyph and the coverage index of the first. The
        // last range therefore tells how many glyphs are covered: glyphs 100 to 104 starting at
        // index 7 give 7 + 4 + 1 = 12, which must be the substitute count.
        if (index + (end - start) + 1 != glyphCount) return;
        st->vertRangeCount = count;
      }
      // The two pointers stored here point into the font's own bytes, so they hold only as long as
      // those bytes stay in place.
      st->vertCoverageFormat = coverageFormat;
      st->vertCoverage = gsub.data + coverage + 4;
      st->vertSubstitutes = gsub.data + sub + 6;
      st->vertCount = glyphCount;
    }
  }
}

// Returns 0 or an error code and works purely from f->fontData and f->fontDataLength. It records
// the collection offset and the table data end, which newSfnt and classifyStyle use afterwards, so
// it has to run before them.
uint16_t scanDirectory(pelmContext* ctx, pelmFont* f) {
  pelmTtFontState* st = pelmTtState(f);
  const uint8_t* d = f->fontData;
  const uint64_t size = f->fontDataLength;
  if (!d) return pelmTtErrNoFontData;
  uint64_t base = 0;
  // A collection starts with its own header: the font count at byte 8, then one four-byte
  // directory offset per font from byte 12. Face 2 reads its offset at byte 20.
  if (size >= 4 && pelmTtBe32(d) == tag("ttcf")) {
    if (size < 12) return pelmTtErrDirectory;
    const uint32_t fonts = pelmTtBe32(d + 8);
    if (f->faceIndex < 0 || static_cast<uint32_t>(f->faceIndex) >= fonts) return pelmTtErrCollectionIndex;
    // The header's font count is the font's own claim: its offset word must exist.
    const uint64_t word = 12 + 4 * uint64_t(f->faceIndex);
    if (!pelmTtFits(word, 4, size)) return pelmTtErrCollectionIndex;
    base = pelmTtBe32(d + word);
    st->collectionOffset = static_cast<uint32_t>(base);
  }
  // The 12 header bytes must exist before the table count at byte 4 is read; only then can the
  // room for the 16-byte entries be checked.
  if (!pelmTtFits(base, 12, size)) return pelmTtErrDirectory;
  const uint32_t count = pelmTtBe16(d + base + 4);
  if (!pelmTtFits(base + 12, 16 * uint64_t{count}, size)) return pelmTtErrDirectory;

  uint64_t end = 0;
  bool seen[kScanTags] = {};
  bool packed = false;
  pelmTtTableRef cmap{}, name{}, gsub{};
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = d + base + 12 + 16 * uint64_t{i};
    const uint32_t t = pelmTtBe32(e), offset = pelmTtBe32(e + 8), length = pelmTtBe32(e + 12);
    // Counted before the tag is looked at, so unhandled tables and repeated entries extend the end
    // too. The sum is 64-bit because offset plus length can exceed 32 bits.
    end = std::max(end, uint64_t{offset} + length);
    const int which = static_cast<int>(std::find(kScanTagValues, kScanTagValues + kScanTags, t) - kScanTagValues);
    if (which == kScanTags || seen[which]) continue;
    seen[which] = true;
    // Checked against the font size, since the table data end is not known until the loop is over.
    // A table reaching past the font gives an empty view, and the reads from it below fall back to
    // 0.
    const pelmTtView v = within(f, offset, length, size);
    switch (which) {
      case kGsub:
        st->gsubLength = length;
        // Cleared so that a search that finds nothing leaves no substitutes from before.
        st->vertCount = 0;
        gsub = {offset, length};
        break;
      case kCmap:
        st->hasCmap = 1;
        cmap = {offset, length};
        break;
      case kName:
        name = {offset, length};
        break;
      case kGlyf:
        st->glyfOffset = offset;
        st->glyfLength = length;
        // Widened before adding one, so a length of 0xFFFFFFFF does not wrap to 0.
        st->locaBits = pelmBitLength(uint64_t{length} + 1);
        break;
      case kEblc:
        st->bitmapLocation.eblc = v.data;
        st->bitmapLocation.eblcLength = v.size;
        if (v.size != 0 && !v.u32(4, &st->bitmapLocation.sizeCount)) st->bitmapLocation.sizeCount = 0;
        break;
      case kEbdt:
        st->bitmapLocation.ebdt = v.data;
        st->bitmapLocation.ebdtLength = v.size;
        break;
      case kCff:
        f->cffOffset = offset;
        f->cffLength = length;
        f->hasCffOutlines = 1;
        break;
      case kHead: {
        uint16_t format = 0;
        (void)v.u16(52, &format);
        // The 'hmtx' and 'vmtx' cases below depend on this flag, so their parameters are read only
        // when 'head' comes earlier in the directory, as it does in one sorted by tag.
        packed = packedFormat(format);
        if (packed && format != 0x0202 && format != 0x0602) return pelmTtErrGlyphFormat;
        break;
      }
      case kHmtx:
      case kVmtx:
        if (packed) {
          int16_t* params = which == kHmtx ? st->hmtxParams : st->vmtxParams;
          // For packed formats the first eight bytes of the table are read as four signed words,
          // and a word that is not there becomes 0.
          for (int k = 0; k < 4; ++k) {
            uint16_t w = 0;
            (void)v.u16(2 * k, &w);
            params[k] = static_cast<int16_t>(w);
          }
        }
        break;
      case kMaxp: {
        uint16_t components = 0;
        (void)v.u16(28, &components);
        st->componentBits = pelmBitLength(components);
        break;
      }
    }
  }
  // The location table and the bitmap data are of use only together, so one without the other does
  // not set the flag.
  if (st->bitmapLocation.eblcLength && st->bitmapLocation.ebdtLength) st->hasEmbeddedBitmaps = 1;
  if (!seen[kGlyf] && !f->hasCffOutlines) return pelmTtErrNoOutlines;
  // The largest extent the directory declares, never beyond the font's own bytes.
  st->tableDataEnd = static_cast<uint32_t>(std::min(end, size));
  // Left until after the loop because the view is limited by tableDataEnd, which depends on every
  // directory entry.
  if (st->gsubLength) findVertSubst(st, within(f, gsub.offset, gsub.length, st->tableDataEnd));
  // The three values are filled first and then passed on by address together with the 'cmap' and
  // 'name' views. If either table is absent, its reference is still zero and its view empty.
  pelmTtCurrentChoice(ctx, &st->cmapPlatform, &st->cmapEncoding, &st->cmapLanguage);
  pelmTtChooseCmap(ctx, &st->cmapPlatform, &st->cmapEncoding, &st->cmapLanguage,
                   within(f, cmap.offset, cmap.length, st->tableDataEnd), within(f, name.offset, name.length, st->tableDataEnd));
  return 0;
}

// The offset counts from the start of 'glyf', and the requested range must lie inside that table,
// not just inside the font. The release value is set to 0 on failure as well, matching
// releaseNothing.
const uint8_t* glyphData(pelmContext*, pelmFont* f, uint16_t, uint32_t offset, uint32_t* length, uint32_t* release) {
  *release = 0;
  const pelmTtFontState* st = pelmTtState(f);
  if (!pelmTtFits(offset, *length, st->glyfLength)) return nullptr;
  return pelmTtReadData(f, st->glyfOffset + offset, *length);
}

// Partner of glyphData, which hands out nothing that needs giving back; the scaler input still
// carries a callback for it.
void releaseNothing(pelmContext*, pelmFont*, uint32_t) {}

// Rounds up to a multiple of four: 5 becomes 8 and 8 stays 8.
int64_t round4(int64_t n) { return (n + 3) & ~int64_t{3}; }

// Lays out one zone of n points, c contours and k components from `at`; returns the end.
int64_t zoneLayout(int32_t* offsets, int64_t at, int64_t n, int64_t c, int64_t k) {
  // Sizes in bytes of twelve consecutive arrays, each padded to four. With n = 10, c = 1 and k = 0
  // the offsets from `at` are 0, 12, 16, 20, 20, 24, 64, 104, 144, 184, 224 and 264, and the zone
  // ends at 276. The order fixes what each offset index means.
  const int64_t sizes[12] = {n, 2 * c, 2 * c, 2 * k, c, 4 * n, 4 * n, 4 * n, 4 * n, 4 * n, 4 * n, n};
  for (int i = 0; i < 12; ++i) {
    // Only the stored offset is capped; the running position stays 64-bit, so the total is still
    // exact when clampSize sees it.
    offsets[i] = static_cast<int32_t>(std::min<int64_t>(at, 0x7FFFFFFF));
    at += round4(sizes[i]);
  }
  return at;
}

// Caps a 64-bit size at the largest int32_t, so that an excessive total cannot turn negative or
// wrap to a small block size.
int32_t clampSize(int64_t n) { return static_cast<int32_t>(std::min<int64_t>(n, 0x7FFFFFFF)); }

// The guarded part of the open: the directory into the slots, the cached values of head, hhea, vhea and
// maxp, the block sizes and the cmap subtable.
uint16_t newSfnt(pelmContext* ctx, pelmFont* f) {
  // The caller must already have linked the key into st->input and have run scanDirectory, whose
  // collection offset, outline flag and cmap choice are used here.
  pelmTtFontState* st = pelmTtState(f);
  pelmTtScaler* key = st->input->key;
  pelmTtFontInfo* info = st->info;
  const uint8_t* d = f->fontData;
  const uint64_t base = st->collectionOffset;
  // 28 bytes are the 12-byte header plus one directory entry, so there must be room for at least
  // one table.
  if (!pelmTtFits(base, 28, f->fontDataLength)) pelmTtFail(pelmTtErrDirectory);
  const uint32_t count = pelmTtBe16(d + base + 4);
  if (!pelmTtFits(base, 12 + 16 * uint64_t{count}, f->fontDataLength)) pelmTtFail(pelmTtErrDirectory);
  // A table the directory lacks keeps length 0, which the optional views and the control value
  // count below rely on.
  std::memset(key->tables, 0, sizeof key->tables);
  // The vertical tables are located whatever the mode: one font record serves horizontal and vertical
  // font contexts alike (the font key leaves vertical writing out), so a font opened for horizontal
  // text must still set glyphs vertically from its own metrics.
  for (uint32_t i = count; i-- > 0;) {
    const uint8_t* e = d + base + 12 + 16 * uint64_t{i};
    const uint32_t t = pelmTtBe32(e);
    for (int s = 0; s < pelmTtSlotCount; ++s) {
      if (kSlotTags[s] != t) continue;
      // The entries are walked from last to first, so of two with the same tag the earlier one is
      // written last and stays. This agrees with scanDirectory, which also uses the first entry.
      key->tables[s] = {pelmTtBe32(e + 8), pelmTtBe32(e + 12)};
      break;
    }
  }

  const pelmTtView head = pelmTtTableView(ctx, key, pelmTtHead, true);
  uint32_t magic = 0;
  if (!head.u32(12, &magic)) pelmTtFail(pelmTtErrRange);
  if (magic != kHeadMagic) pelmTtFail(pelmTtErrMagic);
  key->unitsPerEm = info->unitsPerEm = pelmTtField16(head, 18);
  key->headFlags = pelmTtField16(head, 16);
  key->locFormat = static_cast<int16_t>(pelmTtField16(head, 50));
  // Four signed words at bytes 36, 38, 40 and 42: xMin, yMin, xMax and yMax.
  for (int i = 0; i < 4; ++i) info->headBounds[i] = static_cast<int16_t>(pelmTtField16(head, 36 + 2 * i));
  const uint16_t format = pelmTtField16(head, 52);
  // Kind 0 is the ordinary case; any other kind raises the 'maxp' minimums below and makes
  // pelmTtFontClose free the stroke buffers.
  info->glyphDataKind = (format == 0x9654 || format == 0x9655) ? 1 : packedFormat(format) ? 2 : 0;
  key->strokeRounding = format == 0x9655 || format == 0x0602;
  info->strokeGlyph = 0;

  const pelmTtView hhea = pelmTtTableView(ctx, key, pelmTtHhea, true);
  key->hMetricCount = pelmTtField16(hhea, 34);
  key->descender = info->descender = static_cast<int16_t>(pelmTtField16(hhea, 6));
  key->ascender = static_cast<int16_t>(pelmTtField16(hhea, 4));

  key->vMetricCount = 0;
  st->hasVertMetrics = 0;
  if (ctx->fontContext.modeFlags & pelmModeVertical) {
    const pelmTtView vhea = pelmTtTableView(ctx, key, pelmTtVhea, false);
    if (vhea.data) {
      key->vMetricCount = pelmTtField16(vhea, 34);
      st->hasVertMetrics = 1;
    }
  } else {
    // Opened for horizontal text, a 'vhea' that cannot be read only leaves the font without vertical
    // metrics: horizontal text never depended on it.
    const pelmTtTableRef t = key->tables[pelmTtVhea];
    const pelmTtView vhea{t.length ? pelmTtReadData(f, t.offset, t.length) : nullptr, t.length};
    uint16_t n = 0;
    // The flag is set only once the metric count has been read, so a table too short to hold bytes
    // 34 and 35 counts as no vertical metrics.
    if (vhea.u16(34, &n)) {
      key->vMetricCount = n;
      st->hasVertMetrics = 1;
    }
  }

  // A version 0.5 'maxp' has 6 bytes: the limits it lacks read as 0.
  const pelmTtView maxp = pelmTtTableView(ctx, key, pelmTtMaxp, true);
  std::memset(key->maxp, 0, sizeof key->maxp);
  // Copies no more than the table holds and no more than the key can take; the clearing before it
  // supplies the zeros for a short table.
  std::memcpy(key->maxp, maxp.data, std::min<uint32_t>(maxp.size, sizeof key->maxp));
  auto field = [&](int at) { return int64_t{pelmTtBe16(key->maxp + at)}; };
  // Byte 29 is the low half of the big-endian component limit, so 0 becomes 1 and the glyph zone
  // gets room for one component.
  if (field(28) == 0) key->maxp[29] = 1;
  // Clears bytes 6 to 31, every limit after the glyph count, including the component limit just
  // raised. It must come before the stroke minimums, or it would wipe them out.
  if (f->hasCffOutlines) std::memset(key->maxp + 6, 0, 26);
  // Stroke glyphs without instructions run the built-in stroke program: it needs a stack and the five
  // storage locations of the stroke parameters, whatever 'maxp' declares.
  if (info->glyphDataKind != 0) {
    // Raises a big-endian limit in the key's copy and never lowers it: a declared 3 at byte 18
    // becomes 5, while a declared 40 stays.
    auto atLeast = [&](int at, uint16_t least) {
      if (pelmTtBe16(key->maxp + at) >= least) return;
      key->maxp[at] = static_cast<uint8_t>(least >> 8);
      key->maxp[at + 1] = static_cast<uint8_t>(least);
    };
    atLeast(18, 5);
    atLeast(24, 8);
  }

  key->cvtCount = static_cast<int32_t>(key->tables[pelmTtCvt].length / 2);
  int64_t at = 0;
  // The private block holds, in this order, storage, function definitions, instruction definitions
  // and control values, with the global state after them. Five storage locations take 20 bytes, so
  // the function definitions start at 20.
  const int64_t privateSizes[4] = {4 * field(18), kDefinitionSize * field(20), kDefinitionSize * field(22),
                                   4 * int64_t{key->cvtCount}};
  for (int i = 0; i < 4; ++i) {
    key->privateLayout[i] = clampSize(at);
    at += round4(privateSizes[i]);
  }
  // The global state holds pointers: it starts on an 8-byte boundary.
  at = (at + 7) & ~int64_t{7};
  // If the four arrays end at 20, the global state starts at 24. The rounding applies to the
  // offset, so the block itself must start on such a boundary too.
  key->privateLayout[4] = clampSize(at);
  info->privateSize = clampSize(at + kGlobalStateSize);

  key->stackOffset = 0;
  // The work block begins with the interpreter stack at offset 0, four bytes per element, followed
  // by the twilight zone and then the glyph zone.
  at = round4(4 * field(24));
  at = zoneLayout(key->zoneLayouts[0], at, field(16), 1, 0);
  // The glyph zone must serve simple and composite glyphs, hence the larger of each pair of
  // limits. The 4 extra points are the phantom points that TrueType adds to a glyph: limits of 80
  // and 120 points give room for 124.
  at = zoneLayout(key->zoneLayouts[1], at, std::max(field(6), field(10)) + 4, std::max(field(8), field(12)), field(28));
  info->workSize = clampSize(at);

  const pelmTtScalerInput* in = st->input;
  if (const uint16_t rc = pelmTtSelectCmapSubtable(ctx, key, in->platform, in->encoding)) return rc;
  key->scanControl = 0;
  // The font program is not run here, only marked as still to be run; the blocks it would need are
  // allocated after this function returns.
  key->fontProgramPending = 1;
  return 0;
}

// A byte beyond the table reads as 0, so short tables need no separate handling in classifyStyle.
uint8_t byteAt(const pelmTtView& v, uint32_t at) { return v.has(at, 1) ? v.data[at] : 0; }

// An optional table of the key, or an empty view when it is missing or lies beyond the table data.
pelmTtView optional(const pelmFont* f, const pelmTtScaler* key, int slot) {
  // Depends on tableDataEnd from scanDirectory and on the slots filled by newSfnt, so it is of use
  // only after both.
  const pelmTtTableRef t = key->tables[slot];
  return within(f, t.offset, t.length, pelmTtState(f)->tableDataEnd);
}

// Weight, posture and serif style come from 'OS/2' if it is there and otherwise from 'PCLT'; the
// two are never mixed. The pitch is worked out separately from 'post' and 'hmtx'.
uint16_t classifyStyle(const pelmFont* f, const pelmTtScaler* key) {
  uint16_t flags = 0;
  const pelmTtView os2 = optional(f, key, pelmTtOs2), pclt = optional(f, key, pelmTtPclt),
                   post = optional(f, key, pelmTtPost), hmtx = optional(f, key, pelmTtHmtx);
  if (os2.data) {
    uint16_t selection = 0;
    (void)os2.u16(62, &selection);
    // In the selection word of 'OS/2', bit 5 means bold and bit 0 italic. A table too short for it
    // leaves 0 and sets neither.
    if (selection & 0x20) flags |= pelmTtStyleBold;
    if (selection & 0x01) flags |= pelmTtStyleItalic;
    // The family class word has the class in its high byte and the subclass in its low byte; class
    // 8 is sans serif.
    const uint8_t cls = byteAt(os2, 30), sub = byteAt(os2, 31);
    if (cls == 8 || (cls == 0 && sub == 8)) flags |= pelmTtStyleSans;
  } else if (pclt.data) {
    const uint8_t serif = byteAt(pclt, 52) & 0x3F;
    if (serif == 0 || serif == 1 || serif == 9) flags |= pelmTtStyleSans;
    if (byteAt(pclt, 50) != 0) flags |= pelmTtStyleBold;
    uint16_t style = 0;
    (void)pclt.u16(12, &style);
    if (style & 3) flags |= pelmTtStyleItalic;
  }
  uint32_t fixed = 0;
  // The word at byte 12 of 'post' is nonzero for a monospaced font. Proportional fonts skip the
  // pitch calculation altogether.
  if (post.data && post.u32(12, &fixed) && fixed != 0) {
    if (!hmtx.data) return flags | pelmTtStyleFixed;
    // Advances outside the table read as 0.
    uint32_t a = 0;
    // Starts at glyph 3 and takes the first nonzero advance. Full metrics are four bytes each with
    // the advance first, so glyph 3 is read at byte 12.
    for (uint32_t g = 3; g < key->hMetricCount && a == 0; ++g) {
      uint16_t w = 0;
      (void)hmtx.u16(4 * uint64_t{g}, &w);
      a = w;
    }
    if (a == 0) return flags | pelmTtStyleFixed;
    // Characters per inch at 12 points, where an inch is six ems, rounded to nearest by adding
    // half the advance. With 2048 units per em, an advance of 1229 gives (614 + 12288) / 1229 = 10
    // and one of 1024 gives 12. The zero advance was returned above, so the division is defined.
    const uint32_t pitch = (a / 2 + uint32_t{key->unitsPerEm} * 6) / a;
    if (pitch == 10) flags |= pelmTtStylePitch10;
    if (pitch == 12) flags |= pelmTtStylePitch12;
  }
  return flags;
}

// Serves both the failed open and the close. The blocks hanging from the input go first, because
// their pointers are lost once the input itself is freed.
void freeScaler(pelmContext* ctx, pelmTtFontState* st) {
  if (pelmTtScalerInput* in = st->input) {
    pelmFontMemFree(ctx, in->privateMemory);
    pelmFontMemFree(ctx, in->work);
    pelmFontMemFree(ctx, in->key);
    in->privateMemory = in->work = nullptr;
    in->key = nullptr;
  }
  pelmFontMemFree(ctx, st->transform);
  pelmFontMemFree(ctx, st->input);
  pelmFontMemFree(ctx, st->info);
  st->transform = nullptr;
  st->input = nullptr;
  st->info = nullptr;
}

// Every error exit of pelmTtFontOpen goes through here, so a failed open keeps none of the scaler
// blocks.
uint16_t failOpen(pelmContext* ctx, pelmTtFontState* st, uint16_t code) {
  freeScaler(ctx, st);
  return code;
}

}  // namespace

uint16_t pelmTtFontOpen(pelmContext* ctx, const uint8_t* fontData, pelmFont* f) {
  pelmTtFontState* st = pelmTtState(f);
  st->info = static_cast<pelmTtFontInfo*>(pelmFontMemAlloc(ctx, sizeof(pelmTtFontInfo)));
  // Each allocation is tried only if the one before succeeded, so the single test of the last
  // pointer covers all three.
  st->input = st->info ? static_cast<pelmTtScalerInput*>(pelmFontMemAlloc(ctx, sizeof(pelmTtScalerInput))) : nullptr;
  st->transform =
      st->input ? static_cast<pelmTtTransformRequest*>(pelmFontMemAlloc(ctx, sizeof(pelmTtTransformRequest))) : nullptr;
  if (!st->transform) return failOpen(ctx, st, pelmErrOutOfMemory);
  std::memset(&st->bitmapLocation, 0, sizeof st->bitmapLocation);
  st->collectionOffset = 0;
  st->hasCmap = 0;
  f->hasCffOutlines = 0;
  st->hasEmbeddedBitmaps = 0;

  pelmTtScalerInput* in = st->input;
  in->font = f;
  in->offsetsGiven = 0;
  in->transform = st->transform;
  const int32_t x = f->formatWord & 0x800;
  // Only kind 3 is opened here. With no face variant and no stroke mode, (0x800 | 0x400) >> 10 is
  // 3, and without bit 0x800 it is 1. Stroke mode gives 4 or 5, and a face variant gives 2.
  st->scalerKind = f->faceVariant != 0 ? 2 : (f->modeFlags & pelmModeStrokeVariant) ? (x | 0x2000) >> 11 : (x | 0x400) >> 10;
  if (st->scalerKind != 3) return failOpen(ctx, st, pelmTtErrScalerKind);

  // Set before the scan, which reads the font through f. The matching f->fontDataLength must
  // already be in place, as nothing here sets it.
  f->fontData = fontData;
  if (const uint16_t rc = scanDirectory(ctx, f)) return failOpen(ctx, st, rc);
  in->getGlyphData = glyphData;
  in->releaseGlyphData = releaseNothing;

  const uint16_t symbolSet = ctx->fontContext.symbolSet;
  in->platform = static_cast<int16_t>(st->cmapPlatform);
  in->encoding = static_cast<int16_t>(st->cmapEncoding);
  in->language = static_cast<int16_t>(st->cmapLanguage);
  // Without a 'cmap', or for these three symbol sets, newSfnt passes platform -1 to the subtable
  // selection, while st->cmapPlatform keeps the scan's choice.
  if (!st->hasCmap || symbolSet == 0xFF11 || symbolSet == 0x8200 || symbolSet == 0x8100) in->platform = -1;
  // Records which symbol set the cmap choice in the state belongs to.
  st->chosenFor = symbolSet;

  st->info->keySize = sizeof(pelmTtScaler);
  pelmTtScaler* key = static_cast<pelmTtScaler*>(pelmFontMemAlloc(ctx, st->info->keySize));
  if (!key) return failOpen(ctx, st, pelmErrOutOfMemory);
  key->font = f;
  key->input = in;
  key->getGlyphData = in->getGlyphData;
  key->releaseGlyphData = in->releaseGlyphData;
  key->offsetsGiven = in->offsetsGiven;
  // The key must be linked before newSfnt, which fetches it from the input, and so that a failure
  // from here on frees it through freeScaler.
  in->key = key;

  // newSfnt reports errors both through pelmTtFail and by return value, so it must be called
  // inside the guard; either way the blocks are released.
  if (const uint16_t rc = pelmGuarded([&] { return newSfnt(ctx, f); })) return failOpen(ctx, st, rc);

  // Allocated only now because newSfnt computes both sizes from 'maxp' and the control value
  // table.
  in->work = pelmFontMemAlloc(ctx, st->info->workSize);
  in->privateMemory = in->work ? pelmFontMemAlloc(ctx, st->info->privateSize) : nullptr;
  if (!in->privateMemory) return failOpen(ctx, st, pelmErrOutOfMemory);
  st->unitsPerEm = key->unitsPerEm;
  std::memcpy(st->headBounds, st->info->headBounds, sizeof st->headBounds);
  // Needs the table slots, metric count and units per em that newSfnt put into the key.
  st->styleFlags = classifyStyle(f, key);
  pelmTtFontInfo* info = st->info;
  // The stroke buffers start out empty, so closing a font that never set them finds null pointers
  // and not leftover values.
  info->strokeBuffer1 = info->strokeBuffer2 = nullptr;
  info->strokeSize1 = info->strokeSize2 = 0;
  return 0;
}

uint16_t pelmTtFontClose(pelmContext* ctx, pelmFont* f) {
  pelmTtFontState* st = pelmTtState(f);
  // The stroke buffers are reachable only through the info block, so they must be freed before
  // freeScaler releases it. The null test covers a font whose open failed or that is already
  // closed.
  if (pelmTtFontInfo* info = st->info; info && info->glyphDataKind != 0) {
    pelmFontMemFree(ctx, info->strokeBuffer1);
    pelmFontMemFree(ctx, info->strokeBuffer2);
    info->strokeBuffer1 = info->strokeBuffer2 = nullptr;
    info->strokeSize1 = info->strokeSize2 = 0;
  }
  // These views point into the font's bytes and are dropped here, so no bitmap lookup can follow
  // them after the close.
  std::memset(&st->bitmapLocation, 0, sizeof st->bitmapLocation);
  st->hasEmbeddedBitmaps = 0;
  freeScaler(ctx, st);
  return 0;
}
