// The terminal front end: a text rendering of the active dialog, worked from the keyboard.
//   Tab / Down, Shift-Tab / Up   move between the controls that take input
//   Left / Right                 previous / next item of a drop-down list or list view, track bar line,
//                                scroll a read-only text by a line
//   Enter / Space                press a button, toggle a check box, choose a radio button, click a row
//   digits, '-', Backspace       edit text (edits)
// IP-address fields show their address but take no typing here; their dialogs fill them (Search).
//   Esc                          the dialog's Cancel (the close box of a window without one)
// Message boxes appear on the status line and are answered with OK; a Yes/No box waits for 'y' or 'n'.
// A wizard (property sheet) is shown with its current page above its buttons. A host reaches the front
// end of the library that holds the dialogs through the exported palUiHost* entry points.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pal_ui.h"

#define PAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Terminal {
  int in = 0, out = 1;
  HWND window = nullptr;  // the dialog the focus belongs to
  HWND page = nullptr;    // its shown child dialog (a wizard's page), if any
  size_t focus = 0;       // index among the controls that take input
  std::string status;
  std::string lastScreen;
};
Terminal g_term;

bool takesInput(const palControlView& v) {
  return v.visible && v.enabled && v.kind != PAL_STATIC && v.kind != PAL_PROGRESS && v.kind != PAL_BITMAP;
}

// A control of the dialog or of one of its shown child dialogs (a wizard's page).
struct Item {
  HWND owner;
  palControlView view;
};

// The windows a dialog shows: its shown child dialogs first, then itself.
std::vector<HWND> parts(HWND w) {
  std::vector<HWND> out;
  for (HWND c : palUiWindows())
    if (c != w && palGetParent(c) == w && palIsWindowVisible(c)) out.push_back(c);
  out.push_back(w);
  return out;
}

std::vector<Item> items(HWND w) {
  std::vector<Item> out;
  for (HWND p : parts(w))
    for (const palControlView& v : palUiControls(p)) out.push_back({p, v});
  return out;
}

std::vector<Item> inputs(HWND w) {
  std::vector<Item> out;
  for (const Item& i : items(w))
    if (takesInput(i.view) && palIsWindowEnabled(i.owner)) out.push_back(i);
  return out;
}

// The dialog the user works: the newest shown and enabled window that is no child.
HWND activeDialog() {
  const std::vector<HWND> all = palUiWindows();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (palIsWindowVisible(*it) && palIsWindowEnabled(*it) && !palGetParent(*it)) return *it;
  return nullptr;
}

std::string label(const std::string& text) {
  std::string out;
  for (char ch : text)
    if (ch != '&') out += ch;
  return out;
}

