// cimXamlServices: what the page markup of a print job reaches beyond the package model: the font
// objects of the job's font parts and the job's font rip as the glyph production of glyph runs.
#pragma once

#include "markup/xaml_glyph_rip.h"
#include "markup/xaml_services.h"

class qzrFontRip;

class cimXamlServices : public xamlServices {
 public:
  // The stream process sets the rip of its run and clears it at the end (borrowed).
  void setFontRip(qzrFontRip* rip) noexcept { m_sources.setRip(rip); }
  qzrFontRip* fontRip() const noexcept { return m_sources.rip(); }

  // The font object of a raster-side font part (made while the rip is set), else null.
  qzrFont* fontOf(opcPart* fontPart) override;
  // Null while no rip is set.
  xamlGlyphSources* glyphSources() override;

 private:
  xamlRipGlyphSources m_sources;
};
