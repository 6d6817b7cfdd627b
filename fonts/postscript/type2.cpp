// The Type 2 charstring interpreter: operands, stems and hint masks, path operators, subroutines,
// the arithmetic operators, flex and the accented endchar, into the outline builder and stem hinter.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fonts/engine/fixed.h"
#include "fonts/engine/pools.h"
#include "fonts/postscript/cff_tables.h"
#include "fonts/postscript/ps_font.h"
#include "fonts/truetype/tt_font.h"

namespace {

// Executes Type 2 charstrings and, in a restricted mode, the arithmetic operators that compute
// DICT values. pelmType2Glyph and pelmType2Run set up an Interp, and Interp::run gathers operands
// on the frame's stack for the operators to consume. Stems collect in ps->stems and reach the
// hinter at a hintmask or, failing that, at the first moveto; path operators turn relative offsets
// into absolute points for the outline builder. Subroutines and the parts of an accented endchar
// re-enter run through runElement on the same stack, and the ended flag unwinds those levels after
// endchar.
constexpr int64_t kCoord = 0x3FFFFFFF;
// Used by the flex operators that carry no depth operand: hflex, hflex1 and flex1.
constexpr int32_t kFlexDepth = 50;

int32_t clampCoord(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -kCoord, kCoord)); }
int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// Stem and blend operands beyond +-65535 are 16.16 values.
int32_t stemValue(int32_t v) { return (v > 65535 || v < -65535) ? v / 65536 : v; }

// One object serves all nesting levels of a run, so ended, stop and widthSet are shared by them,
// while the position and the stack belong to the frame.
struct Interp {
  pelmContext* ctx;
  pelmFont* font;
  pelmPsFont* ps;
  bool ended = false;     // endchar ran: every level returns
  bool dictMode = false;  // DICT operator 31: arithmetic only
  // Operators left before the run is cut off; operands are not counted, and null means no limit.
  int32_t* budget = nullptr;
  // True only when the width differs from defaultWidthX. A charstring that states the default
  // itself leaves this false, and pelmType2Glyph may then use the TrueType advance.
  bool widthSet = false;
  const uint8_t* stop = nullptr;  // where the last run stopped (after return or endchar, else its end)

  // The operand is an offset from nominalWidthX: nominal 600 and operand -20 give 580. The sum is
  // made in 64 bits and clamped to the 16 bits of the advance.
  void setWidth(int32_t w) {
    const int16_t adv = static_cast<int16_t>(std::clamp<int64_t>(int64_t{ps->nominalWidthX} + w, -32768, 32767));
    ps->advance = adv;
    ps->metrics.width = adv;
    ctx->glyphInfo.advanceDesign = adv;
    widthSet = adv != ps->defaultWidthX;
  }

  // Operands are distances, each counted from the previous edge: 10 20 30 5 gives the stems 10..30
  // and 60..65. Counting restarts at 0 on every call. Kind 1 is vertical, 2 horizontal.
  uint16_t addStems(const int32_t* s, int n, uint8_t kind) {
    int64_t pos = 0;
    for (int i = 0; i + 1 < n; i += 2) {
      const int64_t a = pos + stemValue(s[i]);
      const int64_t b = a + stemValue(s[i + 1]);
      pos = b;
      if (ps->stemCount >= pelmType2StemMax) return pelmPsErrStemCount;
      ps->stems[ps->stemCount++] = {clampCoord(a), clampCoord(b), kind};
    }
    return 0;
  }

  // The stems (all, or those whose mask bit is set) into a freshly reset hinter.
  uint16_t applyHints(const uint8_t* mask) {
    // Set in a metrics pass too, so that later movetos do not come back here.
    ps->stemsApplied = 1;
    if (ps->metricsPass) return 0;
    if (const uint16_t rc = pelmHintReset(ps)) return rc;
    for (int i = 0; i < ps->stemCount; ++i) {
      // Mask bits run from the high bit down in stem order: stem 9 is bit 0x40 of byte 1. A null
      // mask takes every stem.
      if (mask && !(mask[i >> 3] & (0x80 >> (i & 7)))) continue;
      const pelmType2Stem& st = ps->stems[i];
      const uint16_t rc = st.kind == 1 ? pelmHintVStem(ps, st.a, st.b) : pelmHintHStem(ps, st.a, st.b);
      if (rc) return rc;
    }
    pelmHintPrepare(ps);
    return 0;
  }

