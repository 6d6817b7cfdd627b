// Simulated still-image devices over loopback TCP (see the header). The provider speaks the scanner's
// connection exchanges itself, so over "USB" the data source sends only command blocks, as it would to
// a real device's pipes.
#include "platform/pal_usb_sim.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/pal_usb.h"

namespace {

struct OpenFile {
  int device;  // index into devices
  int pipe;    // 0 control file, 1 to 3 pipes
  std::string name;
};

// One lock guards all of this. The pipes of a device share a single socket, so sockets are keyed
// by device index and files by handle value. The handle counter survives a reinstall, so a handle
// from an earlier set of devices does not match a new file.
struct SimState {
  std::mutex lock;
  std::vector<palUsbSimDevice> devices;
  std::map<int, int> sockets;  // device index -> connected socket
  std::map<uintptr_t, OpenFile> files;
  uintptr_t next = 0x500;
  std::vector<std::string> opened, closed;
};

SimState& sim() {
  static SimState s;
  return s;
}

// Moves all n bytes or fails: partial transfers continue, an interrupted call is retried, and an
// error, timeout or closed peer returns false. MSG_NOSIGNAL turns a send on a broken connection
// into an error instead of a SIGPIPE that would end the process.
bool exact(int fd, void* data, size_t n, bool sending) {
  auto* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    const ssize_t r = sending ? send(fd, p, n, MSG_NOSIGNAL) : recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Connects to the device's scanner and runs the connection exchanges; -1 when it will not talk.
int connectScanner(const palUsbSimDevice& d) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The 30 second limit stays on the socket, so it bounds the later waits in simRead as well as
  // the exchanges here.
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(d.port);
  sa.sin_addr.s_addr = htonl(d.address);
  uint8_t greeting[3], accept[3];
  // The product id goes high byte first: 0x1234 is sent as 4, 1, 0, 0x12, 0x34.
  const uint8_t request[5] = {4, 1, 0, static_cast<uint8_t>(d.productId >> 8), static_cast<uint8_t>(d.productId)};
  // The order of the tests is the protocol order: connect, greeting 4 0 0, request, acceptance 4 2
  // 0. The first step that fails skips the rest and closes the socket.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || !exact(fd, greeting, 3, false) ||
      greeting[0] != 4 || greeting[1] != 0 || greeting[2] != 0 || !exact(fd, const_cast<uint8_t*>(request), 5, true) ||
      !exact(fd, accept, 3, false) || accept[0] != 4 || accept[1] != 2 || accept[2] != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The result of the farewell is ignored because the socket is closed either way.
void hangUp(int fd) {
  uint8_t bye[3] = {4, 3, 0};
  exact(fd, bye, 3, true);
  close(fd);
}

HANDLE simOpen(void*, const char* name, DWORD access, DWORD share) {
  int n = -1, pipe = -1;
  char tail = 0;
  // Exactly two conversions must succeed; a character after the pipe number fills tail, makes the
  // count 3 and refuses the name.
  if (!name || std::sscanf(name, "\\\\.\\Usbscan%d\\%d%c", &n, &pipe, &tail) != 2 || pipe < 0 || pipe > 5 ||
      access != 0xC0000000 || share != 3)
    return INVALID_HANDLE_VALUE;
  SimState& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  int index = -1;
  for (size_t i = 0; i < s.devices.size(); ++i)
    if (s.devices[i].number == n) index = static_cast<int>(i);
  if (index < 0) return INVALID_HANDLE_VALUE;
  // The control file opens without a connection. The first pipe opened connects, and the device's
  // other pipes reuse that socket.
  if (pipe > 0 && !s.sockets.count(index)) {
    const int fd = connectScanner(s.devices[static_cast<size_t>(index)]);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    s.sockets[index] = fd;
  }
  const uintptr_t h = s.next++;
  s.files[h] = {index, pipe, name};
  s.opened.push_back(name);
  return reinterpret_cast<HANDLE>(h);
}

// The caller must hold the lock; the pointer is good until that file is erased from the map.
const OpenFile* fileOf(SimState& s, HANDLE h) {
  auto it = s.files.find(reinterpret_cast<uintptr_t>(h));
  return it == s.files.end() ? nullptr : &it->second;
}

BOOL simIoctl(void*, HANDLE h, DWORD code, void* out, DWORD outBytes, DWORD* returned) {
  SimState& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  const OpenFile* f = fileOf(s, h);
  if (!f || f->pipe != 0 || code != IOCTL_GET_DEVICE_DESCRIPTOR || !out || outBytes < sizeof(palUsbDescriptor))
    return FALSE;
  const palUsbDescriptor d{0x0A5F, s.devices[static_cast<size_t>(f->device)].productId, 0x0100, 0x0409};
  std::memcpy(out, &d, sizeof d);
  if (returned) *returned = sizeof d;
  return TRUE;
}

BOOL simWrite(void*, HANDLE h, const void* data, DWORD bytes, DWORD* written) {
  SimState& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  const OpenFile* f = fileOf(s, h);
  if (!f || f->pipe != 2 || !s.sockets.count(f->device) || !data) return FALSE;
  // Imitates a device that takes fewer bytes than offered: with shortWrite 4, a 10 byte write
  // sends 6, reports 6 and still returns TRUE. A write no longer than shortWrite sends nothing.
  const DWORD shortBy = s.devices[static_cast<size_t>(f->device)].shortWrite;
  const DWORD n = bytes > shortBy ? bytes - shortBy : 0;
  if (!exact(s.sockets[f->device], const_cast<void*>(data), n, true)) return FALSE;
  if (written) *written = n;
  return TRUE;
}

// One read takes what the scanner sends up to `bytes`; a reply cut short by a disconnect arrives short.
BOOL simRead(void*, HANDLE h, void* data, DWORD bytes, DWORD* got) {
  SimState& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  const OpenFile* f = fileOf(s, h);
  if (!f || f->pipe != 3 || !s.sockets.count(f->device) || !data) return FALSE;
  const int fd = s.sockets[f->device];
  DWORD have = 0;
  // Keeps reading until the request is full or the connection ends, fails or times out. If 4 of 10
  // bytes arrive first, the call returns TRUE with a count of 4; with none it returns FALSE and a
  // count of 0.
  while (have < bytes) {
    const ssize_t r = recv(fd, static_cast<uint8_t*>(data) + have, bytes - have, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    have += static_cast<DWORD>(r);
  }
  if (got) *got = have;
  return have > 0;
}

void simClose(void*, HANDLE h) {
  SimState& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.files.find(reinterpret_cast<uintptr_t>(h));
  if (it == s.files.end()) return;
  // Copied out because erasing the file invalidates the iterator.
  const int device = it->second.device;
  s.closed.push_back(it->second.name);
  s.files.erase(it);
  // Another open pipe keeps the connection alive; an open control file does not. The goodbye is
  // therefore sent when the last pipe closes.
  for (auto& [handle, file] : s.files)
    if (file.device == device && file.pipe > 0) return;
  if (auto sock = s.sockets.find(device); sock != s.sockets.end()) {
    hangUp(sock->second);
    s.sockets.erase(sock);
  }
}

const palUsbProvider kProvider{nullptr, simOpen, simIoctl, simWrite, simRead, simClose};

}  // namespace

// Replaces the whole simulation: old sockets are closed without the goodbye bytes, and open files
// and both logs are dropped. Devices outside 127.x.x.x are left out, so the simulation connects
// only to loopback. An empty list removes the provider.
void palUsbSimInstall(const std::vector<palUsbSimDevice>& devices) noexcept {
  SimState& s = sim();
  try {
    std::lock_guard<std::mutex> g(s.lock);
    for (auto& [device, fd] : s.sockets) close(fd);
    s.sockets.clear();
    s.files.clear();
    s.opened.clear();
    s.closed.clear();
    s.devices.clear();
    for (const palUsbSimDevice& d : devices)
      if ((d.address >> 24) == 127) s.devices.push_back(d);
  } catch (...) {
  }
  palUsbSetProvider(devices.empty() ? nullptr : &kProvider);
}

// Returns a copy made under the lock, so the caller can walk it while other threads open files.
std::vector<std::string> palUsbSimOpened() {
  std::lock_guard<std::mutex> g(sim().lock);
  return sim().opened;
}

std::vector<std::string> palUsbSimClosed() {
  std::lock_guard<std::mutex> g(sim().lock);
  return sim().closed;
}

// Reads a comma-separated list and refuses all of it at the first bad entry, though entries parsed
// before that remain in the output. Empty text succeeds with no devices, which is why provider()
// also tests for an empty list.
bool palUsbSimParse(const char* text, std::vector<palUsbSimDevice>* devices) {
  if (!text || !devices) return false;
  devices->clear();
  std::string all = text;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    const std::string entry = all.substr(at, end - at);
    // After the last entry this steps past the end of the text, which ends the loop.
    at = end + 1;
    int n = -1, product = -1;
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    // %i takes the product id in decimal or, with 0x, in hexadecimal. The final %c catches
    // trailing text, which would raise the count to 7.
    if (std::sscanf(entry.c_str(), "%d=%i@%u.%u.%u.%u%c", &n, &product, &a, &b, &c, &d,
                    &tail) != 6 ||
        n < 0 || product < 0 || product > 0xffff || a != 127 || b > 255 || c > 255 || d > 255)
      return false;
    palUsbSimDevice dev{};
    dev.number = n;
    dev.productId = static_cast<uint16_t>(product);
    dev.address = (a << 24) | (b << 16) | (c << 8) | d;
    devices->push_back(dev);
  }
  return true;
}
