// The configuration file (VyoConfigParse): one table of keys read from the section named in the
// options, flag words made of numbers and names.
#include <cstring>

#include "brenmor/vyo_context.h"
#include "platform/pal.h"
#include "platform/pal_profile.h"

// Overlays the keys of one configuration section on the defaults already held in ctx->config. The
// parser first checks that the file opens, then walks the key table, reads each value according to
// its kind and copies it to the field at the key's offset; an absent key leaves the default. Flag
// values are split into tokens, each tried as a number and then as a name from this table. The
// table mixes bit masks with plain numbers, and both are OR-ed alike: OCM_INTENT_SATURATION with
// OCM_INTENT_PERCEPTUAL gives 3, the value of OCM_INTENT_COLORIMETRIC.
const VyoFlagName kVyoFlagNames[] = {
    {"VYO_FEEDEDGE_EITHER", 0},
    {"VYO_FEEDEDGE_SHORT", 1},
    {"VYO_FEEDEDGE_LONG", 2},
    {"VYO_CAPS_TRIM_BAND", 0x1},
    {"VYO_CAPS_REPEAT_SHEET", 0x2},
    {"VYO_CAPS_REPEAT_DOC", 0x4},
    {"VYO_CAPS_OPT_GRAY", 0x8},
    {"VYO_CAPS_HETERO_BANDING", 0x10},
    {"VYO_CAPS_BAND_SKIP", 0x20},
    {"VYO_CAPS_OPT_BW", 0x40},
    {"VYO_CAPS_TRIM_AREA", 0x80},
    {"VYO_CAPS_TRIM_PAGE", 0x100},
    {"VYO_CAPS_MANUAL_DUPLEX", 0x200},
    {"VYO_CAPS_TRIM_LEFT", 0x400},
    {"VYO_CAPS_TRIM_RIGHT", 0x800},
    {"VYO_CAPS_TRIM_TOP", 0x1000},
    {"VYO_CAPS_TRIM_BOTTOM", 0x2000},
    {"VYO_CAPS_TRIM_ALIGN", 0x4000},
    {"VYO_CAPS_BAND_HEIGHT", 0x8000},
    {"VYO_CAPS_TRIM_LIMIT", 0x10000},
    {"VYO_CAPS_ORIENTED_MEDIA", 0x20000},
    {"VYO_MEDIA_MIRRORED", 0x1},
    {"VYO_MEDIA_ROTATE180", 0x8},
    {"VYO_TRANSPARENCY_MODE_MASK", 0},
    {"VYO_TRANSPARENCY_MODE_BLEND", 1},
    {"VYO_OVERSTRIKE_PCT_DEFAULT", 25},
    {"VYO_OVERSTRIKE_PCT_MIN", 0},
    {"VYO_OVERSTRIKE_PCT_MAX", 2000},
    {"VYO_DUPLEX_MODE_NORMAL", 0},
    {"VYO_DUPLEX_MODE_ROTATED", 1},
    {"VYO_MANUAL_DUPLEX_REVERSE", 1},
    {"VYO_MANUAL_DUPLEX_BIN", 2},
    {"VYO_OPTION_BRUSH_SCALE", 0x1},
    {"VYO_OPTION_IMAGE_HINTS", 0x2},
    {"VYO_OPTION_PEN_SCALE", 0x4},
    {"VYO_OPTION_THINLINE_HINTS", 0x8},
    {"OCM_COLOR_NONE", 0},
    {"OCM_COLOR_BGR24", 0x1},
    {"OCM_COLOR_RGB24", 0x2},
    {"OCM_COLOR_BGR32", 0x4},
    {"OCM_COLOR_RGB32", 0x8},
    {"OCM_COLOR_GRAY8", 0x10},
    {"OCM_COLOR_GRAY4", 0x20},
    {"OCM_COLOR_GRAY2", 0x40},
    {"OCM_COLOR_GRAY1", 0x80},
    {"OCM_COLOR_CMY24", 0x100},
    {"OCM_COLOR_CMY3", 0x200},
    {"OCM_COLOR_CMYK32", 0x1000},
    {"OCM_COLOR_CMYK6", 0x2000},
    {"OCM_COLOR_CMYK4", 0x4000},
    {"OCM_COLOR_CMYK7", 0x8000},
    {"OCM_COLOR_CMYK8", 0x10000},
    {"OCM_COLOR_CMYK16", 0x20000},
    {"OCM_INTENT_PERCEPTUAL", 2},
    {"OCM_INTENT_SATURATION", 1},
    {"OCM_INTENT_FORCE_OFF", 0},
    {"OCM_INTENT_COLORIMETRIC", 3},
    {"TRUE", 1},
    {"FALSE", 0},
};
const size_t kVyoFlagNameCount = sizeof(kVyoFlagNames) / sizeof(kVyoFlagNames[0]);
// Adding or removing a name stops the build until this number is changed too.
static_assert(sizeof(kVyoFlagNames) / sizeof(kVyoFlagNames[0]) == 59);

