// DAT_CAPABILITY and DAT_IMAGELAYOUT: the 30 advertised capabilities, their containers in movable
// global memory, and the paper table.
#include <cmath>
#include <cstring>

#include "caldrin/cal_context.h"
#include "caldrin/cal_strings.h"

// Answers the application's questions about the scanner's capabilities and its page frame, and
// takes its changes to them. calCapability passes the message to get, set or reset, which read and
// write the capability fields and scan settings held in the SourceContext. Answers that carry a
// value go through Builder, which leaves a memory block in hContainer for the application. The
// three report an Answer, and finish turns it into a return code and, on failure, a condition
// code. calImageLayout takes its own path: it derives the frame from the row of this table that
// paperIndex selects, so a change of supported size also changes the frame reported.
const CalPaper kCalPaper[kCalPaperCount] = {
    {"A3L", 7015, 9921, 0, 1170, 1654},
    {"A4L", 7015, 4960, 6, 1170, 827},
    {"A4C", 4960, 7015, 2, 827, 1170},
    {"A5L", 4960, 3496, 8, 827, 583},
    {"A5C", 3496, 4960, 4, 583, 827},
    {"B4L", 6078, 8598, 1, 1012, 1433},
    {"B5L", 6078, 4299, 7, 1012, 717},
    {"B5C", 4299, 6078, 3, 717, 1012},
    {"Ledger L", 6590, 10204, 9, 1100, 1700},
    {"Legal L", 5102, 8409, 11, 850, 1400},
    {"Letter L", 6590, 5102, 14, 1100, 850},
    {"Letter C", 5102, 6590, 12, 850, 1100},
    {"Half Letter L", 5102, 3307, 15, 850, 550},
    {"Half Letter C", 3307, 5102, 13, 550, 850},
    // 390 mm at 600 dpi, as the layout length says (a shorter length cuts the page off).
    {"8KL", 6378, 9213, 16, 1063, 1536},
    {"16KL", 6378, 4606, 18, 1063, 768},
    {"16KC", 4606, 6378, 17, 768, 1063},
    {"FLS 8 1/4 * 13 in", 4950, 7800, 5, 825, 1300},
    {"FLS 8 1/2 * 13 in", 5100, 7800, 5, 850, 1300},
    {"FLS 220 * 330 mm", 5197, 7795, 5, 867, 1300},
    {"FLS 8 1/8 * 13 1/4 in", 4875, 7950, 5, 813, 1325},
    {"FLS 8 * 13 in", 4800, 7800, 5, 800, 1300},
};

