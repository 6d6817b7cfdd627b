// Private profile (INI) files, full-path resolution, default interface languages and MulDiv, with the
// behaviour of the Win32 calls of the same names.
//
// Profile files are plain INI text: "[section]" headers, "key=value" lines, ';' comment lines. Sections
// and keys compare case-insensitively; the first match wins. A file name without a folder is looked up
// in the settings folder (palSettingsRoot), as Windows looks in its own folder; WIN.INI, which
// GetProfileIntA reads, lives there too. Drive paths map into the temp folder (palMapPathA).
#pragma once

#include "platform/win32_types.h"

typedef uint16_t LANGID;

// The value of `key` in `section` with surrounding blanks and one pair of matching quotes removed, or
// `defaultValue` (trailing blanks removed; null is "") when the key is absent. A null key lists the
// section's keys, a null section lists the sections, each list entry terminated and the list ended by a
// second terminator. The copy is cut to fit `size` (always terminated when size > 0); the result is the
// number of characters copied without the terminator: size - 1 when a value was cut, size - 2 when a
// list was cut.
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* buffer,
                               DWORD size, const char* fileName) noexcept;
// The value read as an integer as Windows reads it: leading blanks, an optional sign, a 0x / 0o / 0b
// prefix for base 16 / 8 / 2 (no prefix: decimal), digits up to the first one that does not fit, the
// 32-bit result wrapping; a value with no digits is 0. `defaultValue` when the key is absent or empty.
UINT GetPrivateProfileIntA(const char* section, const char* key, INT defaultValue, const char* fileName) noexcept;
// Sets `key` to `value` in `section` (both created when missing), deletes the key when `value` is null,
// deletes the whole section when `key` is null. Creates the file when needed. TRUE on success.
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName) noexcept;
// GetPrivateProfileIntA over WIN.INI.
UINT GetProfileIntA(const char* section, const char* key, INT defaultValue) noexcept;

// The absolute form of `name` (relative names against the current folder; the file need not exist):
// '\' and '/' both separate, "." and ".." are resolved, drive paths map into the temp folder. Returns
// the length without the terminator, or, when `size` is too small, the size needed with the terminator
// (the buffer untouched); 0 on failure. *filePart, when given, points at the last component in the
// buffer (null when the path ends with a separator).
DWORD GetFullPathNameA(const char* name, DWORD size, char* buffer, char** filePart) noexcept;

// Default interface languages of the user and of the system: TOVREL_USER_LANGUAGE and
// TOVREL_SYSTEM_LANGUAGE (a language id, "0x0419") when set, else from LC_ALL, LC_MESSAGES or LANG
// ("ru_RU.UTF-8" -> 0x0419; unknown or unset: 0x0409). palSetDefaultLanguages overrides them for this
// module's copy of the layer (0 restores the environment's); a loaded library reads the environment.
LANGID GetUserDefaultUILanguage() noexcept;
LANGID GetSystemDefaultUILanguage() noexcept;
void palSetDefaultLanguages(LANGID user, LANGID system) noexcept;
inline constexpr uint16_t PRIMARYLANGID(LANGID id) { return static_cast<uint16_t>(id & 0x3FF); }
inline constexpr uint16_t LANG_RUSSIAN = 0x19;

// a * b / c from the 64-bit product, rounded half away from zero; -1 when c is 0 or the result does
// not fit 32 bits.
INT MulDiv(INT a, INT b, INT c) noexcept;
