/*
 * Works out where a transformed image copy lies in device space and how its pixels should get
 * there. imageToDevice builds the mapping from image pixels, place derives the device rect and
 * orientation from it, and layoutClip cuts the requested clip to that rect and returns the bitmap
 * size. These results, handed on through member fields and so needed in that order, decide the
 * filter, whether a plain blit will do, and when colours are converted. The cached variant
 * measures from its own corner, so one copy can serve several positions, and adds tile margins,
 * use counting and reclaimable storage.
 */
#include "markup/image_transformed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "config/cfg_base.h"
#include "raster/bitmap.h"
#include "raster/memory/bitmap_storage.h"

namespace {

bool near(float a, float b) noexcept { return std::fabs(a - b) < xamlEpsilon; }

// Extents of rects that may hold the empty value (far edges below near ones): 0 then, never an overflow.
int32_t width(const qzrRect_t& r) noexcept {
  const int64_t w = int64_t(r.right) - r.left;
  return w <= 0 ? 0 : w > INT32_MAX ? INT32_MAX : int32_t(w);
}
int32_t height(const qzrRect_t& r) noexcept {
  const int64_t h = int64_t(r.bottom) - r.top;
  return h <= 0 ? 0 : h > INT32_MAX ? INT32_MAX : int32_t(h);
}

// The configuration stores NearestNeighbor 0, Bilinear 1, Bicubic 2; filters count bicubic as 1.
int32_t filterOf(int32_t setting) noexcept { return setting == 1 ? 2 : setting == 2 ? 1 : 0; }

// A 24-bit plane of 3 components gives 8. A plane that states no components counts as one, which
// avoids a division by zero.
uint32_t channelBits(const qzrPlaneFormat_t& p) noexcept {
  return p.bitsPerSample / (p.components ? p.components : 1u);
}

// For a matrix flagged identity the other entries are written too, since code here tests the flag
// instead of reading them. Otherwise the offsets alone change and the flag is brought up to date.
void setTranslation(xamlMatrix_t& m, float dx, float dy) noexcept {
  if (m.identity) {
    m.set(1, 0, 0, 1, dx, dy);
  } else {
    m.dx = dx;
    m.dy = dy;
    m.updateIdentity();
  }
}

}  // namespace

qzrImageTransformed::qzrImageTransformed(qzrImage* image, bool alphaTwoValued, const xamlRect_t& viewbox,
                                         const xamlRect_t& viewport, const xamlMatrix_t& matrix,
                                         const qzrPixelFormat_t& format, const qzrRect_t& clip,
                                         qzrColorProfile* brushProfile) noexcept
    : m_clip(clip),
      m_requestClip(clip),
      m_image(image),
      m_viewportSize{viewport.x1 - viewport.x0, viewport.y1 - viewport.y0},
      m_viewport(viewport),
      m_matrix(matrix.identity ? xamlMatrix_t::Identity() : matrix),
      m_viewbox(viewbox),
      m_requestedFormat(format),
      m_deviceFormat(format),
      m_brushProfile(brushProfile),
      m_alphaTwoValued(alphaTwoValued) {
  std::memset(&m_coverageFormat, 0, sizeof m_coverageFormat);
  // Two-level alpha travels as a 1-bit alpha plane, which the fill turns into coverage.
  const uint32_t n = m_deviceFormat.planeCount;
  // Needs a free plane slot and a format that has no alpha yet; otherwise the device format stays
  // as requested.
  if (alphaTwoValued && !(format.flags & qzrPixelFormat_t::flHasAlpha) && n < qzrPixelFormat_t::maxPlanes) {
    m_deviceFormat.flags |= qzrPixelFormat_t::flHasAlpha;
    qzrPlaneFormat_t& a = m_deviceFormat.planes[n];
    std::memset(&a, 0, sizeof a);
    a.flags = qzrPlaneFormat_t::flAlpha | qzrPlaneFormat_t::flInkOnes;
    a.bitsPerSample = 1;
    a.components = 1;
    // The new plane is sampled like the one before it, or at the base sampling when it is the
    // first.
    a.hSampling = n ? m_deviceFormat.planes[n - 1].hSampling : m_deviceFormat.hBase;
    a.vSampling = n ? m_deviceFormat.planes[n - 1].vSampling : m_deviceFormat.vBase;
    m_deviceFormat.planeCount = n + 1;
  }
  m_resultFormat = m_deviceFormat;
}

