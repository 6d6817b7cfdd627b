// The dialog templates of the own module, window centring and the exported dialog procedures.
#include "caldrin/cal_context.h"

namespace {

constexpr int kSettingsControls[] = {701, 702, 703, 704, 705, 706, 720, 721, 1, 2};
constexpr int kWaitControls[] = {732, 736, 738};
constexpr int kAboutControls[] = {1};

palDialogTemplate g_templates[] = {
    {nullptr, 700, kCalProduct, kSettingsControls, sizeof kSettingsControls / sizeof(int)},
    {nullptr, 730, "Initializing", kWaitControls, sizeof kWaitControls / sizeof(int)},
    {nullptr, 750, "About", kAboutControls, sizeof kAboutControls / sizeof(int)},
};

}  // namespace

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
  const int32_t w = r[2] - r[0], h = r[3] - r[1];
  palSetWindowPos(window, (c.screenWidth - w) / 2, (c.screenHeight - h) / 2);
}

INT_PTR calWaitMess(HWND window, UINT message, WPARAM, LPARAM) noexcept {
  if (message != WM_INITDIALOG) return FALSE;
  calCentreWindow(window);
  return TRUE;
}

INT_PTR calSetting(HWND window, UINT message, WPARAM, LPARAM) noexcept {
  if (message != WM_INITDIALOG) return FALSE;
  calCentreWindow(window);
  return TRUE;
}

INT_PTR calAboutDlg(HWND window, UINT message, WPARAM wParam, LPARAM) noexcept {
  switch (message) {
    case WM_INITDIALOG:
      calCentreWindow(window);
      return TRUE;
    case WM_COMMAND:
      if ((wParam & 0xffff) == IDOK || (wParam & 0xffff) == IDCANCEL) {
        palDestroyWindow(window);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}
