// The TrueType transform set-up: the normalised matrix, pixels per em, stretch and square flags, the
// font-unit scale with the scaled cvt, and the font and control value programs.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "fonts/engine/abort.h"
#include "fonts/engine/codes.h"
#include "fonts/engine/fixed.h"
#include "fonts/truetype/tt_data.h"
#include "fonts/truetype/tt_glyph.h"
#include "fonts/ttvm/interp.h"
#include "raster/kernels/vector_level.h"

namespace {

constexpr int32_t kOne = 0x10000;
constexpr int32_t kDefaultDiameter = 92682;  // sqrt(2) in 16.16

int32_t maxpField(const pelmTtScaler* key, int at) { return pelmTtBe16(key->maxp + at); }

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -0x7FFFFFFF, 0x7FFFFFFF));
}

int32_t scaleByShift(const pelmTtGlobalState* g, int32_t v) {
  if constexpr (sizeof(void*) == 4) {
    // The 32-bit build takes small font units and multipliers in 32 bits (the same value: the product
    // and the rounding fit, and nothing needs clamping).
    const int32_t m = g->scaleMultiplier, half = g->scaleDivisor / 2;
    if (m >= 0 && m < 0x8000 && half < 0x20000000 && v >= -0x8000 && v <= 0x8000) return (v * m + half) >> g->scaleShift;
  }
  return clamp32((int64_t{v} * g->scaleMultiplier + g->scaleDivisor / 2) >> g->scaleShift);
}

int32_t scaleByDivide(const pelmTtGlobalState* g, int32_t v) {
  const int64_t n = int64_t{v} * g->scaleMultiplier, half = g->scaleDivisor / 2;
  return clamp32(v >= 0 ? (n + half) / g->scaleDivisor : -((half - n) / g->scaleDivisor));
}

uint8_t* privateBlock(const pelmTtScaler* key) { return static_cast<uint8_t*>(key->input->privateMemory); }

// The pointers of the global state into the key's memory; the cvt only for the programs that may use it.
void bindGlobal(pelmTtScaler* key, pelmTtGlobalState* g, bool withCvt) {
  uint8_t* priv = privateBlock(key);
  g->stackBase = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(key->input->work) + key->stackOffset);
  g->storage = reinterpret_cast<int32_t*>(priv + key->privateLayout[0]);
  g->functionDefs = reinterpret_cast<pelmTtDefinition*>(priv + key->privateLayout[1]);
  g->instructionDefs = reinterpret_cast<pelmTtDefinition*>(priv + key->privateLayout[2]);
  g->stackSize = static_cast<uint16_t>(maxpField(key, 24));
  g->storageSize = static_cast<uint16_t>(maxpField(key, 18));
  g->functionDefMax = static_cast<uint16_t>(maxpField(key, 20));
  g->instructionDefMax = static_cast<uint16_t>(maxpField(key, 22));
  if (withCvt) {
    g->cvt = reinterpret_cast<int32_t*>(priv + key->privateLayout[3]);
    g->cvtCount = static_cast<uint16_t>(std::min<int32_t>(key->cvtCount, 0xFFFF));
  } else {
    // The font program runs before the cvt exists: it sees an empty one, and any access fails.
    g->cvt = nullptr;
    g->cvtCount = 0;
  }
}

const uint8_t* programOf(pelmContext* ctx, pelmTtScaler* key, int slot, uint32_t* length) {
  const pelmTtView v = pelmTtTableView(ctx, key, slot, false);
  *length = v.data ? v.size : 0;
  return v.data;
}

void runProgram(pelmTtZone zones[2], const uint8_t* code, uint32_t length, pelmTtGlobalState* g) {
  if (!code || length == 0) return;
  if (const uint16_t rc = pelmTtExecute(zones, code, code + length, g)) pelmTtFail(rc);
}

}  // namespace

