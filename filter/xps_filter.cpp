// The filter object, its pipeline stream wrappers and the library's COM exports.
#include "filter/xps_filter.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "config/cfg_config.h"
#include "config/cfg_sniffer.h"
#include "config/cfg_upd.h"
#include "filter/xps_process.h"
#include "foundation/core/printer_data.h"
#include "foundation/core/strings.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/stream/file_stream.h"
#include "foundation/stream/stream_buffered.h"
#include "platform/pal_spooler.h"

// {8d8918e9-9bea-485b-a28d-418d84d41b5c}
const CLSID CLSID_TovrelFilter = {0x8d8918e9, 0x9bea, 0x485b, {0xa2, 0x8d, 0x41, 0x8d, 0x84, 0xd4, 0x1b, 0x5c}};

namespace {

// Counts filters whose constructor finished and whose destructor has not yet run. DllCanUnloadNow
// reads it, so each increment must be paired with exactly one decrement.
std::atomic<int32_t> g_liveFilters{0};
std::atomic<HMODULE> g_module{nullptr};

constexpr uint32_t kReadChunk = 0x4000;     // skip-to's scratch
constexpr uint32_t kCaptureChunk = 0x8000;  // source capture's copy chunk

// Reports on the calling thread's error log; without one the report throws cmnException, which the
// callers treat as any other.
template <class... A>
void report(int facility, int code, const char* source, const char* format, const A&... args) {
  cmnErrorLog::Add(facility, code, 1, source, format, args...);
}

// A report made where nothing may escape: a report that throws (no active log) is dropped.
template <class... A>
void reportQuietly(int facility, int code, const char* source, const char* format, const A&... args) noexcept {
  try {
    report(facility, code, source, format, args...);
  } catch (...) {
  }
}

bool sameIid(REFIID a, const IID& b) { return a == b; }

// The failure's description handed to RequestShutdown: the job's messages, one a line.
class xpsFilterErrorInfo final : public IImgErrorInfo {
 public:
  // The buffer is sized before the length is known: UTF-16 never needs more units than UTF-8 has
  // bytes (a three-byte character becomes one unit, a four-byte one two), and one more unit leaves
  // room for a terminator. The second resize trims it to the units really written. A failed
  // conversion leaves an empty description instead of failing the shutdown request.
  explicit xpsFilterErrorInfo(const char* messages) {
    const size_t bytes = std::strlen(messages);
    m_text.resize(bytes + 1);
    const size_t units = palUtf8ToUtf16(messages, bytes, m_text.data(), m_text.size());
    m_text.resize(units == size_t(-1) ? 0 : units);
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!sameIid(iid, IID_IUnknown) && !sameIid(iid, IID_IImgErrorInfo)) return E_NOINTERFACE;
    *object = static_cast<IImgErrorInfo*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++m_refs); }
  ULONG Release() override {
    const int32_t n = --m_refs;
    if (n == 0) delete this;
    return n < 0 ? 0 : ULONG(n);
  }
  // Each call hands out a fresh string that the caller must free, so the description stays valid
  // after this object is released.
  HRESULT GetDescription(BSTR* description) override {
    if (!description) return E_POINTER;
    *description = SysAllocStringLen(m_text.data(), UINT(m_text.size()));
    return *description ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Private, so the object cannot live on the stack or be deleted directly; the last Release
  // destroys it.
  ~xpsFilterErrorInfo() = default;
  // Starts at one: the creator owns a reference from the start and has to give it back with
  // Release.
  std::atomic<int32_t> m_refs{1};
  std::u16string m_text;
};

}  // namespace

HMODULE xpsFilterModule() noexcept { return g_module.load(); }
void xpsFilterSetModule(HMODULE module) noexcept { g_module.store(module); }

// The value is ignored: every notice is passed on as one added fixed page. The report's own result
// is dropped, so a failing report cannot stop the job.
void cmnProgressPipeline::progress(uint32_t) noexcept {
  if (m_report) (void)m_report->ReportProgress(XpsJob_FixedPageAdded);
}

// ---- read wrapper -------------------------------------------------------------------------------

xpsFilterReadStream::xpsFilterReadStream(IPrintReadStream* reader, const cmnProgress* progress) noexcept
    : cmnStream(accessRead), m_progress(progress), m_reader(reader) {
  m_flags = flagRereadable;
}

