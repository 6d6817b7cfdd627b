// The dialog model. Windows are records in one list, handles are their serial numbers (never reused
// within a process, so a stale handle is simply not found); a control's handle is its dialog's handle
// times 65536 plus its id. Dialog procedures run on the thread that made their window: a message sent
// from another thread (a worker's) waits in a list until that thread's message loop takes it. A lock
// guards the lists and is never held across a call into a dialog procedure or a front end.
#include "platform/pal_ui.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "platform/pal.h"
#include "platform/pal_resource.h"

namespace {

struct Control {
  int id;
  palControlKind kind;
  std::string text;
  bool visible = true, enabled = true;
  std::vector<std::string> items;  // drop-down items; list-view columns
  int selection = -1;              // drop-down selection
  int position = 0, rangeMin = 0, rangeMax = 100;
  int check = 0;
  int selStart = 0, selEnd = 0, limit = 0;
  uint32_t address = 0;
  bool addressBlank = true;
  std::vector<std::vector<std::string>> rows;
  std::vector<UINT> rowStates;
  DWORD exStyle = 0;
  std::vector<int> positions;  // progress bars: each position set
  HFONT font = nullptr;
  int scroll = 0;  // text boxes: first line shown
};

struct Window {
  uintptr_t handle;
  HWND owner;
  DLGPROC proc;
  int templateId;
  bool visible = false;
  bool enabled = true;
  bool ended = false;
  bool child = false;  // a child dialog: its owner is its parent
  DWORD thread = 0;    // the thread that made it, which runs its procedure
  INT_PTR result = 0;
  LONG_PTR msgResult = 0, userData = 0;
  std::string caption;
  std::vector<Control> controls;
  int32_t rect[4] = {0, 0, 400, 300};
};

struct Timer {
  uintptr_t window;
  UINT_PTR id;
  UINT interval;
  uint64_t due;
};

struct Notice {
  int fd;
  HWND window;
  UINT message;
  LPARAM event;
  bool armed;
};

// A template read from a module's "DIALOG" resource, with the storage of its texts.
struct LoadedTemplate {
  palDialogTemplate t;
  std::string caption;
  std::vector<palControlTemplate> controls;
  std::vector<std::string> texts;
};

struct UiState {
  std::recursive_mutex lock;
  std::vector<const palDialogTemplate*> templates;
  std::vector<std::unique_ptr<LoadedTemplate>> loaded;
  std::vector<std::shared_ptr<Window>> windows;
  std::deque<palMSG> queue;
  std::vector<Timer> timers;
  std::vector<Notice> notices;
  std::vector<palMessageBoxRecord> boxes;
  std::deque<int> answers;
  std::deque<std::function<void()>> script;
  std::vector<palHelpCall> help;
  int commonControls = 0;
  const palUiFrontEnd* frontEnd = nullptr;
  void (*boxHook)(const palMessageBoxRecord&) = nullptr;
  uintptr_t next = 0x1000;
  uintptr_t focus = 0;
  int32_t width = 1024, height = 768;
  HCURSOR cursor = nullptr;
  int (*boxAsk)(const palMessageBoxRecord&) = nullptr;
  std::vector<std::unique_ptr<palLOGFONTA>> fonts;
};

// Messages sent across threads and the user-interface workers; a plain mutex of their own, since a
// waiting thread must release it completely.
struct Sent {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
};
struct CrossThread {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Sent>> sent;
  int workersRunning = 0;
  std::vector<palThread*> workers;
};
CrossThread& cross() {
  static CrossThread c;
  return c;
}

UiState& ui() {
  static UiState s;
  return s;
}
typedef std::lock_guard<std::recursive_mutex> Guard;

std::atomic<bool> g_virtual{false};
std::atomic<uint64_t> g_virtualNow{0};

constexpr uintptr_t kControlShift = 16;

std::shared_ptr<Window> findWindow(uintptr_t v) {
  Guard g(ui().lock);
  for (auto& w : ui().windows)
    if (w->handle == v) return w;
  return nullptr;
}
std::shared_ptr<Window> find(HWND h) { return findWindow(reinterpret_cast<uintptr_t>(h)); }

Control* controlOf(Window& w, int id) {
  for (Control& c : w.controls)
    if (c.id == id) return &c;
  return nullptr;
}

// The control a handle names, with its dialog (null when the handle is no control).
Control* findControl(HWND h, std::shared_ptr<Window>* dialog) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if ((v >> kControlShift) == 0) return nullptr;
  auto w = findWindow(v >> kControlShift);
  if (!w) return nullptr;
  if (dialog) *dialog = w;
  return controlOf(*w, static_cast<int>(v & 0xffff));
}

HWND controlHandle(const Window& w, int id) {
  return reinterpret_cast<HWND>((w.handle << kControlShift) | static_cast<uint16_t>(id));
}

