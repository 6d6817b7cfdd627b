// The worked cases of the compositing kernels, one table; where a case's stored sum wrapped, the clamped
// (saturated) value is expected instead.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "raster/composite/composite_kernels.h"

namespace {

// One row of the table: a deferred kernel call and the numbers it must leave behind. The helpers
// below turn plain ints into one-pixel buffers, call one kernel, and hand the stored bytes or
// words back as ints. cases() collects such calls, and WorkedCases runs them and compares whole
// vectors, so a wrong length fails as surely as a wrong value.
struct Case {
  // Printed when the comparison fails. It is the only pointer back to the row, since each row is
  // checked by the same line of the test.
  std::string name;
  std::function<std::vector<int>()> run;  // what the kernel stored
  // Same order as the helper returns: the colour channels first, then the destination alpha if the
  // case has one.
  std::vector<int> expected;
};

// Eight bytes give 64 set stencil bits. The one-pixel cases use a stride of 4 and need the first
// row only; the rectangle test below uses a stride of 8 and reaches column 39.
const uint8_t kAllSet[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Left, top, right, bottom, with right and bottom exclusive: this covers pixel (0, 0) alone.
const qzrRect_t kOne = {0, 0, 1, 1};
// Stencil origin for the Ofs kernels, so that stencil bit (0, 0) belongs to pixel (0, 0).
const qzrPoint_t kZero = {0, 0};

// One 24-bit pixel with optional alpha through cmpSolidRect24.
std::vector<int> solidRect24(std::vector<int> colour, int sa, int op, std::vector<int> dst, int dA /* -1: none */) {
  // The vectors are indexed unchecked, so callers must pass three channels, and the casts keep the
  // low byte only.
  uint8_t c[3] = {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2])};
  // Three colour bytes and one byte of padding, to fill the row stride of 4.
  uint8_t d[4] = {uint8_t(dst[0]), uint8_t(dst[1]), uint8_t(dst[2]), 0};
  // With dA at -1 the 0 here is a mere placeholder, because the kernel then gets a null alpha
  // pointer.
  uint8_t a[4] = {uint8_t(dA < 0 ? 0 : dA)};
  // A null alpha plane and an alpha of 0 are different cases. Over alpha 0 the old colour drops
  // out: colour 100 at opacity 128 gives 100 * 128 / 255 = 50, and alpha 200 gives 100, whatever
  // the destination held. Without a plane the destination counts as opaque: 200 over 100 at 128
  // gives 100 + 50 = 150.
  cmpSolidRect24(c, uint32_t(sa), nullptr, 0, d, 4, dA < 0 ? nullptr : a, 4, &kOne, uint32_t(op));
  std::vector<int> out{d[0], d[1], d[2]};
  // Alpha is appended only when a plane was passed, so the expected vector has four entries with
  // destination alpha and three without.
  if (dA >= 0) out.push_back(a[0]);
  return out;
}

// One pixel through cmpSolidStencil24, the source alpha given as a pointer. An alpha stride of 0
// means one alpha for the whole rectangle. With a single row both strides read the same byte, so
// the flag changes the path taken and not the value read.
std::vector<int> solidStencil24(std::vector<int> colour, int sa, bool uniform, int op, std::vector<int> dst, int dA) {
  uint8_t c[3] = {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2])};
  uint8_t alpha[4] = {uint8_t(sa)};
  uint8_t d[4] = {uint8_t(dst[0]), uint8_t(dst[1]), uint8_t(dst[2]), 0};
  uint8_t a[4] = {uint8_t(dA < 0 ? 0 : dA)};
  // The index in the case names adds up such choices. Index 24 is uniform alpha (16) and no mask
  // (8), with destination alpha and opacity 128; index 30 adds 4 for no destination alpha and 2
  // for full opacity. Changing an argument of a case can therefore move it to another path than
  // its name says.
  cmpSolidStencil24(kAllSet, 4, c, alpha, uniform ? 0 : 4, nullptr, 0, d, 4, dA < 0 ? nullptr : a, 4, &kOne,
                    uint32_t(op));
  std::vector<int> out{d[0], d[1], d[2]};
  if (dA >= 0) out.push_back(a[0]);
  return out;
}

// One pixel through cmpImageStencilOfs24 (mask -1: none; uniform: alpha stride 0).
std::vector<int> imageOfs24(std::vector<int> src, int sa, bool uniform, int mask, int op, bool premultiplied,
                            std::vector<int> dst, int dA) {
  uint8_t s[4] = {uint8_t(src[0]), uint8_t(src[1]), uint8_t(src[2])};
  // A mask of 255 is not the same as -1: it changes no value but still passes a mask plane, and so
  // reaches the masked path.
  uint8_t alpha[4] = {uint8_t(sa)}, m[4] = {uint8_t(mask < 0 ? 0 : mask)};
  uint8_t d[4] = {uint8_t(dst[0]), uint8_t(dst[1]), uint8_t(dst[2])};
  uint8_t a[4] = {uint8_t(dA < 0 ? 0 : dA)};
  // The last digit depends on the path. Alpha 127 under mask 254 is 126.502; the case with an
  // alpha plane (index 3) expects 126, the one with uniform alpha (index 19) expects 127. Merging
  // the two roundings into one would break one of these cases.
  cmpImageStencilOfs24(kAllSet, 4, s, 4, alpha, uniform ? 0 : 4, mask < 0 ? nullptr : m, 4, d, 4,
                       dA < 0 ? nullptr : a, 4, &kZero, &kOne, uint32_t(op), premultiplied ? 1 : 0);
  std::vector<int> out{d[0], d[1], d[2]};
  if (dA >= 0) out.push_back(a[0]);
  return out;
}

