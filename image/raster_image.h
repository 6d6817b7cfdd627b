// qzrImage: the rasterizer's view of an image part. It is the part itself (xpsImage) and a user of the
// purgeable memory manager: it derives the native pixel format and colour profile of the decode, keeps
// the whole-image decode in purgeable storage (rebuilt after the manager takes it), owns the cached
// copies made from it, answers whether drawing the image needs real blending, and averages its colour
// for brush tiles too small to show it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/image_part.h"
#include "package/profile_ref.h"
#include "raster/bitmap.h"
#include "raster/color/color_profile.h"
#include "raster/memory/bitmap_storage.h"
#include "raster/memory/mem_mgr.h"
#include "raster/palette.h"
#include "raster/pixel_format.h"

class qzrColorMgr;
class xpsProfile;

// A rectangle of 32-bit floats, far edges exclusive: the brushes' viewboxes (1/96 inch of the image)
// and their pixel equivalents. Laid out as the page markup's rectangles.
struct qzrImageBox_t {
  float x0, y0, x1, y1;
};

// A colour in the image's own channel encoding with the profile it is expressed in (the profile may be
// null for a standard profile the colour manager does not hold; the id is always set).
struct qzrImageColor_t {
  qzrColorProfile* profile;
  uint32_t profileId;
  qzrColorValue_t value;
};

// A cached copy derived from the image (colour-converted or resampled into device space); the image
// owns its copies, moves their storage between priority classes and drops them when its profile changes.
class qzrImageCopy {
 public:
  virtual ~qzrImageCopy() = default;
  virtual qzrBitmap* bitmap() noexcept = 0;
};


// The record the alpha check hands the codec: the two flags it fills and the one-row bitmap the codec
// decodes into (null when the codec scans by itself).
struct qzrAlphaScan_t {
  bool* alphaTrivial;
  bool* alphaOpaque;
  qzrBitmap* row;
};
// The codec's row callback of the alpha check: scans the record's row bitmap; false stops the codec.
bool alphaScanRow(uint8_t* row, uint32_t rowIndex, void* scanRecord);

// Per-channel means of 8- or 16-bit interleaved samples (n a pixel) over a rectangle: each row's sums
// divided by its width (truncating), the row means averaged over the rows, rounded. No rows: all 0.
void averageRect8(const uint8_t* data, int32_t stride, const qzrRect_t& rect, uint32_t* out, uint32_t n) noexcept;
void averageRect16(const uint8_t* data, int32_t stride, const qzrRect_t& rect, uint32_t* out, uint32_t n) noexcept;

class qzrImage : public qzrMemUser, public xpsImage {
 public:
  // Priority classes of the image's storage: its bitmaps while the part is referenced, colour-converted
  // copies then, and every bitmap after the last release (dropped first).
  static constexpr uint32_t kClassReferenced = 256;
  static constexpr uint32_t kClassConverted = 0;
  static constexpr uint32_t kClassReleased = 512;
  static constexpr uint32_t kDecodePriority = 112;

  // The memory and colour managers are borrowed and outlive the image. Failures of the part propagate.
  qzrImage(qzrMemMgr* memory, const char16_t* uri, uint32_t type, opcPackage* package, qzrColorMgr* colors);
  qzrImage(qzrMemMgr* memory, const char16_t* uri, cmnStream* local, uint32_t type, opcPackage* package,
           qzrColorMgr* colors);
  ~qzrImage() override;

  // ---- loading (raster_image.cpp); failures are severity-2 reports that throw ----
  void loadDim();
  void loadEmbedded();
  void loadFormat();
  // Follows a change of the colour manager's default RGB or CMYK profile for an image without its own.
  void refreshProfile();
  // A viewbox in 1/96 inch of the image in pixels, and clipped to the image; true when it lies wholly
  // inside the image.
  bool viewboxToPixels(const qzrImageBox_t& viewbox, qzrImageBox_t& pixels, qzrImageBox_t& clipped);

  // ---- part face ----
  int32_t addRef(int32_t n) override;
  int32_t release(int32_t n) override;
  // ---- memory-manager face: the decode's storage is being taken while locked ----
  void unlockNotify(qzrMemBlk* block) noexcept override;

  // ---- decoding (raster_image_decode.cpp); bitmaps handed out are pinned ----
  qzrBitmap* loadNative(const qzrRect_t& rect);
  qzrBitmap* decoded(const qzrRect_t& rect);
  void releaseDecoded(qzrBitmap* bitmap) noexcept;
  // True when the alpha values are not all fully opaque or fully transparent (drawing needs blending).
  bool isAlpha() override;

