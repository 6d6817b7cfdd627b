// The settings window worked by the scripted front end: lists, track bar, brightness edit, Help and
// About, Scan against the simulator, push scan with the scanner's Start key, and the I/O type dialog.
#include <cstring>

#include "caldrin_fixture.h"
#include "platform/pal_profile.h"

namespace caltest {
namespace {

// The settings window is opened against the simulated scanner and worked as a user would: controls
// are selected, typed into, scrolled or clicked, and pump then lets the source handle what that
// caused. Results are read from the context's settings and state, the controls, the message boxes,
// the notices to the application, the INI file and the simulator's log of commands. Opening the
// window clears these records, so a test sees just its own effects. Dialogs that hold the caller
// until they close need their scripted actions queued before the click that opens them.
class WindowTest : public CaldrinTest {
 protected:
  // Opens the source against the simulator and enables it with its window.
  void openWindow(const std::string& state = "{}", bool nolvik = true) {
    // The companion's template has the controls 702, 704 and 714, which the source's own lacks, so
    // tests that use them need it in place before the source is enabled with its window.
    if (nolvik) installNolvik();
    startScanner(state);
    ASSERT_EQ(openDs(), TWRC_SUCCESS);
    ASSERT_EQ(enable(true), TWRC_SUCCESS);
    ASSERT_NE(settingsWindow(), nullptr);
    // 500 is the state with the window up and no image ready; a successful Scan moves it to 600.
    ASSERT_EQ(calContext().state, 500);
    palUiClearRecords();
    recorded_(nullptr, 0, 1);
    sim_->log();  // the open's session has ended
    sim_->clearLog();
  }
  // A missing control is reported as a failure and gives an empty view. Tests that expect a
  // control to be absent therefore call palUiControl themselves.
  palControlView control(int id) {
    palControlView v{};
    EXPECT_TRUE(palUiControl(settingsWindow(), id, &v)) << id;
    return v;
  }
  std::string edit() { return control(706).text; }
  int bar() { return control(705).selection; }
  std::vector<uint32_t> noticeMessages() {
    std::vector<uint32_t> out;
    for (const Notice& n : notices()) out.push_back(n.msg);
    return out;
  }
  // "(none)" stands for a key that is not in the file, which keeps it apart from a stored 0 or an
  // empty value.
  std::string iniValue(const char* key) {
    char v[64];
    GetPrivateProfileStringA(kCalProduct, key, "(none)", v, sizeof v, settingsFile().c_str());
    return v;
  }
};

TEST_F(WindowTest, WindowShowsTheSettingsAndHidesDuplexForAOneSidedScanner) {
  // The first round is a two-sided scanner with the companion installed, the second a one-sided
  // scanner without it. The case of a one-sided scanner with the companion follows after the loop.
  for (const char* state : {"80", "00"}) {
    SCOPED_TRACE(state);
    ASSERT_TRUE(calProcessAttach(kModule));
    sim_ = std::make_unique<ScannerSim>(dir_);
    if (state[0] == '8') installNolvik();
    else unlink((dir_ + "/settings/TWAIN_32/Caldrin/Nolvik.DLL").c_str());
    startScanner(std::string("{\"device_state\": \"") + state + "000000000000000000\"}");
    // The lines are added to what the file already holds, so the link settings in it stay, and
    // they must be there before openDs, which reads the file.
    writeFile(settingsFile(), readFile(settingsFile()) + "Paper Size=14\nResolution=2\nBrightness=-3\n");
    ASSERT_EQ(openDs(), TWRC_SUCCESS);
    ASSERT_EQ(enable(true), TWRC_SUCCESS);
    const HWND w = settingsWindow();
    EXPECT_EQ(palGetWindowText(w), "Halvane Mirrow TWAIN-8");
    palControlView paper = control(701);
    // The 22 rows are the indexes 0 to 21 that the settings accept, so a stored index can be used
    // directly as the selection.
    ASSERT_EQ(paper.items.size(), 22u);
    EXPECT_EQ(paper.items[14], "8KL");
    EXPECT_EQ(paper.items[21], "FLS 8 * 13 in");
    EXPECT_EQ(paper.selection, 14);
    EXPECT_EQ(control(703).items, (std::vector<std::string>{"150dpi x 150dpi", "300dpi x 300dpi", "600dpi x 600dpi"}));
    EXPECT_EQ(control(703).selection, 2);
    EXPECT_EQ(control(721).items, (std::vector<std::string>{"Text", "Photo"}));
    EXPECT_EQ(edit(), "-3");
    EXPECT_EQ(bar(), -3);
    // The bar spans the same -4 to 4 that the brightness setting and the edit allow.
    EXPECT_EQ(control(705).rangeMin, -4);
    EXPECT_EQ(control(705).rangeMax, 4);
    EXPECT_EQ(control(712).text, "&Scan");
    EXPECT_EQ(control(727).text, "&Brightness");
    palControlView v{};
    if (state[0] == '8') {
      // The companion's fuller window, on a two-sided scanner: everything shown.
      EXPECT_EQ(control(702).items, (std::vector<std::string>{"Pull Scan", "Push Scan"}));
      for (int id : {704, 720, 723}) EXPECT_TRUE(control(id).visible) << id;
      EXPECT_EQ(control(704).items, (std::vector<std::string>{"OFF", "ON"}));
    } else {
      // The own template has no duplex, push-scan or I/O type controls at all.
      for (int id : {702, 704, 714, 720, 723, 726}) EXPECT_FALSE(palUiControl(w, id, &v)) << id;
    }
    EXPECT_EQ(disable(), TWRC_SUCCESS);
    EXPECT_EQ(closeDs(), TWRC_SUCCESS);
  }
  // Both kinds of window hide the duplex controls for a one-sided scanner.
  ASSERT_TRUE(calProcessAttach(kModule));
  openWindow(R"({"device_state": "00000000000000000000"})");
  // Here the duplex controls exist but are hidden, unlike in the own template, where they are
  // missing; push scan stays available on a one-sided scanner.
  for (int id : {704, 720, 723}) EXPECT_FALSE(control(id).visible) << id;
  EXPECT_TRUE(control(702).visible);
}

TEST_F(WindowTest, ListSelectionsAreStoredInTheirFields) {
  openWindow();
  const HWND w = settingsWindow();
  // Each index differs from the field's default, so a selection that is ignored can't pass by
  // chance. The member pointer names the one field that the control has to change.
  const struct {
    int id, index;
    int32_t ScanSettings::* field;
  } cases[] = {{701, 17, &ScanSettings::paperIndex},   {721, 1, &ScanSettings::scanMode},
               {703, 0, &ScanSettings::resolutionIndex}, {702, 1, &ScanSettings::pushScan},
               {704, 1, &ScanSettings::duplex}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    EXPECT_TRUE(palUiSelect(w, k.id, k.index));
    pump();
    EXPECT_EQ(calContext().settings.*k.field, k.index);
  }
  // The list has 22 items, so 21 is the last index that can be selected.
  EXPECT_FALSE(palUiSelect(w, 701, 22));  // no such item
}

TEST_F(WindowTest, TrackBarCodesAreClamped) {
  openWindow();
  const HWND w = settingsWindow();
  // A line step is 1 and a page step 2, and the result is held within -4 to 4: 3 + 2 = 5 becomes
  // 4, and -3 - 2 = -5 becomes -4. The two thumb codes take the position given with them;
  // TB_ENDTRACK and TB_TOP leave the value at 2.
  const struct {
    int start, code, position, want;
  } cases[] = {
      {3, TB_PAGEDOWN, 0, 4},  {0, TB_PAGEDOWN, 0, 2},     {-3, TB_PAGEUP, 0, -4},  {-4, TB_LINEUP, 0, -4},
      {4, TB_LINEDOWN, 0, 4},  {0, TB_LINEDOWN, 0, 1},     {0, TB_THUMBTRACK, -2, -2}, {1, TB_THUMBPOSITION, 3, 3},
      {2, TB_ENDTRACK, 0, 2},  {2, TB_TOP, 0, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.start) + " code " + std::to_string(k.code));
    // The setting, the bar and the edit each hold the brightness, so all three are put at the
    // start value; otherwise a case would begin from the previous one's result.
    calContext().settings.brightness = k.start;
    palSendDlgItemMessageA(w, 705, TBM_SETPOS, TRUE, k.start);
    palSetDlgItemTextA(w, 706, std::to_string(k.start).c_str());
    ASSERT_TRUE(palUiScroll(w, 705, k.code, k.position));
    pump();
    EXPECT_EQ(calContext().settings.brightness, k.want);
    EXPECT_EQ(edit(), std::to_string(k.want));
    if (k.code != TB_TOP && k.code != TB_ENDTRACK) {
      EXPECT_EQ(bar(), k.want);
    }
  }
}

TEST_F(WindowTest, BrightnessEditCases) {
  openWindow();
  const HWND w = settingsWindow();
  const std::string box = "Invalid value : must be within -4 to 4 !";
  // Text that may still become a number, "" or "-", is left alone without a box and the setting
  // stays 1. A finished number out of range, such as "12" or "-5", brings the box and puts "1"
  // back. Characters that can't belong to a number are dropped with what follows: "2a" becomes 2
  // and "x" leaves nothing.
  const struct {
    const char* typed;
    int32_t brightness;  // after
    const char* shown;   // the edit's text after
    bool boxShown;
  } cases[] = {
      {"3", 3, "3", false},   {"-4", -4, "-4", false}, {"-5", 1, "1", true},  {"5", 1, "1", true},
      {"12", 1, "1", true},   {"", 1, "", false},      {"-", 1, "-", false},  {"2a", 2, "2", false},
      {"x", 1, "", false},    {"-1x", -1, "-1", false}, {"123", 1, "1", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.typed);
    // The setting, the edit and the accepted text all go back to 1. The case "-4" is accepted just
    // before "-5", which has to return to 1 and not to -4.
    calContext().settings.brightness = 1;
    palSetDlgItemTextA(w, 706, "1");
    std::snprintf(calContext().acceptedBrightness, sizeof calContext().acceptedBrightness, "1");
    // Cleared after the edit is set, so that nothing the preparation itself causes is counted as
    // the case's box.
    palUiClearRecords();
    ASSERT_TRUE(palUiType(w, 706, k.typed));
    pump();
    EXPECT_EQ(calContext().settings.brightness, k.brightness);
    EXPECT_EQ(edit(), k.shown);
    EXPECT_EQ(boxTexts(), k.boxShown ? std::vector<std::string>{box} : std::vector<std::string>{});
    if (k.boxShown) {
      EXPECT_EQ(palUiMessageBoxes()[0].caption, "Halvane Mirrow TWAIN-8");
      EXPECT_EQ(bar(), 1);
    }
  }
  // Scan refuses an empty value before anything reaches the scanner's parameters.
  palUiClearRecords();
  // An empty edit is tolerated while typing, so it falls to Scan to refuse it: the box appears,
  // the state stays 500 and the edit gets its last accepted "1" back.
  ASSERT_TRUE(palUiType(w, 706, ""));
  pump();
  ASSERT_TRUE(palUiClick(w, 712));
  pump();
  EXPECT_EQ(boxTexts(), std::vector<std::string>{box});
  EXPECT_EQ(calContext().state, 500);
  EXPECT_EQ(edit(), "1");
}

TEST_F(WindowTest, HelpAndAboutAreRecorded) {
  openWindow();
  const HWND w = settingsWindow();
  ASSERT_TRUE(palUiClick(w, 710));
  pump();
  const auto help = palUiHelpCalls();
  ASSERT_EQ(help.size(), 1u);
  EXPECT_EQ(help[0].file, dir_ + "/settings/TWAIN_32/Caldrin/Nolvik.CHM");
  EXPECT_EQ(help[0].command, HH_DISPLAY_TOPIC);
  EXPECT_EQ(help[0].owner, w);
  std::vector<std::string> about;
  // Queued before the click because the About box keeps control until it is closed. The action
  // runs while the box is the active window, collects its texts and then presses OK to let the
  // click finish.
  palUiScriptAction([&] {
    const HWND a = palGetActiveWindow();
    about.push_back(palGetWindowText(a));
    char text[128];
    for (int id : {732, 736, 733, 734, 1}) {
      palGetDlgItemTextA(a, id, text, sizeof text);
      about.push_back(text);
    }
    about.push_back(palIsWindowEnabled(w) ? "owner enabled" : "owner disabled");
    palUiClick(a, IDOK);
  });
  ASSERT_TRUE(palUiClick(w, 711));
  pump();
  // The caption, five controls and the owner's state make seven entries. The texts of 733 and 734
  // are only required not to be empty.
  ASSERT_EQ(about.size(), 7u);
  EXPECT_EQ(about[0], "About");
  EXPECT_EQ(about[1], "Halvane Mirrow TWAIN-8");
  EXPECT_EQ(about[2], "Version 1.10");
  EXPECT_FALSE(about[3].empty());
  EXPECT_FALSE(about[4].empty());
  EXPECT_EQ(about[5], "&OK");
  EXPECT_EQ(about[6], "owner disabled");
  // The owner is disabled while the box is up and has to be usable again afterwards, with no
  // window left but the settings window.
  EXPECT_TRUE(palIsWindowEnabled(w));
  EXPECT_EQ(palUiWindows().size(), 1u);
}

TEST_F(WindowTest, ScanSavesTheScanGroupAndSendsXferReady) {
  openWindow();
  const HWND w = settingsWindow();
  palUiSelect(w, 701, 2);
  palUiSelect(w, 703, 2);
  palUiType(w, 706, "-2");
  pump();
  ASSERT_TRUE(palUiClick(w, 712));
  pump();
  EXPECT_EQ(noticeMessages(), std::vector<uint32_t>{MSG_XFERREADY});
  EXPECT_EQ(calContext().state, 600);
  // Resolution index 2 stands for 600 dpi, and the image's description already has it before the
  // application asks for a transfer.
  EXPECT_EQ(calContext().image.xResolution, 600);
  EXPECT_EQ(calContext().image.bitsPerPixel, 1);
  EXPECT_EQ(calContext().image.pixelKind, 600);
  EXPECT_TRUE(boxTexts().empty());
  EXPECT_EQ(iniValue("Paper Size"), "2");
  EXPECT_EQ(iniValue("Resolution"), "2");
  EXPECT_EQ(iniValue("Brightness"), "-2");
  EXPECT_EQ(iniValue("PullPushScan"), "0");
  EXPECT_EQ(iniValue("IPNum"), "(none)");  // the link group is not written by Scan
  // Scan only checks the scanner in one short session that ends with "bye". No page is fetched
  // here; that waits for the application's transfer call.
  EXPECT_EQ(sim_->log(), (std::vector<std::string>{"connect", "request 4 1 0 32 231", "cmd 9 1 ", "cmd 13 10 ", "bye"}));
  // The window stays: the user can scan again.
  recorded_(nullptr, 0, 1);
  // The state is already 600 from the first click. The recorded notices were emptied just before,
  // so exactly one new MSG_XFERREADY is expected.
  ASSERT_TRUE(palUiClick(w, 712));
  pump();
  EXPECT_EQ(noticeMessages(), std::vector<uint32_t>{MSG_XFERREADY});
}

TEST_F(WindowTest, ScanShowsTheScannerConditions) {
  // Several causes share a message: a jam can come from the status or from the device state, a
  // reply cut short counts as a machine error, and a greeting of 1 as a busy scanner.
  const struct {
    const char* state;
    const char* box;
  } cases[] = {
      {R"({"status": 1})", "Document JAM on machine"},
      {R"({"status": 2})", "Machine error"},
      {R"({"status": 3})", "Scanner Busy"},
      {R"({"device_state": "80020000000000000000"})", "Document JAM on machine"},
      {R"({"short_reply": 13})", "Machine error"},
      {R"({"greeting": 1})", "Scanner Busy"},
  };
  openWindow();
  const HWND w = settingsWindow();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.state);
    sim_->setState(k.state);
    palUiClearRecords();
    palUiClick(w, 712);
    pump();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{k.box});
    EXPECT_EQ(calContext().state, 500);
    EXPECT_TRUE(notices().empty());
    // Each failure has to close the link as well, so the next case starts with a connection of its
    // own.
    EXPECT_FALSE(calLinkIsOpen(calContext().link));
  }
  // Duplex on with an empty feeder.
  sim_->setState("{}");
  palUiClearRecords();
  // The scanner itself reports no trouble here; the choice of duplex is what makes the empty
  // feeder an error.
  palUiSelect(w, 704, 1);
  palUiClick(w, 712);
  pump();
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"ADF (duplex) No Paper"});
}

