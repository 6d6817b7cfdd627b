// Layout stages on a heavy page: Ghostscript's xpswrite page of 20,000 filled rectangles (each a Path),
// cloned as a poster stage clones it, split into a 5 x 5 poster and put 16 to a sheet, against
// `mutool draw -F stext` reading the same page in the same run. Prints mutool's time over one clone
// (the target: above 10) and over the whole poster and n-up runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_ratio.h"
#include "layout/stage_nup.h"
#include "layout/stage_scale.h"
#include "tests/layout/layout_env.h"

namespace {

using namespace layouttest;

std::string g_dir, g_xps, g_body;

// The rectangles page through Ghostscript, and its FixedPage content for the generated documents.
bool makePage() {
  char tmpl[] = "/tmp/bench_layout_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  const std::string ps = g_dir + "/rects.ps", page = g_dir + "/1.fpage";
  g_xps = g_dir + "/rects.xps";
  std::ofstream(ps) << "%!PS\n0 1 19999 { /i exch def i 0.00005 mul setgray i 200 mod 3 mul 10 add "
                       "i 200 idiv 7 mul 20 add 2.5 6 rectfill } for showpage\n";
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=xpswrite -o '" + g_xps + "' '" + ps +
                          "' && unzip -p '" + g_xps + "' Documents/1/Pages/1.fpage > '" + page + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream f(page, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t open = text.find("<FixedPage"), start = open == std::string::npos ? open : text.find('>', open);
  const size_t end = text.rfind("</FixedPage>");
  if (start == std::string::npos || end == std::string::npos || end < start) return false;
  g_body = text.substr(start + 1, end - start - 1);
  return g_body.find("<Path") != std::string::npos;
}

// One document of `pages` copies of the heavy page with that ticket, each page loaded in full.
struct Pages {
  Pages(size_t pages, const std::string& ticket) : doc(std::vector<PageSpec>(pages, PageSpec("", g_body)), ticket) {
    xpsPage* p = nullptr;
    while (doc.doc && doc.doc->pageQuery(0, p, true) && p) {
      if (!p->digest() || !p->xamlLoad(false)) {
        delete p;
        break;
      }
      loaded.emplace_back(p);
    }
  }
  Doc doc;
  std::vector<std::unique_ptr<xpsPage>> loaded;
};

class Drain : public xpsLayout {
 public:
  Drain() : xpsLayout(nullptr, nullptr) {}
  bool addPage(xpsPage* page) override {
    delete page;
    ++count;
    return true;
  }
  bool flush() override { return true; }
  int count = 0;
};

void BM_PageClone(benchmark::State& state) {
  Pages p(1, "");
  if (p.loaded.size() != 1) return state.SkipWithError("page did not load");
  for (auto _ : state) {
    std::unique_ptr<opcPart> copy(p.loaded[0]->clone());
    benchmark::DoNotOptimize(copy.get());
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
}

void BM_Poster5x5(benchmark::State& state) {
  Pages p(1, "<psf:Feature name='psk:PagePoster'><psf:Option><psf:ScoredProperty name='psk:SheetsPerPage'>"
             "<psf:Value xsi:type='xsd:integer'>25</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>");
  if (p.loaded.size() != 1) return state.SkipWithError("page did not load");
  auto* drain = new Drain;
  xpsLayoutPoster poster(p.doc.doc->ticket(), nullptr, drain);
  for (auto _ : state) {
    state.PauseTiming();
    auto* page = static_cast<xpsPage*>(p.loaded[0]->clone());
    state.ResumeTiming();
    if (!poster.addPage(page)) state.SkipWithError("poster failed");
  }
  if (drain->count != int(state.iterations()) * 25) state.SkipWithError("not 25 tiles a page");
}

void BM_NUp16(benchmark::State& state) {
  Pages p(1, nupTicket(16));
  if (p.loaded.size() != 1) return state.SkipWithError("page did not load");
  auto* drain = new Drain;
  xpsLayoutNUp nup(p.doc.doc->ticket(), nullptr, 0, drain);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<xpsPage*> pages;
    for (int i = 0; i < 16; ++i) pages.push_back(static_cast<xpsPage*>(p.loaded[0]->clone()));
    state.ResumeTiming();
    for (xpsPage* page : pages)
      if (!nup.addPage(page)) state.SkipWithError("n-up failed");
  }
  if (drain->count != int(state.iterations())) state.SkipWithError("not one sheet per 16 pages");
}

void BM_MutoolStext(benchmark::State& state) {
  const std::string cmd = "mutool draw -q -F stext -o /dev/null '" + g_xps + "' 2>/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("mutool failed");
}

BENCHMARK(BM_PageClone)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_Poster5x5)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_NUp16)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_MutoolStext)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  cmnErrorLog log(nullptr, 1000);
  if (!makePage()) {
    std::fprintf(stderr, "could not make the rectangles page\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  const std::string m = "BM_MutoolStext/iterations:5/real_time";
  auto ratio = [&](const char* what, const std::string& name) {
    if (t.count(m) && t.count(name) && t[name] > 0)
      std::printf("ratio mutool -F stext / %s (above 1: ours faster): %.2f\n", what, t[m] / t[name]);
  };
  ratio("one page clone", "BM_PageClone/iterations:10/real_time");
  ratio("5 x 5 poster of the page", "BM_Poster5x5/iterations:5/real_time");
  ratio("16-up sheet of 16 copies", "BM_NUp16/iterations:5/real_time");
  std::filesystem::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