// Turns the job's abort bit into a stream error. Read and seek both ask here before touching the
// pipeline, so an abort set by ShutdownOperation on another thread ends the job at its next input
// call.
bool xpsFilterReadStream::aborted() noexcept {
  if (m_progress && m_progress->abortRequested()) {
    setError(errAborted, true);
    return true;
  }
  return false;
}

bool xpsFilterReadStream::peek(void* buffer, uint32_t count, uint32_t& moved) noexcept {
  return notSupported(buffer, count, moved);
}

bool xpsFilterReadStream::write(const void* buffer, uint32_t count, uint32_t& moved) noexcept {
  return notSupported(buffer, count, moved);
}

// Success with moved at zero means the end of the data; false means an error or an abort. Callers
// must check both, since a read may also give fewer bytes than asked.
bool xpsFilterReadStream::read(void* buffer, uint32_t count, uint32_t& moved) noexcept {
  moved = 0;
  if (failed()) return false;
  if (aborted()) return false;
  // The end flag alone is not enough to stop: it stays set after a seek back, when bytes below the
  // high-water mark can still be read again. With 1000 bytes read to the end and the position
  // moved back to 200, this test fails and the pipeline is asked; at 1000 it answers with zero
  // bytes.
  if (hasFlag(flagEnd) && uint64_t(m_position) == m_highWater) return true;
  ULONG got = 0;
  BOOL eof = FALSE;
  const HRESULT hr = m_reader->ReadBytes(buffer, count, &got, &eof);
  if (FAILED(hr)) {
    reportQuietly(3, 9, "xpsFilterReadStream::read", "Failed to read from spool stream; hrs: %d", hr);
    setError(errSystem, true);
    return false;
  }
  if (got > count) got = count;  // a pipeline answering more than asked cannot have written it here
  moved = got;
  m_position += got;
  // The mark only rises. Re-reading earlier data leaves it where it was, so it keeps separating
  // what the pipeline has already given from what must still be read in order.
  if (uint64_t(tell()) > m_highWater) m_highWater = uint64_t(tell());
  if (eof) m_flags |= flagEnd;
  return true;
}

// Returns true once the position stands at the target, or at the end of the data when the target
// is kToEnd. Reading goes through read(), which moves the position and the mark and notices an
// abort between chunks.
bool xpsFilterReadStream::skipTo(uint64_t target) noexcept {
  ULONGLONG at = 0;
  // The pipeline may stand anywhere below the mark after a seek back. It is first put at the mark,
  // and the position is set to match, or the discarded bytes would be counted from the wrong
  // place.
  HRESULT hr = m_reader->Seek(LONGLONG(m_highWater), 0, &at);
  if (FAILED(hr)) {
    reportQuietly(3, 9, "xpsFilterReadStream::_skipTo", "Filter stream failed to seek; hrs: 0x%X", uint32_t(hr));
    return false;
  }
  m_position = int64_t(m_highWater);
  uint64_t remaining = target > m_highWater ? target - m_highWater : 0;
  unsigned char scratch[kReadChunk];
  while (remaining > 0) {
    // With the mark at 0x5000 and a target of 0x9100, 0x4100 bytes remain: one request of 0x4000,
    // then one of 0x100. A short read only lowers the remainder by what came, and the loop asks
    // again.
    const uint32_t chunk = remaining < kReadChunk ? uint32_t(remaining) : kReadChunk;
    uint32_t got = 0;
    if (!read(scratch, chunk, got)) {
      reportQuietly(3, 9, "xpsFilterReadStream::_skipTo", "Failed to read-skip seek section; err: %u", lastError());
      setError(lastError(), true);
      return false;
    }
    if (got == 0) {
      // Nothing given: the data ended, whether or not the pipeline said so.
      m_flags |= flagEnd;
      // For kToEnd running out of data is the expected finish, and the mark now equals the input's
      // length. For a real offset it means the target lies beyond the input, which is a failure.
      if (target == kToEnd) return true;
      reportQuietly(3, 9, "xpsFilterReadStream::_skipTo",
                    "Skip-seek encountered EOS while trying to position to offset; ofs: %lu", target);
      return false;
    }
    remaining -= got;
  }
  return true;
}

