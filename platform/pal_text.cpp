// UTF-16/UTF-8 conversion, the temp folder and the mapping of Windows paths onto this file system.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/pal.h"
#include "platform/pal_internal.h"

size_t palWcsLen(const char16_t* text) noexcept {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

size_t palUtf16ToUtf8(const char16_t* text, size_t units, char* out, size_t bytes) noexcept {
  size_t o = 0;
  auto put = [&](uint32_t cp) -> bool {
    unsigned char tmp[4];
    const size_t n = palCodePointToUtf8(cp, tmp);
    if (bytes - o < n + 1) return false;  // room for the terminator too
    memcpy(out + o, tmp, n);
    o += n;
    return true;
  };
  if (!out || bytes == 0) return static_cast<size_t>(-1);
  for (size_t i = 0; i < units;) {
    uint32_t c = palUtf16Next(text, units, i);
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    if (!put(c)) {
      out[o] = 0;
      return static_cast<size_t>(-1);
    }
  }
  out[o] = 0;
  return o;
}

size_t palUtf8ToUtf16(const char* text, size_t bytes, char16_t* out, size_t units) noexcept {
  if (!out || units == 0) return static_cast<size_t>(-1);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t o = 0, i = 0;
  while (i < bytes) {
    uint32_t c = s[i];
    size_t n = 0;
    uint32_t min = 0;
    if (c < 0x80) {
      n = 0;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, c &= 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, c &= 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, c &= 0x07, min = 0x10000;
    } else {
      c = 0xFFFD, n = 0;
    }
    size_t j = 1;
    bool bad = false;
    for (; j <= n; ++j) {
      if (i + j >= bytes || (s[i + j] & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      c = (c << 6) | (s[i + j] & 0x3F);
    }
    if (bad) {
      c = 0xFFFD;
      i += j;
    } else {
      i += n + 1;
      if (n && (c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))) c = 0xFFFD;
    }
    const size_t need = c >= 0x10000 ? 2 : 1;
    if (units - o < need + 1) {
      out[o] = 0;
      return static_cast<size_t>(-1);
    }
    if (need == 2) {
      c -= 0x10000;
      out[o++] = static_cast<char16_t>(0xD800 + (c >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(c);
    }
  }
  out[o] = 0;
  return o;
}

namespace pal {

std::string toUtf8(const char16_t* text) {
  if (!text) return {};
  const size_t n = palWcsLen(text);
  std::string s(n * 3 + 1, '\0');
  size_t r = palUtf16ToUtf8(text, n, s.data(), s.size());
  s.resize(r == static_cast<size_t>(-1) ? 0 : r);
  return s;
}

std::u16string toUtf16(const std::string& text) {
  std::u16string s(text.size() + 1, u'\0');
  size_t r = palUtf8ToUtf16(text.data(), text.size(), s.data(), s.size());
  s.resize(r == static_cast<size_t>(-1) ? 0 : r);
  return s;
}

std::string tempFolder() {
  const char* t = getenv("TMPDIR");
  std::string s = (t && *t) ? t : "/tmp";
  if (s.back() != '/') s += '/';
  return s;
}

// "C:\Temp\a\b" -> <temp>/a/b ; "D:\x" -> <temp>/x ; other paths: '\' -> '/'.
std::string mapPath(const std::string& path) {
  std::string rest;
  const bool drive = path.size() >= 2 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
                     (path.size() == 2 || path[2] == '\\' || path[2] == '/');
  if (!drive) {
    rest = path;
    for (char& c : rest)
      if (c == '\\') c = '/';
    return rest;
  }
  size_t i = 2;
  while (i < path.size() && (path[i] == '\\' || path[i] == '/')) ++i;
  size_t j = i;
  while (j < path.size() && path[j] != '\\' && path[j] != '/') ++j;
  std::string first = path.substr(i, j - i);
  for (char& c : first) c = static_cast<char>(c | 0x20);
  if (first == "temp" || first == "tmp") {
    i = j;
    while (i < path.size() && (path[i] == '\\' || path[i] == '/')) ++i;
  }
  rest = path.substr(i);
  for (char& c : rest)
    if (c == '\\') c = '/';
  return tempFolder() + rest;
}

}  // namespace pal

DWORD palTempPathA(DWORD bytes, char* buffer) noexcept {
  std::string t;
  try {
    t = pal::tempFolder();
  } catch (...) {
    return 0;
  }
  if (!buffer || bytes < t.size() + 1) return static_cast<DWORD>(t.size() + 1);
  memcpy(buffer, t.c_str(), t.size() + 1);
  return static_cast<DWORD>(t.size());
}

DWORD palTempPathW(DWORD units, char16_t* buffer) noexcept {
  std::u16string t;
  try {
    t = pal::toUtf16(pal::tempFolder());
  } catch (...) {
    return 0;
  }
  if (!buffer || units < t.size() + 1) return static_cast<DWORD>(t.size() + 1);
  memcpy(buffer, t.c_str(), (t.size() + 1) * sizeof(char16_t));
  return static_cast<DWORD>(t.size());
}

bool palMapPathA(const char* path, char* out, size_t bytes) noexcept {
  if (!path || !out) return false;
  try {
    std::string m = pal::mapPath(path);
    if (bytes < m.size() + 1) return false;
    memcpy(out, m.c_str(), m.size() + 1);
    return true;
  } catch (...) {
    return false;
  }
}

bool palMapPathW(const char16_t* path, char16_t* out, size_t units) noexcept {
  if (!path || !out) return false;
  try {
    std::u16string m = pal::toUtf16(pal::mapPath(pal::toUtf8(path)));
    if (units < m.size() + 1) return false;
    memcpy(out, m.c_str(), (m.size() + 1) * sizeof(char16_t));
    return true;
  } catch (...) {
    return false;
  }
}
