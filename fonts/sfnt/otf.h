// cmnOtf: a read-only view of one OpenType/TrueType face in memory. It validates the face against the
// rules for embedded fonts, picks one character map and answers glyph, metric and name questions. Table
// pointers point into the caller's image, which must outlive the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class cfgDevFont;
class cmnCFF;
class cmnStreamMem;

class cmnOtf {
 public:
  static constexpr uint32_t kAny = 0x1111;  // findNames: matches any value
  enum : uint32_t { flagTypoMetrics = 0x1, flagFirstChar = 0x2, flagGlyf = 0x4, flagVendorFix = 0x8 };

  // The whole font file in a memory stream. Every validation failure is reported (category 9, code 1,
  // severity 2) and so throws.
  cmnOtf(const char16_t* name, cmnStreamMem* stream, uint32_t face);
  // An image already in memory; `directory`, when given, is the offset table to use.
  cmnOtf(const char16_t* name, const uint8_t* data, size_t length, const uint8_t* directory, uint32_t face);
  ~cmnOtf();
  cmnOtf(const cmnOtf&) = delete;
  cmnOtf& operator=(const cmnOtf&) = delete;

  uint16_t getGlyphID(uint16_t code, bool retry = true) const;
  bool hasGlyph(uint16_t glyph) const;
  // {left, top, right, bottom} in em units, y up. Throws for a glyph index past numGlyphs (glyf fonts).
  void getGlyphBox(uint16_t glyph, float box[4]) const;
  float getGlyphAdvance(uint16_t glyph, bool vertical, bool rightToLeft) const;  // font units
  float getGlyphWidth(uint16_t glyph, bool vertical, bool rightToLeft) const;    // em units
  void getGlyphOrigin(uint16_t glyph, bool sideways, bool rightToLeft, float origin[2]) const;
  uint32_t fitText(const char16_t* codes, uint32_t count, float width, float emSize, bool breakAtSpace) const;
  // Appends the matching name strings (UTF-16, cut at the first zero unit) in record order.
  bool findNames(std::vector<std::u16string>& list, uint32_t nameID, uint32_t platformID, uint32_t encodingID,
                 uint32_t languageID, uint32_t length) const;
  // Family name, encoding name, bold and italic; false without a family name or an OS/2 table.
  bool describe(cfgDevFont& description) const;

  uint32_t flags() const noexcept { return m_flags; }
  uint16_t faceIndex() const noexcept { return m_face; }
  float unitsPerEm() const noexcept { return m_unitsPerEm; }
  uint32_t codePage() const noexcept { return m_codePage; }
  uint8_t cmapPlatform() const noexcept { return m_platform; }
  uint8_t cmapEncoding() const noexcept { return m_encoding; }
  bool symbol() const noexcept { return m_symbol; }
  uint16_t glyphCount() const noexcept;
  const cmnCFF* cff() const noexcept { return m_cff.get(); }
  static const char* encodingName(uint32_t platform, uint32_t encoding) noexcept;

 private:
  struct Table {
    const uint8_t* p = nullptr;
    uint32_t length = 0;
    explicit operator bool() const noexcept { return p != nullptr; }
    uint16_t u16(size_t at) const noexcept {  // 0 outside the table
      return has(at, 2) ? uint16_t(p[at] << 8 | p[at + 1]) : 0;
    }
    int16_t i16(size_t at) const noexcept { return int16_t(u16(at)); }
    uint32_t u32(size_t at) const noexcept {
      return has(at, 4) ? uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3] : 0;
    }
    bool has(size_t at, size_t n) const noexcept { return at <= length && length - at >= n; }
  };

  void initializeObject(const char16_t* name, const uint8_t* directory, uint32_t face);
  void initializeTables(const char16_t* name);
  bool selectFace(uint32_t face);
  Table findTable(const char* tag) const;
  uint16_t lookup(uint16_t code, bool& found) const;
  uint16_t lookupSegments(uint16_t code, bool& found) const noexcept;
  uint16_t lookupGroups(uint16_t code, bool& found) const noexcept;
  void getFontBox(float box[4]) const;
  int32_t getLeftSideBearing(uint16_t glyph) const;
  float getVerticalOrigin(uint16_t glyph, bool vertical, float* descender) const;
  float getGlyphOriginX(uint16_t glyph, bool sideways, bool rightToLeft) const;
  uint16_t hAdvance(uint16_t glyph) const;
  void checkMapOrder();
  template <class End>
  void indexPages(uint32_t count, End end);
  Table glyphData(uint16_t glyph) const;

  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  const uint8_t* m_directory = nullptr;
  uint16_t m_face = 0;
  uint32_t m_flags = 0;
  float m_unitsPerEm = 2048.0f;
  uint32_t m_codePage = 0;
  Table m_cmap, m_head, m_hhea, m_hmtx, m_maxp, m_name, m_os2, m_post;
  Table m_map;  // the chosen subtable, bounded by the cmap table
  uint8_t m_platform = 0;
  uint8_t m_encoding = 11;
  Table m_loca;
  bool m_longLoca = false;
  bool m_symbol = false;
  bool m_sortedMap = false;  // format 4 or 12 ends ascend: lookups may bisect
  bool m_wholeSegments = false;  // format 4, sorted, and its four segment arrays lie inside the subtable
  // Sorted format 4 or 12: for each high byte h, the first segment or group ending at or past h << 8
  // (entry 256: the count), so a lookup bisects only the segments of its code's 256-code page.
  std::vector<uint32_t> m_pages;
  Table m_glyf;
  std::unique_ptr<cmnCFF> m_cff;
  Table m_vhea, m_vmtx, m_vorg;
};
