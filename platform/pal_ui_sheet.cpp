// Property-sheet wizards in the dialog model: the sheet is a modal dialog of the model's own with the
// Back, Next, Finish and Cancel buttons; each page is a child dialog made from its template the first
// time it is shown. The sheet tells the pages through WM_NOTIFY and reads their answers from
// DWLP_MSGRESULT, as the common-controls property sheet does.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/pal_ui.h"

struct palPropSheetPage {
  palPROPSHEETPAGEA record;
  std::string title;
};

namespace {

// The sheet's own template lives under a module handle of its own, so no program's ids collide.
const char g_sheetModuleTag = 0;
HMODULE sheetModule() { return reinterpret_cast<HMODULE>(const_cast<char*>(&g_sheetModuleTag)); }
constexpr int kSheetTemplate = 1;

constexpr palControlTemplate kSheetControls[] = {
    {ID_PSBACK, PAL_BUTTON, "< &Back"},
    {ID_PSNEXT, PAL_BUTTON, "&Next >"},
    {ID_PSFINISH, PAL_BUTTON, "&Finish"},
    {IDCANCEL, PAL_BUTTON, "Cancel"},
};
const palDialogTemplate kSheetTemplateRecord{sheetModule(), kSheetTemplate, "", kSheetControls,
                                             static_cast<int>(sizeof kSheetControls / sizeof kSheetControls[0])};

struct Sheet {
  const palPROPSHEETHEADERA* header;
  std::vector<HWND> pages;  // made on first showing; null until then
  int current = -1;
  bool wizard;
};

Sheet* sheetOf(HWND sheet) { return reinterpret_cast<Sheet*>(palGetWindowLongA(sheet, GWLP_USERDATA)); }

// Sends a notice to a page and returns its DWLP_MSGRESULT answer (cleared first).
LONG_PTR notify(HWND sheet, HWND page, int code) {
  if (!page) return 0;
  palSetWindowLongA(page, DWLP_MSGRESULT, 0);
  palPSHNOTIFY n{{sheet, 0, code}, 0};
  palSendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
  return palGetWindowLongA(page, DWLP_MSGRESULT);
}

void setButtons(HWND sheet, LPARAM flags) {
  const bool finish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
  palEnableWindow(palGetDlgItem(sheet, ID_PSBACK), (flags & PSWIZB_BACK) != 0);
  // The lite wizard shows Next or Finish in one place.
  palShowWindow(palGetDlgItem(sheet, ID_PSNEXT), !finish);
  palEnableWindow(palGetDlgItem(sheet, ID_PSNEXT), (flags & PSWIZB_NEXT) != 0);
  palShowWindow(palGetDlgItem(sheet, ID_PSFINISH), finish);
  palEnableWindow(palGetDlgItem(sheet, ID_PSFINISH), (flags & PSWIZB_FINISH) != 0);
}

void showPage(HWND sheet, Sheet& s, int index) {
  if (index < 0 || index >= static_cast<int>(s.pages.size())) return;
  if (s.current >= 0 && s.current != index) {
    notify(sheet, s.pages[static_cast<size_t>(s.current)], PSN_KILLACTIVE);
    palShowWindow(s.pages[static_cast<size_t>(s.current)], 0);
  }
  const palPropSheetPage* p = s.header->phpage[index];
  HWND& page = s.pages[static_cast<size_t>(index)];
  s.current = index;
  if (!page) {
    page = palCreateChildDialogA(p->record.hInstance, p->record.pszTemplate, sheet, p->record.pfnDlgProc,
                                 reinterpret_cast<LPARAM>(&p->record));
    if (!page) return;
  }
  if (p->record.dwFlags & PSP_USETITLE) palSetWindowTextA(sheet, p->title.c_str());
  palShowWindow(page, 1);
  notify(sheet, page, PSN_SETACTIVE);
}

// Next and Back: the page may stay (-1) or name the template of the page to go to.
void move(HWND sheet, Sheet& s, int code, int step) {
  if (s.current < 0) return;
  const LONG_PTR answer = notify(sheet, s.pages[static_cast<size_t>(s.current)], code);
  if (answer == -1 || !palIsWindow(sheet)) return;
  int to = s.current + step;
  if (answer != 0)
    for (UINT i = 0; i < s.header->nPages; ++i)
      if (s.header->phpage[i]->record.pszTemplate == answer) to = static_cast<int>(i);
  showPage(sheet, s, to);
}

INT_PTR sheetProc(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam) {
  Sheet* s = sheetOf(sheet);
  switch (message) {
    case WM_INITDIALOG:
      s = reinterpret_cast<Sheet*>(lParam);
      palSetWindowLongA(sheet, GWLP_USERDATA, lParam);
      if (s->header->pszCaption) palSetWindowTextA(sheet, s->header->pszCaption);
      setButtons(sheet, PSWIZB_NEXT);
      if (!s->wizard) palShowWindow(palGetDlgItem(sheet, ID_PSBACK), 0);
      showPage(sheet, *s, static_cast<int>(s->header->nStartPage < s->header->nPages ? s->header->nStartPage : 0));
      return TRUE;
    case PSM_SETWIZBUTTONS: setButtons(sheet, lParam); return TRUE;
    case PSM_GETCURRENTPAGEHWND:
      return s && s->current >= 0 ? reinterpret_cast<INT_PTR>(s->pages[static_cast<size_t>(s->current)]) : 0;
    case WM_CLOSE: wParam = IDCANCEL; [[fallthrough]];
    case WM_COMMAND: {
      if (!s) return FALSE;
      const int id = PAL_LOWORD(wParam);
      HWND page = s->current >= 0 ? s->pages[static_cast<size_t>(s->current)] : nullptr;
      if (id == ID_PSNEXT) move(sheet, *s, PSN_WIZNEXT, 1);
      if (id == ID_PSBACK) move(sheet, *s, PSN_WIZBACK, -1);
      if (id == ID_PSFINISH && notify(sheet, page, PSN_WIZFINISH) == 0) palEndDialog(sheet, 1);
      if (id == IDCANCEL && notify(sheet, page, PSN_QUERYCANCEL) == 0) {
        for (HWND p : s->pages) notify(sheet, p, PSN_RESET);
        palEndDialog(sheet, 0);
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

}  // namespace

HPROPSHEETPAGE palCreatePropertySheetPageA(const palPROPSHEETPAGEA* page) noexcept {
  if (!page) return nullptr;
  try {
    auto* p = new palPropSheetPage{*page, page->pszTitle ? page->pszTitle : ""};
    p->record.pszTitle = p->title.c_str();
    return p;
  } catch (...) {
    return nullptr;
  }
}

BOOL palDestroyPropertySheetPage(HPROPSHEETPAGE page) noexcept {
  delete page;
  return TRUE;
}

INT_PTR palPropertySheetA(const palPROPSHEETHEADERA* header) noexcept {
  if (!header || header->nPages == 0 || !header->phpage) return -1;
  for (UINT i = 0; i < header->nPages; ++i)
    if (!header->phpage[i]) return -1;
  INT_PTR result = -1;
  try {
    palDialogTemplateRegister(&kSheetTemplateRecord);
    Sheet s{header, std::vector<HWND>(header->nPages, nullptr), -1, (header->dwFlags & PSH_WIZARD_LITE) != 0};
    result = palDialogBoxParamA(sheetModule(), kSheetTemplate, header->hwndParent, sheetProc,
                                reinterpret_cast<LPARAM>(&s));
    if (result != 1 && result != -1) result = 0;  // ended from outside: as cancelled
  } catch (...) {
    result = -1;
  }
  for (UINT i = 0; i < header->nPages; ++i) palDestroyPropertySheetPage(header->phpage[i]);
  return result;
}

HICON palUiSheetIcon(HWND sheet) noexcept {
  if (palUiTemplateId(sheet) != kSheetTemplate || !palIsWindow(sheet)) return nullptr;
  Sheet* s = sheetOf(sheet);
  return s && (s->header->dwFlags & PSH_USEHICON) ? s->header->hIcon : nullptr;
}
