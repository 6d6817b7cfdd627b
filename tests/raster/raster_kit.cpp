/*
 * Packs, draws and dumps raster images one pixel at a time, using plain loops rather than
 * word-wide operations. getPixel and putPixel fix the memory layout, and the drawing routines go
 * through them except for the solid-value fills, which copy bytes directly. GuardedPlane owns a
 * pixel buffer with marker bytes around and between its rows, so a caller draws first and then
 * asks guardDamage whether anything strayed. The drawing routines do not clip against the
 * destination: callers must pass areas that fit, and rectangles exclude their right and bottom
 * edges.
 */
#include "raster_kit.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "tests/support/digest.h"

namespace rasterKit {

namespace {
// C++ remainders take the sign of the dividend, so a negative one is moved up by b: floorMod(-1,
// 8) gives 7. The result is a valid index for b > 0, even with a negative pattern origin.
int32_t floorMod(int64_t a, int32_t b) {
  const int64_t r = a % b;
  return int32_t(r < 0 ? r + b : r);
}
}  // namespace

// Below 8 bits, pixels are packed from the top bit of each byte and read bit by bit, because they
// may straddle bytes: at depth 3, pixel 2 covers bits 6 to 8. From 8 bits up, depth must be a
// multiple of 8, and the lowest-addressed byte is the least significant.
uint64_t getPixel(const uint8_t* data, int32_t stride, int32_t depth, int32_t x, int32_t y) {
  const uint8_t* row = data + std::ptrdiff_t(y) * stride;
  if (depth < 8) {
    uint64_t v = 0;
    for (int32_t t = 0; t < depth; ++t) {
      const int64_t b = int64_t(x) * depth + t;
      v = (v << 1) | ((row[b >> 3] >> (7 - (b & 7))) & 1u);
    }
    return v;
  }
  const int32_t n = depth / 8;
  uint64_t v = 0;
  for (int32_t i = n - 1; i >= 0; --i) v = (v << 8) | row[std::ptrdiff_t(x) * n + i];
  return v;
}

void putPixel(uint8_t* data, int32_t stride, int32_t depth, int32_t x, int32_t y, uint64_t v) {
  uint8_t* row = data + std::ptrdiff_t(y) * stride;
  if (depth < 8) {
    // Each bit is set or cleared individually, so neighbouring pixels in the same byte keep their
    // values.
    for (int32_t t = 0; t < depth; ++t) {
      const int64_t b = int64_t(x) * depth + t;
      const uint8_t bit = uint8_t(0x80u >> (b & 7));
      if ((v >> (depth - 1 - t)) & 1u) row[b >> 3] |= bit;
      else row[b >> 3] &= uint8_t(~bit);
    }
    return;
  }
  const int32_t n = depth / 8;
  for (int32_t i = 0; i < n; ++i) row[std::ptrdiff_t(x) * n + i] = uint8_t(v >> (8 * i));
}

GuardedPlane::GuardedPlane(int32_t width, int32_t height, int32_t depth, int32_t gap)
    : width_(width), height_(height), depth_(depth) {
  // Rounds the row up to whole 32-bit words: at depth 1, width 32 gives 4 bytes and width 33 gives
  // 8. The product is 64-bit to avoid overflow, and a zero width still gets one word.
  rowBytes_ = int32_t(((int64_t(width) * depth + 31) >> 3) & ~int64_t(3));
  if (rowBytes_ == 0) rowBytes_ = 4;
  stride_ = rowBytes_ + gap;
  // Everything starts as guard bytes; clear(0) then zeroes only the row payloads, leaving the gaps
  // and both outer margins marked.
  buf_.assign(size_t(kOuterGuard) * 2 + size_t(stride_) * size_t(height > 0 ? height : 0), kGuard);
  clear(0);
}

void GuardedPlane::randomize(std::mt19937& rng) {
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t i = 0; i < rowBytes_; ++i) row(y)[i] = uint8_t(rng());
}

void GuardedPlane::clear(uint8_t byte) {
  for (int32_t y = 0; y < height_; ++y) std::memset(row(y), byte, size_t(rowBytes_));
}

