// The Type 1 charstring interpreter: operands, hints, path operators, subroutines, div, flex and hint
// replacement through the OtherSubrs, multiple master blends, and accented characters (seac), into
// the outline builder and stem hinter.
#include <algorithm>
#include <cstring>

#include "fonts/postscript/type1.h"

namespace {

// Turns a Type 1 charstring into calls on the outline builder and the hinter. pelmType1Run resets
// the state kept in pelmT1Font, begins the glyph and repeats Run::step until done is set or an
// error comes back. A step either pushes one operand or runs one operator, which takes its
// operands from that stack and may move the current point x, y. Subroutine calls and the two parts
// of an accented character do not recurse: they replace bytes, pos and end, and the main loop
// carries on there. Flex spans several operators and ends in pelmType1OtherSubr.
constexpr int64_t kCoord = 0x3FFFFFFF;
// The bound is 2^30 - 1, so the sum of two clamped coordinates still fits in 32 bits.
int32_t coord(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -kCoord, kCoord)); }
// A CID-keyed Type 1 program loads its glyph's Subrs for each glyph; a CID-keyed CFF font keeps those
// of the Font DICT in force.
bool cidType1(const pelmPsFont* ps) { return ps->cidKeyed && ps->sourceKind != 2; }

struct Run {
  pelmContext* ctx;
  pelmPsFont* ps;
  pelmT1Font* t;
  bool widthOnly;
  const uint8_t* bytes = nullptr;
  uint32_t pos = 0, end = 0;
  int32_t x = 0, y = 0;
  bool done = false;

  // Skips the lenIV lead bytes; a negative lenIV means there are none. When the charstring is no
  // longer than the skip, pos lands on the end and the main loop treats it as finished.
  void start(const uint8_t* b, uint32_t length) {
    bytes = b;
    end = length;
    const int32_t skip = ps->lenIV < 0 ? 0 : ps->lenIV;
    pos = static_cast<uint32_t>(skip) < length ? static_cast<uint32_t>(skip) : length;
  }
  // Works in place, so the flag has to outlive the run: a second pass over plain bytes would
  // scramble them.
  void decrypt(uint8_t* b, uint32_t length, uint8_t* flag) {
    if (*flag) return;
    if (ps->lenIV >= 0) pelmPsDecrypt(b, length);
    *flag = 1;
  }

  uint16_t push(int32_t v) {
    if (t->sp >= pelmT1StackMax) return pelmT1ErrStack;
    t->stack[t->sp++] = v;
    return 0;
  }
  // The top n operands, or an error when there are fewer.
  bool take(int n, int32_t* out) {
    if (t->sp < n) return false;
    t->sp -= n;
    std::memcpy(out, t->stack + t->sp, sizeof(int32_t) * static_cast<size_t>(n));
    return true;
  }

  // firstMove is 1 while no contour is open, so two closes in a row emit only one.
  uint16_t close() {
    if (t->firstMove) return 0;
    return pelmPsClosePath(ctx, ps);
  }
  uint16_t moveTo(int64_t nx, int64_t ny) {
    x = coord(nx);
    y = coord(ny);
    // Between flex start and flex end a moveto only shifts the current point, which OtherSubr 2
    // then collects; emitting it would split the contour.
    if (t->flex) return 0;
    if (const uint16_t rc = close()) return rc;
    t->firstMove = 0;
    return pelmPsMoveTo(ctx, ps, x, y);
  }
  uint16_t lineTo(int64_t nx, int64_t ny) {
    x = coord(nx);
    y = coord(ny);
    t->firstMove = 0;
    return pelmPsLineTo(ctx, ps, x, y);
  }
  uint16_t curveTo(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x3, int64_t y3) {
    x = coord(x3);
    y = coord(y3);
    t->firstMove = 0;
    return pelmPsCurveTo(ctx, ps, coord(x1), coord(y1), coord(x2), coord(y2), x, y);
  }

