// Overlays on pages: an overlay made from a heavy page (Ghostscript's xpswrite page of 20,000 filled
// rectangles) is loaded once and applied to each of 1,000 pages, against `mutool draw -F stext` parsing
// that page in the same run. Prints mutool's processor time over that of one apply (the target: above
// 10), each the least over the repetitions, with the load average, for the shared form (a page fills one
// rectangle from the brush in the overlay's dictionary part: consumers that share overlays) and for the
// copy of the overlay's content in every page (the print consumer, which shares none).
#include <benchmark/benchmark.h>

#include <algorithm>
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

constexpr size_t kPages = 1000;
constexpr int kRepetitions = 5;

std::string g_dir, g_xps;
double g_applyCpu[2] = {1e30, 1e30};  // per apply: copied, shared
double g_mutoolCpu = 1e30;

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

// Each iteration applies the overlay once to each of the pages, read whole beforehand; only the applies
// are timed. What an apply added is taken off again (untimed), so that the copies of the overlay's
// content do not pile up: a page is printed and let go before the next one comes.
void BM_OverlayApply(benchmark::State& state) {
  const bool shared = state.range(0) != 0;
  Doc d(std::vector<PageSpec>(kPages, PageSpec("", "<Path Data='M 0,0 L 10,0 10,10 Z' Fill='#FF0000'/>")),
        overlayTicket());
  ptTicket* ticket = d.doc ? d.doc->ticket() : nullptr;
  const ptDocumentOverlay* overlay = ticket ? ticket->getOverlay() : nullptr;
  if (!overlay || !overlay->loaded()) return state.SkipWithError("overlay did not load");
  std::vector<std::unique_ptr<xpsPage>> pages;
  xpsPage* p = nullptr;
  while (d.doc->pageQuery(0, p, true) && p) {
    pages.emplace_back(p);
    if (!p->digest() || !p->xamlLoad(false)) return state.SkipWithError("page did not load");
  }
  if (pages.size() != kPages) return state.SkipWithError("pages missing");
  for (auto _ : state) {
    double cpu = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
      xpsPage* page = pages[i].get();
      const double c0 = benchProcessCpu();
      const bool ok = overlay->apply(page, *ticket, uint32_t(i + 1), shared);
      cpu += benchProcessCpu() - c0;
      if (!ok) return state.SkipWithError("apply failed");
      xamlNode* added = page->root()->lastChild();
      added->detach();
      delete added;
    }
    g_applyCpu[shared] = std::min(g_applyCpu[shared], cpu / double(kPages));
    state.SetIterationTime(cpu);
  }
}

void BM_MutoolStext(benchmark::State& state) {
  const std::string cmd = "mutool draw -q -F stext -o /dev/null '" + g_xps + "' 1 2>/dev/null";
  for (auto _ : state) {
    const double c0 = benchChildrenCpu();
    const int rc = std::system(cmd.c_str());
    const double cpu = benchChildrenCpu() - c0;
    if (rc != 0) return state.SkipWithError("mutool failed");
    g_mutoolCpu = std::min(g_mutoolCpu, cpu);
    state.SetIterationTime(cpu);
  }
}

BENCHMARK(BM_OverlayApply)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MutoolStext)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  cmnErrorLog log(nullptr, 1000);
  if (!makeOverlay()) {
    std::fprintf(stderr, "could not make the rectangles page\n");
    return 1;
  }
  const double load = benchLoadAverage();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nprocessor time, least of %d repetitions; load average %.1f at the start, %.1f at the end\n",
              kRepetitions, load, benchLoadAverage());
  const char* forms[2] = {"copied (print consumer)", "shared"};
  for (int shared : {1, 0})
    if (g_mutoolCpu < 1e29 && g_applyCpu[shared] < 1e29 && g_applyCpu[shared] > 0)
      std::printf("ratio mutool -F stext / one overlay apply, %s (target above 10): %.2f (apply %.3f ms, mutool %.1f ms)\n",
                  forms[shared], g_mutoolCpu / g_applyCpu[shared], g_applyCpu[shared] * 1e3, g_mutoolCpu * 1e3);
  std::filesystem::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
