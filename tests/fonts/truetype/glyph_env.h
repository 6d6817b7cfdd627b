// Glyph outlines of a TrueType font opened through the engine (tt_harness.h), driven straight through
// the TrueType row into the outline processor, and the same glyphs as FreeType loads them (ft_glyphs),
// both as contours of explicit segments: implied midpoints made explicit the same way on both sides.
#pragma once

#include <cmath>
#include <ostream>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/engine/embolden.h"
#include "fonts/engine/outline_out.h"
#include "fonts/engine/pools.h"
#include "fonts/engine/transform.h"
#include "fonts/truetype/tt_glyph.h"
#include "tests/fonts/truetype/tt_harness.h"
#include "tests/support/run.h"

namespace tttest {

// Transforms of the comparisons: none, a rotation by 15 degrees, a mirror (x negated).
enum class Xform { none = 0, rotate15 = 1, mirror = 2 };

struct Seg {
  uint8_t kind;  // 0 move, 1 line, 2 quadratic, 3 cubic
  std::vector<int32_t> xy;
  bool operator==(const Seg& o) const { return kind == o.kind && xy == o.xy; }
};
using Contour = std::vector<Seg>;
// Segments as text in failure messages: the kind, then the points.
inline void PrintTo(const Seg& s, std::ostream* os) {
  *os << int(s.kind) << ":";
  for (size_t i = 0; i < s.xy.size(); ++i) *os << (i ? "," : "") << s.xy[i];
}

struct Outline {
  uint16_t rc = 0;
  std::vector<Contour> contours;
  std::vector<uint32_t> orientation;
  int64_t advance = 0;  // 26.6 hinted advance
  int64_t linear = 0;   // 16.16
  // The counting pass's prediction and what the glyph came out as.
  int32_t maxSegments = 0, maxPoints = 0, outlineSize = 0, dataSize = 0;
  int32_t quadratics = 0;  // counted by the build
};

// The 16.16 matrix of a transform, row vectors (x' = x xx + y yx, y' = x xy + y yy).
inline void xformMatrix(Xform t, int32_t m[4]) {
  m[0] = 0x10000;
  m[1] = m[2] = 0;
  m[3] = 0x10000;
  if (t == Xform::rotate15) {
    const double a = 15.0 * 3.14159265358979323846 / 180.0;
    const int32_t c = static_cast<int32_t>(std::lround(std::cos(a) * 65536.0));
    const int32_t s = static_cast<int32_t>(std::lround(std::sin(a) * 65536.0));
    m[0] = c;
    m[1] = s;
    m[2] = -s;
    m[3] = c;
  } else if (t == Xform::mirror) {
    m[0] = -0x10000;
  }
}

// Sets the engine's device transform for `ppem` under `t` (the engine's own transform set-up, which
// hands it to the TrueType row).
inline uint16_t setSize(Engine& e, double ppem, Xform t, uint32_t modeFlags = 0) {
  int32_t m[4];
  xformMatrix(t, m);
  e.fc.matrixShift = 16;
  e.fc.matrixXX = m[0];
  e.fc.matrixXY = m[1];
  e.fc.matrixYX = m[2];
  e.fc.matrixYY = m[3];
  e.fc.sizeShift = 8;
  e.fc.sizeX = e.fc.sizeY = static_cast<int32_t>(std::lround(ppem * 256));
  e.fc.modeFlags = modeFlags;
  if (const uint16_t rc = e.reselect()) return rc;
  return pelmScaleSetup(e.ctx.get(), &e.ctx->fontContext, e.font);
}

// The outline glyph's data block as contours.
inline void readGlyph(const pelmGlyph* g, Outline* out) {
  if (g->outline.dataSize < 8) return;  // an empty glyph has no data block
  const uint16_t n = pelmOutlineContourCount(g);
  const pelmOutlineContour* c = pelmOutlineContours(g);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(c);
  for (uint16_t i = 0; i < n; ++i) {
    Contour k;
    const uint8_t* kinds = base + c[i].segmentOffset;
    const int32_t* pts = reinterpret_cast<const int32_t*>(base + c[i].pointOffset);
    for (uint32_t s = 0; s < c[i].segmentCount; ++s) {
      const int np = kinds[s] == 3 ? 3 : kinds[s] == 2 ? 2 : 1;
      Seg seg{kinds[s], std::vector<int32_t>(pts, pts + 2 * np)};
      pts += 2 * np;
      k.push_back(seg);
    }
    out->contours.push_back(k);
    out->orientation.push_back(c[i].orientation);
  }
}

// Makes glyph `g` the engine's next, hinted or not.
inline void selectGlyph(Engine& e, uint16_t g, bool hint) {
  pelmContext* ctx = e.ctx.get();
  if (hint)
    ctx->fontContext.modeFlags &= ~pelmModeNoHinting;
  else
    ctx->fontContext.modeFlags |= pelmModeNoHinting;
  e.info()->glyphIndex = g;
}

// Builds glyph `g` and emits it through the outline processor in `kind` (1, 2 or 3), relative to the
// glyph origin.
inline Outline ourGlyph(Engine& e, uint16_t g, int kind, bool hint, uint16_t embolden = 0) {
  Outline r;
  pelmContext* ctx = e.ctx.get();
  selectGlyph(e, g, hint);
  pelmGlyphInfo& gi = ctx->glyphInfo;
  gi = pelmGlyphInfo{};
  gi.outputKind = static_cast<int16_t>(kind);
  r.rc = pelmTtGlyphBuild(ctx, e.font, &gi);
  if (r.rc) return r;
  r.advance = e.info()->glyphVectors[0] >> 10;
  r.linear = e.info()->linearAdvanceX;
  r.quadratics = gi.quadratics;
  ctx->fontContext.emboldenAmount = embolden;
  if ((r.rc = pelmEmboldenSetup(ctx, embolden, &ctx->embolden[0], &ctx->embolden[1]))) return r;
  if ((r.rc = pelmOutlineSize(ctx, e.font))) return r;
  r.maxSegments = gi.maxSegments;
  r.maxPoints = gi.maxPoints;
  r.outlineSize = gi.outlineSize;
  pelmGlyph* out = nullptr;
  r.rc = pelmOutlineRender(ctx, e.font, -gi.origin[0], -gi.origin[1], &out);
  if (r.rc == pelmEmptyGlyph) r.rc = 0;
  if (out) {
    r.dataSize = out->outline.dataSize;
    readGlyph(out, &r);
    pelmGlyphMemFree(ctx, out);
  }
  return r;
}

struct FtGlyph {
  int error = 0;
  int64_t advance = 0, linear = 0;
  std::vector<int> ends;
  std::vector<int32_t> x, y;
  std::vector<uint8_t> on;
};

// FreeType's glyphs of one font at one size: mode 0 unhinted, 35 or 40 hinted.
inline std::vector<FtGlyph> ftGlyphs(const std::string& tool, const std::string& path, int ppem, int mode, Xform t) {
  std::vector<FtGlyph> r;
  std::istringstream in(tsupport::run(tool + " " + tsupport::quote(path) + " " + std::to_string(ppem) + " " +
                                      std::to_string(mode) + " " + std::to_string(static_cast<int>(t))));
  std::string word;
  while (in >> word) {
    if (word != "g") break;
    long g = 0;
    int nc = 0, np = 0;
    FtGlyph f;
    in >> g >> f.error >> f.advance >> f.linear >> nc >> np;
    f.ends.resize(nc);
    for (int& v : f.ends) in >> v;
    f.x.resize(np);
    f.y.resize(np);
    f.on.resize(np);
    for (int i = 0; i < np; ++i) {
      int tag = 0;
      in >> f.x[i] >> f.y[i] >> tag;
      f.on[i] = static_cast<uint8_t>(tag & 1);
    }
    r.push_back(std::move(f));
  }
  return r;
}

// A contour of points and on-curve flags as explicit segments, walked as the TrueType emitter walks
// (single-point contours left out).
inline std::vector<Contour> segmentsOf(const FtGlyph& f) {
  std::vector<Contour> out;
  int start = 0;
  auto mid = [](int64_t a, int64_t b) { return static_cast<int32_t>((a + b) >> 1); };
  for (int end : f.ends) {
    const int s = start, e = end;
    start = end + 1;
    if (e <= s) continue;
    Contour c;
    auto X = [&](int i) { return f.x[i]; };
    auto Y = [&](int i) { return f.y[i]; };
    int32_t sx, sy, cx = 0, cy = 0;
    int i;
    bool pending = false;
    if (f.on[s]) {
      sx = X(s), sy = Y(s), i = s + 1;
    } else if (f.on[s + 1]) {
      sx = X(s + 1), sy = Y(s + 1), i = s + 2;
    } else {
      sx = mid(X(s), X(s + 1)), sy = mid(Y(s), Y(s + 1)), cx = X(s + 1), cy = Y(s + 1), pending = true, i = s + 2;
    }
    c.push_back({0, {sx, sy}});
    for (; i <= e; ++i) {
      if (!pending) {
        if (f.on[i])
          c.push_back({1, {X(i), Y(i)}});
        else
          pending = true, cx = X(i), cy = Y(i);
      } else if (f.on[i]) {
        c.push_back({2, {cx, cy, X(i), Y(i)}});
        pending = false;
      } else {
        c.push_back({2, {cx, cy, mid(cx, X(i)), mid(cy, Y(i))}});
        cx = X(i), cy = Y(i);
      }
    }
    if (f.on[s]) {
      if (pending)
        c.push_back({2, {cx, cy, X(s), Y(s)}});
      else
        c.push_back({1, {X(s), Y(s)}});
    } else {
      if (pending) c.push_back({2, {cx, cy, mid(X(s), cx), mid(Y(s), cy)}});
      c.push_back({2, {X(s), Y(s), sx, sy}});
    }
    out.push_back(c);
  }
  return out;
}

// The largest coordinate difference between two outlines of the same structure, or -1 when their
// contours or segments differ in number or kind.
inline int64_t outlineDistance(const std::vector<Contour>& a, const std::vector<Contour>& b) {
  if (a.size() != b.size()) return -1;
  int64_t d = 0;
  for (size_t c = 0; c < a.size(); ++c) {
    if (a[c].size() != b[c].size()) return -1;
    for (size_t s = 0; s < a[c].size(); ++s) {
      if (a[c][s].kind != b[c][s].kind || a[c][s].xy.size() != b[c][s].xy.size()) return -1;
      for (size_t k = 0; k < a[c][s].xy.size(); ++k)
        d = std::max<int64_t>(d, std::llabs(int64_t{a[c][s].xy[k]} - b[c][s].xy[k]));
    }
  }
  return d;
}

}  // namespace tttest
