/*
 * Binds an image part to the codec for its type and holds the bookkeeping those codecs share. An
 * xpsImage constructor picks the core, and the image operations then go through coreOf to that
 * core, with the part passed along. The information getters of xpsImageCore first call queried,
 * which runs the codec's queryInfo until width and height are both nonzero, and then answer from
 * the cached fields. The protected checks at the end of the core validate resolutions, palettes
 * and decode windows for the codecs. TypeDetect needs no part: it derives a type from the first
 * bytes of a stream.
 */
#include "image/image_part.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/core/format.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream.h"
#include "image/image_jpeg.h"
#include "image/image_png.h"
#include "image/image_tiff.h"
#include "image/image_wmp.h"
#include "package/configured_package.h"

namespace {

constexpr int kCategory = 7;

// A null local stream selects the core that works on package data, so both xpsImage constructors
// can share makeCore.
template <class Codec>
opcPartManagedCore* newCore(cmnStream* local) {
  if (local) return new xpsImageLocal<Codec>(local);
  return new xpsImageStored<Codec>();
}

// The caller owns the returned core; the constructors hand it straight to m_core. The types listed
// here must match the type test in both constructors, since any other type yields null.
opcPartManagedCore* makeCore(uint32_t type, cmnStream* local) {
  switch (type) {
    case opcTypeJpeg: return newCore<xpsImageJpeg>(local);
    case opcTypePng: return newCore<xpsImagePng>(local);
    case opcTypeTiff: return newCore<xpsImageTiff>(local);
    case opcTypeHdPhoto: return newCore<xpsImageWmp>(local);
    default: return nullptr;
  }
}

// Rewinds before reading, so successive probes each see the stream from its first byte. A short
// stream gives false, which lets a longer probe fail and a shorter one still succeed.
bool readExactly(cmnStream* s, void* buffer, uint32_t count) {
  if (s->seek(0, cmnStream::seekBegin) != 0) return false;
  uint32_t got = 0;
  return s->read(buffer, count, got) && got == count;
}

}  // namespace

// ---- xpsImageCore -------------------------------------------------------------------------------
xpsImageCore::~xpsImageCore() { std::free(profile); }

// Default for codecs without this operation: a plain false, with nothing logged and the row
// callback never called.
bool xpsImageCore::decodeForAlphaCheck(xpsImage&, uint8_t*, uint32_t, void*, RowCallback) { return false; }
bool xpsImageCore::encode(xpsImage&, const uint8_t*, uint32_t, const uint8_t*, uint32_t) { return false; }
// Reads the field without querying, so the answer is 0 until a codec has set it.
uint8_t xpsImageCore::getAlphaBits() { return alphaBits; }

bool xpsImageCore::getByteSize(xpsImage& part, uint64_t& bytes) {
  if (!queried(part)) return false;
  // Rows are padded to whole 32-bit words. Ten pixels at 24 bits are 240 bits, and (240 + 31) / 32
  // * 4 gives 32 bytes for 30 bytes of samples. The arithmetic is 64-bit because large images
  // exceed 32 bits: 100000 x 100000 at 32 bits per pixel takes 40000000000 bytes.
  bytes = (uint64_t(uint32_t(format.bitsPerPixel)) * uint32_t(width) + 31) / 32 * 4 * uint64_t(uint32_t(height));
  return true;
}

bool xpsImageCore::getDimensions(xpsImage& part, xpsImageDims_t& out) {
  if (!queried(part)) return false;
  out = {width, height};
  return true;
}

bool xpsImageCore::getSize(xpsImage& part, xpsImageSize_t& out) {
  if (!queried(part)) return false;
  // Pixels divided by dots per inch give inches, so 600 pixels at 300 dpi become 192 units. The
  // division relies on queryInfo having left nonzero resolutions, which settleResolution provides.
  out.w = float(width) / resolutionX * 96.0f;
  out.h = float(height) / resolutionY * 96.0f;
  return true;
}

bool xpsImageCore::getPixelFormat(xpsImage& part, xpsImageFormat_t& out) {
  if (!queried(part)) return false;
  out = format;
  return true;
}

bool xpsImageCore::getPalette(xpsImage&, qzrColorValue_t*, uint32_t&) { return false; }
int xpsImageCore::getPaletteCount() { return 0; }

