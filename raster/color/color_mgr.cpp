/*
 * Manages colour between callers and the output module: it gives profiles numeric ids, builds the
 * table of pixel formats, and converts colours, palettes and images or makes textures from them.
 * The blend profile's id decides which blend formats setFormats builds, and the conversion and
 * texture calls then read that table. Single colours go through the m_colors cache, while images
 * and palettes go straight to the output. Image textures share one work bitmap, m_texturing, so a
 * texture that lies over it is good only until a later textureImage converts into it again.
 */
#include "raster/color/color_mgr.h"

#include <cstring>
#include <exception>

#include "foundation/core/error_log.h"

namespace {
using PF = qzrPlaneFormat_t;
using Profile = qzrColorProfile;

void reportException(const char* source, const std::exception& e) { cmnErrorLog::Add(8, 6, 1, source, "Exception - %s", e.what()); }
}  // namespace

// m_texturing is given the address of the texture format while the table is still zeroed;
// setFormats later fills that entry in place.
qzrColorMgr::qzrColorMgr(const qzrColorOptions& options, qzrOut* out, qzrMemMgr* memory)
    : qzrMemUser(memory),
      m_colors(out, options.colorNodes),
      m_textures(out, options.texturePoolBytes, options.textureNodes),
      m_out(out),
      m_formats{},
      m_texturing(&m_formats[fmtTexture], 0, 0, this, qzrMemBlk::kMaxPriority),
      m_options(options) {}

qzrColorMgr::~qzrColorMgr() {
  // Textures may sit over the texturing bitmap: they go first.
  m_textures.flush();
}

// ---- profiles -------------------------------------------------------------------------------------------

uint32_t qzrColorMgr::addProfile(Profile* profile) {
  // No profile means sRGB. The id is returned without checking that a standard sRGB profile has
  // been loaded.
  if (!profile) return Profile::idSRGB;
  const uint32_t id = profile->colorMgrId();
  if (id >= Profile::idSRGB && id <= Profile::idScGray) {
    // The first profile loaded for a standard id keeps the slot; a second object with the same id
    // gets the id back but is not loaded.
    if (m_standard[id - 1]) return id;
    if (!m_out->profileLoad(profile)) {
      cmnErrorLog::Add(8, 6, 1, "qzrColorMgr::addProfile",
                       "Failed to register standard profile with output module; err: %d", m_out->lastError());
      return 0;
    }
    m_standard[id - 1] = profile;
    profile->setColorMgr(this);
    return id;
  }
  // A non-zero id outside the standard range means the profile is already registered, so adding it
  // twice is harmless.
  if (id != 0) return id;
  const uint32_t fresh = m_nextProfileId++;
  // The id is set before the load so that the output sees it. A failed load still uses the number
  // up, as the counter has already moved on.
  profile->setColorMgrId(fresh);
  profile->setColorMgr(this);
  if (!m_out->profileLoad(profile)) {
    cmnErrorLog::Add(8, 6, 1, "qzrColorMgr::addProfile", "Failed to register profile with output module; uri: %ls, err: %d",
                     profile->uri(), m_out->lastError());
    // Unregistered again: a later addProfile tries afresh instead of answering an id the output lacks.
    profile->setColorMgrId(0);
    profile->setColorMgr(nullptr);
    return 0;
  }
  return fresh;
}

void qzrColorMgr::removeProfile(Profile* profile) {
  if (!profile) return;
  const uint32_t id = profile->colorMgrId();
  if (id == 0) return;
  // The slot is cleared only when it holds this very object; another profile with the same
  // standard id stays registered.
  if (id >= Profile::idSRGB && id <= Profile::idScGray && m_standard[id - 1] == profile) m_standard[id - 1] = nullptr;
  if (m_device == profile) {
    // The device pointer is dropped by hand instead of through removeDevice, which could unload
    // the profile a second time.
    m_device = nullptr;
    m_flags &= ~flDeviceHeldByModule;
  }
  // Unloaded while it still has its id: the output finds its worlds by it.
  m_out->profileUnload(profile);
  // The standard ids are the package's and stay; any other id is dropped so that adding the profile
  // again registers it again.
  if (id > Profile::idScGray) profile->setColorMgrId(0);
  profile->setColorMgr(nullptr);
}

