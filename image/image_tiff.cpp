/*
 * Reads and writes TIFF images through libtiff, which reaches the part's stream by way of
 * callbacks. queryInfo, the two decodes and encode each open a Session of their own, so no library
 * state lasts between calls. What does last are the core's fields: queryInfo stores size, format,
 * photometric, resolution and profile, and the decodes rely on them. A decode of an indexed image
 * also loads the palette that getPalette later hands out. encode goes the other way and takes the
 * same fields as the description of the file to write.
 */
#include "image/image_tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/stream/stream.h"
#include "image/image_rows.h"
#include "raster/color_value.h"

namespace {

constexpr int kCategory = 7;
constexpr uint32_t kAccessRead = 5;
constexpr uint32_t kAccessWrite = 2;
// Upper bound, 1,048,576 bytes, on the zeros tiffSeek will append to reach an offset past the end
// of the stream.
constexpr uint64_t kMaxWriteGap = 1u << 20;
}  // namespace

// One libtiff handle over the part's stream. Messages go to this handle's own handlers (never the
// process-wide ones other libtiff users share); the first error is kept for the report.
struct xpsImageTiff::Session {
  TIFF* tif = nullptr;
  TIFFOpenOptions* options = nullptr;
  // Members are destroyed after the destructor body, so the stream is still held while TIFFClose
  // runs; closing a written file can still call back into it.
  xpsImageStreamRef stream;
  // Set by open; it lets tiffSeek extend the stream, which a read must not do.
  bool writing = false;
  // An empty string means no error has been recorded yet; onError fills it once and later errors
  // leave it alone.
  char message[256] = {};

  ~Session() {
    if (tif) TIFFClose(tif);
    if (options) TIFFOpenOptionsFree(options);
  }

