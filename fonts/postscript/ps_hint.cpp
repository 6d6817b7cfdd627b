// The stem hinter: declared stems become control points of one piecewise-linear map per axis (design
// units to fitted device subpixels), with widths snapped to the font's standard widths and whole
// pixels, and horizontal stems aligned to the blue zones.
#include <algorithm>
#include <cstdlib>

#include "fonts/postscript/ps_font.h"

namespace {

// (v x s + 1024) >> 11 in 64 bits, clamped to 32: design coordinates of hostile charstrings grow
// without bound.
int32_t scaled(int64_t v, int64_t s) {
  // The scale has 11 more fraction bits than the 1/16 pixel result: a stem of 80 units at 1638
  // gives (131040 + 1024) >> 11 = 64, four pixels.
  const int64_t r = (v * s + 1024) >> 11;
  return static_cast<int32_t>(std::clamp<int64_t>(r, -0x3FFFFFFF, 0x3FFFFFFF));
}

int find(const pelmHintMap& m, int32_t design) {
  // A linear search, because points added since the last sort stand at the end out of order.
  for (int i = 0; i < m.count; ++i)
    if (m.design[i] == design) return i;
  return -1;
}

void addPoint(pelmPsFont* ps, pelmHintMap& m, int32_t design, int32_t fitted, bool flag) {
  for (int i = 0; i < m.count; ++i) {
    // Fitted coordinates stay distinct within a map. When a new point lands on a taken one, the
    // flag decides: set, the old point moves to the new design coordinate; clear, the new point is
    // dropped.
    if (m.fitted[i] != fitted) continue;
    if (flag) {
      m.design[i] = design;
      ps->prepared = 0;
    }
    return;
  }
  // Points beyond the map's room are ignored.
  if (m.count >= pelmHintPoints) return;
  m.design[m.count] = design;
  m.fitted[m.count] = fitted;
  m.slope[m.count] = 0;
  ++m.count;
  // The new point is unsorted and has no slope yet, so the map must be prepared again before a
  // lookup.
  ps->prepared = 0;
}

int32_t xWidth(const pelmPsFont* ps, int32_t a, int32_t b) {
  // The width keeps the sign of b - a, so callers can also place the lower edge from the upper
  // one.
  return pelmHintSnapWidth(ps, scaled(int64_t{b} - a, ps->xScale), ps->snapX, ps->snapXCount);
}
int32_t yWidth(const pelmPsFont* ps, int32_t a, int32_t b) {
  return pelmHintSnapWidth(ps, scaled(int64_t{b} - a, ps->yScale), ps->snapY, ps->snapYCount);
}

void sortMap(pelmHintMap& m) {
  const int n = m.count;
  for (int gap = n / 2; gap > 0; gap /= 2)
    for (int i = gap; i < n; ++i)
      for (int j = i - gap; j >= 0 && m.design[j] > m.design[j + gap]; j -= gap) {
        // Slopes are not swapped along, since all of them are computed afresh below.
        std::swap(m.design[j], m.design[j + gap]);
        std::swap(m.fitted[j], m.fitted[j + gap]);
      }
  // A zero slope makes the map constant below its first point.
  if (n > 0) m.slope[0] = 0;
  for (int k = 1; k < n; ++k) {
    // Each slope belongs to the stretch that ends at its point, in 1/2048 subpixel per design
    // unit: design 0 to 100 fitted to 0 to 80 gives 80 * 2048 / 100 = 1638.
    const int64_t df = int64_t{m.fitted[k]} - m.fitted[k - 1];
    const int64_t dd = int64_t{m.design[k]} - m.design[k - 1];
    // Glyph-sized differences divide in 32 bits (a 64-bit division is a library call in the 32-bit
    // build); the quotient truncates the same way.
    if (dd > 0 && dd <= 0x7FFFFFFF && df > -0x100000 && df < 0x100000) {
      m.slope[k] = static_cast<int32_t>(df) * 2048 / static_cast<int32_t>(dd);
      continue;
    }
    // Equal design coordinates would divide by zero. The slope between them is never used, because
    // a lookup stops at the first of equal points.
    const int64_t s = dd == 0 ? df * 2048 : df * 2048 / dd;
    m.slope[k] = static_cast<int32_t>(std::clamp<int64_t>(s, -0x7FFFFFFF, 0x7FFFFFFF));
  }
}

void storeList(int16_t* list, int16_t* count, const int32_t* v16, int n) {
  n = std::min(n, pelmZoneMax);
  // Sixteenths are rounded to whole units, halves upward: 1000 becomes 63. Entries beyond the
  // list's room are dropped.
  for (int i = 0; i < n; ++i) list[i] = static_cast<int16_t>((int64_t{v16[i]} + 8) >> 4);
  *count = static_cast<int16_t>(n);
}

bool inZone(const pelmPsFont* ps, int32_t v) {
  for (int k = 0; k < ps->blueCount; ++k) {
    // The two edges may come in either order, and both belong to the zone.
    const int32_t lo = std::min(ps->blueBottom[k], ps->blueTop[k]), hi = std::max(ps->blueBottom[k], ps->blueTop[k]);
    if (v >= lo && v <= hi) return true;
  }
  return false;
}

void addZones(pelmPsFont* ps, const int32_t* v, int n, bool first) {
  // Values are taken in pairs, and an odd last one is ignored.
  for (int i = 0; i + 1 < n && ps->blueCount < pelmZoneMax; i += 2) {
    const bool always = first && i == 0;
    // A pair with an end inside an existing zone is skipped: after -15 to 0, the pair 0 to 10 is
    // not added.
    if (!always && (inZone(ps, v[i]) || inZone(ps, v[i + 1]))) continue;
    ps->blueBottom[ps->blueCount] = static_cast<int16_t>(std::clamp(v[i], -32768, 32767));
    ps->blueTop[ps->blueCount] = static_cast<int16_t>(std::clamp(v[i + 1], -32768, 32767));
    ++ps->blueCount;
  }
}

}  // namespace

