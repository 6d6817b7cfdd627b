// Both scan converters against the pixel rules: rows whose centres lie inside an edge's span, span
// columns by pixel centres, bitmap columns by right borders.
#include <cmath>
#include <cstdio>
#include <limits>

#include "geometry_fixture.h"

using namespace mtest;

namespace {

class Fill : public GeometryTest {
 protected:
  xamlStDraw draw{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

  // Span-builder coverage of path data over r, as rows.
  std::string spans(const std::string& data, const qzrRect_t& r, int32_t skip = 0) {
    std::unique_ptr<xamlGeometry> g(parseData(data, true));
    EXPECT_TRUE(g);
    std::unique_ptr<qzrBitmap> b(g->rasterizeFill(r, &draw, skip, nullptr));
    if (!b) return "none";
    qzrBitmapFeral plain(b->format, r, true);
    plain.rasterOp(*b, r, r, 0xCC);
    return bitRows(plain);
  }
  // Bitmap-filler coverage over r into a bitmap of area `area`.
  std::string filled(const std::string& data, const qzrRect_t& r, const qzrRect_t& area) {
    std::unique_ptr<xamlGeometry> g(parseData(data, true));
    EXPECT_TRUE(g);
    qzrBitmapFeral b(draw.m_maskFormat, area, true);
    g->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), *const_cast<xamlRect_t*>(&g->box()));
    g->rasterize(r, &draw, b, true);
    return bitRows(b);
  }
  // The columns and rows set, as "x0-x1,y0-y1" (exclusive ends), or "empty".
  static std::string extent(const std::string& rows, int32_t ox, int32_t oy) {
    int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN, x = 0, y = 0;
    for (char c : rows) {
      if (c == '\n') {
        ++y;
        x = 0;
        continue;
      }
      if (c == '#') l = std::min(l, x), r = std::max(r, x + 1), t = std::min(t, y), b = std::max(b, y + 1);
      ++x;
    }
    if (l == INT32_MAX) return "empty";
    return std::to_string(l + ox) + "-" + std::to_string(r + ox) + "," + std::to_string(t + oy) + "-" +
           std::to_string(b + oy);
  }
};

struct PixelCase {
  const char* name;
  const char* data;
  const char* spanExtent;
  const char* fillExtent;
};

const PixelCase kPixelCases[] = {
    {"Square", "M 10,10 L 20,10 20,20 10,20 Z", "10-20,10-20", "10-20,10-20"},
    {"SquareHalfShifted", "M 10.5,10.5 L 20.5,10.5 20.5,20.5 10.5,20.5 Z", "11-21,11-21", "10-20,11-21"},
    {"Sliver", "M 0,3.2 L 30,3.2 30,3.4 0,3.4 Z", "empty", "empty"},
    {"OpenFigureFilledClosed", "M 2,2 L 8,2 8,8 2,8", "2-8,2-8", "2-8,2-8"},
    {"Triangle", "M 0,0 L 16,0 0,16 Z", "0-16,0-16", "0-15,0-15"},
};

}  // namespace

TEST_F(Fill, PixelRulesOfBothConverters) {
  const qzrRect_t r{0, 0, 40, 30};
  for (const PixelCase& c : kPixelCases) {
    EXPECT_EQ(extent(spans(c.data, r), 0, 0), c.spanExtent) << c.name;
    EXPECT_EQ(extent(filled(c.data, r, r), 0, 0), c.fillExtent) << c.name;
  }
}

