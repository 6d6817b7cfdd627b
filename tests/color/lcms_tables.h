// Optimised LUTs filled from LittleCMS: a function element evaluates a LittleCMS float transform at each
// grid node (on the engine's 0..255 scale per channel), and the optimised LUT is sampled from it. Test and
// benchmark code only: the engine never calls LittleCMS.
#pragma once

#include <lcms2.h>

#include <cstdio>
#include <string>

#include "color/cmm_elements.h"
#include "color/cmm_optlut.h"

namespace ctest {

// How a space's channels map between the engine's 0..255 and LittleCMS's float encoding.
enum class LcmsScale { Unit, Percent, Lab };

struct LcmsSpace {
  const char* profile;  // a file, or "lab" for LittleCMS's built-in Lab (D50) profile
  uint32_t channels;
  LcmsScale scale;
  cmsUInt32Number flt, u8, u16;
};

inline const LcmsSpace kLcmsSrgb{"/usr/share/color/icc/colord/sRGB.icc", 3, LcmsScale::Unit, TYPE_RGB_FLT, TYPE_RGB_8,
                                 TYPE_RGB_16};
inline const LcmsSpace kLcmsAdobeRgb{"/usr/share/color/icc/colord/AdobeRGB1998.icc", 3, LcmsScale::Unit, TYPE_RGB_FLT,
                                     TYPE_RGB_8, TYPE_RGB_16};
inline const LcmsSpace kLcmsCmyk{"/usr/share/color/icc/ghostscript/default_cmyk.icc", 4, LcmsScale::Percent,
                                 TYPE_CMYK_FLT, TYPE_CMYK_8, TYPE_CMYK_16};
inline const LcmsSpace kLcmsPsCmyk{"/usr/share/color/icc/ghostscript/ps_cmyk.icc", 4, LcmsScale::Percent,
                                   TYPE_CMYK_FLT, TYPE_CMYK_8, TYPE_CMYK_16};
inline const LcmsSpace kLcmsGray{"/usr/share/color/icc/ghostscript/default_gray.icc", 1, LcmsScale::Unit,
                                 TYPE_GRAY_FLT, TYPE_GRAY_8, TYPE_GRAY_16};
inline const LcmsSpace kLcmsLab{"lab", 3, LcmsScale::Lab, TYPE_Lab_FLT, TYPE_Lab_8, TYPE_Lab_16};

inline cmsHPROFILE lcmsOpen(const LcmsSpace& s) {
  if (std::string(s.profile) == "lab") return cmsCreateLab4Profile(nullptr);
  return cmsOpenProfileFromFile(s.profile, "r");
}

inline float lcmsFromEngine(LcmsScale scale, uint32_t channel, float v) {
  switch (scale) {
    case LcmsScale::Unit: return v / 255.0f;
    case LcmsScale::Percent: return v * 100.0f / 255.0f;
    default: return channel == 0 ? v * 100.0f / 255.0f : v - 128.0f;
  }
}
inline float lcmsToEngine(LcmsScale scale, uint32_t channel, float v) {
  switch (scale) {
    case LcmsScale::Unit: return v * 255.0f;
    case LcmsScale::Percent: return v * 255.0f / 100.0f;
    default: return channel == 0 ? v * 255.0f / 100.0f : v + 128.0f;
  }
}

// A LittleCMS transform between two spaces, in one of its sample formats.
struct LcmsTransform {
  cmsHTRANSFORM handle = nullptr;
  LcmsTransform(const LcmsSpace& in, cmsUInt32Number inFormat, const LcmsSpace& out, cmsUInt32Number outFormat,
                cmsUInt32Number flags) {
    cmsHPROFILE a = lcmsOpen(in), b = lcmsOpen(out);
    if (a && b) handle = cmsCreateTransform(a, inFormat, b, outFormat, INTENT_PERCEPTUAL, flags);
    if (a) cmsCloseProfile(a);
    if (b) cmsCloseProfile(b);
  }
  ~LcmsTransform() {
    if (handle) cmsDeleteTransform(handle);
  }
  LcmsTransform(const LcmsTransform&) = delete;
  LcmsTransform& operator=(const LcmsTransform&) = delete;
};

struct LcmsSamplerParams {
  cmsHTRANSFORM transform;
  LcmsScale inScale, outScale;
  uint32_t inputs, outputs;
};

inline void lcmsSample(cmmHandle*, const float* in, float* out, void* params) {
  const auto* p = static_cast<const LcmsSamplerParams*>(params);
  float a[16], b[16];
  for (uint32_t i = 0; i < p->inputs; ++i) a[i] = lcmsFromEngine(p->inScale, i, in[i]);
  cmsDoTransform(p->transform, a, b, 1);
  for (uint32_t o = 0; o < p->outputs; ++o) out[o] = lcmsToEngine(p->outScale, o, b[o]);
}

// Fills a new optimised LUT (in `lut`) from LittleCMS's float transform between the two spaces; false
// when a profile or the transform is missing or the engine failed.
inline bool lcmsFillLut(cmmHandle* ctx, cmmHandle* lut, const LcmsSpace& in, const LcmsSpace& out, uint32_t quality) {
  LcmsTransform floats(in, in.flt, out, out.flt, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  if (!floats.handle) return false;
  cmmOptimizedLutCreate(ctx, lut, in.channels, out.channels, quality);
  if (cmmErrorPending(ctx)) return false;
  const LcmsSamplerParams params{floats.handle, in.scale, out.scale, in.channels, out.channels};
  cmmHandle sampler;
  cmmFunctionElementCreate(ctx, &sampler, lcmsSample, in.channels, out.channels, int32_t(sizeof params), &params);
  if (cmmErrorPending(ctx)) return false;
  cmmOptimizedLutFill(ctx, lut, &sampler, nullptr, nullptr);
  const bool ok = !cmmErrorPending(ctx);
  cmmHandleRelease(ctx, &sampler);
  return ok;
}

}  // namespace ctest
