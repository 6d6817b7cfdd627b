// The media query of cimOut: the request from the page and ticket (or from the current side), the
// module's answer (or the filter's own), and the side's geometry, printable area and formats from it.
#include <cmath>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <exception>

#include "filter/output/out_codes.h"
#include "filter/output/out_media.h"
#include "filter/output/out_module.h"
#include "ticket/feature_media.h"
#include "ticket/ticket.h"

namespace {

constexpr float kThousandthsPer96 = 10.416667f;  // 1000 / 96, as single precision

// Rounds to the nearest thousandth: 5100 pixels at 600 dpi give (5100000 + 300) / 600 = 8500. The
// product is formed in 64 bits so that a large pixel count cannot overflow, and a resolution of
// zero or less gives 0 instead of a division by zero.
uint32_t thousandths(int32_t pixels, int32_t resolution) {
  if (resolution <= 0) return 0;
  return static_cast<uint32_t>((int64_t(pixels) * 1000 + resolution / 2) / resolution);
}

// Truncated, as the request carries it; a size that is not a positive finite value gives 0.
uint32_t requestThousandths(float size96) {
  // 816 units of 1/96 inch come out as 8500.
  const float v = size96 * kThousandthsPer96;
  // Written as a negated comparison so that NaN ends here too.
  if (!(v > 0.0f)) return 0;
  // 4294967040 is the largest float below 2^32. Converting anything above it would be undefined,
  // so the result is held there.
  return v >= 4294967040.0f ? 0xFFFFFF00u : static_cast<uint32_t>(v);
}

// The way back from thousandths, rounded to nearest: 8500 at 600 dpi is (5100000 + 500) / 1000 =
// 5100 pixels. Results too large for int32_t are held at its maximum.
int32_t pixels(uint32_t thousandths, int32_t resolution) {
  const int64_t v = (int64_t(thousandths) * resolution + 500) / 1000;
  return static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
}

// Turns 1/96 inch into the nearest pixel; 24 units at 600 dpi give 150. Floor after adding a half
// rounds negative edges in the same direction as positive ones, which a plain cast would not.
int32_t edgePixels(float value, int32_t resolution) {
  const float v = std::floor(value * static_cast<float>(resolution) / 96.0f + 0.5f);
  // NaN fails this comparison as well and becomes INT32_MIN. The upper limit on the next line is
  // the largest float that still fits int32_t.
  if (!(v > -2147483648.0f)) return INT32_MIN;
  return v >= 2147483520.0f ? 2147483520 : static_cast<int32_t>(v);
}

// Zero passes along with the listed depths; a depth such as 5 or 12 makes the whole answer
// invalid.
bool planeBitsValid(uint32_t bits) {
  switch (bits) {
    case 0: case 1: case 2: case 3: case 4: case 8: case 16: case 24: case 32: case 48:
      return true;
    default:
      return false;
  }
}

bool formatValid(const VyoRasterFormat& f) {
  // The count must be bounded before the loop, which uses it to index the colorants.
  if (f.bitsPerPixel >= 49 || f.count < 1 || f.count > 8) return false;
  for (uint32_t i = 0; i < f.count; ++i) {
    const VyxColorant& c = f.colorants[i];
    // The signed casts refuse resolutions of 2^31 and more, which would turn negative in later
    // int32_t arithmetic. Zero is allowed: buildFormats reads it as the resolution of the side.
    if (!planeBitsValid(c.bits) || int32_t(c.xResolution) < 0 || int32_t(c.yResolution) < 0) return false;
  }
  return true;
}

// The render format (one plane, the contone input) and the output format (the device planes).
void buildFormats(const VyoRasterFormat& f, uint32_t kind, uint32_t renderId, uint32_t outputId, int32_t xres,
                  int32_t yres, qzrPixelFormat_t& render, qzrPixelFormat_t& output) {
  const uint32_t x = static_cast<uint32_t>(xres), y = static_cast<uint32_t>(yres);
  // A colour space flag decides the profile, RGB before gray; without one the caller's kind
  // stands, 5 for format A and 6 for format B.
  const uint32_t k = (f.flags & (VYO_FORMAT_SRGB | VYO_FORMAT_SBGR)) ? 1u : (f.flags & VYO_FORMAT_SGRAY) ? 3u : kind;
  render = {};
  render.id = renderId;
  render.profileId = k;
  render.planeCount = 1;
  render.hBase = x;
  render.vBase = y;
  qzrPlaneFormat_t& p = render.planes[0];
  p.bitsPerSample = static_cast<uint16_t>(f.bitsPerPixel);
  // 24 bits give 3 components of 8 bits, and 48 bits with the 16-bit flag also give 3. Depths
  // below 8 give 0 components.
  p.components = static_cast<uint8_t>(f.bitsPerPixel / ((f.flags & VYO_FORMAT_16BIT) ? 16 : 8));
  // White-high by the format's flag, or by its planes when every one is white-high: the filter's own
  // 24-bit answer says so on its plane only, and a contone band that is not white-high erases to black.
  bool planesWhite = f.count > 0;
  for (uint32_t i = 0; i < f.count && i < qzrPixelFormat_t::maxPlanes; ++i)
    planesWhite = planesWhite && !(f.colorants[i].flags & VYO_FORMAT_PLANE_BLACK_HI) &&
                  (f.colorants[i].flags & VYO_FORMAT_PLANE_WHITE_HI);
  const bool whiteHigh = (f.flags & VYO_FORMAT_WHITE_HI) || planesWhite;
  p.flags = static_cast<uint16_t>((whiteHigh ? qzrPlaneFormat_t::flBlankOnes : 0) |
                                  ((f.flags & VYO_FORMAT_SBGR) ? qzrPlaneFormat_t::flReversed : 0));
  p.hSampling = x;
  p.vSampling = y;

  output = {};
  output.id = outputId;
  output.profileId = k;
  output.planeCount = f.count;
  output.hBase = x;
  output.vBase = y;
  for (uint32_t i = 0; i < f.count && i < qzrPixelFormat_t::maxPlanes; ++i) {
    const VyxColorant& c = f.colorants[i];
    qzrPlaneFormat_t& o = output.planes[i];
    o.bitsPerSample = c.bits;
    o.components = 1;
    // A plane's own black-high flag wins over a white-high flag on the plane or on the whole
    // format.
    const bool whiteHigh = !(c.flags & VYO_FORMAT_PLANE_BLACK_HI) &&
                           ((c.flags & VYO_FORMAT_PLANE_WHITE_HI) || (f.flags & VYO_FORMAT_WHITE_HI));
    o.flags = whiteHigh ? qzrPlaneFormat_t::flBlankOnes : qzrPlaneFormat_t::flInkOnes;
    // If either direction is zero, both are taken from the side, so a plane never mixes its own
    // resolution with the side's.
    if (c.xResolution == 0 || c.yResolution == 0) {
      o.hSampling = x;
      o.vSampling = y;
    } else {
      o.hSampling = c.xResolution;
      o.vSampling = c.yResolution;
      // One plane that differs from the side in either direction is enough to mark the whole
      // format.
      if (o.hSampling != x || o.vSampling != y) output.flags |= qzrPixelFormat_t::flMultiResolution;
    }
  }
}

}  // namespace

