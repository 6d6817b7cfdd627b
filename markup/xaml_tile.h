// The tile walker of tiled brushes: the positions, inside one integer clip rectangle, at which the
// tiles of a lattice spanned by a brush's device Viewport are painted, one pass per mirror variant.
#pragma once

#include <cstdint>

#include "markup/xaml_geometry.h"

class xamlTiler {
 public:
  // Tile modes, as in the brushes.
  enum : int32_t { modeNone = 0, modeTile = 1, modeFlipX = 2, modeFlipY = 3, modeFlipXY = 4 };
  // Variants: plain, mirrored in x, in y, in both.
  enum : int32_t { variantPlain = 1, variantFlipX = 2, variantFlipY = 3, variantFlipXY = 4 };
  struct Margins {
    int32_t left, top, right, bottom;
  };

  // m: the brush's device matrix; viewport in brush space; clip is borrowed and must outlive the walker.
  xamlTiler(const xamlMatrix_t& m, const xamlRect_t& viewport, const qzrRect_t* clip, int32_t mode);
  virtual ~xamlTiler() = default;
  xamlTiler(const xamlTiler&) = delete;
  xamlTiler& operator=(const xamlTiler&) = delete;

  // False when the lattice is degenerate (its cell has no area, or a value is not finite): such a
  // walker gives no position.
  bool isValid() const noexcept { return m_valid; }
  // Starts the pass of one variant (1 to 4).
  void begin(int32_t variant) noexcept;
  // The next position (a tile box's top-left corner) of the pass; false when it is exhausted.
  bool next(xamlPoint_t& out, const Margins& m) noexcept;

  float tileWidth() const noexcept { return m_tileW; }
  float tileHeight() const noexcept { return m_tileH; }
  const xamlPoint_t& savedStart() const noexcept { return m_savedStart; }
  const xamlPoint_t& savedRowStep() const noexcept { return m_savedE1; }
  const xamlPoint_t& savedPositionStep() const noexcept { return m_savedE2; }
  int32_t savedCounter1() const noexcept { return m_savedC1; }
  int32_t savedCounter2() const noexcept { return m_savedC2; }
  uint8_t orientation() const noexcept { return m_flag; }

 private:
  xamlPoint_t m_e1{0, 0};  // row step
  xamlPoint_t m_e2{0, 0};  // position step
  xamlPoint_t m_savedE1{0, 0}, m_savedE2{0, 0};
  xamlPoint_t m_pos{0, 0};
  xamlPoint_t m_rowStart{0, 0};
  float m_tileH = 0, m_tileW = 0;
  int32_t m_c1 = 0, m_c2 = 0;
  xamlPoint_t m_savedStart{0, 0};
  int32_t m_savedC1 = 0, m_savedC2 = 0;
  uint8_t m_flag = 0;
  const qzrRect_t* m_clip;
  int32_t m_mode;
  bool m_valid = false;
  // Bounds that keep every walk finite: positions handed out in a pass and steps taken in all.
  uint64_t m_maxPositions = 0;
  uint64_t m_given = 0;
  uint64_t m_budget = 0;
};