TEST_F(WindowTest, PushScanPollsUntilTheStartKey) {
  // The simulator reports the Start key at the third question, which matches the three one-second
  // waits below.
  openWindow(R"({"start_after": 3})");
  const HWND w = settingsWindow();
  palUiSelect(w, 702, 1);
  pump();
  ASSERT_TRUE(palUiClick(w, 712));
  pump();
  // Scan with push scan chosen opens a second window and disables the first. The settings are
  // saved at once, but the application hears nothing until the key is pressed.
  ASSERT_EQ(calContext().pushScanActive, 1);
  const HWND push = calContext().pushScanWindow;
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(palGetWindowText(push), "Push Scan");
  char text[64];
  palGetDlgItemTextA(push, 801, text, sizeof text);
  EXPECT_STREQ(text, "Press \"Start\" key to initiate scan");
  EXPECT_FALSE(palIsWindowEnabled(w));
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(iniValue("PullPushScan"), "1");
  // Each second the scanner is asked: two waits without the key, the third with it.
  for (int second = 0; second < 3; ++second) {
    palUiSleep(1000);
    pump();
  }
  EXPECT_EQ(noticeMessages(), std::vector<uint32_t>{MSG_XFERREADY});
  EXPECT_EQ(calContext().state, 600);
  // The window is only hidden and push scan stays active after the key, because the scanner is not
  // released until the source is closed.
  EXPECT_FALSE(palIsWindowVisible(push));
  EXPECT_EQ(calContext().pushScanActive, 1);
  // All polling runs over one connection: command 16 once at the start, then a 9 and a 15 for each
  // of the three seconds. The link is closed before the scan's own check connects again.
  const std::vector<std::string> want = {"connect", "request 4 1 0 32 231", "cmd 9 1 ", "cmd 16 1 02",
                                         "cmd 9 1 ", "cmd 15 1 00", "cmd 9 1 ", "cmd 15 1 00", "cmd 9 1 ",
                                         "cmd 15 1 00", "bye",
                                         // the Start key's scan checks the scanner on a link of its own
                                         "connect", "request 4 1 0 32 231", "cmd 9 1 ", "cmd 13 10 ", "bye"};
  EXPECT_EQ(sim_->log(), want);
  // MSG_CLOSEDS sends the release.
  sim_->log();
  sim_->clearLog();
  EXPECT_EQ(disable(), TWRC_SUCCESS);
  EXPECT_EQ(closeDs(), TWRC_SUCCESS);
  EXPECT_EQ(calContext().pushScanActive, 0);
  // The polling link has ended by now, so the release, command 17, needs a new connection.
  EXPECT_EQ(sim_->log(), (std::vector<std::string>{"connect", "request 4 1 0 32 231", "cmd 17 1 ", "bye"}));
  EXPECT_TRUE(palUiWindows().empty());
}

