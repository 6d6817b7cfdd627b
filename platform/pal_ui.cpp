// The dialog model. Windows are records in one list, handles are their serial numbers (never reused
// within a process, so a stale handle is simply not found). The data source calls it on one thread;
// a lock still guards the lists, never held across a call into a dialog procedure.
#include "platform/pal_ui.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/pal.h"

namespace {

struct Window {
  uintptr_t handle;
  HWND owner;
  DLGPROC proc;
  int templateId;
  bool visible = false;
  bool enabled = true;
  std::string caption;
  std::map<int, std::string> controls;
  int32_t rect[4] = {0, 0, 400, 300};
};

struct UiState {
  std::mutex lock;
  std::vector<const palDialogTemplate*> templates;
  std::vector<std::shared_ptr<Window>> windows;
  std::vector<palMessageBoxRecord> boxes;
  std::deque<int> answers;
  uintptr_t next = 0x1000;
  int32_t width = 1024, height = 768;
  HCURSOR cursor = nullptr;
};

UiState& ui() {
  static UiState s;
  return s;
}

std::atomic<bool> g_virtual{false};
std::atomic<uint64_t> g_virtualNow{0};

// Control handles: the dialog's handle times 65536 plus the control id, so one test finds both.
constexpr uintptr_t kControlShift = 16;

std::shared_ptr<Window> find(HWND h) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  std::lock_guard<std::mutex> g(ui().lock);
  for (auto& w : ui().windows)
    if (w->handle == v) return w;
  return nullptr;
}

}  // namespace

void palDialogTemplateRegister(const palDialogTemplate* t) noexcept {
  if (!t) return;
  try {
    std::lock_guard<std::mutex> g(ui().lock);
    for (auto*& old : ui().templates)
      if (old->module == t->module && old->id == t->id) {
        old = t;
        return;
      }
    ui().templates.push_back(t);
  } catch (...) {
  }
}

HWND palCreateDialogParamA(HMODULE module, int templateId, HWND owner, DLGPROC proc, LPARAM param) noexcept {
  try {
    std::shared_ptr<Window> w;
    {
      std::lock_guard<std::mutex> g(ui().lock);
      const palDialogTemplate* t = nullptr;
      for (auto* c : ui().templates)
        if (c->module == module && c->id == templateId) t = c;
      if (!t) return nullptr;
      w = std::make_shared<Window>();
      w->handle = ui().next++;
      w->owner = owner;
      w->proc = proc;
      w->templateId = templateId;
      w->caption = t->caption ? t->caption : "";
      for (int i = 0; i < t->controlCount; ++i) w->controls[t->controls[i]] = "";
      ui().windows.push_back(w);
    }
    HWND h = reinterpret_cast<HWND>(w->handle);
    if (proc) proc(h, WM_INITDIALOG, 0, param);
    return palIsWindow(h) ? h : nullptr;
  } catch (...) {
    return nullptr;
  }
}