  static int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<Session*>(user);
    if (!s->message[0]) {
      char text[200];
      std::vsnprintf(text, sizeof text, fmt, ap);
      std::snprintf(s->message, sizeof s->message, "%s: %s", module ? module : "libtiff", text);
    }
    // A nonzero result tells libtiff that the message is dealt with, so it does not go on to the
    // process-wide handler.
    return 1;
  }
  static int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

  // Loops because the stream may deliver less than asked and counts in 32 bits; a 3 GiB request
  // goes out as three reads of 1 GiB. A failed read and the end of the stream both end the loop,
  // and libtiff sees them as a short count.
  static tmsize_t tiffRead(thandle_t h, void* buffer, tmsize_t size) {
    auto* s = static_cast<Session*>(h);
    tmsize_t total = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (total < size) {
      const uint32_t ask = uint32_t(std::min<tmsize_t>(size - total, 0x40000000));
      uint32_t got = 0;
      if (!s->stream->read(out + total, ask, got) || got == 0) break;
      total += got;
    }
    return total;
  }
  // Mirrors tiffRead: partial writes are continued, and a failed or empty write ends the loop with
  // a short count, which libtiff takes as an error.
  static tmsize_t tiffWrite(thandle_t h, void* buffer, tmsize_t size) {
    auto* s = static_cast<Session*>(h);
    tmsize_t total = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (total < size) {
      const uint32_t ask = uint32_t(std::min<tmsize_t>(size - total, 0x40000000));
      uint32_t moved = 0;
      if (!s->stream->write(in + total, ask, moved) || moved == 0) break;
      total += moved;
    }
    return total;
  }
  // libtiff's offsets are unsigned 64-bit; relative ones are passed as two's complement.
  static toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<Session*>(h);
    const uint32_t origin = whence == SEEK_CUR ? cmnStream::seekCurrent
                            : whence == SEEK_END ? cmnStream::seekEnd
                                                 : cmnStream::seekBegin;
    // An absolute offset above INT64_MAX would turn negative in the cast below. Relative offsets
    // are meant to wrap: -10 arrives as 2^64 - 10 and the cast restores it.
    if (origin == cmnStream::seekBegin && offset > uint64_t(INT64_MAX)) return toff_t(-1);
    const int64_t at = s->stream->seek(int64_t(offset), origin);
    if (at >= 0) return toff_t(at);
    // The writer places tag data behind a directory it writes later, past the current end: fill the gap
    // (a directory's size at most) with zeros, which the directory then overwrites.
    if (s->writing && origin == cmnStream::seekBegin) {
      // Seeking to the end both measures the stream and places it where the zeros must be
      // appended.
      const int64_t end = s->stream->seek(0, cmnStream::seekEnd);
      // If the end is already at or past the offset, a gap was not the reason the seek failed, so
      // the failure stands.
      if (end < 0 || uint64_t(end) >= offset || offset - uint64_t(end) > kMaxWriteGap) return toff_t(-1);
      static const uint8_t zeros[4096] = {};
      // With the end at 8 and an offset of 200, 192 zeros are written and the stream then stands
      // at 200, the position returned. Counting down by what was moved keeps this right after
      // partial writes.
      for (uint64_t gap = offset - uint64_t(end); gap;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(gap, sizeof zeros));
        uint32_t moved = 0;
        if (!s->stream->write(zeros, n, moved) || moved == 0) return toff_t(-1);
        gap -= moved;
      }
      return offset;
    }
    return toff_t(-1);
  }
  // Serves as the close callback: libtiff does not own the stream, and the Session's holder
  // releases it.
  static int tiffNoop(thandle_t) { return 0; }
  static toff_t tiffSize(thandle_t h) {
    uint64_t size = 0;
    return static_cast<Session*>(h)->stream->size(size) ? size : 0;
  }
  // Refusing to map makes libtiff fetch its data through tiffRead.
  static int tiffMap(thandle_t, void**, toff_t*) { return 0; }
  static void tiffUnmap(thandle_t, void*, toff_t) {}

  // Opens the part's stream and the library over it. Reports its failures under `source`.
  bool open(xpsImage& part, const char* source, bool write) {
    // Must be set before TIFFClientOpenExt, which already calls the callbacks while it opens the
    // file.
    writing = write;
    stream.reset(part.open(write ? kAccessWrite : kAccessRead));
    if (!stream || stream->seek(0, cmnStream::seekBegin) != 0) {
      cmnErrorLog::Add(kCategory, 9, 1, source, "%ls: Unable to retrieve stream from image.", part.getUri());
      return false;
    }
    // If this allocation fails, tif stays null and the shared failure branch below reports it.
    options = TIFFOpenOptionsAlloc();
    if (options) {
      // Sizes in the file drive libtiff's allocations; this limits what one damaged tag can
      // request.
      TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxSingleAlloc));
      TIFFOpenOptionsSetErrorHandlerExtR(options, onError, this);
      TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, this);
      // The name serves libtiff's messages and opens no file; "m" turns memory mapping off.
      // libtiff keeps this pointer as the callback handle, so the Session must stay at its address
      // while the handle is open.
      tif = TIFFClientOpenExt("dummy", write ? "wm" : "rm", this, tiffRead, tiffWrite, tiffSeek, tiffNoop, tiffSize,
                              tiffMap, tiffUnmap, options);
    }
    if (!tif) {
      cmnErrorLog::Add(kCategory, 6, 1, source, "%ls: Unable to create tiff image object.", part.getUri());
      if (message[0]) cmnErrorLog::Add(kCategory, 6, 1, source, "%ls: TIFF library error: %s", part.getUri(), message);
      return false;
    }
    return true;
  }
  void reportLibrary(xpsImage& part, const char* source) const {
    cmnErrorLog::Add(kCategory, 6, 1, source, "%ls: TIFF library error: %s", part.getUri(),
                     message[0] ? message : "read failed");
  }
};

xpsImageTiff::~xpsImageTiff() { std::free(palette); }

bool xpsImageTiff::isAlpha(xpsImage& part) {
  return queriedAlpha(part, "xpsImageTiff::isAlpha");
}

// False covers both a failed query and a plain no. Indexed images answer true at every depth, gray
// and bilevel ones up to 7 bits: 4-bit gray is true, 8-bit gray and RGB are false.
bool xpsImageTiff::query(xpsImage& part) {
  if (!queried(part)) return false;
  if (format.flags & XPSIMG_INDEXED) return true;
  return (format.flags & (XPSIMG_GRAY | XPSIMG_BILEVEL)) && format.bitsPerChannel <= 7;
}

