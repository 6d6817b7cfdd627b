// A whole 600 dpi job, XPS to PJL job stream: the print pipeline host through libTovrel.so and
// libBrenmor.so, against mupdf's banded draw of the same pages to PBM (`mutool draw -r 600 -c mono -B 256`;
// mupdf renders gray and screens it for PBM, and takes no "-c gray" for that format) followed by jbigkit's
// `pbmtojbg` on every page with the module's encoding (sequential, typical prediction, one stripe a page),
// in the same run. The job is the sample document's first two Letter pages (shapes and strokes), four
// times over.
// Targets: at most 0.5 x their time; peak memory at most that of mutool's banded draw; N jobs at once at
// least 0.8 x N times the throughput of one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kSamplePages = 2;  // the sample's pages of shapes and strokes
constexpr int kCopies = 4;  // of the sample's pages
constexpr int kPages = kSamplePages * kCopies;
constexpr uint32_t kLetterRows = 6600;  // Letter at 600 lines per inch

std::string g_dir, g_xps, g_printer;
long g_ourPeak = 0, g_peerPeak = 0;  // KiB
std::map<int, double> g_cpuPerJob;   // seconds, by jobs at once

struct Child {
  pid_t pid = -1;
};

Child start(const std::vector<std::string>& args, const std::string& quietFile = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, quietFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, quietFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  Child c;
  if (posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

// Waits for the child; its peak resident set in KiB, or -1 when it failed. *cpu gets its processor time.
long finish(Child c, double* cpu = nullptr) {
  if (c.pid < 0) return -1;
  int status = 0;
  rusage ru{};
  if (wait4(c.pid, &status, 0, &ru) != c.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  if (cpu)
    *cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  return ru.ru_maxrss;
}

std::vector<std::string> ourJob(const std::string& out) {
  return {XPSPRINT, "--quiet", "--library", TOVREL_LIBRARY, "--printer", g_printer, g_xps, out};
}

bool isJob(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  char head[9] = {};
  f.read(head, 9);
  return f && std::string(head, 9) == "\x1b%-12345X";
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_OurJob(benchmark::State& state) {
  long peak = 0;
  const std::string out = g_dir + "/ours.prn";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const long kb = finish(start(ourJob(out)));
    state.SetIterationTime(seconds(t0));
    if (kb < 0 || !isJob(out)) {
      state.SkipWithError("xpsprint failed or wrote no PJL job");
      return;
    }
    peak = std::max(peak, kb);
  }
  state.counters["peak_KiB"] = double(peak);
  state.counters["pages"] = kPages;
  g_ourPeak = peak;
}

void BM_MutoolPbmtojbg(benchmark::State& state) {
  long peak = 0;
  double draw = 0;
  const std::string rows = std::to_string(kLetterRows);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const long kb = finish(start({"mutool", "draw", "-q", "-r", "600", "-c", "mono", "-B", "256", "-o",
                                  g_dir + "/peer%d.pbm", g_xps}));
    draw += seconds(t0);
    bool ok = kb >= 0;
    for (int p = 1; ok && p <= kPages; ++p) {
      const std::string page = g_dir + "/peer" + std::to_string(p);
      ok = finish(start({"pbmtojbg", "-q", "-p", "8", "-s", rows, page + ".pbm", page + ".jbg"})) >= 0;
    }
    state.SetIterationTime(seconds(t0));
    if (!ok) {
      state.SkipWithError("mutool draw or pbmtojbg failed");
      return;
    }
    peak = std::max(peak, kb);
  }
  state.counters["draw_ms"] = 1000 * draw / double(state.iterations());  // mutool's share
  state.counters["peak_KiB"] = double(peak);  // mutool's: the banded draw
  state.counters["pages"] = kPages;
  g_peerPeak = peak;
}

// N jobs started at once, each its own host process and filter instance. The processor time a job takes
// tells contention inside the jobs from a machine with fewer idle cores than jobs.
void BM_OurJobsAtOnce(benchmark::State& state) {
  const int n = int(state.range(0));
  double cpu = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<Child> children;
    for (int i = 0; i < n; ++i) children.push_back(start(ourJob(g_dir + "/many" + std::to_string(i) + ".prn")));
    bool ok = true;
    for (Child c : children) {
      double t = 0;
      ok = finish(c, &t) >= 0 && ok;
      cpu += t;
    }
    state.SetIterationTime(seconds(t0));
    if (!ok) {
      state.SkipWithError("a job failed");
      return;
    }
  }
  state.counters["jobs"] = n;
  state.counters["cpu_ms_per_job"] = 1000 * cpu / double(n * state.iterations());
  g_cpuPerJob[n] = cpu / double(n * state.iterations());
}

int jobsAtOnce() {
  if (const char* e = getenv("BENCH_JOBS"); e && atoi(e) > 0) return atoi(e);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores >= 4 ? 4 : cores >= 2 ? int(cores) : 2;
}

// The sample document with its pages repeated, packed as the sample printer receives it.
bool makeJob() {
  const fs::path src = fs::path(TOVREL_SOURCE_DIR) / "samples" / "letter";
  const fs::path dst = fs::path(g_dir) / "letter";
  std::error_code ec;
  fs::copy(src, dst, fs::copy_options::recursive, ec);
  if (ec) return false;
  const fs::path pages = dst / "Documents" / "1" / "Pages";
  std::ostringstream doc;
  doc << "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">\n";
  for (int p = 1; p <= kPages; ++p) {
    if (p > kSamplePages)
      fs::copy_file(pages / (std::to_string((p - 1) % kSamplePages + 1) + ".fpage"), pages / (std::to_string(p) + ".fpage"),
                    fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    doc << "  <PageContent Source=\"/Documents/1/Pages/" << p << ".fpage\"/>\n";
  }
  doc << "</FixedDocument>\n";
  std::ofstream(dst / "Documents" / "1" / "FixedDocument.fdoc") << doc.str();
  g_xps = g_dir + "/letter.xps";
  const std::string pack = "/usr/bin/python3 '" + std::string(TOVREL_SOURCE_DIR) + "/tests/opc/pack_opc.py' '" +
                           dst.string() + "' '" + g_xps + "' plain";
  if (std::system(pack.c_str()) != 0) return false;
  // The sample printer, naming the module of this build.
  g_printer = g_dir + "/printer";
  fs::create_directories(g_printer, ec);
  std::ofstream(g_printer + "/printer.ini") << "[Driver]\nName=Bench\n[DependentFiles]\nFile=" << BRENMOR_LIBRARY
                                            << "\n[PrinterData]\nOcm=sz:" << BRENMOR_LIBRARY << "\n";
  return !ec;
}

}  // namespace

BENCHMARK(BM_OurJob)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutoolPbmtojbg)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/bench_print_job_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  setenv("TMPDIR", g_dir.c_str(), 1);
  if (!makeJob()) {
    std::fprintf(stderr, "bench_print_job: could not make the job in %s\n", g_dir.c_str());
    return 1;
  }
  const int n = jobsAtOnce();
  benchmark::RegisterBenchmark("BM_OurJobsAtOnce", BM_OurJobsAtOnce)
      ->Arg(1)
      ->Arg(n)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.times.find("BM_OurJob/iterations:5/manual_time");
  const auto peer = reporter.times.find("BM_MutoolPbmtojbg/iterations:5/manual_time");
  if (ours != reporter.times.end() && peer != reporter.times.end() && peer->second > 0)
    std::printf("job time / (mutool draw + pbmtojbg) time: %.2f (target: at most 0.5)\n", ours->second / peer->second);
  const auto one = reporter.times.find("BM_OurJobsAtOnce/1/iterations:5/manual_time");
  const auto many = reporter.times.find("BM_OurJobsAtOnce/" + std::to_string(n) + "/iterations:5/manual_time");
  if (one != reporter.times.end() && many != reporter.times.end() && many->second > 0)
    std::printf("%d jobs at once: %.2f x the throughput of one (target: at least %.1f); processor time a job: "
                "%.2f x that of a job alone\n", n, n * one->second / many->second, 0.8 * n,
                g_cpuPerJob[1] > 0 ? g_cpuPerJob[n] / g_cpuPerJob[1] : 0.0);
  if (g_ourPeak > 0 && g_peerPeak > 0)
    std::printf("peak memory / mutool's: %.2f (%ld KiB, %ld KiB; target: at most 1)\n",
                double(g_ourPeak) / double(g_peerPeak), g_ourPeak, g_peerPeak);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  return 0;
}
