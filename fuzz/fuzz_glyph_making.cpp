// Glyph making of mutated fonts: pelmMakeGlyph for the font's first glyphs as bitmaps and outlines,
// emboldened or not, under four matrices, with the contour-direction pass on or off, never reads
// outside the font nor leaves the engine's pools unbalanced. Seeds: DejaVu cuts, fonts with embedded
// bitmaps, stroke fonts (packed and not: at 12 and 40 pixels their glyphs are drawn by the pen) and a font
// with vertical metrics; every input is made horizontally, then vertically. Input: one option byte
// (bits 0-1 the matrix: upright, 30-degree turn, mirror with shear, quarter turn; bit 2 bold; bit 3
// the direction pass; bit 4 outline output, bit 6 cubic instead of lines; bit 5 40 pixels instead of
// 12; bit 7 dropout control forced), then the font.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fonts/engine/engine.h"
#include "fuzz/engine_setup.h"

namespace {

// y-up matrices in 16.16.
constexpr int32_t kMatrices[4][4] = {{0x10000, 0, 0, 0x10000},
                                     {56756, 32768, -32768, 56756},
                                     {-0x10000, 0, 12000, 0x10000},
                                     {0, 0x10000, -0x10000, 0}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  std::vector<uint8_t> font(data + 1, data + size);  // exactly the font: ASan sees any overrun
  auto ctx = std::make_unique<pelmContext>();
  const uint16_t words[2] = {4, 0xFFFF};
  if (pelmInit(ctx.get()) || pelmConfigure(ctx.get(), words) || pelmOpen(ctx.get())) abort();
  pelmFontContext fc;
  enginefuzz::fontContext(fc, font, kMatrices[options & 3], (options & 0x20) ? 40 : 12);
  const uint16_t kind = (options & 0x10) ? ((options & 0x40) ? 3 : 1) : 0;
  fc.formatWord = static_cast<uint16_t>(pelmFormatTt | 0x0800 | 0x0040 | pelmFormatCrossings | kind);
  fc.emboldenAmount = (options & 0x04) ? 328 : 0;
  fc.modeFlags = ((options & 0x08) ? 0x1000u : 0u) | ((options & 0x80) ? pelmModeDropout : 0u);
  if (pelmFontSelect(ctx.get(), &fc) == 0) {
    for (uint32_t g = 0; g < 48; ++g) {
      pelmGlyph* glyph = nullptr;
      (void)pelmMakeGlyph(ctx.get(), g, &glyph, 0);
    }
  }
  // The same glyphs set vertically: full-width ones turn and move by their vertical origin ('vmtx'
  // and the glyph's header).
  fc.modeFlags |= pelmModeVertical;
  if (pelmFontSelect(ctx.get(), &fc) == 0) {
    for (uint32_t g = 0; g < 48; ++g) {
      pelmGlyph* glyph = nullptr;
      (void)pelmMakeGlyph(ctx.get(), g, &glyph, 0);
    }
  }
  enginefuzz::closeBalanced(ctx.get());
  return 0;
}
