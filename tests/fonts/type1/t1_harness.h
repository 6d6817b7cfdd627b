// An engine context opening Type 1 programs directly (format word 0x1000), glyphs chosen by name (or
// by CID) and built and emitted through the PostScript row and the outline processor; FreeType's
// Type 1 outlines of a font, by glyph name.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/postscript/type1.h"
#include "tests/fonts/postscript/ps_harness.h"

namespace t1test {

using pstest::Contour;
using pstest::Glyph;

struct Engine : pstest::EngineCore {
  // Opens `bytes` as a Type 1 program; `dv` is the font context's design vector.
  uint16_t open(std::vector<uint8_t> bytes, double ppem = 64, double degrees = 0.5, std::vector<int16_t> dv = {}) {
    start(std::move(bytes), pelmFormatPs | 3);
    for (size_t i = 0; i < dv.size() && i < 4; ++i) fc.designVector[i] = dv[i];
    return size(ppem, degrees);
  }
  uint16_t size(double ppem, double degrees) {
    setSize(ppem, degrees);
    if (const uint16_t rc = lookup()) return rc;
    return transform();
  }
  uint16_t transform() { return pelmScaleSetup(ctx.get(), &ctx->fontContext, ctx->currentFont); }
  pelmPsFont* state() const { return font ? pelmPsState(font) : nullptr; }
  pelmT1Font* t1() const { return state() ? state()->t1 : nullptr; }

  uint16_t select(const std::string& name) { return pelmPsFindCharString(ctx.get(), state(), name.c_str()); }
  uint16_t selectCid(uint32_t cid) { return font->ops->glyphSelect(ctx.get(), font, cid); }

  // Builds the selected glyph and emits it through the outline processor.
  Glyph emit() {
    Glyph r;
    pelmContext* c = ctx.get();
    pelmGlyphInfo& gi = c->glyphInfo;
    std::memset(&gi, 0, sizeof gi);
    gi.outputKind = 3;
    if ((r.rc = transform())) return r;
    if ((r.rc = font->ops->glyphBuild(c, font, &gi))) return r;
    r.advanceDesign = gi.advanceDesign;
    std::memcpy(r.box, gi.box, sizeof r.box);
    emitBuilt(font, r);
    return r;
  }
  Glyph glyph(const std::string& name) {
    Glyph r;
    if ((r.rc = select(name))) return r;
    return emit();
  }
  Glyph cidGlyph(uint32_t cid) {
    Glyph r;
    if ((r.rc = selectCid(cid))) return r;
    return emit();
  }
};

struct FtGlyph {
  std::string name;
  int error = 0;
  int64_t linear = 0;
  std::vector<Contour> contours;
};

inline std::vector<FtGlyph> ftGlyphs(const std::string& tool, const std::string& path, int ppem, double degrees) {
  std::istringstream in(tsupport::run(tool + " " + tsupport::quote(path) + " " + std::to_string(ppem) + " " +
                                      std::to_string(degrees)));
  std::vector<FtGlyph> r;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("g ", 0) != 0) continue;
    FtGlyph f;
    int nc = 0;
    std::istringstream h(line.substr(2));
    h >> f.name >> f.error >> f.linear >> nc;
    f.contours = pstest::readContours(in, nc);
    r.push_back(std::move(f));
  }
  return r;
}

inline const char* urwFolder() { return "/usr/share/fonts/type1/urw-base35"; }

}  // namespace t1test
