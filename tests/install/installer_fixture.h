// A test root with a driver package, a Windows folder, a spooler and the setup libraries' logs, and a
// scripted run of the wizard: steps wait for their moment (a page shown, a button enabled) and act.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "install/install.h"
#include "platform/pal.h"
#include "platform/pal_library.h"
#include "platform/pal_setup.h"
#include "platform/pal_spooler.h"
#include "platform/pal_ui.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace insttest {

// A file that cannot be opened reads as an empty string, so a log that was never written compares
// equal to one without calls.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Binary mode keeps the \r\n of the package descriptions as given. The stream is a temporary, so
// the text is flushed and the file closed before this returns.
inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
// Only text that ends in a newline counts as a line: "a\nb" gives just "a", and an empty text
// gives no lines.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) out.push_back(text.substr(at, end - at));
  return out;
}
// The mode is set with chmod after the copy, so neither the umask nor the source's own permissions
// decide it.
inline void copyExecutable(const std::string& from, const std::string& to, mode_t mode = 0755) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  chmod(to.c_str(), mode);
}

// The package description of the fixture: an empty piece in the model list, two printer and two
// scanner sections. Extra lines come first in the first model's sections, where they win over the
// fixture's own keys (the first key of a section counts).
inline std::string drvInfo(const std::string& title = "Halvane Mirrow 8", const std::string& extraP1 = "",
                           const std::string& extraT1 = "") {
  // The empty piece between the two commas is dropped from the model list, so the second model has
  // index 1. Its sections leave out most keys, which lets a test see what missing keys turn into.
  return "[MODELINFO]\r\nMODELLIST=Halvane P1,,Halvane P2\r\nMODELTITLE=" + title +
         "\r\n\r\n[PRINTER_Halvane P1]\r\n" + extraP1 + "INI_DRIVERNAME=Halvane P1 XPS\r\nINI_USBID=USBPRINT\\HalvaneP1\r\n"
         "INI_LPTSTRING=LPT1:\r\nINI_DRIVERINF=hp1.inf\r\nINI_PRINTNAME=Halvane P1 Printer\r\n"
         "INI_PROCESSOR=winprint\r\nINI_PROCESSORFILE=proc.dll\r\nINI_DATAFILE=hp1.gpd\r\nINI_DRIVERFILE=drv.dll\r\n"
         "INI_HELPFILE=help.chm\r\nINI_CONFIGFILE=ui.dll\r\nINI_MONITOR=Halvane Monitor\r\nINI_MONITORFILE=mon.dll\r\n"
         "INI_STATUSMONITORFILE=stat.exe\r\nINI_DEFAULTDATATYPE=RAW\r\nINI_DEPFILE=a.dll,b.ini\r\n"
         "\r\n[PRINTER_Halvane P2]\r\nINI_DRIVERNAME=Halvane P2 XPS\r\nINI_PRINTNAME=Halvane P2 Printer\r\n"
         "INI_DRIVERFILE=drv2.dll\r\n\r\n[TWAIN_Halvane P1]\r\n" + extraT1 + "INI_DRIVERNAME=Halvane Scan\r\nINI_USBID=USB\\VID_1\r\n"
         "INI_DRIVERINF=ht1.inf\r\nINI_TWAINFILE=Caldrin.ds\r\nINI_WIAFILE=wia.dll\r\nINI_TWAINPATH=Caldrin\r\n"
         "\r\n[TWAIN_Halvane P2]\r\nINI_DRIVERNAME=Halvane Scan 2\r\n";
}

// A test queues steps with when(), then calls run(), which blocks in the wizard while pump() works
// through the steps from inside the scripted front end. Most of the state lives outside the object
// (environment, UI, clock, timing, install record), so SetUp() sets it afresh and a test changes
// it only afterwards.
class InstallerTest : public ::testing::Test {
 protected:
  tsupport::TempDir root_{"installer_"};
  std::string pkg_, windows_, drvsrc_, spool_, log_, outside_;
  // Null unless useSatellite() has loaded it. Whoever frees it early must set it back to null, or
  // TearDown() frees it a second time.
  HMODULE satellite_ = nullptr;

