// An engine context with the built-in format rows and one TrueType font opened through the engine's
// own font lookup: glyph selection, metrics and the font's state as the TrueType row left them.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fonts/engine/engine.h"
#include "fonts/engine/font_list.h"
#include "fonts/engine/render.h"
#include "fonts/truetype/tt_font.h"
#include "tests/support/files.h"

namespace tttest {

inline std::string sourceDir() {
  const char* s = getenv("TOVREL_SOURCE_DIR");
  return s ? s : TOVREL_SOURCE_DIR;
}
inline std::string tool(const std::string& name) { return sourceDir() + "/tests/fonts/truetype/" + name; }

struct Engine {
  std::unique_ptr<pelmContext> ctx = std::make_unique<pelmContext>();
  std::vector<uint8_t> data;
  pelmFontContext fc{};
  pelmFont* font = nullptr;
  int32_t poolLeft = 0;  // pool 1 bytes left before the font was opened
  uint16_t cmapPlatform = 0, cmapEncoding = 0;  // the font context's pair for symbol set 0xFF13

  Engine() {
    pelmInit(ctx.get());
    pelmOpen(ctx.get());
  }
  ~Engine() {
    pelmCachePurge(ctx.get(), 3);
    pelmClose(ctx.get());
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Selects the font context for `data` and opens the font (the engine's font lookup); the code of
  // the open.
  uint16_t open(std::vector<uint8_t> bytes, uint16_t symbolSet = 0xFF11, uint32_t modeFlags = 0, int16_t face = 0) {
    data = std::move(bytes);
    pelmFontContextClear(&fc);
    fc.scaleMode = 2;
    fc.matrixXX = fc.matrixYY = 256;
    fc.sizeX = fc.sizeY = 12 * 256;
    fc.matrixShift = fc.sizeShift = 8;
    fc.ttScaleFactor = fc.scaleFactor2 = 0x10000;
    fc.symbolSet = symbolSet;
    fc.formatWord = pelmFormatTt | 0x0800 | 3;
    fc.fontData = data.empty() ? nullptr : data.data();
    fc.fontDataLength = static_cast<uint32_t>(data.size());
    fc.modeFlags = modeFlags;
    fc.faceIndex = face;
    fc.cmapPlatform = cmapPlatform;
    fc.cmapEncoding = cmapEncoding;
    return reselect();
  }
  // Selects the (possibly changed) font context again and looks the font up.
  uint16_t reselect() {
    if (const uint16_t rc = pelmFontSelect(ctx.get(), &fc)) return rc;
    pelmFontKeySet(ctx.get(), &ctx->fontContext);
    if (!font) poolLeft = ctx->pools.left[1];
    font = nullptr;
    return pelmFontLookup(ctx.get(), &font);
  }
  pelmTtFontState* state() const { return pelmTtState(font); }
  pelmTtScaler* key() const { return state()->input->key; }
  pelmTtFontInfo* info() const { return state()->info; }
  // glyphSelect of the TrueType row; the selected glyph in *glyph.
  uint16_t select(uint32_t code, uint16_t* glyph = nullptr) {
    const uint16_t rc = pelmTtGlyphSelect(ctx.get(), font, code);
    if (glyph) *glyph = info()->glyphIndex;
    return rc;
  }
};

inline std::vector<uint8_t> fileBytes(const std::string& path) { return tsupport::readBytes(path); }

}  // namespace tttest
