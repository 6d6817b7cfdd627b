/*
 * Reads and writes PNG parts, using libpng for the pixel rows and a hand-written chunk walk for
 * the facts around them. queryInfo walks the chunks straight from the stream and stores
 * dimensions, format flags, resolution, the palette's alpha table and the ICC profile. decode
 * checks those stored facts against the file, reads a window of rows, keeps the palette that
 * getPalette later hands out, and then has fillAlphaPlane build a separate plane from tRNS. encode
 * takes size and layout from the same stored fields. Rows move inside static functions that call
 * setjmp on a Session owned by their caller, so a library error unwinds to there and cleanup stays
 * with ordinary destructors.
 */
#include "image/image_png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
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

// PNG integers are big-endian. The first byte is widened to unsigned before the shift, because a
// byte of 0x80 or more shifted left by 24 would not fit a signed int.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Depths the PNG format allows for each colour type.
bool validDepth(int colorType, int depth) {
  switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return true;  // unknown colour types are reported on their own
  }
}

// The tRNS length each colour type allows: a gray key, an RGB key, or one alpha per palette index.
bool validTransparencyLength(int colorType, uint32_t length) {
  switch (colorType) {
    case 0: return length == 2;
    case 2: return length == 6;
    case 3: return length <= 256;
    default: return false;
  }
}

// inflate gets its memory from calloc and gives it back through free, so this function and zfree
// must be replaced together.
void* zalloc(void*, uInt items, uInt size) { return std::calloc(items, size); }
void zfree(void*, void* p) { std::free(p); }

// One pixel of `bits` bits (at most 8) at index x of a row, most significant bits first.
unsigned sampleAt(const uint8_t* row, uint32_t x, unsigned bits) {
  // The bit offset is 64-bit so that x times bits cannot wrap. With 2-bit samples and x = 5 the
  // offset is 10: byte 1, shift 8 - 2 - 2 = 4, mask 3, which picks the second pair from the top of
  // that byte.
  const uint64_t bit = uint64_t(x) * bits;
  return (row[bit / 8] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}

}  // namespace

// Everything libpng touches: its records and the jump target of its error procedure. Library errors
// return by longjmp into the function that called setjmp on `jump`, never as a C++ exception.
struct xpsImagePng::Session {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop endInfo = nullptr;
  bool writing = false;
  cmnStream* stream = nullptr;  // borrowed
  // Armed afresh by each function that runs the library. It is valid only while that function is
  // still active, so a libpng call that can fail must not be made after it has returned.
  std::jmp_buf jump;
  // A fixed buffer, so that recording an error needs no allocation. Longer texts are cut to 255
  // characters.
  char message[256] = {};
  // Tells an error raised by the library from a structure that could not be created. The message
  // cannot serve for that, since the library's text may be empty.
  bool libraryError = false;

  ~Session() {
    // Members that were never created are passed as null, so a session abandoned halfway through
    // setup is released correctly. The writing flag picks the matching destroy call and therefore
    // has to be set before the structures are created.
    if (!png) return;
    if (writing)
      png_destroy_write_struct(&png, info ? &info : nullptr);
    else
      png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
  }

  // Works because the session is registered as the error pointer when the png structure is
  // created, for reading and for writing alike.
  static Session& of(png_structp p) { return *static_cast<Session*>(png_get_error_ptr(p)); }
  [[noreturn]] static void pnglibErr(png_structp p, png_const_charp text) {
    Session& s = of(p);
    std::snprintf(s.message, sizeof s.message, "%s", text ? text : "");
    s.libraryError = true;
    // libpng requires that its error procedure does not return. The jump skips every frame between
    // here and setjmp, so none of them may hold an object whose destructor matters.
    std::longjmp(s.jump, 1);
  }
  static void warning(png_structp, png_const_charp) {}
  // A request for zero bytes still gets a real block, so a null result can only mean that memory
  // ran out.
  static png_voidp pngMalloc(png_structp, png_alloc_size_t n) { return std::malloc(n ? n : 1); }
  static void pngFree(png_structp, png_voidp p) { std::free(p); }
  // A failed or short read is an error of the library: the data it asked for are not there.
  static void readData(png_structp p, png_bytep data, size_t n) {
    auto* s = static_cast<Session*>(png_get_io_ptr(p));
    while (n) {
      // The stream counts in 32 bits while libpng asks in size_t, so large requests are split into
      // pieces of at most 1 GiB. Partial reads are fine: the loop goes on until all n bytes have
      // arrived.
      const uint32_t ask = n > 0x40000000u ? 0x40000000u : uint32_t(n);
      uint32_t got = 0;
      if (!s->stream->read(data, ask, got)) png_error(p, "Read Error: image stream failed");
      if (got == 0) png_error(p, "Read Error: image data ended");
      data += got;
      n -= got;
    }
  }
  static void writeData(png_structp p, png_bytep data, size_t n) {
    auto* s = static_cast<Session*>(png_get_io_ptr(p));
    while (n) {
      const uint32_t ask = n > 0x40000000u ? 0x40000000u : uint32_t(n);
      uint32_t moved = 0;
      // A write that succeeds but moves nothing counts as a failure, otherwise this loop would
      // never end.
      if (!s->stream->write(data, ask, moved) || moved == 0) png_error(p, "Write Error: image stream refused data");
      data += moved;
      n -= moved;
    }
  }
  // libpng is given an empty flush rather than null, because null selects its own stdio flush,
  // which would treat the session pointer as a FILE.
  static void flush(png_structp) {}

  // Read records with the core's limits. Call only under setjmp(jump).
  void createRead() {
    // The session is passed both as error pointer and as memory pointer. The function may return
    // with png, info or endInfo still null, so callers test all three before going on.
    png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, this, pnglibErr, warning, this, pngMalloc, pngFree);
    if (!png) return;
    info = png_create_info_struct(png);
    endInfo = png_create_info_struct(png);
    if (!info || !endInfo) return;
    // Chunks whose checksum does not match are used anyway, without a warning, for critical and
    // ancillary chunks alike.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    // Limits have to be in place before png_read_info parses the header and the chunks. A larger
    // image then ends in pnglibErr instead of a large allocation.
    png_set_user_limits(png, uint32_t(xpsImageMaxSide), uint32_t(xpsImageMaxSide));
    png_set_chunk_malloc_max(png, kMaxProfile + 1024);
    png_set_chunk_cache_max(png, 1000);
    png_set_read_fn(png, this, readData);
  }

  // Reports a library error the way the library's error procedure does: severity 2, which throws.
  void report() const {
    cmnErrorLog::Add(kCategory, 6, 2, "xpsImagePng::pnglibErr", message[0] ? "PngLibErr: %s" : "Unknown PngLibErr",
                     message);
  }
};

