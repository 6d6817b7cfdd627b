// The CFF format's predefined data: the 391 standard strings (sorted by name, with each sorted
// position's string identifier), the Standard encoding (string identifier by code) and the Expert and
// ExpertSubset charsets (string identifier by glyph index). Charset 0 (ISOAdobe) is identifiers 0..228.
#pragma once

#include <cstdint>

extern const char* const pelmCffStdStrings[391];
extern const uint16_t pelmCffStdStringIds[391];
extern const uint16_t pelmCffStandardEncoding[256];
extern const uint16_t pelmCffExpertCharset[];
extern const uint16_t pelmCffExpertCharsetLength;
extern const uint16_t pelmCffExpertSubsetCharset[];
extern const uint16_t pelmCffExpertSubsetCharsetLength;
constexpr uint16_t pelmCffIsoAdobeLength = 229;
constexpr uint16_t pelmCffStdStringCount = 391;
