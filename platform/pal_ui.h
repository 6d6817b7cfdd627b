// A model of the Win32 dialogs the data source drives: windows made from dialog templates (controls
// by id and kind), dialog procedures, modeless and modal dialogs, the controls' messages (drop-down
// lists, track bars, edits, IP-address fields, report-view lists, check and radio buttons), a message
// queue with timers and socket notices, the dialog-message test, message boxes recorded with scripted
// answers, cursors, the display size and a clock that tests can make virtual; property-sheet wizards
// (pal_ui_sheet.cpp), progress bars, read-only multi-line edits, pictures, font requests and worker
// threads that send to a dialog's thread. Front ends (scripted, terminal) work the model through the
// user actions below; nothing here draws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32_types.h"

typedef void* HWND;
typedef void* HCURSOR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t INT_PTR;
typedef intptr_t LRESULT;
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void* HFONT;
typedef void* HICON;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_USER = 0x0400;

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_RTLREADING = 0x2000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr WPARAM PAL_MAKEWPARAM(int low, int high) {
  return static_cast<WPARAM>(static_cast<uint16_t>(low) | (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16));
}
constexpr int PAL_LOWORD(WPARAM v) { return static_cast<int>(v & 0xffff); }
constexpr int PAL_HIWORD(WPARAM v) { return static_cast<int>((v >> 16) & 0xffff); }

// Notification codes (the high word of WM_COMMAND's wParam, or NMHDR.code).
constexpr int BN_CLICKED = 0;
constexpr int CBN_SELCHANGE = 1;
constexpr int EN_CHANGE = 0x0300;
constexpr int IPN_FIELDCHANGED = -860;
constexpr int NM_CLICK = -2;
constexpr int NM_DBLCLK = -3;

// Track-bar scroll codes (the low word of WM_HSCROLL's wParam; lParam the track bar).
constexpr int TB_LINEUP = 0, TB_LINEDOWN = 1, TB_PAGEUP = 2, TB_PAGEDOWN = 3, TB_THUMBPOSITION = 4,
              TB_THUMBTRACK = 5, TB_TOP = 6, TB_BOTTOM = 7, TB_ENDTRACK = 8;

// Control messages.
constexpr UINT EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_LIMITTEXT = 0x00C5;
constexpr UINT BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1;
constexpr UINT CB_ADDSTRING = 0x0143, CB_GETCOUNT = 0x0146, CB_GETCURSEL = 0x0147, CB_GETLBTEXT = 0x0148,
               CB_GETLBTEXTLEN = 0x0149, CB_RESETCONTENT = 0x014B, CB_SETCURSEL = 0x014E;
constexpr UINT PBM_SETRANGE = WM_USER + 1, PBM_SETPOS = WM_USER + 2, PBM_GETPOS = WM_USER + 8;
constexpr UINT TBM_GETPOS = WM_USER, TBM_SETPOS = WM_USER + 5, TBM_SETRANGE = WM_USER + 6;
constexpr UINT IPM_CLEARADDRESS = WM_USER + 100, IPM_SETADDRESS = WM_USER + 101, IPM_GETADDRESS = WM_USER + 102,
               IPM_SETRANGE = WM_USER + 103;
constexpr UINT LVM_GETITEMCOUNT = 0x1004, LVM_INSERTITEMA = 0x1007, LVM_DELETEALLITEMS = 0x1009,
               LVM_GETNEXTITEM = 0x100C, LVM_INSERTCOLUMNA = 0x101B, LVM_SETITEMSTATE = 0x102B,
               LVM_GETITEMSTATE = 0x102C, LVM_GETITEMTEXTA = 0x102D, LVM_SETITEMTEXTA = 0x102E,
               LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036;