  uint16_t moveTo(pelmType2Frame* f, int64_t dx, int64_t dy) {
    // Without a hintmask, this is where the stems take effect, ahead of the first point.
    if (!ps->stemsApplied)
      if (const uint16_t rc = applyHints(nullptr)) return rc;
    if (!f->noContour) {
      if (const uint16_t rc = pelmPsClosePath(ctx, ps)) return rc;
    }
    f->noContour = 0;
    f->x = clampCoord(f->x + dx);
    f->y = clampCoord(f->y + dy);
    return pelmPsMoveTo(ctx, ps, f->x, f->y);
  }
  uint16_t lineTo(pelmType2Frame* f, int64_t dx, int64_t dy) {
    f->x = clampCoord(f->x + dx);
    f->y = clampCoord(f->y + dy);
    return pelmPsLineTo(ctx, ps, f->x, f->y);
  }
  // Each offset counts from the point before it: dx2 from the first control point, dx3 from the
  // second.
  uint16_t curveTo(pelmType2Frame* f, int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2, int64_t dx3, int64_t dy3) {
    const int32_t x1 = clampCoord(f->x + dx1), y1 = clampCoord(f->y + dy1);
    const int32_t x2 = clampCoord(x1 + dx2), y2 = clampCoord(y1 + dy2);
    f->x = clampCoord(x2 + dx3);
    f->y = clampCoord(y2 + dy3);
    return pelmPsCurveTo(ctx, ps, x1, y1, x2, y2, f->x, f->y);
  }
  // Two curves as flex: relative control offsets d[12], reference point = the current point.
  uint16_t flex(pelmType2Frame* f, const int64_t d[12], int32_t depth) {
    const int32_t rx = f->x, ry = f->y;
    int32_t c1[6], c2[6];
    int64_t x = f->x, y = f->y;
    for (int i = 0; i < 3; ++i) {
      x = clampCoord(x + d[2 * i]);
      y = clampCoord(y + d[2 * i + 1]);
      c1[2 * i] = static_cast<int32_t>(x);
      c1[2 * i + 1] = static_cast<int32_t>(y);
    }
    for (int i = 0; i < 3; ++i) {
      x = clampCoord(x + d[6 + 2 * i]);
      y = clampCoord(y + d[6 + 2 * i + 1]);
      c2[2 * i] = static_cast<int32_t>(x);
      c2[2 * i + 1] = static_cast<int32_t>(y);
    }
    f->x = c2[4];
    f->y = c2[5];
    return pelmPsFlex(ctx, ps, rx, ry, c1, c2, depth);
  }

  // A charstring of the font data (decrypted into pool 2 when the font has lenIV 4) run at `f`.
  uint16_t runElement(const uint8_t* bytes, uint32_t length, pelmType2Frame* f, int nesting) {
    // The input bytes are const, so decryption goes to a work buffer that must stay until the
    // nested run returns. The first four decrypted bytes are skipped, and an element of four bytes
    // or fewer does nothing.
    if (ps->lenIV == 4) {
      auto* buf = static_cast<uint8_t*>(pelmWorkAlloc(ctx, static_cast<int32_t>(length)));
      if (!buf) return pelmCffErrDictMemory;
      pelmType2Decrypt(bytes, buf, length);
      const uint16_t rc = length > 4 ? run(buf + 4, length - 4, f, nesting) : 0;
      pelmWorkFree(ctx, buf);
      return rc;
    }
    return run(bytes, length, f, nesting);
  }

  uint16_t callSubr(const pelmCffIndex& index, int32_t operand, pelmType2Frame* f, int nesting) {
    if (nesting + 1 > pelmType2SubrDepth) return pelmCffErrNesting;
    // Entries count from 1 here. With 100 subroutines the bias is 107, so operand -107 picks entry
    // 1 and -8 picks entry 100.
    const int64_t n = int64_t{operand} + pelmType2SubrBias(index.count) + 1;
    if (n < 1 || n > index.count) return pelmCffErrRead;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (pelmCffIndexGet(ps, index, static_cast<uint32_t>(n), &bytes, &length)) return pelmCffErrRead;
    return runElement(bytes, length, f, nesting + 1);
  }

  // The glyph of a standard-encoding code, for the accented endchar.
  uint16_t standardGlyph(int32_t code, const uint8_t** bytes, uint32_t* length) {
    // The table turns the code into a string id, and the position of that id in charset is the
    // glyph number. Table entry 0 is taken as no glyph, and a null charset finds nothing.
    if (code < 0 || code > 255 || pelmCffStandardEncoding[code] == 0) return pelmPsErrNoGlyph;
    const uint16_t sid = pelmCffStandardEncoding[code];
    uint32_t glyph = 0;
    bool found = false;
    for (uint32_t g = 0; g < ps->charsetLength && ps->charset; ++g)
      if (ps->charset[g] == sid) {
        glyph = g;
        found = true;
        break;
      }
    if (!found) return pelmPsErrNoGlyph;
    if (pelmCffIndexGet(ps, ps->charStringsIndex, glyph + 1, bytes, length)) return pelmCffErrRead;
    return 0;
  }