  uint16_t sidebearing(int32_t sbx, int32_t sby, int32_t wx, int32_t wy) {
    if (t->accent) {
      // Inside an accented character: the base keeps the outer glyph's metrics; the accent is shifted.
      if (t->accentPhase) {
        // endchar has set x to outerSbx + adx - asb, and the accent's own side bearing is added to
        // that: 50 + 200 - 30 = 220, plus 30 gives 250.
        x = coord(int64_t{x} + sbx);
        y = coord(int64_t{y} + sby);
      } else {
        x = sbx;
        y = sby;
      }
      if (const uint16_t rc = close()) return rc;
      t->firstMove = 1;
      return pelmPsMoveTo(ctx, ps, x, y);
    }
    t->sbx = sbx;
    t->sby = sby;
    ps->metrics.sbx = sbx;
    ps->metrics.sby = sby;
    ps->metrics.width = wx;
    ps->metrics.height = wy;
    x = sbx;
    y = sby;
    if (const uint16_t rc = pelmPsBeginGlyph(ctx, ps, sbx, sby, wx)) return rc;
    t->firstMove = 1;
    if (widthOnly) done = true;
    return 0;
  }

  // For the base of an accented character this is not the end: it points the reader at the accent
  // and returns with done unset, so the main loop runs on. The accent's endchar, or that of a
  // plain glyph, closes the contour and ends the glyph.
  uint16_t endchar() {
    if (t->accent && !t->accentPhase) {
      x = coord(int64_t{t->outerSbx} + t->adx - t->asb);
      y = t->ady;
      if (const uint16_t rc = close()) return rc;
      t->firstMove = 1;
      if (const uint16_t rc = pelmPsMoveTo(ctx, ps, x, y)) return rc;
      pelmCharString* a = pelmPsAccentLookup(ctx, ps, t->accentCode);
      if (!a || !a->owned) return pelmT1ErrSeac;
      decrypt(a->owned, a->length, &a->decrypted);
      t->accentPhase = 1;
      // A base that ended inside a subroutine leaves return records; kept, they would lead the
      // accent back into the base.
      t->depth = 0;
      start(a->bytes, a->length);
      return 0;
    }
    if (cidType1(ps)) pelmCidFreeSubrs(ctx, ps);
    if (const uint16_t rc = close()) return rc;
    done = true;
    return pelmPsEndGlyph(ctx, ps);
  }

  // v holds asb, adx, ady, the base code and the accent code. Only the base starts here; the
  // accent's values wait in t until the base reaches endchar. An accented character inside another
  // is refused.
  uint16_t seac(const int32_t* v) {
    if (t->accent) return pelmT1ErrNesting;
    if (ctx->glyphInfo.lines || ctx->glyphInfo.cubics)
      if (const uint16_t rc = pelmPsBeginGlyph(ctx, ps, t->sbx, t->sby, ps->metrics.width)) return rc;
    t->asb = v[0];
    t->adx = v[1];
    t->ady = v[2];
    t->accentCode = v[4];
    t->outerSbx = t->sbx;
    t->accent = 1;
    t->accentPhase = 0;
    x = t->sbx;
    y = 0;
    if (const uint16_t rc = close()) return rc;
    t->firstMove = 1;
    if (const uint16_t rc = pelmPsMoveTo(ctx, ps, x, y)) return rc;
    pelmCharString* b = pelmPsAccentLookup(ctx, ps, v[3]);
    if (!b || !b->owned) return pelmT1ErrSeac;
    decrypt(b->owned, b->length, &b->decrypted);
    t->depth = 0;
    start(b->bytes, b->length);
    return 0;
  }

  uint16_t callsubr(int32_t n) {
    if (cidType1(ps) && !t->subrs)
      if (pelmCidLoadSubrs(ctx, ps)) return pelmT1ErrCidSubrs;
    if (!t->subrs) return pelmT1ErrSubrMemory;
    if (n < 0 || n >= t->subrCount) return pelmT1ErrSubrIndex;
    if (t->depth >= pelmT1SubrDepth) return pelmT1ErrNesting;
    pelmSubr& s = t->subrs[n];
    if (!s.bytes) return pelmT1ErrSubrIndex;
    // pos is already past the callsubr operator, so the return resumes at the next byte. This must
    // be saved before start replaces all three.
    t->returns[t->depth++] = {bytes, pos, end};
    decrypt(s.bytes, s.length, &s.decrypted);
    start(s.bytes, s.length);
    return 0;
  }