bool qzrColorMgr::setProfileRgb(Profile* profile) {
  // The pointer is stored before registration and stays stored if that fails. A null profile
  // succeeds, because addProfile answers sRGB for it.
  m_rgb = profile;
  if (addProfile(profile) != 0) return true;
  cmnErrorLog::Add(8, 6, 1, "qzrColorMgr::setProfileRgb", "Unable to add RGB profile; uri: %ls", profile ? profile->uri() : u"");
  return false;
}

bool qzrColorMgr::setProfileCmyk(Profile* profile) {
  m_cmyk = profile;
  if (addProfile(profile) != 0) return true;
  cmnErrorLog::Add(8, 6, 1, "qzrColorMgr::setProfileCmyk", "Unable to add CMYK profile; uri: %ls", profile ? profile->uri() : u"");
  return false;
}

// Selects the blend space but does not rebuild the formats: setFormats has to run afterwards for
// m_formats to follow. On failure the previous blend profile and id stay in force.
bool qzrColorMgr::setProfileBlend(Profile* profile) {
  uint32_t standard = profile ? profile->colorMgrId() : 0;
  if (!profile) {
    // With no profile the option decides: 0 is sRGB and 1 is scRGB. Any other value falls through
    // to addProfile, which answers sRGB for null, leaving m_blend null and m_blendId at idSRGB.
    const int32_t space = m_options.blendColorSpace;
    if (space == 0) standard = Profile::idSRGB;
    else if (space == 1) standard = Profile::idScRGB;
  }
  if (standard == Profile::idSRGB || standard == Profile::idScRGB) {
    // The object comes from the standard slot, not from the argument, and is null if that profile
    // was not added. The format code goes by m_blendId, so it works either way.
    m_blend = m_standard[standard - 1];
    m_blendId = standard;
    return true;
  }
  // Choosing the current blend profile again needs no new registration.
  if (profile == m_blend && profile) return true;
  const uint32_t id = addProfile(profile);
  if (id == 0) {
    cmnErrorLog::Add(8, 6, 1, "qzrColorMgr::setProfileBlend", "Failed to add blend space color profile; uri: %ls",
                     profile ? profile->uri() : u"");
    return false;
  }
  m_blend = profile;
  m_blendId = id;
  return true;
}

void qzrColorMgr::removeDevice() noexcept {
  Profile* p = m_device;
  if (!p) return;
  // A profile held by the module was never loaded by setProfileDev, so it is not unloaded here
  // either. The unload comes before the id is cleared because the output finds the profile by that
  // id.
  if (!(m_flags & flDeviceHeldByModule)) m_out->profileUnload(p);
  p->setColorMgrId(0);
  p->setColorMgr(nullptr);
  m_flags &= ~flDeviceHeldByModule;
  m_device = nullptr;
}

// Installs, replaces or removes the device profile; null only removes. Refusal by the output is
// not an error: the call returns true and no device profile is set. Only a failed load returns
// false.
bool qzrColorMgr::setProfileDev(Profile* profile, bool heldByModule) {
  // Same profile, held the same way: nothing is reloaded, but the output is asked again and the
  // profile is dropped if it no longer accepts it.
  if (profile && profile == m_device && heldByModule == ((m_flags & flDeviceHeldByModule) != 0)) {
    if (!m_out->profileAccept(profile)) removeDevice();
    return true;
  }
  removeDevice();
  if (!profile) return true;
  if (!m_out->profileAccept(profile)) return true;
  m_device = profile;
  profile->setColorMgrId(Profile::idDevice);
  profile->setColorMgr(this);
  // The module already has this profile, so the load is skipped and the flag tells removeDevice to
  // skip the unload as well.
  if (heldByModule) {
    m_flags |= flDeviceHeldByModule;
    return true;
  }
  if (!m_out->profileLoad(profile)) {
    cmnErrorLog::Add(8, 6, 1, "qzrColorMgr::setProfileDev", "Failed to install device override profile; uri: %ls",
                     profile->uri());
    // Not installed after all: nothing answers id 5.
    m_device = nullptr;
    profile->setColorMgrId(0);
    profile->setColorMgr(nullptr);
    return false;
  }
  return true;
}