TEST_F(Fill, RulesAndFilledFlag) {
  const qzrRect_t r{0, 0, 12, 4};
  // Two squares, the same direction: EvenOdd leaves the overlap empty, NonZero fills it.
  const std::string same = "M 0,0 L 8,0 8,4 0,4 Z M 4,0 L 12,0 12,4 4,4 Z";
  EXPECT_EQ(spans(same, r), "####....####\n####....####\n####....####\n####....####\n");
  EXPECT_EQ(spans("F1 " + same, r), "############\n############\n############\n############\n");
  // Opposite directions: both rules leave it empty.
  const std::string opposite = "M 0,0 L 8,0 8,4 0,4 Z M 4,0 L 4,4 12,4 12,0 Z";
  EXPECT_EQ(spans(opposite, r), "####....####\n####....####\n####....####\n####....####\n");
  EXPECT_EQ(spans("F1 " + opposite, r), "####....####\n####....####\n####....####\n####....####\n");
  // Coincident opposite edges under EvenOdd: one crossing position, nothing between them.
  EXPECT_EQ(spans("M 0,0 L 6,0 6,4 0,4 Z M 6,0 L 12,0 12,4 6,4 Z", r),
            "############\n############\n############\n############\n");
}

TEST_F(Fill, UnfilledFigureContributesNothing) {
  std::unique_ptr<xamlGeometry> g(parseData("M 0,0 L 8,0 8,4 0,4 Z M 4,0 L 12,0 12,4 4,4 Z", true));
  xamlFigure_t* f;
  xamlSegment_t* s;
  xamlPoint_t* p;
  g->arrays(f, s, p);
  f[1].flags &= ~xamlFigureFilled;
  const qzrRect_t r{0, 0, 12, 1};
  std::unique_ptr<qzrBitmap> b(g->rasterizeFill(r, &draw, 0, nullptr));
  ASSERT_TRUE(b);
  qzrBitmapFeral plain(b->format, r, true);
  plain.rasterOp(*b, r, r, 0xCC);
  EXPECT_EQ(bitRows(plain), "########....\n");
}

TEST_F(Fill, SpanListLayout) {
  std::unique_ptr<xamlGeometry> g(parseData("M 2,0 L 6,0 6,2 2,2 Z M 8,1 L 10,1 10,3 8,3 Z", true));
  // Rows 0-3 over x 0-10 with a left skip of 3: positions relative to R, cut at the skip, each row
  // closed by the width unless it ends there, rows without a stretch hold the width alone.
  const uint32_t n = g->buildSpans({0, 0, 10, 4}, &draw, 3);
  const auto* table = reinterpret_cast<const uint32_t*>(draw.m_spans.begin());
  const auto* pos = reinterpret_cast<const uint16_t*>(draw.m_spans.begin() + 16);
  std::vector<uint32_t> t(table, table + 4);
  std::vector<uint16_t> v(pos, pos + n);
  EXPECT_EQ(t, (std::vector<uint32_t>{3, 7, 9, 10}));
  EXPECT_EQ(v, (std::vector<uint16_t>{3, 6, 10, 3, 6, 8, 10, 8, 10, 10}));
  // Nothing retained: no positions at all.
  EXPECT_EQ(g->buildSpans({0, 10, 10, 14}, &draw, 0), 0u);
  // Stroke mode draws no fill.
  draw.m_mode |= xamlStDraw::modeStroke;
  EXPECT_EQ(g->rasterizeFill({0, 0, 10, 4}, &draw, 0, nullptr), nullptr);
}

TEST_F(Fill, WideRectangleRefused) {
  std::unique_ptr<xamlGeometry> g(parseData("M 0,0 L 10,0 10,10 Z", true));
  EXPECT_THROW(g->buildSpans({0, 0, 65536, 2}, &draw, 0), cmnException);
  ASSERT_EQ(log.count(), 1u);
  EXPECT_EQ(log.event(0).facility, 7);
  EXPECT_EQ(log.event(0).code, 4);
  EXPECT_NE(g->buildSpans({0, 0, 65535, 2}, &draw, 0), 0u);
}

