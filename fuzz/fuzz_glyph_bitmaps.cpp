// Embedded bitmaps of mutated fonts: every glyph's strike match, image lookup, metrics and drawing at
// several sizes, bold and oblique, never read outside the EBLC and EBDT tables. Seeds: fonts with every
// index and image format, one with broken records, a DejaVu cut. Input: one option byte (bits 0-2 the
// size from a table, bit 3 bold, bit 4 oblique shear, bit 5 row alignment of 4 bytes), then the font.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fonts/engine/engine.h"
#include "fonts/engine/font_list.h"
#include "fonts/engine/pools.h"
#include "fonts/engine/transform.h"
#include "fonts/truetype/tt_data.h"
#include "fonts/truetype/tt_font.h"
#include "fonts/truetype/tt_sbit.h"

namespace {

constexpr int32_t kSizes[8] = {12, 16, 11, 13, 0, 1, 255, 14};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  std::vector<uint8_t> font(data + 1, data + size);  // exactly the font: ASan sees any overrun
  auto ctx = std::make_unique<pelmContext>();
  pelmInit(ctx.get());
  if (pelmOpen(ctx.get()) != 0) abort();
  if (options & 0x20) {
    const uint16_t words[2] = {4, 0xFFFF};
    pelmConfigure(ctx.get(), words);
  }
  pelmFontContext fc;
  pelmFontContextClear(&fc);
  fc.scaleMode = 2;
  fc.matrixXX = fc.matrixYY = 256;
  fc.matrixYX = (options & 0x10) ? 54 : 0;  // about 12 degrees of shear
  fc.sizeX = fc.sizeY = kSizes[options & 7] * 256;
  fc.matrixShift = fc.sizeShift = 8;
  fc.ttScaleFactor = 0x10000;
  fc.symbolSet = 0xFF11;
  fc.formatWord = pelmFormatTt | 0x0800;
  fc.emboldenAmount = (options & 0x08) ? 4000 : 0;
  fc.fontData = font.empty() ? nullptr : font.data();
  fc.fontDataLength = static_cast<uint32_t>(font.size());
  pelmFont* f = nullptr;
  if (pelmFontSelect(ctx.get(), &fc) == 0) {
    pelmFontKeySet(ctx.get(), &ctx->fontContext);
    if (pelmFontLookup(ctx.get(), &f) == 0 && pelmScaleSetup(ctx.get(), &ctx->fontContext, f) == 0) {
      ctx->glyphInfo.outputKind = 0;
      const pelmTtFontState* st = pelmTtState(f);
      const pelmTtSbitWish wish = pelmTtSbitWishFor(ctx.get(), f);
      const uint16_t glyphs = pelmTtBe16(st->input->key->maxp + 4);
      for (uint32_t g = 0; g <= glyphs && g < 1024; ++g) {
        pelmTtSbitImage img{};
        if (!pelmTtFindBitmap(st->bitmapLocation, wish, static_cast<uint16_t>(g), &img)) continue;
        pelmGlyphBitmap h{};
        if (!pelmTtBitmapMetrics(img, ctx->rowAlignBits, st->unitsPerEm, &h)) continue;
        pelmGlyph* glyph = nullptr;
        pelmTtMakeBitmap(ctx.get(), st->bitmapLocation, img, h, &glyph);
        if (glyph) pelmGlyphMemFree(ctx.get(), glyph);
      }
    }
  }
  pelmCachePurge(ctx.get(), 3);
  pelmClose(ctx.get());
  return 0;
}
