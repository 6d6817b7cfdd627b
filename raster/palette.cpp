/*
 * Holds the colour entries of a palette and hands them out in two forms: a packed table from
 * copyEntries and one component array per entry from componentArrays. The packed form takes its
 * entry size from entry 0, whose layout setFormat can write beforehand. The component arrays go by
 * each entry's own flags instead.
 */
#include "raster/palette.h"

#include <algorithm>
#include <cstring>
#include <new>

cmnColorPalette::cmnColorPalette(uint32_t count) {
  const uint32_t n = sizeFor(count);
  // 40 bytes an entry: beyond 32 bits of bytes the table is refused like any failed allocation.
  if (n > UINT32_MAX / sizeof(qzrColorValue_t)) throw std::bad_alloc();
  m_entries = new qzrColorValue_t[n]();
  m_count = n;
}

cmnColorPalette::cmnColorPalette(const std::vector<qzrColorValue_t>& values) {
  // An empty list still gets one zeroed entry, so m_entries is not null, but m_count stays 0 and
  // setFormat treats the table as having no entries.
  m_entries = new qzrColorValue_t[values.empty() ? 1 : values.size()]();
  if (!values.empty()) std::memcpy(m_entries, values.data(), values.size() * sizeof(qzrColorValue_t));
  m_count = uint32_t(values.size());
}

cmnColorPalette::~cmnColorPalette() {
  if (m_owns) delete[] m_entries;
}

// Counts of 0 to 2 give 2, 5 gives 16, 17 gives 256 and 300 stays 300.
uint32_t cmnColorPalette::sizeFor(uint32_t count) noexcept {
  if (count <= 2) return 2;
  if (count <= 4) return 4;
  if (count <= 16) return 16;
  if (count <= 256) return 256;
  return count;
}

bool cmnColorPalette::setFormat(uint32_t channels, uint32_t bitsPerPixel) noexcept {
  if (!m_entries || m_count == 0) return false;
  // 24 bits in 3 channels give 8 and fl8, 48 give 16 and fl16, 96 give 32 and flFloat. Flags set
  // on entry 0 earlier are replaced.
  const uint32_t width = channels ? bitsPerPixel / channels : bitsPerPixel;
  m_entries[0].count = uint8_t(channels);
  m_entries[0].flags = width <= 8 ? qzrColorValue_t::fl8 : width <= 16 ? qzrColorValue_t::fl16 : qzrColorValue_t::flFloat;
  return true;
}

uint32_t cmnColorPalette::packedEntryBytes() const noexcept {
  if (!m_entries || m_count == 0) return 4;
  const uint32_t width = (m_entries[0].flags & qzrColorValue_t::fl8) ? 8 : 16;
  // Three 8-bit channels need 24 bits and pack into 4 bytes; three 16-bit channels need 48 and
  // take 8.
  return uint32_t(m_entries[0].count) * width > 32 ? 8 : 4;
}

bool cmnColorPalette::copyEntries(void* destination, uint32_t capacity) const noexcept {
  const uint32_t entry = packedEntryBytes();
  if (uint64_t(capacity) < uint64_t(m_count) * entry) return false;
  auto* out = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < m_count; ++i) std::memcpy(out + size_t(i) * entry, m_entries[i].channels.u8, entry);
  return true;
}

void qzrPalette::reverseOrder() noexcept {
  for (uint32_t i = 0; i < m_count; ++i) m_entries[i].reverse();
}

void qzrPalette::componentArrays(std::vector<const uint8_t*>& arrays, std::vector<uint8_t>& storage,
                                 uint32_t bitsPerComponent, uint32_t slots) const {
  const bool wide = bitsPerComponent == 16;
  arrays.assign(slots, nullptr);
  uint32_t maxCount = 1;
  for (uint32_t i = 0; i < m_count; ++i) maxCount = std::max<uint32_t>(maxCount, m_entries[i].count);
  const size_t entryBytes = size_t(std::min<uint32_t>(maxCount, 16)) * (wide ? 2 : 1);
  // Made arrays first (all at once, so their addresses stay), then the zero entry for missing indices.
  size_t made = 0;
  // Must pick the same entries as the branches below: an array made but not counted here would run
  // into the zero entry at the end of storage.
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
          // 0xAB becomes 0xABAB, so 0xFF reaches the full 0xFFFF; in the other direction 0xABCD
          // becomes 0xAB.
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
