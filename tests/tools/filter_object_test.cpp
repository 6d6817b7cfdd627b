// The filter object against the stand-in pipeline: what it hands out, how it reads the spooled input
// and writes the output, the source capture, and the calls it makes to the pipeline on every path.
// The job itself (XpsProcess) is played by a double here: these tests are about the filter's frame.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "filter/xps_filter.h"
#include "filter/xps_process.h"
#include "foundation/core/error_log.h"
#include "platform/pal_spooler.h"
#include "tests/support/temp_dir.h"
#include "tools/pipeline/pipeline.h"

namespace {

// What the job double does with the streams; by default it copies the input to the output.
std::function<bool(cmnStream*, cmnStream*, cmnProgress*)> g_job;
std::atomic<int> g_jobs{0};

bool copyJob(cmnStream* in, cmnStream* out, cmnProgress*) { return out->copyFrom(in, 0, 4096); }

}  // namespace

extern "C" bool XpsProcess(cmnStream* source, cmnStream* destination, uint32_t, cfgBase*, cmnTextLog*,
                           cmnProgress* progress) {
  ++g_jobs;
  return g_job ? g_job(source, destination, progress) : copyJob(source, destination, progress);
}

namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const std::string kZip = std::string("PK\x03\x04", 4) + std::string(5000, 'z');

// A printer folder of the spooler, with printer data lines; the filter opens nothing else of it.
class Printer {
 public:
  explicit Printer(const std::string& data = "") {
    palSpoolerSetRoot(m_dir.path());
    mkdir(m_dir.file("P").c_str(), 0700);
    std::ofstream(m_dir.file("P/printer.ini")) << "[Driver]\nName=T\n[DependentFiles]\n[PrinterData]\n" << data;
    EXPECT_TRUE(OpenPrinterA("P", &m_handle, nullptr));
  }
  ~Printer() {
    ClosePrinter(m_handle);
    palSpoolerSetRoot("");
  }
  HANDLE handle() const { return m_handle; }
  std::string file(const std::string& name) const { return m_dir.file(name); }

 private:
  tsupport::TempDir m_dir{"tovrel_filter_"};
  HANDLE m_handle = nullptr;
};

// One pipeline job: the filter from DllGetClassObject, initialised over stand-ins.
struct Job {
  explicit Job(std::string input, HANDLE printer = nullptr) {
    reader = pipeline::ReadStream::fromMemory(std::move(input));
    writer = pipeline::WriteStream::toMemory();
    comm = new pipeline::Communicator(reader, writer);
    bag = new pipeline::PropertyBag();
    control = new pipeline::ManagerControl();
    report = new pipeline::ProgressReport();
    bag->setHandle(u"PrinterHandle", printer);
    bag->setObject(u"ProgressReport", report);
    bag->setUInt(u"PrintJobId", 7);
    bag->setHandle(u"UserSecurityToken", nullptr);
    bag->setString(u"PrinterName", u"P");
    EXPECT_EQ(DllGetClassObject(CLSID_TovrelFilter, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter)), S_OK);
  }
  ~Job() {
    if (filter) filter->Release();
    for (IUnknown* u : std::initializer_list<IUnknown*>{comm, bag, control, report, reader, writer}) u->Release();
  }
  HRESULT init() { return filter->InitializeFilter(comm, bag, control); }
  HRESULT run() {
    EXPECT_EQ(init(), S_OK);
    return filter->StartOperation();
  }

  pipeline::ReadStream* reader;
  pipeline::WriteStream* writer;
  pipeline::Communicator* comm;
  pipeline::PropertyBag* bag;
  pipeline::ManagerControl* control;
  pipeline::ProgressReport* report;
  IPrintPipelineFilter* filter = nullptr;
};

class FilterObject : public ::testing::Test {
 protected:
  void SetUp() override {
    g_job = nullptr;
    g_jobs = 0;
  }
  void TearDown() override { g_job = nullptr; }
};

TEST_F(FilterObject, InputThatIsNotAZipIsCopiedUnchangedAndTheJobSucceeds) {
  for (const std::string& input : {std::string(), std::string("%!PS-Adobe\n") + std::string(100000, 'x'),
                                   std::string("PK\x03", 3)}) {
    Job job(input);
    job.reader->setChunk(777);
    EXPECT_EQ(job.run(), S_OK);
    EXPECT_EQ(job.writer->bytes(), input);
    EXPECT_GE(job.writer->closes(), 1);
    EXPECT_EQ(job.control->calls(), std::vector<std::string>{"FilterFinished"});
  }
  EXPECT_EQ(g_jobs, 0);
}

