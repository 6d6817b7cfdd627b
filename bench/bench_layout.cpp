// Layout stages on a heavy page: Ghostscript's xpswrite page of 20,000 filled rectangles (each a Path),
// cloned as a poster stage clones it, split into a 5 x 5 poster and put 16 to a sheet, against
// `mutool draw -F stext` reading the same page in the same run. Prints mutool's processor time over one
// clone's (the target: above 10) and over the poster's and n-up sheet's, the least of the repetitions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <algorithm>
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

// The least processor time of one operation over the repetitions, by name (seconds).
std::map<std::string, double> g_least;
void keep(const std::string& name, double cpu) {
  double& v = g_least.try_emplace(name, 1e30).first->second;
  v = std::min(v, cpu);
}

constexpr int kRepetitions = 5;
constexpr int kClones = 10, kPosters = 5, kSheets = 5;

void BM_PageClone(benchmark::State& state) {
  Pages p(1, "");
  if (p.loaded.size() != 1) return state.SkipWithError("page did not load");
  for (auto _ : state) {
    double cpu = 0;
    for (int i = 0; i < kClones; ++i) {
      const double c0 = benchProcessCpu();
      std::unique_ptr<opcPart> copy(p.loaded[0]->clone());
      cpu += benchProcessCpu() - c0;
      benchmark::DoNotOptimize(copy.get());
    }
    keep("clone", cpu / kClones);
    state.SetIterationTime(cpu);
  }
}

void BM_Poster5x5(benchmark::State& state) {
  Pages p(1, "<psf:Feature name='psk:PagePoster'><psf:Option><psf:ScoredProperty name='psk:SheetsPerPage'>"
             "<psf:Value xsi:type='xsd:integer'>25</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>");
  if (p.loaded.size() != 1) return state.SkipWithError("page did not load");
  auto* drain = new Drain;
  xpsLayoutPoster poster(p.doc.doc->ticket(), nullptr, drain);
  for (auto _ : state) {
    double cpu = 0;
    for (int i = 0; i < kPosters; ++i) {
      auto* page = static_cast<xpsPage*>(p.loaded[0]->clone());
      const double c0 = benchProcessCpu();
      const bool ok = poster.addPage(page);
      cpu += benchProcessCpu() - c0;
      if (!ok) return state.SkipWithError("poster failed");
    }
    keep("poster", cpu / kPosters);
    state.SetIterationTime(cpu);
  }
  if (drain->count != int(state.iterations()) * kPosters * 25) state.SkipWithError("not 25 tiles a page");
}

void BM_NUp16(benchmark::State& state) {
  Pages p(1, nupTicket(16));
  if (p.loaded.size() != 1) return state.SkipWithError("page did not load");
  auto* drain = new Drain;
  xpsLayoutNUp nup(p.doc.doc->ticket(), nullptr, 0, drain);
  for (auto _ : state) {
    double cpu = 0;
    for (int s = 0; s < kSheets; ++s) {
      std::vector<xpsPage*> pages;
      for (int i = 0; i < 16; ++i) pages.push_back(static_cast<xpsPage*>(p.loaded[0]->clone()));
      const double c0 = benchProcessCpu();
      for (xpsPage* page : pages)
        if (!nup.addPage(page)) return state.SkipWithError("n-up failed");
      cpu += benchProcessCpu() - c0;
    }
    keep("nup", cpu / kSheets);
    state.SetIterationTime(cpu);
  }
  if (drain->count != int(state.iterations()) * kSheets) state.SkipWithError("not one sheet per 16 pages");
}

void BM_MutoolStext(benchmark::State& state) {
  const std::string cmd = "mutool draw -q -F stext -o /dev/null '" + g_xps + "' 2>/dev/null";
  for (auto _ : state) {
    const double c0 = benchChildrenCpu();
    const int rc = std::system(cmd.c_str());
    const double cpu = benchChildrenCpu() - c0;
    if (rc != 0) return state.SkipWithError("mutool failed");
    keep("mutool", cpu);
    state.SetIterationTime(cpu);
  }
}

#define LAYOUT_BENCH(f) \
  BENCHMARK(f)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
LAYOUT_BENCH(BM_PageClone);
LAYOUT_BENCH(BM_Poster5x5);
LAYOUT_BENCH(BM_NUp16);
LAYOUT_BENCH(BM_MutoolStext);

}  // namespace

int main(int argc, char** argv) {
  cmnErrorLog log(nullptr, 1000);
  if (!makePage()) {
    std::fprintf(stderr, "could not make the rectangles page\n");
    return 1;
  }
  const double load = benchLoadAverage();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nprocessor time, least of %d repetitions; load average %.1f at the start, %.1f at the end\n",
              kRepetitions, load, benchLoadAverage());
  auto ratio = [&](const char* what, const char* name) {
    if (g_least.count("mutool") && g_least.count(name) && g_least[name] > 0)
      std::printf("ratio mutool -F stext / %s (above 1: ours faster): %.2f (ours %.2f ms, mutool %.1f ms)\n", what,
                  g_least["mutool"] / g_least[name], g_least[name] * 1e3, g_least["mutool"] * 1e3);
  };
  ratio("one page clone (target above 10)", "clone");
  ratio("5 x 5 poster of the page", "poster");
  ratio("16-up sheet of 16 copies", "nup");
  std::filesystem::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