// One pixel through cmpImageStencil24 (mask -1: none; uniform: alpha stride 0).
std::vector<int> imageStencil24(std::vector<int> src, int sa, bool uniform, int mask, uint32_t op, bool premultiplied,
                                std::vector<int> dst, int dA) {
  // The fourth byte is zero-filled padding up to the stride of 4.
  uint8_t s[4] = {uint8_t(src[0]), uint8_t(src[1]), uint8_t(src[2])};
  uint8_t alpha[4] = {uint8_t(sa)}, m[4] = {uint8_t(mask < 0 ? 0 : mask)};
  uint8_t d[4] = {uint8_t(dst[0]), uint8_t(dst[1]), uint8_t(dst[2])};
  uint8_t a[4] = {uint8_t(dA < 0 ? 0 : dA)};
  // op is passed on at full width because the table tests values above 255: only the low byte
  // counts, so 256 acts as 0 and 511 as 255. Rounding is tied to the path here too, but the other
  // way round from the offset kernel: alpha 49 under mask 242 is 46.502, expected as 47 with an
  // alpha plane and 46 with uniform alpha.
  cmpImageStencil24(kAllSet, 4, s, 4, alpha, uniform ? 0 : 4, mask < 0 ? nullptr : m, 4, d, 4, dA < 0 ? nullptr : a, 4,
                    &kOne, op, premultiplied ? 1 : 0);
  std::vector<int> out{d[0], d[1], d[2]};
  if (dA >= 0) out.push_back(a[0]);
  return out;
}

// One pixel through cmpImageRect24 (mask -1: none; dA -1: no destination alpha). The alpha stride
// is fixed at 4, so this helper does not reach the uniform-alpha paths.
std::vector<int> imageRect24(std::vector<int> src, int sa, int mask, int op, bool premultiplied, std::vector<int> dst,
                             int dA) {
  uint8_t s[4] = {uint8_t(src[0]), uint8_t(src[1]), uint8_t(src[2])};
  uint8_t alpha[4] = {uint8_t(sa)}, m[4] = {uint8_t(mask < 0 ? 0 : mask)};
  uint8_t d[4] = {uint8_t(dst[0]), uint8_t(dst[1]), uint8_t(dst[2])};
  uint8_t a[4] = {uint8_t(dA < 0 ? 0 : dA)};
  // The last argument tells premultiplied colour from straight. Colour 200 with alpha 200 over an
  // opaque 10 keeps 10 * 55 / 255 = 2 of the destination; premultiplied that gives 200 + 2 = 202,
  // straight it gives 200 * 200 / 255 = 157, plus 2 = 159.
  cmpImageRect24(s, 4, alpha, 4, mask < 0 ? nullptr : m, 4, d, 4, dA < 0 ? nullptr : a, 4, &kOne, uint32_t(op),
                 premultiplied ? 1 : 0);
  std::vector<int> out{d[0], d[1], d[2]};
  if (dA >= 0) out.push_back(a[0]);
  return out;
}

// One scRGB pixel through cmpImageRect48 (mask -1: none; dA -1: no destination alpha).
std::vector<int> imageRect48(std::vector<int> src, int sa, bool uniform, int mask, int op, bool premultiplied,
                             std::vector<int> dst, int dA) {
  // Samples are biased: 4096 is 0.0 and 12288 is 1.0, so 0 stands for -0.5. Alpha, mask and
  // opacity carry no bias and run from 0 to 65535.
  uint16_t s[4] = {uint16_t(src[0]), uint16_t(src[1]), uint16_t(src[2])};
  uint16_t alpha[2] = {uint16_t(sa)}, m[2] = {uint16_t(mask < 0 ? 0 : mask)};
  uint16_t d[4] = {uint16_t(dst[0]), uint16_t(dst[1]), uint16_t(dst[2])};
  uint16_t a[2] = {uint16_t(dA < 0 ? 0 : dA)};
  // Strides are in bytes: 8 for four 16-bit samples, 4 for two alpha or mask values. Case 0
  // traced: 30000 * 40000 / 65535 = 18311 is the combined weight, (12288 - 4096) * 18311 / 65535 =
  // 2289, and over 0.0 the stored sample is 4096 + 2289 = 6385.
  cmpImageRect48(s, 8, alpha, uniform ? 0 : 4, mask < 0 ? nullptr : m, 4, d, 8, dA < 0 ? nullptr : a, 4, &kOne,
                 uint32_t(op), premultiplied ? 1 : 0);
  std::vector<int> out{d[0], d[1], d[2]};
  if (dA >= 0) out.push_back(a[0]);
  return out;
}

// One scRGB pixel through cmpImageStencil48 (all-set stencil).
std::vector<int> imageStencil48(std::vector<int> src, int sa, bool uniform, int mask, int op, bool premultiplied,
                                std::vector<int> dst, int dA) {
  uint16_t s[4] = {uint16_t(src[0]), uint16_t(src[1]), uint16_t(src[2])};
  uint16_t alpha[2] = {uint16_t(sa)}, m[2] = {uint16_t(mask < 0 ? 0 : mask)};
  uint16_t d[4] = {uint16_t(dst[0]), uint16_t(dst[1]), uint16_t(dst[2])};
  uint16_t a[2] = {uint16_t(dA < 0 ? 0 : dA)};
  // Both colours lose the bias before weighting and the sum gets it back once. Case 14 half: 10000
  // - 4096 = 5904, (20000 - 4096) * 32767 / 65535 = 7952, and 5904 + 7952 + 4096 = 17952. Terms
  // may be negative: sample 0 at half opacity adds -2047 to 4096, which gives 2049.
  cmpImageStencil48(kAllSet, 4, s, 8, alpha, uniform ? 0 : 4, mask < 0 ? nullptr : m, 4, d, 8, dA < 0 ? nullptr : a,
                    4, &kOne, uint32_t(op), premultiplied ? 1 : 0);
  std::vector<int> out{d[0], d[1], d[2]};
  if (dA >= 0) out.push_back(a[0]);
  return out;
}

