/*
 * Turns a decoded image window into another pixel format and colour profile, and holds the result
 * for later use. A lookup in the image's list finds or adds a copy; its get then hands out the
 * held bitmap, the image's own decode when nothing has to change, or a fresh conversion. What get
 * returned goes back through put, which tells the two kinds of bitmap apart by address. The valid
 * flag and the presence of storage together decide whether held pixels can be used, so a copy
 * stays in the list when its storage is gone and converts again on the next get.
 */
#include "image/image_converted.h"

#include <cstring>
#include <exception>
#include <vector>

#include "foundation/core/error_log.h"
#include "raster/color/color_mgr.h"
#include "raster/color/color_profile.h"
#include "raster/palette.h"

namespace {

using PF = qzrPlaneFormat_t;

bool hasAlpha(const qzrPixelFormat_t& f) noexcept { return (f.flags & qzrPixelFormat_t::flHasAlpha) != 0; }

// Divides the bits of a whole sample among its components: 24 bits with 3 components give 8. A
// plane with no components divides by one.
uint32_t channelBits(const PF& p) noexcept { return p.bitsPerSample / (p.components ? p.components : 1u); }

// The colour space and channel count of a profile, from its ICC header.
bool profileSpace(qzrColorProfile* profile, uint32_t& space, uint32_t& channels) {
  uint32_t size = 0;
  // An ICC header takes 128 bytes, so shorter data cannot hold one.
  if (!profile || !profile->dataSize(size) || size < 128) return false;
  std::vector<uint8_t> bytes(size);
  if (!profile->readData(bytes.data(), size)) return false;
  // The colour space signature sits big-endian at bytes 16 to 19: 52 47 42 20 gives 0x52474220,
  // 'RGB '.
  space = uint32_t(bytes[16]) << 24 | uint32_t(bytes[17]) << 16 | uint32_t(bytes[18]) << 8 | bytes[19];
  switch (space) {
    case 0x47524159: channels = 1; return true;                   // 'GRAY'
    case 0x434D594B: channels = 4; return true;                   // 'CMYK'
    case 0x434D5920: channels = 3; return true;                   // 'CMY '
    case 0x52474220: case 0x52474264: case 0x4C616220:            // 'RGB ', 'RGBd', 'Lab '
    case 0x58595A20: case 0x59436272: case 0x48535620:            // 'XYZ ', 'YCbr', 'HSV '
    case 0x484C5320: case 0x4C757620: case 0x59787920:            // 'HLS ', 'Luv ', 'Yxy '
      channels = 3;
      return true;
    default:
      break;
  }
  // 'nCLR': n colours, n a hex digit 2 to F.
  if ((space & 0xFFFFFF) == 0x434C52) {
    const uint32_t d = space >> 24;
    // '4CLR' gives 4 and 'ACLR' gives 10. Digits 0 and 1 and other characters give 0, which is
    // reported as an unknown space.
    channels = d >= '2' && d <= '9' ? d - '0' : d >= 'A' && d <= 'F' ? d - 'A' + 10 : 0;
    return channels != 0;
  }
  return false;
}

}  // namespace

// The order of the arguments matters: alpha that only b has counts as a difference, while alpha
// that only a has does not count by itself. Formats without planes are settled by their plane
// counts, since the later tests read plane 0.
bool qzrPixelFormatDiffers(const qzrPixelFormat_t& a, const qzrPixelFormat_t& b) noexcept {
  if (a.id != b.id) return true;
  if (hasAlpha(b) && !hasAlpha(a)) return true;
  if (!a.planeCount || !b.planeCount) return a.planeCount != b.planeCount;
  if (channelBits(a.planes[0]) != channelBits(b.planes[0])) return true;
  if (hasAlpha(a) && hasAlpha(b)) {
    // An alpha plane index outside the format falls back to its last plane, which keeps the index
    // within the array.
    const PF& pa = a.planes[a.alphaPlane() < a.planeCount ? a.alphaPlane() : a.planeCount - 1];
    const PF& pb = b.planes[b.alphaPlane() < b.planeCount ? b.alphaPlane() : b.planeCount - 1];
    if (pa.depth() != pb.depth()) return true;
  }
  return a.planes[0].flags != b.planes[0].flags;
}

