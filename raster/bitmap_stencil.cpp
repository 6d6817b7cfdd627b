// Copying a source bitmap through a 1-bit coverage: the alignment test, the per-plane choice between
// uniform fills and copies (whole rect, aligned stencil, stencil at an offset), the multi-resolution form
// with its scaled masks, and the resolution of uniform destination planes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/core/error_log.h"
#include "platform/pal.h"
#include "raster/bitmap.h"
#include "raster/kernels/plane_kernels.h"

using Plane = qzrBitmap::Plane_t;
using PF = qzrPlaneFormat_t;

namespace {

constexpr uint32_t kUniformBits = Plane::flUniform | Plane::flAllClear | Plane::flAllSet | Plane::flInline;

qzrMaskAllocFn gMaskAlloc = &palAllocAligned;
qzrMaskFreeFn gMaskFree = &palFreeAligned;

bool uniform(const Plane& p) noexcept { return (p.flags & kUniformBits) != 0; }
bool stored(const Plane& p) noexcept {
  return p.data && !p.isInline() && !(p.flags & (Plane::flRowIndexed | Plane::flAllClear | Plane::flAllSet));
}

qzrRect_t intersect(const qzrRect_t& a, const qzrRect_t& b) noexcept {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
// The page rect a stored plane of `b` covers (planes at the base sampling).
qzrRect_t pageBounds(const qzrBitmap& b, const Plane& p) noexcept {
  return {b.x, b.y, int32_t(std::min<int64_t>(int64_t(b.x) + p.width, INT32_MAX)),
          int32_t(std::min<int64_t>(int64_t(b.y) + p.height, INT32_MAX))};
}

int32_t floorMod32(int64_t v) noexcept { return int32_t(((v % 32) + 32) % 32); }

// A plane record for the stored plane p whose pixel (0, 0) is its pixel (dx, dy). Only the bytes p holds
// are ever read through it, but the address itself may lie before them, so it is formed as an integer.
Plane shifted(const Plane& p, int64_t dx, int64_t dy, uint32_t depth) noexcept {
  Plane v = p;
  const intptr_t bytes = intptr_t(dy * p.stride + ((dx * depth) >> 3));
  v.data = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p.data) + uintptr_t(bytes));
  v.width = int32_t(std::clamp<int64_t>(int64_t(p.width) - dx, 0, INT32_MAX));
  v.height = int32_t(std::clamp<int64_t>(int64_t(p.height) - dy, 0, INT32_MAX));
  v.flags &= ~Plane::flOwnsStorage;
  return v;
}

