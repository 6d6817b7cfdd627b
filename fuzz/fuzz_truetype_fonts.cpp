// TrueType fonts in the engine: opening any bytes as a font (collections too), then selecting glyphs by
// code and by index with their horizontal and vertical metrics, never reads outside the font. Seeds:
// DejaVu cuts, synthesized and stroke fonts. Input: one option byte (bits 0-3 the symbol set from a
// table, bit 4 vertical mode, bit 5 vertical substitution, bit 6 face 1, bit 7 the alternate retry),
// then the font.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fonts/engine/abort.h"
#include "fonts/engine/engine.h"
#include "fonts/engine/font_list.h"
#include "fonts/truetype/tt_font.h"

namespace {

constexpr uint16_t kSymbolSets[16] = {0xFF11, 0xFF12, 0xFF13, 0xFFF2, 0xFFF3, 0xFFF4, 0xFFF9, 0xFFFB,
                                      0xFFFE, 0xFFFC, 0xFF00, 0x8000, 0x8100, 0xFF13, 0xFF11, 0xFFFC};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  std::vector<uint8_t> font(data + 1, data + size);  // exactly the font: ASan sees any overrun
  auto ctx = std::make_unique<pelmContext>();
  pelmInit(ctx.get());
  if (pelmOpen(ctx.get()) != 0) abort();
  pelmFontContext fc;
  pelmFontContextClear(&fc);
  fc.scaleMode = 2;
  fc.matrixXX = fc.matrixYY = 256;
  fc.sizeX = fc.sizeY = 12 * 256;
  fc.matrixShift = fc.sizeShift = 8;
  fc.ttScaleFactor = 0x10000;
  fc.symbolSet = kSymbolSets[options & 15];
  fc.cmapPlatform = (options & 1) ? 3 : 1;
  fc.cmapEncoding = (options & 2) ? 10 : (options & 1);
  fc.formatWord = pelmFormatTt | 0x0800 | 3;
  fc.fontData = font.empty() ? nullptr : font.data();
  fc.fontDataLength = static_cast<uint32_t>(font.size());
  fc.modeFlags = ((options & 0x10) ? pelmModeVertical : 0) | ((options & 0x20) ? pelmModeVertSubst : 0) |
                 ((options & 0x80) ? pelmModeAltRetry : 0);
  fc.faceIndex = (options & 0x40) ? 1 : 0;
  const int32_t before = ctx->pools.left[1];
  pelmFont* f = nullptr;
  if (pelmFontSelect(ctx.get(), &fc) == 0) {
    pelmFontKeySet(ctx.get(), &ctx->fontContext);
    if (pelmFontLookup(ctx.get(), &f) == 0) {
      const uint16_t glyphs = pelmTtBe16(pelmTtState(f)->input->key->maxp + 4);
      const uint32_t codes[] = {0, 1, 0x20, 0x41, 0xFF, 0x100, 0x3042, 0x4E00, 0x8140, 0xA440, 0xFFFE, 0xFFFF, 0x1F600};
      for (uint32_t code : codes) {
        (void)pelmTtGlyphSelect(ctx.get(), f, code);
        (void)pelmTtHMetricsEntry(ctx.get(), f);
        (void)pelmTtVMetricsEntry(ctx.get(), f);
      }
      // By index, every glyph up to a bound, and one past the last.
      ctx->fontContext.symbolSet = 0xFF11;
      for (uint32_t g = 0; g <= glyphs && g < 512; ++g) {
        (void)pelmTtGlyphSelect(ctx.get(), f, g);
        (void)pelmTtHMetricsEntry(ctx.get(), f);
        (void)pelmTtVMetricsEntry(ctx.get(), f);
      }
      (void)pelmTtGlyphSelect(ctx.get(), f, glyphs);
      // The stroke fonts' list of glyphs drawn as outlines (3013 without the table).
      for (uint32_t g = 0; g < 8; ++g)
        (void)pelmGuarded([&]() -> uint16_t { return pelmNstkContains(ctx.get(), pelmTtState(f)->input->key, static_cast<uint16_t>(g)); });
      // Another symbol set on the cached font chooses its cmap again.
      ctx->fontContext.symbolSet = 0xFFFC;
      (void)pelmTtLookupCmap(ctx.get(), f);
      (void)pelmTtGlyphSelect(ctx.get(), f, 0x41);
    }
  }
  pelmCachePurge(ctx.get(), 3);
  // Whatever the font, closing it gives every byte back.
  if (ctx->pools.left[1] != before) abort();
  pelmClose(ctx.get());
  return 0;
}
