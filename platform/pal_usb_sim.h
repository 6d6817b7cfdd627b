// The test form of the still-image provider: each device is a simulated scanner on a loopback TCP
// address. Device N's control file "\\.\UsbscanN\0" answers the descriptor request with the device's
// product id; its pipes carry the scanner's traffic (pipe 2 the command blocks, pipe 3 the replies)
// over one TCP connection that the provider opens, with the scanner's connection exchanges, when the
// first pipe opens, and closes when the device's last handle closes.
//
// A library linked with its own copy of this layer (the data source loaded by a host) installs the
// devices named by TOVREL_USB_DEVICES when no provider was set: "N=product@address" entries separated
// by commas, for example "2=0x1111@127.0.0.9,9=0x20e7@127.0.0.9". Only 127.x.y.z addresses are served.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32_types.h"

struct palUsbSimDevice {
  int number;          // N of "\\.\UsbscanN"
  uint16_t productId;  // answered in the descriptor
  uint32_t address;    // the simulated scanner, a.b.c.d = a*2^24 + b*2^16 + c*2^8 + d
  uint16_t port = 4567;
  DWORD shortWrite = 0;  // each pipe write reports this many bytes fewer than asked (and sends fewer)
};

// Installs the devices as the provider (replacing any devices installed before); an empty list
// removes it. Names of files opened and closed are recorded in order.
void palUsbSimInstall(const std::vector<palUsbSimDevice>& devices) noexcept;
std::vector<std::string> palUsbSimOpened();
std::vector<std::string> palUsbSimClosed();
// Parses the TOVREL_USB_DEVICES form; false when an entry is malformed or not on the loopback.
bool palUsbSimParse(const char* text, std::vector<palUsbSimDevice>* devices);
