/*
 * Reads JPEG parts through libjpeg: a query takes size, format, resolution and colour profile from
 * the header and its markers, and a decode writes a window of rows into the caller's buffer. Each
 * of them builds a Session of its own, runs setup and then readHeader, and the decode goes on to
 * run. The query has to succeed first, since the decode relies on the width, format and inversion
 * flag it stored. Library errors jump back into the Session method that was running, which returns
 * false; the Session's destructor then releases what was acquired.
 */
#include "image/image_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <jpeglib.h>

#include "foundation/core/byte_reader.h"
#include "foundation/core/error_log.h"
#include "foundation/stream/stream.h"

namespace {
constexpr int kCategory = 7;
}

// Everything libjpeg touches lives here, in plain C storage: library errors return by longjmp into
// Session::run, never as a C++ exception through the library's frames.
struct xpsImageJpeg::Session {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_source_mgr src{};
  jpeg_progress_mgr progress{};
  // Each method that calls the library sets this anew, because a jump into a method that has
  // already returned is undefined.
  std::jmp_buf jump;
  cmnStream* stream = nullptr;
  uint8_t* buffer = nullptr;
  bool created = false;
  bool readFailed = false;  // the stream failed: the decode ends instead of suspending
  bool ended = false;       // the data ended and an end marker was inserted
  bool tooManyScans = false;
  // Filled before a jump, so the caller can log the reason once the Session method has returned
  // false.
  char message[JMSG_LENGTH_MAX] = {};

  // Copes with a setup that stopped halfway: each resource is tested or may be null. The longjmp
  // skips no cleanup, because the resources are members and not locals of the methods jumped out
  // of.
  ~Session() {
    if (created) jpeg_destroy_decompress(&cinfo);
    if (stream) stream->release();
    std::free(buffer);
  }

  static Session& of(j_decompress_ptr c) { return *reinterpret_cast<Session*>(c->client_data); }

