#include "platform/pal_codepage.h"

#include <iconv.h>

#include <mutex>

namespace {

struct Converter {
  uint32_t codePage;
  const char* name;
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  bool opened = false;
};

Converter g_converters[] = {{932, "CP932"}, {936, "CP936"}, {950, "CP950"}, {20949, "EUC-KR"}, {10000, "MACINTOSH"}};
std::mutex g_lock;

}  // namespace

uint32_t palUnitToCodePage(uint32_t codePage, char16_t unit, uint8_t out[3]) noexcept {
  std::lock_guard<std::mutex> hold(g_lock);
  for (Converter& c : g_converters) {
    if (c.codePage != codePage) continue;
    if (!c.opened) {
      c.cd = iconv_open(c.name, "UTF-16LE");
      c.opened = true;
    }
    if (c.cd == reinterpret_cast<iconv_t>(-1)) return 0;
    iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    char in[2] = {char(unit & 0xFF), char(unit >> 8)};
    char buffer[8];
    char* ip = in;
    char* op = buffer;
    size_t inLeft = 2, outLeft = sizeof buffer;
    if (iconv(c.cd, &ip, &inLeft, &op, &outLeft) == size_t(-1)) return 0;
    const size_t n = sizeof buffer - outLeft;
    if (n == 0 || n > 3) return 0;
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(buffer[i]);
    return uint32_t(n);
  }
  return 0;
}
