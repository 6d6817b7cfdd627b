// Stroke tool for the python comparisons: strokes shapes into outlines (or thin strokes) and draws them
// through the band loop into a PBM.
//   stroke_tool draw OUT.pbm < shapes
//   stroke_tool page OUT.pbm DPI BANDROWS thin|outline < FixedPage markup
// Shapes: "page W H DPI [BANDROWS]", then per shape "stroke DATA", optional "matrix A B C D E F",
// "pen THICKNESS MITER START END JOIN DASHCAP DASHOFFSET [DASH...]", "thin PENMIN PENMAX" (the
// FlattenThinStrokes limits in page units: the stroke stays a thin stroke when its pen width is within
// them), "fill" (the geometry is also filled, under the stroke), and "end".
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "markup/xaml_stroke.h"
#include "markup/xaml_stroke_raster.h"
#include "raster/memory/bitmap_storage.h"
#include "page_env.h"
#include "shape_leaf.h"
#include "tests/support/test_config.h"
#include "tests/support/test_out.h"

namespace {

// FlattenThinStrokes with its two limits.
class StrokeConfig : public tsupport::TestConfig {
 public:
  // The config is handed to the optimise state by pointer, so a call here also reaches a state
  // built earlier. Nothing in this class switches the flag off again.
  void setThin(float lo, float hi) {
    m_set.flattenThinStrokes = true;
    m_set.thinStrokeMin = lo;
    m_set.thinStrokeMax = hi;
  }
};

// Turns each byte into one UTF-16 unit with no UTF-8 decoding, so it is only right for ASCII path
// data.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Parses path data with a context that has the factory and nothing else. The caller owns the new
// geometry; draw() parses the same data twice when a shape has both a fill and a stroke.
xamlGeometry* parseData(xamlFactory& f, const std::string& data) {
  xamlStParse ctx(&f, nullptr, nullptr, 0, nullptr);
  const std::u16string w = widen(data);
  xamlNode* out = nullptr;
  xamlGeometry::ParseRscRefAbbrGeomF(&ctx, w.c_str(), &out);
  return static_cast<xamlGeometry*>(out);
}

// A thin stroke: the device-space geometry drawn by the walkers into its own coverage.
class ThinLeaf : public xamlTreeNode {
 public:
  // Takes ownership of `g`, which must already be in device pixels because the bounds are taken
  // with the identity matrix. The box grows by the whole pen width plus one on each side: with pen
  // 2, an x range of 10 to 20 becomes 7 to 23. draw() clips to this box, so a tighter one could
  // cut off stroke pixels.
  ThinLeaf(xamlGeometry* g, uint32_t pen, int32_t res) : xamlTreeNode(xamlIdPath), m_g(g), m_pen(pen), m_res(res) {
    g->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), m_box);
    m_box.x0 -= float(pen) + 1;
    m_box.y0 -= float(pen) + 1;
    m_box.x1 += float(pen) + 1;
    m_box.y1 += float(pen) + 1;
    setContentFlags(xamlContentBlackWhite);
  }
  xamlNode* clone(xamlStClone*) override { return copy(); }
  // The geometry is copied too, since each leaf deletes its own through m_g.
  xamlNode* copy() override { return new ThinLeaf(new xamlGeometry(*m_g), m_pen, m_res); }
  uint16_t contentFlags(bool) override { return static_cast<uint16_t>(m_flags & xamlNodeContentMask); }
  bool write(xamlStWrite*) override { return false; }
  void draw(const qzrRect_t& band, xamlStDraw* state, qzrBitmap*, qzrBitmap* target) override {
    qzrRect_t r = band, b;
    qzrRectSetCovering(b, m_box);
    qzrRectIntersect(r, b);
    if (r.isEmpty()) return;
    // Distance from the last 32-pixel boundary, counted from the target's left edge. With
    // target->x 0 and r.left 70, d is 6 and the coverage starts at 64. The 64-bit type keeps the
    // subtraction from overflowing.
    int64_t d = (int64_t(r.left) - target->x) % 32;
    // The remainder takes the sign of the dividend: r.left -5 gives -5, corrected to 27, so the
    // coverage starts at -32 and not to the right of r.
    if (d < 0) d += 32;
    const qzrRect_t aligned{int32_t(r.left - d), r.top, r.right, r.bottom};
    qzrBitmapFeral cov(state->m_maskFormat, aligned, true);
    xamlRasterizeStroke(*m_g, r, m_pen, m_res, m_res, cov, true);
    // Combines r and not the aligned rectangle, so the up to 31 columns added on the left stay out
    // of the target.
    target->rasterOp(cov, r, r, 0xEE);
  }

 private:
  std::unique_ptr<xamlGeometry> m_g;
  uint32_t m_pen;
  int32_t m_res;
};

