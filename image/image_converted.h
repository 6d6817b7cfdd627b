// Colour-converted copies of an image window: the window in a target pixel format, with the brush's
// profile (when it states one) as the profile of the source pixels. The image keeps its copies in a list,
// finds them again by format, profile and window, and a copy converts again into its own bitmap when the
// memory manager took the storage.
#pragma once

#include <cstdint>
#include <memory>

#include "image/raster_image.h"
#include "raster/memory/bitmap_storage.h"
#include "raster/memory/mem_mgr.h"
#include "raster/pixel_format.h"

class qzrColorMgr;
class qzrColorProfile;

class qzrImageClrCnvrted : public qzrMemUser, public qzrImageCopy {
 public:
  static constexpr uint32_t kPriority = 80;

  // Registers the brush's profile with the colour manager (a failure is a severity-2 report).
  qzrImageClrCnvrted(qzrImage* image, qzrColorProfile* brushProfile, uint32_t* conversion,
                     const qzrPixelFormat_t& format, const qzrRect_t& window);
  ~qzrImageClrCnvrted() override;

  // Storage taken while locked (the copy's own unlocks lose nothing).
  void unlockNotify(qzrMemBlk*) noexcept override {
    if (!m_parking) m_valid = false;
  }
  qzrBitmap* bitmap() noexcept override { return m_bitmap.get(); }

  bool matches(const qzrPixelFormat_t& format, const qzrColorProfile* brushProfile, const qzrRect_t& window) const noexcept;
  // The converted window, pinned (the caller unpins it); the image's own decode when no conversion is
  // needed (usesSource then tells). Decode failures propagate.
  qzrBitmap* get();
  // Gives back what get handed out: the copy's own bitmap may be taken by the manager again.
  void put(qzrBitmap* bitmap) noexcept;
  bool usesSource() const noexcept { return m_usesSource; }
  void clearUsesSource() noexcept { m_usesSource = false; }
  // The bitmap holds the converted window: the manager frees unlocked storage without telling.
  bool isValid() const noexcept { return m_valid && m_bitmap && m_bitmap->storage(); }

  // Converts `src` into `dst`'s format; false when the colours could not be converted.
  static bool Convert(const qzrBitmap& src, qzrBitmap& dst, qzrColorProfile* brushProfile, qzrColorMgr* colors,
                      uint32_t* conversion);
  // Whether the profile's colour space fits the format's plane 0 (its channels, alpha inside or not).
  static bool profileFits(qzrColorProfile* profile, const qzrPixelFormat_t& format);

 private:
  void ensureBitmap();

  qzrImage* m_image;  // the owner
  bool m_valid = false;
  bool m_usesSource = false;
  bool m_parking = false;
  std::unique_ptr<qzrBitmapManaged> m_bitmap;
  qzrPixelFormat_t m_format;
  qzrColorProfile* m_brushProfile;  // borrowed
  uint32_t* m_conversion;
  qzrRect_t m_window;
  // The plane records as converted: locking again lays the planes out anew and forgets which of them
  // were uniform (held by their flags, not their bytes).
  qzrBitmap::Plane_t m_converted[qzrPixelFormat_t::maxPlanes];
};

// The image's copy for a format, profile and window: one found in its list, else a new one.
qzrImageClrCnvrted* qzrImageClrCnvrtedGet(qzrImage* image, const qzrPixelFormat_t& format,
                                          qzrColorProfile* brushProfile, uint32_t* conversion,
                                          const qzrRect_t& window);
// Whether two formats differ for conversion purposes (ids, alpha, bits per channel, plane 0 flags).
bool qzrPixelFormatDiffers(const qzrPixelFormat_t& a, const qzrPixelFormat_t& b) noexcept;