// ---- formats --------------------------------------------------------------------------------------------

uint32_t qzrColorMgr::newFormatId(qzrPixelFormat_t& format) noexcept {
  // textureImage compares ids to decide whether an image needs converting, so formats that differ
  // must not share one.
  format.id = m_nextFormatId++;
  return format.id;
}

// Builds the blend, blend-with-alpha and alpha formats for the current blend id at the band
// format's base sampling, so the band entry has to be filled first. sRGB and scRGB use fixed
// formats; another profile starts from formats 2 and 3 and puts its own id in.
void qzrColorMgr::buildBlendFormats() {
  qzrPixelFormat_t& blend = m_formats[fmtBlend];
  qzrPixelFormat_t& blendAlpha = m_formats[fmtBlendAlpha];
  const qzrPixelFormat_t& band = m_formats[fmtBand];
  const qzrSampling_t base{band.hBase, band.vBase};
  if (m_blendId == Profile::idSRGB) {
    qzrPixelFormat_t::init(4, base, blend);
    qzrPixelFormat_t::init(5, base, blendAlpha);
    qzrPixelFormat_t::init(14, base, m_formats[fmtAlpha]);
  } else if (m_blendId == Profile::idScRGB) {
    qzrPixelFormat_t::init(6, base, blend);
    qzrPixelFormat_t::init(7, base, blendAlpha);
    qzrPixelFormat_t::init(15, base, m_formats[fmtAlpha]);
  } else if (blendAlpha.profileId != m_blendId || blendAlpha.hBase != base.horizontal || blendAlpha.vBase != base.vertical) {
    // Reached only when the profile or the base sampling has changed, so repeated setFormats calls
    // keep the same ids. Formats 2 and 3 would otherwise carry one id for several profiles, hence
    // the new ones.
    qzrPixelFormat_t::init(3, base, blendAlpha);
    qzrPixelFormat_t::init(2, base, blend);
    qzrPixelFormat_t::init(14, base, m_formats[fmtAlpha]);
    blend.profileId = blendAlpha.profileId = m_blendId;
    newFormatId(blend);
    newFormatId(blendAlpha);
  }
}

