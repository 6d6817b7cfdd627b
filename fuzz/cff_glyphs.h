// Glyph building for the CFF fuzz targets: the engine's font lookup over an OpenType font with CFF
// outlines, then for each glyph selection, the transform, the PostScript row's build and the emission
// into outline glyphs (cubic and lines), under one of four matrices. Every pool comes back whole.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fonts/engine/engine.h"
#include "fonts/engine/font_list.h"
#include "fonts/engine/outline_out.h"
#include "fonts/engine/pools.h"
#include "fonts/engine/render.h"
#include "fonts/engine/transform.h"
#include "fonts/postscript/ps_font.h"
#include "fuzz/engine_setup.h"

namespace cffglyphs {

// y-up matrices in 16.16: upright (hinted), a small turn (not hinted), a quarter turn (hinted on
// swapped axes), a huge upright one (the floating transform).
constexpr int32_t kMatrices[4][4] = {{0x10000, 0, 0, 0x10000},
                                     {65533, 572, -572, 65533},
                                     {0, 0x10000, -0x10000, 0},
                                     {0x200000, 0, 0, 0x200000}};

inline void run(const std::vector<uint8_t>& font, uint8_t options, uint32_t firstGlyph, uint32_t glyphs) {
  auto ctx = std::make_unique<pelmContext>();
  pelmContext* c = ctx.get();
  if (pelmInit(c) || pelmOpen(c)) abort();
  pelmFontContext fc;
  enginefuzz::fontContext(fc, font, kMatrices[options & 3], (options & 4) ? 48 : 11);
  fc.formatWord = static_cast<uint16_t>(pelmFormatTt | 0x0800 | ((options & 8) ? 1 : 3) | ((options & 16) ? pelmFormatCrossings : 0));
  // The design vector of a multiple master font: the font's default, or one inside the test fonts'
  // axes; without either bit the cleared vector, which they refuse.
  if (options & 32) fc.designVector[0] = -1;
  if (options & 64) fc.designVector[0] = 350, fc.designVector[1] = 400;
  if (pelmFontSelect(c, &fc) == 0) {
    for (uint32_t g = firstGlyph; g < firstGlyph + glyphs; ++g) {
      std::memset(&c->glyphInfo, 0, sizeof c->glyphInfo);
      c->glyphInfo.outputKind = static_cast<int16_t>(fc.formatWord & pelmFormatOutputKind);
      pelmFontKeySet(c, &c->fontContext);
      pelmFont* gf = nullptr;
      if (pelmGlyphSelect(c, g, &gf)) continue;
      pelmFontContext scaled = c->fontContext;
      scaled.formatWord = static_cast<uint16_t>((scaled.formatWord & ~pelmFormatFamily) | gf->format);
      if (pelmScaleSetup(c, &scaled, c->currentFont)) continue;
      if (gf->ops->glyphBuild(c, gf, &c->glyphInfo)) continue;
      c->gridShift = gf->format == pelmFormatPs ? 4 : 6;
      if (c->glyphInfo.contourCount && pelmOutlineSize(c, gf)) continue;
      pelmGlyph* out = nullptr;
      const uint16_t rc = pelmOutlineRender(c, gf, 0, 0, &out);
      if ((rc == 0 || rc == pelmEmptyGlyph) && out) pelmGlyphMemFree(c, out);
    }
    // And once through the engine's own entry.
    pelmGlyph* glyph = nullptr;
    (void)pelmMakeGlyph(c, firstGlyph, &glyph, 0);
  }
  enginefuzz::closeBalanced(c);
}

}  // namespace cffglyphs
