// Job logs and the library's one exception type.
//
// Reports name a facility, a code, a severity, the reporting class and method, and a printf-style
// message (format.h). They go to the calling thread's active error log; severity 2 also throws
// cmnException "source: text". The text log is the per-filter record carried in the second
// thread-local slot.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>

#include "foundation/core/format.h"
#include "foundation/core/log_codes.h"
#include "foundation/core/strings.h"

struct palLock;

class cmnException : public std::exception {
 public:
  // Message: source, ": ", then the formatted text.
  template <class... A>
  cmnException(const char* source, const char* format, const A&... args) noexcept {
    const cmnFmtArg list[sizeof...(A) + 1] = {cmnFmtMake(args)..., cmnFmtArg{}};
    build(source, format, list, sizeof...(A));
  }
  cmnException(const cmnException& other) noexcept;
  cmnException& operator=(const cmnException& other) noexcept;
  ~cmnException() override;
  const char* what() const noexcept override;

 private:
  void build(const char* source, const char* format, const cmnFmtArg* args, size_t count) noexcept;
  cmnStringA m_message;
};

// ---- Text log ---------------------------------------------------------------------------------
struct cmnTextLog {
  char* path;         // in the same allocation as the record
  char* jobName;      // own copy or null
  int64_t created;    // seconds since 1970
  uint32_t traceMask;
  palLock* lock;
};

// Folder: HKLM "SOFTWARE\Corvel" value "OutputDir" when present, else `folder`, else "C:\Temp" (Windows
// drive paths map into the temp folder); "//" is appended unless the folder ends in '\' or '/'; then
// `file` (default "palLog.txt"). Makes the new log the calling thread's current text log. Null when
// the record cannot be allocated.
cmnTextLog* cmnTextLogCreate(const char* folder, const char* file, const char* jobName) noexcept;
void cmnTextLogFree(cmnTextLog* log) noexcept;
// Acts on the calling thread's current text log; returns the previous mask, 0 without a log.
uint32_t cmnTextLogSetTraceMask(uint32_t mask) noexcept;
void cmnTextLogMakeCurrent(cmnTextLog* log) noexcept;
cmnTextLog* cmnTextLogCurrent() noexcept;

// The two process-wide thread-local slots (allocated on first use; a library's initialisation may
// allocate them early and free them when it unloads).
void cmnLogSlotsInit() noexcept;
void cmnLogSlotsFree() noexcept;

// ---- Error log --------------------------------------------------------------------------------
struct cmnErrorEvent {
  const char* source;  // static text naming class and method
  int facility;
  int code;
  char* text;  // heap copy, freed with the log
};

class cmnErrorLog {
 public:
  static constexpr size_t kMessageBytes = 2048;

  cmnErrorLog(cmnTextLog* textLog, uint32_t maxEvents);
  cmnErrorLog(const cmnErrorLog&) = delete;
  cmnErrorLog& operator=(const cmnErrorLog&) = delete;
  ~cmnErrorLog();

  // Makes `log` (or none) the calling thread's active error log.
  static void makeActive(cmnErrorLog* log) noexcept;
  static cmnErrorLog* active() noexcept;

  template <class... A>
  void report(int facility, int code, int severity, const char* source, const char* format, const A&... args) {
    const cmnFmtArg list[sizeof...(A) + 1] = {cmnFmtMake(args)..., cmnFmtArg{}};
    reportV(facility, code, severity, source, format, list, sizeof...(A));
  }
  // Reports on the calling thread's active error log; without one throws cmnException
  // "cmnErrorLog::Add: No active log to add event to".
  template <class... A>
  static void Add(int facility, int code, int severity, const char* source, const char* format, const A&... args) {
    const cmnFmtArg list[sizeof...(A) + 1] = {cmnFmtMake(args)..., cmnFmtArg{}};
    AddV(facility, code, severity, source, format, list, sizeof...(A));
  }
  void reportV(int facility, int code, int severity, const char* source, const char* format,
               const cmnFmtArg* args, size_t count);
  static void AddV(int facility, int code, int severity, const char* source, const char* format,
                   const cmnFmtArg* args, size_t count);

  uint32_t count() const noexcept { return static_cast<uint32_t>(m_events.size()); }
  const cmnErrorEvent& event(uint32_t i) const noexcept { return m_events[i]; }
  auto begin() const noexcept { return m_events.begin(); }
  auto end() const noexcept { return m_events.end(); }
  uint32_t maxEvents() const noexcept { return m_max; }
  cmnTextLog* textLog() const noexcept { return m_textLog; }

 private:
  uint32_t m_max;
  cmnTextLog* m_textLog;
  std::deque<cmnErrorEvent> m_events;
};
