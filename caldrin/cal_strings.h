// The data source's string table and its look-up through the resource module.
#pragma once

#include <cstddef>

#include "platform/win32_types.h"

struct CalString {
  int id;
  const char* text;
};

// The own module's strings, sorted by id.
extern const CalString kCalStrings[];
extern const size_t kCalStringCount;
const char* calOwnString(int id) noexcept;

// Loads string `id` from `module` (the own module when it is null or the own module's handle, else a
// companion library's "TEXT" resources) into `buffer`; false when it is missing or does not fit.
bool calLoadString(HMODULE module, int id, char* buffer, size_t bytes) noexcept;

// Text ids of the scanner messages.
enum CalText : int {
  kTextFlatbedScanning = 115,
  kTextFeederScanning = 116,
  kTextDuplexScanning = 117,
  kTextReadDataError = 120,
  kTextNotReady = 121,
  kTextJam = 122,
  kTextMachineError = 125,
  kTextBusy = 126,
  kTextUnknownCondition = 159,
  kTextConditionBase = 143,
  kTextIdentity = 160,
  kTextUserInterface = 161,
  kTextEnableDs = 163,
  kTextDisableDs = 164,
  kTextOpenDs = 165,
  kTextCloseDs = 166,
  kTextStatus = 168,
  kTextPendingXfers = 169,
  kTextSetupMemXfer = 172,
  kTextSetupFileXfer = 173,
  kTextXferGroup = 174,
  kTextTransfer = 182,  // DAT_IMAGEINFO's failures
  kTextImageInfo = 183,  // DAT_IMAGELAYOUT's failures
  kTextMemXfer = 185,
  kTextNativeXfer = 186,
  kTextFileXfer = 187,
  kTextStopScanning = 215,
  kTextCancel = 253,
  kTextDuplexNoPaper = 218,
};
