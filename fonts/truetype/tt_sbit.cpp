/*
 * Finds a glyph's ready-made one-bit image in a font's EBLC and EBDT tables and turns it into a
 * glyph bitmap record. The request is first reduced to a wish (weight, slant, pixel size, output
 * kind); the search matches strikes against it and proves by a dry run that the image can be
 * drawn. The image description it yields then supplies the metrics for a bitmap header, and that
 * header sizes the record the bits are drawn into. The description points into the font tables, so
 * they must stay in memory until drawing is done.
 */
#include "fonts/truetype/tt_sbit.h"

#include <cstring>

#include "fonts/engine/codes.h"
#include "fonts/engine/pools.h"
#include "fonts/truetype/tt_data.h"

namespace {

// Keeps the pixel size plus the record header within the int32_t that the allocation call takes.
constexpr int64_t kMaxBitmapBytes = 4194231;
constexpr uint32_t kSizeRecord = 48;
// tan(10 degrees) and tan(14 degrees) in 16.16: the shear range of an oblique strike.
constexpr double kTan10 = 11555.0 / 65536, kTan14 = 16340.0 / 65536;

// Whole pixels, as stored in the font; the bearings may be negative.
struct Metrics {
  int32_t h, w, bx, by, advance;
};

// Small (5 bytes) or big (8 bytes) glyph metrics; the horizontal ones in either case.
bool readMetrics(const pelmTtView& v, uint64_t at, bool big, Metrics* m) {
  // Both layouts start with the same five bytes; the big one must still be present in full,
  // although its last three bytes are not used.
  if (!v.has(at, big ? 8 : 5)) return false;
  const uint8_t* p = v.data + at;
  *m = {p[0], p[1], static_cast<int8_t>(p[2]), static_cast<int8_t>(p[3]), p[4]};
  return true;
}

pelmTtView eblcOf(const pelmTtBitmapLocation& loc) { return {loc.eblc, loc.eblcLength}; }
pelmTtView ebdtOf(const pelmTtBitmapLocation& loc) { return {loc.ebdt, loc.ebdtLength}; }

// The glyph's image in one strike (its bitmapSize record at `strikeAt` of EBLC): false when the glyph is
// in no index subtable, has no image, or the records leave the tables.
bool lookupInStrike(const pelmTtBitmapLocation& loc, uint32_t strikeAt, uint16_t glyph, pelmTtSbitImage* out) {
  const pelmTtView E = eblcOf(loc), D = ebdtOf(loc);
  uint32_t arrayOffset = 0, count = 0;
  // The strike record holds the offset of its subtable array at byte 0 and the number of entries
  // at byte 8. An empty array is refused here, so the searches below have at least one entry.
  if (!E.u32(strikeAt, &arrayOffset) || !E.u32(strikeAt + 8, &count) || count == 0) return false;
  // Binary search of the index subtable array (8-byte entries {first, last, additional offset}).
  int64_t lo = 0, hi = int64_t{count} - 1, found = -1;
  uint16_t first = 0, last = 0;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    const uint64_t at = uint64_t{arrayOffset} + 8 * static_cast<uint64_t>(mid);
    if (!E.u16(at, &first) || !E.u16(at + 2, &last)) return false;
    if (glyph == first) {
      found = mid;
      break;
    }
    if (glyph < first) {
      hi = mid - 1;
    } else if (glyph <= last) {
      found = mid;
      break;
    } else {
      lo = mid + 1;
    }
  }
  // A match on first alone can land on an entry whose last is smaller than its first; the range is
  // tested again so that such an entry also goes to the linear scan.
  if (found < 0 || glyph < first || glyph > last) {
    // Some fonts (uming.ttc among them) do not sort their subtable array: a glyph the search misses is
    // looked for entry by entry.
    found = -1;
    for (uint64_t k = 0; k < count && found < 0; ++k) {
      const uint64_t at = uint64_t{arrayOffset} + 8 * k;
      if (!E.u16(at, &first) || !E.u16(at + 2, &last)) return false;
      if (first <= glyph && glyph <= last) found = static_cast<int64_t>(k);
    }
    if (found < 0) return false;
  }
  const uint64_t entryAt = uint64_t{arrayOffset} + 8 * static_cast<uint64_t>(found);
  uint32_t additional = 0;
  if (!E.u32(entryAt + 4, &additional)) return false;
  const uint64_t sub = uint64_t{arrayOffset} + additional;
  uint16_t indexFormat = 0, imageFormat = 0;
  uint32_t imageDataOffset = 0;
  if (!E.u16(sub, &indexFormat) || !E.u16(sub + 2, &imageFormat) || !E.u32(sub + 4, &imageDataOffset)) return false;
  // first still belongs to the entry found, because both searches stop right after reading it.
  // With first 32, glyph 35 gives index 3.
  const uint64_t i = glyph - first;
  uint64_t offset = 0, length = 0;
  switch (indexFormat) {
    case 1:
    case 3: {
      const uint64_t w = indexFormat == 1 ? 4 : 2;
      uint32_t a = 0, b = 0;
      uint16_t a16 = 0, b16 = 0;
      // An image ends where the next one starts, so entry i + 1 must be readable too. Offsets 100
      // and 118 give 18 bytes at 100; equal offsets mean the glyph has no image.
      if (w == 4 ? !E.u32(sub + 8 + 4 * i, &a) || !E.u32(sub + 12 + 4 * i, &b)
                 : !E.u16(sub + 8 + 2 * i, &a16) || !E.u16(sub + 10 + 2 * i, &b16))
        return false;
      if (w == 2) a = a16, b = b16;
      if (b < a) return false;
      offset = a;
      length = b - a;
      break;
    }
    case 2: {
      uint32_t size = 0;
      if (!E.u32(sub + 8, &size)) return false;
      // Images here have one size and no offset array: index 3 with size 20 starts at byte 60.
      offset = i * size;
      length = size;
      break;
    }
    case 4: {
      uint32_t n = 0;
      if (!E.u32(sub + 8, &n)) return false;
      // Pairs {glyph code, offset}, one more than the glyphs (the end of the last image).
      for (uint64_t k = 0; k < n; ++k) {
        uint16_t code = 0, a = 0, b = 0;
        if (!E.u16(sub + 12 + 4 * k, &code)) return false;
        if (code != glyph) continue;
        if (!E.u16(sub + 14 + 4 * k, &a) || !E.u16(sub + 18 + 4 * k, &b) || b < a) return false;
        offset = a;
        length = b - a;
        break;
      }
      break;
    }
    case 5: {
      uint32_t size = 0, n = 0;
      // Size at byte 8, shared metrics at 12, glyph count at 20, codes from 24. The position of
      // the code in that list, not its distance from first, selects the image.
      if (!E.u32(sub + 8, &size) || !E.u32(sub + 20, &n)) return false;
      for (uint64_t k = 0; k < n; ++k) {
        uint16_t code = 0;
        if (!E.u16(sub + 24 + 2 * k, &code)) return false;
        if (code == glyph) {
          offset = k * size;
          length = size;
          break;
        }
      }
      break;
    }
    default:
      return false;
  }
  // Also catches a glyph that the code lists of formats 4 and 5 do not contain, since length then
  // keeps its initial 0.
  if (length == 0) return false;
  const uint64_t imageAt = uint64_t{imageDataOffset} + offset;
  if (!D.has(imageAt, length)) return false;
  out->strike = loc.eblc + strikeAt;
  out->arrayEntry = loc.eblc + entryAt;
  out->indexSubtable = loc.eblc + sub;
  // Runs to the end of EBLC rather than of this subtable, so it bounds reads against the table
  // only.
  out->indexLength = static_cast<uint32_t>(E.size - sub);
  out->indexFormat = indexFormat;
  out->imageFormat = imageFormat;
  out->image = loc.ebdt + imageAt;
  out->length = static_cast<uint32_t>(length);
  // Number of metrics bytes in front of the image data; 0 when the image carries none that are
  // used, as with format 5, whose metrics sit in the index subtable.
  out->metricsKind = (imageFormat == 1 || imageFormat == 2 || imageFormat == 8)   ? 5
                     : (imageFormat == 6 || imageFormat == 7 || imageFormat == 9) ? 8
                                                                                  : 0;
  out->ppemX = E.data[strikeAt + 44];
  return true;
}

