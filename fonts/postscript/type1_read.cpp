// The byte source of Type 1 programs (PFB segments with their lengths, text, binary or hexadecimal
// eexec sections, all bounded by the font's length), eexec and charstring decryption, and the
// tokenizer the dictionary readers pull from.
#include <charconv>
#include <initializer_list>
#include <cstring>

#include "fonts/postscript/type1.h"

namespace {

// One bit per character class, combined in a 16-bit mask because kLetter no longer fits in eight.
enum : uint16_t {
  kSpace = 1, kDelim = 2, kDigit = 4, kOctal = 8, kHex = 16, kSign = 32, kPoint = 64, kExp = 128, kLetter = 256,
};

// Built at compile time, one mask per byte value. A byte may be in several classes: '7' is a
// digit, octal and hexadecimal, and 'E' is a letter, hexadecimal and an exponent sign.
constexpr auto kClasses = [] {
  struct T {
    uint16_t v[256];
  } t{};
  for (int c : {0, 4, 9, 10, 13, 0x1A, 32}) t.v[c] |= kSpace;
  for (int c : {'%', '(', ')', '<', '>', '[', ']', '{', '}', '/'}) t.v[c] |= kDelim;
  for (int c = '0'; c <= '9'; ++c) t.v[c] |= kDigit | kHex | (c <= '7' ? kOctal : 0);
  for (int c = 'A'; c <= 'Z'; ++c) t.v[c] |= kLetter, t.v[c + 32] |= kLetter;
  for (int c = 'A'; c <= 'F'; ++c) t.v[c] |= kHex, t.v[c + 32] |= kHex;
  t.v[int{'-'}] |= kSign;
  t.v[int{'+'}] |= kSign;
  t.v[int{'.'}] |= kPoint;
  t.v[int{'E'}] |= kExp;
  t.v[int{'e'}] |= kExp;
  return t;
}();

// The range test lets callers pass -1 for the end of data, which then belongs to no class.
bool is(int c, uint16_t cls) { return c >= 0 && c < 256 && (kClasses.v[c] & cls); }
// Letters count on from 10 to 35 in either case. The 99 for anything else exceeds every base
// parseInteger accepts.
int digitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 99;
}

// The next raw byte; PFB segment headers are passed over and a segment's length is honoured.
int rawByte(pelmT1Font* t) {
  if (t->segmented) {
    // A loop, because a segment of length 0 leads straight to the next header.
    while (t->pos >= t->segEnd) {
      // A segment header: 0x80, type (1 text, 2 binary, 3 end), 32-bit little-endian length.
      if (t->pos > t->length || t->length - t->pos < 6) return -1;
      const uint8_t* h = t->data + t->pos;
      if (h[0] != 0x80 || (h[1] != 1 && h[1] != 2)) return -1;
      const uint32_t len = uint32_t{h[2]} | uint32_t{h[3]} << 8 | uint32_t{h[4]} << 16 | uint32_t{h[5]} << 24;
      t->pos += 6;
      // The length is compared with what is left instead of being added first, so a huge one
      // cannot wrap; it is cut at the end of the font.
      t->segEnd = t->pos + (len < t->length - t->pos ? len : t->length - t->pos);
    }
  }
  if (t->pos >= t->length || t->pos >= t->segEnd) return -1;
  return t->data[t->pos++];
}

// The mark of the next unread byte: source offset, segment end and decryption key together, since
// eexec data cannot be resumed without the key. Buffered bytes have their own offsets, as a
// hexadecimal one takes two or more source bytes.
pelmT1Mark here(const pelmT1Font* t) {
  if (t->cur < t->end) return {t->bufPos[t->cur], t->bufSegEnd, t->r};
  return {t->pos, t->segEnd, t->r};
}

}  // namespace

