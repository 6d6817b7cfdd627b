// Type 2 charstrings against a fixed CFF font whose glyph and subroutines are the input: stack limits,
// subroutine depth, hint masks, flex, the arithmetic operators and division, the accented endchar.
// Input: one option byte (as fuzz_cff_fonts), one byte k (subroutines, at most 16), then k subroutines
// each after a one-byte length, then the glyph's charstring.
#include <cstdint>
#include <vector>

#include "fuzz/cff_glyphs.h"
#include "fuzz/cff_skeleton.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  const size_t k = data[1] & 15;
  size_t at = 2;
  std::vector<std::vector<uint8_t>> subrs;
  for (size_t i = 0; i < k && at < size; ++i) {
    const size_t n = data[at++];
    const size_t take = n < size - at ? n : size - at;
    subrs.emplace_back(data + at, data + at + take);
    at += take;
  }
  std::vector<uint8_t> glyph(data + at, data + size);
  if (glyph.empty()) glyph.push_back(14);
  const std::vector<uint8_t> font = cffskel::openType(cffskel::cff({glyph}, subrs));
  cffglyphs::run(font, options, 1, 1);
  return 0;
}
