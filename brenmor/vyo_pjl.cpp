// The PJL job stream: the job header at every document, media and tray at every sheet, page settings
// before every page's raster, and the end of the job.
#include <cstdio>
#include <cstring>

#include "brenmor/vyo_context.h"
#include "platform/pal_profile.h"

namespace {

VyoContext* self(void* ctx) { return static_cast<VyoContext*>(ctx); }

constexpr char kEsc = 27;
constexpr size_t kLineChars = 127;  // a line and its CR LF; the buffer holds a terminator more

// Media type names of codes 1 to 9 (cover media type and media type).
constexpr const char* kMediaTypes[] = {"PAPER",      "LIGHT",      "HEAVY",      "RECYCLED",     "SPECIAL",
                                       "PLAIN2SIDE", "LIGHT2SIDE", "HEAVY2SIDE", "RECYCLED2SIDE"};
// Tray names of codes 0 to 6; cover trays 256 to 262 use the same names.
constexpr const char* kTrays[] = {"AUTO", "TRAY1", "TRAY2", "TRAY3", "TRAY4", "TRAY5", "MANUALFEED"};

const char* mediaTypeName(uint32_t code) { return code >= 1 && code <= 9 ? kMediaTypes[code - 1] : nullptr; }
const char* coverTrayName(uint32_t code) { return code >= 256 && code <= 262 ? kTrays[code - 256] : nullptr; }

struct Paper {
  uint32_t width, length;  // 1/1000 inch
  const char* name;
};
// Searched in order; a page matches the first row within 100 of both its sides.
constexpr Paper kPapers[] = {
    {11692, 16535, "A3"},     {10118, 14330, "JISB4"},   {8267, 11692, "A4"},     {7165, 10118, "JISB5"},
    {5826, 8267, "A5"},       {8267, 12992, "FLS"},      {8503, 12992, "FLS"},    {8661, 12992, "FLS"},
    {8110, 13267, "FLS"},     {7992, 12992, "FLS"},      {11000, 17000, "LEDGER"}, {11000, 14000, "CUSTOM"},
    {8500, 14000, "LEGAL"},   {8500, 11000, "LETTER"},   {5500, 8500, "INVOICE"}, {4125, 9500, "CUSTOM"},
    {3625, 6500, "CUSTOM"},   {4488, 6377, "CUSTOM"},    {4330, 8661, "CUSTOM"},  {4724, 6929, "CUSTOM"},
    {4133, 9251, "CUSTOM"},   {3858, 7480, "CUSTOM"},    {7677, 10629, "MLTM16K"}, {10629, 15354, "MLTM8K"},
    {3937, 5826, "CUSTOM"},
};
static_assert(sizeof(kPapers) / sizeof(kPapers[0]) == 25);

// Cyrillic letters of Windows-1251 and the device's codes for them; searched in this order.
constexpr uint8_t kCyrillicMap[][2] = {
    {0xA8, 0xA2}, {0xC9, 0xA6}, {0xD6, 0xE1}, {0xD3, 0x79}, {0xCA, 0x4B}, {0xC5, 0x45}, {0xCD, 0x48},
    {0xC3, 0xA1}, {0xD8, 0xAC}, {0xD9, 0xE2}, {0xC7, 0xA4}, {0xD5, 0x58}, {0xDA, 0xAD}, {0xD4, 0xAA},
    {0xDB, 0xAE}, {0xC2, 0x42}, {0xC0, 0x41}, {0xCF, 0xA8}, {0xD0, 0x50}, {0xCE, 0x4F}, {0xCB, 0xA7},
    {0xC4, 0xE0}, {0xC6, 0xA3}, {0xDD, 0xAF}, {0xDF, 0xB1}, {0xD7, 0xAB}, {0xD1, 0x43}, {0xCC, 0x4D},
    {0xC8, 0xA5}, {0xD2, 0x54}, {0xDC, 0x62}, {0xC1, 0xA0}, {0xDE, 0xB0}, {0xB8, 0xB5}, {0xE9, 0xB9},
    {0xF6, 0xE5}, {0xF3, 0xA9}, {0xEA, 0xBA}, {0xE5, 0x65}, {0xED, 0xBD}, {0xE3, 0xB4}, {0xF8, 0xC1},
    {0xF9, 0xE6}, {0xE7, 0xB7}, {0xF5, 0x78}, {0xFA, 0xC2}, {0xF4, 0xE4}, {0xFB, 0xC3}, {0xE2, 0xB3},
    {0xE0, 0x61}, {0xEF, 0xBE}, {0xF0, 0x70}, {0xEE, 0x7F}, {0xEB, 0xBB}, {0xE4, 0xE3}, {0xE6, 0xB6},
    {0xFD, 0xC5}, {0xFF, 0xC7}, {0xF7, 0xC0}, {0xF1, 0x63}, {0xEC, 0xBC}, {0xE8, 0xB8}, {0xF2, 0xBF},
    {0xFC, 0xC4}, {0xE1, 0xB2}, {0xFE, 0xC6},
};
static_assert(sizeof(kCyrillicMap) / sizeof(kCyrillicMap[0]) == 66);

// A string field of the settings block, read within its bytes whether terminated or not.
size_t fieldLength(const char* field, size_t bytes) {
  const void* nul = std::memchr(field, 0, bytes);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : bytes;
}

bool isControl(uint8_t c) { return c < 0x20 || c == 0x7F; }

// The settings that stand in for a missing or wrongly sized block: one-sided portrait, nothing else.
VyoDriverSettings missingSettings() {
  VyoDriverSettings s{};
  s.duplex = 1;
  s.orientation = 1;
  return s;
}

// The block's screen-set file is named by whoever submitted the job. It is used only when it is a plain
// file name in the module's own folder, so the print server never opens a path the submitter chose.
bool screenFileAllowed(const VyoDriverSettings& s, char* out, size_t bytes) {
  const size_t n = fieldLength(s.screenFile, sizeof s.screenFile);
  const char* folder = vyoSelfFolder();
  if (n == 0 || folder[0] == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (s.screenFile[i] == '/' || s.screenFile[i] == '\\' || s.screenFile[i] == ':' || isControl(s.screenFile[i]))
      return false;
  if ((n == 1 && s.screenFile[0] == '.') || (n == 2 && std::memcmp(s.screenFile, "..", 2) == 0)) return false;
  const int w = std::snprintf(out, bytes, "%s%.*s", folder, static_cast<int>(n), s.screenFile);
  if (w < 0 || static_cast<size_t>(w) >= bytes) return false;
  FILE* f = std::fopen(out, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// (Re)makes the encoder for lines of `width` pixels. Without an encoder the job's pages cannot be
// written, so a failure is logged and sets the write-failure flag.
void encoderMake(VyoContext* ctx, uint32_t width) {
  if (ctx->encoder != nullptr) ctx->imports.jbigEncoderDeinit(ctx->encoder);
  ctx->encoder = ctx->imports.jbigEncoderInit(width, VYX_JBIGFLAG_DEFAULT, vyoJbigOutput, ctx);
  ctx->encoderWidth = width;
  if (ctx->encoder == nullptr) {
    VYO_LOG(ctx, 1, "VyoSheetBegin", "Could not allocate compression encoder; uWidth: %u", static_cast<unsigned>(width));
    ctx->writeFailed |= 1;
  }
}

}  // namespace

const char* vyoPaperName(uint32_t width, uint32_t length) noexcept {
  auto near = [](uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) < 100; };
  for (const Paper& p : kPapers)
    if (near(width, p.width) && near(length, p.length)) return p.name;
  return "CUSTOM";
}

uint32_t vyoTrayCode(uint32_t bin) noexcept {
  if (bin >= 257 && bin <= 261) return bin - 256;
  if (bin == 4 || bin == 6 || bin == 262) return 6;
  return 0;
}

void vyoUserName(const char* name, size_t nameBytes, bool russian, char* out, size_t room) noexcept {
  size_t n = 0;
  const size_t length = fieldLength(name, nameBytes);
  for (size_t i = 0; i < length && n < room; ++i) {
    uint8_t c = static_cast<uint8_t>(name[i]);
    // Control bytes would end the line early and start another command.
    if (isControl(c)) continue;
    if (russian)
      for (const auto& pair : kCyrillicMap)
        if (pair[0] == c) {
          c = pair[1];
          break;
        }
    out[n++] = static_cast<char>(c);
  }
  out[n] = 0;
}

void vyoPjlWrite(VyoContext* ctx, const char* text) noexcept {
  ctx->writeFailed |= static_cast<uint32_t>(
      ctx->imports.jobDataWrite(ctx->writer, text, static_cast<uint32_t>(std::strlen(text))));
}

void vyoPjlSet(VyoContext* ctx, const char* name, const char* value) noexcept {
  char line[kLineChars + 1];
  const size_t fixed = std::strlen("@PJL SET ") + std::strlen(name) + 1 + 2;
  const size_t room = fixed < kLineChars ? kLineChars - fixed : 0;
  std::snprintf(line, sizeof line, "@PJL SET %s=%.*s\r\n", name, static_cast<int>(room), value);
  vyoPjlWrite(ctx, line);
}

void vyoPjlSetInt(VyoContext* ctx, const char* name, int32_t value) noexcept {
  char line[kLineChars + 1];
  std::snprintf(line, sizeof line, "@PJL SET %s=%d\r\n", name, static_cast<int>(value));
  vyoPjlWrite(ctx, line);
}

int32_t vyoDocumentBegin(void* context, const char*, uint32_t, uint32_t, uint32_t, uint32_t size, void* data) {
  VyoContext* ctx = self(context);
  ctx->docFormat = ctx->config.format;
  ctx->docDpiX = ctx->config.dpiX;
  ctx->docDpiY = ctx->config.dpiY;
  ctx->pageEnds = 1;

  char screenPath[kVyoPathChars + 8];
  const char* screen = nullptr;
  if (ctx->config.opened && ctx->config.halftone[0] != 0) screen = ctx->config.halftone;
  VyoDriverSettings settings = missingSettings();
  if (data != nullptr && size == kVyoDriverSettingsSize) {
    // A private copy: the host's block is replayed for every copy of the document.
    std::memcpy(&settings, data, sizeof settings);
    if (settings.useScreenFile == 1) {
      if (screenFileAllowed(settings, screenPath, sizeof screenPath)) {
        screen = screenPath;
      } else {
        VYO_LOG(ctx, 2, "VyoDocBegin", "Screen file of the job settings refused; not a file of the module folder");
      }
    }
    ctx->docFormat = settings.format | 0x80;
    ctx->docDpiX = settings.xResolution;
    ctx->docDpiY = settings.yResolution;
    int32_t contrast = settings.contrast, brightness = settings.brightness;
    if (ctx->docDpiX == 300 && (settings.paperCode == 5 || settings.paperCode == 8 || settings.paperCode == 17)) {
      contrast += 10;
      brightness -= 12;
    }
    vyoGrayTableBuild(ctx, contrast, brightness);
  } else {
    VYO_LOG(ctx, 2, "VyoDocBegin", "OEM data ignored, missing or invalid size; uSize: %u (vs. %u), pData: 0x%X",
            static_cast<unsigned>(size), static_cast<unsigned>(kVyoDriverSettingsSize),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
    vyoGrayTableBuild(ctx, 0, 0);
  }

  if (ctx->docFormat & 0xF0) {
    VyxRasterFormat& f = ctx->docRasterFormat;
    std::memset(&f, 0, sizeof f);
    f.format = OCM_COLOR_GRAY1;
    f.bitsPerPixel = 8;
    f.count = 1;
    f.colorants[0].bits = 1;
  }

  // A replayed document may come without the document end that released the last set.
  if (ctx->halftone != nullptr) {
    ctx->imports.halftoneDestroy(ctx->halftone);
    ctx->halftone = nullptr;
  }
  const int32_t result = vyoHalftoneInit(ctx, screen);
  if (result != 0) VYO_LOG(ctx, 1, "VyoDocBegin", "Failed to initialize halftones");

  if (ctx->pageCount != 0) vyoPjlWrite(ctx, "@PJL COPYEND\r\n");
  char uel[32];
  std::snprintf(uel, sizeof uel, "%c%%-12345X@PJL\r\n", kEsc);
  vyoPjlWrite(ctx, uel);
  vyoPjlSet(ctx, "COMPRESS", "JBIG");

  char user[kLineChars + 1];
  const size_t userRoom = kLineChars - std::strlen("@PJL SET USERNAME=\r\n");
  const bool russian = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_RUSSIAN;
  vyoUserName(settings.userName, sizeof settings.userName, russian, user, userRoom);
  vyoPjlSet(ctx, "USERNAME", user);

  ctx->paperCode = settings.paperCode;
  ctx->customQualifier = settings.customQualifier;
  ctx->duplex = settings.duplex;
  ctx->copiesMode = static_cast<uint32_t>(static_cast<int32_t>(settings.copiesMode));
  ctx->mediaType = settings.mediaType;
  ctx->coverMediaType = settings.coverMediaType;

  static constexpr const char* kCover[] = {"OFF", "FRONT", "FRONTCOPY"};
  if (settings.cover <= 2) vyoPjlSet(ctx, "COVER", kCover[settings.cover]);
  ctx->orientation = settings.orientation;
  ctx->coverMode = settings.cover;
  ctx->coverTray = settings.coverTray;

  if (settings.hold == 1 && settings.jobKind != 32) {
    vyoPjlSet(ctx, "HOLD", "ON");
    // The key is a PIN: printable characters other than the quote that encloses it, never logged.
    char key[sizeof settings.holdKey + 3];
    size_t n = 0;
    key[n++] = '"';
    const size_t length = fieldLength(settings.holdKey, sizeof settings.holdKey);
    for (size_t i = 0; i < length; ++i) {
      const char c = settings.holdKey[i];
      if (c >= 0x20 && c < 0x7F && c != '"') key[n++] = c;
    }
    key[n++] = '"';
    key[n] = 0;
    vyoPjlSet(ctx, "HOLDKEY", key);
  } else {
    vyoPjlSet(ctx, "HOLD", "OFF");
  }
  return result;
}

int32_t vyoSheetBegin(void* context, VyoPoint resolution, VyoPoint mediaSize, uint32_t inputBin, const char*,
                      uint32_t, uint32_t copies) {
  VyoContext* ctx = self(context);
  ctx->copyCount = static_cast<uint16_t>(copies);
  ctx->sheetDpiX = static_cast<uint16_t>(resolution.x);
  if (ctx->coverMode != 0 && ctx->pageEnds == 1) {
    if (const char* name = mediaTypeName(ctx->coverMediaType)) {
      vyoPjlSet(ctx, "COVERMEDIATYPE", name);
      vyoPjlSet(ctx, "MEDIATYPE", name);
    }
    if (const char* name = coverTrayName(ctx->coverTray)) vyoPjlSet(ctx, "COVERTRAY", name);
  } else if (const char* name = mediaTypeName(ctx->mediaType)) {
    vyoPjlSet(ctx, "MEDIATYPE", name);
  }
  vyoPjlSet(ctx, "MEDIASOURCE", kTrays[vyoTrayCode(inputBin)]);

  const int32_t w = MulDiv(mediaSize.x, resolution.x, 1000);
  const int32_t l = MulDiv(mediaSize.y, resolution.y, 1000);
  const uint32_t width = w > 0 ? static_cast<uint32_t>(w) : 0;
  const uint32_t length = l > 0 ? static_cast<uint32_t>(l) : 0;
  if (ctx->encoder == nullptr || width > ctx->encoderWidth) encoderMake(ctx, width);
  ctx->sheetWidth = width;
  ctx->sheetLength = length;
  return ctx->writeFailed ? VYO_ERR_WRITEFAILURE : VYO_ERR_SUCCESS;
}

int32_t vyoSideBegin(void* context, uint32_t, VyoRect rect, uint32_t, uint32_t size, void* data) {
  VyoContext* ctx = self(context);
  vyoPjlSet(ctx, "PAGESTATUS", "START");
  ++ctx->pageCount;
  const int32_t w = rect.right - rect.left, l = rect.bottom - rect.top;
  const uint32_t width = w > 0 ? static_cast<uint32_t>(w) : 0;
  const uint32_t length = l > 0 ? static_cast<uint32_t>(l) : 0;

  uint16_t orientation = ctx->orientation;
  if (data != nullptr && size == kVyoDriverSettingsSize) {
    VyoDriverSettings s;
    std::memcpy(&s, data, sizeof s);
    orientation = s.orientation;
  }
  vyoPjlSet(ctx, "ORIENTATION", orientation == 1 ? "PORTRAIT" : "LANDSCAPE");
  if (ctx->copiesMode != 0) vyoPjlSetInt(ctx, "QTY", 1);
  else vyoPjlSetInt(ctx, "COPIES", ctx->copyCount);
  if (ctx->duplex == 1) {
    vyoPjlSet(ctx, "DUPLEX", "OFF");
  } else if (ctx->duplex == 2 || ctx->duplex == 3) {
    vyoPjlSet(ctx, "DUPLEX", "ON");
    vyoPjlSet(ctx, "BINDING", ctx->duplex == 2 ? "LONGEDGE" : "SHORTEDGE");
  }
  vyoPjlSetInt(ctx, "RESOLUTION", ctx->sheetDpiX);
  vyoPjlSetInt(ctx, "PAPERWIDTH", static_cast<int32_t>(width));
  vyoPjlSetInt(ctx, "PAPERLENGTH", static_cast<int32_t>(length));

  const char* paper = "CUSTOM";
  const bool custom = ctx->paperCode >= 448 && ctx->paperCode <= 479 &&
                      (ctx->customQualifier == 0 || ctx->customQualifier == 2);
  if (!custom && ctx->sheetDpiX != 0) {
    // The length always at the device's 600 lines per inch.
    const uint32_t a = static_cast<uint32_t>(uint64_t{width} * 1000 / ctx->sheetDpiX);
    const uint32_t b = static_cast<uint32_t>(uint64_t{length} * 1000 / 600);
    paper = vyoPaperName(a < b ? a : b, a < b ? b : a);
  }
  vyoPjlSet(ctx, "PAPER", paper);

  // A side wider than its sheet's paper gets an encoder of its own width.
  if (ctx->encoder != nullptr && width > ctx->encoderWidth) encoderMake(ctx, width);
  if (ctx->encoder == nullptr) return VYO_ERR_WRITEFAILURE;
  const uint32_t dims[2] = {width, length};
  if (ctx->imports.jbigImageBegin(ctx->encoder, dims, length) != 0) return VYO_ERR_WRITEFAILURE;
  return ctx->writeFailed ? VYO_ERR_WRITEFAILURE : VYO_ERR_SUCCESS;
}

int32_t vyoSideEnd(void* context) {
  VyoContext* ctx = self(context);
  if (ctx->encoder != nullptr) ctx->imports.jbigImageEnd(ctx->encoder);
  vyoPjlSet(ctx, "PAGESTATUS", "END");
  ++ctx->pageEnds;
  return ctx->writeFailed || ctx->encoder == nullptr ? VYO_ERR_WRITEFAILURE : VYO_ERR_SUCCESS;
}

int32_t vyoJobEnd(void* context) {
  VyoContext* ctx = self(context);
  vyoStagingFlush(ctx);
  vyoPjlWrite(ctx, "@PJL EOJ\r\n");
  char uel[32];
  std::snprintf(uel, sizeof uel, "%c%%-12345X\r\n", kEsc);
  vyoPjlWrite(ctx, uel);
  return ctx->writeFailed ? VYO_ERR_WRITEFAILURE : VYO_ERR_SUCCESS;
}