// One scRGB pixel through cmpImageStencilOfs48 at stencil point (0, 0) (mask -1: none; dA -1: none).
std::vector<int> imageOfs48(std::vector<int> src, int sa, bool uniform, int mask, int op, bool premultiplied,
                            std::vector<int> dst, int dA) {
  uint16_t s[4] = {uint16_t(src[0]), uint16_t(src[1]), uint16_t(src[2])};
  uint16_t alpha[2] = {uint16_t(sa)}, m[2] = {uint16_t(mask < 0 ? 0 : mask)};
  uint16_t d[4] = {uint16_t(dst[0]), uint16_t(dst[1]), uint16_t(dst[2])};
  uint16_t a[2] = {uint16_t(dA < 0 ? 0 : dA)};
  // The order of the products shows in the result. Mask 30000 by opacity 40000 rounds to 18311,
  // and alpha 32768 by that gives 9156 (index 1); alpha by opacity first gives 20000, and by the
  // mask then 9155 (index 17). The colour follows, 5241 against 5240. Reordering the factors would
  // break these cases even though the exact product is the same.
  cmpImageStencilOfs48(kAllSet, 4, s, 8, alpha, uniform ? 0 : 4, mask < 0 ? nullptr : m, 4, d, 8,
                       dA < 0 ? nullptr : a, 4, &kZero, &kOne, uint32_t(op), premultiplied ? 1 : 0);
  std::vector<int> out{d[0], d[1], d[2]};
  if (dA >= 0) out.push_back(a[0]);
  return out;
}

// One scRGB pixel through cmpSolidRect48. The destination alpha plane is passed in each call, so
// -1 does not mean "none" here: it would wrap to 65535.
std::vector<int> solidRect48(std::vector<int> colour, int sa, int op, std::vector<int> dst, int dA) {
  uint16_t c[3] = {uint16_t(colour[0]), uint16_t(colour[1]), uint16_t(colour[2])};
  uint16_t d[4] = {uint16_t(dst[0]), uint16_t(dst[1]), uint16_t(dst[2])};
  uint16_t a[2] = {uint16_t(dA)};
  // This kernel takes the destination first and the colour last, unlike the image kernels. Half of
  // 1.0 over 0.0: 8192 * 32768 / 65535 = 4096, plus the bias 4096 is 8192. With colour and
  // destination both at 0 the two terms come to about -4095 each, so the sum is below 0 even with
  // the bias, and 0 is stored.
  cmpSolidRect48(d, 8, a, 4, &kOne, c, uint32_t(sa), uint32_t(op));
  return {d[0], d[1], d[2], a[0]};
}

// One scRGB pixel of a single grey value through cmpSolidStencil48.
std::vector<int> solidStencil48(int colour, int sa, int op, int dA) {
  uint16_t c[3] = {uint16_t(colour), uint16_t(colour), uint16_t(colour)};
  // Fixed, so a result of 5000 shows that nothing was painted, as in the case with opacity 0.
  uint16_t d[4] = {5000, 5000, 5000};
  uint16_t a[2] = {uint16_t(dA)};
  cmpSolidStencil48(kAllSet, 4, d, 8, a, 4, &kOne, c, uint32_t(sa), uint32_t(op));
  // The three channels get equal inputs, so only the first is reported; a fault in the other two
  // would not show here.
  return {d[0], a[0]};
}

// Runs fn on a 4-byte row whose first byte is d0 and returns that byte. The kernel call sits in fn
// because the single-channel kernels differ in their arguments. Typical sum: 128 over 128 stores
// 128 + 128 * 127 / 255 = 128 + 64 = 192.
template <class Fn>
std::vector<int> mono8(Fn fn, int d0) {
  uint8_t d[4] = {uint8_t(d0)};
  fn(d);
  return {d[0]};
}

// An 8- or 7-pixel row through cmpImageRect24 case 11 (straight, alpha plane, destination alpha, full
// opacity): colour and alpha of every pixel.
std::vector<int> case11Row(int width) {
  // Only pixel 4 has any alpha, and just 1, so pixels 0 to 3 form a group with nothing to paint
  // while pixels 4 to 7 form a mixed one.
  uint8_t s[24], alpha[8] = {0, 0, 0, 0, 1, 0, 0, 0}, d[24], a[8] = {};
  // The old colour 9 is neither the painted value nor 0, so an untouched pixel can be told from
  // one written as 0.
  for (int i = 0; i < 24; ++i) s[i] = 200, d[i] = 9;
  const qzrRect_t r{0, 0, width, 1};
  // At width 8 the second group is stored whole: its transparent pixels over alpha 0 turn from 9
  // to 0. At width 7 pixels 4 to 6 are a tail taken one by one, and the transparent ones keep 9.
  // In both, pixel 4 gets 200 * 1 / 255, rounded to 1.
  cmpImageRect24(s, 24, alpha, 8, nullptr, 0, d, 24, a, 8, &r, 255, 0);
  std::vector<int> out;
  // Two entries a pixel, the first colour byte and the alpha: 16 numbers at width 8 and 14 at
  // width 7.
  for (int x = 0; x < width; ++x) out.insert(out.end(), {d[3 * x], a[x]});
  return out;
}

