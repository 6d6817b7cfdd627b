// Pixel buffers: the descriptor of interleaved 8- or 16-bit samples that image operations convert
// between, over the caller's memory or a copy of its own, with its "ORV " serialised form.
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"

inline constexpr uint32_t CMM_PIXELS_REVERSED = 0x1000, CMM_PIXELS_REORDERED = 0x2000;
inline constexpr uint32_t CMM_PIXELS_VERSION = 0x00104000;
inline constexpr uint32_t CMM_PIXELS_HEADER_BYTES = 128, CMM_PIXELS_MAX_CHANNELS = 32;

struct cmmPixels {
  cmmObjectOps ops;
  cmmSignature signature;
  uint32_t channels;
  uint32_t format;  // channel count | bytes per sample << 8 | order flag
  uint32_t width;
  uint32_t rows;
  uint32_t bytesPerSample;
  uint32_t ownsData;
  uint32_t rowStride;    // samples
  uint32_t pixelStride;  // samples
  uint8_t* data;
  uint32_t* channelMap;  // sample offset of each channel inside a pixel
  uint32_t dataSize;     // bytes, as computed when the buffer was made
};

// `bytesPerSample` 0 derives it from the pixel stride; `channelMap` holds byte offsets (null: identity).
void cmmPixelBufferCreate(cmmHandle* ctx, cmmHandle* h, uint32_t channels, uint32_t width, uint32_t rows,
                          uint32_t bytesPerSample, uint32_t pixelStrideBytes, uint32_t rowStrideBytes,
                          const uint32_t* channelMap, uint32_t owning, void* data) noexcept;
cmmPixels* cmmPixelsOf(const cmmHandle* h) noexcept;  // null for anything but a pixel buffer with a block
// Points the buffer at a new band of rows (an owning buffer copies them); 1 for a bad handle or more
// rows than an owning buffer was made with, else 0.
int32_t cmmImageSetData(cmmHandle* ctx, cmmHandle* h, uint32_t rows, const void* data) noexcept;
void* cmmPixelBufferRepoint(cmmHandle* ctx, cmmHandle* h, uint32_t flag, uint32_t, uint32_t, uint32_t,
                            void* data) noexcept;
void cmmPixelBufferDigest(cmmHandle* ctx, cmmHandle* h) noexcept;
int32_t cmmPixelBufferWrite(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept;
// Reads a serialised buffer into `h`; on success the object `h` held before is released.
int32_t cmmPixelBufferRead(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept;
void cmmPixelBufferRebase(cmmHandle* ctx, cmmHandle* h) noexcept;
