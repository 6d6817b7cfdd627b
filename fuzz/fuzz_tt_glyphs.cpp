// TrueType glyph outlines: every glyph (up to a bound) of any bytes opened as a TrueType font is loaded,
// hinted or not, under several device transforms, and emitted through the counting pass, the outline
// processor in all three kinds and the emboldening filters; nothing reads outside the font or its
// zones, and every byte taken from the pools comes back. Seeds: DejaVu cuts (glyf, loca, hmtx, fpgm,
// prep, cvt) and the glyph loader's fixtures. Input: one option byte (bit 0 no hinting, bits 1-2 the
// transform, bit 3 emboldening), then the font.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fonts/engine/embolden.h"
#include "fonts/engine/engine.h"
#include "fonts/engine/font_list.h"
#include "fonts/engine/outline_out.h"
#include "fonts/engine/pools.h"
#include "fonts/engine/transform.h"
#include "fonts/truetype/tt_font.h"
#include "fonts/truetype/tt_glyph.h"

namespace {

// 16.16 matrices (row vectors) and sizes in 1/256 pixel: upright, rotated, mirrored and sheared, huge.
struct Xform {
  int32_t m[4];
  int32_t size;
};
constexpr Xform kXforms[4] = {{{0x10000, 0, 0, 0x10000}, 12 * 256},
                              {{63302, 16962, -16962, 63302}, 17 * 256},
                              {{-0x10000, 0, 0x4000, 0x10000}, 9 * 256},
                              {{0x10000, 0, 0, 0x10000}, 3000 * 256}};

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
  const Xform& x = kXforms[(options >> 1) & 3];
  fc.scaleMode = 2;
  fc.matrixXX = x.m[0];
  fc.matrixXY = x.m[1];
  fc.matrixYX = x.m[2];
  fc.matrixYY = x.m[3];
  fc.matrixShift = 16;
  fc.sizeX = fc.sizeY = x.size;
  fc.sizeShift = 8;
  fc.ttScaleFactor = 0x10000;
  fc.symbolSet = 0xFF11;
  fc.formatWord = pelmFormatTt | 0x0800 | 1;
  fc.fontData = font.empty() ? nullptr : font.data();
  fc.fontDataLength = static_cast<uint32_t>(font.size());
  fc.modeFlags = (options & 1) ? pelmModeNoHinting : 0;
  fc.emboldenAmount = (options & 8) ? 0x800 : 0;
  const int32_t before = ctx->pools.left[1];
  pelmFont* f = nullptr;
  if (pelmFontSelect(ctx.get(), &fc) == 0) {
    pelmFontKeySet(ctx.get(), &ctx->fontContext);
    if (pelmFontLookup(ctx.get(), &f) == 0 && pelmScaleSetup(ctx.get(), &ctx->fontContext, f) == 0) {
      pelmTtFontState* st = pelmTtState(f);
      const uint16_t glyphs = pelmTtBe16(st->input->key->maxp + 4);
      const int32_t glyphPool = ctx->pools.left[0];
      for (uint32_t g = 0; g < glyphs && g < 96; ++g) {
        for (int16_t kind = 1; kind <= 3; ++kind) {
          st->info->glyphIndex = static_cast<uint16_t>(g);
          pelmGlyphInfo& gi = ctx->glyphInfo;
          gi = pelmGlyphInfo{};
          gi.outputKind = kind;
          if (pelmTtGlyphBuild(ctx.get(), f, &gi) != 0) break;
          pelmEmboldenFilter* e = ctx->embolden;
          if (pelmEmboldenSetup(ctx.get(), fc.emboldenAmount, &e[0], &e[1]) != 0) abort();
          if (pelmOutlineSize(ctx.get(), f) != 0) continue;
          pelmGlyph* out = nullptr;
          const uint16_t rc = pelmOutlineRender(ctx.get(), f, 0, 0, &out);
          if ((rc == 0 || rc == pelmEmptyGlyph) != (out != nullptr)) abort();
          if (out) pelmGlyphMemFree(ctx.get(), out);
        }
      }
      // Every outline glyph went back to the glyph pool.
      if (ctx->pools.left[0] != glyphPool) abort();
    }
  }
  pelmCachePurge(ctx.get(), 3);
  if (ctx->pools.left[1] != before) abort();
  pelmClose(ctx.get());
  return 0;
}
