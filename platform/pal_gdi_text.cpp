#include "platform/pal_gdi_text.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/pal.h"

struct palGdiBitmap {
  int32_t width = 0, height = 0, stride = 0;
  bool topDown = true;
  uint8_t* bits = nullptr;
};

struct palGdiDc {
  palGdiBitmap* bitmap = nullptr;
  HFONT font = nullptr;
  int mapMode = MM_TEXT;
  int graphicsMode = GM_COMPATIBLE;
  int bkMode = OPAQUE;
  COLORREF bkColor = 0xFFFFFF, textColor = 0;
  UINT align = 0;
  XFORM world{1, 0, 0, 1, 0, 0};
};

namespace {

// The DIBs made here: DeleteObject tells them from fonts by this set (the system keeps one table of
// its objects too).
struct Dibs {
  std::mutex lock;
  std::unordered_set<const void*> live;
};
Dibs& dibs() {
  static Dibs d;
  return d;
}

std::atomic<palGdiGlyphRasterizer*> g_rasterizer{nullptr};

// a followed by b (row vectors): x·a then ·b.
XFORM multiply(const XFORM& a, const XFORM& b) {
  return {a.eM11 * b.eM11 + a.eM12 * b.eM21,
          a.eM11 * b.eM12 + a.eM12 * b.eM22,
          a.eM21 * b.eM11 + a.eM22 * b.eM21,
          a.eM21 * b.eM12 + a.eM22 * b.eM22,
          a.eDx * b.eM11 + a.eDy * b.eM21 + b.eDx,
          a.eDx * b.eM12 + a.eDy * b.eM22 + b.eDy};
}

}  // namespace

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) noexcept {
  if (!info || !bits || section || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
  if (h.biBitCount != 1 || h.biCompression != BI_RGB || h.biWidth <= 0 || height == 0 || h.biWidth > 0x7FFFFFF ||
      height > 0x7FFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int64_t stride = ((int64_t{h.biWidth} + 31) & ~int64_t{31}) / 8;
  if (stride * height > (int64_t{1} << 31)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* b = new (std::nothrow) palGdiBitmap;
  uint8_t* storage = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(stride * height), 1));
  if (!b || !storage) {
    delete b;
    std::free(storage);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->width = h.biWidth;
  b->height = static_cast<int32_t>(height);
  b->stride = static_cast<int32_t>(stride);
  b->topDown = h.biHeight < 0;
  b->bits = storage;
  try {
    std::lock_guard<std::mutex> guard(dibs().lock);
    dibs().live.insert(b);
  } catch (...) {
    std::free(storage);
    delete b;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  *bits = storage;
  return b;
}

bool palGdiTextDeleteObject(HGDIOBJ object) noexcept {
  {
    std::lock_guard<std::mutex> guard(dibs().lock);
    if (!dibs().live.erase(object)) return false;
  }
  auto* b = static_cast<palGdiBitmap*>(object);
  std::free(b->bits);
  delete b;
  return true;
}

HDC CreateCompatibleDC(HDC) noexcept {
  HDC dc = new (std::nothrow) palGdiDc;
  if (!dc) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return dc;
}

BOOL DeleteDC(HDC dc) noexcept {
  if (!dc) return FALSE;
  delete dc;
  return TRUE;
}

int SetMapMode(HDC dc, int mode) noexcept {
  if (!dc) return 0;
  const int old = dc->mapMode;
  dc->mapMode = mode;
  return old;
}

int SetGraphicsMode(HDC dc, int mode) noexcept {
  if (!dc || (mode != GM_COMPATIBLE && mode != GM_ADVANCED)) return 0;
  const int old = dc->graphicsMode;
  dc->graphicsMode = mode;
  return old;
}

BOOL ModifyWorldTransform(HDC dc, const XFORM* xform, DWORD mode) noexcept {
  // World transforms need the advanced graphics mode.
  if (!dc || dc->graphicsMode != GM_ADVANCED) return FALSE;
  switch (mode) {
    case MWT_IDENTITY:
      dc->world = {1, 0, 0, 1, 0, 0};
      return TRUE;
    case MWT_LEFTMULTIPLY:
      if (!xform) return FALSE;
      dc->world = multiply(*xform, dc->world);
      return TRUE;
    case MWT_RIGHTMULTIPLY:
      if (!xform) return FALSE;
      dc->world = multiply(dc->world, *xform);
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL GetWorldTransform(HDC dc, XFORM* xform) noexcept {
  if (!dc || !xform) return FALSE;
  *xform = dc->world;
  return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) noexcept {
  if (!dc || !object) return nullptr;
  bool isDib;
  {
    std::lock_guard<std::mutex> guard(dibs().lock);
    isDib = dibs().live.count(object) != 0;
  }
  if (isDib) {
    palGdiBitmap* old = dc->bitmap;
    dc->bitmap = static_cast<palGdiBitmap*>(object);
    return old;
  }
  palGdiFontInfo info{};
  if (!palGdiFontQuery(static_cast<HFONT>(object), info)) return nullptr;
  HFONT old = dc->font;
  dc->font = static_cast<HFONT>(object);
  return old;
}

int SetBkMode(HDC dc, int mode) noexcept {
  if (!dc) return 0;
  const int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}

COLORREF SetBkColor(HDC dc, COLORREF color) noexcept {
  if (!dc) return 0xFFFFFFFF;
  const COLORREF old = dc->bkColor;
  dc->bkColor = color;
  return old;
}

COLORREF SetTextColor(HDC dc, COLORREF color) noexcept {
  if (!dc) return 0xFFFFFFFF;
  const COLORREF old = dc->textColor;
  dc->textColor = color;
  return old;
}

UINT SetTextAlign(HDC dc, UINT align) noexcept {
  if (!dc) return 0xFFFFFFFF;
  const UINT old = dc->align;
  dc->align = align;
  return old;
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, const char16_t* text, UINT count,
                 const INT* dx) noexcept {
  // This layer draws what the glyph sources ask for: glyph indexes on a transparent background into
  // a selected 1-bit bitmap, white text (palette index 1).
  palGdiGlyphRasterizer* r = g_rasterizer.load();
  palGdiFontInfo info{};
  if (!dc || !dc->bitmap || !dc->font || !r || !(options & ETO_GLYPH_INDEX) || rect || dx || count > 1 || (count && !text) ||
      dc->bkMode != TRANSPARENT || !palGdiFontQuery(dc->font, info)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((dc->textColor & 0xFFFFFF) == 0) return TRUE;  // black ink leaves index 0 bits as they are
  palGdiBitmap& b = *dc->bitmap;
  // Bottom-up bitmaps are drawn upside down into a top-down view of their rows.
  const XFORM& w = dc->world;
  BOOL ok = TRUE;
  // One glyph a call (no spacing array): its origin is (x, y).
  for (UINT i = 0; i < count; ++i) {
    // In double: the origin's rounding to a pixel must not depend on where the bitmap lies (the world
    // transform's translation moves with it), or text drawn in bands would not match the whole page.
    const double ox = double(x) * w.eM11 + double(y) * w.eM21 + w.eDx;
    const double oy = double(x) * w.eM12 + double(y) * w.eM22 + w.eDy;
    uint8_t* bits = b.topDown ? b.bits : b.bits + int64_t{b.stride} * (b.height - 1);
    const int32_t stride = b.topDown ? b.stride : -b.stride;
    if (!r->drawGlyph(info, static_cast<uint16_t>(text[i]), w, ox, oy, bits, b.width, b.height, stride)) ok = FALSE;
  }
  return ok;
}

BOOL GdiFlush() noexcept { return TRUE; }

void palGdiSetGlyphRasterizer(palGdiGlyphRasterizer* rasterizer) noexcept { g_rasterizer.store(rasterizer); }
palGdiGlyphRasterizer* palGdiGetGlyphRasterizer() noexcept { return g_rasterizer.load(); }
