#include "image/image_wmp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/stream/stream.h"
#include "foundation/stream/stream_mem.h"
#include "image/image_rows.h"
#include "platform/pal_isolate.h"

extern "C" {
#include <JXRGlue.h>
}
// The library's header defines these as macros.
#undef min
#undef max

namespace {

constexpr int kCategory = 7;
constexpr uint32_t kAccessRead = 5;
}  // namespace

// ---- container check ----------------------------------------------------------------------------
// jxrlib's container reader asserts (aborting the process) on values a file controls: an orientation of
// 8 or more, and descriptive-metadata entries of another type than it expects or whose data it cannot
// read. Those files are refused here before the library sees them.
namespace {

struct MetaTag {
  uint16_t tag, type;
};
// Descriptive metadata: ASCII strings, the two ratings as SHORT, the page number as LONG, the caption
// as a BYTE array holding a 0-terminated UTF-16 string.
constexpr MetaTag kMetaTags[] = {{0x010E, 2}, {0x010F, 2}, {0x0110, 2}, {0x0131, 2}, {0x0132, 2},
                                 {0x013B, 2}, {0x8298, 2}, {0x4746, 3}, {0x4749, 3}, {0x9C9B, 1},
                                 {0x010D, 2}, {0x011D, 2}, {0x0129, 4}, {0x013C, 2}};

bool readAt(cmnStream* s, uint64_t at, void* out, uint32_t n) {
  return s->seek(int64_t(at), cmnStream::seekBegin) == int64_t(at) && xpsImageReadExact(s, out, n);
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool containerIsSafe(cmnStream* s) {
  uint64_t size = 0;
  uint8_t head[8];
  if (!s->size(size) || !readAt(s, 0, head, 8) || head[0] != 'I' || head[1] != 'I' || head[2] != 0xBC) return false;
  const uint32_t ifd = le32(head + 4);
  uint8_t countBytes[2];
  if (!readAt(s, ifd, countBytes, 2)) return false;
  const uint32_t count = le16(countBytes);
  if (count == 0 || count == 0xFFFF || uint64_t(ifd) + 2 + uint64_t(count) * 12 > size) return false;
  std::vector<uint8_t> entries(size_t(count) * 12);
  if (!readAt(s, uint64_t(ifd) + 2, entries.data(), uint32_t(entries.size()))) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries.data() + size_t(i) * 12;
    const uint16_t tag = le16(e), type = le16(e + 2);
    const uint32_t n = le32(e + 4), value = le32(e + 8);
    if (tag == 0xBC02 && n == 1 && value >= 8) return false;  // orientation
    for (const MetaTag& m : kMetaTags) {
      if (m.tag != tag) continue;
      if (type != m.type) return false;
      const uint64_t bytes = uint64_t(n) * (type == 3 ? 2 : type == 4 ? 4 : 1);
      if (bytes > 4 && uint64_t(value) + bytes > size) return false;
      if (tag == 0x9C9B) {  // the caption must end in a UTF-16 0
        if (n < 2 || (n & 1)) return false;
        uint8_t last[2] = {e[8 + (n - 2) % 4], e[9 + (n - 2) % 4]};
        if (bytes > 4 && !readAt(s, uint64_t(value) + n - 2, last, 2)) return false;
        if (last[0] || last[1]) return false;
      }
    }
  }
  return s->seek(0, cmnStream::seekBegin) == 0;
}

}  // namespace

// One jxrlib decoder over the part's stream, through a stream record whose procedures read the stream.
struct xpsImageWmp::Session {
  WMPStream record{};
  PKImageDecode* decoder = nullptr;
  xpsImageStreamRef stream;
  bool streamFailed = false;  // a read the stream refused (not a short read at the end)

  ~Session() {
    if (decoder) decoder->Release(&decoder);
  }

  static Session& of(WMPStream* me) { return *static_cast<Session*>(me->state.pvObj); }
  static ERR streamRead(WMPStream* me, void* buffer, size_t n) {
    Session& s = of(me);
    auto* out = static_cast<uint8_t*>(buffer);
    while (n) {
      const uint32_t ask = uint32_t(std::min<size_t>(n, 0x40000000u));
      uint32_t got = 0;
      if (!s.stream->read(out, ask, got)) {
        s.streamFailed = true;
        return WMP_errFileIO;
      }
      if (got != ask) return WMP_errFileIO;
      out += got;
      n -= got;
    }
    return WMP_errSuccess;
  }
  static ERR streamSeek(WMPStream* me, size_t position) {
    Session& s = of(me);
    if (s.stream->tell() == int64_t(position)) return WMP_errSuccess;
    return s.stream->seek(int64_t(position), cmnStream::seekBegin) == int64_t(position) ? WMP_errSuccess
                                                                                          : WMP_errFileIO;
  }
  static ERR streamTell(WMPStream* me, size_t* position) {
    const int64_t at = of(me).stream->tell();
    if (at < 0) return WMP_errFileIO;
    *position = size_t(at);
    return WMP_errSuccess;
  }
  static Bool streamEnd(WMPStream*) { return FALSE; }
  static ERR streamWrite(WMPStream*, const void*, size_t) { return WMP_errFileIO; }
  static ERR streamClose(WMPStream**) { return WMP_errSuccess; }

