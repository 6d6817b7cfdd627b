// Base services: memory, thread-local storage, locks, events, threads, files, file mapping, Base64,
// processor count, physical memory, temp folder, GUIDs and the calling thread's last error.
// Functions that can fail return a Win32 error number (0 for success), also left in the calling
// thread's last error (GetLastError), and hand results through out-parameters; none throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32_types.h"

// ---- Memory ---------------------------------------------------------------------------------
void* palAlloc(size_t size) noexcept;
void palFree(void* block) noexcept;
void* palCalloc(size_t size) noexcept;
void* palRealloc(void* block, size_t size) noexcept;
// Block aligned to 2^max(k, 2) bytes, preceded by a 32-bit word holding its distance from the start
// of the underlying allocation.
void* palAllocAligned(size_t size, uint32_t log2Alignment) noexcept;
void palFreeAligned(void* block) noexcept;

// ---- Last error of the calling thread --------------------------------------------------------
DWORD GetLastError() noexcept;
void SetLastError(DWORD error) noexcept;
// Win32 error number for a POSIX errno value.
DWORD palErrorFromErrno(int err) noexcept;

// ---- Thread-local storage --------------------------------------------------------------------
DWORD palTlsAlloc(DWORD* index) noexcept;
DWORD palTlsFree(DWORD index) noexcept;
DWORD palTlsSet(DWORD index, void* value) noexcept;
void* palTlsGet(DWORD index) noexcept;

// ---- Critical sections (recursive locks) ----------------------------------------------------
struct palLock;
DWORD palLockCreate(palLock** lock) noexcept;
DWORD palLockEnter(palLock* lock) noexcept;  // 0, or ERROR_POSSIBLE_DEADLOCK
void palLockLeave(palLock* lock) noexcept;
void palLockFree(palLock* lock) noexcept;  // null ignored

// ---- Events ----------------------------------------------------------------------------------
struct palEvent;
DWORD palEventCreate(bool manualReset, bool initiallySignalled, palEvent** event) noexcept;
DWORD palEventSet(palEvent* event) noexcept;
DWORD palEventReset(palEvent* event) noexcept;
// WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT after `milliseconds` (INFINITE waits forever),
// WAIT_FAILED for a null event. An auto-reset event is reset by the wait that sees it.
DWORD palEventWait(palEvent* event, DWORD milliseconds) noexcept;
void palEventClose(palEvent* event) noexcept;  // null ignored
// WaitForMultipleObjects for one of several events: WAIT_OBJECT_0 + the index of the first signalled
// one (an auto-reset event is reset by the wait), WAIT_TIMEOUT, or WAIT_FAILED (a null event, no events
// or more than PAL_MAXIMUM_WAIT_OBJECTS).
constexpr DWORD PAL_MAXIMUM_WAIT_OBJECTS = 64;
DWORD palEventWaitAny(DWORD count, palEvent* const* events, DWORD milliseconds) noexcept;
// SignalObjectAndWait: sets `signal`, then waits on `wait` (or for `thread` to end).
struct palThread;
DWORD palEventSignalAndWait(palEvent* signal, palEvent* wait, DWORD milliseconds) noexcept;
DWORD palEventSignalAndWaitThread(palEvent* signal, palThread* thread, DWORD milliseconds) noexcept;

// ---- Threads ---------------------------------------------------------------------------------
struct palThread;
typedef DWORD (*palThreadProc)(void* argument);
DWORD palThreadCreate(palThreadProc proc, void* argument, palThread** thread) noexcept;
// CREATE_SUSPENDED: the thread runs its procedure only after palThreadResume; closed before that, it
// never runs it.
constexpr DWORD PAL_THREAD_SUSPENDED = 0x4;
DWORD palThreadCreateEx(palThreadProc proc, void* argument, DWORD flags, palThread** thread) noexcept;
DWORD palThreadResume(palThread* thread) noexcept;
// GetExitCodeThread: the thread's result, or PAL_STILL_ACTIVE while it runs.
constexpr DWORD PAL_STILL_ACTIVE = 259;
DWORD palThreadExitCode(palThread* thread, DWORD* exitCode) noexcept;
// WAIT_OBJECT_0 when the thread has ended (its result in *exitCode when given), WAIT_TIMEOUT.
DWORD palThreadWait(palThread* thread, DWORD milliseconds, DWORD* exitCode) noexcept;
// Waits for the thread to end, then frees it. Null ignored.
void palThreadClose(palThread* thread) noexcept;
DWORD palThreadCurrentId() noexcept;
void palSleep(DWORD milliseconds) noexcept;

