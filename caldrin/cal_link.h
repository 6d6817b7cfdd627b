// The scanner link (USB device files or TCP) and the 64-byte command protocol. Nothing here talks to
// the user: callers turn results into messages.
#pragma once

#include <cstdint>

#include "platform/pal_socket.h"
#include "platform/win32_types.h"

// TCP operations of the link: the platform's sockets, or an in-memory peer in tests and fuzzing.
struct CalNet {
  int (*startup)(WORD requested, palWsaData* data);
  int (*cleanup)();
  SOCKET (*open)();
  int (*setTimeouts)(SOCKET s, DWORD sendMs, DWORD receiveMs);
  int (*connect)(SOCKET s, uint32_t address, uint16_t port);
  int (*send)(SOCKET s, const void* data, int bytes);
  int (*recv)(SOCKET s, void* data, int bytes);
  int (*close)(SOCKET s);
  int (*lastError)();
};
extern const CalNet kCalNetSockets;

constexpr uint16_t kCalProductId = 0x20E7;
constexpr uint16_t kCalTcpPort = 4567;
constexpr size_t kCalCommandBytes = 64;

struct CalLink {
  HANDLE usb[6];  // device file, pipes 1 to 5 (only 1 to 3 are ever opened)
  SOCKET socket = INVALID_SOCKET;
  uint16_t productId = kCalProductId;
  uint16_t port = kCalTcpPort;
  uint32_t address = 0;  // a.b.c.d = a*2^24 + b*2^16 + c*2^8 + d; 0 none
  int32_t useUsb = 1;    // 1 USB, anything else TCP
  const CalNet* net = &kCalNetSockets;
  CalLink() noexcept;
};

enum CalConnect : int { kLinkNone = 0, kLinkOpen = 1, kLinkBusy = 2 };

int calLinkConnect(CalLink& link) noexcept;
void calLinkClose(CalLink& link) noexcept;
bool calLinkIsOpen(const CalLink& link) noexcept;

// Command opcodes.
enum CalOpcode : uint8_t {
  kCmdStartScan = 8,
  kCmdGetStatus = 9,
  kCmdAbort = 10,
  kCmdGetGeometry = 11,
  kCmdSetParameters = 12,
  kCmdGetDeviceState = 13,
  kCmdReadBlock = 14,
  kCmdPushScanWait = 15,
  kCmdPushScanEnter = 16,
  kCmdPushScanRelease = 17,
};

// Status byte.
enum CalStatus : uint8_t { kStatusReady = 0, kStatusJam = 1, kStatusMachineError = 2, kStatusBusy = 3 };

struct CalGeometry {
  uint16_t dataWidth;  // pixels; each data line has (dataWidth + 7) / 8 bytes
  uint16_t dataLines;
  uint16_t imageWidth;
  uint16_t imageHeight;
};
struct CalDeviceState {
  uint8_t bytes[10];
  bool duplexCapable() const noexcept { return (bytes[0] & 0x80) != 0; }
  bool feederLoaded() const noexcept { return (bytes[1] & 0x01) != 0; }
  bool jammed() const noexcept { return (bytes[1] & 0x02) != 0; }
};
bool calParseGeometry(const uint8_t reply[8], CalGeometry* out) noexcept;

bool calCmdGetStatus(CalLink& link, uint8_t* status) noexcept;
bool calCmdStartScan(CalLink& link, uint32_t totalBytes) noexcept;
bool calCmdAbort(CalLink& link) noexcept;
bool calCmdGetGeometry(CalLink& link, CalGeometry* geometry) noexcept;
bool calCmdSetParameters(CalLink& link, const uint8_t parameters[13]) noexcept;
bool calCmdGetDeviceState(CalLink& link, CalDeviceState* state) noexcept;
// 0 on failure, `length` when the status after the block is 0, 1 when it is not.
int32_t calCmdReadBlock(CalLink& link, uint8_t* buffer, int32_t length) noexcept;
// The reply byte when it is 1, 2 or 3; 0 otherwise.
int calCmdPushScanWait(CalLink& link, uint8_t duplex) noexcept;
bool calCmdPushScanEnter(CalLink& link) noexcept;
bool calCmdPushScanRelease(CalLink& link) noexcept;
