// The library's four exports and its process attach. No exception leaves an export: the bodies are
// noexcept, and a failed attach makes every call fail.
#include <string>

#include "caldrin/cal_context.h"
#include "platform/pal_library.h"

namespace {
bool g_attached = false;

__attribute__((constructor)) void attach() {
  HMODULE self = nullptr;
  std::string path;
  if (!palModuleFromAddress(reinterpret_cast<const void*>(&attach), &self, &path)) self = nullptr;
  g_attached = calProcessAttach(self);
}
}  // namespace

#define CAL_EXPORT extern "C" __attribute__((visibility("default")))

CAL_EXPORT TW_UINT16 DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) noexcept {
  if (!g_attached) return TWRC_FAILURE;
  return calDsEntry(origin, dg, dat, msg, data);
}

CAL_EXPORT INT_PTR Setting(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  return calSetting(window, message, wParam, lParam);
}

CAL_EXPORT INT_PTR WaitMess(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  return calWaitMess(window, message, wParam, lParam);
}

CAL_EXPORT INT_PTR AboutDlg(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  return calAboutDlg(window, message, wParam, lParam);
}
