// What the font engine's fuzz targets share: the font context they open mutated fonts with, and the
// check that closing the engine gives every block back to its pool.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fonts/engine/engine.h"
#include "fonts/engine/pools.h"

namespace enginefuzz {

// `font` (borrowed) at `pixels` pixels a em under the y-up 16.16 matrix `m`, symbol set 0xFF11; the
// caller adds the format word and its options.
inline void fontContext(pelmFontContext& fc, const std::vector<uint8_t>& font, const int32_t (&m)[4], int32_t pixels) {
  pelmFontContextClear(&fc);
  fc.scaleMode = 2;
  fc.matrixShift = 16;
  fc.matrixXX = m[0];
  fc.matrixXY = m[1];
  fc.matrixYX = m[2];
  fc.matrixYY = m[3];
  fc.sizeShift = 8;
  fc.sizeX = fc.sizeY = pixels * 256;
  fc.ttScaleFactor = fc.scaleFactor2 = 0x10000;
  fc.symbolSet = 0xFF11;
  fc.fontData = font.empty() ? nullptr : font.data();
  fc.fontDataLength = static_cast<uint32_t>(font.size());
}

// Purges the caches and closes the engine; aborts unless every block went back to its pool.
inline void closeBalanced(pelmContext* c) {
  pelmCachePurge(c, 3);
  pelmClose(c);
  for (int p = 0; p < 3; ++p)
    if (c->pools.left[p] != pelmPoolBudget[p]) abort();
}

}  // namespace enginefuzz