  // Replaces the library's default handler, which ends the process. The library expects this
  // function not to return.
  static void errorExit(j_common_ptr c) {
    Session& s = *reinterpret_cast<Session*>(c->client_data);
    (*c->err->format_message)(c, s.message);
    std::longjmp(s.jump, 1);
  }
  // Drops warnings, which the library would otherwise print to stderr.
  static void outputMessage(j_common_ptr) {}
  // Does nothing, because setup prepares the source's fields itself; it serves as the termination
  // callback too.
  static void initSource(j_decompress_ptr) {}
  static boolean fillInputBuffer(j_decompress_ptr c) {
    Session& s = of(c);
    uint32_t got = 0;
    if (!s.stream->read(s.buffer, kInputBufferSize, got)) {
      s.readFailed = true;
      std::snprintf(s.message, sizeof s.message, "image stream read failed");
      std::longjmp(s.jump, 1);
    }
    // At the end of the data an end-of-image marker, FF D9, is supplied so that the library
    // finishes instead of asking for more. The flag lets decode tell this from a complete file.
    if (got == 0) {
      s.ended = true;
      s.buffer[0] = 0xFF;
      s.buffer[1] = JPEG_EOI;
      got = 2;
    }
    s.src.next_input_byte = s.buffer;
    s.src.bytes_in_buffer = got;
    // TRUE means that bytes are available. FALSE would suspend the library, which the decode loop
    // does not handle.
    return TRUE;
  }
  static void skipInputData(j_decompress_ptr c, long n) {
    Session& s = of(c);
    if (n <= 0) return;
    if (size_t(n) > s.src.bytes_in_buffer) {
      // What the buffer cannot cover is skipped in the stream: skipping 2000 bytes with 500
      // buffered seeks 1500 ahead. The emptied buffer makes the next access read from there.
      const int64_t ahead = int64_t(n) - int64_t(s.src.bytes_in_buffer);
      s.src.bytes_in_buffer = 0;
      if (s.stream->seek(ahead, cmnStream::seekCurrent) < 0) {
        s.readFailed = true;
        std::snprintf(s.message, sizeof s.message, "image stream seek failed");
        std::longjmp(s.jump, 1);
      }
    } else {
      s.src.next_input_byte += n;
      s.src.bytes_in_buffer -= size_t(n);
    }
  }
  // Limits the work a small file can cause: a progressive image may hold a great many short scans,
  // each of which can cost a pass over the whole picture.
  static void progressMonitor(j_common_ptr c) {
    Session& s = *reinterpret_cast<Session*>(c->client_data);
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->is_decompressor && d->progressive_mode && d->input_scan_number > int(kMaxScans)) {
      s.tooManyScans = true;
      std::snprintf(s.message, sizeof s.message, "more than %u scans", kMaxScans);
      std::longjmp(s.jump, 1);
    }
  }

  // Allocates the buffer, opens the stream and creates the decompressor. Reports its own failures.
  bool setup(xpsImage& part, bool saveMarkers) {
    // Failures from here on simply return, and the destructor frees what was obtained so far.
    buffer = static_cast<uint8_t*>(std::malloc(kInputBufferSize));
    if (!buffer) {
      cmnErrorLog::Add(kCategory, 5, 1, "xpsImageJpeg::setupDecompress", "%ls: Out of memory for temp buffer",
                       part.getUri());
      return false;
    }
    stream = part.open(5);
    if (!stream) {
      cmnErrorLog::Add(kCategory, 9, 1, "xpsImageJpeg::setupDecompress", "%ls: Failed to get image stream",
                       part.getUri());
      return false;
    }
    // Fills in the library's default handlers, so the two replacements have to follow it.
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = errorExit;
    err.output_message = outputMessage;
    // Set before creation, which can already report an error through errorExit. Creating the
    // decompressor clears the rest of the structure but keeps err and client_data, so the source
    // and progress pointers are set afterwards.
    cinfo.client_data = this;
    if (setjmp(jump)) return false;  // creation fails only for lack of memory or a version mismatch
    jpeg_create_decompress(&cinfo);
    // Reached only when creation did not jump, so the destructor destroys nothing that was not
    // created.
    created = true;
    cinfo.mem->max_memory_to_use = kMaxMemory;
    src.init_source = initSource;
    src.fill_input_buffer = fillInputBuffer;
    src.skip_input_data = skipInputData;
    src.resync_to_restart = jpeg_resync_to_restart;  // the library's own resynchronisation
    src.term_source = initSource;
    src.next_input_byte = nullptr;
    // An empty buffer makes the library's first access call fillInputBuffer, which reads from
    // where readHeader has put the stream.
    src.bytes_in_buffer = 0;
    cinfo.src = &src;
    progress.progress_monitor = progressMonitor;
    cinfo.progress = &progress;
    // Only the query needs the markers: APP2 carries the ICC profile, APP1 the Exif block. The
    // limit of 0xFFFF keeps each one whole.
    if (saveMarkers) {
      jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
      jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    }
    return true;
  }

  // The header; false with message set on a library error.
  bool readHeader() {
    if (stream->seek(0, cmnStream::seekBegin) != 0) {
      std::snprintf(message, sizeof message, "image stream seek failed");
      return false;
    }
    if (setjmp(jump)) return false;
    // TRUE makes a file that holds only tables an error, since there would be no picture to
    // decode.
    return jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
  }

  // Decodes the window's rows into pixels. Full-width windows go straight into the destination;
  // others through `scratch` (kScratchRows whole rows), copied out from byte `skip` on. Returns false
  // with message set on a library error.
  static constexpr JDIMENSION kScratchRows = 4;  // the library's largest recommended batch
  bool run(const xpsImageRect_t& rect, uint8_t* pixels, uint32_t stride, uint8_t* scratch, size_t rowBytes,
           size_t skip, size_t copyBytes) {
    // After a jump nothing but the return runs, so locals changed since setjmp are not read. The
    // scratch rows belong to the caller, so no destructor is skipped.
    if (setjmp(jump)) return false;
    // The fast transform and plain upsampling trade some exactness for speed. They have to be
    // chosen before the decompressor starts.
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    JDIMENSION batch = JDIMENSION(cinfo.rec_outbuf_height);
    // A batch larger than the row array and the scratch space falls back to single rows.
    if (batch < 1 || batch > kScratchRows) batch = 1;
    uint8_t* rows[kScratchRows];
    // Rows above the window cannot be skipped without decoding, so they go one by one into the
    // same place. Without scratch that is the window's first row, which its real content
    // overwrites later.
    while (cinfo.output_scanline < JDIMENSION(rect.top)) {
      rows[0] = scratch ? scratch : pixels;
      if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) return noRows();
    }
    const JDIMENSION bottom = JDIMENSION(rect.bottom);
    while (cinfo.output_scanline < bottom) {
      // Keeps a batch from writing below the window: with the bottom at 10 and batches of 4, rows
      // 0 to 7 take two batches, and rows 8 and 9 are read singly.
      if (cinfo.output_scanline + batch > bottom) batch = 1;
      const JDIMENSION r = cinfo.output_scanline - JDIMENSION(rect.top);
      for (JDIMENSION i = 0; i < batch; ++i)
        rows[i] = scratch ? scratch + i * rowBytes : pixels + uint64_t(r + i) * stride;
      // The library may return fewer rows than asked; its own output_scanline moves the loop on by
      // the real number.
      const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, batch);
      if (got == 0) return noRows();
      if (scratch)
        for (JDIMENSION i = 0; i < got; ++i)
          std::memcpy(pixels + uint64_t(r + i) * stride, scratch + i * rowBytes + skip, copyBytes);
    }
    // jpeg_finish_decompress treats unread rows as an error, so a window that ends above the
    // image's bottom has to claim that all were read.
    cinfo.output_scanline = cinfo.output_height;
    jpeg_finish_decompress(&cinfo);
    return true;
  }
  // Only a suspending source returns no rows, and ours never suspends.
  bool noRows() {
    std::snprintf(message, sizeof message, "decoder returned no rows");
    return false;
  }
};

