// The module's context: load-time set-up of the identity, key names, cursors and display size, and
// the settings as MSG_OPENDS reads them.
#include <cstdio>
#include <cstring>

#include "caldrin/cal_context.h"
#include "caldrin/cal_strings.h"
#include "platform/pal.h"
#include "platform/pal_profile.h"

namespace {

// A null text becomes an empty string; one that is too long is cut and still terminated.
void copyText(char* out, size_t bytes, const char* text) {
  std::snprintf(out, bytes, "%s", text ? text : "");
}

// Keys of the settings file in the order of the string ids 70-75, 221-226.
enum Key { kPaper, kScanMode, kResolution, kPushScan, kDuplex, kBrightness, kUseUsb, kUseAuto, kIpNum, kIpSel, kManuIp, kAutoIp };

// A value outside the range gives the fallback, not the nearest limit: brightness 9 in -4 to 4
// becomes 0.
int32_t inRange(int32_t v, int32_t lo, int32_t hi, int32_t fallback) { return v >= lo && v <= hi ? v : fallback; }

}  // namespace

// Built on first use, so it is ready even when the library's load-time constructor calls in before
// other static objects are set up.
SourceContext& calContext() noexcept {
  static SourceContext context;
  return context;
}

// Resets the whole context, then fills in what does not change while the module is loaded. False
// makes DS_Entry refuse its calls.
bool calProcessAttach(HMODULE ownModule) noexcept {
  if (!ownModule) return false;
  SourceContext& c = calContext();
  c = SourceContext{};
  c.ownModule = ownModule;
  TW_IDENTITY& id = c.source;
  id.Id = 0;
  id.Version.MajorNum = 1;
  id.Version.MinorNum = 6;
  id.Version.Language = TWLG_USA;
  id.Version.Country = TWCY_USA;
  calLoadString(ownModule, 3, id.Version.Info, sizeof id.Version.Info);
  id.ProtocolMajor = 1;
  id.ProtocolMinor = 9;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE;
  calLoadString(ownModule, 0, id.Manufacturer, sizeof id.Manufacturer);
  calLoadString(ownModule, 1, id.ProductFamily, sizeof id.ProductFamily);
  copyText(id.ProductName, sizeof id.ProductName, kCalProduct);
  c.application.Id = 0;
  // Position i must match the Key enum, as settings are looked up by c.iniKeys[key]: kUseUsb is 6
  // and so takes string 221.
  static constexpr int kKeyIds[12] = {70, 71, 72, 73, 74, 75, 221, 222, 223, 224, 225, 226};
  // A missing key name fails the attach, while a missing identity string above is tolerated.
  for (int i = 0; i < 12; ++i)
    if (!calLoadString(ownModule, kKeyIds[i], c.iniKeys[i], sizeof c.iniKeys[i])) return false;
  c.waitCursor = palLoadCursor(PAL_IDC_WAIT);
  c.arrowCursor = palLoadCursor(PAL_IDC_ARROW);
  if (!palDisplaySize(&c.screenWidth, &c.screenHeight)) return false;
  calRegisterDialogs(ownModule);
  return true;
}

// The buffer must hold MAX_PATH bytes, because that is the size palTempPathA is told.
bool calSettingsPath(char* path, size_t bytes) noexcept {
  static constexpr char kName[] = "Caldrin.INI";
  if (!path || bytes < MAX_PATH) return false;
  // The whole temp path or none: a cut path would name another folder.
  const DWORD n = palTempPathA(MAX_PATH, path);
  // sizeof kName counts the terminator, 12 bytes in all, so with a MAX_PATH of 260 the folder may
  // be at most 248 characters long.
  if (n == 0 || n >= MAX_PATH || n + sizeof kName > MAX_PATH) return false;
  std::memcpy(path + n, kName, sizeof kName);
  return true;
}