int clampTo(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

LRESULT controlMessage(Control& c, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case CB_ADDSTRING:
      c.items.push_back(lParam ? reinterpret_cast<const char*>(lParam) : "");
      return static_cast<LRESULT>(c.items.size() - 1);
    case CB_RESETCONTENT:
      c.items.clear();
      c.selection = -1;
      return 0;
    case CB_GETCOUNT: return static_cast<LRESULT>(c.items.size());
    case CB_GETCURSEL: return c.selection;
    case CB_GETLBTEXTLEN:
      return wParam < c.items.size() ? static_cast<LRESULT>(c.items[wParam].size()) : -1;
    case CB_GETLBTEXT: {
      // As on Windows the buffer must hold CB_GETLBTEXTLEN + 1 bytes.
      if (wParam >= c.items.size() || !lParam) return -1;
      const std::string& t = c.items[wParam];
      std::memcpy(reinterpret_cast<char*>(lParam), t.c_str(), t.size() + 1);
      return static_cast<LRESULT>(t.size());
    }
    case CB_SETCURSEL: {
      const int i = static_cast<int>(wParam);
      c.selection = i >= 0 && static_cast<size_t>(i) < c.items.size() ? i : -1;
      return c.selection;
    }
    case TBM_SETRANGE:
      c.rangeMin = static_cast<int16_t>(lParam & 0xffff);
      c.rangeMax = static_cast<int16_t>((lParam >> 16) & 0xffff);
      c.position = clampTo(c.position, c.rangeMin, c.rangeMax);
      return 0;
    case TBM_SETPOS: c.position = clampTo(static_cast<int>(lParam), c.rangeMin, c.rangeMax); return 0;
    case TBM_GETPOS: return c.position;
    case EM_SETSEL: {
      const int n = static_cast<int>(c.text.size());
      const int a = static_cast<int>(static_cast<intptr_t>(wParam)), b = static_cast<int>(lParam);
      c.selStart = a < 0 ? n : std::min(a, n);
      c.selEnd = b < 0 ? n : std::min(b, n);
      return 0;
    }
    case EM_GETSEL:
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(c.selStart);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(c.selEnd);
      return static_cast<LRESULT>((c.selStart & 0xffff) | ((c.selEnd & 0xffff) << 16));
    case EM_LIMITTEXT: c.limit = static_cast<int>(wParam); return 0;
    case BM_SETCHECK: c.check = static_cast<int>(wParam); return 0;
    case BM_GETCHECK: return c.check;
    case IPM_CLEARADDRESS:
      c.address = 0;
      c.addressBlank = true;
      return 0;
    case IPM_SETADDRESS:
      c.address = static_cast<uint32_t>(lParam);
      c.addressBlank = false;
      return 0;
    case IPM_GETADDRESS:
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = c.addressBlank ? 0 : c.address;
      return c.addressBlank ? 0 : 4;
    case IPM_SETRANGE:
      if (wParam == 0) c.rangeMin = static_cast<int>(lParam & 0xff), c.rangeMax = static_cast<int>((lParam >> 8) & 0xff);
      return TRUE;
    case LVM_INSERTCOLUMNA: {
      const auto* col = reinterpret_cast<const palLVCOLUMNA*>(lParam);
      if (!col) return -1;
      const size_t at = std::min(static_cast<size_t>(wParam), c.items.size());
      c.items.insert(c.items.begin() + static_cast<ptrdiff_t>(at), col->pszText ? col->pszText : "");
      return static_cast<LRESULT>(at);
    }
    case LVM_INSERTITEMA: {
      const auto* item = reinterpret_cast<const palLVITEMA*>(lParam);
      if (!item) return -1;
      const size_t at = item->iItem < 0 ? c.rows.size() : std::min(static_cast<size_t>(item->iItem), c.rows.size());
      std::vector<std::string> row(std::max<size_t>(c.items.size(), 1));
      if ((item->mask & LVIF_TEXT) && item->pszText) row[0] = item->pszText;
      c.rows.insert(c.rows.begin() + static_cast<ptrdiff_t>(at), row);
      c.rowStates.insert(c.rowStates.begin() + static_cast<ptrdiff_t>(at), (item->mask & LVIF_STATE) ? item->state : 0);
      return static_cast<LRESULT>(at);
    }
    case LVM_SETITEMTEXTA: {
      const auto* item = reinterpret_cast<const palLVITEMA*>(lParam);
      if (!item || wParam >= c.rows.size() || item->iSubItem < 0) return FALSE;
      auto& row = c.rows[wParam];
      if (row.size() <= static_cast<size_t>(item->iSubItem)) row.resize(static_cast<size_t>(item->iSubItem) + 1);
      row[static_cast<size_t>(item->iSubItem)] = item->pszText ? item->pszText : "";
      return TRUE;
    }
    case LVM_GETITEMTEXTA: {
      auto* item = reinterpret_cast<palLVITEMA*>(lParam);
      if (!item || !item->pszText || item->cchTextMax <= 0 || wParam >= c.rows.size()) return 0;
      const auto& row = c.rows[wParam];
      const std::string t = static_cast<size_t>(item->iSubItem) < row.size() ? row[static_cast<size_t>(item->iSubItem)] : "";
      const size_t n = std::min(t.size(), static_cast<size_t>(item->cchTextMax - 1));
      t.copy(item->pszText, n);
      item->pszText[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case LVM_DELETEALLITEMS:
      c.rows.clear();
      c.rowStates.clear();
      return TRUE;
    case LVM_GETITEMCOUNT: return static_cast<LRESULT>(c.rows.size());
    case LVM_GETNEXTITEM: {
      const int start = static_cast<int>(static_cast<intptr_t>(wParam));
      const UINT want = (lParam & LVNI_FOCUSED ? LVIS_FOCUSED : 0) | (lParam & LVNI_SELECTED ? LVIS_SELECTED : 0);
      for (size_t i = static_cast<size_t>(start + 1); i < c.rows.size(); ++i)
        if ((c.rowStates[i] & want) == want) return static_cast<LRESULT>(i);
      return -1;
    }
    case LVM_SETITEMSTATE: {
      const auto* item = reinterpret_cast<const palLVITEMA*>(lParam);
      if (!item) return FALSE;
      const int at = static_cast<int>(static_cast<intptr_t>(wParam));
      for (size_t i = 0; i < c.rows.size(); ++i)
        if (at < 0 || static_cast<size_t>(at) == i) {
          // One focused item at a time, as a list view keeps it.
          if (item->stateMask & item->state & LVIS_FOCUSED)
            for (UINT& s : c.rowStates) s &= ~LVIS_FOCUSED;
          c.rowStates[i] = (c.rowStates[i] & ~item->stateMask) | (item->state & item->stateMask);
        }
      return TRUE;
    }
    case LVM_GETITEMSTATE:
      return wParam < c.rows.size() ? static_cast<LRESULT>(c.rowStates[wParam] & static_cast<UINT>(lParam)) : 0;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: c.exStyle = static_cast<DWORD>(lParam); return 0;
    case PBM_SETRANGE:
      c.rangeMin = static_cast<int>(lParam & 0xffff);
      c.rangeMax = static_cast<int>((lParam >> 16) & 0xffff);
      return 0;
    case PBM_SETPOS: {
      const int old = c.position;
      c.position = clampTo(static_cast<int>(wParam), c.rangeMin, c.rangeMax);
      c.positions.push_back(c.position);
      return old;
    }
    case PBM_GETPOS: return c.position;
    case WM_SETFONT: c.font = reinterpret_cast<HFONT>(wParam); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(c.font);
    default: return 0;
  }
}

void destroyOne(const std::shared_ptr<Window>& w) {
  std::vector<std::shared_ptr<Window>> owned;
  {
    Guard g(ui().lock);
    for (auto& o : ui().windows)
      if (reinterpret_cast<uintptr_t>(o->owner) == w->handle) owned.push_back(o);
  }
  for (auto& o : owned) destroyOne(o);
  const HWND h = reinterpret_cast<HWND>(w->handle);
  if (w->proc) w->proc(h, WM_DESTROY, 0, 0);
  Guard g(ui().lock);
  auto& v = ui().windows;
  v.erase(std::remove(v.begin(), v.end(), w), v.end());
  auto& t = ui().timers;
  t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.window == w->handle; }), t.end());
  auto& q = ui().queue;
  q.erase(std::remove_if(q.begin(), q.end(),
                         [&](const palMSG& m) {
                           const uintptr_t v2 = reinterpret_cast<uintptr_t>(m.hwnd);
                           return v2 == w->handle || (v2 >> kControlShift) == w->handle;
                         }),
          q.end());
  auto& n = ui().notices;
  n.erase(std::remove_if(n.begin(), n.end(), [&](const Notice& x) { return x.window == h; }), n.end());
  if (ui().focus == w->handle || (ui().focus >> kControlShift) == w->handle) ui().focus = 0;
}

