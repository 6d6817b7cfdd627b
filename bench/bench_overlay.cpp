// Overlays on pages: an overlay made from a heavy page (Ghostscript's xpswrite page of 20,000 filled
// rectangles) is loaded once and applied to 1,000 pages, against `mutool draw -F stext` parsing that
// page in the same run. Prints mutool's time over one apply (the target: above 10), for the shared form
// (pages fill a rectangle from the overlay's one dictionary part) and for a copy of the overlay's content
// in every page.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_ratio.h"
#include "markup/xaml_node.h"
#include "tests/layout/layout_env.h"
#include "ticket/feature_overlay.h"

namespace {

using namespace layouttest;

std::string g_dir, g_xps;

bool makeOverlay() {
  char tmpl[] = "/tmp/bench_overlay_XXXXXX";  // inside the default overlay folder
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  const std::string ps = g_dir + "/rects.ps";
  g_xps = g_dir + "/rects.xps";
  std::ofstream(ps) << "%!PS\n0 1 19999 { /i exch def i 0.00005 mul setgray i 200 mod 3 mul 10 add "
                       "i 200 idiv 7 mul 20 add 2.5 6 rectfill } for showpage\n";
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=xpswrite -o '" + g_xps + "' '" + ps + "'";
  return std::system(cmd.c_str()) == 0;
}

std::string overlayTicket() {
  return "<psf:Feature name='orv:DocumentOverlay'><psf:Option name='orv:Include'/><psf:Feature name='orv:Overlay'>"
         "<psf:Option><psf:ScoredProperty name='orv:File'><psf:Value xsi:type='xsd:string'>" + g_xps +
         "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature></psf:Feature>";
}

void BM_OverlayApply(benchmark::State& state) {
  const bool shared = state.range(0) != 0;
  constexpr size_t kPages = 10;
  Doc d(std::vector<PageSpec>(kPages, PageSpec("", "<Path Data='M 0,0 L 10,0 10,10 Z' Fill='#FF0000'/>")),
        overlayTicket());
  ptTicket* ticket = d.doc ? d.doc->ticket() : nullptr;
  const ptDocumentOverlay* overlay = ticket ? ticket->getOverlay() : nullptr;
  if (!overlay || !overlay->loaded()) return state.SkipWithError("overlay did not load");
  std::vector<std::unique_ptr<xpsPage>> pages;
  xpsPage* p = nullptr;
  while (d.doc->pageQuery(0, p, true) && p) {
    if (!p->digest() || !p->xamlLoad(false)) {
      delete p;
      return state.SkipWithError("page did not load");
    }
    pages.emplace_back(p);
  }
  size_t n = 0;
  for (auto _ : state) {
    xpsPage* page = pages[n++ % pages.size()].get();
    if (!overlay->apply(page, *ticket, uint32_t(n), shared)) return state.SkipWithError("apply failed");
    state.PauseTiming();
    xamlNode* added = page->root()->lastChild();
    added->detach();
    delete added;
    state.ResumeTiming();
  }
}

void BM_MutoolStext(benchmark::State& state) {
  const std::string cmd = "mutool draw -q -F stext -o /dev/null '" + g_xps + "' 1 2>/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("mutool failed");
}

BENCHMARK(BM_OverlayApply)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_MutoolStext)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  cmnErrorLog log(nullptr, 1000);
  if (!makeOverlay()) {
    std::fprintf(stderr, "could not make the rectangles page\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  const std::string m = "BM_MutoolStext/iterations:5/real_time";
  for (const char* form : {"1", "0"}) {
    const std::string a = std::string("BM_OverlayApply/") + form + "/iterations:1000/real_time";
    if (t.count(m) && t.count(a) && t[a] > 0)
      std::printf("ratio mutool -F stext / one overlay apply, %s (target above 10): %.2f\n",
                  form[0] == '1' ? "shared" : "copied", t[m] / t[a]);
  }
  std::filesystem::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
