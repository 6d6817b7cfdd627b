// System text path, font half: private registration of font files from memory and system fonts made
// by face name. Faces are told apart by their own 'name' tables; registered faces are found before the
// installed TrueType faces of the machine (by full name).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32_types.h"

struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char16_t lfFaceName[32];
};

struct palGdiFont;
struct palGdiObject;
typedef palGdiFont* HFONT;
typedef void* HGDIOBJ;

// Copies the block, finds its faces (sfnt or 'ttcf') and registers them for this process. Returns a
// handle and the face count, or null with the last error set (ERROR_INVALID_DATA for no usable face).
HANDLE AddFontMemResourceEx(const void* data, DWORD size, void* reserved, DWORD* fonts) noexcept;
BOOL RemoveFontMemResourceEx(HANDLE resource) noexcept;
// Null with ERROR_INVALID_PARAMETER for a name found neither among the registered nor the installed faces.
HFONT CreateFontIndirectW(const LOGFONTW* description) noexcept;
BOOL DeleteObject(HGDIOBJ object) noexcept;

// What the drawing half reads of a system font: the face's data (valid while the font lives), the em
// height in logical units, the weight and quality asked for.
struct palGdiFontInfo {
  const uint8_t* data;
  size_t size;
  const uint8_t* directory;  // the face's table directory inside data
  uint32_t faceIndex;
  LONG emHeight;
  LONG weight;
  BYTE quality;
  bool registered;  // a private face rather than an installed one
};
bool palGdiFontQuery(HFONT font, palGdiFontInfo& info) noexcept;
// Counts the font data blocks released so far (registered and installed faces): state kept about a
// font's data is stale once the count has moved.
uint64_t palGdiFontDataGeneration() noexcept;
// Folders searched for installed faces (default /usr/share/fonts); null restores the default.
void palGdiSetInstalledFontFolder(const char* folder) noexcept;