  uint16_t escape(int op) {
    int32_t v[6];
    switch (op) {
      case 7:  // sbw
        if (!take(4, v)) return pelmT1ErrStack;
        return sidebearing(v[0], v[1], v[2], v[3]);
      case 2:  // hstem3
      case 1: {  // vstem3
        if (!take(6, v)) return pelmT1ErrStack;
        // The operands are popped even in a metrics pass, which keeps the stack right for what
        // follows.
        if (ps->metricsPass) return 0;
        const int32_t base = op == 2 ? t->sby : t->sbx;
        int32_t e[6];
        // v holds three pairs of position and width. Only the position is shifted by the side
        // bearing: with sbx 50, the pair 20 30 becomes 70 30.
        for (int i = 0; i < 6; i += 2) {
          e[i] = coord(int64_t{base} + v[i]);
          e[i + 1] = v[i + 1];
        }
        return op == 2 ? pelmHintHStem3(ps, e) : pelmHintVStem3(ps, e);
      }
      case 33:  // setcurrentpoint
        if (!take(2, v)) return pelmT1ErrStack;
        x = v[0];
        y = v[1];
        return 0;
      case 16: {  // callothersubr
        if (!take(2, v)) return pelmT1ErrStack;
        if (v[0] < 0 || v[0] > t->sp) return pelmT1ErrStack;
        if (v[1] == 1) {  // flex start: the point it starts from
          t->flexX = x;
          t->flexY = y;
        } else if (v[1] == 2) {  // a flex point: the current point goes on the stack
          // Seven such calls leave fourteen values, the reference point and six curve points, for
          // flex end to read.
          t->sp -= v[0];
          if (const uint16_t rc = push(x)) return rc;
          return push(y);
        }
        return pelmType1OtherSubr(ctx, ps, v[0], v[1]);
      }
      case 17:  // pop: othersubr results are already on the stack
        // Results already lie in the order the next operator wants: flex end leaves x below y, as
        // setcurrentpoint takes them.
        return 0;
      case 12: {  // div
        if (!take(2, v)) return pelmT1ErrStack;
        if (v[1] == 0) return pelmT1ErrDivide;
        // Keeps four fraction bits, then rounds with halves going upward: 7 / 2 gives 56 and (56 +
        // 8) >> 4 = 4, while -7 / 2 gives -56 and then -3. The clamp covers INT32_MIN / -1.
        const int64_t q = (int64_t{v[0]} * 16) / v[1];
        return push(static_cast<int32_t>(std::clamp<int64_t>((q + 8) >> 4, INT32_MIN, INT32_MAX)));
      }
      case 6:  // seac
        if (!take(5, v)) return pelmT1ErrStack;
        return seac(v);
      default:  // dotsection and the rest
        return 0;
    }
  }