xpsImagePng::~xpsImagePng() {
  // Both blocks come from malloc, in queryInfo, decode or fillAlphaPlane, so they are released
  // with free.
  std::free(palette);
  std::free(transparency);
}

// ---- chunk walk and query -------------------------------------------------------------------------
bool xpsImagePng::jumpToChunk(cmnStream* stream, const char type[4], uint32_t& length) {
  // Each search starts over just behind the 8-byte signature, so chunks can be looked up in any
  // order and the previous stream position does not matter. On a match the stream stands at the
  // first data byte and length holds the size of the data.
  if (stream->seek(8, cmnStream::seekBegin) != 8) {
    cmnErrorLog::Add(kCategory, 9, 1, "xpsImagePng::jumpToChunk", "Failed to seek to beginning");
    return false;
  }
  for (;;) {
    uint8_t head[8];
    if (!xpsImageReadExact(stream, head, 8)) return false;
    length = be32(head);
    if (std::memcmp(head + 4, type, 4) == 0) return true;
    // Skips the data and the 4-byte checksum behind it. A chunk of 13 data bytes therefore moves
    // the stream 17 bytes on, to the next chunk's length field.
    if (stream->seek(int64_t(length) + 4, cmnStream::seekCurrent) < 0) return false;
    // Reaching the end chunk also returns true, with that chunk's length, which is 0 in a
    // well-formed file. Callers must therefore test length as well: true with 0 means not found,
    // while false means the stream failed or ended early.
    if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
  }
}

bool xpsImagePng::readIccProfile(cmnStream* stream) {
  // Any earlier profile is dropped first, so after a failure or a file without iCCP the fields
  // read as no profile.
  std::free(profile);
  profile = nullptr;
  profileSize = 0;
  uint32_t length = 0;
  // A missing profile is not an error, and neither is a chunk walk that fails: both return true
  // with the profile left null.
  if (!jumpToChunk(stream, "iCCP", length) || length == 0) return true;
  if (length > kMaxCompressedProfile + 81) return false;  // name (at most 80 bytes), method, data
  std::vector<uint8_t> chunk(length);
  if (!xpsImageReadExact(stream, chunk.data(), length)) return false;
  uint32_t nameEnd = 0;
  while (length >= 2 && nameEnd < length - 2 && chunk[nameEnd] != 0) ++nameEnd;
  // The name must end early enough to leave room for its zero byte and the method byte. The length
  // test comes first because length - 2 would wrap around for a one-byte chunk.
  if (length < 2 || nameEnd >= length - 2) return false;
  // Steps over the zero byte and the compression method byte. For a four-letter name the zero is
  // at 4, the method at 5, and the deflate data start at 6.
  const uint32_t start = nameEnd + 2;

  z_stream z{};
  z.zalloc = zalloc;
  z.zfree = zfree;
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = chunk.data() + start;
  z.avail_in = length - start;
  std::vector<uint8_t> out(8192);
  uint8_t* block = nullptr;
  uint64_t size = 0, capacity = 0;
  bool ok = false;
  // Inflates in steps of up to 8192 bytes and appends each to a growing block. Every break before
  // the end of the stream leaves ok false, so cleanup has one path: inflateEnd runs in all cases
  // and a partial block is freed.
  for (;;) {
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const uint32_t produced = uint32_t(out.size() - z.avail_out);
    if (produced) {
      // The profile states its own size in its first four bytes: no more than that, and never a bomb.
      if (size + produced > kMaxProfile) break;
      // One byte more than the data is reserved for the terminating zero written below. Doubling
      // keeps the number of reallocations small, and the maximum covers the first round, when
      // capacity is 0.
      if (size + produced + 1 > capacity) {
        capacity = std::max<uint64_t>(capacity * 2, size + produced + 1);
        auto* grown = static_cast<uint8_t*>(std::realloc(block, size_t(capacity)));
        // When realloc fails the old block stays valid and is still held in block, so the cleanup
        // after the loop can free it.
        if (!grown) break;
        block = grown;
      }
      std::memcpy(block + size, out.data(), produced);
      size += produced;
      block[size] = 0;
      // The declared size can be read only once four bytes are there. It is checked after each
      // step, so a stream that grows past its own declaration stops within one 8192-byte step.
      if (size >= 4 && (be32(block) > kMaxProfile || size > be32(block))) break;
    }
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (z.avail_in == 0 && produced == 0) break;  // data ended before the stream did
  }
  inflateEnd(&z);
  if (!ok) {
    std::free(block);
    return false;
  }
  // Ownership of the malloc block passes to the object; the free at the top of the next call
  // releases it.
  profile = block;
  profileSize = uint32_t(size);
  return true;
}

