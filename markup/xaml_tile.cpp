/*
 * Lays the tiles of a possibly rotated, sheared or mirrored viewport over an integer clip, line by
 * line. The constructor derives a row step, a position step and a start outside the clip, and
 * keeps saved copies of them. For each mirror variant, begin rebuilds the working steps and
 * position from those copies, and next then advances the position and hands out the ones whose box
 * meets the clip. Two counters hold the parity of the start cell, which tells begin how to reach a
 * cell of the wanted variant. Step budgets bound the walks.
 */
#include "markup/xaml_tile.h"

#include <cmath>

namespace {

using P = xamlPoint_t;

P sub(const P& a, const P& b) { return {a.x - b.x, a.y - b.y}; }
P add(const P& a, const P& b) { return {a.x + b.x, a.y + b.y}; }
P mul(const P& a, float s) { return {a.x * s, a.y * s}; }
bool near(float a, float b) { return std::fabs(a - b) < xamlEpsilon; }
bool finite(const P& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Steps any one walk may take, start moves included: far beyond what a page of tiles needs, so only a
// hostile lattice reaches it.
constexpr uint64_t kStepBudget = uint64_t(1) << 26;

}  // namespace

xamlTiler::xamlTiler(const xamlMatrix_t& m, const xamlRect_t& v, const qzrRect_t* clip, int32_t mode)
    : m_clip(clip), m_mode(mode) {
  P c[4] = {{v.x0, v.y0}, {v.x1, v.y0}, {v.x1, v.y1}, {v.x0, v.y1}};
  if (!m.identity)
    for (P& p : c) m.transformPoint(p);
  // fmin and fmax drop a NaN operand, so a NaN corner may not show in this box; the finite checks
  // on the corners below catch it.
  xamlRect_t b{c[0].x, c[0].y, c[0].x, c[0].y};
  for (const P& p : c) {
    b.x0 = std::fmin(b.x0, p.x);
    b.y0 = std::fmin(b.y0, p.y);
    b.x1 = std::fmax(b.x1, p.x);
    b.y1 = std::fmax(b.y1, p.y);
  }
  m_tileW = b.x1 - b.x0;
  m_tileH = b.y1 - b.y0;

  // The anchor: the smallest y, ties to the smaller x.
  int a = 0;
  for (int i = 1; i < 4; ++i)
    if (near(c[i].y, c[a].y) ? c[i].x < c[a].x : c[i].y < c[a].y) a = i;
  const P A = c[a];
  // The corners run round the viewport, so the neighbours are one index away and the opposite
  // corner two. With a = 3, N is c[0], Pp is c[2] and O is c[1].
  P N = c[(a + 1) & 3], Pp = c[(a + 3) & 3];
  const P O = c[(a + 2) & 3];
  // From an odd corner the side A to N runs along the viewport's y axis, so the counters trade
  // axes. Exchanging N and Pp later toggles this again.
  m_flag = ((a == 1 || a == 3) && std::fabs(A.x - b.x1) >= xamlEpsilon) ? 1 : 0;

  // A lattice without area, or with values that are not finite, has no walk: its start and row loops
  // would never end.
  const P u = sub(N, A), w = sub(Pp, A);
  const float cross = u.x * w.y - u.y * w.x;
  // The null test on clip must come before isEmpty. The later code, next included, dereferences
  // the clip only for a valid walker.
  m_valid = finite(A) && finite(N) && finite(Pp) && finite(O) && std::isfinite(cross) &&
            std::fabs(cross) >= xamlEpsilon && m_tileW > 0 && m_tileH > 0 && clip && !clip->isEmpty();
  if (!m_valid) return;

  bool swap;
  const float bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  if (near(A.x, b.x1)) {
    const float t = (b.x1 - N.x) / bw * bh + b.y0;
    swap = t > N.y;
  } else if (near(A.x, b.x0)) {
    const float t = (N.x - b.x0) / bw * bh + b.y0;
    swap = N.y > t;
  } else {
    swap = Pp.x > N.x;
  }
  // A viewport of 0,0 to 10,10 mirrored in x has A = (-10,0), N = (-10,10), Pp = (0,0). Then t is
  // 0 and N.y is 10, so the neighbours trade places and m_flag goes from 1 back to 0.
  if (swap) {
    const P t = N;
    N = Pp;
    Pp = t;
    m_flag ^= 1;
  }

  P e1, e2;
  // e2 leads from tile to tile along a line, e1 from one line's start to the next. An unrotated 10
  // x 10 viewport reaches the last branch: e2 = (0,10) and e1 = (10,-10), so its lines are
  // columns.
  if (A.x >= N.x) {
    e2 = sub(N, A);
    e1 = sub(A, Pp);
  } else if (Pp.x - A.x > 0) {
    e2 = sub(A, Pp);
    e1 = sub(O, A);
  } else if (Pp.y - A.y < 1 && std::fabs(Pp.x - A.x) > Pp.y - A.y) {
    e2 = sub(A, N);
    e1 = sub(N, Pp);
    m_flag ^= 1;
  } else {
    e2 = sub(Pp, A);
    e1 = sub(N, Pp);
    // Taking off two position steps at a time leaves the mirror parity alone. With e1 = (10,5) and
    // e2 = (0,10), one round gives (10,-15).
    for (uint32_t guard = 0; e1.y > 0 && guard < 1024; ++guard) e1 = sub(e1, mul(e2, 2));
  }

  // The start: moved back by D until it lies beyond the clip's left and top (or bottom) edges.
  const float W = m_tileW, H = m_tileH;
  const float cw = float(b.coveredWidth()), ch = float(b.coveredHeight());
  P D;
  int32_t c1, c2;
  uint64_t steps = 0;
  // One count serves the stride loops and the start loops together; running out makes the walker
  // invalid below.
  auto more = [&] { return ++steps < kStepBudget; };
  // D is a stride of whole cells, and c1 and c2 count the cells it crosses; each change to D must
  // change them too, or begin picks the wrong mirror variant. The 10 x 10 viewport gives D =
  // (-10,-10) with both counts 1.
  if (e2.y >= 0 && A.x < O.x) {
    D = sub(A, O), c1 = 1, c2 = 1;
    while (D.x > -W / 2 && more()) D = add(D, sub(A, N)), ++c1;
  } else if (e2.y >= 0 && A.x < N.x && std::fabs(A.y - N.y) < xamlEpsilon) {
    D = sub(A, Pp), c1 = 0, c2 = 1;
    while (D.x > -W / 2 && more()) D.x = D.x + (A.x - N.x), ++c1;
  } else if (e2.y >= 0 && A.x < N.x) {
    D = sub(A, N), c1 = 1, c2 = 0;
    while (more()) {
      if (D.x > -W / 2) {
        D = add(D, sub(Pp, N)), ++c1, ++c2;
      } else if (D.y <= -H / 2) {
        break;
      } else {
        D = add(D, sub(A, N)), ++c1;
      }
    }
  } else if (e2.y >= 0) {
    D = sub(Pp, A), c1 = 1, c2 = 0;
    while (more()) {
      if (D.y >= -H / 2) {
        D = add(D, sub(A, N)), ++c2;
      } else if (D.x < -W / 2) {
        break;
      } else {
        D = add(D, sub(Pp, A)), ++c1;
      }
    }
  } else if (near(e2.x, A.x - N.x) && near(e2.y, A.y - N.y)) {
    D = sub(Pp, N), c1 = 1, c2 = 1;
    // Here e2 points up, so the stride must lead left and down: the loop ends once D.x is below -W
    // / 2 and D.y above H / 2.
    while (more()) {
      if (D.x >= -W / 2) {
        D = add(D, sub(Pp, A)), ++c2;
      } else if (D.y > H / 2) {
        break;
      } else {
        D = add(D, sub(N, A)), ++c1;
      }
    }
  } else {
    D = sub(Pp, N), c1 = 1, c2 = 1;
    while (more()) {
      if (D.y <= H / 2) {
        D = sub(D, e2), ++c1;
      } else if (D.x < -W / 2) {
        break;
      } else {
        D = add(D, sub(A, N)), ++c1;
      }
    }
  }
  P s{b.x0, b.y0};
  int32_t k1 = 0, k2 = 0;
  const float left = float(clip->left), top = float(clip->top), bottom = float(clip->bottom);
  // Lines that run down or level start above the clip, lines that run up start below it. A start
  // that already clears the edges is not moved, and both counters stay 0.
  if (e2.y >= 0) {
    while ((s.x + cw > left || s.y + ch > top) && more()) s = add(s, D), k1 += c1, k2 += c2;
  } else {
    while ((s.x + cw > left || s.y < bottom) && more()) s = add(s, D), k1 += c1, k2 += c2;
  }
  if (steps >= kStepBudget || !finite(s) || !finite(e1) || !finite(e2)) {
    m_valid = false;
    return;
  }
  m_e1 = m_savedE1 = e1;
  m_e2 = m_savedE2 = e2;
  m_pos = m_rowStart = m_savedStart = s;
  m_c1 = m_savedC1 = k1;
  m_c2 = m_savedC2 = k2;
  // No more tiles can meet the clip than cells fit in it grown by a tile on every side.
  const double gw = double(clip->right) - clip->left + 2.0 * (W + 2), gh = double(clip->bottom) - clip->top + 2.0 * (H + 2);
  // A 100 x 100 clip with 10 x 10 tiles gives 124 * 124 / 100 + 16, so 169 positions. The cap
  // keeps the conversion to an integer in range.
  const double n = gw * gh / std::fabs(double(cross)) + 16;
  m_maxPositions = n < 1e12 ? uint64_t(n) : uint64_t(1e12);
  m_budget = kStepBudget;
}

void xamlTiler::begin(int32_t variant) noexcept {
  m_pos = m_savedStart;
  m_given = 0;
  m_budget = kStepBudget;
  const bool lookX = m_mode == modeFlipX || m_mode == modeFlipXY;
  const bool lookY = m_mode == modeFlipY || m_mode == modeFlipXY;
  const bool wantX = variant == variantFlipX || variant == variantFlipXY;
  const bool wantY = variant == variantFlipY || variant == variantFlipXY;
  // Counter 1 gives the x parity with orientation 0, the y parity with 1; counter 2 the other.
  const bool look1 = m_flag ? lookY : lookX, look2 = m_flag ? lookX : lookY;
  const bool want1 = m_flag ? wantY : wantX, want2 = m_flag ? wantX : wantY;
  bool par1 = (m_savedC1 & 1) != 0, par2 = (m_savedC2 & 1) != 0;
  // A move by the row step is counted as a change of both parities, so the test of the second
  // counter must come after it.
  if (look1 && par1 != want1) {
    m_pos = add(m_pos, m_savedE1);
    par1 = !par1;
    par2 = !par2;
  }
  if (look2 && par2 != want2) m_pos = add(m_pos, m_savedE2);
  m_rowStart = m_pos;
  const P e1 = m_savedE1, e2 = m_savedE2;
  switch (m_mode) {
    // Each step is rebuilt to keep the parity the mode looks at. With e1 = (10,-10), e2 = (0,10)
    // and m_flag 0, FlipX walks by (20,-20) and (0,10), every second column; FlipY walks by
    // (10,-20) and (0,20), every second row.
    case modeFlipX:
      if (m_flag)
        m_e1 = sub(e1, e2), m_e2 = mul(e2, 2);
      else
        m_e1 = mul(e1, 2), m_e2 = e2;
      break;
    case modeFlipY:
      if (m_flag)
        m_e1 = mul(e1, 2), m_e2 = e2;
      else
        m_e1 = sub(e1, e2), m_e2 = mul(e2, 2);
      break;
    case modeFlipXY:
      m_e1 = mul(e1, 2), m_e2 = mul(e2, 2);
      break;
    default:
      m_e1 = e1, m_e2 = e2;
      break;
  }
}

bool xamlTiler::next(xamlPoint_t& out, const Margins& m) noexcept {
  if (!m_valid || m_given >= m_maxPositions) return false;
  const qzrRect_t& c = *m_clip;
  const float left = float(c.left), top = float(c.top), right = float(c.right), bottom = float(c.bottom);
  const float W = m_tileW, H = m_tileH;
  // The saved start is used, not the variant's shifted one, to decide which horizontal clip edge
  // ends a line.
  const bool startAbove = m_savedStart.y <= top;
  const bool up = m_e2.y < 0, down = m_e2.y > 0;
  const float ml = float(m.left), mt = float(m.top), mr = float(m.right), mb = float(m.bottom);
  uint32_t rowMoves = 0;
  while (m_budget) {
    --m_budget;
    P& p = m_pos;
    // Within the clip's reach as seen from the start. The widened box decides: the truncated tile size
    // left out tiles that reach less than a pixel into the clip.
    const bool inRange = (startAbove ? p.y - mt < bottom : p.y + H + mb > top) && p.x + W + mr > left;
    if (inRange) {
      const bool hit = p.x - ml < right && left < p.x + W + mr && p.y - mt < bottom && top < p.y + H + mb;
      // The position moves on before the hit is reported, so the next call resumes behind it.
      const P found = p;
      p = add(p, m_e2);
      if (std::fabs(m_e2.x) >= xamlEpsilon) {
        auto beyond = [&] {
          return p.x - ml >= right || (up && p.y > bottom + mt) || (down && top > p.y + H + mb);
        };
        // Skipping stops once further steps can't bring the tile back to the clip; the range test
        // then ends the line.
        auto canReturn = [&] {
          if (!(p.x + W + mr > left)) return false;
          if (up) return p.y + H + mb > top;
          if (down) return p.y < bottom + mt;
          return true;
        };
        while (m_budget && beyond() && canReturn()) p = add(p, m_e2), --m_budget;
      } else if (up) {
        while (m_budget && p.y > bottom + mt) p = add(p, m_e2), --m_budget;
      } else if (down) {
        while (m_budget && top > p.y + H + mb) p = add(p, m_e2), --m_budget;
      }
      if (hit) {
        ++m_given;
        out = found;
        return true;
      }
      continue;
    }
    // The row ends.
    const bool finishedOverClip = p.x >= left;
    m_rowStart = add(m_rowStart, m_e1);
    p = m_rowStart;
    ++rowMoves;
    // rowMoves starts at 0 in each call, so the pass ends only after two row moves without a hit,
    // with the new line starting at or past the right edge.
    if (rowMoves >= 2 && m_rowStart.x >= right && finishedOverClip) return false;
    if (!finite(p)) return false;
  }
  return false;
}
