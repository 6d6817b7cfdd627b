/*
 * Describes an image part to the raster side: its pixel size, the plane format of its decoded
 * samples, the colour profile they are in, and the bitmaps derived from it. Size, embedded profile
 * and format load on demand, and loadFormat calls loadEmbedded first because the choice of profile
 * depends on it. Where no embedded profile fits, a default from the colour manager is used, and
 * refreshProfile later compares it with the manager's current one, invalidating the decoded bitmap
 * and dropping the copies if the id changed. The storage class of these bitmaps follows the
 * reference count.
 */
#include "image/raster_image.h"

#include <cmath>
#include <cstring>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream_mem.h"
#include "package/profile_part.h"
#include "platform/pal.h"
#include "raster/color/color_mgr.h"

namespace {

using PF = qzrPlaneFormat_t;
constexpr int kCategory = 7;
constexpr uint32_t kSigRGBd = xpsIccSig('R', 'G', 'B', 'd');
// Codec flags whose samples are an extended-range encoding (shared exponent, half, float, fixed point).
constexpr uint32_t kWideEncodings = XPSIMG_RGBE | XPSIMG_HALF | XPSIMG_FLOAT | XPSIMG_FIXED;

// The sampling of a resolution: rounded half up, and never 0 (every plane's sampling divides by it).
uint32_t samplingOf(float dpi) noexcept {
  const double r = std::floor(double(dpi) + 0.5);
  // The negated test also catches NaN, for which every comparison is false, so it gives 1 as zero
  // and negative resolutions do.
  if (!(r >= 1.0)) return 1;
  // The cap keeps the conversion to an integer defined for huge or infinite values; 95.5 gives 96.
  return r > 65535.0 ? 65535u : uint32_t(r);
}

// Shared exponent is not mapped here; the general case of loadFormat sets its flag itself.
uint16_t encodingFlags(uint32_t f) noexcept {
  uint16_t out = 0;
  if (f & XPSIMG_FLOAT) out |= PF::flFloat;
  if (f & XPSIMG_HALF) out |= PF::flHalf;
  if (f & XPSIMG_FIXED) out |= PF::flFixed;
  return out;
}

// Saturates where a plain cast would wrap: 65536 bits would become 0.
uint16_t clampBits(int64_t bits) noexcept { return bits < 0 ? 0 : bits > 0xFFFF ? 0xFFFF : uint16_t(bits); }
uint8_t clampByte(int64_t v) noexcept { return v < 0 ? 0 : v > 0xFF ? 0xFF : uint8_t(v); }

}  // namespace

// ---- construction ---------------------------------------------------------------------------------

qzrImage::qzrImage(qzrMemMgr* memory, const char16_t* uri, uint32_t type, opcPackage* package, qzrColorMgr* colors)
    : qzrMemUser(memory), xpsImage(uri, type, package), m_colors(colors) {}

qzrImage::qzrImage(qzrMemMgr* memory, const char16_t* uri, cmnStream* local, uint32_t type, opcPackage* package,
                   qzrColorMgr* colors)
    : qzrMemUser(memory), xpsImage(uri, local, type, package), m_colors(colors) {}

qzrImage::~qzrImage() {
  // Teardown order matters: the copies go first, the decoded bitmap is unpinned before it is
  // freed, and the embedded view leaves the colour manager while the view still exists. The
  // profile part goes last, because the view was built over it.
  dropCopies();
  if (m_decoded) {
    m_decoded->unpin();
    m_decoded.reset();
  }
  m_palette.reset();
  if (m_embeddedView && m_embeddedView->colorMgr()) m_embeddedView->colorMgr()->removeProfile(m_embeddedView.get());
  m_embeddedView.reset();
  // Without a package no part cache took the embedded profile part.
  if (m_embedded && !m_embedded->package()) delete m_embedded;
}

void qzrImage::dropCopies() noexcept {
  m_converted.clear();
  m_transformed.clear();
}

void qzrImage::adoptConverted(std::unique_ptr<qzrImageCopy> copy) {
  // Null is ignored, so the lists hold no empty entries; setClasses dereferences each entry
  // unchecked.
  if (copy) m_converted.push_back(std::move(copy));
}

void qzrImage::adoptTransformed(std::unique_ptr<qzrImageCopy> copy) {
  if (copy) m_transformed.push_back(std::move(copy));
}

// Hands ownership back to the caller. The entry is moved out before the erase, so only an empty
// slot is destroyed; a copy that is not in the list gives null.
std::unique_ptr<qzrImageCopy> qzrImage::takeTransformed(const qzrImageCopy* copy) noexcept {
  for (auto it = m_transformed.begin(); it != m_transformed.end(); ++it)
    if (it->get() == copy) {
      std::unique_ptr<qzrImageCopy> out = std::move(*it);
      m_transformed.erase(it);
      return out;
    }
  return nullptr;
}

