// The dialog model's wizard, progress bars, radio groups, fonts, Yes/No answers and worker threads,
// and the installer's setup layer (folders, listing, the no-link copy, the trust check, the recorded
// Configuration Manager). Built in both widths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pal.h"
#include "platform/pal_setup.h"
#include "platform/pal_ui.h"
#include "tests/support/temp_dir.h"

namespace {

// Only the address of this byte matters: it gives the test a module handle of its own, and the
// byte is not read.
const char g_moduleTag = 0;
HMODULE testModule() { return reinterpret_cast<HMODULE>(const_cast<char*>(&g_moduleTag)); }

// Order matters here. Radio buttons 12 and 13 stand next to each other and form one group, while
// check box 14 parts them from 15, which is a group by itself.
constexpr palControlTemplate kPageA[] = {{11, PAL_STATIC, nullptr}, {12, PAL_RADIO, "yes"}, {13, PAL_RADIO, "no"},
                                         {14, PAL_CHECK, nullptr}, {15, PAL_RADIO, "alone"}};
constexpr palControlTemplate kPageB[] = {{21, PAL_TEXTBOX, nullptr}, {22, PAL_PROGRESS, nullptr}};
constexpr palControlTemplate kModal[] = {{31, PAL_STATIC, nullptr}};
// The last number in each row is the length of its control array and has to be changed along with
// it.
const palDialogTemplate kTemplates[] = {{testModule(), 201, "", kPageA, 5},
                                        {testModule(), 202, "", kPageB, 2},
                                        {testModule(), 203, "Modal", kModal, 1}};

// The page procedure gets no pointer to the test, so the two share this global: tests set the
// answers before a click and read the events afterwards. SetUp replaces it with a fresh one.
struct Log {
  std::vector<std::string> events;
  LONG_PTR nextAnswer = 0;     // DWLP_MSGRESULT for the next Next or query
  int refuseCancel = 0;        // PSN_QUERYCANCEL answers TRUE this many times
};
Log g_log;

// The return value only says that a message was handled. The actual answer to a notification goes
// into DWLP_MSGRESULT, where the sheet looks for it.
INT_PTR pageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
  const int id = palUiTemplateId(page);
  if (message == WM_INITDIALOG) {
    // A property page receives its own page description in lParam at WM_INITDIALOG, which is how
    // the title gets into the log.
    const auto* p = reinterpret_cast<const palPROPSHEETPAGEA*>(lParam);
    g_log.events.push_back("init " + std::to_string(id) + " " + p->pszTitle);
    return TRUE;
  }
  if (message != WM_NOTIFY) return FALSE;
  const auto* n = reinterpret_cast<const palNMHDR*>(lParam);
  g_log.events.push_back("notify " + std::to_string(id) + " " + std::to_string(n->code));
  // The sheet does not know which page is the last, so each page sets the buttons when it becomes
  // active: 201 offers Next alone, 202 offers Back and Finish.
  if (n->code == PSN_SETACTIVE)
    palSendMessageA(palGetParent(page), PSM_SETWIZBUTTONS, 0, id == 201 ? PSWIZB_NEXT : PSWIZB_BACK | PSWIZB_FINISH);
  if (n->code == PSN_WIZNEXT) palSetWindowLongA(page, DWLP_MSGRESULT, g_log.nextAnswer);
  // Each refusal uses up one count, so with refuseCancel at 1 the first cancel is turned down and
  // the second goes through.
  if (n->code == PSN_QUERYCANCEL && g_log.refuseCancel > 0) {
    --g_log.refuseCancel;
    palSetWindowLongA(page, DWLP_MSGRESULT, TRUE);
  }
  return TRUE;
}

class UiWizardModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    palUiReset();
    // The worker tests use palSleep to let another thread get ahead, so the clock has to run in
    // real time.
    palClockSetVirtual(false);
    for (const palDialogTemplate& t : kTemplates) palDialogTemplateRegister(&t);
    palUiSetFrontEnd(palUiScriptFrontEnd());
    g_log = Log();
  }
  void TearDown() override {
    // Workers are joined first, so none is still sending to a dialog while the reset runs.
    palUiWorkersJoin();
    palUiSetFrontEnd(nullptr);
    palUiReset();
  }
  // The sheet is recognised by its Next button, which the test's own templates lack. The result is
  // null when no wizard is open, and a test uses that to see whether a cancel was refused.
  static HWND sheet() {
    for (HWND w : palUiWindows())
      if (palGetDlgItem(w, ID_PSNEXT)) return w;
    return nullptr;
  }
  static HWND page() { return reinterpret_cast<HWND>(palSendMessageA(sheet(), PSM_GETCURRENTPAGEHWND, 0, 0)); }
  // The view starts zeroed, so an unknown control fails the test but still returns defined values.
  static palControlView view(HWND w, int id) {
    palControlView v{};
    EXPECT_TRUE(palUiControl(w, id, &v)) << id;
    return v;
  }
  // The call blocks until the wizard closes, so a test must queue its script actions beforehand.
  // It returns 1 after Finish and 0 after a cancel or when the script runs out. The page and
  // header structures can live on the stack because they outlast the call.
  INT_PTR runSheet(const char* title = "Title") {
    palPROPSHEETPAGEA a{PSP_USETITLE, testModule(), 201, title, pageProc, 0};
    palPROPSHEETPAGEA b{PSP_USETITLE, testModule(), 202, title, pageProc, 0};
    HPROPSHEETPAGE pages[] = {palCreatePropertySheetPageA(&a), palCreatePropertySheetPageA(&b)};
    // Two pages, starting at index 0. The header gives no caption of its own, and the sheet takes
    // its title from the active page through PSP_USETITLE.
    palPROPSHEETHEADERA h{PSH_WIZARD_LITE | PSH_USEHICON, nullptr, testModule(), nullptr, nullptr, 2, 0, pages};
    return palPropertySheetA(&h);
  }
};

// Each action is one step inside the modal loop of runSheet. A step clicks last, and the next step
// checks what the click did.
TEST_F(UiWizardModelTest, WizardGoesForwardAndBackAndFinishes) {
  std::vector<std::string> seen;
  palUiScriptAction([&] {
    EXPECT_EQ(palUiTemplateId(page()), 201);
    EXPECT_EQ(palGetWindowText(sheet()), "Title");
    EXPECT_FALSE(view(sheet(), ID_PSBACK).enabled);
    EXPECT_TRUE(view(sheet(), ID_PSNEXT).visible && view(sheet(), ID_PSNEXT).enabled);
    EXPECT_FALSE(view(sheet(), ID_PSFINISH).visible);
    EXPECT_EQ(palGetParent(page()), sheet());
    EXPECT_EQ(palGetActiveWindow(), sheet());  // pages are children, never the active window
    palUiClick(sheet(), ID_PSNEXT);
  });
  palUiScriptAction([&] {
    EXPECT_EQ(palUiTemplateId(page()), 202);
    EXPECT_TRUE(view(sheet(), ID_PSBACK).enabled);
    EXPECT_TRUE(view(sheet(), ID_PSFINISH).visible && view(sheet(), ID_PSFINISH).enabled);
    EXPECT_FALSE(view(sheet(), ID_PSNEXT).visible);
    palUiClick(sheet(), ID_PSBACK);
  });
  palUiScriptAction([&] {
    EXPECT_EQ(palUiTemplateId(page()), 201);
    // A result of -1 for PSN_WIZNEXT holds the page, so the next step still finds 201. That step
    // must set the answer back to 0 or the wizard could not go on.
    g_log.nextAnswer = -1;  // the page keeps the wizard
    palUiClick(sheet(), ID_PSNEXT);
  });
  palUiScriptAction([&] {
    EXPECT_EQ(palUiTemplateId(page()), 201);
    g_log.nextAnswer = 0;
    palUiClick(sheet(), ID_PSNEXT);
  });
  palUiScriptAction([&] { palUiClick(sheet(), ID_PSFINISH); });
  EXPECT_EQ(runSheet(), 1);
  const std::string next = std::to_string(PSN_WIZNEXT), active = std::to_string(PSN_SETACTIVE);
  // Leaving a page sends the request, then PSN_KILLACTIVE, then PSN_SETACTIVE to the page that
  // follows. Each page has one "init" although both are shown twice, since pages are kept once
  // created. The refused Next leaves no PSN_KILLACTIVE, hence two PSN_WIZNEXT entries in a row,
  // and Finish sends none either.
  const std::vector<std::string> expected = {
      "init 201 Title", "notify 201 " + active, "notify 201 " + next, "notify 201 " + std::to_string(PSN_KILLACTIVE),
      "init 202 Title", "notify 202 " + active, "notify 202 " + std::to_string(PSN_WIZBACK),
      "notify 202 " + std::to_string(PSN_KILLACTIVE), "notify 201 " + active, "notify 201 " + next,
      "notify 201 " + next, "notify 201 " + std::to_string(PSN_KILLACTIVE), "notify 202 " + active,
      "notify 202 " + std::to_string(PSN_WIZFINISH)};
  EXPECT_EQ(g_log.events, expected);
  EXPECT_TRUE(palUiWindows().empty());
}

