// Square roots and unit vectors in the engine's fixed-point formats. The hinting instructions set
// their projection and freedom vectors through pelmTtUnitVector; the outline side normalises 16.16
// directions with pelmNormalizeVector. Results are bit-exact parts of the hinted output.
#pragma once

#include <cstdint>

// A direction in 2.14 (0x4000 = 1.0), the form the interpreter keeps its vectors in.
struct pelmTtVector {
  int16_t x;
  int16_t y;
};

// A 16.16 vector.
struct pelmFixVector {
  int32_t x;
  int32_t y;
};

// Square root of a 2.30 value, in 2.30, rounded to the nearest unit; 0 for 0 and 0x80000001 for a
// negative value.
int32_t pelmFracSqrt(int32_t v) noexcept;

// The 2.14 unit vector along (dx, dy); the zero vector gives (0x4000, 0).
pelmTtVector pelmTtUnitVector(int32_t dx, int32_t dy) noexcept;

// Scales v to unit length in 16.16 (length truncated to 16.16 before the division). A vector too
// short to have a 16.16 length (the zero vector among them) is left as it is.
void pelmNormalizeVector(pelmFixVector* v) noexcept;
