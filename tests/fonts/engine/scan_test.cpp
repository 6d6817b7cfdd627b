// The scan converter against FreeType's monochrome rasterizer (FT_Outline_Get_Bitmap without dropout
// control): random polygons and flattened curves, off the pixel-centre grid, must fill bit for bit alike,
// edge flags as even-odd and crossing lists as nonzero. With dropout control the ink is a superset and
// every row a stem crosses keeps a pixel. The worked cases run as a table.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/engine/codes.h"
#include "fonts/engine/scan.h"

namespace {

constexpr int kShift = 6, kOne = 64, kHalf = 32;

// A figure: points of closed contours; a point with `curve` set is the control point of a quadratic
// whose end is the next point.
struct Pt {
  int32_t x, y;
  bool curve = false;
};
using Contour = std::vector<Pt>;

struct Raster {
  int32_t width = 0, rows = 0, rowBytes = 0;
  std::vector<uint8_t> bits;
  std::vector<pelmScanEdge> edges;  // the flattened lines, for FreeType
  uint16_t code = 0;
  bool at(int32_t x, int32_t row) const { return bits[row * rowBytes + (x >> 3)] & (0x80 >> (x & 7)); }
  int ink() const {
    int n = 0;
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < width; ++x) n += at(x, r);
    return n;
  }
};

void emit(pelmScan* s, const std::vector<Contour>& figure, const std::vector<uint16_t>& flags = {}) {
  for (size_t k = 0; k < figure.size(); ++k) {
    const Contour& c = figure[k];
    pelmScanBeginContour(nullptr, s, k < flags.size() ? flags[k] : 0);
    pelmScanMoveTo(nullptr, s, c[0].x, c[0].y);
    for (size_t i = 1; i <= c.size(); ++i) {
      const Pt& p = c[i % c.size()];
      if (p.curve && i < c.size()) {
        const Pt& e = c[(i + 1) % c.size()];
        pelmScanQuadTo(nullptr, s, p.x, p.y, e.x, e.y);
        ++i;
      } else if (i < c.size()) {
        pelmScanLineTo(nullptr, s, p.x, p.y);
      }
    }
    pelmScanEndContour(nullptr, s);
  }
}

// Renders with our scan converter in the two passes glyph production uses (count, then store).
Raster ours(const std::vector<Contour>& figure, int32_t width, int32_t rows, bool crossing, bool dropout,
            int32_t capacity = -1) {
  Raster r;
  r.width = width;
  r.rows = rows;
  r.rowBytes = 4 * (width / 32 + 1);
  r.bits.assign(static_cast<size_t>(r.rowBytes) * rows, 0);
  pelmScan s{};
  s.bits = r.bits.data();
  s.rowBytes = r.rowBytes;
  s.rows = rows;
  s.width = width;
  s.shift = kShift;
  s.crossingLists = crossing;
  s.dropout = dropout;
  // Every case stores its lines so that FreeType can be handed the same ones.
  s.winding = 0;
  pelmScan count = s;
  count.crossingLists = 1;
  pelmScanReset(&count);
  emit(&count, figure);
  r.edges.resize(static_cast<size_t>(capacity >= 0 ? capacity : count.edgeCount) + 1);
  count.edges = r.edges.data();
  count.edgeCapacity = capacity >= 0 ? capacity : count.edgeCount;
  pelmScanReset(&count);
  emit(&count, figure);
  r.edges.resize(static_cast<size_t>(std::min(count.edgeCount, count.edgeCapacity)));

  std::vector<pelmScanEdge> store(static_cast<size_t>(count.edgeCount) + 1);
  pelmScanReset(&s);
  emit(&s, figure);  // counting pass of the chosen method
  if (pelmScanStoresEdges(&s)) {
    s.edges = store.data();
    s.edgeCapacity = capacity >= 0 ? capacity : s.edgeCount;
    pelmScanReset(&s);
    std::fill(r.bits.begin(), r.bits.end(), 0);
    emit(&s, figure);
  }
  std::vector<uint8_t> work(static_cast<size_t>(pelmScanWorkBytes(&s)) + 16);
  r.code = pelmScanFinish(&s, work.data());
  return r;
}

