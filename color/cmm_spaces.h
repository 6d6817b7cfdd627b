// Colour-space signatures: their channel counts, the twelve spaces the engine converts between without
// a profile, and the chains of function elements that convert one of them into another.
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"

// An ICC four-character code, first character most significant.
constexpr uint32_t cmmSig(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

inline constexpr uint32_t CMM_SPACE_XYZ = cmmSig("XYZ "), CMM_SPACE_LAB = cmmSig("Lab "),
                          CMM_SPACE_LUV = cmmSig("Luv "), CMM_SPACE_YXY = cmmSig("Yxy "),
                          CMM_SPACE_YCBCR = cmmSig("YCbr"), CMM_SPACE_LCH = cmmSig("Lch "),
                          CMM_SPACE_LCHU = cmmSig("Lchu"), CMM_SPACE_JAB = cmmSig("Jab "),
                          CMM_SPACE_JCH = cmmSig("Jch "), CMM_SPACE_SRGB = cmmSig("sRGB"),
                          CMM_SPACE_SCRGB = cmmSig("RGBd"), CMM_SPACE_SPECTRAL = cmmSig("SPTR"),
                          CMM_SPACE_RGB = cmmSig("RGB "), CMM_SPACE_GRAY = cmmSig("GRAY"),
                          CMM_SPACE_CMYK = cmmSig("CMYK");

// The twelve convertible spaces, in one list that code and tests loop over.
inline constexpr uint32_t kCmmConvertibleSpaces[12] = {
    CMM_SPACE_XYZ, CMM_SPACE_LAB, CMM_SPACE_LUV,  CMM_SPACE_YXY, CMM_SPACE_YCBCR, CMM_SPACE_LCH,
    CMM_SPACE_LCHU, CMM_SPACE_JAB, CMM_SPACE_JCH, CMM_SPACE_SRGB, CMM_SPACE_SCRGB, CMM_SPACE_SPECTRAL};

int32_t cmmColorSpaceChannels(cmmHandle* ctx, uint32_t signature) noexcept;
int32_t cmmColorSpaceIsConvertible(cmmHandle* ctx, uint32_t signature) noexcept;

// Appends (append non-zero) or prepends the chain from `from` to `to` to the pipeline in `pipeline`, or
// creates a pipeline of the chain there when the handle is empty. Equal spaces add nothing; a space
// outside the twelve is CMM_ERR_ARGUMENT.
void cmmPipelineAddSpaceConversion(cmmHandle* ctx, cmmHandle* pipeline, int32_t append, uint32_t from,
                                   uint32_t to) noexcept;

// The evaluators of a chain, in order (at most four); answers the count, 0 for equal spaces and -1 when
// a space is not convertible. The builder and the tests of the chain table share it.
using cmmChainStep = void (*)(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
int32_t cmmSpaceChain(uint32_t from, uint32_t to, cmmChainStep steps[4]) noexcept;
