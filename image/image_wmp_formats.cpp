// The published HD Photo / JPEG XR pixel-format identifiers (all alike but for their last byte) and
// the pixel format each stands for; searched in this order.
#include "image/image_wmp.h"

namespace {
constexpr uint32_t A = XPSIMG_ALPHA, RGB = XPSIMG_RGB, BGR = XPSIMG_BGR, GRAY = XPSIMG_GRAY, FL = XPSIMG_FLOAT,
                   FX = XPSIMG_FIXED, HF = XPSIMG_HALF, PM = XPSIMG_PREMULTIPLIED, CMYK = XPSIMG_CMYK,
                   NCH = XPSIMG_NCHANNEL;
constexpr xpsImageWmpFormat row(uint8_t last, uint32_t flags, int32_t channels, int32_t bpp, int32_t bpc) {
  return {last, {flags, channels, bpp, bpc, 0}};
}
}  // namespace

const uint8_t xpsImageWmpGuidPrefix[15] = {0x24, 0xC3, 0xDD, 0x6F, 0x03, 0x4E, 0xFE, 0x4B,
                                           0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9};

const xpsImageWmpFormat xpsImageWmpFormats[61] = {
    row(0x05, XPSIMG_BILEVEL, 1, 1, 1),  // BlackWhite
    row(0x06, GRAY, 1, 2, 2),            // 2bppGray
    row(0x07, GRAY, 1, 4, 4),            // 4bppGray
    row(0x08, GRAY, 1, 8, 8),            // 8bppGray
    row(0x09, BGR | XPSIMG_555, 3, 16, 5),  // 16bppBGR555
    row(0x0A, BGR, 3, 16, 5),            // 16bppBGR565
    row(0x0B, GRAY, 1, 16, 16),          // 16bppGray
    row(0x0D, RGB, 3, 24, 8),            // 24bppRGB
    row(0x0C, BGR, 3, 24, 8),            // 24bppBGR
    row(0x0E, BGR, 3, 32, 8),            // 32bppBGR
    row(0x0F, A | BGR, 4, 32, 8),        // 32bppBGRA
    row(0x10, A | BGR | PM, 4, 32, 8),   // 32bppPBGRA
    row(0x11, GRAY | FL, 1, 32, 32),     // 32bppGrayFloat
    row(0x12, RGB | FX, 3, 48, 16),      // 48bppRGBFixedPoint
    row(0x13, GRAY | FX, 1, 16, 16),     // 16bppGrayFixedPoint
    row(0x14, BGR | XPSIMG_101010, 3, 32, 10),  // 32bppBGR101010
    row(0x15, RGB, 3, 48, 16),           // 48bppRGB
    row(0x16, A | RGB, 4, 64, 16),       // 64bppRGBA
    row(0x17, A | RGB | PM, 4, 64, 16),  // 64bppPRGBA
    row(0x18, RGB | FX, 3, 96, 32),      // 96bppRGBFixedPoint
    row(0x19, A | RGB | FL, 4, 128, 32),       // 128bppRGBAFloat
    row(0x1A, A | RGB | FL | PM, 4, 128, 32),  // 128bppPRGBAFloat
    row(0x1B, RGB | FL, 3, 128, 32),     // 128bppRGBFloat
    row(0x1C, CMYK, 4, 32, 8),           // 32bppCMYK
    row(0x1D, A | RGB | FX, 4, 64, 16),  // 64bppRGBAFixedPoint
    row(0x40, RGB | FX, 3, 64, 16),      // 64bppRGBFixedPoint
    row(0x1E, A | RGB | FX, 4, 128, 32), // 128bppRGBAFixedPoint
    row(0x41, RGB | FX, 3, 128, 32),     // 128bppRGBFixedPoint
    row(0x3A, A | RGB | HF, 4, 64, 16),  // 64bppRGBAHalf
    row(0x42, RGB | HF, 3, 64, 16),      // 64bppRGBHalf
    row(0x3B, RGB | HF, 3, 48, 16),      // 48bppRGBHalf
    row(0x3D, XPSIMG_RGBE, 3, 32, 8),    // 32bppRGBE
    row(0x3E, GRAY | HF, 1, 16, 16),     // 16bppGrayHalf
    row(0x3F, GRAY | FX, 1, 32, 32),     // 32bppGrayFixedPoint
    row(0x1F, CMYK, 4, 64, 16),          // 64bppCMYK
    // 24bpp3Channels .. 64bpp8Channels, 48bpp3Channels .. 128bpp8Channels
    row(0x20, NCH, 3, 24, 8), row(0x21, NCH, 4, 32, 8), row(0x22, NCH, 5, 40, 8),
    row(0x23, NCH, 6, 48, 8), row(0x24, NCH, 7, 56, 8), row(0x25, NCH, 8, 64, 8),
    row(0x26, NCH, 3, 48, 16), row(0x27, NCH, 4, 64, 16), row(0x28, NCH, 5, 80, 16),
    row(0x29, NCH, 6, 96, 16), row(0x2A, NCH, 7, 112, 16), row(0x2B, NCH, 8, 128, 16),
    row(0x2C, A | CMYK, 5, 40, 8),   // 40bppCMYKAlpha
    row(0x2D, A | CMYK, 5, 80, 16),  // 80bppCMYKAlpha
    // 32bpp3ChannelsAlpha .. 72bpp8ChannelsAlpha, 64bpp3ChannelsAlpha .. 144bpp8ChannelsAlpha
    row(0x2E, A | NCH, 4, 32, 8), row(0x2F, A | NCH, 5, 40, 8), row(0x30, A | NCH, 6, 48, 8),
    row(0x31, A | NCH, 7, 56, 8), row(0x32, A | NCH, 8, 64, 8), row(0x33, A | NCH, 9, 72, 8),
    row(0x34, A | NCH, 4, 64, 16), row(0x35, A | NCH, 5, 80, 16), row(0x36, A | NCH, 6, 96, 16),
    row(0x37, A | NCH, 7, 112, 16), row(0x38, A | NCH, 8, 128, 16), row(0x39, A | NCH, 9, 144, 16),
};
