// Multiple master Type 1 fonts: the Blend keys of the font dictionary, the weights of the masters for
// the font context's design vector, the blended Private values and the blend OtherSubrs.
#include <algorithm>
#include <cstring>

#include "fonts/engine/fixed.h"
#include "fonts/postscript/type1.h"

namespace {

bool tokIs(const pelmT1Font* t, const char* s) { return !std::strcmp(t->tok.text, s); }
// Arrays may be written with brackets or braces, and both count as the same. A closer is not
// matched against the style of its opener.
bool opener(const pelmT1Font* t) { return (t->tok.kind == pelmTokString || t->tok.kind == pelmTokBrace) && (tokIs(t, "[") || tokIs(t, "{")); }
bool closer(const pelmT1Font* t) { return (t->tok.kind == pelmTokString || t->tok.kind == pelmTokBrace) && (tokIs(t, "]") || tokIs(t, "}")); }
bool number(const pelmT1Font* t) { return t->tok.kind == pelmTokInteger || t->tok.kind == pelmTokReal; }
double value(const pelmT1Font* t) { return t->tok.kind == pelmTokInteger ? t->tok.ival : t->tok.rval; }

// A nested array from its first "[".
uint16_t readNestedFromStart(pelmT1Font* t, double* out, int max, int* n, uint16_t bad) {
  *n = 0;
  if (pelmPsNextToken(t) != 1 || !opener(t)) return bad;
  if (pelmPsNextToken(t) != 1) return bad;
  // The second token tells the two forms apart: a number means a flat list, another opener a
  // nested one, for which pelmPsReadNested takes over with two levels already open.
  if (!opener(t)) {
    // A flat array is one level of nesting fewer: its numbers, up to the closer.
    for (;;) {
      if (number(t)) {
        if (*n >= max) return bad;
        out[(*n)++] = value(t);
      } else if (closer(t)) {
        return 0;
      } else {
        return bad;
      }
      if (pelmPsNextToken(t) != 1) return bad;
    }
  }
  return pelmPsReadNested(t, out, max, n, bad);
}

}  // namespace

// Flattens the numbers in reading order and drops the grouping: after "[[", the rest of [[0 0][1
// 0]] yields 0 0 1 0 while depth goes 2, 1, 2, 1, 0. The caller must set *count beforehand, since
// numbers are appended from there. More than 8 levels, or more than max numbers, fail with the
// caller's code.
uint16_t pelmPsReadNested(pelmT1Font* t, double* out, int max, int* count, uint16_t bad) {
  int depth = 2;
  while (depth > 0) {
    if (pelmPsNextToken(t) != 1) return bad;
    if (number(t)) {
      if (*count >= max) return bad;
      out[(*count)++] = value(t);
    } else if (opener(t)) {
      if (++depth > 8) return bad;
    } else if (closer(t)) {
      --depth;
    } else {
      return bad;
    }
  }
  return 0;
}