namespace {

constexpr TW_UINT16 kSupportedCaps[] = {
    CAP_XFERCOUNT,       CAP_SUPPORTEDCAPS,   CAP_INDICATORS,       CAP_DEVICEONLINE,  CAP_UICONTROLLABLE,
    ICAP_COMPRESSION,    ICAP_PIXELTYPE,      ICAP_UNITS,           ICAP_XFERMECH,     ICAP_BRIGHTNESS,
    ICAP_PHYSICALWIDTH,  ICAP_PHYSICALHEIGHT, ICAP_XRESOLUTION,     ICAP_YRESOLUTION,  ICAP_BITORDER,
    ICAP_PIXELFLAVOR,    ICAP_PLANARCHUNKY,   ICAP_SUPPORTEDSIZES,  ICAP_IMAGEFILEFORMAT, ICAP_LIGHTSOURCE,
    ICAP_LIGHTPATH,      CAP_FEEDERENABLED,   CAP_FEEDERLOADED,     CAP_AUTOFEED,      CAP_CLEARPAGE,
    ICAP_BITDEPTH,       CAP_DUPLEXENABLED,   CAP_DUPLEX,           ICAP_XSCALING,     ICAP_YSCALING,
};
// The count 30 is repeated in get's call and in the buffer of Builder::array, so a longer list
// must change those places as well.
static_assert(sizeof kSupportedCaps / sizeof kSupportedCaps[0] == 30);

// A position here is the value of both resolutionIndex and resolutionEnumIndex: 0 is 150 dpi, 1 is
// 300 and 2 is 600.
constexpr uint32_t kResolutions[] = {150, 300, 600};
// Supported sizes in enumeration order and the paper rows they select.
constexpr uint32_t kSizes[] = {11, 6, 1, 2, 5, 9, 4, 3};
// Runs parallel to kSizes: size 6 stands at position 1 there, and position 1 here gives row 5,
// B4L. Both lists must keep the same length and order.
constexpr int32_t kSizePaper[] = {0, 5, 1, 6, 3, 8, 9, 10};
// Hundredths of an inch, equal to the layout size of the A3L row.
constexpr uint16_t kGlassWidth = 1170, kGlassLength = 1654;

// Bytes one packed item takes. A type that is not listed gives 0, which readOne turns into a bad
// value.
size_t itemBytes(TW_UINT16 type) {
  switch (type) {
    case TWTY_INT8:
    case TWTY_UINT8: return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32: return 4;
    default: return 0;
  }
}

// The whole part goes in the low half and the fraction, here zero, in the high half. The cast to
// 16 bits keeps a negative sign out of the fraction: -4 gives 0x0000fffc.
uint32_t fix32(int32_t n) { return static_cast<uint16_t>(static_cast<int16_t>(n)); }
// Hundredths of an inch as a TW_FIX32 item: whole inches, the remainder in 1/65536.
uint32_t fix32Hundredths(uint32_t v) { return (v / 100) | (((v % 100) * 65536 / 100) << 16); }

// Writing byte by byte fixes the byte order and allows items at unaligned offsets, such as the
// 4-byte value at offset 2 of a one-value container.
void putLe(uint8_t* p, uint32_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds a container and hands it over in hContainer; false when the memory cannot be had.
struct Builder {
  TW_CAPABILITY* cap;
  // The capability structure is written last, so a failed allocation or lock leaves ConType and
  // hContainer as the application passed them.
  bool emit(TW_UINT16 conType, const uint8_t* bytes, size_t size) {
    HGLOBAL h = palGlobalAlloc(GHND, size);
    if (!h) return false;
    void* p = palGlobalLock(h);
    if (!p) {
      // The block has not been handed to anyone yet, so it must be freed here or it would leak.
      palGlobalFree(h);
      return false;
    }
    std::memcpy(p, bytes, size);
    palGlobalUnlock(h);
    cap->ConType = conType;
    cap->hContainer = h;
    return true;
  }
  // The item takes four bytes whatever its type. A signed 16-bit value should therefore arrive
  // cast to unsigned: a count of -1 goes out as ff ff 00 00.
  bool one(TW_UINT16 type, uint32_t item) {
    uint8_t b[6];
    putLe(b, type, 2);
    putLe(b + 2, item, 4);
    return emit(TWON_ONEVALUE, b, sizeof b);
  }
  // Two bytes of type and five 4-byte values make the 22 bytes. The default comes before the
  // current value here, while an enumeration has them the other way round.
  bool range(TW_UINT16 type, uint32_t lo, uint32_t hi, uint32_t step, uint32_t def, uint32_t cur) {
    uint8_t b[22];
    putLe(b, type, 2);
    const uint32_t v[5] = {lo, hi, step, def, cur};
    for (int i = 0; i < 5; ++i) putLe(b + 2 + 4 * i, v[i], 4);
    return emit(TWON_RANGE, b, sizeof b);
  }
  // cur and def are positions in items, not values. The 14-byte header is followed by the items
  // packed at their type's width, so three TW_FIX32 resolutions take 14 + 12 = 26 bytes.
  bool enumeration(TW_UINT16 type, const uint32_t* items, uint32_t n, uint32_t cur, uint32_t def) {
    // Room for eight 4-byte items; a longer list needs a larger buffer.
    uint8_t b[14 + 8 * 4];
    const size_t w = itemBytes(type);
    putLe(b, type, 2);
    putLe(b + 2, n, 4);
    putLe(b + 6, cur, 4);
    putLe(b + 10, def, 4);
    for (uint32_t i = 0; i < n; ++i) putLe(b + 14 + w * i, items[i], w);
    return emit(TWON_ENUMERATION, b, 14 + w * n);
  }
  // Thirty 16-bit items fill the buffer to its last byte, so n must not exceed 30.
  bool array(TW_UINT16 type, const TW_UINT16* items, uint32_t n) {
    uint8_t b[6 + 2 * 30];
    putLe(b, type, 2);
    putLe(b + 2, n, 4);
    for (uint32_t i = 0; i < n; ++i) putLe(b + 6 + 2 * i, items[i], 2);
    return emit(TWON_ARRAY, b, 6 + 2 * n);
  }
};

// The common result of get, set and reset. kOkBadCap means that a container was built although the
// call reports a bad capability.
enum Answer { kOk, kUnknown, kBadProtocol, kBadValue, kNoMemory, kOkBadCap };

// Success leaves the condition code as the last failure set it.
TW_UINT16 finish(SourceContext& c, Answer a) {
  switch (a) {
    case kOk: return TWRC_SUCCESS;
    case kUnknown:
    case kOkBadCap: c.condition.ConditionCode = TWCC_BADCAP; break;
    case kBadProtocol: c.condition.ConditionCode = TWCC_BADPROTOCOL; break;
    case kBadValue: c.condition.ConditionCode = TWCC_BADVALUE; break;
    case kNoMemory: c.condition.ConditionCode = TWCC_LOWMEMORY; break;
  }
  return TWRC_FAILURE;
}

// Memory is the one thing a Builder call can fail on, so false needs no further detail.
Answer built(bool ok) { return ok ? kOk : kNoMemory; }

// What the scanner reports and an application cannot change.
bool readOnly(TW_UINT16 id) {
  // set and reset use this to tell a known but fixed capability, answered with bad protocol, from
  // an unknown one, answered with bad capability.
  switch (id) {
    case CAP_FEEDERLOADED:
    case CAP_SUPPORTEDCAPS:
    case CAP_AUTOFEED:
    case CAP_CLEARPAGE:
    case CAP_UICONTROLLABLE:
    case CAP_DEVICEONLINE:
    case CAP_DUPLEX:
    case ICAP_PHYSICALWIDTH:
    case ICAP_PHYSICALHEIGHT: return true;
    default: return false;
  }
}

// The answer comes from a real connection attempt with the current link settings. A busy scanner
// counts as offline, because only kLinkOpen gives true.
bool deviceOnline(SourceContext& c) {
  calApplyLinkSettings(c);
  const bool online = calLinkConnect(c.link) == kLinkOpen;
  calLinkClose(c.link);
  return online;
}

// MSG_GET (which 0), MSG_GETCURRENT (1) and MSG_GETDEFAULT (2).
Answer get(SourceContext& c, TW_CAPABILITY* cap, int which) {
  Builder b{cap};
  static constexpr uint32_t kZero[] = {0};
  static constexpr uint32_t kOne[] = {1};
  static constexpr uint32_t kBmp[] = {TWFF_BMP};
  static constexpr uint32_t kMechs[] = {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY};
  switch (cap->Cap) {
    case CAP_XFERCOUNT: return built(b.one(TWTY_INT16, static_cast<uint16_t>(which == 2 ? -1 : c.transferCount)));
    case ICAP_COMPRESSION:
    case ICAP_LIGHTPATH:
    case ICAP_PLANARCHUNKY: return built(b.one(TWTY_UINT16, 0));
    case ICAP_PIXELTYPE:
    case ICAP_UNITS:
    case ICAP_PIXELFLAVOR: return built(which == 0 ? b.enumeration(TWTY_UINT16, kZero, 1, 0, 0) : b.one(TWTY_UINT16, 0));
    case ICAP_XFERMECH:
      // The mechanisms 0, 1 and 2 stand at positions 0, 1 and 2 of kMechs, which is why the stored
      // value can be sent as the current index.
      if (which == 0) return built(b.enumeration(TWTY_UINT16, kMechs, 3, c.transferMechanism, 0));
      return built(b.one(TWTY_UINT16, which == 1 ? c.transferMechanism : 0));
    case CAP_SUPPORTEDCAPS: return built(b.array(TWTY_UINT16, kSupportedCaps, 30));
    // MSG_GET reports whether the settings window exists; the current and default answers are
    // fixed at 1.
    case CAP_INDICATORS: return built(b.one(TWTY_BOOL, which == 0 ? c.settingsWindow != nullptr : 1));
    case CAP_UICONTROLLABLE: return built(b.one(TWTY_BOOL, 1));
    case CAP_DEVICEONLINE: return built(b.one(TWTY_BOOL, deviceOnline(c)));
    case CAP_FEEDERENABLED:
    case CAP_FEEDERLOADED:
    case CAP_AUTOFEED:
    case CAP_CLEARPAGE:
    case CAP_DUPLEXENABLED: return built(b.one(TWTY_BOOL, 0));
    case CAP_DUPLEX: return built(b.one(which == 2 ? TWTY_BOOL : TWTY_UINT16, 0));
    case ICAP_BRIGHTNESS:
      if (which == 0) return built(b.range(TWTY_FIX32, fix32(-4), fix32(4), fix32(1), fix32(0), fix32(c.settings.brightness)));
      return built(b.one(TWTY_FIX32, fix32(which == 1 ? c.settings.brightness : 0)));
    case ICAP_IMAGEFILEFORMAT: return built(which == 0 ? b.enumeration(TWTY_UINT16, kBmp, 1, 0, 0) : b.one(TWTY_UINT16, TWFF_BMP));
    case ICAP_LIGHTSOURCE: return built(b.one(TWTY_UINT16, 4));
    // 1170 splits into 11 whole inches and 70 * 65536 / 100 = 45875 parts of 65536.
    case ICAP_PHYSICALWIDTH: return built(b.one(TWTY_FIX32, fix32Hundredths(kGlassWidth)));
    case ICAP_PHYSICALHEIGHT: return built(b.one(TWTY_FIX32, fix32Hundredths(kGlassLength)));
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: {
      if (which == 0) {
        const uint32_t items[3] = {fix32(150), fix32(300), fix32(600)};
        return built(b.enumeration(TWTY_FIX32, items, 3, c.resolutionEnumIndex, 1));
      }
      // An index outside the list falls back to 300 dpi instead of reading past kResolutions.
      const uint32_t index = c.settings.resolutionIndex >= 0 && c.settings.resolutionIndex <= 2
                                 ? static_cast<uint32_t>(c.settings.resolutionIndex) : 1;
      return built(b.one(TWTY_FIX32, fix32(static_cast<int32_t>(which == 1 ? kResolutions[index] : 300))));
    }
    case ICAP_BITORDER: return built(b.one(TWTY_UINT16, 1));
    case ICAP_SUPPORTEDSIZES:
      if (which == 0) return built(b.enumeration(TWTY_UINT16, kSizes, 8, c.sizeEnumIndex, 0));
      // The current size is the enumeration's current index (the answer used to be always 0).
      return built(b.one(TWTY_UINT16, which == 1 ? kSizes[c.sizeEnumIndex % 8] : 11));
    case ICAP_XSCALING: return built(b.one(TWTY_FIX32, fix32(1)));
    case ICAP_YSCALING:
      if (!b.one(TWTY_FIX32, fix32(1))) return kNoMemory;
      return which == 0 ? kOk : kOkBadCap;
    case ICAP_BITDEPTH: return built(which == 0 ? b.enumeration(TWTY_UINT16, kOne, 1, 0, 0) : b.one(TWTY_UINT16, 1));
    case ICAP_CONTRAST: return which == 2 ? built(b.one(TWTY_FIX32, 0)) : kUnknown;
    default: return kUnknown;
  }
}

// The application's one value, compared as a 16-bit number.
Answer readOne(const TW_CAPABILITY* cap, int16_t* value) {
  if (cap->ConType != TWON_ONEVALUE) return kBadProtocol;
  // The item type takes two bytes and has to be readable before its width is known. The full size
  // is checked after that: a TWTY_INT16 needs 4 bytes, a TWTY_FIX32 needs 6.
  if (!cap->hContainer || palGlobalSize(cap->hContainer) < 2) return kBadValue;
  const uint8_t* p = static_cast<const uint8_t*>(palGlobalLock(cap->hContainer));
  if (!p) return kBadValue;
  const TW_UINT16 type = static_cast<TW_UINT16>(p[0] | (p[1] << 8));
  // Items wider than one byte are read from their low 16 bits. For a TW_FIX32 that is the whole
  // part, so 300.5 reads as 300.
  const size_t w = itemBytes(type);
  Answer a = kOk;
  if (w == 0 || palGlobalSize(cap->hContainer) < 2 + w) {
    a = kBadValue;
  } else if (w == 1) {
    *value = type == TWTY_INT8 ? static_cast<int8_t>(p[2]) : static_cast<int16_t>(p[2]);
  } else {
    *value = static_cast<int16_t>(p[2] | (p[3] << 8));
  }
  // A bad type or size also comes through here, so the lock taken above is released on each path.
  palGlobalUnlock(cap->hContainer);
  return a;
}

Answer set(SourceContext& c, TW_CAPABILITY* cap) {
  const TW_UINT16 id = cap->Cap;
  // The capability is judged before its container is looked at, so an unknown one gives bad
  // capability even when the container is unusable too.
  switch (id) {
    case ICAP_LIGHTSOURCE: break;
    case ICAP_PIXELTYPE:
    case ICAP_XFERMECH:
      // An enumeration is accepted without being read and leaves the stored choice as it was.
      if (cap->ConType == TWON_ENUMERATION) return kOk;
      break;
    case CAP_XFERCOUNT:
    case ICAP_UNITS:
    case ICAP_COMPRESSION:
    case CAP_FEEDERENABLED:
    case ICAP_PLANARCHUNKY:
    case CAP_DUPLEXENABLED:
    case ICAP_LIGHTPATH:
    case ICAP_PIXELFLAVOR:
    case CAP_INDICATORS:
    case ICAP_BITORDER:
    case ICAP_BITDEPTH:
    case ICAP_XSCALING:
    case ICAP_YSCALING:
    case ICAP_IMAGEFILEFORMAT:
    case ICAP_BRIGHTNESS:
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION:
    case ICAP_SUPPORTEDSIZES: break;
    default:
      // Read-only capabilities pass this point so that the next check can refuse them with bad
      // protocol.
      if (!readOnly(id)) return kUnknown;
      break;
  }
  if (readOnly(id)) return kBadProtocol;
  int16_t v = 0;
  if (Answer a = readOne(cap, &v); a != kOk) return a;
  switch (id) {
    case CAP_XFERCOUNT:
      if (v < -1) return kBadValue;
      // Either one page or -1 is kept: 1 stays 1, while 0, 5 and -1 are all stored as -1.
      c.transferCount = v == 1 ? 1 : -1;
      return kOk;
    case ICAP_PIXELTYPE:
      if (v != 0) return kBadValue;
      c.settings.scanMode = 0;
      return kOk;
    case ICAP_XFERMECH:
      // The limits are the positions in kMechs, which get relies on when it sends the value as an
      // index.
      if (v < 0 || v > 2) return kBadValue;
      c.transferMechanism = static_cast<uint16_t>(v);
      return kOk;
    // These have a single legal value, so it is checked and nothing is stored.
    case ICAP_UNITS:
    case ICAP_COMPRESSION:
    case CAP_FEEDERENABLED:
    case ICAP_PLANARCHUNKY:
    case CAP_DUPLEXENABLED:
    case ICAP_LIGHTPATH:
    case ICAP_PIXELFLAVOR: return v == 0 ? kOk : kBadValue;
    case CAP_INDICATORS:
    case ICAP_BITORDER:
    case ICAP_BITDEPTH:
    case ICAP_XSCALING:
    case ICAP_YSCALING: return v == 1 ? kOk : kBadValue;
    case ICAP_IMAGEFILEFORMAT: return v == TWFF_BMP ? kOk : kBadValue;
    case ICAP_LIGHTSOURCE: return v == 4 ? kBadProtocol : kBadValue;
    case ICAP_BRIGHTNESS:
      if (v < -4 || v > 4) return kBadValue;
      c.settings.brightness = v;
      return kOk;
    case ICAP_XRESOLUTION:
    // Both directions share one setting, so setting either resolution changes the other. The value
    // 600 matches at position 2.
    case ICAP_YRESOLUTION:
      for (uint32_t i = 0; i < 3; ++i)
        if (v == static_cast<int16_t>(kResolutions[i])) {
          c.settings.resolutionIndex = static_cast<int32_t>(i);
          c.resolutionEnumIndex = i;
          return kOk;
        }
      return kBadValue;
    case ICAP_SUPPORTEDSIZES:
      for (uint32_t i = 0; i < 8; ++i)
        if (v == static_cast<int16_t>(kSizes[i])) {
          // The position serves the next enumeration and the row serves the scan and the layout,
          // so both change together. Size 5 is position 4 and selects row 3, A5L.
          c.sizeEnumIndex = i;
          c.settings.paperIndex = kSizePaper[i];
          return kOk;
        }
      return kBadValue;
    default: return kUnknown;
  }
}

// The state is put back first and the answer built afterwards, because get reads that state for
// the current value it reports.
Answer reset(SourceContext& c, TW_CAPABILITY* cap) {
  Builder b{cap};
  switch (cap->Cap) {
    case CAP_XFERCOUNT:
      c.transferCount = -1;
      return built(b.one(TWTY_INT16, 0xffff));
    case ICAP_COMPRESSION:
    case ICAP_PIXELTYPE:
    case ICAP_UNITS: return built(b.one(TWTY_UINT16, 0));
    case ICAP_XFERMECH:
      c.transferMechanism = TWSX_NATIVE;
      return get(c, cap, 0);
    case CAP_FEEDERENABLED:
    case CAP_DUPLEXENABLED: return built(b.one(TWTY_BOOL, 0));
    case CAP_INDICATORS: return built(b.one(TWTY_BOOL, 1));
    case ICAP_BRIGHTNESS:
      c.settings.brightness = 0;
      return get(c, cap, 0);
    case ICAP_IMAGEFILEFORMAT: return built(b.one(TWTY_UINT16, TWFF_BMP));
    case ICAP_LIGHTSOURCE: return built(b.one(TWTY_UINT16, 4));
    case ICAP_BITORDER: return built(b.one(TWTY_UINT16, 1));
    case ICAP_LIGHTPATH:
    case ICAP_PLANARCHUNKY: return built(b.one(TWTY_UINT16, 0));
    case ICAP_XSCALING:
    case ICAP_YSCALING: return built(b.one(TWTY_FIX32, fix32(1)));
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION:
      c.settings.resolutionIndex = 1;
      c.resolutionEnumIndex = 1;
      return get(c, cap, 0);
    case ICAP_PIXELFLAVOR:
    case ICAP_BITDEPTH: return get(c, cap, 0);
    case ICAP_SUPPORTEDSIZES:
      c.sizeEnumIndex = 0;
      // Row 0 is the paper that kSizePaper pairs with size 11, the value returned below.
      c.settings.paperIndex = 0;
      return built(b.one(TWTY_UINT16, 11));
    default: return readOnly(cap->Cap) ? kBadProtocol : kUnknown;
  }
}

// Rounds to the nearest 1/65536 and splits the result: 11.71 inches becomes 767427, which is 11
// whole and 46531 in the fraction.
TW_FIX32 fix32Of(double inches) {
  const uint32_t v = static_cast<uint32_t>(std::llround(inches * 65536.0));
  return {static_cast<TW_INT16>(static_cast<uint16_t>(v >> 16)), static_cast<TW_UINT16>(v & 0xffff)};
}

// Clearing the structure sets the left and top edges to zero. The small additions make the frame
// slightly larger than the paper: 1170 by 1654 becomes 11.71 by 16.57 inches.
void frame(TW_IMAGELAYOUT* layout, uint32_t width, uint32_t length) {
  std::memset(layout, 0, sizeof *layout);
  layout->Frame.Right = fix32Of(width / 100.0 + 0.01);
  layout->Frame.Bottom = fix32Of(length / 100.0 + 0.03);
}

}  // namespace

// The null check belongs here because get, set and reset use the pointer without testing it.
TW_UINT16 calCapability(SourceContext& c, TW_UINT16 msg, TW_CAPABILITY* cap) noexcept {
  if (!cap) {
    c.condition.ConditionCode = TWCC_BADVALUE;
    return TWRC_FAILURE;
  }
  switch (msg) {
    case MSG_GET: return finish(c, get(c, cap, 0));
    case MSG_GETCURRENT: return finish(c, get(c, cap, 1));
    case MSG_GETDEFAULT: return finish(c, get(c, cap, 2));
    case MSG_SET: return finish(c, set(c, cap));
    case MSG_RESET: return finish(c, reset(c, cap));
    default: return finish(c, kBadProtocol);
  }
}

TW_UINT16 calImageLayout(SourceContext& c, TW_UINT16 msg, TW_IMAGELAYOUT* layout) noexcept {
  switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT: {
      if (!layout) break;
      // A paperIndex outside the table is read as row 0, and the setting itself stays unchanged.
      const int32_t row = c.settings.paperIndex >= 0 && c.settings.paperIndex < kCalPaperCount ? c.settings.paperIndex : 0;
      frame(layout, kCalPaper[row].layoutWidth, kCalPaper[row].layoutLength);
      return TWRC_SUCCESS;
    }
    case MSG_GETDEFAULT:
      if (!layout) break;
      frame(layout, kGlassWidth, kGlassLength);
      // The stored paper moves to row 0 as well, so a later MSG_GET describes the same page as
      // this default.
      c.settings.paperIndex = 0;
      return TWRC_SUCCESS;
    // Both are accepted without looking at the layout; the frame goes on following the chosen
    // paper.
    case MSG_SET:
    case MSG_RESET: return TWRC_SUCCESS;
    default: break;
  }
  // Reached by unsupported messages and by a null layout in the three queries. Unlike
  // calCapability, this path also shows the user a message.
  c.condition.ConditionCode = TWCC_BADPROTOCOL;
  calShowTwainFailure(kTextImageInfo, TWCC_BADPROTOCOL);
  return TWRC_FAILURE;
}