TEST_F(UiWizardModelTest, CancelAsksThePageAndARefusalKeepsTheWizard) {
  g_log.refuseCancel = 1;
  palUiScriptAction([&] { palUiClick(sheet(), IDCANCEL); });
  palUiScriptAction([&] {
    EXPECT_NE(sheet(), nullptr);  // refused once
    palUiClick(sheet(), IDCANCEL);
  });
  EXPECT_EQ(runSheet(), 0);
  // Each comparison adds 0 or 1. The page is asked at both cancels, but PSN_RESET comes only with
  // the one that closes the wizard.
  int queries = 0, resets = 0;
  for (const std::string& e : g_log.events) {
    queries += e == "notify 201 " + std::to_string(PSN_QUERYCANCEL);
    resets += e == "notify 201 " + std::to_string(PSN_RESET);
  }
  EXPECT_EQ(queries, 2);
  EXPECT_EQ(resets, 1);
}

TEST_F(UiWizardModelTest, RadioButtonsOfOneRunCheckEachOtherOut) {
  palUiScriptAction([&] {
    HWND p = page();
    palUiClick(p, 12);
    palUiClick(p, 15);
  });
  // Buttons 12 and 15 were both clicked and both stay checked. Clicking 13 then clears 12, its
  // neighbour in the run, and leaves 15 alone.
  palUiScriptAction([&] {
    HWND p = page();
    EXPECT_EQ(view(p, 12).selection, BST_CHECKED);
    EXPECT_EQ(view(p, 13).selection, BST_UNCHECKED);
    EXPECT_EQ(view(p, 15).selection, BST_CHECKED);  // another group: the check box parts them
    palUiClick(p, 13);
  });
  palUiScriptAction([&] {
    HWND p = page();
    EXPECT_EQ(view(p, 12).selection, BST_UNCHECKED);
    EXPECT_EQ(view(p, 13).selection, BST_CHECKED);
    EXPECT_EQ(view(p, 15).selection, BST_CHECKED);
  });
  EXPECT_EQ(runSheet(), 0);  // the script ends: nothing can happen any more
}

