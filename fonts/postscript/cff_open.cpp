// The engine's CFF reader: the header and INDEXes, the choice of a font of the font set, the Top,
// Private and Font DICTs, and the encoding, charset and FDSelect tables. Every position is a byte
// offset into the font data and every read stays inside the CFF table.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "fonts/engine/pools.h"
#include "fonts/postscript/cff_tables.h"
#include "fonts/postscript/ps_font.h"
#include "fonts/postscript/type1.h"

namespace {

// The end is tested before the subtraction, so cffEnd - pos cannot wrap. Callers pass 64-bit sums,
// which keeps a large 32-bit offset from wrapping back into the table. A position equal to cffEnd
// passes when n is 0.
bool inTable(const pelmPsFont* ps, uint64_t pos, uint64_t n) {
  return pos >= ps->cffOffset && pos <= ps->cffEnd && n <= ps->cffEnd - pos;
}
// Big-endian, without a bounds check: the caller must have checked the n bytes first, and n may be
// at most 4. Bytes 01 2C with n = 2 give 300.
uint32_t be(const uint8_t* p, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

constexpr int kDictStack = 50;
constexpr uint32_t kDictDepth = 4;
// A fresh allowance for each operator 31 met in a DICT, not a total for the font.
constexpr int32_t kDictBudget = 10000;

// The operands of one DICT: integers as the engine's stack holds them, and every operand as a value
// (reals exactly, integers as themselves: a FontMatrix of integers keeps its values).
struct DictStack {
  // The first n entries of the three arrays belong together. For a real, v holds the rounded
  // number and value the exact one.
  int32_t v[kDictStack];
  double value[kDictStack];
  bool real[kDictStack];
  int n = 0;
  int32_t top() const { return n ? v[n - 1] : 0; }
  // Searches down from the top, so a real is found even with integers above it. The flag tells a
  // missing real from a real whose value is 0.
  double lastReal(bool* any) const {
    for (int i = n - 1; i >= 0; --i)
      if (real[i]) {
        *any = true;
        return value[i];
      }
    *any = false;
    return 0;
  }
};

// A real operand: nibbles from p (after the 30), text through the platform's decimal conversion.
bool readReal(const uint8_t** pp, const uint8_t* end, double* out) {
  // Room for the worst case: 64 nibbles of at most two characters each make 128. No terminator is
  // needed, because the parser is given the length.
  char text[160];
  size_t len = 0;
  const uint8_t* p = *pp;
  bool done = false;
  // The high nibble comes first, and p moves on only after the low one. Bytes E2 A2 5F give the
  // text -2.25 and leave p just after the 5F.
  for (int nibbles = 0; !done && nibbles < 64; ++nibbles) {
    if (p >= end) return false;
    const uint8_t nib = (nibbles & 1) ? (*p & 0xF) : (*p >> 4);
    if (nibbles & 1) ++p;
    if (nib <= 9)
      text[len++] = static_cast<char>('0' + nib);
    else if (nib == 0xA)
      text[len++] = '.';
    else if (nib == 0xB)
      text[len++] = 'E';
    else if (nib == 0xC)
      text[len++] = 'E', text[len++] = '-';
    else if (nib == 0xE)
      text[len++] = '-';
    else if (nib == 0xF)
      done = true;
    // An end mark in the high nibble leaves p on the same byte, so it is stepped over here.
    // Without this the next operand would start on the padding.
    if (done && (nibbles & 1) == 0) ++p;  // the low nibble of the last byte is padding
  }
  if (!done) {
    // 64 nibbles without an end: the rest of the number is skipped up to its terminating nibble.
    while (p < end && (*p & 0xF) != 0xF && (*p >> 4) != 0xF) ++p;
    if (p < end) ++p;
  }
  *pp = p;
  // Parsing takes the longest valid prefix, so 1.2.3 reads as 1.2. Text that is no number or is
  // out of range gives 0 and still succeeds, since p already stands past the operand; only data
  // that runs out early is a failure.
  double v = 0;
  const auto r = std::from_chars(text, text + len, v);
  *out = (r.ec == std::errc() && std::isfinite(v)) ? v : 0;
  return true;
}

// Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3. The clamp comes before the cast,
// because converting a double outside the integer range is undefined.
int32_t roundReal(double v) {
  const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
  return static_cast<int32_t>(std::clamp(r, -32767.0, 32767.0));
}

// Turns the differences stored in a DICT into absolute values: -15 15 683 12 becomes -15 0 683
// 695. The sum itself is not clamped, only each stored result, and operands beyond max are
// dropped.
void deltas(const DictStack& st, int32_t* out, int* count, int max) {
  int64_t sum = 0;
  int k = 0;
  for (int i = 0; i < st.n && k < max; ++i) {
    sum += st.v[i];
    out[k++] = static_cast<int32_t>(std::clamp<int64_t>(sum, -32768, 32767));
  }
  *count = k;
}

}  // namespace

// The record is written only once the whole INDEX has been found inside the table: a failed read
// leaves no count that later reads would trust.
uint16_t pelmCffReadIndex(const pelmPsFont* ps, pelmCffIndex* out, uint32_t pos) {
  *out = pelmCffIndex{};
  pelmCffIndex r{};
  pelmCffIndex* x = &r;
  if (!inTable(ps, pos, 2)) return pelmCffErrOutside;
  const uint8_t* d = ps->data;
  x->count = be(d + pos, 2);
  // An empty INDEX is just its two count bytes, with no offset size or offsets after them. The end
  // must still be set, because the next INDEX is looked for there.
  if (x->count == 0) {
    x->offsets = x->data = x->end = pos + 2;
    *out = r;
    return 0;
  }
  if (!inTable(ps, uint64_t{pos} + 2, 1)) return pelmCffErrOutside;
  x->offSize = d[pos + 2];
  if (x->offSize == 0 || x->offSize > 4) return pelmCffErrOffsetSize;
  x->offsets = pos + 3;
  // There is one offset more than there are elements; the extra one marks the end of the last
  // element.
  const uint64_t need = uint64_t{x->offSize} * (uint64_t{x->count} + 1);
  if (!inTable(ps, x->offsets, need)) return pelmCffErrOutside;
  // Offsets count from 1, so data points one byte before the first element. With pos 100, two
  // elements and one-byte offsets, the offsets start at 103, data is 105 and the first element
  // lies at 106. A last offset of 8 puts the end at 113.
  x->data = static_cast<uint32_t>(x->offsets + need - 1);
  const uint64_t last = be(d + x->offsets + need - x->offSize, x->offSize);
  // Just the final offset is checked here. Those in between may still be out of order, which
  // pelmCffIndexGet tests for the element it is asked for.
  if (last < 1 || !inTable(ps, x->data, last)) return pelmCffErrOutside;
  x->end = static_cast<uint32_t>(x->data + last);
  *out = r;
  return 0;
}

// Elements are numbered from 1, so callers holding a zero-based glyph or Font DICT number add 1.
// An empty INDEX refuses any n.
uint16_t pelmCffIndexGet(const pelmPsFont* ps, const pelmCffIndex& x, uint32_t n, const uint8_t** bytes,
                         uint32_t* length) {
  if (n == 0 || n > x.count) return pelmCffErrIndex;
  const uint8_t* d = ps->data;
  const uint64_t a = be(d + x.offsets + uint64_t{n - 1} * x.offSize, x.offSize);
  // Reading offset n is within bounds even for the last element, because count + 1 offsets were
  // checked when the INDEX was read.
  const uint64_t b = be(d + x.offsets + uint64_t{n} * x.offSize, x.offSize);
  if (a < 1 || b < a || x.data + b > x.end) return pelmCffErrOutside;
  *length = static_cast<uint32_t>(b - a);
  *bytes = d + x.data + a;
  // An empty element yields a nonzero code although bytes and length are set. A caller that
  // accepts empty elements has to test for this code, as pelmCffType1Subrs does.
  return *length == 0 ? pelmCffErrEmptyElement : 0;
}

// Runs one DICT and stores its values straight into ps. It calls itself for a Private DICT and for
// the base of a synthetic font, so their values land in the same record. An error stops at once
// and does not undo what was already stored.
uint16_t pelmCffDict(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, const uint8_t* bytes, uint32_t length,
                     bool fontDict) {
  if (ps->dictDepth >= kDictDepth) return pelmCffErrNesting;
  ++ps->dictDepth;
  // Restores the depth on each return path below. The nesting test above returns before the
  // increment, so the count stays balanced.
  struct Depth {
    pelmPsFont* ps;
    ~Depth() { --ps->dictDepth; }
  } depthGuard{ps};
  DictStack st;
  const uint8_t* p = bytes;
  const uint8_t* const end = bytes + length;
  auto push = [&](int32_t v, double value, bool real) -> bool {
    if (st.n >= kDictStack) return false;
    st.v[st.n] = v;
    st.value[st.n] = value;
    st.real[st.n] = real;
    ++st.n;
    return true;
  };
  // Offsets in a DICT count from the start of the CFF data. Callers refuse negative operands
  // first, since the cast would turn them into huge positions.
  auto position = [&](int32_t operand) { return uint64_t{ps->cffOffset} + static_cast<uint32_t>(operand); };
  while (p < end) {
    const uint8_t b = *p;
    // These integer forms are encoded alike in DICTs and Type 2 charstrings, so the charstring
    // decoder is reused. Byte 255 is left out: it is a number only in charstrings and here falls
    // through to the ignored operators.
    if (b == 28 || (b >= 32 && b <= 254)) {
      int32_t v = 0;
      if (!pelmType2Operand(&p, end, &v)) return pelmCffErrOutside;
      if (!push(v, v, false)) return pelmCffErrStackOverflow;
      continue;
    }
    // This five-byte integer exists only in DICTs; in Type 2 code 29 is a subroutine call, so the
    // shared decoder cannot be used for it.
    if (b == 29) {
      if (end - p < 5) return pelmCffErrOutside;
      const int32_t v = static_cast<int32_t>(be(p + 1, 4));
      p += 5;
      if (!push(v, v, false)) return pelmCffErrStackOverflow;
      continue;
    }
    if (b == 30) {
      ++p;
      double v = 0;
      if (!readReal(&p, end, &v)) return pelmCffErrOutside;
      if (!push(roundReal(v), v, true)) return pelmCffErrStackOverflow;
      continue;
    }
    ++p;
    int op = b;
    // Escaped operators get 0x100 added to keep them apart from the one-byte ones: 12 7 becomes
    // 0x107, while a plain 7 stays 7.
    if (b == 12) {
      if (p >= end) return pelmCffErrOutside;
      op = 0x100 | *p++;
    }
    // The operand stack is emptied after an operator unless its case clears this flag. Operator 31
    // depends on that to hand its results to the operator after it.
    bool clear = true;
    const int32_t top = st.top();
    switch (op) {
      // String identifiers and the UniqueID are not kept; one operand is popped.
      case 0: case 1: case 2: case 3: case 13: case 0x100: case 0x116: case 0x126:
        if (st.n) --st.n;
        clear = false;
        break;
      case 4:
        if (top == 384) ps->styleFlags |= 1;
        if (st.n) --st.n;
        clear = false;
        break;
      // With fewer than four operands the remaining box entries keep their earlier values.
      case 5:
        for (int i = 0; i < 4 && i < st.n; ++i) ps->fontBBox[i] = static_cast<int16_t>(std::clamp(st.v[i], -32768, 32767));
        break;
      case 6: case 7: {
        int32_t v[2 * pelmZoneMax + 2];
        int count = 0;
        deltas(st, v, &count, 2 * pelmZoneMax + 2);
        if (op == 6)
          pelmPsSetBlueValues(ps, v, count);
        else
          pelmPsSetOtherBlues(ps, v, count);
        break;
      }
      // Stem widths are kept in sixteenths of a unit and taken from the exact value, so 68.5
      // becomes 1096 and its fraction survives.
      case 10: case 11: {
        const int32_t v = st.n ? static_cast<int32_t>(std::lround(std::clamp(st.value[st.n - 1], -2000.0, 2000.0) * 16)) : 0;
        if (op == 10)
          pelmPsSetStdHW(ps, v);
        else
          pelmPsSetStdVW(ps, v);
        break;
      }
      // Operands 0 to 2 name predefined charsets and are stored as they are; larger ones become
      // font data positions, which stay above 2. Saturating rather than wrapping keeps a huge sum
      // from looking like a predefined charset to readCharset.
      case 15:
        if (top < 0) return pelmCffErrCharsetPosition;
        ps->charsetPos = top <= 2 ? static_cast<uint32_t>(top) : static_cast<uint32_t>(std::min<uint64_t>(position(top), 0xFFFFFFFF));
        clear = false;
        break;
      // Works like the charset, but only 0 and 1 are predefined. pelmCffGlyphSelect later uses the
      // same boundary to tell string identifiers from glyph indexes.
      case 16:
        if (top < 0) return pelmCffErrEncodingPosition;
        ps->encodingPos = top <= 1 ? static_cast<uint32_t>(top) : static_cast<uint32_t>(std::min<uint64_t>(position(top), 0xFFFFFFFF));
        break;
      case 17: {
        if (top < 0) return pelmCffErrCharStringsPosition;
        if (top == 0) return pelmCffErrCharStringsZero;
        if (!inTable(ps, position(top), 0)) return pelmCffErrOutside;
        if (const uint16_t rc = pelmCffReadIndex(ps, &ps->charStringsIndex, static_cast<uint32_t>(position(top)))) return rc;
        clear = false;
        break;
      }
      // The size comes before the offset. privatePos must be set before the nested call, because a
      // Subrs operator inside the Private DICT is measured from it.
      case 18: {
        if (st.n < 2) break;
        const int32_t size = st.v[st.n - 2], offset = st.v[st.n - 1];
        if (size < 0 || offset < 0 || !inTable(ps, position(offset), static_cast<uint32_t>(size))) return pelmCffErrPrivateShort;
        ps->privatePos = static_cast<uint32_t>(position(offset));
        ps->privateLength = static_cast<uint32_t>(size);
        if (const uint16_t rc = pelmCffDict(ctx, font, ps, ps->data + ps->privatePos, ps->privateLength, fontDict)) return rc;
        break;
      }
      // Unlike the other offsets, this one counts from the start of the Private DICT. Only the
      // position is noted; pelmCffOpen or the switch of Font DICT reads the INDEX. A zero or
      // negative operand means no local Subrs.
      case 19: {
        const uint64_t pos = uint64_t{ps->privatePos} + static_cast<uint32_t>(std::max(top, 0));
        ps->subrsPos = static_cast<uint32_t>(std::min<uint64_t>(pos, 0xFFFFFFFF));
        ps->hasSubrs = top > 0;
        break;
      }
      case 20: ps->defaultWidthX = static_cast<int16_t>(std::clamp(top, -32768, 32767)); break;
      case 21: ps->nominalWidthX = static_cast<int16_t>(std::clamp(top, -32768, 32767)); break;
      case 0x101:
        if (top != 0) ps->fixedPitch = 1;
        clear = false;
        break;
      case 0x102: {
        bool any = false;
        const double r = st.lastReal(&any);
        if ((any && std::fabs(r) > 1) || top > 0) ps->styleFlags |= 4;
        break;
      }
      // Any type other than 1 is treated as Type 2. Type 1 makes pelmCffOpen finish by setting up
      // the Type 1 interpreter.
      case 0x106: ps->interpreterKind = top == 1 ? 1 : 2; break;
      // Uses the exact values, since a usual entry such as 0.001 would be 0 on the rounded stack.
      // Missing operands become 0.
      case 0x107:
        // Font DICTs of CID-keyed fonts keep the top font's matrix.
        if (!fontDict)
          for (int i = 0; i < 6; ++i) ps->fontMatrix[i] = i < st.n ? st.value[i] : 0;
        break;
      // A real is stored scaled by 32768, so 0.039625 becomes 1298. The rounded stack entry would
      // have lost it entirely.
      case 0x109: {
        bool any = false;
        const double r = st.lastReal(&any);
        ps->blueScale = any ? static_cast<int32_t>(std::lround(std::clamp(r, -1000.0, 1000.0) * 32768)) : top >> 1;
        break;
      }
      case 0x10A: ps->blueShift = static_cast<int16_t>(std::clamp(top, -32768, 32767)); break;
      case 0x10B: ps->blueFuzz = static_cast<int16_t>(std::clamp(top, -32768, 32767)); break;
      // The differences are summed exactly and only then scaled to sixteenths, so rounding errors
      // do not build up: 50.5 10.25 gives 808 and 972.
      case 0x10C: case 0x10D: {
        int32_t v[pelmZoneMax];
        double sum = 0;
        int k = 0;
        for (int i = 0; i < st.n && k < pelmZoneMax; ++i) {
          sum += st.value[i];
          v[k++] = static_cast<int32_t>(std::lround(std::clamp(sum, -2000.0, 2000.0) * 16));
        }
        if (op == 0x10C)
          pelmPsSetStemSnapH(ps, v, k);
        else
          pelmPsSetStemSnapV(ps, v, k);
        break;
      }
      case 0x10E:
        if (top != 0) ps->forceBold = 1;
        clear = false;
        break;
      case 0x10F: if (st.n) ps->forceBoldThreshold = top; break;
      // The value 4 makes pelmCffGlyphSelect take an owned copy of each charstring and mark it as
      // not yet decrypted. Other values are stored as 0.
      case 0x110: ps->lenIV = top == 4 ? 4 : 0; break;
      // The operand counts fonts from 0 while fontIndex counts from 1, hence the + 1: operand 0 is
      // refused when font 1 is the one being opened.
      case 0x114: {
        // One level only, never the font itself, never a font outside the set.
        if (ps->inSyntheticBase || top < 0 || static_cast<uint32_t>(top) >= ps->nameIndex.count ||
            static_cast<uint32_t>(top) + 1 == ps->fontIndex)
          return pelmCffErrSyntheticBase;
        const uint8_t* tb = nullptr;
        uint32_t tl = 0;
        if (pelmCffIndexGet(ps, ps->topIndex, static_cast<uint32_t>(top) + 1, &tb, &tl)) return pelmCffErrRead;
        ps->inSyntheticBase = 1;
        const uint16_t rc = pelmCffDict(ctx, font, ps, tb, tl, fontDict);
        // Reset before the result is looked at, so a failed base does not leave the flag set and
        // block a later one.
        ps->inSyntheticBase = 0;
        if (rc) return rc;
        break;
      }
      // No Font DICT is in force yet; -1 matches no Font DICT number, so the first glyph selected
      // loads its own.
      case 0x11E:
        ps->cidKeyed = 1;
        ps->fdInForce = -1;
        break;
      case 0x124:
        if (top < 0) return pelmCffErrOutside;
        ps->fdArrayPos = static_cast<uint32_t>(std::min<uint64_t>(position(top), 0xFFFFFFFF));
        ps->hasFdArray = 1;
        break;
      case 0x125:
        if (top < 0) return pelmCffErrOutside;
        ps->fdSelectPos = static_cast<uint32_t>(std::min<uint64_t>(position(top), 0xFFFFFFFF));
        ps->hasFdSelect = 1;
        break;
      case 0x127: return pelmCffErrChameleon;
      case 31: {
        // Type 2 code over this DICT's operands (arithmetic, storage and blend: the blended values of
        // a multiple master font) up to its return; the operands it leaves stay for the next operator.
        if (st.n > pelmType2StackMax) return pelmCffErrStackOverflow;
        int32_t stack[pelmType2StackMax];
        std::copy(st.v, st.v + st.n, stack);
        pelmType2Frame frame{0, 0, 1, stack, st.n, nullptr, 0};
        int32_t budget = kDictBudget;
        // Receives the place where the Type 2 code stopped, and DICT parsing resumes there. The
        // results go back as integers, so lastReal will not find them.
        const uint8_t* next = end;
        const uint16_t rc = pelmType2Run(ctx, font, ps, p, static_cast<uint32_t>(end - p), &frame, 0, &budget, &next);
        if (rc) return rc;
        st.n = 0;
        for (int i = 0; i < frame.depth; ++i) push(stack[i], stack[i], false);
        p = next;
        clear = false;
        break;
      }
      case 0x118:
        if (fontDict) break;  // the Top DICT's operator only
        if (const uint16_t rc = pelmCffMultipleMaster(ctx, font, ps, st.v, st.n)) return rc;
        break;
      default: break;
    }
    if (clear) st.n = 0;
  }
  return 0;
}

namespace {

// The table holds string identifiers by code for the Standard encoding but glyph indexes by code
// for an encoding in the font; readers tell them apart by encodingPos. The array belongs to ps as
// soon as it is allocated, so pelmCffFree releases it after a failure too.
uint16_t readEncoding(pelmContext* ctx, pelmPsFont* ps) {
  ps->encoding = static_cast<uint16_t*>(pelmPoolAlloc(ctx, 1, 256 * 2));
  if (!ps->encoding) return pelmCffErrEncodingMemory;
  if (ps->encodingPos == 0) {
    std::copy(pelmCffStandardEncoding, pelmCffStandardEncoding + 256, ps->encoding);
    return 0;
  }
  if (ps->encodingPos == 1) return 0;  // Expert: no table here, every code unassigned
  const uint32_t pos = ps->encodingPos;
  if (!inTable(ps, pos, 2)) return pelmCffErrOutside;
  const uint8_t* d = ps->data + pos;
  const uint8_t format = d[0], count = d[1];
  if (format == 0) {
    if (!inTable(ps, uint64_t{pos} + 2, count)) return pelmCffErrOutside;
    // Glyph 0 is not listed, so the first code belongs to glyph 1: codes 65 66 set entry 65 to 1
    // and entry 66 to 2. A repeated code keeps the later glyph.
    for (uint32_t k = 1; k <= count; ++k) ps->encoding[d[1 + k]] = static_cast<uint16_t>(k);
    ps->encodingCodes = count;
  } else if (format == 1) {
    if (!inTable(ps, uint64_t{pos} + 2, 2 * uint64_t{count})) return pelmCffErrOutside;
    uint32_t glyph = 1;
    for (uint32_t r = 0; r < count && glyph < 256; ++r) {
      // A range covers left + 1 codes: first 65 and left 2 give codes 65, 66 and 67 to three
      // successive glyphs. The limit on c keeps a range that runs past 255 inside the array.
      const uint32_t first = d[2 + 2 * r], left = d[3 + 2 * r];
      for (uint32_t c = first; c <= first + left && c < 256 && glyph < 256; ++c) ps->encoding[c] = static_cast<uint16_t>(glyph++);
    }
    ps->encodingCodes = glyph;
  }
  return 0;
}

// Needs the CharStrings INDEX already read, because its count sizes the table and ends the loops.
uint16_t readCharset(pelmContext* ctx, pelmPsFont* ps) {
  const uint32_t n = std::max<uint32_t>(ps->charStringsIndex.count, 1);
  ps->charset = static_cast<uint16_t*>(pelmPoolAlloc(ctx, 1, static_cast<int32_t>(2 * n)));
  if (!ps->charset) return pelmCffErrCharsetMemory;
  ps->charsetLength = ps->charStringsIndex.count;
  const uint32_t pos = ps->charsetPos;
  if (pos <= 2) {
    const uint16_t* table = pos == 1 ? pelmCffExpertCharset : pos == 2 ? pelmCffExpertSubsetCharset : nullptr;
    const uint32_t len = pos == 1 ? pelmCffExpertCharsetLength : pos == 2 ? pelmCffExpertSubsetCharsetLength : pelmCffIsoAdobeLength;
    // ISOAdobe has no table since there the identifier equals the glyph index. The smaller length
    // stops the copy from running past either the font's glyphs or the predefined charset.
    for (uint32_t g = 0; g < std::min(n, len); ++g) ps->charset[g] = table ? table[g] : static_cast<uint16_t>(g);
    return 0;
  }
  if (!inTable(ps, pos, 1)) return pelmCffErrOutside;
  const uint8_t format = ps->data[pos];
  uint64_t at = uint64_t{pos} + 1;
  // Glyph 0 has no entry in the font's own charset data, so filling starts at glyph 1.
  uint32_t g = 1;
  if (format == 0) {
    for (; g < n; ++g, at += 2) {
      if (!inTable(ps, at, 2)) return pelmCffErrOutside;
      ps->charset[g] = static_cast<uint16_t>(be(ps->data + at, 2));
    }
  } else if (format == 1 || format == 2) {
    const uint32_t leftBytes = format == 1 ? 1 : 2;
    while (g < n) {
      if (!inTable(ps, at, 2 + leftBytes)) return pelmCffErrOutside;
      uint32_t sid = be(ps->data + at, 2);
      const uint32_t left = be(ps->data + at + 2, leftBytes);
      at += 2 + leftBytes;
      // An identifier of 34 with left 2 gives 34, 35 and 36 to three glyphs. Each range fills at
      // least one glyph, so the outer loop ends, and a range reaching past the last glyph is cut
      // off.
      for (uint32_t k = 0; k <= left && g < n; ++k) ps->charset[g++] = static_cast<uint16_t>(sid++);
    }
  }
  return 0;
}

// Keeps a raw copy, format byte included, that fontDictOf searches for each glyph. Its range
// search does not test the length, so the whole size must be checked here.
uint16_t readFdSelect(pelmContext* ctx, pelmPsFont* ps) {
  if (!ps->hasFdSelect) return 0;  // every glyph uses Font DICT 0
  const uint32_t pos = ps->fdSelectPos;
  if (!inTable(ps, pos, 1)) return pelmCffErrOutside;
  const uint8_t format = ps->data[pos];
  uint64_t size = 0;
  if (format == 0) {
    size = uint64_t{ps->charStringsIndex.count} + 1;
  } else if (format == 3) {
    if (!inTable(ps, pos, 3)) return pelmCffErrOutside;
    // Format byte, two count bytes, three bytes a range and a two-byte end marker: 2 ranges take
    // 11 bytes.
    size = 5 + 3 * uint64_t{be(ps->data + pos + 1, 2)};
  } else {
    // Must be refused, because fontDictOf reads anything that is not format 0 as ranges.
    return pelmCffErrFdSelectFormat;
  }
  if (!inTable(ps, pos, size)) return pelmCffErrOutside;
  ps->fdSelect = static_cast<uint8_t*>(pelmPoolAlloc(ctx, 1, static_cast<int32_t>(size)));
  if (!ps->fdSelect) return pelmCffErrFdSelectMemory;
  std::memcpy(ps->fdSelect, ps->data + pos, size);
  ps->fdSelectLength = static_cast<uint32_t>(size);
  return 0;
}

}  // namespace

// Reads the INDEXes, picks a font, runs its Top DICT, then loads the tables whose places that DICT
// gave. The order matters: the DICT only records most positions, and the tables need the glyph
// count.
uint16_t pelmCffOpen(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, uint32_t headerSize, uint32_t offSize) {
  ps->headerSize = headerSize;
  ps->offSize = offSize;
  ps->lenIV = 0;
  ps->fixedPitch = 0;
  // Defaults go in before the Top DICT runs, because an operator that is absent leaves its field
  // alone. This matrix means 1000 units to the em.
  const double matrix[6] = {0.001, 0, 0, 0.001, 0, 0};
  std::copy(matrix, matrix + 6, ps->fontMatrix);
  // The four INDEXes lie back to back with no offsets to them, so each can be found only from the
  // end of the one before.
  if (const uint16_t rc = pelmCffReadIndex(ps, &ps->nameIndex, ps->cffOffset + headerSize)) return rc;
  if (const uint16_t rc = pelmCffReadIndex(ps, &ps->topIndex, ps->nameIndex.end)) return rc;
  if (const uint16_t rc = pelmCffReadIndex(ps, &ps->stringIndex, ps->topIndex.end)) return rc;
  if (const uint16_t rc = pelmCffReadIndex(ps, &ps->gsubrIndex, ps->stringIndex.end)) return rc;

  // The font of the set: the one the font context names, the first when it names none; a linked
  // record (inside an OpenType font) always takes the first.
  char* requested = ctx->fontContext.fontName;
  const size_t reqLen = strnlen(requested, sizeof ctx->fontContext.fontName - 1);
  const bool linked = font->hasCffOutlines != 0;
  uint32_t chosen = 0;
  for (uint32_t i = 1; i <= ps->nameIndex.count && !chosen; ++i) {
    const uint8_t* nb = nullptr;
    uint32_t nl = 0;
    // Names that are empty or cannot be read are passed over, so the first font means the first
    // with a usable name.
    if (pelmCffIndexGet(ps, ps->nameIndex, i, &nb, &nl)) continue;
    // Only the first 64 bytes of a name count, for the comparison as well as for the copies.
    const size_t len = std::min<size_t>(nl, 64);
    // The chosen name is also written back to the font context, replacing whatever a linked record
    // found there.
    if (reqLen == 0 || linked) {
      std::memset(requested, 0, sizeof ctx->fontContext.fontName);
      std::memcpy(requested, nb, len);
      chosen = i;
    } else if (len == reqLen && std::memcmp(nb, requested, len) == 0) {
      chosen = i;
    }
    if (chosen) {
      std::memset(ps->fontName, 0, sizeof ps->fontName);
      std::memcpy(ps->fontName, nb, len);
      std::memset(ps->fullName, 0, sizeof ps->fullName);
      std::memcpy(ps->fullName, nb, std::min<size_t>(len, sizeof ps->fullName - 1));
      std::memcpy(ps->familyName, ps->fullName, sizeof ps->familyName);
    }
  }
  if (!chosen) return pelmCffErrNoFont;
  // Must be set before the Top DICT runs, where the synthetic base test compares against it.
  ps->fontIndex = chosen;

  const uint8_t* top = nullptr;
  uint32_t topLength = 0;
  if (pelmCffIndexGet(ps, ps->topIndex, chosen, &top, &topLength)) return pelmCffErrRead;
  if (const uint16_t rc = pelmCffDict(ctx, font, ps, top, topLength, false)) return rc;
  // pelmCffReadIndex accepts an INDEX with no elements, so a font without glyphs has to be refused
  // here.
  if (ps->charStringsIndex.count == 0) return pelmCffErrCharStringsZero;
  for (int i = 0; i < 4; ++i) font->psFontMatrix[i] = ps->fontMatrix[i];

  // A CID-keyed font has its local Subrs per Font DICT, and they are loaded when a glyph is
  // selected. Here it needs only the Font DICT INDEX and the optional FDSelect.
  if (!ps->cidKeyed) {
    if (ps->hasSubrs)
      if (const uint16_t rc = pelmCffReadIndex(ps, &ps->subrIndex, ps->subrsPos)) return rc;
  } else {
    if (!ps->hasFdArray) return pelmCffErrOutside;
    if (const uint16_t rc = pelmCffReadIndex(ps, &ps->fdArrayIndex, ps->fdArrayPos)) return rc;
    if (const uint16_t rc = readFdSelect(ctx, ps)) return rc;
  }
  if (const uint16_t rc = readEncoding(ctx, ps)) return rc;
  if (const uint16_t rc = readCharset(ctx, ps)) return rc;
  // Comes last, since the Type 1 setup copies the local subroutines out of the INDEX read above.
  return ps->interpreterKind == 1 ? pelmCffType1Open(ctx, ps) : 0;
}

void pelmCffFree(pelmContext* ctx, pelmPsFont* ps) noexcept {
  if (ps->encoding) pelmPoolFree(ctx, 1, ps->encoding);
  if (ps->charset) pelmPoolFree(ctx, 1, ps->charset);
  if (ps->fdSelect) pelmPoolFree(ctx, 1, ps->fdSelect);
  // Only an owned copy is released; a charstring used in place points into the font data.
  if (ps->charString.owned) pelmPoolFree(ctx, 1, ps->charString.owned);
  // Clearing the pointers lets a second call find nothing to free.
  ps->encoding = ps->charset = nullptr;
  ps->fdSelect = nullptr;
  ps->charString = pelmCharString{};
}
