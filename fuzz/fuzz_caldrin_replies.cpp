// Hostile scanner replies: the fuzz input is everything the scanner says (greeting, acceptance,
// status bytes, geometry, device state, blocks), served through an in-memory transport in pieces
// whose sizes also come from the input. The link runs its open and every command on it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "caldrin/cal_link.h"
#include "platform/pal_ui.h"

namespace {

struct Peer {
  const uint8_t* data;
  size_t size;
  size_t pos;
} g_peer;

int mStartup(WORD, palWsaData* d) {
  d->version = PAL_MAKEWORD(2, 2);
  d->highVersion = d->version;
  return 0;
}
int mCleanup() { return 0; }
SOCKET mOpen() { return 5; }
int mTimeouts(SOCKET, DWORD, DWORD) { return 0; }
int mConnect(SOCKET, uint32_t, uint16_t) { return 0; }
int mSend(SOCKET, const void*, int bytes) { return bytes; }
int mRecv(SOCKET, void* out, int bytes) {
  Peer& p = g_peer;
  if (p.pos >= p.size) return 0;
  // The first byte of each read says how much of the request arrives (1 to 256 bytes).
  const size_t chunk = static_cast<size_t>(p.data[p.pos++]) + 1;
  size_t n = chunk < static_cast<size_t>(bytes) ? chunk : static_cast<size_t>(bytes);
  if (n > p.size - p.pos) n = p.size - p.pos;
  if (n == 0) return 0;
  std::memcpy(out, p.data + p.pos, n);
  p.pos += n;
  return static_cast<int>(n);
}
int mClose(SOCKET) { return 0; }
int mLastError() { return WSAECONNRESET; }

const CalNet kMemoryNet = {mStartup, mCleanup, mOpen, mTimeouts, mConnect, mSend, mRecv, mClose, mLastError};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  palClockSetVirtual(true);
  g_peer = {data, size, 0};
  CalLink link;
  link.useUsb = 0;
  link.address = 0x7f000001;
  link.net = &kMemoryNet;
  if (calLinkConnect(link) != kLinkOpen) {
    calLinkClose(link);
    return 0;
  }
  uint8_t status = 0;
  calCmdGetStatus(link, &status);
  CalGeometry g{};
  if (calCmdGetGeometry(link, &g)) {
    // A block as long as the geometry's first line asks for, within what a block may be.
    const int32_t length = static_cast<int32_t>((g.dataWidth + 7u) / 8u) + 1;
    std::vector<uint8_t> block(static_cast<size_t>(length));
    calCmdReadBlock(link, block.data(), length);
  }
  CalDeviceState state{};
  if (calCmdGetDeviceState(link, &state)) (void)(state.duplexCapable() + state.feederLoaded() + state.jammed());
  calCmdPushScanWait(link, 1);
  calCmdPushScanEnter(link);
  calCmdPushScanRelease(link);
  calLinkClose(link);
  return 0;
}