TEST_F(UiWizardModelTest, ProgressBarsKeepEveryPositionAndTextBoxesScroll) {
  // The progress bar and the text box are on the second page, so the wizard has to move there
  // first.
  palUiScriptAction([&] { palUiClick(sheet(), ID_PSNEXT); });
  palUiScriptAction([&] {
    HWND p = page();
    // PBM_SETRANGE packs both limits into lParam: the low word is the minimum, 0, and the high
    // word the maximum, 100.
    palSendDlgItemMessageA(p, 22, PBM_SETRANGE, 0, static_cast<LPARAM>(100) << 16);
    // 150 lies above the range and is recorded as 100. The record keeps each step, even the move
    // back from 100 to 55, while PBM_GETPOS gives just the latest.
    for (int pos : {10, 25, 150, 55}) palSendDlgItemMessageA(p, 22, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    EXPECT_EQ(palSendDlgItemMessageA(p, 22, PBM_GETPOS, 0, 0), 55);
    EXPECT_EQ(view(p, 22).positions, (std::vector<int>{10, 25, 100, 55}));
    palSetDlgItemTextA(p, 21, "one\r\ntwo\r\nthree");
    palUiScroll(p, 21, TB_LINEDOWN);
    palUiScroll(p, 21, TB_PAGEDOWN);
  });
  // With three lines the top line can be 0 to 2. A line down and a page down end at 2 and do not
  // run past the text.
  palUiScriptAction([&] { EXPECT_EQ(view(page(), 21).scroll, 2); });
  runSheet();
}

TEST_F(UiWizardModelTest, FontRequestsAreRecordedAndSetOnControls) {
  palLOGFONTA f{};
  // A negative height asks for a character height of 12 rather than a cell height, and the sign
  // must survive into the record.
  f.lfHeight = -12;
  f.lfWeight = FW_BOLD;
  f.lfCharSet = DEFAULT_CHARSET;
  std::strcpy(f.lfFaceName, "Tahoma");
  HFONT font = palCreateFontIndirectA(&f);
  ASSERT_NE(font, nullptr);
  // This dialog is modeless: the call returns at once and no loop runs, so the test must destroy
  // the window itself.
  HWND w = palCreateDialogParamA(testModule(), 203, nullptr, nullptr, 0);
  palSendDlgItemMessageA(w, 31, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  EXPECT_EQ(view(w, 31).font, font);
  const std::vector<palLOGFONTA> requests = palUiFontRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].lfHeight, -12);
  EXPECT_EQ(requests[0].lfWeight, 700);
  EXPECT_EQ(requests[0].lfCharSet, 1);
  EXPECT_STREQ(requests[0].lfFaceName, "Tahoma");
  EXPECT_TRUE(palDeleteObject(font));
  palDestroyWindow(w);
}

TEST_F(UiWizardModelTest, YesNoBoxesAskTheFrontEndUnlessAnAnswerIsScripted) {
  // A static can be used in the lambda without a capture. It keeps its value when the test is
  // repeated in one process, so it is set to 0 on the next line.
  static int asked;
  asked = 0;
  palUiSetMessageBoxAsk([](const palMessageBoxRecord& b) {
    ++asked;
    return (b.type & MB_YESNO) ? IDYES : IDOK;
  });
  EXPECT_EQ(palMessageBoxA(nullptr, "quit?", "cap", MB_YESNO), IDYES);
  // A scripted answer comes before the callback, which is not called for that box, so the count
  // stays at 1.
  palUiScriptAnswer(IDNO);
  EXPECT_EQ(palMessageBoxA(nullptr, "quit?", "cap", MB_YESNO), IDNO);
  EXPECT_EQ(asked, 1);
  palUiSetMessageBoxAsk(nullptr);
  // With neither a script nor a callback even a Yes/No box returns IDOK. Code that asks should
  // therefore compare with IDYES and not merely rule out IDNO.
  EXPECT_EQ(palMessageBoxA(nullptr, "quit?", "cap", MB_YESNO), IDOK);
}

// A worker's messages run on the dialog's thread, and the modal loop waits for the worker.
struct WorkerCase {
  HWND dialog;
  std::atomic<DWORD> procThread{0};
};
// The dialog procedure and the threads reach the running test's local case through this pointer
// without a null check. It has to be set before the dialog or thread starts and may be cleared
// only once the workers are joined.
WorkerCase* g_case = nullptr;

