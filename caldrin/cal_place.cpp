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
  for (size_t k = 0; k < count; ++k, row += step, line += bytesPerLine) {
    uint8_t* r = row;
    const uint8_t* l = line;
    size_t n = used;
    // Up to the row's first 16-byte boundary one byte at a time, then whole aligned vectors.
    while (n && (reinterpret_cast<uintptr_t>(r) & 15)) *r++ = static_cast<uint8_t>(~*l++), --n;
    for (; n >= 16; n -= 16, r += 16, l += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(r), _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l)), ones));
    while (n) *r++ = static_cast<uint8_t>(~*l++), --n;
    for (size_t i = used; i < stride; ++i) row[i] = 0xFF;
  }
  _mm_sfence();  // the streamed rows are visible before anyone reads the image
}