struct Target {
  uint8_t* bits;  // null: only check that the image can be drawn
  int32_t rowBytes, rows, width;
};

void setBit(const Target& t, int64_t row, int64_t col) {
  // Clips instead of failing, so a component shifted partly outside the target loses just the
  // pixels outside. Bits are merged in by OR, which lets components overlap; column 10 is mask
  // 0x20 of byte 1.
  if (!t.bits || row < 0 || row >= t.rows || col < 0 || col >= t.width) return;
  t.bits[row * t.rowBytes + (col >> 3)] |= static_cast<uint8_t>(0x80u >> (col & 7));
}

// Copies h rows of w bits, `rowBits` apart, from `src` (n bytes) to (row, col) of the target.
bool blit(const Target& t, const uint8_t* src, uint64_t n, int32_t h, int32_t w, uint64_t rowBits, int64_t row,
          int64_t col) {
  // Checked once for the whole image before any read, which covers the loops as long as rowBits is
  // at least w. Three packed rows of 10 bits need 30 bits, so 3 bytes are refused and 4 accepted.
  if (rowBits * static_cast<uint64_t>(h) > n * 8) return false;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      const uint64_t bit = static_cast<uint64_t>(r) * rowBits + static_cast<uint64_t>(c);
      if (src[bit >> 3] & (0x80u >> (bit & 7))) setBit(t, row + r, col + c);
    }
  return true;
}

