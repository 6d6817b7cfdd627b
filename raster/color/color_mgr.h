// The colour manager: the drawing code's one door to colour management. It registers the profiles a
// page uses with the output, holds the page's pixel formats (blend space, band and texture formats),
// converts colours, palettes and images through the output (single colours through the colour cache)
// and hands out textures.
#pragma once

#include <cstdint>

#include "raster/bitmap.h"
#include "raster/color/color_cache.h"
#include "raster/color/color_profile.h"
#include "raster/color/texture_cache.h"
#include "raster/memory/bitmap_storage.h"
#include "raster/memory/mem_mgr.h"
#include "raster/out.h"

// What the colour manager needs of the device configuration; its caller fills it.
struct qzrColorOptions {
  uint32_t colorNodes = 1024;          // colour cache capacity
  uint32_t texturePoolBytes = 2097152;  // texture cache budget
  uint32_t textureNodes = 0;           // texture cache node limit, 0 for none
  int32_t blendColorSpace = 0;         // 0 sRGB, 1 scRGB
};

// A palette as the converter sees it: its entry records end to end, their count, its profile id.
struct qzrPaletteRef_t {
  qzrColorValue_t* entries;
  uint32_t count;
  uint32_t profileId;
};

class qzrColorMgr : public qzrMemUser {
 public:
  static constexpr uint32_t flDeviceHeldByModule = 0x1;

  // The page formats, in order.
  enum Format : uint32_t {
    fmtMask,
    fmtMaskSampled,
    fmtBlend,
    fmtBlendTagged,
    fmtBlendAlpha,
    fmtBlendAlphaTagged,
    fmtAlpha,
    fmtBand,
    fmtBandTagged,
    fmtBand2,
    fmtBand2Tagged,
    fmtTexture,
    fmtTexture2,
    fmtScratch,
    fmtCount
  };

  qzrColorMgr(const qzrColorOptions& options, qzrOut* out, qzrMemMgr* memory);
  ~qzrColorMgr() override;
  qzrColorMgr(const qzrColorMgr&) = delete;
  qzrColorMgr& operator=(const qzrColorMgr&) = delete;

  // ---- profiles ----
  // The profile's id, registering it with the output when it has none; 0 on failure (reported).
  uint32_t addProfile(qzrColorProfile* profile);
  void removeProfile(qzrColorProfile* profile);
  bool setProfileRgb(qzrColorProfile* profile);
  bool setProfileCmyk(qzrColorProfile* profile);
  bool setProfileBlend(qzrColorProfile* profile);
  bool setProfileDev(qzrColorProfile* profile, bool heldByModule);

  // ---- formats ----
  void setFormats();
  uint32_t newFormatId(qzrPixelFormat_t& format) noexcept;
  const qzrPixelFormat_t& format(Format which) const noexcept { return m_formats[which]; }

  // ---- conversions (true on success) ----
  bool convertColor(const qzrColorRef_t& src, qzrColorRef_t& dst, uint32_t* flags);
  bool convertProfileColor(qzrColorProfile* srcProfile, const qzrColorValue_t& src, qzrColorProfile* dstProfile,
                           qzrColorValue_t& dst, uint32_t* flags);
  // `dst`'s count and flags say the wanted encoding.
  bool _convertColor(uint32_t sid, const qzrColorValue_t& src, uint32_t did, qzrColorValue_t& dst, uint32_t* flags);
  bool convertImage(const qzrBitmap& src, qzrBitmap& dst, uint32_t* flags);
  bool convertPalette(const qzrPaletteRef_t& src, qzrPaletteRef_t& dst, uint32_t* flags);

  // ---- textures; every texture handed out is given back with textureRelease after painting ----
  qzrTexture* textureColor(const qzrColorRef_t& color, const qzrPixelFormat_t* format, uint32_t* flags);
  qzrTexture* _textureColor(uint32_t sid, const qzrColorValue_t& color, const qzrPixelFormat_t* format, uint32_t* flags);
  qzrTexture* textureImage(const qzrBitmap& image, const qzrPixelFormat_t* format, uint32_t* flags);
  void textureRelease(qzrTexture* texture) noexcept { m_textures.release(texture); }

  // ---- state ----
  uint32_t flags() const noexcept { return m_flags; }
  uint32_t blendProfileId() const noexcept { return m_blendId; }
  qzrColorProfile* blendProfile() const noexcept { return m_blend; }
  qzrColorProfile* standardProfile(uint32_t id) const noexcept { return id >= 1 && id <= 4 ? m_standard[id - 1] : nullptr; }
  qzrColorProfile* rgbProfile() const noexcept { return m_rgb; }
  qzrColorProfile* cmykProfile() const noexcept { return m_cmyk; }
  qzrColorProfile* deviceProfile() const noexcept { return m_device; }
  qzrColorCache& colorCache() noexcept { return m_colors; }
  qzrTextureCache& textureCache() noexcept { return m_textures; }
  const qzrBitmapManaged& texturingBitmap() const noexcept { return m_texturing; }

 private:
  void removeDevice() noexcept;
  void buildBlendFormats();

  uint32_t m_flags = 0;
  uint32_t m_nextProfileId = 7;
  uint32_t m_nextFormatId = 100;
  qzrColorCache m_colors;
  qzrTextureCache m_textures;
  qzrOut* m_out;  // borrowed
  qzrColorProfile* m_standard[4] = {};  // borrowed, as every profile here: the package owns them
  qzrColorProfile* m_blend = nullptr;
  uint32_t m_blendId = qzrColorProfile::idSRGB;
  qzrColorProfile* m_cmyk = nullptr;
  qzrColorProfile* m_rgb = nullptr;
  qzrColorProfile* m_device = nullptr;
  qzrPixelFormat_t m_formats[fmtCount];
  qzrBitmapManaged m_texturing;
  qzrColorOptions m_options;
};