qzrImageClrCnvrted::qzrImageClrCnvrted(qzrImage* image, qzrColorProfile* brushProfile, uint32_t* conversion,
                                       const qzrPixelFormat_t& format, const qzrRect_t& window)
    : qzrMemUser(static_cast<qzrMemUser*>(image)->manager()),
      m_image(image),
      m_format(format),
      m_brushProfile(brushProfile),
      m_conversion(conversion),
      m_window(window) {
  // A returned id of 0 means failure. It is only logged, and the copy is still built.
  if (brushProfile && image->colorMgr() && image->colorMgr()->addProfile(brushProfile) == 0)
    cmnErrorLog::Add(7, 6, 2, "qzrImageClrCnvrted::qzrImageClrCnvrted", "Failed to add brush's profile to color manager.");
}

qzrImageClrCnvrted::~qzrImageClrCnvrted() = default;

// The same window matches even when the pixels are gone, because get can convert it again. A
// smaller window matches only while the pixels are held: a copy of columns 0 to 100 serves 10 to
// 50 only when valid. Profiles match by pointer or by their id in the colour manager; one missing
// on just one side is a mismatch.
bool qzrImageClrCnvrted::matches(const qzrPixelFormat_t& format, const qzrColorProfile* brushProfile,
                                 const qzrRect_t& window) const noexcept {
  if (!qzrPixelFormat_t::equals(format, m_format)) return false;
  const bool inside = window.left >= m_window.left && window.top >= m_window.top && window.right <= m_window.right &&
                      window.bottom <= m_window.bottom;
  const bool valid = isValid();
  const bool equal = window.left == m_window.left && window.top == m_window.top && window.right == m_window.right &&
                     window.bottom == m_window.bottom;
  if (!(equal || (valid && inside))) return false;
  if (brushProfile == m_brushProfile) return true;
  return brushProfile && m_brushProfile && brushProfile->colorMgrId() == m_brushProfile->colorMgrId();
}

// The bitmap object is made once and kept, even if its storage goes away; later calls only lock
// and pin it again. Passing this as the user is what ties the storage to unlockNotify.
void qzrImageClrCnvrted::ensureBitmap() {
  if (!m_bitmap) m_bitmap = std::make_unique<qzrBitmapManaged>(&m_format, m_window, this, kPriority);
  m_bitmap->setPriority(qzrImage::kClassConverted);
  m_bitmap->lock();
  m_bitmap->pin();
}

qzrBitmap* qzrImageClrCnvrted::get() {
  if (isValid()) {
    m_bitmap->lock();
    m_bitmap->pin();
    for (uint32_t i = 0; i < m_bitmap->planeCount(); ++i) {
      const qzrBitmap::Plane_t& was = m_converted[i];
      // Only inline and uniform planes are restored from the saved records. The others keep the
      // addresses this lock gave them, since the saved ones belong to an earlier lock.
      if (was.isInline() || (was.flags & qzrBitmap::Plane_t::flUniform)) m_bitmap->planes[i] = was;
    }
    return m_bitmap.get();
  }
  qzrBitmap* source = m_image->decoded(m_window);  // pinned: the held whole decode, else the window
  source->pin();
  // A brush profile forces a conversion even between equal formats, because it changes what the
  // source numbers mean.
  if (!qzrPixelFormatDiffers(*source->format, m_format) && !m_brushProfile) {
    m_usesSource = true;
    return source;
  }
  try {
    ensureBitmap();
    // A view of the window when the source is larger (the whole decode).
    std::unique_ptr<qzrBitmapStatic> view;
    const qzrBitmap* from = source;
    const int32_t ww = m_window.right - m_window.left, wh = m_window.bottom - m_window.top;
    if (source->width != ww || source->height != wh) {
      view = std::make_unique<qzrBitmapStatic>(source->format, m_window, source->planes);
      for (uint32_t i = 0; i < source->planeCount(); ++i) {
        qzrBitmap::Plane_t& p = view->planes[i];
        // Inline planes and planes without data have no address to move.
        if (p.isInline() || !p.data) continue;
        const uint32_t bits = source->format->planes[i].depth();
        // Moves the plane to the window's first pixel. With 24 bits, a stride of 300 and a window
        // 10 columns and 5 rows into the source, that is 30 + 1500 = 1530 bytes.
        p.data += (int64_t(bits) * (m_window.left - source->x)) / 8 + int64_t(m_window.top - source->y) * p.stride;
      }
      view->resize(ww, wh);
      from = view.get();
    }
    m_valid = Convert(*from, *m_bitmap, m_brushProfile, m_image->colorMgr(), m_conversion);
    // Saved while the plane flags are fresh, for the restore at the top of get.
    for (uint32_t i = 0; i < m_bitmap->planeCount(); ++i) m_converted[i] = m_bitmap->planes[i];
  } catch (...) {
    m_image->releaseDecoded(source);
    if (m_bitmap) m_bitmap->unpin();
    throw;
  }
  m_image->releaseDecoded(source);
  if (!m_valid) {
    // Nothing unconverted is handed out or kept: the next use tries again.
    put(m_bitmap.get());
    throw cmnException("qzrImageClrCnvrted::get", "colours not converted");
  }
  return m_bitmap.get();
}

