// Glyph sources: one glyph of one strike, made by a font rip and drawn once into an element's 1-bit
// coverage. Bitmap glyphs of the font engine are ORed in place from the engine's cache; outline glyphs
// are written as path arrays and scan-converted by the page markup; system-text glyphs are drawn by the
// system text path into a temporary bitmap and ORed in.
#pragma once

#include <cstdint>

#include "fonts/faces/font.h"
#include "foundation/core/strings.h"
#include "raster/bitmap.h"

struct pelmGlyph;

// What an outline glyph needs of the page markup's draw state: its three path arrays (12-byte figure
// and segment records, 8-byte points) with their record counts, and the scan conversion of what they
// hold. The page markup implements it (fonts know nothing of its geometry classes).
class qzrGlyphDrawState {
 public:
  qzrGlyphDrawState(cmnBuffer<unsigned char>& figures, cmnBuffer<unsigned char>& segments,
                    cmnBuffer<unsigned char>& points) noexcept
      : figures(figures), segments(segments), points(points) {}
  virtual ~qzrGlyphDrawState() = default;
  // Fills the path arrays' figures with the nonzero rule into the coverage, within the clip.
  virtual void rasterizeNonZero(qzrBitmap& coverage, const qzrRect_t& clip) = 0;

  cmnBuffer<unsigned char>& figures;
  cmnBuffer<unsigned char>& segments;
  cmnBuffer<unsigned char>& points;
  uint32_t figureCount = 0, segmentCount = 0, pointCount = 0;
};

class qzrFontGlyph {
 public:
  virtual ~qzrFontGlyph() = default;
  // origin: the glyph origin {x, y} before the transform.
  virtual bool draw(qzrBitmap& coverage, const qzrRect_t& clip, qzrGlyphDrawState* state,
                    const qzrFontMatrix_t& transform, const float origin[2]) = 0;
  // Appends the outline at the (already mapped) origin to the state's path arrays.
  virtual bool writeGeom(const float /*origin*/[2], qzrGlyphDrawState& /*state*/) { return false; }
  // The engine's glyph (owned by its cache), or null.
  virtual const pelmGlyph* engineGlyph() const noexcept { return nullptr; }
};

// The system text path: the glyph drawn through the strike's system font.
class qzrFontGlyphGdi : public qzrFontGlyph {
 public:
  qzrFontGlyphGdi(qzrFontStrike& strike, uint16_t glyph) noexcept : m_strike(strike), m_glyph(glyph) {}
  bool draw(qzrBitmap& coverage, const qzrRect_t& clip, qzrGlyphDrawState* state, const qzrFontMatrix_t& transform,
            const float origin[2]) override;

 private:
  qzrFontStrike& m_strike;
  uint16_t m_glyph;
};

// An outline glyph of the font engine (borrowed from the engine's cache).
class qzrFontGlyphPelmOtl : public qzrFontGlyph {
 public:
  explicit qzrFontGlyphPelmOtl(const pelmGlyph* glyph) noexcept : m_glyph(glyph) {}
  bool draw(qzrBitmap& coverage, const qzrRect_t& clip, qzrGlyphDrawState* state, const qzrFontMatrix_t& transform,
            const float origin[2]) override;
  bool writeGeom(const float origin[2], qzrGlyphDrawState& state) override;
  const pelmGlyph* engineGlyph() const noexcept override { return m_glyph; }

 private:
  const pelmGlyph* m_glyph;
};

// A bitmap glyph of the font engine (borrowed from the engine's cache; its rows are 4-byte aligned).
class qzrFontGlyphPelmRst : public qzrFontGlyph {
 public:
  explicit qzrFontGlyphPelmRst(const pelmGlyph* glyph) noexcept : m_glyph(glyph) {}
  bool draw(qzrBitmap& coverage, const qzrRect_t& clip, qzrGlyphDrawState* state, const qzrFontMatrix_t& transform,
            const float origin[2]) override;
  const pelmGlyph* engineGlyph() const noexcept override { return m_glyph; }
  // The glyph's page rectangle for the mapped origin.
  qzrRect_t pageRect(float ox, float oy) const noexcept;

 private:
  const pelmGlyph* m_glyph;
};

// Maps a point through the matrix (row vectors).
inline void qzrFontMatrixApply(const qzrFontMatrix_t& m, float& x, float& y) noexcept {
  if (m.identity) return;
  const float nx = x * m.m11 + y * m.m21 + m.dx, ny = x * m.m12 + y * m.m22 + m.dy;
  x = nx;
  y = ny;
}