// Reads the value of one Blend key when it knows the key, otherwise clears handled and consumes
// nothing. BlendAxisTypes and WeightVector count the first time only: a repeat returns success
// with its value unread. Positions and design map are replaced by a later occurrence.
uint16_t pelmPsBlendFontKey(pelmContext*, pelmPsFont* ps, const char* key, bool* handled) {
  pelmT1Font* t = ps->t1;
  *handled = true;
  double v[100];
  int n = 0;
  if (!std::strcmp(key, "BlendAxisTypes")) {
    if (t->once & 64) return 0;
    t->once |= 64;
    if (pelmPsNextToken(t) != 1 || !opener(t)) return pelmT1ErrAxisTypes;
    int count = 0;
    for (;;) {
      if (pelmPsNextToken(t) != 1) return pelmT1ErrAxisTypes;
      if (closer(t)) break;
      if (t->tok.kind != pelmTokName) return pelmT1ErrAxisTypes;
      ++count;
    }
    // An axis count of -1 means not yet known; a count known already must agree.
    if (count < 1 || count > 4 || (t->axes != -1 && t->axes != count)) return pelmT1ErrAxisTypes;
    t->axes = static_cast<int16_t>(count);
    return 0;
  }
  if (!std::strcmp(key, "WeightVector")) {
    if (t->once & 32) return 0;
    t->once |= 32;
    if (pelmPsNextToken(t) != 1 || !opener(t)) return pelmT1ErrWeightVector;
    for (;;) {
      if (pelmPsNextToken(t) != 1) return pelmT1ErrWeightVector;
      if (closer(t)) break;
      if (!number(t) || n >= pelmT1MastersMax) return pelmT1ErrWeightVector;
      v[n++] = value(t);
    }
    // There is one master per corner of the design space, so 2 axes need exactly 4 weights. The
    // test applies when the axis count is already known.
    if (n < 1 || (t->axes != -1 && n != (1 << t->axes))) return pelmT1ErrWeightVector;
    // Weights are kept in 16.16, so 0.25 becomes 16384. The second copy survives blending and is
    // what pelmPsWeightVector falls back to.
    for (int i = 0; i < n; ++i) t->weights[i] = t->defaultWeights[i] = pelmRound32(v[i] * 65536);
    t->masters = static_cast<int16_t>(n);
    return 0;
  }
  if (!std::strcmp(key, "BlendDesignPositions")) {
    if (const uint16_t rc = readNestedFromStart(t, v, pelmT1MastersMax, &n, pelmT1ErrPositionsMemory)) return rc;
    for (int i = 0; i < n; ++i) t->positions[i] = static_cast<int16_t>(std::clamp(pelmRound32(v[i]), -32767, 32767));
    t->positionCount = static_cast<int16_t>(n);
    t->hasPositions = 1;
    return 0;
  }
  if (!std::strcmp(key, "BlendDesignMap")) {
    if (const uint16_t rc = readNestedFromStart(t, v, 100, &n, pelmT1ErrDesignMap)) return rc;
    std::copy(v, v + n, t->designMap);
    t->designMapCount = static_cast<int16_t>(n);
    t->hasDesignMap = 1;
    return 0;
  }
  *handled = false;
  return 0;
}

// Turns the context's design vector into one weight per master: each coordinate is normalized to
// 0..1 through its axis's map, then multiplied out over the master positions. With no vector (-1)
// or no map, the font's own weights apply.
uint16_t pelmPsWeightVector(pelmContext* ctx, pelmPsFont* ps) {
  pelmT1Font* t = ps->t1;
  const int16_t* dv = ctx->fontContext.designVector;
  // Recorded before any early return, because pelmPsFontMatches compares this copy with a later
  // request, also when the default weights were used.
  std::memcpy(t->designSet, dv, sizeof t->designSet);
  std::memcpy(t->userVector, dv, sizeof t->userVector);
  if (dv[0] == -1 || !t->hasDesignMap) {
    std::copy(t->defaultWeights, t->defaultWeights + pelmT1MastersMax, t->weights);
    return 0;
  }
  double norm[4] = {};
  int at = 0;
  const int axes = std::min<int>(t->axes, 4);
  for (int j = 0; j < axes && at + 1 < t->designMapCount; ++j) {
    const double* m = t->designMap;
    // The maps of all axes lie end to end as pairs of design value and normalized value. Each has
    // to start at 0 and ends with the pair whose normalized value is 1.
    if (m[at + 1] != 0) return pelmT1ErrDesignPosition;
    const double d = dv[j];
    bool found = false, fallback = false;
    if (d < m[at]) fallback = true;
    int k = at;
    while (!found && !fallback) {
      if (m[k + 1] == 1 || k + 3 >= t->designMapCount) {
        // The end of this axis's map: only its last point itself is within it.
        if (d == m[k]) {
          norm[j] = m[k + 1];
          found = true;
        } else {
          fallback = true;
        }
        break;
      }
      const double a = m[k], p = m[k + 1], b = m[k + 2], q = m[k + 3];
      if (d >= a && d <= b) {
        // Linear between two neighbouring points: with the map 200 0 800 1, a coordinate of 500
        // gives 0 + 300 / 600 * 1 = 0.5. A coordinate on an inner point is taken by the earlier
        // segment, with the same result.
        norm[j] = p + pelmSafeDiv(ctx, d - a, b - a) * (q - p);
        found = true;
      }
      k += 2;
    }
    // One coordinate outside its map drops the whole vector in favour of the default weights; it
    // is not clamped to the nearest end.
    if (fallback) {
      std::copy(t->defaultWeights, t->defaultWeights + pelmT1MastersMax, t->weights);
      return 0;
    }
    // Past the rest of this axis's map.
    while (at + 1 < t->designMapCount && t->designMap[at + 1] != 1) at += 2;
    at += 2;
  }
  if (!t->hasPositions) return pelmT1ErrNoPositions;
  if (t->positionCount < t->masters * axes) return pelmT1ErrDesignPosition;
  for (int i = 0; i < axes; ++i) t->normalized[i] = pelmRound32(norm[i] * 65536);
  for (int m = 0; m < t->masters; ++m) {
    double w = 1;
    for (int j = 0; j < axes; ++j) {
      const int16_t p = t->positions[m * axes + j];
      // A master at 1 on an axis contributes norm, one at 0 contributes 1 - norm. With norms 0.25
      // and 0.5, the master at (1, 0) gets 0.25 * 0.5 = 0.125, stored as 8192. A position other
      // than 0 or 1 is refused.
      if (p == 1) w *= norm[j];
      else if (p == 0) w *= 1 - norm[j];
      else return pelmT1ErrDesignPosition;
    }
    t->weights[m] = pelmRound32(w * 65536);
  }
  return 0;
}

