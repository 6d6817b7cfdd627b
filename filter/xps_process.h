// The job-level entry of the library: one XPS stream in, one output job stream out.
#pragma once

#include <cstdint>

#include "foundation/core/error_log.h"
#include "foundation/stream/stream.h"

class cfgBase;

// Runs the document through the package walk into the output module and, when the configuration asks
// for error pages and the run recorded events, prints the built-in error page after it. `textLog` may be
// null (the call makes its own). True for success (an error page printed counts as success).
extern "C" bool XpsProcess(cmnStream* source, cmnStream* destination, uint32_t jobId, cfgBase* config,
                           cmnTextLog* textLog, cmnProgress* progress);