BOOL palDestroyWindow(HWND window) noexcept {
  std::shared_ptr<Window> w = find(window);
  if (!w) return FALSE;
  if (w->proc) w->proc(window, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> g(ui().lock);
  auto& v = ui().windows;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == w) {
      v.erase(v.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  return TRUE;
}

BOOL palIsWindow(HWND window) noexcept { return find(window) != nullptr; }

BOOL palShowWindow(HWND window, int show) noexcept {
  auto w = find(window);
  if (!w) return FALSE;
  const bool was = w->visible;
  w->visible = show != 0;
  return was;
}

BOOL palIsWindowVisible(HWND window) noexcept {
  auto w = find(window);
  return w && w->visible;
}
BOOL palUpdateWindow(HWND window) noexcept { return palIsWindow(window); }
BOOL palBringWindowToTop(HWND window) noexcept { return palIsWindow(window); }

BOOL palEnableWindow(HWND window, BOOL enable) noexcept {
  auto w = find(window);
  if (!w) return FALSE;
  const bool wasDisabled = !w->enabled;
  w->enabled = enable != 0;
  return wasDisabled;
}

HWND palGetDlgItem(HWND dialog, int id) noexcept {
  auto w = find(dialog);
  if (!w || !w->controls.count(id)) return nullptr;
  return reinterpret_cast<HWND>((w->handle << kControlShift) | static_cast<uint16_t>(id));
}

BOOL palSetDlgItemTextA(HWND dialog, int id, const char* text) noexcept {
  auto w = find(dialog);
  if (!w) return FALSE;
  try {
    std::lock_guard<std::mutex> g(ui().lock);
    auto it = w->controls.find(id);
    if (it == w->controls.end()) return FALSE;
    it->second = text ? text : "";
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

UINT palGetDlgItemTextA(HWND dialog, int id, char* text, int bytes) noexcept {
  if (!text || bytes <= 0) return 0;
  text[0] = 0;
  auto w = find(dialog);
  if (!w) return 0;
  std::lock_guard<std::mutex> g(ui().lock);
  auto it = w->controls.find(id);
  if (it == w->controls.end()) return 0;
  const size_t n = std::min(it->second.size(), static_cast<size_t>(bytes - 1));
  it->second.copy(text, n);
  text[n] = 0;
  return static_cast<UINT>(n);
}

BOOL palSetWindowTextA(HWND window, const char* text) noexcept {
  auto w = find(window);
  if (!w) return FALSE;
  try {
    std::lock_guard<std::mutex> g(ui().lock);
    w->caption = text ? text : "";
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

INT_PTR palSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  auto w = find(window);
  if (!w || !w->proc) return 0;
  return w->proc(window, message, wParam, lParam);
}

BOOL palIsDialogMessageA(HWND dialog, palMSG* message) noexcept {
  auto w = find(dialog);
  if (!w || !message) return FALSE;
  const uintptr_t target = reinterpret_cast<uintptr_t>(message->hwnd);
  if (target != w->handle && (target >> kControlShift) != w->handle) return FALSE;
  if (w->proc) w->proc(dialog, message->message, message->wParam, message->lParam);
  return TRUE;
}

HWND palGetActiveWindow() noexcept {
  std::lock_guard<std::mutex> g(ui().lock);
  for (auto it = ui().windows.rbegin(); it != ui().windows.rend(); ++it)
    if ((*it)->visible) return reinterpret_cast<HWND>((*it)->handle);
  return nullptr;
}

BOOL palGetWindowRect(HWND window, int32_t rect[4]) noexcept {
  auto w = find(window);
  if (!w || !rect) return FALSE;
  for (int i = 0; i < 4; ++i) rect[i] = w->rect[i];
  return TRUE;
}

BOOL palSetWindowPos(HWND window, int32_t x, int32_t y) noexcept {
  auto w = find(window);
  if (!w) return FALSE;
  const int32_t cx = w->rect[2] - w->rect[0], cy = w->rect[3] - w->rect[1];
  w->rect[0] = x;
  w->rect[1] = y;
  w->rect[2] = x + cx;
  w->rect[3] = y + cy;
  return TRUE;
}

int palMessageBoxA(HWND owner, const char* text, const char* caption, UINT type) noexcept {
  try {
    std::lock_guard<std::mutex> g(ui().lock);
    ui().boxes.push_back({owner, text ? text : "", caption ? caption : "", type});
    if (ui().answers.empty()) return IDOK;
    const int a = ui().answers.front();
    ui().answers.pop_front();
    return a;
  } catch (...) {
    return 0;
  }
}

std::vector<palMessageBoxRecord> palUiMessageBoxes() {
  std::lock_guard<std::mutex> g(ui().lock);
  return ui().boxes;
}

void palUiScriptAnswer(int answer) {
  std::lock_guard<std::mutex> g(ui().lock);
  ui().answers.push_back(answer);
}

void palUiReset() noexcept {
  std::lock_guard<std::mutex> g(ui().lock);
  ui().boxes.clear();
  ui().answers.clear();
  ui().windows.clear();
}

HCURSOR palLoadCursor(int id) noexcept {
  if (id != PAL_IDC_ARROW && id != PAL_IDC_WAIT) return nullptr;
  return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(id));
}

HCURSOR palSetCursor(HCURSOR cursor) noexcept {
  std::lock_guard<std::mutex> g(ui().lock);
  HCURSOR old = ui().cursor;
  ui().cursor = cursor;
  return old;
}

bool palDisplaySize(int32_t* width, int32_t* height) noexcept {
  std::lock_guard<std::mutex> g(ui().lock);
  if (ui().width <= 0 || ui().height <= 0) return false;
  if (width) *width = ui().width;
  if (height) *height = ui().height;
  return true;
}

void palSetDisplaySize(int32_t width, int32_t height) noexcept {
  std::lock_guard<std::mutex> g(ui().lock);
  ui().width = width;
  ui().height = height;
}

void palClockSetVirtual(bool enabled) noexcept { g_virtual = enabled; }

void palUiSleep(DWORD milliseconds) noexcept {
  if (g_virtual.load()) {
    g_virtualNow += milliseconds;
    return;
  }
  palSleep(milliseconds);
}

uint64_t palClockNow() noexcept {
  if (g_virtual.load()) return g_virtualNow.load();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
