// Solid and image textures through the module: the extended slots first, then the plain ones, then the
// filter's own answer for a 24-bit one-plane format; the record becomes a texture over its planes.
#include "filter/output/out_texture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>

#include "filter/output/out_codes.h"
#include "filter/output/out_module.h"
#include "foundation/core/error_log.h"

namespace {

using Plane = qzrBitmap::Plane_t;

// Answers requests for solid-colour and image textures without copying plane memory. A request
// tries the extended callback, then the plain one, then a record built here for one 24-bit format;
// the resulting VyoTexture record goes plane by plane through fromRecord() into a new texture
// object. That object lists the module's blocks and gives them back in its destructor, while
// freeRecord() does so when construction fails. An immediate plane stores its value over the
// record's fields from width on, so those fields must not be read as sizes.
constexpr uint32_t kValueOffset = offsetof(VyoPlane, width);  // an immediate plane's 20-byte value
// Immediate values are copied to and from a record plane in blocks of inlineBytes starting at this
// offset; a shorter record would let those copies run past its end.
static_assert(sizeof(VyoPlane) - kValueOffset >= Plane::inlineBytes);

// Takes the largest width and the largest height separately, so planes of 100x50 and 60x80 at (10,
// 20) give {10, 20, 110, 100}. A record with immediate planes alone gives an empty rectangle at
// its origin.
qzrRect_t recordRect(const VyoTexture& t) {
  uint32_t w = 0, h = 0;
  // The count comes from the record, so it is capped before it is used to index the planes.
  const uint32_t n = std::min(t.count, kVyxMaxPlanes);
  for (uint32_t i = 0; i < n; ++i) {
    // The width field of an immediate plane holds bytes of its value and would give a meaningless
    // size.
    if (t.planes[i].flags & VYO_PLANE_IMMEDIATE) continue;
    w = std::max(w, t.planes[i].width);
    h = std::max(h, t.planes[i].height);
  }
  const int32_t x = int32_t(t.x), y = int32_t(t.y);
  // The cap keeps the sizes positive after the cast and leaves room for an origin of up to
  // 0x40000000 before the sum would pass the int32_t range.
  return {x, y, x + int32_t(std::min(w, 0x3FFFFFFFu)), y + int32_t(std::min(h, 0x3FFFFFFFu))};
}

// Module blocks go back once; static memory and immediate values were never the module's to give.
void keepBlock(const Plane& p, std::vector<void*>& blocks) {
  // Whiteness, blackness and erasure planes carry neither of these flags, but fromRecord() never
  // sets their data, so the null test stops them.
  if ((p.flags & (Plane::flExternal | Plane::flInline)) || !p.data) return;
  // Planes may share one block, and a block listed twice would be released twice by the
  // destructor.
  if (std::find(blocks.begin(), blocks.end(), p.data) == blocks.end()) blocks.push_back(p.data);
}

struct PlaneOut {
  Plane plane{};
  bool isStatic = false;
  uint64_t memory = 0;  // bytes of a memory plane
};

// One texture plane from a record plane. `solid`: the solid texture's flags (uniform from the start).
PlaneOut fromRecord(const VyoPlane& r, const qzrPlaneFormat_t* target, bool solid) {
  PlaneOut o;
  Plane& p = o.plane;
  const uint32_t base = solid ? Plane::flUniform : 0;
  // The order of the tests decides when several flags are set: immediate wins, then whiteness,
  // blackness and erasure. Only a plane with none of them is read as memory.
  if (r.flags & VYO_PLANE_IMMEDIATE) {
    std::memcpy(p.inlineValue, reinterpret_cast<const uint8_t*>(&r) + kValueOffset, Plane::inlineBytes);
    p.flags = Plane::flUniform | Plane::flInline;
  } else if (r.flags & VYO_PLANE_WHITENESS) {
    p.flags = Plane::flUniform | Plane::flAllClear;
  } else if (r.flags & VYO_PLANE_BLACKNESS) {
    p.flags = Plane::flUniform | Plane::flAllSet;
  } else if (r.flags & VYO_PLANE_ERASURE) {
    // The extra flag stays on the plane, so a background plane can still be told from one that is
    // merely clear or set.
    p.flags = Plane::flUniform | kCimPlaneErased;
    // A solid texture's erasure is the background: "clear" on a white-high plane, "set" otherwise.
    if (solid)
      p.flags |= target && (target->flags & qzrPlaneFormat_t::flBlankOnes) ? Plane::flAllClear : Plane::flAllSet;
  } else {
    p.data = static_cast<uint8_t*>(r.data);
    p.stride = int32_t(r.stride);
    p.width = int32_t(r.width);
    p.height = int32_t(r.height);
    p.flags = base;
    // Static memory is marked twice: flExternal keeps the block out of keepBlock()'s list, and
    // isStatic makes the texture answer true to sharesStorage().
    if (r.flags & VYO_PLANE_STATIC_MEM) {
      p.flags |= Plane::flExternal;
      o.isStatic = true;
    }
    // A solid texture's plane is uniform already through base; an image's memory plane becomes so
    // only when the record marks it.
    if (!solid && (r.flags & VYO_PLANE_COLOR)) p.flags |= Plane::flUniform;
    // Widened before the multiplication, because height times stride can exceed 32 bits.
    o.memory = uint64_t(r.height) * r.stride;
  }
  // The uniform value overlays the write count: only memory planes carry the record's count.
  if (!(p.flags & Plane::flInline)) p.writeCount = int32_t(r.present);
  return o;
}

uint8_t byteOf(const qzrColorValue_t& c, uint32_t i) {
  if (c.flags & qzrColorValue_t::fl8) return c.channels.u8[i];
  if (c.flags & qzrColorValue_t::fl16) return uint8_t((uint32_t(c.channels.u16[i]) + 128) >> 8);
  const float v = c.channels.f[i];
  // Adding a half rounds to nearest, and the clamp catches values outside 0 to 1: 0.5 gives 128,
  // and 1.2 gives 306, which is cut to 255.
  const int32_t b = int32_t(v * 255.0f + 0.5f);
  return uint8_t(std::clamp(b, 0, 255));
}
uint16_t wordOf(const qzrColorValue_t& c, uint32_t i) {
  if (c.flags & qzrColorValue_t::fl16) return c.channels.u16[i];
  // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 0x80 becomes
  // 0x8080; both ends of the range are met exactly.
  if (c.flags & qzrColorValue_t::fl8) return uint16_t(c.channels.u8[i] * 257u);
  const int32_t w = int32_t(c.channels.f[i] * 65535.0f + 0.5f);
  return uint16_t(std::clamp(w, 0, 65535));
}

// The filter's own textures are for one 24-bit sRGB plane only.
bool ownTextureFormat(const qzrPixelFormat_t* f) {
  return f && f->planeCount == 1 && f->planes[0].depth() == 24 && f->profileId == 1;
}

// The module's blocks of a record no texture was made of.
void freeRecord(cimOutBase* out, const VyoTexture& record) noexcept {
  constexpr uint16_t notMemory = VYO_PLANE_IMMEDIATE | VYO_PLANE_WHITENESS | VYO_PLANE_BLACKNESS | VYO_PLANE_ERASURE |
                                 VYO_PLANE_STATIC_MEM;
  for (uint32_t i = 0; i < std::min(record.count, kVyxMaxPlanes); ++i) {
    const VyoPlane& p = record.planes[i];
    if ((p.flags & notMemory) || !p.data) continue;
    bool twice = false;
    // No texture is left to hold a list of blocks, so duplicates are found by looking back at the
    // earlier planes. Planes that are not module memory are kept out of the comparison, since
    // their data field need not be a pointer to a block.
    for (uint32_t j = 0; j < i; ++j) twice = twice || (!(record.planes[j].flags & notMemory) && record.planes[j].data == p.data);
    if (!twice) out->textureFree(p.data);
  }
}

// A record plane over plane `index` of a bitmap (bits, dirty count, size, stride, data).
void describePlane(const qzrBitmap& image, uint32_t index, VyoPlane& p) {
  const Plane& s = image.planes[index];
  p.bits = uint8_t(image.format ? image.format->planes[index].depth() : 0);
  p.present = uint32_t(s.writeCount);
  p.width = uint32_t(s.width);
  p.height = uint32_t(s.height);
  p.stride = uint32_t(s.stride);
  p.data = s.data;
}

}  // namespace