qzrImageTransformed::~qzrImageTransformed() {
  // Null for a cached copy, whose own destructor has already freed the result. The unpin calls
  // here undo the pins taken by makeBitmaps and rasterize.
  if (m_result) {
    m_result->unpin();
    delete m_result;
  }
  delete m_deviceView;
  delete m_coverageView;
  delete m_requestedView;
  if (m_coverageMask) {
    m_coverageMask->unpin();
    delete m_coverageMask;
  }
}

void qzrImageTransformed::deviceOffset(xamlPoint_t& out) const noexcept {
  // The distance from the corner of the whole transformed viewbox to the corner of the part that
  // is drawn; 0, 0 when nothing is cut off at the top or left.
  out = {m_deviceBounds.x0 - m_viewboxDevice.x0, m_deviceBounds.y0 - m_viewboxDevice.y0};
}

// Moves the viewbox's corner to the origin, scales to the viewport's size, moves to the viewport
// and finally applies m_matrix. With pixels 10 to 110 shown in a viewport from 50 to 250, x = 60
// goes to (60 - 10) * 2 + 50 = 150 before the matrix. The viewbox must not be empty, as its width
// and height are divisors.
void qzrImageTransformed::imageToDevice(xamlMatrix_t& out) const noexcept {
  out = xamlMatrix_t::Identity();
  const float tx = -m_viewboxPixels.x0, ty = -m_viewboxPixels.y0;
  if (tx != 0.0f || ty != 0.0f) out.set(1, 0, 0, 1, tx, ty);
  out.scale(m_viewportSize.x / m_viewboxPixels.width(), m_viewportSize.y / m_viewboxPixels.height());
  if (m_viewport.x0 != 0.0f || m_viewport.y0 != 0.0f) {
    if (out.identity) {
      out.set(1, 0, 0, 1, m_viewport.x0, m_viewport.y0);
    } else {
      out.dx += m_viewport.x0;
      out.dy += m_viewport.y0;
      out.updateIdentity();
    }
  }
  out.append(m_matrix);
}

void qzrImageTransformed::orient(const xamlMatrix_t& m) noexcept {
  float sx, sy, shear, shear2, angle;
  m.decompose(sx, sy, shear, shear2, angle);
  m_angle = angle;
  // Shear, or an angle off the quarter turns, rules out the plain blit. Scaling does not, because
  // the blit can stretch.
  m_orientationOnly = std::fabs(shear) < xamlEpsilon &&
                      (near(angle, 0) || near(angle, 90) || near(angle, 180) || near(angle, 270));
  m_mirrored = sx < 0.0f;
}

void qzrImageTransformed::place(bool inside) noexcept {
  xamlMatrix_t m;
  imageToDevice(m);
  orient(m);
  // When inside is set, the viewport itself gives the bounds; otherwise they come from mapping the
  // clipped part of the viewbox.
  if (inside) {
    m_deviceBounds = m_viewport;
    m_matrix.transformRect(m_deviceBounds);
  } else {
    m_deviceBounds = m_clippedViewbox;
    m.transformRect(m_deviceBounds);
  }
  m_viewboxDevice = m_viewboxPixels;
  m.transformRect(m_viewboxDevice);
  qzrRectSetRounded(m_deviceRect, m_deviceBounds);
}

void qzrImageTransformed::layoutClip(int32_t& w, int32_t& h) noexcept {
  // The clip stays in absolute device coordinates, as the mask is rasterized against it before
  // relativeClip shifts it. An empty intersection gives a size of 0.
  qzrRectIntersect(m_clip, m_deviceRect);
  w = std::max(width(m_clip), 0);
  h = std::max(height(m_clip), 0);
}

void qzrImageTransformed::relativeClip() noexcept {
  m_clip = {m_clip.left - m_deviceRect.left, m_clip.top - m_deviceRect.top, m_clip.right - m_deviceRect.left,
            m_clip.bottom - m_deviceRect.top};
}