  uint16_t step() {
    const int v = bytes[pos++];
    if (v >= 32) {
      int32_t n;
      if (v <= 246) {
        n = v - 139;
      } else if (v <= 254) {
        if (pos >= end) return pelmT1ErrOperator;
        const int w = bytes[pos++];
        // Continues where the one-byte range -107..107 ends: 247 0 is 108, 250 255 is 1131, 251 0
        // is -108 and 254 255 is -1131.
        n = v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108;
      } else {
        if (end - pos < 4) return pelmT1ErrOperator;
        const uint32_t u = uint32_t{bytes[pos]} << 24 | uint32_t{bytes[pos + 1]} << 16 | uint32_t{bytes[pos + 2]} << 8 | bytes[pos + 3];
        pos += 4;
        std::memcpy(&n, &u, sizeof n);
      }
      return push(n);
    }
    int32_t a[6];
    switch (v) {
      case 13:  // hsbw
        if (!take(2, a)) return pelmT1ErrStack;
        return sidebearing(a[0], 0, a[1], 0);
      case 12:
        if (pos >= end) return pelmT1ErrOperator;
        return escape(bytes[pos++]);
      case 1:  // hstem
      case 3:  // vstem
        if (!take(2, a)) return pelmT1ErrStack;
        if (ps->metricsPass) return 0;
        // The hinter gets both edges here, not an edge and a width: with sby 0, operands 700 20
        // become 700 and 720.
        if (v == 1) return pelmHintHStem(ps, coord(int64_t{t->sby} + a[0]), coord(int64_t{t->sby} + a[0] + a[1]));
        return pelmHintVStem(ps, coord(int64_t{t->sbx} + a[0]), coord(int64_t{t->sbx} + a[0] + a[1]));
      case 21:
        if (!take(2, a)) return pelmT1ErrStack;
        return moveTo(int64_t{x} + a[0], int64_t{y} + a[1]);
      case 22:
        if (!take(1, a)) return pelmT1ErrStack;
        return moveTo(int64_t{x} + a[0], y);
      case 4:
        if (!take(1, a)) return pelmT1ErrStack;
        return moveTo(x, int64_t{y} + a[0]);
      case 5:
        if (!take(2, a)) return pelmT1ErrStack;
        return lineTo(int64_t{x} + a[0], int64_t{y} + a[1]);
      case 6:
        if (!take(1, a)) return pelmT1ErrStack;
        return lineTo(int64_t{x} + a[0], y);
      case 7:
        if (!take(1, a)) return pelmT1ErrStack;
        return lineTo(x, int64_t{y} + a[0]);
      case 8: {
        if (!take(6, a)) return pelmT1ErrStack;
        const int64_t x1 = int64_t{x} + a[0], y1 = int64_t{y} + a[1];
        const int64_t x2 = x1 + a[2], y2 = y1 + a[3];
        return curveTo(x1, y1, x2, y2, x2 + a[4], y2 + a[5]);
      }
      case 30:
        if (!take(4, a)) return pelmT1ErrStack;
        return curveTo(x, int64_t{y} + a[0], int64_t{x} + a[1], int64_t{y} + a[0] + a[2], int64_t{x} + a[1] + a[3],
                       int64_t{y} + a[0] + a[2]);
      case 31:
        if (!take(4, a)) return pelmT1ErrStack;
        return curveTo(int64_t{x} + a[0], y, int64_t{x} + a[0] + a[1], int64_t{y} + a[2], int64_t{x} + a[0] + a[1],
                       int64_t{y} + a[2] + a[3]);
      case 9: {  // closepath: the current point stays where the path was
        if (const uint16_t rc = close()) return rc;
        // The contour now counts as closed, so the next moveto does not close it again.
        t->firstMove = 1;
        return pelmPsMoveTo(ctx, ps, x, y);
      }
      case 15:
        if (!take(2, a)) return pelmT1ErrStack;
        return moveTo(a[0], a[1]);
      case 16:
        if (!take(2, a)) return pelmT1ErrStack;
        return lineTo(a[0], a[1]);
      case 17:
        if (!take(6, a)) return pelmT1ErrStack;
        return curveTo(a[0], a[1], a[2], a[3], a[4], a[5]);
      case 10:
        if (!take(1, a)) return pelmT1ErrStack;
        return callsubr(a[0]);
      case 11:
        if (t->depth == 0) return pelmT1ErrNesting;
        --t->depth;
        bytes = t->returns[t->depth].bytes;
        pos = t->returns[t->depth].pos;
        end = t->returns[t->depth].end;
        return 0;
      case 14:
        return endchar();
      default:
        return pelmT1ErrOperator;
    }
  }
};

}  // namespace

