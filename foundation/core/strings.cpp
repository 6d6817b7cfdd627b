// Growable text buffers, raw buffers and wide-string helpers.
#include "foundation/core/strings.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "foundation/core/block_cache.h"
#include "foundation/core/error_log.h"
#include "platform/pal.h"

namespace {

// The platform's UTF-16 length is the one routine; narrow text has strlen.
size_t termLen(const char* s) { return s ? strlen(s) : 0; }
size_t termLen(const char16_t* s) { return palWcsLen(s); }

// Decimal text of an int into buf (at most 12 characters); returns the length.
size_t intText(int value, char* buf) {
  char tmp[16];
  size_t n = 0;
  const bool neg = value < 0;
  uint32_t m = neg ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    tmp[n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m);
  size_t o = 0;
  if (neg) buf[o++] = '-';
  while (n) buf[o++] = tmp[--n];
  return o;
}

// Text of appendFloat (without "%g" cases), at most 64 characters; returns the length, or 0 when
// the value takes the "%g" form.
size_t floatText(double x, char* buf) {
  if (x > 2147483647.0 || x < -2147483648.0 || (x != 0 && std::fabs(x) < 0.000001)) return 0;
  const bool neg = x < 0;
  if (neg) x = -x;
  x += 0.0000005;  // six decimals come out to the nearest
  if (!(x > 0.000001)) {
    buf[0] = '0';
    return 1;
  }
  double ip = std::floor(x);
  const double f = x - ip;
  uint32_t digits = 0;
  bool fraction = false;
  if (f > 0.000001) {
    double d = std::floor((f + 1) * 1000000.0);
    if (d >= 2000000.0) {  // the fraction rounded up to a whole unit
      ip += 1;
    } else {
      digits = static_cast<uint32_t>(d) - 1000000u;
      fraction = digits != 0;
    }
  }
  size_t o = 0;
  if (neg) buf[o++] = '-';
  char tmp[24];
  size_t n = 0;
  uint64_t m = static_cast<uint64_t>(ip);
  do {
    tmp[n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m);
  while (n) buf[o++] = tmp[--n];
  if (fraction) {
    char six[6];
    for (int i = 5; i >= 0; --i) {
      six[i] = static_cast<char>('0' + digits % 10);
      digits /= 10;
    }
    size_t len = 6;
    while (len > 0 && six[len - 1] == '0') --len;
    buf[o++] = '.';
    memcpy(buf + o, six, len);
    o += len;
  }
  return o;
}

}  // namespace

// ---- cmnString ------------------------------------------------------------------------------

cmnString::cmnString(size_t capacity) {
  if (capacity) {
    m_begin = static_cast<char16_t*>(palAlloc(capacity * sizeof(char16_t)));
    if (!m_begin) throw cmnException("cmnString::(ctor)", "Failed to allocate string space");
    m_capacity = m_allocated = capacity;
  }
  m_cursor = m_begin;
}

cmnString::cmnString(const cmnString& other) {
  const size_t n = other.length();
  if (n) {
    m_begin = static_cast<char16_t*>(palAlloc(n * sizeof(char16_t)));
    if (!m_begin) throw cmnException("cmnString::(ctor)", "Failed to allocate string space");
    memcpy(m_begin, other.m_begin, n * sizeof(char16_t));
    m_capacity = m_allocated = n;
  }
  m_cursor = m_begin + n;
}

cmnString::cmnString(cmnString&& other) noexcept
    : m_begin(other.m_begin), m_cursor(other.m_cursor), m_capacity(other.m_capacity), m_allocated(other.m_allocated) {
  other.m_begin = other.m_cursor = nullptr;
  other.m_capacity = other.m_allocated = 0;
}

cmnString::cmnString(const char16_t* terminated) {
  const size_t n = termLen(terminated) + 1;
  m_begin = static_cast<char16_t*>(palAlloc(n * sizeof(char16_t)));
  if (!m_begin) throw cmnException("cmnString::(ctor)", "Failed to allocate string space");
  if (terminated)
    memcpy(m_begin, terminated, n * sizeof(char16_t));
  else
    m_begin[0] = 0;
  m_capacity = m_allocated = n;
  m_cursor = m_begin + n;
}

cmnString& cmnString::operator=(const cmnString& other) {
  if (this != &other) {
    cmnString copy(other);
    *this = std::move(copy);
  }
  return *this;
}

cmnString& cmnString::operator=(cmnString&& other) noexcept {
  if (this != &other) {
    palFree(m_begin);
    m_begin = other.m_begin;
    m_cursor = other.m_cursor;
    m_capacity = other.m_capacity;
    m_allocated = other.m_allocated;
    other.m_begin = other.m_cursor = nullptr;
    other.m_capacity = other.m_allocated = 0;
  }
  return *this;
}

cmnString::~cmnString() { palFree(m_begin); }

void cmnString::_grow(size_t n) {
  const size_t used = length();
  size_t cap;
  if (__builtin_add_overflow(m_capacity, n, &cap) || cap > SIZE_MAX / sizeof(char16_t))
    throw cmnException("cmnString::_grow", "Failed to grow buffer; sz: %u, amt: %u", m_capacity, n);
  if (cap > m_allocated) {
    const size_t limit = SIZE_MAX / sizeof(char16_t);
    size_t want = m_allocated <= limit / 2 && m_allocated * 2 > cap ? m_allocated * 2 : cap;
    auto* p = static_cast<char16_t*>(palRealloc(m_begin, want * sizeof(char16_t)));
    if (!p && want > cap) p = static_cast<char16_t*>(palRealloc(m_begin, (want = cap) * sizeof(char16_t)));
    if (!p) throw cmnException("cmnString::_grow", "Failed to grow buffer; sz: %u, amt: %u", m_capacity, n);
    m_begin = p;
    m_allocated = want;
  }
  m_cursor = m_begin + used;
  m_capacity = cap;
}

void cmnString::ensure(size_t n, size_t minGrowth) {
  const size_t free = available();
  if (free >= n) return;
  const size_t need = n - free + 1;
  _grow(need > minGrowth ? need : minGrowth);
}

void cmnString::appendChar(char16_t unit) {
  if (m_cursor == m_begin + m_capacity) _grow(256);
  *m_cursor++ = unit;
}

void cmnString::appendRepeat(char16_t unit, size_t n) {
  ensure(n, 256);
  for (size_t i = 0; i < n; ++i) *m_cursor++ = unit;
}

void cmnString::appendN(const char16_t* units, size_t n) {
  if (!n) return;
  ensure(n, 256);
  memcpy(m_cursor, units, n * sizeof(char16_t));
  m_cursor += n;
}

void cmnString::append(const char16_t* terminated) { appendN(terminated, termLen(terminated)); }

void cmnString::appendTerminated(const char16_t* terminated) {
  if (m_cursor != m_begin && m_cursor[-1] == 0) --m_cursor;
  append(terminated);
  appendChar(0);
}

void cmnString::appendInt(int value) {
  if (available() < 33) _grow(256);
  char buf[16];
  const size_t n = intText(value, buf);
  for (size_t i = 0; i < n; ++i) *m_cursor++ = static_cast<char16_t>(buf[i]);
}

void cmnString::appendFloat(float value) {
  if (available() < 66) _grow(256);
  char buf[80];
  size_t n = floatText(static_cast<double>(value), buf);
  if (n == 0) {
    appendFormat(u"%g", static_cast<double>(value));
    return;
  }
  for (size_t i = 0; i < n; ++i) *m_cursor++ = static_cast<char16_t>(buf[i]);
}

void cmnString::appendFormatV(const char16_t* format, const cmnFmtArg* args, size_t count) {
  const size_t needed = cmnFormatArgsW(nullptr, 0, format, args, count);
  // Grow as a retry loop would: by half the capacity above 511 units, else by 256, until the text
  // and its terminator fit in the free space.
  while (available() == 0 || needed >= available()) _grow(m_capacity > 511 ? m_capacity / 2 : 256);
  cmnFormatArgsW(m_cursor, available(), format, args, count);
  m_cursor += needed;
}

const char16_t* cmnString::c_str() {
  if (m_cursor == m_begin + m_capacity) _grow(256);
  *m_cursor = 0;
  return m_begin;
}

// ---- cmnStringA -----------------------------------------------------------------------------

cmnStringA::cmnStringA(size_t capacity) {
  if (capacity) {
    m_begin = static_cast<char*>(palAlloc(capacity));
    if (!m_begin) throw cmnException("cmnStringA::(ctor)", "Failed to allocate string");
    m_capacity = capacity;
  }
  m_cursor = m_begin;
}

cmnStringA::cmnStringA(const cmnStringA& other) {
  const size_t n = other.length();
  if (n) {
    m_begin = static_cast<char*>(palAlloc(n));
    if (!m_begin) throw cmnException("cmnStringA::(ctor)", "Failed to allocate string");
    memcpy(m_begin, other.m_begin, n);
    m_capacity = n;
  }
  m_cursor = m_begin + n;
}

cmnStringA::cmnStringA(cmnStringA&& other) noexcept
    : m_begin(other.m_begin), m_cursor(other.m_cursor), m_capacity(other.m_capacity) {
  other.m_begin = other.m_cursor = nullptr;
  other.m_capacity = 0;
}

cmnStringA::cmnStringA(const char* terminated) {
  const size_t n = termLen(terminated) + 1;
  m_begin = static_cast<char*>(palAlloc(n));
  if (!m_begin) throw cmnException("cmnStringA::(ctor)", "Failed to allocate string");
  if (terminated)
    memcpy(m_begin, terminated, n);
  else
    m_begin[0] = 0;
  m_capacity = n;
  m_cursor = m_begin + n;
}

cmnStringA::cmnStringA(const char16_t* terminated) {
  const size_t n = termLen(terminated) + 1;
  m_begin = static_cast<char*>(palAlloc(n));
  if (!m_begin) throw cmnException("cmnStringA::(ctor)", "Failed to allocate string");
  for (size_t i = 0; i + 1 < n; ++i) m_begin[i] = static_cast<char>(terminated[i] & 0xFF);
  m_begin[n - 1] = 0;
  m_capacity = n;
  m_cursor = m_begin + n;
}

cmnStringA& cmnStringA::operator=(const cmnStringA& other) {
  if (this != &other) {
    cmnStringA copy(other);
    *this = std::move(copy);
  }
  return *this;
}

cmnStringA& cmnStringA::operator=(cmnStringA&& other) noexcept {
  if (this != &other) {
    palFree(m_begin);
    m_begin = other.m_begin;
    m_cursor = other.m_cursor;
    m_capacity = other.m_capacity;
    other.m_begin = other.m_cursor = nullptr;
    other.m_capacity = 0;
  }
  return *this;
}

cmnStringA::~cmnStringA() { palFree(m_begin); }

bool cmnStringA::reserveNoThrow(size_t n) noexcept {
  if (available() >= n) return true;
  const size_t used = length();
  size_t cap;
  if (__builtin_add_overflow(used, n, &cap)) return false;
  char* p = static_cast<char*>(palRealloc(m_begin, cap));
  if (!p) return false;
  m_begin = p;
  m_cursor = p + used;
  m_capacity = cap;
  return true;
}

void cmnStringA::_grow(size_t n) {
  const size_t used = length();
  size_t cap;
  char* p = nullptr;
  if (!__builtin_add_overflow(m_capacity, n, &cap)) p = static_cast<char*>(palRealloc(m_begin, cap));
  if (!p) throw cmnException("cmnStringA::_grow", "Failed to increase string size; sz: %u, amt: %u", m_capacity, n);
  m_begin = p;
  m_cursor = p + used;
  m_capacity = cap;
}

void cmnStringA::ensure(size_t n, size_t minGrowth) {
  const size_t free = available();
  if (free >= n) return;
  const size_t need = n - free + 1;
  _grow(need > minGrowth ? need : minGrowth);
}

void cmnStringA::appendChar(char c) {
  if (m_cursor == m_begin + m_capacity) _grow(256);
  *m_cursor++ = c;
}

void cmnStringA::appendRepeat(char c, size_t n) {
  ensure(n, 256);
  if (n) memset(m_cursor, c, n);
  m_cursor += n;
}

void cmnStringA::appendN(const char* bytes, size_t n) {
  if (!n) return;
  ensure(n, 256);
  memcpy(m_cursor, bytes, n);
  m_cursor += n;
}

void cmnStringA::append(const char* terminated) { appendN(terminated, termLen(terminated)); }

void cmnStringA::appendTerminated(const char* terminated) {
  if (m_cursor != m_begin && m_cursor[-1] == 0) --m_cursor;
  append(terminated);
  appendChar(0);
}

void cmnStringA::appendInt(int value) {
  if (available() < 33) _grow(256);
  m_cursor += intText(value, m_cursor);
}

void cmnStringA::appendFloat(float value) {
  if (available() < 66) _grow(256);
  size_t n = floatText(static_cast<double>(value), m_cursor);
  if (n == 0) {
    appendFormat("%g", static_cast<double>(value));
    return;
  }
  m_cursor += n;
}

void cmnStringA::appendWide(const char16_t* terminated) {
  const size_t units = termLen(terminated);
  // UTF-8 takes at most 3 bytes per UTF-16 unit (a surrogate pair 4 bytes for 2 units), plus the
  // terminator the converter writes.
  size_t need;
  if (__builtin_mul_overflow(units, size_t{3}, &need) || __builtin_add_overflow(need, size_t{2}, &need))
    throw cmnException("cmnStringA::_grow", "Failed to increase string size; sz: %u, amt: %u", m_capacity, units);
  ensure(need, 256);
  const size_t n = palUtf16ToUtf8(terminated ? terminated : u"", units, m_cursor, available());
  if (n != static_cast<size_t>(-1)) m_cursor += n;
}

void cmnStringA::appendFormatV(const char* format, const cmnFmtArg* args, size_t count) {
  const size_t needed = cmnFormatArgs(nullptr, 0, format, args, count);
  while (available() == 0 || needed >= available()) _grow(m_capacity > 511 ? m_capacity / 2 : 256);
  cmnFormatArgs(m_cursor, available(), format, args, count);
  m_cursor += needed;
}

size_t cmnStringA::chop(size_t n) noexcept {
  const size_t k = n < length() ? n : length();
  m_cursor -= k;
  return k;
}

const char* cmnStringA::c_str() {
  if (m_cursor == m_begin + m_capacity) _grow(256);
  *m_cursor = 0;
  return m_begin;
}

// ---- cmnBuffer ------------------------------------------------------------------------------

namespace {
template <class T>
const char* bufferSource();
template <>
const char* bufferSource<unsigned char>() {
  return "cmnBuffer<unsigned char>::cmnBuffer";
}
template <>
const char* bufferSource<char16_t>() {
  return "cmnBuffer<wchar_t>::cmnBuffer";
}
}  // namespace

template <class T>
cmnBuffer<T>::cmnBuffer(size_t capacity) : cmnBuffer(capacity, nullptr) {}

template <class T>
cmnBuffer<T>::cmnBuffer(size_t capacity, cmnBlockCache* cache) : m_cache(cache) {
  if (capacity <= SIZE_MAX / sizeof(T)) {
    const size_t bytes = capacity * sizeof(T);
    m_begin = static_cast<T*>(cache ? cache->take(bytes) : palAlloc(bytes));
  }
  if (!m_begin) throw cmnException(bufferSource<T>(), "cmnBuffer ctor: allocation failure");
  m_cursor = m_begin;
  m_capacity = m_allocated = capacity;
}

template <class T>
cmnBuffer<T>::~cmnBuffer() {
  if (m_cache) m_cache->give(m_begin, m_allocated * sizeof(T));
  else palFree(m_begin);
}

template <class T>
bool cmnBuffer<T>::grow(size_t n) noexcept {
  size_t cap;
  if (__builtin_add_overflow(m_capacity, n, &cap) || cap > SIZE_MAX / sizeof(T)) return false;
  const size_t used = length();
  if (cap > m_allocated) {
    const size_t limit = SIZE_MAX / sizeof(T);
    size_t want = m_allocated <= limit / 2 && m_allocated * 2 > cap ? m_allocated * 2 : cap;
    T* p = static_cast<T*>(palRealloc(m_begin, want * sizeof(T)));
    if (!p && want > cap) p = static_cast<T*>(palRealloc(m_begin, (want = cap) * sizeof(T)));
    if (!p) return false;
    m_begin = p;
    m_allocated = want;
  }
  m_cursor = m_begin + used;
  m_capacity = cap;
  return true;
}

template class cmnBuffer<unsigned char>;
template class cmnBuffer<char16_t>;

// ---- Wide-string helpers ------------------------------------------------------------------

char16_t* cmnWcsDup(const char16_t* text) noexcept {
  if (!text) return nullptr;
  const size_t n = termLen(text) + 1;
  auto* p = static_cast<char16_t*>(palAlloc(n * sizeof(char16_t)));
  if (p) memcpy(p, text, n * sizeof(char16_t));
  return p;
}

namespace {
// Ranges of simple case pairs: [first, last] upper-case letters, lower = upper + delta; step 2 marks
// alternating upper/lower pairs (upper at the even or odd start, lower right after).
struct CaseRange {
  char16_t first, last;
  int16_t delta;
  uint8_t step;
};
constexpr CaseRange kCases[] = {
    {0x0100, 0x012F, 1, 2}, {0x0132, 0x0137, 1, 2}, {0x0139, 0x0148, 1, 2}, {0x014A, 0x0177, 1, 2},
    {0x0179, 0x017E, 1, 2}, {0x0386, 0x0386, 38, 1}, {0x0388, 0x038A, 37, 1}, {0x038C, 0x038C, 64, 1},
    {0x038E, 0x038F, 63, 1}, {0x0391, 0x03A1, 32, 1}, {0x03A3, 0x03AB, 32, 1}, {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1}, {0x0460, 0x0481, 1, 2}, {0x048A, 0x04BF, 1, 2}, {0x04D0, 0x052F, 1, 2},
    {0x0531, 0x0556, 48, 1}, {0x1E00, 0x1E95, 1, 2}, {0x1EA0, 0x1EFF, 1, 2}, {0xFF21, 0xFF3A, 32, 1},
};
}  // namespace

char16_t cmnToLowerW(char16_t c) noexcept {
  if (c < 256) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (c == 0x0178) return 0x00FF;
  for (const CaseRange& r : kCases) {
    if (c < r.first || c > r.last) continue;
    if (r.step == 2 && ((c - r.first) & 1)) return c;
    return static_cast<char16_t>(c + r.delta);
  }
  return c;
}

char16_t cmnToUpperW(char16_t c) noexcept {
  if (c < 256) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  for (const CaseRange& r : kCases) {
    const int lo = r.first + r.delta, hi = r.last + r.delta;
    if (c < lo || c > hi) continue;
    const char16_t u = static_cast<char16_t>(c - r.delta);
    if (r.step == 2 && ((u - r.first) & 1)) continue;
    return u;
  }
  return c;
}

size_t cmnWcsLen(const char16_t* s) noexcept { return termLen(s); }

int cmnWcsCmp(const char16_t* a, const char16_t* b) noexcept {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (; *a && *a == *b; ++a, ++b) {
  }
  return static_cast<int>(*a) - static_cast<int>(*b);
}

size_t cmnNarrowLatin1(const char16_t* units, size_t n, char* out) noexcept {
  size_t i = 0;
  const __m128i high = _mm_set1_epi16(short(0xFF00));
  const __m128i zero = _mm_setzero_si128();
  for (; n - i >= 8; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
  }
  for (; i < n && units[i] <= 0xFF; ++i) out[i] = char(units[i]);
  return i;
}

int cmnWcsICmp(const char16_t* a, const char16_t* b) noexcept { return cmnWcsNICmp(a, b, SIZE_MAX); }

int cmnWcsNICmp(const char16_t* a, const char16_t* b, size_t n) noexcept {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (size_t i = 0; i < n; ++i) {
    // Units spelled alike need no folding; only a pair that differs is looked up.
    if (a[i] == b[i]) {
      if (!a[i]) return 0;
      continue;
    }
    const int x = cmnToLowerW(a[i]), y = cmnToLowerW(b[i]);
    if (x != y || !x) return x - y;
  }
  return 0;
}
