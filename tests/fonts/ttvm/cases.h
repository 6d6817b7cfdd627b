// The interpreter's cases, one table per instruction family. Each runs in the harness and, unless it
// uses the engine's private instructions, in FreeType's v35 interpreter through a one-glyph font.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/fonts/ttvm/harness.h"

namespace ttvmtest {

struct Want {
  int index;
  int32_t x, y;
  int on = -1;  // -1: not checked
};

struct Case {
  const char* name;
  const char* glyph;                    // the glyph program (asm.h)
  std::vector<int32_t> results = {};    // values it leaves on the stack, deepest first
  std::vector<Want> points = {};        // glyph points afterwards
  const char* fpgm = "";
  const char* prep = "";
  std::vector<int32_t> cvt = {};        // font units
  const char* deviation = nullptr;      // key of deviations.txt: FreeType answers otherwise
  std::vector<Point> glyphPoints = {};  // empty: the default glyph
  std::vector<int> ends = {};
  uint16_t ppem = 12;
  std::vector<std::pair<int, int32_t>> storage = {};  // written before the glyph program
  int32_t strokeWeight = 3277;  // 16.16 fraction of the em, the stroke weight storage location 2 stands for
};

struct Family {
  const char* name;
  const std::vector<Case>* cases;
  bool freetype;  // FreeType has these instructions
};

const std::vector<Family>& families();

// The setup and the program bytes of a case: the glyph program, then, when the case names results,
// a read-out that writes each stack value into the x of points 0.. and the remaining depth after them.
GlyphSetup setupOf(const Case& c);
std::vector<uint8_t> glyphProgramOf(const Case& c);

}  // namespace ttvmtest