// Backward targets use the pipeline's Seek; targets past the high-water mark are reached by
// reading. Returns the new absolute position or -1.
int64_t xpsFilterReadStream::seek(int64_t offset, uint32_t origin) noexcept {
  constexpr int64_t kFail = -1;
  if (failed()) return kFail;
  if (aborted()) return kFail;
  try {
    int64_t target;
    if (origin == seekEnd) {
      // The input's length is unknown until it has been read through, so the first seek from the
      // end consumes everything left. If that shows 1000 bytes, an offset of -22 gives target 978,
      // which then lies below the mark and is reached by a plain Seek.
      if (!hasFlag(flagEnd)) (void)skipTo(kToEnd);
      if (failed()) return kFail;
      target = offset + int64_t(m_highWater);
    } else if (origin == seekCurrent) {
      target = offset + m_position;
    } else {
      target = offset;
    }
    if (target == kFail) return kFail;
    if (target < 0) {  // before the start: nothing the pipeline can give
      setError(errBadArgument, false);
      return kFail;
    }
    // A target equal to the mark needs no reading and takes the direct path below.
    if (uint64_t(target) > m_highWater) {
      if (skipTo(uint64_t(target))) return target;
      reportQuietly(3, 9, "xpsFilterReadStream::seek", "Failed to skip-to seek section; dist: %lu, err: %u",
                    uint64_t(target), lastError());
      return kFail;
    }
    ULONGLONG at = 0;
    const HRESULT hr = m_reader->Seek(target, 0, &at);
    if (FAILED(hr)) {
      reportQuietly(3, 9, "xpsFilterReadStream::seek", "Filter stream failed to seek; hrs: 0x%X", uint32_t(hr));
      return kFail;
    }
    m_position = target;
    return target;
  } catch (const cmnException&) {
    return kFail;
  } catch (const std::exception& e) {
    reportQuietly(3, 9, "xpsFilterReadStream::seek", "Exception - %s", e.what());
    return kFail;
  }
}

// ---- write wrapper ------------------------------------------------------------------------------

xpsFilterWriteStream::xpsFilterWriteStream(IPrintWriteStream* writer) noexcept
    : cmnStream(accessWrite), m_writer(writer) {}

bool xpsFilterWriteStream::peek(void* buffer, uint32_t count, uint32_t& moved) noexcept {
  return notSupported(buffer, count, moved);
}

bool xpsFilterWriteStream::read(void* buffer, uint32_t count, uint32_t& moved) noexcept {
  return notSupported(buffer, count, moved);
}

// A short write counts as success, with the accepted bytes in moved; the caller has to offer the
// rest again.
bool xpsFilterWriteStream::write(const void* buffer, uint32_t count, uint32_t& moved) noexcept {
  moved = 0;
  if (failed()) return false;
  ULONG written = 0;
  const HRESULT hr = m_writer->WriteBytes(buffer, count, &written);
  if (FAILED(hr)) {
    reportQuietly(3, 9, "xpsFilterWriteStream::write", "Failed to write to spool stream; hrs: %d", hr);
    setError(errSystem, true);
    return false;
  }
  // Keeps moved and the position within what was handed in, so a caller advancing its buffer by
  // moved cannot run past the end.
  if (written > count) written = count;
  moved = written;
  m_position += written;
  return true;
}

bool xpsFilterWriteStream::close() noexcept {
  m_writer->Close();
  m_flags |= flagEnd;
  return true;
}

int64_t xpsFilterWriteStream::seek(int64_t, uint32_t) noexcept {
  setError(errNotSupported, false);
  return -1;
}

// ---- filter object ------------------------------------------------------------------------------

xpsFilter::xpsFilter() {
  m_textLog = cmnTextLogCreate("C:\\Temp", "xps.txt", nullptr);
  const DWORD e = palEventCreate(true, true, &m_done);
  // A constructor that throws gets no destructor call, so the text log is freed here by hand. The
  // live count is raised only after this point, which keeps it paired with the destructor's
  // decrement.
  if (e != 0) {
    cmnTextLogFree(m_textLog);
    m_textLog = nullptr;
    cmnErrorLog::Add(6, 6, 2, "xpsFilter::xpsFilter", "Failed to allocate synchronization event; err: %u", e);
    throw cmnException("xpsFilter::xpsFilter", "Failed to allocate synchronization event; err: %u", e);
  }
  g_liveFilters.fetch_add(1);
}