void qzrImageTransformed::sourceSize(int32_t& w, int32_t& h) const noexcept {
  const xamlRect_t& c = m_clippedViewbox;
  w = c.roundedWidth();
  h = c.roundedHeight();
  // A sliver narrower than half a pixel rounds to 0 but still has to be sampled: a width of 0.3
  // gives 1.
  if (w <= 0 && c.x1 > c.x0) w = 1;
  if (h <= 0 && c.y1 > c.y0) h = 1;
}

int32_t qzrImageTransformed::filter(const cfgBase* config) const noexcept {
  if (!config) return 0;
  // Areas are compared, not sides: 200 x 100 image pixels on 100 x 150 device pixels is 20000
  // against 15000 and counts as downscaling, although the height grows. Equal areas use the
  // upscale setting.
  const float image = (m_clippedViewbox.x1 - m_clippedViewbox.x0) * (m_clippedViewbox.y1 - m_clippedViewbox.y0);
  const float device = (m_deviceBounds.x1 - m_deviceBounds.x0) * (m_deviceBounds.y1 - m_deviceBounds.y0);
  return filterOf(image > device ? config->imageDownscale() : config->imageUpscale());
}

bool qzrImageTransformed::canOrient(const qzrPixelFormat_t& format) const noexcept {
  if (!m_orientationOnly || format.planeCount == 0) return false;
  // The depth of the first plane decides for the whole format.
  const qzrPlaneFormat_t& p = format.planes[0];
  switch (p.depth()) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 48:
      return true;
    case 32:
      return !(p.flags & qzrPlaneFormat_t::flFloat);
    default:
      return false;
  }
}

// Colour planes need a palette that the blit can look up, and alpha planes either 1 bit or the
// destination's channel depth. Sixteen-bit destination channels, 2-bit source channels and the
// step from 1 to 8 bits are turned down.
bool qzrImageTransformed::canBlitPlanes(const qzrBitmap& source, const qzrPixelFormat_t& device) const noexcept {
  if (!source.format || source.format->planeCount != device.planeCount) return false;
  const uint32_t n = std::min(device.planeCount, qzrPixelFormat_t::maxPlanes);
  for (uint32_t i = 0; i < n; ++i) {
    const qzrPlaneFormat_t& sp = source.format->planes[i];
    const uint32_t a = channelBits(sp), b = channelBits(device.planes[i]);
    if (!canOrient(*source.format) || b == 16 || (a == 1 && b == 8) || a == 2) return false;
    if (!(sp.flags & qzrPlaneFormat_t::flAlpha)) {
      if (!source.planes[i].palette) return false;
    } else if (a != 1 && a != b) {
      return false;
    }
  }
  return true;
}

void qzrImageTransformed::planConversion(const qzrImageFacts_t& image, bool outputTransforms,
                                         const cfgBase* config) noexcept {
  // This function can clear m_convertFirst but does not set it, so an early return leaves the
  // choice as it was.
  if (!image.format || image.format->planeCount == 0) return;
  const qzrPlaneFormat_t& own = image.format->planes[0];
  if (!image.paletteEncoded) {
    // Convert whichever is smaller, the device rect or the image.
    const uint64_t a = uint64_t(std::max(width(m_deviceRect), 0)) * uint64_t(std::max(height(m_deviceRect), 0));
    const uint64_t b = uint64_t(image.width) * image.height;
    // A 100 x 100 device rect against a 50 x 50 image stops here; with the sizes exchanged, the
    // tests below decide.
    if (a > b) return;
    if (a == b && m_deviceFormat.planeCount && m_deviceFormat.planes[0].depth() == 32 && own.depth() != 32) return;
  }
  if ((m_deviceFormat.flags & qzrPixelFormat_t::flHasAlpha) && m_deviceFormat.planeCount == 1) return;
  if (outputTransforms) return;
  if (filter(config) == 0) {
    m_convertFirst = false;
    return;
  }
  constexpr uint16_t kNonInteger = qzrPlaneFormat_t::flHalf | qzrPlaneFormat_t::flFloat | qzrPlaneFormat_t::flFixed |
                                   qzrPlaneFormat_t::flSharedExp;
  // Integer samples of 8 bits or more can be interpolated as they are. Palette indices cannot: the
  // mean of two indices is an unrelated colour.
  if (!(own.flags & kNonInteger) && channelBits(own) >= 8 && !(own.flags & qzrPlaneFormat_t::flPaletted)) {
    m_convertFirst = false;
    return;
  }
  if (own.flags & qzrPlaneFormat_t::flFloat) m_convertFirst = false;
}

