/*
 * Reads an OpenType or TrueType font, alone or as one face of a collection, directly from a memory
 * image. Construction picks the offset table, locates the tables, chooses one character map and
 * throws when a required part is missing or has an unexpected version. The queries then turn
 * character codes into glyph indices, and glyph indices into advances, boxes and vertical origins.
 * Table fields point into the image rather than at copies, so the image must outlive the object.
 * The character map's order is checked once during construction, and the page index built then
 * lets later lookups bisect a short range.
 */
#include "fonts/sfnt/otf.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "config/cfg_fonts.h"
#include "foundation/core/error_log.h"
#include "foundation/stream/stream_mem.h"
#include "fonts/cff/cff.h"
#include "platform/pal_codepage.h"

namespace {

constexpr int kCategory = 9;
constexpr int kCode = 1;
const char* const kObject = "cmnOtf::initializeObject";
const char* const kTables = "cmnOtf::initializeTables";

uint16_t be16(const uint8_t* p) noexcept { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) noexcept {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Logs the detailed message before throwing, because the exception itself carries no more than the
// source and a generic text.
template <class... A>
[[noreturn]] void invalid(const char* source, const char* format, const A&... args) {
  cmnErrorLog::Add(kCategory, kCode, 2, source, format, args...);
  throw cmnException(source, "invalid font");
}

// One acceptable kind of character map. A nonzero codePage means that map is keyed by code page
// bytes, so getGlyphID converts the UTF-16 unit before the lookup; 0 means the unit is looked up
// as it is.
struct CmapChoice {
  uint8_t platform;
  int encoding;  // -1: any
  uint32_t codePage;
};
// Listed by preference: full Unicode, then the Unicode BMP, the East Asian code pages, symbol, any
// platform 0 map and finally Macintosh Roman. Reordering the entries changes which map a font with
// several of them uses.
constexpr CmapChoice kCmapOrder[] = {{3, 10, 0},   {3, 1, 0},   {3, 5, 20949}, {3, 4, 950}, {3, 3, 936},
                                     {3, 2, 932}, {3, 0, 0},   {0, -1, 0},    {1, 0, 10000}};

}  // namespace


cmnOtf::cmnOtf(const char16_t* name, cmnStreamMem* stream, uint32_t face) {
  if (!stream || !stream->block() || stream->failed())
    cmnErrorLog::Add(kCategory, kCode, 2, "cmnOtf::cmnOtf", "%ls: Failed to read font data", name ? name : u"");
  m_data = stream->block();
  m_size = stream->blockSize();
  initializeObject(name, nullptr, face);
}

// A null data pointer forces the size to 0, so the bounds check in initializeObject rejects it
// whether or not a directory was passed.
cmnOtf::cmnOtf(const char16_t* name, const uint8_t* data, size_t length, const uint8_t* directory, uint32_t face)
    : m_data(data), m_size(data ? length : 0) {
  initializeObject(name, directory, face);
}

cmnOtf::~cmnOtf() = default;

// Points m_directory at one face of a collection. It changes nothing until every check has passed,
// and it does not locate the face's tables; initializeTables must run afterwards for that.
bool cmnOtf::selectFace(uint32_t face) {
  if (m_size < 12) return false;
  const uint32_t count = be32(m_data + 8);
  if (face >= count) return false;
  // The offset word and the offset table it names must lie inside the image.
  if ((m_size - 12) / 4 <= face) return false;
  // The header takes 12 bytes and the 4-byte offsets follow it. With a 20-byte image (20 - 12) / 4
  // = 2 words fit, so face 2 is refused before this read.
  const uint32_t offset = be32(m_data + 12 + 4 * size_t(face));
  if (offset > m_size || m_size - offset < 12) return false;
  m_face = uint16_t(face);
  m_directory = m_data + offset;
  return true;
}

// A directory given by the caller takes precedence over the collection header, and the face number
// matters only when that header is used.
void cmnOtf::initializeObject(const char16_t* name, const uint8_t* directory, uint32_t face) {
  const char16_t* n = name ? name : u"";
  m_face = 0;
  m_flags = 0;
  if (directory) {
    m_directory = directory;
  } else if (m_size >= 4 && std::memcmp(m_data, "ttcf", 4) == 0) {
    if (!selectFace(face)) invalid(kObject, "%ls: [M2.38]: Invalid face selection; face: %u", n, face);
  } else {
    m_directory = m_data;
  }
  // Guarantees 12 readable bytes at m_directory. The record count in findTable and
  // initializeTables subtracts those 12 bytes from an unsigned size and would wrap without this
  // check.
  if (!m_directory || m_directory < m_data || size_t(m_directory - m_data) > m_size ||
      m_size - size_t(m_directory - m_data) < 12)
    invalid(kObject, "%ls: [M2.39]: Invalid font; sfntVersion: %04X.%04X", n, 0u, 0u);
  // The signature decides which outline tables initializeTables will demand: 'CFF ' for OTTO, glyf
  // and loca for version 1.
  if (std::memcmp(m_directory, "OTTO", 4) == 0) {
    m_flags &= ~flagGlyf;
  } else if (be16(m_directory) == 1) {
    m_flags |= flagGlyf;
  } else {
    invalid(kObject, "%ls: [M2.39]: Invalid font; sfntVersion: %04X.%04X", n, uint32_t(be16(m_directory)),
            uint32_t(be16(m_directory + 2)));
  }
  initializeTables(n);
}

// Returns the first record with the tag, or an empty table. Record offsets count from the start of
// the image, not from the directory, which matters for faces inside a collection.
cmnOtf::Table cmnOtf::findTable(const char* tag) const {
  const size_t dirAt = size_t(m_directory - m_data);
  const uint32_t count = be16(m_directory + 4);
  // The number of whole 16-byte records that can follow the header, whatever the header claims. In
  // a 100-byte image with the directory at 0 that is 88 / 16 = 5.
  const size_t room = (m_size - dirAt - 12) / 16;
  for (uint32_t i = 0; i < count && i < room; ++i) {
    const uint8_t* rec = m_directory + 12 + 16 * size_t(i);
    if (std::memcmp(rec, tag, 4) != 0) continue;
    const uint32_t offset = be32(rec + 8), length = be32(rec + 12);
    // A record reaching beyond the image counts as a missing table.
    if (offset > m_size || m_size - offset < length) return {};
    return {m_data + offset, length};
  }
  return {};
}

// Order matters here: the map and the optional tables are located first, then their versions are
// checked. Any failure leaves by exception, so a constructed object has passed all of these
// checks.
void cmnOtf::initializeTables(const char16_t* n) {
  const size_t dirAt = size_t(m_directory - m_data);
  const uint32_t count = be16(m_directory + 4);
  const size_t room = (m_size - dirAt - 12) / 16;
  for (uint32_t i = 0; i < count && i < room; ++i) {
    const uint8_t* t = m_directory + 12 + 16 * size_t(i);
    // Tags must be printable ASCII. Space is allowed because short tags such as 'CFF ' are padded
    // with it.
    for (int k = 0; k < 4; ++k)
      if (t[k] < 32 || t[k] > 126)
        invalid(kTables, "%ls: [M2.39]: Invalid table tag: %02X%02X%02X%02X", n, uint32_t(t[0]), uint32_t(t[1]),
                uint32_t(t[2]), uint32_t(t[3]));
  }
  struct Required {
    const char* tag;
    Table* table;
    const char* message;
  };
  const Required required[] = {
      {"cmap", &m_cmap, "%ls: [M2.39]: Missing 'cmap' table."}, {"head", &m_head, "%ls: [M2.39]: Missing 'head' table."},
      {"hhea", &m_hhea, "%ls: [M2.39]: Missing 'hhea' table."}, {"hmtx", &m_hmtx, "%ls: [M2.39]: Missing 'hmtx' table."},
      {"maxp", &m_maxp, "%ls: [M2.39]: Missing 'maxp' table."}, {"name", &m_name, "%ls: [M2.39]: Missing 'name' table."},
  };
  for (const Required& r : required) {
    *r.table = findTable(r.tag);
    if (!*r.table) invalid(kTables, r.message, n);
  }
  // OS/2 is optional. Without it the symbol retry and the typographic metrics stay off, and
  // describe returns false.
  m_os2 = findTable("OS/2");
  m_post = findTable("post");
  if (!m_post) invalid(kTables, "%ls: [M2.39]: Missing 'post' table.", n);

  // Character map: the first candidate present wins.
  const uint32_t records = m_cmap.u16(2);
  // Candidates form the outer loop and the file's records the inner one, so preference decides and
  // not the order of the records in the font.
  for (const CmapChoice& c : kCmapOrder) {
    for (uint32_t i = 0; i < records && !m_map; ++i) {
      const size_t at = 4 + 8 * size_t(i);
      if (!m_cmap.has(at, 8)) break;
      if (m_cmap.u16(at) != c.platform || (c.encoding >= 0 && m_cmap.u16(at + 2) != uint32_t(c.encoding))) continue;
      const uint32_t offset = m_cmap.u32(at + 4);
      // A record pointing outside the table is skipped, which leaves later records and less
      // preferred candidates in play.
      if (offset >= m_cmap.length) continue;
      // The slice runs to the end of cmap and ignores the subtable's own length field, so bounds
      // checks on m_map are checks against the whole table.
      m_map = {m_cmap.p + offset, m_cmap.length - offset};
      m_platform = c.platform;
      // 11 is stored when the candidate accepts any encoding. That happens for platform 0, where
      // encodingName does not look at the encoding.
      m_encoding = c.encoding >= 0 ? uint8_t(c.encoding) : 11;
      m_codePage = c.codePage;
      m_symbol = c.platform == 3 && c.encoding == 0;
    }
    if (m_map) break;
  }

  if (m_os2) {
    // The lengths vouch for the fields read later: 68 bytes cover the first character index at 64,
    // and 78 bytes cover the typographic ascender and descender at 68 and 70.
    if (m_os2.length >= 68) m_flags |= flagFirstChar;
    if (m_os2.length >= 78) m_flags |= flagTypoMetrics;
  }
  if (m_flags & flagGlyf) {
    m_glyf = findTable("glyf");
    if (!m_glyf) invalid(kTables, "%ls: [M2.39]: Missing 'glyf' table.", n);
    m_loca = findTable("loca");
    if (!m_loca) invalid(kTables, "%ls: [M2.39]: Missing 'loca' table.", n);
    // Selects how glyphData reads loca: 4-byte offsets, or 2-byte words holding half the offset.
    m_longLoca = m_head.u16(50) != 0;
  } else {
    const Table cff = findTable("CFF ");
    if (!cff) invalid(kTables, "%ls: [M2.39]: Missing 'CFF' table.", n);
    m_cff = std::make_unique<cmnCFF>(cff.p, cff.length);
  }
  m_vhea = findTable("vhea");
  m_vmtx = findTable("vmtx");
  m_vorg = findTable("VORG");
  // A zero in the table leaves m_unitsPerEm as it was, since the em-relative queries divide by it.
  if (m_head.u16(18)) m_unitsPerEm = float(m_head.u16(18));

  if (m_flags & flagGlyf) {
    std::vector<std::u16string> names;
    findNames(names, 0, 3, 1, 0x0412, kAny);
    auto contains = [&](const char16_t* what) {
      for (const std::u16string& s : names)
        if (s.find(what) != std::u16string::npos) return true;
      return false;
    };
    if (!names.empty()) {
      if (contains(u"HanYang")) m_flags |= flagVendorFix;
    } else {
      findNames(names, 0, 3, 1, 0x0804, kAny);
      if (contains(u"ZHONGYI") || contains(u"Arphic Technology")) m_flags |= flagVendorFix;
    }
  }

  // Runs before the format check below, which is harmless because it acts on formats 4 and 12 and
  // leaves the map marked unsorted for others.
  checkMapOrder();
  if (m_cmap.u16(0) != 0) invalid(kTables, "%ls: [M2.39]: Invalid 'cmap' table; tableVersion: %04X", n, uint32_t(m_cmap.u16(0)));
  // A font with no acceptable map still loads; getGlyphID then gives glyph 0 for its codes. The
  // four formats let through are those that lookup handles.
  if (m_map) {
    const uint32_t format = m_map.u16(0);
    if (format != 0 && format != 2 && format != 4 && format != 12)
      invalid(kTables, "%ls: [M2.39]: Invalid cmap subtable; format: %04X", n, format);
  }
  auto version = [](const Table& t) { return std::pair<uint32_t, uint32_t>(t.u16(0), t.u16(2)); };
  auto [hMaj, hMin] = version(m_head);
  if (hMaj != 1 || hMin != 0) invalid(kTables, "%ls: [M2.39]: Invalid 'head' table; tableVersion: %04X.%04X", n, hMaj, hMin);
  auto [hhMaj, hhMin] = version(m_hhea);
  if (hhMaj != 1 || hhMin != 0) invalid(kTables, "%ls: [M2.39]: Invalid 'hhea' table; version: %04X.%04X", n, hhMaj, hhMin);
  auto [mMaj, mMin] = version(m_maxp);
  // Version 0.5 is written 0x0000.0x5000 and is the short form used with CFF outlines.
  if (!((mMaj == 1 && mMin == 0) || (mMaj == 0 && mMin == 0x5000)))
    invalid(kTables, "%ls: [M2.39]: Invalid 'maxp' table; tableVersion: %04X.%04X", n, mMaj, mMin);
  if (m_name.u16(0) != 0) invalid(kTables, "%ls: [M2.39]: Invalid 'name' table; format: %04X", n, uint32_t(m_name.u16(0)));
  if (m_os2 && m_os2.u16(0) > 4) invalid(kTables, "%ls: [M2.39]: Invalid 'OS/2' table; version: %04X", n, uint32_t(m_os2.u16(0)));
  auto [pMaj, pMin] = version(m_post);
  // Accepts 1.0, 2.0, 2.5 and 3.0; the minor word 0x5000 stands for .5 and is valid only with
  // major 2.
  if (!((pMin == 0 && pMaj >= 1 && pMaj <= 3) || (pMaj == 2 && pMin == 0x5000)))
    invalid(kTables, "%ls: [M2.39]: Invalid 'post' table; formatType: %04X.%04X", n, pMaj, pMin);
  if (m_vhea) {
    auto [vMaj, vMin] = version(m_vhea);
    if (!(vMaj == 1 && (vMin == 0 || vMin == 0x1000)))
      invalid(kTables, "%ls: [M2.39]: Invalid 'vhea' table; version: %04X.%04X", n, vMaj, vMin);
  }
  if (m_vorg) {
    auto [oMaj, oMin] = version(m_vorg);
    if (oMaj != 1 || oMin != 0) invalid(kTables, "%ls: [M2.39]: Invalid 'VORG' table; version: %04X.%04X", n, oMaj, oMin);
  }
}

// Binary search gives the linear scan's answer only when the segment or group ends ascend strictly and
// lie inside the subtable; checked once.
void cmnOtf::checkMapOrder() {
  m_sortedMap = false;
  m_wholeSegments = false;
  m_pages.clear();
  if (!m_map) return;
  const uint32_t format = m_map.u16(0);
  if (format == 4) {
    // The table stores twice the segment count.
    const uint32_t segCount = m_map.u16(6) / 2;
    if (!m_map.has(14, 2 * size_t(segCount))) return;
    // Equal ends also count as unsorted. The map then stays usable through the linear scan in
    // lookup.
    for (uint32_t i = 1; i < segCount; ++i)
      if (m_map.u16(14 + 2 * size_t(i)) <= m_map.u16(12 + 2 * size_t(i))) return;
    m_sortedMap = true;
    // Four 2-byte arrays plus one padding word after the ends must fit. For 3 segments that is 26
    // bytes from offset 14. If only the ends fit, lookup bisects them with bounded reads instead
    // of calling lookupSegments.
    m_wholeSegments = m_map.has(14, 8 * size_t(segCount) + 2);
    if (m_wholeSegments) indexPages(segCount, [this](uint32_t i) { return uint32_t(m_map.u16(14 + 2 * size_t(i))); });
  } else if (format == 12) {
    const uint32_t groups = m_map.u32(12);
    if (groups > (m_map.length - 16) / 12 || m_map.length < 16) return;
    for (uint32_t i = 1; i < groups; ++i)
      if (m_map.u32(16 + 12 * size_t(i) + 4) <= m_map.u32(16 + 12 * size_t(i - 1) + 4)) return;
    m_sortedMap = true;
    indexPages(groups, [this](uint32_t i) { return m_map.u32(16 + 12 * size_t(i) + 4); });
  }
}

// Stores for each high byte h the first entry whose end is at least h << 8, in one pass that
// relies on ascending ends. With ends 0x7E, 0x17F and 0xFFFF, m_pages[0] is 0, m_pages[1] is 1 and
// m_pages[2] is 2. Code 0x1F0 then searches from 1 with length 1, passes 0x17F and lands on entry
// 2.
template <class End>
void cmnOtf::indexPages(uint32_t count, End end) {
  m_pages.resize(257);
  uint32_t i = 0;
  for (uint32_t h = 0; h < 256; ++h) {
    while (i < count && end(i) < (h << 8)) ++i;
    m_pages[h] = i;
  }
  // The closing entry lets lookups read m_pages[h + 1] for h = 255 too.
  m_pages[256] = count;
}

uint16_t cmnOtf::glyphCount() const noexcept { return m_maxp.u16(4); }

// Sets found to false when the map has no range for the code, which is what allows the symbol
// retry in getGlyphID. A code inside a range that maps to glyph 0 still counts as found.
uint16_t cmnOtf::lookup(uint16_t code, bool& found) const {
  found = true;
  switch (m_map.u16(0)) {
    case 0:
      // Codes above 255 give glyph 0 with found left true, so they are not retried.
      return code > 255 ? 0 : (m_map.has(6 + size_t(code), 1) ? m_map.p[6 + code] : 0);
    case 2: {
      // High-byte mapping: subHeaderKeys[256] at 6, subHeaders (8 bytes each) after them.
      const uint32_t high = code >> 8, low = code & 0xFF;
      // A one-byte code needs key 0 (subheader 0); a two-byte code's lead byte needs a key of its own.
      const uint32_t key = m_map.u16(6 + 2 * size_t(high ? high : low)) / 8;
      if ((high == 0) != (key == 0)) {
        found = false;
        return 0;
      }
      const uint32_t byte = low;
      // The subheaders start at 518, after the 6-byte header and 256 two-byte keys. A stored key
      // is 8 times the subheader index, hence the division above.
      const size_t sh = 6 + 512 + 8 * size_t(key);
      if (!m_map.has(sh, 8)) return found = false, 0;
      const uint32_t first = m_map.u16(sh), entries = m_map.u16(sh + 2);
      const int16_t delta = m_map.i16(sh + 4);
      const uint32_t rangeOffset = m_map.u16(sh + 6);
      if (byte < first || byte >= first + entries) return found = false, 0;
      // The range offset counts from its own position, sh + 6. With sh = 526, a range offset of
      // 10, first 0x40 and byte 0x42, the glyph word is at 532 + 10 + 4 = 546.
      const size_t at = sh + 6 + rangeOffset + 2 * size_t(byte - first);
      const uint16_t g = m_map.u16(at);
      // The delta applies to nonzero entries only, so that a missing glyph stays 0; the sum wraps
      // modulo 65536.
      return g ? uint16_t(g + delta) : 0;
    }
    case 4: {
      if (m_wholeSegments) return lookupSegments(code, found);
      const uint32_t segCount = m_map.u16(6) / 2;
      uint32_t first = 0;
      if (m_sortedMap) {  // the first segment whose end is at or past the code, as the scan finds it
        uint32_t lo = 0, hi = segCount;
        while (lo < hi) {
          const uint32_t mid = lo + (hi - lo) / 2;
          if (m_map.u16(14 + 2 * size_t(mid)) < code) lo = mid + 1;
          else hi = mid;
        }
        first = lo;
      }
      for (uint32_t i = first; i < segCount; ++i) {
        const size_t endAt = 14 + 2 * size_t(i);
        if (!m_map.has(endAt, 2)) break;
        if (m_map.u16(endAt) < code) continue;
        // The extra 2 skips the padding word between ends and starts. With 3 segments and i = 1
        // the end is at 16, the start at 24, the delta at 30 and the range offset at 36.
        const size_t startAt = endAt + 2 + 2 * size_t(segCount);
        const uint16_t start = m_map.u16(startAt);
        // The first segment whose end reaches the code decides alone; a code before its start lies
        // in a gap, and later segments are not tried.
        if (code < start) break;
        const uint16_t delta = m_map.u16(startAt + 2 * size_t(segCount));
        const size_t rangeAt = startAt + 4 * size_t(segCount);
        const uint16_t rangeOffset = m_map.u16(rangeAt);
        // Addition modulo 65536 makes large deltas act as negative ones: 0x41 + 0xFFE3 = 0x10024,
        // which gives glyph 0x24.
        if (rangeOffset == 0) return uint16_t(code + delta);
        const uint16_t g = m_map.u16(rangeAt + rangeOffset + 2 * size_t(code - start));
        return g ? uint16_t(g + delta) : 0;
      }
      found = false;
      return 0;
    }
    case 12: {
      if (m_sortedMap) return lookupGroups(code, found);
      const uint32_t groups = m_map.u32(12);
      uint32_t first = 0;
      if (m_sortedMap) {
        uint32_t lo = 0, hi = groups;
        while (lo < hi) {
          const uint32_t mid = lo + (hi - lo) / 2;
          if (m_map.u32(16 + 12 * size_t(mid) + 4) < code) lo = mid + 1;
          else hi = mid;
        }
        first = lo;
      }
      for (uint32_t i = first; i < groups; ++i) {
        const size_t at = 16 + 12 * size_t(i);
        if (!m_map.has(at, 12)) break;
        if (m_map.u32(at + 4) < code) continue;
        const uint32_t start = m_map.u32(at);
        if (code >= start) return uint16_t(m_map.u32(at + 8) + (code - start));
        break;
      }
      found = false;
      return 0;
    }
    default:
      return 0;
  }
}

// Format 4 with ascending ends and its segment arrays checked once: the bisection reads the arrays
// directly; only the glyph index array, which a range offset may place anywhere, is read bounded.
uint16_t cmnOtf::lookupSegments(uint16_t code, bool& found) const noexcept {
  // Valid only while m_wholeSegments holds and m_pages is filled, because the array reads below
  // have no bounds checks.
  const uint8_t* ends = m_map.p + 14;
  const uint32_t segCount = m_map.u16(6) / 2;
  auto at = [](const uint8_t* p, uint32_t i) { return uint16_t(p[2 * i] << 8 | p[2 * i + 1]); };
  // The entry at m_pages[h + 1] has an end beyond every code of this page, so the search may leave
  // it out: if all entries before it are too low, lo stops exactly on it.
  uint32_t lo = m_pages[code >> 8], n = m_pages[(code >> 8) + 1] - lo;
  while (n > 0) {  // the first segment whose end is at or past the code
    const uint32_t half = n / 2;
    if (at(ends, lo + half) < code) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  found = false;
  // Happens when the code lies past the last segment's end.
  if (lo >= segCount) return 0;
  const uint8_t* starts = ends + 2 * size_t(segCount) + 2;
  const uint16_t start = at(starts, lo);
  if (code < start) return 0;
  // Set before the glyph is read, so a zero in the glyph index array does not trigger the symbol
  // retry.
  found = true;
  const uint16_t delta = at(starts + 2 * size_t(segCount), lo);
  const size_t rangeAt = 14 + 6 * size_t(segCount) + 2 + 2 * size_t(lo);
  const uint16_t rangeOffset = at(m_map.p + rangeAt, 0);
  if (rangeOffset == 0) return uint16_t(code + delta);
  const uint16_t g = m_map.u16(rangeAt + rangeOffset + 2 * size_t(code - start));
  return g ? uint16_t(g + delta) : 0;
}

// Format 12 with ascending ends: the order check found every group inside the subtable.
uint16_t cmnOtf::lookupGroups(uint16_t code, bool& found) const noexcept {
  // Each 12-byte group holds its first code at 0, its last code at 4 and the glyph of the first
  // code at 8.
  const uint8_t* groups = m_map.p + 16;
  auto at = [groups](uint32_t i, uint32_t field) {
    const uint8_t* p = groups + 12 * size_t(i) + field;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  const uint32_t count = m_map.u32(12);
  uint32_t lo = m_pages[code >> 8], n = m_pages[(code >> 8) + 1] - lo;
  while (n > 0) {  // the first group whose end is at or past the code
    const uint32_t half = n / 2;
    if (at(lo + half, 4) < code) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  // The count test must come first, since lo equals count when the code is past the last group and
  // reading that group would leave the array.
  found = lo < count && code >= at(lo, 0);
  // Glyphs run in step with the codes: a group starting at 0x4E00 with glyph 1200 gives 1205 for
  // 0x4E05.
  return found ? uint16_t(at(lo, 8) + (code - at(lo, 0))) : 0;
}

// Maps one UTF-16 unit to a glyph, or to 0 when the code page, the map or the font has nothing for
// it. The retry flag permits a single second attempt for symbol fonts.
uint16_t cmnOtf::getGlyphID(uint16_t code, bool retry) const {
  uint16_t c = code;
  if (m_codePage) {
    uint8_t bytes[3];
    const uint32_t n = palUnitToCodePage(m_codePage, char16_t(code), bytes);
    if (n == 0) return 0;
    // The lead byte goes into the high half, as format 2 expects: U+4E9C in code page 932 is the
    // bytes 88 9F and is looked up as 0x889F.
    c = n >= 2 ? uint16_t(bytes[0] << 8 | bytes[1]) : bytes[0];
  }
  if (!m_map) return 0;
  bool found = false;
  const uint16_t g = lookup(c, found);
  // Symbol fonts often place their characters in the private use area, so the code is shifted to
  // the font's first character: with 0xF020 there, 0x41 becomes 0x41 + 0xF020 - 32 = 0xF041.
  // Passing false ends the recursion after one step.
  if (!found && retry && m_symbol && (m_flags & flagFirstChar))
    return getGlyphID(uint16_t(code + m_os2.u16(64) - 32), false);
  return g;
}

// For glyf fonts an index within the glyph count is enough, even if the outline is empty; for CFF
// fonts the charstring must have some length.
bool cmnOtf::hasGlyph(uint16_t glyph) const {
  if (m_flags & flagGlyf) return glyph < glyphCount();
  if (m_cff) return m_cff->charStringLength(glyph) > 0;
  return true;
}

// Glyphs past the last full record share its advance. With 3 records, glyph 10 reads record 2 at
// byte 8. The zero test keeps metrics - 1 from wrapping.
uint16_t cmnOtf::hAdvance(uint16_t glyph) const {
  const uint32_t metrics = m_hhea.u16(34);
  if (metrics == 0) return 0;
  return m_hmtx.u16(4 * size_t(std::min<uint32_t>(glyph, metrics - 1)));
}

int32_t cmnOtf::getLeftSideBearing(uint16_t glyph) const {
  if (!m_hhea || !m_hmtx) return 0;
  const uint32_t metrics = m_hhea.u16(34);
  if (glyph < metrics) return m_hmtx.i16(4 * size_t(glyph) + 2);
  // After the 4-byte records come bare 2-byte bearings, so the position is 4 * metrics + 2 *
  // (glyph - metrics), here simplified. For 3 records and glyph 10 that is byte 26.
  return m_hmtx.i16(2 * (size_t(metrics) + glyph));
}

// The result is in font units, and rightToLeft negates horizontal advances only.
float cmnOtf::getGlyphAdvance(uint16_t glyph, bool vertical, bool rightToLeft) const {
  if (!vertical) {
    const float a = float(hAdvance(glyph));
    return rightToLeft ? -a : a;
  }
  if (m_vhea && m_vmtx) {
    const uint32_t metrics = m_vhea.u16(34);
    if (metrics) return float(m_vmtx.u16(4 * size_t(std::min<uint32_t>(glyph, metrics - 1))));
  }
  float descender = 0;
  const float origin = getVerticalOrigin(glyph, true, &descender);
  // Without vertical metrics the advance is the ascent plus the depth below the baseline: 880 and
  // -120 give 1000.
  return origin + std::fabs(descender);
}

float cmnOtf::getGlyphWidth(uint16_t glyph, bool vertical, bool rightToLeft) const {
  return getGlyphAdvance(glyph, vertical, rightToLeft) / m_unitsPerEm;
}

void cmnOtf::getFontBox(float box[4]) const {
  if (!m_head) {
    box[0] = box[1] = -FLT_MAX;
    box[2] = box[3] = FLT_MAX;
    return;
  }
  // The order is left, top, right, bottom with y pointing up, so the table's yMax at 42 is read
  // before its yMin at 38.
  box[0] = float(m_head.i16(36)) / m_unitsPerEm;
  box[1] = float(m_head.i16(42)) / m_unitsPerEm;
  box[2] = float(m_head.i16(40)) / m_unitsPerEm;
  box[3] = float(m_head.i16(38)) / m_unitsPerEm;
}

// Gives the glyf data from the glyph's offset to the end of the table, so the slice's length is
// not the glyph's own length. An index past the glyph count throws, and that reaches callers of
// getGlyphBox and getVerticalOrigin.
cmnOtf::Table cmnOtf::glyphData(uint16_t glyph) const {
  if (glyph >= glyphCount()) throw std::out_of_range("glyph index past numGlyphs");
  // A short loca word of 150 means byte offset 300.
  const uint32_t offset = m_longLoca ? m_loca.u32(4 * size_t(glyph)) : uint32_t(m_loca.u16(2 * size_t(glyph))) * 2;
  if (offset >= m_glyf.length) return {};
  return {m_glyf.p + offset, m_glyf.length - offset};
}

void cmnOtf::getGlyphBox(uint16_t glyph, float box[4]) const {
  if (!(m_flags & flagGlyf) || !m_glyf) return getFontBox(box);
  const Table g = glyphData(glyph);
  // A contour count of -1 marks a composite glyph, for which the font's box is returned instead.
  if (!g.has(0, 10) || g.i16(0) == -1) return getFontBox(box);
  const int32_t xMin = g.i16(2), yMin = g.i16(4), xMax = g.i16(6), yMax = g.i16(8);
  float left = float(xMin), right = float(xMax);
  // When bit 1 of the head flags is clear, the outline's xMin need not equal its left side
  // bearing. The box is then moved to the bearing with its width kept: 50 to 550 with a bearing of
  // 30 becomes 30 to 530.
  if (!(m_head.u16(16) & 0x2)) {
    left = float(getLeftSideBearing(glyph));
    right = left + float(xMax - xMin);
  }
  box[0] = left / m_unitsPerEm;
  box[1] = float(yMax) / m_unitsPerEm;
  box[2] = right / m_unitsPerEm;
  box[3] = float(yMin) / m_unitsPerEm;
}

// Returns the vertical origin's y in font units from the first source available: VORG for CFF
// fonts, then vertical metrics, then the ascender. The descender is filled in before that choice
// and may be null if unwanted.
float cmnOtf::getVerticalOrigin(uint16_t glyph, bool vertical, float* descender) const {
  if (!vertical) {
    if (descender) *descender = 0;
    return 0;
  }
  const bool typo = (m_flags & flagTypoMetrics) != 0;
  if (descender) *descender = float(typo ? m_os2.i16(70) : m_hhea.i16(6));
  if (!(m_flags & flagGlyf) && m_vorg) {
    const uint32_t count = m_vorg.u16(6);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = 8 + 4 * size_t(i);
      if (!m_vorg.has(at, 4)) break;
      if (m_vorg.u16(at) == glyph) return float(m_vorg.i16(at + 2));
    }
    // Glyphs that VORG does not list take the table's default origin.
    return float(m_vorg.i16(4));
  }
  if (m_vhea && m_vmtx) {
    const uint32_t metrics = m_vhea.u16(34);
    const int32_t tsb = glyph < metrics ? m_vmtx.i16(4 * size_t(glyph) + 2) : m_vmtx.i16(2 * (size_t(metrics) + glyph));
    if (m_flags & flagGlyf) {
      const Table g = glyphData(glyph);
      // The top side bearing is the gap between origin and outline top, so adding yMax gives the
      // origin: 60 + 820 = 880.
      return float(tsb + (g.has(0, 10) ? g.i16(8) : 0));
    }
    return float(tsb + (m_cff ? m_cff->getYMax(glyph) : 0));
  }
  return float(typo ? m_os2.i16(68) : m_hhea.i16(4));
}

// Sideways glyphs are centred on the vertical line by half their advance, and this takes
// precedence over rightToLeft.
float cmnOtf::getGlyphOriginX(uint16_t glyph, bool sideways, bool rightToLeft) const {
  if (sideways) return float(hAdvance(glyph)) / 2;
  if (rightToLeft) return -float(hAdvance(glyph));
  return 0;
}

void cmnOtf::getGlyphOrigin(uint16_t glyph, bool sideways, bool rightToLeft, float origin[2]) const {
  origin[0] = getGlyphOriginX(glyph, sideways, rightToLeft) / m_unitsPerEm;
  origin[1] = getVerticalOrigin(glyph, sideways, nullptr) / m_unitsPerEm;
}

// Returns how many leading codes fit, or the index of the last whitespace that fitted when
// breakAtSpace is set and the text overflows. With five codes of width 5, a space at index 2 and
// width 22, the result is 4, or 2 with breakAtSpace. If no whitespace fitted, that second form
// returns 0.
uint32_t cmnOtf::fitText(const char16_t* codes, uint32_t count, float width, float emSize, bool breakAtSpace) const {
  float sum = 0;
  uint32_t breakAt = 0;
  uint32_t i = 0;
  for (; i < count; ++i) {
    sum += float(hAdvance(getGlyphID(codes[i], true))) / m_unitsPerEm * emSize;
    // The sum must stay below the width, so text that exactly fills it loses its last code.
    if (!(sum < width)) break;
    if (codes[i] == 9 || codes[i] == 10 || codes[i] == 13 || codes[i] == 32) breakAt = i;
  }
  return breakAtSpace && i < count ? breakAt : i;
}

// Appends matching names without clearing the list, and returns true even when nothing matched, so
// callers test the list. kAny disables a filter.
bool cmnOtf::findNames(std::vector<std::u16string>& list, uint32_t nameID, uint32_t platformID, uint32_t encodingID,
                       uint32_t languageID, uint32_t length) const {
  const uint32_t count = m_name.u16(2);
  const uint32_t strings = m_name.u16(4);
  auto matches = [](uint32_t wanted, uint32_t value) { return wanted == kAny || wanted == value; };
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 6 + 12 * size_t(i);
    if (!m_name.has(at, 12)) break;
    const uint32_t len = m_name.u16(at + 8);
    if (!matches(platformID, m_name.u16(at)) || !matches(encodingID, m_name.u16(at + 2)) ||
        !matches(languageID, m_name.u16(at + 4)) || !matches(nameID, m_name.u16(at + 6)) || !matches(length, len))
      continue;
    // String offsets count from the table's string area, whose own position is the header word at
    // 4.
    const size_t start = size_t(strings) + m_name.u16(at + 10);
    if (!m_name.has(start, len)) continue;  // a string outside the table is not read
    std::u16string s;
    // Strings are read as big-endian 16-bit units; an odd last byte is dropped and a zero unit
    // ends the string.
    for (size_t k = 0; k + 1 < len; k += 2) {
      const char16_t unit = char16_t(be16(m_name.p + start + k));
      if (unit == 0) break;
      s.push_back(unit);
    }
    list.push_back(std::move(s));
  }
  return true;
}

const char* cmnOtf::encodingName(uint32_t platform, uint32_t encoding) noexcept {
  if (platform == 1) return "macintosh";
  if (platform == 0 || platform == 2) return "unknown-8bit";
  if (platform > 3) return "";
  switch (encoding) {
    case 0: return "adobe-symbol-encoding";
    case 1: return "utf-16";
    case 2: return "shift-jis";
    case 3: return "gb2312";
    case 4: return "big5";
    case 5: return "euc-kr";
    case 6: return "iso-2022-kr";
    case 10: return "iso-10646-ucs-4";
    default: return "unknown-8bit";
  }
}

// Needs a US English family name (name 1, language 1033) and an OS/2 table; otherwise it returns
// false with the description untouched.
bool cmnOtf::describe(cfgDevFont& description) const {
  std::vector<std::u16string> families;
  findNames(families, 1, kAny, kAny, 1033, kAny);
  if (families.empty() || !m_os2 || m_os2.length == 0) return false;
  description.faceName = families[0];
  // The character set reported is that of the map chosen in initializeTables, not a list of all
  // the font's maps.
  const char* encoding = encodingName(m_platform, m_encoding);
  description.charSet.assign(encoding, encoding + std::strlen(encoding));
  const uint32_t selection = m_os2.u16(62);
  // In the selection word bit 5 is bold and bit 0 italic, so 0x21 sets both.
  description.bold = (selection >> 5) & 1;
  description.italic = selection & 1;
  return true;
}
