#include "markup/xaml_glyph_rip.h"

#include <algorithm>
#include <new>

#include "fonts/rip/font_rip.h"
#include "fonts/rip/glyph_source.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"

namespace {

// The glyph's path arrays as the rip writes them: the draw state's (drawing) or the optimiser's
// (vectorising). Counts follow the buffers' lengths.
class PathArrays : public qzrGlyphDrawState {
 public:
  PathArrays(cmnBuffer<unsigned char>& f, cmnBuffer<unsigned char>& s, cmnBuffer<unsigned char>& p,
             xamlStDraw* state) noexcept
      : qzrGlyphDrawState(f, s, p), m_state(state) {
    figureCount = uint32_t(f.length() / sizeof(xamlFigure_t));
    segmentCount = uint32_t(s.length() / sizeof(xamlSegment_t));
    pointCount = uint32_t(p.length() / sizeof(xamlPoint_t));
  }

  // The fill converter ORs the outline into the coverage: a geometry that covers the clip would
  // otherwise set (or clear) the coverage whole, and earlier glyphs' ink with it.
  void rasterizeNonZero(qzrBitmap& coverage, const qzrRect_t& clip) override {
    if (!m_state || !figureCount) return;
    // Records the writer could not finish are not read: the counts say what is whole.
    const uint32_t nf = std::min<uint32_t>(figureCount, uint32_t(figures.length() / sizeof(xamlFigure_t)));
    const uint32_t ns = std::min<uint32_t>(segmentCount, uint32_t(segments.length() / sizeof(xamlSegment_t)));
    const uint32_t np = std::min<uint32_t>(pointCount, uint32_t(points.length() / sizeof(xamlPoint_t)));
    xamlGeometry g(nf, reinterpret_cast<const xamlFigure_t*>(figures.begin()), ns,
                   reinterpret_cast<const xamlSegment_t*>(segments.begin()), np,
                   reinterpret_cast<const xamlPoint_t*>(points.begin()), xamlFillNonZero);
    qzrRect_t r = clip;
    qzrRectIntersect(r, coverage.rect());
    g.fillBitmap(r, m_state, coverage);
  }

 private:
  xamlStDraw* m_state;
};

// One glyph of the rip, handed to the run.
class RipGlyph : public xamlGlyphSource {
 public:
  explicit RipGlyph(qzrFontGlyph* glyph) noexcept : m_glyph(glyph) {}
  qzrFontGlyph*& glyph() noexcept { return m_glyph; }

  bool draw(qzrBitmap& coverage, const qzrRect_t& clip, xamlStDraw* state, const xamlMatrix_t& m,
            const xamlPoint_t& origin) override {
    qzrFontMatrix_t fm;
    xamlToFontMatrix(m, fm);
    const float o[2] = {origin.x, origin.y};
    if (!state) return m_glyph->draw(coverage, clip, nullptr, fm, o);
    PathArrays arrays(state->m_glyphFigures, state->m_glyphSegments, state->m_glyphPoints, state);
    return m_glyph->draw(coverage, clip, &arrays, fm, o);
  }

  bool writeGeom(const xamlPoint_t& origin, xamlGlyphPaths& paths) override {
    PathArrays arrays(*paths.figures, *paths.segments, *paths.points, nullptr);
    const float o[2] = {origin.x, origin.y};
    return m_glyph->writeGeom(o, arrays);
  }

 private:
  qzrFontGlyph* m_glyph;
};

}  // namespace

xamlGlyphSource* xamlRipGlyphSources::getGlyph(qzrFontStrike& strike, uint16_t glyph) {
  if (!m_rip) return nullptr;
  qzrFontGlyph* g = m_rip->getGlyph(strike, glyph);
  if (!g) return nullptr;
  auto* source = new (std::nothrow) RipGlyph(g);
  if (!source) m_rip->releaseGlyph(strike, g);
  return source;
}

void xamlRipGlyphSources::releaseGlyph(qzrFontStrike& strike, xamlGlyphSource*& glyph) noexcept {
  if (auto* g = static_cast<RipGlyph*>(glyph)) {
    if (m_rip) m_rip->releaseGlyph(strike, g->glyph());
    delete g;
  }
  glyph = nullptr;
}
