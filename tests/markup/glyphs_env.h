// Glyph runs in tests: Debian's fonts as font parts with their font objects, a font rip with the
// configured simulations, and glyph sources that draw each glyph as its box (a filled rectangle and a
// rectangle outline), so layout, drawing and the conversions are seen without a glyph rasterizer; and the
// same font parts over one of the job's real rips, whose glyphs print.
#pragma once

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fonts/faces/font.h"
#include "fonts/rip/font_rip.h"
#include "foundation/opc/opc_part_managed.h"
#include "foundation/stream/stream_mem.h"
#include "markup/xaml_glyph_rip.h"
#include "markup/xaml_glyphs.h"
#include "markup/xaml_path_arrays.h"
#include "markup/xaml_services.h"
#include "markup/xaml_states.h"
#include "raster/memory/bitmap_storage.h"
#include "raster/memory/mem_mgr.h"
#include "tests/support/test_config.h"

namespace mtest {

inline const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* const kLiberationSans = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

inline std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The font-engine rip's simulation parameters: 2 % emboldening, a 20 degree shear.
class GlyphRip : public qzrFontRip {
 public:
  explicit GlyphRip(qzrMemMgr* manager) : qzrFontRip(manager) {
    emboldenFraction = 0.02f;
    setObliqueTan(std::tan(20.0f * 0.017453292f));
  }
  float defaultEmboldenFraction() const noexcept override { return 0.0f; }
  bool takesFontsAsTheyAre() const noexcept override { return true; }
  void activate(qzrFontStrike&) override { ++activations; }
  void deactivate(qzrFontStrike&) override { ++deactivations; }
  int activations = 0, deactivations = 0;
};

// One glyph drawn as its box: the face's box scaled, emboldened and through the strike's matrix.
class BoxGlyph : public xamlGlyphSource {
 public:
  BoxGlyph(qzrFontStrike& strike, uint16_t glyph) {
    float b[4];
    strike.face().getGlyphBox(glyph, b);
    const float s = strike.emSize(), e = strike.emboldening();
    m_box[0] = b[0] * s - e, m_box[1] = b[1] * s - e, m_box[2] = b[2] * s + e, m_box[3] = b[3] * s + e;
    m_transform = strike.transform();
  }
  // The pixels the mapped box touches, ORed into the coverage within the clip.
  bool draw(qzrBitmap& coverage, const qzrRect_t& clip, xamlStDraw*, const xamlMatrix_t& m,
            const xamlPoint_t& origin) override {
    const xamlPoint_t at = corner(origin, m);
    xamlRect_t r = xamlRect_t::empty();
    for (int i = 0; i < 4; ++i) {
      xamlPoint_t p = corners()[i];
      if (!m.identity) m.transformVector(p);
      r.unite({p.x + at.x, p.y + at.y, p.x + at.x, p.y + at.y});
    }
    qzrRect_t px{int32_t(std::floor(r.x0 + 0.5f)), int32_t(std::floor(r.y0 + 0.5f)), int32_t(std::floor(r.x1 + 0.5f)),
                 int32_t(std::floor(r.y1 + 0.5f))};
    qzrRectIntersect(px, clip);
    if (px.isEmpty()) return true;
    qzrBitmapFeral ink(coverage.format, px, false);
    ink.setFull();
    coverage.rasterOp(ink, px, px, 0xEE);
    return true;
  }
  // The box as one closed figure of one poly-line.
  bool writeGeom(const xamlPoint_t& origin, xamlGlyphPaths& paths) override {
    const auto* c = corners();
    const uint32_t first = uint32_t(paths.points->length() / sizeof(xamlPoint_t));
    const uint32_t seg = uint32_t(paths.segments->length() / sizeof(xamlSegment_t));
    xamlFigure_t f{xamlFigureClosed | xamlFigureFilled, {}, seg, 1};
    xamlSegment_t s{xamlSegLine, xamlSegStroked, {}, first, 5};
    if (!append(*paths.figures, &f, sizeof f) || !append(*paths.segments, &s, sizeof s)) return false;
    for (int i = 0; i < 5; ++i) {
      const xamlPoint_t p{c[i % 4].x + origin.x, c[i % 4].y + origin.y};
      if (!append(*paths.points, &p, sizeof p)) return false;
    }
    return true;
  }