xpsImageJpeg::~xpsImageJpeg() = default;

bool xpsImageJpeg::encode(xpsImage&, const uint8_t*, uint32_t, const uint8_t*, uint32_t) {
  cmnErrorLog::Add(kCategory, 9, 1, "xpsImageJpeg::encode",
                   "Jpeg encoding is currently deprecated, it does not work.  Try using pngs?");
  return false;
}

// Takes resolution and polarity from the first directory of the TIFF block inside Exif. "MM"
// selects big-endian numbers, anything else little-endian. Results gather in locals and are stored
// at the end, so a bad offset halfway changes nothing.
void xpsImageJpeg::parseExif(const uint8_t* tiff, size_t size) {
  cmnByteReader r(tiff, size);
  const bool big = size >= 2 && tiff[0] == 'M' && tiff[1] == 'M';
  auto u16 = [&](cmnByteReader& x) { return big ? x.u16be() : x.u16le(); };
  auto u32 = [&](cmnByteReader& x) { return big ? x.u32be() : x.u32le(); };
  // Skips the byte order mark and the number after it; the directory's offset follows at byte 4.
  if (!r.seek(4)) return;
  const uint32_t ifd = u32(r);
  if (!r.ok() || !r.seek(ifd)) return;
  const uint32_t count = u16(r);
  // Each entry takes 12 bytes, so 10 entries need 120 more.
  if (!r.ok() || !r.has(size_t(count) * 12)) return;  // a bad block is dropped whole
  float x = resolutionX, y = resolutionY;
  uint32_t flags = format.flags;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t tag = u16(r), type = u16(r);
    const uint32_t n = u32(r);
    const size_t valueAt = r.position();
    const uint32_t value32 = u32(r);
    cmnByteReader v(tiff, size);
    v.seek(valueAt);
    // A short value fills only the first two of the field's four bytes, so it is read again on its
    // own: big-endian 00 03 00 00 is 3 as a short but 0x00030000 as a long.
    const uint16_t value16 = u16(v);
    (void)n;
    if (tag == 262 && type == 3 && value16 == 0) flags |= XPSIMG_MIN_IS_WHITE;
    if ((tag == 282 || tag == 283) && type == 5) {
      cmnByteReader q(tiff, size);
      // A rational does not fit in the field, which holds its offset from the start of the block
      // instead. There 300 and 1 give 300, and a zero denominator gives 0.
      if (!q.seek(value32)) return;
      const uint32_t num = u32(q), den = u32(q);
      if (!q.ok()) return;
      const float res = den ? float(double(num) / double(den)) : 0.0f;
      (tag == 282 ? x : y) = res;
    }
    // Unit 3 is the centimetre: 100 dots per centimetre become 254 per inch. The scaling acts on
    // the values read so far, so it relies on tags in ascending order, with 282 and 283 before
    // 296.
    if (tag == 296 && type == 3 && value16 == 3) {
      x *= 2.54f;
      y *= 2.54f;
    }
  }
  resolutionX = x;
  resolutionY = y;
  format.flags = flags;
}