  uint16_t accented(pelmType2Frame* f, int32_t adx, int32_t ady, int32_t bchar, int32_t achar, int nesting) {
    // composing stays set while the base and the accent run, so an accented endchar inside either
    // is refused.
    if (ps->composing || nesting + 1 > pelmType2SubrDepth) return pelmCffErrNesting;
    ps->composing = 1;
    const int32_t savedW = ps->metrics.width, savedH = ps->metrics.height;
    ps->metrics.width = adx;
    ps->metrics.height = ady;
    const int32_t ox = f->x, oy = f->y;
    uint16_t rc = 0;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    int16_t remembered = ps->advance;
    bool rememberedSet = widthSet;
    if (!(rc = standardGlyph(bchar, &bytes, &length))) {
      // Both parts use the caller's stack from the bottom, which is why endchar copies its
      // operands and clears the stack before coming here.
      pelmType2Frame base{0, 0, 0, f->stack, 0, f->transient, f->transientLength};
      rc = runElement(bytes, length, &base, nesting + 1);
      // The base's endchar set this; left true, it would stop the accent right after its first
      // subroutine call.
      ended = false;
      remembered = ps->advance;
      rememberedSet = widthSet;
      if (!rc) {
        // The accent declares its own stems, and its mask bits count from its own first stem.
        ps->stemCount = 0;
        ps->stemsApplied = 0;
        if (!ps->metricsPass) rc = pelmHintReset(ps);
      }
      if (!rc && !(rc = standardGlyph(achar, &bytes, &length))) {
        pelmType2Frame accent{clampCoord(int64_t{ox} + adx), clampCoord(int64_t{oy} + ady), 0, f->stack, 0, f->transient,
                            f->transientLength};
        rc = runElement(bytes, length, &accent, nesting + 1);
        f->x = accent.x;
        f->y = accent.y;
      }
    }
    // The accent may have set a width of its own; the one in force after the base wins.
    ps->advance = remembered;
    ctx->glyphInfo.advanceDesign = remembered;
    widthSet = rememberedSet;
    ps->metrics.width = savedW == ps->metrics.width ? savedW : remembered;
    ps->metrics.width = remembered;
    ps->metrics.height = savedH;
    f->noContour = 0;
    ps->composing = 0;
    return rc;
  }

  // blend: k base values below their k x (masters - 1) deltas and k become the k blended values.
  uint16_t blend(int32_t* s, int32_t& n) {
    // Example with two masters and a second weight of 0x8000: the stack 100 40 1 has k = 1, base
    // value 100 and delta 40, so the result is 100 + 0.5 x 40 = 120 and one value remains. The
    // deltas of one value lie together, and the first weight is not read because the base counts
    // in full.
    const int masters = ps->mmAxes > 0 ? ps->mmMasters : 0;
    if (masters <= 0) return 0;
    if (n < 1) return pelmCffErrIndex;
    const int64_t k = s[n - 1];
    if (k < 0 || k * masters + 1 > n) return pelmCffErrIndex;
    const int32_t base = n - 1 - static_cast<int32_t>(k * masters);
    const int32_t* deltas = s + base + k;
    for (int32_t i = 0; i < k; ++i) {
      int64_t sum = int64_t{stemValue(s[base + i])} * 65536;
      for (int m = 1; m < masters; ++m) sum += int64_t{ps->mmWeights[m]} * stemValue(deltas[i * (masters - 1) + (m - 1)]);
      // Adding 0x8000 rounds the 16.16 sum to the nearest integer.
      s[base + i] = clamp32((sum + 0x8000) >> 16);
    }
    n = base + static_cast<int32_t>(k);
    return 0;
  }

  // The registries of store and load: weights, normalized and user design vector.
  int32_t* registry(int32_t number, int32_t* size) {
    switch (number) {
      case 0: *size = 16; return ps->mmWeights;
      case 1: *size = 4; return ps->mmNormalized;
      case 2: *size = 4; return ps->mmUser;
      default: *size = 0; return nullptr;
    }
  }
  // The sum is 64-bit, so a large index plus a large count cannot wrap past the check.
  static bool within(int64_t first, int64_t count, int64_t size) { return first >= 0 && count >= 0 && first + count <= size; }

  uint16_t run(const uint8_t* bytes, uint32_t length, pelmType2Frame* f, int nesting);
};

