// The own module's dialog templates, window centring, the brightness checks and the dialog procedures
// of the settings window, the push-scan window, the I/O type dialog, the About box and the
// "Initializing" window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "caldrin/cal_context.h"
#include "caldrin/cal_strings.h"
#include "platform/pal_profile.h"
#include "platform/pal_registry.h"

namespace {

// The own module's settings window has no push-scan, duplex or I/O type controls: a companion
// resource library may bring a fuller template.
constexpr palControlTemplate kSettingsControls[] = {
    {701, PAL_COMBO, nullptr},   {721, PAL_COMBO, nullptr},   {703, PAL_COMBO, nullptr},  {705, PAL_TRACKBAR, nullptr},
    {706, PAL_EDIT, nullptr},    {722, PAL_STATIC, nullptr},  {724, PAL_STATIC, nullptr}, {725, PAL_STATIC, nullptr},
    {727, PAL_STATIC, nullptr},  {710, PAL_BUTTON, nullptr},  {711, PAL_BUTTON, nullptr}, {712, PAL_BUTTON, nullptr},
    {713, PAL_BUTTON, nullptr},
};
constexpr palControlTemplate kWaitControls[] = {{732, PAL_STATIC, nullptr}, {736, PAL_STATIC, nullptr},
                                                {738, PAL_STATIC, nullptr}};
constexpr palControlTemplate kAboutControls[] = {{732, PAL_STATIC, nullptr}, {736, PAL_STATIC, nullptr},
                                                 {733, PAL_STATIC, nullptr}, {734, PAL_STATIC, nullptr},
                                                 {IDOK, PAL_BUTTON, nullptr}};
// calIoTypeDlgProc and its helpers use these ids as plain numbers: 761 and 762 choose USB or
// network, 763 holds the address, 764 searches and 765 tests the connection.
constexpr palControlTemplate kIoTypeControls[] = {
    {761, PAL_RADIO, nullptr},  {762, PAL_RADIO, nullptr},  {763, PAL_IPADDRESS, nullptr}, {764, PAL_BUTTON, nullptr},
    {765, PAL_BUTTON, nullptr}, {IDOK, PAL_BUTTON, nullptr}, {IDCANCEL, PAL_BUTTON, nullptr},
};
constexpr palControlTemplate kSearchControls[] = {
    {781, PAL_LISTVIEW, nullptr}, {782, PAL_BUTTON, nullptr}, {783, PAL_BUTTON, nullptr},
    {784, PAL_STATIC, nullptr},   {IDOK, PAL_BUTTON, nullptr}, {IDCANCEL, PAL_BUTTON, nullptr},
};
constexpr palControlTemplate kPushScanControls[] = {{801, PAL_STATIC, nullptr}, {IDCANCEL, PAL_BUTTON, nullptr}};
constexpr palControlTemplate kProgressControls[] = {{790, PAL_STATIC, nullptr}, {791, PAL_STATIC, nullptr},
                                                    {IDCANCEL, PAL_BUTTON, nullptr}};

// Takes the length from the array's type, so a control added to a list is counted without a second
// edit.
template <size_t N>
constexpr int count(const palControlTemplate (&)[N]) {
  return static_cast<int>(N);
}

// Not constant, because calRegisterDialogs writes the module into each entry and registers a
// pointer to it. The entries have to stay in place for as long as dialogs can be opened.
palDialogTemplate g_templates[] = {
    {nullptr, 700, kCalProduct, kSettingsControls, count(kSettingsControls)},
    {nullptr, 730, "Initializing", kWaitControls, count(kWaitControls)},
    {nullptr, 731, "About", kAboutControls, count(kAboutControls)},
    {nullptr, 760, "I/O Type", kIoTypeControls, count(kIoTypeControls)},
    {nullptr, 780, "Searching Machine ...", kSearchControls, count(kSearchControls)},
    {nullptr, 800, "Push Scan", kPushScanControls, count(kPushScanControls)},
    {nullptr, 810, "Transferring Image...", kProgressControls, count(kProgressControls)},
};

// The About box's two lines of notice: the project's own wording.
constexpr const char* kAboutLine1 = "TWAIN data source for the Halvane Mirrow scanner.";
constexpr const char* kAboutLine2 = "Provided as part of the device's software package.";

// The push-scan, duplex and I/O type ids have no control in kSettingsControls, so code that uses
// them must cope with a missing window.
enum SettingsControl {
  kPaperList = 701,
  kPushList = 702,
  kResolutionList = 703,
  kDuplexList = 704,
  kBrightnessBar = 705,
  kBrightnessEdit = 706,
  kHelp = 710,
  kAbout = 711,
  kScan = 712,
  kClose = 713,
  kIoType = 714,
  kDuplexFrame = 720,
  kModeList = 721,
  kDuplexLabel = 723,
};

constexpr int kTextInvalidBrightness = 219;
constexpr int kTextConnectOk = 220;

// A text that cannot be loaded leaves the control as the template made it.
void setText(HWND w, int id, HMODULE module, int textId) {
  char text[128];
  if (calLoadString(module, textId, text, sizeof text)) palSetDlgItemTextA(w, id, text);
}

// A position in the list is the value of the setting, so the texts must follow the setting's
// numbering: with firstText 80, paper row 6 shows text 86. maxBytes must not exceed the 64 bytes
// of the local buffer.
void fillList(HWND w, int id, HMODULE module, int firstText, int count, int selection, size_t maxBytes) {
  // Lists that exist only in a fuller template are passed over here.
  if (!palGetDlgItem(w, id)) return;
  palSendDlgItemMessageA(w, id, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < count; ++i) {
    char text[64] = "";
    // An entry is added whatever this call answers, so a missing text cannot shift the positions
    // after it.
    calLoadString(module, firstText + i, text, maxBytes);
    palSendDlgItemMessageA(w, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  palSendDlgItemMessageA(w, id, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
}

// Brings the edit, the bar and the remembered text into line with the setting. Four bytes are
// enough because the number is limited to -4 to 4 first.
void showBrightness(SourceContext& c, HWND w) {
  char text[4];
  std::snprintf(text, sizeof text, "%d", c.settings.brightness < -4 ? -4 : c.settings.brightness > 4 ? 4 : c.settings.brightness);
  palSetDlgItemTextA(w, kBrightnessEdit, text);
  std::snprintf(c.acceptedBrightness, sizeof c.acceptedBrightness, "%s", text);
  palSendDlgItemMessageA(w, kBrightnessBar, TBM_SETPOS, TRUE, c.settings.brightness);
}

// Fills the "%d" fields of a text from the string table with the numbers in order; the text is never
// used as a format, so a companion's wording cannot read past the arguments.
std::string fillNumbers(const char* text, std::initializer_list<int> numbers) {
  std::string out;
  auto next = numbers.begin();
  for (const char* p = text; *p; ++p) {
    // Once the numbers are used up, a further "%d" is copied as ordinary text. With -4 and 4, "%d
    // to %d" becomes "-4 to 4".
    if (p[0] == '%' && p[1] == 'd' && next != numbers.end()) {
      out += std::to_string(*next++);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// The two brightness checks' box: text 219 with the range, then the whole edit text selected and focused.
void brightnessBox(SourceContext& c, HWND w) {
  char format[128];
  // Without the text there is no box, and the focus and selection stay where they are.
  if (!calLoadString(calResources(c), kTextInvalidBrightness, format, sizeof format)) return;
  palMessageBoxA(w, fillNumbers(format, {-4, 4}).c_str(), kCalProduct, MB_OK);
  palSendDlgItemMessageA(w, kBrightnessEdit, EM_SETSEL, 0, static_cast<LPARAM>(-1));
  palSetFocus(palGetDlgItem(w, kBrightnessEdit));
}

bool isDigitOrMinus(char ch) { return (ch >= '0' && ch <= '9') || ch == '-'; }

// Works in three steps: take out a character that cannot belong to a number, go back to the
// accepted text if the result is too long, then check the range and store. Typing "3x" leaves "3",
// while "12" brings up the box and returns to the previous brightness.
void brightnessEdited(SourceContext& c, HWND w) {
  // Holds three characters, one more than the longest valid entry, so that a third one is noticed
  // and undone.
  char text[4];
  palGetDlgItemTextA(w, kBrightnessEdit, text, sizeof text);
  for (size_t i = 0; text[i]; ++i)
    if (!isDigitOrMinus(text[i])) {
      // The length counted from the bad character equals the rest of the text plus its terminator:
      // in "3x1" two bytes move, "1" and the zero.
      std::memmove(text + i, text + i + 1, std::strlen(text + i));
      palSetDlgItemTextA(w, kBrightnessEdit, text);
      palSendDlgItemMessageA(w, kBrightnessEdit, EM_SETSEL, i, static_cast<LPARAM>(i));
      break;
    }
  if (std::strlen(text) > 2) {
    // The accepted text never exceeds two characters, which also makes 2 a fitting caret position.
    std::snprintf(text, sizeof text, "%s", c.acceptedBrightness);
    palSetDlgItemTextA(w, kBrightnessEdit, text);
    palSendDlgItemMessageA(w, kBrightnessEdit, EM_SETSEL, 2, 2);
  }
  // Remembered before the range check; for a value out of range, showBrightness replaces it again
  // below.
  std::snprintf(c.acceptedBrightness, sizeof c.acceptedBrightness, "%s", text);
  const long n = std::strtol(text, nullptr, 10);
  if (n < -4 || n > 4) {
    brightnessBox(c, w);
    // The setting still holds the last valid number, so this restores the edit from it.
    showBrightness(c, w);
    return;
  }
  // An empty edit or a lone minus reads as 0 and passes the range check, but it is an entry still
  // being typed, as on the way to "-3". The text stays and the setting is not touched.
  if (text[0] == 0 || std::strcmp(text, "-") == 0) return;
  c.settings.brightness = static_cast<int32_t>(n);
  palSendDlgItemMessageA(w, kBrightnessBar, TBM_SETPOS, TRUE, c.settings.brightness);
}

// Line steps move by 1 and page steps by 2, and the result is held within the range: a page down
// from 3 gives 5, stored as 4. The bar's own position is read only for thumb movements.
void brightnessScrolled(SourceContext& c, HWND w, int code) {
  int v = c.settings.brightness;
  switch (code) {
    case TB_LINEUP: v -= 1; break;
    case TB_LINEDOWN: v += 1; break;
    case TB_PAGEUP: v -= 2; break;
    case TB_PAGEDOWN: v += 2; break;
    case TB_THUMBPOSITION:
    case TB_THUMBTRACK: v = static_cast<int>(palSendDlgItemMessageA(w, kBrightnessBar, TBM_GETPOS, 0, 0)); break;
    default: return;
  }
  c.settings.brightness = v < -4 ? -4 : v > 4 ? 4 : v;
  showBrightness(c, w);
}

// Opens the link and reads the status; false (link closed, message shown) unless the scanner is ready.
bool linkReady(SourceContext& c, HWND owner, bool releaseOnError) {
  // The link must carry the current choice and address before it connects. When this method
  // returns true the link is still open, and closing it is up to the caller.
  calApplyLinkSettings(c);
  const int connected = calLinkConnect(c.link);
  if (connected != kLinkOpen) {
    calLinkClose(c.link);
    calShowScanMessage(owner, connected == kLinkBusy ? kTextBusy : kTextNotReady);
    return false;
  }
  uint8_t status = 0;
  if (!calCmdGetStatus(c.link, &status)) {
    calLinkClose(c.link);
    calShowScanMessage(owner, kTextNotReady);
    return false;
  }
  if (status == kStatusReady) return true;
  // The release command needs the open link, so it goes out before the close.
  if (releaseOnError) calCmdPushScanRelease(c.link);
  calLinkClose(c.link);
  // A status other than jam, machine error or busy is shown as not ready.
  calShowScanMessage(owner, status == kStatusJam ? kTextJam : status == kStatusMachineError ? kTextMachineError
                                                          : status == kStatusBusy          ? kTextBusy
                                                                                          : kTextNotReady);
  return false;
}

void scanNow(SourceContext& c, HWND w) {
  const HWND active = palGetActiveWindow();
  if (!linkReady(c, active, false)) return;
  CalDeviceState device{};
  const bool read = calCmdGetDeviceState(c.link, &device);
  // One reading is enough for the checks that follow, so the link is closed first and none of the
  // returns below has to do it.
  calLinkClose(c.link);
  if (!read) return calShowScanMessage(active, kTextMachineError);
  if (device.jammed()) return calShowScanMessage(active, kTextJam);
  // Duplex scanning takes its paper from the feeder, so an empty feeder stops the scan before the
  // application is told anything.
  if (c.settings.duplex == 1 && !device.feederLoaded()) return calShowScanMessage(active, kTextDuplexNoPaper);
  char text[8];
  // brightnessEdited lets an empty edit or a lone minus stand without changing the setting.
  // Scanning now would use a brightness the user does not see.
  palGetDlgItemTextA(w, kBrightnessEdit, text, sizeof text);
  if (text[0] == 0 || std::strcmp(text, "-") == 0) {
    brightnessBox(c, w);
    showBrightness(c, w);
    return;
  }
  // The image fields are filled before the notice below, since the application may ask about the
  // image as soon as it hears of it.
  c.image.xResolution = c.image.yResolution = calResolutionDpi(c.settings.resolutionIndex);
  c.image.bitsPerPixel = 1;
  c.image.pixelKind = 600;
  // The push-scan window is hidden and not destroyed, because push scanning goes on after this
  // page.
  if (c.pushScanActive && c.pushScanWindow) palShowWindow(c.pushScanWindow, 0);
  calNotifyXferReady();
}

void enterPushScan(SourceContext& c, HWND w) {
  if (!linkReady(c, palGetActiveWindow(), false)) return;
  // linkReady has left the link open, so a refusal must close it here.
  if (!calCmdPushScanEnter(c.link)) {
    calLinkClose(c.link);
    calShowScanMessage(w, kTextNotReady);
    return;
  }
  // The link stays open while the scanner waits for its Start key.
  c.pushScanWindow = palCreateDialogParamA(calResources(c), 800, w, calPushScanDlgProc, 0);
  // Timer 0 calls pushScanPoll once a second through calSetting.
  palSetTimer(w, 0, 1000);
  if (c.pushScanWindow) palShowWindow(c.pushScanWindow, 1);
  // Until this is set, pushScanPoll does nothing but start its timer again.
  c.pushScanActive = 1;
}

void pushScanPoll(SourceContext& c, HWND w) {
  // The timer rests during a poll, so messages handled while a box is open or a scan is running
  // cannot start a second poll. The paths that carry on start it again.
  palKillTimer(w, 0);
  if (!c.pushScanActive) {
    palSetTimer(w, 0, 1000);
    return;
  }
  const HWND active = palGetActiveWindow();
  calApplyLinkSettings(c);
  const int connected = calLinkConnect(c.link);
  uint8_t status = 0;
  // The status is asked for only on an open link, as the second test is skipped when the
  // connection failed.
  if (connected != kLinkOpen || !calCmdGetStatus(c.link, &status)) {
    calLinkClose(c.link);
    calShowScanMessage(active, connected == kLinkBusy ? kTextBusy : kTextNotReady);
    // The error paths return without starting the timer, so polling stays off until enterPushScan
    // begins anew.
    calEndPushScan(c);
    return;
  }
  if (status != kStatusReady) {
    // Takes the scanner out of push scan while the link can still carry the command.
    calCmdPushScanRelease(c.link);
    calLinkClose(c.link);
    calShowScanMessage(active, status == kStatusJam ? kTextJam : status == kStatusMachineError ? kTextMachineError : kTextBusy);
    calEndPushScan(c);
    return;
  }
  // Answer 0 keeps the link open for the next poll, 2 starts a scan, and other answers just close
  // the link.
  const int key = calCmdPushScanWait(c.link, static_cast<uint8_t>(c.settings.duplex == 1));
  if (key == 2) {
    calLinkClose(c.link);
    // The link is closed first because the scan opens it again itself. The simulated click takes
    // the same path as the Scan button, and since pushScanActive is set, it leads to scanNow.
    palSendMessageA(w, WM_COMMAND, PAL_MAKEWPARAM(kScan, BN_CLICKED), 0);
  } else if (key != 0) {
    calLinkClose(c.link);
  }
  palSetTimer(w, 0, 1000);
}

void settingsInit(SourceContext& c, HWND w) {
  // Stored before anything else, as other code takes this handle to mean that the window exists:
  // CAP_INDICATORS reports it and calEndPushScan enables it again.
  c.settingsWindow = w;
  const HMODULE res = calResources(c);
  palSetWindowTextA(w, kCalProduct);
  static constexpr int kTexts[][2] = {{722, 240}, {724, 241}, {725, 242}, {723, 243}, {726, 252}, {727, 244},
                                      {710, 245}, {711, 246}, {712, 248}, {714, 250}, {713, 249}};
  for (const auto& t : kTexts) setText(w, t[0], res, t[1]);
  calCentreWindow(w);
  const ScanSettings& s = c.settings;
  // The 22 paper names are texts 80 to 101 in the order of the kCalPaper rows, cut to 30 bytes
  // with the terminator.
  fillList(w, kPaperList, res, 80, kCalPaperCount, s.paperIndex, 30);
  fillList(w, kModeList, res, 105, 2, s.scanMode, 64);
  fillList(w, kResolutionList, res, 107, 3, s.resolutionIndex, 64);
  fillList(w, kPushList, res, 227, 2, s.pushScan, 64);
  fillList(w, kDuplexList, res, 110, 2, s.duplex, 64);
  // Hides the duplex controls where the template has them; the own template has none.
  if (!c.duplexCapable)
    for (int id : {kDuplexFrame, kDuplexLabel, kDuplexList})
      if (HWND h = palGetDlgItem(w, id)) palShowWindow(h, 0);
  // The lower limit sits in the low word and the upper in the high word. The mask keeps the sign
  // of -4 out of the upper limit: 0xfffc and 0x40000 give 0x4fffc.
  palSendDlgItemMessageA(w, kBrightnessBar, TBM_SETRANGE, TRUE, static_cast<LPARAM>((-4 & 0xffff) | (4 << 16)));
  // Comes after the range, so the bar takes its position within the final limits.
  showBrightness(c, w);
}

void settingsCommand(SourceContext& c, HWND w, int id, int code) {
  if (code == CBN_SELCHANGE) {
    const int sel = static_cast<int>(palSendDlgItemMessageA(w, id, CB_GETCURSEL, 0, 0));
    // A negative answer means that nothing is selected, and storing it would give the setting an
    // invalid index.
    if (sel < 0) return;
    // The selection goes straight into the matching setting; other ids give null and change
    // nothing.
    int32_t* field = id == kPaperList ? &c.settings.paperIndex : id == kModeList ? &c.settings.scanMode
                     : id == kResolutionList ? &c.settings.resolutionIndex : id == kPushList ? &c.settings.pushScan
                     : id == kDuplexList ? &c.settings.duplex : nullptr;
    if (field) *field = sel;
    return;
  }
  if (id == kBrightnessEdit) {
    if (code == EN_CHANGE) brightnessEdited(c, w);
    return;
  }
  switch (id) {
    case kHelp: {
      const std::string help = palSettingsRoot() + "TWAIN_32/Caldrin/Nolvik.CHM";
      palHtmlHelpA(w, help.c_str(), HH_DISPLAY_TOPIC, 0);
      break;
    }
    case kAbout: palDialogBoxParamA(c.ownModule, 731, w, calAboutDlg, 0); break;
    case kScan:
      // The choices are saved on each click, whether or not the scan then succeeds.
      calSaveSettings(c, kScanGroup);
      // With push scan chosen, the first click enters that mode. Later clicks, including those
      // sent by pushScanPoll, find it active and scan at once.
      if (c.settings.pushScan == 1 && !c.pushScanActive) enterPushScan(c, w);
      else scanNow(c, w);
      break;
    // Only asks the application to close the source; the window is not destroyed here.
    case kClose: calNotifyCloseDsReq(); break;
    case kIoType:
      // The address control's window class has to be registered before a dialog containing one is
      // created.
      palInitCommonControlsIp();
      palDialogBoxParamA(calResources(c), 760, w, calIoTypeDlgProc, 0);
      break;
    default: break;
  }
}

// The I/O type dialog's copy of the link group, restored by Cancel.
ScanSettings g_linkCopy;

// The address field and the search button are usable only with the network choice.
void ioShowChoice(HWND w, bool usb) {
  palCheckRadioButton(w, 761, 762, usb ? 761 : 762);
  palEnableWindow(palGetDlgItem(w, 763), !usb);
  palEnableWindow(palGetDlgItem(w, 764), !usb);
}

void ioSearch(SourceContext& c, HWND w) {
  // Cleared first so that a result left from an earlier search cannot be taken for a new one.
  c.settings.foundCount = 0;
  c.settings.selectedFound = 0;
  const INT_PTR r = palDialogBoxParamA(calResources(c), 780, w, calSearchDlgProc, 0);
  uint32_t address = 0;
  char file[MAX_PATH];
  // The address is looked up only after OK, with at least one scanner found and a usable path to
  // the settings file.
  if (r == IDOK && c.settings.foundCount > 0 && calSettingsPath(file, sizeof file)) {
    char key[16], text[128];
    // The chosen position forms the key: selection 3 reads "ip3".
    std::snprintf(key, sizeof key, "ip%d", c.settings.selectedFound);
    GetPrivateProfileStringA(kCalProduct, key, "", text, sizeof text, file);
    address = calParseDottedAddress(text);
  }
  // Written in each case, so a cancelled or fruitless search leaves address 0. Cancel in the I/O
  // type dialog brings the former one back.
  c.settings.scannerAddress = address;
  palSendDlgItemMessageA(w, 763, IPM_SETADDRESS, 0, static_cast<LPARAM>(address));
}

// The connection test decides scannerReady and whether a message is shown, nothing more. The
// choices are saved and the dialog ends either way, so a scanner that is switched off can still be
// set up.
void ioOk(SourceContext& c, HWND w) {
  calApplyLinkSettings(c);
  const int connected = calLinkConnect(c.link);
  if (connected != kLinkOpen) {
    calLinkClose(c.link);
    calShowScanMessage(w, connected == kLinkBusy ? kTextBusy : kTextNotReady);
    c.scannerReady = 0;
  } else {
    c.scannerReady = 1;
    calLinkClose(c.link);
  }
  calSaveSettings(c, kLinkGroup);
  palEndDialog(w, IDOK);
}

void ioConnect(SourceContext& c, HWND w) {
  // Drops a link that may still be open, so the test below connects with the choices now in the
  // dialog.
  calLinkClose(c.link);
  if (!linkReady(c, w, false)) return;
  // Starts with a built-in wording because the result of the load is not checked.
  char text[64] = "Connect OK";
  calLoadString(calResources(c), kTextConnectOk, text, sizeof text);
  palMessageBoxA(w, text, kCalProduct, MB_ICONINFORMATION | MB_OK);
  c.scannerReady = 1;
  calLinkClose(c.link);
  // Success also accepts the dialog: ioOk connects once more, saves the link settings and closes
  // the window. The test's own link is closed before that.
  ioOk(c, w);
}

}  // namespace

// Must run before a dialog from the own module is opened, since the templates have no module until
// then.
void calRegisterDialogs(HMODULE ownModule) noexcept {
  for (palDialogTemplate& t : g_templates) {
    t.module = ownModule;
    palDialogTemplateRegister(&t);
  }
}

void calCentreWindow(HWND window) noexcept {
  const SourceContext& c = calContext();
  int32_t r[4];
  if (!palGetWindowRect(window, r)) return;
  // The rectangle holds left, top, right and bottom. A window 400 wide on a screen of 1024 is
  // placed at (1024 - 400) / 2 = 312.
  const int32_t w = r[2] - r[0], h = r[3] - r[1];
  palSetWindowPos(window, (c.screenWidth - w) / 2, (c.screenHeight - h) / 2);
}

// Undoes what calPushScanDlgProc did at its start by enabling the settings window again. It leaves
// the link alone, so callers close that before they come here.
void calEndPushScan(SourceContext& c) noexcept {
  c.pushScanActive = 0;
  if (c.pushScanWindow) palDestroyWindow(c.pushScanWindow);
  c.pushScanWindow = nullptr;
  if (c.settingsWindow) palEnableWindow(c.settingsWindow, TRUE);
}

INT_PTR calWaitMess(HWND window, UINT message, WPARAM, LPARAM) noexcept {
  if (message != WM_INITDIALOG) return FALSE;
  calCentreWindow(window);
  return TRUE;
}

INT_PTR calSetting(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  SourceContext& c = calContext();
  switch (message) {
    case WM_INITDIALOG: settingsInit(c, window); return TRUE;
    // The low word is the control's id and the high word its notice code.
    case WM_COMMAND: settingsCommand(c, window, PAL_LOWORD(wParam), PAL_HIWORD(wParam)); return TRUE;
    case WM_HSCROLL:
      // lParam holds the handle of the bar that sent the message, so scrolling from another
      // control is ignored.
      if (palGetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == kBrightnessBar) brightnessScrolled(c, window, PAL_LOWORD(wParam));
      return TRUE;
    case WM_TIMER:
      if (wParam == 0) pushScanPoll(c, window);
      return TRUE;
    // As with the Close button, the application is asked to close the source and decides when the
    // window goes.
    case WM_CLOSE: calNotifyCloseDsReq(); return TRUE;
    default: return FALSE;
  }
}

INT_PTR calPushScanDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM) noexcept {
  SourceContext& c = calContext();
  switch (message) {
    case WM_INITDIALOG: {
      const HMODULE res = calResources(c);
      char text[128];
      if (calLoadString(res, 265, text, sizeof text)) palSetWindowTextA(window, text);
      setText(window, 801, res, 263);
      setText(window, IDCANCEL, res, 249);
      calCentreWindow(window);
      // The push-scan window is not modal, so the settings window is disabled by hand.
      // calEndPushScan must run to make it usable again.
      if (c.settingsWindow) palEnableWindow(c.settingsWindow, FALSE);
      c.pushScanWindow = window;
      return TRUE;
    }
    case WM_COMMAND:
      if (PAL_LOWORD(wParam) != IDCANCEL) return FALSE;
      // Passing true makes linkReady send the release command even when the scanner reports an
      // error.
      if (linkReady(c, window, true)) {
        if (calCmdPushScanRelease(c.link)) {
          calLinkClose(c.link);
        } else {
          calLinkClose(c.link);
          calShowScanMessage(window, kTextNotReady);
        }
      }
      calLinkClose(c.link);
      // Runs whether or not the scanner could be reached, so Cancel ends push scan on this side in
      // each case.
      calEndPushScan(c);
      return TRUE;
    default: return FALSE;
  }
}

INT_PTR calIoTypeDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM) noexcept {
  SourceContext& c = calContext();
  switch (message) {
    case WM_INITDIALOG: {
      const HMODULE res = calResources(c);
      char text[128];
      if (calLoadString(res, 251, text, sizeof text)) palSetWindowTextA(window, text);
      static constexpr int kTexts[][2] = {{761, 255}, {762, 256}, {764, 259}, {765, 260}, {IDOK, 254}, {IDCANCEL, 253}};
      for (const auto& t : kTexts) setText(window, t[0], res, t[1]);
      // Taken before the user can change anything. The whole structure is copied, but Cancel puts
      // back only the link fields.
      g_linkCopy = c.settings;
      // Low byte 0 and high byte 255 limit the first field of the address to 0 to 255.
      palSendDlgItemMessageA(window, 763, IPM_SETRANGE, 0, static_cast<LPARAM>(0 | (255 << 8)));
      palSendDlgItemMessageA(window, 763, IPM_SETADDRESS, 0, static_cast<LPARAM>(c.settings.scannerAddress));
      ioShowChoice(window, c.settings.useUsb == 1);
      calCentreWindow(window);
      return TRUE;
    }
    case WM_COMMAND:
      switch (PAL_LOWORD(wParam)) {
        // The choice goes into the live settings at once, so Search and Connect use it without
        // waiting for OK.
        case 761: c.settings.useUsb = 1; ioShowChoice(window, true); break;
        case 762: c.settings.useUsb = 0; ioShowChoice(window, false); break;
        // A notice from the address control reads the whole address again, so the setting follows
        // the field while it is edited.
        case 763: {
          DWORD address = 0;
          palSendDlgItemMessageA(window, 763, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
          c.settings.scannerAddress = address;
          break;
        }
        case 764: ioSearch(c, window); break;
        case 765: ioConnect(c, window); break;
        case IDOK: ioOk(c, window); break;
        case IDCANCEL: {
          ScanSettings& s = c.settings;
          s.useUsb = g_linkCopy.useUsb;
          s.useAuto = g_linkCopy.useAuto;
          s.foundCount = g_linkCopy.foundCount;
          s.selectedFound = g_linkCopy.selectedFound;
          s.scannerAddress = g_linkCopy.scannerAddress;
          // After Cancel the scanner counts as not ready, whatever it was before the dialog
          // opened.
          c.scannerReady = 0;
          palEndDialog(window, IDCANCEL);
          break;
        }
        default: return FALSE;
      }
      return TRUE;
    default: return FALSE;
  }
}

INT_PTR calAboutDlg(HWND window, UINT message, WPARAM wParam, LPARAM) noexcept {
  SourceContext& c = calContext();
  switch (message) {
    case WM_INITDIALOG: {
      char text[128];
      if (calLoadString(calResources(c), 247, text, sizeof text)) palSetWindowTextA(window, text);
      palSetDlgItemTextA(window, 732, kCalProduct);
      // This text and the OK label come from the own module, so a companion resource library does
      // not change them, while the title can come from there.
      setText(window, 736, c.ownModule, 202);
      palSetDlgItemTextA(window, 733, kAboutLine1);
      palSetDlgItemTextA(window, 734, kAboutLine2);
      setText(window, IDOK, c.ownModule, 254);
      calCentreWindow(window);
      return TRUE;
    }
    case WM_COMMAND:
      // IDCANCEL has no button in the own template, but a dialog also sends it for the Escape key.
      if (PAL_LOWORD(wParam) == IDOK || PAL_LOWORD(wParam) == IDCANCEL) {
        palEndDialog(window, PAL_LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}
