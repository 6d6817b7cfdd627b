// Console output as usual, and each benchmark's real time per iteration (in its time unit) kept by name,
// so a benchmark's main can print the ratio against the independent tool measured in the same run.
// `cpu` keeps each benchmark's processor time per iteration, the least over its repetitions
// (--benchmark_repetitions), which a loaded machine disturbs least.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
        const std::string name = r.run_name.str();
        const double c = r.GetAdjustedCPUTime();
        const auto it = cpu.find(name);
        if (it == cpu.end() || c < it->second) cpu[name] = c;
      }
  }
  std::map<std::string, double> times;
  std::map<std::string, double> cpu;
};

// Processor time in seconds, which a loaded machine slows least: this process's, and that of its finished
// children (the peer tools a benchmark runs as programs).
inline double benchProcessCpu() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
inline double benchChildrenCpu() {
  rusage ru;
  getrusage(RUSAGE_CHILDREN, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// The one-minute load average, printed beside ratios measured on a shared machine.
inline double benchLoadAverage() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : 0.0;
}

// Bytes starting on a 64-byte boundary. glibc's memcpy on some processors takes a much slower path when
// source and destination differ in their alignment within a cache line, so buffers a benchmark compares
// with memcpy are aligned alike, giving memcpy its best case.
class AlignedBytes {
 public:
  explicit AlignedBytes(size_t n = 0, uint8_t fill = 0) { resize(n, fill); }
  void resize(size_t n, uint8_t fill = 0) {
    store_.assign(n + 64, fill);
    p_ = store_.data() + ((64 - reinterpret_cast<uintptr_t>(store_.data()) % 64) % 64);
    n_ = n;
  }
  uint8_t* data() noexcept { return p_; }
  const uint8_t* data() const noexcept { return p_; }
  size_t size() const noexcept { return n_; }
  uint8_t* begin() noexcept { return p_; }
  uint8_t* end() noexcept { return p_ + n_; }
  uint8_t& operator[](size_t i) noexcept { return p_[i]; }

 private:
  std::vector<uint8_t> store_;
  uint8_t* p_ = nullptr;
  size_t n_ = 0;
};