// Hands out a pointer to the core's own block, not a copy. The caller must not free it or use it
// after the core is destroyed. An image without a profile and a failed query both give false.
bool xpsImageCore::getEmbeddedProfile(xpsImage& part, const uint8_t*& data, uint32_t& size) {
  if (!queried(part) || !profile) return false;
  data = profile;
  size = profileSize;
  return true;
}

bool xpsImageCore::getResolution(xpsImage& part, xpsImageSize_t& out) {
  if (!queried(part)) return false;
  out = {resolutionX, resolutionY};
  return true;
}

bool xpsImageCore::isAlpha(xpsImage&) { return false; }
// A failed query also answers false here, so the result alone does not tell a colour image from an
// unreadable one.
bool xpsImageCore::isGray(xpsImage& part) { return queried(part) && (format.flags & XPSIMG_GRAY); }
bool xpsImageCore::isBilevel(xpsImage& part) { return queried(part) && (format.flags & XPSIMG_BILEVEL); }
// Separate from queryInfo: this default neither reads the image nor fills the cached fields.
bool xpsImageCore::query(xpsImage&) { return false; }

// Matches the shared prefix first and then picks the row by byte 15, so id must point to 16
// readable bytes. A null id, a foreign prefix and an unlisted last byte all end in the logged
// failure, with format left unchanged.
bool xpsImageCore::formatDecode(const uint8_t* id) {
  if (id && std::memcmp(id, xpsImageWmpGuidPrefix, sizeof xpsImageWmpGuidPrefix) == 0)
    for (const xpsImageWmpFormat& row : xpsImageWmpFormats)
      if (row.lastByte == id[15]) {
        format = row.format;
        return true;
      }
  cmnErrorLog::Add(kCategory, 4, 1, "xpsImageCore::formatDecode", "Failed to find matching format");
  return false;
}

const char* xpsImageCore::extension() const noexcept {
  switch (partType()) {
    case opcTypeJpeg: return "jpg";
    case opcTypePng: return "png";
    case opcTypeTiff: return "tif";
    case opcTypeHdPhoto: return "wmp";
    default: return "dat";
  }
}

// Replaces each axis on its own, and negative values as well. It therefore has to run after
// checkResolution, which would otherwise never see the negative value it refuses.
void xpsImageCore::settleResolution() noexcept {
  if (!(std::isfinite(resolutionX) && resolutionX > 0)) resolutionX = 96.0f;
  if (!(std::isfinite(resolutionY) && resolutionY > 0)) resolutionY = 96.0f;
}

// Zero and NaN pass, because neither compares below 0; settleResolution turns them into 96.
bool xpsImageCore::checkResolution(xpsImage& part, const char* source) const {
  if (resolutionX < 0 || resolutionY < 0) {
    cmnErrorLog::Add(kCategory, 1, 1, source, "%ls: Invalid resolution: (%i, %i)", part.getUri(), resolutionX,
                     resolutionY);
    return false;
  }
  return true;
}

bool xpsImageCore::queriedAlpha(xpsImage& part, const char* source) {
  // Throws because a plain false would read as "no alpha" for an image that could not be queried.
  if (!queried(part)) throw cmnException(source, "Query info failure, invalid image.");
  return (format.flags & XPSIMG_ALPHA) != 0;
}

bool xpsImageCore::checkPaletteRoom(xpsImage& part, const char* source, bool present, int32_t entries,
                                    int missingSeverity, const void* room, uint32_t& count) const {
  if (!present) {
    cmnErrorLog::Add(kCategory, missingSeverity, 1, source, "%ls: Palette does not exist.", part.getUri());
    count = 0;
    return false;
  }
  // Too little room leaves count as the caller passed it, unlike the missing palette above, which
  // zeroes it.
  if (!room || count < uint32_t(entries)) {
    cmnErrorLog::Add(kCategory, 6, 1, source, "%ls: Not enough room in array[%i] to copy %i colors.", part.getUri(),
                     count, entries);
    return false;
  }
  return true;
}