pelmTtZoneArrays pelmTtZoneOf(const pelmTtScaler* key, int zone) noexcept {
  uint8_t* w = static_cast<uint8_t*>(key->input->work);
  const int32_t* o = key->zoneLayouts[zone];
  pelmTtZoneArrays z{};
  z.onCurve = w + o[0];
  z.starts = reinterpret_cast<int16_t*>(w + o[1]);
  z.ends = reinterpret_cast<int16_t*>(w + o[2]);
  z.componentStarts = reinterpret_cast<int16_t*>(w + o[3]);
  z.orientation = w + o[4];
  int32_t** arrays[6] = {&z.x, &z.y, &z.ox, &z.oy, &z.oox, &z.ooy};
  for (int i = 0; i < 6; ++i) *arrays[i] = reinterpret_cast<int32_t*>(w + o[5 + i]);
  z.touched = w + o[11];
  if (zone == 0) {
    z.points = maxpField(key, 16);
    z.contours = 1;
    z.components = 0;
  } else {
    z.points = std::max(maxpField(key, 6), maxpField(key, 10)) + 4;
    z.contours = std::max(maxpField(key, 8), maxpField(key, 12));
    z.components = maxpField(key, 28);
  }
  return z;
}

pelmTtGlobalState* pelmTtGlobal(const pelmTtScaler* key) noexcept {
  return reinterpret_cast<pelmTtGlobalState*>(privateBlock(key) + key->privateLayout[4]);
}

namespace {

// A zone over a zone's arrays, with no points or contours yet.
pelmTtZone zoneOver(const pelmTtZoneArrays& a) noexcept {
  pelmTtZone z{};
  z.x = a.x;
  z.y = a.y;
  z.ox = a.ox;
  z.oy = a.oy;
  z.oox = a.oox;
  z.ooy = a.ooy;
  z.onCurve = a.onCurve;
  z.touched = a.touched;
  z.startPoints = a.starts;
  z.endPoints = a.ends;
  return z;
}

}  // namespace

pelmTtZone pelmTtBindTwilight(pelmTtScaler* key) noexcept {
  const pelmTtZoneArrays a = pelmTtZoneOf(key, 0);
  pelmTtZone z = zoneOver(a);
  if (a.points > 0) {
    a.starts[0] = 0;
    a.ends[0] = static_cast<int16_t>(a.points - 1);
    z.contourCount = 1;
    z.pointCount = a.points;
  }
  return z;
}

void pelmTtBindZones(pelmTtScaler* key, pelmTtZone zones[2]) noexcept {
  zones[0] = pelmTtBindTwilight(key);
  zones[1] = zoneOver(pelmTtZoneOf(key, 1));
}

void pelmTtComputeStretch(pelmTtScaler* key, pelmTtGlobalState* g) noexcept {
  const int32_t* m = key->transform;
  const int32_t xx = m[0], xy = m[1], w0 = m[2], yx = m[3], yy = m[4], w1 = m[5];
  auto near = [](int32_t v, int32_t to) { return v >= to - 33 && v <= to + 33; };
  const bool exact = xx == kOne && yy == kOne && xy == 0 && w0 == 0 && yx == 0 && w1 == 0;
  const bool square =
      exact || (near(xx, kOne) && near(yy, kOne) && near(xy, 0) && near(w0, 0) && near(yx, 0) && near(w1, 0));
  key->squareScale = square;
  int32_t sx = kOne, sy = kOne;
  if (!square) {
    auto rowStretch = [](int32_t a, int32_t b) {
      const int64_t ma = std::llabs(a), mb = std::llabs(b);
      int64_t s = std::max(ma, mb);
      if (std::llabs(ma - mb) <= 33) s *= 2;
      return clamp32(s);
    };
    sx = rowStretch(xx, xy);
    sy = rowStretch(yx, yy);
  }
  uint8_t flags = 0;
  if ((xx != 0 || yy != 0) && (yx != 0 || xy != 0)) flags |= 1;
  if (xx != yy && int64_t{xx} + yy != 0) flags |= 2;
  key->transformFlags = flags;
  if (g) {
    g->squarePixels = square;
    g->stretchX = sx;
    g->stretchY = sy;
    g->transformFlags = flags;
  }
  key->scaleFactors[0] = key->scaleFactors[2] = sx;
  key->scaleFactors[1] = key->scaleFactors[3] = sy;
}

