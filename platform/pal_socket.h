// Windows Sockets shaped layer over POSIX sockets: start-up with a version, stream sockets with
// send and receive time-outs, IPv4 connect, send, receive, close; datagram sockets with bind,
// broadcast, send-to, receive-from and the asynchronous FD_READ notice to a window. Errors are Winsock numbers, read
// with palWsaGetLastError (per thread).
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

typedef uintptr_t SOCKET;
constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;

constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEFAULT = 10014;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;

constexpr WORD PAL_MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

struct palWsaData {
  WORD version;      // granted
  WORD highVersion;  // highest this layer offers
};

// Grants min(requested, 2.2); 0 or WSAVERNOTSUPPORTED (requests below 1.1).
int palWsaStartup(WORD requested, palWsaData* data) noexcept;
int palWsaCleanup() noexcept;
int palWsaGetLastError() noexcept;
// Tests: the version the next start-ups grant (0 restores the normal answer).
void palWsaSetGrantedVersion(WORD version) noexcept;

SOCKET palSocketTcp() noexcept;
// Send and receive time-outs in milliseconds; 0 or SOCKET_ERROR.
int palSocketSetTimeouts(SOCKET s, DWORD sendMs, DWORD receiveMs) noexcept;
// Address as a number, a.b.c.d = a*2^24 + b*2^16 + c*2^8 + d; port in host order.
int palSocketConnect(SOCKET s, uint32_t address, uint16_t port) noexcept;
// Bytes moved, 0 when the peer closed, or SOCKET_ERROR. A time-out gives WSAETIMEDOUT, a would-block
// on a non-blocking socket WSAEWOULDBLOCK.
int palSocketSend(SOCKET s, const void* data, int bytes) noexcept;
int palSocketRecv(SOCKET s, void* data, int bytes) noexcept;
int palSocketClose(SOCKET s) noexcept;

// Datagrams.
constexpr long FD_READ = 0x01;
SOCKET palSocketUdp() noexcept;
// Binds to `address` (0 any) and `port`; 0 or SOCKET_ERROR.
int palSocketBind(SOCKET s, uint32_t address, uint16_t port) noexcept;
int palSocketSetBroadcast(SOCKET s, bool enable) noexcept;
int palSocketSetSendTimeout(SOCKET s, DWORD milliseconds) noexcept;
int palSocketSendTo(SOCKET s, const void* data, int bytes, uint32_t address, uint16_t port) noexcept;
// One datagram (cut to `bytes`) and its sender; a non-blocking socket without one gives WSAEWOULDBLOCK.
int palSocketRecvFrom(SOCKET s, void* data, int bytes, uint32_t* address, uint16_t* port) noexcept;
// Makes the socket non-blocking and posts `message` (wParam the socket, lParam FD_READ) to `window`
// when a datagram waits, once until the next receive; events 0 cancels. 0 or SOCKET_ERROR.
int palWsaAsyncSelect(SOCKET s, void* window, unsigned message, long events) noexcept;

// The computer as the network sees it: its broadcast address (255.255.255.255 unless set or named by
// TOVREL_BROADCAST_ADDRESS) and its own address, the first address of its host name (a set address,
// or TOVREL_HOST_ADDRESS, takes its place; "none" or a set 0 means the host name has no address).
void palSocketSetBroadcastAddress(uint32_t address) noexcept;  // 0 restores the default
uint32_t palSocketBroadcastAddress() noexcept;
void palSocketSetHostAddress(uint32_t address, bool set) noexcept;  // set false restores the lookup
bool palSocketHostAddress(uint32_t* address) noexcept;