uint16_t draw(const pelmTtBitmapLocation& loc, const pelmTtSbitImage& img, const Target& t, int64_t row, int64_t col,
              int depth) {
  const pelmTtView I{img.image, img.length};
  Metrics m{};
  switch (img.imageFormat) {
    case 1:
    case 2:
    case 6:
    case 7: {
      const bool big = img.imageFormat >= 6;
      const uint32_t ms = big ? 8 : 5;
      if (!readMetrics(I, 0, big, &m)) return pelmTtSbitFormat;
      const bool byteAligned = img.imageFormat == 1 || img.imageFormat == 6;
      // Byte-aligned rows are padded to a multiple of 8 bits, so a width of 10 takes 16; the other
      // formats run rows together with no padding.
      const uint64_t rowBits = byteAligned ? (m.w == 0 ? 0 : ((m.w - 1) & ~7) + 8) : m.w;
      return blit(t, img.image + ms, img.length - ms, m.h, m.w, rowBits, row, col) ? 0 : pelmTtSbitFormat;
    }
    case 5: {
      // Only these two index formats carry the shared metrics at byte 12 that are read next.
      if (img.indexFormat != 2 && img.indexFormat != 5) return pelmTtSbitFormat;
      if (!readMetrics({img.indexSubtable, img.indexLength}, 12, true, &m)) return pelmTtSbitFormat;
      return blit(t, img.image, img.length, m.h, m.w, m.w, row, col) ? 0 : pelmTtSbitFormat;
    }
    case 3:
    case 4:
      return pelmTtSbitUnsupported;
    case 8:
    case 9: {
      // Components are simple images: a composite inside a composite is not drawn.
      if (depth > 0) return pelmTtSbitFormat;
      const uint64_t at = img.imageFormat == 8 ? 6 : 8;
      uint16_t n = 0;
      if (!I.u16(at, &n) || !I.has(at + 2, 4 * uint64_t{n})) return pelmTtSbitFormat;
      // Components are looked up in the composite's own strike, so they have the same pixel size.
      const uint32_t strikeAt = static_cast<uint32_t>(img.strike - loc.eblc);
      for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* c = img.image + at + 2 + 4 * k;
        pelmTtSbitImage part{};
        if (!lookupInStrike(loc, strikeAt, pelmTtBe16(c), &part)) return pelmTtSbitNoComponent;
        // Byte 2 shifts the component right and byte 3 down, both signed. A failure stops at once
        // and leaves earlier components in the target, so the caller has to discard the result.
        if (const uint16_t rc = draw(loc, part, t, row + static_cast<int8_t>(c[3]), col + static_cast<int8_t>(c[2]), 1))
          return rc;
      }
      return 0;
    }
    default:
      return pelmTtSbitFormat;
  }
}

}  // namespace

pelmTtSbitWish pelmTtSbitWishFor(const pelmContext* ctx, const pelmFont* font) noexcept {
  pelmTtSbitWish w{};
  const pelmFontContext& fc = ctx->fontContext;
  const pelmTtFontState* st = pelmTtState(font);
  const bool stroke = st->info && st->info->glyphDataKind != 0;
  w.bold = fc.emboldenAmount > 3277 || (stroke && fc.strokeWeight > 3277);
  const pelmDeviceTransform& t = ctx->xf;
  // The slant is yx / yy, accepted from about 0.176 up to but not including 0.249. Multiplying by
  // yy avoids a division and relies on yy being positive.
  w.oblique = t.xx > 0 && t.xy == 0 && t.yy > 0 && kTan10 * t.yy <= t.yx && t.yx < kTan14 * t.yy;
  w.ppemX = t.roundXX;
  w.ppemY = t.roundYY;
  w.outputKind = ctx->glyphInfo.outputKind;
  return w;
}

