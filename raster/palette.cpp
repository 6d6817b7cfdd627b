#include "raster/palette.h"

#include <algorithm>
#include <cstring>

void qzrPalette::reverseOrder() noexcept {
  for (qzrColorValue_t& v : m_entries) v.reverse();
}

void qzrPalette::componentArrays(std::vector<const uint8_t*>& arrays, std::vector<uint8_t>& storage,
                                 uint32_t bitsPerComponent, uint32_t slots) const {
  const bool wide = bitsPerComponent == 16;
  arrays.assign(slots, nullptr);
  uint32_t maxCount = 1;
  for (const qzrColorValue_t& v : m_entries) maxCount = std::max<uint32_t>(maxCount, v.count);
  const size_t entryBytes = size_t(std::min<uint32_t>(maxCount, 16)) * (wide ? 2 : 1);
  // Made arrays first (all at once, so their addresses stay), then the zero entry for missing indices.
  size_t made = 0;
  for (uint32_t i = 0; i < count() && i < slots; ++i) {
    const bool own = wide ? (m_entries[i].flags & qzrColorValue_t::fl16) != 0 : (m_entries[i].flags & qzrColorValue_t::fl8) != 0;
    if (!own) ++made;
  }
  storage.assign((made + 1) * entryBytes, 0);
  uint8_t* next = storage.data();
  const uint8_t* zero = storage.data() + made * entryBytes;
  for (uint32_t i = 0; i < slots; ++i) {
    if (i >= count()) {
      arrays[i] = zero;
      continue;
    }
    const qzrColorValue_t& v = m_entries[i];
    if (wide && (v.flags & qzrColorValue_t::fl16)) {
      arrays[i] = reinterpret_cast<const uint8_t*>(v.channels.u16);
    } else if (!wide && (v.flags & qzrColorValue_t::fl8)) {
      arrays[i] = v.channels.u8;
    } else {
      const uint32_t n = std::min<uint32_t>(v.count, 16);
      for (uint32_t c = 0; c < n; ++c) {
        // 16-bit values to 8 by their high byte; 8-bit values to 16 by duplicating the byte.
        if (wide) {
          const uint16_t w = (v.flags & qzrColorValue_t::fl8) ? uint16_t(v.channels.u8[c] * 257u) : 0;
          std::memcpy(next + 2 * c, &w, 2);
        } else {
          next[c] = (v.flags & qzrColorValue_t::fl16) ? uint8_t(v.channels.u16[c] >> 8) : 0;
        }
      }
      arrays[i] = next;
      next += entryBytes;
    }
  }
}