INT_PTR modalProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    // The handle is stored before the worker is created because the worker reads it from g_case.
    g_case->dialog = dialog;
    EXPECT_TRUE(palUiThreadCreate(
        [](void*) -> DWORD {
          // The pause lets WM_INITDIALOG return and the modal loop start waiting, so the sends
          // below arrive from outside while it is idle.
          palSleep(50);
          palSendDlgItemMessageA(g_case->dialog, 31, WM_SETFONT, 0, 0);
          return static_cast<DWORD>(palSendMessageA(g_case->dialog, WM_USER + 7, 0, 0));
        },
        nullptr));
    return TRUE;
  }
  if (message == WM_USER + 7) {
    g_case->procThread = palThreadCurrentId();
    // 42 becomes the result of palDialogBoxParamA. The 5 returned below is the message's own
    // result, and no test checks it.
    palEndDialog(dialog, 42);
    return 5;
  }
  return FALSE;
}

TEST_F(UiWizardModelTest, WorkersSendToTheDialogsThreadAndKeepTheModalLoopAlive) {
  WorkerCase c;
  g_case = &c;
  palUiSetFrontEnd(nullptr);  // no script: only the worker can end the dialog
  EXPECT_EQ(palDialogBoxParamA(testModule(), 203, nullptr, modalProc, 0), 42);
  // The procedure noted the thread it ran on. It must be this one, which is running the dialog,
  // although the message came from the worker.
  EXPECT_EQ(c.procThread.load(), palThreadCurrentId());
  palUiWorkersJoin();
  g_case = nullptr;
}

