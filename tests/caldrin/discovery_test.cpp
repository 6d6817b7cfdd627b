// Network discovery on the loopback: requests broadcast to 127.255.255.255 reach simulated scanners
// that answer from their own addresses; the search dialog lists them and the I/O type dialog takes the
// chosen one. These tests bind the fixed UDP ports 4568 and 4569, and a broadcast reaches every
// responder on the machine: a CTest resource lock keeps them apart within one run, and a file lock
// across runs (other checkouts testing at the same time). Nothing is sent outside 127.0.0.0/8.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "caldrin_fixture.h"
#include "platform/pal_profile.h"
#include "platform/pal_socket.h"

namespace caltest {
namespace {

constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFFu;  // 127.255.255.255
constexpr uint32_t kOwnAddress = 0x7F000001u;         // 127.0.0.1

std::string dotted(uint32_t a) {
  char t[32];
  calFormatDotted(a, t, sizeof t);
  return t;
}

class DiscoveryTest : public CaldrinTest {
 protected:
  void SetUp() override {
    lock_ = open("/tmp/tovrel-caldrin-discovery.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    ASSERT_GE(lock_, 0);
    ASSERT_EQ(flock(lock_, LOCK_EX), 0);
    CaldrinTest::SetUp();
    palSocketSetBroadcastAddress(kLoopbackBroadcast);
    palSocketSetHostAddress(kOwnAddress, true);
    second_ = std::make_unique<ScannerSim>(dir_ + "/second");
    mkdir((dir_ + "/second").c_str(), 0700);
  }
  void TearDown() override {
    second_.reset();
    palSocketSetHostAddress(0, false);
    palSocketSetBroadcastAddress(0);
    CaldrinTest::TearDown();
    if (lock_ >= 0) close(lock_);  // the responders are gone: the next run may broadcast
  }
  // Inside a modal loop: takes messages (socket notices among them) until `rows` scanners are listed.
  static bool waitForRows(HWND dialog, int rows, int tries = 200) {
    for (int i = 0; i < tries; ++i) {
      palMSG m;
      while (palPeekMessageA(&m, nullptr, TRUE))
        if (!palIsDialogMessageA(dialog, &m)) palDispatchMessageA(&m);
      if (palSendDlgItemMessageA(dialog, 781, LVM_GETITEMCOUNT, 0, 0) >= rows) return true;
      palUiWaitSocket(50);
    }
    return false;
  }
  static palControlView list(HWND dialog) {
    palControlView v{};
    palUiControl(dialog, 781, &v);
    return v;
  }
  std::string ini(const char* key) {
    char v[64];
    GetPrivateProfileStringA(kCalProduct, key, "(none)", v, sizeof v, settingsFile().c_str());
    return v;
  }
  // The search dialog on its own, modal, worked by the scripted actions queued before.
  INT_PTR runSearch() { return palDialogBoxParamA(kModule, 780, nullptr, calSearchDlgProc, 0); }

  std::unique_ptr<ScannerSim> second_;
  int lock_ = -1;
};

TEST_F(DiscoveryTest, TwoScannersAppearAndTheSecondIsChosen) {
  installNolvik();
  ASSERT_TRUE(sim_->start("{}", true));
  ASSERT_TRUE(second_->start("{}", true));
  ASSERT_NE(sim_->address(), second_->address());
  useNetwork(sim_->address());
  ASSERT_EQ(openDs(), TWRC_SUCCESS);
  ASSERT_EQ(enable(true), TWRC_SUCCESS);
  const HWND w = settingsWindow();
  std::vector<std::string> rows;
  bool listed = false;
  // Search from the I/O type dialog.
  palUiScriptAction([&] { palUiClick(palGetActiveWindow(), 764); });
  // In the search dialog: wait for both replies, check the list, choose the second row.
  palUiScriptAction([&] {
    const HWND d = palGetActiveWindow();
    listed = waitForRows(d, 2);
    const palControlView v = list(d);
    for (const auto& r : v.rows) rows.push_back(r[0] + " | " + (r.size() > 1 ? r[1] : ""));
    int second = -1;
    for (size_t i = 0; i < v.rows.size(); ++i)
      if (v.rows[i][0] == dotted(second_->address())) second = static_cast<int>(i);
    palUiListClick(d, 781, second, false);
    palUiClick(d, IDOK);
  });
  // Back in the I/O type dialog the field holds the chosen address; OK connects to it.
  uint32_t field = 0;
  palUiScriptAction([&] {
    const HWND d = palGetActiveWindow();
    palControlView ip{};
    palUiControl(d, 763, &ip);
    field = ip.address;
    palUiClick(d, IDOK);
  });
  second_->clearLog();
  ASSERT_TRUE(palUiClick(w, 714));
  pump();
  ASSERT_TRUE(listed);
  ASSERT_EQ(rows.size(), 2u);
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> want = {dotted(sim_->address()) + " | Halvane Mirrow TWAIN-8",
                                   dotted(second_->address()) + " | Halvane Mirrow TWAIN-8"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(rows, want);
  EXPECT_EQ(field, second_->address());
  EXPECT_EQ(calContext().settings.scannerAddress, second_->address());
  EXPECT_EQ(calContext().settings.foundCount, 2);
  EXPECT_EQ(ini("IPNum"), "2");
  EXPECT_EQ(ini("AutoIP"), std::to_string(static_cast<int32_t>(second_->address())));
  EXPECT_NE(ini("ip0"), "(none)");
  EXPECT_NE(ini("ip1"), "(none)");
  EXPECT_EQ(calContext().scannerReady, 1);
  // The request each scanner heard, and the second one's connection at OK.
  const std::vector<std::string> log = second_->log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "discover 8423127.0.0.1");
  EXPECT_NE(std::find(log.begin(), log.end(), "connect"), log.end());
  EXPECT_EQ(calContext().searchSocket, INVALID_SOCKET);
}

TEST_F(DiscoveryTest, ANewSearchStartsEmpty) {
  ASSERT_TRUE(sim_->start("{}", true));
  writeFile(settingsFile(), std::string("[") + kCalProduct + "]\nip5=10.0.0.5\nip7=10.0.0.7\nipx=kept\n");
  size_t firstRows = 0, afterRestart = 99;
  palUiScriptAction([&] {
    const HWND d = palGetActiveWindow();
    waitForRows(d, 1);
    firstRows = list(d).rows.size();
    sim_->setState(R"({"reply_text": "127.0.0.9"})");  // the next answer names another computer
    EXPECT_FALSE(palUiClick(d, 782));  // Search waits until the search has ended
    palUiClick(d, 783);
  });
  palUiScriptAction([&] {
    const HWND d = palGetActiveWindow();
    palControlView progress{};
    palUiControl(d, 784, &progress);
    EXPECT_EQ(progress.text, "");
    EXPECT_TRUE(palUiClick(d, 782));
  });
  palUiScriptAction([&] {
    const HWND d = palGetActiveWindow();
    waitForRows(d, 1, 20);
    afterRestart = list(d).rows.size();
    palUiClick(d, IDCANCEL);
  });
  EXPECT_EQ(runSearch(), IDCANCEL);
  EXPECT_EQ(firstRows, 1u);
  EXPECT_EQ(afterRestart, 0u);
  EXPECT_EQ(calContext().settings.foundCount, 0);
  EXPECT_EQ(ini("ip0"), "(none)");
  EXPECT_EQ(ini("ip5"), "(none)");
  EXPECT_EQ(ini("ipx"), "kept");
}

TEST_F(DiscoveryTest, RepliesFromAnotherPortOrDuplicatedAreDropped) {
  ASSERT_TRUE(sim_->start(R"({"reply_count": 3})", true));
  ASSERT_TRUE(second_->start(R"({"reply_port": 4570})", true));
  size_t rows = 0;
  palUiScriptAction([&] {
    const HWND d = palGetActiveWindow();
    waitForRows(d, 2, 20);  // gives the stray replies their time
    rows = list(d).rows.size();
    palUiClick(d, IDOK);
  });
  EXPECT_EQ(runSearch(), IDOK);
  EXPECT_EQ(rows, 1u) << ::testing::PrintToString(sim_->log()) << ::testing::PrintToString(second_->log())
                      << dotted(sim_->address()) << " " << dotted(second_->address());
  EXPECT_EQ(calContext().settings.foundCount, 1);
  EXPECT_EQ(calContext().settings.selectedFound, 0);  // OK with no row focused chooses the first
  EXPECT_EQ(ini("ip0"), dotted(sim_->address()));
  EXPECT_EQ(ini("ip1"), "(none)");
}

TEST_F(DiscoveryTest, WithoutAnOwnAddressNothingIsSentAndTheProgressRuns) {
  palSocketSetHostAddress(0, true);
  ASSERT_TRUE(sim_->start("{}", true));
  // No action: the progress runs its 100 ticks on the virtual clock, then nothing can happen.
  const uint64_t t0 = palClockNow();
  EXPECT_EQ(runSearch(), IDCANCEL);
  EXPECT_EQ(calContext().searchProgress, 100);
  EXPECT_GE(palClockNow() - t0, 30000u);
  EXPECT_EQ(calContext().searchSocket, INVALID_SOCKET);
  for (const std::string& l : sim_->log()) EXPECT_NE(l.rfind("discover", 0), 0u) << l;
}

TEST_F(DiscoveryTest, AReceiveErrorEndsTheSearchAsACancel) {
  palUiScriptAction([&] {
    const HWND d = palGetActiveWindow();
    // The reply socket breaks under the dialog: its next notice finds no socket.
    const SOCKET s = calContext().searchSocket;
    ASSERT_NE(s, INVALID_SOCKET);
    palSocketClose(s);
    palSendMessageA(d, kSearchNotice, s, FD_READ);
  });
  EXPECT_EQ(runSearch(), IDCANCEL);
  EXPECT_EQ(calContext().searchSocket, INVALID_SOCKET);
}

// The accept rules alone, on a search dialog without its procedure.
TEST_F(DiscoveryTest, OnlyRepliesToARunningSearchCountAndAtMostAHundred) {
  const HWND d = palCreateDialogParamA(kModule, 780, nullptr, nullptr, 0);
  ASSERT_NE(d, nullptr);
  SourceContext& c = calContext();
  std::snprintf(c.localAddress, sizeof c.localAddress, "127.0.0.1");
  const char* me = "127.0.0.1";
  c.searching = false;
  EXPECT_FALSE(calSearchAccept(c, d, me, 9, 0x7F000005u, 4568));  // outside a search
  c.searching = true;
  EXPECT_FALSE(calSearchAccept(c, d, me, 9, 0x7F000005u, 4567));  // another port
  EXPECT_FALSE(calSearchAccept(c, d, "127.0.0.2", 9, 0x7F000005u, 4568));  // another computer
  EXPECT_FALSE(calSearchAccept(c, d, "127.0.0.1x", 10, 0x7F000005u, 4568));
  EXPECT_TRUE(calSearchAccept(c, d, me, 9, 0x7F000005u, 4568));
  EXPECT_FALSE(calSearchAccept(c, d, me, 9, 0x7F000005u, 4568));  // already listed
  for (uint32_t i = 0; i < 150; ++i) calSearchAccept(c, d, me, 9, 0x0A000000u + i, 4568);
  EXPECT_EQ(c.settings.foundCount, kSearchMaxFound);
  EXPECT_EQ(list(d).rows.size(), static_cast<size_t>(kSearchMaxFound));
  EXPECT_EQ(ini("ip99"), "10.0.0.98");
  EXPECT_EQ(ini("ip100"), "(none)");
  c.localAddress[0] = 0;
  c.settings.foundCount = 0;
  EXPECT_FALSE(calSearchAccept(c, d, "", 0, 0x7F000006u, 4568));  // no own address: nothing matches
}

}  // namespace
}  // namespace caltest