// The state in t is cleared first because an earlier run that stopped on an error may have left it
// set. With widthOnly the run stops at hsbw or sbw, and pelmPsEndGlyph is not called.
uint16_t pelmType1Run(pelmCharString* entry, pelmContext* ctx, pelmPsFont* ps, bool widthOnly) {
  pelmT1Font* t = ps->t1;
  if (!t || !entry || !entry->owned) return pelmPsErrNoGlyph;
  Run r{ctx, ps, t, widthOnly};
  t->sp = 0;
  t->depth = 0;
  t->flex = 0;
  t->accent = t->accentPhase = 0;
  t->sbx = t->sby = 0;
  t->firstMove = 1;
  if (ctx->xf.crossingList) ctx->crossingBound = 0;
  // The outline store is ready even for a charstring that draws before its hsbw.
  if (const uint16_t rc = pelmPsBeginGlyph(ctx, ps, 0, 0, 0)) return rc;
  r.decrypt(entry->owned, entry->length, &entry->decrypted);
  r.start(entry->bytes, entry->length);
  while (!r.done) {
    if (r.pos >= r.end) {
      // A subroutine may end without return; a glyph must end with endchar.
      if (t->depth == 0) return pelmT1ErrOperator;
      --t->depth;
      r.bytes = t->returns[t->depth].bytes;
      r.pos = t->returns[t->depth].pos;
      r.end = t->returns[t->depth].end;
      continue;
    }
    if (const uint16_t rc = r.step()) {
      if (cidType1(ps)) pelmCidFreeSubrs(ctx, ps);
      return rc;
    }
  }
  return 0;
}

// Replaces the top n operands by the results of OtherSubr k. In the cases below the results never
// outnumber the values removed, so they are pushed without a check for room.
uint16_t pelmType1OtherSubr(pelmContext* ctx, pelmPsFont* ps, int32_t n, int32_t k) {
  pelmT1Font* t = ps->t1;
  if (n < 0 || n > t->sp) return pelmT1ErrStack;
  int32_t* args = t->stack + t->sp - n;
  switch (k) {
    case 0: {  // flex end: height, end x, end y above the reference point and the two curves
      if (n != 3 || t->sp < 17) return pelmT1ErrStack;
      t->flex = 0;
      // The fourteen collected values lie directly below the three arguments: the reference point,
      // three points of the first curve, three of the second, all absolute. The end point left on
      // the stack is the last of them.
      int32_t* p = args - 14;
      const int32_t depth = args[0];
      int32_t c1[6], c2[6];
      std::memcpy(c1, p + 2, sizeof c1);
      std::memcpy(c2, p + 8, sizeof c2);
      const int32_t ex = c2[4], ey = c2[5];
      if (const uint16_t rc = pelmPsFlex(ctx, ps, p[0], p[1], c1, c2, depth)) return rc;
      t->firstMove = 0;
      t->sp -= 17;
      t->stack[t->sp++] = ex;
      t->stack[t->sp++] = ey;
      return 0;
    }
    case 1:  // flex start (the interpreter saved the point)
      t->flex = 1;
      return 0;
    case 2:  // a flex point: the interpreter pushes the current point
      t->sp -= n;
      return 0;
    case 3:  // hint replacement: the subroutine number stays for pop callsubr
      if (n > 0) {
        const int32_t subr = args[n - 1];
        t->sp -= n;
        t->stack[t->sp++] = subr;
      }
      return 0;
    case 14:
    case 15:
    case 16:
    case 17:
    case 18: {
      // Routines 14 to 17 yield 1 to 4 values and 18 yields 6. With two masters, routine 15 needs
      // 4 arguments and leaves 2; a count that does not match drops the arguments and leaves no
      // result.
      const int count = k == 18 ? 6 : k - 13;
      const int masters = t->masters > 0 ? t->masters : 1;
      if (n != count * masters) {
        t->sp -= n;
        return 0;
      }
      int32_t out[6];
      // Collected in out first, because the results are written over the arguments that the blend
      // reads.
      for (int i = 0; i < count; ++i) out[i] = pelmPsBlend(args, count, i, t);
      t->sp -= n;
      for (int i = 0; i < count; ++i) t->stack[t->sp++] = out[i];
      return 0;
    }
    default:  // counter control and the rest: the arguments go
      t->sp -= n;
      return 0;
  }
}