// ---- dimensions, profile, format ------------------------------------------------------------------

void qzrImage::loadDim() {
  // Size 0 x 0 means not loaded yet, so a failed query is tried again on the next call.
  if (m_width != 0 || m_height != 0) return;
  xpsImageDims_t d{};
  if (!getDimensions(d))
    cmnErrorLog::Add(kCategory, 6, 2, "qzrImage::loadDim", "%ls: Could not retrieve image dimensions", getUri());
  m_width = d.width;
  m_height = d.height;
}

void qzrImage::loadEmbedded() {
  static const char* const kSource = "qzrImage::loadEmbedded";
  if (m_embeddedMade) return;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!getEmbeddedProfile(data, size) || !data || size == 0) return;
  // Set only once profile bytes exist, so an image without a profile is asked again each time. It
  // precedes the steps that can throw, so a failed build is not repeated and the image then counts
  // as having no embedded profile.
  m_embeddedMade = true;

  // The profile part keeps a copy: it may outlive the codec core that holds these bytes.
  void* copy = palAlloc(size);
  if (!copy) cmnErrorLog::Add(kCategory, 5, 2, kSource, "%ls: Out of memory for the embedded profile", getUri());
  std::memcpy(copy, data, size);
  auto* stream = new cmnStreamMem(copy, size, cmnStream::accessRead, true);
  try {
    m_embedded = new xpsProfile(nullptr, stream, package());
  } catch (...) {
    // This function's own reference to the stream is dropped on both paths, here before the
    // exception travels on.
    stream->release();
    throw;
  }
  stream->release();
  m_embeddedView = std::make_unique<xpsColorProfileRef>(m_embedded);

  uint32_t channels = 0;
  if (!m_embedded->channelCount(channels))
    cmnErrorLog::Add(kCategory, 6, 2, kSource, "Failed to get component count from profile. part: %ls", getUri());
  uint32_t space = 0;
  if (channels == 0) {
    // A profile of no channels is unusable; without the view or the standard flag, the rest of the
    // code sees no embedded profile.
    m_embeddedView.reset();
  } else if (m_embedded->colorSpace(space) && space == xpsColorSpaceSRGB) {
    // The standard sRGB profile takes its place: conversions from it need no registered profile.
    m_embeddedView.reset();
    m_embeddedStandard = true;
  }
  // From here on either the view or the standard flag is set, never both, and only a view is
  // registered with the colour manager.
  if (!m_embeddedView && !m_embeddedStandard) return;
  if (m_colors && m_embeddedView && m_colors->addProfile(m_embeddedView.get()) == 0)
    cmnErrorLog::Add(kCategory, 6, 2, kSource, "Failed to add embedded color profile.");
}

uint32_t qzrImage::embeddedId() const noexcept {
  if (m_embeddedStandard) return qzrColorProfile::idSRGB;
  return m_embeddedView ? m_embeddedView->colorMgrId() : 0;
}

qzrColorProfile* qzrImage::embeddedColorProfile() const noexcept {
  if (m_embeddedStandard) return m_colors ? m_colors->standardProfile(qzrColorProfile::idSRGB) : nullptr;
  return m_embeddedView.get();
}

// Returns the profile and its id separately, because the id can be meaningful when the pointer is
// null: without a colour manager, Rgb still answers the sRGB id, while Cmyk answers 0.
qzrColorProfile* qzrImage::currentDefault(DefaultKind kind, uint32_t standardId, uint32_t& id) const noexcept {
  qzrColorProfile* p = nullptr;
  switch (kind) {
    case DefaultKind::Rgb:
      p = m_colors ? m_colors->rgbProfile() : nullptr;
      // No default RGB profile: untagged RGB is sRGB.
      id = p ? p->colorMgrId() : qzrColorProfile::idSRGB;
      if (!p && m_colors) p = m_colors->standardProfile(qzrColorProfile::idSRGB);
      return p;
    case DefaultKind::Cmyk:
      p = m_colors ? m_colors->cmykProfile() : nullptr;
      id = p ? p->colorMgrId() : 0;
      return p;
    case DefaultKind::Standard:
      id = standardId;
      return m_colors ? m_colors->standardProfile(standardId) : nullptr;
    case DefaultKind::None: break;
  }
  id = 0;
  return nullptr;
}

