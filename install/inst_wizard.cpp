// The program's entry, the satellite library, the four wizard pages and the quit confirmation.
#include <cstring>
#include <string>

#include "install/inst_text.h"
#include "install/install.h"
#include "platform/pal.h"
#include "platform/pal_library.h"
#include "platform/pal_resource.h"
#include "platform/pal_setup.h"

namespace {

// These numbers must equal the control ids in the dialog templates of the string and dialog table;
// 1001 and 1002, for example, stand in template 101.
enum Control {
  kWelcomeTitle = 1001, kWelcomeText = 1002,
  kLicenseTitle = 1003, kLicenseReview = 1004, kLicenseChoose = 1005, kLicenseText = 1006,
  kAccept = 1007, kDecline = 1008,
  kModelList = 1009, kModelLabel = 1010, kModelText = 1011,
  kFinishTitle = 1016, kFinishText = 1017,
};

// Models beyond the fiftieth are not offered.
constexpr int kMaxModels = 50;
constexpr size_t kModelWidth = 64;
constexpr size_t kModelListChars = 3095;

// Set once by modelInit, then read whenever the model page becomes active and again before an
// installation starts.
bool g_haveModels = false;

HWND sheetOf(HWND page) { return palGetParent(page); }

void setButtons(HWND page, LPARAM buttons) { palSendMessageA(sheetOf(page), PSM_SETWIZBUTTONS, 0, buttons); }

// The page's title font, kept with the page and deleted with it.
void setTitleFont(HWND page, int control) {
  HFONT font = CreateTitleFont();
  // WM_SETFONT does not hand the font over to the control, so the page remembers the handle for
  // dropTitleFont to delete on WM_DESTROY.
  palSetWindowLongA(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(font));
  palSendDlgItemMessageA(page, control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void dropTitleFont(HWND page) {
  if (HFONT font = reinterpret_cast<HFONT>(palGetWindowLongA(page, GWLP_USERDATA))) palDeleteObject(font);
}

// Gives null for anything but a notification, so the page procedures fall through to FALSE and
// leave the message to the default handling.
const palNMHDR* notice(UINT message, LPARAM lParam) {
  return message == WM_NOTIFY && lParam ? reinterpret_cast<const palNMHDR*>(lParam) : nullptr;
}

// The first three pages ask before the wizard is cancelled.
INT_PTR queryCancel(HWND page) {
  // FALSE lets the cancel go on. To stop it, the answer has to go into DWLP_MSGRESULT, because the
  // return value of a dialog procedure only says that the message was handled.
  if (ConfirmQuit(page)) return FALSE;
  palSetWindowLongA(page, DWLP_MSGRESULT, TRUE);
  return TRUE;
}

INT_PTR WelcomePageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    setTitleFont(page, kWelcomeTitle);
    const HWND sheet = sheetOf(page);
    // The first page moves the whole sheet, not itself. Without an owner window, CenterOnParent
    // uses the display instead.
    CenterOnParent(sheet, palGetWindowOwner(sheet));
    SetItemTextWithName(page, kWelcomeTitle, 202);
    SetItemTextWithName(page, kWelcomeText, 203);
    return TRUE;
  }
  if (message == WM_DESTROY) dropTitleFont(page);
  if (const palNMHDR* n = notice(message, lParam)) {
    if (n->code == PSN_SETACTIVE) setButtons(page, PSWIZB_NEXT);
    if (n->code == PSN_QUERYCANCEL) return queryCancel(page);
    return TRUE;
  }
  return FALSE;
}

void licenseButtons(HWND page) {
  // The button state is worked out from the radio button each time, so no separate flag can
  // disagree with what the page shows.
  setButtons(page, PSWIZB_BACK | (palIsDlgButtonChecked(page, kAccept) == BST_CHECKED ? PSWIZB_NEXT : 0));
}

INT_PTR LicensePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const void* data = nullptr;
      DWORD size = 0;
      // The licence is taken by its size, and the string copy supplies the terminator that the
      // control's text needs.
      if (palResourceFindW(0, ResourceInstance(), u"EULA", PAL_MAKEINTRESOURCEW(107), &data, &size) == 0 && data)
        palSetDlgItemTextA(page, kLicenseText, std::string(static_cast<const char*>(data), size).c_str());
      setTitleFont(page, kLicenseTitle);
      SetItemTextWithName(page, kLicenseTitle, 204);
      SetItemTextWithName(page, kLicenseReview, 205);
      SetItemTextWithName(page, kLicenseChoose, 206);
      SetItemTextWithName(page, kAccept, 207);
      SetItemTextWithName(page, kDecline, 208);
      // Starting with "do not accept" keeps Next off until the user makes a choice.
      palCheckDlgButton(page, kDecline, BST_CHECKED);
      palCheckDlgButton(page, kAccept, BST_UNCHECKED);
      return TRUE;
    }
    case WM_DESTROY: dropTitleFont(page); return FALSE;
    case WM_COMMAND:
      // Both radio buttons are watched, since a click on either can change whether the terms are
      // accepted. The low word holds the control id, the high word the notification.
      if ((PAL_LOWORD(wParam) == kAccept || PAL_LOWORD(wParam) == kDecline) && PAL_HIWORD(wParam) == BN_CLICKED)
        licenseButtons(page);
      return TRUE;
    default: break;
  }
  if (const palNMHDR* n = notice(message, lParam)) {
    // Runs again when the user comes back to the page, so Next matches the choice made earlier.
    if (n->code == PSN_SETACTIVE) licenseButtons(page);
    if (n->code == PSN_QUERYCANCEL) return queryCancel(page);
    return TRUE;
  }
  return FALSE;
}

