// xpsprint: prints an XPS file to a job stream file as the print filter pipeline would. It loads the
// filter library (libTovrel.so of this program's width), obtains the filter through DllGetClassObject,
// hands it a property bag, the input and output streams, a progress report and a manager control, and
// runs the job. SIGINT and SIGTERM shut the job down.
//
// Exit codes: 0 printed, 1 failed, 2 bad arguments, 3 the library could not be loaded, 130 interrupted.
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/pal.h"
#include "platform/pal_com.h"
#include "platform/pal_library.h"
#include "platform/pal_spooler.h"
#include "tools/bands.h"
#include "tools/pipeline/pipeline.h"

namespace {

// The filter's class identifier (the driver registers it with the pipeline).
const CLSID kFilterClass = {0x8d8918e9, 0x9bea, 0x485b, {0xa2, 0x8d, 0x41, 0x8d, 0x84, 0xd4, 0x1b, 0x5c}};

constexpr int kPrinted = 0, kFailed = 1, kBadArguments = 2, kNotLoadable = 3, kInterrupted = 130;

const char kUsage[] =
    "usage: xpsprint [options] INPUT OUTPUT\n"
    "Prints the XPS document INPUT to the job stream file OUTPUT through the print filter.\n"
    "INPUT or OUTPUT may be '-' for standard input or output.\n"
    "\n"
    "options:\n"
    "  --printer DIR    the printer: a folder holding printer.ini (its driver files and printer data)\n"
    "  --library PATH   the filter library (default: $TOVREL_LIBRARY, else libTovrel.so beside this\n"
    "                   program or in ../filter/)\n"
    "  --chunk N        hand the input to the filter in reads of at most N bytes\n"
    "  --bands DIR      print without the output module: every band is written into DIR as bitmaps\n"
    "                   (job, sheet, side and band numbers in the names); OUTPUT stays empty\n"
    "  --png            with --bands, PNG files instead of BMP\n"
    "  --job ID         the job id (default 1)\n"
    "  --quiet          no progress lines\n"
    "  --help           this text\n";

std::atomic<int> g_signal{0};
void onSignal(int sig) { g_signal.store(sig); }

bool parseUInt(const char* text, uint32_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (errno || *end || v > 0xFFFFFFFFul) return false;
  *out = uint32_t(v);
  return true;
}

std::string selfFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  return dirname(path);
}

std::string findLibrary(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* e = getenv("TOVREL_LIBRARY"); e && *e) return e;
  const std::string self = selfFolder();
  for (const std::string& p : {self + "/libTovrel.so", self + "/../filter/libTovrel.so", self + "/../lib/libTovrel.so"})
    if (access(p.c_str(), R_OK) == 0) return p;
  return self + "/libTovrel.so";
}

std::u16string utf16(const std::string& s) {
  std::u16string u(s.size() + 1, u'\0');
  const size_t n = palUtf8ToUtf16(s.data(), s.size(), u.data(), u.size());
  u.resize(n);
  return u;
}

// A pipe or FIFO on either side gets the largest buffer an unprivileged process may ask for (up to 1 MiB):
// the job's reads and writes then move a quarter of a megabyte at a time instead of waiting for the peer
// every 64 KiB. Anything else, or a refusal, keeps the descriptor as it is.
void widenPipe(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  int size = 1 << 20;
  if (FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
    int limit = 0;
    if (std::fscanf(f, "%d", &limit) == 1 && limit > 0 && limit < size) size = limit;
    std::fclose(f);
  }
  if (fcntl(fd, F_GETPIPE_SZ) < size) (void)fcntl(fd, F_SETPIPE_SZ, size);
}

}  // namespace