// Fills the whole format table, and the order matters: output formats first, then the masks
// derived from the texture format, then the blend formats, which need the band sampling and the
// final blend id, and last the tag planes added to the copies.
void qzrColorMgr::setFormats() {
  auto fromOutput = [&](uint32_t id, qzrPixelFormat_t& dst) {
    const qzrPixelFormat_t* f = m_out->pixelFormat(id);
    // A format the output does not offer becomes an all-zero entry that still carries its id, so
    // its plane count is 0.
    if (f) dst = *f;
    else std::memset(&dst, 0, sizeof dst);
    dst.id = id;
  };
  fromOutput(8, m_formats[fmtBand]);
  // Without tag planes the tagged entry stays an exact copy, id included, so callers can use it
  // either way.
  m_formats[fmtBandTagged] = m_formats[fmtBand];
  fromOutput(11, m_formats[fmtBand2]);
  m_formats[fmtBand2Tagged] = m_formats[fmtBand2];
  fromOutput(10, m_formats[fmtTexture]);
  fromOutput(13, m_formats[fmtTexture2]);

  const qzrPixelFormat_t& tex = m_formats[fmtTexture];
  qzrPixelFormat_t& mask = m_formats[fmtMask];
  // The mask follows the sampling of the texture's first plane, so the two line up pixel for
  // pixel.
  qzrPixelFormat_t::init(1, {tex.hBase, tex.vBase}, mask);
  if (tex.planeCount > 0) {
    mask.planes[0].hSampling = tex.planes[0].hSampling;
    mask.planes[0].vSampling = tex.planes[0].vSampling;
  }
  qzrPixelFormat_t& sampled = m_formats[fmtMaskSampled];
  sampled = mask;
  if (tex.flags & qzrPixelFormat_t::flMultiResolution) {
    const uint32_t n = tex.planeCount < qzrPixelFormat_t::maxPlanes ? tex.planeCount : qzrPixelFormat_t::maxPlanes;
    // Searches from the last plane back for one sampled differently from the first. With
    // horizontal samplings 1, 1, 2, 4 the mask has 1 and the sampled mask gets 4. If none differs,
    // it stays equal to the plain mask.
    for (uint32_t i = n; i-- > 0;) {
      const PF& p = tex.planes[i];
      if (p.hSampling != mask.planes[0].hSampling || p.vSampling != mask.planes[0].vSampling) {
        sampled.planes[0].hSampling = p.hSampling;
        sampled.planes[0].vSampling = p.vSampling;
        break;
      }
    }
  }

  m_textures.setFormats(&m_formats[fmtTexture], &m_formats[fmtTexture2]);

  uint32_t tagBits = 0;
  // Tag planes are used only at 2, 4 or 24 bits; any other depth is treated as no tags.
  const bool tag = m_out->tagPlaneBits(tagBits) && (tagBits == 2 || tagBits == 4 || tagBits == 24);
  // A 24-bit tag plane is drawn in 8-bit channels: the blend space falls back to sRGB.
  if (tag && tagBits == 24 && m_blendId == Profile::idScRGB) {
    m_blend = m_standard[Profile::idSRGB - 1];
    m_blendId = Profile::idSRGB;
  }
  // Has to follow the fallback above, because the formats are chosen by m_blendId.
  buildBlendFormats();
  m_formats[fmtBlendTagged] = m_formats[fmtBlend];
  m_formats[fmtBlendAlphaTagged] = m_formats[fmtBlendAlpha];
  if (!tag) return;
  auto addTag = [&](qzrPixelFormat_t& f) {
    if (f.planeCount < qzrPixelFormat_t::maxPlanes) {
      PF& p = f.planes[f.planeCount++];
      std::memset(&p, 0, sizeof p);
      p.flags = PF::flTag | PF::flInkOnes;
      // The tag is one component holding all its bits, so a 24-bit tag is a single 24-bit sample,
      // laid out at base resolution.
      p.bitsPerSample = uint16_t(tagBits);
      p.components = 1;
      p.hSampling = f.hBase;
      p.vSampling = f.vBase;
    }
    f.flags |= qzrPixelFormat_t::flHasTag;
  };
  addTag(m_formats[fmtBlendTagged]);
  addTag(m_formats[fmtBlendAlphaTagged]);
  addTag(m_formats[fmtBandTagged]);
  addTag(m_formats[fmtBand2Tagged]);
  // The copies still carry the ids of the untagged formats. New ones keep textureImage from taking
  // a tagged image for an untagged one.
  newFormatId(m_formats[fmtBlendTagged]);
  newFormatId(m_formats[fmtBlendAlphaTagged]);
  m_formats[fmtBandTagged].id = 9;
  m_formats[fmtBand2Tagged].id = 12;
}

// ---- conversions ----------------------------------------------------------------------------------------

bool qzrColorMgr::convertColor(const qzrColorRef_t& src, qzrColorRef_t& dst, uint32_t* flags) {
  return _convertColor(src.profileId, src.value, dst.profileId, dst.value, flags);
}

