// cimFont: a font part of a job whose consumer has a font rip. Besides the package model's font part it
// holds the font object (faces and strikes over the job's font rip) that glyph runs draw from.
#pragma once

#include <memory>

#include "fonts/faces/font.h"
#include "package/font_part.h"

class cimFont : public xpsFont {
 public:
  // The rip is borrowed and must outlive the part.
  cimFont(qzrFontRip* rip, const char16_t* name, uint32_t type, opcPackage* package);
  cimFont(qzrFontRip* rip, const char16_t* name, cmnStream* local, uint32_t type, opcPackage* package);
  // The font object goes first: its storage is read from the part.
  ~cimFont() override;

  qzrFont* font() const noexcept { return m_font.get(); }

 private:
  std::unique_ptr<qzrFont> m_font;
};
