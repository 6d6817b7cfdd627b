// An engine context with the PostScript row in its format table, an OpenType font with CFF outlines
// opened through the engine's font lookup (the TrueType record with its linked PostScript record),
// and glyphs built by the PostScript row and emitted through the outline processor.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/engine/engine.h"
#include "fonts/engine/font_list.h"
#include "fonts/engine/outline_out.h"
#include "fonts/engine/pools.h"
#include "fonts/engine/render.h"
#include "fonts/engine/transform.h"
#include "fonts/postscript/ps_font.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace pstest {

struct Seg {
  uint8_t kind;  // 0 move, 1 line, 3 cubic
  std::vector<int64_t> xy;
};
using Contour = std::vector<Seg>;

struct Glyph {
  uint16_t rc = 0;
  std::vector<Contour> contours;
  int32_t advanceDesign = 0;
  int32_t advanceX = 0;
  int32_t box[4] = {};  // the glyph info's device box: xMin, xMax, yMin, yMax
};

// What the OpenType and the Type 1 harnesses share: an opened engine context and its font context, the
// size and rotation of a selection, the font lookup, and the emitting of a built glyph.
struct EngineCore {
  std::unique_ptr<pelmContext> ctx = std::make_unique<pelmContext>();
  std::vector<uint8_t> data;
  pelmFontContext fc{};
  pelmFont* font = nullptr;

  EngineCore() {
    pelmInit(ctx.get());
    pelmOpen(ctx.get());
  }
  ~EngineCore() {
    pelmCachePurge(ctx.get(), 3);
    pelmClose(ctx.get());
  }
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;

  // The font context cleared and given the font bytes (kept here) in the format `formatWord`.
  void start(std::vector<uint8_t> bytes, uint16_t formatWord) {
    data = std::move(bytes);
    pelmFontContextClear(&fc);
    fc.scaleMode = 2;
    fc.ttScaleFactor = fc.scaleFactor2 = 0x10000;
    fc.symbolSet = 0xFF11;
    fc.formatWord = formatWord;
    fc.fontData = data.empty() ? nullptr : data.data();
    fc.fontDataLength = static_cast<uint32_t>(data.size());
  }
  // `ppem` pixels a em under a rotation by `degrees`.
  void setSize(double ppem, double degrees) {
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
  }
  // Selects the font context and looks the font up; the code of the first step that fails.
  uint16_t lookup() {
    if (const uint16_t rc = pelmFontSelect(ctx.get(), &fc)) return rc;
    pelmFontKeySet(ctx.get(), &ctx->fontContext);
    font = nullptr;
    return pelmFontLookup(ctx.get(), &font);
  }
  // Emits the glyph just built (the context's glyph info) through the outline processor of `f` into `r`.
  void emitBuilt(pelmFont* f, Glyph& r) {
    pelmContext* c = ctx.get();
    pelmGlyphInfo& gi = c->glyphInfo;
    c->gridShift = 4;
    gi.outlineBox[0] = gi.box[0];
    gi.outlineBox[1] = gi.box[2];
    gi.outlineBox[2] = gi.box[1];
    gi.outlineBox[3] = gi.box[3];
    if (gi.contourCount)
      if ((r.rc = pelmOutlineSize(c, f))) return;
    pelmGlyph* out = nullptr;
    r.rc = pelmOutlineRender(c, f, 0, 0, &out);
    if (r.rc == pelmEmptyGlyph) r.rc = 0;
    if (out) {
      read(out, &r);
      pelmGlyphMemFree(c, out);
    }
  }

  static void read(const pelmGlyph* g, Glyph* out) {
    if (g->outline.dataSize < 8) return;
    const uint16_t n = pelmOutlineContourCount(g);
    const pelmOutlineContour* c = pelmOutlineContours(g);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(c);
    for (uint16_t i = 0; i < n; ++i) {
      Contour k;
      const uint8_t* kinds = base + c[i].segmentOffset;
      const int32_t* pts = reinterpret_cast<const int32_t*>(base + c[i].pointOffset);
      for (uint32_t s = 0; s < c[i].segmentCount; ++s) {
        const int np = kinds[s] == 3 ? 3 : kinds[s] == 2 ? 2 : 1;
        k.push_back({kinds[s], std::vector<int64_t>(pts, pts + 2 * np)});
        pts += 2 * np;
      }
      out->contours.push_back(k);
    }
  }
};

