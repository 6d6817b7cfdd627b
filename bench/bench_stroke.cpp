// Stroked page content against mutool: 3,000 generated stroked, dashed, round-joined curves on a Letter
// page at 300 dpi. Ours: path data parsed, flattened, stroked into outlines and filled into a 1-bit
// page; mutool: `mutool draw` of the same page as a one-page XPS into a monochrome PBM, run as a
// program (so its time includes its start and the package parse). Both sides are timed in processor
// time. Prints the ratio of the two times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_ratio.h"
#include "foundation/core/error_log.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "markup/xaml_stroke.h"
#include "raster/memory/bitmap_storage.h"

namespace {

// Generates the curves once into g_shapes and sends the same path strings down two ways: written
// into a one-page XPS for mutool, and run shape by shape through the engine into a single bitmap
// per iteration. The temporary directory must exist before writeXps, and the package must be
// complete before the mutool benchmark runs, so main does both ahead of the benchmarks. Both sides
// hand their processor time to SetIterationTime, and main fetches the results by benchmark name.
constexpr int kShapes = 3000;
constexpr float kDpi = 300;
// 816 by 1056 at 96 units to the inch is 8.5 by 11 inches. writeXps carries the same two numbers
// as literal text, so a change here must be made there too.
constexpr float kW = 816, kH = 1056;  // Letter in page units

struct Shape {
  std::string data;
  float thickness;
  std::vector<float> dashes;
};
std::vector<Shape> g_shapes;
std::string g_dir;

void generate() {
  std::mt19937 rng(5);
  auto u = [&](float lo, float hi) { return lo + (hi - lo) * float(rng() % 100000) / 100000.0f; };
  char buf[256];
  for (int i = 0; i < kShapes; ++i) {
    // Starts stay 120 units clear of the right and lower edges and curve ends lie at most 100
    // units further on, so the ends reach no more than about 796 by 1036, inside the page. Control
    // points may lie above it, up to y = -40.
    const float x = u(20, kW - 120), y = u(20, kH - 120);
    std::snprintf(buf, sizeof buf, "M %.2f,%.2f C %.2f,%.2f %.2f,%.2f %.2f,%.2f S %.2f,%.2f %.2f,%.2f", x, y,
                  x + u(0, 100), y - u(0, 60), x + u(0, 100), y + u(0, 100), x + u(20, 100), y + u(0, 100),
                  x + u(0, 100), y + u(0, 100), x + u(0, 100), y + u(0, 100));
    Shape s{buf, u(0.5f, 4), {u(1, 4), u(0.5f, 3)}};
    // A third of the shapes, 1,000 of 3,000, get a second pair with a dash of length zero, which
    // round caps turn into a dot. Adding two numbers keeps the list in pairs of dash and gap.
    if (i % 3 == 0) s.dashes.push_back(0), s.dashes.push_back(u(1, 2));
    g_shapes.push_back(s);
  }
}

// %g keeps six significant digits, so 1.2345678 goes into the markup as 1.23457, while our side
// uses the unrounded float.
std::string fmt(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", double(v));
  return b;
}

// The page as a one-page XPS, written with python's zipfile (the same packer the tests use).
bool writeXps(const std::string& path) {
  std::string body;
  for (const Shape& s : g_shapes) {
    body += "<Path Data=\"" + s.data + "\" Stroke=\"#FF000000\" StrokeThickness=\"" + fmt(s.thickness) +
            "\" StrokeLineJoin=\"Round\" StrokeDashCap=\"Round\" StrokeDashArray=\"";
    for (size_t k = 0; k < s.dashes.size(); ++k) body += (k ? " " : "") + fmt(s.dashes[k]);
    body += "\"/>";
  }
  const std::string page = "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" "
                           "Height=\"1056\" xml:lang=\"en-US\">" + body + "</FixedPage>";
  const std::string pagePath = g_dir + "/page.fpage";
  std::ofstream(pagePath) << page;
  const std::string script =
      "import sys, zipfile\n"
      "ns = 'http://schemas.microsoft.com/xps/2005/06'\n"
      "ct = '<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
      "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
      "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/></Types>'\n"
      "rels = '<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
      "relationships\"><Relationship Target=\"/FixedDocumentSequence.fdseq\" Id=\"R0\" "
      "Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\"/></Relationships>'\n"
      "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
      "  z.writestr('[Content_Types].xml', ct)\n"
      "  z.writestr('_rels/.rels', rels)\n"
      "  z.writestr('FixedDocumentSequence.fdseq', '<FixedDocumentSequence xmlns=\"%s\"><DocumentReference "
      "Source=\"/Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>' % ns)\n"
      "  z.writestr('Documents/1/FixedDocument.fdoc', '<FixedDocument xmlns=\"%s\"><PageContent "
      "Source=\"/Documents/1/Pages/1.fpage\"/></FixedDocument>' % ns)\n"
      "  z.write(sys.argv[1], 'Documents/1/Pages/1.fpage')\n";
  std::ofstream(g_dir + "/pack.py") << script;
  const std::string cmd = "/usr/bin/python3 " + g_dir + "/pack.py " + pagePath + " " + path;
  return std::system(cmd.c_str()) == 0;
}

void BM_StrokeOurs(benchmark::State& state) {
  xamlFactory factory;
  const int32_t pw = int32_t(std::ceil(kW * kDpi / 96)), ph = int32_t(std::ceil(kH * kDpi / 96));
  xamlMatrix_t device;
  device.set(kDpi / 96, 0, 0, kDpi / 96, 0, 0);
  int64_t set = 0;
  for (auto _ : state) {
    const double t0 = benchProcessCpu();
    xamlStOptimize opt(&factory, nullptr, nullptr, nullptr, nullptr, nullptr, xamlRect_t{0, 0, float(pw), float(ph)});
    opt.m_resX = opt.m_resY = int32_t(kDpi);
    opt.setDeviceMatrix(device);
    xamlStDraw st(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    const qzrRect_t page{0, 0, pw, ph};
    qzrBitmapFeral bits(st.m_maskFormat, page, true);
    bits.erase(true);
    xamlStParse ctx(&factory, nullptr, nullptr, 0, nullptr);
    for (const Shape& s : g_shapes) {
      const std::u16string w(s.data.begin(), s.data.end());
      xamlNode* out = nullptr;
      xamlGeometry::ParseRscRefAbbrGeomF(&ctx, w.c_str(), &out);
      std::unique_ptr<xamlGeometry> g(static_cast<xamlGeometry*>(out));
      xamlStrokeProps_t pen;
      pen.thickness = s.thickness;
      pen.lineJoin = xamlStrokeProps_t::joinRound;
      pen.dashCap = xamlStrokeProps_t::capRound;
      pen.dashes = s.dashes.data();
      pen.dashCount = uint32_t(s.dashes.size());
      // opt serves every shape, so the half width is set anew for each one; otherwise the previous
      // pen's value would remain.
      opt.m_strokeHalfWidth = s.thickness * 0.5f;
      // Flattening and stroking stay in page units, in which the thickness is given, with the
      // resolution passed to the stroker as a scale. bakeTransform then takes the finished outline
      // to pixels: a pen 2 units wide becomes 6.25 pixels.
      if (!g->flatten(&opt, g.get(), xamlMatrix_t::Identity())) continue;
      xamlGeometry outline;
      if (!xamlStrokeOutline(&opt, pen, kDpi / 96, *g, outline)) continue;
      outline.bakeTransform(device);
      // As a path draws: only the rows and columns of its box.
      xamlRect_t box;
      // The outline is already in pixels, hence the identity here. The box is widened to whole
      // pixels and cut to the page, and a shape wholly outside the page is not drawn.
      outline.computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), box);
      qzrRect_t r;
      qzrRectSetCovering(r, box);
      qzrRectIntersect(r, page);
      if (!r.isEmpty()) outline.fillBitmap(r, &st, bits);
    }
    const auto& p = bits.planes[0];
    // Reads one byte from every 97th row, 35 of 3,300, so that the drawn page counts as used.
    for (int32_t y = 0; y < ph; y += 97) set += p.data[size_t(y) * size_t(p.stride) + 40];
    state.SetIterationTime(benchProcessCpu() - t0);
  }
  benchmark::DoNotOptimize(set);
}

