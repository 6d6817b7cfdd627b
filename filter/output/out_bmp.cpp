#include "filter/output/out_bmp.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "filter/output/out_codes.h"
#include "filter/output/out_media.h"
#include "filter/output/out_texture.h"
#include "platform/pal.h"
#include "raster/bitmap.h"

cimOutBmp::cimOutBmp(const char16_t*, uint32_t oneBandPerSide, int32_t resolution, cimBandWriter writer) noexcept
    : m_resolution(resolution), m_oneBandPerSide(oneBandPerSide), m_writer(writer) {}

std::u16string cimOutBmp::nextBaseName() const {
  char name[96];
  std::snprintf(name, sizeof name, "C:\\temp\\job%03u.sht%02u.%u.%02u", m_job, m_sheet, m_sideCount, m_band);
  return std::u16string(name, name + std::strlen(name));
}

bool cimOutBmp::bandDeliver(qzrBitmap& band) noexcept {
  bool written = false;
  try {
    written = m_writer && m_writer(band, nextBaseName());
  } catch (...) {
  }
  ++m_band;
  if (!written) {
    m_lastError = cimErrWrite;
    return false;
  }
  return succeed();
}

bool cimOutBmp::bandHeightFixed(uint32_t& height) const noexcept {
  if (!m_oneBandPerSide || m_side.height <= 0) return false;
  height = static_cast<uint32_t>(m_side.height);
  return true;
}

namespace {

// A texture over the filter's own record, when there is one; false with the output's last error else.
template <class Make>
bool ownTexture(bool recorded, uint32_t& lastError, qzrTexture** out, Make make) noexcept {
  if (!out) return false;
  *out = nullptr;
  if (!recorded) {
    lastError = cimErrUnsupported;
    return false;
  }
  try {
    *out = make();
  } catch (const std::exception&) {
    lastError = cimErrOutOfMemory;
    return false;
  }
  lastError = 0;
  return true;
}

}  // namespace

bool cimOutBmp::textureColor(uint32_t source, const qzrColorValue_t& color, uint32_t* flags,
                             const qzrPixelFormat_t* format, qzrTexture** out) noexcept {
  VyoTexture record{};
  const bool recorded = cimOwnColorRecord(format, color, record);
  return ownTexture(recorded, m_lastError, out,
                    [&] { return new cimTextureSolid(this, format, record, flags ? *flags : 0, color, source); });
}

bool cimOutBmp::textureImage(const qzrBitmap& image, uint32_t* flags, const qzrPixelFormat_t* format,
                             qzrTexture** out) noexcept {
  VyoTexture record{};
  const bool recorded = cimOwnImageRecord(format, image, record);
  return ownTexture(recorded, m_lastError, out,
                    [&] { return new cimTextureImage(this, format, record, flags ? *flags : 0); });
}

// The side is laid out as the filter's own media answer gives it, so the bitmaps show the side.
bool cimOutBmp::queryMedia(const cimOutPage& page, ptTicket* ticket) noexcept {
  try {
    VyoMediaRequest request;
    uint32_t width, height, wordA = 0, wordB = 0;
    cimOutMediaRequest(page, ticket, request, width, height);
    VyoMediaFormat answer;
    cimOutOwnMediaFormat(request, answer);
    if (!cimOutMediaValid(answer, false)) return succeed();  // a ticket resolution of 0: the side stays
    cimOutApplyMedia(page, request, width, height, false, answer, m_side, wordA, wordB);
    sideFormatsChanged();
  } catch (...) {
  }
  return succeed();
}

bool cimOutBmp::sheetBegin(const cimOutPage&, ptTicket*, uint32_t) noexcept {
  m_sideCount = 0;
  return succeed();
}

bool cimOutBmp::sheetEnd() noexcept {
  ++m_sheet;
  return succeed();
}

bool cimOutBmp::sideEnd() noexcept {
  ++m_sideCount;
  return succeed();
}

// ---- the interim bitmap writer -------------------------------------------------------------------

