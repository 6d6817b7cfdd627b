// The palette of a paletted image plane: colour values and their count (filled by the image decoders).
#pragma once
#include <cstdint>
#include <vector>

#include "raster/color_value.h"

class qzrPalette {
 public:
  qzrPalette() = default;
  explicit qzrPalette(std::vector<qzrColorValue_t> entries) : m_entries(std::move(entries)) {}

  uint32_t count() const noexcept { return uint32_t(m_entries.size()); }
  const qzrColorValue_t* entries() const noexcept { return m_entries.data(); }
  std::vector<qzrColorValue_t>& values() noexcept { return m_entries; }

  // Reverses the component order of every entry in place; twice restores it.
  void reverseOrder() noexcept;
  // One component array per entry in the destination's bits per component (8 or 16), padded with a zero
  // entry to `slots` pointers (every value an index of the plane's depth can hold). Arrays of the
  // palette's own encoding point into its entries; the others live in `storage`.
  void componentArrays(std::vector<const uint8_t*>& arrays, std::vector<uint8_t>& storage, uint32_t bitsPerComponent,
                       uint32_t slots) const;

 private:
  std::vector<qzrColorValue_t> m_entries;
};
