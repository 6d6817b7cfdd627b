// Winsock-shaped sockets over POSIX. A blocking socket with a time-out reports EAGAIN when the
// time-out passes: that is WSAETIMEDOUT, as Winsock reports it, and only a socket without a time-out
// (non-blocking use) turns EAGAIN into WSAEWOULDBLOCK.
#include "platform/pal_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fcntl.h>
#include <netdb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/pal_ui.h"

namespace {

thread_local int t_lastError = 0;
std::atomic<int> g_started{0};
std::atomic<WORD> g_granted{0};

int wsaFromErrno(int e, bool timed) noexcept {
  switch (e) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return timed ? WSAETIMEDOUT : WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ENETUNREACH: return WSAENETUNREACH;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENOTCONN: return WSAENOTCONN;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EFAULT: return WSAEFAULT;
    default: return WSAEINVAL;
  }
}

int fail(int wsa) noexcept {
  t_lastError = wsa;
  return SOCKET_ERROR;
}

bool hasTimeout(int fd) noexcept {
  timeval tv{};
  socklen_t n = sizeof tv;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &n) != 0) return false;
  return tv.tv_sec != 0 || tv.tv_usec != 0;
}

int fdOf(SOCKET s) noexcept { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }

}  // namespace

int palWsaStartup(WORD requested, palWsaData* data) noexcept {
  if (!data) return WSAEFAULT;
  const WORD high = PAL_MAKEWORD(2, 2);
  const int reqMajor = requested & 0xff, reqMinor = requested >> 8;
  if (reqMajor < 1 || (reqMajor == 1 && reqMinor < 1)) return WSAVERNOTSUPPORTED;
  WORD granted = (reqMajor > 2 || (reqMajor == 2 && reqMinor >= 2)) ? high : requested;
  if (g_granted.load()) granted = g_granted.load();
  data->version = granted;
  data->highVersion = high;
  ++g_started;
  return 0;
}

int palWsaCleanup() noexcept {
  int n = g_started.load();
  while (n > 0 && !g_started.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) return fail(WSANOTINITIALISED);
  return 0;
}

int palWsaGetLastError() noexcept { return t_lastError; }
void palWsaSetGrantedVersion(WORD version) noexcept { g_granted = version; }

SOCKET palSocketTcp() noexcept {
  if (g_started.load() <= 0) {
    t_lastError = WSANOTINITIALISED;
    return INVALID_SOCKET;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    t_lastError = wsaFromErrno(errno, false);
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(fd);
}

int palSocketSetTimeouts(SOCKET s, DWORD sendMs, DWORD receiveMs) noexcept {
  const int fd = fdOf(s);
  timeval snd{static_cast<time_t>(sendMs / 1000), static_cast<suseconds_t>((sendMs % 1000) * 1000)};
  timeval rcv{static_cast<time_t>(receiveMs / 1000), static_cast<suseconds_t>((receiveMs % 1000) * 1000)};
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) != 0) return fail(wsaFromErrno(errno, false));
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) != 0) return fail(wsaFromErrno(errno, false));
  return 0;
}