// Round-half-up scaling of a coordinate by num / den: floor(v * num / den + 1/2), exactly.
int32_t scaleCoord(int64_t v, uint32_t num, uint32_t den) noexcept {
  const int64_t n = 2 * v * int64_t(num) + int64_t(den), d = 2 * int64_t(den);
  const int64_t q = n >= 0 ? n / d : -((-n + d - 1) / d);
  return int32_t(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

}  // namespace

void qzrSetMaskAllocator(qzrMaskAllocFn& alloc, qzrMaskFreeFn& free) noexcept {
  std::swap(gMaskAlloc, alloc);
  std::swap(gMaskFree, free);
  if (!gMaskAlloc) gMaskAlloc = &palAllocAligned;
  if (!gMaskFree) gMaskFree = &palFreeAligned;
}

bool qzrBitmap::isStencilAligned(const qzrBitmap& coverage, const qzrPoint_t& page) const noexcept {
  return int64_t(page.x) - coverage.x == floorMod32(int64_t(page.x) - x) && page.y == coverage.y;
}

bool qzrBitmap::_resolvePlane(uint32_t i) {
  if (i >= planeCount()) return false;
  Plane& p = planes[i];
  const PF& f = format->planes[i];
  if (p.flags & (Plane::flNoStorage | Plane::flRowIndexed)) return false;
  if (!uniform(p)) return p.data != nullptr;
  if ((p.flags & kUniformBits) == Plane::flUniform) return false;  // a pattern record, not a raster
  const uint32_t d = f.depth();
  const int slot = plnDeepSlot(d);
  if (p.isInline()) {
    uint8_t value[Plane::inlineBytes];
    std::memcpy(value, p.inlineValue, sizeof value);
    p.flags &= ~kUniformBits;
    p.data = nullptr;
    p.stride = 0;
    planeSize(i, {width, height}, p.width, p.height);
    p.writeCount = 0;
    p.getLocalStorage(f);  // reports and ends the operation when it fails
    if (!p.data) return false;
    const qzrRect_t all{0, 0, p.width, p.height};
    if (slot >= 0) plnFillRectBySlot[slot](p.data, p.stride, all, value);
    else if (value[0] & 0x80) p.fillRect(f, all);
    else p.eraseRect(f, all);
    p.writeCount = 1;
    return true;
  }
  const bool set = p.isAllSet();
  if (!p.data) {
    if (p.width <= 0 || p.height <= 0) return false;
    p.getLocalStorage(f);
    if (!p.data) return false;
  }
  p.flags &= ~kUniformBits;
  const qzrRect_t all{0, 0, p.width, p.height};
  if (set) p.fillRect(f, all);
  else if (p.writeCount != 0) p.clearRect(f, all);
  return true;
}

void qzrBitmap::stencil(const qzrBitmap& coverage, const qzrBitmap& source, const qzrRect_t& page) {
  if (coverage.isEmpty() || !format || !source.format) return;
  if (format->flags & qzrPixelFormat_t::flMultiResolution) _stencilMulti(coverage, source, page);
  else _stencil(coverage, source, page);
}

void qzrBitmap::_stencil(const qzrBitmap& coverage, const qzrBitmap& source, const qzrRect_t& page) {
  if (coverage.planeCount() == 0 || coverage.planes[0].isAllClear() || !format || !source.format) return;
  for (uint32_t i = 0; i < planeCount() && i < source.planeCount(); ++i) _stencilPlane(i, source, i, coverage, page);
}

void qzrBitmap::_stencilPlane(uint32_t i, const qzrBitmap& source, uint32_t si, const qzrBitmap& coverage,
                              const qzrRect_t& page) {
  if (i >= planeCount() || si >= source.planeCount() || coverage.planeCount() == 0) return;
  Plane& P = planes[i];
  const PF& f = format->planes[i];
  const Plane& S = source.planes[si];
  const Plane& C = coverage.planes[0];
  if (P.flags & Plane::flNoStorage) return;
  const bool solid = uniform(S);
  const uint32_t d = f.depth();
  // Plane i of one bitmap is only ever combined with plane i of another: the depths must agree.
  if (!solid && (!stored(S) || source.format->planes[si].depth() != d)) return;
  if (C.isAllClear()) return;
  const bool full = C.isAllSet();
  if (!full && !stored(C)) return;
  qzrRect_t pg = intersect(page, rect());
  if (!solid) pg = intersect(pg, pageBounds(source, S));
  if (!full) pg = intersect(pg, pageBounds(coverage, C));
  if (pg.isEmpty()) return;
  if (!_resolvePlane(i)) return;
  pg = intersect(pg, pageBounds(*this, P));
  if (pg.isEmpty()) return;
  qzrRect_t r;
  localRect(pg, r);
  // A pattern's origin is its phase at the requested rect's top-left (brushes give the rect's page
  // position there, which anchors screens to the page grid whatever rect or band is painted); at the
  // cut rect's top-left the phase has moved on by the cut. Any other source's origin is where its pixel
  // (0, 0) lies.
  const qzrPoint_t srcOfs = solid ? qzrPoint_t{int32_t(int64_t(source.x) + pg.left - page.left),
                                                int32_t(int64_t(source.y) + pg.top - page.top)}
                                  : qzrPoint_t{pg.left - source.x, pg.top - source.y};
  const qzrPoint_t stOfs{pg.left - coverage.x, pg.top - coverage.y};
  // Copies put source pixel (0, 0) on the rect: a deep source is viewed from its pixel under the rect;
  // a low-depth one at a bit offset goes through the offset copy.
  const bool view = !solid && (d >= 8 || (srcOfs.x == 0 && srcOfs.y == 0));
  const Plane src = view ? shifted(S, srcOfs.x, srcOfs.y, d) : S;
  if (full) {
    if (solid) P.fillUniform(f, S, r, srcOfs);
    else if (view) P.copyRect(f, src, r);
    else P.copyStencilOfs(f, C, S, r, stOfs, srcOfs);
    return;
  }
  if (isStencilAligned(coverage, {pg.left, pg.top})) {
    // The coverage in this plane's coordinates: its pixel (0, 0) is pixel (r.left & ~31, r.top).
    const Plane st = shifted(C, -int64_t(r.left & ~31), -int64_t(r.top), 1);
    if (solid) P.fillUniformStencil(f, st, S, r, srcOfs);
    else if (view) P.copyStencil(f, st, src, r);
    else P.copyStencilOfs(f, C, S, r, stOfs, srcOfs);
    return;
  }
  if (solid) P.fillUniformStencilOfs(f, C, S, r, srcOfs, stOfs);
  else P.copyStencilOfs(f, C, S, r, stOfs, srcOfs);
}

bool qzrBitmap::stencilSpans(const qzrBitmap& spans, const qzrBitmap& source, const qzrRect_t& page) {
  if (!format || !source.format || spans.planeCount() == 0) return false;
  if (format->flags & qzrPixelFormat_t::flMultiResolution) return false;
  const Plane& C = spans.planes[0];
  if (!(C.flags & Plane::flRowIndexed) || C.isInline() || (C.flags & kUniformBits) || !C.data || C.height < 0)
    return false;
  const uint32_t n = std::min(planeCount(), source.planeCount());
  for (uint32_t i = 0; i < n; ++i) {
    const Plane& P = planes[i];
    const Plane& S = source.planes[i];
    if (P.flags & Plane::flNoStorage) continue;
    if (plnDeepSlot(format->planes[i].depth()) < 0 || !uniform(S) || (S.flags & kUniformBits) == Plane::flUniform)
      return false;
  }
  qzrRect_t pg = intersect(page, rect());
  pg = intersect(pg, pageBounds(spans, C));
  if (pg.isEmpty()) return true;
  const uint8_t* table = C.data;
  const uint8_t* entries = C.data + size_t(C.height) * 4;
  const uint32_t entryCount = uint32_t(std::max(C.stride, 0));
  for (uint32_t i = 0; i < n; ++i) {
    Plane& P = planes[i];
    const PF& f = format->planes[i];
    const Plane& S = source.planes[i];
    if (P.flags & Plane::flNoStorage) continue;
    // Blank over storage that is blank already writes nothing.
    if (S.isAllClear() && uniform(P) && P.isAllClear()) continue;
    if (!_resolvePlane(i)) continue;
    if (S.isAllClear() && P.writeCount == 0) continue;
    const qzrRect_t local = intersect({pg.left - x, pg.top - y, pg.right - x, pg.bottom - y}, {0, 0, P.width, P.height});
    if (local.isEmpty()) continue;
    const uint8_t* value = S.isAllClear() ? f.blankValue() : S.sourceValue(f);
    // Span positions count from the coverage's column 0; this plane's from its own. The rows lie within
    // the coverage's (pg is cut to its bounds).
    const int64_t shift = int64_t(spans.x) - x;
    const uint32_t row0 = uint32_t(int64_t(local.top) + y - spans.y);
    if (plnFillSpanRowsBySlot[plnDeepSlot(f.depth())](P.data + std::ptrdiff_t(local.top) * P.stride, P.stride, table,
                                                      entries, entryCount, row0, uint32_t(local.bottom - local.top),
                                                      shift, local.left, local.right, value))
      ++P.writeCount;
  }
  return true;
}

void qzrBitmap::_stencilMulti(const qzrBitmap& coverage, const qzrBitmap& source, const qzrRect_t& page) {
  if (coverage.planeCount() == 0 || coverage.planes[0].isAllClear() || !format || !source.format) return;
  const Plane& C = coverage.planes[0];
  const bool full = C.isAllSet();
  if (!full && !stored(C)) return;
  struct Entry {
    uint32_t h, v;
    qzrRect_t rect;    // plane-local
    qzrPoint_t srcOfs; // the source plane's pixel under the rect's top-left
    qzrPoint_t phase;  // a pattern's phase there (its origin is its phase at the requested rect)
    Plane mask;        // in plane-local coordinates from column rect.left & ~31 of row rect.top
    bool owned;
  };
  std::vector<Entry> cache;
  // Every mask allocated here is freed on the way out, also when an allocation fails and ends the call.
  struct Release {
    std::vector<Entry>& entries;
    ~Release() {
      for (Entry& e : entries)
        if (e.owned) gMaskFree(e.mask.data);
    }
  } release{cache};
  const uint32_t hb = format->hBase ? format->hBase : 1, vb = format->vBase ? format->vBase : 1;
  const qzrRect_t covPage = full ? page : intersect(page, pageBounds(coverage, C));
  for (uint32_t i = 0; i < planeCount() && i < source.planeCount(); ++i) {
    const PF& f = format->planes[i];
    const uint32_t hs = f.hSampling ? f.hSampling : hb, vs = f.vSampling ? f.vSampling : vb;
    if (hs == hb && vs == vb) {
      // Planes at the base sampling read the coverage itself, aligned or at its offset.
      _stencilPlane(i, source, i, coverage, page);
      continue;
    }
    Plane& P = planes[i];
    const Plane& S = source.planes[i];
    const bool solid = uniform(S);
    if ((P.flags & Plane::flNoStorage) || (!solid && (!stored(S) || source.format->planes[i].depth() != f.depth())))
      continue;
    auto found = std::find_if(cache.begin(), cache.end(), [&](const Entry& e) { return e.h == hs && e.v == vs; });
    if (found == cache.end()) {
      Entry e{hs, vs, {}, {}, {}, {}, false};
      const qzrRect_t pg = intersect(covPage, rect());
      if (pg.isEmpty()) return;
      const int32_t ox = scaleCoord(x, hs, hb), oy = scaleCoord(y, vs, vb);
      e.rect = {scaleCoord(pg.left, hs, hb) - ox, scaleCoord(pg.top, vs, vb) - oy, scaleCoord(pg.right, hs, hb) - ox,
                scaleCoord(pg.bottom, vs, vb) - oy};
      e.srcOfs = {scaleCoord(pg.left, hs, hb) - scaleCoord(source.x, hs, hb),
                  scaleCoord(pg.top, vs, vb) - scaleCoord(source.y, vs, vb)};
      e.phase = {int32_t(int64_t(scaleCoord(source.x, hs, hb)) + scaleCoord(pg.left, hs, hb) - scaleCoord(page.left, hs, hb)),
                 int32_t(int64_t(scaleCoord(source.y, vs, vb)) + scaleCoord(pg.top, vs, vb) - scaleCoord(page.top, vs, vb))};
      std::memset(static_cast<void*>(&e.mask), 0, sizeof e.mask);
      if (full) {
        e.mask.setAllSet();
      } else if (!e.rect.isEmpty()) {
        const int32_t bit = e.rect.left & 31;
        const int64_t w = int64_t(e.rect.right - e.rect.left) + bit, h = e.rect.bottom - e.rect.top;
        const uint64_t stride = uint64_t((w + 31) >> 3) & ~uint64_t(3);
        const uint64_t size = stride * uint64_t(h);
        void* block = size <= 0xFFFFFFFFu - 8 ? gMaskAlloc(size_t(size), 2) : nullptr;
        if (!block)
          cmnErrorLog::Add(7, 5, 2, "qzrBitmap::_stencilMulti", "Unable to allocate mask plane data; sz: %u",
                           uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu)));
        std::memset(block, 0, size_t(size));
        e.owned = true;
        e.mask.data = static_cast<uint8_t*>(block);
        e.mask.stride = int32_t(stride);
        e.mask.width = int32_t(w);
        e.mask.height = int32_t(h);
        e.mask.writeCount = 0;
        // Nearest-neighbour scaling of the coverage under the page rect into the mask.
        static const PF kMaskFormat{PF::flInkOnes, 1, 1, 0, 1, 1, {}, {}};
        const qzrRect_t srcRect{pg.left - coverage.x, pg.top - coverage.y, pg.right - coverage.x,
                                pg.bottom - coverage.y};
        e.mask.blit(kMaskFormat, C, srcRect, {bit, 0, bit + (e.rect.right - e.rect.left), int32_t(h)}, 0xCC);
      } else {
        e.mask.setAllClear();
      }
      cache.push_back(e);
      found = cache.end() - 1;
    }
    const Entry& e = *found;
    if (e.rect.isEmpty() || e.mask.isAllClear() || !_resolvePlane(i)) continue;
    // The entry's rect cut to this plane and to the source plane, whose pixel srcOfs lies on its top-left.
    qzrRect_t r = intersect(e.rect, {0, 0, P.width, P.height});
    if (!solid)
      r = intersect(r, {e.rect.left - e.srcOfs.x, e.rect.top - e.srcOfs.y,
                        int32_t(std::min<int64_t>(int64_t(e.rect.left) - e.srcOfs.x + S.width, INT32_MAX)),
                        int32_t(std::min<int64_t>(int64_t(e.rect.top) - e.srcOfs.y + S.height, INT32_MAX))});
    if (r.isEmpty()) continue;
    const qzrPoint_t at = solid ? e.phase : e.srcOfs;
    const qzrPoint_t srcOfs{at.x + (r.left - e.rect.left), at.y + (r.top - e.rect.top)};
    // Copies put source pixel (0, 0) on the rect's top-left.
    const bool view = !solid && (f.depth() >= 8 || (srcOfs.x == 0 && srcOfs.y == 0));
    const Plane src = view ? shifted(S, srcOfs.x, srcOfs.y, f.depth()) : S;
    if (e.mask.isAllSet()) {
      if (solid) P.fillUniform(f, S, r, srcOfs);
      else if (view) P.copyRect(f, src, r);
      else P.copyStencilOfs(f, e.mask, S, r, {0, 0}, srcOfs);
      continue;
    }
    const Plane st = shifted(e.mask, -int64_t(e.rect.left & ~31), -int64_t(e.rect.top), 1);
    if (solid) P.fillUniformStencil(f, st, S, r, srcOfs);
    else if (view) P.copyStencil(f, st, src, r);
    else P.copyStencilOfs(f, e.mask, S, r, {(e.rect.left & 31) + (r.left - e.rect.left), r.top - e.rect.top}, srcOfs);
  }
}
