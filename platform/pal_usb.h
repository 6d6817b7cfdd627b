// The still-image USB driver's device files: "\\.\UsbscanN\0" is a device's control file (which
// answers the descriptor request), "\1" to "\3" its pipes. Files are served by a provider; with none
// installed no device exists. A provider for real devices is not part of this layer.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

constexpr DWORD IOCTL_GET_DEVICE_DESCRIPTOR = 0x80002018;

// Descriptor reply: vendor id, product id, release, language id, 16-bit each.
struct palUsbDescriptor {
  uint16_t vendorId;
  uint16_t productId;
  uint16_t release;
  uint16_t languageId;
};
static_assert(sizeof(palUsbDescriptor) == 8);

struct palUsbProvider {
  void* context;
  // INVALID_HANDLE_VALUE when the name is not served.
  HANDLE (*open)(void* context, const char* name, DWORD access, DWORD share);
  BOOL (*ioctl)(void* context, HANDLE file, DWORD code, void* out, DWORD outBytes, DWORD* returned);
  BOOL (*write)(void* context, HANDLE file, const void* data, DWORD bytes, DWORD* written);
  BOOL (*read)(void* context, HANDLE file, void* data, DWORD bytes, DWORD* read);
  void (*close)(void* context, HANDLE file);
};

// The provider must outlive its installation; null removes it.
void palUsbSetProvider(const palUsbProvider* provider) noexcept;

HANDLE palUsbOpen(const char* name, DWORD access, DWORD share) noexcept;
BOOL palUsbIoctl(HANDLE file, DWORD code, void* out, DWORD outBytes, DWORD* returned) noexcept;
BOOL palUsbWrite(HANDLE file, const void* data, DWORD bytes, DWORD* written) noexcept;
BOOL palUsbRead(HANDLE file, void* data, DWORD bytes, DWORD* read) noexcept;
void palUsbClose(HANDLE file) noexcept;