uint16_t pelmTtSetTransform(pelmContext* ctx, pelmFont* font, int32_t xx, int32_t xy, int32_t yx, int32_t yy) {
  pelmTtFontState* st = pelmTtState(font);
  if (!st->input || !st->input->key || !st->transform) return pelmTtErrNoKey;
  pelmTtTransformRequest* r = st->transform;
  r->matrix[0] = xx;
  r->matrix[1] = xy;
  r->matrix[2] = yx;
  r->matrix[3] = yy;
  pelmTtScalerInput* in = st->input;
  in->pointSize = r->pointSize = kOne;
  in->xResolution = in->yResolution = r->xResolution = r->yResolution = 72;
  const int64_t f = font->scaleFactor;
  in->pixelDiameter = f == kOne ? kDefaultDiameter : clamp32(kDefaultDiameter + (239 * f - 15663020) / 169);
  r->pixelDiameter = in->pixelDiameter;
  return pelmTtNewTransform(ctx, font);
}

uint16_t pelmTtNewTransform(pelmContext* ctx, pelmFont* font) noexcept {
  pelmTtFontState* st = pelmTtState(font);
  if (!st->input || !st->input->key) return pelmTtErrNoKey;
  pelmTtScaler* key = st->input->key;
  return pelmGuarded([&]() -> uint16_t {
    const pelmTtScalerInput* in = st->input;
    const pelmTtTransformRequest* r = st->transform;
    int32_t* m = key->transform;
    m[0] = r->matrix[0];
    m[1] = r->matrix[1];
    m[2] = 0;
    m[3] = r->matrix[2];
    m[4] = r->matrix[3];
    m[5] = 0;
    m[6] = m[7] = 0;
    m[8] = 0x40000000;
    key->mirrored = static_cast<double>(m[0]) * m[4] - static_cast<double>(m[1]) * m[3] < 0;
    key->pointSize = in->pointSize;
    key->pixelDiameter = in->pixelDiameter;
    int32_t resolution = in->yResolution;
    if (in->xResolution < in->yResolution) {
      m[0] = pelmFixMulDiv(m[0], in->xResolution, in->yResolution);
      m[3] = pelmFixMulDiv(m[3], in->xResolution, in->yResolution);
    } else if (in->xResolution > in->yResolution) {
      m[1] = pelmFixMulDiv(m[1], in->yResolution, in->xResolution);
      m[4] = pelmFixMulDiv(m[4], in->yResolution, in->xResolution);
      resolution = in->xResolution;
    }
    key->pixelsPerEm = pelmFixMulDiv(key->pointSize, resolution, 72);
    // No perspective or translation is ever requested: w2 becomes 1.0 in 16.16.
    m[8] = (m[8] + 8192) >> 14;
    int32_t f = 0;
    for (int i : {0, 1, 3, 4}) f = std::max(f, m[i] == INT32_MIN ? 0x7FFFFFFF : std::abs(m[i]));
    if (f == 0) {
      key->pixelsPerEm = 0;
    } else if (f != kOne) {
      for (int i : {0, 1, 3, 4}) m[i] = pelmFixDiv(m[i], f, 16);
      key->pixelsPerEm = pelmFixMul(key->pixelsPerEm, f, 16);
    }
    const bool integerScaling = key->headFlags & 0x8;
    key->ppem = integerScaling ? static_cast<int32_t>((int64_t{key->pixelsPerEm} + 0x8000) & ~int64_t{0xFFFF})
                               : key->pixelsPerEm;
    pelmTtGlobalState* g = pelmTtGlobal(key);
    pelmTtComputeStretch(key, g);
    key->ppemRatio = kOne;
    if (!key->squareScale && key->ppem != key->pixelsPerEm && key->ppem > 0)
      key->ppemRatio = pelmFixDiv(key->pixelsPerEm, key->ppem, 16);

    if (key->fontProgramPending) {
      g->savedParams = pelmTtDefaultParams();
      g->params = g->savedParams;
      g->instructionDefCount = 0;
      uint32_t length = 0;
      const uint8_t* fpgm = programOf(ctx, key, pelmTtFpgm, &length);
      if (fpgm && length) {
        g->programNumber = pelmTtProgramFont;
        g->programBase[pelmTtProgramFont] = fpgm;
        g->inControlProgram = 0;
        bindGlobal(key, g, false);
        pelmTtSetScale(ctx, key, g, nullptr);
        pelmTtZone zones[2];
        pelmTtBindZones(key, zones);
        runProgram(zones, fpgm, length, g);
      }
      key->fontProgramPending = 0;
    }
    key->transformDirty = 1;
    st->info->scaledCvt = reinterpret_cast<int32_t*>(privateBlock(key) + key->privateLayout[3]);
    return 0;
  });
}