bool xpsImagePng::queryInfo(xpsImage& part) {
  static const char* const kSource = "xpsImagePng::queryInfo";
  return xpsImageCatching(kSource, [&]() -> bool {
    xpsImageStreamRef s(part.open(kAccessRead));
    if (!s) {
      cmnErrorLog::Add(kCategory, 9, 1, kSource, "%ls: Unable to retrieve stream from image.", part.getUri());
      return false;
    }
    uint32_t length = 0;
    if (!jumpToChunk(s.get(), "IHDR", length) || length == 0) {
      cmnErrorLog::Add(kCategory, 1, 1, kSource, "%ls: Invalid PNG - missing IHDR chunk", part.getUri());
      return false;
    }
    uint8_t ihdr[13];
    if (!xpsImageReadExact(s.get(), ihdr, 13)) {
      cmnErrorLog::Add(kCategory, 9, 1, kSource, "%ls: Failed to read pixel dims, type and depth from IHDR",
                       part.getUri());
      return false;
    }
    // Sides of 2^31 or more turn negative in this conversion and are caught by the test for w <= 0
    // or h <= 0.
    const int32_t w = int32_t(be32(ihdr)), h = int32_t(be32(ihdr + 4));
    const int depth = ihdr[8], colorType = ihdr[9], interlace = ihdr[12];
    // Refused before they are stored: accessors answer from stored dimensions even after a failed query.
    if (w <= 0 || h <= 0 || w > xpsImageMaxSide || h > xpsImageMaxSide) {
      cmnErrorLog::Add(kCategory, 1, 1, kSource, "%ls: Invalid image size: [%i x %i]", part.getUri(), w, h);
      return false;
    }
    if (!validDepth(colorType, depth)) {
      cmnErrorLog::Add(kCategory, 1, 1, kSource, "%ls: Invalid PNG bit depth %i for color type %i", part.getUri(),
                       depth, colorType);
      return false;
    }
    width = w;
    height = h;
    format = {};
    // From here on a failure only clears good, so the remaining fields still get defined values
    // before the function returns false.
    bool good = true;
    switch (colorType) {
      case 0: format.flags = depth == 1 ? XPSIMG_BILEVEL : XPSIMG_GRAY, format.channels = 1; break;
      case 2: format.flags = XPSIMG_RGB, format.channels = 3; break;
      // A palette image is marked RGB with a single channel. decode relies on this pair to tell it
      // from gray, which also has one channel.
      case 3: format.flags = XPSIMG_RGB, format.channels = 1; break;
      case 4: format.flags = (depth == 1 ? XPSIMG_BILEVEL : XPSIMG_GRAY) | XPSIMG_ALPHA, format.channels = 2; break;
      case 6: format.flags = XPSIMG_RGB | XPSIMG_ALPHA, format.channels = 4; break;
      default:
        cmnErrorLog::Add(kCategory, 1, 1, kSource, "%ls: Unknown PNG color type: %i.", part.getUri(), colorType);
        good = false;
    }
    if (interlace == 1) format.flags |= XPSIMG_INTERLACED;
    format.bitsPerChannel = depth;
    // Bits as stored in the file's rows: an 8-bit RGBA pixel has 32, a 4-bit palette index has 4.
    format.bitsPerPixel = depth * format.channels;

    // Types 4 and 6 carry alpha inside their pixels, so a transparency chunk is looked up only for
    // the other three known types.
    if (colorType == 0 || colorType == 2 || colorType == 3) {
      if (!jumpToChunk(s.get(), "tRNS", length)) length = 0;
      if (length != 0) {
        if (!validTransparencyLength(colorType, length)) {
          cmnErrorLog::Add(kCategory, 1, 1, kSource, "%ls: Invalid tRNS chunk of %u bytes for color type %i",
                           part.getUri(), length, colorType);
          good = false;
        } else if (colorType != 3) {
          // A gray or RGB key makes a pixel either fully transparent or fully opaque, so one bit
          // per pixel is enough for the plane.
          format.flags |= XPSIMG_ALPHA | XPSIMG_ALPHA_PLANE | XPSIMG_ALPHA_BINARY;
        } else {
          format.flags |= XPSIMG_ALPHA | XPSIMG_ALPHA_PLANE;
          // The table is loaded once and kept. On a repeated query the existing table and its
          // length are used for the test below.
          if (!transparency) {
            auto* block = static_cast<uint8_t*>(std::malloc(length));
            if (block && xpsImageReadExact(s.get(), block, length)) {
              transparency = block;
              transparencyLength = length;
            } else {
              std::free(block);
              cmnErrorLog::Add(kCategory, 9, 1, kSource, "%ls: Failed to load PNG palette from stream; err: %d",
                               part.getUri(), s->lastError());
              good = false;
            }
          }
          if (good) {
            // One bit per pixel is enough when each entry is 0 or 255. The table {0, 255, 255}
            // gives a 1-bit plane, while {0, 128} needs 8 bits.
            bool binary = true;
            for (uint32_t i = 0; i < transparencyLength; ++i)
              binary = binary && (transparency[i] == 0 || transparency[i] == 255);
            if (binary) format.flags |= XPSIMG_ALPHA_BINARY;
            alphaBits = binary ? 1 : 8;
          }
        }
      }
    }
    if (good && colorType == 3) {
      if (jumpToChunk(s.get(), "PLTE", length) && length != 0) {
        format.flags |= XPSIMG_INDEXED;
        // Each palette entry takes three bytes, so a 768-byte chunk holds 256 colours.
        format.paletteSize = int32_t(length / 3);
      } else {
        cmnErrorLog::Add(kCategory, 1, 1, kSource, "%ls: Invalid PNG: Paletted with no PLTE chunk", part.getUri());
        good = false;
      }
    }
    // Set before the lookup, so 96 dpi remains when there is no pHYs chunk or its unit is not the
    // metre.
    resolutionX = resolutionY = 96.0f;
    if (good && jumpToChunk(s.get(), "pHYs", length) && length != 0) {
      uint8_t phys[9];
      if (!xpsImageReadExact(s.get(), phys, 9)) {
        cmnErrorLog::Add(kCategory, 9, 1, kSource, "%ls: Failed to read pHYs chunk data; err: %d", part.getUri(),
                         s->lastError());
        good = false;
      } else if (phys[8] == 1) {
        // The file counts pixels per metre and an inch is 0.0254 m, so 3780 becomes about 96.01
        // dpi.
        resolutionX = float(static_cast<long double>(be32(phys)) * static_cast<long double>(0.0254f));
        resolutionY = float(static_cast<long double>(be32(phys + 4)) * static_cast<long double>(0.0254f));
      }
    }
    settleResolution();
    if (good && !readIccProfile(s.get())) {
      cmnErrorLog::Add(kCategory, 6, 1, kSource, "%ls: Failed to inflate profile for image", part.getUri());
      good = false;
    }
    // The part's stream is released before checkResolution is handed the same part.
    s.reset();
    if (!good) return false;
    return checkResolution(part, kSource);
  });
}

