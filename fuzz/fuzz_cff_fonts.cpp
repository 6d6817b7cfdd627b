// The engine's CFF reader over mutated CFF tables inside a skeleton OpenType font: the font opened
// through the engine's font lookup, glyphs selected, built by the Type 2 interpreter and emitted, under
// four matrices; no read outside the font, every pool balanced. Input: one option byte (bits 0-1 the
// matrix, bit 2 48 pixels instead of 11, bit 3 lines instead of cubics, bit 4 crossing lists, bits 5
// and 6 a design vector), then the CFF table. Seeds: the CFF tables of fontBuilder test fonts, a cut of
// a URW font and the hand-made multiple master fonts (Type 2 and Type 1 charstrings).
#include <cstdint>
#include <vector>

#include "fuzz/cff_glyphs.h"
#include "fuzz/cff_skeleton.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<uint8_t> table(data + 1, data + size);
  const std::vector<uint8_t> font = cffskel::openType(table);
  // Exactly the font: ASan sees any overrun.
  cffglyphs::run(font, data[0], 0, 24);
  return 0;
}
