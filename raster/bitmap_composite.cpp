// Compositing a texture into this bitmap through a coverage: the opaque shortcut, the resolution of
// uniform texture, alpha and mask planes, the windows each kernel form reads, and the table of kernels by
// depth x coverage form x solid or image x mask.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "raster/bitmap.h"
#include "raster/composite/composite_kernels.h"

using Plane = qzrBitmap::Plane_t;
using PF = qzrPlaneFormat_t;

namespace {

constexpr uint32_t kUniformBits = Plane::flUniform | Plane::flAllClear | Plane::flAllSet | Plane::flInline;

qzrCompositeHookFn gHook = nullptr;
inline void note(const char* kernel, uint32_t depth) noexcept {
  if (gHook) gHook(kernel, depth);
}

bool uniform(const Plane& p) noexcept { return (p.flags & kUniformBits) != 0; }
bool stored(const Plane& p) noexcept {
  return p.data && !p.isInline() && !(p.flags & (Plane::flRowIndexed | Plane::flAllClear | Plane::flAllSet));
}
qzrRect_t intersect(const qzrRect_t& a, const qzrRect_t& b) noexcept {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
qzrRect_t pageBounds(const qzrBitmap& b, const Plane& p) noexcept {
  return {b.x, b.y, int32_t(std::min<int64_t>(int64_t(b.x) + p.width, INT32_MAX)),
          int32_t(std::min<int64_t>(int64_t(b.y) + p.height, INT32_MAX))};
}

// The address of page pixel (px, py) of a stored plane of `b` with `bytes` bytes a pixel. Window bases
// may lie up to 31 pixels left of the plane's bytes (the kernels read only inside), so the address is
// formed as an integer.
const uint8_t* pageAt(const qzrBitmap& b, const Plane& p, int64_t px, int64_t py, int32_t bytes) noexcept {
  const int64_t off = (py - b.y) * p.stride + (px - b.x) * bytes;
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p.data) + uintptr_t(intptr_t(off)));
}

// A sample of a uniform plane, at the sample width `bits` (8 or 16) whatever the plane's own width.
uint32_t uniformSample(const Plane& p, const PF& f, uint32_t bits) noexcept {
  const uint8_t* v = p.valuePtr(f);
  if (!v) return 0;
  const uint32_t own = f.depth() >= 16 && f.components <= 1 ? 16 : 8;
  const uint32_t s = own == 16 ? uint32_t(v[0] | (v[1] << 8)) : v[0];
  if (own == bits) return s;
  return bits == 8 ? (s * 255 + 32767) / 65535 : s * 257;
}

// ---- the kernel table ---------------------------------------------------------------------------------

// What one kernel call receives, every pointer at the window its form names.
struct Call {
  uint8_t* dst;
  int32_t dstStride;
  uint8_t* dstAlpha;  // null: none
  int32_t dstAlphaStride;
  const uint8_t* src;  // image window, or the solid colour's samples
  int32_t srcStride;
  const uint8_t* srcAlpha;  // stride 0: one value
  int32_t srcAlphaStride;
  const uint8_t* mask;  // null: none
  int32_t maskStride;
  const uint8_t* stencil;
  int32_t stencilStride;
  qzrRect_t rect;
  qzrPoint_t point;
  uint32_t opacity;  // integer opacity of the sample width
  uint32_t value;    // single-channel solids (and the image-over-rect value without a source)
  int32_t premultiplied;
};
using PaintFn = void (*)(const Call&) noexcept;

enum Form { kRect, kAligned, kOffset };
enum Slot { k8, k16, k24, k48 };

template <class T>
const T* as(const uint8_t* p) noexcept {
  return reinterpret_cast<const T*>(p);
}
template <class T>
T* as(uint8_t* p) noexcept {
  return reinterpret_cast<T*>(p);
}

