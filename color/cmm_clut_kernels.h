// The CLUT image kernels: 26 members, one per input count (1, 3, 4, other), output count (1, 3, 4,
// other) and grid precision, each the image operation of an optimised CLUT object. A member picks one of
// its specialised loops (sample sizes, source and destination channel orders) once per call.
#pragma once

#include <cstdint>

#include "color/cmm_optlut.h"
#include "color/cmm_pixels.h"

#define CMM_CLUT_KERNEL_LIST(X)                                                                      \
  X(1, 1, 8) X(1, 3, 8) X(1, 4, 8) X(1, 0, 8) X(3, 1, 8) X(3, 3, 8) X(3, 4, 8) X(3, 0, 8) X(4, 1, 8) \
  X(4, 3, 8) X(4, 4, 8) X(4, 0, 8) X(0, 0, 8) X(1, 1, 16) X(1, 3, 16) X(1, 4, 16) X(1, 0, 16)       \
  X(3, 1, 16) X(3, 3, 16) X(3, 4, 16) X(3, 0, 16) X(4, 1, 16) X(4, 3, 16) X(4, 4, 16) X(4, 0, 16)   \
  X(0, 0, 16)

// Every member: (context, CLUT object, source pixels, destination pixels); the result is always 0 and
// nothing is checked beyond the handles' kinds.
int32_t cmmClutKernel1x1_8(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel1x3_8(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel1x4_8(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel1xN_8(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel3x1_8(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel3x3_8(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel3x4_8(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel3xN_8(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel4x1_8(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel4x3_8(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel4x4_8(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel4xN_8(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernelNxN_8(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel1x1_16(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel1x3_16(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel1x4_16(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel1xN_16(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel3x1_16(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel3x3_16(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel3x4_16(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel3xN_16(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel4x1_16(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel4x3_16(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel4x4_16(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernel4xN_16(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;
int32_t cmmClutKernelNxN_16(cmmHandle*, cmmHandle*, cmmHandle*, cmmHandle*) noexcept;

// The member for an object's shape: `inputs` 1, 3, 4 or other, `outputs` 1, 3, 4 or other.
cmmApplyImageFn cmmClutKernelFor(uint32_t inputs, uint32_t outputs, int32_t bits) noexcept;

// The plain reference the members are tested against: the same conversion written for clarity, with
// real divisions and a stable sort; reads the whole region before writing, so it also stands for what
// a conversion in place must give.
void cmmClutReferenceApply(const cmmHandle* clut, const cmmPixels* source, const cmmPixels* destination) noexcept;

// Exact quotients by reciprocal multiplication, for every 32-bit dividend.
inline uint32_t cmmDiv255(uint32_t x) noexcept { return uint32_t((uint64_t(x) * 0x80808081u) >> 39); }
inline uint32_t cmmDiv65535(uint32_t x) noexcept { return uint32_t((uint64_t(x) * 0x80008001u) >> 47); }
inline uint32_t cmmDiv8421247(uint32_t x) noexcept { return uint32_t((uint64_t(x) * 0xff01ff02u) >> 55); }
// The vector lanes' forms, exact over the sums the kernels form: x / 255 for 16-bit sums up to 255 x 255
// (a high 16-bit product and a shift), x / 65535 for 32-bit sums up to 65535 x 65535 (no 32-bit overflow).
inline uint32_t cmmDiv255Lane(uint32_t x) noexcept { return ((x * 0x8081u) >> 16) >> 7; }
inline uint32_t cmmDiv65535Lane(uint32_t x) noexcept { return (x + (x >> 16) + 1) >> 16; }
