// Geometry to coverage: 10,000 generated geometries parsed, flattened and filled at 600 dpi through the
// band loop, against `mutool draw -A 0 -c mono -r 600` of the same shapes as Paths of a one-page XPS; and
// one 8 MB Figures value parsed into path arrays, against `xmllint --stream --noout` on the same part
// (8 MB, not more: xmllint's stream reader turns quadratic on longer attribute values, over a minute at 16 MB).
// Both in the same run; prints the ratios of the best times (wall clock and processor time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/stream/file_stream.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_reader.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_resource_dictionary.h"
#include "markup/xaml_states.h"
#include "tests/markup/shape_leaf.h"
#include "tests/support/test_out.h"

namespace {

constexpr float kDpi = 600;
constexpr float kW = 816, kH = 1056;
std::vector<std::string> g_shapes;
std::string g_xps, g_dict, g_tmp;
double g_ours = 1e30, g_mutool = 1e30, g_oursCpu = 1e30, g_mutoolCpu = 1e30;
double g_parse = 1e30, g_xmllint = 1e30, g_parseCpu = 1e30, g_xmllintCpu = 1e30;

std::string num(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", double(v));
  return b;
}

void generateShapes() {
  std::mt19937 rng(5);
  auto uni = [&](float lo, float hi) { return lo + (hi - lo) * float(rng() % 100000) / 100000.0f; };
  for (int i = 0; i < 10000; ++i) {
    const float cx = uni(20, kW - 20), cy = uni(20, kH - 20), r = uni(3, 40);
    std::string d;
    switch (i % 4) {
      case 0: {  // polygon
        d = "M " + num(cx + r) + "," + num(cy);
        for (int k = 1; k < 7; ++k) {
          const float a = 6.2831853f * float(k) / 7, rr = r * uni(0.6f, 1.0f);
          d += " L " + num(cx + rr * std::cos(a)) + "," + num(cy + rr * std::sin(a));
        }
        d += " Z";
        break;
      }
      case 1:  // cubic
        d = "M " + num(cx - r) + "," + num(cy) + " C " + num(cx - r) + "," + num(cy - r) + " " + num(cx + r) + "," +
            num(cy - r) + " " + num(cx + r) + "," + num(cy) + " S " + num(cx - r * 0.5f) + "," + num(cy + r) + " " +
            num(cx - r) + "," + num(cy) + " Z";
        break;
      case 2:  // quadratic, NonZero
        d = "F1 M " + num(cx) + "," + num(cy - r) + " Q " + num(cx + r) + "," + num(cy - r) + " " + num(cx + r) + "," +
            num(cy) + " Q " + num(cx + r) + "," + num(cy + r) + " " + num(cx) + "," + num(cy + r) + " L " +
            num(cx - r) + "," + num(cy) + " Z";
        break;
      default:  // arcs
        d = "M " + num(cx - r) + "," + num(cy) + " A " + num(r) + "," + num(r * 0.6f) + " " + num(uni(0, 90)) +
            " 1 1 " + num(cx + r) + "," + num(cy) + " A " + num(r) + "," + num(r) + " 0 0 1 " + num(cx - r) + "," +
            num(cy) + " Z";
    }
    g_shapes.push_back(d);
  }
}

// The XPS package of the shapes, written by python's zipfile (a peer: no code of ours makes it).
void writeXps() {
  const std::string page = g_tmp + "/page.fpage", script = g_tmp + "/pack.py";
  {
    std::ofstream f(page, std::ios::binary);
    f << "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"" << kW << "\" Height=\"" << kH
      << "\" xml:lang=\"en-US\">";
    for (const std::string& d : g_shapes) f << "<Path Data=\"" << d << "\" Fill=\"#FF000000\"/>";
    f << "</FixedPage>";
  }
  {
    std::ofstream f(script);
    f << "import sys, zipfile\n"
         "ns = 'http://schemas.microsoft.com/xps/2005/06'\n"
         "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    z.writestr('[Content_Types].xml', '<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
         "content-types\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
         "relationships+xml\"/><Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-"
         "fixeddocumentsequence+xml\"/><Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-"
         "fixeddocument+xml\"/><Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-"
         "fixedpage+xml\"/></Types>')\n"
         "    z.writestr('_rels/.rels', '<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
         "relationships\"><Relationship Target=\"/FixedDocumentSequence.fdseq\" Id=\"R0\" Type=\"http://schemas."
         "microsoft.com/xps/2005/06/fixedrepresentation\"/></Relationships>')\n"
         "    z.writestr('FixedDocumentSequence.fdseq', '<FixedDocumentSequence xmlns=\"%s\"><DocumentReference "
         "Source=\"/Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>' % ns)\n"
         "    z.writestr('Documents/1/FixedDocument.fdoc', '<FixedDocument xmlns=\"%s\"><PageContent "
         "Source=\"/Documents/1/Pages/1.fpage\"/></FixedDocument>' % ns)\n"
         "    z.write(sys.argv[1], 'Documents/1/Pages/1.fpage')\n";
  }
  g_xps = g_tmp + "/shapes.xps";
  const std::string cmd = "/usr/bin/python3 '" + script + "' '" + page + "' '" + g_xps + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "packing the XPS failed\n");
}

