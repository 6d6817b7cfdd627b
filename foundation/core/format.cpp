// printf-compatible formatting over type-captured arguments, with UTF-8 or UTF-16 output.
#include "foundation/core/format.h"
#include "foundation/core/numbers.h"
#include "platform/pal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Output sink: counts every unit the whole output needs, stores what fits, and never stores part of a
// character (a UTF-8 sequence or a surrogate pair).
template <class C>
struct Sink {
  C* out;
  size_t cap;      // units available for text (capacity - 1)
  size_t stored = 0;
  size_t total = 0;
  bool full = false;

  void seq(const C* s, size_t n) {
    total += n;
    if (full) return;
    if (cap - stored < n) {
      full = true;
      return;
    }
    memcpy(out + stored, s, n * sizeof(C));
    stored += n;
  }
  void unit(C c) {
    ++total;
    if (full) return;
    if (stored == cap) {
      full = true;
      return;
    }
    out[stored++] = c;
  }
  void repeat(C c, size_t n) {
    for (size_t i = 0; i < n; ++i) unit(c);
  }
  // One Unicode code point in this sink's encoding.
  void codepoint(uint32_t cp) {
    if (cp < 0x80) {
      unit(static_cast<C>(cp));
      return;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    if constexpr (sizeof(C) == 1) {
      unsigned char u[4];
      const size_t n = palCodePointToUtf8(cp, u);
      C b[4];
      for (size_t k = 0; k < n; ++k) b[k] = static_cast<C>(u[k]);
      seq(b, n);
    } else {
      if (cp < 0x10000) {
        unit(static_cast<C>(cp));
      } else {
        cp -= 0x10000;
        C p[2] = {static_cast<C>(0xD800 + (cp >> 10)), static_cast<C>(0xDC00 + (cp & 0x3FF))};
        seq(p, 2);
      }
    }
  }
  void ascii(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) unit(static_cast<C>(static_cast<unsigned char>(s[i])));
  }
};

// Units one code point takes in the output encoding.
template <class C>
size_t cpUnits(uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
  if constexpr (sizeof(C) == 1) return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  return cp < 0x10000 ? 1 : 2;
}

// Walks the code points of a narrow (UTF-8) or UTF-16 string argument. Bytes that are not UTF-8 pass
// through a narrow sink unchanged (as printf would copy them) and become U+FFFD in a wide one.
template <class C, class F>
void forEachChar(const cmnFmtArg& a, F&& f) {
  if (a.kind == cmnFmtArg::kStr8) {
    const auto* s = reinterpret_cast<const unsigned char*>(a.s8);
    const size_t n = a.counted ? a.len : strlen(a.s8);
    size_t i = 0;
    while (i < n) {
      uint32_t c = s[i];
      size_t k = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 99;
      bool good = k != 99 && n - i > k;
      uint32_t cp = k == 0 ? c : k == 1 ? (c & 0x1F) : k == 2 ? (c & 0x0F) : (c & 0x07);
      for (size_t j = 1; good && j <= k; ++j) {
        if ((s[i + j] & 0xC0) != 0x80) good = false;
        cp = (cp << 6) | (s[i + j] & 0x3F);
      }
      if (!good) {
        if (!f(0x80000000u | c)) return;  // raw byte
        ++i;
        continue;
      }
      if (!f(cp)) return;
      i += k + 1;
    }
  } else {
    const char16_t* s = a.s16;
    size_t n;
    n = a.counted ? a.len : palWcsLen(s);
    for (size_t i = 0; i < n;)
      if (!f(palUtf16Next(s, n, i))) return;
  }
}

template <class C>
void emitChar(Sink<C>& out, uint32_t c) {
  if (c & 0x80000000u) {
    if constexpr (sizeof(C) == 1)
      out.unit(static_cast<C>(c & 0xFF));
    else
      out.unit(static_cast<C>(0xFFFD));
  } else {
    out.codepoint(c);
  }
}
template <class C>
size_t charUnits(uint32_t c) {
  return (c & 0x80000000u) ? 1 : cpUnits<C>(c);
}

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
  bool wideMod = false;  // 'l' or 'w' before c or s
  char conv = 0;
};

template <class C>
void pad(Sink<C>& out, const Spec& s, size_t len, bool before) {
  if (s.width > 0 && static_cast<size_t>(s.width) > len && (s.left != before))
    out.repeat(static_cast<C>(' '), static_cast<size_t>(s.width) - len);
}

