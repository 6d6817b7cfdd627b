// The average colour of the part of an image a viewbox selects, for brush tiles too small to show it.
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

#include "foundation/core/error_log.h"
#include "image/raster_image.h"
#include "raster/color/color_mgr.h"

namespace {

using PF = qzrPlaneFormat_t;

// Both averages share this body; Sample sets the width read. Pixels of 10 and 13 give a row mean
// of 11; a second row of mean 12 makes 11.5, returned as 12. The rectangle must lie inside the
// plane.
template <class Sample>
void averageRect(const uint8_t* data, int32_t stride, const qzrRect_t& rect, uint32_t* out, uint32_t n) noexcept {
  constexpr uint32_t kMaxChannels = 16;
  if (n > kMaxChannels) n = kMaxChannels;
  for (uint32_t c = 0; c < n; ++c) out[c] = 0;
  if (rect.right <= rect.left || rect.bottom <= rect.top || !data) return;
  const uint32_t columns = uint32_t(rect.right - rect.left);
  const float perRow = 1.0f / float(rect.bottom - rect.top);
  float accumulator[kMaxChannels] = {};
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    // The stride counts bytes at both sample widths, and the row offset is computed in ptrdiff_t
    // because y times stride can pass the 32-bit range.
    const uint8_t* row = data + ptrdiff_t(y) * stride + size_t(rect.left) * n * sizeof(Sample);
    // 64-bit sums: 16-bit rows wider than 65,537 pixels overflow 32 bits.
    uint64_t sums[kMaxChannels] = {};
    for (uint32_t x = 0; x < columns; ++x)
      for (uint32_t c = 0; c < n; ++c) {
        Sample v;
        std::memcpy(&v, row + (size_t(x) * n + c) * sizeof(Sample), sizeof v);
        sums[c] += v;
      }
    for (uint32_t c = 0; c < n; ++c) accumulator[c] += float(uint32_t(sums[c] / columns)) * perRow;
  }
  for (uint32_t c = 0; c < n; ++c) out[c] = uint32_t(std::lround(accumulator[c]));
}

// Plane 0 of 8- or 16-bit channels without padding, and an alpha plane (if any) of the same width.
bool summable(const qzrPixelFormat_t& f) noexcept {
  const qzrPlaneFormat_t& p0 = f.planes[0];
  const uint32_t n = p0.components;
  if (n == 0 || (p0.flags & PF::flPaletted) || p0.extraBits != 0) return false;
  const uint32_t w = p0.bitsPerSample / n;
  // Rejects packed layouts: 3 components in 24 bits give w = 8 and pass, 3 in 16 bits give 5 and
  // fail, and 3 in 25 bits give 8 but fail the product test.
  if ((w != 8 && w != 16) || p0.bitsPerSample != w * n) return false;
  // getAvgColor reads the width off the colour plane and uses it for the alpha plane too, so the
  // two must agree.
  if (f.planeCount >= 2 && f.planes[f.planeCount - 1].depth() != w) return false;
  return true;
}

