// Font engine symbol sets: selecting a set from any resident directory bytes, then mapping codes, never
// reads past the directory. Input: symbol-set id (2 bytes, big-endian), format (1 byte: odd TrueType),
// then the directory.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fonts/engine/engine.h"
#include "fonts/engine/symbol_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint16_t id = static_cast<uint16_t>(data[0] << 8 | data[1]);
  const bool trueType = data[2] & 1;
  std::vector<uint8_t> dir(data + 3, data + size);  // exactly the directory: ASan sees any overrun
  auto ctx = std::make_unique<pelmContext>();
  pelmInit(ctx.get());
  if (pelmOpen(ctx.get()) != 0) abort();
  const pelmRomDirectory dirs[2] = {{dir.data(), static_cast<uint32_t>(dir.size())},
                                    {dir.data(), static_cast<uint32_t>(dir.size())}};
  pelmRomInit(ctx.get(), 0, dirs);
  static const uint8_t font[4] = {};
  pelmFontContext fc;
  pelmFontContextClear(&fc);
  fc.scaleMode = 2;
  fc.formatWord = trueType ? 0x2000 : 0x1000;
  fc.symbolSet = id;
  fc.fontData = font;
  fc.fontDataLength = sizeof font;
  const uint16_t rc = pelmFontSelect(ctx.get(), &fc);
  if (rc != 0 && rc != 54) abort();
  if (rc == 0) {
    const uint32_t first = ctx->symbolSet.first;
    for (uint32_t code = first > 2 ? first - 2 : 0; code < first + ctx->symbolSet.count + 2u && code < first + 4096; ++code)
      (void)pelmSymbolSetMap(ctx.get(), code);
  }
  pelmGlyph* g = nullptr;
  if (pelmMakeGlyph(ctx.get(), 1, &g, 0) == 0) abort();  // no format row accepts a font yet
  pelmCachePurge(ctx.get(), 3);
  pelmClose(ctx.get());
  return 0;
}