bool qzrColorMgr::convertProfileColor(Profile* srcProfile, const qzrColorValue_t& src, Profile* dstProfile,
                                      qzrColorValue_t& dst, uint32_t* flags) {
  // Either profile is registered on first use; a null one stands for sRGB.
  const uint32_t sid = addProfile(srcProfile);
  const uint32_t did = addProfile(dstProfile);
  if (sid == 0 || did == 0) return false;
  return _convertColor(sid, src, did, dst, flags);
}

bool qzrColorMgr::_convertColor(uint32_t sid, const qzrColorValue_t& src, uint32_t did, qzrColorValue_t& dst,
                                uint32_t* flags) {
  using CV = qzrColorValue_t;
  // Done before the lookup because the flags are part of the cache key: equivalent requests should
  // arrive there with one spelling.
  m_out->normalizeFlags(flags);
  CV quantised;
  const CV* source = &src;
  if (src.flags & CV::flFloat) {
    // The output and the cache take integer channels: floats are quantised in the source profile first.
    std::memset(&quantised, 0, sizeof quantised);
    quantised.count = src.count;
    quantised.alpha = src.alpha;
    // Chooses the integer depth: scRGB sources go to 16-bit scRGB, others to 16 bits if the
    // destination wants 16, else to 8. A float source headed for an 8-bit destination therefore
    // reaches the cache with 8-bit channels.
    uint16_t f = src.flags & ~(CV::fl8 | CV::flFloat);
    if (sid == qzrColorProfile::idScRGB) f |= CV::fl16 | CV::flScRgb;
    else if (dst.flags & CV::fl16) f |= CV::fl16;
    else f = (f & ~CV::fl16) | CV::fl8;
    quantised.flags = f;
    src.convert(quantised);
    source = &quantised;
  }
  // With the same profile on both sides only the encoding can differ, so neither the output nor
  // the cache is involved.
  if (sid == did) {
    source->convert(dst);
    return true;
  }
  return m_colors.convertColor(sid, *source, did, dst, flags);
}

bool qzrColorMgr::convertImage(const qzrBitmap& src, qzrBitmap& dst, uint32_t* flags) {
  if (m_out->imageConvert(src, dst, flags)) return true;
  cmnErrorLog::Add(7, 6, 1, "qzrColorMgr::convertImage", "Output module failed to color convert image; err: %d",
                   m_out->lastError());
  return false;
}