// FreeType's monochrome rasterizer over the same lines, without dropout control.
Raster freetype(const std::vector<pelmScanEdge>& edges, int32_t width, int32_t rows, bool evenOdd) {
  std::vector<FT_Vector> pts;
  std::vector<char> tags;
  std::vector<short> ends;
  for (size_t i = 0; i < edges.size(); ++i) {
    const bool first = i == 0 || edges[i].contour != edges[i - 1].contour ||
                       edges[i].x0 != edges[i - 1].x1 || edges[i].y0 != edges[i - 1].y1;
    if (first) {
      if (!pts.empty()) ends.push_back(static_cast<short>(pts.size() - 1));
      pts.push_back({edges[i].x0, edges[i].y0});
      tags.push_back(FT_CURVE_TAG_ON);
    }
    pts.push_back({edges[i].x1, edges[i].y1});
    tags.push_back(FT_CURVE_TAG_ON);
  }
  if (!pts.empty()) ends.push_back(static_cast<short>(pts.size() - 1));
  FT_Outline o{};
  o.n_points = static_cast<short>(pts.size());
  o.n_contours = static_cast<short>(ends.size());
  o.points = pts.data();
  o.tags = tags.data();
  o.contours = ends.data();
  o.flags = FT_OUTLINE_IGNORE_DROPOUTS | FT_OUTLINE_HIGH_PRECISION | (evenOdd ? FT_OUTLINE_EVEN_ODD_FILL : 0);
  Raster r;
  r.width = width;
  r.rows = rows;
  r.rowBytes = (width + 7) / 8;
  r.bits.assign(static_cast<size_t>(r.rowBytes) * rows, 0);
  FT_Library lib;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Bitmap b{};
  b.rows = static_cast<unsigned>(rows);
  b.width = static_cast<unsigned>(width);
  b.pitch = r.rowBytes;
  b.buffer = r.bits.data();
  b.num_grays = 2;
  b.pixel_mode = FT_PIXEL_MODE_MONO;
  EXPECT_EQ(FT_Outline_Get_Bitmap(lib, &o, &b), 0);
  FT_Done_FreeType(lib);
  return r;
}

// Pixels where the two rasterizers' rounding may honestly differ: a crossing within 1/64 pixel of a
// pixel centre (that pixel) or a vertex within 1/32 pixel of a sampling line (the whole row).
std::vector<uint8_t> nearTies(const std::vector<pelmScanEdge>& edges, int32_t width, int32_t rows) {
  std::vector<uint8_t> skip(static_cast<size_t>(width) * rows, 0);
  for (const pelmScanEdge& e : edges)
    for (int64_t j = 0; j < rows; ++j) {
      const int64_t v = j * kOne + kHalf, row = rows - 1 - j;
      if (std::abs(e.y0 - v) < 2 || std::abs(e.y1 - v) < 2) {
        std::fill_n(skip.begin() + row * width, width, 1);
        continue;
      }
      if ((e.y0 < v) == (e.y1 < v)) continue;
      const double a = e.x0 + static_cast<double>(e.x1 - e.x0) * static_cast<double>(v - e.y0) / (e.y1 - e.y0);
      const double k = std::round((a - kHalf) / kOne);
      if (std::abs(a - kHalf - k * kOne) < 1 && k >= 0 && k < width) skip[row * width + static_cast<int64_t>(k)] = 1;
    }
  return skip;
}

void expectSame(const Raster& a, const Raster& b, const std::vector<uint8_t>& skip, const char* what, int seed) {
  int diff = 0;
  for (int r = 0; r < a.rows; ++r)
    for (int x = 0; x < a.width; ++x) diff += !skip[r * a.width + x] && a.at(x, r) != b.at(x, r);
  EXPECT_EQ(diff, 0) << what << " seed " << seed;
}

std::vector<Contour> randomFigure(std::mt19937& rng, int32_t width, int32_t rows, bool curves) {
  std::uniform_int_distribution<int> contours(1, 3), points(3, 12);
  std::uniform_int_distribution<int32_t> X(-2 * kOne, (width + 2) * kOne), Y(-2 * kOne, (rows + 2) * kOne);
  std::vector<Contour> f;
  for (int c = contours(rng); c > 0; --c) {
    Contour k;
    for (int p = points(rng); p > 0; --p) k.push_back({X(rng), Y(rng), curves && (rng() & 1) && p > 1});
    f.push_back(k);
  }
  return f;
}

