/*
 * Measures text with a font part's own glyph data and reads the size of an image part. The font
 * constructor copies the whole stream into memory and opens a reader on it; a failure on the way
 * leaves no reader, which ok() reports and the measuring methods test before they use it.
 * Exceptions are caught here and become false or zero results.
 */
#include "markup/xaml_part_metrics.h"

#include <algorithm>

#include "fonts/sfnt/otf.h"
#include "foundation/opc/opc_part_managed.h"
#include "foundation/stream/stream.h"
#include "image/image_part.h"

xamlFontMeasure::xamlFontMeasure(opcPart* font) noexcept {
  auto* shell = dynamic_cast<opcPartManagedShell*>(font);
  if (!shell) return;
  cmnStream* stream = nullptr;
  try {
    stream = shell->open(cmnStream::accessRead);
    if (!stream) return;
    uint8_t block[16384];
    for (;;) {
      uint32_t moved = 0;
      if (!stream->read(block, sizeof block, moved)) break;
      if (moved == 0) break;
      m_data.insert(m_data.end(), block, block + moved);
    }
    const bool failed = stream->failed();
    stream->release();
    // Cleared once released, so the handler below cannot release the stream a second time if
    // opening the font throws.
    stream = nullptr;
    if (failed || m_data.empty()) return;
    m_otf = std::make_unique<cmnOtf>(font->name(), m_data.data(), m_data.size(), nullptr, 0);
  } catch (...) {
    if (stream) stream->release();
    m_otf.reset();
  }
}

xamlFontMeasure::~xamlFontMeasure() = default;

bool xamlFontMeasure::textBox(const std::u16string& text, float box[4]) const noexcept {
  if (!m_otf) return false;
  try {
    float pen = 0, left = 0, right = 0, top = 0, bottom = 0;
    bool first = true;
    for (const char16_t c : text) {
      const uint16_t g = m_otf->getGlyphID(c);
      float b[4];
      m_otf->getGlyphBox(g, b);
      // The first glyph sets the box instead of widening it; starting from zeros would pull the
      // origin into it. An empty text yields a zero box and true.
      left = first ? pen + b[0] : std::min(left, pen + b[0]);
      right = first ? pen + b[2] : std::max(right, pen + b[2]);
      top = first ? b[1] : std::max(top, b[1]);
      bottom = first ? b[3] : std::min(bottom, b[3]);
      first = false;
      pen += m_otf->getGlyphAdvance(g, false, false) / m_otf->unitsPerEm();
    }
    box[0] = left, box[1] = top, box[2] = right, box[3] = bottom;
    return true;
  } catch (...) {
    return false;
  }
}

float xamlFontMeasure::advance(char16_t code) const noexcept {
  if (!m_otf) return 0;
  try {
    return m_otf->getGlyphAdvance(m_otf->getGlyphID(code), false, false) / m_otf->unitsPerEm();
  } catch (...) {
    return 0;
  }
}

bool xamlImagePartSize(opcPart* image, float& width, float& height) noexcept {
  auto* part = dynamic_cast<xpsImage*>(image);
  if (!part) return false;
  try {
    xpsImageSize_t size{};
    // The negated comparisons also refuse a NaN size; width and height stay untouched on failure.
    if (!part->getSize(size) || !(size.w > 0) || !(size.h > 0)) return false;
    width = size.w;
    height = size.h;
    return true;
  } catch (...) {
    return false;
  }
}
