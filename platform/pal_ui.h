// A model of the Win32 dialogs the data source drives: windows made from dialog templates (controls
// by id), dialog procedures, modeless dialogs and the dialog-message test, message boxes recorded
// with scripted answers, cursors, the display size and a clock that tests can make virtual. Front
// ends (scripted, terminal) work the model; nothing here draws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32_types.h"

typedef void* HWND;
typedef void* HCURSOR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t INT_PTR;
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

struct palMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  int32_t ptX, ptY;
};

// A dialog template: its id, caption and the ids of its controls. Registered by the module that owns
// it (the module handle identifies the owner; the same id may exist in several modules).
struct palDialogTemplate {
  HMODULE module;
  int id;
  const char* caption;
  const int* controls;
  int controlCount;
};
void palDialogTemplateRegister(const palDialogTemplate* dialogTemplate) noexcept;

// Creates the window, sends WM_INITDIALOG to the procedure with `param`; null when the template is
// not found in `module` or the procedure answers the creation by destroying the window.
HWND palCreateDialogParamA(HMODULE module, int templateId, HWND owner, DLGPROC proc, LPARAM param) noexcept;
BOOL palDestroyWindow(HWND window) noexcept;
BOOL palIsWindow(HWND window) noexcept;
BOOL palShowWindow(HWND window, int show) noexcept;  // show 0 hides
BOOL palIsWindowVisible(HWND window) noexcept;
BOOL palUpdateWindow(HWND window) noexcept;
BOOL palBringWindowToTop(HWND window) noexcept;
BOOL palEnableWindow(HWND window, BOOL enable) noexcept;
HWND palGetDlgItem(HWND dialog, int id) noexcept;
BOOL palSetDlgItemTextA(HWND dialog, int id, const char* text) noexcept;
// Copies at most bytes - 1 bytes and a terminator; returns the count copied.
UINT palGetDlgItemTextA(HWND dialog, int id, char* text, int bytes) noexcept;
BOOL palSetWindowTextA(HWND window, const char* text) noexcept;
// Delivers the message to the window's procedure (null result when the window has none).
INT_PTR palSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
// TRUE when the message is meant for the dialog or one of its controls; the dialog then handles it.
BOOL palIsDialogMessageA(HWND dialog, palMSG* message) noexcept;
HWND palGetActiveWindow() noexcept;
// Window placement in screen pixels.
BOOL palGetWindowRect(HWND window, int32_t rect[4]) noexcept;
BOOL palSetWindowPos(HWND window, int32_t x, int32_t y) noexcept;

// Message boxes: recorded; the answer is the next scripted one, else IDOK.
int palMessageBoxA(HWND owner, const char* text, const char* caption, UINT type) noexcept;
struct palMessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};
std::vector<palMessageBoxRecord> palUiMessageBoxes();
void palUiScriptAnswer(int answer);
void palUiReset() noexcept;  // forgets boxes, answers and windows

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
void palUiSleep(DWORD milliseconds) noexcept;
uint64_t palClockNow() noexcept;  // milliseconds
