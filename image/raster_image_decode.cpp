// Decoding an image part into bitmaps of its native format, and the alpha check.
#include <exception>
#include <memory>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part_types.h"
#include "image/raster_image.h"

namespace {
using PF = qzrPlaneFormat_t;
constexpr int kCategory = 7;
}  // namespace

// A true answer holds only until the manager next takes storage, so a caller pins the decode
// directly after it.
bool qzrImage::decodeHeld() noexcept {
  // The manager frees unlocked storage without telling the owner: no storage means no decode.
  if (m_decodedValid && (!m_decoded || !m_decoded->storage())) m_decodedValid = false;
  return m_decodedValid;
}

// For a 640 by 480 image, {0, 0, 640, 480} is whole and returns the bitmap the image owns, made
// once and reused; {0, 0, 640, 479} returns a new one that the caller must delete.
qzrBitmap* qzrImage::decodeTarget(const qzrRect_t& rect, bool& whole) {
  whole = rect.left == 0 && rect.top == 0 && rect.right == m_width && rect.bottom == m_height;
  if (whole) {
    if (!m_decoded) m_decoded = std::make_unique<qzrBitmapManaged>(&m_format, m_width, m_height, this, kDecodePriority);
    return m_decoded.get();
  }
  return new qzrBitmapFeral(&m_format, rect, true);
}

// Decodes afresh even when a valid decode is held; decoded() is the call that looks first. Failure
// throws, and a returned bitmap goes back through releaseDecoded.
qzrBitmap* qzrImage::loadNative(const qzrRect_t& rect) {
  static const char* const kSource = "qzrImage::loadNative";
  loadDim();
  loadFormat();
  // A window outside the image is no decode: refused before any storage is taken for it.
  if (rect.isEmpty() || rect.left < 0 || rect.top < 0 || rect.right > m_width || rect.bottom > m_height)
    cmnErrorLog::Add(kCategory, 6, 2, kSource, "decode failed; uri: %ls", getUri());
  bool whole = false;
  qzrBitmap* target = decodeTarget(rect, whole);
  // Owns a window until the decode succeeds; the whole decode belongs to m_decoded and must not be
  // deleted here.
  std::unique_ptr<qzrBitmap> temporary(whole ? nullptr : target);
  if (whole) m_decodedValid = false;  // until the decode below has filled it
  target->setPriority(0);
  // Locked before the plane data is used, since the manager may have taken the storage after the
  // last use.
  target->lock();
  target->pin();

  bool ok = false;
  try {
    qzrBitmap::Plane_t& p0 = target->planes[0];
    const uint32_t stride0 = uint32_t(p0.stride);
    uint8_t* alpha = nullptr;
    uint64_t alphaSize = 0;
    uint32_t alphaStride = 0;
    if (m_format.planeCount >= 2 && target->format->planeCount >= 2) {
      qzrBitmap::Plane_t& p1 = target->planes[1];
      alpha = p1.data;
      // The product is 64-bit: 40,000 rows of 160,000 bytes make 6,400,000,000, beyond 32 bits.
      alphaSize = uint64_t(uint32_t(p1.height)) * uint32_t(p1.stride);
      alphaStride = uint32_t(p1.stride);
    }
    const xpsImageRect_t r{rect.left, rect.top, rect.right, rect.bottom};
    ok = p0.data && decode(r, p0.data, uint64_t(uint32_t(p0.height)) * stride0, stride0, alpha, alphaSize, alphaStride);
    if (ok) {
      xpsImageFormat_t f{};
      if (getPixelFormat(f) && (f.flags & XPSIMG_PREMULTIPLIED)) p0.flags |= qzrBitmap::Plane_t::flPremultiplied;
      // The palette is read from the codec once and kept. Bitmaps only borrow it, so it must
      // outlive them; a negative count leaves it alone.
      const int n = getPaletteSize();
      if (n == 0) {
        if (m_palette && (target->format->planes[0].flags & PF::flPaletted) && !p0.palette) p0.palette = m_palette.get();
      } else if (n > 0) {
        if (!m_palette) {
          auto palette = std::make_unique<qzrPalette>(uint32_t(n), target->format->profileId);
          uint32_t count = palette->count();
          if (!getPalette(palette->entries(), count)) ok = false;
          else m_palette = std::move(palette);
        }
        if (m_palette) {
          m_palette->setProfileId(target->format->profileId);
          p0.palette = m_palette.get();
        }
      }
    }
  } catch (const cmnException&) {
    ok = false;
  } catch (const std::exception& e) {
    ok = false;
    try {
      cmnErrorLog::Add(kCategory, 6, 1, kSource, "Exception - %s", e.what());
    } catch (const std::exception&) {
    }
  }
  if (!ok) {
    // The report below throws, so the pin is given back first. A failed whole bitmap stays with
    // the image, marked not valid.
    target->unpin();
    temporary.reset();
    cmnErrorLog::Add(kCategory, 6, 2, kSource, "decode failed; uri: %ls", getUri());
  }
  if (whole) m_decodedValid = true;
  temporary.release();
  return target;
}