bool xpsImagePng::isAlpha(xpsImage& part) {
  return queriedAlpha(part, "xpsImagePng::isAlpha");
}

bool xpsImagePng::query(xpsImage& part) {
  if (!queried(part)) return false;
  // False also comes back when the query itself failed, so a caller cannot read it as proof of a
  // different pixel format.
  return (format.flags & XPSIMG_INDEXED) || ((format.flags & XPSIMG_GRAY) && format.bitsPerChannel < 8);
}

bool xpsImagePng::getPalette(xpsImage& part, qzrColorValue_t* entries, uint32_t& count) {
  static const char* const kSource = "xpsImagePng::getPalette";
  // The palette exists only after a successful read by decode; queryInfo stores just its entry
  // count. Whether it is loaded is passed along with the room the caller offers.
  if (!checkPaletteRoom(part, kSource, palette != nullptr, paletteEntries, 1, entries, count)) return false;
  for (int32_t i = 0; i < paletteEntries; ++i) {
    qzrColorValue_t& v = entries[i];
    std::memset(&v, 0, sizeof v);
    // The stored triples are red, green, blue, but the entry takes blue first, which flReversed
    // records. Order and flag have to change together.
    v.channels.u8[0] = palette[i * 3 + 2];
    v.channels.u8[1] = palette[i * 3 + 1];
    v.channels.u8[2] = palette[i * 3];
    v.alpha = 1.0f;
    v.count = 3;
    v.flags = qzrColorValue_t::fl8 | qzrColorValue_t::flReversed;
  }
  count = uint32_t(paletteEntries);
  return true;
}

// ---- decode -------------------------------------------------------------------------------------
namespace {

// What one decode reads: the window and where its rows go. `temp` holds one whole row.
struct PngWindow {
  // Holds plain values and borrowed pointers only. The buffers belong to decode, so a jump out of
  // the library leaves nothing here to release.
  xpsImageRect_t rect;
  uint8_t* pixels;
  uint32_t stride;
  uint8_t* temp;
  uint8_t** rows;  // one per image row
  int32_t width, height, depth, colorType, interlace;
  uint32_t bitsPerPixel;
};

}  // namespace

// The library's part of a decode. Returns false with the session's message set (library error) or with
// `changed` set when the file's header differs from the query's.
static bool pngReadWindow(xpsImagePng::Session& s, PngWindow& w, bool& changed) {
  // A library error lands here a second time with a nonzero value and returns false. Objects with
  // destructors stay out of this function because the jump would skip them; the session and the
  // vectors live in decode.
  if (setjmp(s.jump)) return false;
  s.createRead();
  if (!s.png || !s.info || !s.endInfo) return false;
  png_read_info(s.png, s.info);
  png_uint_32 fw = 0, fh = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &fw, &fh, &depth, &colorType, &interlace, nullptr, nullptr);
  // The caller's buffers were sized from the stored query. If the file now has another size, depth
  // or type, the library would write rows that do not fit them, so nothing is read.
  if (fw != png_uint_32(w.width) || fh != png_uint_32(w.height) || depth != w.depth || colorType != w.colorType ||
      (interlace != 0) != (w.interlace != 0)) {
    changed = true;
    return false;
  }
  // PNG stores 16-bit samples high byte first. After the swap they are little-endian, which
  // fillAlphaPlane and encode both count on.
  if (depth == 16) png_set_swap(s.png);
  // Returns 7 for an interlaced image and 1 otherwise. This and the swap must be requested before
  // png_read_update_info, which fixes the row layout that the next check measures.
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  if (png_get_rowbytes(s.png, s.info) != xpsImagePackedBytes(uint32_t(w.width), w.bitsPerPixel)) {
    changed = true;
    return false;
  }
  const xpsImageRect_t& r = w.rect;
  const uint32_t rows = uint32_t(w.height);
  // At full width the rows go straight into the caller's buffer without a copy. Rows above or
  // below the window all share temp and are thrown away.
  if (r.left == 0 && r.right == w.width) {
    for (uint32_t y = 0; y < rows; ++y)
      w.rows[y] = int32_t(y) >= r.top && int32_t(y) < r.bottom ? w.pixels + uint64_t(y - uint32_t(r.top)) * w.stride
                                                                 : w.temp;
    // Rows can be read only in order, so those above the window are decoded too. Without
    // interlacing, reading stops at the window's bottom: for rows 10 to 20 of 100, only 20 are
    // read. With interlacing every pass has to run through all rows.
    if (passes > 1)
      for (int p = 0; p < passes; ++p) png_read_rows(s.png, w.rows, nullptr, rows);
    else
      png_read_rows(s.png, w.rows, nullptr, uint32_t(r.bottom));
    return true;
  }
  // Windows are cut out by bit rather than byte, since a pixel may be smaller than a byte. With
  // left = 3 and 4 bits per pixel the window starts at bit 12, in the middle of byte 1.
  const uint64_t leftBit = uint64_t(uint32_t(r.left)) * w.bitsPerPixel;
  const uint64_t bits = uint64_t(uint32_t(r.right - r.left)) * w.bitsPerPixel;
  for (int p = 0; p < passes; ++p) {
    for (int32_t y = 0; y < r.top; ++y) png_read_row(s.png, w.temp, nullptr);
    for (int32_t y = r.top; y < r.bottom; ++y) {
      uint8_t* out = w.pixels + uint64_t(uint32_t(y - r.top)) * w.stride;
      // A later pass fills in only its own pixels: give it the earlier passes' ones to keep.
      if (passes > 1) xpsImageCopyBits(w.temp, leftBit, out, 0, bits);
      png_read_row(s.png, w.temp, nullptr);
      xpsImageCopyBits(out, 0, w.temp, leftBit, bits);
    }
    // The next pass begins only after all rows of the current one have been consumed, so those
    // below the window are read and dropped. A single pass can simply stop.
    if (passes > 1)
      for (int32_t y = r.bottom; y < w.height; ++y) png_read_row(s.png, w.temp, nullptr);
  }
  return true;
}