// A star-shaped contour (points sorted by angle around a centre, gaps below a half turn; a curve's
// control point lies in its own sector), so that it never crosses itself.
Contour randomStar(std::mt19937& rng, int32_t width, int32_t rows, bool curves) {
  std::uniform_real_distribution<double> U(0, 1);
  for (;;) {
    const int n = 3 + static_cast<int>(rng() % 10);
    std::vector<double> angle(static_cast<size_t>(n));
    for (double& a : angle) a = U(rng) * 2 * M_PI;
    std::sort(angle.begin(), angle.end());
    double gap = angle[0] + 2 * M_PI - angle.back();
    for (int i = 1; i < n; ++i) gap = std::max(gap, angle[i] - angle[i - 1]);
    if (gap >= M_PI * 0.9) continue;
    const double cx = U(rng) * width * kOne, cy = U(rng) * rows * kOne, reach = (2 + U(rng) * 20) * kOne;
    Contour c;
    for (int i = 0; i < n; ++i) {
      const double r = reach * (0.2 + 0.8 * U(rng));
      // Every other point of a curved star is a control point: its neighbours keep it inside their sector.
      const bool control = curves && (i & 1) && i + 1 < n;
      c.push_back({static_cast<int32_t>(cx + r * std::cos(angle[i])), static_cast<int32_t>(cy + r * std::sin(angle[i])),
                   control});
    }
    if (rng() & 1) std::reverse(c.begin(), c.end());
    for (Pt& p : c) p.curve = false;
    if (curves)
      for (size_t i = 1; i + 1 < c.size(); i += 2) c[i].curve = true;
    return c;
  }
}

// FreeType's monochrome rasterizer pairs rising and falling crossings whatever the outline's fill flag
// says, so the even-odd comparison is made of contours that never cross themselves: their parity is the
// exclusive or of FreeType's fills of each contour alone.
Raster freetypeEvenOdd(const std::vector<pelmScanEdge>& edges, int32_t width, int32_t rows) {
  Raster sum;
  for (int16_t c = 0;; ++c) {
    std::vector<pelmScanEdge> one;
    for (const pelmScanEdge& e : edges)
      if (e.contour == c) one.push_back(e);
    if (one.empty() && c > 0) break;
    const Raster r = freetype(one, width, rows, false);
    if (c == 0) {
      sum = r;
      continue;
    }
    for (size_t i = 0; i < sum.bits.size(); ++i) sum.bits[i] ^= r.bits[i];
  }
  return sum;
}

TEST(ScanConverter, RandomFiguresFillLikeFreeType) {
  for (int seed = 0; seed < 400; ++seed) {
    std::mt19937 rng(static_cast<unsigned>(seed));
    const int32_t width = 5 + static_cast<int32_t>(rng() % 60), rows = 5 + static_cast<int32_t>(rng() % 50);
    const bool curves = seed % 2 == 1;
    // Self-crossing polygons for the nonzero fill; overlapping stars for both fills.
    const std::vector<Contour> tangle = randomFigure(rng, width, rows, curves);
    std::vector<Contour> stars;
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) stars.push_back(randomStar(rng, width, rows, curves));

    const Raster lists = ours(tangle, width, rows, true, false);
    ASSERT_EQ(lists.code, 0);
    expectSame(lists, freetype(lists.edges, width, rows, false), nearTies(lists.edges, width, rows),
               "crossing lists, self-crossing", seed);
    const Raster starLists = ours(stars, width, rows, true, false);
    ASSERT_EQ(starLists.code, 0);
    const std::vector<uint8_t> skip = nearTies(starLists.edges, width, rows);
    expectSame(starLists, freetype(starLists.edges, width, rows, false), skip, "crossing lists, stars", seed);
    const Raster flags = ours(stars, width, rows, false, false);
    ASSERT_EQ(flags.code, 0);
    expectSame(flags, freetypeEvenOdd(flags.edges, width, rows), skip, "edge flags, stars", seed);
  }
}

