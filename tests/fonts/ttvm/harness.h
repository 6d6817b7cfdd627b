// Runs hinting programs over zones built here, without a font: a glyph of given points and
// contours with its four phantom points, a twilight zone, storage, CVT and definitions sized from
// given maxp values. The scale is ppem*64/768 per font unit, so at 12 ppem a font unit is one 26.6
// unit, as in the one-glyph fonts the FreeType comparison builds (unitsPerEm 768).
#pragma once

#include <cstdint>
#include <vector>

#include "fonts/engine/fixed.h"
#include "fonts/ttvm/interp.h"
#include "fonts/ttvm/state.h"

namespace ttvmtest {

struct Point {
  int32_t x, y;
  bool onCurve = true;
};

struct Limits {
  uint16_t maxStack = 256;
  uint16_t maxStorage = 64;
  uint16_t maxFunctionDefs = 64;
  uint16_t maxInstructionDefs = 16;
  uint16_t maxTwilight = 16;
};

// The glyph every case runs on unless it brings its own: two closed contours, a square and a
// triangle, advance 640.
inline std::vector<Point> defaultPoints() {
  return {{100, 0}, {100, 700}, {500, 700}, {500, 0}, {200, 200, false}, {300, 500}, {420, 180}, {260, 90}};
}
inline std::vector<int> defaultEnds() { return {3, 7}; }

struct GlyphSetup {
  std::vector<Point> points = defaultPoints();
  std::vector<int> ends = defaultEnds();
  int32_t advance = 640;
  std::vector<int32_t> cvt;  // font units
  Limits limits;
  uint16_t ppem = 12;
  uint16_t unitsPerEm = 768;
};

// One zone's storage.
struct ZoneStore {
  std::vector<int32_t> x, y, ox, oy, oox, ooy;
  std::vector<uint8_t> onCurve, touched;
  std::vector<int16_t> starts, ends;

  void resize(size_t n) {
    for (auto* v : {&x, &y, &ox, &oy, &oox, &ooy}) v->assign(n, 0);
    onCurve.assign(n, 1);
    touched.assign(n, 0);
  }
  pelmTtZone zone() {
    pelmTtZone z{};
    z.x = x.data();
    z.y = y.data();
    z.ox = ox.data();
    z.oy = oy.data();
    z.oox = oox.data();
    z.ooy = ooy.data();
    z.onCurve = onCurve.data();
    z.touched = touched.data();
    z.startPoints = starts.data();
    z.endPoints = ends.data();
    z.contourCount = static_cast<int16_t>(ends.size());
    z.pointCount = static_cast<int32_t>(x.size());
    return z;
  }
};

class Harness {
 public:
  explicit Harness(const GlyphSetup& setup) : m_setup(setup) {
    const Limits& l = setup.limits;
    m_stack.assign(l.maxStack ? l.maxStack : 1, 0);
    m_storage.assign(l.maxStorage ? l.maxStorage : 1, 0);
    m_fdefs.assign(l.maxFunctionDefs ? l.maxFunctionDefs : 1, pelmTtDefinition{});
    m_idefs.assign(l.maxInstructionDefs ? l.maxInstructionDefs : 1, pelmTtDefinition{});
    g = pelmTtGlobalState{};
    g.stackBase = m_stack.data();
    g.storage = m_storage.data();
    g.functionDefs = m_fdefs.data();
    g.instructionDefs = m_idefs.data();
    g.stackSize = l.maxStack;
    g.storageSize = l.maxStorage;
    g.functionDefMax = l.maxFunctionDefs;
    g.instructionDefMax = l.maxInstructionDefs;
    g.ppem = setup.ppem;
    g.pointSize = setup.ppem;
    g.ppemFixed = static_cast<int32_t>(setup.ppem) << 16;
    g.funitScale = pelmFixDiv(setup.ppem * 64, setup.unitsPerEm ? setup.unitsPerEm : 768, 16);
    g.scaleFunits = pelmTtScaleByFactor;
    g.squarePixels = 1;
    g.stretchX = g.stretchY = 0x10000;
    g.strokeStretchX = g.strokeStretchY = 0x10000;
    g.strokePpem = setup.ppem;
    g.strokeWeight = 3277;
    m_cvt.resize(setup.cvt.size() ? setup.cvt.size() : 1);
    for (size_t i = 0; i < setup.cvt.size(); ++i) m_cvt[i] = scale(setup.cvt[i]);
    g.cvt = m_cvt.data();
    g.cvtCount = static_cast<uint16_t>(setup.cvt.size());
    g.params = g.savedParams = pelmTtDefaultParams();

    m_twilight.resize(l.maxTwilight);
    setGlyph(setup.points, setup.ends, setup.advance);
  }

