// The device transform: the font context's matrix and sizes as a 2x2 matrix in pixels per em, and
// what the engine derives from it (pixels per em, mirroring, axis alignment, dropout control, halvings
// of oversized transforms, the transform handed to the TrueType or PostScript scaler).
#pragma once

#include <cstdint>

#include "fonts/engine/records.h"

// Entry from glyph preparation: `fc` is the font context with the selected font's format bits.
// Rebuilds the transform when the context changed since the last set-up.
uint16_t pelmScaleSetup(pelmContext* ctx, const pelmFontContext* fc, pelmFont* font) noexcept;

uint16_t pelmTransformFromContext(pelmContext* ctx, const pelmFontContext* fc, pelmFont* font) noexcept;
uint16_t pelmTransformScale(pelmContext* ctx, const pelmFontContext* fc, pelmFont* font, double mxx, double mxy,
                            double myx, double myy, double a, double b) noexcept;
uint16_t pelmTransformSetup(pelmContext* ctx, const pelmFontContext* fc, pelmFont* font) noexcept;
uint16_t pelmTransformRange(pelmContext* ctx, uint16_t family, bool outline) noexcept;
uint16_t pelmTtTransform(pelmContext* ctx, pelmFont* font) noexcept;
uint16_t pelmPsTransform(pelmContext* ctx, pelmFont* font) noexcept;

// With scaleMode 2: whether the selected font context's matrixXY (matrixYX) is nonzero.
bool pelmMatrixHasXY(const pelmContext* ctx) noexcept;
bool pelmMatrixHasYX(const pelmContext* ctx) noexcept;