  // Opens the stream and the decoder over it; the container's header is read. With inMemory the
  // decoder reads a copy of the whole part, as the isolated decodes must (see copyIsolated).
  bool open(xpsImage& part, const char* source, bool inMemory = false) {
    stream.reset(part.open(kAccessRead));
    if (!stream || stream->seek(0, cmnStream::seekBegin) != 0) {
      cmnErrorLog::Add(kCategory, 9, 1, source, "%ls: Failed to get image stream", part.getUri());
      return false;
    }
    if (inMemory) {
      cmnStreamMem* copy = nullptr;
      try {
        copy = new cmnStreamMem(stream.get());
      } catch (...) {
        copy = nullptr;
      }
      stream.reset(copy);
      if (!copy) {  // a read the part's stream refused, as a failed read of the decoder's
        cmnErrorLog::Add(kCategory, 9, 1, source, "%ls: Failed to decode image", part.getUri());
        return false;
      }
    }
    if (!containerIsSafe(stream.get())) {
      cmnErrorLog::Add(kCategory, 1, 1, source, "%ls: Unsupported or damaged HD Photo container", part.getUri());
      return false;
    }
    record.state.pvObj = this;
    record.Read = streamRead;
    record.SetPos = streamSeek;
    record.GetPos = streamTell;
    record.EOS = streamEnd;
    record.Write = streamWrite;
    record.Close = streamClose;
    if (PKImageDecode_Create_WMP(&decoder) != WMP_errSuccess || !decoder ||
        decoder->Initialize(decoder, &record) != WMP_errSuccess) {
      cmnErrorLog::Add(kCategory, 6, 1, "xpsImageWmp::readInfo", "%ls: Failed to query the image properties",
                       part.getUri());
      return false;
    }
    return true;
  }

  // The library decodes a truncated file "successfully" from whatever it read (its reads run past the
  // end of whole files too, so a failed read proves nothing): the coded data must lie inside the stream.
  bool complete() const {
    uint64_t size = 0;
    if (!stream->size(size)) return false;
    const WmpDEMisc& m = decoder->WMP.wmiDEMisc;
    if (streamFailed || uint64_t(m.uImageOffset) + m.uImageByteCount > size) return false;
    // jxrlib's encoder stores the file's size as the alpha plane's byte count: either reading must fit.
    if (!decoder->WMP.bHasAlpha) return true;
    const uint64_t off = m.uAlphaOffset, count = m.uAlphaByteCount;
    return off < size && (off + count <= size || (count >= off && count <= size));
  }

  // Native output of the window (image coordinates), colour or alpha pass.
  bool copy(const xpsImageRect_t& r, uint8_t* pixels, uint32_t stride, uint8_t alphaMode) {
    PKPixelInfo info{};
    info.pGUIDPixFmt = &decoder->guidPixFormat;
    if (PixelFormatLookup(&info, LOOKUP_FORWARD) != WMP_errSuccess) return false;
    auto& d = decoder->WMP;
    // A container orientation that turns the image swaps the answered size: the coded size bounds the
    // region, which the library does not check.
    if (uint64_t(uint32_t(r.right)) > d.wmiI.cWidth || uint64_t(uint32_t(r.bottom)) > d.wmiI.cHeight) return false;
    d.wmiI.cfColorFormat = info.cfColorFormat;
    d.wmiI.bdBitDepth = info.bdBitDepth;
    d.wmiI.cBitsPerUnit = info.cbitUnit;
    d.wmiI.bRGB = !(info.grBit & PK_pixfmtBGR);
    d.bIgnoreOverlap = FALSE;
    d.wmiI.cThumbnailWidth = d.wmiI.cWidth;
    d.wmiI.cThumbnailHeight = d.wmiI.cHeight;
    d.wmiI.bSkipFlexbits = FALSE;
    d.wmiI.oOrientation = O_NONE;
    d.wmiI.cPostProcStrength = 0;
    d.wmiSCP.bVerbose = FALSE;
    d.wmiSCP.uAlphaMode = alphaMode;
    d.wmiI.cROILeftX = size_t(r.left);
    d.wmiI.cROITopY = size_t(r.top);
    d.wmiI.cROIWidth = size_t(r.right - r.left);
    d.wmiI.cROIHeight = size_t(r.bottom - r.top);
    const PKRect rect{0, 0, r.right - r.left, r.bottom - r.top};
    return decoder->Copy(decoder, &rect, pixels, stride) == WMP_errSuccess;
  }

