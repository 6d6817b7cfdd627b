/*
 * Builds textures as sets of plane records and compares them for lookup by hash key. The two
 * static kinds fill their planes in the order colour, alpha, tag, as far as the wanted format has
 * them. An image texture borrows planes from its source and makes up the missing ones, while a
 * solid one stores its colour and alpha inline. The tag comes last because its set-up is given the
 * finished alpha plane.
 */
#include "raster/color/texture.h"

#include <cstring>

namespace {
using Plane = qzrBitmap::Plane_t;
using PF = qzrPlaneFormat_t;

// A plane record of the source: the texture reads its pixels and never frees them.
Plane borrowed(const Plane& p) noexcept {
  Plane b = p;
  // Clearing the ownership flag prevents a double free, so the source's pixels must outlive the
  // texture. The external flag also makes fixLowDepthPlanes pass over the plane.
  b.flags = (b.flags & ~Plane::flOwnsStorage) | Plane::flExternal;
  return b;
}
}  // namespace

// Formats with different ids can still be equal. The plane records are compared as raw bytes over
// the whole array, including entries beyond planeCount.
bool qzrFormatEquals(const qzrPixelFormat_t& a, const qzrPixelFormat_t& b) noexcept {
  if (a.id == b.id) return true;
  return a.profileId == b.profileId && a.flags == b.flags && a.planeCount == b.planeCount && a.hBase == b.hBase &&
         a.vBase == b.vBase && std::memcmp(a.planes, b.planes, sizeof a.planes) == 0;
}

qzrTexture::~qzrTexture() = default;

bool qzrTexture::matches(uint32_t src, const qzrColorValue_t& color, const uint32_t* flags,
                         const qzrPixelFormat_t* fmt) const noexcept {
  const qzrColorValue_t* mine = colour();
  const uint32_t* from = source();
  if (!mine || !from || *from != src || !mine->equals(color)) return false;
  // The texture may carry more flags than were asked for, but not fewer: a request of 0x5 is
  // refused by a texture with 0x4 and met by one with 0x7. A null pointer skips the test.
  if (flags && (*flags & ~m_flags) != 0) return false;
  return format && fmt && qzrFormatEquals(*format, *fmt);
}

void qzrTexture::key(qzrTextureKey_t& out) const noexcept {
  const qzrColorValue_t* mine = colour();
  if (!mine) {
    // A texture without a colour gives an empty key, and match refuses a key with a null colour,
    // so it is not found by colour.
    out = {0, nullptr, nullptr, nullptr};
    return;
  }
  const uint32_t* from = source();
  // The key points at this texture's own flags, so it must not be used after the texture is gone.
  out = {from ? *from : 0, mine, &m_flags, format};
}

bool qzrTexture::match(qzrTextureKey_t k) { return k.color && matches(k.source, *k.color, k.flags, k.format); }

qzrTextureKey_t qzrTexture::key() {
  qzrTextureKey_t k;
  key(k);
  return k;
}

void qzrTexture::fixLowDepthPlanes() {
  if (m_fixed || !format) return;
  // Set before the loop so that a second call cannot swap the bytes back.
  m_fixed = true;
  for (uint32_t i = 0; i < planeCount(); ++i) {
    Plane& p = planes[i];
    if (format->planes[i].depth() >= 8) continue;
    if (!(p.flags & Plane::flUniform) || (p.flags & (Plane::flAllClear | Plane::flAllSet | Plane::flInline | Plane::flExternal)))
      continue;
    if (!p.data || p.stride <= 0 || p.height <= 0) continue;
    // The copy spans whole rows with their padding: a stride of 4 and 8 rows take 32 bytes.
    const size_t bytes = size_t(p.stride) * size_t(p.height);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes]);
    std::memcpy(copy.get(), p.data, bytes);
    const qzrSurface_t s{copy.get(), p.stride, 0, 0, p.width, p.height, int32_t(format->planes[i].depth()), nullptr};
    qzrPlaneSwap32(s);
    p.data = copy.get();
    // Moving the pointer leaves the block where it is, so the address just stored in the plane
    // stays valid for the texture's life.
    m_swapped.push_back(std::move(copy));
  }
}

