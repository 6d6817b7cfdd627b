// The font dictionary (up to eexec), the Private dictionary (up to CharStrings), the Subrs and the
// CharStrings entries of a Type 1 program, read on demand in file order. The readers recognise keys
// by name and read the values after them; they run no PostScript.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fonts/engine/fixed.h"
#include "fonts/engine/pools.h"
#include "fonts/postscript/cff_tables.h"
#include "fonts/postscript/type1.h"

namespace {

// Keys taken the first time only.
enum : uint16_t {
  // Each value is one bit of t->once, so they must stay distinct powers of two that fit its 16
  // bits.
  kWeight = 1, kFixed = 2, kFamily = 4, kFull = 8, kItalic = 16, kWeightVector = 32, kAxisTypes = 64,
  kSubrs = 128, kCharStrings = 256, kForceBoldThreshold = 512,
};
// The bits of keys that belong to the Private dictionary; pelmPsResetPrivate clears them, except
// kCharStrings, before another one is read.
constexpr uint16_t kPrivateOnce = kSubrs | kCharStrings | kForceBoldThreshold;

// Tests and sets in one call: true for the first sighting of a key, false afterwards. A caller
// that gets false leaves the value unread, and its main loop then meets it as an ordinary token.
bool once(pelmT1Font* t, uint16_t bit) {
  if (t->once & bit) return false;
  t->once |= bit;
  return true;
}

// Matches both /Name and Name; a caller that must tell the definition from the operator also
// checks tok.literal.
bool key(const pelmT1Font* t, const char* k) { return t->tok.kind == pelmTokName && !std::strcmp(t->tok.text, k); }
// Compares the text alone, whatever the token's kind, so the kind has to be checked first where it
// matters.
bool text(const pelmT1Font* t, const char* s) { return !std::strcmp(t->tok.text, s); }
// The tokenizer delivers square brackets as string tokens and braces as brace tokens, hence the
// two kinds; either pair may enclose an array.
bool opener(const pelmT1Font* t) { return (t->tok.kind == pelmTokString || t->tok.kind == pelmTokBrace) && (text(t, "[") || text(t, "{")); }
bool closer(const pelmT1Font* t) { return (t->tok.kind == pelmTokString || t->tok.kind == pelmTokBrace) && (text(t, "]") || text(t, "}")); }
bool number(const pelmT1Font* t) { return t->tok.kind == pelmTokInteger || t->tok.kind == pelmTokReal; }
// Meaningful only after number() has said yes: for other kinds it would return rval.
double value(const pelmT1Font* t) { return t->tok.kind == pelmTokInteger ? t->tok.ival : t->tok.rval; }
int32_t rounded(double v) { return pelmRound32(v); }

// Turns the tokenizer's 1 for success into 0, so a failed read can be chained with || before tests
// of the new token. End of data and bad syntax look the same here.
uint16_t nextToken(pelmT1Font* t) { return pelmPsNextToken(t) == 1 ? 0 : 1; }

// Takes the size as 64 bits so that count times element size cannot wrap before the limit is
// tested; the pool itself takes a signed 32-bit size.
void* alloc1(pelmContext* ctx, uint64_t n) {
  if (n > 0x7FFFFFF0u) return nullptr;
  return pelmPoolAlloc(ctx, 1, static_cast<int32_t>(n));
}

// "[" values "]": up to max numbers; a "[" right after the opening one is the blend form (*nested).
uint16_t readArray(pelmT1Font* t, double* out, int max, int* n, uint16_t bad, bool* nested) {
  *n = 0;
  // Without a nested pointer the blend form is an error, as FontMatrix wants it.
  if (nested) *nested = false;
  if (nextToken(t) || !opener(t)) return bad;
  for (;;) {
    if (nextToken(t)) return bad;
    if (number(t)) {
      // The room is tested before the store, so one number more than max fails the whole array
      // instead of overrunning out.
      if (*n >= max) return bad;
      out[(*n)++] = value(t);
    } else if (closer(t)) {
      // An empty array succeeds with *n at 0; callers that need a fixed count test it themselves.
      return 0;
    } else if (nested && *n == 0 && opener(t)) {
      *nested = true;
      // Both opening brackets are consumed at this point, and the caller goes on with the first
      // master's value.
      return 0;
    } else {
      return bad;
    }
  }
}

// Cuts the name at 49 characters and always ends it with a zero, so dst needs 50 bytes.
void copyName(char* dst, const char* src) {
  size_t n = 0;
  while (n < 49 && src[n]) ++n;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

void freeCharStrings(pelmContext* ctx, pelmT1Font* t) {
  if (!t->charStrings) return;
  // Frees name and owned but not bytes, which pelmPsFindCharString makes an alias of owned;
  // freeing it as well would release the block twice.
  for (uint32_t i = 0; i < t->csSize; ++i) {
    pelmPoolFree(ctx, 1, t->charStrings[i].name);
    pelmPoolFree(ctx, 1, t->charStrings[i].owned);
  }
  pelmPoolFree(ctx, 1, t->charStrings);
  t->charStrings = nullptr;
  // current may point into the table just freed, so it has to go with it.
  t->current = nullptr;
  t->csSize = t->csLoaded = 0;
}

}  // namespace

// Puts the hint values back to their defaults, so that values of one Private dictionary do not
// leak into the next.
void pelmPsResetPrivate(pelmPsFont* ps) noexcept {
  pelmT1Font* t = ps->t1;
  ps->stdHW = ps->stdVW = 0;
  ps->snapHCount = ps->snapVCount = 0;
  ps->blueCount = 0;
  // BlueScale is kept times 32768, as the reader below stores it: the format's default 0.039625
  // gives 1298.4, rounded to 1298.
  ps->blueScale = 1298;
  ps->blueShift = 7;
  ps->lenIV = 4;
  // Subrs and ForceBoldThreshold may be taken again after this, while the kCharStrings bit
  // survives and a later CharStrings key is still passed over.
  t->once &= static_cast<uint16_t>(~(kPrivateOnce & ~kCharStrings));
  t->subrMapOffset = t->sdBytes = t->cidSubrCount = 0;
}

namespace {

// The eexec section starts: past the white space after the keyword, hexadecimal when its first four
// bytes are hexadecimal digits (the rule published with the format), binary otherwise.
void beginEexec(pelmPsFont* ps) {
  pelmT1Font* t = ps->t1;
  // Seeking to the told position drops a pushed back byte and makes it unread in the source. The
  // loop below looks at pos, cur and end, which know nothing of a pushed byte.
  if (t->pushed) pelmPsSeek(t, pelmPsTell(t));
  for (;;) {
    // In a PFB file the text segment's end is the eexec section's start, whatever byte comes first.
    if (t->segmented && t->pos >= t->segEnd && t->cur >= t->end) break;
    // The mark is taken before each byte, so the first one that is not white space can be given
    // back.
    const pelmT1Mark m = pelmPsTell(t);
    const int c = pelmPsGetByte(t);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    pelmPsSeek(t, m);
    break;
  }
  const pelmT1Mark m = pelmPsTell(t);
  bool hex = true;
  for (int i = 0; i < 4; ++i) {
    const int c = pelmPsGetByte(t);
    // One byte outside the digits is enough for binary, and so is the end of the data, where c is
    // -1. The bytes "d9d6" select hexadecimal.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) hex = false;
  }
  // The four bytes were only looked at. They are the start of the encrypted data, and
  // pelmPsEexecBegin must read them again to bring its key into step.
  pelmPsSeek(t, m);
  // Has to be set before pelmPsEexecBegin, which already reads through the decoder this flag
  // selects.
  t->hexEexec = hex;
  if (!hex) ps->sourceKind = 0;
  pelmPsEexecBegin(t);
}

}  // namespace

// Goes from character code to string id through StandardEncoding, then searches the standard
// strings for that id. Null for a code outside 0 to 255, a code with no glyph, or an id not in the
// table.
const char* pelmPsStandardName(int32_t code) noexcept {
  if (code < 0 || code > 255) return nullptr;
  const uint16_t sid = pelmCffStandardEncoding[code];
  if (sid == 0) return nullptr;
  for (int i = 0; i < pelmCffStdStringCount; ++i)
    if (pelmCffStdStringIds[i] == sid) return pelmCffStdStrings[i];
  return nullptr;
}

uint16_t pelmType1Open(pelmContext* ctx, pelmFont* font, pelmPsFont* ps) {
  auto* t = static_cast<pelmT1Font*>(pelmPoolAlloc(ctx, 1, sizeof(pelmT1Font)));
  if (!t) return 403;
  // Stored before anything can fail, so that pelmType1Free finds the structure after an error
  // return too.
  ps->t1 = t;
  pelmPsSourceInit(t, ps->data, font->fontDataLength, ps->sourceKind == 0);
  t->axes = -1;
  t->privateFd = -1;
  // The usual 1000 units to the em; it stays in force when the program has no FontMatrix.
  static const double kDefaultMatrix[6] = {0.001, 0, 0, 0.001, 0, 0};
  std::copy(kDefaultMatrix, kDefaultMatrix + 6, ps->fontMatrix);
  // The first buffer must fill.
  const int c = pelmPsGetByte(t);
  if (c < 0) return pelmPsErrFirstBuffer;
  // The probe byte is the first of the program and goes back for the tokenizer.
  pelmPsPushBack(t, c);
  const uint16_t rc = pelmPsFontDict(ctx, ps);
  // Copies the four scale and skew terms even when the dictionary failed; the two offsets stay in
  // ps->fontMatrix only.
  for (int i = 0; i < 4; ++i) font->psFontMatrix[i] = ps->fontMatrix[i];
  return rc;
}

// Frees what the structure points to before the structure itself. Clearing ps->t1 makes a second
// call do nothing.
void pelmType1Free(pelmContext* ctx, pelmPsFont* ps) noexcept {
  pelmT1Font* t = ps->t1;
  if (!t) return;
  if (t->subrs) {
    for (uint32_t i = 0; i < t->subrCount; ++i) pelmPoolFree(ctx, 1, t->subrs[i].bytes);
    pelmPoolFree(ctx, 1, t->subrs);
  }
  freeCharStrings(ctx, t);
  pelmPoolFree(ctx, 1, t);
  ps->t1 = nullptr;
}

// Pulls tokens until eexec, StartData of a CID-keyed font or the end of the tokens, and stores the
// keys it knows. It then moves on to the Private dictionary, by way of eexec or the CID data.
uint16_t pelmPsFontDict(pelmContext* ctx, pelmPsFont* ps) {
  pelmT1Font* t = ps->t1;
  double v[6];
  while (pelmPsNextToken(t) == 1) {
    if (t->tok.kind != pelmTokName) continue;
    // Only the operator ends the clear text; a literal /eexec is just a name.
    if (key(t, "eexec") && !t->tok.literal) break;
    if (key(t, "FontMatrix")) {
      int n = 0;
      // Exactly six numbers are needed. They go through v, so a failed array leaves the default
      // matrix whole.
      if (readArray(t, v, 6, &n, pelmT1ErrFontMatrix, nullptr) || n != 6) return pelmT1ErrFontMatrix;
      std::copy(v, v + 6, ps->fontMatrix);
    } else if (key(t, "Weight")) {
      if (!once(t, kWeight)) continue;
      if (nextToken(t)) break;
      // The match is exact and case-sensitive: "Bold" sets the flag, "Semibold" does not.
      if (t->tok.kind == pelmTokString && t->tok.length <= 60 && text(t, "Bold")) ps->styleFlags |= 1;
    } else if (key(t, "isFixedPitch")) {
      if (!once(t, kFixed)) continue;
      if (nextToken(t)) break;
      if (t->tok.kind == pelmTokName && t->tok.length <= 60 && text(t, "true")) {
        ps->styleFlags |= 8;
        ps->fixedPitch = 1;
      }
    } else if (key(t, "FamilyName")) {
      if (!once(t, kFamily)) continue;
      if (nextToken(t)) break;
      if (t->tok.kind != pelmTokString) continue;
      copyName(ps->familyName, t->tok.text);
      if (text(t, "Ostrand") || text(t, "Perrowine")) ps->styleFlags |= 2;
    } else if (key(t, "FullName")) {
      if (!once(t, kFull)) continue;
      if (nextToken(t)) break;
      if (t->tok.kind == pelmTokString) copyName(ps->fullName, t->tok.text);
    } else if (key(t, "ItalicAngle")) {
      if (!once(t, kItalic)) continue;
      if (nextToken(t)) break;
      if (t->tok.kind == pelmTokInteger && t->tok.ival != 0) ps->styleFlags |= 4;
    } else if (key(t, "FontBBox")) {
      if (nextToken(t) || !opener(t)) return pelmT1ErrFontBBox;
      int n = 0;
      bool blended = false;
      // Stops at the fourth number without reading the closing bracket; the main loop passes over
      // it because it is not a name.
      while (n < 4) {
        if (nextToken(t)) return pelmT1ErrFontBBox;
        if (number(t)) {
          v[n++] = value(t);
        } else if (n == 0 && opener(t)) {
          // Blend form: one array of masters' values per edge.
          int depth = 2;
          t->bboxMCount = 0;
          while (depth > 0) {
            if (nextToken(t)) return pelmT1ErrBBoxMasters;
            if (number(t)) {
              // Values past 64 are read and dropped, so the brackets still balance. The clamp
              // comes before the cast so that a large value cannot change sign in 16 bits.
              if (t->bboxMCount < 64) t->bboxM[t->bboxMCount++] = static_cast<int16_t>(std::clamp(rounded(value(t)), -32767, 32767));
            } else if (opener(t)) {
              ++depth;
            } else if (closer(t)) {
              --depth;
            } else {
              return pelmT1ErrBBoxMasters;
            }
          }
          blended = true;
          break;
        } else {
          return pelmT1ErrFontBBox;
        }
      }
      // In the blend form v holds no edges, so ps->fontBBox is left as it was.
      if (!blended)
        for (int i = 0; i < 4; ++i) ps->fontBBox[i] = static_cast<int16_t>(std::clamp(rounded(v[i]), -32767, 32767));
    } else if (key(t, "CIDInit")) {
      ps->cidKeyed = 1;
    } else if (key(t, "CIDMapOffset") || key(t, "FDBytes") || key(t, "GDBytes") || key(t, "CIDCount")) {
      // Picks the telling letter before nextToken overwrites the text: M and C are the fourth
      // letters of CIDMapOffset and CIDCount, F and G the first of FDBytes and GDBytes.
      const char k = t->tok.text[0] == 'C' ? t->tok.text[3] : t->tok.text[0];
      if (nextToken(t)) break;
      // A value that is negative or no integer is ignored, and the field keeps what it had.
      if (t->tok.kind != pelmTokInteger || t->tok.ival < 0) continue;
      const uint32_t x = static_cast<uint32_t>(t->tok.ival);
      if (k == 'M') t->cidMapOffset = x;
      else if (k == 'C') t->cidCount = x;
      else if (k == 'F') t->fdBytes = x;
      else t->gdBytes = x;
    } else if (key(t, "FDArray")) {
      // Taken before the count is read, so fdArrayPos points right behind the key, ahead of the
      // count.
      const pelmT1Mark m = pelmPsTell(t);
      if (nextToken(t)) break;
      if (t->tok.kind != pelmTokInteger || t->tok.ival < 0) continue;
      t->fdArrayPos = m.pos;
      t->fdArrayCount = static_cast<uint32_t>(t->tok.ival);
      t->hasFdArray = 1;
    } else if (key(t, "StartData") && !t->tok.literal) {
      // The tokenizer has consumed the one white space byte after the operator, so this is the
      // offset of the first data byte.
      t->startData = pelmPsTell(t).pos;
      t->hasStartData = 1;
      // The binary data section follows: nothing more to read as tokens.
      if (ps->cidKeyed) break;
    } else {
      bool handled = false;
      if (const uint16_t rc = pelmPsBlendFontKey(ctx, ps, t->tok.text, &handled)) return rc;
    }
  }
  if (!ps->cidKeyed) {
    beginEexec(ps);
  } else {
    // Without both the FDArray and the data section there is no place to take a Private dictionary
    // from.
    if (!t->hasFdArray || !t->hasStartData) return pelmT1ErrNoPrivate;
    return pelmCidUsePrivate(ctx, ps, 0);
  }
  // From here on tokens come decrypted; all of them before Private are passed over.
  if (pelmPsFindKeyword(t, "Private") != 1) return pelmT1ErrNoPrivate;
  if (const uint16_t rc = pelmPsPrivateDict(ctx, ps)) return rc;
  // Runs last because the per-master arrays it may need are filled while the Private dictionary is
  // read.
  return pelmPsBlendPrivate(ctx, ps);
}

// Reads key by key until CharStrings, the closing put of a CID-keyed font's dictionary, or the end
// of the tokens. Values land in ps, or in the per-master arrays of t when the array is nested.
uint16_t pelmPsPrivateDict(pelmContext* ctx, pelmPsFont* ps) {
  pelmT1Font* t = ps->t1;
  double v[28];
  int32_t iv[28];
  int32_t n = 0;  // the integer right before a binary keyword: the length of data to pass over
  // Set when pelmPsReadSubrs has already read the next key into t->tok; fetching another token
  // would lose it.
  bool reuse = false;
  for (;;) {
    if (!reuse && pelmPsNextToken(t) != 1) break;
    reuse = false;
    if (t->tok.kind == pelmTokInteger) {
      n = t->tok.ival;
      continue;
    }
    if (pelmPsBinaryKeyword(t)) {
      // Passes over the bytes of a binary entry, since read as tokens they could look like keys.
      // After "12 RD " twelve bytes go; a count of zero or less skips none.
      if (n > 0)
        for (int32_t i = 0; i < n; ++i)
          if (pelmPsGetByte(t) < 0) break;
      n = 0;
      continue;
    }
    // Any other token breaks the link, so only an integer directly before the keyword counts as a
    // length.
    n = 0;
    if (t->tok.kind != pelmTokName) continue;
    int count = 0;
    bool nested = false;
    if (key(t, "Subrs")) {
      if (!once(t, kSubrs)) continue;
      if (const uint16_t rc = pelmPsReadSubrs(ctx, ps)) return rc;
      // The token that ended the Subrs list may be the next key, such as /CharStrings; an
      // executable one such as ND is dropped.
      reuse = t->tok.kind == pelmTokName && t->tok.literal;
    } else if (key(t, "CharStrings") && t->tok.literal) {
      if (!once(t, kCharStrings)) continue;
      // The dictionary ends here. Only the table is set up now, and the glyphs are read when
      // pelmPsFindCharString asks for them.
      return pelmPsBeginCharStrings(ctx, ps);
    } else if (key(t, "BlueValues") || key(t, "OtherBlues")) {
      // Kept in a flag because readArray overwrites the token's text.
      const bool blue = t->tok.text[0] == 'B';
      const uint16_t bad = blue ? pelmT1ErrBlueValues : pelmT1ErrOtherBlues;
      if (readArray(t, v, blue ? 28 : 20, &count, bad, &nested)) return bad;
      if (nested) {
        double m[112];
        int mn = 0;
        // Four values for each entry the plain form allows: 28 * 4 = 112 and 20 * 4 = 80.
        const int max = blue ? 112 : 80;
        if (const uint16_t rc = pelmPsReadNested(t, m, max, &mn, bad)) return rc;
        int16_t* out = blue ? t->blueM : t->otherM;
        for (int i = 0; i < mn; ++i) out[i] = static_cast<int16_t>(std::clamp(rounded(m[i]), -32767, 32767));
        (blue ? t->blueMCount : t->otherMCount) = static_cast<int16_t>(mn);
        continue;
      }
      for (int i = 0; i < count; ++i) iv[i] = rounded(v[i]);
      if (blue) pelmPsSetBlueValues(ps, iv, count);
      else pelmPsSetOtherBlues(ps, iv, count);
    } else if (key(t, "BlueScale") || key(t, "BlueShift")) {
      // Both keys have S as their fifth letter; the c after it tells BlueScale from BlueShift.
      const bool scale = t->tok.text[4] == 'S' && t->tok.text[5] == 'c';
      const uint16_t bad = scale ? pelmT1ErrBlueScale : pelmT1ErrBlueShift;
      if (nextToken(t)) return bad;
      if (opener(t)) {
        double m[16];
        int mn = 0;
        for (;;) {
          if (nextToken(t)) return scale ? pelmT1ErrBlueScaleMasters : pelmT1ErrBlueShiftMasters;
          if (closer(t)) break;
          if (!number(t)) return scale ? pelmT1ErrBlueScaleMasters : pelmT1ErrBlueShiftMasters;
          // More than 16 masters' values are read and dropped here, whereas StdHW, StdVW and
          // ForceBold fail on too many.
          if (mn < 16) m[mn++] = value(t);
        }
        for (int i = 0; i < mn; ++i) (scale ? t->blueScaleM : t->blueShiftM)[i] = rounded(m[i] * (scale ? 32768 : 1));
        (scale ? t->blueScaleMCount : t->blueShiftMCount) = static_cast<int16_t>(mn);
        continue;
      }
      if (!number(t)) return bad;
      // Fixed point with 15 fraction bits: 0.05 becomes 1638.
      if (scale) ps->blueScale = rounded(value(t) * 32768);
      else ps->blueShift = static_cast<int16_t>(std::clamp(rounded(value(t)), -32767, 32767));
    } else if (key(t, "StdHW") || key(t, "StdVW")) {
      const bool h = t->tok.text[3] == 'H';
      const uint16_t bad = h ? pelmT1ErrStdHW : pelmT1ErrStdVW;
      if (readArray(t, v, 1, &count, bad, &nested)) return bad;
      if (nested) {
        int32_t* out = h ? t->stdHWM : t->stdVWM;
        // A reference, so the count grows with each stored value and the limit test below sees the
        // current one.
        int16_t& mc = h ? t->stdHWMCount : t->stdVWMCount;
        mc = 0;
        for (;;) {
          if (nextToken(t)) return h ? pelmT1ErrStdHWMasters : pelmT1ErrStdVWMasters;
          // This is the inner closing bracket; the outer one is left to the main loop, which skips
          // it.
          if (closer(t)) break;
          if (!number(t) || mc >= 4) return h ? pelmT1ErrStdHWMasters : pelmT1ErrStdVWMasters;
          // Stem widths are kept in sixteenths of a unit: 32.5 becomes 520.
          out[mc++] = rounded(value(t) * 16);
        }
        continue;
      }
      // Unlike the snap arrays, an empty array is an error here.
      if (count != 1) return bad;
      if (h) pelmPsSetStdHW(ps, rounded(v[0] * 16));
      else pelmPsSetStdVW(ps, rounded(v[0] * 16));
    } else if (key(t, "StemSnapH") || key(t, "StemSnapV")) {
      const bool h = t->tok.text[8] == 'H';
      const uint16_t bad = h ? pelmT1ErrStemSnapH : pelmT1ErrStemSnapV;
      if (readArray(t, v, 12, &count, bad, &nested)) return bad;
      if (nested) {
        double m[192];
        int mn = 0;
        if (const uint16_t rc = pelmPsReadNested(t, m, 192, &mn, h ? pelmT1ErrSnapHMasters : pelmT1ErrSnapVMasters)) return rc;
        int16_t* out = h ? t->snapHM : t->snapVM;
        // Per-master snaps end up in whole units: 31.5 gives 504 sixteenths, and (504 + 8) >> 4 is
        // 32. The plain form below keeps its sixteenths.
        for (int i = 0; i < mn; ++i)
          out[i] = static_cast<int16_t>(std::clamp((rounded(m[i] * 16) + 8) >> 4, -32767, 32767));
        (h ? t->snapHMCount : t->snapVMCount) = static_cast<int16_t>(mn);
        continue;
      }
      for (int i = 0; i < count; ++i) iv[i] = rounded(v[i] * 16);
      // An empty array calls no setter, so earlier snap values stay.
      if (count > 0) {
        if (h) pelmPsSetStemSnapH(ps, iv, count);
        else pelmPsSetStemSnapV(ps, iv, count);
      }
    } else if (key(t, "ForceBoldThreshold")) {
      if (!once(t, kForceBoldThreshold)) continue;
      if (nextToken(t) || !number(t)) return pelmT1ErrForceBoldThreshold;
      ps->forceBoldThreshold = std::clamp(rounded(value(t)), -32767, 32767);
    } else if (key(t, "ForceBold")) {
      if (nextToken(t)) return pelmT1ErrForceBold;
      if (opener(t)) {
        t->forceBoldMCount = 0;
        for (;;) {
          if (nextToken(t)) return pelmT1ErrForceBoldMasters;
          if (closer(t)) break;
          if (t->tok.kind != pelmTokName || !(text(t, "true") || text(t, "false"))) return pelmT1ErrForceBoldMasters;
          // Tested before the store: a seventeenth value fails instead of running past the array.
          if (t->forceBoldMCount >= 16) return pelmT1ErrForceBoldMasters;
          t->forceBoldM[t->forceBoldMCount++] = text(t, "true");
        }
        continue;
      }
      if (t->tok.kind != pelmTokName || !(text(t, "true") || text(t, "false"))) return pelmT1ErrForceBold;
      ps->forceBold = text(t, "true");
    } else if (key(t, "lenIV")) {
      if (nextToken(t) || t->tok.kind != pelmTokInteger) return pelmT1ErrLenIV;
      // Every negative value becomes -1, the customary sign for charstrings that are not
      // encrypted.
      ps->lenIV = static_cast<int16_t>(std::clamp(t->tok.ival, -1, 32767));
    } else if (ps->cidKeyed && key(t, "put") && !t->tok.literal) {
      if (!t->charStrings) {
        // One entry is enough, since the running glyph is the only one held. A table made for an
        // earlier dictionary is kept and reused.
        t->charStrings = static_cast<pelmCharString*>(alloc1(ctx, sizeof(pelmCharString)));
        if (!t->charStrings) return pelmT1ErrTableMemory;
        t->csSize = 1;
      }
      return 0;
    } else if (key(t, "SubrMapOffset") || key(t, "SDBytes") || key(t, "SubrCount")) {
      // The fifth letter decides, read before the value replaces the text: M in SubrMapOffset, t
      // in SDBytes, C in SubrCount.
      const char k = t->tok.text[4];
      if (nextToken(t)) break;
      if (t->tok.kind != pelmTokInteger || t->tok.ival < 0) continue;
      const uint32_t x = static_cast<uint32_t>(t->tok.ival);
      if (k == 'M') t->subrMapOffset = x;
      else if (k == 't') t->sdBytes = x;
      else t->cidSubrCount = x;
    }
  }
  return 0;
}

// Expects "count array" and then entries of the form "dup index length RD bytes NP". The first
// token that begins no entry ends the list and stays in t->tok for the caller.
uint16_t pelmPsReadSubrs(pelmContext* ctx, pelmPsFont* ps) {
  pelmT1Font* t = ps->t1;
  if (nextToken(t) || t->tok.kind != pelmTokInteger || t->tok.ival < 0 || t->tok.ival > 65535) return pelmT1ErrSubrs;
  const uint32_t count = static_cast<uint32_t>(t->tok.ival);
  if (nextToken(t) || !key(t, "array")) return pelmT1ErrSubrs;
  // The extra byte keeps the request above zero when count is 0, so a null result can be treated
  // as lack of memory.
  t->subrs = static_cast<pelmSubr*>(alloc1(ctx, uint64_t{count} * sizeof(pelmSubr) + 1));
  if (!t->subrs) return pelmT1ErrSubrsMemory;
  t->subrCount = static_cast<uint16_t>(count);
  for (;;) {
    if (nextToken(t)) return 0;
    if (key(t, "noaccess")) continue;
    if (!key(t, "dup")) return 0;
    if (nextToken(t) || t->tok.kind != pelmTokInteger) return pelmT1ErrSubrs;
    // The index is checked against the declared count before it addresses the table.
    if (t->tok.ival < 0 || static_cast<uint32_t>(t->tok.ival) >= count) return pelmT1ErrSubrIndex;
    pelmSubr& s = t->subrs[t->tok.ival];
    if (nextToken(t) || t->tok.kind != pelmTokInteger || t->tok.ival < 0) return pelmT1ErrSubrs;
    const uint32_t length = static_cast<uint32_t>(t->tok.ival);
    // Data longer than what is left of the font cannot be there.
    if (length > t->length) return pelmT1ErrSubrs;
    // An index given twice replaces the earlier entry, whose bytes are released first.
    pelmPoolFree(ctx, 1, s.bytes);
    s = pelmSubr{};
    s.bytes = static_cast<uint8_t*>(alloc1(ctx, length));
    if (!s.bytes) return pelmT1ErrSubrMemory;
    s.length = length;
    if (nextToken(t) || !pelmPsBinaryKeyword(t)) return pelmT1ErrSubrs;
    // Noted before the next token overwrites the keyword; it decides how the entry may end.
    const bool vd = text(t, "VD");
    if (!pelmPsReadBytes(t, s.bytes, length)) return pelmT1ErrSubrs;
    // The eexec layer is gone from these bytes, but the charstring encryption has not been removed
    // yet.
    s.decrypted = 0;
    if (nextToken(t)) return pelmT1ErrSubrs;
    // After VD one token is read and accepted whatever it is; other entries must close with NP, |
    // or "noaccess put".
    if (vd) continue;
    if (key(t, "NP") || key(t, "|")) continue;
    if (key(t, "noaccess") && !nextToken(t) && key(t, "put")) continue;
    return pelmT1ErrSubrs;
  }
}

// Allocates the table and marks where the first entry begins, without reading any glyph. For
// "/CharStrings 229 dict dup begin" it takes 229 and stops behind begin.
uint16_t pelmPsBeginCharStrings(pelmContext* ctx, pelmPsFont* ps) {
  pelmT1Font* t = ps->t1;
  // An older table goes first, or its names and bytes would be lost.
  freeCharStrings(ctx, t);
  for (;;) {
    if (nextToken(t)) return pelmT1ErrCharStrings;
    if (t->tok.kind == pelmTokInteger) break;
  }
  if (t->tok.ival < 0 || t->tok.ival > 65535) return pelmT1ErrCharStrings;
  const uint32_t size = static_cast<uint32_t>(t->tok.ival);
  t->charStrings = static_cast<pelmCharString*>(alloc1(ctx, uint64_t{size} * sizeof(pelmCharString) + 1));
  if (!t->charStrings) return pelmT1ErrTableMemory;
  t->csSize = static_cast<uint16_t>(size);
  t->csLoaded = 0;
  if (pelmPsFindKeyword(t, "begin") != 1) return pelmT1ErrCharStrings;
  t->resume = pelmPsTell(t);
  pelmPsSeek(t, t->resume);
  return 0;
}

// Looks among the loaded entries, then reads on from the resume mark until the name turns up.
// Entries met on the way stay loaded, so each is parsed once, and of two loaded entries with the
// same name the first wins.
uint16_t pelmPsFindCharString(pelmContext* ctx, pelmPsFont* ps, const char* name) {
  pelmT1Font* t = ps->t1;
  if (!t || !t->charStrings) return pelmT1ErrCharStrings;
  if (ps->cidKeyed) return pelmCidLoadCharString(ctx, ps, name);
  for (uint32_t i = 0; i < t->csLoaded; ++i)
    if (t->charStrings[i].name && !std::strcmp(t->charStrings[i].name, name)) {
      t->current = &t->charStrings[i];
      return 0;
    }
  // Other readers may have moved the source since the last call; the mark also restores the
  // decryption key.
  pelmPsSeek(t, t->resume);
  uint16_t rc = pelmT1ErrEnd;
  for (;;) {
    if (nextToken(t)) {
      rc = pelmT1ErrCharStrings;
      break;
    }
    // Only the operator ends the list: a glyph could be named /end.
    if (t->tok.kind == pelmTokName && !t->tok.literal && text(t, "end")) break;
    if (t->tok.kind != pelmTokName || !t->tok.literal) {
      rc = pelmT1ErrCharStrings;
      break;
    }
    if (t->csLoaded >= t->csSize) {
      rc = pelmT1ErrCharStringsFull;
      break;
    }
    // The slot is filled in place but counted only once the entry is complete, so a failed entry
    // is never found by a search.
    pelmCharString& e = t->charStrings[t->csLoaded];
    e = pelmCharString{};
    e.name = static_cast<char*>(alloc1(ctx, t->tok.length + 1u));
    if (!e.name) {
      rc = pelmT1ErrNameMemory;
      break;
    }
    std::memcpy(e.name, t->tok.text, t->tok.length + 1u);
    // Returns the slot to empty after a failure. freeCharStrings walks every slot, and pointers
    // left here would be freed a second time.
    auto drop = [&] {
      pelmPoolFree(ctx, 1, e.name);
      pelmPoolFree(ctx, 1, e.owned);
      e = pelmCharString{};
    };
    if (nextToken(t) || t->tok.kind != pelmTokInteger || t->tok.ival < 0 ||
        static_cast<uint32_t>(t->tok.ival) > t->length) {
      drop();
      rc = pelmT1ErrCharStrings;
      break;
    }
    const uint32_t length = static_cast<uint32_t>(t->tok.ival);
    e.owned = static_cast<uint8_t*>(alloc1(ctx, length));
    if (!e.owned) {
      drop();
      rc = pelmT1ErrCharstringMemory;
      break;
    }
    e.bytes = e.owned;
    e.length = length;
    bool ok = !nextToken(t) && pelmPsBinaryKeyword(t);
    const bool vd = ok && text(t, "VD");
    ok = ok && pelmPsReadBytes(t, e.owned, length);
    // With VD the entry ends at its last byte. Otherwise ND, |- or "noaccess def" has to follow.
    if (ok && !vd) {
      ok = !nextToken(t);
      if (ok && !(key(t, "ND") || key(t, "|-")))
        ok = key(t, "noaccess") && !nextToken(t) && key(t, "def");
    }
    if (!ok) {
      drop();
      rc = pelmT1ErrCharStrings;
      break;
    }
    ++t->csLoaded;
    if (!std::strcmp(e.name, name)) {
      // The table is not resized while entries load, so this pointer holds until freeCharStrings.
      t->current = &e;
      rc = 0;
      break;
    }
  }
  // Kept on every way out, so the next call continues where this one stopped.
  t->resume = pelmPsTell(t);
  pelmPsSeek(t, t->resume);
  return rc;
}

// Finds the glyph for an accent code while another glyph is running. t->current is the same after
// the call as before; null means the glyph cannot be had.
pelmCharString* pelmPsAccentLookup(pelmContext* ctx, pelmPsFont* ps, int32_t code) {
  if (ps->sourceKind == 2) return pelmCffType1Accent(ctx, ps, code);
  pelmT1Font* t = ps->t1;
  const char* name = pelmPsStandardName(code);
  if (!t || !name || !t->charStrings) return nullptr;
  // A CID-keyed font has one CharStrings entry, the running glyph's: reloading it under an accent
  // would free the bytes being read. seac has no StandardEncoding codes to name there.
  if (ps->cidKeyed) return nullptr;
  // pelmPsFindCharString moves current to the accent, so the running glyph is remembered and put
  // back, also when the search fails.
  pelmCharString* keep = t->current;
  for (uint32_t i = 0; i < t->csLoaded; ++i)
    if (t->charStrings[i].name && !std::strcmp(t->charStrings[i].name, name)) return &t->charStrings[i];
  // With the table full, no further entry could be loaded.
  if (t->csLoaded >= t->csSize) return nullptr;
  pelmCharString* got = pelmPsFindCharString(ctx, ps, name) == 0 ? t->current : nullptr;
  t->current = keep;
  return got;
}