TEST_F(FilterObject, AZipGoesToTheJobThroughBufferedStreams) {
  Job job(kZip);
  job.reader->setChunk(100);
  EXPECT_EQ(job.run(), S_OK);
  EXPECT_EQ(g_jobs, 1);
  EXPECT_EQ(job.writer->bytes(), kZip);  // the double's copy arrived whole: the output was flushed
  EXPECT_GE(job.writer->closes(), 1);
  EXPECT_EQ(job.control->calls(), std::vector<std::string>{"FilterFinished"});
}

TEST_F(FilterObject, AFailedJobAsksForShutdownUnlessItWasAborted) {
  for (bool aborted : {false, true}) {
    g_job = [aborted](cmnStream*, cmnStream*, cmnProgress* p) {
      if (aborted) p->requestAbort();
      return false;
    };
    Job job(kZip);
    cmnErrorLog log(nullptr, 16);
    cmnErrorLog::makeActive(&log);
    const HRESULT hr = job.run();
    cmnErrorLog::makeActive(nullptr);
    if (aborted) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(job.control->calls(), std::vector<std::string>{"FilterFinished"});
      EXPECT_EQ(log.count(), 0u);
    } else {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(job.control->calls(), (std::vector<std::string>{"RequestShutdown 0x80004005", "FilterFinished"}));
      ASSERT_EQ(log.count(), 1u);
      EXPECT_NE(std::string(log.event(0).text).find("Processing of XPS stream failed"), std::string::npos);
    }
    EXPECT_GE(job.writer->closes(), 1);  // the next filter is never left waiting
  }
}

TEST_F(FilterObject, OutputThatCannotBeWrittenFailsTheJob) {
  // The double succeeds, but the pipeline refuses the buffered output's last flush: that job lost its
  // end and must not report success. The same for the opaque copy.
  for (const std::string& input : {kZip, std::string(9000, 'o')}) {
    Job job(input);
    job.writer->failAt(10, E_FAIL);
    EXPECT_EQ(job.run(), E_FAIL);
    EXPECT_EQ(job.control->calls(), (std::vector<std::string>{"RequestShutdown 0x80004005", "FilterFinished"}));
    EXPECT_GE(job.writer->closes(), 1);
  }
}

TEST_F(FilterObject, ClassObjectAndInterfaceRequests) {
  const CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(DllGetClassObject(other, IID_IPrintPipelineFilter, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(DllGetClassObject(CLSID_TovrelFilter, IID_IPrintPipelineFilter, nullptr), E_POINTER);
  EXPECT_EQ(DllGetClassObject(CLSID_TovrelFilter, IID_IPrintReadStream, &p), E_NOINTERFACE);
  EXPECT_EQ(p, reinterpret_cast<void*>(0x1));  // untouched
  EXPECT_EQ(xpsFilter::liveObjects(), 0);       // the refused object went
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  IUnknown* u = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_TovrelFilter, IID_IUnknown, reinterpret_cast<void**>(&u)), S_OK);
  EXPECT_EQ(xpsFilter::liveObjects(), 1);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  IPrintPipelineFilter* f = nullptr;
  EXPECT_EQ(u->QueryInterface(IID_IPrintPipelineFilter, reinterpret_cast<void**>(&f)), S_OK);
  EXPECT_EQ(u->QueryInterface(IID_IPrintPipelineFilter, nullptr), E_POINTER);
  EXPECT_EQ(f->Release(), 1u);
  EXPECT_EQ(u->Release(), 0u);
  EXPECT_EQ(xpsFilter::liveObjects(), 0);
}

TEST_F(FilterObject, InitializeFilterAnswersTheFirstFailingRequest) {
  struct Case {
    const char16_t* property;  // failing property, or null
    int communicator;          // 1: reader refused, 2: writer refused
    const char* message;
  };
  const Case cases[] = {
      {u"PrinterHandle", 0, "Failed to get printer handle from property bag"},
      {u"ProgressReport", 0, "Failed to get progress report handle from bag"},
      {u"PrintJobId", 0, "Failed to get job ID from bag"},
      {u"UserSecurityToken", 0, "Failed to get user's security token from bag"},
      {u"PrinterName", 0, "Failed to get printer name from bag"},
      {nullptr, 1, "Failed to acquire requested pipeline reader"},
      {nullptr, 2, "Failed to acquire requested pipeline writer"},
  };
  for (const Case& c : cases) {
    Job job("x");
    const HRESULT refusal = static_cast<HRESULT>(0x80070020u);
    if (c.property) job.bag->failOn(c.property, refusal);
    if (c.communicator == 1) job.comm->failReader(refusal);
    if (c.communicator == 2) job.comm->failWriter(refusal);
    cmnErrorLog log(nullptr, 16);
    cmnErrorLog::makeActive(&log);
    EXPECT_EQ(job.init(), refusal) << c.message;
    cmnErrorLog::makeActive(nullptr);
    ASSERT_EQ(log.count(), 1u) << c.message;
    EXPECT_NE(std::string(log.event(0).text).find(c.message), std::string::npos) << log.event(0).text;
  }
  // The references the filter took are given back with it: the stand-ins end with one each (ours).
  Job job("x");
  EXPECT_EQ(job.init(), S_OK);
  job.filter->Release();
  job.filter = nullptr;
  EXPECT_EQ(job.reader->refs(), 2);  // ours and the communicator's
  EXPECT_EQ(job.bag->refs(), 1);
  EXPECT_EQ(job.control->refs(), 1);
  EXPECT_EQ(job.report->refs(), 2);  // ours and the bag's
}