// Works without a ticket: the request then carries 96 dpi, duplex 0, media type "Plain" and input
// bin 7. Orientations 1 and 3 exchange width and height.
void cimOutMediaRequest(const cimOutPage& page, ptTicket* ticket, VyoMediaRequest& request, uint32_t& width,
                        uint32_t& height) {
  request = {};
  width = requestThousandths(page.mediaWidth);
  height = requestThousandths(page.mediaHeight);
  if (page.orientation == 1 || page.orientation == 3) std::swap(width, height);
  int32_t rx = 96, ry = 96;
  // A failed call resets both values, so that a partly written pair is never used.
  if (!ticket || !ticket->getResolution(&rx, &ry)) rx = ry = 96;
  request.xResolution = static_cast<uint32_t>(rx);
  request.yResolution = static_cast<uint32_t>(ry);
  request.duplex = ticket ? ticket->getDuplex() : 0;
  const char16_t* type = u"Plain";
  if (const ptMediaType* m = ticket ? ticket->getMediaType() : nullptr) {
    // A selection made in the ticket goes before the option's name; if neither is there, "Plain"
    // stays.
    if (m->flags() & ptMediaType::hasSelection)
      type = m->selectionString();
    else if (m->optionName().name)
      type = m->optionName().name;
  }
  cimNarrow(type, request.mediaType, sizeof request.mediaType);
  const ptInputBin* bin = ticket ? ticket->getInputBin() : nullptr;
  request.inputBin =
      bin && (bin->flags() & ptInputBin::hasSelection) ? static_cast<uint16_t>(bin->selectionIndex()) : 7;
  request.width = width;
  request.height = height;
}

