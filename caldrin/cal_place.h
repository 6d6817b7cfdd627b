// Placing the scanner's lines into image rows: each line inverted (the scanner sends a set bit for
// black, the image keeps a set bit for white) and the rest of its row padded white. One scalar
// reference and one SSE2 form that fetches the rows ahead for writing.
#pragma once

#include <cstddef>
#include <cstdint>

// `count` lines of `bytesPerLine` bytes into rows `step` bytes apart (negative: bottom-up), each row
// `stride` bytes; a line longer than the row is cut.
typedef void (*CalPlaceLines)(uint8_t* row, ptrdiff_t step, size_t stride, const uint8_t* line, size_t bytesPerLine,
                              size_t count);

void calPlaceLinesReference(uint8_t* row, ptrdiff_t step, size_t stride, const uint8_t* line, size_t bytesPerLine,
                            size_t count) noexcept;
void calPlaceLinesSse2(uint8_t* row, ptrdiff_t step, size_t stride, const uint8_t* line, size_t bytesPerLine,
                       size_t count) noexcept;

// How many rows ahead the SSE2 form fetches (about 7 KB on an A3 page at 600 dpi).
inline constexpr ptrdiff_t kCalPlacePrefetchRows = 8;

inline constexpr CalPlaceLines kCalPlaceKernels[] = {calPlaceLinesReference, calPlaceLinesSse2};
inline constexpr const char* kCalPlaceKernelNames[] = {"reference", "sse2"};
// The form the reader uses.
inline constexpr CalPlaceLines kCalPlaceLines = calPlaceLinesSse2;