// The plain equivalent of a format: the palette's or the plane's channels at 8 bits (16 where the
// samples or palette entries are wider), an alpha plane of the same width.
void plainFormat(const qzrPixelFormat_t& f, const qzrPalette* palette, qzrPixelFormat_t& out) noexcept {
  const qzrPlaneFormat_t& p0 = f.planes[0];
  uint32_t n = p0.components ? p0.components : 1;
  // 10-bit channels (30 bits over 3) become 16 to keep their precision; 5-bit ones (16 over 3)
  // become 8.
  uint32_t w = p0.bitsPerSample / n > 8 ? 16 : 8;
  uint16_t flags = uint16_t(p0.flags & PF::flReversed);
  // The samples are indices here, so the channels come from the palette, whose first entry stands
  // for the layout of the rest.
  if ((p0.flags & PF::flPaletted) && palette && palette->count() > 0) {
    const qzrColorValue_t& e = palette->entries()[0];
    n = e.count ? e.count : 1;
    w = (e.flags & qzrColorValue_t::fl16) ? 16 : 8;
    flags = (e.flags & qzrColorValue_t::flReversed) ? PF::flReversed : 0;
  }
  // Keeps the source's plane count and format flags, then clears plane 0 so that its palette flag
  // and padding do not carry over.
  out = f;
  out.planes[0] = {};
  out.planes[0].flags = flags;
  out.planes[0].components = uint8_t(n);
  out.planes[0].bitsPerSample = uint16_t(n * w);
  out.planes[0].hSampling = p0.hSampling;
  out.planes[0].vSampling = p0.vSampling;
  if (f.planeCount >= 2) {
    qzrPlaneFormat_t& a = out.planes[f.planeCount - 1];
    const qzrPlaneFormat_t& sa = f.planes[f.planeCount - 1];
    a = {};
    a.flags = PF::flAlpha | PF::flInkOnes;
    a.components = 1;
    a.bitsPerSample = uint16_t(w);
    a.hSampling = sa.hSampling;
    a.vSampling = sa.vSampling;
  }
}

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2. The sum is in double because in
// float 0.49999997 + 0.5 would round to 1. The limits come before the cast, which is undefined
// outside int32_t.
int32_t roundHalfUp(float v) noexcept {
  const double r = std::floor(double(v) + 0.5);
  return r < -2147483648.0 ? INT32_MIN : r > 2147483647.0 ? INT32_MAX : int32_t(r);
}

}  // namespace

void averageRect8(const uint8_t* data, int32_t stride, const qzrRect_t& rect, uint32_t* out, uint32_t n) noexcept {
  averageRect<uint8_t>(data, stride, rect, out, n);
}

void averageRect16(const uint8_t* data, int32_t stride, const qzrRect_t& rect, uint32_t* out, uint32_t n) noexcept {
  averageRect<uint16_t>(data, stride, rect, out, n);
}

