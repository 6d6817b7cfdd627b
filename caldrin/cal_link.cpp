/*
 * Opens, closes and speaks to the scanner over USB device files or a TCP socket, with CalLink
 * holding the handles of both. calLinkConnect must come first: it finds the device or carries out
 * the TCP handshake. The calCmd functions then each send one fixed-size block through command and,
 * where an answer is due, read exactly the expected bytes. useUsb picks the transport on every
 * transfer, so it must not change between a command and its reply. Failures come back as return
 * values and the link stays open after them, so closing is up to the caller.
 */
#include "caldrin/cal_link.h"

#include <cstdio>
#include <cstring>

#include "platform/pal_ui.h"
#include "platform/pal_usb.h"

// The initialisers are positional, so their order must follow the members of CalNet; send and recv
// have different signatures, but close and others could only be told apart by place.
const CalNet kCalNetSockets = {
    palWsaStartup, palWsaCleanup,   palSocketTcp,   palSocketSetTimeouts, palSocketConnect,
    palSocketSend, palSocketRecv,   palSocketClose, palWsaGetLastError,
};

namespace {

constexpr DWORD kGenericReadWrite = 0xC0000000;
constexpr DWORD kShareReadWrite = 0x3;
constexpr DWORD kTcpTimeoutMs = 100000;
constexpr DWORD kCloseWaitMs = 250;
// Names tried run from Usbscan0 to Usbscan14.
constexpr int kDeviceNames = 15;

// Indexes into CalLink::usb. Commands are written to pipe 2 and replies read from pipe 3; pipe 1
// carries no data here, but its handle marks the USB link as open.
enum UsbSlot { kDevice = 0, kPipe1 = 1, kPipe2 = 2, kPipe3 = 3 };

// Sends the whole buffer, since one send may take only part of it. WSAEWOULDBLOCK is retried at
// once, without a pause; a count of zero bytes succeeds without a call.
bool sendAll(CalLink& link, const uint8_t* data, int bytes) noexcept {
  while (bytes > 0) {
    const int n = link.net->send(link.socket, data, bytes);
    if (n == SOCKET_ERROR) {
      if (link.net->lastError() == WSAEWOULDBLOCK) continue;
      return false;
    }
    // A count of 0 would loop for ever, and one above the remainder would drive bytes negative and
    // data past the buffer.
    if (n <= 0 || n > bytes) return false;
    data += n;
    bytes -= n;
  }
  return true;
}

// Collects exactly the requested bytes, because TCP keeps no message boundaries: a 3-byte greeting
// may arrive as 1 and then 2. On failure the start of the buffer may already be overwritten.
bool recvAll(CalLink& link, uint8_t* data, int bytes) noexcept {
  while (bytes > 0) {
    const int n = link.net->recv(link.socket, data, bytes);
    if (n == SOCKET_ERROR) {
      if (link.net->lastError() == WSAEWOULDBLOCK) continue;
      return false;
    }
    // A receive of 0 means the peer has closed the connection, so the rest will not come.
    if (n <= 0 || n > bytes) return false;
    data += n;
    bytes -= n;
  }
  return true;
}

bool transportSend(CalLink& link, const uint8_t* data, int bytes) noexcept {
  if (link.useUsb == 1) {
    DWORD written = 0;
    // A command counts only when the whole block went out: a partial block would leave the scanner
    // waiting for the rest and the next command misread.
    return palUsbWrite(link.usb[kPipe2], data, static_cast<DWORD>(bytes), &written) &&
           written == static_cast<DWORD>(bytes);
  }
  return link.socket != INVALID_SOCKET && sendAll(link, data, bytes);
}

bool transportRecv(CalLink& link, uint8_t* data, int bytes) noexcept {
  if (link.useUsb == 1) {
    DWORD got = 0;
    return palUsbRead(link.usb[kPipe3], data, static_cast<DWORD>(bytes), &got) && got >= static_cast<DWORD>(bytes);
  }
  return link.socket != INVALID_SOCKET && recvAll(link, data, bytes);
}

// Builds the block: 3, the opcode, the length byte, three zero bytes, then parameters from offset
// 6 and zeros to the end. At most 64 - 6 = 58 parameter bytes fit. lengthByte is sent as given and
// not derived from paramBytes: the geometry request passes 8, its reply size, with no parameters.
bool command(CalLink& link, uint8_t opcode, uint8_t lengthByte, const uint8_t* params, size_t paramBytes) noexcept {
  uint8_t block[kCalCommandBytes] = {};
  block[0] = 3;
  block[1] = opcode;
  block[2] = lengthByte;
  if (paramBytes > kCalCommandBytes - 6) return false;
  if (paramBytes) std::memcpy(block + 6, params, paramBytes);
  return transportSend(link, block, static_cast<int>(sizeof block));
}

// Little-endian whatever the host's order: 65000 (0xFDE8) becomes E8 FD 00 00.
void put32(uint8_t* p, uint32_t v) noexcept {
  p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16), p[3] = static_cast<uint8_t>(v >> 24);
}