bool xpsImageCore::checkWindow(xpsImage& part, const char* source, const xpsImageRect_t& r, uint64_t pixelsSize,
                               uint32_t pixelsStride) const {
  // Rejecting empty and reversed windows first keeps both differences below positive, so the
  // unsigned casts and rows - 1 cannot wrap. It compares with the cached width and height and does
  // not query, so the image must have been queried already.
  if (r.left < 0 || r.top < 0 || r.right > width || r.bottom > height || r.left >= r.right || r.top >= r.bottom) {
    cmnErrorLog::Add(kCategory, 4, 1, source, "%ls: Decode window (%d, %d, %d, %d) outside the %d x %d image",
                     part.getUri(), r.left, r.top, r.right, r.bottom, width, height);
    return false;
  }
  const uint64_t rowBytes = (uint64_t(uint32_t(r.right - r.left)) * uint32_t(format.bitsPerPixel) + 7) / 8;
  const uint64_t rows = uint64_t(uint32_t(r.bottom - r.top));
  // The last row needs only its own bytes, not a full stride. Three rows of 30 bytes with stride
  // 32 need 2 * 32 + 30 = 94 bytes, not 96.
  if (pixelsStride < rowBytes || (rows - 1) * pixelsStride + rowBytes > pixelsSize) {
    cmnErrorLog::Add(kCategory, 4, 1, source, "%ls: Destination of %llu bytes, stride %u, too small for the window",
                     part.getUri(), static_cast<unsigned long long>(pixelsSize), pixelsStride);
    return false;
  }
  return true;
}

bool xpsImageStoreName(const xpsImageCore& core, char16_t* buffer, uint32_t capacity, uint32_t n) noexcept {
  // A null buffer or zero capacity is refused before formatting, and a result that reaches
  // capacity counts as failure. For n = 3, a JPEG core gives "/Image_3.jpg".
  return buffer && capacity && cmnFormatW(buffer, capacity, u"/Image_%u.%s", n, core.extension()) < capacity;
}

// ---- xpsImage -----------------------------------------------------------------------------------
namespace {
void setCompressFlag(opcPart& part, opcPackage* package) {
  // A package without a configuration is treated as one that does not compress images: the flag is
  // cleared explicitly.
  const cfgBase* config = xpsPackageConfig(package);
  if (config && config->compressImages())
    part.setFlags(opcPart::flagCompress);
  else
    part.clearFlags(opcPart::flagCompress);
}
}  // namespace

xpsImage::xpsImage(const char16_t* uri, uint32_t type, opcPackage* package)
    : opcPartManagedShell(uri, type, package, nullptr) {
  setCompressFlag(*this, package);
  if (type != opcTypeJpeg && type != opcTypePng && type != opcTypeTiff && type != opcTypeHdPhoto)
    cmnErrorLog::Add(kCategory, 1, 2, "xpsImage::xpsImage", "Invalid image type; type: %d", type);
  // The base was constructed with a null core, so the part has no codec until this line.
  m_core.reset(makeCore(type, nullptr));
  // A part without a core could not answer any of its operations: fail the construction instead.
  if (!m_core)
    cmnErrorLog::Add(kCategory, 4, 2, "xpsImage::xpsImage", "%ls: No codec for image type %d", getUri(), type);
}

xpsImage::xpsImage(const char16_t* uri, cmnStream* local, uint32_t type, opcPackage* package)
    : opcPartManagedShell(uri, type, package, nullptr) {
  setCompressFlag(*this, package);
  if (type != opcTypeJpeg && type != opcTypePng && type != opcTypeTiff && type != opcTypeHdPhoto)
    cmnErrorLog::Add(kCategory, 1, 2, "xpsImage::xpsImage", "Invalid image type; type %d", type);
  m_core.reset(makeCore(type, local));
  if (!m_core)
    cmnErrorLog::Add(kCategory, 4, 2, "xpsImage::xpsImage", "%ls: No codec for image type %d", getUri(), type);
}

// m_core is typed as the storage face, and xpsImageCore is a separate base of the same object.
// Only dynamic_cast can cross between the two; it gives null when there is no core.
xpsImageCore* xpsImage::imageCore() const noexcept { return dynamic_cast<xpsImageCore*>(m_core.get()); }

namespace {
// The part's codec core; a part whose core was taken away answers like a failed operation.
xpsImageCore& coreOf(const xpsImage& part) {
  xpsImageCore* c = part.imageCore();
  // Throwing here spares the forwarding methods below a null check of their own.
  if (!c) throw cmnException("xpsImage::core", "%ls: Image part without codec", part.getUri());
  return *c;
}
}  // namespace