// Returns the first damage found, searching the leading margin, then the row gaps, then the
// trailing margin; an empty string means all guards are intact. Reported offsets count from the
// start of the region named. A stray write that happens to store kGuard itself goes unnoticed.
std::string GuardedPlane::guardDamage() const {
  auto describe = [](const char* where, size_t at) {
    return std::string(where) + " guard byte " + std::to_string(at) + " changed";
  };
  for (int32_t i = 0; i < kOuterGuard; ++i)
    if (buf_[size_t(i)] != kGuard) return describe("leading", size_t(i));
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t i = rowBytes_; i < stride_; ++i)
      if (data()[std::ptrdiff_t(y) * stride_ + i] != kGuard)
        return describe(("row " + std::to_string(y)).c_str(), size_t(i - rowBytes_));
  const size_t tail = size_t(kOuterGuard) + size_t(stride_) * size_t(height_);
  for (size_t i = tail; i < buf_.size(); ++i)
    if (buf_[i] != kGuard) return describe("trailing", i - tail);
  return {};
}

// Joins the row payloads without the gaps and also hands them to recordOutput, so each call has
// that side effect.
std::vector<uint8_t> GuardedPlane::rows() const {
  std::vector<uint8_t> out;
  out.reserve(size_t(rowBytes_) * size_t(height_));
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* r = data() + std::ptrdiff_t(y) * stride_;
    out.insert(out.end(), r, r + rowBytes_);
  }
  tsupport::recordOutput("rows", out);
  return out;
}

// Stops at the first row that the input does not fully cover; that row and those after it keep
// their contents, and surplus bytes are ignored.
void GuardedPlane::setRows(const std::vector<uint8_t>& bytes) {
  for (int32_t y = 0; y < height_ && size_t(y + 1) * size_t(rowBytes_) <= bytes.size(); ++y)
    std::memcpy(row(y), bytes.data() + size_t(y) * size_t(rowBytes_), size_t(rowBytes_));
}

std::vector<uint8_t> packPattern(const std::vector<std::vector<uint32_t>>& pixels, int32_t depth, int32_t& stride,
                                 uint32_t filler) {
  const int32_t H = int32_t(pixels.size());
  const int32_t W = H ? int32_t(pixels[0].size()) : 0;
  const int32_t wb = W * depth;
  // A row of up to 32 bits takes one word; a longer one is rounded up, so five 8-bit pixels need
  // two words. With no rows the stride is still 4, and the loop holding the modulo by wb is never
  // entered.
  const int32_t words = wb <= 32 ? 1 : (wb + 31) / 32;
  stride = words * 4;
  std::vector<uint8_t> out(size_t(stride) * size_t(H));
  for (int32_t r = 0; r < H; ++r) {
    for (int32_t k = 0; k < words; ++k) {
      uint32_t w = 0;
      for (int32_t t = 0; t < 32; ++t) {
        int32_t b = k * 32 + t;
        uint32_t bit;
        if (wb <= 32) b %= wb;  // narrow patterns repeat across the word
        // Past the end of a wide row, the bit comes from the same position in filler. With 40 bits
        // per row, bits 8 to 31 of the second word are filler's.
        if (b < wb) bit = (pixels[size_t(r)][size_t(b / depth)] >> (depth - 1 - b % depth)) & 1u;
        else bit = (filler >> (31 - t)) & 1u;
        w |= bit << (31 - t);
      }
      // The word is stored in host byte order, so its leftmost pixel sits in the high bits only
      // when it is loaded back as a uint32_t.
      std::memcpy(out.data() + size_t(r) * size_t(stride) + size_t(k) * 4, &w, 4);
    }
  }
  return out;
}

