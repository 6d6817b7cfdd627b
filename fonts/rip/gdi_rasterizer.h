// The glyph rasterizer behind the system text path: each glyph is made by the project's font engine
// (one engine a thread, kept open while no font data is released; the font selected by its data, its
// matrix from the em height and the world transform, bold weights emboldened by the system-text rip's
// 0.02 em) and its ink ORed in at the glyph origin.
#pragma once

#include <cstdint>

#include "platform/pal_gdi_text.h"

class qzrGdiEngineRasterizer : public palGdiGlyphRasterizer {
 public:
  bool drawGlyph(const palGdiFontInfo& font, uint16_t glyph, const XFORM& world, double x, double y, uint8_t* bits,
                 int32_t width, int32_t height, int32_t stride) noexcept override;
  // The process's one instance (its engines are the threads' own).
  static qzrGdiEngineRasterizer& instance() noexcept;
};

// ORs the set bits of a 1-bit source (rows of srcRowBytes, srcWidth columns, the top bit first) into a
// 1-bit destination of width x height with its column 0 at (left, top); what falls outside is dropped.
void qzrOrBits(const uint8_t* src, int32_t srcRowBytes, int32_t srcWidth, int32_t rows, int32_t left, int32_t top,
               uint8_t* bits, int32_t width, int32_t height, int32_t stride) noexcept;

// Installs the engine's rasterizer for the system text path unless one is installed already.
void qzrGdiInstallEngineRasterizer() noexcept;
