// opcOptions: the settings the package layer takes from its caller (the device configuration lives
// above this layer, so the caller copies the switches it holds into this record).
#pragma once

#include <cstdint>

#include "foundation/zip/zip_options.h"

struct opcOptions {
  opcZipOptions zip;
  bool lateHeaders = false;        // members are written with data descriptors
  bool checkZipIntegrity = false;  // a discarded member is kept when the archive must stay checkable
  bool noEmptyRels = false;        // a relationships part without a written target is not written
  bool compressMarkup = false;     // markup parts are deflated
  bool formattedXml = false;       // markup is written indented
  // The most UTF-16 units the markup readers of the package may buffer for one construct (a bound
  // real parts never reach: 64 Mi units, 128 MiB).
  uint32_t xmlBufferUnits = uint32_t(1) << 26;
};
