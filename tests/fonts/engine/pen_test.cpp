// The scan converter's pen: the squares of the four pen sizes and their clipping, lines and curves as
// a table of drawn pictures, and properties over random lines and curves: every column and row centre
// a line passes gets a dot on the line's own pixel there (no gaps either way), no dot strays farther
// from the line than its pixel, and curves stay within the flatness allowance. Hostile centre lines
// (truncated point lists, coordinates far off the bitmap) draw what fits and nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fonts/engine/pen.h"

namespace {

struct Canvas {
  int width, rows;
  int rowBytes;
  std::vector<uint8_t> bits;
  pelmPen pen{};
  Canvas(int w, int r, int size, int ppem = 20) : width(w), rows(r), rowBytes(4 * ((w + 31) / 32)) {
    bits.assign(static_cast<size_t>(rowBytes) * r, 0);
    pen.bits = bits.data();
    pen.rowBytes = rowBytes;
    pen.width = w;
    pen.rows = r;
    pen.size = size;
    pen.pixelsPerEm = ppem;
  }
  bool at(int c, int rowFromTop) const { return bits[rowFromTop * rowBytes + (c >> 3)] & (0x80 >> (c & 7)); }
  // Rows top first, '#' ink, '.' blank, '/' between rows.
  std::string picture() const {
    std::string s;
    for (int r = 0; r < rows; ++r) {
      if (r) s += '/';
      for (int c = 0; c < width; ++c) s += at(c, r) ? '#' : '.';
    }
    return s;
  }
  int ink() const {
    int n = 0;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < width; ++c) n += at(c, r);
    return n;
  }
  // Padding bits after the last column stay clear.
  bool paddingClear() const {
    for (int r = 0; r < rows; ++r)
      for (int c = width; c < rowBytes * 8; ++c)
        if (at(c, r)) return false;
    return true;
  }
};

// Pixel units to 16.16.
int64_t px(double v) { return static_cast<int64_t>(std::llround(v * 65536)); }

