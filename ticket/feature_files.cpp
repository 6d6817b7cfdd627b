#include "ticket/feature_files.h"

#include "config/cfg_base.h"
#include "foundation/core/printer_data.h"
#include "platform/pal.h"

std::u16string ptPrinterString(const cfgBase* config, const char16_t* valueName, const std::u16string& fallback) {
  if (!config || !config->printerHandle()) return fallback;
  DWORD needed = 0;
  const DWORD rc = readPrinterDataValue(config->printerHandle(), config->userToken(), valueName, nullptr, 0, &needed);
  if ((rc != 0 && rc != ERROR_MORE_DATA) || needed < 4 || needed > 65536 || needed % 2) return fallback;
  std::u16string text(needed / 2, u'\0');
  DWORD written = 0;
  if (readPrinterDataValue(config->printerHandle(), config->userToken(), valueName,
                           reinterpret_cast<BYTE*>(text.data()), needed, &written) != 0)
    return fallback;
  text.resize(std::min<size_t>(text.size(), written / 2));
  const size_t end = text.find(u'\0');
  if (end == std::u16string::npos) return fallback;  // not a terminated string
  text.resize(end);
  return text.empty() ? fallback : text;
}

std::u16string ptPrinterFolder(const cfgBase* config, const char16_t* valueName) {
  char16_t temp[MAX_PATH + 1];
  const DWORD n = palTempPathW(MAX_PATH + 1, temp);
  const std::u16string fallback = n > 0 && n <= MAX_PATH ? std::u16string(temp, n) : std::u16string(u"/tmp/");
  std::u16string folder = ptPrinterString(config, valueName, fallback);
  std::vector<char16_t> mapped(folder.size() + 4096);
  if (!palMapPathW(folder.c_str(), mapped.data(), mapped.size())) return fallback;
  folder = mapped.data();
  if (folder.empty() || folder[0] != u'/') return fallback;  // a folder must be absolute
  if (folder.back() != u'/') folder.push_back(u'/');
  return folder;
}

bool ptPathInFolder(const char16_t* path, const std::u16string& folder, std::u16string& out, bool allowFolder) {
  if (!path || !*path || folder.empty() || folder[0] != u'/' || folder.back() != u'/') return false;
  const size_t length = palWcsLen(path);
  std::vector<char16_t> mapped(length + 4096);
  if (!palMapPathW(path, mapped.data(), mapped.size())) return false;
  std::u16string local = mapped.data();
  if (local.empty()) return false;
  if (local[0] != u'/') local = folder + local;
  // No segment may climb or stand still: "a/../b" and "a/./b" are refused rather than normalised.
  for (size_t start = 0; start <= local.size();) {
    size_t end = local.find(u'/', start);
    if (end == std::u16string::npos) end = local.size();
    const std::u16string_view segment(local.data() + start, end - start);
    if (segment == u"." || segment == u"..") return false;
    start = end + 1;
  }
  std::u16string withSlash = local;
  if (withSlash.back() != u'/') withSlash.push_back(u'/');
  if (withSlash.compare(0, folder.size(), folder) != 0) return false;
  if (withSlash.size() == folder.size() && !allowFolder) return false;
  out = local;
  return true;
}

bool ptPlainExtension(const char16_t* extension) noexcept {
  if (!extension) return false;
  size_t n = 0;
  for (; extension[n]; ++n) {
    const char16_t c = extension[n];
    const bool alnum = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!alnum || n >= 8) return false;
  }
  return n >= 1;
}

bool ptBase64Decode(const char16_t* text, size_t length, std::vector<uint8_t>& out) {
  out.clear();
  if (!text) return length == 0;
  uint32_t group = 0;   // up to four sextets
  uint32_t count = 0;   // sextets in the group
  uint32_t padding = 0; // '=' seen in the current group
  bool ended = false;   // a group with padding closed the data
  for (size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') continue;
    if (ended) return false;
    if (c == u'=') {
      if (count < 2) return false;  // "=" may stand only in the last two places of a group
      ++padding;
      if (++count == 4) ended = true;
      else continue;
    } else {
      if (padding || c >= 128 || (palBase64DecodeTable[c] == 0 && c != u'A')) return false;
      group = (group << 6) | palBase64DecodeTable[c];
      if (++count < 4) continue;
    }
    group <<= 6 * padding;
    const uint8_t bytes[3] = {uint8_t(group >> 16), uint8_t(group >> 8), uint8_t(group)};
    out.insert(out.end(), bytes, bytes + 3 - padding);
    group = count = 0;
    if (!ended) padding = 0;
  }
  return true;
}