// A library's dialog template resource: the caption on the first line, then one control a line as
// "<id> <kind>" (static, button, check, radio, combo, edit, trackbar, ipaddress, listview).
const palDialogTemplate* loadTemplate(HMODULE module, int templateId) {
  const void* data = nullptr;
  DWORD size = 0;
  // A null module is this module's own resources.
  if (palResourceFindW(0, module, u"DIALOG", PAL_MAKEINTRESOURCEW(templateId), &data, &size) != 0 || !data)
    return nullptr;
  static constexpr const char* kKinds[] = {"static",   "button",   "check",    "radio",    "combo",  "edit",
                                           "trackbar", "ipaddress", "listview", "progress", "textbox", "bitmap"};
  auto t = std::make_unique<LoadedTemplate>();
  const std::string text(static_cast<const char*>(data), size);
  size_t at = 0;
  for (bool first = true; at < text.size(); first = false) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      t->caption = line;
      continue;
    }
    char kind[16] = "";
    int id = 0, used = 0;
    if (std::sscanf(line.c_str(), "%d %15s%n", &id, kind, &used) != 2) continue;
    size_t rest = static_cast<size_t>(used);
    while (rest < line.size() && line[rest] == ' ') ++rest;
    for (size_t k = 0; k < sizeof kKinds / sizeof kKinds[0]; ++k)
      if (std::strcmp(kind, kKinds[k]) == 0) {
        t->controls.push_back({id, static_cast<palControlKind>(k), nullptr});
        t->texts.push_back(line.substr(rest));
      }
  }
  // The texts are stored before any pointer into them is taken, so they stay put.
  for (size_t i = 0; i < t->controls.size(); ++i)
    if (!t->texts[i].empty()) t->controls[i].text = t->texts[i].c_str();
  t->t = {module, templateId, t->caption.c_str(), t->controls.data(), static_cast<int>(t->controls.size())};
  ui().loaded.push_back(std::move(t));
  ui().templates.push_back(&ui().loaded.back()->t);
  return ui().templates.back();
}

HWND create(HMODULE module, int templateId, HWND owner, DLGPROC proc, LPARAM param, bool child = false) {
  std::shared_ptr<Window> w;
  {
    Guard g(ui().lock);
    const palDialogTemplate* t = nullptr;
    for (auto* c : ui().templates)
      if (c->module == module && c->id == templateId) t = c;
    if (!t) t = loadTemplate(module, templateId);
    if (!t) return nullptr;
    w = std::make_shared<Window>();
    w->handle = ui().next++;
    w->owner = owner;
    w->proc = proc;
    w->templateId = templateId;
    w->child = child && owner;
    w->thread = palThreadCurrentId();
    w->caption = t->caption ? t->caption : "";
    for (int i = 0; i < t->controlCount; ++i) {
      Control c;
      c.id = t->controls[i].id;
      c.kind = t->controls[i].kind;
      c.text = t->controls[i].text ? t->controls[i].text : "";
      w->controls.push_back(c);
    }
    ui().windows.push_back(w);
  }
  HWND h = reinterpret_cast<HWND>(w->handle);
  if (proc) proc(h, WM_INITDIALOG, 0, param);
  return palIsWindow(h) ? h : nullptr;
}

// The next message, without waiting: posted, then socket notices, then due timers.
bool nextMessage(palMSG* m, HWND filter, bool remove) {
  Guard g(ui().lock);
  UiState& s = ui();
  auto matches = [&](HWND h) {
    if (!filter) return true;
    const uintptr_t v = reinterpret_cast<uintptr_t>(h), f = reinterpret_cast<uintptr_t>(filter);
    return v == f || (v >> kControlShift) == f;
  };
  for (auto it = s.queue.begin(); it != s.queue.end(); ++it)
    if (matches(it->hwnd)) {
      *m = *it;
      if (remove) s.queue.erase(it);
      return true;
    }
  for (Notice& n : s.notices) {
    if (!n.armed || !matches(n.window)) continue;
    pollfd p{n.fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLERR | POLLHUP))) {
      *m = {n.window, n.message, static_cast<WPARAM>(n.fd), n.event, 0, 0, 0};
      if (remove) n.armed = false;
      return true;
    }
  }
  const uint64_t now = palClockNow();
  Timer* due = nullptr;
  for (Timer& t : s.timers)
    if (t.due <= now && matches(reinterpret_cast<HWND>(t.window)) && (!due || t.due < due->due)) due = &t;
  if (due) {
    *m = {reinterpret_cast<HWND>(due->window), WM_TIMER, due->id, 0, static_cast<DWORD>(now), 0, 0};
    if (remove) due->due = now + due->interval;
    return true;
  }
  return false;
}

