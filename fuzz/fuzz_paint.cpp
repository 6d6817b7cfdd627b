// Bitmap-level painting on fuzzer-chosen formats, plane states, sizes, origins, coverages, masks, page
// rects and opacities: compositing and stencil copies. Every plane owns an exact heap block whose rows
// carry guard padding, so a read or write outside a plane trips the address sanitizer and a write into
// the padding, into a source, or outside the page rect stops the run.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/core/error_log.h"
#include "raster/bitmap.h"
#include "raster/memory/bitmap_storage.h"

namespace {

using Plane = qzrBitmap::Plane_t;
using PF = qzrPlaneFormat_t;
// Only padding columns are compared with this value, so payload bytes that happen to equal it do
// no harm.
constexpr uint8_t kGuard = 0xA5;

// Source of all choices in a run. It never runs dry: once the input is used up, values come from a
// fixed recurrence, so short inputs still build a full case and the same input repeats the same
// run.
struct Bytes {
  const uint8_t* data;
  size_t size, at = 0;
  uint32_t fill = 0x9E3779B9u;
  uint32_t next() {
    if (at < size) return data[at++];
    fill = fill * 1664525u + 1013904223u;
    return fill >> 24;
  }
  // Returns a value from 0 to n - 1 and uses two bytes, however small n is. For n of 0 it returns
  // 0 and uses none.
  uint32_t pick(uint32_t n) { return n ? (next() | next() << 8) % n : 0; }
};

// Formats: the built-in colour and single-channel ones, a tagged one, and one with half-resolution planes.
qzrPixelFormat_t formatOf(uint32_t kind) {
  static const uint32_t kIds[] = {3, 5, 7, 14, 15, 17, 20, 22, 2, 6};
  qzrPixelFormat_t f;
  if (kind < 10) {
    qzrPixelFormat_t::init(kIds[kind], {1, 1}, f);
  } else if (kind == 10) {
    qzrPixelFormat_t::init(3, {1, 1}, f);
    // Adds a third plane with the layout of plane 0, its flags replaced so that it counts as a tag
    // plane.
    f.planeCount = 3;
    f.flags |= qzrPixelFormat_t::flHasTag;
    f.planes[2] = f.planes[0];
    f.planes[2].flags = PF::flTag;
  } else {
    qzrPixelFormat_t::init(17, {2, 2}, f);
    f.flags |= qzrPixelFormat_t::flMultiResolution;
    f.planeCount = 3;
    // Copied before the next line changes plane 1, so plane 2 keeps the original sampling and only
    // plane 1 gets 1 in each direction.
    f.planes[2] = f.planes[1];
    f.planes[1].hSampling = f.planes[1].vSampling = 1;
  }
  return f;
}

// A bitmap together with the memory behind it. The bitmap is handed the address of format and
// pointers into blocks, so the object must stay where it was built and blocks must not be resized
// afterwards.
struct Guarded {
  qzrPixelFormat_t format;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<int32_t> rowBytes, strides;
  std::unique_ptr<qzrBitmapStatic> bitmap;

