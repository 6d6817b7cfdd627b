#include "fonts/rip/gdi_rasterizer.h"

#include <algorithm>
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
  qzrOrBits(g->data(), b.rowBytes, b.width, b.rows, left, top, bits, width, height, stride);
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

void qzrOrBits(const uint8_t* src, int32_t srcRowBytes, int32_t srcWidth, int32_t rows, int32_t left, int32_t top,
               uint8_t* bits, int32_t width, int32_t height, int32_t stride) noexcept {
  // The source columns that land inside [0, width).
  const int64_t c0 = std::max<int64_t>(0, -int64_t{left});
  const int64_t c1 = std::min<int64_t>(srcWidth, int64_t{width} - left);
  if (c0 >= c1) return;
  const int32_t shift = static_cast<int32_t>(((int64_t{left} % 8) + 8) % 8);
  const int64_t byte0 = (int64_t{left} - shift) / 8;  // the destination byte under source column 0
  const int64_t firstByte = c0 / 8, lastByte = (c1 - 1) / 8;
  const uint32_t headMask = 0xFFu >> (c0 & 7), tailMask = (0xFF00u >> (((c1 - 1) & 7) + 1)) & 0xFFu;
  for (int32_t r = 0; r < rows; ++r) {
    const int64_t y = int64_t{top} + r;
    if (y < 0 || y >= height) continue;
    const uint8_t* s = src + int64_t{r} * srcRowBytes;
    uint8_t* dst = bits + y * stride;
    for (int64_t k = firstByte; k <= lastByte; ++k) {
      uint32_t v = s[k];
      if (k == firstByte) v &= headMask;
      if (k == lastByte) v &= tailMask;
      if (!v) continue;
      // Only bits of columns inside the row are left, so each byte written is one of the row's.
      const uint32_t hi = v >> shift, lo = (v << (8 - shift)) & 0xFFu;
      if (hi) dst[byte0 + k] |= static_cast<uint8_t>(hi);
      if (lo) dst[byte0 + k + 1] |= static_cast<uint8_t>(lo);
    }
  }
}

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