  // copy() in a helper process. jxrlib's coefficient decoder takes its process down on damaged coded
  // data (wild reads in DecodeSignificantRun, a division by zero in initLookupTables, assertions in
  // outputMBRow), all within a few bytes' damage of a valid file: there only the helper dies and the
  // decode fails. The helper reads the part from the session's memory copy (open with inMemory) and
  // writes the window's `bytes` bytes from `pixels` on through shared memory, which starts as the
  // caller's pixels (the alpha pass fills in samples of pixels the colour pass wrote).
  bool copyIsolated(const xpsImageRect_t& r, uint8_t* pixels, uint64_t bytes, uint32_t stride,
                    uint8_t alphaMode) {
    // The decoder may fill the last row's padding too.
    const uint64_t rows = uint64_t(uint32_t(r.bottom - r.top));
    const uint64_t whole = std::max<uint64_t>(bytes, rows * stride);
    if (whole > SIZE_MAX) return false;
    auto* shared = static_cast<uint8_t*>(palSharedAlloc(size_t(whole)));
    if (!shared) return false;
    std::memcpy(shared, pixels, size_t(bytes));
    struct Job {
      Session* session;
      const xpsImageRect_t* rect;
      uint8_t* out;
      uint32_t stride;
      uint8_t alphaMode;
    } job{this, &r, shared, stride, alphaMode};
    const bool ok = palRunIsolated(
        [](void* context) {
          Job& j = *static_cast<Job*>(context);
          return j.session->copy(*j.rect, j.out, j.stride, j.alphaMode) && !j.session->streamFailed;
        },
        &job);
    if (ok) std::memcpy(pixels, shared, size_t(bytes));
    palSharedFree(shared, size_t(whole));
    return ok;
  }
};

// ---- query --------------------------------------------------------------------------------------
bool xpsImageWmp::isAlpha(xpsImage& part) {
  if (!queried(part)) throw cmnException("xpsImageWmp::isAlpha", "%ls: Query info failure, invalid image.", part.getUri());
  return (format.flags & XPSIMG_ALPHA) != 0;
}