TEST_F(WindowTest, PushScanWindowCloseReleasesTheScanner) {
  openWindow();
  const HWND w = settingsWindow();
  palUiSelect(w, 702, 1);
  palUiClick(w, 712);
  pump();
  const HWND push = calContext().pushScanWindow;
  ASSERT_NE(push, nullptr);
  // Cleared while the polling link is open, so the log below starts with the release and shows no
  // "connect": command 17 goes out over the link already there.
  sim_->clearLog();
  ASSERT_TRUE(palUiClick(push, IDCANCEL));
  pump();
  EXPECT_EQ(calContext().pushScanActive, 0);
  // Closing by hand destroys the window, whereas after the Start key it is just hidden.
  EXPECT_FALSE(palIsWindow(push));
  EXPECT_TRUE(palIsWindowEnabled(w));
  EXPECT_TRUE(boxTexts().empty());
  EXPECT_EQ(sim_->logThrough("bye"), (std::vector<std::string>{"cmd 9 1 ", "cmd 17 1 ", "bye"}));
  // The timer still fires, finds push scan off and asks nothing.
  sim_->clearLog();
  palUiSleep(1000);
  pump();
  EXPECT_TRUE(sim_->log().empty());
}

TEST_F(WindowTest, JamWhilePollingEndsPushScanWithItsMessage) {
  // Status 1 is the document jam. It turns up only once polling has begun, so the click on Scan
  // still succeeds and push scan becomes active first.
  openWindow(R"({"status_after": [3, 1]})");
  const HWND w = settingsWindow();
  palUiSelect(w, 702, 1);
  palUiClick(w, 712);
  pump();
  ASSERT_EQ(calContext().pushScanActive, 1);
  for (int second = 0; second < 3; ++second) {
    palUiSleep(1000);
    pump();
  }
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Document JAM on machine"});
  EXPECT_EQ(calContext().pushScanActive, 0);
  EXPECT_EQ(calContext().pushScanWindow, nullptr);
  EXPECT_TRUE(palIsWindowEnabled(w));
  EXPECT_FALSE(calLinkIsOpen(calContext().link));
  const std::vector<std::string> log = sim_->log();
  // Guards the index below, which counts back from the end: the last entry is the end of the
  // session and the one before it has to be the release.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2], "cmd 17 1 ");  // released before the link closed
  // No timer is left running.
  sim_->clearLog();
  // Five seconds would cover five polls at the one-second interval, so a timer still asking the
  // scanner would show in the log.
  palUiSleep(5000);
  pump();
  EXPECT_TRUE(sim_->log().empty());
}

