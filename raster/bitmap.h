// Bitmaps: a raster of up to eight planes at a page origin, in a pixel format it does not own. Planes
// that are blank, full or one solid value are described by their flags and cost no pixel writes; where
// the bytes come from (one block, caller memory, purgeable storage, band memory) is decided by the
// derived classes in raster/memory/.
#pragma once
#include <cstddef>
#include <cstdint>

#include "raster/color_value.h"
#include "raster/pixel_format.h"
#include "raster/rect.h"
#include "raster/surface.h"

class qzrPalette;

class qzrBitmap {
 public:
  struct Plane_t {
    // Plane flags.
    static constexpr uint32_t flUniform = 0x1;
    static constexpr uint32_t flExternal = 0x2;
    static constexpr uint32_t flAllClear = 0x4;
    static constexpr uint32_t flAllSet = 0x8;
    static constexpr uint32_t flInline = 0x20;
    static constexpr uint32_t flRowIndexed = 0x40;
    static constexpr uint32_t flPremultiplied = 0x80;
    static constexpr uint32_t flNoStorage = 0x100;
    static constexpr uint32_t flOwnsStorage = 0x200;
    static constexpr uint32_t inlineBytes = 20;

    uint32_t flags;
    union {
      struct {
        uint8_t* data;       // row 0, pixel 0; null before storage is laid out
        int32_t stride;      // bytes a row, a multiple of 4 (row-indexed: 16-bit entries of the span array)
        int32_t width;       // samples a row
        int32_t height;      // rows
        int32_t writeCount;  // 0: storage known to hold the blank value everywhere
      };
      uint8_t inlineValue[inlineBytes];  // with flInline: one pixel, left-aligned
    };
    const qzrPalette* palette;  // borrowed; paletted planes only

    bool isInline() const noexcept { return (flags & flInline) != 0; }
    bool isAllClear() const noexcept { return (flags & flAllClear) != 0; }
    bool isAllSet() const noexcept { return (flags & flAllSet) != 0; }
    // The three uniform states as exact flag words. An inline value replaces the storage fields, so
    // leaving it clears them.
    void setAllClear() noexcept;
    void setAllSet() noexcept;
    void setInline(const uint8_t* value) noexcept;

    // Gives the plane its own block (flag 0x200) when it has none: height x stride bytes (row-indexed:
    // height x 4 + stride x 2). Reports facility 7, code 5 on failure.
    void getLocalStorage(const qzrPlaneFormat_t& format);
    // Plane-local rects, right and bottom exclusive. fillRect raises the write count; eraseRect does not.
    void fillRect(const qzrPlaneFormat_t& format, const qzrRect_t& rect) noexcept;
    void eraseRect(const qzrPlaneFormat_t& format, const qzrRect_t& rect) noexcept;
    // All clear, storage (when there is any) blank, write count 0.
    void erase(const qzrPlaneFormat_t& format) noexcept;
    bool isMarked() const noexcept;
    // True when every alpha sample is fully transparent or fully opaque; `opaque` when all are opaque.
    bool scanAlpha(const qzrPlaneFormat_t& format, bool& opaque) const noexcept;
    // Bytes of storage: height x stride, or the span table and array of a row-indexed plane.
    uint64_t storageBytes() const noexcept;

