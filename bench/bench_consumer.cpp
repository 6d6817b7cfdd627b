// Sides to the module: 10,000 empty sides through the page loader, the page sink and the consumer into
// a module that does nothing, against the same module calls made directly (media query and blank
// sheet per side) in the same run. Target: the chain within 2 times the direct calls.
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_ratio.h"
#include "filter/consumer.h"
#include "filter/output/out_module.h"
#include "filter/output/out_page.h"
#include "filter/page_stages.h"
#include "filter/xaml_page_markup.h"
#include "markup/xaml_factory.h"
#include "package/page.h"
#include "tests/package/spine_env.h"

namespace {

constexpr int kSides = 10000;

int32_t nullSheet(void*, VyoPoint, VyoPoint, uint32_t, const char*, uint32_t, uint32_t) { return 0; }
int32_t nullSideBlank(void*, uint32_t, void*) { return 0; }
int32_t nullQuery(void*, uint32_t, uint32_t, const void*, uint32_t*, void*) { return VYO_ERR_BADQUERY; }

// An output object whose module answers every call at once.
class NullOut : public cimOut {
 public:
  NullOut() : cimOut(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) {
    m_cb.sheetBlank = &nullSheet;
    m_cb.sheetBegin = &nullSheet;
    m_cb.sideBlank = &nullSideBlank;
    m_cb.query = &nullQuery;
  }
};

struct Job {
  Job() {
    cmnErrorLog::makeActive(&log);
    p.standard();
    p.set("seq.fdseq", spine::sequence({}));
    p.open();
  }
  ~Job() { cmnErrorLog::makeActive(nullptr); }
  cmnErrorLog log{nullptr, 100};
  xamlFactory xaml;
  xpsXamlPageMarkup markup{&xaml};
  spine::Package p{spine::Switches{}, &markup};
  qzrMemMgr memory{1u << 24};
};

void BM_ChainToModule(benchmark::State& state) {
  Job job;
  NullOut out;
  cimConsumer consumer(&out, 1, nullptr, &job.p.config, nullptr, &job.memory, nullptr, nullptr);
  for (auto _ : state) {
    xpsPackage::PageLoad load(new xpsPackage::PageSink(nullptr, job.p.package.get(), &consumer, nullptr, 1, 1, nullptr),
                              &consumer);
    for (int i = 0; i < kSides; ++i) {
      xpsPage* blank = xpsLayout::createBlank(&load, job.p.package.get(), 816, 1056, nullptr);
      if (!load.addPage(blank)) state.SkipWithError("a side failed");
    }
    load.flush();
  }
  state.SetItemsProcessed(state.iterations() * kSides);
}
BENCHMARK(BM_ChainToModule)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DirectModuleCalls(benchmark::State& state) {
  Job job;
  NullOut out;
  std::unique_ptr<xpsPage> blank(xpsLayout::createBlank(nullptr, job.p.package.get(), 816, 1056, nullptr));
  for (auto _ : state) {
    for (int i = 0; i < kSides; ++i) {
      const cimOutPage page = cimOutPageOf(*blank, nullptr);
      if (!out.queryMedia(page, nullptr) || !out.sheetBlank(page, nullptr, 1)) state.SkipWithError("a call failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kSides);
}
BENCHMARK(BM_DirectModuleCalls)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const char* name) {
    const auto it = reporter.times.find(std::string(name) + "/real_time");
    return it == reporter.times.end() ? 0.0 : it->second;
  };
  if (t("BM_DirectModuleCalls") > 0)
    std::printf("10,000 empty sides, chain and consumer / direct module calls: %.2fx (target: within 2x)\n",
                t("BM_ChainToModule") / t("BM_DirectModuleCalls"));
  benchmark::Shutdown();
  return 0;
}
