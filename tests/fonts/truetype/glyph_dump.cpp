// Prints the engine's bitmaps of every glyph of one face at one size in ft_mono's line format, for the
// contact sheet (contact_sheet.py) that shows them beside FreeType's.
// usage: glyph_dump FONT PPEM [FIRST COUNT]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "fonts/engine/engine.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) return 3;
  auto ctx = std::make_unique<pelmContext>();
  const uint16_t words[2] = {4, 0xFFFF};
  if (pelmInit(ctx.get()) || pelmConfigure(ctx.get(), words) || pelmOpen(ctx.get())) return 2;
  pelmFontContext fc;
  pelmFontContextClear(&fc);
  fc.scaleMode = 2;
  fc.matrixXX = fc.matrixYY = 256;
  fc.matrixShift = fc.sizeShift = 8;
  fc.sizeX = fc.sizeY = atoi(argv[2]) * 256;
  fc.ttScaleFactor = fc.scaleFactor2 = 0x10000;
  fc.symbolSet = 0xFF11;
  fc.formatWord = 0x2850;
  fc.fontData = data.data();
  fc.fontDataLength = static_cast<uint32_t>(data.size());
  if (pelmFontSelect(ctx.get(), &fc)) return 3;
  const long first = argc > 4 ? atol(argv[3]) : 0, count = argc > 4 ? atol(argv[4]) : 65535;
  for (long g = first; g < first + count; ++g) {
    pelmGlyph* glyph = nullptr;
    const uint16_t rc = pelmMakeGlyph(ctx.get(), static_cast<uint32_t>(g), &glyph, 0);
    if (rc == 69 || rc == 3005) break;  // past the last glyph
    const int err = rc == 0 || rc == 607 ? 0 : rc;
    const pelmGlyphBitmap b = glyph && !err ? glyph->bitmap : pelmGlyphBitmap{};
    std::printf("%ld %d %ld %d %d %d %d ", g, err, static_cast<long>(b.advanceRounded) * 4, b.originX / 16,
                b.originY / 16, b.width, b.rows);
    if (err || b.rows == 0 || b.width == 0) std::printf("-");
    for (int r = 0; !err && r < b.rows && b.width; ++r) {
      for (int k = 0; k < (b.width + 7) / 8; ++k) std::printf("%02x", glyph->data()[r * b.rowBytes + k]);
      if (r + 1 < b.rows) std::putchar('/');
    }
    std::printf("\n");
  }
  pelmCachePurge(ctx.get(), 3);
  pelmClose(ctx.get());
  return 0;
}