// Writes only the given group and leaves the other group's keys as they are. Without a usable path
// nothing is saved and the caller is not told.
void calSaveSettings(SourceContext& c, CalSettingsGroup group) noexcept {
  HCURSOR old = palSetCursor(c.waitCursor);
  char file[MAX_PATH];
  if (calSettingsPath(file, sizeof file)) {
    const ScanSettings& s = c.settings;
    auto write = [&](Key k, int32_t v) {
      char text[16];
      std::snprintf(text, sizeof text, "%d", v);
      WritePrivateProfileStringA(kCalProduct, c.iniKeys[k], text, file);
    };
    if (group == kScanGroup) {
      write(kPaper, s.paperIndex);
      write(kScanMode, s.scanMode);
      write(kResolution, s.resolutionIndex);
      write(kPushScan, s.pushScan);
      write(kDuplex, s.duplex);
      write(kBrightness, s.brightness);
    } else {
      write(kUseUsb, s.useUsb);
      write(kUseAuto, s.useAuto);
      write(kIpNum, s.foundCount);
      write(kIpSel, s.selectedFound);
      // Stored as a signed number, so an address of 0x80000000 or more appears negative:
      // 0xFFFFFFFF is written as -1. calLoadSettings casts it back.
      write(kAutoIp, static_cast<int32_t>(s.scannerAddress));
    }
  }
  palSetCursor(old);
}

// Accepts exactly four decimal parts of 0 to 255 with nothing before, between or after them but
// the dots. Each part shifts the value up by 256, so "1.2" has reached 1 * 256 + 2 = 258 when the
// text ends, and gives 0 for having too few parts. 0 also stands for no address.
uint32_t calParseDottedAddress(const char* text) noexcept {
  if (!text) return 0;
  uint32_t value = 0;
  int parts = 0;
  const char* p = text;
  for (;;) {
    int digits = 0, part = 0;
    while (*p >= '0' && *p <= '9') {
      part = part * 10 + (*p++ - '0');
      // Stopping at the fourth digit keeps part below 1000, so long input cannot overflow it.
      if (++digits > 3) return 0;
    }
    if (digits == 0 || part > 255) return 0;
    value = value * 256 + static_cast<uint32_t>(part);
    ++parts;
    if (*p == 0) break;
    if (*p != '.' || parts == 4) return 0;
    ++p;
  }
  return parts == 4 ? value : 0;
}

void calFormatDotted(uint32_t a, char* out, size_t bytes) noexcept {
  std::snprintf(out, bytes, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
}

// Fills a local ScanSettings and assigns it whole, so every setting is replaced, with defaults
// where the file or a key is absent. c.link is untouched until calApplyLinkSettings.
void calLoadSettings(SourceContext& c) noexcept {
  HCURSOR old = palSetCursor(c.waitCursor);
  // In the Windows profile, iMeasure 1 means U.S. units and 0 metric; it only picks the default
  // paper index.
  const bool metric = GetProfileIntA("intl", "iMeasure", 1) != 1;
  char file[MAX_PATH];
  ScanSettings s;
  s.paperIndex = metric ? 1 : 10;
  if (calSettingsPath(file, sizeof file)) {
    auto read = [&](Key k, int32_t def) {
      return static_cast<int32_t>(GetPrivateProfileIntA(kCalProduct, c.iniKeys[k], def, file));
    };
    s.paperIndex = inRange(read(kPaper, s.paperIndex), 0, kCalPaperCount - 1, s.paperIndex);
    s.scanMode = inRange(read(kScanMode, 0), 0, 1, 0);
    s.resolutionIndex = inRange(read(kResolution, 1), 0, 2, 1);
    s.pushScan = inRange(read(kPushScan, 0), 0, 1, 0);
    s.duplex = inRange(read(kDuplex, 0), 0, 1, 0);
    s.brightness = inRange(read(kBrightness, 0), -4, 4, 0);
    // The link settings are taken without a range check; any useUsb other than 1 selects TCP.
    s.useUsb = read(kUseUsb, 1);
    s.useAuto = read(kUseAuto, 1);
    s.foundCount = read(kIpNum, 0);
    s.selectedFound = read(kIpSel, 0);
    s.scannerAddress = static_cast<uint32_t>(read(kAutoIp, 0));
  }
  c.settings = s;
  palSetCursor(old);
}

// Only copies the values; an open link is neither closed nor reconnected.
void calApplyLinkSettings(SourceContext& c) noexcept {
  c.link.useUsb = c.settings.useUsb;
  c.link.address = c.settings.scannerAddress;
}
