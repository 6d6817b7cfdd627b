// The tag list, tone curves, TRC tags, the colorant matrix, media white and black points, the
// perceptual black of older profiles and the gray steps.
#include "color/cmm_tag_elements.h"

#include <cstring>

#include "color/cmm_elements.h"
#include "color/cmm_profile.h"
#include "color/cmm_spaces.h"
#include "color/cmm_tag_read.h"
#include "color/wcs/cmm_media.h"

using cmmtag::Reader;
using cmmtag::TagData;

namespace {

constexpr uint32_t kCurv = cmmSig("curv"), kPara = cmmSig("para");
// Parameter counts of 'para' function types 0 to 4, indexed directly by the type read from the
// tag, so cmmCurveRead has to reject larger types first.
constexpr int32_t kParaCount[5] = {1, 3, 4, 5, 7};
// The reference black of the perceptual intent and the white less it, encoded XYZ.
constexpr float kPerceptualScale[3] = {0.9965184f, 0.996521f, 0.996522f};
// Encoded XYZ is the real value × 127.5. The D50 X of 0.9642 becomes 122.9355; less the black
// 0.4280175 that leaves 122.507484, and 122.507484 / 122.9355 gives the scale 0.9965184. The three
// tables therefore depend on each other and must change together.
constexpr float kPerceptualBlack[3] = {0.4280175f, 0.4435725f, 0.3657975f};
constexpr float kWhiteLessBlack[3] = {122.507484f, 127.05643f, 104.808945f};

// A descriptor's data area big enough for any curve of a tag of `size` bytes.
uint32_t descriptorBytes(uint32_t size) { return (size < 64 ? 64 : size) + 32; }

// Reads the (X, Y, Z) of an 'XYZ ' tag into encoded XYZ.
bool readPoint(cmmHandle* ctx, cmmHandle* profile, const uint32_t* entry, float point[3], uint32_t* code) {
  TagData tag(ctx);
  if (!tag.open(profile, entry)) {
    *code = tag.code;
    return false;
  }
  Reader r{ctx, &tag.stream};
  // Passes over the type signature and the reserved word, which are four bytes each.
  r.skip(8);
  // An XYZ component of 1.0 is stored as 127.5, so the 0 to 255 range covers real values up to
  // 2.0.
  for (int i = 0; i < 3; ++i) point[i] = float(r.s15() * 127.5);
  *code = r.code;
  return !r.code;
}

// Shared by the white and black point steps: the tag's point becomes the parameter block of a
// 3-in, 3-out function element. A failed read raises its code and leaves the pipeline as it was.
void addPointElement(cmmHandle* ctx, cmmHandle* pipeline, const uint32_t* entry, cmmHandle* profile,
                     cmmFunction function) {
  cmmClearError(ctx);
  float point[3];
  uint32_t code = 0;
  if (!readPoint(ctx, profile, entry, point, &code)) {
    cmmRaise(ctx, code);
    return;
  }
  cmmHandle element;
  cmmFunctionElementCreate(ctx, &element, function, 3, 3, int32_t(sizeof point), point);
  if (cmmFailed(ctx)) return;
  cmmtag::append(ctx, pipeline, &element, 1);
}

}  // namespace

// Returns one cmmMalloc block that the caller then owns: word 0 is the tag count, followed by
// three words per tag with the signature first. Two tags take 1 + 3 × 2 = 7 words. A profile
// without tags still gets a list, holding just the zero count; null means an error.
uint32_t* cmmTagList(cmmHandle* ctx, cmmHandle* profile) noexcept {
  cmmClearError(ctx);
  cmmProfileIface* iface = cmmProfileOf(profile);
  if (!iface) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return nullptr;
  }
  uint32_t count = 0;
  iface->getTagCount(ctx, profile, &count);
  auto* list = static_cast<uint32_t*>(cmmMalloc(ctx, (1 + 3 * size_t(count)) * sizeof(uint32_t)));
  if (!list) return nullptr;
  list[0] = count;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t* e = list + 1 + 3 * size_t(i);
    // The last two outputs are stored crosswise: the call's second result goes to word 2 and its
    // third to word 1.
    iface->getTagByIndex(ctx, profile, i, &e[0], &e[2], &e[1]);
  }
  return list;
}

