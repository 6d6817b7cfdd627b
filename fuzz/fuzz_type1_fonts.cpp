// The engine's Type 1 reader over mutated programs: PFB segments, text with binary or hexadecimal
// eexec sections and CID-keyed fonts, opened through the engine's font lookup with the PostScript
// format bits; the dictionaries read, and sampled glyphs (the first CharStrings entries by name, or the
// first CIDs) built by the Type 1 interpreter and emitted, under four matrices; no read outside the font,
// every pool balanced. Input: one option byte (bits 0-1 the matrix, bit 2 48 pixels instead of 11,
// bits 3-4 the first design value: -1, 0, 350 or 900), then the program. Seeds: programs assembled by
// t1asm (plain with flex, hint replacement and seac; PFA; a two-axis multiple master font), a generated
// CID-keyed font and a cut of a URW font.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fonts/engine/engine.h"
#include "fonts/engine/font_list.h"
#include "fonts/engine/outline_out.h"
#include "fonts/engine/pools.h"
#include "fonts/engine/render.h"
#include "fonts/engine/transform.h"
#include "fonts/postscript/type1.h"
#include "fuzz/engine_setup.h"

namespace {

constexpr int32_t kMatrices[4][4] = {{0x10000, 0, 0, 0x10000},
                                     {65533, 572, -572, 65533},
                                     {0, 0x10000, -0x10000, 0},
                                     {0x200000, 0, 0, 0x200000}};

void emit(pelmContext* c, pelmFont* f) {
  std::memset(&c->glyphInfo, 0, sizeof c->glyphInfo);
  c->glyphInfo.outputKind = 3;
  if (pelmScaleSetup(c, &c->fontContext, c->currentFont)) return;
  if (f->ops->glyphBuild(c, f, &c->glyphInfo)) return;
  c->gridShift = 4;
  if (c->glyphInfo.contourCount && pelmOutlineSize(c, f)) return;
  pelmGlyph* out = nullptr;
  const uint16_t rc = pelmOutlineRender(c, f, 0, 0, &out);
  if ((rc == 0 || rc == pelmEmptyGlyph) && out) pelmGlyphMemFree(c, out);
  (void)f->ops->glyphMeasure(c, f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  // Exactly the program: ASan sees any overrun.
  const std::vector<uint8_t> font(data + 1, data + size);
  auto ctx = std::make_unique<pelmContext>();
  pelmContext* c = ctx.get();
  if (pelmInit(c) || pelmOpen(c)) abort();
  pelmFontContext fc;
  enginefuzz::fontContext(fc, font, kMatrices[options & 3], (options & 4) ? 48 : 11);
  fc.formatWord = pelmFormatPs | 3;
  static const int16_t kDesign[4] = {-1, 0, 350, 900};
  fc.designVector[0] = kDesign[(options >> 3) & 3];
  fc.designVector[1] = 500;
  pelmFont* f = nullptr;
  if (pelmFontSelect(c, &fc) == 0) {
    pelmFontKeySet(c, &c->fontContext);
    if (pelmFontLookup(c, &f) == 0 && f->format == pelmFormatPs) {
      pelmPsFont* ps = pelmPsState(f);
      pelmT1Font* t = ps ? ps->t1 : nullptr;
      if (t && ps->cidKeyed) {
        for (uint32_t cid = 0; cid < 6; ++cid)
          if (f->ops->glyphSelect(c, f, cid) == 0) emit(c, f);
      } else if (t) {
        // The names of the first entries, then each built (seac reaches further entries itself).
        (void)pelmPsFindCharString(c, ps, "\x01");
        std::vector<std::string> names;
        for (uint32_t i = 0; i < t->csLoaded && names.size() < 12; ++i)
          if (t->charStrings[i].name) names.push_back(t->charStrings[i].name);
        for (const std::string& n : names)
          if (pelmPsFindCharString(c, ps, n.c_str()) == 0) emit(c, f);
      }
    }
  }
  enginefuzz::closeBalanced(c);
  return 0;
}