// One poly-line segment per edge of a one-figure poly-line geometry, edge `skip` not stroked.
xamlGeometry* splitEdges(const xamlGeometry& g, uint32_t skip) {
  // The points of all segments in one run, from which the edges are rebuilt as two-point lines.
  std::vector<xamlPoint_t> pts;
  for (uint32_t j = 0; j < g.segmentCount(); ++j) {
    const xamlSegment_t& sg = g.segments()[j];
    // Each later segment starts by repeating the previous segment's last point, so its first point
    // is skipped. Segments of 3 and 2 points give 4 points and therefore 3 edges.
    for (uint32_t k = pts.empty() ? 0 : 1; k < sg.word; ++k) pts.push_back(g.points()[sg.firstPoint + k]);
  }
  xamlFigure_t f{};
  // Only the first figure's flags are carried over, which is why the input has to be a single
  // figure.
  f.flags = g.figures()[0].flags;
  f.firstSegment = 0;
  // Needs at least one collected point: the subtraction is unsigned and would wrap on an empty
  // list.
  f.segmentCount = uint32_t(pts.size() - 1);
  std::vector<xamlSegment_t> segs(f.segmentCount);
  for (uint32_t i = 0; i < f.segmentCount; ++i) {
    segs[i] = xamlSegment_t{};
    segs[i].kind = xamlSegLine;
    // A `skip` beyond the last edge matches nothing and leaves every edge stroked.
    segs[i].flags = i == skip ? 0 : xamlSegStroked;
    // Neighbouring edges share a point: edge 2 runs from point 2 to point 3, and edge 3 starts at
    // point 3.
    segs[i].firstPoint = i;
    segs[i].word = 2;
  }
  return new xamlGeometry(1, &f, f.segmentCount, segs.data(), uint32_t(pts.size()), pts.data(), g.fillRule());
}