TEST_F(WindowTest, IoTypeDialogChoosesTheLinkAndConnects) {
  openWindow();
  const HWND w = settingsWindow();
  const uint32_t scanner = sim_->address();
  std::vector<std::string> seen;
  // Choose USB, then the network with the scanner's address, and Connect.
  palUiScriptAction([&] {
    // The address field starts enabled because the network link is in use. Choosing USB (761) has
    // to disable it, which the next action reads before it goes back to the network (762).
    const HWND d = palGetActiveWindow();
    seen.push_back(palGetWindowText(d));
    palControlView ip{};
    palUiControl(d, 763, &ip);
    seen.push_back(ip.enabled ? "ip enabled" : "ip disabled");
    palUiClick(d, 761);
  });
  palUiScriptAction([&] {
    const HWND d = palGetActiveWindow();
    palControlView ip{};
    palUiControl(d, 763, &ip);
    seen.push_back(ip.enabled ? "ip enabled" : "ip disabled");
    palUiClick(d, 762);
    // The address is first wiped to 0, so the one saved later has to be the one entered by the
    // next action and can't be left over from the loaded settings.
    palUiSetAddress(d, 763, 0);
  });
  palUiScriptAction([&] { palUiSetAddress(palGetActiveWindow(), 763, scanner); });
  // No click on OK is queued, yet afterwards only the settings window is left and the file holds
  // the address: a successful Connect ends the dialog and saves the choice by itself.
  palUiScriptAction([&] { palUiClick(palGetActiveWindow(), 765); });
  ASSERT_TRUE(palUiClick(w, 714));
  pump();
  EXPECT_EQ(seen, (std::vector<std::string>{"I/O Type", "ip enabled", "ip disabled"}));
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Connect OK"});
  EXPECT_EQ(palUiMessageBoxes()[0].type, MB_ICONINFORMATION | MB_OK);
  EXPECT_EQ(calContext().scannerReady, 1);
  EXPECT_EQ(iniValue("UseUSB"), "0");
  EXPECT_EQ(iniValue("AutoIP"), std::to_string(static_cast<int32_t>(scanner)));
  EXPECT_EQ(iniValue("Paper Size"), "(none)");  // OK writes the link group only
  EXPECT_EQ(palUiWindows().size(), 1u);
  EXPECT_GE(palUiCommonControlRegistrations(), 1);

  // Cancel restores the link group as it was.
  palUiScriptAction([&] {
    const HWND d = palGetActiveWindow();
    palUiClick(d, 761);
  });
  palUiScriptAction([&] { palUiClick(palGetActiveWindow(), IDCANCEL); });
  ASSERT_TRUE(palUiClick(w, 714));
  pump();
  EXPECT_EQ(calContext().settings.useUsb, 0);
  EXPECT_EQ(calContext().settings.scannerAddress, scanner);
  // Cancel brings back the link settings but not the ready flag: it was 1 after Connect and is 0
  // now.
  EXPECT_EQ(calContext().scannerReady, 0);

  // OK with a scanner that is not there: "Scanner not ready", and the choice is still saved.
  sim_->stop();
  palUiClearRecords();
  // OK tries the scanner too, which is why the stopped simulator leads to a box here without a
  // click on Connect.
  palUiScriptAction([&] { palUiClick(palGetActiveWindow(), IDOK); });
  ASSERT_TRUE(palUiClick(w, 714));
  pump();
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Scanner not ready"});
  EXPECT_EQ(calContext().scannerReady, 0);
}

TEST_F(WindowTest, CloseAsksTheApplicationToCloseTheSource) {
  openWindow();
  // The Close button and the window's close box do the same thing: each sends MSG_CLOSEDSREQ and
  // leaves the window up, which is why the second can follow the first. The source goes away only
  // when the application disables and closes it.
  ASSERT_TRUE(palUiClick(settingsWindow(), 713));
  pump();
  ASSERT_TRUE(palUiCloseBox(settingsWindow()));
  pump();
  EXPECT_EQ(noticeMessages(), (std::vector<uint32_t>{MSG_CLOSEDSREQ, MSG_CLOSEDSREQ}));
  EXPECT_EQ(disable(), TWRC_SUCCESS);
  EXPECT_EQ(closeDs(), TWRC_SUCCESS);
}

}  // namespace
}  // namespace caltest
