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

#include <atomic>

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
