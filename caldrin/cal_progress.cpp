// The progress window of a scan (dialog 810): a modeless window with the percentage read and a Cancel
// button, pumped between blocks while the settings window is disabled.
#include <cstdio>

#include "caldrin/cal_context.h"
#include "caldrin/cal_strings.h"

namespace {

constexpr int kProgressDialog = 810;
constexpr int kProgressText = 790, kProgressPercent = 791;

}  // namespace

// Calls nest: only the outermost one opens the window, and the text, title and cancelAllowed of
// inner calls are ignored. Each call needs its own calProgressEnd.
void calProgressBegin(SourceContext& c, int textId, bool cancelAllowed, const char* title) noexcept {
  CalProgress& p = c.progress;
  if (p.nesting++ > 0) return;
  p.started = p.cancelled = false;
  p.shownAny = false;
  p.shown = 0;
  p.cancelAllowed = cancelAllowed;
  p.previousCursor = palSetCursor(c.arrowCursor);
  // The text and cancelAllowed must be set before the window is created, because WM_INITDIALOG
  // reads them.
  if (!calLoadString(calResources(c), textId, p.text, sizeof p.text)) p.text[0] = 0;
  p.window = palCreateDialogParamA(calResources(c), kProgressDialog, c.settingsWindow, calProgressDlgProc, 0);
  if (p.window) {
    palShowWindow(p.window, 1);
    palBringWindowToTop(p.window);
    if (title) palSetWindowTextA(p.window, title);
  }
  if (c.settingsWindow) palEnableWindow(c.settingsWindow, FALSE);
}

bool calPumpMessages(SourceContext& c) noexcept {
  CalProgress& p = c.progress;
  // The user's keys and clicks since the last block.
  palUiPollInput();
  palMSG m;
  // Both conditions are tested again for each message, since a dispatched one may set cancelled
  // through calProgressDlgProc.
  while (!p.cancelled && p.window && palPeekMessageA(&m, p.window, TRUE)) {
    if (!palIsDialogMessageA(p.window, &m)) {
      palTranslateMessage(&m);
      palDispatchMessageA(&m);
    }
  }
  return !p.cancelled;
}

// Returns true when the scan should stop. While done is 0 a cancel is not accepted, and without a
// window the scan simply runs on.
bool calProgressStep(SourceContext& c, uint32_t total, uint32_t done) noexcept {
  CalProgress& p = c.progress;
  p.started = done != 0;
  if (!p.window) return false;
  palBringWindowToTop(p.window);
  palUpdateWindow(p.window);
  // WM_CLOSE destroys the window but leaves p.window set, so the handle itself has to be tested.
  const bool gone = !palIsWindow(p.window);
  if ((gone || !calPumpMessages(c)) && done != 0) return true;
  if (gone || total == 0) return false;
  // In 32 bits, done * 100 would overflow above 42,949,672 bytes.
  const uint64_t percent64 = static_cast<uint64_t>(done) * 100 / total;
  const uint32_t percent = percent64 > 100 ? 100 : static_cast<uint32_t>(percent64);
  // Redraws only when the whole percentage rises: of 1000 bytes, 505 shows 50% and 509 changes
  // nothing. shownAny lets the first 0% through.
  if (p.shownAny && percent <= p.shown) return false;
  p.shown = percent;
  p.shownAny = true;
  if (done > total) return true;
  char text[16];
  std::snprintf(text, sizeof text, "%u%%", percent);
  palSetDlgItemTextA(p.window, kProgressPercent, text);
  return p.cancelled;
}

void calProgressEnd(SourceContext& c) noexcept {
  CalProgress& p = c.progress;
  if (p.nesting == 0 || --p.nesting > 0) return;
  // The settings window is enabled before the progress window goes, so that activation can return
  // to it.
  if (c.settingsWindow) palEnableWindow(c.settingsWindow, TRUE);
  if (p.window && palIsWindow(p.window)) palDestroyWindow(p.window);
  p.window = nullptr;
  // The cancel flag is cleared here, so callers must act on it before ending.
  p.cancelled = false;
  palSetCursor(p.previousCursor);
}

INT_PTR calProgressDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM) noexcept {
  SourceContext& c = calContext();
  CalProgress& p = c.progress;
  switch (message) {
    case WM_INITDIALOG: {
      calCentreWindow(window);
      char text[64];
      if (calLoadString(calResources(c), kTextCancel, text, sizeof text)) palSetDlgItemTextA(window, IDCANCEL, text);
      palSetDlgItemTextA(window, kProgressText, p.text);
      palEnableWindow(palGetDlgItem(window, IDCANCEL), p.cancelAllowed);
      palSetFocus(window);
      return TRUE;
    }
    case WM_COMMAND:
      if (PAL_LOWORD(wParam) != IDCANCEL) return FALSE;
      // Until calProgressStep has seen data, the click is consumed without effect.
      if (p.started) p.cancelled = true;
      return TRUE;
    case WM_CLOSE:
      if (p.started) {
        p.cancelled = true;
        palDestroyWindow(window);
      }
      return TRUE;
    default: return FALSE;
  }
}