// Reads line by line, collecting one shape in `s` until "end" turns it into leaves on the page.
// The "page" line has to come before the first "end", because it creates both the page and the
// optimise state. Lines with an unknown first word are ignored.
int draw(const char* path) {
  xamlFactory factory;
  StrokeConfig config;
  float w = 0, h = 0, dpi = 96;
  int bandRows = 0;
  std::string line;
  std::unique_ptr<xamlFixedPage> page;
  std::unique_ptr<xamlStOptimize> opt;
  xamlMatrix_t device = xamlMatrix_t::Identity();
  struct Shape {
    std::string data;
    xamlMatrix_t m = xamlMatrix_t::Identity();
    xamlStrokeProps_t pen;
    std::vector<float> dashes;
    bool thin = false, fill = false;
    // Zero-based index of the edge to leave out of the stroke; -1 keeps the geometry as parsed.
    int unstroked = -1;
    float thinMin = 0, thinMax = 0;
  } s;
  int32_t pw = 0, ph = 0;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::string rest;
    std::getline(in, rest);
    // getline leaves the space that followed the keyword, so one is dropped to give the bare data.
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    std::istringstream a(rest);
    if (word == "page") {
      a >> w >> h >> dpi >> bandRows;
      // Rounded up so that a partly covered last pixel is kept: 100 units at 300 dpi are 312.5
      // pixels, giving 313.
      pw = int32_t(std::ceil(double(w) * dpi / 96.0));
      ph = int32_t(std::ceil(double(h) * dpi / 96.0));
      device.set(dpi / 96.0f, 0, 0, dpi / 96.0f, 0, 0);
      page = std::make_unique<xamlFixedPage>(w, h);
      opt = std::make_unique<xamlStOptimize>(&factory, nullptr, &config, nullptr, nullptr, nullptr,
                                             xamlRect_t{0, 0, float(pw), float(ph)});
      opt->m_resX = opt->m_resY = int32_t(dpi);
      opt->setDeviceMatrix(device);
    } else if (word == "stroke") {
      // Drops the matrix, pen, dashes and flags of the previous shape, so "stroke" must be the
      // first line of each shape.
      s = Shape();
      s.data = rest;
    } else if (word == "matrix") {
      float v[6];
      for (float& x : v) a >> x;
      s.m.set(v[0], v[1], v[2], v[3], v[4], v[5]);
    } else if (word == "pen") {
      // Read as ints because extracting into a uint8_t reads a character: "2" would be stored as
      // 50.
      int sc, ec, j, dc;
      a >> s.pen.thickness >> s.pen.miterLimit >> sc >> ec >> j >> dc >> s.pen.dashOffset;
      s.pen.startCap = uint8_t(sc);
      s.pen.endCap = uint8_t(ec);
      s.pen.lineJoin = uint8_t(j);
      s.pen.dashCap = uint8_t(dc);
      float d;
      while (a >> d) s.dashes.push_back(d);
    } else if (word == "thin") {
      s.thin = true;
      a >> s.thinMin >> s.thinMax;
    } else if (word == "unstroked") {
      a >> s.unstroked;
    } else if (word == "fill") {
      s.fill = true;
    } else if (word == "end") {
      // Set only now that the list is complete, since a push_back may move the storage the pen
      // points to.
      s.pen.dashes = s.dashes.empty() ? nullptr : s.dashes.data();
      s.pen.dashCount = uint32_t(s.dashes.size());
      xamlMatrix_t total = s.m;
      total.append(device);
      float scale = std::fabs(xamlMatrixScale(total));
      // Written as a negated test so that a NaN scale also ends up at the lower limit, as a zero
      // one does.
      if (!(scale >= xamlEpsilon)) scale = xamlEpsilon;
      if (s.fill) {
        // Parsed separately because baking changes the geometry, while the stroke below still
        // needs it in the shape's own units. This leaf is appended first, which puts it under the
        // stroke.
        xamlGeometry* g = parseData(factory, s.data);
        g->bakeTransform(total);
        if (!g->flatten(opt.get(), nullptr, xamlMatrix_t::Identity())) throw std::runtime_error("flatten");
        page->appendChild(new mtest::ShapeLeaf(nullptr, g, nullptr));
      }
      std::unique_ptr<xamlGeometry> g(parseData(factory, s.data));
      // splitEdges reads the old geometry before reset deletes it.
      if (s.unstroked >= 0) g.reset(splitEdges(*g, uint32_t(s.unstroked)));
      // In the shape's own units, like the geometry: thickness 3 gives 1.5. Set anew for each
      // shape because they all share one state.
      opt->m_strokeHalfWidth = s.pen.thickness * 0.5f;
      // Flattened in the shape's own units, with the tangent points of a stroked outline.
      if (!g->flatten(opt.get(), page.get(), s.m)) throw std::runtime_error("flatten");
      bool thin = false;
      uint32_t penWidth = 0;
      // Dashed strokes always take the outline route, as ThinLeaf has no dash pattern.
      if (s.thin && s.dashes.empty()) {
        config.setThin(s.thinMin, s.thinMax);
        float sc = scale;
        penWidth = xamlComputePenWidth(&config, s.pen.thickness, sc, opt->m_resX, opt->m_resY, thin);
      }
      if (thin) {
        g->bakeTransform(total);
        page->appendChild(new ThinLeaf(g.release(), penWidth, opt->m_resX));
        continue;
      }
      auto* outline = new xamlGeometry();
      // When no outline results, the shape adds no stroke leaf, but a fill leaf already appended
      // stays.
      if (!xamlStrokeOutline(opt.get(), s.pen, scale, *g, *outline)) {
        delete outline;
        continue;
      }
      // The pen is transformed along with the path: a matrix that doubles x alone makes vertical
      // lines twice as thick and leaves horizontal ones as they were.
      outline->bakeTransform(total);
      page->appendChild(new mtest::ShapeLeaf(nullptr, outline, nullptr));
    }
  }
  if (!page) return 2;
  return mtest::drawPagePbm(*page, pw, ph, bandRows, path);
}

