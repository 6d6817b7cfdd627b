// Channel counts of colour-space signatures and the conversion chains between the convertible spaces:
// the source decoded into XYZ, XYZ encoded into the destination, except for the direct shortcuts.
#include "color/cmm_spaces.h"

#include "color/cmm_elements.h"
#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_formulas.h"

namespace {

// Answers channel counts from a table and converts between colour spaces by joining two
// half-routes that meet in XYZ. cmmSpaceChain looks up both spaces, prefers a direct shortcut, and
// otherwise writes the source's decode steps followed by the destination's encode steps into an
// array of four. cmmPipelineAddSpaceConversion wraps those steps in function elements and hands
// them to the pipeline in one call, so it must release them itself if that call or an earlier
// creation fails.
struct ChannelRow {
  uint32_t signature;
  int32_t channels;
};

constexpr ChannelRow kChannels[] = {
    {cmmSig("GRAY"), 1},  {cmmSig("1CLR"), 1},  {cmmSig("2CLR"), 2},  {cmmSig("CMYK"), 4},  {cmmSig("4CLR"), 4},
    {cmmSig("5CLR"), 5},  {cmmSig("MCH6"), 6},  {cmmSig("6CLR"), 6},  {cmmSig("7CLR"), 7},  {cmmSig("8CLR"), 8},
    {cmmSig("9CLR"), 9},  {cmmSig("ACLR"), 10}, {cmmSig("BCLR"), 11}, {cmmSig("CCLR"), 12}, {cmmSig("DCLR"), 13},
    {cmmSig("ECLR"), 14}, {cmmSig("FCLR"), 15}, {cmmSig("SPTR"), 36},
};

using Step = cmmChainStep;

// Decoding into XYZ and encoding from it; nulls end a list.
struct Route {
  uint32_t space;
  Step decode[2];
  Step encode[2];
};

// The polar spaces share one pair of steps: cmmLchToLab also serves Lchu and Jch, because only the
// step next to XYZ depends on the space. XYZ has empty lists and so adds nothing to a chain.
const Route kRoutes[] = {
    {CMM_SPACE_XYZ, {}, {}},
    {CMM_SPACE_LAB, {cmmLabToXyz}, {cmmXyzToLab}},
    {CMM_SPACE_LUV, {cmmLuvToXyz}, {cmmXyzToLuv}},
    {CMM_SPACE_YXY, {cmmYxyToXyz}, {cmmXyzToYxy}},
    {CMM_SPACE_JAB, {cmmCam02Inverse}, {cmmCam02Forward}},
    {CMM_SPACE_SCRGB, {cmmScrgbToXyz}, {cmmXyzToScrgb}},
    {CMM_SPACE_SPECTRAL, {cmmSpectrumToXyz}, {cmmXyzToSpectrum}},
    {CMM_SPACE_SRGB, {cmmSrgbToXyz}, {cmmXyzToSrgb}},
    {CMM_SPACE_YCBCR, {cmmYcbcrToSrgb, cmmSrgbToXyz}, {cmmXyzToSrgb, cmmSrgbToYcbcr}},
    {CMM_SPACE_LCH, {cmmLchToLab, cmmLabToXyz}, {cmmXyzToLab, cmmLabToLch}},
    {CMM_SPACE_LCHU, {cmmLchToLab, cmmLuvToXyz}, {cmmXyzToLuv, cmmLabToLch}},
    {CMM_SPACE_JCH, {cmmLchToLab, cmmCam02Inverse}, {cmmCam02Forward, cmmLabToLch}},
};

struct Shortcut {
  uint32_t from, to;
  Step steps[2];
};

const Shortcut kShortcuts[] = {
    {CMM_SPACE_LAB, CMM_SPACE_LCH, {cmmLabToLch}},    {CMM_SPACE_LCH, CMM_SPACE_LAB, {cmmLchToLab}},
    {CMM_SPACE_LUV, CMM_SPACE_LCHU, {cmmLabToLch}},   {CMM_SPACE_LCHU, CMM_SPACE_LUV, {cmmLchToLab}},
    {CMM_SPACE_JAB, CMM_SPACE_JCH, {cmmLabToLch}},    {CMM_SPACE_JCH, CMM_SPACE_JAB, {cmmLchToLab}},
    {CMM_SPACE_SRGB, CMM_SPACE_SCRGB, {cmmSrgbToScrgb}}, {CMM_SPACE_SCRGB, CMM_SPACE_SRGB, {cmmScrgbToSrgb}},
    {CMM_SPACE_SRGB, CMM_SPACE_YCBCR, {cmmSrgbToYcbcr}}, {CMM_SPACE_YCBCR, CMM_SPACE_SRGB, {cmmYcbcrToSrgb}},
    {CMM_SPACE_YCBCR, CMM_SPACE_SCRGB, {cmmYcbcrToSrgb, cmmSrgbToScrgb}},
};

const Route* routeOf(uint32_t space) {
  for (const Route& r : kRoutes)
    if (r.space == space) return &r;
  return nullptr;
}

// Appends until the first null or `most` entries and returns the new count. The bound is needed
// because a full two-step list has no null after it.
int32_t put(Step* steps, int32_t n, const Step* list, int32_t most) {
  for (int32_t i = 0; i < most && list[i]; ++i) steps[n++] = list[i];
  return n;
}

}  // namespace