int palSocketConnect(SOCKET s, uint32_t address, uint16_t port) noexcept {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  int r;
  do r = connect(fdOf(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : fail(wsaFromErrno(errno, false));
}

int palSocketSend(SOCKET s, const void* data, int bytes) noexcept {
  if (bytes < 0 || (!data && bytes)) return fail(WSAEFAULT);
  ssize_t r;
  do r = send(fdOf(s), data, static_cast<size_t>(bytes), MSG_NOSIGNAL);
  while (r < 0 && errno == EINTR);
  return r < 0 ? fail(wsaFromErrno(errno, hasTimeout(fdOf(s)))) : static_cast<int>(r);
}

int palSocketRecv(SOCKET s, void* data, int bytes) noexcept {
  if (bytes < 0 || (!data && bytes)) return fail(WSAEFAULT);
  ssize_t r;
  do r = recv(fdOf(s), data, static_cast<size_t>(bytes), 0);
  while (r < 0 && errno == EINTR);
  return r < 0 ? fail(wsaFromErrno(errno, hasTimeout(fdOf(s)))) : static_cast<int>(r);
}

int palSocketClose(SOCKET s) noexcept {
  const int fd = fdOf(s);
  if (fd < 0) return fail(WSAENOTSOCK);
  return close(fd) == 0 ? 0 : fail(wsaFromErrno(errno, false));
}

namespace {
std::atomic<uint32_t> g_broadcast{0};
std::atomic<uint32_t> g_hostAddress{0};
std::atomic<bool> g_hostSet{false};

bool parseDotted(const char* text, uint32_t* out) {
  unsigned a, b, c, d;
  char tail;
  if (!text || std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    return false;
  *out = (a << 24) | (b << 16) | (c << 8) | d;
  return true;
}

sockaddr_in inet(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}
}  // namespace

SOCKET palSocketUdp() noexcept {
  if (g_started.load() <= 0) {
    t_lastError = WSANOTINITIALISED;
    return INVALID_SOCKET;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    t_lastError = wsaFromErrno(errno, false);
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(fd);
}

int palSocketBind(SOCKET s, uint32_t address, uint16_t port) noexcept {
  const sockaddr_in sa = inet(address, port);
  return bind(fdOf(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : fail(wsaFromErrno(errno, false));
}

int palSocketSetBroadcast(SOCKET s, bool enable) noexcept {
  const int on = enable ? 1 : 0;
  return setsockopt(fdOf(s), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : fail(wsaFromErrno(errno, false));
}

int palSocketSetSendTimeout(SOCKET s, DWORD ms) noexcept {
  timeval snd{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  return setsockopt(fdOf(s), SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) == 0 ? 0 : fail(wsaFromErrno(errno, false));
}

int palSocketSendTo(SOCKET s, const void* data, int bytes, uint32_t address, uint16_t port) noexcept {
  if (bytes < 0 || (!data && bytes)) return fail(WSAEFAULT);
  const sockaddr_in sa = inet(address, port);
  ssize_t r;
  do r = sendto(fdOf(s), data, static_cast<size_t>(bytes), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  while (r < 0 && errno == EINTR);
  return r < 0 ? fail(wsaFromErrno(errno, false)) : static_cast<int>(r);
}

int palSocketRecvFrom(SOCKET s, void* data, int bytes, uint32_t* address, uint16_t* port) noexcept {
  if (bytes < 0 || (!data && bytes)) return fail(WSAEFAULT);
  sockaddr_in sa{};
  socklen_t n = sizeof sa;
  ssize_t r;
  do r = recvfrom(fdOf(s), data, static_cast<size_t>(bytes), 0, reinterpret_cast<sockaddr*>(&sa), &n);
  while (r < 0 && errno == EINTR);
  palUiSocketRead(s);  // a receive re-arms the FD_READ notice
  if (r < 0) return fail(wsaFromErrno(errno, hasTimeout(fdOf(s))));
  if (address) *address = ntohl(sa.sin_addr.s_addr);
  if (port) *port = ntohs(sa.sin_port);
  return static_cast<int>(r);
}

int palWsaAsyncSelect(SOCKET s, void* window, unsigned message, long events) noexcept {
  const int fd = fdOf(s);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(wsaFromErrno(errno, false));
  palUiSocketNotice(s, static_cast<HWND>(window), (events & FD_READ) ? message : 0, FD_READ);
  return 0;
}

void palSocketSetBroadcastAddress(uint32_t address) noexcept { g_broadcast = address; }

uint32_t palSocketBroadcastAddress() noexcept {
  if (const uint32_t set = g_broadcast.load()) return set;
  uint32_t a;
  if (parseDotted(std::getenv("TOVREL_BROADCAST_ADDRESS"), &a)) return a;
  return 0xFFFFFFFFu;
}

void palSocketSetHostAddress(uint32_t address, bool set) noexcept {
  g_hostAddress = address;
  g_hostSet = set;
}

bool palSocketHostAddress(uint32_t* address) noexcept {
  uint32_t a = 0;
  if (g_hostSet.load()) {
    a = g_hostAddress.load();
  } else if (const char* env = std::getenv("TOVREL_HOST_ADDRESS")) {
    if (!parseDotted(env, &a)) a = 0;
  } else {
    char name[256] = {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (gethostname(name, sizeof name - 1) == 0 && getaddrinfo(name, nullptr, &hints, &list) == 0 && list) {
      a = ntohl(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
      freeaddrinfo(list);
    }
  }
  if (a == 0) return false;
  if (address) *address = a;
  return true;
}