bool writeNetpbm(const std::string& path, const uint8_t* data, int32_t stride, int32_t depth, int32_t width,
                 int32_t height) {
  // The unique_ptr closes the file on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) return false;
  std::vector<uint8_t> line;
  if (depth == 1) {
    std::fprintf(f.get(), "P4\n%d %d\n", width, height);
    // Depth 1 rows already have the P4 layout, top bit leftmost, so they are written directly
    // without the padding beyond the last used byte.
    for (int32_t y = 0; y < height; ++y)
      if (std::fwrite(data + std::ptrdiff_t(y) * stride, 1, size_t((width + 7) / 8), f.get()) != size_t((width + 7) / 8))
        return false;
    return true;
  }
  const bool colour = depth == 24 || depth == 48;
  const bool wide = depth == 16 || depth == 48;
  if (!colour && depth != 2 && depth != 3 && depth != 4 && depth != 8 && depth != 16) return false;
  // Depths 2 to 4 store one unscaled sample per byte, with the maximum telling readers the range:
  // 7 for depth 3.
  const uint32_t maxval = depth < 8 ? (1u << depth) - 1 : wide ? 65535u : 255u;
  std::fprintf(f.get(), "%s\n%d %d\n%u\n", colour ? "P6" : "P5", width, height, maxval);
  const int32_t samples = colour ? 3 : 1;
  for (int32_t y = 0; y < height; ++y) {
    line.clear();
    for (int32_t x = 0; x < width; ++x) {
      if (depth < 8) {
        line.push_back(uint8_t(getPixel(data, stride, depth, x, y)));
        continue;
      }
      const uint64_t v = getPixel(data, stride, depth, x, y);
      for (int32_t s = 0; s < samples; ++s) {
        if (wide) {
          const uint32_t sample = uint32_t(v >> (16 * s)) & 0xFFFFu;  // little-endian in memory
          line.push_back(uint8_t(sample >> 8));                         // big-endian in the file
          line.push_back(uint8_t(sample));
        } else {
          line.push_back(uint8_t(v >> (8 * s)));
        }
      }
    }
    if (std::fwrite(line.data(), 1, line.size(), f.get()) != line.size()) return false;
  }
  return true;
}

namespace ref {

// Shifting a 64-bit value by 64 is undefined, hence the separate case.
uint64_t ones(int32_t depth) { return depth >= 64 ? ~0ull : (1ull << depth) - 1; }

static uint64_t px(Plane p, int32_t x, int32_t y) { return getPixel(p.data, p.stride, p.depth, x, y); }
static void put(Plane p, int32_t x, int32_t y, uint64_t v) { putPixel(p.data, p.stride, p.depth, x, y, v); }
static bool bit(const uint8_t* st, int32_t stride, int32_t x, int32_t y) { return getPixel(st, stride, 1, x, y) != 0; }

void setRect(Plane p, const qzrRect_t& r, bool set) {
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) put(p, x, y, set ? ones(p.depth) : 0);
}

void stencil(const uint8_t* st, int32_t stStride, Plane p, const qzrRect_t& r, bool set) {
  // Stencil column 0 lies on the 32-pixel boundary at or before r.left, while row 0 matches r.top.
  // With left 37, x0 is 32 and the first bit tested is column 5.
  const int32_t x0 = r.left & ~31;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x)
      if (bit(st, stStride, x - x0, y - r.top)) put(p, x, y, set ? ones(p.depth) : 0);
}

void copyShifted(Plane dst, Plane src, int32_t x, int32_t y, int32_t w, int32_t h) {
  for (int32_t i = 0; i < h; ++i)
    for (int32_t k = 0; k < w; ++k) put(dst, x + k, y + i, px(src, k, i));
}

void copyMasked(Plane dst, const qzrSurface_t& st, Plane src, int32_t shift) {
  // Reduces shift to a pixel position within one 32-bit word, which needs 32 / depth to be a power
  // of two. At depth 8, shift 6 gives s = 2: stencil column 6 then decides whether source column 0
  // lands in destination column 2.
  const int32_t s = shift & (32 / dst.depth - 1);
  for (int32_t i = 0; i < st.height; ++i)
    for (int32_t k = 0; shift + k < st.width; ++k)
      if (bit(st.data, st.stride, shift + k, i)) put(dst, s + k, i, px(src, k, i));
}

void patternRect(Plane dst, const std::vector<std::vector<uint32_t>>& pix, int32_t x, int32_t y, int32_t w,
                 int32_t h, int32_t px0, int32_t py0) {
  const int32_t H = int32_t(pix.size()), W = int32_t(pix[0].size());
  // The pattern phase counts from the rectangle's corner, so pixel (x, y) takes pattern entry
  // (px0, py0), wrapped.
  for (int32_t i = 0; i < h; ++i)
    for (int32_t k = 0; k < w; ++k)
      put(dst, x + k, y + i, pix[size_t(floorMod(int64_t(py0) + i, H))][size_t(floorMod(int64_t(px0) + k, W))]);
}

void patternMasked(Plane dst, const qzrSurface_t& st, const std::vector<std::vector<uint32_t>>& pix, int32_t px0,
                   int32_t py0) {
  const int32_t H = int32_t(pix.size()), W = int32_t(pix[0].size());
  // Column k indexes stencil, destination and pattern phase alike, so a positive st.x skips
  // columns without shifting the pattern.
  for (int32_t i = 0; i < st.height; ++i)
    for (int32_t k = st.x > 0 ? st.x : 0; k < st.width; ++k)
      if (bit(st.data, st.stride, k, i))
        put(dst, k, i, pix[size_t(floorMod(int64_t(py0) + i, H))][size_t(floorMod(int64_t(px0) + k, W))]);
}

