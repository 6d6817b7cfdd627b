// Coverage tool for the python comparisons. Two modes:
//   coverage_tool fill OUT.pbm < shapes   draws shapes through the band loop into a PBM;
//   coverage_tool flatten < curves        prints flattened curves.
// Shapes: "page W H DPI [BANDROWS]", then per shape "fill DATA", optional "matrix A B C D E F" (applied
// to the fill and its path clip), "pathclip DATA", "canvasclip DATA", and "end". Curves: one a line,
// "arc X0 Y0 RX RY ANGLE LARGE SWEEP X1 Y1 SCALE DENSITY" or "cubic X0 Y0 ... X3 Y3 SCALE DENSITY" or
// "quad X0 Y0 X1 Y1 X2 Y2 SCALE DENSITY"; each answers "n x,y x,y ...".
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path_gen.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "shape_leaf.h"
#include "tests/support/test_out.h"

namespace {

// Each byte becomes one code unit, which is right only for ASCII input. Path data and numbers need
// no more.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

xamlGeometry* parseData(xamlFactory& f, const std::string& data) {
  xamlStParse ctx(&f, nullptr, nullptr, 0, nullptr);
  const std::u16string w = widen(data);
  xamlNode* out = nullptr;
  // The parser hands the node back through out, and the cast to a geometry is unchecked. The
  // caller receives a raw pointer.
  xamlGeometry::ParseRscRefAbbrGeomF(&ctx, w.c_str(), &out);
  return static_cast<xamlGeometry*>(out);
}

// Reads the shape script line by line, keeping one current shape in s, and adds a leaf to the page
// at each "end". The "page" line must come first, because preparing a shape uses the device scale
// and the optimizer state made there.
int fill(const char* path) {
  xamlFactory factory;
  float w = 0, h = 0, dpi = 96;
  int bandRows = 0;
  std::string line;
  std::unique_ptr<xamlFixedPage> page;
  std::unique_ptr<xamlStOptimize> opt;
  xamlMatrix_t device = xamlMatrix_t::Identity();
  struct Shape {
    std::string fill, pathClip, canvasClip;
    xamlMatrix_t m = xamlMatrix_t::Identity();
  } s;
  int32_t pw = 0, ph = 0;
  // The shape's matrix and the device scale are baked into the points first, so the flattening
  // runs on device pixels and takes the identity. A failure is thrown and ends in main with exit
  // code 1.
  auto prepare = [&](const std::string& data, const xamlMatrix_t& m) {
    xamlGeometry* g = parseData(factory, data);
    xamlMatrix_t total = m;
    total.append(device);
    g->bakeTransform(total);
    if (!g->flatten(opt.get(), nullptr, xamlMatrix_t::Identity())) throw std::runtime_error("flatten");
    return g;
  };
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::string rest;
    std::getline(in, rest);
    // Drops only the one separating blank; the blanks inside path data stay.
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    if (word == "page") {
      std::istringstream a(rest);
      a >> w >> h >> dpi >> bandRows;
      // Page units are 1/96 inch, and a partly covered pixel counts as a whole one: a width of 100
      // at 150 DPI is 156.25, so 157 pixels.
      pw = int32_t(std::ceil(double(w) * dpi / 96.0));
      ph = int32_t(std::ceil(double(h) * dpi / 96.0));
      device.set(dpi / 96.0f, 0, 0, dpi / 96.0f, 0, 0);
      page = std::make_unique<xamlFixedPage>(w, h);
      opt = std::make_unique<xamlStOptimize>(&factory, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             xamlRect_t{0, 0, float(pw), float(ph)});
      opt->m_resX = opt->m_resY = int32_t(dpi);
    } else if (word == "fill") {
      // Starts from an identity matrix and no clips, so nothing carries over from the shape
      // before. The matrix and clip lines must therefore follow their "fill".
      s = Shape();
      s.fill = rest;
    } else if (word == "matrix") {
      std::istringstream a(rest);
      float v[6];
      for (float& x : v) a >> x;
      s.m.set(v[0], v[1], v[2], v[3], v[4], v[5]);
    } else if (word == "pathclip") {
      s.pathClip = rest;
    } else if (word == "canvasclip") {
      s.canvasClip = rest;
    } else if (word == "end") {
      std::vector<xamlGeometry*> clips;
      // The canvas clip goes in first and takes only the device scale; the path clip also takes
      // the shape's own matrix, as the fill does.
      if (!s.canvasClip.empty()) clips.push_back(prepare(s.canvasClip, xamlMatrix_t::Identity()));
      if (!s.pathClip.empty()) clips.push_back(prepare(s.pathClip, s.m));
      page->appendChild(new mtest::ShapeLeaf(nullptr, prepare(s.fill, s.m), clips));
    }
  }
  // Input without a "page" line gives 2, the same exit code as wrong arguments.
  if (!page) return 2;
  return mtest::drawPagePbm(*page, pw, ph, bandRows, path);
}