// A slanted stem thinner than a pixel: with dropout control every row whose sampling line the stem
// crosses keeps a pixel, and the ink contains the plain fill's.
TEST(ScanConverter, DropoutKeepsThinStemsAndAddsOnly) {
  for (int seed = 0; seed < 300; ++seed) {
    std::mt19937 rng(static_cast<unsigned>(seed));
    const int32_t width = 24, rows = 24;
    std::uniform_int_distribution<int32_t> P(kOne, 22 * kOne), T(4, 56);
    const int32_t x0 = P(rng), y0 = P(rng), x1 = P(rng), y1 = P(rng), t = T(rng);
    std::vector<Contour> figure = {{{x0, y0}, {x1, y1}, {x1 + t, y1 + t / 2}, {x0 + t, y0 + t / 2}}};
    if (seed % 3 == 0) figure.push_back(randomFigure(rng, width, rows, true)[0]);
    for (const bool crossing : {false, true}) {
      const Raster plain = ours(figure, width, rows, crossing, false), kept = ours(figure, width, rows, crossing, true);
      ASSERT_EQ(kept.code, 0);
      for (int r = 0; r < rows; ++r)
        for (int x = 0; x < width; ++x)
          if (plain.at(x, r)) {
            ASSERT_TRUE(kept.at(x, r)) << "seed " << seed << " lost " << x << "," << r;
          }
      // Rows (from the bottom) whose sampling line crosses the stem (the first contour).
      for (int j = 0; j < rows; ++j) {
        const int32_t v = j * kOne + kHalf;
        const int32_t lo = std::min({y0, y1, y0 + t / 2, y1 + t / 2}), hi = std::max({y0, y1, y0 + t / 2, y1 + t / 2});
        if (v <= lo + 1 || v >= hi - 1 || figure.size() > 1) continue;
        bool any = false;
        for (int x = 0; x < width; ++x) any |= kept.at(x, rows - 1 - j);
        EXPECT_TRUE(any) << "seed " << seed << " row " << j;
      }
    }
  }
}

Contour rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}; }

// The black box is rounded to pixel centres, so a stem thinner than a pixel at the bitmap's edge can
// have its middle just outside it: dropout control keeps it on the nearest pixel inside, on every side.
TEST(ScanConverter, DropoutAtTheBitmapsEdgeStaysInside) {
  const int32_t width = 8, rows = 8;
  struct Case {
    const char* what;
    Contour stem;
    bool column;  // a vertical stem (kept in one column) or a horizontal bar (one row)
    int32_t keep;  // the column from the left or the row from the top
  };
  const Case cases[] = {
      {"left", rect(-18, 40, 13, 8 * kOne - 40), true, 0},
      {"right", rect(8 * kOne - 13, 40, 8 * kOne + 18, 8 * kOne - 40), true, 7},
      {"bottom", rect(40, -18, 8 * kOne - 40, 13), false, 7},
      {"top", rect(40, 8 * kOne - 13, 8 * kOne - 40, 8 * kOne + 18), false, 0},
  };
  for (const Case& c : cases)
    for (const bool crossing : {false, true}) {
      const Raster plain = ours({c.stem}, width, rows, crossing, false);
      const Raster kept = ours({c.stem}, width, rows, crossing, true);
      ASSERT_EQ(kept.code, 0) << c.what;
      EXPECT_EQ(plain.ink(), 0) << c.what;
      for (int k = 1; k < 7; ++k)
        EXPECT_TRUE(c.column ? kept.at(c.keep, k) : kept.at(k, c.keep)) << c.what << " " << k << " crossing " << crossing;
    }
}

TEST(ScanConverter, WorkedCases) {
  struct Case {
    const char* what;
    std::vector<Contour> figure;
    bool crossing, dropout;
    int ink;
    uint16_t code = 0;
    int32_t capacity = -1;
  };
  // 8x8 pixels; a 2-pixel stem from x = 3 to 5 over the whole height.
  const std::vector<Contour> stem = {rect(3 * kOne, 0, 5 * kOne, 8 * kOne)};
  const std::vector<Contour> squares = {rect(kOne, kOne, 5 * kOne, 5 * kOne), rect(3 * kOne, 3 * kOne, 7 * kOne, 7 * kOne)};
  // A bar from y = 3.1 to 3.3 pixels: between the sampling lines 2.5 and 3.5.
  const std::vector<Contour> hairline = {rect(kOne + 10, 3 * kOne + 6, 6 * kOne + 10, 3 * kOne + 19)};
  const std::vector<Case> cases = {
      {"stem, edge flags", stem, false, false, 16},
      {"stem, crossing lists", stem, true, false, 16},
      {"overlapping squares, edge flags leave the overlap empty", squares, false, false, 16 + 16 - 8},
      {"overlapping squares, crossing lists fill it", squares, true, false, 16 + 16 - 4},
      {"hairline without dropout control disappears", hairline, false, false, 0},
      {"hairline with dropout control keeps one row", hairline, false, true, 5},
      {"hairline, crossing lists with dropout", hairline, true, true, 5},
      {"more lines than counted", squares, true, false, 0, pelmErrCrossingOverflow, 5},
      {"coordinates beyond the exact range", {rect(0, 0, 1 << 29, kOne)}, true, false, 0, pelmErrBitmapTooLarge},
  };
  for (const Case& c : cases) {
    const Raster r = ours(c.figure, 8, 8, c.crossing, c.dropout, c.capacity);
    EXPECT_EQ(r.code, c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(r.ink(), c.ink) << c.what;
    }
  }
}