constexpr int LVNI_ALL = 0, LVNI_FOCUSED = 1, LVNI_SELECTED = 2;
constexpr UINT LVIS_FOCUSED = 1, LVIS_SELECTED = 2;
constexpr UINT LVIF_TEXT = 1, LVIF_STATE = 8;
constexpr UINT LVCF_FMT = 1, LVCF_WIDTH = 2, LVCF_TEXT = 4;
constexpr int LVCFMT_LEFT = 0;
constexpr int BST_UNCHECKED = 0, BST_CHECKED = 1;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_MSGRESULT = 0;  // a dialog's answer to WM_NOTIFY and similar messages
constexpr DWORD WS_EX_DLGMODALFRAME = 0x1, WS_EX_TRANSPARENT = 0x20;

struct palNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  int code;
};
struct palLVITEMA {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  char* pszText;
  int cchTextMax;
};
struct palLVCOLUMNA {
  UINT mask;
  int fmt;
  int cx;
  const char* pszText;
};

struct palMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  int32_t ptX, ptY;
};

enum palControlKind : int {
  PAL_STATIC,   // labels, frames and other texts
  PAL_BUTTON,   // push buttons
  PAL_CHECK,    // check boxes
  PAL_RADIO,    // radio buttons
  PAL_COMBO,    // drop-down lists
  PAL_EDIT,     // one-line edits
  PAL_TRACKBAR, // horizontal track bars
  PAL_IPADDRESS,
  PAL_LISTVIEW, // report view
  PAL_PROGRESS, // progress bars (PBM_*)
  PAL_TEXTBOX,  // read-only multi-line edits with a vertical scroll bar
  PAL_BITMAP,   // pictures: the text names the module's bitmap or icon resource ("109")
};
struct palControlTemplate {
  int id;
  palControlKind kind;
  const char* text;  // initial text, or null
};

// A dialog template: its id, caption and controls. In a "DIALOG" resource: the caption on the first line,
// then one control a line as "<id> <kind> [initial text]" (kinds: static, button, check, radio, combo,
// edit, trackbar, ipaddress, listview, progress, textbox, bitmap). Registered by the module that owns it (the module
// handle identifies the owner; the same id may exist in several modules).
struct palDialogTemplate {
  HMODULE module;
  int id;
  const char* caption;
  const palControlTemplate* controls;
  int controlCount;
};
void palDialogTemplateRegister(const palDialogTemplate* dialogTemplate) noexcept;