int32_t pelmHintSnapWidth(const pelmPsFont* ps, int32_t w, const int32_t* list, int16_t count) noexcept {
  // Snapping works on the magnitude, and the sign returns at the end. The first listed width
  // within 7 subpixels wins, not the nearest. With 40 in the list, -37 becomes 40, rounds to 48
  // and returns as -48, if minStem is no larger.
  int64_t b = std::llabs(int64_t{w});
  for (int i = 0; i < count; ++i)
    if (std::llabs(int64_t{list[i]} - b) <= 7) {
      b = list[i];
      break;
    }
  b = (b + 8) & ~int64_t{15};
  // A thin stem can round to zero; the minimum is applied after rounding to keep it from
  // vanishing.
  if (b < ps->minStem) b = ps->minStem;
  b = std::min<int64_t>(b, 0x3FFFFFFF);
  return static_cast<int32_t>(w < 0 ? -b : b);
}

int32_t pelmHintMapLookup(const pelmHintMap& m, int32_t v) noexcept {
  if (m.count == 0) return 0;
  int lo = 0, hi = m.count;  // first point whose design coordinate is at least v
  if (m.count <= 16) {
    while (lo < hi && m.design[lo] < v) ++lo;
    // Closes the interval, so the binary search below runs only for maps of more than 16 points.
    hi = lo;
  }
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (m.design[mid] < v)
      lo = mid + 1;
    else
      hi = mid;
  }
  // Above the last point: its fitted coordinate (the sentinels lie far outside the glyph).
  if (lo == m.count) return m.fitted[m.count - 1];
  if (m.design[lo] == v) return m.fitted[lo];
  // Glyph-sized distances and slopes keep the product in 32 bits (64-bit products cost several
  // instructions in the 32-bit build); the design point lies above v, so the distance is positive.
  const int64_t dist = int64_t{m.design[lo]} - v;
  // Interpolation runs back from the upper point. With 0 to 100 fitted to 0 to 80, v = 50 has
  // distance 50 and slope 1638, so 80 - 40 = 40.
  const int32_t slope = m.slope[lo], fitted = m.fitted[lo];
  // Both factors below 2^15 keep the product under 2^30, and with the fitted value also under 2^30
  // the difference cannot overflow.
  if (dist < 0x8000 && slope > -0x8000 && slope < 0x8000 && fitted > -0x3FFFFFFF && fitted < 0x3FFFFFFF) {
    const int32_t r = fitted - ((static_cast<int32_t>(dist) * slope + 1024) >> 11);
    return std::clamp(r, -0x3FFFFFFF, 0x3FFFFFFF);
  }
  const int64_t r = int64_t{fitted} - ((dist * slope + 1024) >> 11);
  return static_cast<int32_t>(std::clamp<int64_t>(r, -0x3FFFFFFF, 0x3FFFFFFF));
}

void pelmHintPrepare(pelmPsFont* ps) noexcept {
  // Callers may ask before each lookup, since a prepared pair of maps costs only this test.
  if (ps->prepared) return;
  sortMap(ps->hx);
  sortMap(ps->hy);
  ps->prepared = 1;
}

