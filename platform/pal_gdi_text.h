// System text path, drawing half: 1-bit device-independent bitmaps, memory device contexts with the
// mapping and graphics modes, world transform and text settings the glyph sources use, and ExtTextOutW
// for glyph indexes. The glyphs themselves come from a rasterizer the font code installs (the project's
// own font engine); this layer places them and ORs their ink into the selected bitmap.
#pragma once

#include <cstdint>

#include "platform/pal_gdi_font.h"
#include "platform/win32_types.h"

struct palGdiDc;
struct palGdiBitmap;
typedef palGdiDc* HDC;
typedef palGdiBitmap* HBITMAP;
typedef uint32_t COLORREF;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // negative: top-down rows
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[2];
};
struct XFORM {
  float eM11, eM12, eM21, eM22, eDx, eDy;  // row vectors: x' = x·eM11 + y·eM21 + eDx
};
struct RECT {
  LONG left, top, right, bottom;
};

constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD BI_RGB = 0;
constexpr int MM_TEXT = 1, MM_ANISOTROPIC = 8;
constexpr int GM_COMPATIBLE = 1, GM_ADVANCED = 2;
constexpr int TRANSPARENT = 1, OPAQUE = 2;
constexpr UINT TA_BASELINE = 24;
constexpr DWORD MWT_IDENTITY = 1, MWT_LEFTMULTIPLY = 2, MWT_RIGHTMULTIPLY = 3;
constexpr UINT ETO_GLYPH_INDEX = 0x0010;
constexpr int FW_BOLD = 700;

// Only 1-bit top- or bottom-up DIBs with BI_RGB; *bits gets the rows (4-byte aligned, cleared).
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) noexcept;
HDC CreateCompatibleDC(HDC dc) noexcept;
BOOL DeleteDC(HDC dc) noexcept;
int SetMapMode(HDC dc, int mode) noexcept;
int SetGraphicsMode(HDC dc, int mode) noexcept;
BOOL ModifyWorldTransform(HDC dc, const XFORM* xform, DWORD mode) noexcept;
BOOL GetWorldTransform(HDC dc, XFORM* xform) noexcept;
// A bitmap or a font; returns the previous object of that kind.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) noexcept;
int SetBkMode(HDC dc, int mode) noexcept;
COLORREF SetBkColor(HDC dc, COLORREF color) noexcept;
COLORREF SetTextColor(HDC dc, COLORREF color) noexcept;
UINT SetTextAlign(HDC dc, UINT align) noexcept;
// One glyph index (ETO_GLYPH_INDEX) on a transparent background: its ink is ORed into the selected
// bitmap as palette index 1 with its origin at (x, y) on the baseline.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, const char16_t* text, UINT count,
                 const INT* dx) noexcept;
BOOL GdiFlush() noexcept;

// Deletes a DIB made here (DeleteObject asks first); false for any other object.
bool palGdiTextDeleteObject(HGDIOBJ object) noexcept;

// Draws one glyph of a system font: its ink ORed as 1 bits into a top-down 1-bit bitmap, the glyph
// origin at device (x, y), the glyph scaled by the font's em height and then by the world transform.
class palGdiGlyphRasterizer {
 public:
  virtual ~palGdiGlyphRasterizer() = default;
  virtual bool drawGlyph(const palGdiFontInfo& font, uint16_t glyph, const XFORM& world, double x, double y,
                         uint8_t* bits, int32_t width, int32_t height, int32_t stride) noexcept = 0;
};
// The rasterizer behind ExtTextOutW for this process (the font code installs its engine's); null
// removes it, and text output then fails.
void palGdiSetGlyphRasterizer(palGdiGlyphRasterizer* rasterizer) noexcept;
palGdiGlyphRasterizer* palGdiGetGlyphRasterizer() noexcept;
