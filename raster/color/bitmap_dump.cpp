// Debug dump: a bitmap as uncompressed BMP files, one per plane, so a job can be rasterised and looked at
// without a device.
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/stream/file_stream.h"
#include "platform/pal.h"
#include "raster/bitmap.h"
#include "raster/color/bitmap_dump.h"

namespace {
using Plane = qzrBitmap::Plane_t;
using PF = qzrPlaneFormat_t;

constexpr const char* kSource = "qzrBitmap::Plane_t::write";
// The 14-byte file header followed by the 40-byte info header; the two are written separately but
// built in one array.
constexpr uint32_t kHeaderBytes = 54;
// 2835 pixels per metre is about 72 per inch (2835 x 0.0254 = 72.009).
constexpr uint32_t kPixelsPerMetre = 2835;
constexpr size_t kMaxName = 260;

// How one source row becomes one BMP row. None means the stored bytes already have the order and
// depth the file needs.
enum class Row { None, ThreeToFour, HighByte16, Rgb24, Cmyk32, ScRgb48, High48 };

struct Layout {
  uint32_t bits;                 // written bits per pixel
  std::vector<uint8_t> palette;  // blue, green, red, 0 per entry
  Row row;
};

// Appends an even ramp from black to white; `top` is the index that must reach 255. With 4 entries
// and top 3 the grays are 0, 85, 170 and 255.
void grayPalette(std::vector<uint8_t>& p, uint32_t entries, uint32_t top) {
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t v = uint8_t(i * 255 / top);
    p.insert(p.end(), {v, v, v, 0});
  }
}

// Picks the written depth, the palette and the row conversion from the stored depth alone, except
// at 24 and 48 bits, where the plane flags decide too. An unlisted depth keeps its bits, gets no
// palette and is copied unchanged.
Layout layoutFor(const PF& f) {
  Layout l{f.depth(), {}, Row::None};
  switch (l.bits) {
    case 1: case 2: case 4: grayPalette(l.palette, 1u << l.bits, (1u << l.bits) - 1); break;
    // BMP has no 3-bit pixels, so samples are widened to 4 bits. Values 0 to 7 get the gray ramp;
    // 8 to 15, which the conversion cannot produce, are filled with red.
    case 3:
      l.bits = 4;
      l.row = Row::ThreeToFour;
      grayPalette(l.palette, 8, 7);
      for (int i = 8; i < 16; ++i) l.palette.insert(l.palette.end(), {0, 0, 255, 0});
      break;
    case 8: grayPalette(l.palette, 256, 255); break;
    case 16:
      l.bits = 8;
      l.row = Row::HighByte16;
      grayPalette(l.palette, 256, 255);
      break;
    // BMP stores blue, green, red; a reversed plane is already in that order and needs no swap.
    case 24: if (!(f.flags & PF::flReversed)) l.row = Row::Rgb24; break;
    case 32: l.row = Row::Cmyk32; break;
    case 48:
      l.bits = 24;
      l.row = (f.flags & PF::flScRgb) ? Row::ScRgb48 : Row::High48;
      break;
    default: break;
  }
  return l;
}