void pelmPsSourceInit(pelmT1Font* t, const uint8_t* data, uint32_t length, bool segmented) noexcept {
  t->data = data;
  t->length = length;
  t->pos = 0;
  t->segmented = segmented;
  // Starting at 0 in a segmented source makes the first read parse a header.
  t->segEnd = segmented ? 0 : length;
  t->cur = t->end = 0;
  t->eexec = 0;
  t->pushed = 0;
  t->braceDepth = 0;
}

// Refills the buffer with bytes that are still encrypted. Outside eexec it takes a single byte, so
// nothing behind the eexec keyword is buffered before the mode changes. Returns the number of
// bytes, or -1 when there are none.
int pelmPsFill(pelmT1Font* t) noexcept {
  t->cur = t->end = 0;
  if (!t->eexec) {
    const int c = rawByte(t);
    if (c < 0) return -1;
    t->bufPos[0] = t->pos - 1;
    t->bufSegEnd = t->segEnd;
    t->buf[0] = static_cast<uint8_t>(c);
    t->end = 1;
    return 1;
  }
  int n = 0;
  if (t->hexEexec) {
    while (n < pelmT1BufferSize) {
      int v[2];
      uint32_t at = 0;
      bool ended = false;
      // Collects two digits for one byte and passes over characters that are neither digits nor
      // zero bytes, such as line breaks. A zero byte counts as digit 0; 0xFF or the end stops the
      // fill, and a lone first digit is dropped.
      for (int k = 0; k < 2 && !ended; ++k) {
        for (;;) {
          const int c = rawByte(t);
          if (c < 0 || c == 0xFF) {
            ended = true;
            break;
          }
          if (c == 0 || is(c, kHex)) {
            // The offset of the first digit, so that a seek to this mark starts on a whole pair.
            if (k == 0) at = t->pos - 1;
            v[k] = c == 0 ? 0 : digitValue(c);
            break;
          }
        }
      }
      if (ended) break;
      t->bufPos[n] = at;
      t->buf[n++] = static_cast<uint8_t>(v[0] * 16 + v[1]);
    }
    t->bufSegEnd = t->segEnd;
  } else {
    // Binary: one segment at a time, so every buffered byte shares the segment end.
    while (n < pelmT1BufferSize) {
      if (n > 0 && t->pos >= t->segEnd) break;
      const int c = rawByte(t);
      if (c < 0) break;
      t->bufPos[n] = t->pos - 1;
      t->buf[n++] = static_cast<uint8_t>(c);
      // Set after the read, which may have moved on into a new segment.
      t->bufSegEnd = t->segEnd;
    }
  }
  t->end = n;
  return n > 0 ? n : -1;
}

int pelmPsGetByte(pelmT1Font* t) noexcept {
  // A pushed byte is already decrypted and the key has moved past it, so it is returned as it is.
  if (t->pushed) {
    t->pushed = 0;
    return t->pushedByte;
  }
  // Recorded before the byte is taken, so pelmPsTell can name its place if it is pushed back.
  t->last = here(t);
  if (t->cur >= t->end && pelmPsFill(t) <= 0) return -1;
  const uint8_t c = t->buf[t->cur++];
  if (!t->eexec) return c;
  const uint8_t plain = static_cast<uint8_t>(c ^ (t->r >> 8));
  // The key advances with the encrypted byte, not the plain one, modulo 65536. At the start r is
  // 55665, whose high byte is 0xD9, so an encrypted 0xD9 gives 0.
  t->r = static_cast<uint16_t>((c + t->r) * 52845u + 22719u);
  return plain;
}

// Holds one byte only; a second push without a read in between replaces the first. Pushing back -1
// makes the next read report the end.
void pelmPsPushBack(pelmT1Font* t, int c) noexcept {
  t->pushed = 1;
  t->pushedByte = c;
}

pelmT1Mark pelmPsTell(const pelmT1Font* t) noexcept { return t->pushed ? t->last : here(t); }

// Restores position, segment end and key, and drops buffered and pushed bytes. The eexec and
// segment modes are not part of a mark, so it must be used in the mode it was taken in.
void pelmPsSeek(pelmT1Font* t, pelmT1Mark m) noexcept {
  t->pos = m.pos < t->length ? m.pos : t->length;
  t->segEnd = m.segEnd;
  t->r = m.key;
  t->cur = t->end = 0;
  t->pushed = 0;
}