struct Engine : EngineCore {
  // Opens `bytes` as an OpenType font (face `face`) for cubic outline output at `ppem` under a
  // rotation by `degrees`; the code of the open.
  uint16_t open(std::vector<uint8_t> bytes, int16_t face = 0) {
    start(std::move(bytes), pelmFormatTt | 0x0800 | 3);
    fc.faceIndex = face;
    return size(12, 0);
  }
  uint16_t size(double ppem, double degrees, uint16_t outputKind = 3) {
    setSize(ppem, degrees);
    fc.formatWord = static_cast<uint16_t>((fc.formatWord & ~pelmFormatOutputKind) | outputKind);
    if (const uint16_t rc = lookup()) return rc;
    return transform();
  }
  uint16_t transform() {
    pelmFontContext scaled = ctx->fontContext;
    scaled.formatWord = static_cast<uint16_t>((scaled.formatWord & ~pelmFormatFamily) | pelmFormatPs);
    return pelmScaleSetup(ctx.get(), &scaled, ctx->currentFont);
  }
  pelmFont* ps() const { return font ? font->linked : nullptr; }
  pelmPsFont* state() const { return ps() ? pelmPsState(ps()) : nullptr; }

  // Selects and builds glyph `g` (a glyph index) through the row, without emitting it.
  uint16_t build(uint32_t g) {
    pelmContext* c = ctx.get();
    pelmGlyphInfo& gi = c->glyphInfo;
    std::memset(&gi, 0, sizeof gi);
    gi.outputKind = static_cast<int16_t>(c->fontContext.formatWord & pelmFormatOutputKind);
    pelmFontKeySet(c, &c->fontContext);
    pelmFont* gf = nullptr;
    if (const uint16_t rc = pelmGlyphSelect(c, g, &gf)) return rc;
    if (const uint16_t rc = transform()) return rc;
    return gf->ops->glyphBuild(c, gf, &gi);
  }

  // Builds glyph `g` and emits it through the outline processor.
  Glyph glyph(uint32_t g) {
    Glyph r;
    pelmContext* c = ctx.get();
    r.rc = build(g);
    if (r.rc) return r;
    const pelmGlyphInfo& gi = c->glyphInfo;
    r.advanceDesign = gi.advanceDesign;
    r.advanceX = gi.advanceX;
    std::memcpy(r.box, gi.box, sizeof r.box);
    emitBuilt(ps(), r);
    return r;
  }
};

// The `count` contours that follow a glyph's header line in a FreeType helper's listing, one a line of
// "M x y", "L x y", "Q x y x y" and "C x y x y x y"; a glyph without contours has one empty line.
inline std::vector<Contour> readContours(std::istream& in, int count) {
  std::vector<Contour> contours;
  std::string line;
  for (int c = 0; c < count; ++c) {
    std::getline(in, line);
    std::istringstream l(line);
    Contour k;
    std::string op;
    while (l >> op) {
      const int np = op == "C" ? 3 : op == "Q" ? 2 : 1;
      Seg s{static_cast<uint8_t>(op == "M" ? 0 : op == "L" ? 1 : op == "Q" ? 2 : 3), std::vector<int64_t>(2 * np)};
      for (auto& v : s.xy) l >> v;
      k.push_back(s);
    }
    contours.push_back(k);
  }
  if (count == 0) std::getline(in, line);
  return contours;
}

// FreeType's unhinted glyphs of a face (26.6).
struct FtGlyph {
  int error = 0;
  int64_t linear = 0;
  std::vector<Contour> contours;
};