// Stores the first three channels as bytes at kValueOffset, where fromRecord() looks for an
// immediate value, and leaves the rest of the value zero. For a refused format the record is not
// touched.
bool cimOwnColorRecord(const qzrPixelFormat_t* format, const qzrColorValue_t& color, VyoTexture& record) noexcept {
  if (!ownTextureFormat(format)) return false;
  record = {};
  record.format = 1;
  record.count = 1;
  VyoPlane& p = record.planes[0];
  p.flags = VYO_PLANE_IMMEDIATE;
  p.bits = 24;
  p.present = 1;
  uint8_t value[Plane::inlineBytes] = {byteOf(color, 0), byteOf(color, 1), byteOf(color, 2)};
  std::memcpy(reinterpret_cast<uint8_t*>(&p) + kValueOffset, value, sizeof value);
  return true;
}

// The record points at the image's own pixels, so the image must outlive a texture built from it.
bool cimOwnImageRecord(const qzrPixelFormat_t* format, const qzrBitmap& image, VyoTexture& record) noexcept {
  if (!ownTextureFormat(format) || !image.format || image.format->planeCount == 0) return false;
  record = {};
  record.format = 1;
  // A negative origin survives the trip through uint32_t, because recordRect() casts it back to
  // int32_t.
  record.x = uint32_t(image.x);
  record.y = uint32_t(image.y);
  record.count = 1;
  describePlane(image, 0, record.planes[0]);
  record.planes[0].flags = VYO_PLANE_STATIC_MEM;  // the image's own memory: never the texture's to free
  return true;
}

