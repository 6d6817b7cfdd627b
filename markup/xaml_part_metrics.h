// What page content made by the filter itself (watermarks, the error page) needs to know of the parts it
// draws: the metrics of a font part's text and the size of an image part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class cmnOtf;
class opcPart;

// A font part's data read in full and opened for measuring (face 0).
class xamlFontMeasure {
 public:
  // False from ok() when the part's data cannot be read or are not a font the reader accepts.
  explicit xamlFontMeasure(opcPart* font) noexcept;
  ~xamlFontMeasure();
  xamlFontMeasure(const xamlFontMeasure&) = delete;
  xamlFontMeasure& operator=(const xamlFontMeasure&) = delete;

  bool ok() const noexcept { return m_otf != nullptr; }
  const cmnOtf& reader() const noexcept { return *m_otf; }
  // The box of the text along its pen run, em units, y up: {left, top, right, bottom}; false on a reader
  // failure.
  bool textBox(const std::u16string& text, float box[4]) const noexcept;
  // The advance of one code unit's glyph, em units (0 on a reader failure).
  float advance(char16_t code) const noexcept;

 private:
  std::vector<uint8_t> m_data;
  std::unique_ptr<cmnOtf> m_otf;
};

// The image's size in 1/96 inch; false when the part is no image or its header cannot be read.
bool xamlImagePartSize(opcPart* image, float& width, float& height) noexcept;