// The result points into the list itself, so it lasts no longer than the list. With duplicate
// signatures the first entry wins; a null list or an absent signature gives null without raising
// an error.
uint32_t* cmmTagListFind(cmmHandle*, uint32_t* list, uint32_t signature) noexcept {
  if (!list) return nullptr;
  for (uint32_t i = 0; i < list[0]; ++i)
    if (list[1 + 3 * size_t(i)] == signature) return list + 1 + 3 * size_t(i);
  return nullptr;
}

// Turns a 'curv' or 'para' element at the stream's position into a one-channel curve, forward when
// direction is nonzero and inverse when it is zero. The descriptor comes in as a scratch area with
// its size in bytes and goes out describing the raw values read into that area.
void cmmCurveRead(int32_t direction, cmmHandle* ctx, cmmHandle* curve, cmmBuffer* descriptor,
                  cmmHandle* stream) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, curve, CMM_OBJ_CURVES);
  Reader r{ctx, stream};
  // 28 bytes hold the seven 32-bit parameters of the longest 'para' type, so that branch needs no
  // capacity check of its own.
  if (!descriptor || !descriptor->data || descriptor->count < 28) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const uint32_t capacity = uint32_t(descriptor->count);
  const uint32_t type = r.u32();
  r.skip(4);
  if (r.code) {
    cmmRaise(ctx, r.code);
    return;
  }
  float params[7];
  if (type == kCurv) {
    const uint32_t count = r.u32();
    // The entries must fit the caller's area (which the tag's size bounds): else they run past the tag.
    if (!r.code && uint64_t(count) * 2 > capacity) r.fail(CMM_ERR_READ);
    r.read(descriptor->data, CMM_TYPE_UINT16, count);
    if (r.code) {
      cmmRaise(ctx, r.code);
      return;
    }
    *descriptor = {1, int32_t(count), CMM_TYPE_UINT16, 16, descriptor->data};
    // The entry count selects the meaning: none is the identity, one is a gamma, and two or more
    // are samples of a table.
    if (count == 0) {
      cmmCurveSetCreate(ctx, curve, 1, 0, CMM_CURVE_LINEAR, nullptr);
    } else if (count == 1) {
      // A u8Fixed8 gamma, held × 255 as every gamma parameter.
      params[0] = float(*static_cast<uint16_t*>(descriptor->data) * 255.0 / 256.0);
      // For example, an entry of 563 is a gamma of 563 / 256 = 2.199 and is held as 560.8.
      const cmmBuffer table{1, 1, CMM_TYPE_FLOAT32, 0, params};
      cmmCurveSetCreate(ctx, curve, 1, 1, direction ? CMM_CURVE_GAMMA : CMM_CURVE_INVERSE_GAMMA, &table);
    } else {
      cmmCurveSetCreate(ctx, curve, 1, int32_t(count), direction ? CMM_CURVE_LINEAR : CMM_CURVE_INVERSE_LINEAR,
                        descriptor);
    }
    return;
  }
  if (type != kPara) {
    cmmRaise(ctx, CMM_ERR_CURVE_TYPE);
    return;
  }
  const uint16_t function = r.u16();
  r.skip(2);
  if (!r.code && function > 4) r.fail(CMM_ERR_CURVE_TYPE);
  // A failed read or an unknown type gives n = 0, which keeps the index inside kParaCount.
  const int32_t n = r.code ? 0 : kParaCount[function];
  r.read(descriptor->data, CMM_TYPE_INT32, uint32_t(n));
  if (r.code) {
    cmmRaise(ctx, r.code);
    return;
  }
  *descriptor = {1, n, CMM_TYPE_INT32, 16, descriptor->data};
  double v[7] = {};
  for (int32_t i = 0; i < n; ++i) v[i] = static_cast<int32_t*>(descriptor->data)[i] / 65536.0;
  // Into the seven-parameter form (g, a, b, c, d, e, f): y = (a x + b)^g + e from the break d on,
  // c x + f below it. Type 1 is 0 below its break, type 2 its constant c.
  int32_t rows = n;
  // These two types leave their break implicit at -b / a, so they are rewritten. Types 0, 3 and 4
  // already store their values in the order of the seven-parameter form and pass through with 1, 5
  // or 7 values.
  if (function == 1 || function == 2) {
    const double g = v[0], a = v[1], b = v[2], c = function == 2 ? v[3] : 0;
    // With a = 2, b = -0.5 and c = 0.1 the break is 0.25: below it the curve is the constant 0.1,
    // and from it on (2x - 0.5)^g + 0.1, which also starts at 0.1. A zero a has no break to
    // compute, so 0 is used instead of dividing.
    const double d = a != 0 ? -b / a : 0;
    const double seven[7] = {g, a, b, 0, d, c, c};
    std::memcpy(v, seven, sizeof seven);
    rows = 7;
  }
  for (int32_t i = 0; i < rows; ++i) params[i] = float(v[i] * 255.0);
  const cmmBuffer table{1, rows, CMM_TYPE_FLOAT32, 0, params};
  cmmCurveSetCreate(ctx, curve, 1, rows, direction ? CMM_CURVE_GAMMA : CMM_CURVE_INVERSE_GAMMA, &table);
}

