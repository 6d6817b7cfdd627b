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

struct Engine {
  std::unique_ptr<pelmContext> ctx = std::make_unique<pelmContext>();
  std::vector<uint8_t> data;
  pelmFontContext fc{};
  pelmFont* font = nullptr;

  Engine() {
    pelmInit(ctx.get());
    pelmOpen(ctx.get());
  }
  ~Engine() {
    pelmCachePurge(ctx.get(), 3);
    pelmClose(ctx.get());
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Opens `bytes` as a Type 1 program; `dv` is the font context's design vector.
  uint16_t open(std::vector<uint8_t> bytes, double ppem = 64, double degrees = 0.5, std::vector<int16_t> dv = {}) {
    data = std::move(bytes);
    pelmFontContextClear(&fc);
    fc.scaleMode = 2;
    fc.ttScaleFactor = fc.scaleFactor2 = 0x10000;
    fc.symbolSet = 0xFF11;
    fc.formatWord = pelmFormatPs | 3;
    fc.fontData = data.empty() ? nullptr : data.data();
    fc.fontDataLength = static_cast<uint32_t>(data.size());
    for (size_t i = 0; i < dv.size() && i < 4; ++i) fc.designVector[i] = dv[i];
    return size(ppem, degrees);
  }
  uint16_t size(double ppem, double degrees) {
    const double a = degrees * 3.14159265358979323846 / 180.0;
    const int32_t c = static_cast<int32_t>(std::lround(std::cos(a) * 65536.0));
    const int32_t s = static_cast<int32_t>(std::lround(std::sin(a) * 65536.0));
    fc.matrixShift = 16;
    fc.matrixXX = c;
    fc.matrixXY = s;
    fc.matrixYX = -s;
    fc.matrixYY = c;
    fc.sizeShift = 8;
    fc.sizeX = fc.sizeY = static_cast<int32_t>(std::lround(ppem * 256));
    if (const uint16_t rc = pelmFontSelect(ctx.get(), &fc)) return rc;
    pelmFontKeySet(ctx.get(), &ctx->fontContext);
    font = nullptr;
    if (const uint16_t rc = pelmFontLookup(ctx.get(), &font)) return rc;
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
    c->gridShift = 4;
    gi.outlineBox[0] = gi.box[0];
    gi.outlineBox[1] = gi.box[2];
    gi.outlineBox[2] = gi.box[1];
    gi.outlineBox[3] = gi.box[3];
    if (gi.contourCount)
      if ((r.rc = pelmOutlineSize(c, font))) return r;
    pelmGlyph* out = nullptr;
    r.rc = pelmOutlineRender(c, font, 0, 0, &out);
    if (r.rc == pelmEmptyGlyph) r.rc = 0;
    if (out) {
      pstest::Engine::read(out, &r);
      pelmGlyphMemFree(c, out);
    }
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
    for (int c = 0; c < nc; ++c) {
      std::getline(in, line);
      std::istringstream l(line);
      Contour k;
      std::string op;
      while (l >> op) {
        const int np = op == "C" ? 3 : op == "Q" ? 2 : 1;
        pstest::Seg s{static_cast<uint8_t>(op == "M" ? 0 : op == "L" ? 1 : op == "Q" ? 2 : 3), std::vector<int64_t>(2 * np)};
        for (auto& v : s.xy) l >> v;
        k.push_back(s);
      }
      f.contours.push_back(k);
    }
    if (nc == 0) std::getline(in, line);
    r.push_back(std::move(f));
  }
  return r;
}

inline const char* urwFolder() { return "/usr/share/fonts/type1/urw-base35"; }

}  // namespace t1test
