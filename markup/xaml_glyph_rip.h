// The job's font rip as the glyph production of glyph runs: each glyph source of the rip is handed to
// the run as one of its own. Outline glyphs are scan-converted from the draw state's glyph path arrays
// by the fill converter, ORed into the run's coverage (other glyphs' ink stays).
#pragma once

#include <cstdint>

#include "markup/xaml_glyphs.h"

class qzrFontRip;

class xamlRipGlyphSources : public xamlGlyphSources {
 public:
  // The rip is borrowed; null gives no glyphs.
  explicit xamlRipGlyphSources(qzrFontRip* rip = nullptr) noexcept : m_rip(rip) {}
  void setRip(qzrFontRip* rip) noexcept { m_rip = rip; }
  qzrFontRip* rip() const noexcept { return m_rip; }

  xamlGlyphSource* getGlyph(qzrFontStrike& strike, uint16_t glyph) override;
  void releaseGlyph(qzrFontStrike& strike, xamlGlyphSource*& glyph) noexcept override;

 private:
  qzrFontRip* m_rip;
};
