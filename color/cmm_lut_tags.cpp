// Elements of the lookup-table tags: lut8 ('mft1'), lut16 ('mft2'), lutAtoB ('mAB ') and lutBtoA ('mBA ').
// Every count read from the tag is checked against the tag's size and the profile's spaces before
// anything is allocated from it.
#include <cstring>

#include "color/cmm_elements.h"
#include "color/cmm_profile.h"
#include "color/cmm_spaces.h"
#include "color/cmm_tag_elements.h"
#include "color/cmm_tag_read.h"

using cmmtag::Reader;
using cmmtag::TagData;

namespace {

constexpr uint32_t kMft1 = cmmSig("mft1"), kMft2 = cmmSig("mft2"), kMab = cmmSig("mAB "), kMba = cmmSig("mBA ");
// Sizes the fixed arrays below, such as `curves` and `grid`; cmmPipelineAddLutTag refuses larger
// counts before any of them is filled.
constexpr uint32_t kMostChannels = 16;
// Enough for either layout, which builds at most five: three curve sets, a matrix and a CLUT, or a
// ramp, a matrix, two table sets and a CLUT or channel repeat. `next` does not check it.
constexpr int32_t kMostElements = 8;

// Elements built so far, released unless handed over.
struct Built {
  // An element is created in the slot `next` answers and counts only after `keep`. A creation that
  // failed is therefore neither released by the destructor nor handed over, and the next element
  // takes the same slot.
  cmmHandle* ctx;
  cmmHandle items[kMostElements] = {};
  int32_t count = 0;
  explicit Built(cmmHandle* c) : ctx(c) {}
  ~Built() {
    for (int32_t i = 0; i < count; ++i) cmmHandleRelease(ctx, &items[i]);
  }
  cmmHandle* next() { return &items[count]; }
  void keep() { ++count; }
  void handOver(cmmHandle* pipeline) {
    const int32_t n = count;
    count = 0;
    cmmtag::append(ctx, pipeline, items, n);
  }
};

// g^n, or a value above `limit` when it exceeds it.
uint64_t power(uint64_t g, uint32_t n, uint64_t limit) {
  // Testing after each factor keeps the product small: `v` is at most `limit` before a
  // multiplication, and `g` and `limit` come from 32-bit values, so 64 bits cannot overflow. With
  // g = 33, n = 4 and a limit of 1000000 the steps are 33, 1089, 35937 and 1185921, and the answer
  // is 1000001.
  uint64_t v = 1;
  for (uint32_t i = 0; i < n; ++i) {
    v *= g;
    if (v > limit) return limit + 1;
  }
  return v;
}

// Curves of a lutAtoB/lutBtoA set at `offset`: one per channel, each starting at a multiple of 4.
// Adds no element when every curve is an empty 'curv'.
void curveSet(Reader& r, const TagData& tag, uint32_t offset, uint32_t channels, void* area, Built& built) {
  cmmHandle* ctx = r.ctx;
  cmmHandle curves[kMostChannels];
  uint32_t done = 0;
  bool identity = true;
  r.seek(offset);
  for (; !r.code && done < channels; ++done) {
    cmmBuffer descriptor{1, int32_t(tag.size + 64), CMM_TYPE_UINT8, 8, area};
    cmmCurveRead(1, ctx, &curves[done], &descriptor, r.stream);
    if (cmmFailed(ctx)) {
      r.fail(cmmLastError(ctx));
      break;
    }
    if (static_cast<cmmCurves*>(curves[done].payload)->samples != 0) identity = false;
    // The next curve starts at the next multiple of 4: after one ending at 45 comes 48, and one
    // ending at 48 needs no step.
    r.seek((r.tell() + 3) & ~3u);
  }
  if (r.code || identity) {
    for (uint32_t i = 0; i < done; ++i) cmmHandleRelease(ctx, &curves[i]);
    return;
  }
  if (channels == 1) {
    *built.next() = curves[0];
    built.keep();
    return;
  }
  cmmPipelineCreate(ctx, built.next(), 1, 0, int32_t(channels), curves);
  if (cmmFailed(ctx)) {
    r.fail(cmmLastError(ctx));
    for (uint32_t i = 0; i < channels; ++i) cmmHandleRelease(ctx, &curves[i]);
    return;
  }
  built.keep();
}

// The 3 × 4 matrix of a lutAtoB/lutBtoA: the fourth column is the offset, met by a constant input 255.
void offsetMatrix(Reader& r, uint32_t offset, Built& built) {
  double e[12];
  r.seek(offset);
  // The tag holds the nine coefficients row by row and then the three offsets, so row 0 becomes
  // e[0], e[1], e[2], e[9].
  for (double& v : e) v = r.s15();
  if (r.code) return;
  float m[12];
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) m[row * 4 + col] = float(e[row * 3 + col]);
    m[row * 4 + 3] = float(e[9 + row]);
  }
  const cmmBuffer table{4, 3, CMM_TYPE_FLOAT32, 0, m};
  cmmMatrixElementCreate(r.ctx, built.next(), 4, 3, &table);
  if (cmmFailed(r.ctx)) {
    r.fail(cmmLastError(r.ctx));
    return;
  }
  // Created with four inputs, then lowered to three: matrixEvaluate fills a column without an
  // input with 255. An offset of 0.5 thus adds 127.5 on the 0 to 255 scale.
  cmmElementOf(built.next())->inputs = 3;
  built.keep();
}