struct Winding {
  std::vector<uint8_t> dirs;
  uint16_t code;
};
Winding winding(const std::vector<Contour>& figure) {
  pelmScan s{};
  std::vector<uint8_t> bits(4 * 16);
  s.bits = bits.data();
  s.rowBytes = 4;
  s.rows = 16;
  s.width = 16;
  s.shift = kShift;
  s.winding = 1;
  pelmScanReset(&s);
  emit(&s, figure);
  std::vector<pelmScanEdge> store(static_cast<size_t>(s.edgeCount));
  s.edges = store.data();
  s.edgeCapacity = s.edgeCount;
  pelmScanReset(&s);
  emit(&s, figure);
  std::vector<uint8_t> work(static_cast<size_t>(pelmScanWorkBytes(&s)));
  Winding w{std::vector<uint8_t>(figure.size(), 9), 0};
  w.code = pelmScanWinding(&s, work.data(), w.dirs.data(), static_cast<int32_t>(figure.size()));
  for (uint8_t b : bits) EXPECT_EQ(b, 0);  // the pass fills nothing
  return w;
}

Contour reversed(Contour c) {
  std::reverse(c.begin(), c.end());
  return c;
}

TEST(ScanConverter, WindingPassFindsReversedContours) {
  // TrueType outer contours run clockwise (y up): up on the left; holes the other way.
  const Contour outer = rect(kOne, kOne, 9 * kOne, 9 * kOne), hole = rect(3 * kOne, 3 * kOne, 6 * kOne, 6 * kOne);
  const Contour apart = rect(11 * kOne, kOne, 15 * kOne, 5 * kOne);
  struct Case {
    const char* what;
    std::vector<Contour> figure;
    std::vector<uint8_t> dirs;
  };
  const Case cases[] = {
      {"outer, hole and a separate square as they should be", {outer, reversed(hole), apart}, {0, 0, 0}},
      {"the separate square reversed", {outer, reversed(hole), reversed(apart)}, {0, 0, 1}},
      {"a hole drawn the outer contour's way", {outer, hole}, {0, 1}},
      {"everything reversed", {reversed(outer), hole}, {1, 1}},
  };
  for (const Case& c : cases) {
    const Winding w = winding(c.figure);
    EXPECT_EQ(w.code, 0) << c.what;
    EXPECT_EQ(w.dirs, c.dirs) << c.what;
  }
  // The nonzero fill counts a contour with orientation flag 1 the other way: the hole drawn in its
  // outer contour's direction is filled, and opens once its flag says so.
  for (const auto& [flags, ink] : std::vector<std::pair<std::vector<uint16_t>, int>>{{{0, 0}, 64}, {{0, 1}, 64 - 9}}) {
    std::vector<uint8_t> bits(4 * 10, 0);
    pelmScan s{};
    s.bits = bits.data();
    s.rowBytes = 4;
    s.rows = 10;
    s.width = 10;
    s.shift = kShift;
    s.crossingLists = 1;
    std::vector<pelmScanEdge> store(8);
    s.edges = store.data();
    s.edgeCapacity = 8;
    pelmScanReset(&s);
    emit(&s, {outer, hole}, flags);
    std::vector<uint8_t> work(static_cast<size_t>(pelmScanWorkBytes(&s)));
    ASSERT_EQ(pelmScanFinish(&s, work.data()), 0);
    int n = 0;
    for (uint8_t b : bits) n += __builtin_popcount(b);
    EXPECT_EQ(n, ink);
  }
}

TEST(ScanConverter, ParityFillTable) {
  uint8_t row[3] = {0x90, 0x00, 0x21};  // toggles at 0, 3 and 18, 23: ink 0..2 and 18..22
  pelmBitmapXorFill(row, 3, 1);
  EXPECT_EQ(row[0], 0xE0);
  EXPECT_EQ(row[1], 0x00);
  EXPECT_EQ(row[2], 0x3E);
}

}  // namespace