// Builds the table. The kernels are not called here but when a row's run is called; each lambda
// makes its own buffers, so rows share no state and may be reordered or removed freely. Expected
// values written with mul255 or mul65535 rely on those helpers, which the first rows pin with
// literal numbers.
std::vector<Case> cases() {
  return {
      // The arithmetic.
      {"mul255 152 229", [] { return std::vector<int>{int(mul255(152, 229))}; }, {136}},
      {"mul65535 -4096 65535", [] { return std::vector<int>{int(mul65535(uint32_t(-4096), 65535)), mul65535s(-4096, 65535)}; }, {61441, -4095}},
      {"mul65535 -1 1", [] { return std::vector<int>{int(mul65535(uint32_t(-1), 1))}; }, {1}},
      {"mul65535 -4096 32768", [] { return std::vector<int>{int(mul65535(uint32_t(-4096), 32768)), mul65535s(-4096, 32768)}; }, {63489, -2047}},
      {"mul65025 all full, one zero", [] { return std::vector<int>{int(mul65025(255, 255, 255)), int(mul65025(77, 200, 0))}; }, {255, 0}},
      {"index bits", [] { return std::vector<int>{int(cmpFlagIndex(false, 0x1FF, 255, false, false, true))}; }, {31}},
      // Single-channel solids.
      {"cmpSolidRect8 128 over 128", [] { return mono8([](uint8_t* d) { cmpSolidRect8(d, 4, &kOne, 128); }, 128); }, {192}},
      {"cmpSolidRect8 255", [] { return mono8([](uint8_t* d) { cmpSolidRect8(d, 4, &kOne, 255); }, 17); }, {255}},
      {"cmpSolidRect8 0", [] { return mono8([](uint8_t* d) { cmpSolidRect8(d, 4, &kOne, 0); }, 17); }, {17}},
      {"cmpSolidRect8Mask 255 mask 128 over 200", [] { const uint8_t m[4] = {128}; return mono8([&](uint8_t* d) { cmpSolidRect8Mask(d, 4, &kOne, 255, m, 4); }, 200); }, {228}},
      {"cmpSolidRect8Mask mask 0", [] { const uint8_t m[4] = {0}; return mono8([&](uint8_t* d) { cmpSolidRect8Mask(d, 4, &kOne, 255, m, 4); }, 200); }, {200}},
      {"cmpSolidStencil8 100 over 10, 0, 255", [] {
         std::vector<int> out;
         // The destination keeps 155 / 255 of its value: 10 gives 100 + 6 = 106, 0 gives 100, and
         // 255 gives 100 + 155 = 255, full without overflowing.
         for (int d0 : {10, 0, 255}) out.push_back(mono8([](uint8_t* d) { cmpSolidStencil8(kAllSet, 4, d, 4, &kOne, 100); }, d0)[0]);
         return out; }, {106, 100, 255}},
      {"cmpImageStencil8 opacity 128 source 255 over 0, 255", [] {
         const uint8_t s[4] = {255};
         // Source 255 at opacity 128 gives a term of 128. Over 0 that is the result; over 255 the
         // remaining 127 is added and the pixel stays at exactly 255.
         return std::vector<int>{mono8([&](uint8_t* d) { cmpImageStencil8(kAllSet, 4, s, 4, d, 4, &kOne, 128); }, 0)[0],
                                 mono8([&](uint8_t* d) { cmpImageStencil8(kAllSet, 4, s, 4, d, 4, &kOne, 128); }, 255)[0]}; }, {128, 255}},
      // Single-channel images over a rectangle.
      {"cmpImageRect8 source 128 at 255 over 0, 255", [] {
         const uint8_t s[4] = {128};
         // The sample serves as its own alpha, so 128 over 255 leaves 128 + 127 = 255.
         return std::vector<int>{mono8([&](uint8_t* d) { cmpImageRect8(s, 4, d, 4, &kOne, 255); }, 0)[0],
                                 mono8([&](uint8_t* d) { cmpImageRect8(s, 4, d, 4, &kOne, 255); }, 255)[0]}; }, {128, 255}},
      {"cmpImageRect8 no source 64 over 100", [] { return mono8([](uint8_t* d) { cmpImageRect8(nullptr, 0, d, 4, &kOne, 64); }, 100); }, {139}},
      // Mended: without a source the value 255 paints 255, as cmpImageRect16 paints 65535.
      {"cmpImageRect8 no source 255 over 7", [] { return mono8([](uint8_t* d) { cmpImageRect8(nullptr, 0, d, 4, &kOne, 255); }, 7); }, {255}},
      {"cmpImageRect8Mask source 254 mask 127 at 255, 254", [] {
         const uint8_t s[4] = {254}, m[4] = {127};
         // Over 0 the stored byte is the bare term, which exposes its rounding: 254 * 127 / 255 =
         // 126.502 becomes 127 at full value, and at 254 the product is 126.006, stored as 126.
         return std::vector<int>{mono8([&](uint8_t* d) { cmpImageRect8Mask(s, 4, d, 4, &kOne, 255, m, 4); }, 0)[0],
                                 mono8([&](uint8_t* d) { cmpImageRect8Mask(s, 4, d, 4, &kOne, 254, m, 4); }, 0)[0]}; }, {127, 126}},
      // Mended: the mask is read from column x - left (here 0), not from the 32-pixel boundary.
      {"cmpImageRect8Mask left 40 reads mask column 0", [] {
         uint8_t d[64] = {}; uint8_t m[16] = {}; const uint8_t s[4] = {255};
         // Column 40 lies 8 past the boundary at 32, so a mask read from that boundary would pick
         // up m[8] and store 50 instead of 200.
         m[0] = 200; m[8] = 50;
         const qzrRect_t r{40, 0, 41, 1};
         // The source has 4 bytes only, so it too must be read relative to the rectangle's left
         // edge, not at column 40.
         cmpImageRect8Mask(s, 4, d, 64, &r, 255, m, 16);
         return std::vector<int>{d[40]}; }, {200}},
      {"cmpImageRect16Mask source 65535 value 32768 mask 65535", [] {
         const uint16_t s[2] = {65535}, m[2] = {65535}; uint16_t d[2] = {0};
         cmpImageRect16Mask(s, 4, d, 4, &kOne, 32768, m, 4); return std::vector<int>{d[0]}; }, {32768}},
      {"cmpImageRect16 over 0 stores the term; a term of 0 keeps the pixel", [] {
         // The second pair starts at 1234, so that a term of 0 is seen to leave the pixel alone
         // and not to clear it.
         const uint16_t s[2] = {40000}, z[2] = {0}; uint16_t d[2] = {0}, e[2] = {1234};
         cmpImageRect16(s, 4, d, 4, &kOne, 65535);
         cmpImageRect16(z, 4, e, 4, &kOne, 65535);
         return std::vector<int>{d[0], e[0]}; }, {40000, 1234}},
      {"cmpImageRect16 rows at their own strides", [] {
         // Four bytes are two 16-bit samples, so rows start at every second element. The source
         // starts at its own first row whatever the rectangle's top is: s[0] goes to row 1 (d[2])
         // and s[2] to row 2 (d[4]), while row 0 stays 0.
         const uint16_t s[4] = {65535, 0, 30000, 0}; uint16_t d[6] = {0, 0, 0, 0, 0, 0};
         const qzrRect_t r{0, 1, 1, 3};  // source stride 4, destination stride 4: rows 1 and 2
         cmpImageRect16(s, 4, d, 4, &r, 65535);
         return std::vector<int>{d[0], d[2], d[4]}; }, {0, 65535, 30000}},
      {"cmpImageStencil16 over 0 stores a", [] {
         const uint16_t s[2] = {40000}; uint16_t d[2] = {0};
         cmpImageStencil16(kAllSet, 4, s, 4, d, 4, &kOne, 65535); return std::vector<int>{d[0]}; }, {40000}},
      // 24-bit solid colours.
      {"cmpSolidRect24 opacity 128 colour 200 over 100", [] { return solidRect24({200, 200, 200}, 255, 128, {100, 100, 100}, -1); }, {150, 150, 150}},
      {"cmpSolidRect24 destination alpha 0", [] { return solidRect24({100, 50, 0}, 200, 128, {9, 9, 9}, 0); }, {50, 25, 0, 100}},
      {"cmpSolidRect24 source alpha 0", [] { return solidRect24({100, 50, 0}, 0, 255, {9, 9, 9}, 0); }, {9, 9, 9, 0}},
      {"cmpSolidRect24 colour above alpha saturates", [] { return solidRect24({255, 255, 255}, 1, 255, {255, 255, 255}, -1); }, {255, 255, 255}},
      {"cmpSolidStencil24 index 24", [] { return solidStencil24({255, 0, 0}, 255, true, 128, {0, 0, 255}, 255); }, {128, 0, 127, 255}},
      {"cmpSolidStencil24 index 30 opaque", [] { return solidStencil24({1, 2, 3}, 255, true, 255, {90, 90, 90}, -1); }, {1, 2, 3}},
      {"cmpSolidStencil24 index 26 over alpha 0", [] { return solidStencil24({10, 20, 30}, 40, true, 255, {90, 90, 90}, 0); }, {10, 20, 30, 40}},
      {"cmpSolidStencil24 index 10 alpha 0", [] { return solidStencil24({10, 20, 30}, 0, false, 255, {90, 90, 90}, 7); }, {90, 90, 90, 7}},
      {"cmpSolidStencil24 index 10 alpha 255", [] { return solidStencil24({10, 20, 30}, 255, false, 255, {90, 90, 90}, 7); }, {10, 20, 30, 255}},
      {"cmpSolidStencilOfs24 opaque destination", [] {
         uint8_t c[3] = {50, 60, 70}, d[4] = {200, 100, 0}, a[4] = {255};
         cmpSolidStencilOfs24(kAllSet, 4, c, 100, nullptr, 0, d, 4, a, 4, &kZero, &kOne, 255);
         // Premultiplied colour is added as it is, and the destination keeps 255 - 100 = 155
         // parts: 50 + 122 = 172, 60 + 61 = 121, 70 + 0 = 70. An opaque destination stays opaque.
         return std::vector<int>{d[0], d[1], d[2], a[0]}; }, {int(50 + mul255(200, 155)), int(60 + mul255(100, 155)), 70, 255}},
      // 48-bit solid colours.
      {"cmpSolidRect48 opaque 1.0", [] { return solidRect48({12288, 12288, 12288}, 65535, 65535, {777, 5000, 60000}, 300); }, {12288, 12288, 12288, 65535}},
      {"cmpSolidRect48 half over 0.0", [] { return solidRect48({12288, 12288, 12288}, 65535, 32768, {4096, 4096, 4096}, 65535); }, {8192, 8192, 8192, 65535}},
      {"cmpSolidRect48 -0.5 over alpha 0", [] { return solidRect48({0, 0, 0}, 65535, 65535, {9, 9, 9}, 0); }, {1, 1, 1, 65535}},
      {"cmpSolidRect48 sum below 0 clamps", [] { return solidRect48({0, 0, 0}, 1, 65535, {0, 0, 0}, 500); }, {0, 0, 0, int(1 + mul65535(65534, 500))}},
      {"cmpSolidStencil48 over alpha 0: 0, 4095, 8192", [] {
         // Full weight is not quite an identity for samples below the bias of 4096: they come out
         // one higher, 0 as 1 and 4095 as 4096, while 8192 is kept. Over alpha 0 the destination
         // adds nothing, so the effect is seen alone.
         return std::vector<int>{solidStencil48(0, 65535, 65535, 0)[0], solidStencil48(4095, 65535, 65535, 0)[0],
                                 solidStencil48(8192, 65535, 65535, 0)[0]}; }, {1, 4096, 8192}},
      {"cmpSolidStencil48 opacity 0 over alpha 0", [] { return solidStencil48(8192, 65535, 0, 0); }, {5000, 0}},
      // RGB images through an offset stencil.
      // scRGB through a stencil at an offset.
      {"cmpImageStencilOfs48 index 28 as 0 repaints at full destination weight", [] { return imageOfs48({12288, 12288, 12288}, 1, true, -1, 1, true, {4000, 0, 8000}, -1); }, {4001, 1, 8000}},
      {"cmpImageStencilOfs48 index 24 same inputs writes nothing", [] { return imageOfs48({12288, 12288, 12288}, 1, true, -1, 1, true, {4000, 0, 8000}, 5); }, {4000, 0, 8000, 5}},
      {"cmpImageStencilOfs48 index 0 a 1 as 0 paints", [] { return imageOfs48({12288, 12288, 12288}, 1, false, 65535, 1, true, {4000, 4096, 0}, 7); }, {4001, 4096, 1, 7}},
      {"cmpImageStencilOfs48 index 1 over alpha 0", [] { return imageOfs48({12288, 12288, 12288}, 32768, false, 65535, 65535, false, {100, 50000, 9}, 0); }, {8192, 8192, 8192, 32768}},
      {"cmpImageStencilOfs48 index 1 source -0.5 stores 1", [] { return imageOfs48({0, 0, 0}, 65535, false, 65535, 65535, false, {100, 50000, 9}, 0); }, {1, 1, 1, 65535}},
      {"cmpImageStencilOfs48 index 17 forms u first", [] { return imageOfs48({12288, 12288, 12288}, 32768, true, 30000, 40000, false, {7, 7, 7}, 0); }, {5240, 5240, 5240, 9155}},
      {"cmpImageStencilOfs48 index 1 forms a first", [] { return imageOfs48({12288, 12288, 12288}, 32768, false, 30000, 40000, false, {7, 7, 7}, 0); }, {5241, 5241, 5241, 9156}},
      {"cmpImageStencilOfs24 index 3", [] { return imageOfs24({255, 255, 255}, 127, false, 254, 255, false, {9, 9, 9}, 0); }, {126, 126, 126, 126}},
      {"cmpImageStencilOfs24 index 19", [] { return imageOfs24({255, 255, 255}, 127, true, 254, 255, false, {9, 9, 9}, 0); }, {127, 127, 127, 127}},
      {"cmpImageStencilOfs24 index 8 opacity 0 over alpha 0", [] { return imageOfs24({9, 9, 9}, 200, false, -1, 0, true, {50, 60, 70}, 0); }, {0, 0, 0, 0}},
      {"cmpImageStencilOfs24 index 8 opacity 0 over alpha 77", [] { return imageOfs24({9, 9, 9}, 200, false, -1, 0, true, {50, 60, 70}, 77); }, {50, 60, 70, 77}},
      {"cmpImageStencilOfs24 index 12 opacity 0", [] { return imageOfs24({9, 9, 9}, 200, false, -1, 0, true, {50, 60, 70}, -1); }, {50, 60, 70}},
      // 255 + 1 saturates (the colour is above its alpha of 1).
      {"cmpImageStencilOfs24 index 28 as 0", [] { return imageOfs24({255, 128, 127}, 1, true, -1, 1, true, {255, 7, 7}, -1); }, {255, 8, 7}},
      {"cmpImageStencilOfs24 index 24 writes nothing", [] { return imageOfs24({255, 128, 127}, 1, true, -1, 1, true, {255, 7, 7}, 0); }, {255, 7, 7, 0}},
      {"cmpImageStencilOfs24 index 14 colour above alpha saturates", [] {
         std::vector<int> out;
         // Colour 255 with alpha 128 is not valid premultiplied input, and the sum passes 255:
         // over 100 it is 255 + 50 = 305. It must clamp at 255; a wrapped byte would read 49.
         for (int d : {255, 0, 100}) out.push_back(imageOfs24({255, 255, 255}, 128, false, -1, 255, true, {d, d, d}, -1)[0]);
         return out; }, {255, 255, 255}},
      {"cmpImageStencilOfs24 index 11 over alpha 0", [] { return imageOfs24({1, 2, 3}, 255, false, -1, 255, false, {50, 60, 70}, 0); }, {1, 2, 3, 255}},
      {"cmpImageStencilOfs24 opacity high bits", [] { return imageOfs24({1, 2, 3}, 255, false, -1, 0x7700FF, false, {50, 60, 70}, 0); }, {1, 2, 3, 255}},
      // RGB images through an aligned stencil.
      {"cmpImageStencil24 case 13", [] { return imageStencil24({255, 0, 0}, 255, false, -1, 128, false, {0, 0, 255}, -1); }, {128, 0, 127}},
      {"cmpImageStencil24 case 8 over alpha 0", [] { return imageStencil24({150, 100, 50}, 200, false, -1, 100, true, {9, 9, 9}, 0); }, {59, 39, 20, 78}},
      {"cmpImageStencil24 case 8 over alpha 128", [] { return imageStencil24({150, 100, 50}, 200, false, -1, 100, true, {10, 20, 30}, 128); }, {66, 53, 41, 167}},
      {"cmpImageStencil24 case 7: P(a, m)", [] { return std::vector<int>{imageStencil24({9, 9, 9}, 49, false, 242, 255, false, {0, 0, 0}, 0)[3]}; }, {47}},
      {"cmpImageStencil24 case 23: Q(a, m, 255)", [] { return std::vector<int>{imageStencil24({9, 9, 9}, 49, true, 242, 255, false, {0, 0, 0}, 0)[3]}; }, {46}},
      // 255 + P(255, 245) saturates (the colour is above its alpha of 10).
      {"cmpImageStencil24 colour above alpha saturates", [] { return imageStencil24({255, 255, 255}, 10, false, -1, 255, true, {255, 255, 255}, -1); }, {255, 255, 255}},
      {"cmpImageStencil24 opacity 256 paints nothing", [] { return imageStencil24({255, 0, 0}, 255, false, -1, 256, true, {1, 2, 3}, 4); }, {1, 2, 3, 4}},
      {"cmpImageStencil24 opacity 511 paints as 255", [] { return imageStencil24({255, 0, 0}, 255, false, -1, 511, true, {1, 2, 3}, 4); }, {255, 0, 0, 255}},
      {"cmpImageStencil24 uniform alpha 0", [] { return imageStencil24({255, 0, 0}, 0, true, -1, 255, true, {1, 2, 3}, 0); }, {1, 2, 3, 0}},
      // RGB images over a rectangle.
      {"cmpImageRect24 case 10 over opaque", [] { return imageRect24({200, 100, 50}, 200, -1, 255, true, {10, 20, 30}, 255); }, {202, 104, 56, 255}},
      {"cmpImageRect24 case 10 over alpha 0", [] { return imageRect24({200, 100, 50}, 200, -1, 255, true, {10, 20, 30}, 0); }, {200, 100, 50, 200}},
      {"cmpImageRect24 case 11 over opaque", [] { return imageRect24({200, 100, 50}, 200, -1, 255, false, {10, 20, 30}, 255); }, {159, 82, 45, 255}},
      {"cmpImageRect24 case 1", [] { return imageRect24({200, 200, 200}, 200, 255, 128, false, {9, 9, 9}, 0); }, {78, 78, 78, 100}},
      {"cmpImageRect24 case 0", [] { return imageRect24({200, 200, 200}, 200, 255, 128, true, {9, 9, 9}, 0); }, {100, 100, 100, 100}},
      {"cmpImageRect24 case 11 groups, 8 wide", [] { return case11Row(8); }, {9, 0, 9, 0, 9, 0, 9, 0, mul255(200, 1), 1, 0, 0, 0, 0, 0, 0}},
      {"cmpImageRect24 case 11 tail, 7 wide", [] { return case11Row(7); }, {9, 0, 9, 0, 9, 0, 9, 0, mul255(200, 1), 1, 9, 0, 9, 0}},
      // scRGB images through an aligned stencil.
      {"cmpImageStencil48 case 0, as rounds to 0", [] { return imageStencil48({10000, 4096, 0}, 1, false, 65535, 30000, true, {1000, 5000, 9000}, 40000); }, {3704, 5000, 7126, 40000}},
      {"cmpImageStencil48 case 1, as rounds to 0", [] { return imageStencil48({10000, 4096, 0}, 1, false, 65535, 30000, false, {1000, 5000, 9000}, 40000); }, {1000, 5000, 9000, 40000}},
      {"cmpImageStencil48 case 12 negative term", [] { return imageStencil48({0, 0, 0}, 65535, false, -1, 32768, true, {4096, 4096, 4096}, -1); }, {2049, 2049, 2049}},
      {"cmpImageStencil48 case 10 copies", [] { return imageStencil48({1000, 5000, 0}, 65535, false, -1, 65535, true, {9, 9, 9}, 0); }, {1000, 5000, 0, 65535}},
      {"cmpImageStencil48 case 11 lifts", [] { return imageStencil48({1000, 5000, 0}, 65535, false, -1, 65535, false, {9, 9, 9}, 0); }, {1001, 5000, 1, 65535}},
      {"cmpImageStencil48 case 14 half", [] { return imageStencil48({10000, 10000, 10000}, 32768, false, -1, 65535, true, {20000, 20000, 20000}, -1); }, {17952, 17952, 17952}},
      {"cmpImageStencil48 case 10 sum saturates", [] { return imageStencil48({65535, 65535, 65535}, 1, false, -1, 65535, true, {65535, 65535, 65535}, 65535); }, {65535, 65535, 65535, 65535}},
      {"cmpImageStencil48 case 17 product order", [] { return std::vector<int>{imageStencil48({4096, 4096, 4096}, 32768, true, 30000, 40000, false, {4096, 4096, 4096}, 0)[3]}; }, {9156}},
      {"cmpImageStencil48 opacity 65536 and uniform alpha 0 paint nothing", [] {
         // Only the low 16 bits of the opacity count, so 65536 acts as 0.
         auto out = imageStencil48({9000, 9000, 9000}, 65535, false, -1, 65536, true, {5, 6, 7}, 8);
         // A uniform alpha of 0 stops this stencil kernel before it writes. The rectangle kernel
         // differs: its case 26 rows expect the colour to be stored or added even at alpha 0.
         const auto u = imageStencil48({9000, 9000, 9000}, 0, true, -1, 65535, true, {5, 6, 7}, 0);
         out.insert(out.end(), u.begin(), u.end());
         return out; }, {5, 6, 7, 8, 5, 6, 7, 0}},
      // scRGB images over a rectangle.
      {"cmpImageRect48 case 0", [] { return imageRect48({12288, 12288, 12288}, 32768, false, 30000, 40000, true, {4096, 4096, 4096}, 65535); }, {6385, 6385, 6385, 65535}},
      {"cmpImageRect48 case 1", [] { return imageRect48({12288, 12288, 12288}, 32768, false, 30000, 40000, false, {4096, 4096, 4096}, 65535); }, {5240, 5240, 5240, 65535}},
      {"cmpImageRect48 case 10 copies the source", [] { return imageRect48({0, 4095, 12288}, 65535, false, -1, 65535, true, {9, 9, 9}, 100); }, {0, 4095, 12288, 65535}},
      {"cmpImageRect48 case 11 lifts samples below the bias", [] { return imageRect48({0, 4095, 12288}, 65535, false, -1, 65535, false, {9, 9, 9}, 100); }, {1, 4096, 12288, 65535}},
      {"cmpImageRect48 case 14 opaque", [] { return imageRect48({0, 4095, 12288}, 65535, false, -1, 65535, true, {9, 9, 9}, -1); }, {0, 4095, 12288}},
      {"cmpImageRect48 case 14 half", [] { return imageRect48({8192, 8192, 8192}, 32768, false, -1, 65535, true, {12288, 12288, 12288}, -1); }, {12288, 12288, 12288}},
      {"cmpImageRect48 case 8 over alpha 0", [] { return imageRect48({12288, 12288, 12288}, 65535, false, -1, 32768, true, {777, 20000, 60000}, 0); }, {8192, 8192, 8192, 32768}},
      {"cmpImageRect48 case 8 over alpha 30000", [] { return imageRect48({12288, 12288, 12288}, 65535, false, -1, 32768, true, {20000, 20000, 20000}, 30000); }, {16144, 16144, 16144, 47768}},
      {"cmpImageRect48 cases 12 and 13", [] {
         auto out = imageRect48({12288, 12288, 12288}, 65535, false, -1, 32768, true, {4096, 4096, 4096}, -1);
         const auto straight = imageRect48({12288, 12288, 12288}, 65535, false, -1, 32768, false, {4096, 4096, 4096}, -1);
         // Joined into one vector, premultiplied first. With source alpha at 65535 the two forms
         // must agree: 4096 + 8192 / 2 = 8192 in all six entries.
         out.insert(out.end(), straight.begin(), straight.end());
         return out; }, {8192, 8192, 8192, 8192, 8192, 8192}},
      {"cmpImageRect48 case 16 keeps an opaque alpha", [] { return imageRect48({12288, 12288, 12288}, 32768, true, 30000, 40000, true, {4096, 4096, 4096}, 65535); }, {6385, 6385, 6385, 65535}},
      {"cmpImageRect48 case 17 k rounds to 0", [] { return imageRect48({12288, 12288, 12288}, 65535, true, 1, 1, false, {777, 778, 779}, 5); }, {777, 778, 779, 5}},
      {"cmpImageRect48 case 22", [] { return imageRect48({12288, 12288, 12288}, 32768, true, 65535, 65535, true, {4096, 4096, 4096}, -1); }, {12288, 12288, 12288}},
      {"cmpImageRect48 case 23", [] { return imageRect48({12288, 12288, 12288}, 32768, true, 65535, 65535, false, {4096, 4096, 4096}, -1); }, {8192, 8192, 8192}},
      {"cmpImageRect48 case 26 alpha 0 over alpha 0", [] { return imageRect48({1, 5000, 12288}, 0, true, -1, 65535, true, {9, 9, 9}, 0); }, {1, 5000, 12288, 0}},
      {"cmpImageRect48 case 26 alpha 0 over alpha 7", [] { return imageRect48({5000, 5000, 5000}, 0, true, -1, 65535, true, {6000, 6000, 6000}, 7); }, {6904, 6904, 6904, 7}},
  };
}