// A CLUT of `nodes` × outputs entries of `bytes` each read from the stream.
void clut(Reader& r, const TagData& tag, uint32_t inputs, uint32_t outputs, const uint32_t* grid, uint64_t nodes,
          uint32_t bytes, Built& built) {
  const uint64_t values = nodes * outputs;
  const uint32_t here = r.tell();
  // The position is tested first so that `tag.size - here` cannot wrap; the product is 64 bits
  // wide and stays small because the callers bound `nodes` by the tag's size.
  if (here > tag.size || values * bytes > tag.size - here) {
    r.fail(CMM_ERR_TAG_SHORT);
    return;
  }
  void* data = cmmMalloc(r.ctx, size_t(values * bytes) + 1);
  if (!data) {
    r.fail(CMM_ERR_NOMEM);
    return;
  }
  r.read(data, bytes == 2 ? CMM_TYPE_UINT16 : CMM_TYPE_UINT8, uint32_t(values));
  if (!r.code) {
    const cmmBuffer table{int32_t(outputs), int32_t(nodes), bytes == 2 ? CMM_TYPE_UINT16 : CMM_TYPE_UINT8,
                          bytes == 2 ? 16 : 8, data};
    cmmClutElementCreate(r.ctx, built.next(), inputs, outputs, grid, &table, nullptr);
    if (cmmFailed(r.ctx))
      r.fail(cmmLastError(r.ctx));
    else
      built.keep();
  }
  cmmFree(r.ctx, data);
}

// `channels` tables of `entries` samples stored one after the other, as one curve set.
void tables(Reader& r, uint32_t channels, uint32_t entries, uint32_t bytes, bool skipIdentity, Built& built) {
  const size_t n = size_t(channels) * entries;
  auto* raw = static_cast<uint8_t*>(cmmMalloc(r.ctx, n * bytes));
  auto* rows = static_cast<float*>(raw ? cmmMalloc(r.ctx, n * sizeof(float)) : nullptr);
  if (!rows) {
    cmmFree(r.ctx, raw);
    r.fail(CMM_ERR_NOMEM);
    return;
  }
  r.read(raw, bytes == 2 ? CMM_TYPE_UINT16 : CMM_TYPE_UINT8, uint32_t(n));
  bool identity = true;
  const double scale = bytes == 2 ? 255.0 / 65535.0 : 1.0;
  for (uint32_t c = 0; c < channels && !r.code; ++c)
    for (uint32_t k = 0; k < entries; ++k) {
      // The tag stores one channel's table after another, while the curve set is given one row for
      // each sample index. With 3 channels of 256 entries, sample 2 of channel 1 moves from 258 to
      // 7.
      const size_t at = size_t(c) * entries + k;
      const uint32_t v = bytes == 2 ? reinterpret_cast<uint16_t*>(raw)[at] : raw[at];
      // Sample k having the value k is an identity for 8-bit tables of 256 entries but not for
      // 16-bit ones, so lutMft passes `skipIdentity` as false for lut16.
      if (v != k) identity = false;
      rows[size_t(k) * channels + c] = float(v * scale);
    }
  if (!r.code && !(skipIdentity && identity)) {
    const cmmBuffer table{int32_t(channels), int32_t(entries), CMM_TYPE_FLOAT32, 0, rows};
    cmmCurveSetCreate(r.ctx, built.next(), channels, int32_t(entries), CMM_CURVE_LINEAR, &table);
    if (cmmFailed(r.ctx))
      r.fail(cmmLastError(r.ctx));
    else
      built.keep();
  }
  cmmFree(r.ctx, rows);
  cmmFree(r.ctx, raw);
}

