// opcOptions: the settings the package layer takes from its caller (the device configuration lives
// above this layer, so the caller copies the switches it holds into this record).
#pragma once

#include "foundation/zip/zip_options.h"

struct opcOptions {
  opcZipOptions zip;
  bool lateHeaders = false;        // members are written with data descriptors
  bool checkZipIntegrity = false;  // a discarded member is kept when the archive must stay checkable
  bool noEmptyRels = false;        // a relationships part without a written target is not written
  bool compressMarkup = false;     // markup parts are deflated
  bool formattedXml = false;       // markup is written indented
};