    // ---- plane operations (plane_ops.cpp); plane-local rects ----
    // Combines `src` (plane i of another bitmap) into this plane with a raster operation (0xCC copy,
    // 0x33 inverted copy, 0x88 AND, 0xEE OR, 0x22 AND-NOT); uniform planes are resolved by their flags.
    void rasterOp(const qzrPlaneFormat_t& format, const Plane_t& src, const qzrRect_t& srcRect,
                  const qzrRect_t& dstRect, uint32_t rop);
    void blit(const qzrPlaneFormat_t& format, const Plane_t& src, const qzrRect_t& srcRect, const qzrRect_t& dstRect,
              uint32_t rop) noexcept;
    // From a uniform source (all clear, all set, inline; a low-depth source that is none of these is a
    // pattern tile whose pixel (origin.x mod width, origin.y mod height) lands on the rect's top-left).
    void fillUniform(const qzrPlaneFormat_t& format, const Plane_t& src, const qzrRect_t& rect,
                     const qzrPoint_t& origin) noexcept;
    // The same where a 1-bit stencil in this plane's coordinates is set.
    void fillUniformStencil(const qzrPlaneFormat_t& format, const Plane_t& stencil, const Plane_t& src,
                            const qzrRect_t& rect, const qzrPoint_t& origin) noexcept;
    // The same with stencil pixel `stencilOfs` on the rect's top-left.
    void fillUniformStencilOfs(const qzrPlaneFormat_t& format, const Plane_t& stencil, const Plane_t& src,
                               const qzrRect_t& rect, const qzrPoint_t& origin, const qzrPoint_t& stencilOfs) noexcept;
    // Source pixel (0, 0) on the rect's top-left; the stencil form reads a stencil in this plane's
    // coordinates, the offset form puts stencil pixel `stencilOfs` and source pixel `srcOfs` there.
    void copyRect(const qzrPlaneFormat_t& format, const Plane_t& src, const qzrRect_t& rect) noexcept;
    void copyStencil(const qzrPlaneFormat_t& format, const Plane_t& stencil, const Plane_t& src,
                     const qzrRect_t& rect) noexcept;
    void copyStencilOfs(const qzrPlaneFormat_t& format, const Plane_t& stencil, const Plane_t& src,
                        const qzrRect_t& rect, const qzrPoint_t& stencilOfs, const qzrPoint_t& srcOfs) noexcept;
    void fillOutside(const qzrPlaneFormat_t& format, const qzrRect_t& rect) noexcept;
    void eraseOutside(const qzrPlaneFormat_t& format, const qzrRect_t& rect) noexcept;
    void clearRect(const qzrPlaneFormat_t& format, const qzrRect_t& rect) noexcept;
    // The bytes a uniform plane stands for (blank, ink or inline), or the data of any other plane.
    const uint8_t* valuePtr(const qzrPlaneFormat_t& format) const noexcept;
    // The bytes a uniform source fills with: ink for all set, the inline value, else the first pixel.
    const uint8_t* sourceValue(const qzrPlaneFormat_t& format) const noexcept;
    // ---- conversion (bitmap_convert.cpp): this plane in `srcFormat` into `dst` in `dstFormat` ----
    void convert(const qzrPlaneFormat_t& srcFormat, Plane_t& dst, const qzrPlaneFormat_t& dstFormat) const;
    void convertSplit(const qzrPlaneFormat_t& srcFormat, Plane_t& color, const qzrPlaneFormat_t& colorFormat,
                      Plane_t& alpha, const qzrPlaneFormat_t& alphaFormat) const;
    void convertPaletted(const qzrPlaneFormat_t& srcFormat, Plane_t& dst, const qzrPlaneFormat_t& dstFormat) const;
    void convertAlpha(const qzrPlaneFormat_t& srcFormat, Plane_t& dst, const qzrPlaneFormat_t& dstFormat) const;
    void convertFloat(const qzrPlaneFormat_t& srcFormat, Plane_t& dst, const qzrPlaneFormat_t& dstFormat) const;
    void convertGeneric(const qzrPlaneFormat_t& srcFormat, Plane_t& dst, const qzrPlaneFormat_t& dstFormat) const;

    // ---- debug dump (raster/color/bitmap_dump.cpp, library raster_color) ----
    // Writes the plane as one uncompressed BMP file; `size` is used for uniform planes. Failures are
    // warnings in the job log.
    bool write(const qzrPlaneFormat_t& format, const char16_t* name, const qzrSize_t& size) const;

    // Fills the record of a tag plane for the object kind in `flags` (1 text, 2 vector graphics, 8 image).
    static void initTag(uint32_t flags, const qzrPlaneFormat_t& tagFormat, Plane_t& plane,
                        const qzrPlaneFormat_t* alphaFormat, const Plane_t* alpha) noexcept;
  };

  qzrBitmap(const qzrPixelFormat_t* format, int32_t width, int32_t height) noexcept;
  qzrBitmap(const qzrPixelFormat_t* format, const qzrRect_t& rect) noexcept;
  qzrBitmap(const qzrBitmap&) = delete;
  qzrBitmap& operator=(const qzrBitmap&) = delete;

