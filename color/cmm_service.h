// The engine's service-side entry points: what the exported colour-management services call. Each runs
// one engine operation and answers a small result number (0 success, 1 to 9 a failure, see
// cmmErrorToApi) instead of leaving the error pending; the context keeps the code in `lastError`.
#pragma once

#include <cstdint>

#include "color/cmm_pixels.h"  // cmmImageSetData
#include "color/cmm_runtime.h"
#include "color/cmm_stream.h"  // cmmSource

// Makes the engine context in `ctx`: 0, or 2 when it could not be made (the handle is left empty).
// `allocator` (null: the C heap) must outlive the context.
int32_t cmmInit(cmmHandle* ctx, const cmmAllocator* allocator = nullptr) noexcept;
// Releases `handle`, or the context itself when `handle` is `ctx`; an empty handle is left alone.
int32_t cmmRelease(cmmHandle* ctx, cmmHandle* handle) noexcept;
// A pixel buffer without data; the bytes per sample follow from the pixel stride and channel count.
int32_t cmmImageCreate(cmmHandle* ctx, cmmHandle* image, uint32_t owning, uint32_t channels, uint32_t width,
                       uint32_t rows, uint32_t pixelStrideBytes, uint32_t rowStrideBytes,
                       const uint32_t* channelMap) noexcept;
// Reads a profile from a memory block or a file. Only the service layer's own resources and mapped
// files may be named here, never a path taken from document content; files open read-only.
int32_t cmmProfileLoad(cmmHandle* ctx, const cmmSource* source, cmmHandle* profile) noexcept;
// The 128-byte header of a profile or a world's device link; 7 for an object without one.
int32_t cmmProfileGetHeader(cmmHandle* ctx, cmmHandle* object, void* header) noexcept;
// A colour world through `count` profile handles lying one after the other.
int32_t cmmWorldCreate(cmmHandle* ctx, cmmHandle* world, int32_t count, cmmHandle* profiles, int32_t intentCount,
                       const int32_t* intents, uint32_t flags) noexcept;
// Converts a whole image; images of more than 51,200 pixels are spread over the worker pool.
int32_t cmmWorldApplyImage(cmmHandle* ctx, cmmHandle* world, cmmHandle* source, cmmHandle* destination) noexcept;
// Converts a run of `pixels` 8-bit pixels, channels interleaved.
int32_t cmmWorldApplyColor(cmmHandle* ctx, cmmHandle* world, uint32_t pixels, uint32_t sourceChannels,
                           const void* source, uint32_t destinationChannels, void* destination) noexcept;
// The same with pixel strides in bytes (twice the channel count: 16-bit samples) and channel maps of
// byte offsets (null: channels in order).
int32_t cmmWorldApplyColorEx(cmmHandle* ctx, cmmHandle* world, uint32_t pixels, uint32_t sourceChannels,
                             uint32_t sourcePixelStride, const uint32_t* sourceMap, const void* source,
                             uint32_t destinationChannels, uint32_t destinationPixelStride,
                             const uint32_t* destinationMap, void* destination) noexcept;
// The engine's built-in profile of a colour space ('sRGB', 'RGBd', 'Lab ', ...); 9 for an unknown one.
int32_t cmmColorSpaceProfile(cmmHandle* ctx, cmmHandle* profile, uint32_t space) noexcept;
// The result number of the context's `lastError`.
int32_t cmmErrorToApi(cmmHandle* ctx) noexcept;
// The same for any engine code.
int32_t cmmErrorNumber(uint32_t code) noexcept;
