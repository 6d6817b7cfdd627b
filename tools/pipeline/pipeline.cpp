// Stand-ins for the print filter pipeline's objects.
#include "tools/pipeline/pipeline.h"

#include "platform/pal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pipeline {

// ---- property bag -------------------------------------------------------------------------------

namespace {
// A copy the caller owns: strings duplicated, objects referenced once more.
void copyVariant(const VARIANT& from, VARIANT* to) {
  *to = from;
  if (from.vt == VT_BSTR) to->bstrVal = SysAllocStringLen(from.bstrVal, SysStringLen(from.bstrVal));
  else if (from.vt == VT_UNKNOWN && from.punkVal) from.punkVal->AddRef();
}
}  // namespace

PropertyBag::~PropertyBag() {
  for (auto& [name, v] : m_values) VariantClear(&v);
}

HRESULT PropertyBag::AddProperty(const char16_t* name, const VARIANT* value) {
  if (!name || !value) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  VARIANT& slot = m_values[name];
  VariantClear(&slot);
  copyVariant(*value, &slot);
  return S_OK;
}

HRESULT PropertyBag::GetProperty(const char16_t* name, VARIANT* value) {
  if (!name || !value) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (auto f = m_failures.find(name); f != m_failures.end()) return f->second;
  auto it = m_values.find(name);
  if (it == m_values.end()) return E_INVALIDARG;
  copyVariant(it->second, value);
  return S_OK;
}

BOOL PropertyBag::DeleteProperty(const char16_t* name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = name ? m_values.find(name) : m_values.end();
  if (it == m_values.end()) return FALSE;
  VariantClear(&it->second);
  m_values.erase(it);
  return TRUE;
}

void PropertyBag::setUInt(const char16_t* name, uint32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  AddProperty(name, &v);
}

void PropertyBag::setHandle(const char16_t* name, void* handle) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UINT_PTR;
  v.uintPtrVal = reinterpret_cast<uintptr_t>(handle);
  AddProperty(name, &v);
}

void PropertyBag::setString(const char16_t* name, const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  AddProperty(name, &v);
  VariantClear(&v);
}

void PropertyBag::setObject(const char16_t* name, IUnknown* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = object;
  AddProperty(name, &v);
}

// ---- read stream --------------------------------------------------------------------------------

namespace {
constexpr uint64_t kHeadBytes = 64 * 1024;  // of a pass-through input, kept for the filter's first looks
}  // namespace

ReadStream* ReadStream::fromMemory(std::string bytes) {
  auto* s = new ReadStream();
  s->m_memory = std::move(bytes);
  s->m_inMemory = true;
  s->m_size = s->m_memory.size();
  s->m_ended = true;
  return s;
}

ReadStream* ReadStream::fromDescriptor(int fd, bool ownsDescriptor) {
  struct stat st {};
  auto* s = new ReadStream();
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    s->m_store = fd;
    s->m_ownsStore = ownsDescriptor;
    s->m_size = uint64_t(st.st_size);
    s->m_ended = true;
    return s;
  }
  s->m_source = fd;
  s->m_ownsSource = ownsDescriptor;
  const char* t = getenv("TMPDIR");
  const std::string folder = (t && *t) ? t : "/tmp";
  s->m_store = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (s->m_store < 0) {  // a file system without unnamed files: a private name, removed at once
    std::string name = folder + "/xpsprint_spool_XXXXXX";
    s->m_store = mkstemp(name.data());
    if (s->m_store >= 0) unlink(name.c_str());
  }
  if (s->m_store < 0) {
    s->Release();
    return nullptr;
  }
  s->m_ownsStore = true;
  return s;
}

ReadStream::~ReadStream() {
  if (m_ownsSource && m_source >= 0) ::close(m_source);
  if (m_ownsStore && m_store >= 0) ::close(m_store);
}

bool ReadStream::fill(uint64_t upTo) {
  char buffer[65536];
  while (!m_ended && m_size < upTo) {
    const ssize_t n = ::read(m_source, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      m_ended = true;
      break;
    }
    if (!keep(buffer, size_t(n))) return false;
    m_size += uint64_t(n);
  }
  return true;
}