void modelInit(HWND page) {
  SetItemTextWithName(page, kModelLabel, 209);
  SetItemTextWithName(page, kModelText, 210);
  InstallRecord& r = g_installRecord;
  FormPackagePaths(r);
  char list[kModelListChars + 1] = "";
  GetPrivateProfileStringA("MODELINFO", "MODELLIST", "", list, sizeof list, r.block.drvInfoPath);
  static char models[kMaxModels][kModelWidth];
  // Entries are cut to 63 characters by the width, which is also the longest name that modelName
  // can hold.
  const int count = list[0] ? SplitList(list, ',', &models[0][0], kMaxModels, kModelWidth) : 0;
  for (int i = 0; i < count; ++i) palSendDlgItemMessageA(page, kModelList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(models[i]));
  // Selects the first model, so Next works without the user opening the list.
  if (count > 0) palSendDlgItemMessageA(page, kModelList, CB_SETCURSEL, 0, 0);
  // Without a model there is nothing to install: Next stays off and the page says why.
  g_haveModels = count > 0;
  // Replaces the ordinary text 210 set above.
  if (!g_haveModels) SetItemTextWithName(page, kModelText, kTextNoModels);
}

// Reads the chosen model's sections and runs the two install dialogs; false keeps the wizard on the page.
bool modelNext(HWND page) {
  InstallRecord& r = g_installRecord;
  const LRESULT at = palSendDlgItemMessageA(page, kModelList, CB_GETCURSEL, 0, 0);
  const LRESULT length = palSendDlgItemMessageA(page, kModelList, CB_GETLBTEXTLEN, static_cast<WPARAM>(at), 0);
  // The length does not count the terminator, so 63 is the longest name accepted. A negative index
  // or length means that nothing is selected or the query failed.
  if (!g_haveModels || at < 0 || length < 0 || static_cast<size_t>(length) >= sizeof r.block.modelName) return false;
  std::memset(r.block.modelName, 0, sizeof r.block.modelName);
  palSendDlgItemMessageA(page, kModelList, CB_GETLBTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(r.block.modelName));
  std::string reason;
  // The model name must be in the block by now, since both readers build their section name from
  // it. A refused printer section skips the scanner section, and either refusal comes before the
  // install dialogs open.
  if (!ReadPrinterSection(r, &reason) || !ReadTwainSection(r, &reason)) {
    char text[1024];
    LoadText(kTextModelRefused, text, sizeof text);
    // The reason goes in last, so text in it that looks like a placeholder is shown as it is.
    const std::string shown = ReplaceToken(ReplaceToken(ReplaceName(text, GetModelTitle()), "(Model)", r.block.modelName),
                                           "(Reason)", reason);
    palMessageBoxA(page, shown.c_str(), GetModelTitle().c_str(), MB_OK | MB_ICONSTOP | RtlReadingFlag());
    return false;
  }
  // Clears the outcome of an earlier run, so that the test after the dialog cannot take it for the
  // new one.
  LastInstallResult() = InstallResult();
  palDialogBoxParamA(ResourceInstance(), 105, page, InstallProgressProc, reinterpret_cast<LPARAM>(&r));
  // A failed installation leaves no queue to wait for.
  if (LastInstallResult().outcome == InstallOutcome::kInstalled)
    palDialogBoxParamA(ResourceInstance(), 106, page, WaitQueueProc, reinterpret_cast<LPARAM>(&r));
  // Also true after a failed installation: the wizard moves on to the finish page, which tells the
  // reason.
  return true;
}