  // Replaces the glyph zone (points, contours, advance; origin phantom at x 0).
  void setGlyph(const std::vector<Point>& points, const std::vector<int>& ends, int32_t advance, int32_t origin = 0) {
    const size_t n = points.size();
    m_glyph = ZoneStore{};
    m_glyph.resize(n + 4);
    for (size_t i = 0; i < n; ++i) {
      const Point& p = points[i];
      m_glyph.oox[i] = p.x;
      m_glyph.ooy[i] = p.y;
      m_glyph.onCurve[i] = p.onCurve;
    }
    m_glyph.oox[n] = origin;
    m_glyph.oox[n + 1] = origin + advance;
    for (size_t i = 0; i < n + 4; ++i) {
      m_glyph.x[i] = m_glyph.ox[i] = scale(m_glyph.oox[i]);
      m_glyph.y[i] = m_glyph.oy[i] = scale(m_glyph.ooy[i]);
    }
    // The origin and advance phantoms start grid-fitted, as glyph loading leaves them.
    m_glyph.x[n] = (m_glyph.x[n] + 32) & ~63;
    m_glyph.x[n + 1] = (m_glyph.x[n + 1] + 32) & ~63;
    int16_t start = 0;
    for (int e : ends) {
      m_glyph.starts.push_back(start);
      m_glyph.ends.push_back(static_cast<int16_t>(e));
      start = static_cast<int16_t>(e + 1);
    }
    rebuildZones();
  }

  int32_t scale(int32_t funits) const { return pelmFixMul(funits, g.funitScale, 16); }

  uint16_t runFontProgram(const std::vector<uint8_t>& code) {
    m_fpgm = code;
    g.programNumber = 1;
    g.inControlProgram = 0;
    g.programBase[pelmTtProgramFont] = m_fpgm.data();
    return run(m_fpgm);
  }
  // The control value program starts from the defaults and leaves its parameters to the glyphs
  // unless it set INSTCTRL bit 1.
  uint16_t runControlProgram(const std::vector<uint8_t>& code) {
    m_prep = code;
    g.programNumber = 0;
    g.inControlProgram = 1;
    g.programBase[pelmTtProgramGlyph] = m_prep.data();
    g.savedParams = pelmTtDefaultParams();
    g.params = g.savedParams;
    const uint16_t rc = run(m_prep);
    if (!(g.params.instructControl & 2)) g.savedParams = g.params;
    g.inControlProgram = 0;
    return rc;
  }
  uint16_t runGlyphProgram(const std::vector<uint8_t>& code) {
    m_code = code;
    g.programNumber = 0;
    g.inControlProgram = 0;
    g.programBase[pelmTtProgramGlyph] = m_code.data();
    g.params = g.savedParams;
    std::fill(m_glyph.touched.begin(), m_glyph.touched.end(), 0);
    return run(m_code);
  }
  // fpgm, prep and the glyph program in turn; the first failure's code.
  uint16_t runAll(const std::vector<uint8_t>& fpgm, const std::vector<uint8_t>& prep, const std::vector<uint8_t>& glyph) {
    uint16_t rc = fpgm.empty() ? 0 : runFontProgram(fpgm);
    if (rc == 0 && !prep.empty()) rc = runControlProgram(prep);
    if (rc == 0) rc = runGlyphProgram(glyph);
    return rc;
  }

  ZoneStore& glyph() { return m_glyph; }
  ZoneStore& twilightStore() { return m_twilight; }
  std::vector<int32_t>& storage() { return m_storage; }
  std::vector<int32_t>& cvt() { return m_cvt; }
  pelmTtZone* zones() { return m_zones; }

  pelmTtGlobalState g;

 private:
  void rebuildZones() {
    m_zones[0] = m_twilight.zone();
    m_zones[1] = m_glyph.zone();
  }
  uint16_t run(const std::vector<uint8_t>& code) {
    rebuildZones();
    static const uint8_t none = 0;
    const uint8_t* start = code.empty() ? &none : code.data();
    const uint16_t rc = pelmTtExecute(m_zones, start, start + code.size(), &g);
    return rc;
  }

 private:
  GlyphSetup m_setup;
  std::vector<int32_t> m_stack, m_storage, m_cvt;
  std::vector<pelmTtDefinition> m_fdefs, m_idefs;
  ZoneStore m_twilight, m_glyph;
  pelmTtZone m_zones[2]{};
  std::vector<uint8_t> m_fpgm, m_prep, m_code;
};

}  // namespace ttvmtest