// Creates the window, sends WM_INITDIALOG to the procedure with `param`; null when the template is
// not found in `module` or the procedure answers the creation by destroying the window.
HWND palCreateDialogParamA(HMODULE module, int templateId, HWND owner, DLGPROC proc, LPARAM param) noexcept;
// A modal dialog: created as above, then a message loop runs (with the front end working the model)
// until palEndDialog; returns the result given there, or -1 when the dialog could not be created.
// When nothing can happen any more (no message, no timer, no front-end action) it ends with IDCANCEL.
INT_PTR palDialogBoxParamA(HMODULE module, int templateId, HWND owner, DLGPROC proc, LPARAM param) noexcept;
BOOL palEndDialog(HWND dialog, INT_PTR result) noexcept;
// A child dialog (a property-sheet page): its parent (palGetParent) is `parent`, it is worked and
// shown as part of its parent, and a modal dialog owned by it disables its top-level window.
HWND palCreateChildDialogA(HMODULE module, int templateId, HWND parent, DLGPROC proc, LPARAM param) noexcept;
BOOL palDestroyWindow(HWND window) noexcept;
BOOL palIsWindow(HWND window) noexcept;
BOOL palShowWindow(HWND window, int show) noexcept;  // show 0 hides; windows and controls
BOOL palIsWindowVisible(HWND window) noexcept;
BOOL palUpdateWindow(HWND window) noexcept;
BOOL palBringWindowToTop(HWND window) noexcept;
BOOL palEnableWindow(HWND window, BOOL enable) noexcept;  // windows and controls
BOOL palIsWindowEnabled(HWND window) noexcept;
HWND palGetDlgItem(HWND dialog, int id) noexcept;
int palGetDlgCtrlID(HWND control) noexcept;
HWND palGetParent(HWND window) noexcept;
HWND palGetWindowOwner(HWND window) noexcept;  // the owner given at creation (GetWindow GW_OWNER)  // a control's dialog, a child dialog's parent, else null
BOOL palSetDlgItemTextA(HWND dialog, int id, const char* text) noexcept;
// Copies at most bytes - 1 bytes and a terminator; returns the count copied.
UINT palGetDlgItemTextA(HWND dialog, int id, char* text, int bytes) noexcept;
BOOL palSetWindowTextA(HWND window, const char* text) noexcept;  // a window's caption or a control's text
std::string palGetWindowText(HWND window);
// Delivers the message to the window's procedure, or to the control's own handling. Sent from another
// thread than the window's, the message waits until the window's thread takes it in its message loop
// (0 when the window goes away first), as SendMessage does.
LRESULT palSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
LRESULT palSendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
BOOL palCheckDlgButton(HWND dialog, int id, UINT check) noexcept;
UINT palIsDlgButtonChecked(HWND dialog, int id) noexcept;
BOOL palCheckRadioButton(HWND dialog, int first, int last, int check) noexcept;
HWND palSetFocus(HWND window) noexcept;
HWND palGetFocus() noexcept;
// GWL_EXSTYLE of controls; DWLP_MSGRESULT and GWLP_USERDATA of dialogs.
LONG_PTR palSetWindowLongA(HWND window, int index, LONG_PTR value) noexcept;
LONG_PTR palGetWindowLongA(HWND window, int index) noexcept;
// TRUE when the message is meant for the dialog or one of its controls; the dialog then handles it.
BOOL palIsDialogMessageA(HWND dialog, palMSG* message) noexcept;
HWND palGetActiveWindow() noexcept;
// Window placement in screen pixels.
BOOL palGetWindowRect(HWND window, int32_t rect[4]) noexcept;
BOOL palSetWindowPos(HWND window, int32_t x, int32_t y) noexcept;
// The windows that exist, oldest first (front ends and tests).
std::vector<HWND> palUiWindows();
int palUiTemplateId(HWND window) noexcept;

// The message queue. Posted messages come first, then socket notices, then due timers (WM_TIMER,
// wParam the timer id). palPeekMessageA never waits; palGetMessageA waits (advancing the virtual
// clock to the next timer, or asking the front end) and returns FALSE when nothing can come any more.
BOOL palPostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
BOOL palPeekMessageA(palMSG* message, HWND window, BOOL remove) noexcept;  // window null: any
BOOL palGetMessageA(palMSG* message) noexcept;
BOOL palTranslateMessage(const palMSG* message) noexcept;
LRESULT palDispatchMessageA(const palMSG* message) noexcept;
UINT_PTR palSetTimer(HWND window, UINT_PTR id, UINT milliseconds) noexcept;
BOOL palKillTimer(HWND window, UINT_PTR id) noexcept;
// Socket notices: when `socket` (a POSIX descriptor) has data, `message` is posted to `window` with
// wParam the socket and lParam the event; one notice at a time until palUiSocketRead re-arms it. A
// message of 0 cancels.
void palUiSocketNotice(uintptr_t socket, HWND window, UINT message, LPARAM event) noexcept;
void palUiSocketRead(uintptr_t socket) noexcept;
// Waits up to `milliseconds` of real time for a socket notice to become due (posting it); true when one did.
bool palUiWaitSocket(DWORD milliseconds) noexcept;

// A front end works the model while the program waits for the user (in modal loops and in
// palGetMessageA). `step` does one thing and returns true, or returns false when it has nothing to do.
// `poll` (may be null) takes what the user did without waiting, or returns false at once.
struct palUiFrontEnd {
  bool (*step)(void* context);
  void* context;
  bool (*poll)(void* context);
};
void palUiSetFrontEnd(const palUiFrontEnd* frontEnd) noexcept;
// A loop that peeks between pieces of work calls this first: the front end polls the user once.
void palUiPollInput() noexcept;
// The scripted front end: actions run one per step, in order.
void palUiScriptAction(std::function<void()> action);
void palUiScriptClear() noexcept;
const palUiFrontEnd* palUiScriptFrontEnd() noexcept;