namespace {

// strtoul with base 0 as the 32-bit runtime reads it: optional sign, 0x for hexadecimal, a leading 0
// for octal, digits up to the first that does not fit, saturating at the largest value.
uint32_t tokenNumber(const char* s, size_t n) {
  size_t i = 0;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned base = 10;
  auto hexDigit = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (i < n && s[i] == '0') {
    // The prefix counts only when a hexadecimal digit follows. A bare "0x" is read as octal, stops
    // at the x and gives 0.
    if (i + 2 < n && (s[i + 1] == 'x' || s[i + 1] == 'X') && hexDigit(s[i + 2])) {
      base = 16;
      i += 2;
    } else {
      base = 8;
    }
  }
  uint64_t r = 0;
  bool overflow = false;
  for (; i < n; ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'z') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z') d = static_cast<unsigned>(c - 'A' + 10);
    else break;
    // Ends the number at the first digit outside the base: "12abc" gives 12, "010" gives 8 and
    // "08" gives 0. A flag name stops at its first letter and gives 0.
    if (d >= base) break;
    r = r * base + d;
    // Clamping at each step keeps the next r * base + d well inside 64 bits, however many digits
    // follow.
    if (r > UINT32_MAX) {
      overflow = true;
      r = UINT32_MAX;
    }
  }
  // Tested before the sign, so a negative number that is too large also gives UINT32_MAX, whereas
  // "-1" wraps to 0xFFFFFFFF.
  if (overflow) return UINT32_MAX;
  const uint32_t v = static_cast<uint32_t>(r);
  return negative ? 0u - v : v;
}

uint32_t flagName(const char* s, size_t n) {
  for (size_t i = 0; i < kVyoFlagNameCount; ++i) {
    const char* name = kVyoFlagNames[i].name;
    // The token is not terminated, so the lengths are compared first; this also keeps a prefix of
    // a name from matching. Case matters, and an unknown name gives 0 and so adds no bits.
    if (std::strlen(name) == n && std::memcmp(name, s, n) == 0) return kVyoFlagNames[i].value;
  }
  return 0;
}

// Default of every text key: a value equal to it means the key is absent.
constexpr char kAbsent[] = "!@*&()^&%%22";
// Default of every numeric key.
constexpr INT kAbsentNumber = 0x7FFFFFFF;

// Sets both how a value is read and how many bytes are stored: four for kInt32 and kFlags, two for
// kInt16, a whole path buffer for kPath. Nothing checks this against the field's type, so a new
// key must pair them correctly.
enum class Kind { kInt32, kInt16, kFlags, kPath };
struct Key {
  const char* name;
  Kind kind;
  size_t offset;  // of the field in VyoConfig
};
#define VYO_KEY(name, kind, field) {name, kind, offsetof(VyoConfig, field)}
// In the order the file is read.
constexpr Key kKeys[] = {
    VYO_KEY("dpi.x", Kind::kInt32, dpiX),
    VYO_KEY("dpi.y", Kind::kInt32, dpiY),
    VYO_KEY("halftone", Kind::kPath, halftone),
    VYO_KEY("profile", Kind::kPath, profile),
    VYO_KEY("cmm", Kind::kFlags, cmm),
    VYO_KEY("hts", Kind::kFlags, hts),
    VYO_KEY("format", Kind::kFlags, format),
    VYO_KEY("caps", Kind::kFlags, caps),
    VYO_KEY("feededge", Kind::kFlags, feedEdge),
    VYO_KEY("duplexMode", Kind::kFlags, duplexMode),
    VYO_KEY("mediaFlags", Kind::kFlags, mediaFlags),
    VYO_KEY("options", Kind::kFlags, options),
    VYO_KEY("manDuplexFlags", Kind::kFlags, manDuplexFlags),
    VYO_KEY("manDuplexBin", Kind::kInt16, manDuplexBin),
    VYO_KEY("intentText", Kind::kFlags, intentText),
    VYO_KEY("intentImage", Kind::kFlags, intentImage),
    VYO_KEY("intentGraphics", Kind::kFlags, intentGraphics),
    VYO_KEY("preserveKText", Kind::kFlags, preserveKText),
    VYO_KEY("preserveKImage", Kind::kFlags, preserveKImage),
    VYO_KEY("preserveKGraphics", Kind::kFlags, preserveKGraphics),
    VYO_KEY("brightness", Kind::kInt16, brightness),
    VYO_KEY("contrast", Kind::kInt16, contrast),
    VYO_KEY("errDiff", Kind::kFlags, errDiff),
    VYO_KEY("transMode", Kind::kFlags, transMode),
    VYO_KEY("brushScaleDpi", Kind::kInt32, brushScaleDpi),
    VYO_KEY("penScaleDpi", Kind::kInt32, penScaleDpi),
};
#undef VYO_KEY

}  // namespace

