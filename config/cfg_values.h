// Attribute-value grammar of the configuration files. Values are terminated UTF-16 strings straight
// from the XML reader; a null value means the attribute is missing.
#pragma once

#include <cstdint>

// Number in the base its text shows (0x/0X hexadecimal, leading 0 octal, else decimal) after optional
// blanks and sign, with the conversion rules of the C library's 32-bit strtoul: a minus sign negates
// modulo 2^32, an overflow gives all ones. `raw` gets the value read (0 for a missing value).
// Strict: true only when the whole text is one number and the result is not all ones.
bool cfgParseUnsigned(const char16_t* text, uint32_t& raw);
// The same without any check: the number at the start of the text, 0 when there is none.
uint32_t cfgParseUnsignedLoose(const char16_t* text);

// Signed 32-bit number in the base its text shows. True when the whole text is one number that fits;
// with refuseMinusOne also -1 is refused. `raw` gets the value read (clamped on overflow).
bool cfgParseSigned(const char16_t* text, int32_t& raw, bool refuseMinusOne);

// Optional blanks, sign and decimal digits; the rest of the text is not looked at. Clamps on overflow.
int32_t cfgParseDecimal(const char16_t* text);

// Decimal real with optional sign, fraction and exponent; the whole text must be the number and its
// value must fit a float. `out` gets 0 when false.
bool cfgParseReal(const char16_t* text, float& out);

// KiB to bytes; a product beyond 32 bits saturates instead of wrapping to a small budget.
uint32_t cfgKibToBytes(uint32_t kib) noexcept;

// Position of `text` in `words` (exact comparison), or -1.
int cfgParseWord(const char16_t* text, const char16_t* const* words, int count);

// Exact, code unit by code unit; null equals nothing.
bool cfgEquals(const char16_t* text, const char16_t* word);

// One image-conversion list ("J, P" ...) into the five positions of `row`: format letters W T P J N in
// either case; after a letter the text up to the next comma is passed over, then commas and blanks;
// positions not given keep their values, letters past the fifth are ignored. False on any other letter.
bool cfgParseImageList(const char16_t* text, int32_t row[5]);

// PWG self-describing media name ("na_letter_8.5x11in", "iso_a4_210x297mm", "custom") into width and
// height in tenths of a millimetre. False when it does not parse.
bool cfgParseMediaName(const char16_t* text, float& width, float& height);

// Hardware margins ("word-L-R-T-Bmm" or ...in) into left, top, right, bottom in tenths of a millimetre.
bool cfgParseHardwareMargins(const char16_t* text, float margins[4]);

// The resolution of a PrinterResolutionRecord ClassifyingID: the decimal number at the twelfth code unit
// and the one starting one unit after its end. Values of -1 are not stored; short names store nothing.
void cfgParseResolutionId(const char16_t* text, int32_t& x, int32_t& y);