uint16_t pelmHintVStem(pelmPsFont* ps, int32_t a, int32_t b) {
  pelmHintMap& m = ps->hx;
  const int i = find(m, a), j = find(m, b);
  // Edges already in the map keep their place, so repeating a stem changes nothing. If one edge is
  // known, the other is set at the snapped width from it, which keeps stems with a shared edge
  // joined.
  if (i >= 0 && j >= 0) return 0;
  if (i >= 0) {
    if (a != b) addPoint(ps, m, b, m.fitted[i] + xWidth(ps, a, b), false);
  } else if (j >= 0) {
    if (a != b) addPoint(ps, m, a, m.fitted[j] + xWidth(ps, b, a), false);
  } else {
    // With neither edge known, a goes to the nearest whole pixel and b follows by the snapped
    // width, so the stem's width does not depend on where it lies.
    const int32_t c = (scaled(a, ps->xScale) + 8) & ~15;
    addPoint(ps, m, a, c, false);
    if (a != b) addPoint(ps, m, b, c + xWidth(ps, a, b), false);
  }
  return 0;
}

uint16_t pelmHintHStem(pelmPsFont* ps, int32_t a, int32_t b) {
  pelmHintMap& m = ps->hy;
  const int i = find(m, a), j = find(m, b);
  if (i >= 0 && j >= 0) return 0;
  if (i >= 0) {
    if (a != b) addPoint(ps, m, b, m.fitted[i] + yWidth(ps, a, b), false);
    return 0;
  }
  if (j >= 0) {
    if (a != b) addPoint(ps, m, a, m.fitted[j] + yWidth(ps, b, a), false);
    return 0;
  }
  const int32_t lo = scaled(a, ps->yScale), hi = scaled(b, ps->yScale);
  // The default for a stem that meets no zone: its own edge, rounded to a pixel by the later mask.
  int32_t o = lo + 8;
  for (int k = 0; k < ps->blueCount; ++k) {
    const int32_t d = ps->devBlueBottom[k], t = ps->devBlueTop[k];
    // The a edge lies within the zone and the b edge beyond the zone's devBlueTop end; the two
    // halves cover a zone that runs upward or downward in device space.
    if ((lo >= d && t >= lo && t < hi) || (lo >= t && d >= lo && hi < t)) {
      // The devBlueTop end is preferred when both are within half a pixel. With a zone from -12 to
      // 0 and the edge at -5, o becomes 8 and masks to 0.
      if (std::abs(t - lo) < 8)
        o = t + 8;
      else if (std::abs(d - lo) < 8)
        o = d + 8;
      o &= ~15;
      addPoint(ps, m, a, o, true);
      if (a != b) addPoint(ps, m, b, o + yWidth(ps, a, b), true);
      return 0;
    }
  }
  for (int k = 0; k < ps->blueCount; ++k) {
    const int32_t d = ps->devBlueBottom[k], t = ps->devBlueTop[k];
    // The same test with the edges exchanged, reached only when no zone took the a edge. Here b is
    // anchored and a is placed from it by the width.
    if ((hi >= d && t >= hi && t < lo) || (hi >= t && d >= hi && lo < t)) {
      int32_t e = t;
      if (std::abs(t - hi) > 7)
        e = std::abs(d - hi) < 8 ? d + 8 : hi + 8;
      else
        e = t + 8;
      e &= ~15;
      addPoint(ps, m, b, e, true);
      if (a != b) addPoint(ps, m, a, e + yWidth(ps, b, a), true);
      return 0;
    }
  }
  // Unlike vertical stems, new horizontal ones pass a set flag, so on a shared fitted coordinate
  // the later edge replaces the earlier.
  addPoint(ps, m, a, o & ~15, true);
  if (a != b) addPoint(ps, m, b, (o & ~15) + yWidth(ps, a, b), true);
  return 0;
}