// Keeps a USB link that still answers a status request; otherwise closes it and searches the
// device names for the wanted product.
int usbOpen(CalLink& link) noexcept {
  // Runs at most once: calLinkClose sets pipe 1 to INVALID_HANDLE_VALUE, which ends the loop.
  while (link.usb[kPipe1] != INVALID_HANDLE_VALUE) {
    uint8_t status = 0;
    if (calCmdGetStatus(link, &status)) return kLinkOpen;
    calLinkClose(link);
  }
  for (int n = 0; n < kDeviceNames; ++n) {
    char base[32], name[40];
    std::snprintf(base, sizeof base, "\\\\.\\Usbscan%d", n);
    std::snprintf(name, sizeof name, "%s\\0", base);
    link.usb[kDevice] = palUsbOpen(name, kGenericReadWrite, kShareReadWrite);
    if (link.usb[kDevice] == INVALID_HANDLE_VALUE) continue;
    uint8_t reply[8] = {};
    DWORD returned = 0;
    const bool described = palUsbIoctl(link.usb[kDevice], IOCTL_GET_DEVICE_DESCRIPTOR, reply, sizeof reply, &returned) &&
                           returned >= sizeof reply;
    // The product id is in bytes 2 and 3, low byte first: E7 20 gives 0x20E7. The value counts
    // only if described is true.
    const uint16_t product = static_cast<uint16_t>(reply[2] | (reply[3] << 8));
    if (!described || product != link.productId) {
      calLinkClose(link);
      continue;
    }
    for (int pipe = kPipe1; pipe <= kPipe3; ++pipe) {
      std::snprintf(name, sizeof name, "%s\\%d", base, pipe);
      link.usb[pipe] = palUsbOpen(name, kGenericReadWrite, kShareReadWrite);
    }
    uint8_t status = 0;
    // Only pipe 1 is checked by handle; the status exchange proves the other two, as it writes to
    // pipe 2 and reads from pipe 3. If it fails, the search goes on with the next name.
    if (link.usb[kPipe1] != INVALID_HANDLE_VALUE && calCmdGetStatus(link, &status)) return kLinkOpen;
    calLinkClose(link);
  }
  return kLinkNone;
}

// The socket is closed and cleared before calLinkClose runs, so that a connection whose handshake
// failed gets neither the closing wait nor the goodbye message. Returns kLinkNone so that callers
// can return it directly.
int tcpFail(CalLink& link) noexcept {
  if (link.socket != INVALID_SOCKET) {
    link.net->close(link.socket);
    link.socket = INVALID_SOCKET;
    link.net->cleanup();
  }
  calLinkClose(link);
  return kLinkNone;
}

// Each successful startup needs one cleanup. The early exits call it themselves; once the socket
// exists, tcpFail or calLinkClose does.
int tcpOpen(CalLink& link) noexcept {
  palWsaData wsa{};
  if (link.net->startup(PAL_MAKEWORD(2, 2), &wsa) != 0) return kLinkNone;
  if (wsa.version != PAL_MAKEWORD(2, 2)) {
    link.net->cleanup();
    return kLinkNone;
  }
  link.socket = link.net->open();
  if (link.socket == INVALID_SOCKET) {
    link.net->cleanup();
    return kLinkNone;
  }
  if (link.net->setTimeouts(link.socket, kTcpTimeoutMs, kTcpTimeoutMs) != 0 &&
      link.net->lastError() != WSAEWOULDBLOCK)
    return tcpFail(link);
  // A connect still in progress is let through; the greeting read below then retries until data or
  // another error arrives.
  if (link.net->connect(link.socket, link.address, link.port) != 0 && link.net->lastError() != WSAEWOULDBLOCK)
    return tcpFail(link);
  uint8_t greeting[3];
  // The greeting is 4, 0 and a state: 0 goes on, 1 means busy and is reported apart from failure,
  // anything else fails.
  if (!recvAll(link, greeting, 3) || greeting[0] != 4 || greeting[1] != 0) return tcpFail(link);
  if (greeting[2] == 1) {
    tcpFail(link);
    return kLinkBusy;
  }
  if (greeting[2] != 0) return tcpFail(link);
  // The product id goes high byte first here, unlike the little-endian command fields: 0x20E7 is
  // sent as 20 E7.
  const uint8_t request[5] = {4, 1, 0, static_cast<uint8_t>(link.productId >> 8), static_cast<uint8_t>(link.productId)};
  if (!sendAll(link, request, 5)) return tcpFail(link);
  uint8_t accept[3];
  if (!recvAll(link, accept, 3) || accept[0] != 4 || accept[1] != 2 || accept[2] != 0) return tcpFail(link);
  return kLinkOpen;
}

}  // namespace

// INVALID_HANDLE_VALUE is not zero, so zeroed handles would look open to calLinkClose and usbOpen.
CalLink::CalLink() noexcept {
  for (HANDLE& h : usb) h = INVALID_HANDLE_VALUE;
}

