// The band outputs: the same module log through the synchronous and the asynchronous form, a failing
// band callback, band memory from the module or the filter, and the synchronous form's one buffer.
// The asynchronous tests (names with "Worker") also run under ThreadSanitizer.
#include <fstream>
#include <iterator>
#include <string>

#include "filter/output/out_codes.h"
#include "tests/filter/output/out_fixture.h"

namespace {

using namespace outtest;

// 100 bands of 12 rows on a side 1,200 rows high at 100 dpi: each band's rows carry its number.
const qzrRect_t kSide{0, 0, 827, 1200};

template <class Out>
bool hundredBands(Out& out, int& failedAt) {
  if (!out.jobBegin(nullptr, 1, 0) || !out.documentBegin(nullptr, 0, 1) || !out.queryMedia(a4Page(), nullptr) ||
      !out.sheetBegin(a4Page(), nullptr, 1))
    return false;
  out.sideSettings();
  qzrRect_t rect = kSide;
  if (!out.sideBegin(a4Page(), nullptr, 0, rect)) return false;
  const uint32_t stride = static_cast<uint32_t>(qzrPixelFormat_t::rowStride(827, 1));  // both formats 1-bit
  failedAt = deliverBands(out, kSide, stride * 12, [](int n, int32_t y, uint8_t* row, size_t bytes) {
    for (size_t x = 0; x < bytes; ++x) row[x] = uint8_t(n * 7 + y * 3 + x);
  });
  return out.sideEnd();
}

std::string fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

Script bandScript(const tsupport::TempDir& dir, const std::string& name, const std::string& extra = "") {
  Script s(dir, name);
  s.slots("plain").answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(100)).line(extra);
  return s;
}

TEST(OutputBands, WorkerAndDrawingThreadGiveTheSameModuleLog) {
  tsupport::TempDir dir("out_band_");
  std::string logs[2];
  for (int async = 0; async < 2; ++async) {
    Script s = bandScript(dir, async ? "async" : "sync");
    s.install();
    OutJob job;
    int failed = 0;
    if (async) {
      auto out = job.make<cimOutAsyncBand>();
      EXPECT_TRUE(out->workerRunning());
      EXPECT_TRUE(hundredBands(*out, failed));
      EXPECT_TRUE(out->jobEnd());
      out->finish();
    } else {
      auto out = job.make<cimOutSyncBand>();
      EXPECT_TRUE(hundredBands(*out, failed));
      EXPECT_TRUE(out->jobEnd());
      out->finish();
    }
    EXPECT_EQ(failed, -1);
    logs[async] = fileBytes(s.logPath());
    size_t bands = 0;
    for (const Call& c : s.calls()) bands += c.slot == 1;
    EXPECT_EQ(bands, 100u);
  }
  EXPECT_FALSE(logs[0].empty());
  EXPECT_TRUE(logs[0] == logs[1]) << "the module logs differ";
  // The python check compares their sha256 sums and decodes the bands.
  const std::string cmd = "/usr/bin/python3 " + std::string(TOVREL_SOURCE_DIR) +
                          "/tests/filter/output/check_logs.py bands " + dir.file("sync.log") + " " +
                          dir.file("async.log");
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(OutputBands, WorkerBandFailureFailsLaterDeliveriesAndSideEnd) {
  tsupport::TempDir dir("out_band_");
  Script s = bandScript(dir, "fail", "fail 1 3 -6");
  s.install();
  OutJob job;
  {
    auto out = job.make<cimOutAsyncBand>();
    int failed = 0;
    EXPECT_FALSE(hundredBands(*out, failed));  // side end fails
    EXPECT_EQ(failed, 3);                      // the fourth delivery (0-based 3) reports the third band
    EXPECT_EQ(out->lastErrorCode(), cimErrWrite);
    EXPECT_EQ(out->lastModuleCode(), -6);
    qzrRect_t r = kSide;
    EXPECT_TRUE(out->sideBegin(a4Page(), nullptr, 0, r));
    EXPECT_FALSE(out->sideEnd());  // the result is never cleared
    // Destruction returns although the worker ended long ago.
  }
  size_t bands = 0;
  for (const Call& c : s.calls()) bands += c.slot == 1;
  EXPECT_EQ(bands, 3u);
}

TEST(OutputBands, DrawingThreadBandFailureIsReportedByTheDelivery) {
  tsupport::TempDir dir("out_band_");
  Script s = bandScript(dir, "fail", "fail 1 3 -6");
  s.install();
  OutJob job;
  auto out = job.make<cimOutSyncBand>();
  int failed = 0;
  EXPECT_TRUE(hundredBands(*out, failed));
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(out->lastErrorCode(), 0u);  // side end succeeded after it
}

TEST(OutputBands, WorkerFreesEveryModuleBlockOnce) {
  tsupport::TempDir dir("out_band_");
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous" : "synchronous");
    Script s = bandScript(dir, "blocks", "slots 34 35");
    s.install();
    OutJob job;
    int failed = 0;
    if (async) {
      auto out = job.make<cimOutAsyncBand>();
      EXPECT_TRUE(hundredBands(*out, failed));
    } else {
      auto out = job.make<cimOutSyncBand>();
      EXPECT_TRUE(hundredBands(*out, failed));
    }
    const auto calls = s.calls();
    size_t allocs = 0, frees = 0;
    for (const Call& c : calls) {
      allocs += c.slot == 34;
      frees += c.slot == 35;
    }
    EXPECT_EQ(allocs, 100u);
    ASSERT_EQ(calls.back().slot, 102u);
    EXPECT_EQ(calls.back().items[1].u32(), 0u);  // no block freed that the module did not hand out
    if (async) {
      EXPECT_EQ(frees, 100u);
      EXPECT_EQ(calls.back().items[0].u32(), 0u);  // none left for the module
    } else {
      // Delivered blocks belong to the module in the synchronous form.
      EXPECT_EQ(frees, 0u);
    }
  }
}

// Counts the filter's own band allocations through the heap.
class CountingSync : public cimOutSyncBand {
 public:
  using cimOutSyncBand::cimOutSyncBand;
  void* bandAlloc(uint32_t bytes, uint32_t alignment) noexcept override {
    void* b = cimOutSyncBand::bandAlloc(bytes, alignment);
    if (b != last) ++distinct;
    last = b;
    return b;
  }
  void* last = nullptr;
  int distinct = 0;
};

TEST(OutputBands, SynchronousBufferIsAllocatedOnceAndFreedAtJobEnd) {
  tsupport::TempDir dir("out_band_");
  bandScript(dir, "buffer").install();
  OutJob job;
  auto out = job.make<CountingSync>();
  int failed = 0;
  EXPECT_TRUE(hundredBands(*out, failed));
  EXPECT_EQ(out->distinct, 1);
  EXPECT_GT(out->bufferSize(), 0u);
  EXPECT_TRUE(out->jobEnd());
  EXPECT_EQ(out->bufferSize(), 0u);
}

}  // namespace