bool xpsImageWmp::queryInfo(xpsImage& part) {
  static const char* const kSource = "xpsImageWmp::readInfo";
  if (width != 0 && height != 0) return true;
  try {
    Session s;
    if (!s.open(part, "xpsImageWmp::queryInfo")) return false;
    PKImageDecode* d = s.decoder;
    uint8_t id[16];
    std::memcpy(id, &d->guidPixFormat, 16);
    // An identifier outside the table would leave a format of no channels behind a successful query.
    if (!formatDecode(id)) return false;
    I32 w = 0, h = 0;
    d->GetSize(d, &w, &h);
    if (w <= 0 || h <= 0 || w > xpsImageMaxSide || h > xpsImageMaxSide ||
        xpsImagePackedBytes(uint32_t(w), uint32_t(format.bitsPerPixel)) > uint64_t(xpsImageMaxRowBytes)) {
      cmnErrorLog::Add(kCategory, 1, 1, kSource, "%ls: Invalid image size: [%i x %i]", part.getUri(), w, h);
      format = {};
      return false;
    }
    Float rx = 0, ry = 0;
    d->GetResolution(d, &rx, &ry);
    resolutionX = rx;
    resolutionY = ry;
    settleResolution();
    hasAlphaPlane = d->WMP.bHasAlpha != 0;
    // The profile is read once and kept.
    U32 size = 0;
    if (!profile && d->GetColorContext(d, nullptr, &size) == WMP_errSuccess && size > 0 && size <= kMaxProfile) {
      auto* block = static_cast<uint8_t*>(std::malloc(size));
      U32 got = size;
      if (block && d->GetColorContext(d, block, &got) == WMP_errSuccess && got == size) {
        profile = block;
        profileSize = size;
      } else {
        std::free(block);
      }
    }
    width = w;
    height = h;
    return true;
  } catch (const cmnException&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- decode -------------------------------------------------------------------------------------
bool xpsImageWmp::decode(xpsImage& part, const xpsImageRect_t& rect, uint8_t* pixels, uint64_t pixelsSize,
                         uint32_t pixelsStride, uint8_t*, uint64_t, uint32_t) {
  static const char* const kSource = "xpsImageWmp::decode";
  try {
    if (!queried(part) || !pixels) return false;
    if (!checkWindow(part, kSource, rect, pixelsSize, pixelsStride)) return false;
    Session s;
    if (!s.open(part, kSource, true)) return false;
    // With alpha (interleaved, or a separate plane) the library runs the colour pass and then the alpha
    // pass over the same pixels. An alpha-only pass of its own misplaces windows below the top row: its
    // crop of the leading macroblock rows is set up by the colour pass.
    const bool alpha = (format.flags & XPSIMG_ALPHA) != 0;
    const uint64_t rowBytes = xpsImagePackedBytes(uint32_t(rect.right - rect.left), uint32_t(format.bitsPerPixel));
    const uint64_t bytes = uint64_t(uint32_t(rect.bottom - rect.top) - 1) * pixelsStride + rowBytes;
    const bool ok = s.complete() && s.copyIsolated(rect, pixels, bytes, pixelsStride, alpha ? 2 : 0);
    if (!ok) cmnErrorLog::Add(kCategory, 9, 1, kSource, "%ls: Failed to decode image", part.getUri());
    return ok;
  } catch (const cmnException&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- alpha check --------------------------------------------------------------------------------
namespace {

// Full-scale alpha of each sample encoding, and the alpha of one pixel compared with it.
struct AlphaScan {
  uint32_t flags;
  int bits;
  uint32_t offset;  // byte offset of the alpha sample in a pixel
  bool allOrNothing = true, opaque = true;

  void sample(const uint8_t* p) {
    bool full = false, zero = false;
    if (flags & XPSIMG_FLOAT) {
      float v;
      std::memcpy(&v, p, 4);
      full = v >= 1.0f;
      zero = v <= 0.0f;
    } else if (flags & XPSIMG_HALF) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      full = v == 0x3C00;
      zero = (v & 0x7FFF) == 0;
    } else if (flags & XPSIMG_FIXED) {
      int32_t v = 0;
      if (bits == 16) {
        int16_t h;
        std::memcpy(&h, p, 2);
        v = h;
        full = v >= (1 << 13);
      } else {
        std::memcpy(&v, p, 4);
        full = v >= (1 << 24);
      }
      zero = v <= 0;
    } else if (bits == 16) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      full = v == 0xFFFF;
      zero = v == 0;
    } else {
      full = *p == 0xFF;
      zero = *p == 0;
    }
    if (!full) opaque = false;
    if (!full && !zero) allOrNothing = false;
  }
};

}  // namespace

bool xpsImageWmp::decodeForAlphaCheck(xpsImage& part, uint8_t*, uint32_t, void* scanRecord, RowCallback) {
  static const char* const kSource = "xpsImageWmp::decodeForAlphaCheck";
  try {
    if (!queried(part) || !scanRecord) return false;
    AlphaScan scan{format.flags, format.bitsPerChannel,
                   uint32_t(format.bitsPerPixel / format.channels) / 8 * uint32_t(format.channels - 1)};
    {
      Session s;
      if (!s.open(part, kSource)) return false;
      hasAlphaPlane = s.decoder->WMP.bHasAlpha != 0;
    }
    if (hasAlphaPlane && (format.flags & XPSIMG_ALPHA) && format.bitsPerChannel >= 8) {
      const uint64_t rowBytes = xpsImagePackedBytes(uint32_t(width), uint32_t(format.bitsPerPixel));
      const uint32_t pixelBytes = uint32_t(format.bitsPerPixel) / 8;
      // Bands of whole macroblock rows.
      uint32_t band = uint32_t(std::max<uint64_t>(16, kAlphaBandBytes / rowBytes / 16 * 16));
      band = std::min<uint32_t>(band, uint32_t(height));
      std::vector<uint8_t> rows(size_t(rowBytes * band));
      // One decoder serves every band: each band is decoded by a helper process starting from it.
      Session s;
      if (!s.open(part, kSource, true)) return false;
      if (!s.complete()) {
        cmnErrorLog::Add(kCategory, 6, 1, kSource, "%ls: Failed to decode image", part.getUri());
        return false;
      }
      for (uint32_t top = 0; top < uint32_t(height); top += band) {
        const uint32_t n = std::min<uint32_t>(band, uint32_t(height) - top);
        const xpsImageRect_t r{0, int32_t(top), width, int32_t(top + n)};
        if (!s.copyIsolated(r, rows.data(), rowBytes * n, uint32_t(rowBytes), 2)) {
          cmnErrorLog::Add(kCategory, 6, 1, kSource, "%ls: Failed to decode image", part.getUri());
          return false;
        }
        for (uint32_t y = 0; y < n; ++y)
          for (uint32_t x = 0; x < uint32_t(width); ++x)
            scan.sample(rows.data() + y * rowBytes + uint64_t(x) * pixelBytes + scan.offset);
      }
    }
    bool* const* flags = static_cast<bool* const*>(scanRecord);
    if (flags[0]) *flags[0] = scan.allOrNothing;
    if (flags[1]) *flags[1] = scan.opaque;
    return true;
  } catch (const cmnException&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}
