// cmnCFF: the 'CFF ' table of a PostScript-outline OpenType font: its INDEX structures and DICTs, whether
// a glyph has a charstring, and the maximum y of a glyph's outline from its Type 2 charstring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

// A view of one INDEX; every object lies inside the table or the view is invalid.
struct cmnCFFIndex_t {
  const uint8_t* start = nullptr;
  uint32_t count = 0;
  uint8_t offSize = 0;
  bool valid = false;
  const uint8_t* end = nullptr;  // just past the INDEX

  // Builds the view at `at` inside [table, table + length).
  static cmnCFFIndex_t at(const uint8_t* table, size_t length, size_t offset) noexcept;
  // Object i and its length; null (length 0) outside the INDEX.
  const uint8_t* entry(uint32_t i, uint32_t& length) const noexcept;
};

// A view of one DICT.
struct cmnCFFDict_t {
  static constexpr uint32_t kMaxOperands = 48;
  const uint8_t* start = nullptr;
  uint32_t length = 0;
  const uint8_t* operands[kMaxOperands] = {};
  uint32_t count = 0;

  // The first occurrence of the operator (12 x with a second byte); its operand positions in `operands`.
  bool find(uint8_t op, uint8_t second = 0);
};

class cmnCFF {
 public:
  // Throws cmnException (source "cmnCFF::cmnCFF") when a structure the reader needs is missing.
  cmnCFF(const uint8_t* data, size_t length);

  uint32_t charStringLength(uint16_t glyph) const noexcept;
  // Maximum y of the glyph's outline in font units, 0 or more; cached per glyph.
  int32_t getYMax(uint16_t glyph) const;

  bool cidKeyed() const noexcept { return m_cid; }
  uint32_t globalBias() const noexcept { return m_globalBias; }
  uint32_t localBias() const noexcept { return m_localBias; }
  int32_t defaultWidthX() const noexcept { return m_defaultWidthX; }
  int32_t nominalWidthX() const noexcept { return m_nominalWidthX; }
  uint32_t walks() const noexcept { return m_walks; }  // charstrings walked so far

  static uint32_t subrBias(uint32_t count) noexcept;
  // Integer operand of a DICT or charstring position (16.16 floored); 0 for other bytes.
  static int32_t operandValue(const uint8_t* p, const uint8_t* end) noexcept;
  static double readReal(const uint8_t* p, const uint8_t* end) noexcept;
  // Appends the shortest Type 2 integer encoding; false (nothing written) outside 16 bits.
  static bool encodeInteger(uint8_t* out, uint32_t& length, int32_t v) noexcept;

 private:
  struct Walk;
  // The Local Subrs of a CID-keyed font's Font DICT, with their bias.
  struct FontDictSubrs {
    cmnCFFIndex_t subrs;
    uint32_t bias = 0;
  };
  // Local Subrs of the Private DICT at [offset, offset + size), when it has a usable Subrs operator.
  cmnCFFIndex_t privateSubrs(int32_t size, int32_t offset) const noexcept;
  void readFontDicts(cmnCFFDict_t& top, const uint8_t* topEnd) noexcept;
  // The Local Subrs a glyph's charstring calls into, with their bias.
  const cmnCFFIndex_t& localSubrsOf(uint16_t glyph, uint32_t& bias) const noexcept;

  const uint8_t* m_data;
  size_t m_size;
  cmnCFFIndex_t m_strings, m_globalSubrs, m_localSubrs, m_charStrings;
  bool m_cid = false;
  bool m_type2 = true;
  uint32_t m_globalBias = 0;
  uint32_t m_localBias = 0;
  int32_t m_defaultWidthX = 0;
  int32_t m_nominalWidthX = 0;
  // CID-keyed fonts: Local Subrs per Font DICT, and FDSelect (format 0 or 3; null when absent or unusable).
  std::vector<FontDictSubrs> m_fontDicts;
  const uint8_t* m_fdSelect = nullptr;
  size_t m_fdSelectLength = 0;
  mutable std::unordered_map<uint16_t, int32_t> m_yMax;
  mutable uint32_t m_walks = 0;
};