bool xpsImage::decode(const xpsImageRect_t& rect, uint8_t* pixels, uint64_t pixelsSize, uint32_t pixelsStride,
                      uint8_t* alpha, uint64_t alphaSize, uint32_t alphaStride) {
  return coreOf(*this).decode(*this, rect, pixels, pixelsSize, pixelsStride, alpha, alphaSize, alphaStride);
}
bool xpsImage::decodeForAlphaCheck(uint8_t* rowBuffer, uint32_t rowBufferSize, void* scanRecord,
                                   xpsImageCore::RowCallback rowCallback) {
  return coreOf(*this).decodeForAlphaCheck(*this, rowBuffer, rowBufferSize, scanRecord, rowCallback);
}
bool xpsImage::encode(const uint8_t* pixels, uint32_t pixelsStride, const uint8_t* alpha, uint32_t alphaStride) {
  return coreOf(*this).encode(*this, pixels, pixelsStride, alpha, alphaStride);
}
bool xpsImage::getDimensions(xpsImageDims_t& out) { return coreOf(*this).getDimensions(*this, out); }
bool xpsImage::getSize(xpsImageSize_t& out) { return coreOf(*this).getSize(*this, out); }
bool xpsImage::getPixelFormat(xpsImageFormat_t& out) { return coreOf(*this).getPixelFormat(*this, out); }
bool xpsImage::getResolution(xpsImageSize_t& out) { return coreOf(*this).getResolution(*this, out); }
bool xpsImage::getByteSize(uint64_t& bytes) { return coreOf(*this).getByteSize(*this, bytes); }
bool xpsImage::getPalette(qzrColorValue_t* entries, uint32_t& count) {
  return coreOf(*this).getPalette(*this, entries, count);
}
// getPaletteCount receives no part, so unlike the neighbouring calls it has nothing to run a query
// with.
int xpsImage::getPaletteSize() { return coreOf(*this).getPaletteCount(); }
bool xpsImage::isAlpha() { return coreOf(*this).isAlpha(*this); }
bool xpsImage::isBilevel() { return coreOf(*this).isBilevel(*this); }
bool xpsImage::isGray() { return coreOf(*this).isGray(*this); }
bool xpsImage::query() { return coreOf(*this).query(*this); }
bool xpsImage::getEmbeddedProfile(const uint8_t*& data, uint32_t& size) {
  return coreOf(*this).getEmbeddedProfile(*this, data, size);
}

uint32_t xpsImage::TypeDetect(cmnStream* stream) {
  try {
    uint8_t b[12];
    // The tag sits at offset 6, after the two markers and the segment's two length bytes.
    // Comparing five bytes includes the terminating zero. A JPEG whose first segment is neither of
    // these two is not recognised.
    if (readExactly(stream, b, 12) && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF &&
        ((b[3] == 0xE0 && std::memcmp(b + 6, "JFIF", 5) == 0) || (b[3] == 0xE1 && std::memcmp(b + 6, "Exif", 5) == 0)))
      return opcTypeJpeg;
    static const uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (readExactly(stream, b, 8) && std::memcmp(b, kPng, 8) == 0) return opcTypePng;
    // The first two bytes give the byte order, and 2A 00 or 00 2A must agree with it.
    if (readExactly(stream, b, 4) && b[0] == b[1] &&
        ((b[0] == 'I' && b[2] == 0x2A && b[3] == 0) || (b[0] == 'M' && b[2] == 0 && b[3] == 0x2A)))
      return opcTypeTiff;
    // Shares the "II" start with little-endian TIFF; the third byte tells them apart.
    if (readExactly(stream, b, 4) && b[0] == 'I' && b[1] == 'I' && b[2] == 0xBC) return opcTypeHdPhoto;
    cmnErrorLog::Add(kCategory, 1, 1, "xpsImage::TypeDetect", "Unrecognized image format");
  } catch (const cmnException&) {
  } catch (const std::exception& e) {
    // Logging can throw too; this inner try keeps such a std::exception from escaping, so the
    // caller still gets opcTypeImageAny.
    try {
      cmnErrorLog::Add(kCategory, 6, 1, "xpsImage::TypeDetect", "Exception - %s", e.what());
    } catch (const std::exception&) {
    }
  }
  return opcTypeImageAny;
}