bool xpsImagePng::decode(xpsImage& part, const xpsImageRect_t& rect, uint8_t* pixels, uint64_t pixelsSize,
                         uint32_t pixelsStride, uint8_t* alpha, uint64_t alphaSize, uint32_t alphaStride) {
  static const char* const kSource = "xpsImagePng::decode";
  return xpsImageCatching(kSource, [&]() -> bool {
    xpsImageFormat_t f{};
    xpsImageDims_t d{};
    if (!part.imageCore()->getPixelFormat(part, f) || !part.imageCore()->getDimensions(part, d)) return false;
    if (!pixels) return false;
    const uint32_t bpp = uint32_t(f.bitsPerPixel);
    // A stride of 0 is the packed row, rounded up to whole bytes so that sub-byte rows never overlap.
    const uint32_t stride = pixelsStride ? pixelsStride : uint32_t(xpsImagePackedBytes(uint32_t(d.width), bpp));
    if (!checkWindow(part, kSource, rect, pixelsSize, stride)) return false;
    xpsImageStreamRef stream(part.open(kAccessRead));
    if (!stream) {
      cmnErrorLog::Add(kCategory, 9, 1, kSource, "%ls: Unable to retrieve stream from image.", part.getUri());
      return false;
    }
    // libpng checks the signature itself, so it has to start at byte 0.
    if (stream->seek(0, cmnStream::seekBegin) != 0) {
      cmnErrorLog::Add(kCategory, 9, 1, kSource, "%ls: Unable to retrieve stream from image.", part.getUri());
      return false;
    }
    // Row pointers and the spare row are allocated here, outside the function that calls setjmp,
    // so they are freed normally after a library error.
    std::vector<uint8_t*> rows(size_t(d.height));
    std::vector<uint8_t> temp(size_t(xpsImagePackedBytes(uint32_t(d.width), bpp)) + 1);
    // Works back from the stored format to the PNG colour type, reversing queryInfo's mapping, so
    // that the header comparison has something to compare with.
    int colorType = 0;
    switch (f.channels) {
      case 1: colorType = (f.flags & XPSIMG_INDEXED) || (f.flags & XPSIMG_RGB) ? 3 : 0; break;
      case 2: colorType = 4; break;
      case 3: colorType = 2; break;
      case 4: colorType = 6; break;
      default:
        cmnErrorLog::Add(kCategory, 4, 1, kSource, "%ls: No decodable pixel format", part.getUri());
        return false;
    }
    PngWindow w{rect, pixels, stride, temp.data(), rows.data(), d.width, d.height, f.bitsPerChannel, colorType,
                (f.flags & XPSIMG_INTERLACED) ? 1 : 0, bpp};
    // Declared after the stream and the buffers and therefore destroyed before them, so the
    // library is shut down while everything it points to still exists.
    Session s;
    s.stream = stream.get();
    bool changed = false;
    if (!pngReadWindow(s, w, changed)) {
      if (changed) {
        cmnErrorLog::Add(kCategory, 1, 1, kSource, "%ls: Image changed since it was queried", part.getUri());
        return false;
      }
      // Separates a structure that could not be created, which is logged with its own text, from
      // an error the library raised itself.
      if (!s.png || (!s.libraryError && (!s.info || !s.endInfo))) {
        cmnErrorLog::Add(kCategory, 6, 1, kSource,
                         !s.png ? "%ls: Unable to create PNG structure" : "%ls: Unable to create PNG info structure",
                         part.getUri());
        return false;
      }
      // The exception starts here, after the jump has ended, so it never passes through libpng's C
      // frames. Unwinding still runs the session's destructor.
      s.report();  // throws
      return false;
    }
    // Only the first successful decode stores the palette, and later ones keep it. The entries
    // belong to the library and vanish with the session, hence the copy.
    if (!palette && colorType == 3) {
      png_colorp entries = nullptr;
      int n = 0;
      if (!png_get_PLTE(s.png, s.info, &entries, &n) || n <= 0) {
        cmnErrorLog::Add(kCategory, 1, 1, kSource, "%ls: Paletted image missing required PLTE entry", part.getUri());
        return false;
      }
      auto* block = static_cast<uint8_t*>(std::malloc(size_t(n) * 3));
      if (!block) {
        cmnErrorLog::Add(kCategory, 5, 2, kSource, "%ls: Out of memory for palette", part.getUri());
        return false;
      }
      for (int i = 0; i < n; ++i) {
        block[i * 3] = entries[i].red;
        block[i * 3 + 1] = entries[i].green;
        block[i * 3 + 2] = entries[i].blue;
      }
      palette = block;
      paletteEntries = n;
    }
    // Comes after the rows because fillAlphaPlane moves the stream libpng was reading and compares
    // the finished pixels. Without a tRNS chunk the alpha buffer is left as the caller passed it.
    if (alpha && alphaSize && png_get_valid(s.png, s.info, PNG_INFO_tRNS)) {
      if (!fillAlphaPlane(part, stream.get(), rect, pixels, pixelsSize, stride, alpha, alphaSize, alphaStride)) {
        cmnErrorLog::Add(kCategory, 6, 1, kSource, "%ls: Error filling alpha plane", part.getUri());
        return false;
      }
    }
    return true;
  });
}

