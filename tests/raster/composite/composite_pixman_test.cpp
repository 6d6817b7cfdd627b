// Independent model: pixman's OVER operator on the same pixels. pixman takes one a8 mask, so the mask it
// gets is the stencil times our effective opacity (mask x opacity); sources are premultiplied and
// consistent (no channel above its alpha). Results agree within 1 in every channel and alpha.
#include <gtest/gtest.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "raster/composite/composite_kernels.h"

namespace {

// Each test fills random pixels, hands the same start state to one of our kernels and to pixman's
// OVER, and passes if the two results stay within one step of each other. The destination is
// copied before either side draws, since both write in place. Rgba holds the same pixels in two
// layouts, and Coverage supplies the stencil and mask to our kernel and folds them into a single
// mask for pixman. The generators have fixed seeds, so a failing trial repeats on the next run.
constexpr int W = 77, H = 5;  // odd width: whole stencil bytes and a tail

struct Rgba {  // pixman's a8r8g8b8 rows beside our 24-bit colour and 8-bit alpha planes
  std::vector<uint32_t> px = std::vector<uint32_t>(W * H);
  // The four extra bytes keep a four-byte load at the last pixel inside the vector.
  std::vector<uint8_t> colour = std::vector<uint8_t>(3 * W * H + 4), alpha = std::vector<uint8_t>(W * H + 4);
  void randomize(std::mt19937& rng) {
    for (int i = 0; i < W * H; ++i) {
      const uint32_t pick = rng() % 4;
      // A quarter of the pixels are fully clear and a quarter fully opaque, so both extremes turn
      // up in every run; the rest take a random alpha.
      const uint32_t a = pick == 0 ? 0 : pick == 1 ? 255 : rng() % 256;
      uint32_t p = a << 24;
      // The modulus a + 1 keeps each channel at or below alpha, which premultiplied OVER needs: a
      // = 100 gives 0 to 100.
      for (int c = 0; c < 3; ++c) p |= (a ? rng() % (a + 1) : 0) << (8 * c);
      px[size_t(i)] = p;
    }
    toPlanes();
  }
  // Byte k of a pixel goes to colour byte k, so 0x80402010 becomes 10, 20, 40 with alpha 80 (hex).
  void toPlanes() {
    for (int i = 0; i < W * H; ++i) {
      for (int c = 0; c < 3; ++c) colour[size_t(3 * i + c)] = uint8_t(px[size_t(i)] >> (8 * c));
      alpha[size_t(i)] = uint8_t(px[size_t(i)] >> 24);
    }
  }
  // The image wraps px without copying: compositing onto it changes px, and this object must
  // outlive it. The caller owns the returned reference.
  pixman_image_t* image() { return pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, px.data(), W * 4); }
};

// Our result is read from the planes and pixman's from px, because each side updates just that
// layout; the other one still holds the starting pixels.
void expectWithinOne(const Rgba& ours, const Rgba& pixman, const char* what) {
  int worst = 0;
  for (int i = 0; i < W * H; ++i) {
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(int(ours.colour[size_t(3 * i + c)]) - int(uint8_t(pixman.px[size_t(i)] >> (8 * c)))));
    worst = std::max(worst, std::abs(int(ours.alpha[size_t(i)]) - int(pixman.px[size_t(i)] >> 24)));
  }
  EXPECT_LE(worst, 1) << what;
}

struct Coverage {
  std::vector<uint8_t> stencil = std::vector<uint8_t>(12 * H);  // 12 bytes a row: 96 pixels
  std::vector<uint8_t> mask = std::vector<uint8_t>(W * H + 4);
  // pixman wants a stride that is a multiple of four bytes, so 77 is rounded up to 80.
  std::vector<uint8_t> a8 = std::vector<uint8_t>(80 * H);  // pixman's mask: stride 80
  Coverage(std::mt19937& rng) {
    for (auto& b : stencil) b = uint8_t(rng() % 3 == 0 ? 0xFF : rng());
    for (auto& m : mask) m = uint8_t(rng() % 4 == 0 ? 255 : rng());
  }
  // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 5.
  bool covered(int x, int y) const { return (stencil[size_t(12 * y + x / 8)] >> (7 - x % 8)) & 1; }
  // pixman's a8 mask: stencil x mul255(mask, opacity), or a constant opacity without our mask.
  pixman_image_t* pixmanMask(uint32_t opacity, bool withMask) {
    // A mask value of 0 makes OVER leave the destination alone, which is how a clear stencil bit
    // is modelled.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        a8[size_t(80 * y + x)] =
            covered(x, y) ? uint8_t(withMask ? mul255(mask[size_t(W * y + x)], opacity) : opacity) : 0;
    // The image points into a8, so this object must outlive it, and another call would overwrite
    // its contents.
    return pixman_image_create_bits(PIXMAN_a8, W, H, reinterpret_cast<uint32_t*>(a8.data()), 80);
  }
};

// Takes over the references to src and mask and drops them after drawing, so callers can pass
// freshly created images. A null mask means full coverage.
void compositeWithPixman(pixman_image_t* src, pixman_image_t* mask, Rgba& dst) {
  pixman_image_t* d = dst.image();
  pixman_image_composite32(PIXMAN_OP_OVER, src, mask, d, 0, 0, 0, 0, 0, 0, W, H);
  pixman_image_unref(d);
  pixman_image_unref(src);
  if (mask) pixman_image_unref(mask);
}