// Converts a palette by presenting both entry arrays to the output as bitmaps one pixel wide and n
// high, so the results land directly in dst.entries. Entry 0 of each side must already say its
// count and encoding, since the formats are read from it.
bool qzrColorMgr::convertPalette(const qzrPaletteRef_t& src, qzrPaletteRef_t& dst, uint32_t* flags) {
  static_assert(sizeof(qzrColorValue_t) == 40, "palette entries are 40 bytes apart");
  try {
    // The shorter palette sets the length; having nothing to convert counts as success.
    const uint32_t n = src.count < dst.count ? src.count : dst.count;
    if (n == 0 || !src.entries || !dst.entries) return true;
    const qzrPixelFormat_t& tex = m_formats[fmtTexture];
    auto formatFor = [&](const qzrPaletteRef_t& p, qzrPixelFormat_t& f) {
      std::memset(&f, 0, sizeof f);
      f.profileId = p.profileId;
      f.hBase = tex.hBase;
      f.vBase = tex.vBase;
      f.planeCount = 1;
      const qzrColorValue_t& e = p.entries[0];
      PF& pl = f.planes[0];
      pl.components = e.count;
      // Here the field holds the bits of the whole pixel: four 8-bit channels give 32, three
      // 16-bit ones 48.
      pl.bitsPerSample = uint16_t(e.count * ((e.flags & qzrColorValue_t::fl8) ? 8 : 16));
      pl.hSampling = tex.planeCount ? tex.planes[0].hSampling : tex.hBase;
      pl.vSampling = tex.planeCount ? tex.planes[0].vSampling : tex.vBase;
      if (e.flags & qzrColorValue_t::flReversed) pl.flags |= PF::flReversed;
    };
    // One entry a row: each row's pixel is the channel data at the start of one 40-byte record.
    auto planeOver = [&](const qzrPaletteRef_t& p) {
      qzrBitmap::Plane_t pl{};
      pl.data = p.entries[0].channels.u8;
      pl.stride = int32_t(sizeof(qzrColorValue_t));
      pl.width = 1;
      pl.height = int32_t(n);
      pl.writeCount = 1;
      return pl;
    };
    qzrPixelFormat_t sf, df;
    formatFor(src, sf);
    formatFor(dst, df);
    const qzrBitmap::Plane_t sp = planeOver(src), dp = planeOver(dst);
    qzrBitmapStatic sb(&sf, 1, int32_t(n), &sp);
    qzrBitmapStatic db(&df, 1, int32_t(n), &dp);
    if (m_out->imageConvert(sb, db, flags)) {
      // The conversion writes channel data only: every entry takes the layout entry 0 gives the
      // palette, which the blit and expansion tables read entry by entry.
      for (uint32_t i = 1; i < n; ++i) {
        dst.entries[i].count = dst.entries[0].count;
        dst.entries[i].flags = dst.entries[0].flags;
      }
      return true;
    }
    cmnErrorLog::Add(8, 6, 1, "qzrColorMgr::convertPalette", "Output module failed to color convert palette; err: %d",
                     m_out->lastError());
  } catch (const cmnException&) {
  } catch (const std::exception& e) {
    reportException("qzrColorMgr::convertPalette", e);
  }
  return false;
}

// ---- textures -------------------------------------------------------------------------------------------

qzrTexture* qzrColorMgr::textureColor(const qzrColorRef_t& color, const qzrPixelFormat_t* format, uint32_t* flags) {
  return _textureColor(color.profileId, color.value, format, flags);
}

// Converts the colour into the format's profile, then asks the texture pool for a texture of the
// result. The conversion may change *flags, and the pool gets the changed word.
qzrTexture* qzrColorMgr::_textureColor(uint32_t sid, const qzrColorValue_t& color, const qzrPixelFormat_t* format,
                                       uint32_t* flags) {
  if (!format) return nullptr;
  try {
    // The output's texture formats are screened from colours in the encoding of its band formats.
    const qzrPixelFormat_t* encoding = format;
    if (format->id == 10) encoding = &m_formats[fmtBand];
    else if (format->id == 13) encoding = &m_formats[fmtBand2];
    qzrColorValue_t converted;
    std::memset(&converted, 0, sizeof converted);
    // Sets the channel count and encoding, which the conversion reads as the request; it must come
    // before the call.
    encoding->initColorValue(converted);
    if (!_convertColor(sid, color, format->profileId, converted, flags)) {
      cmnErrorLog::Add(8, 6, 1, "qzrColorMgr::_textureColor", "Failed to convert color from source to destination colorspace");
      return nullptr;
    }
    qzrTexture* t = m_textures.get(format->profileId, converted, format, flags);
    if (!t) cmnErrorLog::Add(8, 6, 1, "qzrColorMgr::_textureColor", "Failed to construct texture for color");
    return t;
  } catch (const cmnException&) {
  } catch (const std::exception& e) {
    reportException("qzrColorMgr::_textureColor", e);
  }
  return nullptr;
}