  void SetUp() override {
    pkg_ = root_.file("pkg");
    windows_ = root_.file("windows");
    // Only named here and not created: some tests check that the installer makes this folder or
    // leaves it absent.
    drvsrc_ = windows_ + "/SysWow64/DRVSRC";
    spool_ = root_.file("spool");
    log_ = root_.file("log");
    outside_ = root_.file("outside");
    for (const std::string& d : {pkg_, pkg_ + "/sub", windows_, windows_ + "/SysWow64", spool_, log_, outside_})
      std::filesystem::create_directories(d);
    writeFile(pkg_ + "/DRVINFO.INI", drvInfo());
    for (const char* f : {"drv.dll", "hp1.gpd", "help.chm", "a.dll", "b.ini"}) writeFile(pkg_ + "/" + f, std::string("new ") + f);
    // The subfolder and the link are bait: a flat copy that follows no links must leave both out.
    writeFile(pkg_ + "/sub/inner.dll", "in a subfolder");
    writeFile(outside_ + "/secret.txt", "outside the package");
    symlink((outside_ + "/secret.txt").c_str(), (pkg_ + "/link.dll").c_str());
    // These are real copies, because the installer refuses a library that is a link.
    copyExecutable(PAVLIN_LIBRARY, pkg_ + "/Pavlin.DLL");
    copyExecutable(QUENBY_LIBRARY, pkg_ + "/Quenby.DLL");
    copyExecutable(SATELLITE_LIBRARY, pkg_ + "/install.dll");
    palSetupSetFolders(windows_, "");
    palSetupSetNativeArchitecture(PROCESSOR_ARCHITECTURE_AMD64);
    palSpoolerSetRoot(spool_);
    setenv("TOVREL_SPOOLER_DIR", spool_.c_str(), 1);  // the setup library's own copy of the spooler
    setenv("TOVREL_PAVLIN_LOG", (log_ + "/pavlin.log").c_str(), 1);
    setenv("TOVREL_QUENBY_LOG", (log_ + "/quenby.log").c_str(), 1);
    // The default is a driver already installed, which leads to the upgrade path. Overwriting here
    // undoes what an earlier test set or unset.
    setenv("TOVREL_PAVLIN_INSTALLED", "1", 1);
    setenv("TOVREL_PAVLIN_QUEUE_DELAY_MS", "100", 1);
    palSetDefaultLanguages(0x0409, 0x0409);
    palUiReset();
    palCmClear();
    palClockSetVirtual(false);
    ResetInstallerState();
    // The defaults come back first, so a value changed by an earlier test cannot survive; then the
    // pauses are cut to keep real-time runs short.
    Timing() = InstallTiming();
    Timing().stepMs = 0;
    Timing().folderRetryMs = 0;
    Timing().queuePollMs = 50;
    Timing().queueLimitMs = 20000;
    instRegisterResources();
  }
  void TearDown() override {
    // Workers are joined before the UI and the satellite go away, since they may still be using
    // both.
    palUiWorkersJoin();
    palUiSetFrontEnd(nullptr);
    palUiReset();
    SetResourceInstance(nullptr);
    if (satellite_) palLibraryFree(satellite_, nullptr);
    satellite_ = nullptr;
    palClockSetVirtual(false);
  }

  // The package's resource module: the satellite library in the package folder.
  void useSatellite() {
    char16_t wide[1024];
    const std::string p = pkg_ + "/install.dll";
    palUtf8ToUtf16(p.c_str(), p.size(), wide, 1024);
    // A failed ASSERT leaves this method only; the caller carries on without the resources.
    ASSERT_EQ(palLibraryLoadW(wide, &satellite_, nullptr), 0u);
    SetResourceInstance(satellite_);
  }