namespace {

// Eight values at `at` scaled by the 32-bit way when all eight are inside it (the low halves of the
// products are the signed products there); false, with nothing written, when one is not.
[[gnu::target("avx2"), gnu::always_inline]] inline bool scaleEightAvx2(const int32_t* in, int32_t* out, int32_t at,
                                                                       __m256i vm, __m256i vh, __m128i count) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
  const __m256i out1 = _mm256_or_si256(_mm256_cmpgt_epi32(v, _mm256_set1_epi32(0x8000)),
                                       _mm256_cmpgt_epi32(_mm256_set1_epi32(-0x8001), v));
  if (!_mm256_testz_si256(out1, out1)) return false;
  const __m256i product = _mm256_mullo_epi32(v, vm);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), _mm256_sra_epi32(_mm256_add_epi32(product, vh), count));
  return true;
}

// The run's values eight a step (the last ones by one more step over the eight last when the values are
// not scaled in place); returns how many were scaled from the start, stopping before a step holding a
// value out of the 32-bit way.
[[gnu::target("avx2"), gnu::always_inline]] inline int32_t scaleRunAvx2(const int32_t* in, int32_t* out, int32_t n,
                                                                        __m256i vm, __m256i vh, __m128i count,
                                                                        bool apart) {
  int32_t i = 0;
  while (i + 8 <= n && scaleEightAvx2(in, out, i, vm, vh, count)) i += 8;
  if (i < n && i + 8 > n && apart && scaleEightAvx2(in, out, n - 8, vm, vh, count)) i = n;
  return i;
}

[[gnu::target("avx2")]] int32_t scaleOneAvx2(const int32_t* in, int32_t* out, int32_t n, int32_t m32, int32_t half32,
                                             int sh, bool apart) {
  return scaleRunAvx2(in, out, n, _mm256_set1_epi32(m32), _mm256_set1_epi32(half32), _mm_cvtsi32_si128(sh), apart);
}

// Both coordinates of a run of points (each run apart from its output): true when every value was
// scaled by the 32-bit way.
[[gnu::target("avx2")]] bool scaleTwoAvx2(const int32_t* inX, const int32_t* inY, int32_t* outX, int32_t* outY,
                                          int32_t n, int32_t m32, int32_t half32, int sh) {
  const __m256i vm = _mm256_set1_epi32(m32), vh = _mm256_set1_epi32(half32);
  const __m128i count = _mm_cvtsi32_si128(sh);
  return scaleRunAvx2(inX, outX, n, vm, vh, count, true) == n && scaleRunAvx2(inY, outY, n, vm, vh, count, true) == n;
}