bool xpsImagePng::fillAlphaPlane(xpsImage& part, cmnStream* stream, const xpsImageRect_t& rect, const uint8_t* pixels,
                                 uint64_t pixelsSize, uint32_t pixelsStride, uint8_t* alpha, uint64_t alphaSize,
                                 uint32_t alphaStride) {
  static const char* const kSource = "xpsImagePng::fillAlphaPlane";
  uint32_t length = 0;
  if (!jumpToChunk(stream, "IHDR", length) || length == 0) {
    cmnErrorLog::Add(kCategory, 1, 1, kSource, "Failed to locate IHDR");
    return false;
  }
  uint8_t colorType = 0;
  // Nine bytes into the header data, behind width (4), height (4) and depth (1), is the colour
  // type.
  if (stream->seek(9, cmnStream::seekCurrent) < 0 || !xpsImageReadExact(stream, &colorType, 1)) {
    cmnErrorLog::Add(kCategory, 9, 1, kSource, "Failed to load color type");
    return false;
  }
  if (colorType == 4 || colorType == 6) {
    cmnErrorLog::Add(kCategory, 1, 1, kSource, "Invalid color type: %i", int(colorType));
    return false;
  }
  if (!pixels || !pixelsSize || !alpha || !alphaSize) {
    cmnErrorLog::Add(kCategory, 1, 1, kSource, "Invalid pointers coming into the call.");
    return false;
  }
  if (!checkWindow(part, kSource, rect, pixelsSize, pixelsStride)) return false;
  const uint32_t ww = uint32_t(rect.right - rect.left), wh = uint32_t(rect.bottom - rect.top);
  const bool binary = (format.flags & XPSIMG_ALPHA_BINARY) != 0;
  // A window 10 pixels wide takes 2 bytes per row as a bit plane and 10 bytes as an 8-bit plane.
  const uint64_t alphaRow = xpsImagePackedBytes(ww, binary ? 1 : 8);
  if (alphaStride == 0) alphaStride = uint32_t(alphaRow);
  // The last row needs only its own bytes, not a full stride: 3 rows of 2 bytes at stride 4 need 2
  // * 4 + 2 = 10. The product is computed in 64 bits so that it cannot wrap.
  if (alphaStride < alphaRow || (uint64_t(wh) - 1) * alphaStride + alphaRow > alphaSize) {
    cmnErrorLog::Add(kCategory, 4, 1, kSource, "%ls: Alpha plane of %llu bytes, stride %u, too small for the window",
                     part.getUri(), static_cast<unsigned long long>(alphaSize), alphaStride);
    return false;
  }
  if (!jumpToChunk(stream, "tRNS", length)) length = 0;
  // Every pixel opaque first; only the window's row bytes are written, never the padding between rows.
  for (uint32_t y = 0; y < wh; ++y) std::memset(alpha + uint64_t(y) * alphaStride, 0xFF, size_t(alphaRow));
  if (length == 0) return true;
  // Also bounds the read below, since no accepted length exceeds the 256 bytes of trns.
  if (!validTransparencyLength(colorType, length)) {
    cmnErrorLog::Add(kCategory, 9, 1, kSource, "Failed to read tRNS chunk");
    return false;
  }
  uint8_t trns[256];
  if (!xpsImageReadExact(stream, trns, length)) {
    cmnErrorLog::Add(kCategory, 9, 1, kSource, "Failed to read tRNS chunk");
    return false;
  }
  const unsigned depth = unsigned(format.bitsPerChannel);
  // Bit planes run from the highest bit down: x = 10 clears 0x20 in byte 1. A cleared bit means
  // transparent, a set one opaque.
  auto clearBit = [&](uint8_t* row, uint32_t x) { row[x / 8] = uint8_t(row[x / 8] & ~(0x80u >> (x & 7))); };
  if (colorType == 3) {
    // Usually filled by queryInfo already; that table then decides, and the bytes just read are
    // not used.
    if (!transparency) {
      transparency = static_cast<uint8_t*>(std::malloc(length));
      if (!transparency) return false;
      std::memcpy(transparency, trns, length);
      transparencyLength = length;
    }
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return true;
    bool allBinary = true;
    for (uint32_t i = 0; i < transparencyLength; ++i)
      allBinary = allBinary && (transparency[i] == 0 || transparency[i] == 255);
    for (uint32_t y = 0; y < wh; ++y) {
      const uint8_t* in = pixels + uint64_t(y) * pixelsStride;
      uint8_t* out = alpha + uint64_t(y) * alphaStride;
      for (uint32_t x = 0; x < ww; ++x) {
        const unsigned index = sampleAt(in, x, depth);
        // The table may be shorter than the palette. Indexes past its end keep the opaque value
        // written above.
        if (index >= transparencyLength) continue;
        if (!binary)
          out[x] = transparency[index];
        else if (allBinary && transparency[index] == 0)
          clearBit(out, x);
      }
    }
    return true;
  }
  if (format.channels == 1) {
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) {
      cmnErrorLog::Add(kCategory, 1, 1, kSource, "Gray PNG with %i component depth.", int(depth));
      return false;
    }
    // The key is always two bytes, high byte first, and is compared with the raw sample at its own
    // depth, without scaling. For a 4-bit image a key of 15 matches the sample 15.
    const unsigned key = be16(trns);
    for (uint32_t y = 0; y < wh; ++y) {
      const uint8_t* in = pixels + uint64_t(y) * pixelsStride;
      uint8_t* out = alpha + uint64_t(y) * alphaStride;
      for (uint32_t x = 0; x < ww; ++x) {
        // The key is big-endian in the file, but the pixels were swapped by decode: the bytes
        // 0x34, 0x12 in the row give 0x1234.
        const unsigned v = depth == 16 ? unsigned(in[x * 2] | in[x * 2 + 1] << 8) : sampleAt(in, x, depth);
        if (v == key) clearBit(out, x);
      }
    }
    return true;
  }
  if (format.channels == 3) {
    if (depth != 8 && depth != 16) {
      cmnErrorLog::Add(kCategory, 1, 1, kSource, "Color PNG with %i component depth.", int(depth));
      return false;
    }
    const unsigned key[3] = {be16(trns), be16(trns + 2), be16(trns + 4)};
    for (uint32_t y = 0; y < wh; ++y) {
      const uint8_t* in = pixels + uint64_t(y) * pixelsStride;
      uint8_t* out = alpha + uint64_t(y) * alphaStride;
      for (uint32_t x = 0; x < ww; ++x) {
        // A pixel becomes transparent only if all three channels equal their keys. One differing
        // channel leaves it opaque.
        bool match = true;
        for (unsigned c = 0; c < 3; ++c) {
          const unsigned v = depth == 16 ? unsigned(in[(x * 3 + c) * 2] | in[(x * 3 + c) * 2 + 1] << 8) : in[x * 3 + c];
          match = match && v == key[c];
        }
        if (match) clearBit(out, x);
      }
    }
    return true;
  }
  cmnErrorLog::Add(kCategory, 1, 1, kSource, "Png with %i channels.", format.channels);
  return false;
}

