// Colours, images and profiles through the module: the module's extended slots first, then its plain
// device slots (which take 8-bit blue, green, red), then the output's colour-world store, which converts
// for a module that converts nothing itself. Every conversion failure leaves last error 13.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "filter/output/out_codes.h"
#include "filter/output/out_module.h"
#include "foundation/stream/stream.h"
#include "raster/color/color_profile.h"
#include "raster/color/out_cmm.h"
#include "raster/memory/bitmap_storage.h"

namespace {

// Every byte of the stream from its start; false when any read fails.
bool readWhole(cmnStream* s, std::vector<uint8_t>& out) noexcept {
  try {
    uint64_t size = 0;
    // The size limit keeps the casts to 32 bits below exact.
    if (!s || s->seek(0, cmnStream::seekBegin) != 0 || !s->size(size) || size > 0x7FFFFFFFu) return false;
    out.resize(size_t(size));
    uint32_t done = 0;
    while (done < size) {
      uint32_t moved = 0;
      // A read may deliver less than asked, so the loop goes on from `done`; a read that moves
      // nothing counts as failure, or the loop would not end.
      if (!s->read(out.data() + done, uint32_t(size) - done, moved) || moved == 0) return false;
      done += moved;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

using CV = qzrColorValue_t;

// The two ids that stand for the module's own device formats: 5 goes with renderA and m_formatA, 6
// with renderB and m_formatB.
bool deviceKind(uint32_t id) { return id == 5 || id == 6; }

// A colour record of the module from a colour value: a byte a channel for 8-bit values, two otherwise.
VyoColor moduleColor(const CV& c) {
  VyoColor m{};
  const bool deep = !(c.flags & CV::fl8);
  // Either limit comes to 16 bytes of samples: 8 channels of two bytes or 16 of one. Channels
  // beyond it are dropped.
  m.channels = uint8_t(std::min<uint32_t>(c.count, deep ? 8u : 16u));
  m.flags = uint16_t((deep ? VYO_COLOR_16BIT : 0) | ((c.flags & CV::flReversed) ? VYO_COLOR_REVERSE : 0));
  for (uint32_t i = 0; i < m.channels; ++i) {
    if (!deep) {
      m.samples[i] = c.channels.u8[i];
    } else {
      uint16_t w = c.channels.u16[i];
      // Floats are scaled with rounding and then clamped: 0.5 gives 32768, 1.0 gives 65535, and a
      // negative value such as -0.2 gives 0.
      if (c.flags & CV::flFloat) w = uint16_t(std::clamp(int32_t(c.channels.f[i] * 65535.0f + 0.5f), 0, 65535));
      std::memcpy(m.samples + 2 * i, &w, 2);
    }
  }
  return m;
}

// A module raster over the bitmap's first plane (and its tag plane as plane 1 when asked).
VyoRaster moduleRaster(const qzrBitmap& b, uint32_t format) {
  VyoRaster r{};
  r.format = format;
  r.x = uint32_t(b.x);
  r.y = uint32_t(b.y);
  r.width = uint32_t(b.width);
  r.height = uint32_t(b.height);
  r.count = 1;
  const qzrPixelFormat_t* f = b.format;
  VyoPlane& p = r.planes[0];
  if (f && f->planeCount > 0) {
    const qzrPlaneFormat_t& pf = f->planes[0];
    const qzrBitmap::Plane_t& s = b.planes[0];
    p.bits = uint8_t(pf.depth());
    if (pf.bitsPerSample >= 16 * pf.components && pf.components) p.flags |= VYO_PLANE_16BIT;
    if (pf.flags & qzrPlaneFormat_t::flReversed) p.flags |= VYO_PLANE_REVERSE;
    p.present = uint32_t(s.writeCount);
    p.width = uint32_t(s.width);
    p.height = uint32_t(s.height);
    p.stride = uint32_t(s.stride);
    // The pixels are not copied: the record points into the bitmap, which must stay alive and in
    // place until the module call returns.
    p.data = s.data;
  }
  return r;
}

// Leaves the record untouched and returns false when the format has no tag plane or the bitmap
// holds fewer planes than the format's tag index needs.
bool addTagPlane(const qzrBitmap& b, VyoRaster& r) {
  const qzrPixelFormat_t* f = b.format;
  if (!f || !(f->flags & qzrPixelFormat_t::flHasTag)) return false;
  const uint32_t t = f->planesBeforeTag();
  if (t >= b.planeCount()) return false;
  const qzrBitmap::Plane_t& s = b.planes[t];
  VyoPlane& p = r.planes[1];
  p.bits = uint8_t(f->planes[t].depth());
  p.flags = VYO_PLANE_TAG;
  p.present = uint32_t(s.writeCount);
  p.width = uint32_t(s.width);
  p.height = uint32_t(s.height);
  p.stride = uint32_t(s.stride);
  p.data = s.data;
  r.count = 2;
  return true;
}

}  // namespace

// ---- colours ----

bool cimOut::colorConvert(uint32_t sid, const qzrColorValue_t& src, uint32_t did, qzrColorValue_t& dst,
                          uint32_t* flags) noexcept {
  const uint32_t hint = flags ? *flags : 0;
  // The extended slot is given both profile ids, so the source needs no detour through sRGB, and
  // it is used for device and other destinations alike.
  if (m_cb.colorConvertEx) {
    VyoColor in = moduleColor(src);
    VyoColor out{};
    // The caller's count and flags in `dst` are input here: they tell the module how many
    // channels, which depth and which order are wanted.
    out.channels = dst.count;
    out.flags = uint16_t(((dst.flags & CV::fl8) ? 0 : VYO_COLOR_16BIT) | ((dst.flags & CV::flReversed) ? VYO_COLOR_REVERSE : 0));
    VyoHintRecord h{0, hint};
    if (!moduleResult(m_cb.colorConvertEx(m_context, sid, &in, did, &out, &h))) {
      m_lastError = cimErrConvert;
      return false;
    }
    // The depth is read back from the module's record, since the module may answer in another
    // depth than asked. The count is then capped so that the copy stays within 16 bytes, and the
    // depth flags of `dst` are rewritten to match.
    const bool deep = (out.flags & VYO_COLOR_16BIT) != 0;
    dst.count = std::min<uint8_t>(out.channels, deep ? 8 : 16);
    dst.flags = uint16_t((dst.flags & ~(CV::fl8 | CV::fl16 | CV::flFloat)) | (deep ? CV::fl16 : CV::fl8));
    std::memcpy(dst.channels.u8, out.samples, deep ? 2u * dst.count : dst.count);
    dst.alpha = src.alpha;
    if (flags) *flags = h.hint;
    return succeed();
  }
  if (deviceKind(did)) {
    // The device slots take 8-bit sRGB in blue, green, red order.
    CV rgb{};
    rgb.count = 3;
    rgb.flags = CV::fl8 | CV::flReversed;
    // An sRGB source needs only a change of depth and channel order. Any other profile must first
    // pass through the store, and without a store the conversion fails even though the module has
    // a device slot.
    if (sid == qzrColorProfile::idSRGB) {
      src.convert(rgb);
    } else {
      qzrOutCmm* store = colorStore();
      if (!store || !store->convertColor(sid, src, qzrColorProfile::idSRGB, rgb)) {
        m_lastError = cimErrConvert;
        return false;
      }
    }
    rgb.alpha = 1.0f;
    // With no device slot the blue-green-red value is itself the result, replacing `dst` whole,
    // count and flags included.
    if (!m_cb.colorConvert) {
      dst = rgb;
      return succeed();
    }
    const uint32_t word = did == 5 ? m_formatA : m_formatB;
    // Always the blue-green-red bytes: an sRGB source's own bytes are red, green, blue.
    const uint8_t* bytes = rgb.channels.u8;
    // As many device bytes as the raster format's bits per pixel (the contone render format), not the
    // output planes' depth: a halftoning module's 1-bit planes would give none.
    const qzrPixelFormat_t& f = did == 5 ? m_side.renderA : m_side.renderB;
    // A 24-bit render format gives 3 bytes and a 32-bit one gives 4; a format without planes gives
    // 0, leaving `dst` with no channels.
    const uint32_t n = f.planeCount ? std::min<uint32_t>(f.planes[0].depth() / 8, 16) : 0;
    uint8_t device[32] = {};
    // The hint byte goes in and comes back through the same variable, so whatever the module
    // leaves in it is what the caller's hint word is rebuilt from.
    uint8_t hb = cimOutHintByte(hint);
    if (!moduleResult(m_cb.colorConvert(m_context, word, &hb, 1, bytes, device))) {
      m_lastError = cimErrConvert;
      return false;
    }
    dst.count = uint8_t(n);
    dst.flags = uint16_t((dst.flags & ~(CV::fl16 | CV::flFloat | CV::flScRgb)) | CV::fl8);
    std::memcpy(dst.channels.u8, device, n);
    dst.alpha = src.alpha;
    if (flags) *flags = cimOutHintWord(hb);
    return succeed();
  }
  // Reached only without the extended slot and for a destination that is no device id: the store
  // converts straight between the two profiles.
  qzrOutCmm* store = colorStore();
  if (!store || !store->convertColor(sid, src, did, dst)) {
    m_lastError = cimErrConvert;
    return false;
  }
  return succeed();
}

// ---- images ----

bool cimOut::imageConvert(const qzrBitmap& src, qzrBitmap& dst, uint32_t* flags) noexcept {
  try {
    if (!src.format || !dst.format) {
      m_lastError = cimErrConvert;
      return false;
    }
    const uint32_t sk = src.format->profileId, dk = dst.format->profileId;
    const bool alpha = (dst.format->flags & qzrPixelFormat_t::flHasAlpha) != 0;
    // With the same profile on both sides, or destination format 14 or 15, only the pixel layout
    // changes, so neither module nor store is asked.
    if (sk == dk || dst.format->id == 14 || dst.format->id == 15) {
      src.convert(dst);
      return succeed();
    }
    const uint32_t hint = flags ? *flags : 0;
    if (m_cb.imageConvertEx) {
      // The extended slot's rasters carry profile ids in their format field; the device slot
      // further down gets raster format words there instead.
      VyoRaster in = moduleRaster(src, sk), out = moduleRaster(dst, dk);
      VyoHintRecord h{0, hint};
      const bool srcTag = addTagPlane(src, in);
      const qzrPixelFormat_t* df = dst.format;
      if (df->flags & qzrPixelFormat_t::flHasTag) {
        const uint32_t dt = df->planesBeforeTag(), st = src.format->planesBeforeTag();
        if (srcTag && dt < dst.planeCount()) {
          // The source's tags are copied before the call, so the module finds them already in the
          // destination's plane 1 and may work on them there. The hint bit tells it that both
          // rasters have a tag plane.
          dst.planes[dt].copyRect(df->planes[dt], src.planes[st], {0, 0, dst.width, dst.height});
          addTagPlane(dst, out);
          h.hint |= VYO_HINT_INFO_TAGS;
        } else if (dt < dst.planeCount()) {
          // A source without tags gives nothing to copy, so the destination's tag plane is
          // initialised from the hint and kept out of the module's raster.
          qzrBitmap::Plane_t::initTag(hint, df->planes[dt], dst.planes[dt], nullptr, nullptr);
        }
      }
      if (!moduleResult(m_cb.imageConvertEx(m_context, &in, &out, &h))) {
        m_lastError = cimErrConvert;
        return false;
      }
      // The alpha channel is taken from the source in a separate pass once the module has written
      // the colours.
      if (alpha) src.convert(dst, qzrBitmap::ConvertMode::AlphaOnly);
      return succeed();
    }
    if (deviceKind(dk)) {
      if (!m_cb.imageConvert) {
        src.convert(dst);
        return succeed();
      }
      const qzrBitmap* bgr = &src;
      qzrPixelFormat_t tf;
      // Declared outside the branch because `bgr` may point to it: the temporary has to outlive
      // the module call below.
      std::unique_ptr<qzrBitmapManaged> temp;
      if (src.format->id != 4 && src.format->id != 5) {
        // Formats 4 and 5 go to the module as they are; others are first converted by the store
        // into format 4 of the source's size, with a base of 0 taken as 1.
        qzrPixelFormat_t::init(4, {src.format->hBase ? src.format->hBase : 1, src.format->vBase ? src.format->vBase : 1}, tf);
        temp = std::make_unique<qzrBitmapManaged>(&tf, src.rect(), this, 767u);
        qzrOutCmm* store = colorStore();
        if (!store || !store->convertImage(src, *temp)) {
          m_lastError = cimErrConvert;
          return false;
        }
        bgr = temp.get();
      }
      VyoRaster in = moduleRaster(*bgr, OCM_COLOR_BGR24);
      // Overrides what moduleRaster read from the plane, so the depth agrees with the BGR24 word
      // and the plane counts as present whatever its write count.
      in.planes[0].bits = 24;
      in.planes[0].present = 1;
      VyoRaster out = moduleRaster(dst, dk == 5 ? m_formatA : m_formatB);
      if (!moduleResult(m_cb.imageConvert(m_context, cimOutHintByte(hint), &in, &out))) {
        m_lastError = cimErrConvert;
        return false;
      }
      if (alpha) src.convert(dst, qzrBitmap::ConvertMode::AlphaOnly);
      return succeed();
    }
    qzrOutCmm* store = colorStore();
    if (!store || !store->convertImage(src, dst)) {
      m_lastError = cimErrConvert;
      return false;
    }
    return succeed();
  } catch (const std::exception&) {
    // Running out of memory for the temporary ends here too, and is recorded as a conversion
    // failure rather than as error 3.
    m_lastError = cimErrConvert;
    return false;
  }
}

// Creates the store on first use and hands out a borrowed pointer. After one failed attempt it
// keeps returning null, so callers must check.
qzrOutCmm* cimOut::colorStore() noexcept {
  if (!m_cmm && !m_cmmFailed) {
    try {
      m_cmm = std::make_unique<qzrOutCmm>();
    } catch (...) {
      m_cmmFailed = true;  // reported by the store; not tried again
    }
  }
  return m_cmm.get();
}

bool cimOut::profileLoad(qzrColorProfile* profile) noexcept {
  if (!profile) return false;
  // A module with this slot gets the profile's bytes and the store is left out. The buffer lives
  // only for the call, and colorMgrId is the key that profileUnload later passes.
  if (m_cb.profileLoad) {
    std::vector<uint8_t> bytes;
    uint32_t size = 0;
    try {
      if (!profile->dataSize(size)) return false;
      bytes.resize(size);
    } catch (const std::exception&) {
      m_lastError = cimErrOutOfMemory;
      return false;
    }
    if (!profile->readData(bytes.data(), size)) return false;
    return moduleResult(m_cb.profileLoad(m_context, profile->colorMgrId(), size, bytes.data()));
  }
  // Without a colour-management engine there is nothing to keep the profile for: every conversion
  // through the store fails later (error 13), but registering is not refused.
  qzrOutCmm* store = colorStore();
  if (store && !store->profileAdd(profile)) {
    m_lastError = cimErrCms;
    return false;
  }
  return succeed();
}

void cimOut::profileUnload(qzrColorProfile* profile) noexcept {
  if (!profile) return;
  if (m_cb.profileUnload) {
    // The return value is dropped because the caller gets no result.
    moduleResult(m_cb.profileUnload(m_context, profile->colorMgrId()));
    return;
  }
  // Uses m_cmm directly, since colorStore() would create a store merely to remove a profile from
  // it.
  if (m_cmm) m_cmm->profileRemove(profile);
}

// Asks only a module that loads profiles itself. The stream is rewound and read to its end, so the
// caller's read position is lost.
bool cimOut::profileCompatible(cmnStream* profile) noexcept {
  if (!m_cb.profileLoad) return false;
  std::vector<uint8_t> bytes;
  if (!readWhole(profile, bytes)) return false;
  bool handled = false;
  uint32_t answer = 0;
  if (!query(VYO_QUERY_PROFILE_COMPATIBLE, bytes.data(), uint32_t(bytes.size()), &answer, sizeof answer, handled))
    return false;
  return handled;
}