// Copies the bytes instead of casting the pointer, so the sample may start at any address.
uint16_t read16(const uint8_t* p) noexcept {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

int clamp0(int v) noexcept { return v < 0 ? 0 : v; }

// One 3-bit sample, most significant bit first.
uint32_t sample3(const uint8_t* row, uint32_t x) noexcept {
  // A sample starting at bit 6 or 7 of a byte runs into the next one, and only then is that byte
  // read, so the last sample never reads past the row. For x = 2 the sample starts at bit 6: two
  // bits come from byte 0, one from byte 1, and the pair is shifted right by 7.
  const uint32_t bit = x * 3, byte = bit >> 3, shift = bit & 7;
  const uint32_t pair = (uint32_t(row[byte]) << 8) | (shift > 5 ? row[byte + 1] : 0);
  return (pair >> (13 - shift)) & 7;
}

void convertRow(Row kind, bool bgr, const uint8_t* src, uint8_t* out, uint32_t width) noexcept {
  switch (kind) {
    case Row::None: break;
    case Row::ThreeToFour:
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t v = sample3(src, x);
        // Even pixels overwrite the whole byte, which clears what the previous row left there; odd
        // pixels then fill the low half. The left-to-right order is therefore needed. Samples 5
        // and 3 give 0x50, then 0x53.
        out[x >> 1] = uint8_t((x & 1) ? (out[x >> 1] | v) : (v << 4));
      }
      break;
    case Row::HighByte16:
      for (uint32_t x = 0; x < width; ++x) out[x] = uint8_t(read16(src + 2 * x) >> 8);
      break;
    case Row::Rgb24:
      for (uint32_t x = 0; x < width; ++x) {
        out[3 * x] = src[3 * x + 2];
        out[3 * x + 1] = src[3 * x + 1];
        out[3 * x + 2] = src[3 * x];
      }
      break;
    case Row::Cmyk32:
      for (uint32_t x = 0; x < width; ++x) {
        const int c = src[4 * x], m = src[4 * x + 1], y = src[4 * x + 2], k = src[4 * x + 3];
        // Each ink takes light from its opposite channel and black takes it from all three,
        // written in blue, green, red order. The sum can pass 255: y = 100 with k = 200 gives -45,
        // held at 0 instead of wrapping.
        out[4 * x] = uint8_t(clamp0(255 - y - k));
        out[4 * x + 1] = uint8_t(clamp0(255 - m - k));
        out[4 * x + 2] = uint8_t(clamp0(255 - c - k));
        out[4 * x + 3] = 0;
      }
      break;
    case Row::ScRgb48:
    case Row::High48:
      for (uint32_t x = 0; x < width; ++x)
        for (uint32_t j = 0; j < 3; ++j) {
          // Output byte j runs blue, green, red. A reversed source has the same order; otherwise
          // the index is mirrored, so blue comes from the third sample.
          const uint16_t v = read16(src + 6 * x + 2 * (bgr ? j : 2 - j));
          out[3 * x + j] = kind == Row::ScRgb48 ? qzrScRgbTo8(v) : uint8_t(v >> 8);
        }
      break;
  }
}

// A short write counts as a failure, even if the stream itself reported success.
bool writeAll(cmnFileStream& file, const void* bytes, uint32_t count, const char* what) {
  uint32_t moved = 0;
  if (file.write(bytes, count, moved) && moved == count) return true;
  cmnErrorLog::Add(3, 9, 1, kSource, what, int32_t(GetLastError()));
  return false;
}

// Header fields sit at offsets such as 2, 10 and 14, not on 4-byte boundaries, hence the byte
// copies.
void put16(uint8_t* p, uint16_t v) noexcept { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) noexcept { std::memcpy(p, &v, 4); }

// A null base counts as empty. The joined name is cut to 259 characters, one less than kMaxName.
std::u16string withSuffix(const char16_t* base, const std::u16string& suffix) {
  std::u16string name = base ? base : u"";
  name += suffix;
  if (name.size() > kMaxName - 1) name.resize(kMaxName - 1);
  return name;
}

// The loop body runs before the test so that 0 gives "0" and not an empty string.
std::u16string decimal(uint32_t v) {
  std::u16string s;
  do {
    s.insert(s.begin(), char16_t(u'0' + v % 10));
    v /= 10;
  } while (v);
  return s;
}

// A stream opened here rather than by the throwing constructor, so that the open's error is reported.
struct DumpFile : cmnFileStream {
  DumpFile() noexcept = default;
};

// True when one value stands for every pixel, so there are no stored rows to read.
bool uniform(const Plane& p) noexcept { return (p.flags & (Plane::flAllClear | Plane::flAllSet | Plane::flInline)) != 0; }
}  // namespace

uint8_t qzrScRgbTo8(uint16_t v) noexcept {
  if (v <= 0x1000) return 0;
  if (v > 0x3000) return 255;
  // Maps the stored range to linear light: 0x1000 becomes 0.0 and 0x3000 becomes 1.0. A stored
  // 8192 is 0.5, which the power curve turns into 180.
  const double x = double(v) / 8192.0 - 0.5;
  // 4243 is the last stored value below linear 0.018 (0.018 x 8192 + 4096 = 4243.456), where the
  // curve's straight part ends; 1147.5 is its slope 4.5 times 255.
  if (v <= 4243) return uint8_t(int32_t(x * 1147.5 + 0.5));
  return uint8_t(int32_t((1.099 * std::pow(x, 0.45) - 0.099) * 255.0 + 0.5));
}