// ---- static image -------------------------------------------------------------------------------------

qzrTextureStaticImage::qzrTextureStaticImage(const qzrPixelFormat_t* fmt, const qzrBitmap& image, uint32_t flags)
    : qzrBitmap(fmt, image.rect()), qzrTexture(flags), qzrBitmapStatic(nullptr) {
  setPlane(0, borrowed(image.planes[0]));
  uint32_t next = 1;
  const uint32_t n = planeCount();
  const qzrPixelFormat_t& imf = *image.format;
  if ((fmt->flags & qzrPixelFormat_t::flHasAlpha) && n >= 2) {
    const uint32_t ia = imf.alphaPlane();
    // An alpha index of 0 names the plane already borrowed above, so such an image gets the fully
    // set alpha plane, as does one without alpha.
    if ((imf.flags & qzrPixelFormat_t::flHasAlpha) && ia < image.planeCount() && ia != 0) {
      setPlane(1, borrowed(image.planes[ia]));
    } else {
      Plane opaque{};
      opaque.setAllSet();
      setPlane(1, opaque);
    }
    next = 2;
  }
  if ((fmt->flags & qzrPixelFormat_t::flHasTag) && next < n) {
    const uint32_t it = imf.planesBeforeTag();
    if ((imf.flags & qzrPixelFormat_t::flHasTag) && it < image.planeCount()) {
      setPlane(next, borrowed(image.planes[it]));
    } else {
      const uint32_t a = fmt->alphaPlane();
      const bool alpha = (fmt->flags & qzrPixelFormat_t::flHasAlpha) && a < n;
      Plane tag{};
      // Without a tag plane in the image, one is derived from the flags and from the alpha plane
      // chosen above.
      Plane::initTag(flags, fmt->planes[next], tag, alpha ? &fmt->planes[a] : nullptr, alpha ? &planes[a] : nullptr);
      setPlane(next, tag);
    }
  }
}

// ---- static solid -------------------------------------------------------------------------------------

qzrTextureStaticSolid::qzrTextureStaticSolid(const qzrPixelFormat_t* fmt, const qzrColorValue_t& color, uint32_t flags)
    : qzrBitmap(fmt, 1, 1), qzrTexture(flags), qzrBitmapStatic(nullptr) {
  uint8_t value[Plane::inlineBytes] = {};
  // In formats 14 and 15 the first plane holds the colour's alpha, in 8 and 16 bits respectively,
  // and the channels are not used.
  if (fmt->id == 14) {
    value[0] = color.alpha8();
  } else if (fmt->id == 15) {
    const uint16_t a = color.alpha16();
    std::memcpy(value, &a, 2);
  } else {
    qzrPlaneValueBytes(fmt->planes[0], color, value);
  }
  const uint32_t n = planeCount();
  if (n == 0) return;
  // The record is reset first so that nothing from its earlier state remains beside the inline
  // value.
  planes[0] = Plane{};
  planes[0].setInline(value);
  uint32_t next = 1;
  if ((fmt->flags & qzrPixelFormat_t::flHasAlpha) && n >= 2) {
    uint8_t a[Plane::inlineBytes] = {};
    if (fmt->planes[1].depth() >= 16) {
      const uint16_t a16 = color.alpha16();
      std::memcpy(a, &a16, 2);
    } else {
      a[0] = color.alpha8();
    }
    planes[1] = Plane{};
    planes[1].setInline(a);
    next = 2;
  }
  if ((fmt->flags & qzrPixelFormat_t::flHasTag) && next < n) {
    const uint32_t ai = fmt->alphaPlane();
    const bool alpha = (fmt->flags & qzrPixelFormat_t::flHasAlpha) && ai < n;
    Plane tag{};
    Plane::initTag(flags, fmt->planes[next], tag, alpha ? &fmt->planes[ai] : nullptr, alpha ? &planes[ai] : nullptr);
    setPlane(next, tag);
  }
}