bool qzrImageTransformed::matches(const xamlRect_t& viewbox, const xamlPoint_t& viewportSize,
                                  const xamlMatrix_t& matrix, const qzrPixelFormat_t& format, const qzrRect_t& edges,
                                  const qzrRect_t& clip, qzrColorProfile* brushProfile) const noexcept {
  // Clip and edges are compared as they were requested, because layoutClip alters m_clip and
  // m_edgeWork. The matrix's offset and the viewport's position are left out on purpose: a cached
  // copy's pixels do not depend on them.
  if (!qzrRectEquals(m_requestClip, clip)) return false;
  if (m_matrix.identity != matrix.identity) return false;
  if (!matrix.identity && (m_matrix.m11 != matrix.m11 || m_matrix.m12 != matrix.m12 || m_matrix.m21 != matrix.m21 ||
                           m_matrix.m22 != matrix.m22))
    return false;
  if (!m_viewbox.equals(viewbox) || !m_viewportSize.equals(viewportSize)) return false;
  if (m_brushProfile != brushProfile) return false;
  if (!qzrPixelFormat_t::equals(format, m_resultFormat)) return false;
  return qzrRectEquals(m_edgeKept, edges);
}

// ---- the cached copy ------------------------------------------------------------------------------

qzrImageTransformedCached::qzrImageTransformedCached(qzrImage* image, bool alphaTwoValued, const xamlRect_t& viewbox,
                                                     const xamlRect_t& viewport, const xamlMatrix_t& matrix,
                                                     const qzrPixelFormat_t& format, const qzrRect_t& clip,
                                                     const qzrRect_t& edges, qzrColorProfile* brushProfile) noexcept
    : qzrImageTransformed(image, alphaTwoValued, viewbox, viewport, matrix, format, clip, brushProfile),
      qzrMemUser(image ? static_cast<qzrMemUser*>(image)->manager() : nullptr) {
  // layoutClip clears the flags in m_edgeWork that it has dealt with; m_edgeKept stays as
  // requested for matches and deviceOffset.
  m_edgeWork = edges;
  m_edgeKept = edges;
  m_tiled = edges.left || edges.top || edges.right || edges.bottom;
}

qzrImageTransformedCached::~qzrImageTransformedCached() {
  // The result is freed while the qzrMemUser base still exists, as a managed bitmap was created
  // with this object as its user. The null keeps the base destructor from deleting it again.
  if (m_result) {
    m_result->unpin();
    delete m_result;
    m_result = nullptr;
  }
}

void qzrImageTransformedCached::deviceOffset(xamlPoint_t& out) const noexcept {
  // Steps back one pixel on the left and top where a margin was requested, so that the tile is
  // placed with its extra column or row.
  out = {m_deviceBounds.x0 - (m_edgeKept.left ? 1.0f : 0.0f), m_deviceBounds.y0 - (m_edgeKept.top ? 1.0f : 0.0f)};
}

// Storage is let go when the last user leaves; earlier calls just count down and return false.
// True tells the caller to drop the copy: a 60 x 40 clip of a 100 x 100 device rect is dropped, a
// 100 x 40 one is kept.
bool qzrImageTransformedCached::release() noexcept {
  if (m_useCount <= 0 || --m_useCount > 0) return false;
  if (m_result) m_result->unpin();
  if (m_managed) {
    // Unlocked, the manager may take the storage; the next user fills again.
    m_parking = true;
    m_managed->unlock();
    m_parking = false;
  }
  // A copy covering only part of its device rect both ways is unlikely to serve another tile.
  return width(m_clip) != width(m_deviceRect) && height(m_clip) != height(m_deviceRect);
}

// Leaves out the viewport's position and the matrix's offset, then shifts the transformed viewbox
// to 0, 0. If scaling and turning put it at -50 to 0 across, the final dx is 50.
void qzrImageTransformedCached::imageToDevice(xamlMatrix_t& out) const noexcept {
  xamlMatrix_t l = m_matrix;
  if (!l.identity) {
    l.dx = l.dy = 0;
    l.updateIdentity();
  }
  out = xamlMatrix_t::Identity();
  out.scale(m_viewportSize.x / m_viewboxPixels.width(), m_viewportSize.y / m_viewboxPixels.height());
  out.append(l);
  if (!out.identity) setTranslation(out, 0, 0);
  xamlRect_t r = m_viewboxPixels;
  out.transformRect(r);
  setTranslation(out, -r.x0, -r.y0);
}