// An open USB link is tested again on each call, while an open socket is reported as open without
// any exchange. Before a new TCP connection, leftover USB handles are closed.
int calLinkConnect(CalLink& link) noexcept {
  if (link.useUsb == 1) return usbOpen(link);
  if (link.address == 0) return kLinkNone;
  if (link.socket != INVALID_SOCKET) return kLinkOpen;
  calLinkClose(link);
  palUiSleep(kCloseWaitMs);
  return tcpOpen(link);
}

// Can be called repeatedly or on a link that was never opened, since each handle is reset once
// closed. With an open socket it waits 250 ms, then sends the goodbye; the send's result is
// ignored because the socket is closed either way.
void calLinkClose(CalLink& link) noexcept {
  for (HANDLE& h : link.usb) {
    if (h != INVALID_HANDLE_VALUE) palUsbClose(h);
    h = INVALID_HANDLE_VALUE;
  }
  if (link.socket != INVALID_SOCKET) {
    palUiSleep(kCloseWaitMs);
    const uint8_t bye[3] = {4, 3, 0};
    sendAll(link, bye, 3);
    link.net->close(link.socket);
    link.socket = INVALID_SOCKET;
    link.net->cleanup();
  }
}

// Looks at the handles only; a scanner that has gone away still counts as open until a command
// fails.
bool calLinkIsOpen(const CalLink& link) noexcept {
  return link.socket != INVALID_SOCKET || link.usb[kPipe1] != INVALID_HANDLE_VALUE;
}

bool calParseGeometry(const uint8_t reply[8], CalGeometry* out) noexcept {
  if (!reply || !out) return false;
  // The four fields in wire order, 16-bit little-endian each.
  uint16_t CalGeometry::* const fields[] = {&CalGeometry::dataWidth, &CalGeometry::dataLines,
                                            &CalGeometry::imageWidth, &CalGeometry::imageHeight};
  for (size_t i = 0; i < 4; ++i) out->*fields[i] = static_cast<uint16_t>(reply[2 * i] | (reply[2 * i + 1] << 8));
  return true;
}

bool calCmdGetStatus(CalLink& link, uint8_t* status) noexcept {
  if (!status) return false;
  return command(link, kCmdGetStatus, 1, nullptr, 0) && transportRecv(link, status, 1);
}

// True means only that the command was sent; no reply is read. The byte count is followed by a
// parameter byte of 1.
bool calCmdStartScan(CalLink& link, uint32_t totalBytes) noexcept {
  uint8_t p[5];
  put32(p, totalBytes);
  p[4] = 1;
  return command(link, kCmdStartScan, 4, p, sizeof p);
}

bool calCmdAbort(CalLink& link) noexcept { return command(link, kCmdAbort, 0, nullptr, 0); }

bool calCmdGetGeometry(CalLink& link, CalGeometry* geometry) noexcept {
  if (!geometry) return false;
  uint8_t reply[8];
  return command(link, kCmdGetGeometry, 8, nullptr, 0) && transportRecv(link, reply, 8) &&
         calParseGeometry(reply, geometry);
}

bool calCmdSetParameters(CalLink& link, const uint8_t parameters[13]) noexcept {
  return parameters && command(link, kCmdSetParameters, 13, parameters, 13);
}

// The reply goes straight into state, so its bytes are not to be used after a failure.
bool calCmdGetDeviceState(CalLink& link, CalDeviceState* state) noexcept {
  if (!state) return false;
  return command(link, kCmdGetDeviceState, 10, nullptr, 0) && transportRecv(link, state->bytes, 10);
}

// Each block takes two exchanges: the data, then a status request. When the status is not 0 the
// buffer has still been filled, but the result is 1 instead of the length.
int32_t calCmdReadBlock(CalLink& link, uint8_t* buffer, int32_t length) noexcept {
  if (!buffer || length <= 0 || length >= 65536) return 0;
  uint8_t p[4];
  put32(p, static_cast<uint32_t>(length));
  if (!command(link, kCmdReadBlock, 4, p, sizeof p) || !transportRecv(link, buffer, length)) return 0;
  uint8_t status = 0;
  if (!calCmdGetStatus(link, &status)) return 0;
  return status == 0 ? length : 1;
}

int calCmdPushScanWait(CalLink& link, uint8_t duplex) noexcept {
  uint8_t reply = 0;
  if (!command(link, kCmdPushScanWait, 1, &duplex, 1) || !transportRecv(link, &reply, 1)) return 0;
  return reply >= 1 && reply <= 3 ? reply : 0;
}

bool calCmdPushScanEnter(CalLink& link) noexcept {
  const uint8_t two = 2;
  uint8_t reply = 0;
  return command(link, kCmdPushScanEnter, 1, &two, 1) && transportRecv(link, &reply, 1) && reply == 1;
}

bool calCmdPushScanRelease(CalLink& link) noexcept {
  uint8_t reply = 0;
  return command(link, kCmdPushScanRelease, 1, nullptr, 0) && transportRecv(link, &reply, 1) && reply == 1;
}
