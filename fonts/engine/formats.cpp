#include "fonts/engine/formats.h"

#include "fonts/engine/codes.h"

namespace {

uint16_t refuseOpen(pelmContext*, const uint8_t*, pelmFont*) { return pelmErrBadFormat; }
uint16_t closeNothing(pelmContext*, pelmFont*) { return 0; }

}  // namespace

const pelmFormatTable pelmFormatTableBuiltin = {{
    {refuseOpen, closeNothing, nullptr, nullptr, nullptr, nullptr, nullptr},
    {refuseOpen, closeNothing, nullptr, nullptr, nullptr, nullptr, nullptr},
}};