int main(int argc, char** argv) {
  std::string printerDir, library, input, output, bandsDir;
  uint32_t chunk = 0, jobId = 1;
  bool quiet = false, png = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "xpsprint: %s needs a value\n%s", name, kUsage);
        std::exit(kBadArguments);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return kPrinted;
    } else if (a == "--printer") {
      printerDir = value("--printer");
    } else if (a == "--library") {
      library = value("--library");
    } else if (a == "--chunk") {
      if (!parseUInt(value("--chunk"), &chunk) || chunk == 0) {
        std::fprintf(stderr, "xpsprint: --chunk takes a byte count above 0\n");
        return kBadArguments;
      }
    } else if (a == "--job") {
      if (!parseUInt(value("--job"), &jobId)) {
        std::fprintf(stderr, "xpsprint: --job takes a number\n");
        return kBadArguments;
      }
    } else if (a == "--bands") {
      bandsDir = value("--bands");
    } else if (a == "--png") {
      png = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "xpsprint: unknown option %s\n%s", a.c_str(), kUsage);
      return kBadArguments;
    } else if (input.empty()) {
      input = a;
    } else if (output.empty()) {
      output = a;
    } else {
      std::fprintf(stderr, "xpsprint: one input and one output only\n%s", kUsage);
      return kBadArguments;
    }
  }
  if (input.empty() || output.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return kBadArguments;
  }
  if (png && bandsDir.empty()) {
    std::fprintf(stderr, "xpsprint: --png goes with --bands\n");
    return kBadArguments;
  }

  // Bands as bitmaps: the filter writes them into its temporary folder when the printer has no module;
  // the printer is shown to it through a copy of its definition without one.
  std::string scratch;
  if (!bandsDir.empty()) {
    if (mkdir(bandsDir.c_str(), 0700) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "xpsprint: making the band folder %s: %s\n", bandsDir.c_str(), std::strerror(errno));
      return kFailed;
    }
    char* real = realpath(bandsDir.c_str(), nullptr);
    if (!real) {
      std::fprintf(stderr, "xpsprint: the band folder %s: %s\n", bandsDir.c_str(), std::strerror(errno));
      return kFailed;
    }
    bandsDir = real;
    free(real);
    setenv("TMPDIR", bandsDir.c_str(), 1);
    if (!printerDir.empty()) {
      char tmpl[] = "/tmp/xpsprint_XXXXXX";
      if (!mkdtemp(tmpl)) {
        std::fprintf(stderr, "xpsprint: making a scratch folder: %s\n", std::strerror(errno));
        return kFailed;
      }
      scratch = tmpl;
      std::string copy, error;
      if (!hostbands::printerWithoutModule(printerDir, scratch, &copy, &error)) {
        std::fprintf(stderr, "xpsprint: preparing the printer without its module: %s\n", error.c_str());
        return kFailed;
      }
      printerDir = copy;
    }
  }

  // The printer: its folder's parent is the spooler's folder of printers, its name the folder's name.
  HANDLE printer = nullptr;
  std::string printerName = "XPS printer";
  if (!printerDir.empty()) {
    while (printerDir.size() > 1 && printerDir.back() == '/') printerDir.pop_back();
    struct stat st {};
    if (stat((printerDir + "/printer.ini").c_str(), &st) != 0) {
      std::fprintf(stderr, "xpsprint: opening the printer: %s/printer.ini not found\n", printerDir.c_str());
      return kBadArguments;
    }
    const size_t slash = printerDir.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : printerDir.substr(0, slash));
    printerName = slash == std::string::npos ? printerDir : printerDir.substr(slash + 1);
    // Every library's copy of the spooler layer looks for printers in the same folder.
    palSpoolerSetRoot(parent);
    setenv("TOVREL_SPOOLER_DIR", parent.c_str(), 1);
    if (!OpenPrinterA(printerName.c_str(), &printer, nullptr)) {
      std::fprintf(stderr, "xpsprint: opening the printer %s failed (error %u)\n", printerDir.c_str(), GetLastError());
      return kBadArguments;
    }
  }

  const int in = input == "-" ? dup(STDIN_FILENO) : open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    std::fprintf(stderr, "xpsprint: opening the input %s: %s\n", input.c_str(), std::strerror(errno));
    return kFailed;
  }
  const int out = output == "-" ? dup(STDOUT_FILENO)
                                : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::fprintf(stderr, "xpsprint: creating the output %s: %s\n", output.c_str(), std::strerror(errno));
    close(in);
    return kFailed;
  }
  widenPipe(in);
  widenPipe(out);

  // The library and its filter.
  const std::string libPath = findLibrary(library);
  HMODULE lib = nullptr;
  const std::u16string libPath16 = utf16(libPath);
  if (palLibraryLoadW(libPath16.c_str(), &lib, nullptr) != 0) {
    std::fprintf(stderr, "xpsprint: loading the filter library %s failed\n", libPath.c_str());
    close(in);
    close(out);
    return kNotLoadable;
  }
  void* entry = nullptr;
  if (palProcAddress(lib, "DllGetClassObject", &entry, nullptr) != 0 || !entry) {
    std::fprintf(stderr, "xpsprint: %s has no DllGetClassObject\n", libPath.c_str());
    return kNotLoadable;
  }
  IPrintPipelineFilter* filter = nullptr;
  const HRESULT got = reinterpret_cast<palDllGetClassObjectFn>(entry)(kFilterClass, IID_IPrintPipelineFilter,
                                                                       reinterpret_cast<void**>(&filter));
  if (FAILED(got) || !filter) {
    std::fprintf(stderr, "xpsprint: the library gave no filter (0x%08X)\n", uint32_t(got));
    return kNotLoadable;
  }

  auto* reader = pipeline::ReadStream::fromDescriptor(in, true);
  if (!reader) {
    std::fprintf(stderr, "xpsprint: no temporary file for the spooled input: %s\n", std::strerror(errno));
    return kFailed;
  }
  auto* writer = pipeline::WriteStream::toDescriptor(out, true);
  if (chunk) reader->setChunk(chunk);
  // The filter copies input that is not an archive in one pass; only a source capture ("DebugCapture")
  // reads such an input twice.
  {
    DWORD type = 0, needed = 0;
    BYTE probe[8];
    const DWORD e = printer ? GetPrinterDataW(printer, u"DebugCapture", &type, probe, sizeof probe, &needed)
                            : ERROR_FILE_NOT_FOUND;
    reader->setKeepOnlyArchives(e == ERROR_FILE_NOT_FOUND);
  }
  auto* comm = new pipeline::Communicator(reader, writer);
  auto* bag = new pipeline::PropertyBag();
  auto* control = new pipeline::ManagerControl();
  auto* report = new pipeline::ProgressReport();
  bag->setHandle(u"PrinterHandle", printer);
  bag->setObject(u"ProgressReport", report);
  bag->setUInt(u"PrintJobId", jobId);
  bag->setHandle(u"UserSecurityToken", nullptr);
  bag->setString(u"PrinterName", utf16(printerName).c_str());

  int code = kPrinted;
  HRESULT hr = filter->InitializeFilter(comm, bag, control);
  if (FAILED(hr)) {
    std::fprintf(stderr, "xpsprint: initialising the filter failed (0x%08X)\n", uint32_t(hr));
    code = kFailed;
  } else {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::atomic<bool> done{false};
    // The job runs on its own thread, as on the pipeline's; this one watches for signals and progress.
    std::thread job([&] {
      hr = filter->StartOperation();
      done = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t shown = 0;
    bool shutdownSent = false;
    std::thread shutdown;
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (g_signal.load() && !shutdownSent) {
        shutdownSent = true;
        if (!quiet) std::fprintf(stderr, "xpsprint: interrupted, shutting the job down\n");
        // ShutdownOperation waits for the job's end itself; it runs beside the job, and is waited for
        // before the filter goes.
        shutdown = std::thread([filter] { filter->ShutdownOperation(0); });
      }
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!quiet && secs > 1.0 && report->pages() != shown) {
        shown = report->pages();
        std::fprintf(stderr, "xpsprint: page %u (%.1f s, %llu bytes read)\n", shown, secs,
                     static_cast<unsigned long long>(reader->bytesRead()));
      }
    }
    job.join();
    if (shutdown.joinable()) shutdown.join();
    if (shutdownSent || g_signal.load()) {
      code = kInterrupted;
    } else if (FAILED(hr)) {
      std::fprintf(stderr, "xpsprint: printing %s failed (0x%08X)%s\n", input.c_str(), uint32_t(hr),
                   writer->writeFailed() ? ": the output could not be written" : "");
      // The filter's recorded messages, as it handed them over with its shutdown request.
      const std::string reason = control->reason();
      for (size_t at = 0; at < reason.size();) {
        size_t end = reason.find('\n', at);
        if (end == std::string::npos) end = reason.size();
        if (end > at) std::fprintf(stderr, "xpsprint:   %.*s\n", int(end - at), reason.c_str() + at);
        at = end + 1;
      }
      code = kFailed;
    }
  }
  filter->Release();
  comm->Release();
  bag->Release();
  control->Release();
  report->Release();
  reader->Release();
  writer->Release();
  if (printer) ClosePrinter(printer);
  if (!scratch.empty()) {
    const std::string ini = printerDir + "/printer.ini";
    unlink(ini.c_str());
    rmdir(printerDir.c_str());
    rmdir(scratch.c_str());
  }
  if (code == kPrinted && png && hostbands::bandsToPng(bandsDir) < 0) {
    std::fprintf(stderr, "xpsprint: turning the bands in %s into PNG files failed\n", bandsDir.c_str());
    code = kFailed;
  }
  // The library stays loaded until the process ends, as the pipeline keeps filters loaded.
  return code;
}
