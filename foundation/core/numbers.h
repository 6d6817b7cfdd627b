// Numbers in markup and configuration text: always '.' for the decimal point, whatever the process
// locale (a host in a comma locale must read and write the same documents).
#pragma once

#include <cstddef>

// Converts the decimal or exponent number at the start of `text` ([+-]digits[.digits][e[+-]digits]),
// as strtod does in the C locale. `end` receives the first character not used (text itself when there
// is no number, and the answer is then 0). Out of range: ±HUGE_VAL, or 0 for an underflow.
double cmnStrToDouble(const char* text, const char** end = nullptr) noexcept;

// Replaces the locale's decimal point in the formatted number [text, text + length) by '.'; answers
// the new length (never longer).
size_t cmnDecimalPointToDot(char* text, size_t length) noexcept;