// ---- alpha check --------------------------------------------------------------------------------
namespace {
// Input and outcome of one scan. The two flags tell decodeForAlphaCheck why the scan returned
// false without a library error.
struct PngScan {
  uint8_t* rowBuffer;
  uint32_t rowBufferSize;
  void* scanRecord;
  xpsImageCore::RowCallback callback;
  bool interlaced = false;
  bool tooSmall = false;
};
}  // namespace

static bool pngScanRows(xpsImagePng::Session& s, PngScan& scan) {
  if (setjmp(s.jump)) return false;
  s.createRead();
  if (!s.png || !s.info || !s.endInfo) return false;
  png_read_info(s.png, s.info);
  // The callback needs finished rows in order, while an interlaced file completes them only over
  // several passes. Such images are turned down before any row is read.
  if (png_set_interlace_handling(s.png) > 1) {
    scan.interlaced = true;
    return false;
  }
  // 16-bit rows stay 16-bit, in the decode's little-endian order: the scan reads whole samples.
  if (png_get_bit_depth(s.png, s.info) == 16) png_set_swap(s.png);
  png_read_update_info(s.png, s.info);
  // Measured again from the file itself, because the caller's check relied on the stored query and
  // the file may differ from it.
  if (png_get_rowbytes(s.png, s.info) > scan.rowBufferSize) {
    scan.tooSmall = true;
    return false;
  }
  const png_uint_32 rows = png_get_image_height(s.png, s.info);
  for (png_uint_32 y = 0; y < rows; ++y) {
    png_read_row(s.png, scan.rowBuffer, nullptr);
    // The callback ends the scan by returning false, for instance once it has seen enough. That
    // still counts as success.
    if (!scan.callback(scan.rowBuffer, y, scan.scanRecord)) break;
  }
  return true;
}

bool xpsImagePng::decodeForAlphaCheck(xpsImage& part, uint8_t* rowBuffer, uint32_t rowBufferSize, void* scanRecord,
                                      RowCallback rowCallback) {
  static const char* const kSource = "xpsImagePng::decodeForAlphaCheck";
  return xpsImageCatching(kSource, [&]() -> bool {
    xpsImageFormat_t f{};
    xpsImageDims_t d{};
    if (!part.imageCore()->getPixelFormat(part, f) || !part.imageCore()->getDimensions(part, d)) return false;
    if (!rowBuffer || !rowCallback) return false;
    xpsImageStreamRef stream(part.open(kAccessRead));
    if (!stream || stream->seek(0, cmnStream::seekBegin) != 0) {
      cmnErrorLog::Add(kCategory, 9, 1, kSource, "%ls: Unable to retrieve stream from image.", part.getUri());
      return false;
    }
    PngScan scan{rowBuffer, rowBufferSize, scanRecord, rowCallback};
    // Checked before the library is started, from the stored format; pngScanRows repeats the check
    // with the file's real row size.
    if (rowBufferSize < xpsImagePackedBytes(uint32_t(d.width), uint32_t(f.bitsPerPixel))) scan.tooSmall = true;
    Session s;
    s.stream = stream.get();
    if (scan.tooSmall || !pngScanRows(s, scan)) {
      if (scan.tooSmall) {
        cmnErrorLog::Add(kCategory, 6, 1, kSource, "%ls: Scan size is smaller than row size", part.getUri());
        return false;
      }
      // The refusal of an interlaced image is returned without a log entry, unlike the other
      // failures here.
      if (scan.interlaced) return false;
      if (!s.libraryError) {
        cmnErrorLog::Add(kCategory, 6, 1, kSource,
                         !s.png ? "%ls: Unable to create PNG structure" : "%ls: Unable to create PNG info structure",
                         part.getUri());
        return false;
      }
      s.report();
      return false;
    }
    return true;
  });
}

// ---- encode -------------------------------------------------------------------------------------
namespace {
// Filled by encode and read by pngWriteRows. The pointers are borrowed, and scratch points into a
// vector that encode owns, so a library error leaks nothing.
struct PngEncode {
  const uint8_t* pixels;
  uint32_t pixelsStride;
  const uint8_t* alpha;
  uint32_t alphaStride;
  uint32_t width, height;
  int depth, colorType;
  bool rebuild;        // rows rebuilt with the alpha plane's values
  uint32_t colorBytes; // colour bytes per pixel of the caller's rows when rebuilt
  bool binaryAlpha;
  bool bgr;
  bool grayKey;  // tRNS gray key 0
  bool phys;
  uint32_t physX, physY;
  uint8_t* scratch;  // one rebuilt row
};
}  // namespace

static bool pngWriteRows(xpsImagePng::Session& s, PngEncode& e) {
  // Same rule as for reading: an error returns here, and whatever needs a destructor is kept in
  // encode.
  if (setjmp(s.jump)) return false;
  s.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &s, xpsImagePng::Session::pnglibErr,
                                    xpsImagePng::Session::warning, &s, xpsImagePng::Session::pngMalloc,
                                    xpsImagePng::Session::pngFree);
  if (!s.png) return false;
  s.info = png_create_info_struct(s.png);
  if (!s.info) return false;
  png_set_write_fn(s.png, &s, xpsImagePng::Session::writeData, xpsImagePng::Session::flush);
  // Rows are stored unfiltered and at a low compression level, which favours speed over file size.
  png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(s.png, 3);
  png_set_IHDR(s.png, s.info, e.width, e.height, e.depth, e.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  if (e.grayKey) {
    // Zero-initialised, so the key is gray 0 and black pixels of the 1-bit image become
    // transparent.
    png_color_16 key{};
    png_set_tRNS(s.png, s.info, nullptr, 0, &key);
  }
  if (e.phys) png_set_pHYs(s.png, s.info, e.physX, e.physY, PNG_RESOLUTION_METER);
  png_write_info(s.png, s.info);
  // The file itself always stores red first, so the library swaps the channels while writing. In
  // rebuilt rows the alpha byte stays last and is not affected.
  if (e.bgr) png_set_bgr(s.png);
  if (e.depth == 16) png_set_swap(s.png);  // rows come in the decode's little-endian order
  for (uint32_t y = 0; y < e.height; ++y) {
    const uint8_t* in = e.pixels + uint64_t(y) * e.pixelsStride;
    if (!e.rebuild) {
      png_write_row(s.png, in);
      continue;
    }
    // Interleaves the two inputs: the colour bytes of each pixel, then its alpha. A bit plane is
    // widened to 0 or 255; for x = 9 the bit is taken from byte 1 with a shift of 6.
    const uint8_t* a = e.alpha + uint64_t(y) * e.alphaStride;
    uint8_t* out = e.scratch;
    for (uint32_t x = 0; x < e.width; ++x) {
      for (uint32_t c = 0; c < e.colorBytes; ++c) *out++ = in[x * e.colorBytes + c];
      *out++ = e.binaryAlpha ? ((a[x / 8] >> (7 - (x & 7))) & 1 ? 255 : 0) : a[x];
    }
    png_write_row(s.png, e.scratch);
  }
  png_write_end(s.png, s.info);
  return true;
}

