// Pixel formats: how many planes a raster has and how each plane's samples are laid out and encoded.
#pragma once
#include <cstdint>

#include "raster/color_value.h"
#include "raster/rect.h"

struct qzrPlaneFormat_t {
  // Plane-format flags.
  static constexpr uint16_t flBlankOnes = 0x1;    // erased pixels are set bits / 0xFF bytes
  static constexpr uint16_t flBlankValue = 0x2;   // erased pixels hold `blank` (deep planes)
  static constexpr uint16_t flInkOnes = 0x4;      // filled pixels are set bits / 0xFF bytes
  static constexpr uint16_t flInkValue = 0x8;     // filled pixels hold `ink` (deep planes)
  static constexpr uint16_t flAlpha = 0x10;       // alpha plane, or last component is alpha
  static constexpr uint16_t flPaletted = 0x20;
  static constexpr uint16_t flReversed = 0x40;    // BGR instead of RGB
  static constexpr uint16_t flScRgb = 0x80;
  static constexpr uint16_t flHalf = 0x100;
  static constexpr uint16_t flFloat = 0x200;
  static constexpr uint16_t flFixed = 0x400;
  static constexpr uint16_t flSharedExp = 0x800;
  static constexpr uint16_t flAsRgb8 = 0x1000;    // colour plane that must be drawn as 8-bit RGB
  static constexpr uint16_t flTag = 0x2000;       // object-tag plane

  uint16_t flags;
  uint16_t bitsPerSample;  // all components of one pixel together
  uint8_t components;
  uint8_t extraBits;       // packed bits that carry no component
  uint32_t hSampling;      // numerators of the sampling; equal to the base at full resolution
  uint32_t vSampling;
  qzrColorValue_t blank;
  qzrColorValue_t ink;

  // The blank value's bytes: the stored value with flBlankValue, else 16 bytes of 0xFF with
  // flBlankOnes, else 16 zero bytes.
  const uint8_t* blankValue() const noexcept;
  const uint8_t* inkValue() const noexcept;

  // Depth used for every stride and kernel decision.
  uint32_t depth() const noexcept { return uint32_t(bitsPerSample) + extraBits; }
};

struct qzrPixelFormat_t {
  static constexpr uint32_t flHasAlpha = 0x1;
  static constexpr uint32_t flHasTag = 0x2;
  static constexpr uint32_t flMultiResolution = 0x4000;
  static constexpr uint32_t maxPlanes = 8;

  uint32_t id;
  uint32_t profileId;
  uint32_t flags;
  uint32_t planeCount;
  uint32_t hBase;
  uint32_t vBase;
  qzrPlaneFormat_t planes[maxPlanes];

  // Clears `out`, stores id and base, and fills the built-in formats 1-7 and 14-22.
  static void init(uint32_t id, const qzrSampling_t& base, qzrPixelFormat_t& out) noexcept;
  // Bytes of a bitmap of that size, every plane at the full size; saturates at 0xFFFFFFFF.
  uint32_t byteSize(const qzrSize_t& size) const noexcept;
  // Same format: the same id, or failing that every other field equal byte for byte (records are
  // cleared before they are filled, so padding compares equal).
  static bool equals(const qzrPixelFormat_t& a, const qzrPixelFormat_t& b) noexcept;
  bool hasLowDepthPlane() const noexcept;
  uint32_t planesBeforeTag() const noexcept;
  uint32_t alphaPlane() const noexcept;
  qzrColorValue_t& initColorValue(qzrColorValue_t& value) const noexcept;
  // True with the drawable format to convert into; false when this format is drawn directly or
  // when no drawable equivalent is known (out untouched then).
  bool nativeFormat(qzrPixelFormat_t& out) const noexcept;

  // Row stride in bytes of a plane of `depth` bits a pixel and `width` samples: whole 32-bit words.
  static uint64_t rowStride(uint64_t width, uint32_t depth) noexcept {
    return ((width * depth + 31) >> 3) & ~uint64_t(3);
  }
};