int flatten() {
  xamlFactory factory;
  xamlStOptimize opt(&factory, nullptr, nullptr, nullptr, nullptr, nullptr, xamlRect_t{0, 0, 5000, 5000});
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    std::vector<xamlPoint_t> pts;
    xamlSegment_t seg{};
    seg.flags = xamlSegStroked;
    float scale = 1;
    uint32_t density = 1;
    if (kind == "arc") {
      float x0, y0, rx, ry, a, x1, y1;
      int large, sweep;
      in >> x0 >> y0 >> rx >> ry >> a >> large >> sweep >> x1 >> y1 >> scale >> density;
      seg.kind = xamlSegArc;
      seg.setAngle(a);
      seg.flags |= (large ? xamlSegLargeArc : 0) | (sweep ? xamlSegClockwise : 0);
      // The middle entry is not a position: an arc passes its radii in a point slot between start
      // and end.
      pts = {{x0, y0}, {rx, ry}, {x1, y1}};
    } else {
      // Four points for a cubic, three for anything else, which is read as a quadratic.
      const int n = kind == "cubic" ? 4 : 3;
      seg.kind = kind == "cubic" ? xamlSegCubic : xamlSegQuad;
      for (int i = 0; i < n; ++i) {
        xamlPoint_t p;
        in >> p.x >> p.y;
        pts.push_back(p);
      }
      in >> scale >> density;
    }
    xamlCurveFlattener f;
    f.init(&opt, scale);
    xamlMatrix_t m = xamlMatrix_t::Identity();
    // The scale goes in twice, to the flattener's init and as the matrix applied to the points.
    if (scale != 1) m.set(scale, 0, 0, scale, 0, 0);
    const bool ok = seg.kind == xamlSegArc ? f.flattenArc(seg, pts.data(), density, m)
                                           : f.flattenBezier(seg, pts.data(), density, m);
    // The first curve that fails ends the run with 1; answers already printed stay, and later
    // curves get none.
    if (!ok) return 1;
    std::printf("%u", f.count());
    // Nine significant digits are enough to read back the same float exactly, so the comparison
    // loses nothing in print.
    for (uint32_t i = 0; i < f.count(); ++i) std::printf(" %.9g,%.9g", double(f.point(i).x), double(f.point(i).y));
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  cmnErrorLog log(nullptr, 1000);
  cmnErrorLog::makeActive(&log);
  // Stays 2 when the arguments match neither mode.
  int rc = 2;
  try {
    if (argc == 3 && std::string(argv[1]) == "fill") rc = fill(argv[2]);
    if (argc == 2 && std::string(argv[1]) == "flatten") rc = flatten();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  // Logged events are printed after failures and successes alike. They go to stderr, so the curves
  // on stdout stay readable to the comparing script.
  for (const cmnErrorEvent& e : log) std::fprintf(stderr, "%s\n", e.text ? e.text : "");
  // The log is a local object, so it is detached before it goes out of scope.
  cmnErrorLog::makeActive(nullptr);
  return rc;
}