void qzrImageTransformedCached::place(bool /*inside*/) noexcept {
  xamlMatrix_t m;
  imageToDevice(m);
  if (!m.identity) setTranslation(m, 0, 0);
  orient(m);
  m_viewboxDevice = m_viewboxPixels;
  m.transformRect(m_viewboxDevice);
  m_deviceBounds = m_clippedViewbox;
  m.transformRect(m_deviceBounds);
  // Measured from the corner of the whole viewbox, the bounds stay the same wherever the tile is
  // drawn.
  m_deviceBounds = {m_deviceBounds.x0 - m_viewboxDevice.x0, m_deviceBounds.y0 - m_viewboxDevice.y0,
                    m_deviceBounds.x1 - m_viewboxDevice.x0, m_deviceBounds.y1 - m_viewboxDevice.y0};
  qzrRectSetRounded(m_deviceRect, m_deviceBounds);
  // Bounds thinner than a pixel can round to nothing; one column or row is kept so that the copy
  // still has pixels.
  if (m_deviceRect.right == m_deviceRect.left) m_deviceRect.right = m_deviceRect.left + 1;
  if (m_deviceRect.bottom == m_deviceRect.top) m_deviceRect.bottom = m_deviceRect.top + 1;
}

void qzrImageTransformedCached::layoutClip(int32_t& w, int32_t& h) noexcept {
  qzrRectIntersect(m_clip, m_deviceRect);
  qzrRect_t& f = m_edgeWork;
  // With a device rect of 0 to 100, a clip of 0 to 60 and both side flags set, the right side
  // grows to 61 and its flag is cleared. The left has no room and stays a margin, so w = 61 + 1 =
  // 62.
  if (m_tiled) {
    // A growth that fits inside the device rect is taken there; the others become margins.
    if (f.left && m_clip.left > m_deviceRect.left) {
      --m_clip.left;
      f.left = 0;
    }
    if (f.right && m_clip.right < m_deviceRect.right) {
      ++m_clip.right;
      f.right = 0;
    }
    if (f.top && m_clip.top > m_deviceRect.top) {
      --m_clip.top;
      f.top = 0;
    }
    if (f.bottom && m_clip.bottom < m_deviceRect.bottom) {
      ++m_clip.bottom;
      f.bottom = 0;
    }
  }
  // An empty clip has no outermost pixel for a margin to repeat, so one margin is turned into a
  // real column, and likewise into a row below.
  if (width(m_clip) == 0) {
    if (f.left) {
      ++m_clip.right;
      f.left = 0;
    } else if (f.right) {
      --m_clip.left;
      f.right = 0;
    }
  }
  if (height(m_clip) == 0) {
    if (f.top) {
      ++m_clip.bottom;
      f.top = 0;
    } else if (f.bottom) {
      --m_clip.top;
      f.bottom = 0;
    }
  }
  // Made relative here already, because this class's coverageFor expects the clip in the copy's
  // own coordinates.
  m_clip = {m_clip.left - m_deviceRect.left, m_clip.top - m_deviceRect.top, m_clip.right - m_deviceRect.left,
            m_clip.bottom - m_deviceRect.top};
  auto flag = [](int32_t v) { return v ? 1 : 0; };
  w = std::max(width(m_clip), 0) + flag(f.left) + flag(f.right);
  h = std::max(height(m_clip), 0) + flag(f.top) + flag(f.bottom);
}

void qzrImageTransformedCached::refresh() noexcept {
  // Missing storage means the manager has taken the pixels back, so fill must do the full work
  // again. An unmanaged result keeps its pixels and its flag.
  if (m_managed && !m_managed->storage()) m_filled = false;
}

bool qzrImageTransformedCached::managedResult() const noexcept {
  // For a tiled copy this is the opposite of the test in release, so the copies kept after their
  // last user are the ones whose storage can be reclaimed.
  return m_tiled && (width(m_clip) == width(m_deviceRect) || height(m_clip) == height(m_deviceRect));
}