void qzrImage::useDefault(DefaultKind kind, uint32_t standardId) {
  uint32_t id = 0;
  m_default = currentDefault(kind, standardId, id);
  m_defaultKind = kind;
  m_defaultStandardId = standardId;
  m_format.profileId = id;
}

void qzrImage::loadFormat() {
  if (m_formatLoaded) return;
  xpsImageSize_t res{};
  if (!getResolution(res)) res = {300.0f, 300.0f};
  loadEmbedded();
  xpsImageFormat_t codec{};
  if (!getPixelFormat(codec))
    cmnErrorLog::Add(kCategory, 6, 2, "qzrImage::loadFormat", "%ls: Could not retrieve image pixel format", getUri());
  const uint32_t F = codec.flags;
  const int64_t C = codec.channels, B = codec.bitsPerPixel, K = codec.bitsPerChannel;
  const bool embedded = m_embeddedView || m_embeddedStandard;
  // Channel count and colour space of the embedded profile. They are consulted only together with
  // the embedded flag, so the starting values do not matter without one.
  uint32_t N = uint32_t(C), S = 0;
  if (m_embeddedStandard) {
    N = 3;
    S = xpsColorSpaceSRGB;
  } else if (embedded) {
    m_embedded->channelCount(N);
    m_embedded->colorSpace(S);
  }

  qzrPixelFormat_t& f = m_format;
  f = {};
  f.planeCount = 1;
  f.hBase = samplingOf(res.w);
  f.vBase = samplingOf(res.h);
  // Every plane gets the image's sampling, including those planeCount leaves out, so a branch that
  // adds an alpha plane need not set it.
  for (qzrPlaneFormat_t& p : f.planes) {
    p.hSampling = f.hBase;
    p.vSampling = f.vBase;
  }
  qzrPlaneFormat_t& p0 = f.planes[0];
  qzrPlaneFormat_t& p1 = f.planes[1];
  // Alpha in its own plane becomes plane 1, with one bit if binary, else the given depth.
  // Interleaved alpha only marks plane 0, whose component count already includes it.
  auto alphaAsUsual = [&](int64_t depth) {
    if (F & XPSIMG_ALPHA_PLANE) {
      f.planeCount = 2;
      f.flags |= qzrPixelFormat_t::flHasAlpha;
      p1.components = 1;
      p1.bitsPerSample = (F & XPSIMG_ALPHA_BINARY) ? 1 : clampBits(depth);
      p1.flags = PF::flAlpha | PF::flInkOnes;
    } else if (F & XPSIMG_ALPHA) {
      f.flags |= qzrPixelFormat_t::flHasAlpha;
      p0.flags |= PF::flAlpha;
    }
  };

  enum class Choice { EmbeddedOrRgb, Gray, Indexed, General } choice;
  bool grayCase = false;
  if (C == 3 && B == 16 && K == 5) {
    p0.components = 3;
    // Both 16-bit layouts report 5 bits per channel, so the 555 flag alone separates them: 15 bits
    // used and 1 spare, or all 16 used.
    p0.bitsPerSample = (F & XPSIMG_555) ? 15 : 16;
    p0.extraBits = (F & XPSIMG_555) ? 1 : 0;
    p0.flags = PF::flAsRgb8 | PF::flReversed;
    choice = Choice::EmbeddedOrRgb;
  } else if (C == 3 && B == 32 && K == 8 && !(F & XPSIMG_RGBE)) {
    // Three bytes of colour and one of padding, 24 + 8 = 32. Shared exponent reports the same
    // three numbers, so the condition excludes it and it reaches the general case.
    p0.components = 3;
    p0.bitsPerSample = 24;
    p0.extraBits = 8;
    p0.flags = PF::flReversed;
    choice = Choice::EmbeddedOrRgb;
  } else if (F & XPSIMG_101010) {
    p0.components = 3;
    p0.bitsPerSample = 30;
    p0.extraBits = 2;
    p0.flags = 0;
    choice = Choice::EmbeddedOrRgb;
  } else if (F & (XPSIMG_GRAY | XPSIMG_BILEVEL)) {
    p0.components = clampByte(C);
    p0.bitsPerSample = clampBits(B);
    p0.flags = encodingFlags(F);
    if ((F & XPSIMG_ALPHA) && C == 1) {
      // Gray with a transparent colour: a one-bit mask plane, drawn as a mask rather than blended.
      f.planeCount = 2;
      // Unlike the other alpha cases, this one leaves flHasAlpha unset on the format.
      p1.components = 1;
      p1.bitsPerSample = 1;
      p1.flags = PF::flAlpha | PF::flInkOnes;
    } else {
      alphaAsUsual(B);
    }
    choice = Choice::Gray;
    grayCase = true;
  } else if (F & XPSIMG_INDEXED) {
    p0.components = clampByte(C);
    p0.bitsPerSample = clampBits(B);
    p0.flags = PF::flPaletted;
    if (F & XPSIMG_ALPHA_PLANE) {
      f.planeCount = 2;
      f.flags |= qzrPixelFormat_t::flHasAlpha;
      p1.components = 1;
      // The depth of the alpha plane comes from the codec core, since the pixel format's bit
      // counts describe the indices.
      p1.bitsPerSample = imageCore()->getAlphaBits();
      p1.flags = PF::flAlpha | PF::flInkOnes;
    } else if (F & XPSIMG_ALPHA) {
      p0.flags = PF::flPaletted | PF::flAlpha;
      f.flags |= qzrPixelFormat_t::flHasAlpha;
    }
    choice = Choice::Indexed;
  } else {
    p0.components = clampByte(C);
    p0.bitsPerSample = clampBits(K * C);
    // Whatever the channels do not fill is padding: three 32-bit floats in a 128-bit pixel give 96
    // bits and 32 extra, while 32-bit BGRA gives 32 and 0.
    p0.extraBits = clampByte(B - C * K);
    p0.flags = encodingFlags(F);
    if (F & XPSIMG_BGR) p0.flags |= PF::flReversed;
    if (F & XPSIMG_RGBE) p0.flags |= PF::flSharedExp;
    alphaAsUsual(K);
    choice = Choice::General;
  }

  // The profile: the embedded one where it describes these samples, else the colour manager's.
  bool useEmbedded = false;
  // Rgb stays the default for every case below that does not choose another kind.
  DefaultKind kind = DefaultKind::Rgb;
  uint32_t standardId = 0;
  switch (choice) {
    case Choice::EmbeddedOrRgb: useEmbedded = embedded; break;
    case Choice::Gray:
      useEmbedded = embedded && N == 1;
      kind = DefaultKind::Standard;
      standardId = (F & (XPSIMG_FLOAT | XPSIMG_FIXED | XPSIMG_HALF)) ? qzrColorProfile::idScGray : qzrColorProfile::idSGray;
      break;
    // Tested against three channels and not C, because the samples are palette indices.
    case Choice::Indexed: useEmbedded = embedded && N == 3; break;
    case Choice::General: {
      // Alpha in a plane of its own (a transparent colour, a mask) takes no channel of the pixel.
      const bool alphaInside = (F & XPSIMG_ALPHA) && !(F & XPSIMG_ALPHA_PLANE);
      // Interleaved alpha is no channel of the profile: BGRA has C = 4 and needs N = 3, CMYK with
      // alpha has C = 5 and needs N = 4. Extended-range samples also need a profile whose colour
      // space is RGBd.
      const bool counts = alphaInside ? int64_t(N) == C - 1 : int64_t(N) == C;
      useEmbedded = embedded && counts && (!(F & kWideEncodings) || S == kSigRGBd);
      if (useEmbedded) break;
      if (F & kWideEncodings) {
        kind = DefaultKind::Standard;
        standardId = qzrColorProfile::idScRGB;
      } else if ((F & XPSIMG_CMYK) || ((F & XPSIMG_NCHANNEL) && (C >= 5 || (C == 4 && !alphaInside)))) {
        // Four channels without interleaved alpha are taken as CMYK; four with it are three
        // colours and alpha, and keep the RGB default.
        kind = DefaultKind::Cmyk;
      }
      break;
    }
  }
  if (useEmbedded) {
    m_default = nullptr;
    // None makes refreshProfile leave the image alone, since an embedded profile does not follow
    // the colour manager's defaults.
    m_defaultKind = DefaultKind::None;
    f.profileId = embeddedId();
  } else {
    useDefault(kind, standardId);
  }
  if (m_colors) m_colors->newFormatId(f);

  // Low-depth gray: indices into a ramp of 2^B levels (reversed for min-is-white).
  if (grayCase && B < 8 && B > 0) {
    const uint32_t levels = 1u << B;
    // The id stored in the ramp stays right: gray uses an embedded or a standard profile, and
    // refreshProfile changes neither.
    m_palette = std::make_unique<qzrPalette>(levels, f.profileId);
    for (uint32_t k = 0; k < levels; ++k) {
      const uint32_t level = (F & XPSIMG_MIN_IS_WHITE) ? levels - 1 - k : k;
      qzrColorValue_t& v = m_palette->entries()[k];
      v = {};
      // Spreads the levels over 0 to 255, rounding to nearest. With 2 bits, levels 0 to 3 give 0,
      // 85, 170 and 255; with 1 bit and min-is-white, index 0 gives 255 and index 1 gives 0.
      v.channels.u8[0] = uint8_t((level * 255u * 2 + (levels - 1)) / (2 * (levels - 1)));
      v.alpha = 1.0f;
      v.count = 1;
      v.flags = qzrColorValue_t::fl8;
    }
    p0.flags |= PF::flPaletted;
  }
  if (F & kWideEncodings) p0.flags |= PF::flScRgb;
  // Set last, so an exception on the way leaves the format unloaded and the next call starts again
  // from a cleared one.
  m_formatLoaded = true;
}