  Guarded(const qzrPixelFormat_t& f, const qzrRect_t& r, Bytes& in, bool destination) : format(f) {
    Plane records[qzrPixelFormat_t::maxPlanes];
    std::memset(static_cast<void*>(records), 0, sizeof records);
    const uint32_t n = f.planeCount;
    blocks.resize(n);
    rowBytes.assign(n, 0);
    strides.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
      const PF& pf = f.planes[i];
      // A base of 0 counts as 1, and a sampling of 0 as the full base. With base 2, a rect 9 wide
      // gives 4 samples at sampling 1 and 9 at sampling 0. The product is taken in 64 bits before
      // dividing.
      const uint32_t hb = f.hBase ? f.hBase : 1, vb = f.vBase ? f.vBase : 1;
      const int32_t w = int32_t(int64_t(r.right - r.left) * (pf.hSampling ? pf.hSampling : hb) / hb);
      const int32_t h = int32_t(int64_t(r.bottom - r.top) * (pf.vSampling ? pf.vSampling : vb) / vb);
      Plane& p = records[i];
      p.width = w;
      p.height = h;
      rowBytes[i] = int32_t(qzrPixelFormat_t::rowStride(uint64_t(w), pf.depth()));
      // Adds 0, 4 or 8 bytes of padding per row. With 0 the plane has no guard columns, and an
      // overrun shows only at the end of the heap block.
      p.stride = strides[i] = rowBytes[i] + 4 * int32_t(in.pick(3));
      blocks[i].assign(size_t(p.stride) * size_t(h), kGuard);
      // A subsampled plane can shrink to nothing: height 1 at sampling 1 of 2 gives 0 rows. Its
      // block is then empty and its data pointer null.
      p.data = blocks[i].empty() ? nullptr : blocks[i].data();
      p.writeCount = 1;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < rowBytes[i]; ++x) blocks[i][size_t(y) * size_t(p.stride) + size_t(x)] = uint8_t(in.next());
      // Sources draw from 0 to 5, so case 6, a plane without storage, arises only for a
      // destination. Values 4 and 5 leave the plane simply stored.
      switch (in.pick(destination ? 7 : 6)) {
        case 0: p.flags = Plane::flAllClear | Plane::flUniform; break;
        case 1: p.flags = Plane::flAllSet | Plane::flUniform; break;
        case 2: {
          uint8_t v[Plane::inlineBytes];
          for (uint8_t& b : v) b = uint8_t(in.next());
          p.setInline(v);
          break;
        }
        case 3: p.flags |= Plane::flPremultiplied; break;
        case 6: p.flags |= Plane::flNoStorage; break;
        default: break;  // stored
      }
    }
    bitmap = std::make_unique<qzrBitmapStatic>(&format, r, records);
  }

  // Tells whether all padding still holds kGuard. With 12 row bytes and a stride of 16, offsets 12
  // to 15, 28 to 31 and so on are checked. Skipping planes without padding also keeps a zero
  // stride out of the modulo.
  bool guardsIntact() const {
    for (size_t i = 0; i < blocks.size(); ++i) {
      const int32_t stride = strides[i];
      if (stride <= rowBytes[i]) continue;
      for (size_t k = 0; k < blocks[i].size(); ++k)
        if (int32_t(k % size_t(stride)) >= rowBytes[i] && blocks[i][k] != kGuard) return false;
    }
    return true;
  }
};