int32_t cmmColorSpaceChannels(cmmHandle*, uint32_t signature) noexcept {
  for (const ChannelRow& r : kChannels)
    if (r.signature == signature) return r.channels;
  // Unlisted signatures count as three channels, which covers RGB and Lab but also unknown codes,
  // so the result cannot tell a caller that a signature is unknown.
  return 3;
}

int32_t cmmColorSpaceIsConvertible(cmmHandle*, uint32_t signature) noexcept { return routeOf(signature) ? 1 : 0; }

int32_t cmmSpaceChain(uint32_t from, uint32_t to, cmmChainStep steps[4]) noexcept {
  const Route* source = routeOf(from);
  const Route* destination = routeOf(to);
  if (!source || !destination) return -1;
  // Tested after the lookups, so two equal but unconvertible spaces still answer -1 rather than 0.
  if (from == to) return 0;
  for (const Shortcut& s : kShortcuts)
    if (s.from == from && s.to == to) return put(steps, 0, s.steps, 2);
  int32_t n = 0;
  if (from == CMM_SPACE_YCBCR) {
    // YCbCr is a view of sRGB: back to sRGB, then sRGB's own chain.
    steps[n++] = cmmYcbcrToSrgb;
    // The YCbCr route's own decode list begins with cmmYcbcrToSrgb, so keeping it would apply that
    // step twice.
    source = routeOf(CMM_SPACE_SRGB);
    for (const Shortcut& s : kShortcuts)
      if (s.from == CMM_SPACE_SRGB && s.to == to) return put(steps, n, s.steps, 2);
  }
  // Two decode and two encode steps fill the array exactly: Lch to Lchu gives cmmLchToLab,
  // cmmLabToXyz, cmmXyzToLuv, cmmLabToLch.
  n = put(steps, n, source->decode, 2);
  return put(steps, n, destination->encode, 2);
}

void cmmPipelineAddSpaceConversion(cmmHandle* ctx, cmmHandle* pipeline, int32_t append, uint32_t from,
                                   uint32_t to) noexcept {
  cmmClearError(ctx);
  cmmChainStep steps[4];
  const int32_t n = cmmSpaceChain(from, to, steps);
  if (n < 0) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  if (n == 0 || !pipeline) return;
  cmmHandle elements[4];
  int32_t built = 0;
  for (; built < n; ++built) {
    // Only the spectral steps change the width: 36 samples on their spectral side.
    const uint32_t inputs = steps[built] == cmmSpectrumToXyz ? 36 : 3;
    const uint32_t outputs = steps[built] == cmmXyzToSpectrum ? 36 : 3;
    cmmFunctionElementCreate(ctx, &elements[built], steps[built], inputs, outputs, 0, nullptr);
    if (cmmFailed(ctx)) break;
  }
  // A smaller `built` means a creation failed; the loop below then releases only the elements
  // before the failed one.
  if (built == n) {
    if (pipeline->payload)
      cmmPipelineInsert(ctx, pipeline, append ? -1 : 0, 0, n, elements);
    else
      cmmPipelineCreate(ctx, pipeline, 0, 0, n, elements);
    if (!cmmFailed(ctx)) return;
  }
  // Nothing was taken over: release what was built, keeping the failure.
  const uint32_t code = cmmLastError(ctx);
  for (int32_t i = 0; i < built; ++i) cmmHandleRelease(ctx, &elements[i]);
  cmmRaise(ctx, code);
}