// Leaves eexec and segment handling for good and treats pos as an offset into the whole font data.
void pelmPsSeekRaw(pelmT1Font* t, uint32_t pos) noexcept {
  t->eexec = 0;
  t->segmented = 0;
  t->segEnd = t->length;
  pelmPsSeek(t, {pos, t->length, t->r});
}

void pelmPsEexecBegin(pelmT1Font* t) noexcept {
  t->eexec = 1;
  t->r = 55665;
  t->pushed = 0;
  t->cur = t->end = 0;
  // The format puts four random bytes first; they are dropped, but must be decrypted to advance
  // the key.
  for (int i = 0; i < 4; ++i) pelmPsGetByte(t);
}

// Decrypts a charstring in place with the charstring key. The leading random bytes stay in the
// buffer, and a second run over the same bytes would garble them.
void pelmPsDecrypt(uint8_t* bytes, uint32_t length) noexcept {
  uint16_t r = 4330;
  for (uint32_t i = 0; i < length; ++i) {
    // Saved because the next key needs the encrypted byte, which the next line overwrites.
    const uint8_t c = bytes[i];
    bytes[i] = static_cast<uint8_t>(c ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
}

// Reads through pelmPsGetByte, so the bytes come without their eexec layer. On false, out may be
// partly filled.
bool pelmPsReadBytes(pelmT1Font* t, uint8_t* out, uint32_t n) noexcept {
  for (uint32_t i = 0; i < n; ++i) {
    const int c = pelmPsGetByte(t);
    if (c < 0) return false;
    out[i] = static_cast<uint8_t>(c);
  }
  return true;
}

// Uses four bytes at most and clears the top bit, so the result fits a signed 32-bit integer: 01
// 02 gives 258, and n of 0 gives 0.
uint32_t pelmPsBigEndian(const uint8_t* b, uint32_t n) noexcept {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n && i < 4; ++i) v = v << 8 | b[i];
  return v & 0x7FFFFFFF;
}

namespace {

// Characters beyond pelmT1TokenMax are dropped, and length stays within it for the closing zero.
void put(pelmPsToken& tok, int c) {
  if (tok.length < pelmT1TokenMax) tok.text[tok.length++] = static_cast<char>(c);
}

// Checks the shape before any conversion: "1.5", ".5" and "-2e-3" pass, while "12" fails for want
// of a point or exponent and is left to parseInteger.
bool isReal(const char* s, int n) {
  if (n == 0 || !is(static_cast<uint8_t>(s[0]), kDigit | kSign | kPoint | kExp)) return false;
  int digits = 0, points = 0, exps = 0, minus = 0, plus = 0;
  bool digitBeforeExp = false;
  for (int i = 0; i < n; ++i) {
    const int c = static_cast<uint8_t>(s[i]);
    if (is(c, kDigit)) {
      ++digits;
      if (!exps) digitBeforeExp = true;
    } else if (c == '.') {
      ++points;
    } else if (c == 'e' || c == 'E') {
      ++exps;
      // Without a digit before it, the letter starts a name: "E5" is no number.
      if (!digitBeforeExp) return false;
    } else if (c == '-') {
      ++minus;
    } else if (c == '+') {
      ++plus;
    } else {
      return false;
    }
  }
  if (!digits || (!points && !exps) || points > 1 || exps > 1 || minus > 2 || plus > 2) return false;
  // A second sign of the same kind can only belong to an exponent, as in "-1e-3".
  if ((minus == 2 || plus == 2) && !exps) return false;
  if (minus == 2 && plus == 2) return false;
  if (minus && plus && !exps) return false;
  return true;
}

// Accepts an optional sign, then decimal digits or the radix form: "16#FF" is 255 and "8#17" is
// 15. *out is written only on success.
bool parseInteger(const char* s, int n, int32_t* out) {
  int i = 0;
  bool negative = false;
  if (i < n && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i >= n) return false;
  const char* hash = static_cast<const char*>(std::memchr(s + i, '#', static_cast<size_t>(n - i)));
  uint32_t base = 10;
  if (hash) {
    const int hn = static_cast<int>(hash - s);
    // The radix must have one or two digits, which also keeps the sum below from overflowing.
    if (hn == i || hn - i > 2) return false;
    base = 0;
    for (int k = i; k < hn; ++k) {
      if (!is(static_cast<uint8_t>(s[k]), kDigit)) return false;
      base = base * 10 + static_cast<uint32_t>(s[k] - '0');
    }
    if (base < 2 || base > 36) return false;
    i = hn + 1;
    if (i >= n) return false;
  }
  uint32_t v = 0;
  for (; i < n; ++i) {
    const int d = digitValue(static_cast<uint8_t>(s[i]));
    if (static_cast<uint32_t>(d) >= base) return false;
    v = v * base + static_cast<uint32_t>(d);  // wraps at 32 bits
  }
  if (negative) v = 0u - v;
  // Copies the bit pattern, so an unsigned value from 2147483648 up comes out negative.
  std::memcpy(out, &v, sizeof v);
  return true;
}

}  // namespace

// Reads one token into t->tok and returns 1, or -1 at the end of the data and on bad syntax.
int pelmPsNextToken(pelmT1Font* t) noexcept {
  pelmPsToken& tok = t->tok;
  int c;
  // White space and comments.
  for (;;) {
    c = pelmPsGetByte(t);
    if (c < 0) return -1;
    if (is(c, kSpace)) continue;
    if (c == '%') {
      while (c >= 0 && c != '\n' && c != '\r') c = pelmPsGetByte(t);
      if (c < 0) return -1;
      continue;
    }
    break;
  }
  if (c == '/') {
    const int d = pelmPsGetByte(t);
    // The immediately evaluated form (//name) is not supported: one more byte goes, the previous
    // token stays.
    if (d == '/') {
      pelmPsGetByte(t);
      return 1;
    }
    pelmPsPushBack(t, d);
  }
  tok.length = 0;
  tok.literal = 0;
  tok.ival = 0;
  tok.rval = 0;
  auto finish = [&](uint16_t kind) {
    tok.kind = kind;
    tok.text[tok.length] = 0;
    return 1;
  };
  switch (c) {
    case '(': {
      int depth = 1;
      for (;;) {
        if (tok.length >= pelmT1TokenMax) break;
        c = pelmPsGetByte(t);
        if (c < 0) break;
        // Inner parentheses are part of the text and only the matching one ends the string:
        // (a(b)c) gives a(b)c.
        if (c == '(') {
          ++depth;
        } else if (c == ')') {
          if (--depth == 0) break;
        } else if (c == '\\') {
          c = pelmPsGetByte(t);
          if (c < 0) break;
          switch (c) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            // A backslash before a line feed joins the lines; continue goes to the outer loop, so
            // nothing is stored.
            case '\n': continue;
            default:
              // One to three octal digits: \101 is 65, and \777 is 511, cut to 255. Any other
              // escaped character stands for itself, so \( does not change the depth.
              if (is(c, kOctal)) {
                int v = c - '0';
                for (int k = 1; k < 3; ++k) {
                  const int d = pelmPsGetByte(t);
                  if (!is(d, kOctal)) {
                    pelmPsPushBack(t, d);
                    break;
                  }
                  v = v * 8 + (d - '0');
                }
                c = v & 0xFF;
              }
          }
        }
        put(tok, c);
      }
      return finish(pelmTokString);
    }
    case '{':
      put(tok, c);
      ++t->braceDepth;
      return finish(pelmTokBrace);
    case '}':
      // A closing brace with no open one stops the reading.
      if (t->braceDepth <= 0) return -1;
      put(tok, c);
      --t->braceDepth;
      return finish(pelmTokBrace);
    case '[':
    case ']':
      put(tok, c);
      return finish(pelmTokString);
    case '<': {
      int hi = -1;
      for (;;) {
        c = pelmPsGetByte(t);
        if (c == '>') break;
        if (is(c, kSpace)) continue;
        if (!is(c, kHex)) return -1;
        if (hi < 0) {
          hi = digitValue(c);
        } else {
          put(tok, hi * 16 + digitValue(c));
          hi = -1;
        }
      }
      // A missing last digit counts as 0: <4A5> gives the bytes 4A and 50.
      if (hi >= 0) put(tok, hi * 16);
      return finish(pelmTokString);
    }
    case '/': {
      c = pelmPsGetByte(t);
      while (c >= 0 && !is(c, kSpace | kDelim) && tok.length < pelmT1TokenMax) {
        put(tok, c);
        c = pelmPsGetByte(t);
      }
      // White space that ends the name is consumed. A delimiter, or a character beyond the length
      // limit, belongs to the next token and goes back.
      if (is(c, kDelim) || (c >= 0 && !is(c, kSpace))) pelmPsPushBack(t, c);
      tok.literal = 1;
      return finish(pelmTokName);
    }
    default:
      break;
  }
  if (is(c, kDelim)) return -1;
  while (c >= 0 && !is(c, kSpace | kDelim)) {
    put(tok, c);
    if (tok.length >= pelmT1TokenMax) {
      // The last character is stored already; -2 is neither a delimiter nor a byte, so nothing is
      // pushed back.
      c = -2;
      break;
    }
    c = pelmPsGetByte(t);
  }
  // A single white space byte is consumed after the word. Binary data relies on this: behind "RD "
  // the next byte read is the first of the charstring.
  if (c >= 0 && is(c, kDelim)) pelmPsPushBack(t, c);
  tok.text[tok.length] = 0;
  if (isReal(tok.text, tok.length)) {
    const char* s = tok.text;
    const char* e = tok.text + tok.length;
    // std::from_chars takes a leading minus but no plus.
    if (*s == '+') ++s;
    double v = 0;
    const auto r = std::from_chars(s, e, v);
    // The whole text must be used: "1-.5" passes isReal, but the conversion stops after the 1, and
    // it ends up a name.
    if (r.ec == std::errc() && r.ptr == e) {
      tok.rval = v;
      return finish(pelmTokReal);
    }
    // Out of range reals are still numbers: the nearest the platform has.
    if (r.ec == std::errc::result_out_of_range && r.ptr == e) {
      tok.rval = 0;
      return finish(pelmTokReal);
    }
  }
  // A sign alone does not make a number: "-|" fails in parseInteger at the bar and becomes the
  // name pelmPsBinaryKeyword looks for.
  if (is(static_cast<uint8_t>(tok.text[0]), kDigit | kSign) && parseInteger(tok.text, tok.length, &tok.ival))
    return finish(pelmTokInteger);
  return finish(pelmTokName);
}

bool pelmPsIsKeyword(const pelmT1Font* t, const char* keyword) noexcept {
  return t->tok.kind == pelmTokName && std::strcmp(t->tok.text, keyword) == 0;
}

// Discards tokens until the keyword, literal or not, is in t->tok; -1 when the tokens stop first.
int pelmPsFindKeyword(pelmT1Font* t, const char* keyword) noexcept {
  while (pelmPsNextToken(t) == 1)
    if (pelmPsIsKeyword(t, keyword)) return 1;
  return -1;
}

bool pelmPsBinaryKeyword(const pelmT1Font* t) noexcept {
  // The literal form is excluded because "/RD {...} def" defines the procedure, and no data
  // follows it.
  if (t->tok.kind != pelmTokName || t->tok.literal) return false;
  const char* s = t->tok.text;
  return !std::strcmp(s, "RD") || !std::strcmp(s, "-|") || !std::strcmp(s, "XD") || !std::strcmp(s, "VD");
}