  // ---- average colour (raster_image_average.cpp) ----
  bool getAvgColor(qzrImageColor_t& out, const qzrImageBox_t& viewbox, qzrColorProfile* profile);

  // ---- cached copies: owned; the copy classes add themselves ----
  void adoptConverted(std::unique_ptr<qzrImageCopy> copy);
  void adoptTransformed(std::unique_ptr<qzrImageCopy> copy);
  size_t convertedCount() const noexcept { return m_converted.size(); }
  size_t transformedCount() const noexcept { return m_transformed.size(); }
  qzrImageCopy* convertedAt(size_t i) const noexcept { return m_converted[i].get(); }
  qzrImageCopy* transformedAt(size_t i) const noexcept { return m_transformed[i].get(); }
  // Hands a transformed copy back to the caller, out of the list; null when it is not in the list.
  std::unique_ptr<qzrImageCopy> takeTransformed(const qzrImageCopy* copy) noexcept;

  // ---- state ----
  int32_t width() const noexcept { return m_width; }
  int32_t height() const noexcept { return m_height; }
  const qzrPixelFormat_t& format() const noexcept { return m_format; }
  qzrBitmapManaged* decodedBitmap() const noexcept { return m_decoded.get(); }
  const qzrPalette* palette() const noexcept { return m_palette.get(); }
  qzrColorMgr* colorMgr() const noexcept { return m_colors; }
  // The embedded profile part (null when there is none, it was empty or the standard sRGB took its
  // place) and its colour-manager view.
  xpsProfile* embeddedProfile() const noexcept { return m_embedded; }
  qzrColorProfile* embeddedView() const noexcept { return m_embeddedView.get(); }
  // The profile the image's own samples are in when it uses its embedded one (the manager's standard
  // sRGB for an embedded sRGB), else null; hasEmbedded tells the two cases of null apart.
  qzrColorProfile* embeddedColorProfile() const noexcept;
  bool hasEmbedded() const noexcept { return m_embeddedView || m_embeddedStandard; }
  // The colour manager's profile the image uses in place of its own (null while the embedded profile is
  // used, or when the manager holds no profile for the standard id chosen).
  qzrColorProfile* defaultProfile() const noexcept { return m_default; }
  bool usesDefaultProfile() const noexcept { return m_defaultKind != DefaultKind::None; }
  bool decodedValid() const noexcept { return m_decodedValid; }
  bool alphaTrivial() const noexcept { return m_alphaTrivial; }
  bool alphaChecked() const noexcept { return m_alphaChecked; }
  bool alphaOpaque() const noexcept { return m_alphaOpaque; }
  bool formatLoaded() const noexcept { return m_formatLoaded; }

 private:
  // Which of the colour manager's profiles stands in for the image's own.
  enum class DefaultKind { None, Rgb, Cmyk, Standard };
  void useDefault(DefaultKind kind, uint32_t standardId);
  // The colour manager's profile of that kind now, and its id.
  qzrColorProfile* currentDefault(DefaultKind kind, uint32_t standardId, uint32_t& id) const noexcept;
  uint32_t embeddedId() const noexcept;
  bool decodeHeld() noexcept;
  void dropCopies() noexcept;
  void setClasses(uint32_t decodedClass, uint32_t convertedClass, uint32_t transformedClass) noexcept;
  // The target of a decode made ready: the image's decode or a window of its own.
  qzrBitmap* decodeTarget(const qzrRect_t& rect, bool& whole);

  int32_t m_width = 0;
  int32_t m_height = 0;
  qzrPixelFormat_t m_format{};
  std::unique_ptr<qzrBitmapManaged> m_decoded;
  xpsProfile* m_embedded = nullptr;  // owned by the package's part cache (by the image without a package)
  std::unique_ptr<xpsColorProfileRef> m_embeddedView;  // the colour manager's view of the embedded profile
  bool m_embeddedMade = false;
  bool m_embeddedStandard = false;  // the embedded profile is the standard sRGB: the manager's id 1 stands in
  qzrColorProfile* m_default = nullptr;  // borrowed from the colour manager
  DefaultKind m_defaultKind = DefaultKind::None;
  uint32_t m_defaultStandardId = 0;
  std::vector<std::unique_ptr<qzrImageCopy>> m_converted;
  std::vector<std::unique_ptr<qzrImageCopy>> m_transformed;
  qzrColorMgr* m_colors;
  std::unique_ptr<qzrPalette> m_palette;
  bool m_decodedValid = false;
  bool m_alphaTrivial = false;
  bool m_alphaChecked = false;
  bool m_alphaOpaque = false;
  bool m_formatLoaded = false;
  bool m_parking = false;  // the image itself unlocks its decode: no storage is lost
};
