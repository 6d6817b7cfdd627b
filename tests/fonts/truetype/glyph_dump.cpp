// Prints the engine's bitmaps of every glyph of one face at one size in ft_mono's line format, for the
// contact sheet (contact_sheet.py) that shows them beside FreeType's; or the glyphs' quadratic
// outlines in ft_outline_mono's input format, so FreeType's rasterizer can draw the same outlines.
// usage: glyph_dump FONT PPEM [FIRST COUNT [OPTIONS]]
//   OPTIONS: letters; "o" outlines instead of bitmaps ("ol" as lines), "u" unhinted, "n" no dropout control
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "fonts/engine/engine.h"
#include "fonts/engine/outline_out.h"
#include "fonts/truetype/tt_glyph.h"

namespace {

// The outline glyph as contours of points with on-curve flags (26.6, from the glyph origin); the
// closing point that repeats a contour's start is left out.
void printOutline(long g, const pelmGlyph* glyph) {
  const bool empty = !glyph || glyph->outline.dataSize < 8;
  const uint16_t n = empty ? 0 : pelmOutlineContourCount(glyph);
  std::printf("%ld %u\n", g, n);
  if (empty) return;
  const pelmOutlineContour* c = pelmOutlineContours(glyph);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(c);
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* kinds = base + c[i].segmentOffset;
    const int32_t* pts = reinterpret_cast<const int32_t*>(base + c[i].pointOffset);
    std::vector<int32_t> xy;
    std::vector<int> on;
    for (uint32_t s = 0; s < c[i].segmentCount; ++s) {
      const int np = kinds[s] == pelmSegCubic ? 3 : kinds[s] == pelmSegQuad ? 2 : 1;
      for (int k = 0; k < np; ++k) {
        xy.push_back(pts[2 * k]);
        xy.push_back(pts[2 * k + 1]);
        on.push_back(k == np - 1);
      }
      pts += 2 * np;
    }
    size_t count = on.size();
    if (count > 1 && on[count - 1] && xy[2 * count - 2] == xy[0] && xy[2 * count - 1] == xy[1]) --count;
    std::printf("%zu", count);
    for (size_t k = 0; k < count; ++k) std::printf(" %d %d %d", xy[2 * k], xy[2 * k + 1], on[k]);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) return 3;
  const char* options = argc > 5 ? argv[5] : "";
  const bool outline = std::strchr(options, 'o') != nullptr;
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
  // Outlines as quadratic segments, or with "l" flattened into lines as the scan converter sees them.
  fc.formatWord = outline ? (std::strchr(options, 'l') ? 0x2851 : 0x2852) : 0x2850;
  if (std::strchr(options, 'u')) fc.modeFlags |= pelmModeNoHinting;
  fc.fontData = data.data();
  fc.fontDataLength = static_cast<uint32_t>(data.size());
  if (pelmFontSelect(ctx.get(), &fc)) return 3;
  const long first = argc > 4 ? atol(argv[3]) : 0, count = argc > 4 ? atol(argv[4]) : 65535;
  if (std::strchr(options, 'n')) {
    // Dropout control off: the transform is set up by the first glyph and kept while the font context
    // stays; the switch is cleared after it and the strike emptied.
    pelmGlyph* glyph = nullptr;
    (void)pelmMakeGlyph(ctx.get(), static_cast<uint32_t>(first), &glyph, 0);
    ctx->xf.dropoutControl = 0;
    pelmCachePurge(ctx.get(), 1);
    if (pelmFontSelect(ctx.get(), &fc)) return 3;
  }
  for (long g = first; g < first + count; ++g) {
    pelmGlyph* glyph = nullptr;
    const uint16_t rc = pelmMakeGlyph(ctx.get(), static_cast<uint32_t>(g), &glyph, 0);
    if (rc == 69 || rc == 3005) break;  // past the last glyph
    const int err = rc == 0 || rc == 607 ? 0 : rc;
    if (outline) {
      printOutline(g, err ? nullptr : glyph);
      continue;
    }
    const pelmGlyphBitmap b = glyph && !err ? glyph->bitmap : pelmGlyphBitmap{};
    // The rounded advance (whole pixels x 16), or where a row leaves it 0 (CFF outlines) the 16.16 one.
    const long advance = b.advanceRounded ? static_cast<long>(b.advanceRounded) * 4 : static_cast<long>(b.advanceX / 1024);
    std::printf("%ld %d %ld %d %d %d %d ", g, err, advance, b.originX / 16,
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
