// Device-space copies of an image viewbox: where the transformed viewbox lands on the device, whether it
// is a plain quarter-turn orientation, which filter resamples it, in which order colours are converted,
// and whether a cached copy serves a new request. The copy's pixels are filled by the image fill.
#pragma once

#include <cstdint>

#include "image/raster_image.h"
#include "markup/xaml_geometry.h"
#include "raster/memory/bitmap_storage.h"
#include "raster/memory/mem_mgr.h"
#include "raster/pixel_format.h"
#include "raster/rect.h"

class cfgBase;
class qzrBitmap;
class qzrBitmapStatic;
class qzrColorProfile;
class qzrImage;
class xamlStDraw;

// What the conversion order needs to know of the image.
struct qzrImageFacts_t {
  uint32_t width = 0, height = 0;
  const qzrPixelFormat_t* format = nullptr;  // the image's own pixel format
  bool paletteEncoded = false;               // indexed, or gray and bilevel below 8 bits a channel
};

class qzrImageTransformed {
 public:
  // `alphaTwoValued`: every alpha value of the image is fully opaque or fully transparent.
  qzrImageTransformed(qzrImage* image, bool alphaTwoValued, const xamlRect_t& viewbox, const xamlRect_t& viewport,
                      const xamlMatrix_t& matrix, const qzrPixelFormat_t& format, const qzrRect_t& clip,
                      qzrColorProfile* brushProfile) noexcept;
  qzrImageTransformed(const qzrImageTransformed&) = delete;
  qzrImageTransformed& operator=(const qzrImageTransformed&) = delete;

  virtual ~qzrImageTransformed();
  // Position of the copy inside the whole transformed viewbox.
  virtual void deviceOffset(xamlPoint_t& out) const noexcept;
  // True when the caller should delete the copy.
  virtual bool release() noexcept { return true; }
  // Image pixels of the viewbox to device pixels.
  virtual void imageToDevice(xamlMatrix_t& out) const noexcept;

  // Device bounds, device rect and orientation of the placement, from the viewbox in pixels and the
  // clipped viewbox (set by the caller from the image). `inside`: the viewbox lies wholly in the image.
  virtual void place(bool inside) noexcept;
  // The clip cut to the device rect; gives the size of the result bitmap. Call relativeClip() after the
  // bitmaps are made.
  virtual void layoutClip(int32_t& width, int32_t& height) noexcept;
  virtual void relativeClip() noexcept;

  // 0 nearest neighbour, 1 bicubic, 2 bilinear, by the configuration's downscale or upscale setting.
  int32_t filter(const cfgBase* config) const noexcept;
  bool canOrient(const qzrPixelFormat_t& format) const noexcept;
  // Whether the oriented blit can write `source` straight into `device`.
  bool canBlitPlanes(const qzrBitmap& source, const qzrPixelFormat_t& device) const noexcept;
  // Clears convert-first when the image's own pixels should be resampled and converted afterwards.
  void planConversion(const qzrImageFacts_t& image, bool outputTransforms, const cfgBase* config) noexcept;
  // ---- filling (image_fill.cpp, image_blit.cpp) ----
  // Device bounds, result bitmap, plane views and coverage mask; nothing when the result exists.
  virtual void render(xamlStDraw* state);
  // Fills the result with the image's pixels (resampled or blitted) and its coverage; the result is
  // left pinned. Decode and conversion failures propagate.
  void fill(uint32_t* conversion, xamlStDraw* state);
  // The window of the image to decode, image pixels.
  qzrRect_t decodeWindow();
  // Every plane of `destination` from `source` over the coverage mask's spans.
  void resample(const qzrBitmap& source, qzrBitmap& destination, qzrBitmap* coverage, xamlStDraw* state);
  // Right-angle nearest-neighbour placement by rotation and stretch blit, over the whole device rect.
  void blitOriented(const qzrBitmap& source, float angle, bool mirrored, uint32_t* conversion);
  // The image's facts the conversion order reads.
  qzrImageFacts_t imageFacts();
  // The source rectangle's size in whole image pixels: the clipped viewbox's rounded size, at least one
  // pixel each way when the clipped viewbox has any extent (a viewbox inside one pixel rounds to none).
  void sourceSize(int32_t& w, int32_t& h) const noexcept;
  // The transformed viewbox covers no pixel of the clip: the copy draws nothing.
  bool coversNothing() const noexcept { return m_coversNothing; }

  // The cache test: everything but the matrix's translation.
  bool matches(const xamlRect_t& viewbox, const xamlPoint_t& viewportSize, const xamlMatrix_t& matrix,
               const qzrPixelFormat_t& format, const qzrRect_t& edges, const qzrRect_t& clip,
               qzrColorProfile* brushProfile) const noexcept;