TEST(CompositePixman, SolidColourThroughStencilAndMask) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 40; ++trial) {
    Rgba ours, theirs;
    ours.randomize(rng);
    theirs = ours;
    Coverage cov(rng);
    // Full alpha comes every fourth trial and full opacity every third, so trials 0, 12, 24 and 36
    // have both.
    const uint32_t sa = trial % 4 == 0 ? 255 : rng() % 256;
    uint8_t colour[3];
    for (auto& c : colour) c = uint8_t(sa ? rng() % (sa + 1) : 0);
    const uint32_t opacity = trial % 3 == 0 ? 255 : rng() % 256;
    const qzrRect_t r{0, 0, W, H};
    const uint8_t alpha = uint8_t(sa);
    // The alpha stride of 0 makes the single value serve for every pixel.
    cmpSolidStencil24(cov.stencil.data(), 12, colour, &alpha, 0, cov.mask.data(), W, ours.colour.data(), 3 * W,
                      ours.alpha.data(), W, &r, opacity);
    // Multiplying by 257 widens 8 bits to 16 exactly: 255 becomes 65535 and 128 becomes 0x8080.
    const pixman_color_t c{uint16_t(colour[0] * 257), uint16_t(colour[1] * 257), uint16_t(colour[2] * 257),
                           uint16_t(sa * 257)};
    // pixman_color_t is red, green, blue, alpha; a8r8g8b8 keeps blue in byte 0: map our byte k to the
    // channel that lands in byte k.
    const pixman_color_t swapped{c.blue, c.green, c.red, c.alpha};
    compositeWithPixman(pixman_image_create_solid_fill(&swapped), cov.pixmanMask(opacity, true), theirs);
    expectWithinOne(ours, theirs, "cmpSolidStencil24 uniform alpha, mask");
  }
}

TEST(CompositePixman, PremultipliedImageThroughOffsetStencilAndOverRectangle) {
  std::mt19937 rng(6);
  for (int trial = 0; trial < 40; ++trial) {
    Rgba src, ours, theirs, ours2, theirs2;
    src.randomize(rng);
    ours.randomize(rng);
    theirs = ours;
    // The second kernel starts from the same untouched destination, so its check doesn't depend on
    // the first one's output.
    ours2 = ours;
    theirs2 = ours;
    Coverage cov(rng);
    const uint32_t opacity = trial % 3 == 0 ? 255 : rng() % 256;
    const qzrRect_t r{0, 0, W, H};
    const qzrPoint_t origin{0, 0};
    // With the origin and the rectangle both at (0, 0), stencil, mask and source coordinates equal
    // the destination's, as pixmanMask assumes.
    cmpImageStencilOfs24(cov.stencil.data(), 12, src.colour.data(), 3 * W, src.alpha.data(), W, cov.mask.data(), W,
                         ours.colour.data(), 3 * W, ours.alpha.data(), W, &origin, &r, opacity, 1);
    compositeWithPixman(src.image(), cov.pixmanMask(opacity, true), theirs);
    expectWithinOne(ours, theirs, "cmpImageStencilOfs24 premultiplied, mask");

    cmpImageRect24(src.colour.data(), 3 * W, src.alpha.data(), W, nullptr, 0, ours2.colour.data(), 3 * W,
                   ours2.alpha.data(), W, &r, opacity, 1);
    // Only the alpha of a solid mask counts here, so the opacity goes there and the colour stays
    // 0.
    const pixman_color_t op{0, 0, 0, uint16_t(opacity * 257)};
    compositeWithPixman(src.image(), opacity == 255 ? nullptr : pixman_image_create_solid_fill(&op), theirs2);
    expectWithinOne(ours2, theirs2, "cmpImageRect24 premultiplied");
  }
}

TEST(CompositePixman, AlphaImageOverAlphaThroughStencil) {
  std::mt19937 rng(8);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<uint8_t> src(80 * H), ours(80 * H), theirs;
    for (auto& v : src) v = uint8_t(rng());
    for (auto& v : ours) v = uint8_t(rng());
    // Copy after the random fill and before the kernel runs, or the two sides would start from
    // different pixels.
    theirs = ours;
    Coverage cov(rng);
    const uint32_t opacity = trial % 3 == 0 ? 255 : rng() % 256;
    const qzrRect_t r{0, 0, W, H};
    std::vector<uint8_t> mask(80 * H);
    // Repacks the mask rows from stride 77 to 80; the samples stay those that pixmanMask reads
    // from cov.
    for (int y = 0; y < H; ++y) std::memcpy(&mask[size_t(80 * y)], &cov.mask[size_t(W * y)], W);
    cmpImageStencil8Mask(cov.stencil.data(), 12, src.data(), 80, ours.data(), 80, &r, opacity, mask.data(), 80);
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8, W, H, reinterpret_cast<uint32_t*>(src.data()), 80);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8, W, H, reinterpret_cast<uint32_t*>(theirs.data()), 80);
    pixman_image_t* m = cov.pixmanMask(opacity, true);
    pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, W, H);
    for (pixman_image_t* i : {s, d, m}) pixman_image_unref(i);
    int worst = 0;
    // Only the first 77 bytes of each 80-byte row are compared; the rest is padding.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) worst = std::max(worst, std::abs(int(ours[size_t(80 * y + x)]) - int(theirs[size_t(80 * y + x)])));
    EXPECT_LE(worst, 1) << "cmpImageStencil8Mask";
  }
}

}  // namespace