// Joins the ICC chunks spread over APP2 markers. A damaged or incomplete set counts as no profile
// and still returns true; only a lack of memory returns false.
bool xpsImageJpeg::joinProfile(xpsImage& part, const Marker* markers, size_t count) {
  uint64_t total = 0;
  uint32_t chunks = 0, expected = 0;
  for (size_t i = 0; i < count; ++i) {
    const Marker& m = markers[i];
    if (m.code != JPEG_APP0 + 2 || m.length < 12 || std::memcmp(m.data, "ICC_PROFILE", 12) != 0) continue;
    // A chunk starts with 14 bytes: the identifier with its zero byte, the chunk's number and the
    // number of chunks.
    if (m.length < 14) return true;  // a chunk without its header: no profile
    if (chunks == 0) expected = m.data[13];
    else if (m.data[13] != expected) return true;
    ++chunks;
    total += m.length - 14;
  }
  if (total == 0 || chunks != expected) return true;
  auto* block = static_cast<uint8_t*>(std::malloc(size_t(total)));
  if (!block) {
    cmnErrorLog::Add(kCategory, 5, 1, "xpsImageJpeg::queryInfo", "%ls: Out of memory for JPEG ICC, %d",
                     part.getUri(), total);
    return false;
  }
  uint64_t at = 0;
  // Chunks are placed by number, not by order in the file: 2 followed by 1 is joined as 1, 2. With
  // two chunks both numbered 1 the count agrees, but number 2 is not found and the profile is
  // dropped.
  for (uint32_t j = 1; j <= expected; ++j) {
    const Marker* found = nullptr;
    for (size_t i = 0; i < count && !found; ++i) {
      const Marker& m = markers[i];
      if (m.code == JPEG_APP0 + 2 && m.length >= 14 && std::memcmp(m.data, "ICC_PROFILE", 12) == 0 && m.data[12] == j)
        found = &m;
    }
    if (!found || at + (found->length - 14) > total) {
      std::free(block);
      return true;
    }
    std::memcpy(block + at, found->data + 14, found->length - 14);
    at += found->length - 14;
  }
  // Frees the profile of an earlier query, and only once the new one is complete.
  std::free(profile);
  profile = block;
  // The cast loses nothing: at most 255 chunks of less than 64 KiB stay below 17 million bytes.
  profileSize = uint32_t(total);
  return true;
}

bool xpsImageJpeg::queryInfo(xpsImage& part) {
  try {
    Session s;
    if (!s.setup(part, true)) return false;
    if (!s.readHeader()) {
      // The message is empty when the header was refused without a library error; then only the
      // second report is made.
      if (s.message[0])
        cmnErrorLog::Add(kCategory, 6, 2, "jerror_exit", "%ls: JPEG Fatal error - %s", part.getUri(), s.message);
      cmnErrorLog::Add(kCategory, 6, 1, "xpsImageJpeg::queryInfo", "%ls: Read of JPEG Header failed.", part.getUri());
      return false;
    }
    const jpeg_decompress_struct& c = s.cinfo;
    if (c.image_width > xpsImageMaxSide || c.image_height > xpsImageMaxSide) {
      cmnErrorLog::Add(kCategory, 4, 1, "xpsImageJpeg::queryInfo", "%ls: Image of %u x %u pixels is too large",
                       part.getUri(), c.image_width, c.image_height);
      return false;
    }
    // Starts from defaults, so flags and resolution from an earlier query do not carry over.
    format = {};
    resolutionX = resolutionY = 96.0f;
    if (c.saw_JFIF_marker) {
      // Unit 1 is dots per inch and unit 2 dots per centimetre, so 100 becomes 254. Unit 0 gives
      // only an aspect ratio, and 96 stays.
      if (c.density_unit == 1) {
        resolutionX = c.X_density;
        resolutionY = c.Y_density;
      } else if (c.density_unit != 0) {
        resolutionX = float(c.X_density) * 2.54f;
        resolutionY = float(c.Y_density) * 2.54f;
      }
    }
    std::vector<Marker> markers;
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next) {
      // The marker data stays in the library's memory, which lasts as long as the Session;
      // joinProfile copies what it keeps.
      markers.push_back({uint8_t(m->marker), m->data, m->data_length});
      if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0", 5) == 0)
        parseExif(m->data + 6, m->data_length - 6);
    }
    settleResolution();
    if (!joinProfile(part, markers.data(), markers.size())) return false;
    const int comps = c.num_components;
    const J_COLOR_SPACE cs = c.jpeg_color_space;
    if (comps == 1 && cs == JCS_GRAYSCALE) {
      format.flags |= XPSIMG_GRAY;
      format.channels = 1;
      format.bitsPerPixel = 8;
    } else if (comps == 3 && (cs == JCS_RGB || cs == JCS_YCbCr)) {
      format.flags |= XPSIMG_RGB;
      format.channels = 3;
      format.bitsPerPixel = 24;
    } else if (comps == 4 && cs == JCS_CMYK) {
      format.flags |= XPSIMG_CMYK;
      format.channels = 4;
      format.bitsPerPixel = 32;
    } else {
      cmnErrorLog::Add(kCategory, 1, 1, "xpsImageJpeg::queryInfo", "%ls: Unknown jpeg format; cs=%d comps=%d",
                       part.getUri(), int(cs), comps);
      return false;
    }
    format.bitsPerChannel = 8;
    // Kept for decode, which inverts the samples after reading them.
    adobeInverted = cs == JCS_CMYK && c.saw_Adobe_marker;
    // The size is stored last: decode refuses a width of 0, so a first query that fails leaves it
    // refusing.
    width = int32_t(c.image_width);
    height = int32_t(c.image_height);
    return true;
  } catch (const cmnException&) {
    return false;
  } catch (const std::exception& e) {
    cmnErrorLog::Add(kCategory, 6, 1, "xpsImageJpeg::queryInfo", "Exception - %s", e.what());
    return false;
  }
}

