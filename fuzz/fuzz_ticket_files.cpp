// What tickets say about files: embedded Base64 text, paths that must stay inside a configured folder,
// and file extensions; and the font data a text watermark takes from the system: Embedded OpenType
// envelopes and the headers and naming tables of font files. Input: byte 0 chooses the check, byte 1 is
// a flag, the rest is UTF-16LE text or raw bytes. Decoded bytes must fit the text's length, an accepted
// path must lie in the folder without climbing segments, and envelope data must lie inside the envelope.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pal_gdi_scan.h"
#include "ticket/feature_files.h"
#include "ticket/watermark_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  std::u16string text((size - 2) / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data + 2, text.size() * 2);
  const uint8_t choice = data[0] % 5;
  if (choice == 3) {
    std::vector<uint8_t> out;
    if (ptEotFontData(data + 2, size - 2, out) && out.size() > size - 2) __builtin_trap();
    return 0;
  }
  if (choice == 4) {
    for (const palGdiInstalledFace& f : palGdiFacesOf(data + 2, size - 2))
      if (f.family.empty()) __builtin_trap();
    return 0;
  }
  if (choice == 0) {
    std::vector<uint8_t> out;
    if (ptBase64Decode(text.data(), text.size(), out) && out.size() > text.size()) __builtin_trap();
    return 0;
  }
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  if (choice == 1) {
    const std::u16string folder = u"/srv/overlays/";
    std::u16string local;
    if (ptPathInFolder(text.c_str(), folder, local, (data[1] & 1) != 0)) {
      if (local.compare(0, folder.size() - 1, folder, 0, folder.size() - 1) != 0) __builtin_trap();
      if (local.find(u"/../") != std::u16string::npos || local.find(u"/./") != std::u16string::npos) __builtin_trap();
    }
    return 0;
  }
  if (ptPlainExtension(text.c_str()) && (text.empty() || text.size() > 8)) __builtin_trap();
  return 0;
}