// Works in two passes: the first finds the largest tag, so that one byte buffer and one descriptor
// area can serve all the curves in the second. Nothing is appended until every curve has been
// built.
void cmmPipelineAddTrc(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* profile, int32_t direction, int32_t count,
                       const uint32_t* const* entries) noexcept {
  cmmClearError(ctx);
  cmmProfileIface* iface = cmmProfileOf(profile);
  // The upper limit is the size of the curves array below.
  if (!iface || !entries || count < 1 || count > 16) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  uint32_t largest = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!entries[i]) {
      cmmRaise(ctx, CMM_ERR_ARGUMENT);
      return;
    }
    uint32_t n = 0;
    // A null buffer asks for the size alone.
    iface->getTag(ctx, profile, entries[i][0], &n, nullptr);
    if (n > largest) largest = n;
  }
  uint8_t* bytes = static_cast<uint8_t*>(cmmMalloc(ctx, largest ? largest : 1));
  void* area = bytes ? cmmMalloc(ctx, descriptorBytes(largest)) : nullptr;
  cmmHandle curves[16];
  int32_t built = 0;
  uint32_t code = bytes && area ? 0 : CMM_ERR_NOMEM;
  for (; !code && built < count; ++built) {
    // Reset for every tag, because getTag takes the buffer's capacity here and replaces it with
    // the tag's size.
    uint32_t n = largest;
    iface->getTag(ctx, profile, entries[built][0], &n, bytes);
    cmmHandle stream;
    cmmStreamOpenMemory(ctx, &stream, n, bytes, 0, 0);
    if (cmmFailed(ctx)) {
      code = cmmLastError(ctx);
      break;
    }
    // Rebuilt on each turn, since cmmCurveRead overwrites the descriptor with the type and count
    // of what it read.
    cmmBuffer descriptor{1, int32_t(descriptorBytes(largest)), CMM_TYPE_UINT8, 8, area};
    cmmCurveRead(direction, ctx, &curves[built], &descriptor, &stream);
    if (cmmFailed(ctx)) code = cmmLastError(ctx);
    cmmHandleRelease(ctx, &stream);
    // Leaving here skips the increment, so built counts just the finished curves and the discard
    // below does not include the failed one.
    if (code) break;
  }
  cmmFree(ctx, area);
  cmmFree(ctx, bytes);
  if (code) {
    cmmtag::discard(ctx, curves, built, code);
    return;
  }
  if (count == 1) {
    cmmtag::append(ctx, pipeline, curves, 1);
    return;
  }
  // Several curves are first combined under one handle, so the pipeline gains a single element
  // whatever the count.
  cmmHandle parallel;
  cmmPipelineCreate(ctx, &parallel, 1, 0, count, curves);
  if (cmmFailed(ctx)) {
    cmmtag::discard(ctx, curves, count, cmmLastError(ctx));
    return;
  }
  cmmtag::append(ctx, pipeline, &parallel, 1);
}