// A bitmap other than the copy's own must be the image's decode, so it goes back to the image. The
// copy's own bitmap is unpinned and unlocked but stays in place for the next get.
void qzrImageClrCnvrted::put(qzrBitmap* bitmap) noexcept {
  if (!bitmap) return;
  if (bitmap != m_bitmap.get()) {
    m_image->releaseDecoded(bitmap);
    m_usesSource = false;
    return;
  }
  bitmap->unpin();
  // If unlocking calls unlockNotify, this flag keeps it from clearing the valid flag; otherwise a
  // plain put would throw the conversion away.
  m_parking = true;
  bitmap->unlock();
  m_parking = false;
}

bool qzrImageClrCnvrted::profileFits(qzrColorProfile* profile, const qzrPixelFormat_t& format) {
  uint32_t space = 0, n = 0;
  if (!profileSpace(profile, space, n) || !format.planeCount) return false;
  const PF& p = format.planes[0];
  // An scRGB plane accepts only a profile whose space is 'RGBd'.
  if ((p.flags & PF::flScRgb) && space != 0x52474264) return false;
  // Alpha inside the plane counts as one more component: a three-channel profile fits 4 components
  // with alpha, or 3 without.
  return (p.flags & PF::flAlpha) ? p.components == n + 1 : p.components == n;
}