template <int S, int F, bool Image, bool Mask>
void paint(const Call& c) noexcept {
  using U16 = uint16_t;
  const uint8_t* m8 = c.mask;
  const U16* m16 = as<U16>(c.mask);
  if constexpr (S == k8 && !Image) {
    if constexpr (F == kRect) {
      if (Mask) cmpSolidRect8Mask(c.dst, c.dstStride, &c.rect, c.value, m8, c.maskStride);
      else cmpSolidRect8(c.dst, c.dstStride, &c.rect, c.value);
    } else if constexpr (F == kAligned) {
      if (Mask) cmpSolidStencil8Mask(c.stencil, c.stencilStride, c.dst, c.dstStride, &c.rect, c.value, m8, c.maskStride);
      else cmpSolidStencil8(c.stencil, c.stencilStride, c.dst, c.dstStride, &c.rect, c.value);
    } else {
      if (Mask)
        cmpSolidStencilOfs8Mask(c.stencil, c.stencilStride, c.dst, c.dstStride, &c.rect, &c.point, c.value, m8,
                                c.maskStride);
      else cmpSolidStencilOfs8(c.stencil, c.stencilStride, c.dst, c.dstStride, &c.rect, &c.point, c.value);
    }
  } else if constexpr (S == k16 && !Image) {
    U16* d = as<U16>(c.dst);
    if constexpr (F == kRect) {
      if (Mask) cmpSolidRect16Mask(d, c.dstStride, &c.rect, c.value, m16, c.maskStride);
      else cmpSolidRect16(d, c.dstStride, &c.rect, c.value);
    } else if constexpr (F == kAligned) {
      if (Mask) cmpSolidStencil16Mask(c.stencil, c.stencilStride, d, c.dstStride, &c.rect, c.value, m16, c.maskStride);
      else cmpSolidStencil16(c.stencil, c.stencilStride, d, c.dstStride, &c.rect, c.value);
    } else {
      if (Mask)
        cmpSolidStencilOfs16Mask(c.stencil, c.stencilStride, d, c.dstStride, &c.rect, &c.point, c.value, m16,
                                 c.maskStride);
      else cmpSolidStencilOfs16(c.stencil, c.stencilStride, d, c.dstStride, &c.rect, &c.point, c.value);
    }
  } else if constexpr (S == k8) {
    if constexpr (F == kRect) {
      if (Mask) cmpImageRect8Mask(c.src, c.srcStride, c.dst, c.dstStride, &c.rect, c.value, m8, c.maskStride);
      else cmpImageRect8(c.src, c.srcStride, c.dst, c.dstStride, &c.rect, c.value);
    } else if constexpr (F == kAligned) {
      if (Mask)
        cmpImageStencil8Mask(c.stencil, c.stencilStride, c.src, c.srcStride, c.dst, c.dstStride, &c.rect, c.opacity,
                             m8, c.maskStride);
      else cmpImageStencil8(c.stencil, c.stencilStride, c.src, c.srcStride, c.dst, c.dstStride, &c.rect, c.opacity);
    } else if constexpr (F == kOffset) {
      if (Mask)
        cmpImageStencilOfs8Mask(c.stencil, c.stencilStride, c.src, c.srcStride, c.dst, c.dstStride, &c.rect, &c.point,
                                c.opacity, m8, c.maskStride);
      else
        cmpImageStencilOfs8(c.stencil, c.stencilStride, c.src, c.srcStride, c.dst, c.dstStride, &c.rect, &c.point,
                            c.opacity);
    }
  } else if constexpr (S == k16) {
    U16* d = as<U16>(c.dst);
    const U16* s = as<U16>(c.src);
    if constexpr (F == kRect) {
      if (Mask) cmpImageRect16Mask(s, c.srcStride, d, c.dstStride, &c.rect, c.value, m16, c.maskStride);
      else cmpImageRect16(s, c.srcStride, d, c.dstStride, &c.rect, c.value);
    } else if constexpr (F == kAligned) {
      if (Mask)
        cmpImageStencil16Mask(c.stencil, c.stencilStride, s, c.srcStride, d, c.dstStride, &c.rect, c.opacity, m16,
                              c.maskStride);
      else cmpImageStencil16(c.stencil, c.stencilStride, s, c.srcStride, d, c.dstStride, &c.rect, c.opacity);
    } else if constexpr (F == kOffset) {
      if (Mask)
        cmpImageStencilOfs16Mask(c.stencil, c.stencilStride, s, c.srcStride, d, c.dstStride, &c.rect, &c.point,
                                 c.opacity, m16, c.maskStride);
      else
        cmpImageStencilOfs16(c.stencil, c.stencilStride, s, c.srcStride, d, c.dstStride, &c.rect, &c.point,
                             c.opacity);
    }
  } else if constexpr (S == k24 && !Image) {
    if constexpr (F == kRect)
      cmpSolidRect24(c.src, *c.srcAlpha, c.mask, c.maskStride, c.dst, c.dstStride, c.dstAlpha, c.dstAlphaStride,
                     &c.rect, c.opacity);
    else if constexpr (F == kAligned)
      cmpSolidStencil24(c.stencil, c.stencilStride, c.src, c.srcAlpha, c.srcAlphaStride, c.mask, c.maskStride, c.dst,
                        c.dstStride, c.dstAlpha, c.dstAlphaStride, &c.rect, c.opacity);
    else
      cmpSolidStencilOfs24(c.stencil, c.stencilStride, c.src, *c.srcAlpha, c.mask, c.maskStride, c.dst, c.dstStride,
                           c.dstAlpha, c.dstAlphaStride, &c.point, &c.rect, c.opacity);
  } else if constexpr (S == k24) {
    if constexpr (F == kRect)
      cmpImageRect24(c.src, c.srcStride, c.srcAlpha, c.srcAlphaStride, c.mask, c.maskStride, c.dst, c.dstStride,
                     c.dstAlpha, c.dstAlphaStride, &c.rect, c.opacity, c.premultiplied);
    else if constexpr (F == kAligned)
      cmpImageStencil24(c.stencil, c.stencilStride, c.src, c.srcStride, c.srcAlpha, c.srcAlphaStride, c.mask,
                        c.maskStride, c.dst, c.dstStride, c.dstAlpha, c.dstAlphaStride, &c.rect, c.opacity,
                        c.premultiplied);
    else
      cmpImageStencilOfs24(c.stencil, c.stencilStride, c.src, c.srcStride, c.srcAlpha, c.srcAlphaStride, c.mask,
                           c.maskStride, c.dst, c.dstStride, c.dstAlpha, c.dstAlphaStride, &c.point, &c.rect,
                           c.opacity, c.premultiplied);
  } else if constexpr (!Image) {
    U16* d = as<U16>(c.dst);
    U16* dA = as<U16>(c.dstAlpha);
    const U16* col = as<U16>(c.src);
    const uint32_t sa = *as<U16>(c.srcAlpha);
    if constexpr (F == kRect) {
      if (Mask) cmpSolidRect48Mask(d, c.dstStride, dA, c.dstAlphaStride, &c.rect, col, sa, c.opacity, m16, c.maskStride);
      else cmpSolidRect48(d, c.dstStride, dA, c.dstAlphaStride, &c.rect, col, sa, c.opacity);
    } else if constexpr (F == kAligned) {
      if (Mask)
        cmpSolidStencil48Mask(c.stencil, c.stencilStride, d, c.dstStride, dA, c.dstAlphaStride, &c.rect, col, sa,
                              c.opacity, m16, c.maskStride);
      else cmpSolidStencil48(c.stencil, c.stencilStride, d, c.dstStride, dA, c.dstAlphaStride, &c.rect, col, sa, c.opacity);
    } else {
      if (Mask)
        cmpSolidStencilOfs48Mask(c.stencil, c.stencilStride, d, c.dstStride, dA, c.dstAlphaStride, &c.rect, &c.point,
                                 col, sa, c.opacity, m16, c.maskStride);
      else
        cmpSolidStencilOfs48(c.stencil, c.stencilStride, d, c.dstStride, dA, c.dstAlphaStride, &c.rect, &c.point, col,
                             sa, c.opacity);
    }
  } else {
    U16* d = as<U16>(c.dst);
    U16* dA = as<U16>(c.dstAlpha);
    const U16* s = as<U16>(c.src);
    const U16* sA = as<U16>(c.srcAlpha);
    if constexpr (F == kRect)
      cmpImageRect48(s, c.srcStride, sA, c.srcAlphaStride, m16, c.maskStride, d, c.dstStride, dA, c.dstAlphaStride,
                     &c.rect, c.opacity, c.premultiplied);
    else if constexpr (F == kAligned)
      cmpImageStencil48(c.stencil, c.stencilStride, s, c.srcStride, sA, c.srcAlphaStride, m16, c.maskStride, d,
                        c.dstStride, dA, c.dstAlphaStride, &c.rect, c.opacity, c.premultiplied);
    else
      cmpImageStencilOfs48(c.stencil, c.stencilStride, s, c.srcStride, sA, c.srcAlphaStride, m16, c.maskStride, d,
                           c.dstStride, dA, c.dstAlphaStride, &c.point, &c.rect, c.opacity, c.premultiplied);
  }
}

