// Prints what the OpenType reader answers for a font file, in the form font_ref.py prints:
//   flags <flags> cmap <platform> <encoding> upem <units>
//   describe <family> | <encoding> | <bold> <italic>      (or "describe none")
//   name <id> <string>             for every name of platform 3, encoding 1, language 1033
//   map <code> <glyph>             for every BMP code unit that maps to a glyph other than 0
//   adv <glyph> <advance>          horizontal advance of every glyph
//   ymax <glyph> <y>               CFF fonts: the maximum y of every glyph (at most 2,000)
// usage: font_dump FILE [FACE]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "config/cfg_fonts.h"
#include "fonts/cff/cff.h"
#include "fonts/sfnt/otf.h"
#include "foundation/core/error_log.h"

namespace {

std::string utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) return 2;
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  cmnErrorLog log(nullptr, 16);
  cmnErrorLog::makeActive(&log);
  int status = 0;
  try {
    cmnOtf font(u"font", data.data(), data.size(), nullptr, argc > 2 ? uint32_t(std::atoi(argv[2])) : 0);
    std::printf("flags %u cmap %u %u upem %g\n", font.flags() & 0x7, font.cmapPlatform(), font.cmapEncoding(),
                double(font.unitsPerEm()));
    cfgDevFont d;
    if (font.describe(d))
      std::printf("describe %s | %s | %u %u\n", utf8(d.faceName).c_str(), utf8(d.charSet).c_str(), d.bold, d.italic);
    else
      std::printf("describe none\n");
    for (uint32_t id = 0; id < 32; ++id) {
      std::vector<std::u16string> names;
      font.findNames(names, id, 3, 1, 1033, cmnOtf::kAny);
      for (const std::u16string& s : names) std::printf("name %u %s\n", id, utf8(s).c_str());
    }
    for (uint32_t c = 0; c < 0x10000; ++c)
      if (uint16_t g = font.getGlyphID(uint16_t(c), true)) std::printf("map %u %u\n", c, g);
    for (uint32_t g = 0; g < font.glyphCount(); ++g)
      std::printf("adv %u %d\n", g, int(font.getGlyphAdvance(uint16_t(g), false, false)));
    if (const cmnCFF* cff = font.cff())
      for (uint32_t g = 0; g < font.glyphCount() && g < 2000; ++g) std::printf("ymax %u %d\n", g, cff->getYMax(uint16_t(g)));
  } catch (const std::exception& e) {
    std::printf("error %s\n", log.count() ? log.event(0).text : e.what());
    status = 1;
  }
  cmnErrorLog::makeActive(nullptr);
  return status;
}