void qzrImage::refreshProfile() {
  // Only these two defaults can be replaced in the colour manager; a standard profile is fixed by
  // its id.
  if (m_defaultKind != DefaultKind::Rgb && m_defaultKind != DefaultKind::Cmyk) return;
  uint32_t id = 0;
  qzrColorProfile* current = currentDefault(m_defaultKind, m_defaultStandardId, id);
  if (id == m_format.profileId) return;
  m_default = current;
  m_format.profileId = id;
  if (m_colors) m_colors->newFormatId(m_format);
  // The decoded bitmap is only marked stale, while the converted and transformed copies are
  // destroyed, so pointers to them must not be kept across this call.
  m_decodedValid = false;
  dropCopies();
}

// ---- geometry ---------------------------------------------------------------------------------------

bool qzrImage::viewboxToPixels(const qzrImageBox_t& viewbox, qzrImageBox_t& pixels, qzrImageBox_t& clipped) {
  loadDim();
  // With 96 as the fallback, viewbox units map one to one to pixels; loadFormat falls back on 300
  // for the sampling.
  xpsImageSize_t res{96.0f, 96.0f};
  if (!getResolution(res)) res = {96.0f, 96.0f};
  constexpr float kTolerance = 1.1920929e-7f;
  auto axis = [&](float start, float end, float r, float& s, float& e) {
    if (std::fabs(96.0f - r) < kTolerance) {
      s = start;
      e = end;
    } else {
      s = start / 96.0f * r;
      // The end is the start plus the scaled length. At 300 dpi a viewbox from 48 to 96 gives 150
      // and 150 + 150 = 300.
      e = s + (end - start) / 96.0f * r;
    }
  };
  axis(viewbox.x0, viewbox.x1, res.w, pixels.x0, pixels.x1);
  axis(viewbox.y0, viewbox.y1, res.h, pixels.y0, pixels.y1);
  const float w = float(m_width), h = float(m_height);
  // Each side is clipped on its own, so a box wholly outside the image comes out with its end
  // before its start: -20 to -10 becomes 0 to -10. Callers must test for that.
  clipped = {pixels.x0 > 0 ? pixels.x0 : 0.0f, pixels.y0 > 0 ? pixels.y0 : 0.0f, pixels.x1 < w ? pixels.x1 : w,
             pixels.y1 < h ? pixels.y1 : h};
  // True only if the unclipped box lies within the image; touching the edges counts as inside.
  return pixels.x0 >= 0 && pixels.y0 >= 0 && pixels.x1 <= w && pixels.y1 <= h;
}

