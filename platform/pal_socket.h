// Windows Sockets shaped TCP layer over POSIX sockets: start-up with a version, stream sockets with
// send and receive time-outs, IPv4 connect, send, receive, close. Errors are Winsock numbers, read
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