  qzrRect_t m_edgeWork = {0, 0, 0, 0};
  qzrRect_t m_edgeKept = {0, 0, 0, 0};
  bool m_tiled = false;
  qzrRect_t m_clip;
  qzrRect_t m_requestClip;
  qzrImage* m_image;
  xamlPoint_t m_viewportSize;
  xamlRect_t m_viewport;
  qzrBitmap* m_result = nullptr;
  qzrBitmap* m_deviceBase = nullptr;
  qzrBitmapStatic* m_deviceView = nullptr;
  qzrBitmapStatic* m_requestedView = nullptr;
  qzrBitmapStatic* m_coverageView = nullptr;
  qzrBitmap* m_coverageMask = nullptr;
  xamlMatrix_t m_matrix;
  xamlRect_t m_viewbox;
  xamlRect_t m_viewboxPixels = {0, 0, 0, 0};
  xamlRect_t m_viewboxDevice = {0, 0, 0, 0};
  xamlRect_t m_clippedViewbox = {0, 0, 0, 0};
  xamlRect_t m_deviceBounds = {0, 0, 0, 0};
  qzrRect_t m_deviceRect = {0, 0, 0, 0};
  qzrPixelFormat_t m_resultFormat;
  qzrPixelFormat_t m_requestedFormat;
  qzrPixelFormat_t m_deviceFormat;
  qzrPixelFormat_t m_coverageFormat;
  int32_t m_useCount = 1;
  bool m_filled = false;
  bool m_orientationOnly = false;
  bool m_convertFirst = true;
  float m_angle = 0;
  bool m_mirrored = false;
  qzrColorProfile* m_brushProfile;
  bool m_coversNothing = false;
  bool m_alphaTwoValued = false;
  bool m_maskExtended = false;  // the tile edges rewrote the mask's spans: rasterize again before reuse  // the device format carries a 1-bit alpha plane for it

 protected:
  void orient(const xamlMatrix_t& m) noexcept;
  // Render's steps after the placement: the result, its views and the coverage mask; `res` is the
  // coverage format's sampling base.
  void makeBitmaps(xamlStDraw* state, const qzrSampling_t& res, qzrBitmap* result, int32_t w, int32_t h);
  virtual qzrBitmap* coverageFor(xamlStDraw* state, const xamlMatrix_t& m);
  bool needsMask(xamlStDraw* state);
};

// The copy a tiled brush keeps in the image's list: translation-free, so every tile position reuses it.
class qzrImageTransformedCached : public qzrImageTransformed, public qzrImageCopy, public qzrMemUser {
 public:
  static constexpr uint32_t kPriority = 48;
  qzrImageTransformedCached(qzrImage* image, bool alphaTwoValued, const xamlRect_t& viewbox,
                            const xamlRect_t& viewport, const xamlMatrix_t& matrix, const qzrPixelFormat_t& format,
                            const qzrRect_t& clip, const qzrRect_t& edges, qzrColorProfile* brushProfile) noexcept;

  // The result goes first: a managed one tells this copy (its memory user) when it is unlocked.
  ~qzrImageTransformedCached() override;

  void deviceOffset(xamlPoint_t& out) const noexcept override;
  bool release() noexcept override;
  void imageToDevice(xamlMatrix_t& out) const noexcept override;
  void place(bool inside) noexcept override;
  void layoutClip(int32_t& width, int32_t& height) noexcept override;
  void relativeClip() noexcept override {}  // made relative by its layout already
  // The result may live in purgeable storage: a tiled copy that spans its device rect in one direction.
  bool managedResult() const noexcept;
  // The storage of a managed result was taken back: the next fill resamples again.
  void unlockNotify(qzrMemBlk*) noexcept override {
    if (!m_parking) m_filled = false;
  }
  // Before a copy nobody used is filled again: unlocked storage is freed without a word.
  void refresh() noexcept;
  void render(xamlStDraw* state) override;
  qzrBitmap* bitmap() noexcept override { return m_result; }

 protected:
  qzrBitmap* coverageFor(xamlStDraw* state, const xamlMatrix_t& m) override;

 private:
  qzrBitmapManaged* m_managed = nullptr;  // the result, when it lives in purgeable storage
  bool m_parking = false;
};

// The entry points the image brushes obtain and give back transformed copies through (the image's
// own operations; the copies live with the page markup's geometry).
// A tiled brush's copy from the image's list (one user more) or a new one, filled; failures propagate
// and leave no copy in the list.
qzrImageTransformedCached* qzrImageTransformedCachedGet(qzrImage* image, const xamlRect_t& viewbox,
                                                        const xamlRect_t& viewport, const xamlMatrix_t& matrix,
                                                        const qzrPixelFormat_t& format, const qzrRect_t& clip,
                                                        const qzrRect_t& edges, qzrColorProfile* brushProfile,
                                                        uint32_t* conversion, xamlStDraw* state);
// A copy for one draw, filled; null when anything failed (nothing reported).
qzrImageTransformed* qzrImageTransformedGet(qzrImage* image, const xamlRect_t& viewbox, const xamlRect_t& viewport,
                                            const xamlMatrix_t& matrix, const qzrPixelFormat_t& format,
                                            const qzrRect_t& clip, qzrColorProfile* brushProfile, uint32_t* conversion,
                                            xamlStDraw* state);
// Gives a copy back: a cached one at its last user may leave the list; an uncached one is deleted.
void qzrImageTransformedRelease(qzrImage* image, qzrImageTransformed* copy, bool cached);