// The three entries supply the matrix columns, one colorant each, and the rows are X, Y and Z. A
// nonzero direction appends the matrix from device to PCS, zero its inverse.
void cmmPipelineAddColorantMatrix(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* profile, int32_t direction,
                                  const uint32_t* const* entries) noexcept {
  cmmClearError(ctx);
  if (!entries) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  double m[3][3];
  for (int col = 0; col < 3; ++col) {
    TagData tag(ctx);
    if (!tag.open(profile, entries[col])) {
      cmmRaise(ctx, tag.code);
      return;
    }
    Reader r{ctx, &tag.stream};
    r.skip(8);
    for (int row = 0; row < 3; ++row) m[row][col] = r.s15();
    if (r.code) {
      cmmRaise(ctx, r.code);
      return;
    }
  }
  // Each row sums to half the D50 component, so that RGB 255 lands exactly on the encoded D50 white.
  static const double kHalfWhite[3] = {0.4821, 0.5, 0.41245};
  float coefficients[9];
  for (int row = 0; row < 3; ++row) {
    // With an X row of 0.4361, 0.3851 and 0.1431 the sum is 0.9643, and the first coefficient
    // becomes 0.4361 × 0.4821 / 0.9643 = 0.2180. The scaled row sums to 0.4821, and 255 × 0.4821 =
    // 122.9355 is the encoded white X. A zero sum cannot be scaled this way and is refused.
    const double sum = m[row][0] + m[row][1] + m[row][2];
    if (sum == 0) {
      cmmRaise(ctx, CMM_ERR_SINGULAR);
      return;
    }
    for (int col = 0; col < 3; ++col) coefficients[row * 3 + col] = float(m[row][col] * kHalfWhite[row] / sum);
  }
  const cmmBuffer table{3, 3, CMM_TYPE_FLOAT32, 0, coefficients};
  cmmHandle matrix;
  cmmMatrixElementCreate(ctx, &matrix, 3, 3, &table);
  if (cmmFailed(ctx)) return;
  if (!direction) {
    cmmMatrixElementInvert(ctx, &matrix);
    if (cmmFailed(ctx)) {
      cmmtag::discard(ctx, &matrix, 1, cmmLastError(ctx));
      return;
    }
  }
  cmmtag::append(ctx, pipeline, &matrix, 1);
}

void cmmPipelineAddMediaWhite(cmmHandle* ctx, cmmHandle* pipeline, int32_t side, const uint32_t* entry,
                              cmmHandle* profile) noexcept {
  addPointElement(ctx, pipeline, entry, profile, side ? cmmFunction(cmmWhitePointScale) : cmmMediaWhiteScale);
}

void cmmPipelineAddBlackPoint(cmmHandle* ctx, cmmHandle* pipeline, int32_t side, const uint32_t* entry,
                              cmmHandle* profile) noexcept {
  addPointElement(ctx, pipeline, entry, profile,
                  side ? cmmFunction(cmmBlackPointUnscale) : cmmFunction(cmmBlackPointScale));
}

// The element takes one channel and yields as many as the current space has. The space signature
// travels as its parameter block, from which cmmGrayToPcsEval picks the encoding. A null state is
// ignored without an error.
void cmmPipelineAddGrayToPcs(cmmHandle* ctx, cmmLinkState* state) noexcept {
  cmmClearError(ctx);
  if (!state) return;
  const uint32_t space = state->currentSpace;
  cmmHandle element;
  cmmFunctionElementCreate(ctx, &element, cmmGrayToPcsEval, 1, uint32_t(cmmColorSpaceChannels(ctx, space)),
                           int32_t(sizeof space), &space);
  if (cmmFailed(ctx)) return;
  cmmtag::append(ctx, &state->pipeline, &element, 1);
}

