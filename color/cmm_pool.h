// Image conversion and the context's worker pool: images of more than 51,200 pixels are cut into one
// horizontal band per physical core and converted by worker threads while the caller waits.
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"

inline constexpr uint32_t CMM_POOL_THRESHOLD = 51200;  // source pixels converted on the calling thread

// Converts `source` into `destination` (pixel buffers) through the transform's image operation.
// Answers 0; a failure (also one inside a worker) is raised in the context.
int32_t cmmImageConvert(cmmHandle* ctx, cmmHandle* transform, uint32_t flag, cmmHandle* source,
                        cmmHandle* destination) noexcept;
// Physical processor cores, 1 when the platform cannot tell.
uint32_t cmmCountCores() noexcept;
void cmmPoolStart(cmmHandle* ctx) noexcept;
// Ends every worker of a started pool; the context's destroy calls it.
void cmmPoolStop(cmmHandle* ctx) noexcept;
// Workers of the context's running pool, 0 when none runs.
uint32_t cmmPoolWorkers(cmmHandle* ctx) noexcept;

// One band of an image: the rows a worker converts and its first row's offset in bytes, per image.
struct cmmBand {
  uint32_t firstRow;
  uint32_t rows;
};
// The bands of `rows` rows for `workers` workers: worker workers-1 takes the top rows, worker 0 the
// remainder at the bottom. `bands` has room for `workers` entries.
void cmmPoolBands(uint32_t rows, uint32_t workers, cmmBand* bands) noexcept;