bool ReadStream::keep(const char* bytes, size_t n) {
  if (m_streaming < 0) {
    // The first bytes decide: an archive is kept whole, anything else (with the policy on) only its head.
    const bool zip = n >= 4 && std::memcmp(bytes, "PK\x03\x04", 4) == 0;
    m_streaming = m_keepOnlyArchives && !zip ? 1 : 0;
  }
  if (m_streaming == 1) {
    if (m_size < kHeadBytes) m_head.append(bytes, size_t(std::min<uint64_t>(n, kHeadBytes - m_size)));
    return true;
  }
  for (size_t done = 0; done < n;) {
    const ssize_t w = pwrite(m_store, bytes + done, n - done, off_t(m_size + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

bool ReadStream::kept(uint64_t at, void* buffer, size_t n) {
  if (m_inMemory) {
    std::memcpy(buffer, m_memory.data() + at, n);
    return true;
  }
  if (m_streaming == 1) {
    if (at + n > m_head.size()) return false;  // gone: only the head of a pass-through input is kept
    std::memcpy(buffer, m_head.data() + at, n);
    return true;
  }
  for (size_t done = 0; done < n;) {
    const ssize_t r = pread(m_store, static_cast<char*>(buffer) + done, n - done, off_t(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

HRESULT ReadStream::ReadBytes(void* buffer, ULONG count, ULONG* read, BOOL* eof) {
  if (!read || !eof || (count && !buffer)) return E_POINTER;
  *read = 0;
  *eof = FALSE;
  if (m_beforeRead) m_beforeRead();
  if (m_position >= m_failAt) return m_failHr;
  ULONG want = count;
  if (m_chunk && want > m_chunk) want = m_chunk;
  constexpr HRESULT kReadFault = HRESULT_FROM_WIN32(30);  // ERROR_READ_FAULT
  if (m_source >= 0 && !m_ended && m_position == m_size && want > 0) {
    // Fresh bytes: straight from the pipe into the caller's buffer, and kept behind it.
    ssize_t n;
    do {
      n = ::read(m_source, buffer, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return kReadFault;
    if (n == 0) m_ended = true;
    if (n > 0 && !keep(static_cast<const char*>(buffer), size_t(n))) return kReadFault;
    m_size += uint64_t(n);
    m_position += uint64_t(n);
    m_delivered += uint64_t(n);
    *read = ULONG(n);
    *eof = m_ended ? TRUE : FALSE;
    return S_OK;
  }
  if (!fill(m_position + want)) return kReadFault;
  const uint64_t have = m_size > m_position ? m_size - m_position : 0;
  const ULONG n = ULONG(have < want ? have : want);
  if (n && !kept(m_position, buffer, n)) return kReadFault;
  m_position += n;
  m_delivered += n;
  *read = n;
  *eof = m_ended && m_position >= m_size ? TRUE : FALSE;
  return S_OK;
}

HRESULT ReadStream::Seek(LONGLONG offset, DWORD origin, ULONGLONG* position) {
  int64_t target;
  if (origin == 0) {
    target = offset;
  } else if (origin == 1) {
    target = int64_t(m_position) + offset;
  } else if (origin == 2) {
    if (!fill(UINT64_MAX)) return E_FAIL;
    target = int64_t(m_size) + offset;
  } else {
    return E_INVALIDARG;
  }
  if (target < 0) return E_INVALIDARG;
  if (m_streaming == 1 && uint64_t(target) < m_size && m_size > m_head.size()) return E_FAIL;
  if (uint64_t(target) > m_size && !fill(uint64_t(target))) return E_FAIL;
  if (uint64_t(target) > m_size) return E_INVALIDARG;
  m_position = uint64_t(target);
  if (position) *position = m_position;
  return S_OK;
}

// ---- write stream -------------------------------------------------------------------------------

WriteStream* WriteStream::toMemory() { return new WriteStream(); }

WriteStream* WriteStream::toDescriptor(int fd, bool ownsDescriptor) {
  auto* s = new WriteStream();
  s->m_fd = fd;
  s->m_ownsFd = ownsDescriptor;
  return s;
}

WriteStream::~WriteStream() {
  if (m_ownsFd && m_fd >= 0) ::close(m_fd);
}

HRESULT WriteStream::WriteBytes(const void* buffer, ULONG count, ULONG* written) {
  if (!written || (count && !buffer)) return E_POINTER;
  *written = 0;
  if (m_written + count > m_failAt) return m_failHr;
  if (m_fd < 0) {
    m_bytes.append(static_cast<const char*>(buffer), count);
  } else {
    const char* p = static_cast<const char*>(buffer);
    size_t left = count;
    while (left) {
      const ssize_t n = ::write(m_fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        m_ioFailed = true;
        return HRESULT_FROM_WIN32(29)  /* ERROR_WRITE_FAULT */;
      }
      p += n;
      left -= size_t(n);
    }
  }
  m_written += count;
  *written = count;
  return S_OK;
}

void WriteStream::Close() { ++m_closes; }

// ---- communicator, manager control, progress ----------------------------------------------------

Communicator::Communicator(ReadStream* reader, WriteStream* writer) : m_reader(reader), m_writer(writer) {
  m_reader->AddRef();
  m_writer->AddRef();
}

Communicator::~Communicator() {
  m_reader->Release();
  m_writer->Release();
}

HRESULT Communicator::RequestReader(void** reader) {
  if (!reader) return E_POINTER;
  if (FAILED(m_readerHr)) return m_readerHr;
  m_reader->AddRef();
  *reader = static_cast<IPrintReadStream*>(m_reader);
  return S_OK;
}

HRESULT Communicator::RequestWriter(void** writer) {
  if (!writer) return E_POINTER;
  if (FAILED(m_writerHr)) return m_writerHr;
  m_writer->AddRef();
  *writer = static_cast<IPrintWriteStream*>(m_writer);
  return S_OK;
}

HRESULT ManagerControl::RequestShutdown(HRESULT reason, IImgErrorInfo* info) {
  char text[48];
  std::snprintf(text, sizeof text, "RequestShutdown 0x%08X", uint32_t(reason));
  std::string described;
  BSTR description = nullptr;
  if (info && SUCCEEDED(info->GetDescription(&description)) && description) {
    const UINT units = SysStringLen(description);
    std::string utf8(size_t(units) * 3 + 1, '\0');
    const size_t n = palUtf16ToUtf8(description, units, utf8.data(), utf8.size());
    if (n != size_t(-1)) described.assign(utf8.data(), n);
    SysFreeString(description);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.emplace_back(text);
  m_reason = described;
  return S_OK;
}

std::string ManagerControl::reason() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_reason;
}

HRESULT ManagerControl::FilterFinished() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.emplace_back("FilterFinished");
  return S_OK;
}

std::vector<std::string> ManagerControl::calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

HRESULT ProgressReport::ReportProgress(EXpsJobConsumption update) {
  if (update == XpsJob_FixedPageAdded) ++m_pages;
  return S_OK;
}

}  // namespace pipeline