// Averages the pixels under the clipped viewbox, then scales alpha by the share of the viewbox on
// the image. Exceptions caught below become a false result, and the contents of out count only
// when true is returned.
bool qzrImage::getAvgColor(qzrImageColor_t& out, const qzrImageBox_t& viewbox, qzrColorProfile* profile) {
  static const char* const kSource = "qzrImage::getAvgColor";
  qzrBitmap* source = nullptr;
  qzrPixelFormat_t drawable{};  // the converted bitmap's format: it outlives that bitmap
  std::unique_ptr<qzrBitmapFeral> converted;
  bool ok = false;
  try {
    loadDim();
    loadFormat();
    if (decodeHeld()) {
      m_decoded->pin();
      source = m_decoded.get();
    } else {
      // The whole image, not a window, so that the rectangle below can index the planes in image
      // pixels.
      source = loadNative({0, 0, m_width, m_height});
    }

    qzrImageBox_t pixels{}, clipped{};
    viewboxToPixels(viewbox, pixels, clipped);
    // A thin clip may round to nothing: 1.6 to 2.3 gives 2 to 2, which ends as a transparent
    // colour, while 1.4 to 1.6 gives 1 to 2, one column.
    const qzrRect_t rect{roundHalfUp(clipped.x0), roundHalfUp(clipped.y0), roundHalfUp(clipped.x1),
                         roundHalfUp(clipped.y1)};

    // Formats whose samples cannot be summed as they are go through a drawable copy first.
    qzrBitmap* averaged = source;
    bool convert = m_format.nativeFormat(drawable);
    if (!convert && !summable(m_format)) {
      // Indices, sub-byte samples or one-bit masks are not colours to sum: through the palette and to
      // whole-byte channels first.
      plainFormat(m_format, m_palette.get(), drawable);
      convert = true;
    }
    if (convert) {
      drawable.profileId = hasEmbedded() ? embeddedId() : m_format.profileId;
      if (m_colors) m_colors->newFormatId(drawable);
      converted = std::make_unique<qzrBitmapFeral>(&drawable, source->width, source->height, true);
      source->convert(*converted);
      // The copy needs the mark as well, or the next step would leave its colours multiplied by
      // alpha.
      if (source->planes[0].flags & qzrBitmap::Plane_t::flPremultiplied)
        converted->planes[0].flags |= qzrBitmap::Plane_t::flPremultiplied;
      averaged = converted.get();
    }
    // Colour and alpha are averaged and returned separately, so the colours must be free of alpha
    // before they are summed.
    if (averaged->planes[0].flags & qzrBitmap::Plane_t::flPremultiplied) averaged->undoPreMultAlpha();

    const qzrPixelFormat_t& af = *averaged->format;
    const qzrPlaneFormat_t& p0 = af.planes[0];
    // A profile from the caller only labels the result; the means are not converted into it here.
    out.profile = profile ? profile : hasEmbedded() ? embeddedColorProfile() : m_default;
    out.profileId = profile ? profile->colorMgrId() : m_format.profileId;
    qzrColorValue_t& v = out.value;
    v = {};
    v.alpha = 1.0f;
    v.count = p0.components;
    if (p0.flags & PF::flReversed) v.flags |= qzrColorValue_t::flReversed;
    const uint32_t n = p0.components ? p0.components : 1;
    const bool wide = p0.bitsPerSample / n == 16;
    const bool hasAlpha = (af.flags & qzrPixelFormat_t::flHasAlpha) && averaged->planeCount() >= 2;
    const qzrBitmap::Plane_t& cp = averaged->planes[0];
    const qzrBitmap::Plane_t& ap = averaged->planes[averaged->planeCount() - 1];
    const uint32_t channels = n > 16 ? 16 : n;
    uint32_t means[16] = {};
    uint32_t a = 0;
    if (wide) {
      v.flags = uint16_t((v.flags & ~0x5) | qzrColorValue_t::fl16);
      averageRect16(cp.data, cp.stride, rect, means, channels);
      for (uint32_t c = 0; c < channels; ++c) v.channels.u16[c] = uint16_t(means[c]);
      if (hasAlpha) {
        if (ap.isAllSet() || ap.isAllClear()) a = ap.isAllSet() ? 65535 : 0;
        else averageRect16(ap.data, ap.stride, rect, &a, 1);
        v.alpha = v.alpha * float(a) * 1.5259022e-05f;
      }
    } else {
      v.flags = uint16_t((v.flags & ~0x6) | qzrColorValue_t::fl8);
      averageRect8(cp.data, cp.stride, rect, means, channels);
      for (uint32_t c = 0; c < channels; ++c) v.channels.u8[c] = uint8_t(means[c]);
      if (hasAlpha) {
        if (ap.isAllSet() || ap.isAllClear()) a = ap.isAllSet() ? 255 : 0;
        else averageRect8(ap.data, ap.stride, rect, &a, 1);
        v.alpha = v.alpha * float(a) * 0.003921569f;
      }
    }
    // The share of the viewbox that lies on the image; none at all leaves the colour transparent.
    const float covered = (clipped.x1 - clipped.x0) * (clipped.y1 - clipped.y0);
    const float whole = (pixels.x1 - pixels.x0) * (pixels.y1 - pixels.y0);
    // A viewbox of 100 by 50 pixels with 25 by 50 on the image scales alpha by 1250 / 5000 = 0.25.
    // Testing whole guards the division; testing rect keeps zero means from passing for a real
    // colour.
    const bool inside = clipped.x1 > clipped.x0 && clipped.y1 > clipped.y0 && whole > 0 && !rect.isEmpty();
    v.alpha = inside ? v.alpha * (covered / whole) : 0.0f;
    ok = true;
  } catch (const cmnException&) {
  } catch (const std::exception& e) {
    try {
      cmnErrorLog::Add(8, 6, 1, kSource, "color conversion failed; Exception - %s", e.what());
    } catch (const std::exception&) {
    }
  }
  converted.reset();
  // Reached after success and failure alike, to give back the pin; source is still null if loading
  // failed.
  releaseDecoded(source);
  return ok;
}