namespace {

// The three stems of vstem3 or hstem3 fitted as one evenly spaced group.
uint16_t stem3(pelmPsFont* ps, pelmHintMap& m, const int32_t v[6], int32_t scale, const int32_t* list, int16_t n) {
  // The group is fitted only while the map holds nothing but the two outer points from
  // pelmHintReset; after other stems the call has no effect.
  if (m.count != 2) return 0;
  int32_t p[3] = {v[0], v[2], v[4]}, w[3] = {v[1], v[3], v[5]};
  // The stems may come in any order; sorting by position carries each width along.
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (p[j] < p[i]) std::swap(p[i], p[j]), std::swap(w[i], w[j]);
  // The outer widths and both gaps must match exactly, as with stems at 0, 100 and 200, each 40
  // wide; otherwise nothing is added.
  if (w[0] != w[2] || int64_t{p[1]} - (int64_t{p[0]} + w[0]) != int64_t{p[2]} - (int64_t{p[1]} + w[1])) return 0;
  const int32_t W = pelmHintSnapWidth(ps, scaled(w[0], scale), list, n);
  const int32_t M = pelmHintSnapWidth(ps, scaled(w[1], scale), list, n);
  // Each size is rounded once and reused, so equal gaps stay equal. At scale 1638, with no snap
  // widths and a minStem of at most 32, those stems give W = M = 32 and G = 48, and edges at 0,
  // 32, 80, 112, 160 and 192.
  const int32_t G = pelmHintSnapWidth(ps, scaled(int64_t{p[1]} - p[0] - w[0], scale), list, n);
  const int32_t s = (scaled(p[0], scale) + 8) & ~15;
  addPoint(ps, m, p[0], s, false);
  addPoint(ps, m, p[0] + w[0], s + W, false);
  addPoint(ps, m, p[1], s + W + G, false);
  addPoint(ps, m, p[1] + w[1], s + W + G + M, false);
  addPoint(ps, m, p[2], s + W + G + M + G, false);
  addPoint(ps, m, p[2] + w[2], s + 2 * W + 2 * G + M, false);
  return 0;
}

}  // namespace

uint16_t pelmHintVStem3(pelmPsFont* ps, const int32_t v[6]) { return stem3(ps, ps->hx, v, ps->xScale, ps->snapX, ps->snapXCount); }
uint16_t pelmHintHStem3(pelmPsFont* ps, const int32_t v[6]) { return stem3(ps, ps->hy, v, ps->yScale, ps->snapY, ps->snapYCount); }

uint16_t pelmHintReset(pelmPsFont* ps) {
  ps->hx.count = ps->hy.count = 0;
  ps->prepared = 0;
  int32_t x0, y0, x1, y1;
  const int32_t* mb = ps->metrics.box;
  // The glyph's own box is preferred, then the font's, then a wide default; all zeros means the
  // box is not known.
  if (mb[0] || mb[1] || mb[2] || mb[3]) {
    x0 = mb[0], y0 = mb[1], x1 = mb[2], y1 = mb[3];
  } else if (ps->fontBBox[0] || ps->fontBBox[1] || ps->fontBBox[2] || ps->fontBBox[3]) {
    x0 = ps->fontBBox[0], y0 = ps->fontBBox[1], x1 = ps->fontBBox[2], y1 = ps->fontBBox[3];
  } else {
    x0 = y0 = -8191;
    x1 = y1 = 8191;
  }
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -0x3FFFFFF, 0x3FFFFFF)); };
  // The outer points lie one box height or width beyond each side: y from 0 to 700 gives -700 and
  // 1400. They go through the stem functions, so a glyph without stems still gets a full linear
  // map.
  const int64_t h = int64_t{y1} - y0, w = int64_t{x1} - x0;
  if (const uint16_t rc = pelmHintHStem(ps, clamp(y0 - h), clamp(y1 + h))) return rc;
  return pelmHintVStem(ps, clamp(x0 - w), clamp(x1 + w));
}

void pelmPsSetStdHW(pelmPsFont* ps, int32_t v16) noexcept { ps->stdHW = static_cast<int16_t>((int64_t{v16} + 8) >> 4); }
void pelmPsSetStdVW(pelmPsFont* ps, int32_t v16) noexcept { ps->stdVW = static_cast<int16_t>((int64_t{v16} + 8) >> 4); }
void pelmPsSetStemSnapH(pelmPsFont* ps, const int32_t* v16, int n) noexcept { storeList(ps->snapH, &ps->snapHCount, v16, n); }
void pelmPsSetStemSnapV(pelmPsFont* ps, const int32_t* v16, int n) noexcept { storeList(ps->snapV, &ps->snapVCount, v16, n); }

void pelmPsSetBlueValues(pelmPsFont* ps, const int32_t* v, int n) noexcept {
  if (n < 2) {
    // The count is cleared even for a short list, so the other blues must be set after these
    // values or they are lost.
    ps->blueCount = 0;
    return;
  }
  ps->blueCount = 0;
  addZones(ps, v, n, true);
}

void pelmPsSetOtherBlues(pelmPsFont* ps, const int32_t* v, int n) noexcept {
  if (n < 2) return;
  // Appends to the zones already present and leaves out pairs that touch them.
  addZones(ps, v, n, false);
}
