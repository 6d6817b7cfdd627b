// The font readers: an OpenType face (construction, every query on the first glyphs, a sweep of code
// units), or, when the first byte is odd, the rest as a bare 'CFF ' table (construction, the maximum y of
// its first glyphs).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "config/cfg_fonts.h"
#include "fonts/cff/cff.h"
#include "fonts/sfnt/otf.h"
#include "foundation/core/error_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const std::vector<uint8_t> image(data + 1, data + size);  // exact bounds for the sanitizer
  cmnErrorLog log(nullptr, 16);
  cmnErrorLog::makeActive(&log);
  try {
    if (data[0] & 1) {
      cmnCFF cff(image.data(), image.size());
      for (uint16_t g = 0; g < 64; ++g) {
        if (cff.getYMax(g) < 0) __builtin_trap();
        cff.charStringLength(g);
      }
    } else {
      cmnOtf font(u"fuzz.ttf", image.data(), image.size(), nullptr, data[0] >> 1 & 3);
      const uint32_t glyphs = font.glyphCount() < 256 ? font.glyphCount() : 256;
      for (uint32_t g = 0; g < glyphs; ++g) {
        float box[4], origin[2];
        font.hasGlyph(uint16_t(g));
        try {
          font.getGlyphBox(uint16_t(g), box);
          font.getGlyphOrigin(uint16_t(g), true, false, origin);
          font.getGlyphAdvance(uint16_t(g), true, true);
        } catch (const std::exception&) {
        }
        font.getGlyphWidth(uint16_t(g), false, false);
      }
      for (uint32_t c = 0; c < 0x10000; c += 61) font.getGlyphID(uint16_t(c), true);
      const char16_t text[] = u"fit this text";
      font.fitText(text, 13, 100.0f, 12.0f, true);
      std::vector<std::u16string> names;
      font.findNames(names, cmnOtf::kAny, cmnOtf::kAny, cmnOtf::kAny, cmnOtf::kAny, cmnOtf::kAny);
      cfgDevFont d;
      font.describe(d);
    }
  } catch (const std::exception&) {
  }
  cmnErrorLog::makeActive(nullptr);
  return 0;
}
