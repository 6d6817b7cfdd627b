// The print pipeline host as a pass-through: 1 GiB of bytes that are not a ZIP archive go from one
// named pipe through xpsprint (the filter copies such input unchanged) to another, against
// `dd bs=64K` on the same pipes, in the same run. Target: at least dd's throughput.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"

namespace {

constexpr uint64_t kBytes = uint64_t(1) << 30;
std::string g_dir, g_in, g_out;

// One pass: a writer feeds the input pipe, a reader drains the output pipe, `command` sits between.
double pass(const std::string& command, benchmark::State& state) {
  uint64_t drained = 0;
  std::thread writer([] {
    const int fd = open(g_in.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::vector<char> block(1 << 16);
    for (size_t i = 0; i < block.size(); ++i) block[i] = char('A' + i % 23);  // never "PK\3\4"
    for (uint64_t sent = 0; sent < kBytes;) {
      const ssize_t n = write(fd, block.data(), block.size());
      if (n <= 0) break;
      sent += uint64_t(n);
    }
    close(fd);
  });
  std::thread reader([&drained] {
    const int fd = open(g_out.c_str(), O_RDONLY);
    if (fd < 0) return;
    std::vector<char> block(1 << 16);
    for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;) drained += uint64_t(n);
    close(fd);
  });
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  writer.join();
  reader.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc != 0 || drained != kBytes) state.SkipWithError(("failed: " + command).c_str());
  return s;
}

void BM_Host(benchmark::State& state) {
  const std::string cmd = std::string("'") + XPSPRINT + "' --quiet --library '" + TOVREL_LIBRARY + "' '" + g_in + "' '" +
                          g_out + "'";
  for (auto _ : state) state.SetIterationTime(pass(cmd, state));
  state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}

void BM_Dd(benchmark::State& state) {
  const std::string cmd = "dd if='" + g_in + "' of='" + g_out + "' bs=64K status=none";
  for (auto _ : state) state.SetIterationTime(pass(cmd, state));
  state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}

}  // namespace

BENCHMARK(BM_Host)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dd)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/bench_host_pipe_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  g_in = g_dir + "/in";
  g_out = g_dir + "/out";
  if (mkfifo(g_in.c_str(), 0600) != 0 || mkfifo(g_out.c_str(), 0600) != 0) return 1;
  // The host keeps a piped input in a temporary file, as the spooler keeps its spool file: here.
  setenv("TMPDIR", g_dir.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto a = reporter.times.find("BM_Host/iterations:3/manual_time");
  const auto b = reporter.times.find("BM_Dd/iterations:3/manual_time");
  if (a != reporter.times.end() && b != reporter.times.end() && a->second > 0)
    std::printf("host throughput / dd throughput: %.2f (target: at least 1)\n", b->second / a->second);
  benchmark::Shutdown();
  unlink(g_in.c_str());
  unlink(g_out.c_str());
  rmdir(g_dir.c_str());
  return 0;
}
