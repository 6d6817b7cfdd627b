// Files that tickets name (overlay packages, watermark images) and data they embed. Tickets come from
// users while the files are read and written with the service's rights, so every named path must lie in
// the folder configured for its kind; embedded data are Base64 text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class cfgBase;

// Printer-data values naming the folders, and the font alias of the watermark's default face. Each
// folder defaults to the folder Windows drive paths are mapped into (the platform's temp folder).
inline constexpr char16_t ptOverlayFolderValue[] = u"OverlayFolder";
inline constexpr char16_t ptWatermarkImageFolderValue[] = u"WatermarkImageFolder";
inline constexpr char16_t ptWatermarkFontAliasValue[] = u"WatermarkFontAlias";
inline constexpr char16_t ptWatermarkFontAliasDefault[] = u"Liberation Sans";

// A string printer-data value of the configuration's printer, or `fallback` when there is none (no
// configuration, no printer, no such value, an empty one or one that is not a terminated string).
std::u16string ptPrinterString(const cfgBase* config, const char16_t* valueName, const std::u16string& fallback);
// The folder a printer-data value names, mapped like every path and ending in '/'; the temp folder by default.
std::u16string ptPrinterFolder(const cfgBase* config, const char16_t* valueName);

// The local path of `path` when it lies inside `folder` (a mapped folder ending in '/'): drive paths and
// '\' are mapped as the platform maps them, a relative path is taken inside the folder, and a path with a
// "." or ".." segment, or one that maps outside the folder, is refused (false). `path` may name the
// folder itself when `allowFolder` is set.
bool ptPathInFolder(const char16_t* path, const std::u16string& folder, std::u16string& out, bool allowFolder = false);

// An extension of 1 to 8 ASCII letters or digits.
bool ptPlainExtension(const char16_t* extension) noexcept;

// Standard Base64 (RFC 4648) as embedded in tickets: XML white space anywhere is skipped; the text is
// taken in groups of four, a final group may end in "=" or "==", and a partial group after the last
// complete one is ignored. Any other unit outside the alphabet, or "=" inside the data, refuses the text.
bool ptBase64Decode(const char16_t* text, size_t length, std::vector<uint8_t>& out);