 private:
  static bool append(cmnBuffer<unsigned char>& b, const void* data, size_t n) {
    if (b.available() < n && !b.grow(uint32_t(n) * 64)) return false;
    std::memcpy(b.cursor(), data, n);
    b.setLength(b.length() + n);
    return true;
  }
  static xamlPoint_t corner(const xamlPoint_t& origin, const xamlMatrix_t& m) {
    xamlPoint_t p = origin;
    if (!m.identity) m.transformPoint(p);
    return p;
  }
  const xamlPoint_t* corners() {
    float r[4] = {m_box[0], m_box[1], m_box[2], m_box[3]};
    // The strike's matrix maps the corners themselves, not only their box.
    xamlPoint_t q[4] = {{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}};
    for (int i = 0; i < 4; ++i) {
      m_corners[i] = q[i];
      if (!m_transform.identity) {
        const xamlPoint_t p = q[i];
        m_corners[i] = {p.x * m_transform.m11 + p.y * m_transform.m21, p.x * m_transform.m12 + p.y * m_transform.m22};
      }
    }
    return m_corners;
  }
  float m_box[4];
  qzrFontMatrix_t m_transform;
  xamlPoint_t m_corners[4];
};

class BoxSources : public xamlGlyphSources {
 public:
  xamlGlyphSource* getGlyph(qzrFontStrike& strike, uint16_t glyph) override {
    requested.push_back(glyph);
    if (glyph == refused) return nullptr;
    return new BoxGlyph(strike, glyph);
  }
  void releaseGlyph(qzrFontStrike&, xamlGlyphSource*& glyph) noexcept override {
    delete glyph;
    glyph = nullptr;
    ++released;
  }
  std::vector<uint16_t> requested;
  int released = 0;
  uint16_t refused = 0xFFFF;  // this glyph cannot be given
};

struct LocalFontCore : opcPartManagedCoreLocal {
  using opcPartManagedCoreLocal::opcPartManagedCoreLocal;
  bool storeName(opcPartManagedShell&, char16_t*, uint32_t, uint32_t) override { return false; }
};

// Font parts by name over files, their font objects, other parts by name, and the box glyph sources.
class GlyphServices : public xamlServices {
 public:
  GlyphServices() : memory(256u << 20), rip(&memory) {}
  ~GlyphServices() override {
    fonts.clear();  // the font objects before their parts
    shells.clear();
  }
  opcPart* addFont(const std::u16string& name, const std::string& path) {
    auto bytes = std::make_unique<std::vector<uint8_t>>(fileBytes(path));
    auto* stream = new cmnStreamMem(bytes->data(), uint32_t(bytes->size()), cmnStream::accessRead, false);
    auto shell = std::make_unique<opcPartManagedShell>(name.c_str(), 10, nullptr, new LocalFontCore(stream));
    stream->release();
    opcPart* part = shell.get();
    fonts[part] = std::make_unique<qzrFont>(&rip, shell.get());
    data.push_back(std::move(bytes));
    shells.push_back(std::move(shell));
    return part;
  }
  opcPart* addPart(const std::u16string& name, uint32_t type) {
    others.push_back(std::make_unique<opcPart>(name.c_str(), type, nullptr));
    return others.back().get();
  }
  opcPart* findPart(opcPart*, const char16_t* name) override {
    for (auto& p : shells)
      if (cmnWcsICmp(p->name(), name) == 0) return p.get();
    for (auto& p : others)
      if (cmnWcsICmp(p->name(), name) == 0) return p.get();
    return nullptr;
  }
  qzrFont* fontOf(opcPart* part) override {
    auto it = fonts.find(part);
    return it == fonts.end() ? nullptr : it->second.get();
  }
  xamlGlyphSources* glyphSources() override { return withSources ? &sources : nullptr; }
  const char16_t* deviceFontName(opcPart* part) override {
    auto it = deviceFonts.find(part);
    return it == deviceFonts.end() ? nullptr : it->second.c_str();
  }

  qzrMemMgr memory;
  GlyphRip rip;
  BoxSources sources;
  bool withSources = true;
  std::map<opcPart*, std::u16string> deviceFonts;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> data;
  std::vector<std::unique_ptr<opcPartManagedShell>> shells;
  std::vector<std::unique_ptr<opcPart>> others;
  std::map<opcPart*, std::unique_ptr<qzrFont>> fonts;
};

// Font parts over Debian's fonts with their font objects over one real rip, and the rip's glyphs.
class RipServices : public xamlServices {
 public:
  explicit RipServices(bool gdi) : memory(256u << 20) {
    if (gdi)
      rip = std::make_unique<qzrFontRipGdi>(&memory, config);
    else
      rip = std::make_unique<qzrFontRipPelm>(&memory, config);
    sources.setRip(rip.get());
  }
  ~RipServices() override {
    fonts.clear();  // the font objects before their parts, both before the rip
    shells.clear();
  }
  void addFont(const std::u16string& name, const std::string& path) {
    auto bytes = std::make_unique<std::vector<uint8_t>>(fileBytes(path));
    auto* stream = new cmnStreamMem(bytes->data(), uint32_t(bytes->size()), cmnStream::accessRead, false);
    auto shell = std::make_unique<opcPartManagedShell>(name.c_str(), 10, nullptr, new LocalFontCore(stream));
    stream->release();
    fonts.push_back(std::make_unique<qzrFont>(rip.get(), shell.get()));
    data.push_back(std::move(bytes));
    shells.push_back(std::move(shell));
  }
  opcPart* findPart(opcPart*, const char16_t* name) override {
    for (auto& p : shells)
      if (cmnWcsICmp(p->name(), name) == 0) return p.get();
    return nullptr;
  }
  qzrFont* fontOf(opcPart* part) override {
    for (size_t i = 0; i < shells.size(); ++i)
      if (shells[i].get() == part) return fonts[i].get();
    return nullptr;
  }
  xamlGlyphSources* glyphSources() override { return &sources; }

  tsupport::TestConfig config;
  qzrMemMgr memory;
  std::unique_ptr<qzrFontRip> rip;
  xamlRipGlyphSources sources;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> data;
  std::vector<std::unique_ptr<opcPartManagedShell>> shells;
  std::vector<std::unique_ptr<qzrFont>> fonts;
};

}  // namespace mtest