bool apartOf(const int32_t* in, const int32_t* out, int32_t n) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(in), b = reinterpret_cast<uintptr_t>(out), bytes = 4 * uintptr_t(n);
  return b + bytes <= a || a + bytes <= b;
}

// The multiplier and half divisor of the 32-bit way, when the installed scale has one.
bool smallScale(const pelmTtGlobalState* g, int32_t* m32, int32_t* half32) {
  if (g->scaleFunits != scaleByShift) return false;
  const int64_t m = g->scaleMultiplier, half = g->scaleDivisor / 2;
  if (!(m >= 0 && m < 0x8000 && half < 0x20000000)) return false;
  *m32 = static_cast<int32_t>(m);
  *half32 = static_cast<int32_t>(half);
  return true;
}

}  // namespace

void pelmTtScaleMany(const pelmTtGlobalState* g, const int32_t* in, int32_t* out, int32_t n) noexcept {
  // The function is chosen once for the run of values, not once a value.
  if (g->scaleFunits == scaleByShift) {
    const int64_t m = g->scaleMultiplier, half = g->scaleDivisor / 2;
    const int sh = g->scaleShift;
    // Font units and the multipliers of glyph sizes are small: their products and the rounding then
    // fit 32 bits, with nothing to clamp (64-bit products take several instructions in the 32-bit build).
    int32_t i = 0;
    if (m >= 0 && m < 0x8000 && half < 0x20000000) {
      const int32_t m32 = static_cast<int32_t>(m), half32 = static_cast<int32_t>(half);
      const bool apart = apartOf(in, out, n);
      // Eight a step first where the processor has AVX2; the rest, or a run stopped by a value out of
      // range, four a step.
      if (n >= 8 && rasterVectorLevel() == rasterVectorLevel_t::Avx2) i = scaleOneAvx2(in, out, n, m32, half32, sh, apart);
      // Four values a step: the low halves of the unsigned 32 x 32 products are the signed products,
      // which fit 32 bits here. A step holding a value out of range ends the vector run.
      const __m128i vm = _mm_set1_epi32(m32), vh = _mm_set1_epi32(half32), count = _mm_cvtsi32_si128(sh);
      const __m128i above = _mm_set1_epi32(0x8000), below = _mm_set1_epi32(-0x8001);
      auto step = [&](int32_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(v, above), _mm_cmpgt_epi32(below, v)))) return false;
        const __m128i even = _mm_mul_epu32(v, vm), odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), vm);
        const __m128i product = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 2, 0)),
                                                   _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 2, 0)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_sra_epi32(_mm_add_epi32(product, vh), count));
        return true;
      };
      while (i + 4 <= n && step(i)) i += 4;
      // The last values by one more step over the four last, which scales some twice from their font
      // units: only when the values are not scaled in place.
      if (i < n && n >= 4 && i + 4 > n && apart && step(n - 4)) i = n;
      for (; i < n; ++i) {
        const int32_t v = in[i];
        if (v < -0x8000 || v > 0x8000) break;  // the rest in 64 bits
        out[i] = (v * m32 + half32) >> sh;
      }
    }
    for (; i < n; ++i) out[i] = clamp32((int64_t{in[i]} * m + half) >> sh);
  } else {
    for (int32_t i = 0; i < n; ++i) out[i] = g->scaleFunits(g, in[i]);
  }
}

void pelmTtScalePoints(const pelmTtGlobalState* g, const int32_t* inX, const int32_t* inY, int32_t* outX, int32_t* outY,
                       int32_t n, bool avx2) noexcept {
  int32_t m32 = 0, half32 = 0;
  if (avx2 && n >= 8 && smallScale(g, &m32, &half32) && apartOf(inX, outX, n) && apartOf(inY, outY, n) &&
      scaleTwoAvx2(inX, inY, outX, outY, n, m32, half32, g->scaleShift))
    return;
  pelmTtScaleMany(g, inX, outX, n);
  pelmTtScaleMany(g, inY, outY, n);
}