std::string render(HWND w) {
  std::string s = "\x1b[H\x1b[2J";
  if (!w) return s + "(no window)\r\n";
  s += "== " + palGetWindowText(w) + " ==\r\n";
  const std::vector<Item> in = inputs(w);
  for (const Item& item : items(w)) {
    const palControlView& v = item.view;
    if (!v.visible) continue;
    bool focused = false;
    for (size_t i = 0; i < in.size(); ++i) focused |= in[i].owner == item.owner && in[i].view.id == v.id && i == g_term.focus;
    std::string line = focused ? " > " : "   ";
    char id[16];
    std::snprintf(id, sizeof id, "%4d ", v.id);
    line += id;
    switch (v.kind) {
      case PAL_STATIC: {
        // Multi-line texts keep their line breaks, indented under the first line.
        std::string t = label(v.text);
        for (size_t at = 0; (at = t.find('\n', at)) != std::string::npos; at += 9) t.replace(at, 1, "\n        ");
        line += t;
        break;
      }
      case PAL_BITMAP: line += "[picture " + v.text + "]"; break;
      case PAL_PROGRESS: {
        const int span = v.rangeMax > v.rangeMin ? v.rangeMax - v.rangeMin : 1;
        const int filled = (v.selection - v.rangeMin) * 20 / span;
        line += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(20 - filled), '-') +
                "] " + std::to_string(v.selection);
        break;
      }
      case PAL_TEXTBOX: {
        // Eight lines from the scroll position.
        std::vector<std::string> lines;
        std::string cur;
        for (char ch : v.text) {
          if (ch == '\n') {
            lines.push_back(cur);
            cur.clear();
          } else if (ch != '\r') {
            cur += ch;
          }
        }
        lines.push_back(cur);
        line += "+-- text, lines " + std::to_string(v.scroll + 1) + "-" +
                std::to_string(std::min<size_t>(lines.size(), static_cast<size_t>(v.scroll) + 8)) + " of " +
                std::to_string(lines.size()) + " (Left/Right scroll) --";
        for (size_t r = static_cast<size_t>(v.scroll); r < lines.size() && r < static_cast<size_t>(v.scroll) + 8; ++r)
          line += "\r\n        | " + lines[r].substr(0, 80);
        break;
      }
      case PAL_BUTTON: line += "[ " + label(v.text) + " ]"; break;
      case PAL_CHECK:
      case PAL_RADIO: line += std::string(v.selection ? "(x) " : "( ) ") + label(v.text); break;
      case PAL_COMBO:
        line += "< " + (v.selection >= 0 && static_cast<size_t>(v.selection) < v.items.size() ? v.items[static_cast<size_t>(v.selection)] : "") + " >";
        break;
      case PAL_EDIT: line += "[" + v.text + "_]"; break;
      case PAL_TRACKBAR: {
        line += std::to_string(v.rangeMin) + " |";
        for (int p = v.rangeMin; p <= v.rangeMax; ++p) line += p == v.selection ? "#" : "-";
        line += "| " + std::to_string(v.rangeMax) + "  at " + std::to_string(v.selection);
        break;
      }
      case PAL_IPADDRESS: {
        char a[32];
        std::snprintf(a, sizeof a, "%u.%u.%u.%u", v.address >> 24, (v.address >> 16) & 255, (v.address >> 8) & 255, v.address & 255);
        line += std::string("IP ") + a;
        break;
      }
      case PAL_LISTVIEW: {
        line += "list:";
        for (const std::string& c : v.items) line += " " + c + " |";
        for (size_t r = 0; r < v.rows.size(); ++r) {
          line += "\r\n        " + std::string(v.rowStates[r] & LVIS_FOCUSED ? "* " : "  ");
          for (const std::string& c : v.rows[r]) line += c + "  ";
        }
        break;
      }
    }
    if (!v.enabled) line += "  (off)";
    s += line + "\r\n";
  }
  s += "\r\n" + g_term.status + "\r\n";
  return s;
}

void show(HWND w) {
  const std::string screen = render(w);
  if (screen == g_term.lastScreen) return;
  g_term.lastScreen = screen;
  if (write(g_term.out, screen.data(), screen.size()) < 0) return;
}

void box(const palMessageBoxRecord& b) { g_term.status = "[" + b.caption + "] " + b.text; }