void writeDictionary() {
  g_dict = g_tmp + "/figures.dict";
  std::ofstream f(g_dict, std::ios::binary);
  f << "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
       "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"><PathGeometry x:Key=\"big\" "
       "Figures=\"M 0,0";
  size_t n = 0;
  char buf[200];
  for (uint32_t i = 0; n < (size_t(8) << 20); ++i) {
    const float x = float(i % 4000) * 0.25f, y = float(i / 4000) * 0.5f;
    const int k = std::snprintf(buf, sizeof buf, " L %.2f,%.2f C %.2f,%.2f %.2f,%.2f %.2f,%.2f", double(x), double(y),
                                double(x + 1), double(y), double(x + 1), double(y + 1), double(x), double(y + 1));
    f.write(buf, k);
    n += size_t(k);
  }
  f << " Z\"/></ResourceDictionary>";
}

void BM_OursCoverage(benchmark::State& state) {
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = benchProcessCpu();
    xamlFactory factory;
    xamlStParse ctx(&factory, nullptr, nullptr, 0, nullptr);
    const int32_t pw = int32_t(std::ceil(kW * kDpi / 96)), ph = int32_t(std::ceil(kH * kDpi / 96));
    xamlStOptimize opt(&factory, nullptr, nullptr, nullptr, nullptr, nullptr, xamlRect_t{0, 0, float(pw), float(ph)});
    opt.m_resX = opt.m_resY = int32_t(kDpi);
    xamlMatrix_t device;
    device.set(kDpi / 96, 0, 0, kDpi / 96, 0, 0);
    xamlFixedPage page(kW, kH);
    std::u16string w;
    for (const std::string& d : g_shapes) {
      w.assign(d.begin(), d.end());
      xamlNode* out = nullptr;
      xamlGeometry::ParseRscRefAbbrGeomF(&ctx, w.c_str(), &out);
      auto* g = static_cast<xamlGeometry*>(out);
      g->bakeTransform(device);
      g->flatten(&opt, nullptr, xamlMatrix_t::Identity());
      page.appendChild(new mtest::ShapeLeaf(nullptr, g, nullptr));
    }
    xamlRect_t box;
    page.intersectBox(xamlRect_t::unbounded(), box);
    tsupport::TestOut target;
    xamlStDraw st(nullptr, nullptr, &target, nullptr, nullptr, nullptr);
    static_cast<xamlNode&>(page).draw(qzrRect_t{0, 0, pw, ph}, &st, false);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_oursCpu = std::min(g_oursCpu, benchProcessCpu() - c0);
    g_ours = std::min(g_ours, s);
    state.SetIterationTime(s);
  }
  cmnErrorLog::makeActive(nullptr);
}

void BM_Mutool(benchmark::State& state) {
  const std::string cmd = "mutool draw -q -A 0 -c mono -r 600 -o '" + g_tmp + "/mutool.pbm' '" + g_xps + "' 2>/dev/null";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = benchChildrenCpu();
    const int rc = std::system(cmd.c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_mutoolCpu = std::min(g_mutoolCpu, benchChildrenCpu() - c0);
    if (rc != 0) state.SkipWithError("mutool failed");
    g_mutool = std::min(g_mutool, s);
    state.SetIterationTime(s);
  }
}

void BM_OursFigures(benchmark::State& state) {
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  const std::u16string name(g_dict.begin(), g_dict.end());
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = benchProcessCpu();
    xmlNamespaceTbl table;
    opcPart part(u"/figures.dict", 19, nullptr);
    xamlFactory factory;
    auto* file = new cmnFileStream(name.c_str(), cmnStream::accessRead, 0, 0, nullptr);
    xamlResourceDictionary* d = nullptr;
    {
      xmlReader reader(u"/figures.dict", file, table, 0);
      d = factory.parseResourceDictionary(reader, &part);
    }
    file->release();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_parseCpu = std::min(g_parseCpu, benchProcessCpu() - c0);
    if (!d || !d->find(u"big")) state.SkipWithError("parse failed");
    delete d;
    g_parse = std::min(g_parse, s);
    state.SetIterationTime(s);
  }
  cmnErrorLog::makeActive(nullptr);
}

void BM_Xmllint(benchmark::State& state) {
  const std::string cmd = "xmllint --stream --noout --huge '" + g_dict + "'";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = benchChildrenCpu();
    const int rc = std::system(cmd.c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_xmllintCpu = std::min(g_xmllintCpu, benchChildrenCpu() - c0);
    if (rc != 0) state.SkipWithError("xmllint failed");
    g_xmllint = std::min(g_xmllint, s);
    state.SetIterationTime(s);
  }
}

BENCHMARK(BM_OursCoverage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Mutool)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OursFigures)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Xmllint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  char tmpl[256];
  std::snprintf(tmpl, sizeof tmpl, "%s/bench_coverage_XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(tmpl)) return 1;
  g_tmp = tmpl;
  generateShapes();
  writeXps();
  writeDictionary();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ours < 1e29 && g_mutool < 1e29)
    std::printf("coverage, 10,000 geometries at 600 dpi: mutool time / our time = %.2f (processor time: %.2f)\n",
                g_mutool / g_ours, g_mutoolCpu / g_oursCpu);
  if (g_parse < 1e29 && g_xmllint < 1e29)
    std::printf("8 MB Figures: xmllint --stream time / our parse time = %.2f (processor time: %.2f)\n",
                g_xmllint / g_parse, g_xmllintCpu / g_parseCpu);
  std::filesystem::remove_all(g_tmp);
  return 0;
}