void pelmTtSetScale(pelmContext* ctx, pelmTtScaler* key, pelmTtGlobalState* g, int32_t* cvt) {
  int64_t n = key->ppem, d = int64_t{key->unitsPerEm} << 16;
  if (n > 0 && d > 0) {
    const int t = __builtin_ctzll(static_cast<uint64_t>(n | d));
    if (t >= 2) {
      n >>= t - 1;
      d >>= t - 1;
    }
  }
  if (n < 0x2000000)
    n *= 64;
  else
    d >>= 6;
  if (d <= 0) d = 1;
  g->scaleMultiplier = static_cast<int32_t>(n);
  g->scaleDivisor = static_cast<int32_t>(std::min<int64_t>(d, 0x7FFFFFFF));
  g->scaleShift = 0;
  if (n >= 0x8000) {
    g->funitScale = pelmFixDiv(static_cast<int32_t>(n), g->scaleDivisor, 16);
    g->scaleFunits = pelmTtScaleByFactor;
  } else if ((d & (d - 1)) == 0) {
    g->scaleShift = static_cast<int16_t>(__builtin_ctzll(static_cast<uint64_t>(d)));
    g->scaleFunits = scaleByShift;
  } else {
    g->scaleFunits = scaleByDivide;
  }
  if (!cvt) return;
  const pelmTtView table = pelmTtTableView(ctx, key, pelmTtCvt, false);
  for (int32_t i = 0; i < key->cvtCount; ++i) {
    const int32_t v = table.has(2 * uint64_t(i), 2) ? pelmTtBeS16(table.data + 2 * i) : 0;
    cvt[i] = g->scaleFunits(g, v);
  }
}

void pelmTtRunPrep(pelmContext* ctx, pelmTtScaler* key) {
  pelmTtGlobalState* g = pelmTtGlobal(key);
  const int32_t black = (93194 - key->pixelDiameter) >> 10;
  g->engineComp[0] = 0;
  g->engineComp[1] = black;
  g->engineComp[2] = -black;
  g->engineComp[3] = 0;
  g->inControlProgram = 1;
  g->ppem = static_cast<uint16_t>((int64_t{key->ppem} + 0x8000) >> 16);
  g->pointSize = static_cast<uint16_t>((int64_t{key->pointSize} + 0x8000) >> 16);
  g->ppemFixed = key->ppem;
  g->savedParams = pelmTtDefaultParams();
  g->params = g->savedParams;
  pelmTtComputeStretch(key, g);
  bindGlobal(key, g, true);
  pelmTtSetScale(ctx, key, g, g->cvt);
  uint32_t prepLength = 0, fpgmLength = 0;
  const uint8_t* prep = programOf(ctx, key, pelmTtPrep, &prepLength);
  g->programNumber = pelmTtProgramGlyph;
  g->programBase[pelmTtProgramGlyph] = prep;
  g->programBase[pelmTtProgramFont] = programOf(ctx, key, pelmTtFpgm, &fpgmLength);
  g->programLength[pelmTtProgramFont] = fpgmLength;
  pelmTtZone zones[2];
  pelmTtBindZones(key, zones);
  const pelmTtZoneArrays tw = pelmTtZoneOf(key, 0);
  for (int32_t i = 0; i < tw.points; ++i) {
    tw.x[i] = tw.y[i] = tw.ox[i] = tw.oy[i] = tw.oox[i] = tw.ooy[i] = 0;
    tw.touched[i] = 0;
    tw.onCurve[i] = 1;
  }
  struct Leave {
    pelmTtGlobalState* g;
    ~Leave() { g->inControlProgram = 0; }
  } leave{g};
  runProgram(zones, prep, prepLength, g);
  if (!(g->params.instructControl & 2)) g->savedParams = g->params;
}
