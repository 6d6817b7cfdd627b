// Optimised lookup tables: a pipeline sampled once into an 8-bit and a 16-bit integer grid, each with
// per-channel offset tables and an image kernel chosen for its shape, and written as lut8/lut16 blocks.
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_runtime.h"

// More inputs than this are refused: the kernels' scratch and the 8-bit tag fields are sized for it.
inline constexpr uint32_t CMM_OPTLUT_MAX_INPUTS = 8;
inline constexpr uint32_t CMM_OPTLUT_MAX_OUTPUTS = 255;

// One optimised CLUT; `T` is the grid's sample type (uint8_t or uint16_t). The variable area after the
// record holds, in order, the corners, the gaps, the tag tables, the channel-table pointers and tables,
// and the grid.
template <class T>
struct cmmOptClutOf {
  cmmElementHead head;  // ops: write and rebase only; element: image operation = the kernel
  cmmSignature signature;
  int32_t points;           // G per input; 0 for one input
  int32_t** channelTables;  // n >= 2: one per input (offset of the cell); n = 1: one per output (values)
  T* grid;                  // m values per node, input 0 slowest
  int32_t cornerCount;      // 2^n for 1, 3 and 4 inputs (0 for one input), n otherwise
  int32_t* corners;         // fast shapes: offset of corner k; others: stride of each input
  int32_t* gaps;            // Shell-sort gaps of the other shapes (null for the fast ones)
  T mask;                   // fraction mask 2^s - 1
  T shift;                  // cell shift s
  uint16_t low[3], high[3], width[3];
  T rangeMap[3 * 256];      // entry for value u and channel k at 3u + k
  T* tagTables;             // lut8/lut16 input tables (n >= 2) or output tables (n = 1)
  uint32_t tagSize;         // bytes of the block the writer emits, before padding
  uint8_t fraction[256];    // 8-bit object only: u rotated right by s within 8 bits
  int32_t gapCount;         // entries in `gaps`
  int32_t precision;        // 8 or 16: which of the two objects this is
};
using cmmOptClut8 = cmmOptClutOf<uint8_t>;
using cmmOptClut16 = cmmOptClutOf<uint16_t>;

struct cmmOptimizedLut {
  cmmElementHead head;
  cmmSignature signature;
  cmmHandle clut8;
  cmmHandle clut16;
};

// Grid points for a quality (the world flags' bits 12 to 14) and an input count; 0 for one input.
int32_t cmmOptimizedGridPoints(uint32_t quality, uint32_t inputs) noexcept;

void cmmOptimizedLutCreate(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs,
                           uint32_t quality) noexcept;
// `low` and `high` (3 floats each, 0..255 scale, may be null) bound the inputs of 2- and 3-input tables.
void cmmOptimizedLutFill(cmmHandle* ctx, cmmHandle* lut, cmmHandle* pipeline, const float* low,
                         const float* high) noexcept;
void cmmOptimizedLutTagSize(cmmHandle* ctx, cmmHandle* lut, uint32_t* size) noexcept;
int32_t cmmOptimizedLutApply(cmmHandle* ctx, cmmHandle* lut, cmmHandle* source, cmmHandle* destination) noexcept;
int32_t cmmOptimizedLutWrite(cmmHandle* ctx, cmmHandle* lut, cmmHandle* stream) noexcept;
void cmmOptimizedLutDigest(cmmHandle* ctx, cmmHandle* lut) noexcept;
cmmHandle* cmmOptimizedLutClut(cmmHandle* ctx, cmmHandle* lut, int32_t bits) noexcept;  // bits 8 or 16

void cmmClut8Create(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs, uint32_t quality) noexcept;
void cmmClut16Create(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs, uint32_t quality) noexcept;
// Samples `source` (an element of the object's input count; one input: evaluated per table entry).
void cmmClut8Fill(cmmHandle* ctx, cmmHandle* clut, cmmHandle* source) noexcept;
void cmmClut16Fill(cmmHandle* ctx, cmmHandle* clut, cmmHandle* source) noexcept;
int32_t cmmClut8WriteLut8(cmmHandle* ctx, cmmHandle* clut, cmmHandle* stream) noexcept;
int32_t cmmClut16WriteLut16(cmmHandle* ctx, cmmHandle* clut, cmmHandle* stream) noexcept;
void cmmClut8Rebase(cmmHandle* ctx, cmmHandle* clut) noexcept;
void cmmClut16Rebase(cmmHandle* ctx, cmmHandle* clut) noexcept;
cmmOptClut8* cmmOptClut8Of(const cmmHandle* h) noexcept;    // null unless an 8-bit optimised CLUT
cmmOptClut16* cmmOptClut16Of(const cmmHandle* h) noexcept;  // null unless a 16-bit optimised CLUT

// Input range expansion: out[k] = lo[k] + (hi[k] - lo[k]) * in[k] / 255.
struct cmmInputRange {
  int32_t channels;
  float low[16];
  float high[16];
};
void cmmInputRangeExpand(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmInputRangeParams(cmmInputRange* params, int32_t channels, const float* low, const float* high) noexcept;