bool xpsImageTiff::getPalette(xpsImage& part, qzrColorValue_t* entries, uint32_t& count) {
  static const char* const kSource = "xpsImageTiff::getPalette";
  // The palette is null until decode has loaded one, so an indexed image has to be decoded before
  // its palette can be fetched.
  if (!checkPaletteRoom(part, kSource, palette != nullptr, paletteEntries, 6, entries, count)) return false;
  for (int32_t i = 0; i < paletteEntries; ++i) {
    qzrColorValue_t& v = entries[i];
    std::memset(&v, 0, sizeof v);
    // Entries are stored as consecutive red, green, blue triplets of 16 bits: entry 2 occupies
    // elements 6, 7 and 8.
    for (int c = 0; c < 3; ++c) v.channels.u16[c] = palette[i * 3 + c];
    v.alpha = 1.0f;
    v.count = 3;
    v.flags = 0x22;
  }
  count = uint32_t(paletteEntries);
  return true;
}

// ---- query --------------------------------------------------------------------------------------
bool xpsImageTiff::queryInfo(xpsImage& part) {
  static const char* const kSource = "xpsImageTiff::queryInfo";
  return xpsImageCatching(kSource, [&]() -> bool {
    Session s;
    if (!s.open(part, kSource, false)) return false;
    TIFF* tif = s.tif;
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w)) {
      cmnErrorLog::Add(kCategory, 6, 1, kSource, "%ls: TIFF missing ImageWidth field.", part.getUri());
      return false;
    }
    if (!TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) {
      cmnErrorLog::Add(kCategory, 6, 1, kSource, "%ls: TIFF missing ImageLength field.", part.getUri());
      return false;
    }
    // Refused before they are stored: accessors answer from stored dimensions even after a failed query.
    if (int32_t(w) <= 0 || int32_t(h) <= 0 || w > xpsImageMaxSide || h > xpsImageMaxSide) {
      cmnErrorLog::Add(kCategory, 1, 1, kSource, "%ls: Invalid image size: [%i x %i]", part.getUri(), int32_t(w),
                       int32_t(h));
      return false;
    }
    // An absent tag falls back to the TIFF default: one sample, one bit, no compression, samples
    // stored together.
    uint16_t samples = 1, bits = 1, compression = 1, planar = 1;
    if (!TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples)) samples = 1;
    if (!TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits)) bits = 1;
    if (!TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression)) compression = 1;
    if (!TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar)) planar = 1;
    uint16_t p = 0;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p)) {
      // Without a photometric tag the layout decides: 3 samples mean RGB (2), 4 mean CMYK (5), the
      // CCITT compressions 2 to 4 mean white-is-zero (0), and the rest black-is-zero (1).
      p = samples == 3 ? 2 : samples == 4 ? 5 : (compression >= 2 && compression <= 4) ? 0 : 1;
    }
    // Overrides the file's own tag, so such an image gets the white-is-zero flag below.
    if (p == 1 && compression == 2) p = 0;
    float xres = 0, yres = 0;
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres)) xres = 96;
    if (!TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres)) yres = 96;
    uint16_t unit = 0;
    // Unit 3 is the centimetre; 100 pixels per centimetre become 254 per inch.
    if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) && unit == 3) {
      xres = float(double(xres) * 2.54);
      yres = float(double(yres) * 2.54);
    }
    uint16_t extra = 0;
    bool knownPhotometric = true;
    // Counts the samples beyond the photometric's own channels: RGB with 4 samples has one extra.
    // RGB with fewer than 3 falls through to the third branch, where one sample gives extra 0, and
    // the check 3 + 0 != 1 below then refuses it.
    if (p == 5 && samples > 3)
      extra = uint16_t(samples - 4);
    else if (p == 2 && samples > 2)
      extra = uint16_t(samples - 3);
    else if (p <= 3 && samples >= 1)
      extra = uint16_t(samples - 1);
    else
      knownPhotometric = false;
    const int base = p == 2 ? 3 : p == 5 ? 4 : 1;
    // The samples must hold the photometric's channels: an RGB file of one sample is no RGB image.
    if (!knownPhotometric || base + extra != samples) {
      cmnErrorLog::Add(kCategory, 1, 1, kSource,
                       "%ls: TIFF has invalid PhotometricInterpretation field (%i) with %i components.", part.getUri(),
                       int(p), int(samples));
      return false;
    }
    if (extra > 1) {
      cmnErrorLog::Add(kCategory, 4, 1, kSource, "%ls: TIFF has more than 1 extra sample: %i.", part.getUri(),
                       int(extra));
      return false;
    }
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    // Past this check, extra == 1 guarantees a non-empty type array, which the alpha test further
    // down indexes without looking again. The array belongs to the libtiff handle.
    if (extra == 1 && (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) || extraCount == 0)) {
      cmnErrorLog::Add(kCategory, 1, 1, kSource, "%ls: Extra sample needed, but no ExtraSamples field in the TIFF.",
                       part.getUri());
      return false;
    }
    // Separate planes would deliver only the first plane as the image.
    if (planar == PLANARCONFIG_SEPARATE && samples > 1) {
      cmnErrorLog::Add(kCategory, 4, 1, kSource, "%ls: TIFF with separate sample planes (PlanarConfiguration 2).",
                       part.getUri());
      return false;
    }
    // The palette limit of 16 bits bounds the table decode builds: 1 << 16 entries of three 16-bit
    // values are 393,216 bytes.
    if (bits == 0 || bits > 32 || (p == 3 && bits > 16)) {
      cmnErrorLog::Add(kCategory, 4, 1, kSource, "%ls: TIFF has unsupported BitsPerSample (%i).", part.getUri(),
                       int(bits));
      return false;
    }
    if (xpsImagePackedBytes(w, uint64_t(samples) * bits) > uint64_t(xpsImageMaxRowBytes)) {
      cmnErrorLog::Add(kCategory, 4, 1, kSource, "%ls: Invalid image size: [%i x %i]", part.getUri(), int32_t(w),
                       int32_t(h));
      return false;
    }
    // The checks above come before the first store, so a file they refuse leaves the fields of an
    // earlier query unchanged.
    width = int32_t(w);
    height = int32_t(h);
    photometric = p;
    // Cleared first because the flags below are partly added with |=, and bits of an earlier query
    // would otherwise remain.
    format = {};
    switch (p) {
      case 0: format.flags = (bits == 1 ? XPSIMG_BILEVEL : XPSIMG_GRAY) | XPSIMG_MIN_IS_WHITE; break;
      case 1: format.flags = bits == 1 ? XPSIMG_BILEVEL : XPSIMG_GRAY; break;
      case 2: format.flags = XPSIMG_RGB; break;
      case 3: format.flags = XPSIMG_RGB | XPSIMG_INDEXED; break;
      // Only 5 can arrive here: 0 to 3 have their own cases, and other values were refused as
      // unknown photometrics.
      default: format.flags = XPSIMG_CMYK; break;
    }
    format.channels = base + extra;
    format.bitsPerChannel = bits;
    format.bitsPerPixel = format.channels * bits;
    // A single extra sample counts as alpha whatever type it declares; the associated type
    // additionally marks the colors as premultiplied.
    if (extra == 1) {
      format.flags |= XPSIMG_ALPHA;
      if (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA) format.flags |= XPSIMG_PREMULTIPLIED;
    }
    // Tells decode that it must read the rows above a window before the window itself.
    if (compression != COMPRESSION_NONE) format.flags |= XPSIMG_SEQUENTIAL;
    uint32_t iccSize = 0;
    void* icc = nullptr;
    // The profile memory belongs to libtiff and goes with the handle, so it is copied. If the copy
    // cannot be allocated, the query carries on with the profile field as it was.
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize) {
      auto* block = static_cast<uint8_t*>(std::malloc(iccSize));
      if (block) {
        std::memcpy(block, icc, iccSize);
        std::free(profile);
        profile = block;
        profileSize = iccSize;
      }
    }
    resolutionX = xres;
    resolutionY = yres;
    settleResolution();
    return checkResolution(part, kSource);
  });
}