TEST(CompositeCases, WorkedCases) {
  // EXPECT_EQ does not stop the loop, so one run reports each failing row by name.
  for (const Case& c : cases()) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// Rectangles that reach nothing: top = bottom everywhere, left = right in every kernel (the aligned
// stencil kernels too, where columns left of the rectangle are never painted).
TEST(CompositeCases, EmptyRectanglesAndColumnsLeftOfTheRectangle) {
  uint8_t d[3 * 64], a[64], s[3 * 64], alpha[64];
  // The 192 destination bytes all differ, so a stray copy or shift within the row would show as
  // well as a painted colour.
  for (int i = 0; i < 192; ++i) d[i] = uint8_t(i), s[i] = 200;
  // Source alpha is full, so that any pixel wrongly reached would change; 100 in the destination
  // alpha differs from what such a write would store.
  for (int i = 0; i < 64; ++i) a[i] = 100, alpha[i] = 255;
  const uint8_t colour[3] = {1, 2, 3};
  // Taken once, ahead of the loop. The buffers are not reset between rectangles, so a stray write
  // for one keeps failing the checks for those after it.
  const std::vector<uint8_t> before(d, d + 192);
  // No columns in the middle of a 32-bit stencil word, no rows across a word boundary, and no
  // columns exactly on a boundary.
  for (const qzrRect_t r : {qzrRect_t{37, 0, 37, 1}, qzrRect_t{5, 0, 40, 0}, qzrRect_t{32, 0, 32, 1}}) {
    cmpSolidStencil24(kAllSet, 8, colour, alpha, 0, nullptr, 0, d, 192, a, 64, &r, 255);
    // The same call as above with an alpha plane instead of the uniform alpha, because the two
    // take different paths.
    cmpSolidStencil24(kAllSet, 8, colour, alpha, 64, nullptr, 0, d, 192, a, 64, &r, 255);
    cmpImageRect24(s, 192, alpha, 64, nullptr, 0, d, 192, a, 64, &r, 255, 1);
    cmpImageStencilOfs24(kAllSet, 8, s, 192, alpha, 64, nullptr, 0, d, 192, a, 64, &kZero, &r, 255, 1);
    // The single-channel kernels use the alpha row as their destination, so the check on a covers
    // them as well as the alpha written by the 24-bit kernels.
    cmpSolidStencil8(kAllSet, 8, a, 64, &r, 255);
    cmpImageStencil8(kAllSet, 8, alpha, 64, a, 64, &r, 255);
    EXPECT_EQ(std::vector<uint8_t>(d, d + 192), before);
    // Also the precondition of the last part below, which expects a to hold 100 throughout before
    // it paints.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(a[i], 100);
  }
  // Left 37 through an all-set stencil: columns 32 to 36 keep their values.
  const qzrRect_t r{37, 0, 40, 1};
  cmpSolidStencil8(kAllSet, 8, a, 64, &r, 255);
  // Columns 37 to 39 become 255. The rest must still be 100, on the right as well: stencil bits
  // are set from column 40 on too, so only the rectangle limits the painting.
  for (int x = 0; x < 64; ++x) EXPECT_EQ(a[x], x >= 37 && x < 40 ? 255 : 100) << x;
}

}  // namespace