bool xpsImagePng::encode(xpsImage& part, const uint8_t* pixels, uint32_t pixelsStride, const uint8_t* alpha,
                         uint32_t alphaStride) {
  static const char* const kSource = "xpsImagePng::encode";
  return xpsImageCatching(kSource, [&]() -> bool {
    if (!pixels || width <= 0 || height <= 0 || width > xpsImageMaxSide || height > xpsImageMaxSide) {
      cmnErrorLog::Add(kCategory, 1, 1, kSource, "Invalid pointers coming into the call.");
      return false;
    }
    PngEncode e{};
    e.pixels = pixels;
    e.alpha = alpha;
    e.alphaStride = alphaStride;
    e.width = uint32_t(width);
    e.height = uint32_t(height);
    e.depth = format.bitsPerChannel;
    e.binaryAlpha = (format.flags & XPSIMG_ALPHA_BINARY) != 0;
    const bool plane = (format.flags & XPSIMG_ALPHA_PLANE) != 0;
    const bool alphaFlag = (format.flags & XPSIMG_ALPHA) != 0;
    bool supported = true;
    // A 1-bit image flagged with alpha but given no plane is written as gray with a transparent
    // key. This test must come first, since the branches below would choose a type with an alpha
    // channel.
    if (format.channels == 1 && format.bitsPerPixel == 1 && alphaFlag && !alpha) {
      e.colorType = PNG_COLOR_TYPE_GRAY;
      e.grayKey = true;
    } else if (format.flags & (XPSIMG_RGB | XPSIMG_BGR)) {
      // With alpha flagged but no plane, the caller's rows already contain the alpha and are
      // written as they are. With a plane, they hold colour only and are rebuilt.
      e.colorType = alphaFlag || plane ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
      e.rebuild = plane;
      e.colorBytes = 3;
      e.bgr = (format.flags & XPSIMG_BGR) != 0;
    } else if (format.flags & XPSIMG_GRAY) {
      e.colorType = alphaFlag || plane ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
      e.rebuild = plane;
      e.colorBytes = 1;
    } else {
      supported = false;
    }
    // Rebuilt rows take 8-bit colour from the caller's rows and the alpha plane beside them.
    if (e.rebuild && (!alpha || e.depth != 8 || format.bitsPerPixel != int32_t(8 * e.colorBytes))) supported = false;
    if (!supported) {
      cmnErrorLog::Add(kCategory, 4, 1, kSource, "Unsupported encoding format. Flags: %i", format.flags);
      return false;
    }
    const uint64_t callerRow = xpsImagePackedBytes(e.width, uint32_t(format.bitsPerPixel));
    e.pixelsStride = pixelsStride ? pixelsStride : uint32_t(callerRow);
    // The pixel stride may be 0 for packed rows, but the alpha stride has no such default. A
    // rebuild 10 pixels wide needs at least 2 bytes per alpha row for a bit plane and 10 for
    // bytes.
    if (e.pixelsStride < callerRow || (e.rebuild && e.binaryAlpha ? alphaStride < (e.width + 7) / 8
                                                                  : e.rebuild && alphaStride < e.width)) {
      cmnErrorLog::Add(kCategory, 1, 1, kSource, "Invalid pointers coming into the call.");
      return false;
    }
    // Pixels per metre, rounded to nearest, each axis from its own resolution.
    auto perMetre = [](float dpi, uint32_t& out) {
      // Also refuses infinities and NaN. The upper limit keeps the result within 32 bits: 1e8 dpi
      // would be about 3.94e9 pixels per metre.
      if (!(std::isfinite(dpi) && dpi > 0 && dpi < 1e8f)) return false;
      // 96 dpi gives 3779.53, which rounds to 3780.
      out = uint32_t(std::floor(double(dpi) * 39.3700787 + 0.5));
      return true;
    };
    // The chunk is written only when both axes have a usable resolution.
    e.phys = perMetre(resolutionX, e.physX) && perMetre(resolutionY, e.physY);
    std::vector<uint8_t> scratch(e.rebuild ? size_t(e.width) * (e.colorBytes + 1) : 0);
    e.scratch = scratch.data();
    // Opened after every check has passed, so a refused format never opens the part for writing.
    xpsImageStreamRef stream(part.open(kAccessWrite));
    if (!stream) {
      cmnErrorLog::Add(kCategory, 9, 1, kSource, "Failed to get writabe stream to image data.");
      return false;
    }
    Session s;
    // Set before the structures exist, because the destructor chooses between the write and read
    // cleanup by this flag.
    s.writing = true;
    s.stream = stream.get();
    if (!pngWriteRows(s, e)) {
      if (!s.png) {
        cmnErrorLog::Add(kCategory, 9, 1, kSource, "Failed to create png write structure.");
        return false;
      }
      if (!s.info && !s.libraryError) {
        cmnErrorLog::Add(kCategory, 6, 1, kSource, "Failed to create png info structure.");
        return false;
      }
      // A library error while writing is logged with severity 1 and returned as false, whereas
      // decode passes it to report.
      cmnErrorLog::Add(kCategory, 6, 1, kSource, "PngLibErr: %s", s.message);
      return false;
    }
    // The stored file now holds red first, so the format is updated to match it. This happens only
    // after success; a failed encode leaves the flags as they were.
    if (e.bgr) format.flags = (format.flags & ~uint32_t(XPSIMG_BGR)) | XPSIMG_RGB;
    return true;
  });
}
