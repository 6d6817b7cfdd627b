// The library's face to the print filter pipeline: the filter object handed out by DllGetClassObject,
// and the two wrappers that turn the pipeline's read and write streams into cmnStreams.
//
// One filter serves one job: the pipeline creates it, calls InitializeFilter, then StartOperation once;
// ShutdownOperation may come from another thread at any time, sets the job's abort bit and waits (at
// most 10 s) for StartOperation to end.
#pragma once

#include <string>
#include <utility>

#include <atomic>
#include <cstdint>

#include "foundation/core/error_log.h"
#include "foundation/stream/stream.h"
#include "platform/pal.h"
#include "platform/pal_com.h"

class cfgBase;

// The filter's class identifier, registered with the driver.
extern const CLSID CLSID_TovrelFilter;

// Progress of a pipeline job: each notice (a page done) goes to the pipeline's progress report when
// it gave one; bit 0 of the flag word is the abort bit.
class cmnProgressPipeline : public cmnProgress {
 public:
  void progress(uint32_t value) noexcept override;
  void setReport(IPrintPipelineProgressReport* report) noexcept { m_report = report; }  // not owned
  // The messages the job's error log recorded, one a line, set at the job's end.
  void setMessages(std::string messages) noexcept { m_messages = std::move(messages); }
  const std::string& messages() const noexcept { return m_messages; }

 private:
  IPrintPipelineProgressReport* m_report = nullptr;
  std::string m_messages;
};

// The pipeline's spooled input as a cmnStream: reads in order, remembers how far it has read (the
// high-water mark), seeks back through the pipeline's Seek and forward by reading and discarding.
// Re-readable, never random access; peek and write are not offered.
class xpsFilterReadStream : public cmnStream {
 public:
  xpsFilterReadStream(IPrintReadStream* reader, const cmnProgress* progress) noexcept;

  bool peek(void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  bool read(void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  int64_t seek(int64_t offset, uint32_t origin) noexcept override;
  bool write(const void* buffer, uint32_t count, uint32_t& moved) noexcept override;

  uint64_t highWater() const noexcept { return m_highWater; }

  // Seek target meaning "to the end of the input".
  static constexpr uint64_t kToEnd = 0x7FFFFFFFFFFFFFFFull;

 private:
  bool aborted() noexcept;
  // Forward over data not yet read: from the high-water mark to `target`, reading and discarding.
  bool skipTo(uint64_t target) noexcept;

  const cmnProgress* m_progress;
  uint64_t m_highWater = 0;
  IPrintReadStream* m_reader;
};

// The pipeline's output as a cmnStream: writes in order; close closes the pipeline writer.
class xpsFilterWriteStream : public cmnStream {
 public:
  explicit xpsFilterWriteStream(IPrintWriteStream* writer) noexcept;

  bool close() noexcept override;
  bool peek(void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  bool read(void* buffer, uint32_t count, uint32_t& moved) noexcept override;
  // Not offered: error 4 and the failure position (all ones), never a position that looks valid.
  int64_t seek(int64_t offset, uint32_t origin) noexcept override;
  bool write(const void* buffer, uint32_t count, uint32_t& moved) noexcept override;

 private:
  IPrintWriteStream* m_writer;
};

class xpsFilter final : public IPrintPipelineFilter {
 public:
  // Throws cmnException when the end-of-operation event cannot be made.
  xpsFilter();
  xpsFilter(const xpsFilter&) = delete;
  xpsFilter& operator=(const xpsFilter&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                           IPrintPipelineManagerControl* control) override;
  HRESULT ShutdownOperation(ULONG reason) override;
  HRESULT StartOperation() override;

  // Live filter objects of the process (DllCanUnloadNow).
  static int32_t liveObjects() noexcept;

  // The capture file name a "DebugCapture" value gives for a job: the value itself, or, when it holds
  // '%', the value as a format of exactly one integer conversion (%d, %u, %0Nd, %Nd; "%%" is a
  // percent sign) receiving the job id. False (nothing captured) for any other format or a name that
  // does not fit in `units`.
  static bool captureName(const char16_t* value, uint32_t jobId, char16_t* out, size_t units) noexcept;

 private:
  ~xpsFilter();
  HRESULT run();
  void sourceCapture(cmnStream* source) noexcept;

  std::atomic<int32_t> m_refs{1};
  cmnTextLog* m_textLog = nullptr;
  IPrintReadStream* m_reader = nullptr;
  IPrintWriteStream* m_writer = nullptr;
  IPrintPipelineManagerControl* m_control = nullptr;
  IPrintPipelinePropertyBag* m_bag = nullptr;
  IPrintPipelineProgressReport* m_report = nullptr;
  cmnProgressPipeline m_progress;
  HANDLE m_printer = nullptr;
  uint32_t m_jobId = 0;
  HANDLE m_userToken = nullptr;
  char16_t* m_printerName = nullptr;
  palEvent* m_done = nullptr;
};

// The library's exports to the pipeline.
extern "C" {
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT DllCanUnloadNow();
}

// The module handle the library was loaded as (its resources: the error page, the built-in profiles);
// null until the library's load-time entry ran (tests linking the filter statically keep null).
HMODULE xpsFilterModule() noexcept;
void xpsFilterSetModule(HMODULE module) noexcept;
