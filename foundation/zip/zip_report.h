// Reporting of the ZIP container: facility cmnFacZip, code cmnCodeMalformed unless a caller names another.
#pragma once

#include "foundation/core/error_log.h"

namespace zip {

// Recorded only.
template <class... A>
void warn(const char* source, const char* format, const A&... args) {
    cmnErrorLog::Add(cmnFacZip, cmnCodeMalformed, cmnSevWarning, source, format, args...);
}
// Recorded, then thrown as cmnException.
template <class... A>
[[noreturn]] void fatal(const char* source, const char* format, const A&... args) {
    cmnErrorLog::Add(cmnFacZip, cmnCodeMalformed, cmnSevFatal, source, format, args...);
    throw cmnException(source, format, args...);  // not reached: severity 2 throws
}

}  // namespace zip