constexpr int tableIndex(int slot, int form, bool image, bool mask) {
  return ((slot * 3 + form) * 2 + (image ? 1 : 0)) * 2 + (mask ? 1 : 0);
}
template <std::size_t... I>
constexpr std::array<PaintFn, sizeof...(I)> paintTable(std::index_sequence<I...>) {
  return {&paint<int(I / 12), int(I / 4 % 3), (I / 2 % 2) != 0, (I % 2) != 0>...};
}
constexpr std::array<PaintFn, 48> kPaint = paintTable(std::make_index_sequence<48>{});

// Kernel names by slot, form and solid or image (the 24- and 48-bit kernels take the mask as arguments).
constexpr const char* kNames[4][3][2][2] = {
    {{{"cmpSolidRect8", "cmpSolidRect8Mask"}, {"cmpImageRect8", "cmpImageRect8Mask"}},
     {{"cmpSolidStencil8", "cmpSolidStencil8Mask"}, {"cmpImageStencil8", "cmpImageStencil8Mask"}},
     {{"cmpSolidStencilOfs8", "cmpSolidStencilOfs8Mask"}, {"cmpImageStencilOfs8", "cmpImageStencilOfs8Mask"}}},
    {{{"cmpSolidRect16", "cmpSolidRect16Mask"}, {"cmpImageRect16", "cmpImageRect16Mask"}},
     {{"cmpSolidStencil16", "cmpSolidStencil16Mask"}, {"cmpImageStencil16", "cmpImageStencil16Mask"}},
     {{"cmpSolidStencilOfs16", "cmpSolidStencilOfs16Mask"}, {"cmpImageStencilOfs16", "cmpImageStencilOfs16Mask"}}},
    {{{"cmpSolidRect24", "cmpSolidRect24"}, {"cmpImageRect24", "cmpImageRect24"}},
     {{"cmpSolidStencil24", "cmpSolidStencil24"}, {"cmpImageStencil24", "cmpImageStencil24"}},
     {{"cmpSolidStencilOfs24", "cmpSolidStencilOfs24"}, {"cmpImageStencilOfs24", "cmpImageStencilOfs24"}}},
    {{{"cmpSolidRect48", "cmpSolidRect48Mask"}, {"cmpImageRect48", "cmpImageRect48"}},
     {{"cmpSolidStencil48", "cmpSolidStencil48Mask"}, {"cmpImageStencil48", "cmpImageStencil48"}},
     {{"cmpSolidStencilOfs48", "cmpSolidStencilOfs48Mask"}, {"cmpImageStencilOfs48", "cmpImageStencilOfs48"}}},
};