// ---- decode -------------------------------------------------------------------------------------
namespace {

// White-is-zero gray of 8 or more bits becomes black-is-zero: the gray samples of the window's rows are
// inverted, an alpha sample beside them is kept, and nothing outside the row bytes is touched.
void invertWhiteIsZero(uint8_t* pixels, uint32_t stride, uint32_t rows, uint64_t rowBytes, int bits, bool alpha) {
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = pixels + uint64_t(y) * stride;
    if (!alpha) {
      // Complementing whole bytes inverts packed samples of every depth at once, so the bit count
      // does not matter without alpha.
      for (uint64_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(~row[i]);
    } else if (bits == 8) {
      // Pixels are gray, alpha byte pairs: 00 80 becomes FF 80.
      for (uint64_t i = 0; i < rowBytes; i += 2) row[i] = uint8_t(~row[i]);
    } else if (bits == 16) {
      // Each pixel is two gray bytes followed by two alpha bytes. Complementing both gray bytes
      // gives the same value in either byte order.
      for (uint64_t i = 0; i + 1 < rowBytes; i += 4) {
        row[i] = uint8_t(~row[i]);
        row[i + 1] = uint8_t(~row[i + 1]);
      }
    }
  }
}

}  // namespace

// Alpha stays interleaved in the pixels, so the separate plane's parameters are unused. Full-width
// windows are decoded straight into the caller's buffer; narrower ones pass through a whole-row
// buffer and are cut out bit by bit or bytewise.
bool xpsImageTiff::decode(xpsImage& part, const xpsImageRect_t& rect, uint8_t* pixels, uint64_t pixelsSize,
                          uint32_t pixelsStride, uint8_t*, uint64_t, uint32_t) {
  static const char* const kSource = "xpsImageTiff::decode";
  return xpsImageCatching(kSource, [&]() -> bool {
    xpsImageFormat_t f{};
    if (!part.imageCore()->getPixelFormat(part, f) || !pixels) return false;
    // Nothing further down tests the window or the buffer size again, so this has to stay ahead of
    // the reads.
    if (!checkWindow(part, kSource, rect, pixelsSize, pixelsStride)) return false;
    Session s;
    if (!s.open(part, kSource, false)) return false;
    TIFF* tif = s.tif;
    const uint64_t rowBytes = xpsImagePackedBytes(uint32_t(width), uint32_t(f.bitsPerPixel));
    uint32_t fw = 0, fh = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &fw);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &fh);
    // The file is opened afresh and must still match the stored query. TIFFReadScanline is given
    // no buffer size, so a scanline longer than rowBytes would run past the row. Scanline reads do
    // not work on tiled files either.
    if (fw != uint32_t(width) || fh != uint32_t(height) || uint64_t(TIFFScanlineSize64(tif)) != rowBytes ||
        TIFFIsTiled(tif)) {
      cmnErrorLog::Add(kCategory, 4, 1, kSource, "%ls: TIFF rows are not %llu-byte scanlines of the queried image",
                       part.getUri(), static_cast<unsigned long long>(rowBytes));
      return false;
    }
    uint32_t perStrip = 0;
    if (!TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &perStrip) || perStrip == 0) perStrip = uint32_t(height);
    // A single strip may declare far more rows than the image has. Height 100 with 4294967295 rows
    // per strip rounds up to one strip, so perStrip becomes 100; with 30 it makes four strips and
    // stays 30. The 64-bit sum keeps the large value from wrapping.
    if ((uint64_t(uint32_t(height)) + perStrip - 1) / perStrip == 1) perStrip = uint32_t(height);
    const bool sequential = (f.flags & XPSIMG_SEQUENTIAL) != 0;
    const uint32_t top = uint32_t(rect.top), rows = uint32_t(rect.bottom - rect.top);
    bool ok = true;
    if (rect.left == 0 && rect.right == width) {
      if (perStrip == 1) {
        // With one row per strip the strip number is the row number. Skipped rows use the window's
        // first row as scratch space, which the first wanted row then overwrites.
        for (uint32_t r = 0; sequential && ok && r < top; ++r)
          ok = TIFFReadEncodedStrip(tif, r, pixels, tmsize_t(rowBytes)) >= 0;
        for (uint32_t r = 0; ok && r < rows; ++r)
          ok = TIFFReadEncodedStrip(tif, top + r, pixels + uint64_t(r) * pixelsStride, tmsize_t(rowBytes)) >= 0;
      } else {
        // Compressed rows generally cannot be reached at random within a strip, so for a window
        // starting at row 10, rows 0 to 9 are decoded and dropped. Uncompressed files go straight
        // to the window.
        for (uint32_t r = 0; sequential && ok && r < top; ++r) ok = TIFFReadScanline(tif, pixels, r, 0) >= 0;
        for (uint32_t r = 0; ok && r < rows; ++r)
          ok = TIFFReadScanline(tif, pixels + uint64_t(r) * pixelsStride, top + r, 0) >= 0;
      }
    } else {
      std::vector<uint8_t> temp(static_cast<size_t>(rowBytes));
      // For 4-bit pixels, a window from column 3 to 8 starts at bit 12 and spans 20 bits; its
      // first pixel lands at bit 0 of the output row.
      const uint64_t leftBit = uint64_t(uint32_t(rect.left)) * uint32_t(f.bitsPerPixel);
      const uint64_t bits = uint64_t(uint32_t(rect.right - rect.left)) * uint32_t(f.bitsPerPixel);
      for (uint32_t r = 0; sequential && ok && r < top; ++r) ok = TIFFReadScanline(tif, temp.data(), r, 0) >= 0;
      for (uint32_t r = 0; ok && r < rows; ++r) {
        ok = TIFFReadScanline(tif, temp.data(), top + r, 0) >= 0;
        if (ok) xpsImageCopyBits(pixels + uint64_t(r) * pixelsStride, 0, temp.data(), leftBit, bits);
      }
    }
    // A failed row does not end the call: the palette is still loaded and the inversion still
    // runs, but false is returned.
    if (!ok) s.reportLibrary(part, kSource);
    if (f.flags & XPSIMG_INDEXED) {
      uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
      // 8-bit indices give 256 entries; queryInfo's 16-bit limit keeps the shift and the table
      // bounded.
      const int32_t entries = 1 << f.bitsPerChannel;
      if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
        cmnErrorLog::Add(kCategory, 1, 1, kSource, "%ls: TIFF palette image without ColorMap.", part.getUri());
        ok = false;
      } else {
        auto* block = static_cast<uint16_t*>(std::malloc(size_t(entries) * 3 * sizeof(uint16_t)));
        if (!block) {
          cmnErrorLog::Add(kCategory, 5, 1, kSource, "%ls: Out of memory for palette", part.getUri());
          ok = false;
        } else {
          // libtiff holds three separate color arrays; they are interleaved here into the triplets
          // getPalette reads.
          for (int32_t i = 0; i < entries; ++i) {
            block[i * 3] = red[i];
            block[i * 3 + 1] = green[i];
            block[i * 3 + 2] = blue[i];
          }
          // The old table is freed once its replacement is complete, so a failure above leaves
          // pointer and count matching each other.
          std::free(palette);
          palette = block;
          paletteEntries = entries;
        }
      }
    }
    // Samples of up to 4 bits are delivered as stored. The row length is that of the window, so
    // padding up to the stride is left alone.
    if (photometric == 0 && f.bitsPerChannel > 4)
      invertWhiteIsZero(pixels, pixelsStride, rows, xpsImagePackedBytes(uint32_t(rect.right - rect.left), uint32_t(f.bitsPerPixel)),
                        f.bitsPerChannel, (f.flags & XPSIMG_ALPHA) != 0);
    return ok;
  });
}

