// Device-space copies of an image viewbox: where the transformed viewbox lands on the device, whether it
// is a plain quarter-turn orientation, which filter resamples it, in which order colours are converted,
// and whether a cached copy serves a new request. The copy's pixels are filled by the image fill.
#pragma once

#include <cstdint>

#include "markup/xaml_geometry.h"
#include "raster/pixel_format.h"
#include "raster/rect.h"

class cfgBase;
class qzrBitmap;
class qzrBitmapStatic;
class qzrImage;
class xpsProfile;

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
                      const xpsProfile* brushProfile) noexcept;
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
  // The cache test: everything but the matrix's translation.
  bool matches(const xamlRect_t& viewbox, const xamlPoint_t& viewportSize, const xamlMatrix_t& matrix,
               const qzrPixelFormat_t& format, const qzrRect_t& edges, const qzrRect_t& clip,
               const xpsProfile* brushProfile) const noexcept;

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
  const xpsProfile* m_brushProfile;

 protected:
  void orient(const xamlMatrix_t& m) noexcept;
};

// The copy a tiled brush keeps in the image's list: translation-free, so every tile position reuses it.
class qzrImageTransformedCached : public qzrImageTransformed {
 public:
  qzrImageTransformedCached(qzrImage* image, bool alphaTwoValued, const xamlRect_t& viewbox,
                            const xamlRect_t& viewport, const xamlMatrix_t& matrix, const qzrPixelFormat_t& format,
                            const qzrRect_t& clip, const qzrRect_t& edges, const xpsProfile* brushProfile) noexcept;

  void deviceOffset(xamlPoint_t& out) const noexcept override;
  bool release() noexcept override;
  void imageToDevice(xamlMatrix_t& out) const noexcept override;
  void place(bool inside) noexcept override;
  void layoutClip(int32_t& width, int32_t& height) noexcept override;
  void relativeClip() noexcept override {}  // made relative by its layout already
  // The result may live in purgeable storage: a tiled copy that spans its device rect in one direction.
  bool managedResult() const noexcept;
  // The storage of a managed result was taken back: the next fill resamples again.
  void unlockNotify() noexcept { m_filled = false; }
};