TEST_F(FilterObject, ReadWrapperSeeksBackThroughThePipelineAndForwardByReading) {
  std::string data(70000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 256);
  auto* reader = pipeline::ReadStream::fromMemory(data);
  reader->setChunk(1000);
  cmnProgress progress;
  xpsFilterReadStream s(reader, &progress);
  char buf[3000];
  uint32_t got = 0;
  ASSERT_TRUE(s.read(buf, 3000, got));
  EXPECT_EQ(got, 1000u);  // the pipeline's chunk
  EXPECT_EQ(s.highWater(), 1000u);
  // Forward beyond what was read: read and discarded up to the target.
  EXPECT_EQ(s.seek(50000, cmnStream::seekBegin), 50000);
  EXPECT_EQ(s.highWater(), 50000u);
  ASSERT_TRUE(s.read(buf, 10, got));
  EXPECT_EQ(std::string(buf, got), data.substr(50000, 10));
  // Back within what was read: through the pipeline's seek.
  EXPECT_EQ(s.seek(-49000, cmnStream::seekCurrent), 1010);
  ASSERT_TRUE(s.read(buf, 10, got));
  EXPECT_EQ(std::string(buf, got), data.substr(1010, 10));
  // From the end: reads the whole input first.
  EXPECT_EQ(s.seek(-5, cmnStream::seekEnd), 69995);
  EXPECT_EQ(s.highWater(), 70000u);
  ASSERT_TRUE(s.read(buf, 100, got));
  EXPECT_EQ(std::string(buf, got), data.substr(69995));
  // Not offered: peek and write, error 4.
  EXPECT_FALSE(s.peek(buf, 1, got));
  EXPECT_EQ(s.lastError(), cmnStream::errNotSupported);
  // Past the end of the input: the skip meets the end.
  cmnErrorLog log(nullptr, 16);
  cmnErrorLog::makeActive(&log);
  EXPECT_EQ(s.seek(80000, cmnStream::seekBegin), -1);
  cmnErrorLog::makeActive(nullptr);
  // The job's abort: the next read and seek fail with error 8.
  auto* r2 = pipeline::ReadStream::fromMemory(data);
  xpsFilterReadStream s2(r2, &progress);
  progress.requestAbort();
  EXPECT_FALSE(s2.read(buf, 10, got));
  EXPECT_EQ(s2.lastError(), cmnStream::errAborted);
  EXPECT_EQ(s2.seek(0, cmnStream::seekBegin), -1);
  reader->Release();
  r2->Release();
}

TEST_F(FilterObject, WriteWrapperRefusesSeeksWithTheFailurePosition) {
  auto* w = pipeline::WriteStream::toMemory();
  xpsFilterWriteStream s(w);
  uint32_t n = 0;
  EXPECT_TRUE(s.write("abc", 3, n));
  EXPECT_EQ(s.seek(0, cmnStream::seekBegin), -1);  // never 0, a position that looks valid
  EXPECT_EQ(s.lastError(), cmnStream::errNotSupported);
  EXPECT_EQ(w->bytes(), "abc");
  w->Release();
}