// n refers to f->depth, so a subroutine sees and changes the same stack as its caller. Running off
// the end counts as a plain return, whereas a Type 1 glyph must reach endchar.
uint16_t Interp::run(const uint8_t* bytes, uint32_t length, pelmType2Frame* f, int nesting) {
  const uint8_t* p = bytes;
  const uint8_t* const end = bytes + length;
  int32_t* s = f->stack;
  int32_t& n = f->depth;
  auto clear = [&] { n = 0; };
  while (p < end) {
    const uint8_t b = *p;
    if (b >= 32 && b <= 246) {  // the one-byte operands, most of every charstring
      if (n >= pelmType2StackMax) return pelmCffErrStackOverflow;
      s[n++] = b - 139;
      ++p;
      continue;
    }
    // 28 is the one operand prefix below 32; the other bytes there are operators.
    if (b == 28 || b >= 32) {
      int32_t v = 0;
      if (!pelmType2Operand(&p, end, &v)) return pelmCffErrRead;
      if (n >= pelmType2StackMax) return pelmCffErrStackOverflow;
      s[n++] = v;
      continue;
    }
    ++p;
    int op = b;
    if (b == 12) {
      if (p >= end) return pelmCffErrRead;
      // The 0x100 keeps escapes apart from one-byte operators: escape 3 becomes 0x103, while plain
      // 3 is vstem.
      op = 0x100 | *p++;
    }
    if (budget && --*budget < 0) return pelmCffErrBudget;
    // Takes in blend and escapes 0x101 to 0x121. Dotsection, the four flex operators, subroutine
    // calls and return lie outside.
    const bool arithmetic = (op >= 0x100 && op != 0x100 && op < 0x122) || op == 16;
    if (dictMode && !arithmetic) {
      // Code run for its values stops at return or endchar; any drawing operator ends it.
      stop = (op == 11 || op == 14) ? p : end;
      return 0;
    }
    switch (op) {
      case 1: case 18: case 3: case 23: {  // hstem, hstemhm, vstem, vstemhm
        int first = 0;
        // Stem operands come in pairs, so an odd count means that the width lies at the bottom: 5
        // operands are a width and two stems.
        if (n & 1) setWidth(s[0]), first = 1;
        if (const uint16_t rc = addStems(s + first, n - first, (op == 1 || op == 18) ? 2 : 1)) return rc;
        clear();
        break;
      }
      case 19: case 20: {  // hintmask, cntrmask
        int first = 0;
        if (n & 1) setWidth(s[0]), first = 1;
        // Operands still waiting at a mask operator are vertical stems written without their own
        // operator.
        if (const uint16_t rc = addStems(s + first, n - first, 1)) return rc;
        clear();
        // One bit per stem, rounded up to bytes: 9 stems need 2. The stems just added have to be
        // counted, or the rest of the mask would be run as operators.
        const uint32_t bytesNeeded = (uint32_t{ps->stemCount} + 7) / 8;
        if (static_cast<uint32_t>(end - p) < bytesNeeded) return pelmCffErrRead;
        const uint8_t* mask = p;
        p += bytesNeeded;
        if (const uint16_t rc = applyHints(mask)) return rc;
        break;
      }
      case 21: {  // rmoveto
        // The move takes the top two operands, so a third one below them is the width.
        if (n == 3) setWidth(s[0]);
        if (n >= 2) {
          if (const uint16_t rc = moveTo(f, s[n - 2], s[n - 1])) return rc;
        }
        clear();
        break;
      }
      case 22: case 4: {  // hmoveto, vmoveto
        if (n == 2) setWidth(s[0]);
        if (n >= 1) {
          const int64_t d = s[n - 1];
          if (const uint16_t rc = op == 22 ? moveTo(f, d, 0) : moveTo(f, 0, d)) return rc;
        }
        clear();
        break;
      }
      case 5:  // rlineto
        for (int i = 0; i + 1 < n; i += 2)
          if (const uint16_t rc = lineTo(f, s[i], s[i + 1])) return rc;
        clear();
        break;
      case 6: case 7: {  // hlineto, vlineto
        // Directions alternate, so hlineto 10 20 30 draws 10 across, 20 up and 30 across.
        bool horizontal = op == 6;
        for (int i = 0; i < n; ++i, horizontal = !horizontal)
          if (const uint16_t rc = horizontal ? lineTo(f, s[i], 0) : lineTo(f, 0, s[i])) return rc;
        clear();
        break;
      }
      case 8:  // rrcurveto
        for (int i = 0; i + 5 < n; i += 6)
          if (const uint16_t rc = curveTo(f, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5])) return rc;
        clear();
        break;
      case 24: {  // rcurveline
        int i = 0;
        // A curve is drawn only while two operands would remain for the closing line: 14 operands
        // give two curves and a line.
        for (; n - i >= 8; i += 6)
          if (const uint16_t rc = curveTo(f, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5])) return rc;
        if (n - i >= 2)
          if (const uint16_t rc = lineTo(f, s[i], s[i + 1])) return rc;
        clear();
        break;
      }
      case 25: {  // rlinecurve
        int i = 0;
        // Six operands are held back for the closing curve: 10 operands give two lines and a
        // curve.
        for (; n - i >= 8; i += 2)
          if (const uint16_t rc = lineTo(f, s[i], s[i + 1])) return rc;
        if (n - i >= 6)
          if (const uint16_t rc = curveTo(f, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5])) return rc;
        clear();
        break;
      }
      case 26: {  // vvcurveto
        int i = 0;
        int64_t dx1 = 0;
        // An odd operand is the sideways start of the first curve alone; the loop sets it to 0 for
        // the others. Nine operands make two curves.
        if (n & 1) dx1 = s[0], i = 1;
        for (; i + 3 < n; i += 4, dx1 = 0)
          if (const uint16_t rc = curveTo(f, dx1, s[i], s[i + 1], s[i + 2], 0, s[i + 3])) return rc;
        clear();
        break;
      }
      case 27: {  // hhcurveto
        int i = 0;
        int64_t dy1 = 0;
        if (n & 1) dy1 = s[0], i = 1;
        for (; i + 3 < n; i += 4, dy1 = 0)
          if (const uint16_t rc = curveTo(f, s[i], dy1, s[i + 1], s[i + 2], s[i + 3], 0)) return rc;
        clear();
        break;
      }
      case 30: case 31: {  // vhcurveto, hvcurveto
        // Curves take four operands, and only the last may have a fifth, which lets it end off the
        // axis. With 9 operands the second curve starts at i = 4, sees 5 left and takes s[8] as
        // the extra.
        if (n < 4 || (n % 4 != 0 && n % 4 != 1)) return pelmCffErrCurveOperands;
        bool horizontal = op == 31;
        for (int i = 0; n - i >= 4; horizontal = !horizontal) {
          const bool last = n - i == 5;
          const int64_t extra = last ? s[i + 4] : 0;
          const uint16_t rc = horizontal ? curveTo(f, s[i], 0, s[i + 1], s[i + 2], extra, s[i + 3])
                                         : curveTo(f, 0, s[i], s[i + 1], s[i + 2], s[i + 3], extra);
          if (rc) return rc;
          i += last ? 5 : 4;
        }
        clear();
        break;
      }
      case 10: case 29: {  // callsubr, callgsubr
        if (n < 1) return pelmCffErrRead;
        // The number is popped before the call, so the subroutine finds only the operands meant
        // for it.
        const int32_t operand = s[--n];
        f->depth = n;
        const uint16_t rc = callSubr(op == 10 ? ps->subrIndex : ps->gsubrIndex, operand, f, nesting);
        // A zero rc alone does not mean go on: when the subroutine ran endchar, this level has to
        // stop too.
        if (rc || ended) return rc;
        break;
      }
      case 11:  // return
        stop = p;
        return 0;
      case 14: {  // endchar
        if (n == 1 || n == 5) setWidth(s[0]);
        // Four operands describe an accented character only when the font has an encoding; without
        // one the glyph simply ends.
        if (!ps->encoding || n < 2) {
          ended = true;
          stop = p;
          return 0;
        }
        if (n != 4 && n != 5) return pelmCffErrEndcharOperands;
        // With five operands the first is the width, so the accent data starts at 1.
        const int o = n - 4;
        const int32_t adx = s[o], ady = s[o + 1], bchar = s[o + 2], achar = s[o + 3];
        clear();
        const uint16_t rc = accented(f, adx, ady, bchar, achar, nesting);
        ended = true;
        stop = p;
        return rc;
      }
      case 16:  // blend: without masters nothing, the stack stays
        if (const uint16_t rc = blend(s, n)) return rc;
        break;
      case 0x100:  // dotsection
        break;
      case 0x122: case 0x123: case 0x124: case 0x125: {  // hflex, flex, hflex1, flex1
        // d receives six dx, dy pairs, three for each curve, whichever form the operands take.
        // With too few operands nothing is drawn.
        int64_t d[12] = {};
        int32_t depth = kFlexDepth;
        if (op == 0x122 && n >= 7) {  // dx1 dx2 dy2 dx3 dx4 dx5 dx6
          // The second curve takes back dy2, the only vertical offset, so the flex ends level with
          // its start.
          const int64_t v[12] = {s[0], 0, s[1], s[2], s[3], 0, s[4], 0, s[5], -int64_t{s[2]}, s[6], 0};
          std::copy(v, v + 12, d);
        } else if (op == 0x123 && n >= 13) {
          for (int i = 0; i < 12; ++i) d[i] = s[i];
          depth = s[12];
        } else if (op == 0x124 && n >= 9) {  // dx1 dy1 dx2 dy2 dx3 dx4 dx5 dy5 dx6
          // The last dy cancels the sum of the other three, which again brings the end level with
          // the start.
          const int64_t v[12] = {s[0], s[1], s[2], s[3], s[4], 0,
                                 s[5], 0, s[6], s[7], s[8], -(int64_t{s[1]} + s[3] + s[7])};
          std::copy(v, v + 12, d);
        } else if (op == 0x125 && n >= 11) {
          int64_t dx = 0, dy = 0;
          for (int i = 0; i < 10; ++i) d[i] = s[i];
          for (int i = 0; i < 10; i += 2) dx += s[i], dy += s[i + 1];
          // The last operand belongs to the axis with the longer travel, and the other axis
          // returns to its start. Sums of 40 across and 5 up give d[10] = s[10] and d[11] = -5; a
          // tie counts as vertical.
          if (std::llabs(dx) > std::llabs(dy))
            d[10] = s[10], d[11] = -dy;
          else
            d[10] = -dx, d[11] = s[10];
        } else {
          clear();
          break;
        }
        if (const uint16_t rc = flex(f, d, depth)) return rc;
        clear();
        break;
      }
      // Arithmetic and storage: values made from small integers stand for fractions.
      case 0x103: case 0x104: case 0x10A: case 0x10B: case 0x10C: case 0x10F: case 0x118: {  // two operands
        if (n < 2) return pelmCffErrIndex;
        const int64_t a = s[n - 2], b2 = s[n - 1];
        n -= 2;
        // A fraction f is held as 65536 + f x 65536, so 0.5 is 98304. An integer from 1 to 65536
        // is brought to the same form: 1 becomes 131072.
        auto conv = [](int64_t v) { return (v >= 1 && v <= 65536) ? (v + 1) * 65536 : v; };
        int64_t r = 0;
        switch (op) {
          case 0x103: r = (a & b2) != 0; break;
          case 0x104: r = (a != 0 || b2 != 0); break;
          case 0x10A:
            r = a + b2;
            if (r != 0 && r % 65536 == 0) r /= 65536;
            break;
          case 0x10B:
            r = conv(a) - conv(b2);
            // Subtracting cancels the offset, so a positive result gets it back: 1 - 0.5 is 131072
            // - 98304 = 32768, stored as 98304. When b2 is 0 nothing was cancelled.
            if (r > 0 && b2 != 0) r += 65536;
            break;
          case 0x10C: {
            // The dividend is scaled to 16 fraction bits and the divisor reduced to an integer: 1
            // / 2 is 65536 / 2 = 32768, stored as 98304. Divisors from 65536 to 131071 reduce to 0
            // and give the division error.
            int64_t num = a, den = b2;
            if (num >= 1 && num <= 65536)
              num *= 65536;
            else if (num > 65536)
              num -= 65536;
            if (den > 65535) den = den / 65536 - 1;
            if (den == 0) return pelmCffErrDivideByZero;
            r = num / den;
            if (r > 0) r += 65536;
            break;
          }
          case 0x10F: r = a == b2; break;
          case 0x118: {
            const int64_t fa = conv(a), fb = conv(b2);
            // 1 x 1 needs its own case: 65536 x 65536 is 2^32, which the 32-bit cast below would
            // turn into 0.
            if (fa == 0x20000 && fb == 0x20000) {
              r = 0x20000;
            } else {
              const uint64_t ua = static_cast<uint64_t>(fa < 65536 ? 0 : fa - 65536);
              const uint64_t ub = static_cast<uint64_t>(fb < 65536 ? 0 : fb - 65536);
              r = static_cast<uint32_t>(ua * ub) >> 16;
              if (r > 0) r += 65536;
            }
            break;
          }
          default: break;
        }
        s[n++] = clamp32(r);
        break;
      }
      case 0x105: case 0x109: case 0x10E: case 0x11A: {  // not, abs, neg, sqrt
        if (n < 1) return pelmCffErrIndex;
        const int64_t a = s[n - 1];
        int64_t r = 0;
        if (op == 0x105) r = a == 0;
        if (op == 0x109) r = a < 0 ? -a : a;
        if (op == 0x10E) r = -a;
        // Works on the plain integer and cuts the fraction, so 10 gives 3; zero and negative input
        // give 0.
        if (op == 0x11A) r = a > 0 ? static_cast<int64_t>(std::sqrt(static_cast<double>(a))) : 0;
        s[n - 1] = clamp32(r);
        break;
      }
      case 0x112:  // drop
        if (n > 0) --n;
        break;
      case 0x114: {  // put: value, index
        // pelmType2Glyph supplies no transient array, so put and get fail in its glyphs; they need
        // a frame whose caller provides one.
        if (!f->transient) return pelmCffErrPut;
        if (n < 2) return pelmCffErrIndex;
        const int32_t i = s[n - 1];
        if (!within(i, 1, f->transientLength)) return pelmCffErrPut;
        f->transient[i] = s[n - 2];
        n -= 2;
        break;
      }
      case 0x115: {  // get: index
        if (!f->transient) return pelmCffErrGet;
        if (n < 1) return pelmCffErrIndex;
        const int32_t i = s[n - 1];
        if (!within(i, 1, f->transientLength)) return pelmCffErrGet;
        s[n - 1] = f->transient[i];
        break;
      }
      case 0x116: {  // ifelse
        if (n < 4) return pelmCffErrIndex;
        const int32_t a = s[n - 4], b2 = s[n - 3], c = s[n - 2], d = s[n - 1];
        n -= 4;
        // Operands 10 20 3 5 leave 10, because 3 <= 5; equal values also choose the first.
        s[n++] = c <= d ? a : b2;
        break;
      }
      case 0x117:  // random
        if (n >= pelmType2StackMax) return pelmCffErrStackOverflow;
        // The value is fixed, so a charstring that uses it gives the same result on every run.
        s[n++] = 1;
        break;
      case 0x11B:  // dup
        if (n < 1) return pelmCffErrIndex;
        if (n >= pelmType2StackMax) return pelmCffErrStackOverflow;
        s[n] = s[n - 1];
        ++n;
        break;
      case 0x11C:  // exch
        if (n < 2) return pelmCffErrIndex;
        std::swap(s[n - 1], s[n - 2]);
        break;
      case 0x11D: {  // index: from the bottom of the stack
        if (n < 1) return pelmCffErrIndex;
        const int32_t i = s[n - 1];
        if (i < 0 || i >= n) return pelmCffErrIndex;
        s[n - 1] = s[i];
        break;
      }
      case 0x11E: {  // roll: count, shift
        if (n < 2) return pelmCffErrIndex;
        const int32_t j = s[n - 1], count = s[n - 2];
        n -= 2;
        if (count <= 0 || count > n) return pelmCffErrIndex;
        // Brings the shift into 0..count - 1, negative ones included. For a b c, a shift of 1
        // gives c a b, and -1 becomes 2 and gives b c a.
        const int32_t k = ((j % count) + count) % count;
        std::rotate(s + n - count, s + n - k, s + n);
        break;
      }
      case 0x108: {  // store: registry, transient index j, registry index i, count
        if (n < 5) break;
        int32_t size = 0;
        int32_t* reg = registry(s[n - 4], &size);
        const int32_t j = s[n - 3], i = s[n - 2], count = s[n - 1];
        if (!reg || !within(i, count, size)) return pelmCffErrStore;
        if (!f->transient) return pelmCffErrPut;
        if (!within(j, count, f->transientLength)) return pelmCffErrStore;
        // Weights made by the fraction arithmetic carry its 65536 offset.
        for (int32_t k = 0; k < count; ++k) {
          const int32_t v = f->transient[j + k];
          // Only registry 0 is adjusted: 98304 is stored as 32768, the 16.16 half that blend
          // multiplies by.
          reg[i + k] = (s[n - 4] == 0 && v > 0x10000) ? v - 0x10000 : v;
        }
        n -= 4;
        break;
      }
      case 0x10D: {  // load: registry, transient index j, count
        if (n < 4) break;
        int32_t size = 0;
        const int32_t* reg = registry(s[n - 3], &size);
        const int32_t j = s[n - 2], count = s[n - 1];
        if (!reg || !within(0, count, size)) return pelmCffErrLoad;
        if (!f->transient) return pelmCffErrGet;
        if (!within(j, count, f->transientLength)) return pelmCffErrLoad;
        // load has no registry index, so it copies from the start of the registry.
        std::copy(reg, reg + count, f->transient + j);
        n -= 3;
        break;
      }
      default:
        // Drops the operands along with the unknown operator, so they do not reach the next one.
        clear();
        break;
    }
  }
  stop = end;
  return 0;
}

}  // namespace

