/*
 * Reads a CFF font held in memory and works out how high a glyph's outline reaches. The
 * constructor steps through the INDEXes that follow the header, then uses Top DICT operators to
 * locate the charstrings, the widths and the subroutines, and throws when a table it requires is
 * unusable. INDEX and DICT objects are views of pointers into the font bytes, so those bytes must
 * outlive the object. getYMax picks the glyph's subroutines through localSubrsOf, runs its
 * charstring in a Walk and caches the answer. The walk relies on the subroutine tables and biases
 * that the constructor has set.
 */
#include "fonts/cff/cff.h"

#include <charconv>
#include <cmath>
#include <string>

#include "foundation/core/error_log.h"

namespace {

const char* const kSource = "cmnCFF::cmnCFF";

// Bytes of a DICT operand starting at p (0 when p holds an operator or runs past the end).
size_t operandLength(const uint8_t* p, const uint8_t* end) noexcept {
  if (p >= end) return 0;
  const uint8_t b = *p;
  size_t n = 0;
  if (b == 28) n = 3;
  else if (b == 29) n = 5;
  else if (b >= 32 && b <= 246) n = 1;
  else if (b >= 247 && b <= 254) n = 2;
  else if (b == 30) {
    // A real has no length field: it ends at the first byte with 0xF in either half. The bytes 1E
    // E1 A5 FF therefore measure 4.
    for (const uint8_t* q = p + 1; q < end; ++q)
      if ((*q >> 4) == 0xF || (*q & 0xF) == 0xF) return size_t(q - p) + 1;
    return 0;
  }
  return size_t(end - p) >= n ? n : 0;
}

// Big-endian, 1 to 4 bytes: 01 2C gives 300. There is no end pointer, so the caller must have
// checked that the bytes exist.
uint32_t readOffset(const uint8_t* p, uint8_t size) noexcept {
  uint32_t v = 0;
  for (uint8_t i = 0; i < size; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

// Failure is reported by returning the view with valid unset, so callers test that before using
// end. Each length test subtracts only what an earlier test has shown to fit, which keeps the
// unsigned arithmetic from wrapping.
cmnCFFIndex_t cmnCFFIndex_t::at(const uint8_t* table, size_t length, size_t offset) noexcept {
  cmnCFFIndex_t x;
  if (offset > length || length - offset < 2) return x;
  x.start = table + offset;
  x.count = uint32_t(x.start[0] << 8 | x.start[1]);
  // An empty INDEX is just its two count bytes, with no offset size or offsets. It still needs an
  // end, because the constructor finds the next INDEX there.
  if (x.count == 0) {
    x.end = x.start + 2;
    x.valid = true;
    return x;
  }
  if (length - offset < 3) return x;
  x.offSize = x.start[2];
  if (x.offSize < 1 || x.offSize > 4) return x;
  const size_t offsets = (size_t(x.count) + 1) * x.offSize;
  if (length - offset - 3 < offsets) return x;
  const size_t dataStart = offset + 2 + offsets;  // object bytes start at dataStart + 1 (offsets are 1-based)
  // The extra offset after the last object gives the end of the data. With offset 0, count 1 and
  // offSize 1, the offsets take 2 bytes and dataStart is 4; if last is 4, the object fills bytes 5
  // to 7 and end is at byte 8.
  const uint32_t last = readOffset(x.start + 3 + size_t(x.count) * x.offSize, x.offSize);
  if (last < 1 || length - dataStart < last) return x;
  x.end = table + dataStart + last;
  x.valid = true;
  return x;
}

// Null means there is no such object, while an empty object gives a non-null pointer with length
// 0.
const uint8_t* cmnCFFIndex_t::entry(uint32_t i, uint32_t& length) const noexcept {
  length = 0;
  if (!valid || i >= count) return nullptr;
  const uint8_t* offsets = start + 3;
  const uint32_t a = readOffset(offsets + size_t(i) * offSize, offSize);
  const uint32_t b = readOffset(offsets + size_t(i + 1) * offSize, offSize);
  const uint8_t* data = start + 2 + (size_t(count) + 1) * offSize;
  // at() has checked only the last offset, so each pair is tested here for order and against the
  // end of the INDEX.
  if (a < 1 || b < a || data + b > end) return nullptr;
  length = b - a;
  return data + a;
}

// Each call scans again from the start and stops at the first match, leaving pointers to the
// operands that preceded the operator. Another find on the same DICT overwrites them, so read the
// values first, and check count before touching operands.
bool cmnCFFDict_t::find(uint8_t op, uint8_t second) {
  const uint8_t* p = start;
  const uint8_t* end = start + length;
  count = 0;
  while (p < end) {
    const size_t n = operandLength(p, end);
    if (n) {
      // Operands past the array are counted but not stored, so an overlong list shows in count and
      // is refused at the match below.
      if (count < kMaxOperands) operands[count] = p;
      ++count;
      p += n;
      continue;
    }
    const uint8_t b = *p++;
    uint8_t b2 = 0;
    if (b == 12) {
      if (p >= end) break;
      b2 = *p++;
    }
    if (b == op && (op != 12 || b2 == second) && count <= kMaxOperands) return true;
    count = 0;
  }
  count = 0;
  return false;
}

// Serves both DICT operands and charstring numbers. Reals are not handled here; callers test for a
// leading 30 and use readReal. A truncated number gives 0.
int32_t cmnCFF::operandValue(const uint8_t* p, const uint8_t* end) noexcept {
  if (p >= end) return 0;
  const uint8_t b0 = p[0];
  const size_t left = size_t(end - p);
  if (b0 >= 32 && b0 <= 246) return int32_t(b0) - 139;
  if (b0 >= 247 && b0 <= 250 && left >= 2) return (int32_t(b0) - 247) * 256 + p[1] + 108;
  if (b0 >= 251 && b0 <= 254 && left >= 2) return -(int32_t(b0) - 251) * 256 - p[1] - 108;
  // The cast to int16_t restores the sign: FF 38 becomes -200.
  if (b0 == 28 && left >= 3) return int16_t(uint16_t(p[1] << 8 | p[2]));
  if ((b0 == 29 || b0 == 255) && left >= 5) {
    const int32_t v = int32_t(uint32_t(p[1]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4]);
    // After 255 the four bytes are 16.16 fixed point, rounded down to a whole unit: 1.5 becomes 1
    // and -0.5 becomes -1.
    return b0 == 29 ? v : int32_t(std::floor(double(v) / 65536.0));
  }
  return 0;
}

// Spells the nibbles out as text and parses that: 1E E1 A5 FF becomes "-1.5".
double cmnCFF::readReal(const uint8_t* p, const uint8_t* end) noexcept {
  if (p >= end || *p != 30) return 0;
  std::string text;
  for (const uint8_t* q = p + 1; q < end; ++q) {
    for (int half = 0; half < 2; ++half) {
      const uint8_t nib = half ? (*q & 0xF) : (*q >> 4);
      if (nib <= 9) text += char('0' + nib);
      else if (nib == 0xA) text += '.';
      else if (nib == 0xB) text += 'E';
      else if (nib == 0xC) text += "E-";
      else if (nib == 0xE) text += '-';
      else if (nib == 0xF) goto done;
    }
  }
done:
  // Stays 0 when the text does not parse as a number.
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// Appends the shortest of the one-, two- and three-byte forms at out[length] and advances length,
// so out needs room for three more bytes. For example, 1000 becomes 250, 124, which operandValue
// reads as 3 * 256 + 124 + 108. A value outside 16 bits returns false with nothing written.
bool cmnCFF::encodeInteger(uint8_t* out, uint32_t& length, int32_t v) noexcept {
  if (v >= -105 && v <= 107) {
    out[length++] = uint8_t(v + 139);
  } else if (v >= 108 && v <= 1131) {
    out[length++] = uint8_t(247 + (v - 108) / 256);
    out[length++] = uint8_t((v - 108) % 256);
  } else if (v >= -1131 && v <= -108) {
    out[length++] = uint8_t(251 + (-v - 108) / 256);
    out[length++] = uint8_t((-v - 108) % 256);
  } else if (v >= -32768 && v <= 32767) {
    out[length++] = 28;
    out[length++] = uint8_t(uint16_t(v) >> 8);
    out[length++] = uint8_t(v);
  } else {
    return false;
  }
  return true;
}

// Charstrings store subroutine numbers less this bias, so small operands of either sign can be
// used. With 1000 subroutines the bias is 107, and operand -107 calls entry 0.
uint32_t cmnCFF::subrBias(uint32_t count) noexcept { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

cmnCFF::cmnCFF(const uint8_t* data, size_t length) : m_data(data), m_size(data ? length : 0) {
  // The third header byte is the header's own size, where the first INDEX begins. Data under 4
  // bytes starts the search at its end, so the lookups fail and the constructor throws.
  const size_t header = m_size >= 4 ? data[2] : m_size;
  const cmnCFFIndex_t names = cmnCFFIndex_t::at(m_data, m_size, header);
  const cmnCFFIndex_t tops = names.valid ? cmnCFFIndex_t::at(m_data, m_size, size_t(names.end - m_data))
                                         : cmnCFFIndex_t{};
  cmnCFFDict_t top;
  // Only the first font of the set is used. An invalid INDEX also yields null here, so this one
  // test covers a bad Name INDEX too.
  top.start = tops.entry(0, top.length);
  if (!top.start) throw cmnException(kSource, "CFF Font has no Top Dict.");
  m_strings = cmnCFFIndex_t::at(m_data, m_size, size_t(tops.end - m_data));
  if (!m_strings.valid) throw cmnException(kSource, "CFF Font has no String Index.");
  m_globalSubrs = cmnCFFIndex_t::at(m_data, m_size, size_t(m_strings.end - m_data));
  if (!m_globalSubrs.valid) throw cmnException(kSource, "CFF Font has no Global Subrs Index.");
  const uint8_t* topEnd = top.start + top.length;
  auto isReal = [](const uint8_t* p) { return *p == 30; };

  // Operator 12 30 marks a CID-keyed font, whose Private DICTs hang off its font DICTs; the check
  // for a top-level Private DICT below is therefore skipped for it.
  m_cid = top.find(12, 30);
  if (!top.find(17) || top.count != 1 || isReal(top.operands[0]))
    throw cmnException(kSource, "CFF Font has no Charstrings Index.");
  const int32_t charStrings = operandValue(top.operands[0], topEnd);
  m_charStrings = charStrings >= 0 ? cmnCFFIndex_t::at(m_data, m_size, size_t(charStrings)) : cmnCFFIndex_t{};
  if (!m_charStrings.valid) throw cmnException(kSource, "CFF Font has no Charstrings Index.");
  if (top.find(12, 6) && top.count == 1)
    m_type2 = (isReal(top.operands[0]) ? int32_t(readReal(top.operands[0], topEnd)) : operandValue(top.operands[0], topEnd)) == 2;

  if (!m_cid) {
    // The two operands are size, then offset from the start of the font data.
    if (!top.find(18) || top.count != 2 || isReal(top.operands[0]) || isReal(top.operands[1]))
      throw cmnException(kSource, "CFF Font has no Private Dict.");
    const int32_t size = operandValue(top.operands[0], topEnd), offset = operandValue(top.operands[1], topEnd);
    if (size < 0 || offset < 0 || size_t(offset) > m_size || m_size - size_t(offset) < size_t(size))
      throw cmnException(kSource, "CFF Font has no Private Dict.");
    cmnCFFDict_t priv;
    priv.start = m_data + offset;
    priv.length = uint32_t(size);
    const uint8_t* privEnd = priv.start + priv.length;
    m_localSubrs = privateSubrs(size, offset);
    auto width = [&](uint8_t op) {
      // An absent width operator counts as 0.
      if (!priv.find(op) || priv.count != 1) return 0;
      return isReal(priv.operands[0]) ? int32_t(readReal(priv.operands[0], privEnd)) : operandValue(priv.operands[0], privEnd);
    };
    m_defaultWidthX = width(20);
    m_nominalWidthX = width(21);
  }
  if (m_type2) {
    m_globalBias = subrBias(m_globalSubrs.count);
    if (m_localSubrs.valid) m_localBias = subrBias(m_localSubrs.count);
    if (m_cid) readFontDicts(top, topEnd);
  }
}

// Returns an invalid INDEX for anything unusable instead of throwing, because a font may have no
// local subroutines.
cmnCFFIndex_t cmnCFF::privateSubrs(int32_t size, int32_t offset) const noexcept {
  if (size < 0 || offset < 0 || size_t(offset) > m_size || m_size - size_t(offset) < size_t(size)) return {};
  cmnCFFDict_t priv;
  priv.start = m_data + offset;
  priv.length = uint32_t(size);
  if (!priv.find(19) || priv.count != 1 || *priv.operands[0] == 30) return {};
  const int32_t subrs = operandValue(priv.operands[0], priv.start + priv.length);
  if (subrs < 0) return {};
  // The Subrs offset counts from the start of the Private DICT, not from the start of the font.
  return cmnCFFIndex_t::at(m_data, m_size, size_t(offset) + size_t(subrs));
}

// A CID-keyed font keeps its Local Subrs in the Private DICTs of its Font DICTs (FDArray), chosen per glyph
// by FDSelect. Anything unusable leaves the font DICT without subroutines, so a call into them ends the walk.
void cmnCFF::readFontDicts(cmnCFFDict_t& top, const uint8_t* topEnd) noexcept {
  if (!top.find(12, 36) || top.count != 1 || *top.operands[0] == 30) return;
  const int32_t fdArray = operandValue(top.operands[0], topEnd);
  if (!top.find(12, 37) || top.count != 1 || *top.operands[0] == 30) return;
  const int32_t fdSelect = operandValue(top.operands[0], topEnd);
  if (fdArray < 0 || fdSelect < 0 || size_t(fdSelect) >= m_size) return;
  const cmnCFFIndex_t dicts = cmnCFFIndex_t::at(m_data, m_size, size_t(fdArray));
  if (!dicts.valid || dicts.count > 256) return;  // FDSelect names a font DICT in one byte
  // One slot per font DICT, including those skipped below, so that the numbers in FDSelect still
  // match.
  m_fontDicts.resize(dicts.count);
  for (uint32_t i = 0; i < dicts.count; ++i) {
    cmnCFFDict_t fd;
    fd.start = dicts.entry(i, fd.length);
    if (!fd.start || !fd.find(18) || fd.count != 2 || *fd.operands[0] == 30 || *fd.operands[1] == 30) continue;
    const uint8_t* fdEnd = fd.start + fd.length;
    FontDictSubrs& f = m_fontDicts[i];
    f.subrs = privateSubrs(operandValue(fd.operands[0], fdEnd), operandValue(fd.operands[1], fdEnd));
    if (f.subrs.valid) f.bias = subrBias(f.subrs.count);
  }
  // With any other format m_fdSelect is not set, and localSubrsOf then returns the empty INDEX for
  // this font's glyphs.
  const uint8_t format = m_data[fdSelect];
  if (format == 0 || format == 3) {
    m_fdSelect = m_data + fdSelect;
    m_fdSelectLength = m_size - size_t(fdSelect);
  }
}

// The reference points into the font or to a static empty INDEX, so it must not be kept beyond the
// font's life.
const cmnCFFIndex_t& cmnCFF::localSubrsOf(uint16_t glyph, uint32_t& bias) const noexcept {
  static const cmnCFFIndex_t none{};
  bias = m_localBias;
  if (!m_cid) return m_localSubrs;
  bias = 0;
  if (!m_fdSelect) return none;
  const uint8_t* p = m_fdSelect;
  const size_t n = m_fdSelectLength;
  // 256 stands for "not found": there are at most 256 font DICTs, so it fails the size test below.
  uint32_t fd = 256;
  if (p[0] == 0) {
    if (size_t(glyph) + 1 < n) fd = p[1 + glyph];
  } else if (n >= 3) {  // format 3: ranges of (first glyph, font DICT), then the sentinel glyph
    const uint32_t ranges = uint32_t(p[1] << 8 | p[2]);
    if (3 + size_t(ranges) * 3 + 2 <= n) {
      // Ranges are taken to be in ascending order. With ranges starting at 0 (DICT 1) and 40 (DICT
      // 2) and sentinel 100, glyph 57 passes the first range and gets DICT 2; glyph 120 matches
      // none.
      for (uint32_t r = 0; r < ranges; ++r) {
        const uint8_t* e = p + 3 + size_t(r) * 3;
        const uint32_t first = uint32_t(e[0] << 8 | e[1]);
        const uint32_t next = uint32_t(e[3] << 8 | e[4]);  // the next range's first glyph, or the sentinel
        if (glyph < first) break;
        if (glyph < next) {
          fd = e[2];
          break;
        }
      }
    }
  }
  if (fd >= m_fontDicts.size()) return none;
  bias = m_fontDicts[fd].bias;
  return m_fontDicts[fd].subrs;
}

// Gives 0 for a glyph that has no charstring.
uint32_t cmnCFF::charStringLength(uint16_t glyph) const noexcept {
  uint32_t length = 0;
  m_charStrings.entry(glyph, length);
  return length;
}

// The charstring walk: the operand stack survives subroutine calls, as the Type 2 format has it.
struct cmnCFF::Walk {
  static constexpr uint32_t kMaxStack = 48;
  static constexpr uint32_t kMaxDepth = 10;
  const cmnCFF& font;
  const cmnCFFIndex_t& localSubrs;
  uint32_t localBias = 0;
  int32_t stack[kMaxStack] = {};
  uint32_t n = 0;
  int64_t y = 0;
  // Starting at 0 means an outline wholly below the baseline reports 0.
  int64_t max = 0;
  // Running total of hint stems, needed only to know how many mask bytes follow hintmask and
  // cntrmask.
  uint32_t stems = 0;
  bool done = false;

  void point(int64_t at) {
    if (at > max) max = at;
  }
  // Runs one charstring; false ends the whole walk.
  bool run(const uint8_t* p, const uint8_t* end, uint32_t depth) {
    while (p < end && !done) {
      const uint8_t b = *p;
      // 29 is left out because in a charstring it calls a global subroutine, whereas in a DICT it
      // begins a 32-bit integer.
      if (b == 28 || b >= 32) {
        size_t len = b == 28 ? 3 : b <= 246 ? 1 : b <= 254 ? 2 : 5;
        if (size_t(end - p) < len) return false;
        if (n >= kMaxStack) return false;
        stack[n++] = operandValue(p, end);
        p += len;
        continue;
      }
      ++p;
      switch (b) {
        case 1: case 3: case 18: case 23:
          // Stems come as pairs. A glyph width in front makes the count odd, and the integer
          // division drops it.
          stems += n / 2;
          n = 0;
          break;
        case 19: case 20: {
          // Stem operands may stand directly before a mask with no operator of their own, so they
          // are counted before the mask is sized. Nine stems take 2 bytes; a wrong size would make
          // mask bytes run as operators.
          stems += n / 2;
          n = 0;
          const size_t mask = (stems + 7) / 8;
          if (size_t(end - p) < mask) return false;
          p += mask;
          break;
        }
        case 21:
          // Reading from the top of the stack ignores a glyph width that may lie beneath the
          // move's operands.
          if (n >= 2) y += stack[n - 1];
          n = 0;
          break;
        case 4:
          if (n >= 1) y += stack[n - 1];
          n = 0;
          break;
        case 22:
          n = 0;
          break;
        case 5:
          for (uint32_t i = 0; i + 1 < n; i += 2) point(y += stack[i + 1]);
          n = 0;
          break;
        case 6: case 7:
          for (uint32_t i = 0; i < n; ++i) {
            if ((i % 2 == 1) == (b == 6)) y += stack[i];
            point(y);  // a horizontal step ends at the current height, which may be a moveto's
          }
          n = 0;
          break;
        case 8: curves(0, n); n = 0; break;
        case 24: {  // rcurveline
          // The last two operands are the line and the rest are whole curves: with 8 operands c is
          // 6, and the line's height change is stack[7].
          const uint32_t c = n >= 2 ? (n - 2) / 6 * 6 : 0;
          curves(0, c);
          if (c + 1 < n) point(y += stack[c + 1]);
          n = 0;
          break;
        }
        case 25: {  // rlinecurve
          const uint32_t l = n >= 6 ? n - 6 : 0;
          for (uint32_t i = 0; i + 1 < l; i += 2) point(y += stack[i + 1]);
          curves(l, n);
          n = 0;
          break;
        }
        case 26: {  // vvcurveto
          // An operand beyond the groups of four is a leading horizontal offset, which has no
          // effect on height.
          uint32_t i = n % 4 ? 1 : 0;
          for (; i + 3 < n + 0 && i + 4 <= n; i += 4) {
            point(y += stack[i]);
            point(y += stack[i + 2]);
            point(y += stack[i + 3]);
          }
          n = 0;
          break;
        }
        case 27: {  // hhcurveto
          // The optional leading operand tilts only the first curve's start, so it is cleared
          // after one use.
          int64_t dy1 = 0;
          uint32_t i = 0;
          if (n % 4) dy1 = stack[i++];
          for (; i + 4 <= n; i += 4) {
            point(y += dy1);
            dy1 = 0;
            point(y += stack[i + 2]);
            point(y);
          }
          n = 0;
          break;
        }
        case 30: case 31: {  // vhcurveto, hvcurveto
          bool vertical = b == 30;
          for (uint32_t i = 0; i + 4 <= n; i += 4) {
            // Curves alternate between vertical and horizontal starts. A fifth operand on the last
            // one is the otherwise zero end offset, which changes the height only when that curve
            // started vertically.
            const bool last = i + 5 == n;
            if (vertical) {
              point(y += stack[i]);
              point(y += stack[i + 2]);
              point(y += last ? stack[i + 4] : 0);
            } else {
              point(y);
              point(y += stack[i + 2]);
              point(y += stack[i + 3]);
            }
            vertical = !vertical;
          }
          n = 0;
          break;
        }
        case 10: case 29: {
          if (n == 0 || depth >= kMaxDepth) return false;
          const cmnCFFIndex_t& subrs = b == 10 ? localSubrs : font.m_globalSubrs;
          const uint32_t bias = b == 10 ? localBias : font.m_globalBias;
          // The 16-bit mask turns a negative sum into a high index: operand -108 with bias 107
          // becomes 65535, which entry() refuses since a count cannot exceed 65535.
          const uint32_t index = uint32_t(stack[--n] + int32_t(bias)) & 0xFFFF;
          uint32_t length = 0;
          const uint8_t* s = subrs.entry(index, length);
          if (!s) return false;
          if (!run(s, s + length, depth + 1)) return false;
          break;
        }
        case 11:
          return true;
        case 14:
          // Ends the callers' loops too, whereas a plain return from a subroutine lets the caller
          // carry on after the call.
          done = true;
          return true;
        case 12: {
          if (p >= end) return false;
          const uint8_t op = *p++;
          const int32_t* a = stack;
          if (op == 35 && n >= 12) {  // flex
            for (int i = 1; i < 12; i += 2) point(y += a[i]);
          } else if (op == 34 && n >= 7) {  // hflex
            // This flex finishes at the height where it began, so y itself is left unchanged; the
            // same holds for hflex1.
            point(y + a[2]);
          } else if (op == 36 && n >= 9) {  // hflex1
            point(y + a[1]);
            point(y + a[1] + a[3]);
            point(y + a[1] + a[3] + a[7]);
          } else if (op == 37 && n >= 11) {  // flex1
            int64_t dx = 0, dy = 0, yy = y;
            for (int i = 0; i < 10; i += 2) {
              dx += a[i];
              dy += a[i + 1];
              point(yy += a[i + 1]);
            }
            // The final operand belongs to the axis with the larger total movement. When that is
            // horizontal, the curve ends at its starting height and y stays as it was.
            if (std::llabs(dx) <= std::llabs(dy)) point(y = yy + a[10]);
          }
          n = 0;
          break;
        }
        default:
          n = 0;
          break;
      }
    }
    return true;
  }
  void curves(uint32_t from, uint32_t to) {
    // Operands are x and y steps for three points, so the odd positions carry the heights. An
    // incomplete group of six is ignored.
    for (uint32_t i = from; i + 6 <= to; i += 6) {
      point(y += stack[i + 1]);
      point(y += stack[i + 3]);
      point(y += stack[i + 5]);
    }
  }
};

// The result is cached per glyph, including 0 for a missing one, so m_walks counts actual walks
// and not calls. The cache is written even though the method is const.
int32_t cmnCFF::getYMax(uint16_t glyph) const {
  if (auto it = m_yMax.find(glyph); it != m_yMax.end()) return it->second;
  ++m_walks;
  uint32_t bias = 0;
  const cmnCFFIndex_t& local = localSubrsOf(glyph, bias);
  Walk w{*this, local, bias};
  uint32_t length = 0;
  const uint8_t* s = m_charStrings.entry(glyph, length);
  if (s) w.run(s, s + length, 0);  // a broken charstring ends the walk with the maximum so far
  // Heights are summed in 64 bits and capped here, so a large sum does not wrap to a negative
  // result.
  const int32_t result = w.max > 0 ? int32_t(std::min<int64_t>(w.max, INT32_MAX)) : 0;
  m_yMax.emplace(glyph, result);
  return result;
}
