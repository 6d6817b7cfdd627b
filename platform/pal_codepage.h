// One UTF-16 code unit into a Windows code page (932, 936, 950, 20949, 10000), over glibc's iconv.
#pragma once

#include <cstdint>

// The bytes of `unit` in the code page (at most 3); 0 when the unit has no form there or the code page is
// not known. Converters are opened once per code page and shared under a lock; no locale is touched.
uint32_t palUnitToCodePage(uint32_t codePage, char16_t unit, uint8_t out[3]) noexcept;