// ---- references and storage classes ---------------------------------------------------------------

void qzrImage::setClasses(uint32_t decodedClass, uint32_t convertedClass, uint32_t transformedClass) noexcept {
  if (m_decoded) m_decoded->setPriority(decodedClass);
  // A copy may have no bitmap, hence the test in both loops.
  for (auto& c : m_converted)
    if (qzrBitmap* b = c->bitmap()) b->setPriority(convertedClass);
  for (auto& c : m_transformed)
    if (qzrBitmap* b = c->bitmap()) b->setPriority(transformedClass);
}

int32_t qzrImage::addRef(int32_t n) {
  const int32_t count = xpsImage::addRef(n);
  // On the first reference the bitmaps leave the released class; converted copies get a class of
  // their own.
  if (count == 1) setClasses(kClassReferenced, kClassConverted, kClassReferenced);
  return count;
}

int32_t qzrImage::release(int32_t n) {
  const int32_t count = xpsImage::release(n);
  // Nothing is freed here, only reclassified. Members are used after the base call, so this relies
  // on the object outliving a count of zero.
  if (count == 0) setClasses(kClassReleased, kClassReleased, kClassReleased);
  return count;
}

void qzrImage::unlockNotify(qzrMemBlk* block) noexcept {
  // Only a notice for the decoded bitmap counts, and not while m_parking is set; the bitmap object
  // stays but its pixels are no longer taken as valid.
  if (!m_parking && m_decoded && block == static_cast<qzrMemBlk*>(m_decoded.get())) m_decodedValid = false;
}
