// Walking the spine of generated packages of 10,000 and 100,000 tiny pages (stored, deflated, and with
// the sequence and documents in interleaved pieces): every document and page handed out, every page
// digested with its relationships and loaded deferred, no consumer. The peer, in the same run, is
// python's zipfile and ElementTree reading the same parts (sequence, documents, page relationships and
// pages) of the same package. Target: at least 10 times python's pages per second. Both sides are timed
// by processor time, the least over their repetitions, which a loaded machine disturbs least; python
// stays running beside the benchmark and walks once after each of our walks, so both sides see the
// same moments of the machine's load.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/cfg_package_options.h"
#include "filter/xaml_page_markup.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/stream/file_stream.h"
#include "foundation/stream/stream_buffered.h"
#include "markup/xaml_factory.h"
#include "tests/package/spine_env.h"
#include "bench_ratio.h"

namespace {

using namespace spine;

struct Case {
  const char* name;
  int pages;
  const char* args;
};
const Case kCases[] = {
    {"10k_stored", 10000, ""},
    {"10k_deflated", 10000, "--compress"},
    {"10k_interleaved", 10000, "--interleaved --per-piece 16"},
    {"100k_stored", 100000, ""},
    {"100k_deflated", 100000, "--compress"},
    {"100k_interleaved", 100000, "--interleaved --per-piece 16"},
};

std::string g_dir;
std::map<std::string, std::string> g_files;
std::map<std::string, double> g_ours;  // least processor seconds per walk

// Reads a package name per line and answers each with the processor seconds of one walk and its page count.
const char* kPython =
    "import re,sys,time,zipfile,posixpath\n"
    "import xml.etree.ElementTree as ET\n"
    "X='{http://schemas.microsoft.com/xps/2005/06}'\n"
    "P=re.compile(r'^(.*)/\\[(\\d+)\\](\\.last)?\\.piece$')\n"
    "def walk(path):\n"
    "  z=zipfile.ZipFile(path); names={}; pieces={}\n"
    "  for i in z.infolist():\n"
    "    m=P.match(i.filename)\n"
    "    if m: pieces.setdefault(m.group(1),[]).append((int(m.group(2)),i.filename))\n"
    "    else: names[i.filename]=i.filename\n"
    "  def read(n):\n"
    "    n=n.lstrip('/')\n"
    "    if n in names: return z.read(n)\n"
    "    return b''.join(z.read(x) for _,x in sorted(pieces[n]))\n"
    "  count=0\n"
    "  seq='/FixedDocumentSequence.fdseq'\n"
    "  for d in ET.fromstring(read(seq)).iter(X+'DocumentReference'):\n"
    "    doc=d.get('Source')\n"
    "    for p in ET.fromstring(read(doc)).iter(X+'PageContent'):\n"
    "      page=posixpath.normpath(posixpath.join(posixpath.dirname(doc),p.get('Source')))\n"
    "      f,b=posixpath.split(page); r=f+'/_rels/'+b+'.rels'\n"
    "      if r.lstrip('/') in names: ET.fromstring(read(r))\n"
    "      ET.fromstring(read(page)); count+=1\n"
    "  return count\n"
    "for line in sys.stdin:\n"
    "  t=time.process_time(); n=walk(line.rstrip('\\n')); t=time.process_time()-t\n"
    "  print(t,n,flush=True)\n";

// The python walker, one process for the whole run.
class PythonWalker {
 public:
  bool start() {
    const std::string script = g_dir + "/walk.py";
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f) return false;
    std::fputs(kPython, f);
    std::fclose(f);
    int in[2], out[2];
    if (pipe(in) != 0) return false;
    if (pipe(out) != 0) return false;
    m_pid = fork();
    if (m_pid < 0) return false;
    if (m_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_to = fdopen(in[1], "w");
    m_from = fdopen(out[0], "r");
    return m_to && m_from;
  }
  // One walk: its processor seconds and page count, false when python failed.
  bool walk(const std::string& file, double* seconds, int* pages) {
    if (!m_to || std::fprintf(m_to, "%s\n", file.c_str()) < 0 || std::fflush(m_to) != 0) return false;
    return std::fscanf(m_from, "%lf %d", seconds, pages) == 2;
  }
  ~PythonWalker() {
    if (m_to) std::fclose(m_to);
    if (m_from) std::fclose(m_from);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
  }

