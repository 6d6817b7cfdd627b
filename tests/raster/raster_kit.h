// Raster test kit: planes with guard bytes around and between rows, per-pixel access for depths 1 to 48,
// plain per-pixel reference loops of every plane-kernel family, and netpbm writers for looking at results.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "raster/rect.h"
#include "raster/surface.h"

namespace rasterKit {

// Pixel access on raw rows: depths below 8 are packed most significant bit first (pixels may straddle
// bytes, as at depth 3); deeper pixels are depth / 8 bytes in memory order, read as a little-endian number.
uint64_t getPixel(const uint8_t* data, int32_t stride, int32_t depth, int32_t x, int32_t y);
void putPixel(uint8_t* data, int32_t stride, int32_t depth, int32_t x, int32_t y, uint64_t v);

class GuardedPlane {
 public:
  static constexpr uint8_t kGuard = 0xA5;
  static constexpr int32_t kOuterGuard = 64;

  // Rows of whole 32-bit words for `width` pixels, followed by `gap` guard bytes (a multiple of 4).
  GuardedPlane(int32_t width, int32_t height, int32_t depth, int32_t gap = 8);

  uint8_t* data() { return buf_.data() + kOuterGuard; }
  const uint8_t* data() const { return buf_.data() + kOuterGuard; }
  int32_t stride() const { return stride_; }
  int32_t rowBytes() const { return rowBytes_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t depth() const { return depth_; }
  uint8_t* row(int32_t y) { return data() + std::ptrdiff_t(y) * stride_; }

  uint64_t get(int32_t x, int32_t y) const { return getPixel(data(), stride_, depth_, x, y); }
  void put(int32_t x, int32_t y, uint64_t v) { putPixel(data(), stride_, depth_, x, y, v); }

  void randomize(std::mt19937& rng);  // row bytes only; guards stay
  void clear(uint8_t byte);
  // Empty when every guard byte is intact; else a description of the first damaged one.
  std::string guardDamage() const;
  // Row bytes only (no guards), row after row.
  std::vector<uint8_t> rows() const;
  void setRows(const std::vector<uint8_t>& bytes);

  qzrSurface_t surface() { return {data(), stride_, 0, 0, width_, height_, depth_, nullptr}; }

 private:
  int32_t width_, height_, depth_, rowBytes_, stride_;
  std::vector<uint8_t> buf_;
};

// Stores pattern pixels (H rows of W) as the pattern kernels read them: rows of native 32-bit words,
// first pixel in the most significant bits; a pattern of W * depth bits up to 32 repeats its bits across
// the whole word, a wider one leaves the bits after W pixels in its last word as `filler`.
std::vector<uint8_t> packPattern(const std::vector<std::vector<uint32_t>>& pixels, int32_t depth, int32_t& stride,
                                 uint32_t filler);

// netpbm writers: PBM for 1 bit, PGM for 2, 3, 4, 8 and 16 bits (maxval 2^depth - 1), PPM for 24 and 48
// bits. Set PBM bits are black, as netpbm reads them. Returns false when the file cannot be written.
bool writeNetpbm(const std::string& path, const uint8_t* data, int32_t stride, int32_t depth, int32_t width,
                 int32_t height);

// ---- per-pixel references ---------------------------------------------------------------------------
namespace ref {
struct Plane {
  uint8_t* data;
  int32_t stride;
  int32_t depth;
};
uint64_t ones(int32_t depth);
void setRect(Plane p, const qzrRect_t& r, bool set);
void stencil(const uint8_t* st, int32_t stStride, Plane p, const qzrRect_t& r, bool set);
void copyShifted(Plane dst, Plane src, int32_t x, int32_t y, int32_t w, int32_t h);
void copyMasked(Plane dstAtWord, const qzrSurface_t& st, Plane src, int32_t shift);
// W, H, phase: pattern pixels pix[row][col].
void patternRect(Plane dst, const std::vector<std::vector<uint32_t>>& pix, int32_t x, int32_t y, int32_t w,
                 int32_t h, int32_t px, int32_t py);
void patternMasked(Plane dstAtWord, const qzrSurface_t& st, const std::vector<std::vector<uint32_t>>& pix,
                   int32_t px, int32_t py);
// Source forms of the general kernel: constant word (pix empty and src.data null), plane, pattern.
void stencilGeneral(Plane dst, const qzrSurface_t& st, const qzrSurface_t& src,
                    const std::vector<std::vector<uint32_t>>* pattern, int32_t sx, int32_t sy, bool aligned,
                    int32_t dx, int32_t dy);
// Deep families, N bytes a pixel.
void fillRect(Plane dst, const qzrRect_t& r, const uint8_t* value);
void copyRect(Plane dst, Plane src, const qzrRect_t& r);
void fillStencil(const uint8_t* st, int32_t stStride, Plane dst, const qzrRect_t& r, const uint8_t* value,
                 const qzrPoint_t* ofs);
void copyStencil(const uint8_t* st, int32_t stStride, Plane src, Plane dst, const qzrRect_t& r,
                 const qzrPoint_t* ofs);
}  // namespace ref

}  // namespace rasterKit

#include "raster_kit_rop.h"  // the raster-operation blit's reference