// Works out the file layout and the source of the rows first and touches the disk only after that,
// so an image that is too large leaves an existing file alone. `size` matters only for uniform
// planes.
bool Plane::write(const qzrPlaneFormat_t& format, const char16_t* name, const qzrSize_t& size) const {
  if (flags & flNoStorage) return true;
  // Declared outside the try block so that the cleanup at the end also runs after an exception.
  cmnFileStream* file = nullptr;
  bool ok = false;
  try {
    const Layout l = layoutFor(format);
    const bool isUniform = uniform(*this);
    const uint32_t depth = format.depth();
    const int32_t w = isUniform ? size.width : width, h = isUniform ? size.height : height;
    const uint32_t cols = uint32_t(w > 0 ? w : 0), rows = uint32_t(h > 0 ? h : 0);
    // Rows are padded to 4 bytes: 10 pixels at 24 bits need 30 bytes and take 32. The sums are
    // 64-bit so that they can be checked before being narrowed.
    const uint64_t rowBytes64 = ((uint64_t(cols) * l.bits + 31) >> 3) & ~uint64_t(3);
    const uint64_t srcBytes64 = ((uint64_t(cols) * depth + 31) >> 3) & ~uint64_t(3);
    const uint32_t entries = uint32_t(l.palette.size() / 4);
    const uint64_t image64 = rowBytes64 * rows;
    // The BMP size field has 32 bits and counts headers, palette and pixels together.
    if (image64 + kHeaderBytes + 4 * entries > 0xFFFFFFFFu) {
      cmnErrorLog::Add(3, 6, 1, kSource, "Exception - %s", "bitmap too large for a BMP file");
      return false;
    }
    const uint32_t rowBytes = uint32_t(rowBytes64), srcBytes = uint32_t(srcBytes64);

    // The source rows: a uniform plane's one row built from its value, a span list drawn into bits,
    // or the storage itself.
    std::vector<uint8_t> uniformRow, spans;
    const uint8_t* first = data;
    size_t step = size_t(stride > 0 ? stride : 0);
    if (isUniform) {
      const uint8_t* v = valuePtr(format);
      // The extra bytes keep the buffer non-empty even at zero width, so `first` does not end up
      // null. A step of 0 then replays this one row for each line.
      uniformRow.assign(srcBytes + 8, 0);
      if (depth < 8) {
        std::memset(uniformRow.data(), v[0], srcBytes);
      } else {
        // No more than inlineBytes can be taken from the value; the remaining bytes of a deeper
        // pixel stay zero.
        const uint32_t px = depth / 8 > inlineBytes ? inlineBytes : depth / 8;
        for (uint32_t x = 0; x < cols; ++x) std::memcpy(uniformRow.data() + size_t(x) * (depth / 8), v, px);
      }
      first = uniformRow.data();
      step = 0;
    } else if (flags & flRowIndexed) {
      Plane bits{};
      spans.assign(size_t(srcBytes) * rows + 8, 0);
      bits.data = spans.data();
      bits.stride = int32_t(srcBytes);
      bits.width = int32_t(cols);
      bits.height = int32_t(rows);
      const qzrRect_t all{0, 0, int32_t(cols), int32_t(rows)};
      if (data) bits.blit(format, *this, all, all, 0xCC);
      first = spans.data();
      step = srcBytes;
    }
    if (!first) {  // laid out but never given storage: written blank
      uniformRow.assign(srcBytes + 8, 0);
      first = uniformRow.data();
      step = 0;
    }

    uint8_t header[kHeaderBytes] = {'B', 'M'};
    put32(header + 2, kHeaderBytes + 4 * entries + uint32_t(image64));
    // Where the pixels begin: a 256-entry palette puts them at 54 + 1024 = 1078.
    put32(header + 10, kHeaderBytes + 4 * entries);
    put32(header + 14, 40);
    put32(header + 18, cols);
    // A negative height marks the rows as top-down, so they can be written in source order.
    put32(header + 22, uint32_t(-int32_t(rows)));
    put16(header + 26, 1);
    put16(header + 28, uint16_t(l.bits));
    put32(header + 34, uint32_t(image64));
    put32(header + 38, kPixelsPerMetre);
    put32(header + 42, kPixelsPerMetre);
    put32(header + 46, entries);
    put32(header + 50, entries);

    // A fresh private file: whatever had the name is unlinked first (a link is removed, never followed),
    // and the create fails rather than open anything that appears meanwhile.
    palFileDeleteW(name);
    file = new DumpFile();
    if (!file->open(name, cmnFileStream::accessRead | cmnFileStream::accessWrite, cmnFileStream::openExisting,
                    PAL_OPEN_CREATE_NEW | PAL_OPEN_PRIVATE, nullptr)) {
      cmnErrorLog::Add(3, 7, 1, kSource, "Could not open file; err: %d", int32_t(GetLastError()));
    } else if (writeAll(*file, header, 14, "Could not write fhdr; err: %d") &&
               writeAll(*file, header + 14, 40, "Could not write bhdr; err: %d") &&
               (entries == 0 || writeAll(*file, l.palette.data(), 4 * entries, "Could not write palette; err: %d"))) {
      std::vector<uint8_t> out(size_t(rowBytes) + 8, 0);
      // A plane's stride may be shorter than the padded row; only the bytes it has are copied, so
      // the last row is not overrun. With 8 one-bit pixels and stride 1, one byte is copied and
      // the other three stay zero.
      const size_t have = step ? (step < srcBytes ? step : srcBytes) : srcBytes;
      std::vector<uint8_t> in(size_t(srcBytes) + 8, 0);
      const bool bgr = (format.flags & PF::flReversed) != 0;
      ok = true;
      for (uint32_t y = 0; y < rows && ok; ++y) {
        std::memcpy(in.data(), first + step * y, have);
        // Without a conversion the written depth equals the stored one, so rowBytes and srcBytes
        // are the same.
        if (l.row == Row::None) std::memcpy(out.data(), in.data(), rowBytes);
        else convertRow(l.row, bgr, in.data(), out.data(), cols);
        ok = writeAll(*file, out.data(), rowBytes, "Could not write raster; err: %d");
      }
    }
  } catch (const cmnException&) {
    ok = false;
  } catch (const std::exception& e) {
    cmnErrorLog::Add(3, 6, 1, kSource, "Exception - %s", e.what());
    ok = false;
  }
  if (file) {
    file->close();
    delete file;
  }
  return ok;
}

