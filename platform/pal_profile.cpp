// Private profile files, full paths, default languages and MulDiv.
#include "platform/pal_profile.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "platform/pal.h"
#include "platform/pal_internal.h"
#include "platform/pal_registry.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool sameText(const std::string& a, const char* b) { return pal::lowerAscii(a) == pal::lowerAscii(b); }

// Where a profile file name points: names with a folder go through the path map, bare names live in
// the settings folder.
std::string profilePath(const char* fileName) {
  const std::string name = fileName ? fileName : "";
  if (name.find_first_of("/\\:") != std::string::npos) return pal::mapPath(name);
  return palSettingsRoot() + name;
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text;
  if (!pal::readWholeFile(path, &text)) return lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = nl + 1;
  }
  return lines;
}

// One line read as a section header ("[name]"), a key line ("key=value" or a bare "key") or neither.
struct Line {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string name;
  bool hasValue = false;
  std::string value;
};

Line classify(const std::string& raw) {
  Line l;
  const std::string s = trim(raw);
  if (s.empty() || s[0] == ';') return l;
  if (s[0] == '[') {
    const size_t close = s.find(']');
    l.kind = Line::kSection;
    l.name = trim(s.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return l;
  }
  l.kind = Line::kKey;
  const size_t eq = s.find('=');
  l.name = trim(s.substr(0, eq));
  if (eq != std::string::npos) {
    l.hasValue = true;
    l.value = trim(s.substr(eq + 1));
    if (l.value.size() >= 2 && (l.value[0] == '"' || l.value[0] == '\'') && l.value.back() == l.value[0])
      l.value = l.value.substr(1, l.value.size() - 2);
  }
  return l;
}

// Copies a single value, cut to the buffer.
DWORD copyValue(const std::string& v, char* buffer, DWORD size) {
  if (size == 0 || buffer == nullptr) return 0;
  const size_t n = v.size() < size - 1 ? v.size() : size - 1;
  memcpy(buffer, v.data(), n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

// Copies a list of terminated entries ended by a second terminator; a cut list returns size - 2.
DWORD copyList(const std::vector<std::string>& items, char* buffer, DWORD size) {
  if (size == 0 || buffer == nullptr) return 0;
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  std::string all;
  for (const std::string& s : items) {
    all += s;
    all += '\0';
  }
  if (all.size() + 1 <= size) {
    memcpy(buffer, all.data(), all.size());
    buffer[all.size()] = 0;
    if (all.empty()) buffer[1] = 0;
    return static_cast<DWORD>(all.size());
  }
  memcpy(buffer, all.data(), size - 2);
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

// Windows' reading of a number: RtlCharToInteger with base 0.
UINT parseWindowsInt(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned base = 10;
  if (i + 1 < s.size() && s[i] == '0') {
    const char p = s[i + 1];
    if (p == 'x' || p == 'X') base = 16;
    else if (p == 'o' || p == 'O') base = 8;
    else if (p == 'b' || p == 'B') base = 2;
    if (base != 10) i += 2;
  }
  UINT r = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'z') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z') d = static_cast<unsigned>(c - 'A' + 10);
    else break;
    if (d >= base) break;
    r = r * base + d;
  }
  return negative ? 0u - r : r;
}

bool writableText(const char* s, const char* forbidden) {
  for (; s && *s; ++s)
    if (*s == '\r' || *s == '\n' || strchr(forbidden, *s)) return false;
  return true;
}

}  // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* buffer,
                               DWORD size, const char* fileName) noexcept {
  try {
    const std::vector<std::string> lines = readLines(profilePath(fileName));
    if (section == nullptr) {
      std::vector<std::string> names;
      for (const std::string& raw : lines) {
        Line l = classify(raw);
        if (l.kind == Line::kSection) names.push_back(l.name);
      }
      SetLastError(0);
      return copyList(names, buffer, size);
    }
    bool inSection = false, sectionSeen = false;
    std::vector<std::string> keys;
    for (const std::string& raw : lines) {
      Line l = classify(raw);
      if (l.kind == Line::kSection) {
        if (inSection) break;  // the first matching section only
        inSection = sameText(l.name, section);
        sectionSeen |= inSection;
        continue;
      }
      if (!inSection || l.kind != Line::kKey) continue;
      if (key == nullptr) {
        keys.push_back(l.name);
      } else if (sameText(l.name, key)) {
        if (!l.hasValue) break;
        SetLastError(0);
        return copyValue(l.value, buffer, size);
      }
    }
    if (key == nullptr) {
      SetLastError(sectionSeen ? 0 : ERROR_FILE_NOT_FOUND);
      return copyList(keys, buffer, size);
    }
    std::string def = defaultValue ? defaultValue : "";
    while (!def.empty() && def.back() == ' ') def.pop_back();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return copyValue(def, buffer, size);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return copyValue("", buffer, size);
  }
}

UINT GetPrivateProfileIntA(const char* section, const char* key, INT defaultValue, const char* fileName) noexcept {
  char text[64];
  if (section == nullptr || key == nullptr) return static_cast<UINT>(defaultValue);
  if (GetPrivateProfileStringA(section, key, "", text, sizeof text, fileName) == 0)
    return static_cast<UINT>(defaultValue);
  return parseWindowsInt(text);
}

