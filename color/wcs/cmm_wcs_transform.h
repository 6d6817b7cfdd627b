// The colour-model ('MS00') side of a colour world step: the device, appearance and gamut-map models a
// profile embeds, turned into elements of the world's pipeline. The source side runs the device model
// forward (device values to XYZ), then the appearance model, then a conversion into the space the world
// connects in; the destination side applies the intent's gamut-map network in its stimulus space, then
// the appearance model and the device model's inverse (back to device values).
//
// Every function appends to the pipeline it is given (an empty handle receives a new serial pipeline);
// on failure the error stays raised and the partly extended pipeline stays with the caller.
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"
#include "color/wcs/cmm_wcs_profile.h"

// direction 1: the profile's models from its device values into `space`; 0: from `space` (what the
// pipeline produces so far) back to the device. A profile without an 'MS00' tag raises CMM_ERR_NO_WCS.
void cmmWcsTransformBuild(cmmHandle* ctx, cmmHandle* pipeline, uint32_t space, cmmHandle* profile, int32_t direction,
                          int32_t intent) noexcept;

// The set's forward device model, its appearance function, and the conversion from the space reached
// ('XYZ ' or 'Jab ') into `target`.
void cmmWcsDeviceToPcs(cmmHandle* ctx, cmmWcsModelSet* set, cmmHandle* pipeline, uint32_t target,
                       int32_t intent) noexcept;
// The intent's gamut-map step: the conversion from *space into the model's stimulus space and its
// network with the device's named points written in; *space becomes the stimulus space. Nothing
// without a gamut-map model for the intent. The network moves from the model into the pipeline.
void cmmWcsGamutMapAppend(cmmHandle* ctx, cmmWcsModelSet* set, cmmHandle* pipeline, uint32_t* space,
                          int32_t intent) noexcept;
// The appearance function and the device model's inverse, from `space`.
void cmmWcsPcsToDevice(cmmHandle* ctx, cmmWcsModelSet* set, cmmHandle* pipeline, uint32_t space,
                       int32_t intent) noexcept;

// The named points of a gamut-map network: destination points first, source points after, each with its
// device colour for an additive and a subtractive device (first three channels).
struct cmmWcsNamedPoint {
  const char* name;
  float additive[3];
  float subtractive[3];
};
inline constexpr int kCmmWcsPointCount = 8;
extern const cmmWcsNamedPoint kCmmWcsDestinationPoints[kCmmWcsPointCount];
extern const cmmWcsNamedPoint kCmmWcsSourcePoints[kCmmWcsPointCount];