namespace {

// Weighted sum in 64 bits, rounded back from 16.16: 40 and 80 with weights 16384 and 49152 give
// 4587520, hence 70.
int32_t blendOne(const pelmT1Font* t, const int32_t* v) {
  int64_t s = 0;
  for (int m = 0; m < t->masters; ++m) s += int64_t{t->weights[m]} * v[m];
  return static_cast<int32_t>(std::clamp<int64_t>((s + 0x8000) >> 16, INT32_MIN, INT32_MAX));
}

}  // namespace

// The weights must be computed first, as each blend below reads them. A value is replaced when its
// list has exactly one number per master; otherwise the setting already in the font stays.
uint16_t pelmPsBlendPrivate(pelmContext* ctx, pelmPsFont* ps) {
  pelmT1Font* t = ps->t1;
  if (!t || t->axes <= 0) return 0;
  if (const uint16_t rc = pelmPsWeightVector(ctx, ps)) return rc;
  const int masters = t->masters;
  if (masters <= 0) return 0;
  if (t->stdHWMCount == masters) pelmPsSetStdHW(ps, blendOne(t, t->stdHWM));
  if (t->stdVWMCount == masters) pelmPsSetStdVW(ps, blendOne(t, t->stdVWM));
  auto zones = [&](const int16_t* m, int count, bool blue) {
    // An empty list, or one that does not divide evenly among the masters, leaves the zones alone.
    if (count == 0 || count % masters) return;
    int32_t out[112], v[pelmT1MastersMax];
    const int n = count / masters;
    for (int i = 0; i < n; ++i) {
      // The masters' values for one zone edge lie side by side: with two equal masters the list
      // -10 -20 0 0 gives the edges -15 and 0.
      for (int k = 0; k < masters; ++k) v[k] = m[i * masters + k];
      out[i] = blendOne(t, v);
    }
    if (blue) pelmPsSetBlueValues(ps, out, n);
    else pelmPsSetOtherBlues(ps, out, n);
  };
  zones(t->blueM, t->blueMCount, true);
  zones(t->otherM, t->otherMCount, false);
  return 0;
}

// Charstring operands come as k base values followed by n - 1 differences for each, so the caller
// must supply k * n numbers. The first master's weight is not needed because the base is its
// value. With two masters at 0.5 and 100 200 10 30, index 1 gives 200 + 0.5 * 30 = 215.
int32_t pelmPsBlend(const int32_t* values, int k, int index, const pelmT1Font* t) noexcept {
  const int n = t->masters;
  int64_t s = int64_t{values[index]} * 65536;
  for (int m = 1; m < n; ++m) s += int64_t{t->weights[m]} * values[k + index * (n - 1) + (m - 1)];
  return static_cast<int32_t>(std::clamp<int64_t>((s + 0x8000) >> 16, INT32_MIN, INT32_MAX));
}