  // Virtual operations in their slot order.
  virtual ~qzrBitmap() = default;
  virtual void erase(bool full) noexcept;
  virtual void lock() {}
  virtual void pin() {}
  virtual void resize(int32_t width, int32_t height) = 0;
  virtual void setFormat(const qzrPixelFormat_t* format) { this->format = format; }
  virtual void setPlaneSolid(uint32_t /*index*/, const uint8_t* /*value20*/) {}
  virtual void setPriority(uint32_t /*priority*/) {}
  virtual void unlock() noexcept {}
  virtual void unpin() noexcept {}

  // Lays the planes out on `storage` (or only computes strides and sizes when null) and returns the
  // total bytes, saturated at 0xFFFFFFFF (which no allocator grants).
  uint32_t layout(const qzrSize_t& size, uint8_t* storage) noexcept;
  static constexpr uint32_t kSaturatedSize = 0xFFFFFFFFu;

  // Page rects: made plane-local by the origin.
  void eraseOutside(const qzrRect_t& rect, bool full) noexcept;
  void fillRect(const qzrRect_t& rect) noexcept;
  void setFull() noexcept;
  bool hasContent() const noexcept;
  bool isEmpty() const noexcept;
  bool isFull() const noexcept;
  qzrRect_t& contentBounds(const qzrRect_t& rect, qzrRect_t& out) const noexcept;
  // The colour value part of `out` (profile id left to the caller), averaged under `coverage`, a 1-bit
  // bitmap of the same origin and size.
  void averageColor(qzrColorRef_t& out, const qzrBitmap& coverage) const noexcept;
  // Debug dump (raster/color/bitmap_dump.cpp, library raster_color): one BMP file per plane under
  // `baseName`; true when every file was written.
  bool write(const char16_t* baseName) const;
  void preMultAlpha() noexcept;
  void undoPreMultAlpha();

  // Converts into `dst` (another format, the same size). Modes: every plane, alpha planes only, or alpha
  // and tag planes with the colour planes left (colour already done).
  enum class ConvertMode { All, AlphaOnly, ColourDone };
  void convert(qzrBitmap& dst, ConvertMode mode = ConvertMode::All) const;

  // Page rects: every plane of this bitmap combined with the same plane of `src`.
  void rasterOp(const qzrBitmap& src, const qzrRect_t& srcPage, const qzrRect_t& dstPage, uint32_t rop);

  // ---- painting through a 1-bit coverage (bitmap_stencil.cpp, bitmap_composite.cpp); page rects ----
  // Every bitmap is placed by its own origin; the rect is cut to what all of them cover.
  // Copies `source` into this bitmap where the coverage's plane 0 is set.
  void stencil(const qzrBitmap& coverage, const qzrBitmap& source, const qzrRect_t& page);
  // The same for a coverage in span form (row-indexed plane 0) and a source of solid colours: each span
  // fills its row directly, so thin shapes cost what they paint rather than their bounding box. False,
  // with nothing painted, unless every plane is byte-addressed (8 to 48 bits) at the base sampling and
  // the source plane is a uniform colour; the caller then stencils a plain copy of the coverage.
  bool stencilSpans(const qzrBitmap& spans, const qzrBitmap& source, const qzrRect_t& page);
  // Blends `texture` source-over through the coverage with an opacity (0 to 1) and an optional opacity
  // mask (its plane 0, of the painted plane's sample width), then marks plane 0 premultiplied.
  void composite(const qzrBitmap& coverage, const qzrBitmap& texture, const qzrRect_t& page, float opacity,
                 const qzrBitmap* mask);
  // True when the coverage starts on the row of `page` and at this bitmap's 32-pixel word holding it,
  // so word-aligned stencil kernels can read it.
  bool isStencilAligned(const qzrBitmap& coverage, const qzrPoint_t& page) const noexcept;
  void _stencil(const qzrBitmap& coverage, const qzrBitmap& source, const qzrRect_t& page);
  // For formats whose planes are sampled differently (format flag 0x4000): the coverage scaled once per
  // sampling into masks that live for the call.
  void _stencilMulti(const qzrBitmap& coverage, const qzrBitmap& source, const qzrRect_t& page);
  // Plane i of this bitmap from plane `si` of `source` through the coverage (one plane of _stencil).
  void _stencilPlane(uint32_t i, const qzrBitmap& source, uint32_t si, const qzrBitmap& coverage,
                     const qzrRect_t& page);
  // Gives a uniform plane storage that holds its value everywhere, so kernels can blend into it. False
  // when the plane cannot be drawn into (no storage wanted, a span list, a pattern record).
  bool _resolvePlane(uint32_t i);
  qzrRect_t& localRect(const qzrRect_t& page, qzrRect_t& out) const noexcept {
    out = {page.left - x, page.top - y, page.right - x, page.bottom - y};
    return out;
  }