// Converts the image if its format does not suit the wanted texture format, then makes the texture
// from the result or from the image itself. An image that carries tags keeps them where the table
// has a tagged counterpart.
qzrTexture* qzrColorMgr::textureImage(const qzrBitmap& image, const qzrPixelFormat_t* format, uint32_t* flags) {
  if (!format || !image.format) return nullptr;
  const bool tagged = (image.format->flags & qzrPixelFormat_t::flHasTag) != 0;
  const qzrPixelFormat_t* target = nullptr;
  // Null means no conversion: an image already in the untagged form of the wanted format is used
  // as it is.
  auto unlessIn = [&](Format wanted, Format plain) -> const qzrPixelFormat_t* {
    return qzrFormatEquals(*image.format, m_formats[plain]) ? nullptr : &m_formats[wanted];
  };
  // Rows in the order of the choice table: the first that names the wanted format decides.
  static constexpr Format kRows[] = {fmtTexture, fmtBand,  fmtBandTagged, fmtTexture2,         fmtBand2, fmtBand2Tagged,
                                     fmtBlend,   fmtBlendTagged, fmtBlendAlpha, fmtBlendAlphaTagged, fmtAlpha};
  int row = -1;
  // The address is tried before the contents because two entries can be equal: without tag planes
  // the band format and its tagged copy are identical, and only the pointer tells which one the
  // caller meant.
  for (Format r : kRows)
    if (format == &m_formats[r]) { row = int(r); break; }
  if (row < 0)
    for (Format r : kRows)
      if (qzrFormatEquals(*format, m_formats[r])) { row = int(r); break; }
  switch (row) {
    // A texture format is not converted to directly: the image goes to the matching band format,
    // and makeImageTexture takes it from there.
    case fmtTexture:
    case fmtBand: target = &m_formats[tagged ? fmtBandTagged : fmtBand]; break;
    case fmtBandTagged: target = unlessIn(fmtBandTagged, fmtBand); break;
    case fmtTexture2:
    case fmtBand2: target = &m_formats[tagged ? fmtBand2Tagged : fmtBand2]; break;
    case fmtBand2Tagged: target = unlessIn(fmtBand2Tagged, fmtBand2); break;
    case fmtBlend: target = &m_formats[fmtBlend]; break;
    case fmtBlendTagged: target = unlessIn(fmtBlendTagged, fmtBlend); break;
    case fmtBlendAlpha: target = &m_formats[fmtBlendAlpha]; break;
    case fmtBlendAlphaTagged: target = unlessIn(fmtBlendAlphaTagged, fmtBlendAlpha); break;
    case fmtAlpha: target = &m_formats[fmtAlpha]; break;
    default:
      // A format outside the table asks for a conversion only when the profiles differ. It is
      // copied into the scratch entry so that the work bitmap does not depend on the caller's
      // object.
      if (image.format->profileId != format->profileId) {
        m_formats[fmtScratch] = *format;
        target = &m_formats[fmtScratch];
      }
      break;
  }

  const qzrBitmap* source = &image;
  qzrTexture* t = nullptr;
  try {
    // Equal ids mean the image is already in the target format, and the work bitmap is left alone.
    if (target && target->id != image.format->id) {
      m_texturing.setFormatAndSize(target, image.width, image.height);
      m_texturing.x = image.x;
      m_texturing.y = image.y;
      // Pinned before the output writes into it; the failure path below has to release the pin
      // itself because it returns early.
      m_texturing.pin();
      if (!convertImage(image, m_texturing, flags)) {
        cmnErrorLog::Add(8, 6, 1, "qzrColorMgr::textureImage", "Failed to color convert source image");
        if (m_texturing.isPinned()) m_texturing.unpin();
        return nullptr;
      }
      source = &m_texturing;
    }
    // Gets the wanted format, not the conversion target, so the step from band to texture format
    // is left to this call.
    t = m_textures.makeImageTexture(*source, format, flags);
    if (!t) cmnErrorLog::Add(8, 6, 1, "qzrColorMgr::textureImage", "Failed to texture image data");
  } catch (const cmnException&) {
    t = nullptr;
  } catch (const std::exception& e) {
    reportException("qzrColorMgr::textureImage", e);
    t = nullptr;
  }
  // A texture over the texturing bitmap keeps it pinned until the next textureImage re-formats it.
  if (m_texturing.isPinned() && (!t || !t->sharesStorage())) m_texturing.unpin();
  return t;
}
