// Glyph runs over arbitrary values: the input is three lines of UTF-16 (little-endian), the Indices,
// UnicodeString and FontUri values of one Glyphs element over DejaVu Sans. The Indices grammar runs alone
// and its writing must parse back to the same entries; the element is parsed with the consistency rules,
// laid out by the strike's metrics, bounded, greeked, vectorised and written back.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_name.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_glyphs.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path.h"
#include "tests/markup/glyphs_env.h"
#include "tests/support/test_config.h"

namespace {

std::vector<std::u16string> lines(const uint8_t* data, size_t size) {
  std::vector<std::u16string> out(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = char16_t(data[i] | data[i + 1] << 8);
    if (c == u'\n' && out.size() < 3)
      out.emplace_back();
    else if (c != 0)
      out.back() += c;
  }
  out.resize(3);
  return out;
}

// Empty entries at the end are written as nothing and read back as no entries, which lays out alike: each
// takes the glyph of its character with that glyph's advance, as characters past the entries do.
void trim(std::vector<xamlGlyphIndex_t>& v) {
  while (!v.empty() && v.back().flags == 0 && v.back().codeUnits == 1) v.pop_back();
}

bool same(std::vector<xamlGlyphIndex_t> a, std::vector<xamlGlyphIndex_t> b) {
  trim(a);
  trim(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const xamlGlyphIndex_t &x = a[i], &y = b[i];
    if (x.flags != y.flags || x.codeUnits != y.codeUnits || x.glyphCount != y.glyphCount || x.glyph != y.glyph)
      return false;
    // Numbers are written with six fractional digits at most, and beyond the 32-bit range in "%g" form
    // (six significant digits: half a unit of the sixth is 5e-6 of the value).
    auto near = [](float p, float q) {
      const float rel = std::fabs(p) > 2147483647.0f ? 6e-6f : 1e-6f;
      return p == q || std::fabs(p - q) <= 1e-6f + rel * std::fabs(p);
    };
    if (!near(x.advance, y.advance) || !near(x.uOffset, y.uOffset) || !near(x.vOffset, y.vOffset)) return false;
  }
  return true;
}

mtest::GlyphServices& services() {
  static mtest::GlyphServices s;
  static bool loaded = false;
  if (!loaded) {
    s.addFont(u"/Fonts/DejaVuSans.ttf", mtest::kDejaVuSans);
    s.addPart(u"/Images/a.png", 14);
    loaded = true;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::u16string> v = lines(data, size);
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  mtest::GlyphServices& gs = services();
  // The grammar alone, and its writing read back.
  try {
    std::vector<xamlGlyphIndex_t> entries, again;
    xamlGlyphs::ParseIndicesText(u"/f", 1, v[0].c_str(), entries);
    cmnString text{size_t(0)};
    xamlGlyphs::AppendIndices(text, entries);
    xamlGlyphs::ParseIndicesText(u"/f", 1, text.c_str(), again);
    if (!same(entries, again)) __builtin_trap();
  } catch (const cmnException&) {
  }
  // The element.
  xamlFactory factory(&gs);
  xamlStParse ctx(&factory, nullptr, nullptr, xamlStParse::modePage, &gs);
  xmlAttributes attrs(8);
  attrs.add(u"Indices", nullptr, v[0].c_str(), false, false);
  attrs.add(u"UnicodeString", nullptr, v[1].c_str(), false, false);
  attrs.add(u"FontUri", nullptr, v[2].empty() ? u"/Fonts/DejaVuSans.ttf" : v[2].c_str(), false, false);
  attrs.add(u"FontRenderingEmSize", nullptr, u"12", false, false);
  attrs.add(u"OriginX", nullptr, u"10", false, false);
  attrs.add(u"OriginY", nullptr, u"20", false, false);
  attrs.add(u"Fill", nullptr, u"#000000", false, false);
  std::unique_ptr<xamlNode> node;
  try {
    node.reset(xamlGlyphs::Parse(&ctx, attrs, false));
  } catch (const cmnException&) {
  }
  if (auto* g = static_cast<xamlGlyphs*>(node.get())) {
    try {
      xamlRect_t box;
      g->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), box);
      tsupport::TestConfig config;
      xamlStOptimize opt(&factory, nullptr, &config, nullptr, nullptr, nullptr, xamlRect_t{0, 0, 64, 64});
      for (bool greek : {true, false}) {
        std::unique_ptr<xamlNode> copy(g->copy());
        auto* c = static_cast<xamlGlyphs*>(copy.get());
        std::unique_ptr<xamlNode> path(greek ? c->greek(&opt) : c->vectorize(&opt));
      }
      cmnString text{size_t(0)};
      xamlGlyphs::AppendIndices(text, g->indices());
    } catch (const cmnException&) {
    }
  }
  cmnErrorLog::makeActive(nullptr);
  return 0;
}