  uint32_t planeCount() const noexcept {
    return format ? (format->planeCount < qzrPixelFormat_t::maxPlanes ? format->planeCount : qzrPixelFormat_t::maxPlanes)
                  : 0;
  }
  qzrRect_t rect() const noexcept { return {x, y, x + width, y + height}; }

  Plane_t planes[qzrPixelFormat_t::maxPlanes];
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  const qzrPixelFormat_t* format;  // borrowed; outlives the bitmap

 protected:
  // Plane i's width and height from the bitmap size and the format's sampling.
  void planeSize(uint32_t i, const qzrSize_t& size, int32_t& w, int32_t& h) const noexcept;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(qzrBitmap::Plane_t) == 28, "flags, five words or the inline value, palette");
#endif

// The raster-operation stretch blit the plane blit calls: (destination, source, null, destination rect,
// clip rects, clip count, raster operation).
using qzrStretchBltFn = void (*)(const qzrSurface_t& dst, const qzrSurface_t& src, const void* unused,
                                 const qzrRect_t& dstRect, const qzrRect_t* clips, int32_t clipCount, uint32_t rop);
// Installs the blit the plane blit calls (by default the raster-operation kernels' ropStretchBlt; tests
// install a double). Returns the previous one.
qzrStretchBltFn qzrSetStretchBlt(qzrStretchBltFn fn) noexcept;
// Told the kernel family ("plnSetStencil", "plnStencilGeneral", ...) and the depth of every kernel the
// uniform fills and copies dispatch to; for tests. Returns the previous hook.
using qzrPlaneKernelHookFn = void (*)(const char* kernel, uint32_t depth);
qzrPlaneKernelHookFn qzrSetPlaneKernelHook(qzrPlaneKernelHookFn fn) noexcept;
// Told "qzrBitmap::stencil" when compositing takes the opaque shortcut, else the compositing kernel each
// plane reaches and its depth; for tests. Returns the previous hook.
using qzrCompositeHookFn = void (*)(const char* kernel, uint32_t depth);
qzrCompositeHookFn qzrSetCompositeHook(qzrCompositeHookFn fn) noexcept;
// The allocator of the multi-resolution stencil's masks (by default palAllocAligned and palFreeAligned);
// tests install counting or failing ones. Returns the previous pair through the arguments.
using qzrMaskAllocFn = void* (*)(size_t size, uint32_t log2Alignment);
using qzrMaskFreeFn = void (*)(void* block);
void qzrSetMaskAllocator(qzrMaskAllocFn& alloc, qzrMaskFreeFn& free) noexcept;
// Writes a span-list source (data: the span array, stride: the row table as a pointer) into a 1-bit
// destination at its own size under copy, inverted copy, OR, AND or AND NOT (any other operation copies).
void qzrSpanListBlit(const qzrSurface_t& dst, const qzrSurface_t& spans, const void* unused, const qzrRect_t& dstRect,
                     const qzrRect_t* clips, int32_t clipCount, uint32_t rop) noexcept;
// Reverses the byte order of every 32-bit word of every row; returns the words a row.
int32_t qzrPlaneSwap32(const qzrSurface_t& plane) noexcept;

// Bytes of one pixel of a plane filled with a colour value: the value's channel bytes, left-aligned.
void qzrPlaneValueBytes(const qzrPlaneFormat_t& format, const qzrColorValue_t& value, uint8_t* out20) noexcept;