// Waits for the next timer (advancing a virtual clock to it); false when no timer is set.
bool waitForTimer() {
  uint64_t due = UINT64_MAX;
  {
    Guard g(ui().lock);
    for (const Timer& t : ui().timers) due = std::min(due, t.due);
  }
  if (due == UINT64_MAX) return false;
  const uint64_t now = palClockNow();
  if (due > now) {
    if (g_virtual.load()) g_virtualNow = due;
    else palUiWaitSocket(static_cast<DWORD>(std::min<uint64_t>(due - now, 50)));
  }
  return true;
}

bool frontEndStep() {
  const palUiFrontEnd* f;
  {
    Guard g(ui().lock);
    f = ui().frontEnd;
  }
  return f && f->step(f->context);
}

HWND topLevel(HWND window) {
  std::shared_ptr<Window> w = find(window);
  while (w && w->child) {
    auto up = find(w->owner);
    if (!up) break;
    w = up;
  }
  return w ? reinterpret_cast<HWND>(w->handle) : nullptr;
}

// Runs the messages other threads sent to windows of this thread; true when it ran one.
bool deliverSent() {
  const DWORD self = palThreadCurrentId();
  std::shared_ptr<Sent> s;
  {
    std::lock_guard<std::mutex> g(cross().lock);
    for (auto it = cross().sent.begin(); it != cross().sent.end(); ++it) {
      auto w = find((*it)->window);
      if (!w || w->thread == self) {
        s = *it;
        cross().sent.erase(it);
        break;
      }
    }
  }
  if (!s) return false;
  auto w = find(s->window);
  const LRESULT r = w && w->proc ? w->proc(s->window, s->message, s->wParam, s->lParam) : 0;
  {
    std::lock_guard<std::mutex> g(cross().lock);
    s->result = r;
    s->done = true;
  }
  cross().changed.notify_all();
  return true;
}

// With a worker running, waits a little for what it may send; false when no worker runs.
bool waitForWorkers() {
  std::unique_lock<std::mutex> g(cross().lock);
  if (cross().workersRunning == 0 && cross().sent.empty()) return false;
  if (cross().sent.empty()) cross().changed.wait_for(g, std::chrono::milliseconds(20));
  return true;
}

LRESULT sendAcross(const std::shared_ptr<Window>& w, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto s = std::make_shared<Sent>(Sent{window, message, wParam, lParam});
  std::unique_lock<std::mutex> g(cross().lock);
  cross().sent.push_back(s);
  cross().changed.notify_all();
  while (!s->done) {
    cross().changed.wait_for(g, std::chrono::milliseconds(20));
    // A window that went away answers nothing; its message is dropped.
    if (!s->done && !findWindow(w->handle)) {
      auto& q = cross().sent;
      q.erase(std::remove(q.begin(), q.end(), s), q.end());
      return 0;
    }
  }
  return s->result;
}

bool postNotice(HWND dialog, int id, int code) {
  auto w = find(dialog);
  if (!w) return false;
  return palPostMessageA(dialog, WM_COMMAND, PAL_MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(controlHandle(*w, id)));
}

// The control a user can work: present, shown and enabled, in an enabled window whose parents are
// enabled too.
Control* usable(HWND dialog, int id, std::shared_ptr<Window>* w) {
  *w = find(dialog);
  if (!*w || !(*w)->enabled) return nullptr;
  for (auto up = *w; up->child;) {
    up = find(up->owner);
    if (!up) break;
    if (!up->enabled) return nullptr;
  }
  Control* c = controlOf(**w, id);
  return c && c->visible && c->enabled ? c : nullptr;
}

bool scriptStep(void*) {
  std::function<void()> action;
  {
    Guard g(ui().lock);
    if (ui().script.empty()) return false;
    action = std::move(ui().script.front());
    ui().script.pop_front();
  }
  action();
  return true;
}
const palUiFrontEnd kScript{scriptStep, nullptr, scriptStep};

}  // namespace

void palDialogTemplateRegister(const palDialogTemplate* t) noexcept {
  if (!t) return;
  try {
    Guard g(ui().lock);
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
    return create(module, templateId, owner, proc, param);
  } catch (...) {
    return nullptr;
  }
}

HWND palCreateChildDialogA(HMODULE module, int templateId, HWND parent, DLGPROC proc, LPARAM param) noexcept {
  try {
    return create(module, templateId, parent, proc, param, true);
  } catch (...) {
    return nullptr;
  }
}

INT_PTR palDialogBoxParamA(HMODULE module, int templateId, HWND owner, DLGPROC proc, LPARAM param) noexcept {
  try {
    HWND h = create(module, templateId, owner, proc, param);
    if (!h) return -1;
    // A dialog owned by a child (a wizard page) disables the page's top-level window, as Windows does.
    const HWND top = topLevel(owner);
    const bool ownerWasEnabled = top && palIsWindowEnabled(top);
    if (top) palEnableWindow(top, FALSE);
    palShowWindow(h, 1);
    for (;;) {
      auto w = find(h);
      if (!w || w->ended) break;
      if (deliverSent()) continue;
      palMSG m;
      if (nextMessage(&m, nullptr, true)) {
        if (!palIsDialogMessageA(h, &m)) palDispatchMessageA(&m);
        continue;
      }
      if (frontEndStep() || waitForTimer() || waitForWorkers()) continue;
      palEndDialog(h, IDCANCEL);  // nothing can happen any more
    }
    auto w = find(h);
    const INT_PTR result = w ? w->result : IDCANCEL;
    if (w) palDestroyWindow(h);
    if (top && ownerWasEnabled) palEnableWindow(top, TRUE);
    return result;
  } catch (...) {
    return -1;
  }
}

BOOL palEndDialog(HWND dialog, INT_PTR result) noexcept {
  auto w = find(dialog);
  if (!w) return FALSE;
  Guard g(ui().lock);
  w->ended = true;
  w->result = result;
  return TRUE;
}

