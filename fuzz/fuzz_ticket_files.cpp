// What tickets say about files: embedded Base64 text, paths that must stay inside a configured folder,
// and file extensions. Input: UTF-16LE text; the first unit chooses the check. Decoded bytes must fit the
// text's length, and an accepted path must lie in the folder without climbing segments.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ticket/feature_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  std::u16string text((size - 2) / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data + 2, text.size() * 2);
  const uint8_t choice = data[0] % 3;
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