// ---- texture classes ----

cimTextureImage::cimTextureImage(cimOutBase* output, const qzrPixelFormat_t* fmt, const VyoTexture& record, uint32_t hint)
    : qzrBitmap(fmt, recordRect(record)), qzrTexture(hint), m_out(output) {
  // Limited by what the record names, by the record's maximum and by the planes the format gives
  // this bitmap.
  const uint32_t n = std::min({record.count, kVyxMaxPlanes, planeCount()});
  for (uint32_t i = 0; i < n; ++i) {
    const PlaneOut o = fromRecord(record.planes[i], fmt ? &fmt->planes[i] : nullptr, false);
    planes[i] = o.plane;
    if (o.isStatic) m_static = 1;
    keepBlock(planes[i], m_blocks);
  }
}

// The blocks go back through the output object, which must therefore still exist when the texture
// is destroyed.
cimTextureImage::~cimTextureImage() {
  for (void* b : m_blocks) m_out->textureFree(b);
}

void cimTextureImage::resize(int32_t, int32_t) {
  throw cmnException("cimTextureImage::resize", "Cannot resize an OCM-allocated bitmap");
}

cimTextureSolid::cimTextureSolid(cimOutBase* output, const qzrPixelFormat_t* fmt, const VyoTexture& record,
                                 uint32_t hint, const qzrColorValue_t& color, uint32_t value)
    : qzrBitmap(fmt, recordRect(record)), qzrTexture(hint), m_out(output), m_size(sizeof(*this)), m_value(value) {
  m_color.copy(color);
  uint64_t size = m_size;
  const uint32_t n = std::min({record.count, kVyxMaxPlanes, planeCount()});
  for (uint32_t i = 0; i < n; ++i) {
    const PlaneOut o = fromRecord(record.planes[i], fmt ? &fmt->planes[i] : nullptr, true);
    planes[i] = o.plane;
    if (o.isStatic) m_static = 1;
    size += o.memory;
    keepBlock(planes[i], m_blocks);
  }
  // The sum is kept in 64 bits until here, so an oversized texture reports 0xFFFFFFFF instead of a
  // small wrapped number.
  m_size = uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu));
}

cimTextureSolid::~cimTextureSolid() {
  for (void* b : m_blocks) m_out->textureFree(b);
}

void cimTextureSolid::resize(int32_t, int32_t) {
  throw cmnException("cimTextureSolid::resize", "Cannot resize an OCM-allocated bitmap");
}

// ---- the output object's texture requests ----

