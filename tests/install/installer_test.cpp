// The installer against fixture packages: the wizard's pages, the package copied flat into DRVSRC,
// the setup library's calls and setup block (checked with python struct), the device tree, the queue
// wait, and every refusal and failure the installer reports.
#include <map>

#include "installer_fixture.h"

namespace insttest {
namespace {

// Only backslashes and quotes in the values are escaped, which is enough for Windows paths; keys
// go out as they are, and a control character would make the JSON invalid.
std::string json(const std::map<std::string, std::string>& fields) {
  std::string out = "{";
  for (const auto& [k, v] : fields) {
    // The opening brace makes the size 1, so anything longer means a field came before and a comma
    // is due.
    if (out.size() > 1) out += ", ";
    out += "\"" + k + "\": \"";
    for (char c : v) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += "\"";
  }
  return out + "}";
}

std::string script(const char* name) { return std::string(INSTALL_TEST_DIR) + "/" + name; }

// The library reports the driver installed, so this takes the upgrade path. Most checks on the
// pages sit inside the steps, as the controls exist only while run() is going; files, logs and the
// setup block are checked afterwards.
TEST_F(InstallerTest, ScriptedRunUpgradesAnInstalledDriver) {
  std::filesystem::create_directories(drvsrc_);
  // The old file is longer than the new one, so a copy that failed to truncate would leave a tail
  // behind. The second file shows that a folder already there is reused and not emptied.
  writeFile(drvsrc_ + "/drv.dll", "old contents of drv.dll, longer than the new ones");
  writeFile(drvsrc_ + "/kept.txt", "was there before");
  std::string finishTitle, finishText;
  when([] { return onPage(101); }, [] {
    HWND s = sheet(), p = page();
    EXPECT_EQ(palGetWindowText(s), "Halvane Mirrow 8");
    EXPECT_EQ(view(p, 1001).text, "Welcome to the Halvane Mirrow 8 Setup Wizard");
    EXPECT_EQ(view(p, 1002).text.substr(0, 62), "This wizard will guide you through the installation of Halvane");
    EXPECT_EQ(view(p, -1).kind, PAL_BITMAP);
    EXPECT_EQ(view(p, -1).text, "109");
    palLOGFONTA font{};
    // A failed ASSERT leaves just this lambda: Next is not clicked, and the following steps wait
    // until the deadline.
    ASSERT_TRUE(palUiFontOf(view(p, 1001).font, &font));
    EXPECT_STREQ(font.lfFaceName, "Tahoma");
    EXPECT_EQ(font.lfHeight, -12);
    EXPECT_EQ(font.lfWeight, 700);
    EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
    EXPECT_EQ(palUiIconId(palUiSheetIcon(s)), 108);
    int32_t rect[4];
    palGetWindowRect(s, rect);  // centred on the 1024 x 768 screen
    // A sheet 504 wide, for example, has to start at (1024 - 504) / 2 = 260.
    EXPECT_EQ(rect[0], (1024 - (rect[2] - rect[0])) / 2);
    EXPECT_EQ(rect[1], (768 - (rect[3] - rect[1])) / 2);
    EXPECT_TRUE(nextEnabled());
    EXPECT_FALSE(view(s, ID_PSBACK).enabled);
    palUiClick(s, ID_PSNEXT);
  });
  when([] { return onPage(102); }, [] {
    HWND p = page();
    EXPECT_EQ(view(p, 1003).text, "License Agreement");
    EXPECT_EQ(view(p, 1004).text, "Please review the license terms before installing Halvane Mirrow 8.");
    EXPECT_EQ(view(p, 1006).kind, PAL_TEXTBOX);
    EXPECT_EQ(view(p, 1006).text.substr(0, 17), "LICENSE AGREEMENT");
    EXPECT_EQ(view(p, 1007).text, "I &accept the terms of the License Agreement");
    // The other radio button is checked at first, so the user has to accept actively before Next
    // opens.
    EXPECT_EQ(view(p, 1008).selection, BST_CHECKED);
    EXPECT_FALSE(nextEnabled());  // the licence gates Next
    EXPECT_TRUE(view(sheet(), ID_PSBACK).enabled);
    palUiClick(p, 1007);
  });
  // Accept, take it back, accept again: Next has to follow each change. Waiting for the button's
  // state before the next click makes sure the previous one was handled.
  when([] { return onPage(102) && nextEnabled(); }, [] { palUiClick(page(), 1008); });
  when([] { return onPage(102) && !nextEnabled(); }, [] {
    EXPECT_TRUE(view(sheet(), ID_PSBACK).enabled);  // Back only
    EXPECT_EQ(view(page(), 1007).selection, BST_UNCHECKED);
    palUiClick(page(), 1007);
  });
  when([] { return onPage(102) && nextEnabled(); }, [] { palUiClick(sheet(), ID_PSNEXT); });
  when([] { return onPage(103); }, [] {
    HWND p = page();
    EXPECT_EQ(view(p, 1010).text, "Select Model:");
    EXPECT_EQ(view(p, 1009).items, (std::vector<std::string>{"Halvane P1", "Halvane P2"}));
    EXPECT_EQ(view(p, 1009).selection, 0);
    EXPECT_TRUE(nextEnabled() && view(sheet(), ID_PSBACK).enabled);
    palUiClick(sheet(), ID_PSNEXT);
  });
  // This step only looks and clicks nothing, so the dialog has to close by itself, once the queue
  // exists, for page 104 to come up.
  when([] { return dialog(106) != nullptr; }, [] {
    HWND d = dialog(106);
    EXPECT_EQ(view(d, 1019).text, "Please plug the USB to connect PC and device.");
    EXPECT_EQ(view(d, IDCANCEL).text, "Cancel");
    EXPECT_FALSE(palIsWindowEnabled(sheet()));  // modal over the wizard
  });
  when([] { return onPage(104); }, [&] {
    finishTitle = view(page(), 1016).text;
    finishText = view(page(), 1017).text;
    EXPECT_TRUE(view(sheet(), ID_PSFINISH).visible && view(sheet(), ID_PSFINISH).enabled);
    EXPECT_FALSE(view(sheet(), ID_PSNEXT).visible);
    palUiClick(sheet(), ID_PSFINISH);
  });
  // A finished wizard returns 1; the runs that end with Cancel return 0.
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(finishTitle, "Completing the Halvane Mirrow 8 Setup Wizard");
  EXPECT_EQ(finishText, "Halvane Mirrow 8 has been installed on your computer.\r\n\r\nClick Finish to close this wizard.");
  EXPECT_EQ(LastInstallResult().outcome, InstallOutcome::kInstalled);

  // Flat copy into the reused folder: files overwritten, no subfolder, the link not followed.
  EXPECT_EQ(readFile(drvsrc_ + "/drv.dll"), "new drv.dll");
  EXPECT_EQ(readFile(drvsrc_ + "/kept.txt"), "was there before");
  EXPECT_EQ(readFile(drvsrc_ + "/DRVINFO.INI"), drvInfo());
  EXPECT_EQ(readFile(drvsrc_ + "/Pavlin.DLL"), readFile(PAVLIN_LIBRARY));
  EXPECT_FALSE(std::filesystem::exists(drvsrc_ + "/sub"));
  // symlink_status looks at the entry itself, so even a link with a missing target would be
  // noticed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(drvsrc_ + "/link.dll")));
  // The subfolder is left out without being listed here; only the link is reported as skipped.
  EXPECT_EQ(LastInstallResult().skipped, std::vector<std::string>{"link.dll"});
  EXPECT_EQ(GetFileAttributesA((drvsrc_ + "/help.chm").c_str()), FILE_ATTRIBUTE_NORMAL);

  EXPECT_EQ(pavlinLog(), (std::vector<std::string>{"CheckPrinterInstalled", "UpgradePrinter"}));
  EXPECT_FALSE(std::filesystem::exists(log_ + "/quenby.log"));  // the scanner library is never called
  // Exactly two calls: a null device id locates the root of the device tree, and the second call
  // has it enumerated again.
  const std::vector<palCmCall> cm = palCmCalls();
  ASSERT_EQ(cm.size(), 2u);
  EXPECT_EQ(cm[0].name, "CM_Locate_DevNode_ExA");
  EXPECT_EQ(cm[0].deviceId, "(null)");
  EXPECT_EQ(cm[0].flags, CM_LOCATE_DEVNODE_NORMAL);
  EXPECT_TRUE(cm[0].localMachine);
  EXPECT_EQ(cm[1].name, "CM_Reenumerate_DevNode_Ex");
  EXPECT_EQ(cm[1].flags, 0u);
  EXPECT_EQ(palSpoolerLastAccess(), PRINTER_ACCESS_USE);

  // Below the test root the block holds Windows separators, so the expected paths are spelled with
  // backslashes, unlike drvsrc_.
  const std::string src = windows_ + "\\SysWow64\\DRVSRC";
  // The name, USB id and INF keys occur in both the printer and the scanner section. A map holds
  // one value for each key, so the scanner's carry a prefix.
  writeFile(root_.file("expected.json"),
            json({{"printer_source", src}, {"INI_DEPFILE", "a.dll,b.ini"}, {"INI_DRIVERNAME", "Halvane P1 XPS"},
                  {"INI_PRINTNAME", "Halvane P1 Printer"}, {"INI_LPTSTRING", "LPT1:"},
                  {"INI_USBID", "USBPRINT\\HalvaneP1"}, {"INI_DRIVERINF", "hp1.inf"}, {"INI_PROCESSOR", "winprint"},
                  {"INI_PROCESSORFILE", "proc.dll"}, {"INI_DATAFILE", "hp1.gpd"}, {"INI_DRIVERFILE", "drv.dll"},
                  {"INI_CONFIGFILE", "ui.dll"}, {"INI_HELPFILE", "help.chm"}, {"INI_DEFAULTDATATYPE", "RAW"},
                  {"INI_MONITOR", "Halvane Monitor"}, {"INI_MONITORFILE", "mon.dll"},
                  {"INI_STATUSMONITORFILE", "stat.exe"}, {"scanner_source", src},
                  {"twain_path", windows_ + "\\TWAIN_32\\Caldrin"}, {"INI_TWAINFILE", "Caldrin.ds"},
                  {"INI_WIAFILE", "wia.dll"}, {"scanner_INI_DRIVERNAME", "Halvane Scan"},
                  {"scanner_INI_USBID", "USB\\VID_1"}, {"scanner_INI_DRIVERINF", "ht1.inf"}, {"model", "Halvane P1"},
                  {"driver_source", src}, {"drvinfo_path", pkg_ + "\\DRVINFO.INI"},
                  {"pavlin_path", pkg_ + "\\Pavlin.DLL"}, {"quenby_path", pkg_ + "\\Quenby.DLL"}}));
  // Starting at -1 means that a script which never ran cannot pass for a success.
  int status = -1;
  const std::string out = tsupport::run("/usr/bin/python3 " + tsupport::quote(script("block_check.py")) + " " +
                                            tsupport::quote(log_ + "/pavlin.log.block") + " " +
                                            tsupport::quote(root_.file("expected.json")) + " 2>&1",
                                        &status);
  EXPECT_EQ(status, 0) << out;
}

TEST_F(InstallerTest, ADriverNotInstalledIsUninstalledInstalledAndCheckedAgain) {
  // The first check finds no driver and the one after InstallPrinter does, which gives the four
  // calls expected below.
  setenv("TOVREL_PAVLIN_INSTALLED", "after-install", 1);
  std::string title, text;
  throughToFinish(1, &title, &text);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(LastInstallResult().outcome, InstallOutcome::kInstalled) << LastInstallResult().reason;
  EXPECT_EQ(pavlinLog(), (std::vector<std::string>{"CheckPrinterInstalled", "UninstallPrinter", "InstallPrinter",
                                                   "CheckPrinterInstalled"}));
  EXPECT_EQ(text, "Halvane Mirrow 8 has been installed on your computer.\r\n\r\nClick Finish to close this wizard.");
  // The second model's block: its own sections, the TWAIN path's default.
  const std::string block = readFile(log_ + "/pavlin.log.block");
  // The reads below go to fixed offsets in the block, so a wrong size has to stop the test before
  // they run past the end.
  ASSERT_EQ(block.size(), 7076u);
  EXPECT_STREQ(block.c_str() + 3684, "Halvane P2");
  EXPECT_STREQ(block.c_str() + 1922, "Halvane P2 Printer");
  // The second model has no INI_TWAINPATH, so the folder name falls back to "Error" instead of
  // staying empty like other missing keys.
  EXPECT_STREQ(block.c_str() + 2756, (windows_ + "\\TWAIN_32\\Error").c_str());
  EXPECT_STREQ(block.c_str() + 1986, "");  // missing keys give empty fields
}

// The worker run straight on this thread against dialog 105: the progress of each path.
TEST_F(InstallerTest, ProgressGoesThroughTheStepsOfEachPath) {
  // Resources are loaded by hand because run() is not used here: the worker is called directly,
  // without wizard or script.
  useSatellite();
  struct Case {
    const char* installed;
    std::vector<int> steps;
  };
  // The two paths differ by one value: installing adds a stop at 85 between 70 and 95, which an
  // upgrade does not have.
  for (const Case& c : {Case{"1", {10, 25, 55, 70, 95, 100}}, Case{"after-install", {10, 25, 55, 70, 85, 95, 100}}}) {
    SCOPED_TRACE(c.installed);
    setenv("TOVREL_PAVLIN_INSTALLED", c.installed, 1);
    unlink((log_ + "/pavlin.log").c_str());
    InstallRecord& r = g_installRecord;
    // The record is global and shared by both rounds. The section readers get nothing but this
    // record, so the model name has to be in it before they run.
    std::memset(r.block.modelName, 0, sizeof r.block.modelName);
    std::strcpy(r.block.modelName, "Halvane P1");
    ASSERT_TRUE(FormPackagePaths(r));
    std::string reason;
    ASSERT_TRUE(ReadPrinterSection(r, &reason) && ReadTwainSection(r, &reason)) << reason;
    // The dialog procedure does nothing; the dialog is there only so that its progress bar can
    // record the positions.
    HWND d = palCreateDialogParamA(ResourceInstance(), 105, nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
    ASSERT_NE(d, nullptr);
    // The worker finds its dialog through the record, so this has to be set before the call.
    r.window = d;
    InstallWorker(&r);
    // The whole list is compared, so a missing, repeated or misplaced position fails as well.
    EXPECT_EQ(view(d, 1015).positions, c.steps);
    EXPECT_EQ(LastInstallResult().outcome, InstallOutcome::kInstalled) << LastInstallResult().reason;
    palDestroyWindow(d);
  }
}

// Runs the waiting dialog alone, with no installation before it.
class QueueWaitTest : public InstallerTest {
 protected:
  void SetUp() override {
    // The base has to go first, as it resets the installer state that the lines below fill in.
    InstallerTest::SetUp();
    useSatellite();
    std::strcpy(g_installRecord.block.printName, "Halvane P1 Printer");
    // The outcome starts as a success, so a test can tell whether the wait left it alone or
    // replaced it with a cancelled or missing queue.
    LastInstallResult().outcome = InstallOutcome::kInstalled;
    palUiSetFrontEnd(palUiScriptFrontEnd());
  }
  // The spooler under test keeps its queues on disk: a folder with the printer's name and a
  // printer.ini inside counts as a queue.
  void makeQueue() {
    std::filesystem::create_directories(spool_ + "/Halvane P1 Printer");
    writeFile(spool_ + "/Halvane P1 Printer/printer.ini", "[Driver]\nName=Halvane P1 XPS\n");
  }
  // Blocks until the dialog ends. Tests judge the wait by LastInstallResult(), not by the value
  // returned.
  INT_PTR wait() {
    return palDialogBoxParamA(ResourceInstance(), 106, nullptr, WaitQueueProc, reinterpret_cast<LPARAM>(&g_installRecord));
  }
};

TEST_F(QueueWaitTest, EndsWhenTheQueueAppears) {
  // With a poll of 50 ms the first few find nothing, so the test covers the waiting as well as the
  // end.
  std::thread later([this] {
    palSleep(300);
    makeQueue();
  });
  wait();
  // The thread uses this fixture, and destroying a std::thread that was not joined ends the
  // process.
  later.join();
  EXPECT_EQ(LastInstallResult().outcome, InstallOutcome::kInstalled);
  EXPECT_EQ(palSpoolerLastAccess(), PRINTER_ACCESS_USE);
  EXPECT_TRUE(palUiWindows().empty());
}

TEST_F(QueueWaitTest, CancelEndsTheWaitWithinAboutASecond) {
  Timing().queuePollMs = 1000;  // the product's poll
  std::chrono::steady_clock::time_point pressed;
  // pump() is called without run() here, so the deadline has to be set by hand.
  deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto shown = std::chrono::steady_clock::now();
  // By 1,500 ms the press falls roughly midway between two polls, not right beside one.
  when([&] { return dialog(106) && std::chrono::steady_clock::now() - shown > std::chrono::milliseconds(1500); },
       [&] {
         pressed = std::chrono::steady_clock::now();
         palUiClick(dialog(106), IDCANCEL);
       });
  pump();
  wait();
  // Measured after wait() returned; the press was recorded while it was blocking.
  const auto took = std::chrono::steady_clock::now() - pressed;
  EXPECT_LT(took, std::chrono::milliseconds(2500));  // one poll of 1,000 ms, with room for a loaded machine
  EXPECT_EQ(LastInstallResult().outcome, InstallOutcome::kQueueCancelled);
}

TEST_F(QueueWaitTest, GivesUpAfterTenMinutes) {
  Timing() = InstallTiming();  // the product's limit, on the virtual clock
  // The waiting is counted on the virtual clock, so ten minutes do not pass in real time.
  palClockSetVirtual(true);
  const uint64_t start = palClockNow();
  wait();
  const uint64_t waited = palClockNow() - start;
  // Ten minutes are 10 * 60 * 1,000 = 600,000 ms; the upper bound leaves room for two polls of
  // 1,000 ms.
  EXPECT_GE(waited, 600000u);
  EXPECT_LT(waited, 602000u);
  EXPECT_EQ(LastInstallResult().outcome, InstallOutcome::kQueueNotFound);
}

TEST_F(InstallerTest, TheFinishPageSaysWhenThePrinterWasNotFound) {
  // Without this setting no queue turns up, so the wait runs into its limit, cut to 200 ms here.
  unsetenv("TOVREL_PAVLIN_QUEUE_DELAY_MS");
  Timing().queueLimitMs = 200;
  std::string title, text;
  throughToFinish(0, &title, &text);
  run();
  EXPECT_EQ(LastInstallResult().outcome, InstallOutcome::kQueueNotFound);
  EXPECT_EQ(text.find("Halvane Mirrow 8 has been installed, but its printer was not found"), 0u) << text;
}

// ---- Failures reported as such ----

struct FailureCase {
  const char* name;
  // Runs after SetUp() and before the wizard starts. It takes the base class because
  // InstallFailureTest is declared further down; the table casts back, which holds since only that
  // fixture calls it.
  std::function<void(InstallerTest&)> arrange;
  const char* reason;  // part of the finish page's text
  // The exact calls logged, in order; empty where the installation has to fail before it uses the
  // library.
  std::vector<std::string> pavlinCalls;
};

// The paths are protected members, and the lambdas of the table stand outside the class, hence
// these accessors.
class InstallFailureTest : public InstallerTest, public ::testing::WithParamInterface<FailureCase> {
 public:
  std::string& pkg() { return pkg_; }
  std::string& windows() { return windows_; }
  std::string& drvsrc() { return drvsrc_; }
  std::string& outside() { return outside_; }
};

TEST_P(InstallFailureTest, TheFinishPageSaysTheInstallationFailed) {
  GetParam().arrange(*this);
  std::string title, text;
  throughToFinish(0, &title, &text);
  run();
  EXPECT_EQ(LastInstallResult().outcome, InstallOutcome::kFailed);
  // Position 0 means that the text begins with this sentence; a text without it gives npos and
  // fails.
  EXPECT_EQ(text.find("Halvane Mirrow 8 could not be installed: "), 0u) << text;
  EXPECT_NE(text.find(GetParam().reason), std::string::npos) << text;
  EXPECT_EQ(pavlinLog(), GetParam().pavlinCalls);
  // Several cases point links at this folder, so a write that followed one would show here.
  EXPECT_EQ(readFile(outside_ + "/secret.txt"), "outside the package");
  EXPECT_TRUE(palCmCalls().empty());  // no device tree work after a failure
}

const FailureCase kFailures[] = {
    {"PavlinMissing", [](InstallerTest& t) { unlink((static_cast<InstallFailureTest&>(t).pkg() + "/Pavlin.DLL").c_str()); },
     "\"Pavlin.DLL\" is missing", {}},
    {"PavlinWithoutEntries",
     [](InstallerTest& t) { copyExecutable(QUENBY_LIBRARY, static_cast<InstallFailureTest&>(t).pkg() + "/Pavlin.DLL"); },
     "has no entry \"CheckPrinterInstalled\"", {}},
    {"PavlinWritableByOthers",
     [](InstallerTest& t) { chmod((static_cast<InstallFailureTest&>(t).pkg() + "/Pavlin.DLL").c_str(), 0777); },
     "is not trusted", {}},
    {"PavlinALink",
     [](InstallerTest& t) {
       auto& f = static_cast<InstallFailureTest&>(t);
       // The target is a proper copy of the library with normal permissions, so the link is the
       // only thing left to refuse.
       copyExecutable(PAVLIN_LIBRARY, f.outside() + "/Pavlin.so");
       // symlink() fails on a name that exists, so the copy made by SetUp() has to go first.
       unlink((f.pkg() + "/Pavlin.DLL").c_str());
       symlink((f.outside() + "/Pavlin.so").c_str(), (f.pkg() + "/Pavlin.DLL").c_str());
     },
     "is not trusted", {}},
    {"DriverStillNotReported", [](InstallerTest&) { setenv("TOVREL_PAVLIN_INSTALLED", "0", 1); },
     "does not report the printer driver installed",
     {"CheckPrinterInstalled", "UninstallPrinter", "InstallPrinter", "CheckPrinterInstalled"}},
    {"DrvsrcALink",
     [](InstallerTest& t) {
       auto& f = static_cast<InstallFailureTest&>(t);
       // SetUp() does not create this folder, so the link can take its name. Following it would
       // drop the whole package into the outside folder.
       symlink(f.outside().c_str(), f.drvsrc().c_str());
     },
     "is a link or no folder", {}},
    {"LinkInDrvsrc",
     [](InstallerTest& t) {
       auto& f = static_cast<InstallFailureTest&>(t);
       std::filesystem::create_directories(f.drvsrc());
       // Here the folder is real and one name in it is a link. Writing drv.dll through it would
       // overwrite the outside file that the test reads back.
       symlink((f.outside() + "/secret.txt").c_str(), (f.drvsrc() + "/drv.dll").c_str());
     },
     "could not be copied into the driver-source folder (the first: \"drv.dll\")", {}},
};

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, InstallFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

TEST_F(InstallerTest, CreatingTheDriverSourceFolderIsTriedTenTimes) {
  // With one level missing above it, creating the folder fails on each try and not just the first.
  std::filesystem::remove_all(windows_ + "/SysWow64");  // its parent is missing: every try fails
  palClockSetVirtual(true);
  Timing().folderRetryMs = 1000;
  useSatellite();
  InstallRecord& r = g_installRecord;
  std::strcpy(r.block.modelName, "Halvane P1");
  ASSERT_TRUE(FormPackagePaths(r));
  std::string reason;
  ASSERT_TRUE(ReadPrinterSection(r, &reason));
  const uint64_t start = palClockNow();
  EXPECT_FALSE(CopyPackage(r, &reason));
  // Ten tries have nine pauses between them: 9 * 1,000 ms = 9,000 ms.
  EXPECT_EQ(palClockNow() - start, 9000u);  // ten tries, a second apart
  EXPECT_NE(reason.find("cannot be created"), std::string::npos);
}

// ---- Refused package descriptions: nothing copied, nothing called, nothing written outside ----

struct RefusalCase {
  // Both line fields go to the top of the first model's sections through drvInfo(), where they
  // override its own keys; an empty string leaves that section as it is.
  const char* name;
  const char* printerLines;
  const char* twainLines;
  const char* reason;
};
class PackageRefusalTest : public InstallerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PackageRefusalTest, TheModelIsRefusedAndNothingIsWritten) {
  const RefusalCase& c = GetParam();
  // Written before the snapshot, so that this change is not taken for one the installer made.
  writeFile(pkg_ + "/DRVINFO.INI", drvInfo("Halvane Mirrow 8", c.printerLines, c.twainLines));
  const std::string snapshot = root_.file("snapshot.json");
  const std::string walk = "/usr/bin/python3 " + tsupport::quote(script("walk_check.py"));
  int status = -1;
  tsupport::run(walk + " snapshot " + tsupport::quote(root_.path()) + " " + tsupport::quote(snapshot), &status);
  ASSERT_EQ(status, 0);
  when([] { return onPage(101); }, [] { palUiClick(sheet(), ID_PSNEXT); });
  when([] { return onPage(102); }, [] { palUiClick(page(), 1007); });
  when([] { return onPage(102) && nextEnabled(); }, [] { palUiClick(sheet(), ID_PSNEXT); });
  when([] { return onPage(103); }, [] { palUiClick(sheet(), ID_PSNEXT); });
  // The refusal leaves the wizard on the same page, so the step also waits until a message box is
  // on record.
  when([] { return onPage(103) && !palUiMessageBoxes().empty(); }, [] {
    // The answer is queued before Cancel is clicked, because cancelling asks for confirmation and
    // the script has to have its reply ready.
    palUiScriptAnswer(IDYES);
    palUiClick(sheet(), IDCANCEL);
  });
  EXPECT_EQ(run(), 0);
  const std::vector<palMessageBoxRecord> boxes = palUiMessageBoxes();
  // More boxes than the refusal may be on record, such as the question on cancelling, but the
  // refusal came first.
  ASSERT_GE(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Halvane Mirrow 8");
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONSTOP);
  EXPECT_NE(boxes[0].text.find("\"Halvane P1\" cannot be used"), std::string::npos) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find(c.reason), std::string::npos) << boxes[0].text;
  EXPECT_EQ(LastInstallResult().outcome, InstallOutcome::kNotRun);
  EXPECT_FALSE(std::filesystem::exists(drvsrc_));
  EXPECT_TRUE(pavlinLog().empty());
  // The snapshot lies inside the tree being compared, so it is passed once more as a path that may
  // differ.
  const std::string out = tsupport::run(walk + " compare " + tsupport::quote(root_.path()) + " " +
                                            tsupport::quote(snapshot) + " " + tsupport::quote(snapshot) + " 2>&1",
                                        &status);
  EXPECT_EQ(status, 0) << out;
}

// Each line ends in \r\n, so the fixture's own keys still start on a line of their own. Folder
// names and file names follow different rules and give different reasons.
const RefusalCase kRefusals[] = {
    {"TwainPathParent", "", "INI_TWAINPATH=..\\..\\System32\r\n", "\"INI_TWAINPATH\" is not one folder name"},
    {"TwainPathDots", "", "INI_TWAINPATH=..\r\n", "\"INI_TWAINPATH\" is not one folder name"},
    {"TwainPathAbsolute", "", "INI_TWAINPATH=/etc\r\n", "\"INI_TWAINPATH\" is not one folder name"},
    {"TwainPathDrive", "", "INI_TWAINPATH=C:\\Windows\r\n", "\"INI_TWAINPATH\" is not one folder name"},
    {"DriverFileWithFolder", "INI_DRIVERFILE=..\\..\\evil.dll\r\n", "", "\"INI_DRIVERFILE\" is not a bare file name"},
    {"DataFileWithSlash", "INI_DATAFILE=sub/hp1.gpd\r\n", "", "\"INI_DATAFILE\" is not a bare file name"},
    {"DependentFileWithFolder", "INI_DEPFILE=a.dll, ..\\b.ini\r\n", "", "\"INI_DEPFILE\" is not a bare file name"},
    {"TwainFileAbsolute", "", "INI_TWAINFILE=/tmp/Caldrin.ds\r\n", "\"INI_TWAINFILE\" is not a bare file name"},
};
INSTANTIATE_TEST_SUITE_P(Cases, PackageRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST_F(InstallerTest, AHostileInstallWritesOnlyIntoItsTargetFolders) {
  std::filesystem::create_directories(drvsrc_);
  // The package has a b.ini too, so copying it meets this link, which leads outside.
  symlink((outside_ + "/secret.txt").c_str(), (drvsrc_ + "/b.ini").c_str());
  // On this file system the backslash is an ordinary character, so this is one file in the
  // package. Read as a separator, the name would lead from DRVSRC up into SysWow64.
  writeFile(pkg_ + "/..\\escape.dll", "a name with a folder part");
  // Opening a pipe to read would block until a writer came, so it has to be recognised by its type
  // and left alone.
  mkfifo((pkg_ + "/pipe").c_str(), 0600);
  const std::string snapshot = root_.file("snapshot.json");
  const std::string walk = "/usr/bin/python3 " + tsupport::quote(script("walk_check.py"));
  int status = -1;
  tsupport::run(walk + " snapshot " + tsupport::quote(root_.path()) + " " + tsupport::quote(snapshot), &status);
  std::string title, text;
  throughToFinish(0, &title, &text);
  run();
  EXPECT_EQ(LastInstallResult().outcome, InstallOutcome::kFailed);
  EXPECT_NE(text.find("(the first: \"b.ini\")"), std::string::npos) << text;
  // The comparison includes the order, which is by name. b.ini is absent because it counts as a
  // failed copy, not a skipped one.
  EXPECT_EQ(LastInstallResult().skipped, (std::vector<std::string>{"..\\escape.dll", "link.dll", "pipe"}));
  EXPECT_EQ(readFile(drvsrc_ + "/drv.dll"), "new drv.dll");  // the others were still copied
  // The driver-source folder and the log folder may change, as may the snapshot itself; anything
  // else that differs under the root fails the test.
  const std::string out = tsupport::run(walk + " compare " + tsupport::quote(root_.path()) + " " +
                                            tsupport::quote(snapshot) + " " + tsupport::quote(drvsrc_) + " " +
                                            tsupport::quote(log_) + " " + tsupport::quote(snapshot) + " 2>&1",
                                        &status);
  EXPECT_EQ(status, 0) << out;
}

TEST_F(InstallerTest, WithoutModelsNextStaysDisabledAndThePageSaysWhy) {
  // The empty string stands for a missing file. The other two have no model list at all, and one
  // with nothing but empty pieces.
  for (const std::string& ini : {std::string(), std::string("[MODELINFO]\r\nMODELTITLE=Halvane Mirrow 8\r\n"),
                                 std::string("[MODELINFO]\r\nMODELLIST=,,\r\n")}) {
    SCOPED_TRACE(ini);
    // Three wizards run within one test, so the resets from SetUp() have to be repeated for each.
    ResetInstallerState();
    palUiReset();
    if (ini.empty()) unlink((pkg_ + "/DRVINFO.INI").c_str());
    else writeFile(pkg_ + "/DRVINFO.INI", ini);
    when([] { return onPage(101); }, [] { palUiClick(sheet(), ID_PSNEXT); });
    when([] { return onPage(102); }, [] { palUiClick(page(), 1007); });
    when([] { return onPage(102) && nextEnabled(); }, [] { palUiClick(sheet(), ID_PSNEXT); });
    when([] { return onPage(103); }, [] {
      EXPECT_FALSE(nextEnabled());
      EXPECT_TRUE(view(page(), 1009).items.empty());
      EXPECT_EQ(view(page(), 1011).text.find("Setup cannot continue: the package description file \"DRVINFO.INI\""), 0u);
      // If this click did get through, the wizard would leave the page although no model can be
      // chosen.
      palUiClick(sheet(), ID_PSNEXT);  // refused: the button is off
      palUiScriptAnswer(IDYES);
      palUiClick(sheet(), IDCANCEL);
    });
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(std::filesystem::exists(drvsrc_));
    // run() loads the satellite again in each round and overwrites the handle, so this round's is
    // released here. Setting it to null keeps TearDown() from freeing the last one twice.
    if (satellite_) palLibraryFree(satellite_, nullptr);
    satellite_ = nullptr;
  }
}

}  // namespace
}  // namespace insttest