// Sets format A only, so cimOutApplyMedia later copies it to B. White-high is flagged on the plane
// and not on the format, which is why buildFormats also looks at the planes.
void cimOutOwnMediaFormat(const VyoMediaRequest& request, VyoMediaFormat& answer) {
  answer = {};
  answer.feedEdge = VYO_FEEDEDGE_SHORT;
  answer.inputBin = request.inputBin;
  answer.flags = VYO_MEDIA_FORMAT_A;
  answer.xResolution = request.xResolution;
  answer.yResolution = request.yResolution;
  answer.formatA.format = OCM_COLOR_BGR24;
  answer.formatA.flags = VYO_FORMAT_SBGR;
  answer.formatA.bitsPerPixel = 24;
  answer.formatA.count = 1;
  answer.formatA.colorants[0].flags = VYO_FORMAT_PLANE_WHITE_HI;
  answer.formatA.colorants[0].bits = 24;
}

// At least one of A and B must be flagged, and only flagged formats are checked, so the contents
// of an unflagged one do not matter.
bool cimOutMediaValid(const VyoMediaFormat& answer, bool wideSlots) {
  const bool hasA = (answer.flags & VYO_MEDIA_FORMAT_A) != 0, hasB = (answer.flags & VYO_MEDIA_FORMAT_B) != 0;
  bool valid = int32_t(answer.xResolution) > 0 && int32_t(answer.yResolution) > 0 && (hasA || hasB);
  for (const VyoRasterFormat* f : {hasA ? &answer.formatA : nullptr, hasB ? &answer.formatB : nullptr})
    if (f && (!formatValid(*f) || ((f->flags & VYO_FORMAT_16BIT) && !wideSlots))) valid = false;
  return valid;
}

// Expects an answer that cimOutMediaValid accepted, since it relies on positive resolutions and on
// at least one format. The side is cleared first, so whatever must survive an override has to be
// in the request, width and height already.
void cimOutApplyMedia(const cimOutPage& page, const VyoMediaRequest& request, uint32_t width, uint32_t height,
                      bool override, const VyoMediaFormat& answer, cimOutSide& side, uint32_t& wordA,
                      uint32_t& wordB) {
  const bool turnedPage = page.orientation == 1 || page.orientation == 3;
  const bool hasA = (answer.flags & VYO_MEDIA_FORMAT_A) != 0, hasB = (answer.flags & VYO_MEDIA_FORMAT_B) != 0;
  side = cimOutSide{};
  const int32_t xres = static_cast<int32_t>(answer.xResolution), yres = static_cast<int32_t>(answer.yResolution);
  side.xResolution = xres;
  side.yResolution = yres;
  uint32_t w = width, h = height;
  // The feed edge decides the order of the sizes. For 11000 by 8500, short edge first gives 8500
  // by 11000 and landscape 0, long edge first keeps 11000 by 8500 with landscape 1. Any other
  // value keeps the order and derives landscape from it.
  switch (answer.feedEdge) {
    case VYO_FEEDEDGE_SHORT:
      side.landscape = 0;
      if (w > h) std::swap(w, h);
      break;
    case VYO_FEEDEDGE_LONG:
      side.landscape = 1;
      if (w < h) std::swap(w, h);
      break;
    default:
      side.landscape = w > h ? 1 : 0;
      break;
  }
  side.width = pixels(w, xres);
  side.height = pixels(h, yres);

  cfgRectF area = page.imageable;
  if (side.landscape) {
    // The page's area turned onto the landscape side, with H the height it is measured from.
    const float H = !override ? page.mediaHeight : static_cast<float>(turnedPage ? width : height) * 0.096f;
    // With H = 1056, the area {24, 48, 792, 1008} becomes {48, 24, 1008, 792}.
    area = {H - page.imageable.bottom, page.imageable.left, H - page.imageable.top, page.imageable.right};
  }
  side.printable = {edgePixels(area.left, xres), edgePixels(area.top, yres), edgePixels(area.right, xres),
                    edgePixels(area.bottom, yres)};

  side.mirrored = (answer.flags & VYO_MEDIA_MIRRORED) ? 1 : 0;
  side.rotate180 = (answer.flags & VYO_MEDIA_ROTATE180) ? 1 : 0;
  side.rotatedBacks = answer.duplexMode != 0 ? 1 : 0;
  side.inputBin = static_cast<int16_t>(answer.inputBin);
  side.duplex = request.duplex;
  std::memcpy(side.mediaType, request.mediaType, sizeof side.mediaType);
  // Forces an end on the name even when it fills the whole array.
  side.mediaType[sizeof side.mediaType - 1] = 0;

  if (hasA) {
    // The output ids, 10 here and 13 for B, are what bandRecord later compares to choose between
    // the two format words.
    buildFormats(answer.formatA, 5, 8, 10, xres, yres, side.renderA, side.outputA);
    wordA = answer.formatA.format;
  }
  if (hasB) {
    buildFormats(answer.formatB, 6, 11, 13, xres, yres, side.renderB, side.outputB);
    wordB = answer.formatB.format;
  }
  // With a single format both halves of the side are made equal, ids included, so later code can
  // use A or B without asking which one the module gave.
  if (!hasA) {
    side.renderA = side.renderB;
    side.outputA = side.outputB;
    wordA = wordB;
  } else if (!hasB) {
    side.renderB = side.renderA;
    side.outputB = side.outputA;
    wordB = wordA;
  }
}