// Hands the rows to the callback from the top in stored form, without decode's white-is-zero
// inversion. The one buffer is reused, so the callback must finish with a row before it returns.
bool xpsImageTiff::decodeForAlphaCheck(xpsImage& part, uint8_t* rowBuffer, uint32_t rowBufferSize, void* scanRecord,
                                       RowCallback rowCallback) {
  static const char* const kSource = "xpsImageTiff::decodeForAlphaCheck";
  return xpsImageCatching(kSource, [&]() -> bool {
    xpsImageFormat_t f{};
    if (!part.imageCore()->getPixelFormat(part, f) || !rowBuffer || !rowCallback) return false;
    Session s;
    if (!s.open(part, kSource, false)) return false;
    // TIFFReadScanline cannot be told the buffer's size, so the room is checked once before the
    // loop.
    if (uint64_t(TIFFScanlineSize64(s.tif)) > rowBufferSize) {
      cmnErrorLog::Add(kCategory, 6, 1, kSource, "%ls: Scan size is smaller than row size", part.getUri());
      return false;
    }
    for (uint32_t r = 0; r < uint32_t(height); ++r) {
      if (TIFFReadScanline(s.tif, rowBuffer, r, 0) < 0) {
        s.reportLibrary(part, kSource);
        return false;
      }
      // A false answer from the callback means it has seen enough; stopping early still counts as
      // success.
      if (!rowCallback(rowBuffer, r, scanRecord)) break;
    }
    return true;
  });
}