int slotOf(uint32_t depth) noexcept {
  return depth == 8 ? k8 : depth == 16 ? k16 : depth == 24 ? k24 : depth == 48 ? k48 : -1;
}

bool opaqueAlpha(const Plane& p, const PF& f) noexcept {
  if (p.isAllSet()) return true;
  if (!p.isInline()) return false;
  if (f.depth() == 8) return p.inlineValue[0] == 0xFF;
  if (f.depth() == 16) return p.inlineValue[0] == 0xFF && p.inlineValue[1] == 0xFF;
  return false;
}

// The opacity mask after its uniform states: none (every sample full), or a plane to read.
struct MaskPlane {
  const qzrBitmap* bitmap = nullptr;
  const Plane* plane = nullptr;  // stored, or inline (one value)
};

}  // namespace

qzrCompositeHookFn qzrSetCompositeHook(qzrCompositeHookFn fn) noexcept {
  return std::exchange(gHook, fn);
}

namespace {

struct PlaneJob {
  qzrBitmap& dst;
  const qzrBitmap& coverage;
  const qzrBitmap& texture;
  const qzrRect_t& page;
  float opacity;
  MaskPlane mask;
};

// Paints plane p of the destination from plane sp of the texture through the compositors.
void compositePlane(PlaneJob& job, uint32_t p, uint32_t sp) {
  qzrBitmap& B = job.dst;
  const qzrBitmap& T = job.texture;
  const qzrBitmap& K = job.coverage;
  if (p >= B.planeCount() || sp >= T.planeCount() || K.planeCount() == 0) return;
  Plane& D = B.planes[p];
  const PF& df = B.format->planes[p];
  if (D.flags & Plane::flNoStorage) return;
  const int slot = slotOf(df.depth());
  if (slot < 0) return;
  const uint32_t bits = slot == k16 || slot == k48 ? 16 : 8;  // sample width of alpha, mask and opacity
  const uint32_t full = bits == 16 ? 65535 : 255;
  const int32_t pixelBytes = int32_t(df.depth() / 8);
  const Plane& S = T.planes[sp];
  const PF& sf = T.format->planes[sp];
  const Plane& C = K.planes[0];
  const bool covFull = C.isAllSet();
  if (C.isAllClear() || (!covFull && !stored(C))) return;
  bool solid = uniform(S);
  if (!solid && (!stored(S) || sf.depth() != df.depth())) return;

  // Source alpha of the colour depths: the texture's plane 1, opaque when it has none.
  const Plane* A = nullptr;
  uint32_t saValue = full;
  if (slot >= k24 && T.planeCount() > 1) {
    const Plane& a = T.planes[1];
    const PF& af = T.format->planes[1];
    if (uniform(a)) saValue = uniformSample(a, af, bits);
    else if (stored(a) && af.depth() == bits) A = &a;
    else return;
  }
  // A single-channel image over a rect from a texture whose plane 1 is uniform paints that value alone.
  bool valueOnly = false;
  uint32_t monoValue = 0;
  if (slot <= k16) {
    if (solid) monoValue = uniformSample(S, sf, bits);
    else if (covFull && T.planeCount() > 1 && uniform(T.planes[1])) {
      valueOnly = true;
      monoValue = uniformSample(T.planes[1], T.format->planes[1], bits);
    }
  }

  qzrRect_t pg = intersect(job.page, B.rect());
  if (!solid && !valueOnly) pg = intersect(pg, pageBounds(T, S));
  if (A) pg = intersect(pg, pageBounds(T, *A));
  if (!covFull) pg = intersect(pg, pageBounds(K, C));
  const Plane* M = job.mask.plane;
  if (M && !M->isInline()) {
    if (job.mask.bitmap->format->planes[0].depth() != bits) return;
    pg = intersect(pg, pageBounds(*job.mask.bitmap, *M));
  }
  if (pg.isEmpty()) return;

  // Destination alpha: plane 1 of this bitmap unless it is marked 0x100.
  Plane* DA = nullptr;
  if (slot >= k24 && B.planeCount() > 1 && !(B.planes[1].flags & Plane::flNoStorage) &&
      (B.format->planes[1].flags & PF::flAlpha) && B.format->planes[1].depth() == bits) {
    if (!B._resolvePlane(1)) return;
    DA = &B.planes[1];
  }
  if (!B._resolvePlane(p)) return;
  // Storage laid out for planes smaller than the bitmap bounds what is painted.
  pg = intersect(pg, pageBounds(B, D));
  if (DA) pg = intersect(pg, pageBounds(B, *DA));
  if (pg.isEmpty()) return;

  const int form = covFull ? kRect : B.isStencilAligned(K, {pg.left, pg.top}) ? kAligned : kOffset;
  const int32_t width = pg.right - pg.left;
  qzrRect_t r;
  B.localRect(pg, r);

  Call c{};
  c.dst = D.data;
  c.dstStride = D.stride;
  c.rect = r;
  c.premultiplied = (S.flags & Plane::flPremultiplied) ? 1 : 0;
  c.opacity = uint32_t(job.opacity * float(full) + 0.5f) & full;
  // Window bases (page pixels): the rect's top-left; aligned masks from the 32-pixel word; offset forms
  // from the coverage's word holding the rect's left edge, the stencil point inside it.
  int64_t srcX = pg.left, maskX = pg.left;
  if (form != kRect) {
    const int32_t sx = pg.left - K.x;
    c.stencil = C.data + std::ptrdiff_t(pg.top - K.y) * C.stride + std::ptrdiff_t(sx >> 5) * 4;
    c.stencilStride = C.stride;
    if (form == kAligned) {
      maskX = pg.left - (r.left & 31);
    } else {
      c.point = {sx & 31, 0};
      srcX = maskX = pg.left - c.point.x;
    }
  }
  uint16_t colour[3] = {};
  uint16_t saStorage = uint16_t(saValue);
  // Rows of a uniform value, read with stride 0 (32 extra pixels for the forms that start left of the rect).
  std::vector<uint16_t> colourRow, maskRow;
  auto rowOf = [&](std::vector<uint16_t>& row, const uint8_t* value, int32_t bytes) {
    const int32_t n = width + 32;
    row.assign(size_t(n) * size_t(bytes + 1) / 2 + 1, 0);
    uint8_t* out = reinterpret_cast<uint8_t*>(row.data());
    for (int32_t k = 0; k < n; ++k) std::memcpy(out + std::ptrdiff_t(k) * bytes, value, size_t(bytes));
    return static_cast<const uint8_t*>(out);
  };
  if (solid) {
    const uint8_t* v = S.valuePtr(sf);
    if (slot <= k16) {
      c.value = uint32_t(float(monoValue) * job.opacity + 0.5f) & full;
    } else if (A && !(slot == k24 && form == kAligned)) {
      // A solid colour under an alpha plane: only the aligned 24-bit kernel takes an alpha plane with a
      // colour, so the others read the colour as a straight image row.
      c.src = rowOf(colourRow, v, pixelBytes);
      c.srcStride = 0;
      c.premultiplied = 0;
      solid = false;
    } else {
      std::memcpy(colour, v, size_t(pixelBytes));
      c.src = reinterpret_cast<const uint8_t*>(colour);
    }
  } else if (valueOnly) {
    c.value = uint32_t(float(monoValue) * job.opacity + 0.5f) & full;
  } else {
    c.src = pageAt(T, S, srcX, pg.top, pixelBytes);
    c.srcStride = S.stride;
    c.value = c.opacity;
  }
  if (slot >= k24) {
    if (A) {
      c.srcAlpha = pageAt(T, *A, form == kOffset ? srcX : pg.left, pg.top, int32_t(bits / 8));
      c.srcAlphaStride = A->stride;
    } else {
      c.srcAlpha = reinterpret_cast<const uint8_t*>(&saStorage);  // little-endian: an 8-bit value is its first byte
    }
  }
  if (M) {
    if (M->isInline()) {
      uint8_t v[2];
      const uint32_t s = uniformSample(*M, job.mask.bitmap->format->planes[0], bits);
      v[0] = uint8_t(s), v[1] = uint8_t(s >> 8);
      c.mask = rowOf(maskRow, v, int32_t(bits / 8));
      c.maskStride = 0;
    } else {
      c.mask = pageAt(*job.mask.bitmap, *M, maskX, pg.top, int32_t(bits / 8));
      c.maskStride = M->stride;
    }
  }
  if (DA) {
    c.dstAlpha = DA->data;
    c.dstAlphaStride = DA->stride;
  }
  // The 48-bit solid kernels blend into a destination alpha; without one the paper is opaque.
  std::vector<uint16_t> opaque;
  if (slot == k48 && solid && !DA) {
    opaque.assign(size_t(width) * size_t(r.bottom - r.top), 0xFFFF);
    c.dstAlphaStride = width * 2;
    c.dstAlpha = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(opaque.data()) -
                                            uintptr_t(std::ptrdiff_t(r.top) * c.dstAlphaStride + std::ptrdiff_t(r.left) * 2));
  }
  const bool image = !solid;
  const PaintFn fn = kPaint[size_t(tableIndex(slot, form, image, c.mask != nullptr))];
  if (!fn) return;
  note(kNames[slot][form][image][c.mask != nullptr], df.depth());
  fn(c);
  ++D.writeCount;
  if (DA) ++DA->writeCount;
}

}  // namespace