// The three-sample ramp between the engine's Lab encoding and lut16's (L* = 100 at 0xFF00).
void legacyRamp(Reader& r, uint32_t channels, cmmFunction scale, Built& built) {
  float rows[3 * kMostChannels];
  for (int k = 0; k < 3; ++k) {
    const float ramp[3] = {k * 127.5f, k * 127.5f, k * 127.5f};
    float scaled[3];
    scale(r.ctx, ramp, scaled, nullptr);
    for (uint32_t c = 0; c < channels; ++c) rows[k * channels + c] = scaled[0];
  }
  const cmmBuffer table{int32_t(channels), 3, CMM_TYPE_FLOAT32, 0, rows};
  cmmCurveSetCreate(r.ctx, built.next(), channels, 3, CMM_CURVE_LINEAR, &table);
  if (cmmFailed(r.ctx))
    r.fail(cmmLastError(r.ctx));
  else
    built.keep();
}

void lutAB(Reader& r, const TagData& tag, uint32_t type, uint32_t in, uint32_t out, Built& built) {
  r.skip(2);
  uint32_t at[5];  // B curves, matrix, M curves, CLUT, A curves
  for (uint32_t& v : at) v = r.u32();
  if (r.code) return;
  const bool ab = type == kMab;
  const uint32_t B = at[0], matrix = at[1], M = at[2], C = at[3], A = at[4];
  // The matrix works on three values; without a CLUT the channel count cannot change.
  if ((matrix && (ab ? out : in) != 3) || (!C && in != out)) {
    r.fail(CMM_ERR_TAG_TYPE);
    return;
  }
  // One area serves all the curve sets of the tag in turn. It is freed at the end whatever r.code
  // holds, so no statement in between may return from lutAB.
  void* area = cmmMalloc(r.ctx, tag.size + 64);
  if (!area) {
    r.fail(CMM_ERR_NOMEM);
    return;
  }
  auto lookup = [&] {
    r.seek(C);
    uint8_t points[16];
    r.read(points, CMM_TYPE_UINT8, 16);
    const uint8_t precision = r.u8();
    r.skip(3);
    if (r.code) return;
    uint32_t grid[kMostChannels];
    uint64_t nodes = 1;
    for (uint32_t j = 0; j < in; ++j) {
      grid[j] = points[j];
      if (grid[j] < 2) {
        r.fail(CMM_ERR_TAG_TYPE);
        return;
      }
      nodes *= grid[j];
      // Checked after every factor, so the product cannot overflow. A node takes at least one
      // byte, so more nodes than the tag has bytes cannot fit.
      if (nodes > tag.size) {
        r.fail(CMM_ERR_TAG_SHORT);
        return;
      }
    }
    clut(r, tag, in, out, grid, nodes, precision == 2 ? 2 : 1, built);
  };
  // The elements are built in the order they are to run, and only the CLUT changes the channel
  // count. For lutAtoB that is A, CLUT, M, matrix, B, with `in` channels before the CLUT and `out`
  // after it; lutBtoA takes the same steps backwards.
  if (ab) {
    if (A && !r.code) curveSet(r, tag, A, in, area, built);
    if (C && !r.code) lookup();
    if (M && !r.code) curveSet(r, tag, M, out, area, built);
    if (matrix && !r.code) offsetMatrix(r, matrix, built);
    if (B && !r.code) curveSet(r, tag, B, out, area, built);
  } else {
    if (B && !r.code) curveSet(r, tag, B, in, area, built);
    if (matrix && !r.code) offsetMatrix(r, matrix, built);
    if (M && !r.code) curveSet(r, tag, M, in, area, built);
    if (C && !r.code) lookup();
    if (A && !r.code) curveSet(r, tag, A, out, area, built);
  }
  cmmFree(r.ctx, area);
}

