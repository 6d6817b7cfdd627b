#include "config/cfg_values.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "foundation/core/checked.h"
#include "foundation/core/numbers.h"

namespace {

bool isBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int digitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// The magnitude of a number in the base its text shows (strtol rules), without its sign.
struct Scanned {
  const char16_t* end;  // first unit not part of the number; the start when there is no number
  bool any;             // digits were found
  bool negative;
  bool overflow;        // the magnitude exceeds 64 bits (and so every 32-bit range)
  uint64_t magnitude;
};

Scanned scanNumber(const char16_t* text, bool baseFromText) {
  Scanned s{text, false, false, false, 0};
  const char16_t* p = text;
  while (isBlank(*p)) ++p;
  if (*p == u'+' || *p == u'-') s.negative = (*p++ == u'-');
  int base = 10;
  if (baseFromText && p[0] == u'0') {
    if ((p[1] == u'x' || p[1] == u'X') && digitValue(p[2]) < 16) {
      base = 16;
      p += 2;
    } else {
      base = 8;
    }
  }
  const char16_t* digits = p;
  for (; digitValue(*p) < base; ++p) {
    if (s.magnitude > (std::numeric_limits<uint64_t>::max() - 35) / 36) s.overflow = true;
    if (!s.overflow) s.magnitude = s.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digitValue(*p));
  }
  if (p != digits) {
    s.end = p;
    s.any = true;
  }
  return s;
}

uint32_t toUnsigned(const Scanned& s) {
  if (!s.any) return 0;
  if (s.overflow || s.magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  const uint32_t m = static_cast<uint32_t>(s.magnitude);
  return s.negative ? 0u - m : m;
}

// Clamped signed value; *fits tells whether it was in range.
int32_t toSigned(const Scanned& s, bool* fits) {
  const uint64_t limit = s.negative ? 0x80000000ull : 0x7FFFFFFFull;
  if (s.overflow || s.magnitude > limit) {
    *fits = false;
    return s.negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  }
  *fits = true;
  const int64_t v = s.negative ? -static_cast<int64_t>(s.magnitude) : static_cast<int64_t>(s.magnitude);
  return static_cast<int32_t>(v);
}

// Scans an unsigned decimal real (digits, optional fraction, optional exponent) into ASCII; answers the
// end of the number, or null when there is no number. `out` holds at most `room` - 1 characters.
const char16_t* scanReal(const char16_t* p, char* out, size_t room, bool allowSign) {
  size_t n = 0;
  auto put = [&](char16_t c) {
    if (n + 1 >= room) return false;
    out[n++] = static_cast<char>(c);
    return true;
  };
  if (allowSign && (*p == u'+' || *p == u'-')) {
    if (!put(*p++)) return nullptr;
  }
  size_t mantissa = 0;
  while (isDigit(*p)) {
    if (!put(*p++)) return nullptr;
    ++mantissa;
  }
  if (*p == u'.') {
    if (!put(*p++)) return nullptr;
    while (isDigit(*p)) {
      if (!put(*p++)) return nullptr;
      ++mantissa;
    }
  }
  if (mantissa == 0) return nullptr;
  if (*p == u'e' || *p == u'E') {
    const char16_t* q = p + 1;
    if (*q == u'+' || *q == u'-') ++q;
    if (isDigit(*q)) {  // an exponent marker without digits is not part of the number
      while (p != q)
        if (!put(*p++)) return nullptr;
      while (isDigit(*p))
        if (!put(*p++)) return nullptr;
    }
  }
  out[n] = 0;
  return p;
}

// Converts scanned ASCII to a float; false when the value does not fit a float.
bool realValue(const char* ascii, float& out) {
  const double d = cmnStrToDouble(ascii);
  if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX)) return false;
  out = static_cast<float>(d);
  return true;
}

// Long digit strings are still exact numbers; 400 characters cover every double with room to spare.
constexpr size_t kRealRoom = 400;

}  // namespace

bool cfgParseUnsigned(const char16_t* text, uint32_t& raw) {
  raw = 0;
  if (!text) return false;
  const Scanned s = scanNumber(text, true);
  raw = toUnsigned(s);
  return s.any && *s.end == 0 && raw != 0xFFFFFFFFu;
}

uint32_t cfgParseUnsignedLoose(const char16_t* text) {
  if (!text) return 0;
  return toUnsigned(scanNumber(text, true));
}

bool cfgParseSigned(const char16_t* text, int32_t& raw, bool refuseMinusOne) {
  raw = 0;
  if (!text) return false;
  const Scanned s = scanNumber(text, true);
  if (!s.any) return false;
  bool fits = false;
  raw = toSigned(s, &fits);
  if (!fits || *s.end != 0) return false;
  return !(refuseMinusOne && raw == -1);
}

int32_t cfgParseDecimal(const char16_t* text) {
  if (!text) return 0;
  const Scanned s = scanNumber(text, false);
  if (!s.any) return 0;
  bool fits = false;
  return toSigned(s, &fits);
}

