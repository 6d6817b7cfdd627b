// Band hand-over of the output object: bands to a module that does nothing and to one that keeps the
// processor busy for a fixed time per band, synchronously and through the band worker thread, while the
// drawing thread spends the same time drawing each band. Beside them, a bare std::thread and
// condition-variable ping-pong measures the cheapest hand-over between two threads in the same run.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"
#include "filter/output/out_band.h"
#include "raster/bitmap.h"

namespace {

constexpr auto kBusy = std::chrono::microseconds(200);

void spin(std::chrono::microseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
  }
}

struct Module {
  bool busy = false;
};
int32_t band(void* ctx, const VyoRaster*) {
  if (static_cast<Module*>(ctx)->busy) spin(kBusy);
  return 0;
}

// An output object with the band callback put in place of a bound module's.
template <class Base>
class BenchOut : public Base {
 public:
  explicit BenchOut(Module* module) : Base(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) {
    this->m_cb.band = &band;
    this->m_context = module;
  }
};

// A 1-bit band of 64 rows of a 600 dpi A4 page, in memory that stays.
class Band : public qzrBitmap {
 public:
  Band() : qzrBitmap(nullptr, 4960, 64), m_bytes(size_t(620) * 64) {
    qzrPixelFormat_t::init(1, {1, 1}, m_format);
    format = &m_format;
    layout({4960, 64}, m_bytes.data());
  }
  void resize(int32_t, int32_t) override {}

 private:
  qzrPixelFormat_t m_format;
  std::vector<uint8_t> m_bytes;
};

template <class Out>
void handBands(benchmark::State& state, bool busy) {
  Module module{busy};
  BenchOut<Out> out(&module);
  Band b;
  for (auto _ : state) {
    if (busy) spin(kBusy);  // drawing the band
    if (!out.bandDeliver(b)) state.SkipWithError("delivery failed");
  }
  out.sideEnd();  // the last band in flight
  state.SetItemsProcessed(state.iterations());
}

void BM_SyncNull(benchmark::State& s) { handBands<cimOutSyncBand>(s, false); }
void BM_AsyncNull(benchmark::State& s) { handBands<cimOutAsyncBand>(s, false); }
void BM_SyncBusy(benchmark::State& s) { handBands<cimOutSyncBand>(s, true); }
void BM_AsyncBusy(benchmark::State& s) { handBands<cimOutAsyncBand>(s, true); }
BENCHMARK(BM_SyncNull)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsyncNull)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncBusy)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AsyncBusy)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One band's worth of hand-over: the drawing side posts work and the worker answers, as the output's
// idle and work events do, with nothing else in between.
void BM_PingPong(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  int turn = 0;  // 0 the drawing side, 1 the worker
  bool quit = false;
  std::thread worker([&] {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      cv.wait(lock, [&] { return turn == 1 || quit; });
      if (quit) return;
      turn = 0;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return turn == 0; });
    turn = 1;
    cv.notify_all();
  }
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return turn == 0; });
    quit = true;
    cv.notify_all();
  }
  worker.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const char* name) {
    const auto it = reporter.times.find(std::string(name) + "/real_time");
    return it == reporter.times.end() ? 0.0 : it->second;
  };
  if (t("BM_AsyncBusy") > 0)
    std::printf("bands per second with the busy module, asynchronous / synchronous: %.2fx (target: at least 1.8x)\n",
                t("BM_SyncBusy") / t("BM_AsyncBusy"));
  if (t("BM_PingPong") > 0)
    std::printf("hand-over per band (asynchronous, null module) / thread ping-pong: %.2fx (target: within 2x)\n",
                t("BM_AsyncNull") / t("BM_PingPong"));
  benchmark::Shutdown();
  return 0;
}