// The terminal front end over two descriptors (keys in, screen out); see pal_ui_term.cpp.
const palUiFrontEnd* palUiTerminalFrontEnd(int in, int out) noexcept;

// User actions, as a person works the controls: each changes the control and posts the notice its
// dialog would receive. They return false when the control is missing, hidden or disabled.
bool palUiClick(HWND dialog, int id);                  // buttons, check and radio buttons
bool palUiSelect(HWND dialog, int id, int index);      // drop-down lists
bool palUiType(HWND dialog, int id, const std::string& text);  // edits: the new text, cursor at its end
bool palUiScroll(HWND dialog, int id, int code, int position = 0);  // track bars
bool palUiSetAddress(HWND dialog, int id, uint32_t address);        // IP-address fields
bool palUiListClick(HWND dialog, int id, int row, bool doubleClick);  // list views: row -1 clicks empty space
bool palUiCloseBox(HWND dialog);
// What a control shows (tests and the terminal front end).
struct palControlView {
  int id;
  palControlKind kind;
  std::string text;
  bool visible, enabled;
  std::vector<std::string> items;  // drop-down items, list-view columns
  int selection;                   // drop-down selection, track-bar position, check state
  int rangeMin, rangeMax;
  uint32_t address;
  std::vector<std::vector<std::string>> rows;  // list-view rows
  std::vector<UINT> rowStates;
  int selStart, selEnd;
  DWORD exStyle;
  std::vector<int> positions;  // progress bars: every position set, in order
  HFONT font;                  // the font set with WM_SETFONT, or null
  int scroll;                  // text boxes: the first line shown
};
bool palUiControl(HWND dialog, int id, palControlView* view);
std::vector<palControlView> palUiControls(HWND dialog);

// Message boxes: recorded; the answer is the next scripted one, else the front end's (see
// palUiSetMessageBoxAsk), else IDOK.
int palMessageBoxA(HWND owner, const char* text, const char* caption, UINT type) noexcept;
struct palMessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};
std::vector<palMessageBoxRecord> palUiMessageBoxes();
void palUiScriptAnswer(int answer);
// Called as each box is shown (the terminal front end shows it); null removes it.
void palUiSetMessageBoxHook(void (*hook)(const palMessageBoxRecord& box)) noexcept;
// A front end that asks its user: returns the button pressed (IDYES, IDNO, IDOK). Null removes it.
void palUiSetMessageBoxAsk(int (*ask)(const palMessageBoxRecord& box)) noexcept;
void palUiReset() noexcept;  // forgets boxes, answers, windows, timers, notices and script
void palUiClearRecords() noexcept;  // forgets boxes, answers and help calls only

// HTML Help stand-in: records each call.
struct palHelpCall {
  HWND owner;
  std::string file;
  UINT command;
};
constexpr UINT HH_DISPLAY_TOPIC = 0;
HWND palHtmlHelpA(HWND owner, const char* file, UINT command, DWORD_PTR data) noexcept;
std::vector<palHelpCall> palUiHelpCalls();
// Common-control class registration (IP-address fields); recorded as a count.
BOOL palInitCommonControlsIp() noexcept;
int palUiCommonControlRegistrations() noexcept;

// Worker threads of the user interface: while one runs, a modal loop with nothing else to do waits for
// what it sends instead of ending. palUiWorkersJoin waits for every worker started so far.
BOOL palUiThreadCreate(DWORD (*proc)(void* argument), void* argument) noexcept;
void palUiWorkersJoin() noexcept;

// Fonts: each request is recorded (tests read them back); the handle names the request.
struct palLOGFONTA {
  int32_t lfHeight;  // negative: character height in pixels
  int32_t lfWeight;  // 400 normal, 700 bold
  uint8_t lfCharSet;
  char lfFaceName[32];
};
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr int32_t FW_BOLD = 700;
HFONT palCreateFontIndirectA(const palLOGFONTA* font) noexcept;
BOOL palDeleteObject(HFONT font) noexcept;
std::vector<palLOGFONTA> palUiFontRequests();
bool palUiFontOf(HFONT font, palLOGFONTA* out) noexcept;