TEST_F(FilterObject, CaptureNameFormats) {
  struct Case {
    const char16_t* value;
    uint32_t job;
    const char16_t* name;  // null: nothing captured
  };
  const Case cases[] = {
      {u"/tmp/cap.xps", 5, u"/tmp/cap.xps"},
      {u"/tmp/job%d.xps", 42, u"/tmp/job42.xps"},
      {u"/tmp/job%u.xps", 4294967295u, u"/tmp/job4294967295.xps"},
      {u"/tmp/job%03d.xps", 7, u"/tmp/job007.xps"},
      {u"/tmp/job%5d.xps", 7, u"/tmp/job    7.xps"},
      {u"/tmp/100%%-%d", 3, u"/tmp/100%-3"},
      {u"/tmp/job%s.xps", 1, nullptr},   // a string conversion would read a pointer that is not there
      {u"/tmp/%d-%d.xps", 1, nullptr},   // two conversions, one argument
      {u"/tmp/job%n.xps", 1, nullptr},   // a write through the argument
      {u"/tmp/job%", 1, nullptr},
      {u"/tmp/job%ld", 1, nullptr},
      {u"/tmp/job%999d", 1, nullptr},    // a width that runs past the name's room
  };
  for (const Case& c : cases) {
    char16_t out[MAX_PATH + 1];
    const bool ok = xpsFilter::captureName(c.value, c.job, out, MAX_PATH + 1);
    EXPECT_EQ(ok, c.name != nullptr);
    if (ok && c.name) {
      EXPECT_EQ(std::u16string(out), std::u16string(c.name));
    }
  }
}

TEST_F(FilterObject, DebugCaptureCopiesTheInputAndNeverStopsTheJob) {
  tsupport::TempDir dir("tovrel_capture_");
  struct Case {
    std::string value;
    std::string expectFile;  // empty: no capture file at all
  };
  const Case cases[] = {
      {dir.file("cap%03d.xps"), dir.file("cap007.xps")},
      {dir.file("plain.xps"), dir.file("plain.xps")},
      {dir.file("bad%s.xps"), ""},
      {dir.path() + "/missing/x.xps", ""},  // cannot be opened: the job still prints
  };
  for (const Case& c : cases) {
    Printer printer("DebugCapture=sz:" + c.value + "\n");
    Job job(kZip, printer.handle());
    cmnErrorLog log(nullptr, 16);
    cmnErrorLog::makeActive(&log);
    EXPECT_EQ(job.run(), S_OK) << c.value;
    cmnErrorLog::makeActive(nullptr);
    EXPECT_EQ(job.writer->bytes(), kZip);
    if (!c.expectFile.empty()) {
      EXPECT_EQ(readFile(c.expectFile), kZip);
      struct stat st {};
      ASSERT_EQ(stat(c.expectFile.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0077, 0u) << "the capture holds the user's document: owner only";
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST_F(FilterObject, DebugCaptureIsNeverWrittenThroughALink) {
  tsupport::TempDir dir("tovrel_capture_");
  std::ofstream(dir.file("victim")) << "keep";
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("cap.xps").c_str()), 0);
  Printer printer("DebugCapture=sz:" + dir.file("cap.xps") + "\n");
  Job job(kZip, printer.handle());
  cmnErrorLog log(nullptr, 16);
  cmnErrorLog::makeActive(&log);
  EXPECT_EQ(job.run(), S_OK);
  cmnErrorLog::makeActive(nullptr);
  EXPECT_EQ(readFile(dir.file("victim")), "keep");
}

TEST_F(FilterObject, ShutdownFromAnotherThreadEndsASlowJob) {
  // The double reads the input until it fails; the input arrives slowly, as a spooler feeding a long job.
  g_job = [](cmnStream* in, cmnStream*, cmnProgress*) {
    char buf[64];
    uint32_t got = 0;
    while (in->read(buf, sizeof buf, got) && !(got == 0 && in->hasFlag(cmnStream::flagEnd))) {
    }
    return false;
  };
  Job job(kZip + std::string(1 << 20, 'q'));
  job.reader->setChunk(16);
  job.reader->setBeforeRead([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  ASSERT_EQ(job.init(), S_OK);
  HRESULT hr = E_UNEXPECTED;
  cmnErrorLog log(nullptr, 16);
  std::thread runner([&] {
    cmnErrorLog::makeActive(&log);
    hr = job.filter->StartOperation();
    cmnErrorLog::makeActive(nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(job.filter->ShutdownOperation(0), S_OK);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  runner.join();
  EXPECT_LT(waited, 10.0);  // the wait's own bound; in practice the next read sees the abort
  EXPECT_EQ(hr, S_OK);      // an aborted job reports no failure
  EXPECT_EQ(job.control->calls(), std::vector<std::string>{"FilterFinished"});
  EXPECT_EQ(log.count(), 0u);
}

TEST_F(FilterObject, ShutdownWithNoJobRunningReturnsAtOnce) {
  Job job("x");
  ASSERT_EQ(job.init(), S_OK);
  EXPECT_EQ(job.filter->ShutdownOperation(0), S_OK);
}

}  // namespace