inline std::vector<FtGlyph> ftGlyphs(const std::string& tool, const std::string& path, int face, int ppem,
                                     double degrees, long first = 0, long count = -1) {
  std::string cmd = tool + " " + tsupport::quote(path) + " " + std::to_string(face) + " " + std::to_string(ppem) +
                    " " + std::to_string(degrees);
  if (count >= 0) cmd += " " + std::to_string(first) + " " + std::to_string(count);
  std::istringstream in(tsupport::run(cmd));
  std::vector<FtGlyph> r;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("g ", 0) != 0) continue;
    FtGlyph f;
    long g = 0;
    int nc = 0;
    std::istringstream h(line.substr(2));
    h >> g >> f.error >> f.linear >> nc;
    f.contours = readContours(in, nc);
    r.push_back(std::move(f));
  }
  return r;
}

// Both outlines in one unit (26.6), with lines no longer than `shortest` in either direction dropped:
// FreeType drops the closing line of a contour that ends at its start (the builder always stores
// one), and a line shorter than the builder's 1/16 pixel grid may come out of it with no length.
inline std::vector<Contour> normalized(std::vector<Contour> cs, int64_t scale, int64_t shortest = 0) {
  for (Contour& c : cs) {
    Contour out;
    int64_t x = 0, y = 0;
    for (Seg s : c) {
      for (auto& v : s.xy) v *= scale;
      const int64_t ex = s.xy[s.xy.size() - 2], ey = s.xy.back();
      if (s.kind == 1 && std::llabs(ex - x) <= shortest && std::llabs(ey - y) <= shortest) continue;
      x = ex, y = ey;
      out.push_back(s);
    }
    c = out;
  }
  return cs;
}

// The largest coordinate difference between two outlines of the same contours, segment by segment,
// -1 when they differ beyond `tolerance` in number, kind or place. A line no longer than the
// tolerance that only one side has is passed over: a line shorter than the builder's 1/16 pixel grid
// may come out of it with no length (and is then not stored), or just one grid step long.
inline int64_t distance(const std::vector<Contour>& a, const std::vector<Contour>& b, int64_t tolerance = 1 << 30) {
  if (a.size() != b.size()) return -1;
  int64_t d = 0;
  auto end = [](const Seg& s, int k) { return s.xy[s.xy.size() - 2 + k]; };
  auto shortLine = [&](const Contour& c, size_t i) {
    if (c[i].kind != 1 || i == 0) return false;
    return std::llabs(end(c[i], 0) - end(c[i - 1], 0)) <= tolerance &&
           std::llabs(end(c[i], 1) - end(c[i - 1], 1)) <= tolerance;
  };
  for (size_t c = 0; c < a.size(); ++c) {
    size_t i = 0, j = 0;
    auto gap = [&](size_t x, size_t y) -> int64_t {
      if (x >= a[c].size() || y >= b[c].size() || a[c][x].kind != b[c][y].kind) return -1;
      int64_t g = 0;
      for (size_t k = 0; k < a[c][x].xy.size(); ++k) g = std::max<int64_t>(g, std::llabs(a[c][x].xy[k] - b[c][y].xy[k]));
      return g <= tolerance ? g : -1;
    };
    while (i < a[c].size() || j < b[c].size()) {
      const int64_t here = gap(i, j);
      // A short line on one side whose neighbour matches the other side's segment is passed over first.
      if (j < b[c].size() && shortLine(b[c], j) && gap(i, j + 1) >= 0 && gap(i + 1, j + 1) < 0) {
        ++j;
      } else if (i < a[c].size() && shortLine(a[c], i) && gap(i + 1, j) >= 0 && gap(i + 1, j + 1) < 0) {
        ++i;
      } else if (here >= 0) {
        d = std::max(d, here);
        ++i, ++j;
      } else if (i < a[c].size() && shortLine(a[c], i)) {
        ++i;
      } else if (j < b[c].size() && shortLine(b[c], j)) {
        ++j;
      } else {
        return -1;
      }
    }
  }
  return d;
}

}  // namespace pstest