bool pelmTtFindBitmap(const pelmTtBitmapLocation& loc, const pelmTtSbitWish& wish, uint16_t glyph,
                      pelmTtSbitImage* out) noexcept {
  if (!loc.eblc || !loc.ebdt || wish.outputKind != 0) return false;
  const pelmTtView E = eblcOf(loc);
  for (uint64_t i = 0; i < loc.sizeCount; ++i) {
    const uint64_t at = 8 + kSizeRecord * i;
    if (!E.has(at, kSizeRecord)) return false;
    const uint8_t* r = E.data + at;
    const uint8_t ppemX = r[44], ppemY = r[45], depth = r[46], flags = r[47];
    // A strike of 0 pixels is never a match: its advances would divide by it.
    if (ppemX == 0 || ppemY == 0) continue;
    // Must agree in both directions: a bold strike is not used for a regular request, nor a
    // regular strike for a bold one.
    if (((flags & 0x04) != 0) != (wish.bold != 0) || ((flags & 0x08) != 0) != (wish.oblique != 0)) continue;
    if (ppemX != wish.ppemX || ppemY != wish.ppemY || depth != 1) continue;
    // The first matching strike decides; an image it cannot draw leaves the glyph to the outline.
    pelmTtSbitImage img{};
    if (!lookupInStrike(loc, static_cast<uint32_t>(at), glyph, &img)) return false;
    // With no bits to write to, drawing still runs its format, length and component checks.
    if (draw(loc, img, Target{nullptr, 0, 0, 0}, 0, 0, 0) != 0) return false;
    *out = img;
    return true;
  }
  return false;
}

bool pelmTtBitmapMetrics(const pelmTtSbitImage& img, uint16_t rowAlignBits, uint16_t unitsPerEm,
                         pelmGlyphBitmap* b) noexcept {
  Metrics m{};
  const pelmTtView I{img.image, img.length};
  bool ok = false;
  if (img.metricsKind == 5 || img.metricsKind == 8)
    ok = readMetrics(I, 0, img.metricsKind == 8, &m);
  else if (img.imageFormat == 5 && (img.indexFormat == 2 || img.indexFormat == 5))
    ok = readMetrics({img.indexSubtable, img.indexLength}, 12, true, &m);
  // ppemX is the divisor below; nothing has been written to the header yet when this fails.
  if (!ok || img.ppemX == 0) return false;
  const int32_t align = rowAlignBits ? rowAlignBits : 8;
  // Rounds the row up to whole alignment units: 33 pixels at 32-bit alignment take 8 bytes, 32
  // pixels take 4. The alignment has to be a multiple of 8, and 0 means bytes.
  b->rowBytes = static_cast<uint16_t>(m.w == 0 ? 0 : (align / 8) * ((m.w - 1) / align + 1));
  b->rows = static_cast<uint16_t>(m.h);
  b->width = static_cast<int16_t>(m.w);
  b->height = static_cast<int16_t>(m.h);
  b->originX = m.bx * 16;
  b->originY = m.by * 16;
  // Scales the pixel advance to font units, dropping the fraction: 10 pixels at 20 ppem with 2048
  // units per em give 1024.
  b->advanceDesign = static_cast<int16_t>(int64_t{m.advance} * unitsPerEm * 72 / (int64_t{img.ppemX} * 72));
  b->unitsPerEmX = b->unitsPerEmY = static_cast<int16_t>(unitsPerEm);
  b->advanceRounded = static_cast<int16_t>(m.advance * 16);
  // The advance vector agrees with the whole-pixel advance of the image.
  b->advanceX = m.advance * 65536;
  b->advanceY = 0;
  return true;
}

// The header must come from the metrics of the same image, with rowBytes wide enough for width,
// because clipping tests columns against width alone. On an error code out is left unset.
uint16_t pelmTtMakeBitmap(pelmContext* ctx, const pelmTtBitmapLocation& loc, const pelmTtSbitImage& img,
                          const pelmGlyphBitmap& header, pelmGlyph** out) noexcept {
  const int64_t size = int64_t{header.rows} * header.rowBytes;
  if (size > kMaxBitmapBytes) return pelmErrBitmapTooLarge;
  auto* g = static_cast<pelmGlyph*>(pelmGlyphAlloc(ctx, static_cast<int32_t>(sizeof(pelmGlyph) + size)));
  if (!g) return pelmErrBitmapMemory;
  g->bitmap = header;
  g->bitmap.fromEmbedded = 0;
  *out = g;
  // The record has already been handed over here, so an empty glyph still brings its advance and
  // other metrics.
  if (size == 0) return pelmEmptyGlyph;
  // Drawing sets bits and does not clear any, so the pixels must start at zero.
  std::memset(g->data(), 0, static_cast<size_t>(size));
  const Target t{g->data(), header.rowBytes, header.rows, header.width};
  // A failed draw is not reported as an error: the pixels are wiped, since some components may
  // already be in, and fromEmbedded stays 0 to tell the caller.
  if (draw(loc, img, t, 0, 0, 0) == 0)
    g->bitmap.fromEmbedded = 1;
  else
    std::memset(g->data(), 0, static_cast<size_t>(size));
  return 0;
}