// A page: parsed, its strokes converted as the optimiser does before the bake, drawn in bands of
// `rows` (0: one band) and written as a PBM (gray below half is ink).
int page(const char* out, double dpi, uint32_t rows, bool thin) {
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  xamlFactory factory;
  xmlNamespaceTbl namespaces;
  std::unique_ptr<xamlFixedPage> pg(static_cast<xamlFixedPage*>(mtest::parsePage(factory, namespaces, text)));
  if (!pg) return 1;
  StrokeConfig config;
  // One and two device pixels expressed in page units: 0.32 and 0.64 at 300 dpi.
  if (thin) config.setThin(float(96.0 / dpi), float(2 * 96.0 / dpi));
  // The small deduction stops a rounding error just above a whole number from adding a pixel.
  const int32_t pw = int32_t(std::ceil(double(pg->width()) * dpi / 96.0 - 1e-9));
  const int32_t ph = int32_t(std::ceil(double(pg->height()) * dpi / 96.0 - 1e-9));
  xamlStOptimize opt(&factory, nullptr, &config, nullptr, nullptr, nullptr, xamlRect_t{0, 0, float(pw), float(ph)});
  opt.m_resX = opt.m_resY = int32_t(dpi);
  xamlMatrix_t device;
  device.set(float(dpi / 96.0), 0, 0, float(dpi / 96.0), 0, 0);
  // At 96 dpi the scale is 1, so the identity flag has to be brought in line with the values.
  device.updateIdentity();
  opt.setDeviceMatrix(device);
  xamlRunStrokePasses(&opt, pg.get());
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> gray = mtest::drawPage(factory, pg.get(), dpi, rows, w, h);
  std::ofstream f(out, std::ios::binary);
  f << "P4\n" << w << " " << h << "\n";
  // PBM rows are padded to whole bytes: a width of 10 takes 2.
  std::vector<uint8_t> row(size_t(w + 7) / 8);
  for (int32_t y = 0; y < h; ++y) {
    // Needed for each row, since the loop below only sets bits.
    std::fill(row.begin(), row.end(), 0);
    // The leftmost pixel is the highest bit and a set bit is black: x = 10 sets 0x20 in byte 1.
    for (int32_t x = 0; x < w; ++x)
      if (gray[size_t(y) * size_t(w) + size_t(x)] < 128) row[size_t(x) >> 3] |= uint8_t(0x80u >> (x & 7));
    f.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
  return f ? 0 : 1;
}

}  // namespace

// Returns 2 when the arguments match neither form and 1 after an exception. Logged errors are
// printed but do not change the result.
int main(int argc, char** argv) {
  cmnErrorLog log(nullptr, 1000);
  cmnErrorLog::makeActive(&log);
  int rc = 2;
  try {
    if (argc == 3 && std::string(argv[1]) == "draw") rc = draw(argv[2]);
    if (argc == 6 && std::string(argv[1]) == "page")
      rc = page(argv[2], std::atof(argv[3]), uint32_t(std::atoi(argv[4])), std::string(argv[5]) == "thin");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  for (const cmnErrorEvent& e : log) std::fprintf(stderr, "%s\n", e.text ? e.text : "");
  // Unhooked before `log`, a local, goes out of scope.
  cmnErrorLog::makeActive(nullptr);
  return rc;
}