void lutMft(Reader& r, const TagData& tag, uint32_t type, uint32_t in, uint32_t out, int32_t direction,
            int32_t labConnection, Built& built) {
  const bool wide = type == kMft2;
  const uint32_t g = r.u8();
  r.skip(1);
  if (!r.code && g == 1) r.fail(CMM_ERR_TAG_TYPE);
  const uint64_t nodes = g ? power(g, in, tag.size) : 0;
  // Must be the first element, because it changes the incoming values before the tag's own steps
  // see them; the matching ramp for the other direction comes last.
  if (wide && !direction && labConnection && !r.code) legacyRamp(r, in, cmmLabToLegacy16, built);
  int32_t e[9];
  r.read(e, CMM_TYPE_INT32, 9);
  uint32_t n = 256, m = 256;
  if (wide) {
    n = r.u16();
    m = r.u16();
  }
  if (r.code) return;
  const uint64_t bytes = wide ? 2 : 1;
  // Fixed part, input tables, CLUT and output tables. A lut8 with 3 channels each way and 33 grid
  // points needs 48 + 768 + 107811 + 768 = 109395 bytes.
  const uint64_t need = (wide ? 52 : 48) + bytes * (uint64_t(in) * n + nodes * out + uint64_t(out) * m);
  if (nodes > tag.size || need > tag.size) {
    r.fail(CMM_ERR_TAG_SHORT);
    return;
  }
  static const int32_t kIdentity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};
  if (std::memcmp(e, kIdentity, sizeof e) != 0) {
    float coefficients[9];
    for (int i = 0; i < 9; ++i) coefficients[i] = float(e[i] / 65536.0);
    const cmmBuffer table{3, 3, CMM_TYPE_FLOAT32, 0, coefficients};
    cmmMatrixElementCreate(r.ctx, built.next(), 3, 3, &table);
    if (cmmFailed(r.ctx)) {
      r.fail(cmmLastError(r.ctx));
      return;
    }
    built.keep();
  }
  // From here the order of calls is also the order of reading: input tables, CLUT and output
  // tables follow each other in the stream, and each call goes on where the last one stopped.
  if (n > 0) tables(r, in, n, uint32_t(bytes), !wide, built);
  if (r.code) return;
  if (nodes > 0) {
    uint32_t grid[kMostChannels];
    for (uint32_t j = 0; j < in; ++j) grid[j] = g;
    clut(r, tag, in, out, grid, nodes, uint32_t(bytes), built);
  } else if (in != out && wide) {
    const int32_t counts[2] = {int32_t(in), int32_t(out)};
    cmmFunctionElementCreate(r.ctx, built.next(), cmmChannelRepeat, in, out, int32_t(sizeof counts), counts);
    if (cmmFailed(r.ctx)) {
      r.fail(cmmLastError(r.ctx));
      return;
    }
    built.keep();
  }
  if (r.code) return;
  if (m > 0) tables(r, out, m, uint32_t(bytes), !wide, built);
  if (wide && direction && labConnection && !r.code) legacyRamp(r, out, cmmLabFromLegacy16, built);
}

}  // namespace

// The pipeline is touched only by the last statement. Until then the elements gather in `built`
// and failures are kept in r.code, so a tag that cannot be read leaves the pipeline as it was.
void cmmPipelineAddLutTag(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* profile, const uint32_t* entry,
                          int32_t direction, int32_t labConnection) noexcept {
  cmmClearError(ctx);
  cmmProfileIface* iface = cmmProfileOf(profile);
  if (!iface) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  TagData tag(ctx);
  if (!tag.open(profile, entry)) {
    cmmRaise(ctx, tag.code);
    return;
  }
  Reader r{ctx, &tag.stream};
  const uint32_t type = r.u32();
  r.skip(4);
  const uint32_t in = r.u8(), out = r.u8();
  if (r.code) {
    cmmRaise(ctx, r.code);
    return;
  }
  if (type != kMft1 && type != kMft2 && type != kMab && type != kMba) {
    cmmRaise(ctx, CMM_ERR_TAG_TYPE);
    return;
  }
  // The counts must be the profile's: kernels size pixels by the spaces, not by the tag.
  cmmIccHeader header;
  iface->getHeader(ctx, profile, &header);
  const uint32_t device = uint32_t(cmmColorSpaceChannels(ctx, header.colorSpace));
  const uint32_t pcs = uint32_t(cmmColorSpaceChannels(ctx, header.pcs));
  // A nonzero direction goes from device to connection space: a CMYK profile over Lab then needs 4
  // in and 3 out, and 3 in and 4 out the other way.
  const uint32_t wantIn = direction ? device : pcs, wantOut = direction ? pcs : device;
  if (in == 0 || out == 0 || in > kMostChannels || out > kMostChannels || in != wantIn || out != wantOut) {
    cmmRaise(ctx, CMM_ERR_TAG_TYPE);
    return;
  }
  Built built{ctx};
  if (type == kMab || type == kMba)
    lutAB(r, tag, type, in, out, built);
  else
    lutMft(r, tag, type, in, out, direction, labConnection, built);
  if (r.code) {
    cmmRaise(ctx, r.code);
    return;
  }
  built.handOver(pipeline);
}
