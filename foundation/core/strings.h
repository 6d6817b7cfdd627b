// Growable UTF-16 and narrow text buffers, raw growable buffers and wide-string helpers.
// Allocation failures throw cmnException (error_log.h), except cmnBuffer::grow, which answers false.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/core/format.h"

class cmnBlockCache;

// UTF-16 text buffer. The text is not kept NUL-terminated; c_str writes a terminator past the cursor.
class cmnString {
 public:
  explicit cmnString(size_t capacity = 0);
  cmnString(const cmnString& other);
  cmnString(cmnString&& other) noexcept;
  // From a terminated string of length n: capacity n + 1, and the terminator counts in the length.
  explicit cmnString(const char16_t* terminated);
  cmnString& operator=(const cmnString& other);
  cmnString& operator=(cmnString&& other) noexcept;
  ~cmnString();

  void _grow(size_t n);  // capacity += n
  void appendChar(char16_t unit);
  void appendRepeat(char16_t unit, size_t n);
  void appendN(const char16_t* units, size_t n);
  void append(const char16_t* terminated);          // without the terminator
  void appendTerminated(const char16_t* terminated);  // keeps one terminator at the end, counted
  void appendInt(int value);
  void appendFloat(float value);
  template <class... A>
  void appendFormat(const char16_t* format, const A&... args) {
    const cmnFmtArg list[sizeof...(A) + 1] = {cmnFmtMake(args)..., cmnFmtArg{}};
    appendFormatV(format, list, sizeof...(A));
  }
  void appendFormatV(const char16_t* format, const cmnFmtArg* args, size_t count);
  const char16_t* c_str();  // writes a 0 unit at the cursor without advancing it

  char16_t* data() noexcept { return m_begin; }
  const char16_t* data() const noexcept { return m_begin; }
  size_t length() const noexcept { return static_cast<size_t>(m_cursor - m_begin); }
  size_t capacity() const noexcept { return m_capacity; }
  size_t allocated() const noexcept { return m_allocated; }
  size_t available() const noexcept { return m_capacity - length(); }
  bool empty() const noexcept { return m_cursor == m_begin; }
  void clear() noexcept { m_cursor = m_begin; }
  char16_t operator[](size_t i) const noexcept { return m_begin[i]; }

 private:
  void ensure(size_t n, size_t minGrowth);
  char16_t* m_begin = nullptr;
  char16_t* m_cursor = nullptr;
  size_t m_capacity = 0;
  // Units held. Growth keeps its fixed steps in the capacity, while the storage beneath grows at least
  // geometrically, so appending a long text copies it a bounded number of times.
  size_t m_allocated = 0;
};

// Narrow (UTF-8) text buffer; also the message store of cmnException.
class cmnStringA {
 public:
  explicit cmnStringA(size_t capacity = 0);
  cmnStringA(const cmnStringA& other);
  cmnStringA(cmnStringA&& other) noexcept;
  explicit cmnStringA(const char* terminated);
  // From a terminated wide string, keeping the low byte of each unit, terminator included.
  explicit cmnStringA(const char16_t* terminated);
  cmnStringA& operator=(const cmnStringA& other);
  cmnStringA& operator=(cmnStringA&& other) noexcept;
  ~cmnStringA();

  void _grow(size_t n);
  // Non-throwing reservation of n free bytes (used where a throw is not allowed).
  bool reserveNoThrow(size_t n) noexcept;
  void appendChar(char c);
  void appendRepeat(char c, size_t n);
  void appendN(const char* bytes, size_t n);
  void append(const char* terminated);
  void appendTerminated(const char* terminated);
  void appendInt(int value);
  void appendFloat(float value);
  void appendWide(const char16_t* terminated);  // as UTF-8
  template <class... A>
  void appendFormat(const char* format, const A&... args) {
    const cmnFmtArg list[sizeof...(A) + 1] = {cmnFmtMake(args)..., cmnFmtArg{}};
    appendFormatV(format, list, sizeof...(A));
  }
  void appendFormatV(const char* format, const cmnFmtArg* args, size_t count);
  size_t chop(size_t n) noexcept;  // removes min(n, length) bytes from the end; returns the count
  const char* c_str();

  char* data() noexcept { return m_begin; }
  const char* data() const noexcept { return m_begin; }
  size_t length() const noexcept { return static_cast<size_t>(m_cursor - m_begin); }
  size_t capacity() const noexcept { return m_capacity; }
  size_t available() const noexcept { return m_capacity - length(); }
  bool empty() const noexcept { return m_cursor == m_begin; }
  void clear() noexcept { m_cursor = m_begin; }
  char operator[](size_t i) const noexcept { return m_begin[i]; }

 private:
  friend class cmnException;
  void ensure(size_t n, size_t minGrowth);
  char* m_begin = nullptr;
  char* m_cursor = nullptr;
  size_t m_capacity = 0;
};

// Raw growable buffer of unsigned char or char16_t elements.
template <class T>
class cmnBuffer {
 public:
  explicit cmnBuffer(size_t capacity);
  // The block comes from the cache when it keeps one of that size and goes back to it at destruction
  // (borrowed: the cache outlives the buffer; null behaves as the plain constructor).
  cmnBuffer(size_t capacity, cmnBlockCache* cache);
  cmnBuffer(const cmnBuffer&) = delete;
  cmnBuffer& operator=(const cmnBuffer&) = delete;
  ~cmnBuffer();
  bool grow(size_t n) noexcept;  // capacity += n; false when the reallocation fails

  T* begin() noexcept { return m_begin; }
  T* cursor() noexcept { return m_cursor; }
  const T* begin() const noexcept { return m_begin; }
  const T* cursor() const noexcept { return m_cursor; }
  size_t length() const noexcept { return static_cast<size_t>(m_cursor - m_begin); }
  size_t capacity() const noexcept { return m_capacity; }
  size_t available() const noexcept { return m_capacity - length(); }
  void setLength(size_t n) noexcept { m_cursor = m_begin + (n <= m_capacity ? n : m_capacity); }
  void clear() noexcept { m_cursor = m_begin; }

  T* m_begin = nullptr;
  T* m_cursor = nullptr;
  size_t m_capacity = 0;
  uint32_t m_reserved = 0;
  // Elements held: grow keeps the capacity it is asked for, the storage beneath grows geometrically.
  size_t m_allocated = 0;
  cmnBlockCache* m_cache = nullptr;
};
extern template class cmnBuffer<unsigned char>;
extern template class cmnBuffer<char16_t>;

// Heap copy (palAlloc; free with palFree) with terminator, or null for null input or no memory.
char16_t* cmnWcsDup(const char16_t* text) noexcept;

// Wide-string helpers shared by hashes and case-insensitive matches, so both use one case rule:
// below 256 only ASCII letters fold; above, the simple lower-case mapping of the Latin, Greek,
// Cyrillic, Armenian and full-width letters.
char16_t cmnToLowerW(char16_t c) noexcept;
char16_t cmnToUpperW(char16_t c) noexcept;
size_t cmnWcsLen(const char16_t* s) noexcept;  // 0 for null
int cmnWcsCmp(const char16_t* a, const char16_t* b) noexcept;
int cmnWcsICmp(const char16_t* a, const char16_t* b) noexcept;
int cmnWcsNICmp(const char16_t* a, const char16_t* b, size_t n) noexcept;
// Copies the first n units as bytes into out (room for n) while they fit a byte; answers how many were
// copied, n when all were. Names are narrowed eight units a step.
size_t cmnNarrowLatin1(const char16_t* units, size_t n, char* out) noexcept;
