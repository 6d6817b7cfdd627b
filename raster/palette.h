// Colour tables of paletted planes. cmnColorPalette is the table itself (the sample layout of the whole
// table lives in entry 0); qzrPalette adds the id of the profile its values are expressed in.
#pragma once
#include <cstdint>
#include <vector>

#include "raster/color_value.h"

class cmnColorPalette {
 public:
  // Room for `count` entries raised to a palette size (2, 4, 16, 256, or the count itself above 256);
  // the entries start zeroed. A count whose bytes exceed 32 bits throws std::bad_alloc.
  explicit cmnColorPalette(uint32_t count);
  cmnColorPalette(const cmnColorPalette&) = delete;
  cmnColorPalette& operator=(const cmnColorPalette&) = delete;
  virtual ~cmnColorPalette();

  // The palette size a requested count is raised to.
  static uint32_t sizeFor(uint32_t count) noexcept;
  // Channel count and channel width (from bits per pixel / channels) into entry 0; false without entries.
  bool setFormat(uint32_t channels, uint32_t bitsPerPixel) noexcept;
  // The packed table the blit kernels read: per entry the first 4 bytes of its channels, or 8 when
  // entry 0's channels need more than 32 bits. False, nothing copied, when `capacity` is too small.
  bool copyEntries(void* destination, uint32_t capacity) const noexcept;
  uint32_t packedEntryBytes() const noexcept;

  uint32_t count() const noexcept { return m_count; }
  qzrColorValue_t* entries() noexcept { return m_entries; }
  const qzrColorValue_t* entries() const noexcept { return m_entries; }
  bool ownsEntries() const noexcept { return m_owns != 0; }

 protected:
  // Exactly `count` entries copied from `values`.
  explicit cmnColorPalette(const std::vector<qzrColorValue_t>& values);

  qzrColorValue_t* m_entries = nullptr;
  uint32_t m_count = 0;
  uint8_t m_owns = 1;
};

class qzrPalette : public cmnColorPalette {
 public:
  qzrPalette(uint32_t count, uint32_t profileId) : cmnColorPalette(count), m_profileId(profileId) {}
  // Exactly the given entries, in no registered profile (tests and converters build these).
  explicit qzrPalette(const std::vector<qzrColorValue_t>& entries) : cmnColorPalette(entries) {}

  uint32_t profileId() const noexcept { return m_profileId; }
  void setProfileId(uint32_t id) noexcept { m_profileId = id; }

  // Reverses the component order of every entry in place; twice restores it.
  void reverseOrder() noexcept;
  // One component array per entry in the destination's bits per component (8 or 16), padded with a zero
  // entry to `slots` pointers (every value an index of the plane's depth can hold). Arrays of the
  // palette's own encoding point into its entries; the others live in `storage`.
  void componentArrays(std::vector<const uint8_t*>& arrays, std::vector<uint8_t>& storage, uint32_t bitsPerComponent,
                       uint32_t slots) const;

 private:
  uint32_t m_profileId = 0;
};