// One key: a byte, or an escape sequence's final byte with 0x100 added; 0x1b alone is Esc.
int readKey(int timeoutMs) {
  pollfd p{g_term.in, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return -1;
  unsigned char ch;
  if (read(g_term.in, &ch, 1) != 1) return -2;
  if (ch != 0x1b) return ch;
  p.revents = 0;
  if (poll(&p, 1, 30) != 1) return 0x1b;
  unsigned char seq[2];
  if (read(g_term.in, &seq[0], 1) != 1 || seq[0] != '[' || read(g_term.in, &seq[1], 1) != 1) return 0x1b;
  return 0x100 + seq[1];
}

int ask(const palMessageBoxRecord& b) {
  if (!(b.type & MB_YESNO)) return IDOK;
  g_term.status = "[" + b.caption + "] " + b.text + "   (y = Yes, n = No)";
  g_term.lastScreen.clear();
  show(activeDialog());
  for (;;) {
    const int key = readKey(-1);
    if (key == -2 || key == 'n' || key == 'N' || key == 0x1b) {
      g_term.status.clear();
      return IDNO;
    }
    if (key == 'y' || key == 'Y') {
      g_term.status.clear();
      return IDYES;
    }
  }
}

void act(HWND top, int key) {
  std::vector<Item> in = inputs(top);
  if (in.empty() && key != 0x1b) return;
  if (g_term.focus >= in.size()) g_term.focus = 0;
  const palControlView* v = in.empty() ? nullptr : &in[g_term.focus].view;
  const HWND w = in.empty() ? top : in[g_term.focus].owner;
  const bool next = key == '\t' || key == 0x100 + 'B';
  const bool prev = key == 0x100 + 'Z' || key == 0x100 + 'A';
  if (next || prev) {
    g_term.focus = (g_term.focus + (next ? 1 : in.size() - 1)) % in.size();
    return;
  }
  if (key == 0x1b) {
    bool hasCancel = false;
    for (const palControlView& c : palUiControls(top)) hasCancel |= c.id == IDCANCEL;
    if (hasCancel) palUiClick(top, IDCANCEL);
    else palUiCloseBox(top);
    return;
  }
  g_term.status.clear();
  const bool left = key == 0x100 + 'D', right = key == 0x100 + 'C', press = key == '\r' || key == '\n' || key == ' ';
  switch (v->kind) {
    case PAL_COMBO:
      if (left && v->selection > 0) palUiSelect(w, v->id, v->selection - 1);
      if (right && v->selection + 1 < static_cast<int>(v->items.size())) palUiSelect(w, v->id, v->selection + 1);
      break;
    case PAL_TRACKBAR:
      if (left) palUiScroll(w, v->id, TB_LINEUP);
      if (right) palUiScroll(w, v->id, TB_LINEDOWN);
      break;
    case PAL_BUTTON:
    case PAL_CHECK:
    case PAL_RADIO:
      if (press) palUiClick(w, v->id);
      break;
    case PAL_LISTVIEW: {
      int row = -1;
      for (size_t r = 0; r < v->rowStates.size(); ++r)
        if (v->rowStates[r] & LVIS_FOCUSED) row = static_cast<int>(r);
      const int rows = static_cast<int>(v->rows.size());
      if (left && row > 0) palUiListClick(w, v->id, row - 1, false);
      if (right && row + 1 < rows) palUiListClick(w, v->id, row + 1, false);
      if (press && rows > 0) palUiListClick(w, v->id, row < 0 ? 0 : row, true);
      break;
    }
    case PAL_EDIT: {
      std::string t = v->text;
      if (key == 0x7f || key == 8) {
        if (!t.empty()) t.pop_back();
      } else if (key >= 0x20 && key < 0x7f) {
        t += static_cast<char>(key);
      } else {
        break;
      }
      palUiType(w, v->id, t);
      break;
    }
    case PAL_TEXTBOX:
      if (left) palUiScroll(w, v->id, TB_LINEUP);
      if (right) palUiScroll(w, v->id, TB_LINEDOWN);
      break;
    case PAL_IPADDRESS:
    case PAL_STATIC:
    case PAL_PROGRESS:
    case PAL_BITMAP: break;
  }
}

bool step(void*) {
  HWND w = activeDialog();
  // A wizard's new page starts the focus again, as a new dialog does.
  const std::vector<HWND> shown = w ? parts(w) : std::vector<HWND>();
  const HWND page = shown.size() > 1 ? shown.front() : nullptr;
  if (w != g_term.window || page != g_term.page) {
    g_term.window = w;
    g_term.page = page;
    g_term.focus = 0;
  }
  show(w);
  const int key = readKey(100);
  if (key == -2) return false;  // the keyboard is gone
  if (key >= 0 && w) {
    act(w, key);
    show(w);
  }
  return true;
}

// The same without waiting for a key.
bool poll(void*) {
  HWND w = activeDialog();
  if (w != g_term.window) {
    g_term.window = w;
    g_term.focus = 0;
  }
  show(w);
  const int key = readKey(0);
  if (key < 0 || !w) return false;
  act(w, key);
  show(w);
  return true;
}

const palUiFrontEnd kTerminal{step, nullptr, poll};
termios g_saved;
bool g_raw = false;

}  // namespace

const palUiFrontEnd* palUiTerminalFrontEnd(int in, int out) noexcept {
  g_term.in = in;
  g_term.out = out;
  palUiSetMessageBoxHook(box);
  palUiSetMessageBoxAsk(ask);
  return &kTerminal;
}

// Entry points for a host whose dialogs live in a loaded library's copy of this layer.
PAL_EXPORT void palUiHostUseTerminal(int in, int out) {
  if (isatty(in) && tcgetattr(in, &g_saved) == 0) {
    termios raw = g_saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_raw = tcsetattr(in, TCSANOW, &raw) == 0;
  }
  palUiSetFrontEnd(palUiTerminalFrontEnd(in, out));
}

PAL_EXPORT void palUiHostEndTerminal() {
  palUiSetFrontEnd(nullptr);
  palUiSetMessageBoxHook(nullptr);
  palUiSetMessageBoxAsk(nullptr);
  if (g_raw) tcsetattr(g_term.in, TCSANOW, &g_saved);
  g_raw = false;
}

PAL_EXPORT int palUiHostGetMessage(palMSG* message) { return palGetMessageA(message); }
PAL_EXPORT void palUiHostDispatch(const palMSG* message) { palDispatchMessageA(message); }
// Says on the status line what the host wants the user to know (notifications it received).
PAL_EXPORT void palUiHostStatus(const char* text) { g_term.status = text ? text : ""; }
