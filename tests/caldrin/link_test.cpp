// The scanner link over TCP against the simulator and over USB against a fake still-image provider:
// the exchanges on the wire, reassembly of trickled replies, busy and broken greetings, and the
// search through the device names.
#include <cstring>
#include <map>

#include "caldrin_fixture.h"
#include "platform/pal_usb.h"
#include "platform/pal_usb_sim.h"

namespace caltest {
namespace {

class LinkTest : public CaldrinTest {
 protected:
  CalLink tcpLink() {
    CalLink l;
    l.useUsb = 0;
    l.address = sim_->address();
    return l;
  }
};

TEST_F(LinkTest, EveryCommandSendsItsBlockAndReadsItsReply) {
  ASSERT_TRUE(sim_->start(R"({"geometry": [4961, 7016, 4960, 7015], "status": 0, "push_wait": 2,
                              "device_state": "80030000000000000000", "block_fill": 165})"));
  CalLink l = tcpLink();
  ASSERT_EQ(calLinkConnect(l), kLinkOpen);
  // Preset to 9 so that the ready status 0 has to be written by the call.
  uint8_t status = 9;
  EXPECT_TRUE(calCmdGetStatus(l, &status));
  EXPECT_EQ(status, 0);
  CalGeometry g{};
  EXPECT_TRUE(calCmdGetGeometry(l, &g));
  // The four simulator numbers arrive in this order, and all differ, so a swapped pair of fields
  // would show.
  EXPECT_EQ(g.dataWidth, 4961);
  EXPECT_EQ(g.dataLines, 7016);
  EXPECT_EQ(g.imageWidth, 4960);
  EXPECT_EQ(g.imageHeight, 7015);
  // From the bytes 80 03: the top bit of the first means duplex, and the two low bits of the
  // second give the loaded feeder and the jam.
  CalDeviceState d{};
  EXPECT_TRUE(calCmdGetDeviceState(l, &d));
  EXPECT_TRUE(d.duplexCapable());
  EXPECT_TRUE(d.feederLoaded());
  EXPECT_TRUE(d.jammed());
  const uint8_t params[13] = {2, 0, 5, 6, 0, 0, 0, 0, 0x67, 0x1b, 0x60, 0x13, 1};
  EXPECT_TRUE(calCmdSetParameters(l, params));
  // The number goes out low byte first, 04 03 02 01, followed by one more byte 01, which the log
  // shows as 0403020101.
  EXPECT_TRUE(calCmdStartScan(l, 0x01020304));
  std::vector<uint8_t> block(1000, 0);
  EXPECT_EQ(calCmdReadBlock(l, block.data(), 1000), 1000);
  EXPECT_EQ(block[0], 165);
  EXPECT_EQ(block[999], 165);
  // A length of 65536, a length of 0 and a null buffer return 0 without sending anything: the log
  // holds a single command 14, with 1000 written as e8030000.
  EXPECT_EQ(calCmdReadBlock(l, block.data(), 65536), 0);
  EXPECT_EQ(calCmdReadBlock(l, block.data(), 0), 0);
  EXPECT_EQ(calCmdReadBlock(l, nullptr, 10), 0);
  EXPECT_EQ(calCmdPushScanWait(l, 1), 2);
  EXPECT_TRUE(calCmdPushScanEnter(l));
  EXPECT_TRUE(calCmdPushScanRelease(l));
  EXPECT_TRUE(calCmdAbort(l));
  // Null outputs are refused before anything is sent, which is why the log goes from the abort,
  // command 10, directly to "bye".
  EXPECT_FALSE(calCmdGetStatus(l, nullptr));
  EXPECT_FALSE(calCmdGetGeometry(l, nullptr));
  EXPECT_FALSE(calCmdGetDeviceState(l, nullptr));
  calLinkClose(l);
  EXPECT_EQ(l.socket, INVALID_SOCKET);
  // An entry holds the command number, a data length and the bytes sent in hex; with none sent it
  // ends in a space. The second "cmd 9 1 " matches no status call in this test: the link sends it
  // by itself between the block read and the push-scan wait.
  const std::vector<std::string> want = {
      "connect", "request 4 1 0 32 231", "cmd 9 1 ", "cmd 11 8 ", "cmd 13 10 ",
      "cmd 12 13 0200050600000000671b601301", "cmd 8 4 0403020101", "cmd 14 4 e8030000", "cmd 9 1 ",
      "cmd 15 1 01", "cmd 16 1 02", "cmd 17 1 ", "cmd 10 0 ", "bye"};
  EXPECT_EQ(sim_->log(), want);
}

TEST_F(LinkTest, TrickledRepliesAreReassembled) {
  ASSERT_TRUE(sim_->start(R"({"trickle": true, "geometry": [513, 2, 512, 2], "block_fill": 7})"));
  CalLink l = tcpLink();
  ASSERT_EQ(calLinkConnect(l), kLinkOpen);
  CalGeometry g{};
  ASSERT_TRUE(calCmdGetGeometry(l, &g));
  // 513 is 0x0201, so both bytes are nonzero and a lost or swapped one changes the result.
  EXPECT_EQ(g.dataWidth, 513);
  uint8_t block[200] = {};
  EXPECT_EQ(calCmdReadBlock(l, block, 200), 200);
  // The buffer began as zeros, so a 7 in the last position shows that the read went on to the end.
  EXPECT_EQ(block[199], 7);
  calLinkClose(l);
}

TEST_F(LinkTest, GreetingsAndClosing) {
  struct Case {
    const char* state;
    int result;
  } cases[] = {
      {R"({"greeting": 1})", kLinkBusy},
      {R"({"greeting": 2})", kLinkNone},
      {R"({"accept": [4, 2, 1]})", kLinkNone},
      {R"({"accept": [4, 3, 0]})", kLinkNone},
      {R"({"short_reply": 9})", kLinkOpen},
  };
  ASSERT_TRUE(sim_->start("{}"));
  // The two accept replies each differ from the good one, 4 2 0, in a single byte. The cut status
  // reply still connects, because a TCP connect never asks for the status.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    sim_->setState(k.state);
    CalLink l = tcpLink();
    EXPECT_EQ(calLinkConnect(l), k.result);
    // A failed connect must leave no socket behind, so both the field and calLinkIsOpen are
    // compared with the result.
    EXPECT_EQ(l.socket != INVALID_SOCKET, k.result == kLinkOpen);
    EXPECT_EQ(calLinkIsOpen(l), k.result == kLinkOpen);
    calLinkClose(l);
  }
  // With a socket open, connecting again reuses it.
  sim_->setState("{}");
  sim_->log();  // the earlier sessions have ended
  sim_->clearLog();
  CalLink l = tcpLink();
  ASSERT_EQ(calLinkConnect(l), kLinkOpen);
  EXPECT_EQ(calLinkConnect(l), kLinkOpen);
  calLinkClose(l);
  calLinkClose(l);  // a closed link sends nothing
  // One "connect" and one "bye" for two connects and two closes.
  EXPECT_EQ(sim_->logThrough("bye"), (std::vector<std::string>{"connect", "request 4 1 0 32 231", "bye"}));
}

TEST_F(LinkTest, NoAddressOrNoScanner) {
  CalLink l;
  l.useUsb = 0;
  const uint64_t t0 = palClockNow();
  EXPECT_EQ(calLinkConnect(l), kLinkNone);
  EXPECT_EQ(palClockNow(), t0);  // returned at once, without the close wait
  ASSERT_TRUE(sim_->start("{}"));
  const uint32_t address = sim_->address();
  sim_->stop();
  l.address = address;
  EXPECT_EQ(calLinkConnect(l), kLinkNone);
  EXPECT_EQ(l.socket, INVALID_SOCKET);
}

TEST_F(LinkTest, ADisconnectFailsTheCommand) {
  // The number is the command whose reply is cut: 11, the geometry. The status command after it
  // fails too, although its own reply was not marked.
  ASSERT_TRUE(sim_->start(R"({"short_reply": 11})"));
  CalLink l = tcpLink();
  ASSERT_EQ(calLinkConnect(l), kLinkOpen);
  CalGeometry g{};
  EXPECT_FALSE(calCmdGetGeometry(l, &g));
  uint8_t status = 0;
  EXPECT_FALSE(calCmdGetStatus(l, &status));
  calLinkClose(l);
}

// A fake still-image provider: device N answers the descriptor with its product id; the link's
// pipe 2 takes writes (all, or `shortWrite` bytes fewer) and pipe 3 answers a ready status.
struct FakeUsb {
  std::map<int, uint16_t> products;  // device number -> product id
  int shortWrite = 0;
  std::vector<std::string> opened, closed;
  // Maps each handle back to its file name, which is how ioctl and close know what they were
  // given.
  std::map<uintptr_t, std::string> names;
  // Handles count up from 100, so none is null or INVALID_HANDLE_VALUE and no two opens share one.
  uintptr_t next = 100;
  // The provider carries this object's address as its context, so a FakeUsb must not be copied or
  // moved while installed.
  palUsbProvider provider{this, open, ioctl, write, read, close};