// The pointer and the value change only when the whole operand fits before end, so a truncated one
// leaves both as they were.
bool pelmType2Operand(const uint8_t** pp, const uint8_t* end, int32_t* value) noexcept {
  const uint8_t* p = *pp;
  if (p >= end) return false;
  const uint8_t b = *p;
  // Counts the prefix byte too, hence 2, 3 and 5 in the checks below.
  auto left = [&] { return static_cast<size_t>(end - p); };
  if (b >= 32 && b <= 246) {
    *value = b - 139;
    *pp = p + 1;
  } else if (b >= 247 && b <= 250) {
    if (left() < 2) return false;
    *value = (b - 247) * 256 + p[1] + 108;
    *pp = p + 2;
  } else if (b >= 251 && b <= 254) {
    if (left() < 2) return false;
    *value = -(b - 251) * 256 - p[1] - 108;
    *pp = p + 2;
  } else if (b == 28) {
    if (left() < 3) return false;
    *value = static_cast<int16_t>((p[1] << 8) | p[2]);
    *pp = p + 3;
  } else if (b == 255) {
    if (left() < 5) return false;
    // A 255 prefix carries a 16.16 number here, not the plain integer of Type 1: 0x00018000 is 1.5
    // and yields 1.
    const int32_t fixed = static_cast<int32_t>((uint32_t{p[1]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 8) | p[4]);
    *value = fixed / 65536;  // the integer part, truncating toward zero
    *pp = p + 5;
  } else {
    return false;
  }
  return true;
}

// The first two biases match the reach of the short operands: one byte goes down to -107 and two
// bytes to -1131, so those values select the first subroutine.
int32_t pelmType2SubrBias(uint32_t count) noexcept { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

void pelmType2Decrypt(const uint8_t* in, uint8_t* out, uint32_t length) noexcept {
  uint16_t r = 4330;
  for (uint32_t i = 0; i < length; ++i) {
    // The next key depends on the encrypted byte, so it is read before out is written. That lets
    // in and out be the same buffer, as pelmType2Glyph uses it.
    const uint8_t c = in[i];
    out[i] = static_cast<uint8_t>(c ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
}

uint16_t pelmType2Run(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, const uint8_t* bytes, uint32_t length,
                      pelmType2Frame* frame, int nesting, int32_t* budget, const uint8_t** next) {
  Interp in{ctx, font, ps};
  in.budget = budget;
  // Giving a budget also selects DICT mode, so such a run does not draw.
  in.dictMode = budget != nullptr;
  // Gives next a value even when run fails before setting stop.
  in.stop = bytes + length;
  const uint16_t rc = in.run(bytes, length, frame, nesting);
  if (next) *next = in.stop;
  return rc;
}

uint16_t pelmType2Glyph(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, pelmCharString* entry) {
  ps->stemCount = 0;
  ps->stemsApplied = 0;
  ps->composing = 0;
  int32_t stack[pelmType2StackMax];
  pelmType2Frame frame{0, 0, 1, stack, 0, nullptr, 0};
  // Owned bytes are decrypted in place, once; the flag keeps a later run of the same entry from
  // doing it again.
  if (!entry->decrypted && entry->owned) {
    pelmType2Decrypt(entry->owned, entry->owned, entry->length);
    entry->decrypted = 1;
  }
  const uint32_t skip = static_cast<uint32_t>(ps->lenIV);
  // The default holds unless the charstring brings a width operand, which setWidth then puts here.
  ps->metrics.width = ps->defaultWidthX;
  ps->metrics.height = ps->metrics.sbx = ps->metrics.sby = 0;
  if (const uint16_t rc = pelmPsBeginGlyph(ctx, ps, 0, 0, ps->defaultWidthX)) return rc;
  Interp in{ctx, font, ps};
  const uint16_t rc = entry->length > skip ? in.run(entry->bytes + skip, entry->length - skip, &frame, 0) : 0;

  pelmGlyphInfo& gi = ctx->glyphInfo;
  ps->widthGiven = in.widthSet;
  // When a TrueType font links to this one and the charstring gave no width of its own, the
  // advance comes from the horizontal metrics, capped to fit 16 bits. Fixed-pitch fonts keep
  // theirs.
  if ((ctx->fontContext.formatWord & pelmFormatFamily) == pelmFormatTt && !ps->fixedPitch && !in.widthSet) {
    pelmFont* tt = ctx->currentFont;
    if (tt && tt->linked == font && pelmTtHMetricsEntry(ctx, tt) == 0) {
      const pelmTtFontState* st = pelmTtState(tt);
      if (st->info) {
        ps->advance = static_cast<int16_t>(std::min<uint32_t>(st->info->advanceWidth, 32767));
        ps->metrics.width = ps->advance;
      }
    }
  }
  gi.advanceDesign = ps->advance;
  // Falls back to 1000 units per em when the glyph info holds none, which also keeps the division
  // valid.
  const double upem = gi.unitsPerEmX > 0 ? gi.unitsPerEmX : 1000;
  const double a = ps->advance / upem;
  gi.advanceRounded = 0;
  // Rounds to a whole unit before scaling to 16.16: an advance of 600 in a 1000-unit em with xx at
  // 20 gives 12, stored as 786432.
  gi.advanceX = static_cast<int32_t>(std::clamp<int64_t>(int64_t{pelmRound32(ctx->xf.xx * a)} * 65536, INT32_MIN, INT32_MAX));
  gi.advanceY = static_cast<int32_t>(std::clamp<int64_t>(int64_t{pelmRound32(ctx->xf.xy * a)} * 65536, INT32_MIN, INT32_MAX));
  // The error is held back until here so that the advance fields are filled in even for a
  // charstring that failed.
  if (rc) return rc;
  // Contours are otherwise closed by the next moveto, so the last one has to be closed here before
  // the glyph ends.
  if (ps->contourOpen)
    if (const uint16_t c = pelmPsClosePath(ctx, ps)) return c;
  return pelmPsEndGlyph(ctx, ps);
}