// Chooses file names by the shape of the format: the main plane takes the base name, an alpha
// plane adds ".alpha.bmp", and other multi-plane formats get a numbered file per plane. A bitmap
// without planes or format succeeds with nothing written.
bool qzrBitmap::write(const char16_t* baseName) const {
  const uint32_t n = planeCount();
  if (n == 0 || !format) return true;
  const qzrSize_t size{width, height};
  const std::u16string base = withSuffix(baseName, u""), alpha = withSuffix(baseName, u".alpha.bmp");
  auto one = [&](uint32_t i, const std::u16string& name) { return planes[i].write(format->planes[i], name.c_str(), size); };
  if ((format->id == 3 || format->id == 5 || format->id == 7) && n >= 2) {
    // Both files are attempted before the results are combined, so a failed alpha dump does not
    // cost the colour dump.
    const bool a = one(1, alpha);
    const bool c = one(0, base);
    return a && c;
  }
  if (n == 1) return one(0, base);
  if (n == 2 && (format->planes[1].flags & PF::flAlpha)) {
    const bool c = one(0, base);
    const bool a = one(1, alpha);
    return c && a;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const Plane_t& p = planes[i];
    // Planes with neither a value nor storage are skipped here, while the branches above pass such
    // a plane on to be written blank. The numbers keep their plane index, so gaps can appear.
    if (!uniform(p) && !p.data) continue;
    if (!one(i, withSuffix(baseName, u"." + decimal(i) + u".bmp"))) return false;
  }
  return true;
}
