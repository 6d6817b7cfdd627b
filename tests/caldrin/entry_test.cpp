// The entry point against the simulated scanner: identity, open and close, enable and disable, the
// one-application rule, refusals with their boxes, and the condition-code rules.
#include <cstring>

#include "caldrin_fixture.h"

namespace caltest {
namespace {

// Drives the data source's entry point as an application would, with a simulated scanner answering
// over the network, and checks return codes, condition codes, message boxes, notices and the
// commands on the wire. The state number in calContext() ties the tests together: 300 before an
// open, 400 once open, then 500 when enabled with the settings window or 600 without it, and back
// to 400 and 300 through disable and close. Tests that open the source in a loop close it again
// before the next case. Boxes and the scanner log collect until palUiReset or clearLog, so a test
// clears them just before the call it judges.
const std::vector<std::string> kOpenExchange = {"connect", "request 4 1 0 32 231", "cmd 9 1 ", "cmd 13 10 ", "bye"};

TEST_F(CaldrinTest, IdentityAsLoaded) {
  TW_IDENTITY id;
  // The fill pattern makes the zero id and the empty product family mean something: the call has
  // to write them, since untouched bytes would still read 0xcc.
  std::memset(&id, 0xcc, sizeof id);
  ASSERT_EQ(call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  // The unary plus hands EXPECT_EQ a copied value. The macro takes its arguments by reference, and
  // TWAIN structures are packed, so a 32-bit field may not be aligned for one.
  EXPECT_EQ(+id.Id, 0u);
  EXPECT_EQ(id.Version.MajorNum, 1);
  EXPECT_EQ(id.Version.MinorNum, 6);
  EXPECT_EQ(id.Version.Language, TWLG_USA);
  EXPECT_EQ(id.Version.Country, TWCY_USA);
  EXPECT_STREQ(id.Version.Info, "Version 1.00 Dec. 16, 2011");
  EXPECT_EQ(id.ProtocolMajor, 1);
  EXPECT_EQ(id.ProtocolMinor, 9);
  EXPECT_EQ(+id.SupportedGroups, DG_CONTROL | DG_IMAGE);
  EXPECT_STREQ(id.Manufacturer, " ");
  EXPECT_STREQ(id.ProductFamily, "");
  EXPECT_STREQ(id.ProductName, "Halvane Mirrow TWAIN-8");
}

TEST_F(CaldrinTest, OpenWithScannerReadyReadsDuplexFromDeviceState) {
  // The two digits are the first of the ten device state bytes. With "80" its top bit is set and
  // duplexCapable becomes 1; with "00" it stays 0.
  for (const char* state : {"00", "80"}) {
    SCOPED_TRACE(state);
    // Attaching again and building a new simulator makes each pass start from a freshly loaded
    // source and an empty log, so the whole log can be compared both times.
    ASSERT_TRUE(calProcessAttach(kModule));
    sim_ = std::make_unique<ScannerSim>(dir_);
    startScanner(std::string("{\"device_state\": \"") + state + "000000000000000000\"}");
    ASSERT_EQ(openDs(), TWRC_SUCCESS);
    EXPECT_EQ(calContext().state, 400);
    EXPECT_EQ(calContext().duplexCapable, state[0] == '8' ? 1 : 0);
    EXPECT_EQ(+calContext().source.Id, 3u);
    EXPECT_EQ(+calContext().application.Id, 7u);
    EXPECT_TRUE(boxTexts().empty());
    // Opening asks for the status, then the device state, and says goodbye. An open source
    // therefore holds no connection, which the next check confirms.
    EXPECT_EQ(sim_->log(), kOpenExchange);
    EXPECT_FALSE(calLinkIsOpen(calContext().link));
    EXPECT_EQ(closeDs(), TWRC_SUCCESS);
  }
}

struct NotReadyCase {
  const char* name;
  const char* state;  // null: no scanner at the address; "" no address at all
  const char* box;
};

TEST_F(CaldrinTest, NotReadyShowsTheScannerMessageThenOpensOnceReady) {
  const NotReadyCase cases[] = {
      {"no address", "", "Scanner not ready"},
      {"no answer", nullptr, "Scanner not ready"},
      {"busy greeting", R"({"greeting": 1})", "Scanner Busy"},
      {"bad greeting", R"({"greeting": 2})", "Scanner not ready"},
      {"jam", R"({"status": 1})", "Document JAM on machine"},
      {"machine error", R"({"status": 2})", "Machine error"},
      {"busy status", R"({"status": 3})", "Scanner Busy"},
      {"status read fails", R"({"drop": 9})", "Scanner not ready"},
  };
  // Started once only to obtain an address. The "no answer" case later stops the simulator and
  // points the source at that same address, where nobody answers any more.
  ASSERT_TRUE(sim_->start("{}"));
  const uint32_t address = sim_->address();
  for (const NotReadyCase& k : cases) {
    SCOPED_TRACE(k.name);
    palUiReset();
    // The null test has to come first, because the next branch reads the first character of the
    // string.
    if (!k.state) {
      sim_->stop();
      useNetwork(address);
    } else if (!*k.state) {
      useNetwork(0);
    } else {
      if (!sim_->start(k.state)) FAIL();
      useNetwork(sim_->address());
    }
    EXPECT_EQ(openDs(), TWRC_FAILURE);
    EXPECT_EQ(calContext().state, 300);
    // A failed open speaks through its box only: the return code is TWRC_FAILURE while the
    // condition code still reads success.
    EXPECT_EQ(condition(), TWCC_SUCCESS);
    // ASSERT rather than EXPECT, because the lines below index the first box and need it to exist.
    ASSERT_EQ(boxTexts(), std::vector<std::string>{k.box});
    EXPECT_EQ(palUiMessageBoxes()[0].caption, "Halvane Mirrow TWAIN-8");
    EXPECT_EQ(palUiMessageBoxes()[0].type, MB_ICONSTOP | MB_OK);
    EXPECT_FALSE(calLinkIsOpen(calContext().link));
    // Once the scanner is ready the same load of the source opens.
    if (!sim_->start("{}")) FAIL();
    useNetwork(sim_->address());
    // Drops the refusal's box, so that the empty list below speaks for the successful open alone.
    palUiReset();
    EXPECT_EQ(openDs(), TWRC_SUCCESS);
    EXPECT_EQ(calContext().state, 400);
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(closeDs(), TWRC_SUCCESS);
  }
}

TEST_F(CaldrinTest, EnableWithoutInterfaceSendsXferReadyBeforeReturning) {
  startScanner();
  ASSERT_EQ(openDs(), TWRC_SUCCESS);
  ASSERT_EQ(enable(false), TWRC_SUCCESS);
  EXPECT_EQ(calContext().state, 600);
  // Read straight after enable returns, with nothing run in between, so the notice must have been
  // sent from inside the call.
  const std::vector<Notice> n = notices();
  ASSERT_EQ(n.size(), 1u);
  // The notice travels from the source (id 3) to the application (id 7), the ids that the open
  // stored in the context.
  EXPECT_EQ(n[0].origin, 3u);
  EXPECT_EQ(n[0].dest, 7u);
  EXPECT_EQ(n[0].dg, DG_CONTROL);
  EXPECT_EQ(n[0].dat, DAT_NULL);
  EXPECT_EQ(n[0].msg, MSG_XFERREADY);
  EXPECT_EQ(n[0].dataNull, 1u);
  EXPECT_EQ(calContext().owner, kOwner);
  // Disable goes from 600 straight back to 400 although no transfer was started or ended.
  EXPECT_EQ(disable(), TWRC_SUCCESS);
  EXPECT_EQ(calContext().state, 400);
  EXPECT_EQ(closeDs(), TWRC_SUCCESS);
  EXPECT_EQ(calContext().state, 300);
  // Closing also forgets the application: its stored id returns to 0.
  EXPECT_EQ(+calContext().application.Id, 0u);
  EXPECT_TRUE(boxTexts().empty());
}

TEST_F(CaldrinTest, EnableWithInterfaceOpensTheSettingsWindow) {
  startScanner();
  TW_EVENT event{};
  palMSG msg{};
  event.pEvent = &msg;
  // Before any open, an event is simply reported as not belonging to the source; it is not a
  // failure.
  EXPECT_EQ(call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
  ASSERT_EQ(openDs(), TWRC_SUCCESS);
  const uint64_t before = palClockNow();
  ASSERT_EQ(enable(true), TWRC_SUCCESS);
  // Enabling with the interface lets at least 1000 clock units pass before it returns.
  EXPECT_GE(palClockNow() - before, 1000u);
  EXPECT_EQ(calContext().state, 500);
  HWND w = calContext().settingsWindow;
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(palIsWindowVisible(w));
  // Unlike enabling without the interface, showing the window announces no transfer yet.
  EXPECT_TRUE(notices().empty());
  // Ownership of an event is decided by its window handle: the settings window gives TWRC_DSEVENT,
  // the unrelated handle 0x99 below does not.
  msg.hwnd = w;
  // A value other than MSG_NULL, so the check below proves that the call wrote the field.
  event.TWMessage = 0x55;
  EXPECT_EQ(call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
  EXPECT_EQ(event.TWMessage, MSG_NULL);
  msg.hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x99));
  EXPECT_EQ(call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
  // CAP_INDICATORS follows the window.
  EXPECT_EQ(disable(), TWRC_SUCCESS);
  // Uses the handle saved earlier, because disable sets the one in the context to null. Both are
  // checked: the window is gone and the context no longer points to it.
  EXPECT_FALSE(palIsWindow(w));
  EXPECT_EQ(calContext().settingsWindow, nullptr);
  EXPECT_EQ(closeDs(), TWRC_SUCCESS);
}

TEST_F(CaldrinTest, SecondApplicationIsNotServed) {
  startScanner();
  ASSERT_EQ(openDs(), TWRC_SUCCESS);
  TW_IDENTITY other{};
  // The source was opened by application 7. Any request from id 8 gets TWRC_NOTDSEVENT, not
  // TWRC_FAILURE, and the state of 400 checked at the end shows that its close and enable had no
  // effect.
  other.Id = 8;
  TW_IDENTITY id{};
  TW_STATUS s{};
  TW_EVENT e{};
  TW_USERINTERFACE ui{0, 0, nullptr};
  EXPECT_EQ(calDsEntry(&other, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_NOTDSEVENT);
  EXPECT_EQ(calDsEntry(&other, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_NOTDSEVENT);
  EXPECT_EQ(calDsEntry(&other, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_NOTDSEVENT);
  EXPECT_EQ(calDsEntry(&other, DG_CONTROL, DAT_STATUS, MSG_GET, &s), TWRC_NOTDSEVENT);
  EXPECT_EQ(calDsEntry(&other, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &e), TWRC_NOTDSEVENT);
  EXPECT_EQ(calDsEntry(&other, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &s), TWRC_NOTDSEVENT);
  EXPECT_EQ(calContext().state, 400);
  EXPECT_EQ(closeDs(), TWRC_SUCCESS);
}

TEST_F(CaldrinTest, OpenTwiceFailsSilentlyAndCloseAllowsAnotherOpen) {
  startScanner();
  ASSERT_EQ(openDs(), TWRC_SUCCESS);
  TW_UINT16 bad = 0;
  EXPECT_EQ(call(DG_CONTROL, 0x7777, MSG_GET, &bad), TWRC_FAILURE);  // leaves TWCC_BADPROTOCOL
  // Emptied here so that the empty log below proves the second open never contacted the scanner.
  sim_->clearLog();
  EXPECT_EQ(openDs(), TWRC_FAILURE);
  // The second open leaves the earlier code standing. Had it recorded a sequence error of its own,
  // TWCC_BADPROTOCOL would be gone.
  EXPECT_EQ(condition(), TWCC_BADPROTOCOL);
  EXPECT_TRUE(boxTexts().empty());
  EXPECT_TRUE(sim_->log().empty());
  EXPECT_EQ(calContext().state, 400);
  EXPECT_EQ(closeDs(), TWRC_SUCCESS);
  EXPECT_EQ(openDs(), TWRC_SUCCESS);
  EXPECT_EQ(calContext().state, 400);
  EXPECT_EQ(closeDs(), TWRC_SUCCESS);
}

struct Refusal {
  const char* name;
  // The value 600 is used as well: the source is then opened and also enabled without its
  // interface before the refused call.
  int state;  // 300: nothing opened; 400: opened
  TW_UINT32 dg;
  TW_UINT16 dat, msg;
  TW_UINT16 condition;
  const char* box;  // null: no box
  const char* then = nullptr;  // a second box
};

TEST_F(CaldrinTest, RefusedOperationsReportCodeAndBox) {
  // The expected box is the row's text followed by one of these two, chosen by the condition code.
  // Closing in 300 gives "General failure in response to MSG_CLOSEDS.  DG DAT MSG is out of
  // expected sequence."
  const std::string seq = "DG DAT MSG is out of expected sequence.";
  const std::string proto = "Bad protocol error.";
  const Refusal cases[] = {
      {"close in 300", 300, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, TWCC_SEQERROR, "General failure in response to MSG_CLOSEDS.  "},
      {"enable in 300", 300, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, TWCC_SEQERROR, "General failure in response to MSG_ENABLEDS.  "},
      {"disable in 300", 300, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, TWCC_SEQERROR, "General failure in response to MSG_DISABLEDS.  "},
      // The refused query still asks the scanner once more, and there is none before an open.
      {"pending in 300", 300, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, TWCC_SEQERROR, "General failure in response to DAT_PENDINGXFER.  ",
       "Scanner not ready"},
      {"identity bad message", 400, DG_CONTROL, DAT_IDENTITY, MSG_SET, TWCC_BADPROTOCOL, "General failure in response to DAT_IDENTITY.  "},
      {"interface bad message", 400, DG_CONTROL, DAT_USERINTERFACE, MSG_GET, TWCC_BADPROTOCOL, "General failure in response to DAT_USERINTERFACE.  "},
      {"status bad message", 400, DG_CONTROL, DAT_STATUS, MSG_SET, TWCC_BADPROTOCOL, "General failure in response to DAT_STATUS.  "},
      {"pending bad message", 400, DG_CONTROL, DAT_PENDINGXFERS, MSG_SET, TWCC_BADPROTOCOL, "General failure in response to DAT_PENDINGXFER.  "},
      {"layout bad message", 400, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETFIRST, TWCC_BADPROTOCOL, "General failure in response to DAT_IMAGEINFO.  "},
      {"enable in 400 twice", 600, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, TWCC_SEQERROR, "General failure in response to MSG_ENABLEDS.  "},
      {"unknown control type", 400, DG_CONTROL, 0x0077, MSG_GET, TWCC_BADPROTOCOL, nullptr},
      {"unknown image type", 400, DG_IMAGE, 0x0177, MSG_GET, TWCC_BADPROTOCOL, nullptr},
      {"unknown group", 400, DG_AUDIO, DAT_IDENTITY, MSG_GET, TWCC_BADPROTOCOL, nullptr},
      {"capability bad message", 400, DG_CONTROL, DAT_CAPABILITY, MSG_GETNEXT, TWCC_BADPROTOCOL, nullptr},
  };
  startScanner();
  for (const Refusal& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.state >= 400) {
      ASSERT_EQ(openDs(), TWRC_SUCCESS);
      if (k.state == 600) {
        ASSERT_EQ(enable(false), TWRC_SUCCESS);
      }
    }
    // Comes after the open and enable, so that only boxes of the refused call are compared.
    palUiReset();
    TW_USERINTERFACE ui{0, 0, kOwner};
    TW_CAPABILITY cap{ICAP_BRIGHTNESS, 0, nullptr};
    TW_IMAGELAYOUT layout{};
    TW_PENDINGXFERS pending{};
    TW_STATUS st{};
    TW_IDENTITY id = calContext().source;
    // Each data type gets a structure of its own kind; the unknown types fall through to the
    // identity. The casts give all branches the one type that the conditional operator needs.
    void* data = k.dat == DAT_USERINTERFACE ? static_cast<void*>(&ui)
                 : k.dat == DAT_CAPABILITY  ? static_cast<void*>(&cap)
                 : k.dat == DAT_IMAGELAYOUT ? static_cast<void*>(&layout)
                 : k.dat == DAT_PENDINGXFERS ? static_cast<void*>(&pending)
                 : k.dat == DAT_STATUS      ? static_cast<void*>(&st)
                                            : static_cast<void*>(&id);
    const int stateBefore = calContext().state;
    EXPECT_EQ(call(k.dg, k.dat, k.msg, data), TWRC_FAILURE);
    EXPECT_EQ(condition(), k.condition);
    // A refusal must not move the source: a second enable, for instance, leaves it at 600.
    EXPECT_EQ(calContext().state, stateBefore);
    if (k.box) {
      const std::string extra = k.condition == TWCC_SEQERROR ? seq : proto;
      std::vector<std::string> want = {std::string(k.box) + extra};
      if (k.then) want.push_back(k.then);
      ASSERT_EQ(boxTexts(), want);
      EXPECT_EQ(palUiMessageBoxes()[0].owner, calContext().owner);
      EXPECT_EQ(palUiMessageBoxes()[0].type, MB_OK);
    } else {
      EXPECT_TRUE(boxTexts().empty());
    }
    if (calContext().state >= 400) {
      // The row that reached 600 is closed without a disable first, and close still succeeds. Rows
      // that stayed at 300 have nothing to close.
      ASSERT_EQ(closeDs(), TWRC_SUCCESS);
    }
  }
}

TEST_F(CaldrinTest, ConditionCodeRules) {
  startScanner();
  ASSERT_EQ(openDs(), TWRC_SUCCESS);
  // An unknown capability number, used to plant TWCC_BADCAP as the code that the following calls
  // keep or clear.
  TW_CAPABILITY cap{0x7777, 0, nullptr};
  ASSERT_EQ(call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);
  // DAT_STATUS read twice gives the same code: reading does not clear it.
  EXPECT_EQ(condition(), TWCC_BADCAP);
  EXPECT_EQ(condition(), TWCC_BADCAP);
  // A DG_CONTROL call keeps the code, whatever it does.
  TW_IDENTITY id{};
  ASSERT_EQ(call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_EQ(condition(), TWCC_BADCAP);
  // A DG_IMAGE call clears it.
  TW_IMAGELAYOUT layout{};
  ASSERT_EQ(call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
  EXPECT_EQ(condition(), TWCC_SUCCESS);
  // ... except a DAT_STATUS of another group, which is refused and leaves nothing cleared.
  ASSERT_EQ(call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);
  TW_STATUS st{};
  EXPECT_EQ(call(DG_IMAGE, DAT_STATUS, MSG_GET, &st), TWRC_FAILURE);
  // The refusal overwrites the TWCC_BADCAP set just before with its own code.
  EXPECT_EQ(condition(), TWCC_BADPROTOCOL);
  EXPECT_EQ(closeDs(), TWRC_SUCCESS);
}

TEST_F(CaldrinTest, UnknownConditionsAppendTheUnknownText) {
  const struct {
    TW_UINT16 condition;
    const char* tail;
  } cases[] = {
      {0, ""},
      {1, "Unknow error."},
      {2, "Low Memory Condition encountered, free up some memory and try again."},
      {3, "Unknown Error value in condition code."},
      {7, "Disk access (or write) error."},
      {8, "Unknown Error value in condition code."},
      {11, "DG DAT MSG is out of expected sequence."},
      {12, "Unknown Error value in condition code."},
  };
  for (const auto& k : cases) {
    palUiReset();
    // Message number 166 selects the MSG_CLOSEDS text and the condition selects what follows it.
    // Condition 0 adds nothing, so the box ends in the two spaces; 3, 8 and 12 share the fallback
    // text.
    calShowTwainFailure(166, k.condition);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{std::string("General failure in response to MSG_CLOSEDS.  ") + k.tail})
        << k.condition;
  }
  palUiReset();
  // An unknown message number shows no box even with a known condition, whereas calShowScanMessage
  // below shows the bare number.
  calShowTwainFailure(999, 1);
  EXPECT_TRUE(boxTexts().empty());
  calShowScanMessage(kOwner, 999);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Error Code = 999"});
}

TEST_F(CaldrinTest, PendingTransfersAfterAFlatbedScanCountNone) {
  startScanner(R"({"device_state": "80010000000000000000"})");
  ASSERT_EQ(openDs(), TWRC_SUCCESS);
  sim_->clearLog();
  TW_PENDINGXFERS p{9, 0};
  for (TW_UINT16 msg : {MSG_GET, MSG_ENDXFER, MSG_RESET}) {
    // Preset to 9 on each pass, so that a count of 0 must come from the call.
    p.Count = 9;
    EXPECT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, msg, &p), TWRC_SUCCESS);
    EXPECT_EQ(p.Count, 0);
  }
  // The device state has not changed. Only this mark, that the last page came from the feeder,
  // turns the count from 0 into 1.
  calContext().image.fedFromFeeder = 1;
  EXPECT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
  EXPECT_EQ(p.Count, 1);
  EXPECT_EQ(calContext().state, 400);
  // MSG_GET asks twice; the others once.
  size_t asks = 0;
  // Each match adds 1. The total of 5 is two for MSG_GET and one each for the first MSG_ENDXFER,
  // MSG_RESET and the second MSG_ENDXFER.
  for (auto& l : sim_->log()) asks += l == "cmd 13 10 ";
  EXPECT_EQ(asks, 5u);
  // The reply to command 13, the device state, now comes back short, so the pending count cannot
  // be worked out and the call fails with a box.
  sim_->setState(R"({"device_state": "80010000000000000000", "short_reply": 13})");
  palUiReset();
  EXPECT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_FAILURE);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Machine error"});
  EXPECT_EQ(closeDs(), TWRC_SUCCESS);
}

TEST_F(CaldrinTest, SharedLibraryAnswersItsIdentity) {
  // Loads the built library itself instead of the code linked into the test. RTLD_NOW resolves its
  // symbols at once, so an unresolved function fails here and dlerror names it.
  void* lib = dlopen(CALDRIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto entry = reinterpret_cast<DSENTRYPROC>(dlsym(lib, "DS_Entry"));
  ASSERT_NE(entry, nullptr);
  for (const char* name : {"Setting", "WaitMess", "AboutDlg"}) EXPECT_NE(dlsym(lib, name), nullptr) << name;
  TW_IDENTITY id{};
  EXPECT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "Halvane Mirrow TWAIN-8");
  EXPECT_STREQ(id.Version.Info, "Version 1.00 Dec. 16, 2011");
  // Must stay last: entry points into the library and is invalid once it is unloaded.
  dlclose(lib);
}

}  // namespace
}  // namespace caltest