bool cimOut::textureColor(uint32_t source, const qzrColorValue_t& color, uint32_t* flags, const qzrPixelFormat_t* format,
                          qzrTexture** out) noexcept {
  if (!out) return false;
  *out = nullptr;
  const uint32_t word = format && format->id == 10 ? m_formatA : m_formatB;
  uint32_t hint = flags ? *flags : 0;
  VyoTexture record{};
  if (m_cb.textureColorEx) {
    VyoColor c{};
    // Only a 16-bit colour takes the deep path; a float colour is sent as bytes.
    const bool deep = (color.flags & qzrColorValue_t::fl16) != 0;
    // Eight 16-bit samples or sixteen 8-bit ones both fill 16 bytes, hence the two limits.
    c.channels = uint8_t(std::min<uint32_t>(color.count, deep ? 8u : 16u));
    c.flags = deep ? VYO_COLOR_16BIT : 0;
    for (uint32_t i = 0; i < c.channels; ++i) {
      if (deep) {
        const uint16_t w = wordOf(color, i);
        // The samples are addressed by byte, so word i goes to offset 2 * i, and memcpy makes no
        // demand on alignment.
        std::memcpy(c.samples + 2 * i, &w, 2);
      } else {
        c.samples[i] = byteOf(color, i);
      }
    }
    VyoHintRecord h{0, hint};
    if (!moduleResult(m_cb.textureColorEx(m_context, word, &c, &record, &h))) return false;
    hint = h.hint;
  } else if (m_cb.textureColor) {
    uint8_t bytes[3] = {byteOf(color, 0), byteOf(color, 1), byteOf(color, 2)};
    // The plain callback knows the hint as a single byte, so it is narrowed on the way in and
    // widened again from what the module left there.
    uint8_t hb = cimOutHintByte(hint);
    if (!moduleResult(m_cb.textureColor(m_context, word, &hb, bytes, &record))) return false;
    hint = cimOutHintWord(hb);
  } else if (!cimOwnColorRecord(format, color, record)) {
    m_lastError = cimErrUnsupported;
    return false;
  }
  if (flags) *flags = hint;
  try {
    *out = new cimTextureSolid(this, format, record, hint, color, source);
  } catch (const std::exception&) {
    // The record's planes are the module's still: give them back before failing.
    freeRecord(this, record);
    m_lastError = cimErrOutOfMemory;
    return false;
  }
  return succeed();
}

bool cimOut::textureImage(const qzrBitmap& image, uint32_t* flags, const qzrPixelFormat_t* format, qzrTexture** out) noexcept {
  if (!out) return false;
  *out = nullptr;
  uint32_t hint = flags ? *flags : 0;
  VyoRaster raster{};
  const qzrPixelFormat_t* imf = image.format;
  raster.format = imf && (imf->id == 8 || imf->id == 9) ? m_formatA : m_formatB;
  raster.x = uint32_t(image.x);
  raster.y = uint32_t(image.y);
  raster.width = uint32_t(image.width);
  raster.height = uint32_t(image.height);
  raster.count = 1;
  auto describe = [&](uint32_t index, VyoPlane& p) { describePlane(image, index, p); };
  if (imf && imf->planeCount > 0) describe(0, raster.planes[0]);
  VyoTexture record{};
  if (m_cb.textureImageEx) {
    // Only the extended callback is offered a second plane, the tag plane, together with the hint
    // bit that announces it.
    if (imf && (imf->flags & qzrPixelFormat_t::flHasTag)) {
      const uint32_t tag = imf->planesBeforeTag();
      // The format's tag position is checked against the planes of this image before it is used as
      // an index.
      if (tag < image.planeCount()) {
        describe(tag, raster.planes[1]);
        raster.planes[1].flags = VYO_PLANE_TAG;
        raster.count = 2;
        hint |= VYO_HINT_INFO_TAGS;
      }
    }
    VyoHintRecord h{0, hint};
    if (!moduleResult(m_cb.textureImageEx(m_context, &raster, &record, &h))) return false;
  } else if (m_cb.textureImage) {
    if (!moduleResult(m_cb.textureImage(m_context, cimOutHintByte(hint), &raster, &record))) return false;
  } else if (!cimOwnImageRecord(format, image, record)) {
    m_lastError = cimErrUnsupported;
    return false;
  }
  try {
    *out = new cimTextureImage(this, format, record, hint);
  } catch (const std::exception&) {
    // A constructor that throws runs no destructor, so the blocks are still known only through the
    // record. A lent image plane is static memory and is skipped.
    freeRecord(this, record);
    m_lastError = cimErrOutOfMemory;
    return false;
  }
  return succeed();
}