  static FakeUsb* self(void* c) { return static_cast<FakeUsb*>(c); }
  // Splits a name into device and file number: \\.\Usbscan9\2 gives 9 and 2. Unlisted devices, and
  // names without both parts, fail to open and are not recorded.
  static HANDLE open(void* c, const char* name, DWORD access, DWORD share) {
    FakeUsb* f = self(c);
    int n = -1, pipe = -1;
    if (access != 0xC0000000 || share != 3 || std::sscanf(name, "\\\\.\\Usbscan%d\\%d", &n, &pipe) != 2 ||
        !f->products.count(n))
      return INVALID_HANDLE_VALUE;
    f->opened.push_back(name);
    f->names[f->next] = name;
    return reinterpret_cast<HANDLE>(f->next++);
  }
  static BOOL ioctl(void* c, HANDLE h, DWORD code, void* out, DWORD bytes, DWORD* returned) {
    FakeUsb* f = self(c);
    int n = -1, pipe = -1;
    std::sscanf(f->names[reinterpret_cast<uintptr_t>(h)].c_str(), "\\\\.\\Usbscan%d\\%d", &n, &pipe);
    // Only file 0, the control file, answers the descriptor request.
    if (code != IOCTL_GET_DEVICE_DESCRIPTOR || bytes < 8 || pipe != 0) return FALSE;
    palUsbDescriptor d{0x1234, f->products[n], 0x100, 0x409};
    std::memcpy(out, &d, 8);
    *returned = 8;
    return TRUE;
  }
  // Reports success even when short; the shortfall shows only in the written count, so the link
  // has to compare it.
  static BOOL write(void* c, HANDLE, const void*, DWORD bytes, DWORD* written) {
    *written = bytes - static_cast<DWORD>(self(c)->shortWrite);
    return TRUE;
  }
  static BOOL read(void*, HANDLE, void* data, DWORD bytes, DWORD* got) {
    // A zero status byte means ready, so zeros satisfy the status check.
    std::memset(data, 0, bytes);
    *got = bytes;
    return TRUE;
  }
  static void close(void* c, HANDLE h) { self(c)->closed.push_back(self(c)->names[reinterpret_cast<uintptr_t>(h)]); }
};

TEST_F(LinkTest, UsbSkipsOtherProductsAndFindsTheScanner) {
  FakeUsb usb;
  usb.products = {{2, 0x1111}, {9, kCalProductId}};
  palUsbSetProvider(&usb.provider);
  CalLink l;
  ASSERT_EQ(calLinkConnect(l), kLinkOpen);
  // Device 2 is opened only as far as its control file. The matching device 9 keeps that file and
  // adds 1, 2 and 3.
  EXPECT_EQ(usb.opened, (std::vector<std::string>{"\\\\.\\Usbscan2\\0", "\\\\.\\Usbscan9\\0", "\\\\.\\Usbscan9\\1",
                                                  "\\\\.\\Usbscan9\\2", "\\\\.\\Usbscan9\\3"}));
  EXPECT_EQ(usb.closed, std::vector<std::string>{"\\\\.\\Usbscan2\\0"});
  // Open already: the status check keeps it.
  EXPECT_EQ(calLinkConnect(l), kLinkOpen);
  EXPECT_EQ(usb.opened.size(), 5u);
  calLinkClose(l);
  EXPECT_EQ(usb.closed.size(), 5u);
  EXPECT_FALSE(calLinkIsOpen(l));
  // The provider lives in the local usb, so it has to be taken out before the test returns.
  palUsbSetProvider(nullptr);
}

TEST_F(LinkTest, UsbShortWriteFails) {
  FakeUsb usb;
  usb.products = {{14, kCalProductId}};
  usb.shortWrite = 1;
  palUsbSetProvider(&usb.provider);
  CalLink l;
  EXPECT_EQ(calLinkConnect(l), kLinkNone);
  EXPECT_EQ(usb.closed.size(), usb.opened.size());  // nothing left open
  // All four files open before the short status write makes the connect fail, and then all four
  // are closed.
  EXPECT_EQ(usb.opened.size(), 4u);
  usb.products = {};
  EXPECT_EQ(calLinkConnect(l), kLinkNone);
  palUsbSetProvider(nullptr);
}

// The provider's test form over the simulator: the scanner's own traffic through the pipes.
class UsbSimTest : public CaldrinTest {
 protected:
  void TearDown() override {
    // The devices lead to the fixture's simulator, so they are removed before the base class tears
    // down.
    palUsbSimInstall({});
    CaldrinTest::TearDown();
  }
  static std::string dev(int n, int file) { return "\\\\.\\Usbscan" + std::to_string(n) + "\\" + std::to_string(file); }
};

TEST_F(UsbSimTest, OpenSkipsAnotherProductAndTalksThroughThePipes) {
  ASSERT_TRUE(sim_->start(R"({"device_state": "80000000000000000000"})"));
  const uint32_t a = sim_->address();
  // Both devices lead to the same simulator, so only the product id tells them apart.
  palUsbSimInstall({{3, 0x1111, a}, {11, kCalProductId, a}});
  // This setting makes the source's own link use USB, so it is written before the open.
  writeFile(dir_ + "/Caldrin.INI", std::string("[") + kCalProduct + "]\nUseUSB=1\n");
  ASSERT_EQ(openDs(), TWRC_SUCCESS);
  EXPECT_EQ(calContext().state, 400);
  EXPECT_EQ(calContext().duplexCapable, 1);
  EXPECT_FALSE(calLinkIsOpen(calContext().link));
  EXPECT_EQ(palUsbSimOpened(), (std::vector<std::string>{dev(3, 0), dev(11, 0), dev(11, 1), dev(11, 2), dev(11, 3)}));
  // The other product's control file is closed before the search goes on; everything is closed after.
  const std::vector<std::string> closed = palUsbSimClosed();
  ASSERT_EQ(closed.size(), 5u);
  EXPECT_EQ(closed[0], dev(3, 0));
  // The provider's own connection exchanges, then only command blocks: the status of the USB open,
  // the ready check's status and the device state.
  EXPECT_EQ(sim_->log(), (std::vector<std::string>{"connect", "request 4 1 0 32 231", "cmd 9 1 ", "cmd 9 1 ",
                                                   "cmd 13 10 ", "bye"}));
  EXPECT_EQ(closeDs(), TWRC_SUCCESS);
}

TEST_F(UsbSimTest, OnlyTheFifteenNamesAreSearched) {
  ASSERT_TRUE(sim_->start("{}"));
  const uint32_t a = sim_->address();
  // 0 and 14 are the two ends of the searched range and 15 is the first number beyond it.
  for (int n : {0, 14, 15}) {
    SCOPED_TRACE(n);
    palUsbSimInstall({{n, kCalProductId, a}});
    CalLink l;
    EXPECT_EQ(calLinkConnect(l), n < 15 ? kLinkOpen : kLinkNone);
    calLinkClose(l);
    // Four files are the control file and files 1 to 3. Each install starts the lists afresh,
    // otherwise the second pass would count eight.
    EXPECT_EQ(palUsbSimOpened().size(), n < 15 ? 4u : 0u);
    EXPECT_EQ(palUsbSimClosed(), palUsbSimOpened());
  }
}

TEST_F(UsbSimTest, ShortWriteOrShortReplyFails) {
  ASSERT_TRUE(sim_->start("{}"));
  palUsbSimDevice d{5, kCalProductId, sim_->address()};
  d.shortWrite = 1;
  palUsbSimInstall({d});
  CalLink l;
  EXPECT_EQ(calLinkConnect(l), kLinkNone);  // 63 of 64 bytes is no command
  EXPECT_EQ(palUsbSimClosed(), palUsbSimOpened());
  sim_->setState(R"({"short_reply": 11})");
  d.shortWrite = 0;
  // Braces copy the device, so changing d has no effect until it is installed again. This connect
  // succeeds because it asks only for the status, not the cut geometry.
  palUsbSimInstall({d});
  ASSERT_EQ(calLinkConnect(l), kLinkOpen);
  CalGeometry g{};
  EXPECT_FALSE(calCmdGetGeometry(l, &g));
  calLinkClose(l);
  EXPECT_FALSE(calLinkIsOpen(l));
}

TEST(UsbSimParse, EnvironmentForm) {
  std::vector<palUsbSimDevice> d;
  ASSERT_TRUE(palUsbSimParse("2=0x1111@127.0.0.9,9=8423@127.1.2.3", &d));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].number, 2);
  EXPECT_EQ(d[0].productId, 0x1111);
  // Product ids may be hexadecimal or decimal: 8423 is 0x20E7.
  EXPECT_EQ(d[1].productId, 0x20E7);
  EXPECT_EQ(d[1].address, 0x7F010203u);
  // In order: an address outside 127, a device number that is no number, a product id beyond 16
  // bits, an address part above 255 and a stray character at the end.
  for (const char* bad : {"2=0x1111@10.0.0.1", "x=1@127.0.0.1", "2=0x10000@127.0.0.1", "2=1@127.0.0.256", "2=1@127.0.0.1x"})
    EXPECT_FALSE(palUsbSimParse(bad, &d)) << bad;
}

}  // namespace
}  // namespace caltest
