// System fonts by family: the font-family enumeration over the installed faces (and the privately
// registered ones), with family aliases in the manner of the system's font substitutes, and the
// font-embedding library's embed call, which answers an Embedded OpenType envelope of a font's face.
// Installed faces are found by a scan that reads only each file's headers, table directory and the
// 'name', 'OS/2' and 'head' tables, never whole files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pal_gdi_font.h"
#include "platform/win32_types.h"

struct palGdiDc;
typedef palGdiDc* HDC;  // the same device context as the drawing half's
typedef uint16_t USHORT;
typedef intptr_t LPARAM;

constexpr BYTE DEFAULT_CHARSET = 1;
constexpr DWORD RASTER_FONTTYPE = 0x1, DEVICE_FONTTYPE = 0x2, TRUETYPE_FONTTYPE = 0x4;
constexpr DWORD NTM_ITALIC = 0x1, NTM_BOLD = 0x20, NTM_REGULAR = 0x40, NTM_PS_OPENTYPE = 0x20000,
                NTM_TT_OPENTYPE = 0x40000;

struct ENUMLOGFONTEXW {
  LOGFONTW elfLogFont;  // lfFaceName: the family; lfWeight, lfItalic: the face's own
  char16_t elfFullName[64];
  char16_t elfStyle[32];
  char16_t elfScript[32];
};

struct NEWTEXTMETRICW {
  LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth, tmMaxCharWidth,
      tmWeight, tmOverhang, tmDigitizedAspectX, tmDigitizedAspectY;
  char16_t tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
  BYTE tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
  DWORD ntmFlags;
  UINT ntmSizeEM, ntmCellHeight, ntmAvgWidth;
};

// Called once per face; answering 0 ends the enumeration. FontType is TRUETYPE_FONTTYPE for faces with
// TrueType outlines; faces with PostScript (CFF) outlines are listed with 0 and NTM_PS_OPENTYPE.
typedef int (*FONTENUMPROCW)(const ENUMLOGFONTEXW* font, const NEWTEXTMETRICW* metrics, DWORD fontType, LPARAM param);

// Every installed face of the family lfFaceName, in path and face order, or one face per family when
// lfFaceName is empty (privately registered faces are not listed, as the system keeps them private); lfCharSet DEFAULT_CHARSET takes any. An alias resolves first.
// Answers the last callback answer, or 1 when no face matched.
int EnumFontFamiliesExW(HDC dc, const LOGFONTW* font, FONTENUMPROCW callback, LPARAM param, DWORD flags) noexcept;

// Family aliases: a face name that names no family resolves to `family` (null `family` removes the
// alias). The process starts with none.
void palGdiSetFontAlias(const char16_t* alias, const char16_t* family) noexcept;

// ---- Font embedding (t2embed) ----------------------------------------------------------------
constexpr ULONG TTEMBED_SUBSET = 0x1;
constexpr ULONG TTEMBED_TTCOMPRESSED = 0x4;
constexpr ULONG TTEMBED_XORENCRYPTDATA = 0x10000000;
constexpr USHORT CHARSET_UNICODE = 1;
constexpr ULONG EMBED_PREVIEWPRINT = 1, EMBED_EDITABLE = 2, EMBED_INSTALLABLE = 3, EMBED_NOEMBEDDING = 4;
constexpr LONG E_NONE = 0;
constexpr LONG E_NOTATRUETYPEFONT = 0x000A;   // no TrueType outlines, or not a font we can read
constexpr LONG E_PERMISSIONSINVALID = 0x000B; // the face's fsType forbids embedding
constexpr LONG E_ERRORACCESSINGFONTDATA = 0x0001;
constexpr LONG E_STREAMWRITE = 0x0002;
constexpr LONG E_BADPARAMETER = 0x0003;

// Writes a block of the envelope; answers the bytes taken (fewer fails the embedding).
typedef ULONG (*WRITEEMBEDPROC)(void* stream, const void* buffer, ULONG size);

// The embed call for the face of `font` (as TTEmbedFont answers for the font selected into a context):
// an Embedded OpenType envelope (version 0x00020001) holding the whole face as font data (a subset is
// allowed to hold more than the characters asked for), XORed with 0x50 when `flags` has
// TTEMBED_XORENCRYPTDATA. A face whose OS/2 fsType is restricted licence embedding (only bit 1 of the
// usage bits) is refused with E_PERMISSIONSINVALID and EMBED_NOEMBEDDING.
LONG palTTEmbedFont(HFONT font, ULONG flags, ULONG charset, ULONG* privilege, ULONG* status, WRITEEMBEDPROC write,
                    void* stream, const USHORT* chars, USHORT count, USHORT language, void* info) noexcept;