// ---- encode -------------------------------------------------------------------------------------
bool xpsImageTiff::encode(xpsImage& part, const uint8_t* pixels, uint32_t pixelsStride, const uint8_t* alpha,
                          uint32_t alphaStride) {
  static const char* const kSource = "xpsImageTiff::encode";
  return xpsImageCatching(kSource, [&]() -> bool {
    const bool rgb = (format.flags & XPSIMG_RGB) != 0;
    const bool gray = !rgb && (format.flags & XPSIMG_GRAY);
    if (!rgb && !gray) {
      cmnErrorLog::Add(kCategory, 4, 1, kSource, "Unsupported encoding format. Flags: %i", format.flags);
      return false;
    }
    const bool plane = (format.flags & XPSIMG_ALPHA_PLANE) != 0;
    const bool binary = (format.flags & XPSIMG_ALPHA_BINARY) != 0;
    const uint32_t bits = uint32_t(format.bitsPerChannel);
    const uint32_t samples = uint32_t(format.channels) + (plane ? 1 : 0);
    // A separate alpha plane is merged with the colors byte by byte below, hence the demand for
    // 8-bit samples.
    if (!pixels || width <= 0 || height <= 0 || width > xpsImageMaxSide || height > xpsImageMaxSide || bits == 0 ||
        bits > 32 || format.channels <= 0 || (plane && (!alpha || bits != 8))) {
      cmnErrorLog::Add(kCategory, 4, 1, kSource, "Unsupported encoding format. Flags: %i", format.flags);
      return false;
    }
    // The row in the file may be longer than the caller's: 100 RGB pixels with an alpha plane take
    // 400 bytes in the file but 300 in the caller's buffer.
    const uint64_t rowSize = xpsImagePackedBytes(uint32_t(width), uint64_t(samples) * bits);
    const uint64_t callerRow = xpsImagePackedBytes(uint32_t(width), uint64_t(uint32_t(format.channels)) * bits);
    // A binary plane holds one bit per pixel, so 100 pixels need 13 bytes per row instead of 100.
    if (pixelsStride < callerRow || (plane && alphaStride < (binary ? (uint32_t(width) + 7) / 8 : uint32_t(width)))) {
      cmnErrorLog::Add(kCategory, 1, 1, kSource, "Invalid pointers coming into the call.");
      return false;
    }
    // Opened for writing after the argument checks, so a request they refuse does not touch the
    // stream.
    Session s;
    if (!s.open(part, kSource, true)) return false;
    TIFF* tif = s.tif;
    // The tags must be in place before the first strip is written, because libtiff sets up its
    // encoder and strip layout from them.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    if ((format.flags & XPSIMG_ALPHA) || plane) {
      const uint16_t type = (format.flags & XPSIMG_PREMULTIPLIED) ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &type);
    }
    // One row per strip lets the loop below use the row number as the strip number, and lets
    // decode fetch rows strip by strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_PACKBITS));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(tif, TIFFTAG_FILLORDER, uint16_t(FILLORDER_MSB2LSB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(resolutionX));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(resolutionY));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    // Stays empty without a separate plane; the caller's rows are then passed to libtiff directly.
    std::vector<uint8_t> row(plane ? size_t(rowSize) : 0);
    const uint32_t colorBytes = uint32_t(format.channels);  // 8-bit samples when rebuilt
    for (uint32_t y = 0; y < uint32_t(height); ++y) {
      const uint8_t* in = pixels + uint64_t(y) * pixelsStride;
      const uint8_t* data = in;
      if (plane) {
        const uint8_t* a = alpha + uint64_t(y) * alphaStride;
        uint8_t* out = row.data();
        // Color bytes 10, 20, 30 with alpha 128 become 10 20 30 128. In a binary plane, pixel 10
        // is bit 5 of byte 1, counted from the lowest bit, and widens to 0 or 255.
        for (uint32_t x = 0; x < uint32_t(width); ++x) {
          for (uint32_t c = 0; c < colorBytes; ++c) *out++ = in[x * colorBytes + c];
          *out++ = binary ? (((a[x / 8] >> (7 - (x & 7))) & 1) ? 255 : 0) : a[x];
        }
        data = row.data();
      }
      // libtiff takes a non-const buffer. The file is written in host byte order with the high bit
      // first, so there are no bytes or bits to swap in the caller's rows.
      if (TIFFWriteEncodedStrip(tif, y, const_cast<uint8_t*>(data), tmsize_t(rowSize)) < 0) {
        s.reportLibrary(part, kSource);
        return false;
      }
    }
    // Writes out pending data and the directory here, where an error can still be reported;
    // TIFFClose in the destructor returns no result.
    if (!TIFFFlush(tif)) {
      s.reportLibrary(part, kSource);
      return false;
    }
    return true;
  });
}
