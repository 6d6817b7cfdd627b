// Print-ticket digest (markup into the tree, scope filter, resolution of parameter references) and
// rewrite of a generated 8 MB ticket of vendor settings, against libxml2 building its tree of the same
// file (`xmllint --noout`) and reading and writing it (`xmllint --output`) in the same run. Prints the ratios
// of the best times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/bench_ratio.h"
#include "tests/ticket/ticket_test_util.h"

namespace {

// Times the engine and xmllint on one generated ticket: the engine takes it from g_markup in
// memory, xmllint from the copy that main writes to g_path. Each benchmark keeps its least times
// in globals, since an iteration measures two things and Google Benchmark is given only the first.
// The engine is timed by the steady clock, xmllint by the processor time of child processes. main
// prints rates and ratios from the globals and then deletes the files.
std::string g_path, g_out, g_markup;
// 1e30 stands for not yet measured: a benchmark left out by a filter keeps it, and main's tests
// against 1e29 then print nothing.
double g_digest = 1e30, g_rewrite = 1e30, g_lintParse = 1e30, g_lintRewrite = 1e30;
size_t g_written = 0;

std::string generate(size_t target) {
  std::string body;
  body.reserve(target + 4096);
  for (unsigned i = 0; body.size() < target; ++i) {
    const std::string n = std::to_string(i);
    // Each round adds a reference, its initializer after it, and a note with an escaped ampersand;
    // the running number keeps the names apart and ties the reference to its initializer. The
    // width wraps below 100,000: i = 20000 gives 140000 and thus 40000.
    body += "<psf:Feature name=\"v:PageSetting" + n + "\"><psf:Option name=\"v:Choice" + n +
            "\"><psf:ScoredProperty name=\"v:Level\"><psf:ParameterRef name=\"v:PageLevel" + n +
            "\"/></psf:ScoredProperty><psf:ScoredProperty name=\"psk:Width\"><psf:Value xsi:type=\"xsd:integer\">" +
            std::to_string(i * 7 % 100000) + "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>\n"
            "<psf:ParameterInit name=\"v:PageLevel" + n + "\"><psf:Value xsi:type=\"xsd:decimal\">0.5" + n +
            "</psf:Value></psf:ParameterInit>\n<psf:Property name=\"v:PageNote" + n +
            "\"><psf:Value xsi:type=\"xsd:string\">note &amp; text " + n + "</psf:Value></psf:Property>\n";
  }
  return tickettest::markup(body, "xmlns:v=\"http://example.com/vendor\" ");
}

void BM_TicketDigest(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh job in each iteration gives digest a ticket it has not yet worked on; setting it up
    // comes before the clock starts.
    tickettest::Job job;
    ptTicket* t = job.ticket(g_markup, ptTicket::scopePage);
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = t->digest();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) state.SkipWithError("digest failed");
    g_digest = std::min(g_digest, s);
    t0 = std::chrono::steady_clock::now();
    tickettest::SinkStream sink;
    if (!t->writeXml(&sink)) state.SkipWithError("write failed");
    // The rewrite time includes the digest, as xmllint's second command both reads and writes: 50
    // ms of digest and 30 ms of writing count as 80.
    g_rewrite = std::min(g_rewrite, s + std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    g_written = sink.bytes.size();
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_markup.size()));
}

void BM_XmllintTree(benchmark::State& state) {
  // Single quotes keep a TMPDIR with spaces in one argument.
  const std::string parse = "xmllint --noout '" + g_path + "'";
  const std::string rewrite = "xmllint --output '" + g_out + "' '" + g_path + "'";
  for (auto _ : state) {
    double c0 = benchChildrenCpu();
    if (std::system(parse.c_str()) != 0) state.SkipWithError("xmllint failed");
    const double s = benchChildrenCpu() - c0;
    g_lintParse = std::min(g_lintParse, s);
    c0 = benchChildrenCpu();
    if (std::system(rewrite.c_str()) != 0) state.SkipWithError("xmllint failed");
    g_lintRewrite = std::min(g_lintRewrite, benchChildrenCpu() - c0);
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_markup.size()));
}

BENCHMARK(BM_TicketDigest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_XmllintTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  const std::string dir = tmp && *tmp ? tmp : "/tmp";
  g_path = dir + "/bench_ticket.xml";
  g_out = dir + "/bench_ticket.out.xml";
  g_markup = generate(size_t(8) << 20);
  std::ofstream(g_path, std::ios::binary) << g_markup;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double mb = double(g_markup.size()) / 1e6;
  if (g_digest < 1e29 && g_lintParse < 1e29)
    std::printf("ticket digest: %.0f MB/s, xmllint tree: %.0f MB/s (%.1f MB); xmllint time / digest time = %.2f; "
                "digest + write (%.1f MB) %.0f MB/s, xmllint read + write %.0f MB/s, ratio %.2f\n",
                mb / g_digest, mb / g_lintParse, mb, g_lintParse / g_digest, double(g_written) / 1e6,
                mb / g_rewrite, mb / g_lintRewrite, g_lintRewrite / g_rewrite);
  std::filesystem::remove(g_path);
  std::filesystem::remove(g_out);
  return 0;
}