namespace {

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// One plane as a bottom-up BMP: 1 bit (palette black, white), 8 bits (gray ramp) or 24 bits. The
// header's two reserved words carry the band's page origin in pixels (x, then y; both 0 when either lies
// outside 0..65535): bands are cut to what they draw, and the host places them on the page by these.
bool writePlane(const qzrPlaneFormat_t& pf, const qzrBitmap::Plane_t& plane, int32_t x, int32_t y, int32_t width,
                int32_t height, const std::u16string& name) {
  const uint32_t depth = pf.depth();
  if ((depth != 1 && depth != 8 && depth != 24) || width <= 0 || height <= 0) return false;
  const bool storage = !plane.isInline() && plane.data != nullptr && !(plane.flags & qzrBitmap::Plane_t::flNoStorage);
  const uint64_t rowBytes = (uint64_t(width) * depth + 31) / 32 * 4;
  const uint64_t used = (uint64_t(width) * depth + 7) / 8;
  const uint32_t colors = depth == 24 ? 0 : (1u << depth);
  const uint64_t offset = 14 + 40 + uint64_t(colors) * 4;
  const uint64_t total = offset + rowBytes * uint64_t(height);
  if (total > 0x7FFFFFFF || (storage && uint64_t(plane.stride) < used)) return false;

  std::vector<uint8_t> file;
  file.reserve(static_cast<size_t>(total));
  file.push_back('B');
  file.push_back('M');
  put32(file, uint32_t(total));
  const bool placed = x >= 0 && y >= 0 && x <= 0xFFFF && y <= 0xFFFF;
  put16(file, placed ? uint32_t(x) : 0);
  put16(file, placed ? uint32_t(y) : 0);
  put32(file, uint32_t(offset));
  put32(file, 40);
  put32(file, uint32_t(width));
  put32(file, uint32_t(height));
  put16(file, 1);
  put16(file, depth);
  put32(file, 0);
  put32(file, uint32_t(rowBytes * uint64_t(height)));
  put32(file, 3780);
  put32(file, 3780);
  put32(file, colors);
  put32(file, 0);
  for (uint32_t i = 0; i < colors; ++i) {
    const uint8_t v = uint8_t(colors == 2 ? i * 255 : i);
    file.insert(file.end(), {v, v, v, 0});
  }
  // A uniform plane's rows are its value repeated.
  std::vector<uint8_t> uniform;
  if (!storage) {
    const uint8_t* v = plane.isInline() ? plane.inlineValue : plane.isAllSet() ? pf.inkValue() : pf.blankValue();
    uniform.resize(static_cast<size_t>(used));
    for (size_t x = 0; x < uniform.size(); ++x) uniform[x] = depth == 24 ? v[x % 3] : v[0];
  }
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint8_t* row = storage ? plane.data + size_t(y) * size_t(plane.stride) : uniform.data();
    file.insert(file.end(), row, row + used);  // 24-bit samples as stored: BMP order is B, G, R
    file.insert(file.end(), static_cast<size_t>(rowBytes - used), 0);
  }

  // Names are predictable and the folder shared: never write through a link, and keep pages private.
  palFileDeleteW(name.c_str());
  HANDLE h = INVALID_HANDLE_VALUE;
  if (palFileOpenW(name.c_str(), PAL_OPEN_WRITE | PAL_OPEN_CREATE_NEW | PAL_OPEN_PRIVATE, &h) != 0) return false;
  DWORD written = 0;
  const bool ok = palFileWrite(h, file.data(), DWORD(file.size()), &written) == 0 && written == file.size();
  palHandleClose(h);
  return ok;
}

}  // namespace

bool cimOutWriteBandBmp(const qzrBitmap& band, const std::u16string& base) noexcept {
  try {
    bool ok = band.format != nullptr && band.planeCount() > 0;
    for (uint32_t i = 0; ok && i < band.planeCount(); ++i) {
      const std::string suffix = "." + std::to_string(i) + ".bmp";
      ok = writePlane(band.format->planes[i], band.planes[i], band.x, band.y, band.width, band.height,
                      base + std::u16string(suffix.begin(), suffix.end()));
    }
    return ok;
  } catch (...) {
    return false;
  }
}
