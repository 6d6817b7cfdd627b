// Both scan converters against the pixel rules: rows whose centres lie inside an edge's span, span
// columns by pixel centres, bitmap columns by right borders.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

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

namespace {

// The span builder's rows computed the plain way, straight from the rules: every edge of every filled
// figure (each run's consecutive points and the closing edge), each row's crossings at the row centre
// from the upper end point, sorted, grouped within 1.1920929e-7, the rule deciding where the row is
// inside, positions rounded within the left skip and the width; and the bounds a scan of them finds.
struct PlainSpans {
  std::vector<uint32_t> table;
  std::vector<uint16_t> positions;
  qzrRect_t bounds = qzrRectEmpty;
};

PlainSpans plainSpans(const xamlGeometry& g, const qzrRect_t& r, int32_t skip) {
  struct E {
    double tx, ty, slope;
    int32_t first, last, dir;
  };
  auto round = [](double v) { return int32_t(std::floor(v + 0.5)); };
  std::vector<E> edges;
  const xamlPoint_t* p = g.points();
  auto add = [&](uint32_t a, uint32_t b) {
    const bool up = p[b].y < p[a].y;
    const xamlPoint_t &t = up ? p[b] : p[a], &u = up ? p[a] : p[b];
    const int32_t rt = round(t.y), rb = round(u.y);
    if (rt == rb || rb <= r.top || rt >= r.bottom) return;
    edges.push_back({double(t.x), double(t.y), (double(u.x) - double(t.x)) / (double(u.y) - double(t.y)), rt, rb - 1,
                     up ? 1 : -1});
  };
  for (uint32_t i = 0; i < g.figureCount(); ++i) {
    const xamlFigure_t& f = g.figures()[i];
    if (!(f.flags & xamlFigureFilled)) continue;
    uint32_t first = UINT32_MAX, last = 0;
    for (uint32_t j = f.firstSegment; j < f.firstSegment + f.segmentCount; ++j) {
      const xamlSegment_t& s = g.segments()[j];
      if (first == UINT32_MAX) first = s.firstPoint;
      for (uint32_t k = 0; k + 1 < s.word; ++k) add(s.firstPoint + k, s.firstPoint + k + 1);
      last = s.firstPoint + s.word - 1;
    }
    if (first != UINT32_MAX && last != first) add(last, first);
  }
  PlainSpans out;
  const int32_t width = r.right - r.left;
  const float w = float(width), k = float(skip), left = float(r.left);
  const bool evenOdd = g.fillRule() == xamlFillEvenOdd;
  int32_t top = INT32_MAX, bottom = 0, minLeft = INT32_MAX, maxRight = INT32_MIN;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    std::vector<std::pair<float, int32_t>> xs;
    for (const E& e : edges)
      if (e.first <= y && y <= e.last) xs.push_back({float(e.tx + (double(y) + 0.5 - e.ty) * e.slope), e.dir});
    std::stable_sort(xs.begin(), xs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const size_t rowStart = out.positions.size();
    int32_t winding = 0;
    for (size_t i = 0; i < xs.size();) {
      const float gx = xs[i].first;
      const bool wasInside = winding != 0;
      for (; i < xs.size() && xs[i].first - gx < 1.1920929e-7f; ++i) winding += evenOdd ? 1 : xs[i].second;
      if (evenOdd) winding &= 1;
      if (winding == 0 || i >= xs.size()) continue;
      const float a = gx - left, b = xs[i].first - left;
      if (!(b > k && a < w)) continue;
      const auto pa = uint16_t(round(std::max(a, k))), pb = uint16_t(round(std::min(b, w)));
      if (!evenOdd && wasInside && out.positions.size() > rowStart)
        out.positions.back() = pb;
      else
        out.positions.insert(out.positions.end(), {pa, pb});
    }
    if (out.positions.size() > rowStart && out.positions[rowStart] < width) {
      top = std::min(top, y);
      bottom = y + 1;
      minLeft = std::min<int32_t>(minLeft, out.positions[rowStart]);
      maxRight = std::max<int32_t>(maxRight, out.positions.back());
    }
    if (out.positions.size() == rowStart || out.positions.back() != width) out.positions.push_back(uint16_t(width));
    out.table.push_back(uint32_t(out.positions.size()));
  }
  if (top != INT32_MAX) out.bounds = {minLeft + r.left, top, maxRight + r.left, bottom};
  if (edges.empty()) out = PlainSpans{};
  return out;
}

// A closed polygon of n points: an ellipse, or one whose radius jumps about (crossing itself).
std::vector<xamlPoint_t> polygon(uint32_t n, double cx, double cy, double rx, double ry, double wobble, std::mt19937& rng) {
  std::vector<xamlPoint_t> pts;
  for (uint32_t i = 0; i < n; ++i) {
    const double a = 6.283185307179586 * i / n;
    const double f = wobble > 0 ? 1 + wobble * (double(rng() % 1000) / 500.0 - 1) : 1;
    pts.push_back({float(cx + rx * f * std::cos(a)), float(cy + ry * f * std::sin(a))});
  }
  return pts;
}

std::string text(const qzrRect_t& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

xamlGeometry* geometryOf(const std::vector<std::vector<xamlPoint_t>>& polys, uint32_t rule) {
  std::vector<xamlFigure_t> figures;
  std::vector<xamlSegment_t> segments;
  std::vector<xamlPoint_t> points;
  for (const auto& poly : polys) {
    xamlFigure_t f{};
    f.flags = xamlFigureClosed | xamlFigureFilled;
    f.firstSegment = uint32_t(segments.size());
    f.segmentCount = 1;
    figures.push_back(f);
    xamlSegment_t s{};
    s.kind = xamlSegLine;
    s.firstPoint = uint32_t(points.size());
    s.word = uint32_t(poly.size());
    segments.push_back(s);
    points.insert(points.end(), poly.begin(), poly.end());
  }
  return new xamlGeometry(uint32_t(figures.size()), figures.data(), uint32_t(segments.size()), segments.data(),
                          uint32_t(points.size()), points.data(), rule);
}

}  // namespace

// The span builder (its edges linked into chains, rows taken without a sort where their crossings come
// sorted and apart, the bounds it hands back) against the plain walk: rings of two ellipses with
// different point counts (their chords cross), an ellipse over a copy of itself, exact or nudged by a
// float step, crossings grouped near x = 0, self-crossing outlines, under both rules, in bands of several
// heights and with left skips.
TEST_F(Fill, SpanBuilderEqualsPlainWalk) {
  std::mt19937 rng(58);
  struct Shape {
    const char* name;
    std::vector<std::vector<xamlPoint_t>> polys;
  };
  std::vector<Shape> shapes;
  shapes.push_back({"ring", {polygon(180, 60.3, 50.2, 52, 38, 0, rng), polygon(173, 60.2, 50.1, 51.4, 37.5, 0, rng)}});
  shapes.push_back({"thin ring", {polygon(64, 40.5, 40.5, 30.25, 20.25, 0, rng), polygon(64, 40.5, 40.5, 29.75, 19.75, 0, rng)}});
  {
    std::vector<xamlPoint_t> a = polygon(90, 50, 45, 40, 30, 0, rng), b = a;
    for (xamlPoint_t& q : b) q.x = std::nextafter(q.x, 1e9f);
    shapes.push_back({"nudged copy", {a, b}});
    shapes.push_back({"exact copy", {a, a}});
    // Near x = 0 a float step is below the grouping distance.
    std::vector<xamlPoint_t> c = {{0.25f, 2.5f}, {0.75f, 30.5f}, {0.5f, 60.5f}}, d = c;
    for (xamlPoint_t& q : d) q.x = std::nextafter(q.x, 1e9f);
    shapes.push_back({"grouped near zero", {c, d, {{0.5f, 10.2f}, {40.5f, 20.7f}, {0.4f, 50.1f}}}});
  }
  shapes.push_back({"self-crossing", {polygon(41, 55, 45, 45, 40, 0.6, rng)}});
  shapes.push_back({"many figures", {polygon(12, 20, 20, 15, 12, 0.3, rng), polygon(30, 70, 40, 25, 30, 0.2, rng),
                                      polygon(7, 50, 60, 40, 10, 0.5, rng)}});
  shapes.push_back({"band polygon", {{{3.2f, 90.7f}, {20.5f, 0.3f}, {31.9f, 0.3f}, {14.6f, 90.7f}}}});
  // Long runs of rows with two or four edges, which the builder takes without the list: a ring wider than
  // the band on both sides (stretches cut at the width and at the left skip, rows wholly outside), two
  // long edges crossing halfway, two strips sharing an edge (coincident crossings on every row) and two
  // strips an eighth of a pixel apart.
  shapes.push_back({"wide ring", {polygon(200, 60.3, 50.2, 75, 46, 0, rng), polygon(190, 60.2, 50.1, 66.5, 40.5, 0, rng)}});
  shapes.push_back({"crossing edges", {{{10.3f, 1.2f}, {100.7f, 98.1f}, {100.2f, 1.7f}, {10.9f, 97.6f}}}});
  shapes.push_back({"strips sharing an edge", {{{20.2f, 0.4f}, {30.7f, 0.4f}, {40.1f, 99.6f}, {29.6f, 99.6f}},
                                               {{30.7f, 0.4f}, {45.3f, 0.4f}, {54.7f, 99.6f}, {40.1f, 99.6f}}}});
  shapes.push_back({"strips nearly touching", {{{20.2f, 0.4f}, {30.7f, 0.4f}, {40.1f, 99.6f}, {29.6f, 99.6f}},
                                               {{30.825f, 0.4f}, {45.3f, 0.4f}, {54.7f, 99.6f}, {40.225f, 99.6f}}}});
  const qzrRect_t whole{0, 0, 120, 100};
  for (const Shape& s : shapes) {
    for (uint32_t rule : {uint32_t(xamlFillEvenOdd), uint32_t(xamlFillNonZero)}) {
      std::unique_ptr<xamlGeometry> g(geometryOf(s.polys, rule));
      for (int32_t band : {100, 37, 8, 1}) {
        for (int32_t skip : {0, 13}) {
          for (int32_t y = 0; y < whole.bottom; y += band) {
            const qzrRect_t r{whole.left, y, whole.right, std::min(whole.bottom, y + band)};
            const std::string what = std::string(s.name) + (rule == xamlFillEvenOdd ? " even-odd" : " non-zero") +
                                     " band " + std::to_string(band) + " skip " + std::to_string(skip) + " row " +
                                     std::to_string(y);
            const PlainSpans want = plainSpans(*g, r, skip);
            qzrRect_t bounds;
            const uint32_t n = g->buildSpans(r, &draw, skip, &bounds);
            ASSERT_EQ(n, uint32_t(want.positions.size())) << what;
            if (n == 0) {
              EXPECT_TRUE(bounds.isEmpty()) << what;
              continue;
            }
            const auto* t = reinterpret_cast<const uint32_t*>(draw.m_spans.begin());
            const auto* v = reinterpret_cast<const uint16_t*>(draw.m_spans.begin() + 4 * size_t(r.bottom - r.top));
            EXPECT_EQ(std::vector<uint32_t>(t, t + (r.bottom - r.top)), want.table) << what;
            EXPECT_EQ(std::vector<uint16_t>(v, v + n), want.positions) << what;
            EXPECT_EQ(text(bounds), text(want.bounds)) << what;
            // The bounds equal the bitmap's own scan of its spans.
            std::unique_ptr<qzrBitmap> b(g->rasterizeFill(r, &draw, skip, nullptr));
            ASSERT_TRUE(b);
            qzrRect_t scanned;
            b->contentBounds(r, scanned);
            if (scanned.isEmpty())
              EXPECT_TRUE(bounds.isEmpty()) << what;
            else
              EXPECT_EQ(text(bounds), text(scanned)) << what;
          }
        }
      }
    }
  }
}