template <class C>
void emitString(Sink<C>& out, const Spec& s, const cmnFmtArg& a) {
  if ((a.kind == cmnFmtArg::kStr8 && !a.s8) || (a.kind == cmnFmtArg::kStr16 && !a.s16)) {
    cmnFmtArg n{};
    n.kind = cmnFmtArg::kStr8;
    n.s8 = (s.precision < 0 || s.precision >= 6) ? "(null)" : "";
    emitString(out, s, n);
    return;
  }
  if (s.width == 0 && s.precision < 0) {
    // No padding or limit: one pass; same-encoding text goes in one copy when it fits whole.
    if constexpr (sizeof(C) == 1) {
      if (a.kind == cmnFmtArg::kStr8) {
        const size_t n = a.counted ? a.len : strlen(a.s8);
        if (out.full || out.cap - out.stored >= n) {
          out.seq(reinterpret_cast<const C*>(a.s8), n);
          return;
        }
      }
    } else {
      if (a.kind == cmnFmtArg::kStr16) {
        size_t n = a.counted ? a.len : 0;
        if (!a.counted)
          while (a.s16[n]) ++n;
        if ((out.full || out.cap - out.stored >= n) && (n == 0 || (a.s16[n - 1] < 0xD800 || a.s16[n - 1] >= 0xDC00))) {
          out.seq(reinterpret_cast<const C*>(a.s16), n);
          return;
        }
      }
    }
    forEachChar<C>(a, [&](uint32_t c) {
      emitChar(out, c);
      return true;
    });
    return;
  }
  const size_t limit = s.precision < 0 ? SIZE_MAX : static_cast<size_t>(s.precision);
  size_t len = 0;
  forEachChar<C>(a, [&](uint32_t c) {
    const size_t u = charUnits<C>(c);
    if (limit - len < u) return false;
    len += u;
    return true;
  });
  pad(out, s, len, true);
  size_t done = 0;
  forEachChar<C>(a, [&](uint32_t c) {
    const size_t u = charUnits<C>(c);
    if (limit - done < u) return false;
    emitChar(out, c);
    done += u;
    return true;
  });
  pad(out, s, len, false);
}

