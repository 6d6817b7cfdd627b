// Stand-ins for the print filter pipeline's objects: a property bag, read and write streams over files
// or memory, a communicator that hands them out, a manager control that records its calls, and a
// progress report. The print pipeline host and the filter tests use them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pal_com.h"

namespace pipeline {

// Reference counting shared by the stand-ins: they live on the heap, the last Release deletes them.
template <class Interface>
class Counted : public Interface {
 public:
  ULONG AddRef() override { return ULONG(++m_refs); }
  ULONG Release() override {
    const int32_t n = --m_refs;
    if (n == 0) delete this;
    return n < 0 ? 0 : ULONG(n);
  }
  int32_t refs() const { return m_refs.load(); }

 protected:
  virtual ~Counted() = default;
  HRESULT answer(REFIID iid, const IID& own, void** object) {
    if (!object) return E_POINTER;
    if (iid == own || iid == IID_IUnknown) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 private:
  std::atomic<int32_t> m_refs{1};
};

class PropertyBag final : public Counted<IPrintPipelinePropertyBag> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override { return answer(iid, IID_IPrintPipelinePropertyBag, object); }
  HRESULT AddProperty(const char16_t* name, const VARIANT* value) override;
  HRESULT GetProperty(const char16_t* name, VARIANT* value) override;
  BOOL DeleteProperty(const char16_t* name) override;

  void setUInt(const char16_t* name, uint32_t value);
  void setHandle(const char16_t* name, void* handle);
  void setString(const char16_t* name, const char16_t* text);
  void setObject(const char16_t* name, IUnknown* object);
  // GetProperty of this name answers `hr` (tests of the filter's failure paths).
  void failOn(const char16_t* name, HRESULT hr) { m_failures[name] = hr; }

 private:
  ~PropertyBag() override;
  std::mutex m_mutex;
  std::map<std::u16string, VARIANT> m_values;
  std::map<std::u16string, HRESULT> m_failures;
};

// The input: bytes read in chunks of at most `chunk` (0: as asked), from a file descriptor or from
// memory. Seek may go anywhere in the input, as the spooler's stream may: a regular file is read in
// place; a pipe's bytes are kept, as they arrive, in an unnamed temporary file (the spool file), so
// memory stays small whatever the job's size. A waiter, when set, is called before every read (slow
// feeds).
class ReadStream final : public Counted<IPrintReadStream> {
 public:
  static ReadStream* fromMemory(std::string bytes);
  // Null when the descriptor is a pipe and no temporary file can be made for its bytes.
  static ReadStream* fromDescriptor(int fd, bool ownsDescriptor);

  HRESULT QueryInterface(REFIID iid, void** object) override { return answer(iid, IID_IPrintReadStream, object); }
  HRESULT Seek(LONGLONG offset, DWORD origin, ULONGLONG* position) override;
  HRESULT ReadBytes(void* buffer, ULONG count, ULONG* read, BOOL* eof) override;

  void setChunk(uint32_t chunk) { m_chunk = chunk; }
  // A piped input that does not start as a ZIP archive is copied by the filter in one pass: with this
  // set, such an input is not kept beyond its first 64 KiB (seeks back past them fail), so a large
  // pass-through job costs no temporary file. A ZIP archive is always kept whole.
  void setKeepOnlyArchives(bool on) { m_keepOnlyArchives = on; }
  void setBeforeRead(std::function<void()> f) { m_beforeRead = std::move(f); }
  // The read at byte offset `at` or later fails with `hr`.
  void failAt(uint64_t at, HRESULT hr) { m_failAt = at, m_failHr = hr; }
  uint64_t bytesRead() const { return m_delivered; }

 private:
  ReadStream() = default;
  ~ReadStream() override;
  // Reads the pipe until `upTo` bytes are kept or it ends.
  bool fill(uint64_t upTo);
  // Copies kept bytes [at, at + n) into the buffer.
  bool kept(uint64_t at, void* buffer, size_t n);
  // Keeps bytes that just arrived from the pipe (at offset m_size).
  bool keep(const char* bytes, size_t n);

