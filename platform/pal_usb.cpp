/*
 * Forwards each device-file call to the installed provider, handing back the provider's own
 * context pointer. When none is installed, a call first tries to set up simulated devices from an
 * environment variable; if that yields nothing, opens give INVALID_HANDLE_VALUE and transfers give
 * FALSE. Handles are passed through untouched, so one has meaning only to the provider that issued
 * it.
 */
#include "platform/pal_usb.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/pal_usb_sim.h"

namespace {
std::atomic<const palUsbProvider*> g_provider{nullptr};

// Without a provider, the simulated devices the environment names serve (once per process).
const palUsbProvider* provider() noexcept {
  static std::once_flag fromEnvironment;
  // Checked before call_once, so a provider set explicitly does not use up the single environment
  // attempt.
  if (!g_provider.load()) {
    std::call_once(fromEnvironment, [] {
      std::vector<palUsbSimDevice> devices;
      if (palUsbSimParse(std::getenv("TOVREL_USB_DEVICES"), &devices) && !devices.empty()) palUsbSimInstall(devices);
    });
  }
  return g_provider.load();
}
}  // namespace

void palUsbSetProvider(const palUsbProvider* provider) noexcept { g_provider = provider; }

HANDLE palUsbOpen(const char* name, DWORD access, DWORD share) noexcept {
  const palUsbProvider* p = provider();
  if (!p || !name) return INVALID_HANDLE_VALUE;
  return p->open(p->context, name, access, share);
}

BOOL palUsbIoctl(HANDLE file, DWORD code, void* out, DWORD outBytes, DWORD* returned) noexcept {
  const palUsbProvider* p = provider();
  // Zeroed before forwarding, so the caller reads 0 even when no provider takes the call.
  if (returned) *returned = 0;
  return p && file != INVALID_HANDLE_VALUE ? p->ioctl(p->context, file, code, out, outBytes, returned) : FALSE;
}

BOOL palUsbWrite(HANDLE file, const void* data, DWORD bytes, DWORD* written) noexcept {
  const palUsbProvider* p = provider();
  if (written) *written = 0;
  return p && file != INVALID_HANDLE_VALUE ? p->write(p->context, file, data, bytes, written) : FALSE;
}

BOOL palUsbRead(HANDLE file, void* data, DWORD bytes, DWORD* read) noexcept {
  const palUsbProvider* p = provider();
  if (read) *read = 0;
  return p && file != INVALID_HANDLE_VALUE ? p->read(p->context, file, data, bytes, read) : FALSE;
}

void palUsbClose(HANDLE file) noexcept {
  const palUsbProvider* p = provider();
  if (p && file != INVALID_HANDLE_VALUE) p->close(p->context, file);
}
