#include "fonts/rip/gdi_rasterizer.h"

#include <cmath>
#include <memory>
#include <new>

#include "fonts/engine/engine.h"
#include "platform/pal_gdi_font.h"

namespace {

// The system text rip's emboldening for bold weights, in 1/16,384 em.
constexpr double kBoldFraction = 0.02;

int32_t fixed16(double v) {
  const double r = std::round(v * 65536);
  return r > 2147483647.0 ? 0x7FFFFFFF : r < -2147483647.0 ? -0x7FFFFFFF : static_cast<int32_t>(r);
}

void orGlyph(const pelmGlyph* g, int32_t left, int32_t top, uint8_t* bits, int32_t width, int32_t height,
             int32_t stride) {
  const pelmGlyphBitmap& b = g->bitmap;
  for (int32_t r = 0; r < b.rows; ++r) {
    const int64_t y = int64_t{top} + r;
    if (y < 0 || y >= height) continue;
    const uint8_t* src = g->data() + int64_t{r} * b.rowBytes;
    uint8_t* dst = bits + y * stride;
    for (int32_t c = 0; c < b.width; ++c) {
      const int64_t x = int64_t{left} + c;
      if (x < 0 || x >= width || !(src[c >> 3] & (0x80 >> (c & 7)))) continue;
      dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
}

// One engine a thread, kept open from glyph to glyph so its glyph cache serves every draw of a glyph;
// it starts afresh whenever font data was released (the cache points into font data, and a released
// block's address may come back holding another font).
class ThreadEngine {
 public:
  ~ThreadEngine() { stop(); }
  pelmContext* get() noexcept {
    const uint64_t generation = palGdiFontDataGeneration();
    if (m_open && generation == m_generation) return m_ctx.get();
    stop();
    if (!m_ctx) m_ctx.reset(new (std::nothrow) pelmContext{});
    if (!m_ctx) return nullptr;
    *m_ctx = pelmContext{};
    const uint16_t words[2] = {4, 0xFFFF};
    if (pelmInit(m_ctx.get()) || pelmConfigure(m_ctx.get(), words) || pelmOpen(m_ctx.get())) return nullptr;
    m_open = true;
    m_generation = generation;
    return m_ctx.get();
  }
  void stop() noexcept {
    if (!m_open) return;
    pelmCachePurge(m_ctx.get(), 3);
    pelmClose(m_ctx.get());
    m_open = false;
  }

 private:
  std::unique_ptr<pelmContext> m_ctx;
  bool m_open = false;
  uint64_t m_generation = 0;
};

}  // namespace

bool qzrGdiEngineRasterizer::drawGlyph(const palGdiFontInfo& font, uint16_t glyph, const XFORM& world, double x,
                                       double y, uint8_t* bits, int32_t width, int32_t height,
                                       int32_t stride) noexcept {
  static thread_local ThreadEngine engine;
  if (!font.data) return false;
  pelmContext* ctx = engine.get();
  if (!ctx) return false;
  pelmFontContext fc;
  pelmFontContextClear(&fc);
  fc.scaleMode = 2;
  fc.fontData = font.data;
  fc.fontDataLength = static_cast<uint32_t>(font.size);
  fc.faceIndex = static_cast<int16_t>(font.faceIndex);
  fc.symbolSet = 0xFF11;
  fc.formatWord = pelmFormatTt | 0x0800 | 0x0040 | pelmFormatCrossings;
  fc.ttScaleFactor = fc.scaleFactor2 = 0x10000;
  // The em in device pixels: the em height through the world transform (y down), handed over y up.
  const double em = std::fabs(static_cast<double>(font.emHeight));
  fc.matrixShift = 16;
  fc.matrixXX = fixed16(em * world.eM11);
  fc.matrixXY = fixed16(-em * world.eM12);
  fc.matrixYX = fixed16(-em * world.eM21);
  fc.matrixYY = fixed16(em * world.eM22);
  fc.sizeShift = 16;
  fc.sizeX = fc.sizeY = 0x10000;
  if (font.weight >= 600) fc.emboldenAmount = static_cast<uint16_t>(std::trunc(kBoldFraction * 16383.5 + 0.5));
  bool ok = false;
  if (pelmFontSelect(ctx, &fc) == 0) {
    pelmGlyph* g = nullptr;
    const uint16_t rc = pelmMakeGlyph(ctx, glyph, &g, 0);
    if (rc == 0 && g) {
      const int32_t left = static_cast<int32_t>(std::floor(x + g->bitmap.originX / 16.0 + 0.5));
      const int32_t top = static_cast<int32_t>(std::floor(y - g->bitmap.originY / 16.0 + 0.5));
      orGlyph(g, left, top, bits, width, height, stride);
    }
    ok = rc == 0 || rc == pelmEmptyGlyph;
  } else {
    // A failed selection may leave the engine half way: the next glyph starts it afresh.
    engine.stop();
  }
  return ok;
}

qzrGdiEngineRasterizer& qzrGdiEngineRasterizer::instance() noexcept {
  static qzrGdiEngineRasterizer r;
  return r;
}

void qzrGdiInstallEngineRasterizer() noexcept {
  if (!palGdiGetGlyphRasterizer()) palGdiSetGlyphRasterizer(&qzrGdiEngineRasterizer::instance());
}