xpsFilter::~xpsFilter() {
  // The progress object only borrows the report, so it is detached before the report's reference
  // is released.
  m_progress.setReport(nullptr);
  if (m_control) m_control->Release();
  if (m_bag) m_bag->Release();
  if (m_report) m_report->Release();
  if (m_writer) m_writer->Release();
  if (m_reader) m_reader->Release();
  palEventClose(m_done);
  // The log must not stay current once freed, or later logging would go through a dangling
  // pointer.
  if (cmnTextLogCurrent() == m_textLog) cmnTextLogMakeCurrent(nullptr);
  cmnTextLogFree(m_textLog);
  g_liveFilters.fetch_sub(1);
  palFree(m_printerName);
}

int32_t xpsFilter::liveObjects() noexcept { return g_liveFilters.load(); }

HRESULT xpsFilter::QueryInterface(REFIID iid, void** object) {
  cmnTextLogMakeCurrent(m_textLog);
  if (!object) {
    reportQuietly(6, 6, "xpsFilter::QueryInterface", "Invalid object/interface pointer");
    return E_POINTER;
  }
  if (sameIid(iid, IID_IPrintPipelineFilter) || sameIid(iid, IID_IUnknown)) {
    *object = static_cast<IPrintPipelineFilter*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG xpsFilter::AddRef() { return ULONG(m_refs.fetch_add(1) + 1); }

// The count is taken from the atomic operation's own result, not read again, since another thread
// may release at the same time and only the one reaching zero may delete.
ULONG xpsFilter::Release() {
  const int32_t n = m_refs.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return n < 1 ? 0 : ULONG(n);
}

// Gathers everything fallible first: the five properties, then the reader, then the writer.
// Members change only once all of these are in hand, so a failed call leaves the filter as it was.
// A repeated successful call replaces and releases what the earlier one stored.
HRESULT xpsFilter::InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                    IPrintPipelineManagerControl* control) {
  cmnTextLogMakeCurrent(m_textLog);
  constexpr const char* kSource = "xpsFilter::InitializeFilter";
  if (!communicator || !bag || !control) return E_POINTER;
  // The order matters: the values are used below by index (0 printer, 1 progress report, 2 job id,
  // 3 user token, 4 printer name), and kMessages runs parallel to it.
  static constexpr const char16_t* kNames[5] = {u"PrinterHandle", u"ProgressReport", u"PrintJobId",
                                                u"UserSecurityToken", u"PrinterName"};
  static constexpr const char* kMessages[5] = {
      "Failed to get printer handle from property bag; hrs: %d", "Failed to get progress report handle from bag; hrs: %d",
      "Failed to get job ID from bag; hrs: %d", "Failed to get user's security token from bag; hrs: %d",
      "Failed to get printer name from bag; hrs: %d"};
  VARIANT v[5];
  // All five are initialised before the first fetch, because an early failure clears the whole
  // array, including entries never filled.
  for (VARIANT& x : v) VariantInit(&x);
  auto clear = [&] {
    for (VARIANT& x : v) VariantClear(&x);
  };
  HRESULT hr = S_OK;
  for (int i = 0; i < 5; ++i) {
    hr = bag->GetProperty(kNames[i], &v[i]);
    if (FAILED(hr)) {
      reportQuietly(6, 6, kSource, kMessages[i], hr);
      clear();
      return hr;
    }
  }
  void* reader = nullptr;
  hr = communicator->RequestReader(&reader);
  if (FAILED(hr)) {
    reportQuietly(6, 6, kSource, "Failed to acquire requested pipeline reader; hrs: %d", hr);
    clear();
    return hr;
  }
  void* writer = nullptr;
  hr = communicator->RequestWriter(&writer);
  if (FAILED(hr)) {
    // The reader is not yet stored in a member, so the destructor would not release it.
    static_cast<IPrintReadStream*>(reader)->Release();
    reportQuietly(6, 6, kSource, "Failed to acquire requested pipeline writer; hrs: %d", hr);
    clear();
    return hr;
  }
  if (m_reader) m_reader->Release();
  if (m_writer) m_writer->Release();
  m_reader = static_cast<IPrintReadStream*>(reader);
  m_writer = static_cast<IPrintWriteStream*>(writer);
  // The new reference is taken before the old one is dropped; if both are the same object, the
  // reverse order could destroy it in between. The control below is handled the same way.
  bag->AddRef();
  if (m_bag) m_bag->Release();
  m_bag = bag;
  control->AddRef();
  if (m_control) m_control->Release();
  m_control = control;
  // Handles travel as pointer-sized integers; the job id as a 32-bit one.
  m_printer = reinterpret_cast<HANDLE>(v[0].uintPtrVal);
  m_jobId = v[2].ulVal;
  m_userToken = reinterpret_cast<HANDLE>(v[3].uintPtrVal);
  palFree(m_printerName);
  // The name is duplicated because clearing the variants frees their string. Any other variant
  // type leaves the name null.
  m_printerName = v[4].vt == VT_BSTR ? cmnWcsDup(v[4].bstrVal) : nullptr;
  // The progress report is optional: a missing or unsuitable object does not fail the
  // initialisation. QueryInterface gives the filter its own reference, which outlives the
  // variant's.
  if (v[1].vt == VT_UNKNOWN && v[1].punkVal) {
    void* report = nullptr;
    if (SUCCEEDED(v[1].punkVal->QueryInterface(IID_IPrintPipelineProgressReport, &report))) {
      if (m_report) m_report->Release();
      m_report = static_cast<IPrintPipelineProgressReport*>(report);
      m_progress.setReport(m_report);
    }
  }
  clear();
  return S_OK;
}

// The abort bit is set before waiting, since it is what makes the running operation finish early.
// The wait's result is ignored: after the time limit the call returns S_OK even if the operation
// is still going.
HRESULT xpsFilter::ShutdownOperation(ULONG) {
  cmnTextLogMakeCurrent(m_textLog);
  m_progress.requestAbort();
  (void)palEventWait(m_done, 10000);
  return S_OK;
}

// Copies the value unit by unit and expands the conversion itself, so a configured string never
// reaches printf as a format. For job 42, "job%05d.xps" gives "job00042.xps" and "job%u.xps" gives
// "job42.xps".
bool xpsFilter::captureName(const char16_t* value, uint32_t jobId, char16_t* out, size_t units) noexcept {
  if (!value || !out || units == 0) return false;
  size_t n = 0;
  auto put = [&](char16_t c) {
    // One unit is always kept back for the terminator: with 8 units, at most 7 characters fit, and
    // the eighth makes the whole name fail instead of being cut.
    if (n + 1 >= units) return false;
    out[n++] = c;
    return true;
  };
  bool converted = false;
  for (const char16_t* p = value; *p; ++p) {
    if (*p != u'%') {
      if (!put(*p)) return false;
      continue;
    }
    ++p;
    if (*p == u'%') {
      if (!put(u'%')) return false;
      continue;
    }
    if (converted) return false;  // a second conversion would read an argument that is not there
    bool zero = false;
    if (*p == u'0') zero = true, ++p;
    uint32_t width = 0;
    while (*p >= u'0' && *p <= u'9') {
      width = width * 10 + uint32_t(*p - u'0');
      // Checked after each digit, so a long run of digits cannot overflow the width.
      if (width > 64) return false;
      ++p;
    }
    // This also catches a value ending in '%': the terminator is neither letter, so the loop never
    // steps past the end of the string.
    if (*p != u'd' && *p != u'u') return false;
    // %d prints the id as the signed value the format names; %u as unsigned.
    char digits[24];
    const int len = *p == u'd' ? std::snprintf(digits, sizeof digits, "%d", int32_t(jobId))
                               : std::snprintf(digits, sizeof digits, "%u", jobId);
    const bool negative = digits[0] == '-';
    const int body = len - (negative ? 1 : 0);
    // The sign goes ahead of the zeros and is not counted in the body. Id 0xFFFFFFFF under %05d
    // prints as -1: the sign, then three zeros and the 1, giving "-0001", five characters in all.
    if (negative && !put(u'-')) return false;
    for (int i = body + (negative ? 1 : 0); i < int(width); ++i)
      if (!put(zero ? u'0' : u' ')) return false;
    for (int i = negative ? 1 : 0; i < len; ++i)
      if (!put(char16_t(digits[i]))) return false;
    converted = true;
  }
  out[n] = 0;
  return n > 0;
}

// A diagnostic side path: it copies the whole input to a file when the printer's "DebugCapture"
// value names one. Failures are logged at most and never fail the job. It runs before the input is
// buffered and rewinds the source at the end, so the real pass starts at offset 0 and re-reads
// through the pipeline's Seek.
void xpsFilter::sourceCapture(cmnStream* source) noexcept {
  constexpr const char* kSource = "xpsFilter::sourceCapture";
  char16_t value[MAX_PATH + 1] = {};
  DWORD type = 0, needed = 0;
  // The size is in bytes: MAX_PATH units of two bytes, one unit less than the array holds. The
  // spare unit takes the terminator set below, as registry-style data may come without one. A
  // nonzero result, such as a missing value, means no capture.
  if (GetPrinterDataW(m_printer, u"DebugCapture", &type, reinterpret_cast<BYTE*>(value), MAX_PATH * 2, &needed) != 0)
    return;
  value[MAX_PATH] = 0;
  if (value[0] == 0) return;
  char16_t name[MAX_PATH + 1];
  bool hasFormat = false;
  for (const char16_t* p = value; *p; ++p) hasFormat |= *p == u'%';
  if (hasFormat) {
    if (!captureName(value, m_jobId, name, MAX_PATH + 1)) {
      reportQuietly(3, 9, kSource, "Capture name format not supported; fmt: %ls", static_cast<const char16_t*>(value));
      return;
    }
  } else {
    // Both arrays have the same size, so copying the whole of value also carries its terminator.
    std::memcpy(name, value, sizeof value);
  }
  if (name[0] == 0) return;
  try {
    // The capture holds the user's document: readable by its owner only, never written through a link.
    cmnFileStream file(name, cmnStream::accessWrite, cmnFileStream::createAlways, PAL_OPEN_PRIVATE, m_userToken);
    if (source->seek(0, cmnStream::seekBegin) != 0) {
      reportQuietly(3, 9, kSource, "Failed to reposition source stream; err: %d", source->lastError());
    } else if (!file.copyFrom(source, 0, kCaptureChunk)) {
      reportQuietly(3, 9, kSource, "Failed to copy source stream to destination; nm: %ls, err: %d",
                    static_cast<const char16_t*>(name), file.lastError());
    }
    file.close();
  } catch (const cmnException&) {
  } catch (const std::exception& e) {
    reportQuietly(6, 6, kSource, "Exception - %s", e.what());
  }
  (void)source->seek(0, cmnStream::seekBegin);
}

HRESULT xpsFilter::run() {
  constexpr const char* kSource = "xpsFilter::StartOperation";
  HRESULT result = S_OK;
  std::unique_ptr<cfgBase> config;
  // Without InitializeFilter there is no stream to read and no writer to close, so this returns
  // before either is touched.
  if (!m_reader || !m_writer) return E_UNEXPECTED;
  // The wrappers are declared outside the try block so that they outlive the buffered streams
  // inside it, also when an exception unwinds.
  xpsFilterReadStream input(m_reader, &m_progress);
  xpsFilterWriteStream output(m_writer);
  try {
    char16_t path[MAX_PATH] = {};
    const char16_t* file = nullptr;
    // When no configuration file is located, file stays null and the sniffer and configuration are
    // built without a path.
    if (locateDriverFile(m_printer, m_userToken, u"cfgConfig", u"CFG.XML", path, MAX_PATH)) file = path;
    const cfgOverrides overrides{};
    cfgSniffer sniffer(file);
    if (sniffer.isUpd()) config = std::make_unique<cfgUPDF2>(file, m_printerName, m_printer, m_userToken, &overrides);
    else config = std::make_unique<cfgConfig>(file, m_printerName, m_printer, m_userToken, &overrides);

    sourceCapture(&input);
    // The buffered streams hold a reference each; the wrappers themselves live on this frame.
    cmnStreamBuffered bufferedIn(&input, cmnStream::accessRead, config->inputBufferSize());
    bufferedIn.setDirectReads(true);  // large reads (the opaque copy's) skip the small input buffer
    // Only input that looks like a ZIP archive is processed as an XPS package; anything else is
    // copied to the output unchanged by the branch below.
    if (opcArchiveZip::sniff(&bufferedIn)) {
      auto bufferedOut = std::make_unique<cmnStreamBuffered>(&output, cmnStream::accessWrite, config->outputBufferSize());
      const bool ok =
          XpsProcess(&bufferedIn, bufferedOut.get(), m_jobId, config.get(), m_textLog, &m_progress);
      // A job that stops because of an abort is not a failure: the result stays S_OK, and
      // StartOperation then does not ask the pipeline to shut down.
      if (!ok && !m_progress.abortRequested()) {
        reportQuietly(6, 6, kSource, "Processing of XPS stream failed");
        result = E_FAIL;
      }
      // A failed last flush loses the end of the job: that job failed, whatever the processing said.
      if (!bufferedOut->close() && !m_progress.abortRequested()) {
        reportQuietly(3, 9, kSource, "Failed to flush the job's output; err: %u", bufferedOut->lastError());
        result = E_FAIL;
      }
      // Destroyed here, while the output wrapper and the pipeline writer beneath it are still
      // open.
      bufferedOut.reset();
    } else if (!output.copyFrom(&bufferedIn, 0, config->outputBufferSize()) && !m_progress.abortRequested()) {
      reportQuietly(3, 9, kSource, "Failed to copy opaque stream");
      result = E_FAIL;
    }
    bufferedIn.close();
    input.close();
  } catch (const cmnException&) {
    result = E_FAIL;
  } catch (const std::exception& e) {
    reportQuietly(6, 6, kSource, "Exception - %s", e.what());
    result = E_FAIL;
  }
  // The next filter waits for the end of our output: the writer is closed on every path.
  m_writer->Close();
  return result;
}

// Brackets run() with the done event: reset before, set after, whatever happens in between. No
// exception may cross the COM boundary or skip the set, or ShutdownOperation would wait out its
// full time.
HRESULT xpsFilter::StartOperation() {
  cmnTextLogMakeCurrent(m_textLog);
  m_progress.setMessages({});  // an earlier job's messages are not this one's
  palEventReset(m_done);
  HRESULT result;
  try {
    result = run();
  } catch (...) {
    result = E_FAIL;
  }
  // Set before the control is called, so a ShutdownOperation arriving during those calls finds the
  // operation ended and does not wait.
  palEventSet(m_done);
  if (m_control) {
    if (FAILED(result)) {
      // The job's messages (when it recorded any) go with the failure, for the pipeline's own log.
      const std::string& messages = m_progress.messages();
      // If there are no messages or no memory, info is null and the failure is still reported,
      // only without a description.
      xpsFilterErrorInfo* info = messages.empty() ? nullptr : new (std::nothrow) xpsFilterErrorInfo(messages.c_str());
      m_control->RequestShutdown(result, info);
      // Drops the creator's reference; the object lives on only if the pipeline took one of its
      // own.
      if (info) info->Release();
    }
    // Sent after success and failure alike, and after any shutdown request.
    m_control->FilterFinished();
  }
  return result;
}

// ---- exports ------------------------------------------------------------------------------------

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  constexpr const char* kSource = "DllGetClassObject";
  try {
    if (!(clsid == CLSID_TovrelFilter)) {
      reportQuietly(6, 6, kSource, "Asking for invalid class ID");
      return CLASS_E_CLASSNOTAVAILABLE;
    }
    if (!object) {
      reportQuietly(6, 6, kSource, "Invalid object pointer");
      return E_POINTER;
    }
    auto* filter = new xpsFilter();
    const HRESULT hr = filter->QueryInterface(iid, object);
    // The new filter starts with one reference and a successful QueryInterface adds a second.
    // Releasing the first leaves the caller as sole owner; if the interface was refused, it
    // destroys the filter.
    filter->Release();
    return hr;
  } catch (const cmnException&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    reportQuietly(6, 6, kSource, "Exception - %s", e.what());
    return E_OUTOFMEMORY;
  }
}

extern "C" HRESULT DllCanUnloadNow() { return xpsFilter::liveObjects() != 0 ? S_FALSE : S_OK; }
