// Resolution of relationship targets into part names.
#include <optional>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"

namespace {

constexpr const char* kSource = "opcPart::resolvePartUri";

int hexValue(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Letters, digits and "!$&'()*+,-.:;=@_~": the characters a segment keeps as they are.
struct SegmentTable {
  bool plain[128] = {};
  constexpr SegmentTable() {
    for (int c = 'a'; c <= 'z'; ++c) plain[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) plain[c] = true;
    for (int c = '0'; c <= '9'; ++c) plain[c] = true;
    for (const char* p = "!$&'()*+,-.:;=@_~"; *p; ++p) plain[int(*p)] = true;
  }
};
constexpr SegmentTable kSegment;

bool segmentChar(char16_t c) noexcept { return c < 0x80 && kSegment.plain[c]; }

void appendEncoded(cmnString& out, char16_t c) { out.appendFormat(u"%%%02X", unsigned(c)); }

// Percent triplets are checked (UTF-8 continuation bytes, no encoded separators or capitals) and kept
// as written; '[' , ']' and a stray '%' are encoded; both slashes become '/'.
void normalise(const char16_t* target, cmnString& out) {
  uint32_t pending = 0;  // UTF-8 continuation bytes still expected
  for (const char16_t* p = target; *p; ++p) {
    const char16_t c = *p;
    if (pending == 0 && segmentChar(c)) {
      // A run of characters kept as they are goes over at once.
      const char16_t* q = p + 1;
      while (segmentChar(*q)) ++q;
      out.appendN(p, size_t(q - p));
      p = q - 1;
      continue;
    }
    if (c == u'%') {
      const int hi = hexValue(p[1]);
      const int lo = hi >= 0 ? hexValue(p[2]) : -1;
      if (lo >= 0) {
        const uint32_t b = uint32_t(hi << 4 | lo);
        if (pending > 0) {
          if ((b & 0xC0) != 0x80) throw cmnException(kSource, "Invalid multibyte char; char: 0x%04X", b);
          --pending;
        } else {
          if (b == u'/' || b == u'\\' || (b >= u'A' && b <= u'Z'))
            throw cmnException(kSource, "Invalid character percent encoded; char: 0x%04X", b);
          if ((b & 0xE0) == 0xC0)
            pending = 1;
          else if ((b & 0xF0) == 0xE0)
            pending = 2;
          else if ((b & 0xF8) == 0xF0)
            pending = 3;
        }
        out.appendN(p, 3);
        p += 2;
        continue;
      }
    }
    if (pending > 0)
      throw cmnException(kSource, "Expecting multi-byte percent encoded character; got: 0x%04X", uint32_t(c));
    if (c == u'%' || c == u'[' || c == u']') {
      appendEncoded(out, c);
    } else if (c == u'/' || c == u'\\') {
      out.appendChar(u'/');
    } else if (segmentChar(c)) {
      out.appendChar(c);
    } else {
      throw cmnException(kSource, "Invalid segment character; char: 0x%02X", uint32_t(c));
    }
  }
}

// True when the loop below would copy every segment of the target as it stands: no segment is empty,
// "." or "..", and none followed by '/' ends in '.' (those lose their dots). A target ending in '.' is
// left to the loop.
bool keptWhole(const char16_t* t, size_t length) noexcept {
  size_t i = length > 0 && t[0] == u'/' ? 1 : 0;
  if (i == length) return false;
  char16_t previous = u'/';
  for (; i < length; ++i) {
    const char16_t c = t[i];
    if (c == u'/' && (previous == u'/' || previous == u'.')) return false;
    previous = c;
  }
  return previous != u'.';
}

// The resolution itself; `keep` is the length of base up to and with its last '/' (0 without one).
void resolve(const char16_t* base, size_t keep, const char16_t* target, cmnString& out) {
  if (!target || !*target) throw cmnException(kSource, "Part URI cannot be empty");
  // Most targets hold only characters normalising keeps, and '/': those are used as they are, and the
  // one scan over them also tells whether every segment stays as written (see keptWhole).
  size_t length = target[0] == u'/' ? 1 : 0;
  const size_t first = length;
  char16_t previous = u'/';
  bool whole = true;
  for (;; ++length) {
    const char16_t c = target[length];
    if (c == u'/') {
      if (previous == u'/' || previous == u'.') whole = false;
    } else if (!segmentChar(c)) {
      break;
    }
    previous = c;
  }
  whole = whole && length > first && previous != u'.';
  std::optional<cmnString> norm;
  const char16_t* t = target;
  if (target[length]) {
    normalise(target, norm.emplace());
    t = norm->c_str();
    length = norm->length();
    whole = keptWhole(t, length);
  }

  out.clear();
  if (length > 0 && t[0] == u'/') {
    out.appendChar(u'/');
  } else {
    out.appendN(base, keep);
  }
  if (whole) {
    const size_t from = t[0] == u'/' ? 1 : 0;
    out.appendN(t + from, length - from);
    out.c_str();
    return;
  }

  size_t i = 0;
  while (i <= length) {
    size_t end = i;
    while (end < length && t[end] != u'/') ++end;
    const size_t n = end - i;
    const bool slashFollows = end < length;
    const char16_t* s = t + i;
    if (n == 0 || (n == 1 && s[0] == u'.')) {
      // empty segments and "." add nothing
    } else if (n == 2 && s[0] == u'.' && s[1] == u'.') {
      // Cut the output after the '/' before its last segment.
      const char16_t* o = out.c_str();
      size_t len = out.length();
      if (len > 0 && o[len - 1] == u'/') --len;
      size_t cut = SIZE_MAX;
      for (size_t k = len; k-- > 0;)
        if (o[k] == u'/') {
          cut = k + 1;
          break;
        }
      if (cut == SIZE_MAX || len == 0 || cut > len)
        throw cmnException(kSource, "Relative path steps off beginning of base; base: %ls, tgt: %ls", base, target);
      cmnString kept;
      kept.appendN(o, cut);
      out = std::move(kept);
    } else if (slashFollows) {
      size_t m = n;
      while (m > 0 && s[m - 1] == u'.') --m;
      if (m > 0) {
        out.appendN(s, m);
        out.appendChar(u'/');
      }
    } else {
      out.appendN(s, n);
    }
    if (!slashFollows) break;
    i = end + 1;
  }
  out.c_str();
}

}  // namespace

void opcPart::_resolvePartUri(const char16_t* base, const char16_t* target, cmnString& out) {
  if (!base) base = u"/";
  size_t keep = 0;
  for (const char16_t* c = base; *c; ++c)
    if (*c == u'/') keep = size_t(c - base) + 1;
  resolve(base, keep, target, out);
}

bool opcPart::resolvePartUri(const char16_t* target, cmnString& out) const noexcept {
  try {
    // The part's own name is measured: its folder is found from the end.
    const size_t slash = m_name.rfind(u'/');
    resolve(name(), slash == std::u16string::npos ? 0 : slash + 1, target, out);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
