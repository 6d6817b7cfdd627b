// The output object's vocabulary over the module contract: internal last-error codes and the mapping of
// module return codes into them, capability normalisation, and the hint word / colour hint byte pair.
#pragma once

#include <cstdint>

#include "services/api/vyo_module.h"

// Internal codes kept in the output object's last error.
enum cimOutError : uint32_t {
  cimErrNone = 0,
  cimErrUnspecified = 1,   // also an unacceptable media answer
  cimErrOutOfMemory = 3,
  cimErrInvalidParam = 4,  // also unusable alignments or override rectangles
  cimErrBufTooSmall = 5,
  cimErrWrite = 6,         // also a short write of job data
  cimErrBadFile = 7,
  cimErrBadPrinter = 8,
  cimErrCms = 9,
  cimErrUnsupported = 10,  // unsupported, or not handled
  cimErrConvert = 13,
  cimErrIncompatible = 15,
  cimErrCancel = 16,       // the job's abort flag is set too
  cimErrRedrive = 17,      // the module asks for the sequence to run again
};

// One row per module return code: what the output object records for it.
struct cimOutCodeMap {
  int32_t module;
  uint32_t internal;
};
inline constexpr cimOutCodeMap kCimOutCodes[] = {
    {VYO_ERR_SUCCESS, cimErrNone},          {VYO_ERR_UNSPECIFIED, cimErrUnspecified},
    {VYO_ERR_BADQUERY, cimErrUnsupported},  {VYO_ERR_OUTOFMEMORY, cimErrOutOfMemory},
    {VYO_ERR_INVALIDPARAM, cimErrInvalidParam}, {VYO_ERR_BUFTOOSMALL, cimErrBufTooSmall},
    {VYO_ERR_WRITEFAILURE, cimErrWrite},    {VYO_ERR_BADFILE, cimErrBadFile},
    {VYO_ERR_BADPRINTER, cimErrBadPrinter}, {VYO_ERR_CMS, cimErrCms},
    {VYO_ERR_UNSUPPORTED, cimErrUnsupported}, {VYO_ERR_INCOMPATIBLE, cimErrIncompatible},
    {VYO_ERR_CANCEL, cimErrCancel},         {VYO_ERR_REDRIVE, cimErrRedrive},
};
// Any code not in the table is an unspecified failure.
constexpr uint32_t cimOutMapCode(int32_t module) noexcept {
  for (const cimOutCodeMap& row : kCimOutCodes)
    if (row.module == module) return row.internal;
  return cimErrUnspecified;
}

// The capability word as the filter uses it, from the module's answer.
uint32_t cimOutNormalizeCaps(uint32_t caps) noexcept;

// Colour hint byte of the plain slots from a hint word, and the hint word a byte stands for.
uint8_t cimOutHintByte(uint32_t hint) noexcept;
uint32_t cimOutHintWord(uint8_t byte) noexcept;