uint32_t vyoFlagWordParse(const char* text) noexcept {
  uint32_t result = 0;
  const char* p = text;
  while (*p) {
    while (*p == '|' || *p == ' ') ++p;
    const char* start = p;
    while (*p && *p != '|' && *p != ' ') ++p;
    const size_t n = static_cast<size_t>(p - start);
    // Separators at the end of the text leave an empty token; the loop then meets the terminator
    // and stops.
    if (n == 0) continue;
    const uint32_t v = tokenNumber(start, n);
    // A zero may mean "not a number", so it falls through to the names. "VYO_CAPS_TRIM_BAND|0x8
    // VYO_CAPS_OPT_BW" gives 0x1 | 0x8 | 0x40 = 0x49.
    result |= v != 0 ? v : flagName(start, n);
  }
  return result;
}

void vyoConfigParse(VyoContext* ctx, const char* path, const char* section) noexcept {
  char full[kVyoPathChars];
  const DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
  // Zero means failure, and a result of the buffer size or more means the path did not fit. Either
  // way the given path is used as it is, cut to 259 characters; strncpy adds no terminator when it
  // cuts, hence the next line.
  if (n == 0 || n >= sizeof full) {
    std::strncpy(full, path, sizeof full - 1);
    full[sizeof full - 1] = 0;
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  // Opened only to learn whether the file is there, since the profile calls below return the
  // default for a missing file just as for a missing key.
  if (palFileOpenA(full, PAL_OPEN_READ, &file) != 0) {
    VYO_LOG(ctx, 2, "VyoConfigParse", "Could not open configuration file, using defaults; pName: %s", full);
    return;
  }
  palHandleClose(file);
  VyoConfig& cfg = ctx->config;
  cfg.opened = 1;
  auto* base = reinterpret_cast<unsigned char*>(&cfg);
  char value[kVyoPathChars];
  for (const Key& k : kKeys) {
    void* field = base + k.offset;
    if (k.kind == Kind::kInt32 || k.kind == Kind::kInt16) {
      const UINT v = GetPrivateProfileIntA(section, k.name, kAbsentNumber, full);
      // The sentinel cannot be told from a real value, so 2147483647 in the file also keeps the
      // default.
      if (v == static_cast<UINT>(kAbsentNumber)) continue;
      if (k.kind == Kind::kInt32) {
        const int32_t s = static_cast<int32_t>(v);
        std::memcpy(field, &s, sizeof s);
      } else {
        // Keeps the low 16 bits: 65535 becomes -1 and 70000 becomes 4464.
        const int16_t s = static_cast<int16_t>(v & 0xFFFF);
        std::memcpy(field, &s, sizeof s);
      }
      continue;
    }
    GetPrivateProfileStringA(section, k.name, kAbsent, value, sizeof value, full);
    // A key that is present but empty is not absent: its flag word becomes 0, or its path empty,
    // in place of the default.
    if (std::strcmp(value, kAbsent) == 0) continue;
    if (k.kind == Kind::kPath) {
      // Copies the whole buffer, so `value` and the path fields must stay the same size.
      std::memcpy(field, value, sizeof value);
    } else {
      const uint32_t flags = vyoFlagWordParse(value);
      std::memcpy(field, &flags, sizeof flags);
    }
  }
}
