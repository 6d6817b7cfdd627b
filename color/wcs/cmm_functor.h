// Functor networks: the dataflow language of the gamut-mapping configuration. A "Procedure" element's
// lists of functors become one engine element of 3 inputs and 3 outputs that maps a colour in the
// engine's 0..255 encoding of L*a*b* or Jab to a colour in the same encoding. Inside the network every
// value is a plain number (lightness 0..100, opponent coordinates around 0, hue in degrees, XYZ with
// white near 1); only the root decodes and encodes. Truth values: 0 is true, 1 is false.
//
// A network keeps working vectors and cached constants in its own blocks: one thread evaluates it at a
// time (whoever evaluates from several threads keeps a clone per thread).
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_runtime.h"

inline constexpr uint32_t CMM_OBJ_FUNCTOR = 0x20a000;

// Bounds on what markup may ask for: counts from "XDim", "YDim", "Size" and "Order", the values a
// functor's items hand it, the working vectors of the whole network, and the depth and work of one
// evaluation (a chain of Calls could otherwise
// recurse past the stack or cost exponential time). Beyond them the build fails with CMM_ERR_ARGUMENT.
inline constexpr int32_t kCmmFunctorMaxCount = 4096, kCmmFunctorMaxOrder = 15, kCmmFunctorMaxCurvePoints = 65536,
                         kCmmFunctorMaxStore = 1 << 20, kCmmFunctorMaxDepth = 1024;
inline constexpr int64_t kCmmFunctorMaxWork = int64_t(1) << 20, kCmmFunctorMaxFloats = int64_t(1) << 22;

// One row of the kinds table.
struct cmmFunctorKind {
  const char* name;  // matched byte for byte against "FunctorID"
  uint32_t id;
  uint32_t inputs;   // CMM_FUNCTOR_ANY: "XDim"
  uint32_t outputs;  // CMM_FUNCTOR_ANY: "YDim"
  cmmEvaluateFn evaluate;  // the kinds that build a custom element
};
inline constexpr uint32_t CMM_FUNCTOR_ANY = 0xffff;
inline constexpr int kCmmFunctorKindCount = 37;
extern const cmmFunctorKind kCmmFunctorKinds[kCmmFunctorKindCount];
const cmmFunctorKind* cmmFunctorKindFind(const char* name, int32_t length) noexcept;  // null: no such kind

// Builds a network from a "Procedure" element into an empty handle. On failure the error stays raised
// (CMM_ERR_NOT_FOUND for a Call without an earlier target, CMM_ERR_ARGUMENT for hostile counts) and the
// handle holds what was built, for the caller to release. Evaluate it with cmmElementEvaluate (3 in,
// 3 out); clone it with cmmHandleClone.
void cmmFunctorNetworkBuild(cmmHandle* ctx, cmmHandle* network, cmmHandle* source) noexcept;
// The Value functor named `name` among the entry list's children, or null. Its store (the values the
// next evaluation uses) is written through cmmFunctorStore.
struct cmmFunctor;
cmmFunctor* cmmFunctorFindValue(cmmHandle* ctx, cmmHandle* network, const char* name) noexcept;
float* cmmFunctorStore(cmmFunctor* functor, int32_t* count) noexcept;
// The network's copy of its markup (a node tree), or null.
cmmHandle* cmmFunctorNetworkMarkup(cmmHandle* network) noexcept;
// The network's input and output counts as preparation left them: the entry list's, or the functor's
// at `path` (child positions among the items, from the entry list down). False without such a node.
bool cmmFunctorCounts(cmmHandle* network, const int32_t* path, int32_t depth, uint32_t* inputs,
                      uint32_t* outputs) noexcept;

// Evaluates the node at `path` (as for cmmFunctorCounts) on plain numbers, without the root's decoding
// and encoding; `y` has room for m values.
void cmmFunctorEvalAt(cmmHandle* ctx, cmmHandle* network, const int32_t* path, int32_t depth, uint32_t n,
                      const float* x, uint32_t m, float* y) noexcept;

// Evaluators of the custom-element kinds. They read only the n inputs they are given (a missing one
// counts as 0) and write at most m outputs.
void cmmFnSelect(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnMultiply(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnAdd(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnDivide(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnDifference(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnMax(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnMin(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnGamma(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnClip(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnContrast(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnColorShift(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnPureColor(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnLess(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnMore(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnLessOrEqual(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnMoreOrEqual(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnOr(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFnAnd(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;
void cmmFunctorEvalWatch(cmmHandle*, cmmHandle*, void*, uint32_t n, const float* x, uint32_t m, float* y) noexcept;

// Encode and decode steps between plain numbers and the engine's 0..255 encodings (function elements).
void cmmEncodeLab(cmmHandle*, const float* in, float* out, void*) noexcept;
void cmmDecodeLab(cmmHandle*, const float* in, float* out, void*) noexcept;
void cmmEncodeLch(cmmHandle*, const float* in, float* out, void*) noexcept;
void cmmDecodeLch(cmmHandle*, const float* in, float* out, void*) noexcept;
void cmmEncodeXyz(cmmHandle*, const float* in, float* out, void*) noexcept;
void cmmDecodeXyz(cmmHandle*, const float* in, float* out, void*) noexcept;

// Builds the element of the kind named `name` into `element` (which must be empty); *inputs and
// *outputs receive the counts the kind fixes. `items` are the output counts of the functor's items (the
// last sets a Watch's width). Returns false and builds nothing for a name without a row. A Value builds
// no element: its store is filled from "Parameter" into *store (grown to "YDim" values).
struct cmmFunctorBuilt {
  const cmmFunctorKind* kind;
  uint32_t inputs, outputs;
  int32_t curveChannels, curveSize;  // a Curve's XDim and Size
  int32_t valueCount;                // a Value's YDim
};
bool cmmFunctorElementBuild(cmmHandle* ctx, const char* name, int32_t length, cmmHandle* markup, cmmHandle* element,
                            int32_t lastItemOutputs, cmmFunctorBuilt* built) noexcept;
// Fills a Value's store from its "Parameter" text: up to `count` numbers after the first ':'.
void cmmFunctorParseParameter(const char* text, int32_t length, float* store, int32_t count) noexcept;
// Decimal integer as the markup reads it (leading whitespace, a sign, digits), 0 without digits; values
// past the 32-bit range saturate.
int32_t cmmFunctorDecimal(const char* text, int32_t length) noexcept;