BOOL palDestroyWindow(HWND window) noexcept {
  auto w = find(window);
  if (!w) return FALSE;
  try {
    destroyOne(w);
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

BOOL palIsWindow(HWND window) noexcept { return find(window) != nullptr; }

BOOL palShowWindow(HWND window, int show) noexcept {
  Guard g(ui().lock);
  if (Control* c = findControl(window, nullptr)) {
    const bool was = c->visible;
    c->visible = show != 0;
    return was;
  }
  auto w = find(window);
  if (!w) return FALSE;
  const bool was = w->visible;
  w->visible = show != 0;
  return was;
}

BOOL palIsWindowVisible(HWND window) noexcept {
  Guard g(ui().lock);
  if (Control* c = findControl(window, nullptr)) return c->visible;
  auto w = find(window);
  return w && w->visible;
}
BOOL palUpdateWindow(HWND window) noexcept { return palIsWindow(window); }
BOOL palBringWindowToTop(HWND window) noexcept { return palIsWindow(window); }

BOOL palEnableWindow(HWND window, BOOL enable) noexcept {
  Guard g(ui().lock);
  if (Control* c = findControl(window, nullptr)) {
    const bool wasDisabled = !c->enabled;
    c->enabled = enable != 0;
    return wasDisabled;
  }
  auto w = find(window);
  if (!w) return FALSE;
  const bool wasDisabled = !w->enabled;
  w->enabled = enable != 0;
  return wasDisabled;
}

BOOL palIsWindowEnabled(HWND window) noexcept {
  Guard g(ui().lock);
  if (Control* c = findControl(window, nullptr)) return c->enabled;
  auto w = find(window);
  return w && w->enabled;
}

HWND palGetDlgItem(HWND dialog, int id) noexcept {
  auto w = find(dialog);
  Guard g(ui().lock);
  if (!w || !controlOf(*w, id)) return nullptr;
  return controlHandle(*w, id);
}

int palGetDlgCtrlID(HWND control) noexcept {
  Guard g(ui().lock);
  Control* c = findControl(control, nullptr);
  return c ? c->id : 0;
}

HWND palGetWindowOwner(HWND window) noexcept {
  auto w = find(window);
  return w ? w->owner : nullptr;
}

HWND palGetParent(HWND window) noexcept {
  std::shared_ptr<Window> w;
  Guard g(ui().lock);
  if (findControl(window, &w)) return reinterpret_cast<HWND>(w->handle);
  w = find(window);
  return w && w->child ? w->owner : nullptr;
}

BOOL palSetDlgItemTextA(HWND dialog, int id, const char* text) noexcept {
  auto w = find(dialog);
  if (!w) return FALSE;
  try {
    Guard g(ui().lock);
    Control* c = controlOf(*w, id);
    if (!c) return FALSE;
    c->text = text ? text : "";
    c->selStart = c->selEnd = 0;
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
  Guard g(ui().lock);
  Control* c = controlOf(*w, id);
  if (!c) return 0;
  const size_t n = std::min(c->text.size(), static_cast<size_t>(bytes - 1));
  c->text.copy(text, n);
  text[n] = 0;
  return static_cast<UINT>(n);
}

BOOL palSetWindowTextA(HWND window, const char* text) noexcept {
  try {
    Guard g(ui().lock);
    if (Control* c = findControl(window, nullptr)) {
      c->text = text ? text : "";
      return TRUE;
    }
    auto w = find(window);
    if (!w) return FALSE;
    w->caption = text ? text : "";
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

std::string palGetWindowText(HWND window) {
  Guard g(ui().lock);
  if (Control* c = findControl(window, nullptr)) return c->text;
  auto w = find(window);
  return w ? w->caption : "";
}

LRESULT palSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  try {
    {
      Guard g(ui().lock);
      if (Control* c = findControl(window, nullptr)) return controlMessage(*c, message, wParam, lParam);
    }
    auto w = find(window);
    if (!w || !w->proc) return 0;
    if (w->thread != palThreadCurrentId()) return sendAcross(w, window, message, wParam, lParam);
    return w->proc(window, message, wParam, lParam);
  } catch (...) {
    return 0;
  }
}

LRESULT palSendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  HWND c = palGetDlgItem(dialog, id);
  return c ? palSendMessageA(c, message, wParam, lParam) : 0;
}

BOOL palCheckDlgButton(HWND dialog, int id, UINT check) noexcept {
  HWND c = palGetDlgItem(dialog, id);
  if (!c) return FALSE;
  palSendMessageA(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT palIsDlgButtonChecked(HWND dialog, int id) noexcept {
  return static_cast<UINT>(palSendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL palCheckRadioButton(HWND dialog, int first, int last, int check) noexcept {
  auto w = find(dialog);
  if (!w) return FALSE;
  Guard g(ui().lock);
  for (Control& c : w->controls)
    if (c.id >= first && c.id <= last) c.check = c.id == check ? BST_CHECKED : BST_UNCHECKED;
  return TRUE;
}

HWND palSetFocus(HWND window) noexcept {
  Guard g(ui().lock);
  const HWND old = reinterpret_cast<HWND>(ui().focus);
  if (palIsWindow(window) || findControl(window, nullptr)) ui().focus = reinterpret_cast<uintptr_t>(window);
  return old;
}

HWND palGetFocus() noexcept {
  Guard g(ui().lock);
  return reinterpret_cast<HWND>(ui().focus);
}

LONG_PTR palSetWindowLongA(HWND window, int index, LONG_PTR value) noexcept {
  Guard g(ui().lock);
  if (auto w = find(window); w && (index == DWLP_MSGRESULT || index == GWLP_USERDATA)) {
    LONG_PTR& slot = index == DWLP_MSGRESULT ? w->msgResult : w->userData;
    const LONG_PTR old = slot;
    slot = value;
    return old;
  }
  Control* c = findControl(window, nullptr);
  if (!c || index != GWL_EXSTYLE) return 0;
  const LONG_PTR old = static_cast<LONG_PTR>(c->exStyle);
  c->exStyle = static_cast<DWORD>(value);
  return old;
}

LONG_PTR palGetWindowLongA(HWND window, int index) noexcept {
  Guard g(ui().lock);
  if (auto w = find(window); w && (index == DWLP_MSGRESULT || index == GWLP_USERDATA))
    return index == DWLP_MSGRESULT ? w->msgResult : w->userData;
  Control* c = findControl(window, nullptr);
  return c && index == GWL_EXSTYLE ? static_cast<LONG_PTR>(c->exStyle) : 0;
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
  Guard g(ui().lock);
  for (auto it = ui().windows.rbegin(); it != ui().windows.rend(); ++it)
    if ((*it)->visible && !(*it)->child) return reinterpret_cast<HWND>((*it)->handle);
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
  Guard g(ui().lock);
  const int32_t cx = w->rect[2] - w->rect[0], cy = w->rect[3] - w->rect[1];
  w->rect[0] = x;
  w->rect[1] = y;
  w->rect[2] = x + cx;
  w->rect[3] = y + cy;
  return TRUE;
}

std::vector<HWND> palUiWindows() {
  Guard g(ui().lock);
  std::vector<HWND> out;
  for (auto& w : ui().windows) out.push_back(reinterpret_cast<HWND>(w->handle));
  return out;
}

int palUiTemplateId(HWND window) noexcept {
  auto w = find(window);
  return w ? w->templateId : 0;
}

BOOL palPostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  try {
    Guard g(ui().lock);
    if (!find(window) && !findControl(window, nullptr)) return FALSE;
    ui().queue.push_back({window, message, wParam, lParam, static_cast<DWORD>(palClockNow()), 0, 0});
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

BOOL palPeekMessageA(palMSG* message, HWND window, BOOL remove) noexcept {
  if (!message) return FALSE;
  try {
    return nextMessage(message, window, remove != 0);
  } catch (...) {
    return FALSE;
  }
}

BOOL palGetMessageA(palMSG* message) noexcept {
  if (!message) return FALSE;
  try {
    for (;;) {
      if (deliverSent()) continue;
      if (nextMessage(message, nullptr, true)) return TRUE;
      if (frontEndStep() || waitForTimer() || waitForWorkers()) continue;
      return FALSE;
    }
  } catch (...) {
    return FALSE;
  }
}

BOOL palTranslateMessage(const palMSG*) noexcept { return FALSE; }

LRESULT palDispatchMessageA(const palMSG* message) noexcept {
  if (!message) return 0;
  HWND target = message->hwnd;
  if (findControl(target, nullptr)) target = palGetParent(target);  // controls report to their dialog
  return palSendMessageA(target, message->message, message->wParam, message->lParam);
}

UINT_PTR palSetTimer(HWND window, UINT_PTR id, UINT milliseconds) noexcept {
  try {
    Guard g(ui().lock);
    if (!find(window)) return 0;
    const uintptr_t v = reinterpret_cast<uintptr_t>(window);
    auto& t = ui().timers;
    t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.window == v && x.id == id; }), t.end());
    t.push_back({v, id, milliseconds, palClockNow() + milliseconds});
  } catch (...) {
    return 0;
  }
  return id ? id : 1;
}

BOOL palKillTimer(HWND window, UINT_PTR id) noexcept {
  Guard g(ui().lock);
  const uintptr_t v = reinterpret_cast<uintptr_t>(window);
  auto& t = ui().timers;
  const size_t before = t.size();
  t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.window == v && x.id == id; }), t.end());
  // A WM_TIMER already taken from the queue cannot be recalled; one not yet taken is gone with the timer.
  return t.size() != before;
}

void palUiSocketNotice(uintptr_t socket, HWND window, UINT message, LPARAM event) noexcept {
  try {
    Guard g(ui().lock);
    auto& n = ui().notices;
    const int fd = static_cast<int>(socket);
    n.erase(std::remove_if(n.begin(), n.end(), [&](const Notice& x) { return x.fd == fd; }), n.end());
    if (message) n.push_back({fd, window, message, event, true});
  } catch (...) {
  }
}

void palUiSocketRead(uintptr_t socket) noexcept {
  Guard g(ui().lock);
  for (Notice& n : ui().notices)
    if (n.fd == static_cast<int>(socket)) n.armed = true;
}

bool palUiWaitSocket(DWORD milliseconds) noexcept {
  std::vector<pollfd> fds;
  {
    Guard g(ui().lock);
    for (const Notice& n : ui().notices)
      if (n.armed) fds.push_back({n.fd, POLLIN, 0});
  }
  if (fds.empty()) {
    if (milliseconds) palSleep(milliseconds);
    return false;
  }
  return poll(fds.data(), fds.size(), static_cast<int>(milliseconds)) > 0;
}

void palUiSetFrontEnd(const palUiFrontEnd* frontEnd) noexcept {
  Guard g(ui().lock);
  ui().frontEnd = frontEnd;
}

void palUiPollInput() noexcept {
  const palUiFrontEnd* f;
  {
    Guard g(ui().lock);
    f = ui().frontEnd;
  }
  if (!f || !f->poll) return;
  try {
    f->poll(f->context);
  } catch (...) {
  }
}

void palUiScriptAction(std::function<void()> action) {
  Guard g(ui().lock);
  ui().script.push_back(std::move(action));
}

void palUiScriptClear() noexcept {
  Guard g(ui().lock);
  ui().script.clear();
}

const palUiFrontEnd* palUiScriptFrontEnd() noexcept { return &kScript; }

bool palUiClick(HWND dialog, int id) {
  std::shared_ptr<Window> w;
  {
    Guard g(ui().lock);
    Control* c = usable(dialog, id, &w);
    if (!c && !(w && w->enabled && (id == IDOK || id == IDCANCEL) && !controlOf(*w, id))) return false;
    if (c && c->kind == PAL_CHECK) c->check = c->check ? BST_UNCHECKED : BST_CHECKED;
    // Radio buttons check themselves and clear the others of their group (the run of radio buttons
    // around them in the template), as automatic radio buttons do.
    if (c && c->kind == PAL_RADIO) {
      const size_t at = static_cast<size_t>(c - w->controls.data());
      size_t first = at, last = at;
      while (first > 0 && w->controls[first - 1].kind == PAL_RADIO) --first;
      while (last + 1 < w->controls.size() && w->controls[last + 1].kind == PAL_RADIO) ++last;
      for (size_t i = first; i <= last; ++i) w->controls[i].check = i == at ? BST_CHECKED : BST_UNCHECKED;
    }
  }
  // A dialog answers IDOK and IDCANCEL (Enter and Esc) even without such buttons.
  return palPostMessageA(dialog, WM_COMMAND, PAL_MAKEWPARAM(id, BN_CLICKED),
                         controlOf(*w, id) ? reinterpret_cast<LPARAM>(controlHandle(*w, id)) : 0);
}

bool palUiSelect(HWND dialog, int id, int index) {
  std::shared_ptr<Window> w;
  {
    Guard g(ui().lock);
    Control* c = usable(dialog, id, &w);
    if (!c || c->kind != PAL_COMBO || index < 0 || static_cast<size_t>(index) >= c->items.size()) return false;
    c->selection = index;
  }
  return postNotice(dialog, id, CBN_SELCHANGE);
}

bool palUiType(HWND dialog, int id, const std::string& text) {
  std::shared_ptr<Window> w;
  {
    Guard g(ui().lock);
    Control* c = usable(dialog, id, &w);
    if (!c || c->kind != PAL_EDIT) return false;
    c->text = c->limit > 0 && text.size() > static_cast<size_t>(c->limit) ? text.substr(0, static_cast<size_t>(c->limit)) : text;
    c->selStart = c->selEnd = static_cast<int>(c->text.size());
  }
  return postNotice(dialog, id, EN_CHANGE);
}

bool palUiScroll(HWND dialog, int id, int code, int position) {
  std::shared_ptr<Window> w;
  {
    Guard g(ui().lock);
    Control* c = usable(dialog, id, &w);
    if (c && c->kind == PAL_TEXTBOX) {  // the scroll bar moves the text by lines
      const int lines = static_cast<int>(std::count(c->text.begin(), c->text.end(), '\n'));
      c->scroll = clampTo(c->scroll + (code == TB_LINEUP ? -1 : code == TB_LINEDOWN ? 1 : code == TB_PAGEUP ? -8
                                                            : code == TB_PAGEDOWN ? 8 : 0), 0, lines);
      return true;
    }
    if (!c || c->kind != PAL_TRACKBAR) return false;
    // The track bar moves itself for these codes before it tells its dialog.
    const int step = code == TB_LINEUP ? -1 : code == TB_LINEDOWN ? 1 : code == TB_PAGEUP ? -2 : code == TB_PAGEDOWN ? 2 : 0;
    if (step) c->position = clampTo(c->position + step, c->rangeMin, c->rangeMax);
    if (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) c->position = clampTo(position, c->rangeMin, c->rangeMax);
    if (code == TB_TOP) c->position = c->rangeMin;
    if (code == TB_BOTTOM) c->position = c->rangeMax;
  }
  return palPostMessageA(dialog, WM_HSCROLL, PAL_MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(controlHandle(*w, id)));
}

bool palUiSetAddress(HWND dialog, int id, uint32_t address) {
  std::shared_ptr<Window> w;
  {
    Guard g(ui().lock);
    Control* c = usable(dialog, id, &w);
    if (!c || c->kind != PAL_IPADDRESS) return false;
    c->address = address;
    c->addressBlank = false;
  }
  return postNotice(dialog, id, EN_CHANGE);
}

bool palUiListClick(HWND dialog, int id, int row, bool doubleClick) {
  std::shared_ptr<Window> w;
  {
    Guard g(ui().lock);
    Control* c = usable(dialog, id, &w);
    if (!c || c->kind != PAL_LISTVIEW) return false;
    if (row >= 0 && static_cast<size_t>(row) < c->rows.size()) {
      for (UINT& s : c->rowStates) s &= ~(LVIS_FOCUSED | LVIS_SELECTED);
      c->rowStates[static_cast<size_t>(row)] |= LVIS_FOCUSED | LVIS_SELECTED;
    }
  }
  // The notice record must outlive the posted message: one per control, kept in a static table.
  static std::mutex headersLock;
  static std::vector<std::unique_ptr<palNMHDR>> headers;
  palNMHDR* h;
  {
    std::lock_guard<std::mutex> g(headersLock);
    headers.push_back(std::make_unique<palNMHDR>(palNMHDR{controlHandle(*w, id), static_cast<UINT_PTR>(id),
                                                          doubleClick ? NM_DBLCLK : NM_CLICK}));
    h = headers.back().get();
    if (headers.size() > 64) headers.erase(headers.begin());
  }
  return palPostMessageA(dialog, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(h));
}

bool palUiCloseBox(HWND dialog) {
  auto w = find(dialog);
  return w && w->enabled && palPostMessageA(dialog, WM_CLOSE, 0, 0);
}

bool palUiControl(HWND dialog, int id, palControlView* view) {
  auto w = find(dialog);
  if (!w || !view) return false;
  Guard g(ui().lock);
  const Control* c = controlOf(*w, id);
  if (!c) return false;
  const int selection = c->kind == PAL_TRACKBAR ? c->position
                        : (c->kind == PAL_CHECK || c->kind == PAL_RADIO) ? c->check
                                                                         : c->selection;
  const int value = c->kind == PAL_PROGRESS ? c->position : selection;
  *view = {c->id,       c->kind,      c->text,     c->visible,  c->enabled, c->items,     value,
           c->rangeMin, c->rangeMax,  c->address,  c->rows,     c->rowStates, c->selStart, c->selEnd,
           c->exStyle,  c->positions, c->font,     c->scroll};
  return true;
}

std::vector<palControlView> palUiControls(HWND dialog) {
  std::vector<palControlView> out;
  auto w = find(dialog);
  if (!w) return out;
  std::vector<int> ids;
  {
    Guard g(ui().lock);
    for (const Control& c : w->controls) ids.push_back(c.id);
  }
  for (int id : ids) {
    palControlView v;
    if (palUiControl(dialog, id, &v)) out.push_back(v);
  }
  return out;
}

int palMessageBoxA(HWND owner, const char* text, const char* caption, UINT type) noexcept {
  try {
    void (*hook)(const palMessageBoxRecord&);
    int (*ask)(const palMessageBoxRecord&);
    palMessageBoxRecord box{owner, text ? text : "", caption ? caption : "", type};
    int answer = IDOK;
    {
      Guard g(ui().lock);
      ui().boxes.push_back(box);
      hook = ui().boxHook;
      ask = ui().boxAsk;
      if (!ui().answers.empty()) {
        answer = ui().answers.front();
        ui().answers.pop_front();
        ask = nullptr;
      }
    }
    if (hook) hook(box);
    if (ask) answer = ask(box);
    return answer;
  } catch (...) {
    return 0;
  }
}

std::vector<palMessageBoxRecord> palUiMessageBoxes() {
  Guard g(ui().lock);
  return ui().boxes;
}

void palUiScriptAnswer(int answer) {
  Guard g(ui().lock);
  ui().answers.push_back(answer);
}

void palUiSetMessageBoxHook(void (*hook)(const palMessageBoxRecord& box)) noexcept {
  Guard g(ui().lock);
  ui().boxHook = hook;
}

void palUiSetMessageBoxAsk(int (*ask)(const palMessageBoxRecord& box)) noexcept {
  Guard g(ui().lock);
  ui().boxAsk = ask;
}

namespace {
struct Worker {
  DWORD (*proc)(void*);
  void* argument;
};
DWORD runWorker(void* p) {
  const Worker job = *static_cast<Worker*>(p);
  delete static_cast<Worker*>(p);
  const DWORD r = job.proc(job.argument);
  {
    std::lock_guard<std::mutex> g(cross().lock);
    --cross().workersRunning;
  }
  cross().changed.notify_all();
  return r;
}
}  // namespace

BOOL palUiThreadCreate(DWORD (*proc)(void* argument), void* argument) noexcept {
  if (!proc) return FALSE;
  Worker* job = new (std::nothrow) Worker{proc, argument};
  if (!job) return FALSE;
  std::lock_guard<std::mutex> g(cross().lock);
  try {
    cross().workers.reserve(cross().workers.size() + 1);
  } catch (...) {
    delete job;
    return FALSE;
  }
  ++cross().workersRunning;
  palThread* t = nullptr;
  if (palThreadCreate(runWorker, job, &t) != 0) {
    --cross().workersRunning;
    delete job;
    return FALSE;
  }
  cross().workers.push_back(t);
  return TRUE;
}

void palUiWorkersJoin() noexcept {
  std::vector<palThread*> all;
  {
    std::lock_guard<std::mutex> g(cross().lock);
    all.swap(cross().workers);
  }
  for (palThread* t : all) palThreadClose(t);
}

HFONT palCreateFontIndirectA(const palLOGFONTA* font) noexcept {
  if (!font) return nullptr;
  try {
    Guard g(ui().lock);
    ui().fonts.push_back(std::make_unique<palLOGFONTA>(*font));
    ui().fonts.back()->lfFaceName[sizeof font->lfFaceName - 1] = 0;
    return reinterpret_cast<HFONT>(ui().fonts.back().get());
  } catch (...) {
    return nullptr;
  }
}

// Requests stay recorded after the handle is deleted, so tests see every one.
BOOL palDeleteObject(HFONT font) noexcept { return palUiFontOf(font, nullptr); }

std::vector<palLOGFONTA> palUiFontRequests() {
  Guard g(ui().lock);
  std::vector<palLOGFONTA> out;
  for (auto& f : ui().fonts) out.push_back(*f);
  return out;
}

bool palUiFontOf(HFONT font, palLOGFONTA* out) noexcept {
  Guard g(ui().lock);
  for (auto& f : ui().fonts)
    if (reinterpret_cast<HFONT>(f.get()) == font) {
      if (out) *out = *f;
      return true;
    }
  return false;
}

HICON palLoadIconA(HMODULE module, int id) noexcept {
  const void* data = nullptr;
  if (id <= 0 || id > 0xffff || palResourceFindW(0, module, u"ICON", PAL_MAKEINTRESOURCEW(id), &data, nullptr) != 0)
    return nullptr;
  return reinterpret_cast<HICON>(static_cast<uintptr_t>(0x10000 + id));
}

int palUiIconId(HICON icon) noexcept {
  const uintptr_t v = reinterpret_cast<uintptr_t>(icon);
  return v > 0x10000 && v <= 0x1ffff ? static_cast<int>(v - 0x10000) : 0;
}

void palUiReset() noexcept {
  Guard g(ui().lock);
  ui().fonts.clear();
  ui().boxes.clear();
  ui().answers.clear();
  ui().windows.clear();
  ui().queue.clear();
  ui().timers.clear();
  ui().notices.clear();
  ui().script.clear();
  ui().help.clear();
  ui().commonControls = 0;
  ui().focus = 0;
}

void palUiClearRecords() noexcept {
  Guard g(ui().lock);
  ui().boxes.clear();
  ui().answers.clear();
  ui().help.clear();
}

HWND palHtmlHelpA(HWND owner, const char* file, UINT command, DWORD_PTR) noexcept {
  try {
    Guard g(ui().lock);
    ui().help.push_back({owner, file ? file : "", command});
  } catch (...) {
  }
  return nullptr;
}

std::vector<palHelpCall> palUiHelpCalls() {
  Guard g(ui().lock);
  return ui().help;
}

BOOL palInitCommonControlsIp() noexcept {
  Guard g(ui().lock);
  ++ui().commonControls;
  return TRUE;
}

int palUiCommonControlRegistrations() noexcept {
  Guard g(ui().lock);
  return ui().commonControls;
}

HCURSOR palLoadCursor(int id) noexcept {
  if (id != PAL_IDC_ARROW && id != PAL_IDC_WAIT) return nullptr;
  return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(id));
}

HCURSOR palSetCursor(HCURSOR cursor) noexcept {
  Guard g(ui().lock);
  HCURSOR old = ui().cursor;
  ui().cursor = cursor;
  return old;
}

bool palDisplaySize(int32_t* width, int32_t* height) noexcept {
  Guard g(ui().lock);
  if (ui().width <= 0 || ui().height <= 0) return false;
  if (width) *width = ui().width;
  if (height) *height = ui().height;
  return true;
}

void palSetDisplaySize(int32_t width, int32_t height) noexcept {
  Guard g(ui().lock);
  ui().width = width;
  ui().height = height;
}

void palClockSetVirtual(bool enabled) noexcept { g_virtual = enabled; }
bool palClockIsVirtual() noexcept { return g_virtual.load(); }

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
