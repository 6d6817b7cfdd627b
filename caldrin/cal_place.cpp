#include "caldrin/cal_place.h"

#include <emmintrin.h>

#include <algorithm>

void calPlaceLinesReference(uint8_t* row, ptrdiff_t step, size_t stride, const uint8_t* line, size_t bytesPerLine,
                            size_t count) noexcept {
  const size_t used = std::min(bytesPerLine, stride);
  for (size_t k = 0; k < count; ++k, row += step, line += bytesPerLine) {
    for (size_t i = 0; i < used; ++i) row[i] = static_cast<uint8_t>(~line[i]);
    for (size_t i = used; i < stride; ++i) row[i] = 0xFF;
  }
}

void calPlaceLinesSse2(uint8_t* row, ptrdiff_t step, size_t stride, const uint8_t* line, size_t bytesPerLine,
                       size_t count) noexcept {
  const size_t used = std::min(bytesPerLine, stride);
  const __m128i ones = _mm_set1_epi8(-1);
  auto invert16 = [&](uint8_t* r, const uint8_t* l) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r), _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l)), ones));
  };
  for (size_t k = 0; k < count; ++k, row += step, line += bytesPerLine) {
    // The rows a few lines on are fetched for writing while this one is stored: a page's rows are
    // cold, and bottom-up rows run against the hardware's stream detection. A prefetch never faults,
    // so rows past the end cost nothing.
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(row) + static_cast<uintptr_t>(kCalPlacePrefetchRows * step);
    for (size_t o = 0; o < stride; o += 64) __builtin_prefetch(reinterpret_cast<const void*>(ahead + o), 1, 3);
    size_t i = 0;
    for (; i + 16 <= used; i += 16) invert16(row + i, line + i);
    // The line's last bytes as one vector ending at its end: it overlaps bytes already stored with the
    // same values.
    if (i < used) {
      if (used >= 16) {
        invert16(row + used - 16, line + used - 16);
      } else {
        for (; i < used; ++i) row[i] = static_cast<uint8_t>(~line[i]);
      }
    }
    for (size_t j = used; j < stride; ++j) row[j] = 0xFF;
  }
}