// The left edge lies in -20 to 59 and the top in -3 to 8. Each side is at least 1, so no rect is
// empty, while two of them may overlap partly or not at all.
qzrRect_t pickRect(Bytes& in, int32_t maxW, int32_t maxH) {
  const int32_t x = int32_t(in.pick(80)) - 20, y = int32_t(in.pick(12)) - 3;
  return {x, y, x + 1 + int32_t(in.pick(uint32_t(maxW))), y + 1 + int32_t(in.pick(uint32_t(maxH)))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  // The order of the draws from here on is the input format: moving, adding or removing one
  // changes what existing inputs mean.
  const uint32_t kind = in.pick(12);
  const qzrPixelFormat_t df = formatOf(kind);
  // Mostly the destination's format; now and then another, whose planes must then be refused.
  const qzrPixelFormat_t tf = in.pick(4) == 0 ? formatOf(in.pick(12)) : df;
  qzrPixelFormat_t f1, fm;
  qzrPixelFormat_t::init(1, {1, 1}, f1);
  qzrPixelFormat_t::init(in.pick(2) ? 14 : 15, {1, 1}, fm);
  const qzrRect_t dr = pickRect(in, 90, 8);
  Guarded dst(df, dr, in, true);
  Guarded tex(tf, pickRect(in, 120, 10), in, false);
  qzrRect_t kr = pickRect(in, 100, 9);
  if (in.pick(3) == 0) {  // on the destination's word grid
    const int32_t w = kr.right - kr.left;
    // Moves the left edge to 0, 32 or 64 pixels from the destination's and keeps the width: with
    // dr.left at -7 it becomes -7, 25 or 57.
    kr.left = dr.left + 32 * int32_t(in.pick(3));
    kr.right = kr.left + w;
  }
  Guarded cov(f1, kr, in, false);
  std::unique_ptr<Guarded> mask;
  if (in.pick(2)) mask = std::make_unique<Guarded>(fm, pickRect(in, 120, 10), in, false);
  qzrRect_t page = pickRect(in, 110, 10);
  // Makes the page rect coincide exactly with the coverage, a case that independent draws would
  // seldom hit.
  if (in.pick(3) == 0) page = kr;
  const float opacities[] = {0.0f, 1.0f, 0.5f, -1.0f, 2.0f, NAN, 1.0f - 1e-8f};
  // Values 0 to 6 take an entry of the table, which includes out-of-range and NaN opacities; 7 to
  // 9 take a byte scaled to 0 through 1.
  const uint32_t o = in.pick(10);
  const float opacity = o < 7 ? opacities[o] : float(in.next()) / 255.0f;

  // These copies must be taken after all bitmaps are built and before the paint call, since the
  // checks afterwards compare against them.
  std::vector<std::vector<uint8_t>> before = dst.blocks;
  const auto texBytes = tex.blocks, covBytes = cov.blocks;
  const auto maskBytes = mask ? mask->blocks : std::vector<std::vector<uint8_t>>{};
  bool wasStored[qzrPixelFormat_t::maxPlanes] = {};
  for (uint32_t i = 0; i < df.planeCount; ++i) {
    const Plane& p = dst.bitmap->planes[i];
    // Read before painting, because the call may change the flags. A plane that starts clear, set,
    // inline or without storage does not have its content in its block, so comparing the old bytes
    // would prove nothing.
    wasStored[i] = !(p.flags & (Plane::flAllClear | Plane::flAllSet | Plane::flInline | Plane::flNoStorage));
  }
  try {
    // A cmnException is an accepted outcome, and the checks below still run after it, so a refused
    // call must leave sources and padding untouched as well.
    if (in.pick(3) == 0) dst.bitmap->stencil(*cov.bitmap, *tex.bitmap, page);
    else dst.bitmap->composite(*cov.bitmap, *tex.bitmap, page, opacity, mask ? mask->bitmap.get() : nullptr);
  } catch (const cmnException&) {
  }
  cmnErrorLog::makeActive(nullptr);
  // Source blocks are compared whole, padding included, so they need no separate guard check.
  if (!dst.guardsIntact() || tex.blocks != texBytes || cov.blocks != covBytes || (mask && mask->blocks != maskBytes))
    std::abort();
  // Stored planes at the base sampling change only inside the page rect.
  if (!(df.flags & qzrPixelFormat_t::flMultiResolution))
    for (uint32_t i = 0; i < df.planeCount; ++i) {
      if (!wasStored[i]) continue;
      // For depths under 8 bits this is 0: the max below keeps the division defined, and the
      // memcmp then spans no bytes.
      const int32_t bpp = int32_t(df.planes[i].depth() / 8);
      const int32_t stride = dst.strides[i], w = dst.rowBytes[i] / std::max(bpp, 1);
      // The row count is recovered from the block size; a zero stride means an empty plane and
      // would otherwise divide by zero.
      const int32_t h = stride ? int32_t(dst.blocks[i].size() / size_t(stride)) : 0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w && (x + 1) * bpp <= dst.rowBytes[i]; ++x) {
          // Plane positions become page coordinates by adding the destination's origin: with
          // dr.left at -7, column 10 is page x 3. The page rect excludes its right and bottom
          // edges.
          const int32_t px = dr.left + x, py = dr.top + y;
          if (px >= page.left && px < page.right && py >= page.top && py < page.bottom) continue;
          const size_t k = size_t(y) * size_t(stride) + size_t(x) * size_t(bpp);
          if (std::memcmp(&dst.blocks[i][k], &before[i][k], size_t(bpp)) != 0) std::abort();
        }
    }
  return 0;
}