template <class C>
void emitInteger(Sink<C>& out, const Spec& s, bool negative, uint64_t magnitude) {
  char digits[72];
  size_t nd = 0;
  const unsigned base = (s.conv == 'x' || s.conv == 'X') ? 16 : s.conv == 'o' ? 8 : 10;
  const char* set = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // Constant divisors: the common decimal case must not pay for a variable division.
  if (base == 10) {
    for (uint64_t v = magnitude; v; v /= 10) digits[nd++] = static_cast<char>('0' + v % 10);
  } else if (base == 16) {
    for (uint64_t v = magnitude; v; v >>= 4) digits[nd++] = set[v & 15];
  } else {
    for (uint64_t v = magnitude; v; v >>= 3) digits[nd++] = set[v & 7];
  }
  size_t minDigits = s.precision < 0 ? 1 : static_cast<size_t>(s.precision);
  if (minDigits > 4096) minDigits = 4096;
  size_t zeros = nd < minDigits ? minDigits - nd : 0;
  if (s.conv == 'o' && s.alt && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;
  char prefix[3];
  size_t np = 0;
  if (s.conv == 'd' || s.conv == 'i') {
    if (negative)
      prefix[np++] = '-';
    else if (s.plus)
      prefix[np++] = '+';
    else if (s.space)
      prefix[np++] = ' ';
  }
  if ((s.conv == 'x' || s.conv == 'X') && s.alt && magnitude) {
    prefix[np++] = '0';
    prefix[np++] = s.conv;
  }
  size_t len = np + zeros + nd;
  if (s.zero && !s.left && s.precision < 0 && s.width > 0 && static_cast<size_t>(s.width) > len) {
    zeros += static_cast<size_t>(s.width) - len;
    len = static_cast<size_t>(s.width);
  }
  pad(out, s, len, true);
  out.ascii(prefix, np);
  out.repeat(static_cast<C>('0'), zeros);
  for (size_t i = nd; i > 0; --i) out.unit(static_cast<C>(digits[i - 1]));
  pad(out, s, len, false);
}

// A floating argument to an integer conversion, truncated toward 0; NaN gives 0 and values beyond the
// 64-bit range the nearest end (a plain cast of those is undefined).
int64_t truncated(double d) {
  if (d != d) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Integer value of an argument, for d/i (signed) or u/x/o (unsigned), at the argument's own width.
bool integerOf(const cmnFmtArg& a, bool isSigned, bool* negative, uint64_t* magnitude) {
  uint64_t bits;
  unsigned bytes = a.bytes ? a.bytes : 8;
  bool fromSigned = false;
  switch (a.kind) {
    case cmnFmtArg::kSigned: bits = static_cast<uint64_t>(a.i); fromSigned = true; break;
    case cmnFmtArg::kUnsigned: bits = a.u; break;
    case cmnFmtArg::kChar16: bits = a.u; bytes = 4; break;  // promoted as printf would
    case cmnFmtArg::kPointer: bits = reinterpret_cast<uintptr_t>(a.p); bytes = sizeof(void*); break;
    case cmnFmtArg::kDouble: bits = static_cast<uint64_t>(truncated(a.d)); bytes = 8; fromSigned = true; break;
    default: return false;
  }
  (void)fromSigned;
  const uint64_t mask = bytes >= 8 ? ~uint64_t{0} : ((uint64_t{1} << (8 * bytes)) - 1);
  bits &= mask;
  if (isSigned) {
    const uint64_t sign = uint64_t{1} << (8 * (bytes >= 8 ? 8 : bytes) - 1);
    if (bits & sign) {
      *negative = true;
      *magnitude = (~bits + 1) & mask;
      if (bytes >= 8) *magnitude = ~bits + 1;
      return true;
    }
  }
  *negative = false;
  *magnitude = bits;
  return true;
}

template <class C>
void emitFloat(Sink<C>& out, const Spec& s, const cmnFmtArg& a) {
  char spec[32];
  size_t k = 0;
  spec[k++] = '%';
  if (s.left) spec[k++] = '-';
  if (s.plus) spec[k++] = '+';
  if (s.space) spec[k++] = ' ';
  if (s.alt) spec[k++] = '#';
  if (s.zero) spec[k++] = '0';
  spec[k++] = '*';
  spec[k++] = '.';
  spec[k++] = '*';
  spec[k++] = s.conv;
  spec[k] = 0;
  const int prec = s.precision < 0 ? (s.conv == 'a' || s.conv == 'A' ? -1 : 6) : s.precision;
  double dv = 0;
  switch (a.kind) {
    case cmnFmtArg::kDouble: dv = a.d; break;
    case cmnFmtArg::kSigned: dv = static_cast<double>(a.i); break;
    case cmnFmtArg::kUnsigned: case cmnFmtArg::kChar16: dv = static_cast<double>(a.u); break;
    default: dv = 0; break;
  }
  // The C library formats with the locale's decimal point; markup and messages always use '.'.
  char local[512];
  int n = snprintf(local, sizeof local, spec, s.width, prec, dv);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof local) {
    out.ascii(local, cmnDecimalPointToDot(local, static_cast<size_t>(n)));
    return;
  }
  char* big = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (!big) return;
  snprintf(big, static_cast<size_t>(n) + 1, spec, s.width, prec, dv);
  out.ascii(big, cmnDecimalPointToDot(big, static_cast<size_t>(n)));
  free(big);
}

template <class C>
void emitPointer(Sink<C>& out, const Spec& s, const void* p) {
  if (!p) {
    cmnFmtArg n{};
    n.kind = cmnFmtArg::kStr8;
    n.s8 = "(nil)";
    Spec t = s;
    t.precision = -1;
    emitString(out, t, n);
    return;
  }
  Spec t = s;
  t.conv = 'x';
  t.alt = true;
  emitInteger(out, t, false, reinterpret_cast<uintptr_t>(p));
}

template <class C>
void emitCharConv(Sink<C>& out, const Spec& s, const cmnFmtArg& a) {
  uint64_t v;
  switch (a.kind) {
    case cmnFmtArg::kSigned: v = static_cast<uint64_t>(a.i); break;
    case cmnFmtArg::kUnsigned: case cmnFmtArg::kChar16: v = a.u; break;
    default: v = '?'; break;
  }
  const bool unit16 = a.kind == cmnFmtArg::kChar16 || s.wideMod || sizeof(C) == 2;
  uint32_t c;
  if (unit16) {
    c = static_cast<uint32_t>(v & 0xFFFF);
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
  } else {
    c = static_cast<uint32_t>(v & 0xFF);
    if (c >= 0x80) c |= 0x80000000u;  // a raw byte, as %c writes it
  }
  const size_t len = charUnits<C>(c);
  pad(out, s, len, true);
  emitChar(out, c);
  pad(out, s, len, false);
}

template <class C, class F>
size_t run(C* out, size_t capacity, const F* format, const cmnFmtArg* args, size_t count) {
  Sink<C> sink{out, capacity ? capacity - 1 : 0};
  if (!capacity) sink.full = true;
  size_t next = 0;
  auto takeInt = [&](int* v) {
    if (next >= count) return false;
    bool neg;
    uint64_t m;
    if (!integerOf(args[next++], true, &neg, &m)) return false;
    *v = m > 0x7FFFFFFF ? (neg ? -0x7FFFFFFF : 0x7FFFFFFF) : (neg ? -static_cast<int>(m) : static_cast<int>(m));
    return true;
  };
  const F* p = format;
  if (!p) p = reinterpret_cast<const F*>(sizeof(F) == 1 ? static_cast<const void*>("") : static_cast<const void*>(u""));
  while (*p) {
    if (*p != '%') {
      // Literal text: keep multi-unit characters whole.
      if constexpr (sizeof(F) == sizeof(C)) {
        const F* e = p;
        while (*e && *e != '%') ++e;
        const size_t run = static_cast<size_t>(e - p);
        if (sink.full || sink.cap - sink.stored >= run) {  // the whole run fits (or only counts): one copy
          sink.seq(reinterpret_cast<const C*>(p), run);
          p = e;
          continue;
        }
        size_t n = 1;
        const uint32_t c = static_cast<std::make_unsigned_t<F>>(*p);
        if constexpr (sizeof(F) == 1) {
          if (c >= 0xC0) {
            while ((static_cast<unsigned char>(p[n]) & 0xC0) == 0x80 && n < 4) ++n;
          }
        } else {
          if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) n = 2;
        }
        sink.seq(reinterpret_cast<const C*>(p), n);
        p += n;
      } else {
        sink.codepoint(static_cast<std::make_unsigned_t<F>>(*p));
        ++p;
      }
      continue;
    }
    const F* start = p++;
    Spec s;
    for (;; ++p) {
      if (*p == '-') s.left = true;
      else if (*p == '+') s.plus = true;
      else if (*p == ' ') s.space = true;
      else if (*p == '#') s.alt = true;
      else if (*p == '0') s.zero = true;
      else break;
    }
    if (*p == '*') {
      ++p;
      int w = 0;
      if (takeInt(&w)) {
        if (w < 0) {
          s.left = true;
          w = w == -0x7FFFFFFF ? 0x7FFFFFFF : -w;
        }
        s.width = w;
      }
    } else {
      while (*p >= '0' && *p <= '9') {
        if (s.width < 100000) s.width = s.width * 10 + (*p - '0');
        ++p;
      }
    }
    if (*p == '.') {
      ++p;
      s.precision = 0;
      if (*p == '*') {
        ++p;
        int v = 0;
        s.precision = takeInt(&v) && v >= 0 ? v : -1;
      } else {
        while (*p >= '0' && *p <= '9') {
          if (s.precision < 100000) s.precision = s.precision * 10 + (*p - '0');
          ++p;
        }
      }
    }
    // Outside format texts must not ask for gigabytes of padding or digits.
    if (s.width > 100000) s.width = 100000;
    if (s.precision > 100000) s.precision = 100000;
    // Length modifiers say nothing about the argument here; only 'l'/'w' mark a UTF-16 character.
    for (;;) {
      if (*p == 'l' || *p == 'w') s.wideMod = true, ++p;
      else if (*p == 'h' || *p == 'L' || *p == 'q' || *p == 'j' || *p == 'z' || *p == 't') ++p;
      else if (*p == 'I') {
        ++p;
        if ((p[0] == '6' && p[1] == '4') || (p[0] == '3' && p[1] == '2')) p += 2;
      } else break;
    }
    const F cf = *p;
    if (!cf) {
      for (const F* q = start; q < p; ++q) sink.codepoint(static_cast<std::make_unsigned_t<F>>(*q));
      break;
    }
    ++p;
    s.conv = cf < 128 ? static_cast<char>(cf) : '?';
    if (s.conv == '%') {
      sink.unit(static_cast<C>('%'));
      continue;
    }
    bool known;
    switch (s.conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': case 'C': case 's': case 'S':
      case 'p': case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': case 'n':
        known = true;
        break;
      default:
        known = false;
        break;
    }
    if (next >= count) {  // no argument left: the text stays as written
      for (const F* q = start; q < p; ++q) sink.codepoint(static_cast<std::make_unsigned_t<F>>(*q));
      continue;
    }
    const cmnFmtArg& a = args[next++];
    if (!known) {
      // A conversion letter printf does not know ("%t," "%ll,") still takes its argument, formatted by its
      // type, so the values after it stay in place; the letter itself is kept as text.
      Spec t = s;
      switch (a.kind) {
        case cmnFmtArg::kSigned: t.conv = 'd'; break;
        case cmnFmtArg::kUnsigned: t.conv = 'u'; break;
        case cmnFmtArg::kChar16: t.conv = 'c'; break;
        case cmnFmtArg::kDouble: t.conv = 'g'; break;
        case cmnFmtArg::kPointer: t.conv = 'p'; break;
        default: t.conv = 's'; break;
      }
      if (t.conv == 'd' || t.conv == 'u') {
        bool neg;
        uint64_t m;
        integerOf(a, t.conv == 'd', &neg, &m);
        emitInteger(sink, t, neg, m);
      } else if (t.conv == 'c') {
        emitCharConv(sink, t, a);
      } else if (t.conv == 'g') {
        emitFloat(sink, t, a);
      } else if (t.conv == 'p') {
        emitPointer(sink, t, a.p);
      } else {
        emitString(sink, t, a);
      }
      sink.codepoint(static_cast<std::make_unsigned_t<F>>(cf));
      continue;
    }
    const bool isString = a.kind == cmnFmtArg::kStr8 || a.kind == cmnFmtArg::kStr16;
    switch (s.conv) {
      case 'n':
        break;  // never writes through an argument
      case 's':
      case 'S':
        if (isString)
          emitString(sink, s, a);
        else if (a.kind == cmnFmtArg::kPointer)
          emitPointer(sink, s, a.p);
        else if (a.kind == cmnFmtArg::kChar16)
          emitCharConv(sink, s, a);
        else {
          Spec t = s;
          t.conv = a.kind == cmnFmtArg::kDouble ? 'g' : a.kind == cmnFmtArg::kSigned ? 'd' : 'u';
          t.precision = -1;
          if (t.conv == 'g') emitFloat(sink, t, a);
          else {
            bool neg;
            uint64_t m;
            integerOf(a, t.conv == 'd', &neg, &m);
            emitInteger(sink, t, neg, m);
          }
        }
        break;
      case 'c':
      case 'C':
        if (isString) emitString(sink, s, a);
        else emitCharConv(sink, s, a);
        break;
      case 'p':
        emitPointer(sink, s, a.kind == cmnFmtArg::kPointer ? a.p : isString ? (a.kind == cmnFmtArg::kStr8 ? static_cast<const void*>(a.s8) : static_cast<const void*>(a.s16)) : reinterpret_cast<const void*>(static_cast<uintptr_t>(a.u)));
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (isString) emitString(sink, s, a);
        else emitFloat(sink, s, a);
        break;
      default: {  // d i u x X o
        if (isString) {
          emitString(sink, s, a);
          break;
        }
        bool neg;
        uint64_t m;
        const bool isSigned = s.conv == 'd' || s.conv == 'i';
        integerOf(a, isSigned, &neg, &m);
        emitInteger(sink, s, neg, m);
        break;
      }
    }
  }
  if (capacity && out) out[sink.stored] = 0;
  return sink.total;
}

}  // namespace

size_t cmnFormatArgs(char* out, size_t capacity, const char* format, const cmnFmtArg* args, size_t count) noexcept {
  return run<char, char>(out, out ? capacity : 0, format, args, count);
}

size_t cmnFormatArgsW(char16_t* out, size_t capacity, const char16_t* format, const cmnFmtArg* args,
                      size_t count) noexcept {
  return run<char16_t, char16_t>(out, out ? capacity : 0, format, args, count);
}

std::string cmnFormatStringArgs(const char* format, const cmnFmtArg* args, size_t count) {
  char local[256];
  size_t n = cmnFormatArgs(local, sizeof local, format, args, count);
  if (n < sizeof local) return std::string(local, n);
  std::string s(n + 1, '\0');
  cmnFormatArgs(s.data(), s.size(), format, args, count);
  s.resize(n);
  return s;
}

std::u16string cmnFormatStringArgsW(const char16_t* format, const cmnFmtArg* args, size_t count) {
  char16_t local[256];
  size_t n = cmnFormatArgsW(local, 256, format, args, count);
  if (n < 256) return std::u16string(local, n);
  std::u16string s(n + 1, u'\0');
  cmnFormatArgsW(s.data(), s.size(), format, args, count);
  s.resize(n);
  return s;
}