INT_PTR ModelPageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    modelInit(page);
    return TRUE;
  }
  if (const palNMHDR* n = notice(message, lParam)) {
    if (n->code == PSN_SETACTIVE) setButtons(page, PSWIZB_BACK | (g_haveModels ? PSWIZB_NEXT : 0));
    // A result of -1 holds the wizard on this page so that another model can be chosen.
    if (n->code == PSN_WIZNEXT && !modelNext(page)) palSetWindowLongA(page, DWLP_MSGRESULT, -1);
    if (n->code == PSN_QUERYCANCEL) return queryCancel(page);
    return TRUE;
  }
  return FALSE;
}

void finishTexts(HWND page) {
  SetItemTextWithName(page, kFinishTitle, 212);
  const InstallResult& result = LastInstallResult();
  // A failure needs its reason filled in as well, which SetItemTextWithName cannot do; the other
  // outcomes need only the title.
  if (result.outcome == InstallOutcome::kFailed) {
    char text[1024];
    LoadText(kTextFailed, text, sizeof text);
    palSetDlgItemTextA(page, kFinishText, ReplaceToken(ReplaceName(text, GetModelTitle()), "(Reason)", result.reason).c_str());
  } else {
    SetItemTextWithName(page, kFinishText, result.outcome == InstallOutcome::kQueueNotFound ? kTextQueueNotFound : 213);
  }
}

INT_PTR FinishPageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    setTitleFont(page, kFinishTitle);
    finishTexts(page);
    return TRUE;
  }
  if (message == WM_DESTROY) dropTitleFont(page);
  if (const palNMHDR* n = notice(message, lParam)) {
    if (n->code == PSN_SETACTIVE) {
      // The texts are set again on each activation because the outcome may have changed since the
      // page was initialised.
      finishTexts(page);
      setButtons(page, PSWIZB_FINISH);
    }
    return TRUE;
  }
  return FALSE;
}

struct PageEntry {
  uint16_t templateId;
  DLGPROC proc;
};
// The table's order is the order of the pages, and the entry with the null procedure ends the loop
// in RunWizard, so it must stay last.
constexpr PageEntry kPages[] = {
    {101, WelcomePageProc}, {102, LicensePageProc}, {103, ModelPageProc}, {104, FinishPageProc}, {0, nullptr}};
constexpr UINT kMaxPages = 100;

}  // namespace

HMODULE LoadSatellite(const std::string& path) {
  // The check comes before the load because loading already runs the library's start-up code.
  if (path.empty() || palLibraryCheckTrustedA(path.c_str()) != 0) return nullptr;
  char16_t wide[1024];
  if (palUtf8ToUtf16(path.c_str(), path.size(), wide, sizeof wide / sizeof wide[0]) == static_cast<size_t>(-1))
    return nullptr;
  HMODULE module = nullptr;
  return palLibraryLoadW(wide, &module, nullptr) == 0 ? module : nullptr;
}