 private:
  pid_t m_pid = -1;
  FILE* m_to = nullptr;
  FILE* m_from = nullptr;
};

PythonWalker* g_python = nullptr;
std::map<std::string, double> g_peer;  // python's least processor seconds per walk

// One walk of the package; the number of pages loaded deferred.
int walkOnce(const std::string& file, int* pages) {
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  int loaded = 0;
  *pages = 0;
  {
    Switches s;
    Config config(s);
    xmlNamespaceTbl namespaces;
    xamlFactory xaml;
    xpsXamlPageMarkup markup(&xaml);
    xpsPartFactory factory(&markup);
    opcPartCache cache(&factory);
    const std::u16string name = wide(file);
    cmnStream* file = new cmnFileStream(name.c_str(), cmnStream::accessRead, cmnFileStream::openExisting, 0, nullptr);
    // Buffered as the filter buffers its input.
    cmnStream* stream = new cmnStreamBuffered(file, cmnStream::accessRead, config.inputBufferSize());
    file->release();
    {
      opcArchiveZip archive(stream, opcArchiveZip::modeRead, cfgPackageOptions(&config));
      xpsConfiguredPackage package(namespaces, &archive, cache, &config, &log, nullptr);
      auto* root = dynamic_cast<opcRoot*>(package.root());
      xpsDocumentSeq* seq = root && package.digest() ? dynamic_cast<xpsDocumentSeq*>(root->startPart()) : nullptr;
      while (seq) {
        xpsDocument* doc = nullptr;
        if (!seq->documentQuery(0, doc, true) || !doc) break;
        std::unique_ptr<xpsDocument> ownDoc(doc);
        for (;;) {
          xpsPage* page = nullptr;
          if (!doc->pageQuery(0, page, true) || !page) break;
          std::unique_ptr<xpsPage> ownPage(page);
          ++*pages;
          if (page->digest() && page->xamlLoad(true)) ++loaded;
        }
      }
    }
    stream->release();
  }
  cmnErrorLog::makeActive(nullptr);
  return loaded;
}

void BM_Walk(benchmark::State& state, const Case* c) {
  const std::string& file = g_files[c->name];
  int pages = 0, loaded = 0;
  double& best = g_ours.try_emplace(c->name, 1e30).first->second;
  double& peer = g_peer.try_emplace(c->name, 1e30).first->second;
  bool peerFailed = false;
  for (auto _ : state) {
    const double c0 = benchProcessCpu();
    loaded = walkOnce(file, &pages);
    best = std::min(best, benchProcessCpu() - c0);
    state.PauseTiming();
    double seconds = 0;
    int peerPages = 0;
    if (g_python->walk(file, &seconds, &peerPages) && peerPages == c->pages) peer = std::min(peer, seconds);
    else peerFailed = true;
    state.ResumeTiming();
  }
  if (peerFailed) g_peer.erase(c->name);
  state.counters["pages"] = pages;
  state.counters["loaded"] = loaded;
  state.counters["pages/s"] = benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
  if (pages != c->pages) state.SkipWithError("page count differs from the package's");
}

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/bench_spine.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  PythonWalker python;
  if (!python.start()) return 1;
  g_python = &python;
  const std::string maker = std::string(TOVREL_SOURCE_DIR) + "/tests/package/make_spine.py";
  for (const Case& c : kCases) {
    const std::string file = g_dir + "/" + c.name + ".xps";
    const std::string cmd = "/usr/bin/python3 " + maker + " " + file + " --docs 4 --pages " + std::to_string(c.pages / 4) +
                            " " + c.args;
    if (std::system(cmd.c_str()) != 0) return 1;
    g_files[c.name] = file;
    benchmark::RegisterBenchmark((std::string("BM_Walk/") + c.name).c_str(), BM_Walk, &c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(c.pages > 20000 ? 5 : 10);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\npages per processor second, ours / python zipfile + ElementTree (target at least 10)\n");
  for (const Case& c : kCases) {
    const std::string key = c.name;
    if (!g_ours.count(key)) continue;
    if (!g_peer.count(key)) {
      std::printf("  %-18s python walk failed\n", c.name);
      continue;
    }
    std::printf("  %-18s ours %9.0f pages/s  python %8.0f pages/s  ratio %.1f\n", c.name, c.pages / g_ours[key],
                c.pages / g_peer[key], g_peer[key] / g_ours[key]);
  }
  std::printf("load average %.1f\n", benchLoadAverage());
  std::system(("rm -rf " + g_dir).c_str());
  benchmark::Shutdown();
  return 0;
}