TEST_F(UiWizardModelTest, ASendToAWindowThatGoesAwayReturns) {
  // Destroying the window lets a send from another thread return 0 instead of waiting forever.
  WorkerCase c;
  g_case = &c;
  // The procedure handles nothing and no modal loop runs, so a send from another thread stays
  // pending while this thread sleeps.
  HWND d = palCreateDialogParamA(testModule(), 203, nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
  c.dialog = d;
  palThread* t = nullptr;
  // The start value of -1 differs from the 0 expected, so a 0 at the end shows that the send did
  // return.
  std::atomic<LRESULT> result{-1};
  ASSERT_EQ(palThreadCreate(
                [](void* r) -> DWORD {
                  *static_cast<std::atomic<LRESULT>*>(r) = palSendMessageA(g_case->dialog, WM_USER + 9, 0, 0);
                  return 0;
                },
                &result, &t),
            0u);
  // The other thread needs time to get into its send. If the window went first, the test would
  // cover a send to a dead handle instead of an interrupted one.
  palSleep(50);
  palDestroyWindow(d);
  palThreadClose(t);
  EXPECT_EQ(result.load(), 0);
  palUiWorkersJoin();
  g_case = nullptr;
}

// ---- Setup layer ----------------------------------------------------------------------------------

class SetupLayerTest : public ::testing::Test {
 protected:
  tsupport::TempDir dir_{"install_layer_"};
  std::string path(const std::string& name) const { return dir_.file(name); }
  // The stream is a temporary and closes at the end of the statement, so the text is in the file
  // before the next call looks at it. An existing file is overwritten.
  void write(const std::string& name, const std::string& text) { std::ofstream(path(name)) << text; }
  // A missing file reads as an empty string, so a test that expects text fails without a separate
  // check.
  std::string read(const std::string& name) {
    std::ifstream in(path(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(SetupLayerTest, FoldersDefaultFromTheEnvironmentAndCanBeSet) {
  // An empty system folder means that it is derived from the Windows folder, here as
  // "win/System32". Once one is given, as "sys" below, it is used as it stands.
  palSetupSetFolders(path("win"), "");
  char buffer[512];
  ASSERT_GT(GetWindowsDirectoryA(buffer, sizeof buffer), 0u);
  EXPECT_EQ(std::string(buffer), path("win"));
  GetSystemDirectoryA(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), path("win") + "/System32");
  // Three bytes cannot hold the path, so the result is the size needed with the terminator, one
  // more than the length. A successful call returns the length without it, so callers can tell the
  // two apart.
  EXPECT_EQ(GetWindowsDirectoryA(buffer, 3), path("win").size() + 1);  // too small: the size needed
  palSetupSetFolders(path("win/"), path("sys"));
  GetSystemDirectoryA(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), path("sys"));
  // Empty names go back to the default folders, so this test's temporary paths do not stay set for
  // later ones.
  palSetupSetFolders("", "");
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
}

TEST_F(SetupLayerTest, ListingAndAttributesNeverFollowLinks) {
  // The files are made in the order b, a, so the expected list also shows that entries come sorted
  // by name and not by creation.
  write("b.txt", "b");
  write("a.txt", "a");
  mkdir(path("sub").c_str(), 0755);
  ASSERT_EQ(symlink(path("a.txt").c_str(), path("c.lnk").c_str()), 0);
  ASSERT_EQ(mkfifo(path("d.fifo").c_str(), 0600), 0);
  WIN32_FIND_DATAA d;
  HANDLE f = FindFirstFileA((dir_.path() + "\\*.*").c_str(), &d);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  std::vector<std::pair<std::string, DWORD>> seen;
  // FindFirstFileA has already filled in the first entry, so it is stored before the next one is
  // asked for.
  do seen.emplace_back(d.cFileName, d.dwFileAttributes);
  while (FindNextFileA(f, &d));
  // The error is read before FindClose, which might change it. It tells a normal end of the list
  // from a failure.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(f));
  const std::vector<std::pair<std::string, DWORD>> expected = {
      {".", FILE_ATTRIBUTE_DIRECTORY},         {"..", FILE_ATTRIBUTE_DIRECTORY},
      {"a.txt", FILE_ATTRIBUTE_NORMAL},        {"b.txt", FILE_ATTRIBUTE_NORMAL},
      {"c.lnk", FILE_ATTRIBUTE_REPARSE_POINT}, {"d.fifo", FILE_ATTRIBUTE_DEVICE},
      {"sub", FILE_ATTRIBUTE_DIRECTORY}};
  EXPECT_EQ(seen, expected);
  // Two files would match "*.txt", yet no handle comes back. Code on this layer has to list the
  // whole folder with "*.*" and pick out names itself.
  EXPECT_EQ(FindFirstFileA((dir_.path() + "\\*.txt").c_str(), &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FindFirstFileA((dir_.path() + "/missing/*.*").c_str(), &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA(path("missing").c_str()), INVALID_FILE_ATTRIBUTES);
  // Attributes cannot be set through a link. The same change on the file itself works and is
  // undone afterwards.
  EXPECT_FALSE(SetFileAttributesA(path("c.lnk").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(SetFileAttributesA(path("a.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(path("a.txt").c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(SetFileAttributesA(path("a.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA(path("a.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(SetupLayerTest, CreateDirectoryTellsWhatStoodInTheWay) {
  EXPECT_TRUE(CreateDirectoryA(path("new").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA(path("new").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The parent "none" is missing and is not created on the way: one call makes one level, so
  // nested folders have to be made from the top down.
  EXPECT_FALSE(CreateDirectoryA(path("none/new").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(SetupLayerTest, CopyTakesRegularFilesOnlyAndNeverWritesThroughALink) {
  write("src", "new contents");
  // The old text is longer than the new one, so the exact comparison below also shows that no old
  // tail is left behind.
  write("dst", "old contents that were longer");
  write("target", "untouched");
  ASSERT_EQ(symlink(path("target").c_str(), path("dst.lnk").c_str()), 0);
  ASSERT_EQ(symlink(path("src").c_str(), path("src.lnk").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_TRUE(palCopyRegularFileA(path("src").c_str(), path("dst").c_str(), FALSE));
  EXPECT_EQ(read("dst"), "new contents");
  // TRUE in the last argument means fail if the target exists. FALSE allows a file to be replaced,
  // but a link as the target is still refused and the file behind it keeps its text.
  EXPECT_FALSE(palCopyRegularFileA(path("src").c_str(), path("dst").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_FALSE(palCopyRegularFileA(path("src").c_str(), path("dst.lnk").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read("target"), "untouched");
  EXPECT_FALSE(palCopyRegularFileA(path("src.lnk").c_str(), path("copy").c_str(), FALSE));
  EXPECT_FALSE(palCopyRegularFileA(path("fifo").c_str(), path("copy").c_str(), FALSE));  // and does not hang
  // Both refused copies aimed at the same name, so this one check shows that neither left an empty
  // or partial file.
  EXPECT_EQ(GetFileAttributesA(path("copy").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SetupLayerTest, LibrariesAreTrustedOnlyByFullPathAsOwnersRegularFiles) {
  // The content is a single letter and no real library, yet this file passes: the check goes by
  // path, kind of file and mode, and does not load anything.
  write("lib.dll", "x");
  // Modes are set explicitly because the umask decides what a newly written file gets.
  chmod(path("lib.dll").c_str(), 0755);
  ASSERT_EQ(symlink(path("lib.dll").c_str(), path("link.dll").c_str()), 0);
  write("open.dll", "x");
  chmod(path("open.dll").c_str(), 0757);
  write("group.dll", "x");
  chmod(path("group.dll").c_str(), 0775);
  EXPECT_EQ(palLibraryCheckTrustedA(path("lib.dll").c_str()), 0u);
  // The bare name is refused for its form, with an error different from that for a full path to a
  // missing file, so a caller can tell the two apart.
  EXPECT_EQ(palLibraryCheckTrustedA("lib.dll"), ERROR_INVALID_NAME);
  EXPECT_EQ(palLibraryCheckTrustedA(path("link.dll").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(palLibraryCheckTrustedA(path("open.dll").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(palLibraryCheckTrustedA(path("group.dll").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(palLibraryCheckTrustedA(path("none.dll").c_str()), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(palLibraryCheckTrustedA(dir_.path().c_str()), ERROR_ACCESS_DENIED);
}

TEST_F(SetupLayerTest, ConfigurationManagerRecordsItsCalls) {
  palCmClear();
  DEVINST root = 0;
  // A null device ID asks for the root of the device tree. The handle filled in here is the 1
  // found below in the record of the re-enumeration.
  EXPECT_EQ(CM_Locate_DevNode_ExA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL, nullptr), CR_SUCCESS);
  EXPECT_EQ(CM_Reenumerate_DevNode_Ex(root, 0, nullptr), CR_SUCCESS);
  EXPECT_EQ(CM_Locate_DevNode_ExA(&root, "USB\\VID_1", 0, nullptr), CR_NO_SUCH_DEVNODE);
  const std::vector<palCmCall> calls = palCmCalls();
  // The failed lookup is recorded too, which makes three calls. The size is asserted first because
  // the lines below index into the list.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "CM_Locate_DevNode_ExA");
  EXPECT_EQ(calls[0].deviceId, "(null)");
  EXPECT_TRUE(calls[0].localMachine);
  EXPECT_EQ(calls[1].name, "CM_Reenumerate_DevNode_Ex");
  EXPECT_EQ(calls[1].devInst, 1u);
  EXPECT_EQ(calls[1].flags, 0u);
}

TEST_F(SetupLayerTest, ProgramPathIsTheRunningFile) {
  char self[1024];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
  // The name checked is that of the test executable, so renaming the build target means changing
  // this text.
  EXPECT_NE(std::string(self).find("test_install_model"), std::string::npos);
}

}  // namespace