void stencilGeneral(Plane dst, const qzrSurface_t& st, const qzrSurface_t& src,
                    const std::vector<std::vector<uint32_t>>* pattern, int32_t sx, int32_t sy, bool aligned,
                    int32_t dx, int32_t dy) {
  // When aligned, stencil column 0 sits on the word boundary and the columns before dx are
  // skipped: dx 37 gives start 32 and edge 5. Otherwise column 0 falls on dx itself.
  const int32_t start = aligned ? (dx & ~31) : dx;
  const int32_t edge = aligned ? dx - start : 0;
  const int32_t D = dst.depth;
  for (int32_t i = 0; i < st.height; ++i) {
    for (int32_t k = edge; k < st.width; ++k) {
      // Without stencil data, st.stride itself serves as a 32-bit mask, repeated across the
      // columns from its top bit.
      const bool on = st.data ? bit(st.data, st.stride, k, i) : ((uint32_t(st.stride) >> (31 - (k & 31))) & 1u);
      if (!on) continue;
      const int32_t X = start + k;
      uint64_t v = 0;
      // A pattern takes precedence over source data, and a solid word is used when neither exists.
      // Both of the first two are indexed by k, so in aligned mode sx refers to the word boundary
      // rather than to dx.
      if (pattern) {
        const int32_t H = int32_t(pattern->size()), W = int32_t((*pattern)[0].size());
        v = (*pattern)[size_t(floorMod(int64_t(sy) + i, H))][size_t(floorMod(int64_t(sx) + k, W))];
      } else if (src.data) {
        const int32_t x = sx + k;
        // Columns outside the source yield 0, which is still written. Rows get no such check, so
        // sy + i must stay inside the source.
        v = (x >= 0 && x < src.width) ? getPixel(src.data, src.stride, D, x, sy + i) : 0;
      } else {
        // src.stride holds a 32-bit colour word anchored to absolute destination columns. At depth
        // 8, X = 5 starts at bit 40, so it takes bits 8 to 15 counted from the top.
        for (int32_t t = 0; t < D; ++t) {
          const int64_t b = int64_t(X) * D + t;
          v = (v << 1) | ((uint32_t(src.stride) >> (31 - (b & 31))) & 1u);
        }
      }
      put(dst, X, dy + i, v);
    }
  }
}

// Copies value in memory order, so it must supply depth / 8 bytes and the depth must be whole
// bytes.
void fillRect(Plane dst, const qzrRect_t& r, const uint8_t* value) {
  const int32_t n = dst.depth / 8;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x)
      std::memcpy(dst.data + std::ptrdiff_t(y) * dst.stride + std::ptrdiff_t(x) * n, value, size_t(n));
}

void copyRect(Plane dst, Plane src, const qzrRect_t& r) {
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) put(dst, x, y, px(src, x - r.left, y - r.top));
}

void fillStencil(const uint8_t* st, int32_t stStride, Plane dst, const qzrRect_t& r, const uint8_t* value,
                 const qzrPoint_t* ofs) {
  const int32_t n = dst.depth / 8;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      // With ofs, the stencil is read from that point; without it, columns are word-aligned as in
      // stencil().
      const bool on = ofs ? bit(st, stStride, ofs->x + x - r.left, ofs->y + y - r.top)
                          : bit(st, stStride, x - (r.left & ~31), y - r.top);
      if (on) std::memcpy(dst.data + std::ptrdiff_t(y) * dst.stride + std::ptrdiff_t(x) * n, value, size_t(n));
    }
}

void copyStencil(const uint8_t* st, int32_t stStride, Plane src, Plane dst, const qzrRect_t& r,
                 const qzrPoint_t* ofs) {
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      const int32_t k = x - r.left, i = y - r.top;
      // An offset moves stencil and source together. Without one they differ: for left 37, the
      // first pixel tests stencil column 5 but copies source column 0.
      if (ofs) {
        if (bit(st, stStride, ofs->x + k, ofs->y + i)) put(dst, x, y, px(src, ofs->x + k, ofs->y + i));
      } else if (bit(st, stStride, x - (r.left & ~31), i)) {
        put(dst, x, y, px(src, k, i));
      }
    }
}

}  // namespace ref

}  // namespace rasterKit