bool cimOut::queryMedia(const cimOutPage& page, ptTicket* ticket) noexcept { return mediaQuery(page, ticket, false); }

bool cimOut::sideMediaOverride(const cimOutPage& page, ptTicket* ticket) noexcept {
  // Without the option this succeeds and leaves the side from queryMedia as it is.
  if (!(m_options & VYO_OPTION_SIDE_MEDIA_OVERRIDE)) return succeed();
  return mediaQuery(page, ticket, true);
}

// Builds the request, asks the module, checks the answer and only then rewrites m_side, so a
// failure on the way leaves the earlier side state in place.
bool cimOut::mediaQuery(const cimOutPage& page, ptTicket* ticket, bool override) noexcept {
  try {
    VyoMediaRequest request{};
    uint32_t width, height;  // thousandths, after the orientation swap
    if (!override) {
      cimOutMediaRequest(page, ticket, request, width, height);
    } else {
      // An override starts from the side that an earlier media query set up, not from the page.
      width = thousandths(m_side.width, m_side.xResolution);
      height = thousandths(m_side.height, m_side.yResolution);
      request.xResolution = static_cast<uint32_t>(m_side.xResolution);
      request.yResolution = static_cast<uint32_t>(m_side.yResolution);
      request.duplex = m_side.duplex;
      request.inputBin = static_cast<uint16_t>(m_side.inputBin);
      std::memcpy(request.mediaType, m_side.mediaType, sizeof request.mediaType);
      request.mediaType[sizeof request.mediaType - 1] = 0;
      request.width = width;
      request.height = height;
    }
    // Only the request is put short edge first. The local width and height keep their order,
    // because cimOutApplyMedia needs it when the answer names no feed edge.
    if (!(m_caps & VYO_CAPS_ORIENTED_MEDIA) && request.width > request.height)
      std::swap(request.width, request.height);
    // Both blocks must outlive the query, as the request only points into them.
    Block data, xml;
    if (!driverData(ticket, 1, data)) return false;
    if ((m_options & VYO_OPTION_PRINT_TICKETS) && ticket && !ticketXml(ticket, xml)) return false;
    request.driverDataSize = data.size();
    request.driverData = data.data();
    request.ticketSize = xml.size();
    request.ticket = xml.data();

    VyoMediaFormat answer{};
    bool handled = false;
    if (!query(override ? VYO_QUERY_SIDE_MEDIA_OVERRIDE : VYO_QUERY_MEDIA_FORMAT, &request, sizeof request, &answer,
               sizeof answer, handled))
      return false;
    if (!handled) {
      // An override has no answer of the filter's own to fall back on, so a module that does not
      // know the query makes it fail.
      if (override) {
        m_lastError = cimErrUnsupported;
        return false;
      }
      cimOutOwnMediaFormat(request, answer);
    }
    // The constructor has already cleared colorConvertEx unless the extended colour set was
    // complete, so this test covers that rule too.
    if (!cimOutMediaValid(answer, m_cb.colorConvertEx && m_cb.textureColorEx && m_cb.textureImageEx)) {
      m_lastError = cimErrUnspecified;
      return false;
    }
    cimOutApplyMedia(page, request, width, height, override, answer, m_side, m_formatA, m_formatB);
    sideFormatsChanged();
    return succeed();
  } catch (const std::exception&) {
    m_lastError = cimErrOutOfMemory;
    return false;
  }
}