  // ---- The scripted run ----
  struct Step {
    // Polled until it returns true, so it should only look; act then runs once.
    std::function<bool()> ready;
    std::function<void()> act;
  };
  // Strictly in order: only the front step is polled, even if a later one is ready already.
  std::deque<Step> steps_;
  // Has to be set before pump(): the default value lies in the past and would time out at once.
  std::chrono::steady_clock::time_point deadline_;
  bool timedOut_ = false;

  void when(std::function<bool()> ready, std::function<void()> act) { steps_.push_back({std::move(ready), std::move(act)}); }
  // Each action looks at the front step once and queues a new action while steps remain, so the UI
  // gets its turn between polls.
  void pump() {
    palUiScriptAction([this] {
      if (steps_.empty()) return;
      if (std::chrono::steady_clock::now() > deadline_) {
        // The flag tells this end from a normal one, as steps_ is empty in both.
        timedOut_ = true;
        steps_.clear();
        return;
      }
      if (steps_.front().ready()) {
        // The step leaves the queue before it acts, so it cannot run twice.
        Step s = std::move(steps_.front());
        steps_.pop_front();
        s.act();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (!steps_.empty()) pump();
    });
  }
  INT_PTR run() {
    useSatellite();
    palUiSetFrontEnd(palUiScriptFrontEnd());
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pump();
    const INT_PTR r = RunWizard(nullptr);
    // Results are settled only once the workers have ended.
    palUiWorkersJoin();
    EXPECT_FALSE(timedOut_) << "a step never became ready";
    // Steps left over mean that the wizard closed before the script was through.
    EXPECT_TRUE(steps_.empty());
    return r;
  }

  static HWND sheet() {
    for (HWND w : palUiWindows())
      if (palGetDlgItem(w, ID_PSNEXT) && palGetDlgItem(w, ID_PSFINISH)) return w;
    return nullptr;
  }
  static HWND page() { return sheet() ? reinterpret_cast<HWND>(palSendMessageA(sheet(), PSM_GETCURRENTPAGEHWND, 0, 0)) : nullptr; }
  // A modal dialog disables the sheet, so this stays false until the dialog has gone.
  static bool onPage(int id) { return page() && palUiTemplateId(page()) == id && palIsWindowEnabled(sheet()); }
  static palControlView view(HWND w, int id) {
    palControlView v{};
    palUiControl(w, id, &v);
    return v;
  }
  static bool nextEnabled() { return view(sheet(), ID_PSNEXT).enabled && view(sheet(), ID_PSNEXT).visible; }
  // Wizard pages have a parent and the sheet has a Next button, so neither is taken for a dialog.
  static HWND dialog(int templateId) {
    for (HWND w : palUiWindows())
      if (palUiTemplateId(w) == templateId && !palGetParent(w) && !palGetDlgItem(w, ID_PSNEXT)) return w;
    return nullptr;
  }

  // Welcome, licence accepted, model `index` and Next; the finish page's texts end up in *finish.
  void throughToFinish(int index, std::string* finishTitle, std::string* finishText) {
    // This only queues the steps. Both strings are written during run(), so they must outlive it.
    when([] { return onPage(101); }, [] { palUiClick(sheet(), ID_PSNEXT); });
    when([] { return onPage(102); }, [] { palUiClick(page(), 1007); });
    when([] { return onPage(102) && nextEnabled(); }, [] { palUiClick(sheet(), ID_PSNEXT); });
    when([] { return onPage(103); }, [index] {
      palUiSelect(page(), 1009, index);
      palUiClick(sheet(), ID_PSNEXT);
    });
    when([] { return onPage(104); }, [=] {
      *finishTitle = view(page(), 1016).text;
      *finishText = view(page(), 1017).text;
      palUiClick(sheet(), ID_PSFINISH);
    });
  }
  std::vector<std::string> pavlinLog() { return lines(readFile(log_ + "/pavlin.log")); }
};

}  // namespace insttest