// A held decode answers for any rectangle, so the result may cover the whole image where a window
// was asked for.
qzrBitmap* qzrImage::decoded(const qzrRect_t& rect) {
  if (decodeHeld()) {
    m_decoded->pin();
    return m_decoded.get();
  }
  return loadNative(rect);
}

void qzrImage::releaseDecoded(qzrBitmap* bitmap) noexcept {
  if (!bitmap) return;
  bitmap->unpin();
  if (bitmap != m_decoded.get()) {
    delete bitmap;
    return;
  }
  // Unlocked, the decode may be taken by the manager; it stays valid until then.
  m_parking = true;
  m_decoded->unlock();
  m_parking = false;
}

// ---- alpha check ------------------------------------------------------------------------------------

bool alphaScanRow(uint8_t*, uint32_t, void* scanRecord) {
  auto* scan = static_cast<qzrAlphaScan_t*>(scanRecord);
  const qzrBitmap* row = scan->row;
  if (!row || !row->format) return *scan->alphaTrivial;
  for (uint32_t i = 0; i < row->planeCount(); ++i) {
    const qzrPlaneFormat_t& pf = row->format->planes[i];
    if (!(pf.flags & PF::flAlpha)) continue;
    bool opaque = false;
    *scan->alphaTrivial = row->planes[i].scanAlpha(pf, opaque);
    // Only ever cleared, so one row that is not opaque settles it for the image. The other flag is
    // overwritten by each row, which works because a false one stops the codec.
    if (!opaque) *scan->alphaOpaque = false;
    break;
  }
  return *scan->alphaTrivial;
}

// The scan runs at most once; later calls answer from m_alphaTrivial. An image whose alpha is only
// 0 or full needs no blending and gives false.
bool qzrImage::isAlpha() {
  static const char* const kSource = "qzrImage::isAlpha";
  if (!xpsImage::isAlpha()) return false;
  xpsImageFormat_t f{};
  const bool known = getPixelFormat(f);
  if (known && (f.flags & XPSIMG_ALPHA_BINARY)) {
    m_alphaTrivial = true;
    return false;
  }
  if (!m_alphaChecked) {
    m_alphaChecked = true;
    loadFormat();
    loadDim();
    const qzrMemMgr* memory = manager();
    const uint64_t budget = memory ? memory->budget() : UINT32_MAX;
    const uint64_t held = memory ? memory->held() : 0;
    // Unsigned subtraction would wrap: a budget of 100 with 120 held must give 0, not a huge
    // number.
    const uint64_t available = budget > held ? budget - held : 0;
    const uint64_t needed = m_format.byteSize({m_width, m_height});
    qzrAlphaScan_t scan{&m_alphaTrivial, &m_alphaOpaque, nullptr};
    // Row by row needs the alpha inside the codec's rows; an alpha plane beside them is scanned whole.
    const bool alphaInRows = m_format.planeCount == 1 && (m_format.planes[0].flags & PF::flAlpha);
    if (type() == opcTypeHdPhoto && needed > available) {
      if (!decodeForAlphaCheck(nullptr, 0, &scan, nullptr))
        cmnErrorLog::Add(kCategory, 6, 2, kSource, "Failed to decode scans");
    } else if (!(f.flags & XPSIMG_INTERLACED) && needed >= available && alphaInRows) {
      qzrBitmapFeral row(&m_format, qzrRect_t{0, 0, m_width, 1}, true);
      scan.row = &row;
      m_alphaOpaque = true;
      m_alphaTrivial = true;
      if (!decodeForAlphaCheck(row.planes[0].data, uint32_t(row.planes[0].stride), &scan, alphaScanRow))
        cmnErrorLog::Add(kCategory, 6, 2, kSource, "Failed to decode scans");
    } else {
      // The bitmap is only unlocked afterwards, so a later draw can reuse it if the manager has
      // not taken it.
      qzrBitmap* whole = decoded({0, 0, m_width, m_height});
      const uint32_t last = whole->planeCount() - 1;
      m_alphaTrivial = whole->planes[last].scanAlpha(m_format.planes[last], m_alphaOpaque);
      releaseDecoded(whole);
    }
  }
  return !m_alphaTrivial;
}