void qzrBitmap::composite(const qzrBitmap& coverage, const qzrBitmap& texture, const qzrRect_t& page, float opacity,
                          const qzrBitmap* mask) {
  if (!format || planeCount() == 0) return;
  // Plane 0 ends premultiplied whatever is painted: the kernels store premultiplied colour.
  struct MarkPremultiplied {
    qzrBitmap& b;
    ~MarkPremultiplied() {
      if (!(b.format->planes[0].flags & PF::flAlpha)) b.planes[0].flags |= Plane::flPremultiplied;
    }
  } mark{*this};
  if (!(opacity > 0.0f) || !texture.format || texture.planeCount() == 0 || coverage.planeCount() == 0) return;
  opacity = std::min(opacity, 1.0f);
  if (coverage.planes[0].isAllClear()) return;
  // Mask: all clear paints nothing, all set is no mask at all (0xFF is full paint).
  MaskPlane m;
  if (mask && mask->format && mask->planeCount() > 0) {
    const Plane& mp = mask->planes[0];
    if (mp.isAllClear()) return;
    if (!mp.isAllSet()) {
      if (!mp.isInline() && !stored(mp)) return;
      m = {mask, &mp};
    }
  }
  const uint32_t a = texture.format->alphaPlane();
  if (a < texture.planeCount() && opaqueAlpha(texture.planes[a], texture.format->planes[a]) &&
      std::fabs(opacity - 1.0f) < 1.1920929e-7f && !m.plane && (texture.planes[0].flags & Plane::flPremultiplied)) {
    note("qzrBitmap::stencil", format->planes[0].depth());
    stencil(coverage, texture, page);
    return;
  }
  PlaneJob job{*this, coverage, texture, page, opacity, m};
  compositePlane(job, 0, 0);
  if (!(format->flags & qzrPixelFormat_t::flHasTag)) return;
  const uint32_t t = format->planesBeforeTag(), tt = texture.format->planesBeforeTag();
  if (t >= planeCount() || tt >= texture.planeCount()) return;
  if (format->planes[t].depth() != 24) {
    _stencilPlane(t, texture, tt, coverage, page);
    return;
  }
  // The tag's colour is blended without touching this bitmap's alpha.
  struct Unmark {
    Plane* p;
    uint32_t was;
    ~Unmark() {
      if (p) p->flags = (p->flags & ~Plane::flNoStorage) | was;
    }
  } unmark{planeCount() > 1 ? &planes[1] : nullptr, planeCount() > 1 ? (planes[1].flags & Plane::flNoStorage) : 0};
  if (unmark.p) unmark.p->flags |= Plane::flNoStorage;
  compositePlane(job, t, tt);
}