  int m_source = -1;        // the pipe still being read, or -1
  bool m_ownsSource = false;
  int m_store = -1;         // the regular input file, or the pipe's temporary file
  bool m_ownsStore = false;
  std::string m_memory;     // fromMemory: the whole input
  bool m_inMemory = false;
  bool m_keepOnlyArchives = false;
  int m_streaming = -1;     // -1 not decided yet, 0 every byte kept, 1 only the head kept
  std::string m_head;       // streaming: the first bytes, kept in memory
  bool m_ended = false;
  uint64_t m_size = 0;      // bytes kept so far (the whole input once ended)
  uint64_t m_position = 0;  // next byte handed out
  uint64_t m_delivered = 0;
  uint32_t m_chunk = 0;
  uint64_t m_failAt = UINT64_MAX;
  HRESULT m_failHr = S_OK;
  std::function<void()> m_beforeRead;
};

// The output: to a file descriptor or into memory; a chosen write may fail; Close is recorded.
class WriteStream final : public Counted<IPrintWriteStream> {
 public:
  static WriteStream* toMemory();
  static WriteStream* toDescriptor(int fd, bool ownsDescriptor);

  HRESULT QueryInterface(REFIID iid, void** object) override { return answer(iid, IID_IPrintWriteStream, object); }
  HRESULT WriteBytes(const void* buffer, ULONG count, ULONG* written) override;
  void Close() override;

  // The write at byte offset `at` or later fails with `hr`.
  void failAt(uint64_t at, HRESULT hr) { m_failAt = at, m_failHr = hr; }
  const std::string& bytes() const { return m_bytes; }
  uint64_t written() const { return m_written; }
  int closes() const { return m_closes; }
  bool writeFailed() const { return m_ioFailed; }

 private:
  WriteStream() = default;
  ~WriteStream() override;
  int m_fd = -1;
  bool m_ownsFd = false;
  bool m_ioFailed = false;
  std::string m_bytes;
  uint64_t m_written = 0;
  int m_closes = 0;
  uint64_t m_failAt = UINT64_MAX;
  HRESULT m_failHr = S_OK;
};

class Communicator final : public Counted<IInterFilterCommunicator> {
 public:
  Communicator(ReadStream* reader, WriteStream* writer);  // takes a reference of each
  HRESULT QueryInterface(REFIID iid, void** object) override { return answer(iid, IID_IInterFilterCommunicator, object); }
  HRESULT RequestReader(void** reader) override;
  HRESULT RequestWriter(void** writer) override;
  void failReader(HRESULT hr) { m_readerHr = hr; }
  void failWriter(HRESULT hr) { m_writerHr = hr; }

 private:
  ~Communicator() override;
  ReadStream* m_reader;
  WriteStream* m_writer;
  HRESULT m_readerHr = S_OK, m_writerHr = S_OK;
};

// Records RequestShutdown and FilterFinished, in order ("RequestShutdown 0x80004005", "FilterFinished").
class ManagerControl final : public Counted<IPrintPipelineManagerControl> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return answer(iid, IID_IPrintPipelineManagerControl, object);
  }
  HRESULT RequestShutdown(HRESULT reason, IImgErrorInfo* info) override;
  HRESULT FilterFinished() override;
  std::vector<std::string> calls() const;
  // The description the filter gave with its shutdown request (UTF-8), empty without one.
  std::string reason() const;

 private:
  ~ManagerControl() override = default;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::string m_reason;
};

// Counts the progress notices the filter makes.
class ProgressReport final : public Counted<IPrintPipelineProgressReport> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return answer(iid, IID_IPrintPipelineProgressReport, object);
  }
  HRESULT ReportProgress(EXpsJobConsumption update) override;
  uint32_t pages() const { return m_pages.load(); }

 private:
  ~ProgressReport() override = default;
  std::atomic<uint32_t> m_pages{0};
};

}  // namespace pipeline