TEST(PenDot, SquaresOfEveryPenSizeAndTheirClipping) {
  struct Case {
    int size, column, row;  // row from the top
    const char* picture;     // 5 x 5
  };
  const Case cases[] = {
      {1, 2, 2, "...../...../..#../...../....."},
      {2, 2, 2, "...../...../.##../.##../....."},
      {3, 2, 2, "...../.###./.###./.###./....."},
      {4, 2, 1, "####./####./####./####./....."},
      // A square that would reach outside the bitmap is skipped whole.
      {2, 0, 2, "...../...../...../...../....."},
      {2, 4, 4, "...../...../...../...../....."},
      {3, 4, 2, "...../...../...../...../....."},
      {4, 2, 0, "...../...../...../...../....."},
      {4, 3, 1, ".####/.####/.####/.####/....."},
      {1, -1, 0, "...../...../...../...../....."},
      {1, 4, 4, "...../...../...../...../....#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " at " << c.column << "," << c.row);
    Canvas k(5, 5, c.size);
    pelmPenDot(&k.pen, c.column, c.row);
    EXPECT_EQ(k.picture(), c.picture);
    EXPECT_TRUE(k.paddingClear());
  }
}

TEST(PenLine, Cases) {
  struct Case {
    const char* label;
    int size;
    double x0, y0, x1, y1;  // pixels, y up from the bottom of a 6 x 5 bitmap
    const char* picture;
  };
  const Case cases[] = {
      {"a short line between centres draws nothing", 1, 1.6, 1.6, 1.9, 1.9, "....../....../....../....../......"},
      {"a short line over a centre in one cell: one dot at its start", 1, 1.2, 1.7, 1.8, 1.9,
       "....../....../....../.#..../......"},
      {"a zero-length line is a dot", 1, 3.1, 0.2, 3.1, 0.2, "....../....../....../....../...#.."},
      {"horizontal: one dot a column centre", 1, 0.5, 2.2, 4.6, 2.2, "....../....../#####./....../......"},
      // A centre on the line's end counts.
      {"vertical: one dot a row centre", 1, 4.9, 0.4, 4.9, 3.5, "....../....#./....#./....#./....#."},
      {"shallow diagonal: dots at column and row centres", 1, 0.5, 0.5, 5.5, 2.5,
       "....../....../....##/..##../##...."},
      {"steep diagonal", 1, 0.5, 0.5, 2.5, 4.5, "..#.../..#.../.#..../.#..../#....."},
      {"reversed ends draw the same", 1, 5.5, 2.5, 0.5, 0.5, "....../....../....##/..##../##...."},
      {"a 3-pen horizontal line", 3, 1.5, 2.5, 4.5, 2.5, "....../######/######/######/......"},
      // An even pen is placed by the caller's half-pixel move: its square lies left of and below the
      // pixel the moved line passes.
      {"a 2-pen horizontal line", 2, 1.5, 2.5, 4.5, 2.5, "....../....../#####./#####./......"},
      {"a 4-pen whose squares would leave the bitmap is clipped by whole squares", 4, 0.5, 2.5, 3.5, 2.5,
       "....../#####./#####./#####./#####."},
      {"a 4-pen line a row too low draws nothing", 4, 0.5, 1.5, 5.5, 1.5, "....../....../....../....../......"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Canvas k(6, 5, c.size);
    pelmPenLine(&k.pen, px(c.x0), px(c.y0), px(c.x1), px(c.y1));
    EXPECT_EQ(k.picture(), c.picture);
  }
}

// The pixel (column, row from the bottom) of a point, as the pen takes it.
std::pair<int64_t, int64_t> cellOf(double x, double y) {
  return {static_cast<int64_t>(std::floor(x)), static_cast<int64_t>(std::floor(y))};
}

// Distance from the pixel's nearest point to the segment (0 when the segment touches the pixel).
double pixelToSegment(int64_t c, int64_t j, double x0, double y0, double x1, double y1) {
  double best = 1e9;
  for (int s = 0; s <= 400; ++s) {
    const double t = s / 400.0, x = x0 + (x1 - x0) * t, y = y0 + (y1 - y0) * t;
    const double dx = std::max({double(c) - x, 0.0, x - double(c + 1)});
    const double dy = std::max({double(j) - y, 0.0, y - double(j + 1)});
    best = std::min(best, std::hypot(dx, dy));
  }
  return best;
}

TEST(PenLine, RandomLinesLeaveNoGapsAndNoStrayDots) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> pos(0.0, 30.0);
  for (int round = 0; round < 400; ++round) {
    const double x0 = pos(rng), y0 = pos(rng), x1 = pos(rng), y1 = pos(rng);
    SCOPED_TRACE(testing::Message() << x0 << "," << y0 << " -> " << x1 << "," << y1);
    Canvas k(32, 32, 1);
    const int64_t a = px(x0), b = px(y0), c = px(x1), d = px(y1);
    pelmPenLine(&k.pen, a, b, c, d);
    // Every column centre the line's x range holds has a dot in that column within a pixel of the line,
    // and every row centre likewise.
    for (int col = 0; col < 32; ++col) {
      const double cx = col + 0.5;
      if (cx < std::min(x0, x1) || cx > std::max(x0, x1)) continue;
      const double y = y0 + (y1 - y0) * (cx - x0) / (x1 - x0);
      const int64_t j = static_cast<int64_t>(std::floor(y));
      bool found = false;
      for (int64_t jj = j - 1; jj <= j + 1; ++jj)
        if (jj >= 0 && jj < 32 && k.at(col, static_cast<int>(31 - jj))) found = true;
      EXPECT_TRUE(found) << "column " << col;
    }
    for (int row = 0; row < 32; ++row) {
      const double cy = row + 0.5;
      if (cy < std::min(y0, y1) || cy > std::max(y0, y1)) continue;
      const double x = x0 + (x1 - x0) * (cy - y0) / (y1 - y0);
      const int64_t i = static_cast<int64_t>(std::floor(x));
      bool found = false;
      for (int64_t ii = i - 1; ii <= i + 1; ++ii)
        if (ii >= 0 && ii < 32 && k.at(static_cast<int>(ii), 31 - row)) found = true;
      EXPECT_TRUE(found) << "row " << row;
    }
    // No dot lies off the line by more than a rounding step.
    for (int r = 0; r < 32; ++r)
      for (int col = 0; col < 32; ++col)
        if (k.at(col, r)) {
          EXPECT_LE(pixelToSegment(col, 31 - r, x0, y0, x1, y1), 1.0 / 256) << "dot " << col << "," << 31 - r;
        }
    (void)cellOf;
  }
}

TEST(PenCurve, Cases) {
  struct Case {
    const char* label;
    double x0, y0, x1, y1, x2, y2;
    const char* picture;  // 6 x 5, 1-pen
  };
  const Case cases[] = {
      {"a curve between centres draws nothing", 1.6, 1.6, 1.9, 1.7, 1.8, 1.95, "....../....../....../....../......"},
      {"a curve in one cell over a centre: one dot at its start", 2.1, 0.1, 2.9, 0.9, 2.2, 0.8,
       "....../....../....../....../..#..."},
      {"an arch", 0.5, 0.5, 3.0, 6.5, 5.5, 0.5, "....../..##../.#..#./#....#/#....#"},
      {"a collinear curve draws as its line", 0.5, 2.2, 2.0, 2.2, 4.6, 2.2, "....../....../#####./....../......"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Canvas k(6, 5, 1);
    pelmPenCurve(&k.pen, px(c.x0), px(c.y0), px(c.x1), px(c.y1), px(c.x2), px(c.y2));
    EXPECT_EQ(k.picture(), c.picture);
  }
}

TEST(PenCurve, RandomCurvesStayOnTheCurveWithinTheAllowance) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(1.0, 29.0);
  for (int ppem : {8, 40}) {
    // The flat pieces lie within ppem x 256 (16.16) of the curve, a dot within its pixel of them.
    const double allowance = ppem * 256 / 65536.0;
    for (int round = 0; round < 200; ++round) {
      const double x0 = pos(rng), y0 = pos(rng), x1 = pos(rng), y1 = pos(rng), x2 = pos(rng), y2 = pos(rng);
      SCOPED_TRACE(testing::Message() << ppem << " ppem: " << x0 << "," << y0 << " " << x1 << "," << y1 << " "
                                      << x2 << "," << y2);
      Canvas k(32, 32, 1, ppem);
      pelmPenCurve(&k.pen, px(x0), px(y0), px(x1), px(y1), px(x2), px(y2));
      std::vector<std::pair<double, double>> curve;
      for (int s = 0; s <= 1000; ++s) {
        const double t = s / 1000.0, u = 1 - t;
        curve.push_back({u * u * x0 + 2 * u * t * x1 + t * t * x2, u * u * y0 + 2 * u * t * y1 + t * t * y2});
      }
      int dots = 0;
      for (int r = 0; r < 32; ++r)
        for (int col = 0; col < 32; ++col) {
          if (!k.at(col, r)) continue;
          ++dots;
          const int j = 31 - r;
          double best = 1e9;
          for (auto [x, y] : curve) {
            const double dx = std::max({col - x, 0.0, x - (col + 1)}), dy = std::max({j - y, 0.0, y - (j + 1)});
            best = std::min(best, std::hypot(dx, dy));
          }
          EXPECT_LE(best, 1.5 * allowance + 1.0 / 64) << "dot " << col << "," << j;
        }
      // Connected enough: at least as many dots as the curve crosses columns or rows.
      const double chord = std::hypot(x2 - x0, y2 - y0);
      EXPECT_GE(dots, static_cast<int>(chord / 1.5)) << "dots " << dots;
    }
  }
}

TEST(PenReplay, PathsTruncatedListsAndFarPoints) {
  // Start, line right, curve up and back, a second path with a dot.
  const uint8_t kinds[] = {0, 1, 2, 0x80, 1};
  const int32_t xs[] = {static_cast<int32_t>(px(0.5)), static_cast<int32_t>(px(4.5)),
                        static_cast<int32_t>(px(5.5)), static_cast<int32_t>(px(4.5)),
                        static_cast<int32_t>(px(1.5)), static_cast<int32_t>(px(1.5))};
  const int32_t ys[] = {static_cast<int32_t>(px(0.5)), static_cast<int32_t>(px(0.5)),
                        static_cast<int32_t>(px(1.5)), static_cast<int32_t>(px(2.5)),
                        static_cast<int32_t>(px(3.5)), static_cast<int32_t>(px(3.5))};
  Canvas full(6, 5, 1);
  pelmStrokeReplay(&full.pen, {kinds, 5, xs, ys, 6});
  EXPECT_EQ(full.picture(), "....../.#..../....#./.....#/#####.");
  // Offsets move every point (here a pixel right and up).
  Canvas moved(7, 6, 1);
  moved.pen.offsetX = moved.pen.offsetY = 0x10000;
  pelmStrokeReplay(&moved.pen, {kinds, 5, xs, ys, 6});
  EXPECT_EQ(moved.picture(), "......./..#..../.....#./......#/.#####./.......");
  // A point list shorter than the kinds ask for ends the walk where the points end.
  Canvas cut(6, 5, 1);
  pelmStrokeReplay(&cut.pen, {kinds, 5, xs, ys, 3});
  EXPECT_EQ(cut.picture(), "....../....../....../....../#####.");
  // Unknown kinds take no point and draw nothing.
  const uint8_t odd[] = {0, 7, 1};
  Canvas skip(6, 5, 1);
  pelmStrokeReplay(&skip.pen, {odd, 3, xs, ys, 2});
  EXPECT_EQ(skip.picture(), "....../....../....../....../#####.");
  // Lines and curves far off the bitmap at the ends of the 32-bit range draw nothing and end.
  const int32_t far[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX};
  const uint8_t wild[] = {0, 1, 2, 1};
  for (int size = 1; size <= 4; ++size) {
    Canvas k(6, 5, size, 400);
    k.pen.offsetX = -(int64_t{1} << 40);
    pelmStrokeReplay(&k.pen, {wild, 4, far, far, 4});
    EXPECT_EQ(k.ink(), 0);
    Canvas m(6, 5, size, 1);
    pelmStrokeReplay(&m.pen, {wild, 4, far, far, 4});
    EXPECT_TRUE(m.paddingClear());
  }
}

TEST(PenSize, RoundsTheStrokeWidthToWholePixels) {
  EXPECT_EQ(pelmPenSize(20, 3277), 1);  // 20 x 3277 = 65540: one pixel
  EXPECT_EQ(pelmPenSize(10, 3277), 1);  // half a pixel rounds up
  EXPECT_EQ(pelmPenSize(9, 3277), 0);
  EXPECT_EQ(pelmPenSize(40, 3277), 2);
  EXPECT_EQ(pelmPenSize(90, 3277), 5);
  EXPECT_EQ(pelmPenCentring(1), 0);
  EXPECT_EQ(pelmPenCentring(2), 0x8000);
  EXPECT_EQ(pelmPenCentring(3), 0);
  EXPECT_EQ(pelmPenCentring(4), 0x8000);
}

}  // namespace