// ---- Files -----------------------------------------------------------------------------------
// Portable open flags.
constexpr DWORD PAL_OPEN_READ = 0x1;
constexpr DWORD PAL_OPEN_WRITE = 0x2;
constexpr DWORD PAL_OPEN_CREATION_MASK = 0x70;
constexpr DWORD PAL_OPEN_EXISTING = 0x00;
constexpr DWORD PAL_OPEN_ALWAYS = 0x10;
constexpr DWORD PAL_OPEN_TRUNCATE_EXISTING = 0x20;
constexpr DWORD PAL_OPEN_CREATE_ALWAYS = 0x30;
constexpr DWORD PAL_OPEN_CREATE_NEW = 0x50;
constexpr DWORD PAL_OPEN_APPEND = 0x100;
constexpr DWORD PAL_OPEN_TEMPORARY = 0x200;  // deleted on close
constexpr DWORD PAL_OPEN_PRIVATE = 0x400;    // never through a symbolic link; new files get mode 0600

// On failure *handle is INVALID_HANDLE_VALUE.
DWORD palFileOpenA(const char* name, DWORD flags, HANDLE* handle) noexcept;
DWORD palFileOpenW(const char16_t* name, DWORD flags, HANDLE* handle) noexcept;
DWORD palHandleClose(HANDLE handle) noexcept;
DWORD palFileSeek(HANDLE handle, int64_t distance, DWORD method, uint64_t* position) noexcept;
DWORD palFileWrite(HANDLE handle, const void* buffer, DWORD size, DWORD* written) noexcept;
DWORD readFileHandle(HANDLE handle, void* buffer, DWORD size, DWORD* read) noexcept;
DWORD palFileSize(HANDLE handle, uint64_t* size) noexcept;
DWORD palFileFlush(HANDLE handle) noexcept;
DWORD palFileDeleteA(const char* name) noexcept;
DWORD palFileDeleteW(const char16_t* name) noexcept;
// Renames `from` to `to`, replacing an existing `to`.
DWORD palFileMoveW(const char16_t* from, const char16_t* to) noexcept;
// True when a file or folder of that name exists.
bool palFileExistsW(const char16_t* name) noexcept;

// ---- File mapping ----------------------------------------------------------------------------
struct palFileMap {
  HANDLE file;
  HANDLE mapping;
  void* view;
  uint64_t size;
};
// size 0 maps the whole file. The append flag is refused with ERROR_INVALID_PARAMETER.
DWORD palFileMapOpen(const char* name, DWORD flags, uint64_t size, palFileMap** map) noexcept;
DWORD palFileMapOpen(const char* name, DWORD flags, DWORD sizeLow, DWORD sizeHigh, palFileMap** map) noexcept;
void palFileMapClose(palFileMap* map) noexcept;  // null ignored

// ---- Base64 ----------------------------------------------------------------------------------
extern const char16_t palBase64Alphabet[65];       // RFC 4648 standard alphabet
extern const uint8_t palBase64DecodeTable[128];     // its decoding table (0 for non-alphabet units)
size_t palBase64EncodedSize(size_t count) noexcept;
// Writes 4 * ceil(count / 3) units (no terminator); returns that number.
size_t palBase64EncodeW(const char16_t* alphabet, const void* bytes, size_t count, char16_t* out) noexcept;
// Decodes complete groups of 4 units; returns the number of bytes written (at most 3 * (length / 4)).
size_t palBase64DecodeW(const uint8_t* table, const char16_t* text, size_t length, void* out) noexcept;

// ---- System information ----------------------------------------------------------------------
DWORD palCpuCount() noexcept;