// Tries the cheapest way first: a plain copy, then a change of label or layout, then a converted
// palette, and last a conversion of the whole image. Exceptions derived from std::exception end as
// false, which get turns into its own exception.
bool qzrImageClrCnvrted::Convert(const qzrBitmap& src, qzrBitmap& dst, qzrColorProfile* brushProfile,
                                 qzrColorMgr* colors, uint32_t* conversion) {
  const qzrPixelFormat_t& sf = *src.format;
  const qzrPixelFormat_t& df = *dst.format;
  try {
    if (!brushProfile && (sf.id == df.id || (hasAlpha(df) && df.planeCount == 1))) {
      // The same encoding: a plain copy (the caller relies on the destination holding the pixels).
      src.convert(dst);
      return true;
    }
    if (!colors) return false;
    const uint32_t brushId = brushProfile ? colors->addProfile(brushProfile) : 0;
    // Formats the raster core cannot draw become a drawable equivalent first; a brush profile that fits
    // relabels the source pixels.
    std::unique_ptr<qzrBitmap> intermediate;
    // The intermediate bitmap is given this format's address, so it is declared outside the
    // branches and has to stay unchanged while that bitmap is in use.
    qzrPixelFormat_t relabelled;
    const qzrBitmap* from = &src;
    qzrPixelFormat_t native;
    if (sf.nativeFormat(native)) {
      // The brush's profile replaces the source's only if its channels fit; otherwise the source
      // keeps its own.
      native.profileId = brushProfile && profileFits(brushProfile, sf) ? brushId : sf.profileId;
      colors->newFormatId(native);
      relabelled = native;
      auto b = std::make_unique<qzrBitmapFeral>(&relabelled, src.rect(), true);
      src.convert(*b);
      intermediate = std::move(b);
      from = intermediate.get();
    } else if (brushProfile) {
      uint32_t space = 0, n = 0;
      const bool known = profileSpace(brushProfile, space, n);
      // Alpha is not a colour channel: 4 components with alpha leave 3, which a three-channel
      // profile matches and a CMYK one does not.
      const uint32_t own = sf.planeCount ? sf.planes[0].components - ((sf.planes[0].flags & PF::flAlpha) ? 1u : 0u) : 0;
      if (known && n == own) {
        relabelled = sf;
        relabelled.profileId = brushId;
        colors->newFormatId(relabelled);
        // Only the label changes here: the new bitmap is built on the source's plane records, and
        // no pixel is converted.
        intermediate = std::make_unique<qzrBitmapStatic>(&relabelled, src.rect(), src.planes);
        from = intermediate.get();
      }
    }
    if (hasAlpha(*from->format) && from->format->planeCount > 1 &&
        (from->planes[0].flags & qzrBitmap::Plane_t::flPremultiplied))
      const_cast<qzrBitmap*>(from)->undoPreMultAlpha();
    if (from->format->planeCount && (from->format->planes[0].flags & PF::flPaletted) && from->planes[0].palette) {
      // Indices expand through the palette converted once into the destination's profile.
      const qzrPalette* own = from->planes[0].palette;
      // Converting the entries once replaces converting each pixel: an 8-bit image needs at most
      // 256 conversions, whatever its size.
      qzrPalette converted(own->count(), df.profileId);
      const PF& d0 = df.planes[0];
      // The entries take the layout of the destination's plane 0, component order included, so
      // expanding an index needs no further colour work.
      converted.setFormat(d0.components, d0.bitsPerSample);
      if (d0.flags & PF::flReversed) converted.reverseOrder();
      qzrPaletteRef_t s{const_cast<qzrColorValue_t*>(own->entries()), own->count(), from->format->profileId};
      qzrPaletteRef_t d{converted.entries(), converted.count(), df.profileId};
      colors->convertPalette(s, d, conversion);
      qzrBitmap* f = const_cast<qzrBitmap*>(from);
      // The converted palette is a local, so both ways out put the original pointer back before it
      // goes away.
      f->planes[0].palette = &converted;
      try {
        from->convert(dst);
      } catch (...) {
        f->planes[0].palette = own;
        throw;
      }
      f->planes[0].palette = own;
      return true;
    }
    return colors->convertImage(*from, dst, conversion);
  } catch (const cmnException&) {
    return false;
  } catch (const std::exception& e) {
    cmnErrorLog::Add(7, 6, 1, "qzrImageClrCnvrted::Convert", "palette creation/conversion failed; Exception - %s",
                     e.what());
    return false;
  }
}

qzrImageClrCnvrted* qzrImageClrCnvrtedGet(qzrImage* image, const qzrPixelFormat_t& format,
                                          qzrColorProfile* brushProfile, uint32_t* conversion,
                                          const qzrRect_t& window) {
  // Runs before the search, so the copies are compared after the image's profile is up to date.
  image->refreshProfile();
  // The list may hold other kinds of copies, which the cast passes over.
  for (size_t i = 0; i < image->convertedCount(); ++i)
    if (auto* c = dynamic_cast<qzrImageClrCnvrted*>(image->convertedAt(i)))
      if (c->matches(format, brushProfile, window)) return c;
  auto copy = std::make_unique<qzrImageClrCnvrted>(image, brushProfile, conversion, format, window);
  // The plain pointer is taken before the move, which leaves copy empty. The image owns the object
  // from then on, and callers must not delete it.
  qzrImageClrCnvrted* out = copy.get();
  image->adoptConverted(std::move(copy));
  return out;
}