// Icons of a module's resources ("ICON" type, integer ids); null when the module has none of that id.
HICON palLoadIconA(HMODULE module, int id) noexcept;
int palUiIconId(HICON icon) noexcept;

// Property-sheet wizards (pal_ui_sheet.cpp). A page's dialog procedure receives WM_INITDIALOG with
// lParam pointing at its page record when it is first shown, and WM_NOTIFY with a palPSHNOTIFY whose
// hdr.code is a PSN_* code; it answers through DWLP_MSGRESULT (PSN_WIZNEXT/PSN_WIZBACK: -1 stays on the
// page; PSN_QUERYCANCEL: TRUE refuses the cancel). Pages set the buttons with PSM_SETWIZBUTTONS sent
// to their parent (the sheet).
constexpr int PSN_SETACTIVE = -200, PSN_KILLACTIVE = -201, PSN_RESET = -203, PSN_WIZBACK = -206,
              PSN_WIZNEXT = -207, PSN_WIZFINISH = -208, PSN_QUERYCANCEL = -209;
constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112, PSM_GETCURRENTPAGEHWND = WM_USER + 118;
constexpr LPARAM PSWIZB_BACK = 1, PSWIZB_NEXT = 2, PSWIZB_FINISH = 4, PSWIZB_DISABLEDFINISH = 8;
constexpr int ID_PSBACK = 0x3023, ID_PSNEXT = 0x3024, ID_PSFINISH = 0x3025;
constexpr DWORD PSP_DEFAULT = 0, PSP_USETITLE = 0x8;
constexpr DWORD PSH_USEHICON = 0x2, PSH_WIZARD_LITE = 0x00400000;
struct palPSHNOTIFY {
  palNMHDR hdr;
  LPARAM lParam;
};
struct palPROPSHEETPAGEA {
  DWORD dwFlags;
  HMODULE hInstance;
  int pszTemplate;  // dialog template id
  const char* pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
};
typedef struct palPropSheetPage* HPROPSHEETPAGE;
struct palPROPSHEETHEADERA {
  DWORD dwFlags;
  HWND hwndParent;
  HMODULE hInstance;
  HICON hIcon;
  const char* pszCaption;
  UINT nPages;
  UINT nStartPage;
  HPROPSHEETPAGE* phpage;
};
// A copy of the record; null when it cannot be had. The sheet frees the pages it was given.
HPROPSHEETPAGE palCreatePropertySheetPageA(const palPROPSHEETPAGEA* page) noexcept;
BOOL palDestroyPropertySheetPage(HPROPSHEETPAGE page) noexcept;
// Runs the wizard modally; 1 when it ended with Finish, 0 when cancelled, -1 when it could not start.
INT_PTR palPropertySheetA(const palPROPSHEETHEADERA* header) noexcept;
// The sheet a page belongs to, and its icon (tests and front ends).
HICON palUiSheetIcon(HWND sheet) noexcept;

// Cursors: two stock cursors, and the current one.
constexpr int PAL_IDC_ARROW = 32512;
constexpr int PAL_IDC_WAIT = 32514;
HCURSOR palLoadCursor(int id) noexcept;
HCURSOR palSetCursor(HCURSOR cursor) noexcept;

// Display size in pixels (1024 x 768 unless a test sets it); false when no display can be had.
bool palDisplaySize(int32_t* width, int32_t* height) noexcept;
void palSetDisplaySize(int32_t width, int32_t height) noexcept;

// Clock: waits on a virtual clock advance it at once; otherwise they sleep.
void palClockSetVirtual(bool enabled) noexcept;
bool palClockIsVirtual() noexcept;
void palUiSleep(DWORD milliseconds) noexcept;
uint64_t palClockNow() noexcept;  // milliseconds