void BM_Mutool(benchmark::State& state) {
  const std::string cmd = "mutool draw -q -A 0 -c mono -r 300 -o " + g_dir + "/mutool.pbm " + g_dir + "/page.xps";
  for (auto _ : state) {
    const double t0 = benchChildrenCpu();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("mutool draw failed");
    state.SetIterationTime(benchChildrenCpu() - t0);
  }
}

// The iteration count and the manual timing become part of the reported names. main looks these
// names up literally, so a change here must be followed there.
BENCHMARK(BM_StrokeOurs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_Mutool)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  cmnErrorLog log(nullptr, 1000);
  cmnErrorLog::makeActive(&log);
  char tmpl[] = "/tmp/bench_stroke_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  generate();
  if (!writeXps(g_dir + "/page.xps")) return 1;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark left out by a filter gives 0 through operator[], which suppresses the line below.
  // A ratio under 1 means that our side took less time.
  const double ours = reporter.times["BM_StrokeOurs/iterations:5/manual_time"];
  const double peer = reporter.times["BM_Mutool/iterations:5/manual_time"];
  if (ours > 0 && peer > 0) std::printf("stroked page: ours / mutool = %.3f\n", ours / peer);
  std::system(("rm -rf " + g_dir).c_str());
  // The log is a local of main, so it is taken out of use before it is destroyed.
  cmnErrorLog::makeActive(nullptr);
  return 0;
}