// Mirror of cmmPipelineAddGrayToPcs, except that the space comes from the argument and not from
// the state.
void cmmPipelineAddPcsToGray(cmmHandle* ctx, uint32_t space, cmmLinkState* state) noexcept {
  cmmClearError(ctx);
  if (!state) return;
  cmmHandle element;
  cmmFunctionElementCreate(ctx, &element, cmmPcsToGrayEval, uint32_t(cmmColorSpaceChannels(ctx, space)), 1,
                           int32_t(sizeof space), &space);
  if (cmmFailed(ctx)) return;
  cmmtag::append(ctx, &state->pipeline, &element, 1);
}

// The older 16-bit Lab encoding puts L* = 100 at 0xFF00 (65280) instead of 0xFFFF, so 255 becomes
// about 254.008.
void cmmLabToLegacy16(cmmHandle*, const float* in, float* out, void*) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = float(in[i] * (65280.0 / 65535.0));
}

// Exact reciprocal of cmmLabToLegacy16. Nothing is clamped, so an input of 255 comes out near
// 255.996.
void cmmLabFromLegacy16(cmmHandle*, const float* in, float* out, void*) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = float(in[i] * (65535.0 / 65280.0));
}

// Fills the outputs by cycling through the inputs: 1 to 3 copies the channel three times, 3 to 4
// gives channels 0, 1, 2, 0, and fewer outputs than inputs drop the rest. The parameters are the
// input and output counts; without them, or with counts out of range, the output stays untouched.
void cmmChannelRepeat(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const auto* counts = static_cast<const int32_t*>(params);
  const int32_t i = counts ? counts[0] : 0, o = counts ? counts[1] : 0;
  if (i < 1 || i > 16 || o < 0 || o > 16) return;
  float source[16];
  // Copied first, so that writing out cannot change inputs still to be read when both are the same
  // buffer.
  std::memcpy(source, in, sizeof(float) * size_t(i));
  for (int32_t k = 0; k < o; ++k) out[k] = source[k % i];
}

// Compresses the range so that zero lands on the reference black while white stays put: for X,
// 122.9355 × 0.9965184 + 0.4280175 is 122.9355 again.
void cmmPerceptualBlackAdd(cmmHandle*, const float* in, float* out, void*) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = in[i] * kPerceptualScale[i] + kPerceptualBlack[i];
}

// Undoes cmmPerceptualBlackAdd: the reference black returns to 0 and white to itself. Values
// darker than the black come out negative.
void cmmPerceptualBlackRemove(cmmHandle*, const float* in, float* out, void*) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = (in[i] - kPerceptualBlack[i]) * kCmmPcsWhite[i] / kWhiteLessBlack[i];
}

void cmmGrayToPcsEval(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const uint32_t space = params ? *static_cast<const uint32_t*>(params) : 0;
  const float g = in[0];
  if (space == CMM_SPACE_XYZ) {
    // Gray 255 gives the full PCS white and lower values scale it evenly, which keeps the white's
    // chromaticity.
    for (int i = 0; i < 3; ++i) out[i] = g * kCmmPcsWhite[i] / 255.0f;
  } else if (cmmColorSpaceChannels(nullptr, space) < 3) {
    out[0] = g;  // no room for the neutral opponents
  } else {
    out[0] = g;
    // 128 is the neutral value of the two opponent channels in the 0 to 255 encoding.
    out[1] = 128;
    out[2] = 128;
  }
}

void cmmPcsToGrayEval(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const uint32_t space = params ? *static_cast<const uint32_t*>(params) : 0;
  // In XYZ the gray is Y, whose white of 127.5 is stretched to 255, so 63.75 becomes 127.5. Other
  // spaces use their first channel unchanged.
  out[0] = space == CMM_SPACE_XYZ ? in[1] * 255.0f / 127.5f : in[0];
}
