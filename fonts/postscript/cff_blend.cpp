// CFF multiple master fonts: the MultipleMaster operator of the Top DICT, which runs the font's NDV and
// CDV procedures (Type 2 code kept as strings) to turn the requested design vector into the weights of
// the masters that the blend operator uses.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "fonts/engine/pools.h"
#include "fonts/postscript/ps_font.h"

namespace {

constexpr int32_t kProcBudget = 10000;
constexpr int kMastersMax = 16;
constexpr int kAxesMax = 4;

// The normalized design vector lies in the interpreter's fraction form of 0 to 1.
bool normalizedInRange(const pelmPsFont* ps) {
  for (int i = 0; i < ps->mmAxes; ++i)
    if (ps->mmNormalized[i] < 0 || ps->mmNormalized[i] > 0x20000) return false;
  return true;
}

bool weightsInRange(const pelmPsFont* ps) {
  int64_t sum = 0;
  for (int m = 0; m < ps->mmMasters; ++m) {
    if (ps->mmWeights[m] < 0 || ps->mmWeights[m] > 0x10000) return false;
    sum += ps->mmWeights[m];
  }
  return sum >= 0xFFFF && sum <= 0x10001;
}

struct Transient {
  pelmContext* ctx;
  int32_t* values;
  ~Transient() {
    if (values) pelmWorkFree(ctx, values);
  }
};

}  // namespace

uint16_t pelmCffRunStringProc(uint32_t sid, pelmContext* ctx, pelmFont* font, pelmPsFont* ps, pelmType2Frame* frame) {
  if (sid < 391) return pelmCffErrStringProc;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (pelmCffIndexGet(ps, ps->stringIndex, sid - 390, &bytes, &length)) return pelmCffErrRead;
  auto* copy = static_cast<uint8_t*>(pelmWorkAlloc(ctx, static_cast<int32_t>(std::min<uint32_t>(length, 0x7FFFFFF0))));
  if (!copy) return pelmCffErrDictMemory;
  std::memcpy(copy, bytes, length);
  int32_t budget = kProcBudget;
  frame->depth = 0;
  const uint16_t rc = pelmType2Run(ctx, font, ps, copy, length, frame, 0, &budget);
  pelmWorkFree(ctx, copy);
  return rc;
}

uint16_t pelmCffMultipleMaster(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, const int32_t* operands, int count) {
  const int axes = count - 4;
  // The registries hold 16 weights and 4 axes: a font beyond them cannot be blended.
  if (axes < 1 || axes > kAxesMax || operands[0] < 1 || operands[0] > kMastersMax) return pelmCffErrStore;
  const int32_t length = operands[count - 3];
  const int32_t ndv = operands[count - 2], cdv = operands[count - 1];
  if (length < 0 || length > 0xFFFF) return pelmCffErrTransientMemory;
  Transient transient{ctx, static_cast<int32_t*>(pelmWorkAlloc(ctx, 4 * std::max<int32_t>(length, 1)))};
  if (!transient.values) return pelmCffErrTransientMemory;
  ps->mmMasters = static_cast<int16_t>(operands[0]);
  ps->mmAxes = static_cast<int16_t>(axes);

  const int16_t* requested = ctx->fontContext.designVector;
  bool defaults = requested[0] == -1;
  for (;;) {
    std::fill(std::begin(ps->mmWeights), std::end(ps->mmWeights), 0);
    std::fill(std::begin(ps->mmNormalized), std::end(ps->mmNormalized), 0);
    std::fill(std::begin(ps->mmUser), std::end(ps->mmUser), 0);
    for (int i = 0; i < axes; ++i) ps->mmUser[i] = defaults ? operands[1 + i] : requested[i];
    int32_t stack[pelmType2StackMax];
    pelmType2Frame frame{0, 0, 1, stack, 0, transient.values, length};
    if (const uint16_t rc = pelmCffRunStringProc(static_cast<uint32_t>(std::max(ndv, 0)), ctx, font, ps, &frame)) return rc;
    bool accepted = normalizedInRange(ps);
    if (accepted) {
      if (const uint16_t rc = pelmCffRunStringProc(static_cast<uint32_t>(std::max(cdv, 0)), ctx, font, ps, &frame)) return rc;
      accepted = weightsInRange(ps);
    }
    if (accepted) break;
    // A refused request falls back to the font's own design once; a refused default ends the set-up.
    if (defaults) return pelmCffErrDefaultVector;
    defaults = true;
  }
  std::memcpy(ps->mmDesignSet, requested, sizeof ps->mmDesignSet);
  return 0;
}