bool cfgParseReal(const char16_t* text, float& out) {
  out = 0.0f;
  if (!text) return false;
  const char16_t* p = text;
  while (isBlank(*p)) ++p;
  char ascii[kRealRoom];
  const char16_t* end = scanReal(p, ascii, sizeof ascii, true);
  if (!end || *end != 0) return false;
  float v = 0.0f;
  if (!realValue(ascii, v)) return false;
  out = v;
  return true;
}

bool cfgEquals(const char16_t* text, const char16_t* word) {
  if (!text || !word) return false;
  while (*text && *text == *word) ++text, ++word;
  return *text == 0 && *word == 0;
}

int cfgParseWord(const char16_t* text, const char16_t* const* words, int count) {
  for (int i = 0; i < count; ++i)
    if (cfgEquals(text, words[i])) return i;
  return -1;
}

bool cfgParseImageList(const char16_t* text, int32_t row[5]) {
  if (!text) return true;
  const char16_t* p = text;
  auto skipSeparators = [&] {
    while (*p == u',' || *p == u' ' || *p == u'\t') ++p;
  };
  skipSeparators();
  for (int position = 0; *p != 0 && position < 5; ++position) {
    int32_t code;
    switch (*p) {
      case u'W': case u'w': code = 0; break;
      case u'T': case u't': code = 1; break;
      case u'P': case u'p': code = 2; break;
      case u'J': case u'j': code = 3; break;
      case u'N': case u'n': code = 4; break;
      default: return false;
    }
    row[position] = code;
    while (*p != 0 && *p != u',') ++p;
    skipSeparators();
  }
  return true;
}

namespace {
// Tenths of a millimetre per unit letter: 'm' millimetres, 'i' inches; 0 for any other letter.
float unitFactor(char16_t letter) {
  if (letter == u'm') return 10.0f;
  if (letter == u'i') return 254.0f;
  return 0.0f;
}

// Media dimensions beyond a few kilometres are nonsense; refusing them keeps every product finite.
constexpr double kMaxDimension = 1.0e7;

bool scaled(const char* ascii, float factor, float& out) {
  float v = 0.0f;
  if (!realValue(ascii, v) || !(std::fabs(v) <= kMaxDimension)) return false;
  out = v * factor;
  return true;
}
}  // namespace

bool cfgParseMediaName(const char16_t* text, float& width, float& height) {
  if (!text) return false;
  if (cfgEquals(text, u"custom")) {
    width = height = 0.0f;
    return true;
  }
  const char16_t* p = text;
  for (int underscores = 0; underscores < 2; ++p) {
    if (*p == 0) return false;
    if (*p == u'_') ++underscores;
  }
  char w[kRealRoom], h[kRealRoom];
  p = scanReal(p, w, sizeof w, false);
  if (!p || *p == 0) return false;
  ++p;  // the separator between the dimensions
  p = scanReal(p, h, sizeof h, false);
  if (!p) return false;
  const float factor = unitFactor(*p);
  if (factor == 0.0f) return false;
  float fw = 0.0f, fh = 0.0f;
  if (!scaled(w, factor, fw) || !scaled(h, factor, fh)) return false;
  width = fw;
  height = fh;
  return true;
}

bool cfgParseHardwareMargins(const char16_t* text, float margins[4]) {
  if (!text) return false;
  const char16_t* p = text;
  while (*p != 0 && *p != u'-') ++p;  // the leading word
  char values[4][kRealRoom];
  for (auto& value : values) {
    if (*p != u'-') return false;
    p = scanReal(p + 1, value, sizeof value, false);
    if (!p) return false;
  }
  const float factor = unitFactor(*p);
  if (factor == 0.0f) return false;
  float left = 0, right = 0, top = 0, bottom = 0;
  if (!scaled(values[0], factor, left) || !scaled(values[1], factor, right) || !scaled(values[2], factor, top) ||
      !scaled(values[3], factor, bottom))
    return false;
  margins[0] = left;
  margins[1] = top;
  margins[2] = right;
  margins[3] = bottom;
  return true;
}

void cfgParseResolutionId(const char16_t* text, int32_t& x, int32_t& y) {
  if (!text) return;
  for (int i = 0; i < 12; ++i)  // longer than 11 code units
    if (text[i] == 0) return;
  const Scanned sx = scanNumber(text + 11, false);
  bool fits = false;
  const int32_t vx = sx.any ? toSigned(sx, &fits) : 0;
  if (vx == -1) return;
  x = vx;
  if (*sx.end == 0) return;  // no unit left to step over: the second number would start past the end
  const Scanned sy = scanNumber(sx.end + 1, false);
  const int32_t vy = sy.any ? toSigned(sy, &fits) : 0;
  if (vy == -1) return;
  y = vy;
}

uint32_t cfgKibToBytes(uint32_t kib) noexcept { return cmnSatMul<uint32_t>(kib, 1024u); }
