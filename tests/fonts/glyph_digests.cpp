// Prints one digest per font, mode and size over every glyph the engine makes through pelmMakeGlyph:
// the result code, every metric field and the bits of the bitmap or the outline data block. Two runs
// that print the same lines made the same glyphs; the speed work on the font engine keeps them so.
//   usage: glyph_digests [STEP [MODE [FONT]]]
// every STEP-th glyph (default 1; the CJK face takes 16 x STEP), only the named mode and font when given.
// Lines: "<font> <bytes> <mode> <ppem> <glyphs> <digest>"; fonts that are not installed are left out.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "fonts/engine/engine.h"
#include "fonts/truetype/tt_glyph.h"

namespace {

struct FontCase {
  const char* label;
  const char* path;
  int step;  // every step-th glyph, times the command line's step
};
const FontCase kFonts[] = {
    {"DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 1},
    {"LiberationSerif", "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf", 1},
    {"DejaVuSansMono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 1},
    {"NimbusSans", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 1},
    {"NimbusRoman", "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf", 1},
    {"NotoSansCJK", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 16},
};

struct Mode {
  const char* label;
  uint16_t format;     // formatWord's low bits: output kind and crossing lists
  uint32_t modeFlags;  // hinting off, dropout
  double turn;         // degrees
  uint16_t embolden;
};
const Mode kModes[] = {
    {"hinted", 0x0040 | pelmFormatCrossings, 0, 0, 0},
    {"unhinted", 0x0040 | pelmFormatCrossings, pelmModeNoHinting, 0, 0},
    {"edgeflags", 0x0040, 0, 0, 0},
    {"turn30", 0x0040 | pelmFormatCrossings, 0, 30, 0},
    {"turn3", 0x0040 | pelmFormatCrossings, pelmModeNoHinting, 3, 0},
    {"turnsmall", 0x0040, 0, 0.5, 0},
    {"bold", 0x0040 | pelmFormatCrossings, 0, 0, 328},
    {"directions", 0x0040, 0x1000, 0, 0},  // the contour-direction pass before each glyph
    {"lines", 0x0040 | 1, 0, 0, 0},
    {"quads", 0x0040 | 2, 0, 0, 0},
    {"cubics", 0x0040 | 3, pelmModeNoHinting, 30, 0},
    {"boldcubics", 0x0040 | 3, 0, 0, 328},
};
const int kSizes[] = {7, 9, 11, 13, 16, 20, 27, 40, 64, 110, 180};

struct Digest {
  uint64_t h = 0xcbf29ce484222325ull;
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  }
  void word(int64_t v) { bytes(&v, sizeof v); }  // fields one by one: no padding, same on both widths
};

void hashGlyph(Digest& d, uint16_t rc, const pelmGlyph* g, bool outline) {
  d.word(rc);
  if (!g) return;
  if (outline) {
    const pelmGlyphOutline& o = g->outline;
    for (int64_t v : {int64_t(o.dataSize), int64_t(o.one), int64_t(o.xMin), int64_t(o.yMax), int64_t(o.xMax),
                      int64_t(o.yMin), int64_t(o.unitExponent), int64_t(o.advanceDesign), int64_t(o.unitsPerEmX),
                      int64_t(o.unitsPerEmY), int64_t(o.advanceRounded), int64_t(o.advanceX), int64_t(o.advanceY)})
      d.word(v);
    if (o.dataSize > 0) d.bytes(g->data(), static_cast<size_t>(o.dataSize));
  } else {
    const pelmGlyphBitmap& b = g->bitmap;
    for (int64_t v : {int64_t(b.rowBytes), int64_t(b.rows), int64_t(b.width), int64_t(b.height), int64_t(b.originX),
                      int64_t(b.originY), int64_t(b.advanceDesign), int64_t(b.unitsPerEmX), int64_t(b.unitsPerEmY),
                      int64_t(b.advanceRounded), int64_t(b.advanceX), int64_t(b.advanceY), int64_t(b.fromEmbedded)})
      d.word(v);
    // Only the bits inside the width count: the padding of a row is not part of the glyph.
    for (int r = 0; r < b.rows; ++r) {
      const uint8_t* row = g->data() + static_cast<size_t>(r) * b.rowBytes;
      for (int x = 0; x < b.width; x += 8) {
        const int n = b.width - x < 8 ? b.width - x : 8;
        d.word(row[x / 8] & (0xFF00 >> n));
      }
    }
  }
}

// The glyph count of the font's first face (maxp), 0 when it cannot be read.
uint32_t glyphCount(const std::vector<uint8_t>& d) {
  auto u32 = [&](size_t o) { return o + 4 <= d.size() ? uint32_t(d[o]) << 24 | d[o + 1] << 16 | d[o + 2] << 8 | d[o + 3] : 0u; };
  auto u16 = [&](size_t o) { return o + 2 <= d.size() ? uint32_t(d[o] << 8 | d[o + 1]) : 0u; };
  const size_t dir = u32(0) == 0x74746366 ? u32(12) : 0;  // 'ttcf': the first face's directory
  for (uint32_t i = 0, n = u16(dir + 4); i < n; ++i) {
    const size_t rec = dir + 12 + 16 * size_t(i);
    if (u32(rec) == 0x6D617870) return u16(u32(rec + 8) + 4);  // 'maxp'
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int step = argc > 1 ? std::atoi(argv[1]) : 1;
  if (step < 1) return 2;
  const char* onlyMode = argc > 2 ? argv[2] : nullptr;
  const char* onlyFont = argc > 3 ? argv[3] : nullptr;
  for (const FontCase& f : kFonts) {
    if (onlyFont && std::strcmp(onlyFont, f.label) != 0) continue;
    std::ifstream in(f.path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint32_t glyphs = glyphCount(data);
    if (!glyphs) continue;
    for (const Mode& m : kModes) {
      if (onlyMode && std::strcmp(onlyMode, m.label) != 0) continue;
      auto ctx = std::make_unique<pelmContext>();
      const uint16_t words[2] = {4, 0xFFFF};
      pelmInit(ctx.get());
      pelmConfigure(ctx.get(), words);
      pelmOpen(ctx.get());
      const double a = m.turn * 3.14159265358979323846 / 180.0;
      const int32_t c = static_cast<int32_t>(std::lround(std::cos(a) * 65536));
      const int32_t s = static_cast<int32_t>(std::lround(std::sin(a) * 65536));
      const bool outline = (m.format & pelmFormatOutputKind) != 0;
      for (int ppem : kSizes) {
        pelmCachePurge(ctx.get(), 1);
        pelmFontContext fc;
        pelmFontContextClear(&fc);
        fc.scaleMode = 2;
        fc.matrixXX = fc.matrixYY = c;
        fc.matrixXY = s;
        fc.matrixYX = -s;
        fc.matrixShift = 16;
        fc.sizeShift = 8;
        fc.sizeX = fc.sizeY = ppem * 256;
        fc.ttScaleFactor = fc.scaleFactor2 = 0x10000;
        fc.symbolSet = 0xFF11;
        fc.formatWord = static_cast<uint16_t>(pelmFormatTt | 0x0800 | m.format);
        fc.fontData = data.data();
        fc.fontDataLength = static_cast<uint32_t>(data.size());
        fc.modeFlags = m.modeFlags;
        fc.emboldenAmount = m.embolden;
        Digest d;
        d.word(pelmFontSelect(ctx.get(), &fc));
        long count = 0;
        for (uint32_t g = 0; g < glyphs; g += static_cast<uint32_t>(f.step * step)) {
          pelmGlyph* glyph = nullptr;
          const uint16_t rc = pelmMakeGlyph(ctx.get(), g, &glyph, 0);
          hashGlyph(d, rc, glyph, outline);
          ++count;
        }
        std::printf("%s %zu %s %d %ld %016llx\n", f.label, data.size(), m.label, ppem, count,
                    static_cast<unsigned long long>(d.h));
      }
      pelmCachePurge(ctx.get(), 3);
      pelmClose(ctx.get());
    }
  }
  return 0;
}