// GetLogicalProcessorInformation: one PAL_RELATION_PROCESSOR_CORE record per physical core (distinct
// package and core numbers of the processor topology), its mask holding the core's logical processors.
// A buffer too small (or null) fails with ERROR_INSUFFICIENT_BUFFER and *length set to the bytes needed;
// an unreadable topology fails with the file error. FALSE on failure, the error in GetLastError.
constexpr DWORD PAL_RELATION_PROCESSOR_CORE = 0, PAL_RELATION_NUMA_NODE = 1, PAL_RELATION_CACHE = 2,
                PAL_RELATION_PROCESSOR_PACKAGE = 3;
struct SYSTEM_LOGICAL_PROCESSOR_INFORMATION {
  uintptr_t ProcessorMask;
  DWORD Relationship;
  union {
    struct {
      uint8_t Flags;
    } ProcessorCore;
    struct {
      DWORD NodeNumber;
    } NumaNode;
    uint64_t Reserved[2];
  };
};
BOOL palGetLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer, DWORD* length) noexcept;
// The folder the topology is read from, laid out as /sys/devices/system/cpu (cpuN/topology/
// physical_package_id and core_id); null restores that folder. Tests point it at made-up machines.
void palCpuTopologySetRoot(const char* folder) noexcept;

struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
  ULONGLONG ullTotalPageFile;
  ULONGLONG ullAvailPageFile;
  ULONGLONG ullTotalVirtual;
  ULONGLONG ullAvailVirtual;
  ULONGLONG ullAvailExtendedVirtual;
};
// Fills the record from the system, or from the override below. dwLength must be set by the caller.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) noexcept;
// Tests set the physical memory the library sees (total and available bytes); 0, 0 restores the
// system's figures. The environment variable TOVREL_PHYSICAL_MEMORY (bytes) sets both at start-up.
void palSetPhysicalMemory(uint64_t totalBytes, uint64_t availableBytes) noexcept;

// ---- Temp folder and path mapping ------------------------------------------------------------
// The temp folder with a trailing '/' ($TMPDIR, else /tmp). Returns the length in units without the
// terminator; when the buffer is too small, the needed length including the terminator, and writes
// nothing.
DWORD palTempPathW(DWORD units, char16_t* buffer) noexcept;
DWORD palTempPathA(DWORD bytes, char* buffer) noexcept;
// A Windows drive path ("C:\Temp\x.txt", "c:/temp") is mapped into the temp folder ("/tmp/x.txt");
// '\' becomes '/'. Other paths are returned with '\' turned into '/'. The result is written
// terminated; returns false when it does not fit.
bool palMapPathA(const char* path, char* out, size_t bytes) noexcept;
bool palMapPathW(const char16_t* path, char16_t* out, size_t units) noexcept;

// ---- GUIDs -----------------------------------------------------------------------------------
// A random (version 4) GUID from the system's random source.
HRESULT CoCreateGuid(GUID* guid) noexcept;

// ---- UTF-16 / UTF-8 helpers for the platform layers ---------------------------------------
// Converts to UTF-8 (3 bytes per unit at most, unpaired surrogates become U+FFFD). Writes a terminator;
// returns the byte count without it, or (size_t)-1 when the buffer is too small.
size_t palUtf16ToUtf8(const char16_t* text, size_t units, char* out, size_t bytes) noexcept;
// Converts UTF-8 to UTF-16 (invalid bytes become U+FFFD). Writes a terminator; returns the unit count
// without it, or (size_t)-1 when the buffer is too small.
size_t palUtf8ToUtf16(const char* text, size_t bytes, char16_t* out, size_t units) noexcept;
size_t palWcsLen(const char16_t* text) noexcept;
// The code point at text[i] of n units, a surrogate pair taken together; i moves past it. An unpaired
// surrogate is answered as itself (callers write U+FFFD for it).
inline uint32_t palUtf16Next(const char16_t* text, size_t n, size_t& i) noexcept {
  uint32_t c = text[i++];
  if (c >= 0xD800 && c < 0xDC00 && i < n && text[i] >= 0xDC00 && text[i] < 0xE000)
    c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
  return c;
}
// Writes one code point (at most 0x10FFFF, not a surrogate) as UTF-8; returns its 1 to 4 bytes.
inline size_t palCodePointToUtf8(uint32_t cp, unsigned char out[4]) noexcept {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}