// Registers the resources, then sets the satellite as resource module before the wizard reads its
// first title or template. A failed load leaves the module null. The workers are joined while the
// satellite is still loaded, and it is freed last, so that none can read resources from an
// unloaded library. The result is 0 whatever RunWizard returned.
int WinMain() {
  instRegisterResources();
  HMODULE satellite = LoadSatellite(GetSatellitePath());
  SetResourceInstance(satellite);
  RunWizard(nullptr);
  palUiWorkersJoin();
  SetResourceInstance(nullptr);
  if (satellite) palLibraryFree(satellite, nullptr);
  return 0;
}

INT_PTR RunWizard(HWND owner) {
  const std::string title = GetModelTitle();
  HPROPSHEETPAGE pages[kMaxPages];
  UINT count = 0;
  for (const PageEntry* e = kPages; e->proc && count < kMaxPages; ++e) {
    const palPROPSHEETPAGEA page{PSP_USETITLE, ResourceInstance(), e->templateId, title.c_str(), e->proc, 0};
    // Until the property sheet takes them over, the pages belong to this function. If one cannot
    // be created, those made before it are destroyed in reverse order and the result is -1.
    pages[count] = palCreatePropertySheetPageA(&page);
    if (!pages[count]) {
      while (count > 0) palDestroyPropertySheetPage(pages[--count]);
      return -1;
    }
    ++count;
  }
  const palPROPSHEETHEADERA header{PSH_WIZARD_LITE | PSH_USEHICON, owner, ResourceInstance(),
                                   palLoadIconA(ResourceInstance(), 108), nullptr, count, 0, pages};
  return palPropertySheetA(&header);
}

HFONT CreateTitleFont() noexcept {
  palLOGFONTA font{};
  // A negative height asks for a character height of 12 rather than a cell height.
  font.lfHeight = -12;
  font.lfWeight = FW_BOLD;
  font.lfCharSet = DEFAULT_CHARSET;
  std::strcpy(font.lfFaceName, "Tahoma");
  return palCreateFontIndirectA(&font);
}

UINT RtlReadingFlag() noexcept {
  // These are the Arabic language ids: the low ten bits are 1 and the rest is the regional
  // variant, so they run from 1 * 1024 + 1 = 1025 to 16 * 1024 + 1 = 16385.
  static constexpr LANGID kArabic[] = {1025, 2049,  3073,  4097,  5121,  6145,  7169,  8193,
                                       9217, 10241, 11265, 12289, 13313, 14337, 15361, 16385};
  const LANGID language = GetSystemDefaultUILanguage();
  for (LANGID a : kArabic)
    if (a == language) return MB_RTLREADING;
  return 0;
}

bool ConfirmQuit(HWND owner) {
  char text[1024];
  LoadText(217, text, sizeof text);
  const std::string title = GetModelTitle();
  return palMessageBoxA(owner, ReplaceName(text, title).c_str(), title.c_str(),
                        MB_YESNO | MB_ICONINFORMATION | RtlReadingFlag()) == IDYES;
}

// Keeps the window's size and moves it only. A 300 by 200 window over a parent that spans (0, 0)
// to (800, 600) goes to (250, 200). If the window's own rectangle cannot be read, it stays where
// it is.
void CenterOnParent(HWND window, HWND parent) {
  int32_t area[4] = {0, 0, 0, 0};
  if (!parent || !palGetWindowRect(parent, area)) {
    int32_t width = 0, height = 0;
    palDisplaySize(&width, &height);
    area[0] = area[1] = 0;
    area[2] = width;
    area[3] = height;
  }
  int32_t rect[4];
  if (!palGetWindowRect(window, rect)) return;
  const int32_t w = rect[2] - rect[0], h = rect[3] - rect[1];
  palSetWindowPos(window, area[0] + (area[2] - area[0] - w) / 2, area[1] + (area[3] - area[1] - h) / 2);
  palUpdateWindow(window);
}