UINT GetProfileIntA(const char* section, const char* key, INT defaultValue) noexcept {
  return GetPrivateProfileIntA(section, key, defaultValue, "WIN.INI");
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName) noexcept {
  // Line breaks or structure characters in a name or value would write other lines than the one asked.
  if (section == nullptr || !*section || !writableText(section, "]") || !writableText(key, "=") ||
      !writableText(value, "") || (key != nullptr && !*trim(key).c_str())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  try {
    const std::string path = profilePath(fileName);
    std::vector<std::string> lines = readLines(path);
    // Locate the first matching section: its header line and the end of its lines.
    size_t header = lines.size(), end = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      Line l = classify(lines[i]);
      if (l.kind != Line::kSection) continue;
      if (header != lines.size()) {
        end = i;
        break;
      }
      if (sameText(l.name, section)) header = i;
    }
    if (key == nullptr) {
      if (header != lines.size()) lines.erase(lines.begin() + static_cast<ptrdiff_t>(header),
                                              lines.begin() + static_cast<ptrdiff_t>(end));
    } else {
      const std::string newLine = trim(key) + "=" + (value ? trim(value) : std::string());
      if (header == lines.size()) {
        if (value != nullptr) {
          std::string head(1, '[');  // appended piecewise: GCC 12 misreports "[" + string at -O3
          head += trim(section);
          head += ']';
          lines.push_back(head);
          lines.push_back(newLine);
        }
      } else {
        size_t found = end, lastKey = header;
        for (size_t i = header + 1; i < end; ++i) {
          Line l = classify(lines[i]);
          if (l.kind != Line::kKey) continue;
          lastKey = i;
          if (found == end && sameText(l.name, key)) found = i;
        }
        if (found != end) {
          if (value) lines[found] = newLine;
          else lines.erase(lines.begin() + static_cast<ptrdiff_t>(found));
        } else if (value) {
          lines.insert(lines.begin() + static_cast<ptrdiff_t>(lastKey + 1), newLine);
        }
      }
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    if (!pal::writeFileAtomic(path, text)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    SetLastError(0);
    return 1;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

DWORD GetFullPathNameA(const char* name, DWORD size, char* buffer, char** filePart) noexcept {
  if (name == nullptr || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  try {
    std::string p = pal::mapPath(name);
    if (p.empty() || p[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) == nullptr) {
        SetLastError(palErrorFromErrno(errno));
        return 0;
      }
      p = std::string(cwd) + "/" + p;
    }
    const bool trailing = p.back() == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      const std::string part = p.substr(i, j - i);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      i = j + 1;
    }
    std::string full;
    for (const std::string& part : parts) full += "/" + part;
    if (full.empty() || trailing) full += "/";
    if (full.size() + 1 > size || buffer == nullptr) {
      SetLastError(0);
      return static_cast<DWORD>(full.size() + 1);
    }
    memcpy(buffer, full.c_str(), full.size() + 1);
    if (filePart) *filePart = full.back() == '/' ? nullptr : buffer + full.find_last_of('/') + 1;
    SetLastError(0);
    return static_cast<DWORD>(full.size());
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

namespace {
std::atomic<LANGID> gUserLanguage{0}, gSystemLanguage{0};

// `knob` (a language id, decimal or 0x hexadecimal) first: every library's copy of this layer reads
// the same process environment, so a test sets a loaded module's language through it.
LANGID environmentLanguage(const char* knob) {
  if (const char* k = getenv(knob); k && *k) {
    const unsigned long id = strtoul(k, nullptr, 0);
    if (id != 0 && id <= 0xFFFF) return static_cast<LANGID>(id);
  }
  const char* v = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if ((v = getenv(name)) != nullptr && *v) break;
  if (v == nullptr || !*v) return 0x0409;
  struct Row {
    const char* prefix;
    LANGID id;
  };
  static constexpr Row kRows[] = {{"ru", 0x0419}, {"de", 0x0407}, {"fr", 0x040C}, {"es", 0x0C0A},
                                  {"it", 0x0410}, {"ja", 0x0411}, {"ko", 0x0412}, {"zh", 0x0804},
                                  {"pl", 0x0415}, {"uk", 0x0422}, {"en", 0x0409}};
  for (const Row& r : kRows)
    if (strncmp(v, r.prefix, 2) == 0 && (v[2] == 0 || v[2] == '_' || v[2] == '.')) return r.id;
  return 0x0409;
}
}  // namespace

LANGID GetUserDefaultUILanguage() noexcept {
  const LANGID id = gUserLanguage.load();
  return id ? id : environmentLanguage("TOVREL_USER_LANGUAGE");
}

LANGID GetSystemDefaultUILanguage() noexcept {
  const LANGID id = gSystemLanguage.load();
  return id ? id : environmentLanguage("TOVREL_SYSTEM_LANGUAGE");
}

void palSetDefaultLanguages(LANGID user, LANGID system) noexcept {
  gUserLanguage.store(user);
  gSystemLanguage.store(system);
}

INT MulDiv(INT a, INT b, INT c) noexcept {
  if (c == 0) return -1;
  const int64_t p = static_cast<int64_t>(a) * b;
  // Round half away from zero: add half the divisor's magnitude in the direction of the result.
  const int64_t half = (c < 0 ? -static_cast<int64_t>(c) : c) / 2;
  const bool negative = (p < 0) != (c < 0);
  const int64_t num = p < 0 ? -p : p;
  const int64_t den = c < 0 ? -static_cast<int64_t>(c) : c;
  const int64_t q = (num + half) / den;
  const int64_t r = negative ? -q : q;
  if (r > INT_MAX || r < INT_MIN) return -1;
  return static_cast<INT>(r);
}