TEST_F(Fill, RectangleShortcuts) {
  const qzrRect_t area{0, 0, 32, 8};
  draw.m_mode = 0;
  {
    std::unique_ptr<xamlGeometry> g(parseData("M -1,-1 L 40,-1 40,9 -1,9 Z", true));
    g->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), *const_cast<xamlRect_t*>(&g->box()));
    EXPECT_EQ(g->rectClass(), xamlRectFilled);
    qzrBitmapFeral b(draw.m_maskFormat, area, true);
    b.planes[0].writeCount = 0;
    g->rasterize(area, &draw, b, true);
    EXPECT_TRUE(b.planes[0].isAllSet());
    EXPECT_EQ(b.planes[0].writeCount, 0);
  }
  {
    std::unique_ptr<xamlGeometry> g(parseData("M 50,50 L 60,50 60,60 50,60 Z", true));
    g->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), *const_cast<xamlRect_t*>(&g->box()));
    qzrBitmapFeral b(draw.m_maskFormat, area, true);
    g->rasterize(area, &draw, b, true);
    EXPECT_TRUE(b.planes[0].isAllClear());
  }
}

TEST_F(Fill, RectangleClasses) {
  const struct {
    const char* data;
    uint32_t cls;
  } cases[] = {
      {"M 0,0 L 4,0 4,4 0,4 Z", 1},         {"M 0,0 L 0,4 4,4 4,0 Z", 1},     {"M 0,0 L 4,0 4,4 0,4 0,0", 1},
      {"M 0,0 L 4,0 4,4 0,4 1,0", 2},       {"M 0,0 L 4,1 4,4 0,4 Z", 2},     {"M 0,0 L 4,0 4,4 Z", 2},
      {"M 0,0 L 4,0 M 5,5 L 6,6", 2},       {"M 1,1 L 1,1 1,1 1,1 Z", 0},
  };
  for (const auto& c : cases) {
    std::unique_ptr<xamlGeometry> g(parseData(c.data, true));
    g->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), *const_cast<xamlRect_t*>(&g->box()));
    EXPECT_EQ(g->rectClass(), c.cls) << c.data;
  }
}

// Long poly-lines (flattened ellipses, as gradient rings are) are passed over in blocks outside the
// band: drawn band by band, a ring of two 300-point ellipses gives the rows drawn all at once, under
// both rules, also with a point made infinite (its block is then walked edge by edge).
TEST_F(Fill, LongOutlinesBandByBandEqualWhole) {
  std::string data;
  char buf[64];
  for (double r : {40.0, 27.5}) {
    for (int i = 0; i < 300; ++i) {
      const double a = 6.283185307179586 * i / 300;
      std::snprintf(buf, sizeof buf, "%s%.3f,%.3f ", i == 0 ? "M " : i == 1 ? "L " : "", 50 + r * 1.2 * std::cos(a),
                    45 + r * std::sin(a));
      data += buf;
    }
    data += "Z ";
  }
  for (const char* rule : {"", "F1 "}) {
    for (bool infinite : {false, true}) {
      std::unique_ptr<xamlGeometry> g(parseData(rule + data, true));
      ASSERT_TRUE(g);
      if (infinite) {
        xamlFigure_t* f;
        xamlSegment_t* s;
        xamlPoint_t* p;
        g->arrays(f, s, p);
        p[40].y = std::numeric_limits<float>::infinity();
      }
      auto rows = [&](const qzrRect_t& r) {
        std::unique_ptr<qzrBitmap> b(g->rasterizeFill(r, &draw, 0, nullptr));
        if (!b) {  // nothing retained in these rows: all clear
          std::string clear;
          for (int32_t y = r.top; y < r.bottom; ++y) clear += std::string(size_t(r.right - r.left), '.') + "\n";
          return clear;
        }
        qzrBitmapFeral plain(b->format, r, true);
        plain.rasterOp(*b, r, r, 0xCC);
        return bitRows(plain);
      };
      const std::string whole = rows({0, 0, 100, 90});
      std::string banded;
      for (int32_t y = 0; y < 90; y += 7) banded += rows({0, y, 100, std::min(90, y + 7)});
      EXPECT_EQ(banded, whole) << rule << (infinite ? " with an infinite point" : "");
      EXPECT_NE(whole.find('#'), std::string::npos);
    }
  }
}