// The alpha arguments are ignored, as this decoder yields no alpha.
bool xpsImageJpeg::decode(xpsImage& part, const xpsImageRect_t& rect, uint8_t* pixels, uint64_t pixelsSize,
                          uint32_t pixelsStride, uint8_t*, uint64_t, uint32_t) {
  if (width == 0 || !pixels) return false;
  try {
    if (!checkWindow(part, "xpsImageJpeg::decode", rect, pixelsSize, pixelsStride)) return false;
    Session s;
    if (!s.setup(part, false)) return false;
    if (!s.readHeader()) {
      cmnErrorLog::Add(kCategory, 6, 2, "jerror_exit", "%ls: JPEG Fatal error - %s", part.getUri(), s.message);
      return false;
    }
    const uint32_t bpp = uint32_t(format.bitsPerPixel) / 8;
    const uint32_t rows = uint32_t(rect.bottom - rect.top);
    const bool fullWidth = rect.left == 0 && rect.right == width;
    const size_t rowBytes = size_t(width) * bpp;
    // Only a window narrower than the image needs whole rows on the side: 1000 pixels of 3 bytes
    // take 4 x 3000 = 12000 bytes.
    std::vector<uint8_t> scratch(fullWidth ? 0 : rowBytes * Session::kScratchRows);
    // The library writes rows by the size in the header just read, while the buffers follow the
    // queried size. A mismatch would overrun them, so it ends the decode first.
    if (s.cinfo.image_width != JDIMENSION(width) || s.cinfo.image_height != JDIMENSION(height) ||
        s.cinfo.num_components != format.channels) {
      cmnErrorLog::Add(kCategory, 1, 1, "xpsImageJpeg::decode", "%ls: Image changed since it was queried",
                       part.getUri());
      return false;
    }
    // Bytes per window row: columns 10 to 30 at 3 bytes copy 60 bytes, starting 30 bytes into the
    // row.
    const size_t n = size_t(rect.right - rect.left) * bpp;
    if (!s.run(rect, pixels, pixelsStride, fullWidth ? nullptr : scratch.data(), rowBytes, size_t(rect.left) * bpp,
               n)) {
      cmnErrorLog::Add(kCategory, s.readFailed ? 9 : 6, 2, "jerror_exit", "%ls: JPEG Fatal error - %s",
                       part.getUri(), s.message);
      return false;
    }
    // Adobe CMYK files store inverted samples; the image wants ink amounts.
    if (adobeInverted)
      for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* out = pixels + uint64_t(r) * pixelsStride;
        // Only the window's own bytes are inverted; padding up to the stride is left untouched.
        for (size_t i = 0; i < n; ++i) out[i] = uint8_t(255 - out[i]);
      }
    // The rows have been written by now, but data that needed the inserted end marker still counts
    // as a failed decode.
    if (s.ended) {
      cmnErrorLog::Add(kCategory, 1, 1, "xpsImageJpeg::decode", "%ls: JPEG data ended early", part.getUri());
      return false;
    }
    return true;
  } catch (const cmnException&) {
    return false;
  } catch (const std::exception& e) {
    cmnErrorLog::Add(kCategory, 6, 1, "xpsImageJpeg::decode", "Exception - %s", e.what());
    return false;
  }
}
