// The converter, premultiplication, palette and channel-sum kernels against numpy's (and Pillow's)
// independent evaluation of each rule, through tests/raster/convert_oracle.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "raster/kernels/convert_kernels.h"
#include "raster/kernels/palette_kernels.h"
#include "raster/kernels/premultiply_kernels.h"

namespace {

// Scratch files for both directions of the exchange live in the build tree's tests/raster
// directory. It has to exist beforehand, because a file stream does not create directories.
std::string workPath(const std::string& name) { return std::string(TOVREL_BINARY_DIR) + "/tests/raster/" + name; }

// Dumps the elements as raw host-order bytes, with no count or type in front, so whoever reads the
// file must already know T.
template <class T>
void writeFile(const std::string& path, const std::vector<T>& v) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
}

// Runs the oracle and returns its output bytes.
std::vector<uint8_t> oracle(const std::string& mode, const std::string& in) {
  // The output name depends on the mode alone, so a second call with the same mode overwrites the
  // first result. The palette test relies on this naming to reopen its output as text.
  const std::string out = workPath("convert_oracle_" + mode + ".out");
  const std::string cmd = std::string("/usr/bin/python3 ") + TOVREL_SOURCE_DIR + "/tests/raster/convert_oracle.py " +
                          mode + " " + (in.empty() ? "-" : in) + " " + out;
  // A non-zero exit is recorded without ending the test. If no output file can be opened, the
  // returned vector is empty and take() then reports the shortage.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Reads the next `count` values of T from the oracle's output.
template <class T>
std::vector<T> take(const std::vector<uint8_t>& bytes, size_t& at, size_t count) {
  // Sized and zero-filled before the length check, so a caller still gets `count` elements to
  // index after a short read.
  std::vector<T> v(count);
  // The subtraction cannot wrap: `at` starts at 0 and moves forward only after this check has
  // passed.
  if (bytes.size() - at < count * sizeof(T)) {
    ADD_FAILURE() << "oracle output too short";
    return v;
  }
  std::memcpy(v.data(), bytes.data() + at, count * sizeof(T));
  // Moving the caller's offset is what lets consecutive calls walk through the arrays. They must
  // therefore follow the order and element types in which the script wrote them.
  at += count * sizeof(T);
  return v;
}

// Compares exactly, with no tolerance. Float results are passed as uint32_t bit patterns, so -0
// differs from 0 and NaNs can be compared at all. `got` and `inputs` must be at least as long as
// `want`, whose length drives the loop, and reporting stops after ten mismatches.
template <class T>
void expectSame(const std::vector<T>& got, const std::vector<T>& want, const std::vector<uint32_t>& inputs,
                const char* what) {
  int failures = 0;
  for (size_t i = 0; i < want.size() && failures < 10; ++i)
    if (got[i] != want[i]) {
      // The widening to uint64_t makes 8-bit results print as numbers; a uint8_t would be streamed
      // as a character.
      ADD_FAILURE() << what << " input 0x" << std::hex << inputs[i] << ": got 0x" << uint64_t(got[i]) << " numpy 0x"
                    << uint64_t(want[i]);
      ++failures;
    }
}

// Widens each input of `size` bytes (at most 4) to a word for failure messages. The bytes land at
// the start of a zeroed word, so on a little-endian host the bytes 34 12 become 0x1234. Copying
// with memcpy avoids alignment and aliasing trouble.
std::vector<uint32_t> asWords(const void* p, size_t count, size_t size) {
  std::vector<uint32_t> v(count);
  for (size_t i = 0; i < count; ++i) std::memcpy(&v[i], static_cast<const uint8_t*>(p) + i * size, size);
  return v;
}

// A half has just 65,536 bit patterns, so all of them are tested, infinities, NaNs and subnormals
// included. The index of an element is also its bit pattern.
TEST(RasterConvertNumpy, EveryHalfFloat) {
  std::vector<uint16_t> h(65536);
  for (uint32_t i = 0; i < 65536; ++i) h[i] = uint16_t(i);
  std::vector<uint32_t> fl(65536);
  std::vector<uint16_t> sc(65536), a16(65536);
  std::vector<uint8_t> a8(65536);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(h.data());
  // One row of 65,536 one-sample pixels each (the widening also as four 16,384-pixel rows of four).
  cnvHalfToFloat(src, 0, reinterpret_cast<uint8_t*>(fl.data()), 0, 65536, 1, 1, 16);
  // Strides of 0 are enough in these calls because each image has a single row.
  cnvHalfToScRgb16(src, 0, reinterpret_cast<uint8_t*>(sc.data()), 0, 65536, 1, 1, 16);
  cnvAlphaHalfTo16(src, 0, reinterpret_cast<uint8_t*>(a16.data()), 0, 65536, 1, 1);
  cnvAlphaHalfTo8(src, 0, a8.data(), 0, 65536, 1, 1);
  const auto out = oracle("half", "");
  size_t at = 0;
  const auto inputs = asWords(h.data(), 65536, 2);
  expectSame(fl, take<uint32_t>(out, at, 65536), inputs, "cnvHalfToFloat");
  expectSame(sc, take<uint16_t>(out, at, 65536), inputs, "cnvHalfToScRgb16");
  expectSame(a16, take<uint16_t>(out, at, 65536), inputs, "cnvAlphaHalfTo16");
  expectSame(a8, take<uint8_t>(out, at, 65536), inputs, "cnvAlphaHalfTo8");
  // The same samples again as 4 rows of 4096 four-sample pixels. A row holds 16,384 samples, hence
  // strides of 32,768 bytes in and 65,536 bytes out. Equality with the one-row result shows that
  // neither the strides nor the pixel grouping changes a value.
  std::vector<uint32_t> fl4(65536);
  cnvHalfToFloat(src, 16384 * 2, reinterpret_cast<uint8_t*>(fl4.data()), 16384 * 4, 4096, 4, 4, 64);
  EXPECT_EQ(fl4, fl);
}

TEST(RasterConvertNumpy, FloatsAtRandomAndAtTheirBoundaries) {
  std::mt19937 rng(3);
  // Each boundary is joined by its nearest float on either side and by its negation, so a clamp or
  // rounding threshold that is off by one representable step shows up.
  std::vector<float> x;
  for (float b : {-0.5f, 0.0f, 1.0f, 7.5f, 0.5f, 1.0f / 255, 1.0f / 65535, 0.5f / 8192, -0.5f / 8192, 1.0f / 8192})
    for (float v : {b, std::nextafter(b, -10.0f), std::nextafter(b, 10.0f), -b}) x.push_back(v);
  for (float v : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(), INFINITY,
                  -INFINITY, 1e-45f, -1e-45f, 1e-38f, -0.0f, 3e38f, -3e38f})
    x.push_back(v);
  // Filling stops at a multiple of four because the array is later read as four-float pixels. Odd
  // positions draw from the wide range, so the filler alphas, at sample 3, also fall below 0 and
  // above 1.
  std::uniform_real_distribution<float> wide(-1.0f, 8.0f), unit(0.0f, 1.0f);
  while (x.size() % 4 || x.size() < 20000) x.push_back(x.size() % 2 ? wide(rng) : unit(rng));
  // Random bits reach exponents and NaN payloads that the two distributions cannot produce.
  for (int i = 0; i < 2000; ++i) {  // arbitrary bit patterns
    const uint32_t b = rng();
    std::memcpy(&x[size_t(rng() % x.size())], &b, 4);
  }
  const size_t n = x.size();
  writeFile(workPath("convert_float.in"), x);
  const auto out = oracle("float", workPath("convert_float.in"));
  // Six arrays of n results follow each other with element sizes 2, 1, 2, 1, 2 and 2, which is
  // 200,000 bytes for n = 20,000. All are read up front, since the later comparisons use them in a
  // different order.
  size_t at = 0;
  const auto wantSc = take<uint16_t>(out, at, n);
  const auto want8 = take<uint8_t>(out, at, n);
  const auto want16 = take<uint16_t>(out, at, n);
  const auto wantA8 = take<uint8_t>(out, at, n);
  const auto wantA16 = take<uint16_t>(out, at, n);
  const auto wantA16Single = take<uint16_t>(out, at, n);
  const auto inputs = asWords(x.data(), n, 4);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(x.data());
  const int32_t w = int32_t(n);

  std::vector<uint16_t> sc(n), a16(n);
  std::vector<uint8_t> a8(n);
  cnvFloatToScRgb16(src, 0, reinterpret_cast<uint8_t*>(sc.data()), 0, w, 1, 1, 32);
  expectSame(sc, wantSc, inputs, "cnvFloatToScRgb16");
  cnvAlphaFloatTo8(src, 0, a8.data(), 0, w, 1, 1);
  expectSame(a8, wantA8, inputs, "cnvAlphaFloatTo8");
  cnvAlphaFloatTo16(src, 0, reinterpret_cast<uint8_t*>(a16.data()), 0, w, 1, 1);
  expectSame(a16, wantA16, inputs, "cnvAlphaFloatTo16");

  // Splits of four-float pixels: colour samples 0-2, alpha sample 3 (reversed colour order too).
  const size_t px = n / 4;
  // Three colour samples and one alpha per pixel go to separate planes, so the 20,000 floats give
  // 5,000 pixels, 15,000 colour samples and 5,000 alphas.
  std::vector<uint8_t> c8(px * 3), s8(px);
  std::vector<uint16_t> c16(px * 3), s16(px), cs(px * 3), ss(px);
  std::vector<uint8_t> c8r(px * 3), s8r(px);
  cnvSplitFloatTo8(src, 0, c8.data(), 0, s8.data(), 0, int32_t(px), 1, 4, false, 8);
  cnvSplitFloatTo8Rev(src, 0, c8r.data(), 0, s8r.data(), 0, int32_t(px), 1, 4, false, 8);
  cnvSplitFloatTo16(src, 0, reinterpret_cast<uint8_t*>(c16.data()), 0, reinterpret_cast<uint8_t*>(s16.data()), 0,
                    int32_t(px), 1, 4, false, 16);
  cnvSplitFloatToScRgb16(src, 0, reinterpret_cast<uint8_t*>(cs.data()), 0, reinterpret_cast<uint8_t*>(ss.data()), 0,
                         int32_t(px), 1, 4, false, 16);
  int failures = 0;
  for (size_t p = 0; p < px && failures < 10; ++p) {
    for (size_t k = 0; k < 3; ++k) {
      failures += c8[p * 3 + k] != want8[p * 4 + k];
      // The reversed split stores sample 2 first: k = 0 is checked against sample 2 and k = 2
      // against sample 0, while alpha stays at sample 3.
      failures += c8r[p * 3 + k] != want8[p * 4 + 2 - k];
      failures += c16[p * 3 + k] != want16[p * 4 + k];
      failures += cs[p * 3 + k] != wantSc[p * 4 + k];
    }
    failures += s8[p] != want8[p * 4 + 3];  // the float-to-linear splits use the colour rule for alpha
    failures += s8r[p] != want8[p * 4 + 3];
    failures += s16[p] != want16[p * 4 + 3];
    // The scRGB split has its own expected alpha array, apart from both the colour rule used by
    // the other splits and the result expected of cnvAlphaFloatTo16.
    failures += ss[p] != wantA16Single[p * 4 + 3];
    if (failures) ADD_FAILURE() << "split pixel " << p << " inputs " << x[p * 4] << " " << x[p * 4 + 3];
  }
}

TEST(RasterConvertNumpy, Fixed24AndFixed13) {
  std::mt19937 rng(4);
  // Every bound is taken with its two neighbours and in both signs, so b = 256 adds 255, 256, 257
  // and their negatives. The two extreme integers are pushed separately.
  std::vector<int32_t> v;
  for (int32_t b : {0x7800000, -0x800000, 0, 1 << 24, 1 << 16, 1 << 11, 1 << 8})
    for (int32_t d : {-1, 0, 1}) v.push_back(b + d), v.push_back(-b - d);
  v.push_back(INT32_MIN);
  v.push_back(INT32_MAX);
  while (v.size() < 20000) v.push_back(v.size() % 2 ? int32_t(rng()) : int32_t(rng() % 0x9000000) - 0x1000000);
  const int32_t n = int32_t(v.size());
  writeFile(workPath("convert_fixed24.in"), v);
  auto out = oracle("fixed24", workPath("convert_fixed24.in"));
  size_t at = 0;
  const uint8_t* src = reinterpret_cast<const uint8_t*>(v.data());
  const auto inputs = asWords(v.data(), size_t(n), 4);
  std::vector<uint16_t> sc(static_cast<size_t>(n)), a16(static_cast<size_t>(n));
  // Float results are kept as raw words so that expectSame() compares bits.
  std::vector<uint32_t> fl(static_cast<size_t>(n));
  std::vector<uint8_t> a8(static_cast<size_t>(n));
  cnvFixed24ToScRgb16(src, 0, reinterpret_cast<uint8_t*>(sc.data()), 0, n, 1, 1, 32);
  cnvFixed24ToFloat(src, 0, reinterpret_cast<uint8_t*>(fl.data()), 0, n, 1, 1, 32);
  cnvAlphaFixed24To16(src, 0, reinterpret_cast<uint8_t*>(a16.data()), 0, n, 1, 1);
  cnvAlphaFixed24To8(src, 0, a8.data(), 0, n, 1, 1);
  expectSame(sc, take<uint16_t>(out, at, size_t(n)), inputs, "cnvFixed24ToScRgb16");
  expectSame(fl, take<uint32_t>(out, at, size_t(n)), inputs, "cnvFixed24ToFloat");
  expectSame(a16, take<uint16_t>(out, at, size_t(n)), inputs, "cnvAlphaFixed24To16");
  expectSame(a8, take<uint8_t>(out, at, size_t(n)), inputs, "cnvAlphaFixed24To8");

  // The 16-bit format is small enough to test exhaustively, with the index as the bit pattern.
  std::vector<uint16_t> f13(65536);
  for (uint32_t i = 0; i < 65536; ++i) f13[i] = uint16_t(i);
  const uint8_t* s13 = reinterpret_cast<const uint8_t*>(f13.data());
  std::vector<uint32_t> fl13(65536);
  std::vector<uint16_t> a16b(65536);
  std::vector<uint8_t> a8b(65536);
  cnvFixed13ToFloat(s13, 0, reinterpret_cast<uint8_t*>(fl13.data()), 0, 65536, 1, 1, 16);
  cnvAlphaFixed13To16(s13, 0, reinterpret_cast<uint8_t*>(a16b.data()), 0, 65536, 1, 1);
  cnvAlphaFixed13To8(s13, 0, a8b.data(), 0, 65536, 1, 1);
  out = oracle("fixed13", "");
  // `out` now holds a different script result, so reading has to restart at its beginning.
  at = 0;
  const auto in13 = asWords(f13.data(), 65536, 2);
  expectSame(fl13, take<uint32_t>(out, at, 65536), in13, "cnvFixed13ToFloat");
  expectSame(a16b, take<uint16_t>(out, at, 65536), in13, "cnvAlphaFixed13To16");
  expectSame(a8b, take<uint8_t>(out, at, 65536), in13, "cnvAlphaFixed13To8");
}

TEST(RasterConvertNumpy, SharedExponentOverEveryExponent) {
  const auto out = oracle("rgbe", "");
  const size_t count = 256 * 17;
  size_t at = 0;
  // The inputs come from the script too: 4,352 pairs of mantissa and exponent bytes, followed by
  // the expected results. They must be read before the pixels can be built.
  const auto pairs = take<uint8_t>(out, at, count * 2);
  const auto wantSc = take<uint16_t>(out, at, count);
  const auto wantFl = take<uint32_t>(out, at, count);
  // Pixels (m, m, m, e); every channel must equal the oracle's value.
  std::vector<uint8_t> px(count * 4);
  // Giving the three colour bytes the same mantissa lets one expected value per pixel check every
  // channel.
  for (size_t i = 0; i < count; ++i) {
    px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = pairs[i * 2];
    px[i * 4 + 3] = pairs[i * 2 + 1];
  }
  std::vector<uint16_t> sc(count * 3);
  std::vector<uint32_t> fl(count * 3);
  // Source pixels have four bytes but the output has three samples, as the exponent is folded into
  // the colours.
  cnvRgbeToScRgb16(px.data(), 0, reinterpret_cast<uint8_t*>(sc.data()), 0, int32_t(count), 1, 3, 32);
  cnvRgbeToFloat(px.data(), 0, reinterpret_cast<uint8_t*>(fl.data()), 0, int32_t(count), 1, 3, 32);
  int failures = 0;
  for (size_t i = 0; i < count && failures < 10; ++i)
    for (size_t c = 0; c < 3; ++c)
      if (sc[i * 3 + c] != wantSc[i] || fl[i * 3 + c] != wantFl[i]) {
        ADD_FAILURE() << "m " << int(pairs[i * 2]) << " e " << int(pairs[i * 2 + 1]) << ": " << sc[i * 3 + c] << " / "
                      << wantSc[i] << ", float bits " << fl[i * 3 + c] << " / " << wantFl[i];
        ++failures;
        // One report per pixel is enough, because its channels share the same input.
        break;
      }
}

TEST(RasterPremultiplyNumpy, Every8BitPairAndSeeded16BitSamples) {
  // 256 rows (alpha) of 256 one-sample pixels (sample), the alpha plane beside them.
  std::vector<uint8_t> color(65536), alpha(65536);
  // Row a, column s holds sample s with alpha a, so position a * 256 + s covers each pair exactly
  // once.
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t s = 0; s < 256; ++s) color[a * 256 + s] = uint8_t(s), alpha[a * 256 + s] = uint8_t(a);
  // The kernels overwrite their colour plane, so each one needs its own copy.
  std::vector<uint8_t> applied = color, undone = color;
  pmaApply8(256, 256, applied.data(), 256, alpha.data(), 256, 1);
  pmaUndo8(256, 256, undone.data(), 256, alpha.data(), 256);
  const auto out = oracle("premult8", "");
  size_t at = 0;
  const auto wantApply = take<uint8_t>(out, at, 65536), wantUndo = take<uint8_t>(out, at, 65536);
  std::vector<uint32_t> inputs(65536);
  for (uint32_t i = 0; i < 65536; ++i) inputs[i] = i;  // alpha << 8 | sample
  // A reported input of 0x80ff therefore means alpha 128 and sample 255.
  expectSame(applied, wantApply, inputs, "pmaApply8");
  expectSame(undone, wantUndo, inputs, "pmaUndo8");
  // Undo then apply gives every premultiplied sample (not above its alpha) back within 1.
  std::vector<uint8_t> round = undone;
  pmaApply8(256, 256, round.data(), 256, alpha.data(), 256, 1);
  // Alpha 0 is left out because multiplying by it loses the sample. Samples above their alpha are
  // left out because undoing them leaves the 8-bit range: sample 200 at alpha 100 would need 510.
  for (uint32_t a = 1; a < 256; ++a)
    for (uint32_t s = 0; s <= a; ++s)
      ASSERT_LE(std::abs(int(round[a * 256 + s]) - int(s)), 1) << "sample " << s << " alpha " << a;

  std::mt19937 rng(8);
  const size_t n = 50000;
  std::vector<uint16_t> pairs(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // The first 600 samples step evenly through the 16-bit range, reaching 65,427 at i = 579 and
    // wrapping to 4 at i = 580. The rest are random.
    pairs[i * 2] = uint16_t(i < 600 ? (i * 113) & 0xFFFF : rng());
    // Two of every seven alphas are forced to 0 and 65,535, values that random 16-bit draws would
    // seldom hit.
    pairs[i * 2 + 1] = uint16_t(i % 7 == 0 ? 0 : i % 7 == 1 ? 65535 : rng());
  }
  writeFile(workPath("convert_premult16.in"), pairs);
  const auto out16 = oracle("premult16", workPath("convert_premult16.in"));
  at = 0;
  std::vector<uint16_t> s(n), a(n);
  for (size_t i = 0; i < n; ++i) s[i] = pairs[i * 2], a[i] = pairs[i * 2 + 1];
  // Each sample and alpha pair becomes one word. On a little-endian host the alpha is the upper
  // half, so 0xffff1234 is sample 0x1234 at full alpha.
  const auto inputs16 = asWords(pairs.data(), n, 4);
  // Hands each in-place kernel a fresh copy of the samples, so no result feeds into the next
  // comparison.
  auto run = [&](auto fn) {
    std::vector<uint16_t> d = s;
    fn(reinterpret_cast<uint8_t*>(d.data()), reinterpret_cast<const uint8_t*>(a.data()));
    return d;
  };
  const int32_t w = int32_t(n);
  // Each comparison contains a single take(), so the reads stay in file order even though C++
  // leaves the evaluation order of arguments open.
  expectSame(run([&](uint8_t* d, const uint8_t* al) { pmaApply16(w, 1, d, 0, al, 0, 1); }), take<uint16_t>(out16, at, n),
             inputs16, "pmaApply16");
  expectSame(run([&](uint8_t* d, const uint8_t* al) { pmaUndo16(w, 1, d, 0, al, 0); }), take<uint16_t>(out16, at, n),
             inputs16, "pmaUndo16");
  expectSame(run([&](uint8_t* d, const uint8_t* al) { pmaApplyScRgb(w, 1, d, 0, al, 0, 1); }),
             take<uint16_t>(out16, at, n), inputs16, "pmaApplyScRgb");
  // The scRGB undo kernel works on three-sample pixels: the sample repeated three times.
  std::vector<uint16_t> s3(n * 3);
  for (size_t i = 0; i < n; ++i) s3[i * 3] = s3[i * 3 + 1] = s3[i * 3 + 2] = s[i];
  pmaUndoScRgb48(w, 1, reinterpret_cast<uint8_t*>(s3.data()), 0, reinterpret_cast<const uint8_t*>(a.data()), 0);
  std::vector<uint16_t> got(n);
  // The middle sample of each triple is the one compared with the expected value.
  for (size_t i = 0; i < n; ++i) got[i] = s3[i * 3 + 1];
  expectSame(got, take<uint16_t>(out16, at, n), inputs16, "pmaUndoScRgb48");
}

// Decodes pairs of hex digits, so "0aff" gives 10 and 255. A dash stands for an empty field, since
// stream extraction skips blanks and could not read an empty word.
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> v;
  if (s == "-") return v;
  for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
  return v;
}

TEST(RasterPaletteNumpy, PillowImagesAndNumpyIndexing) {
  const std::string path = workPath("convert_oracle_palette.out");
  // The returned bytes are dropped because this mode's output is text with one case per line,
  // which is easier to read back through a stream.
  oracle("palette", "");
  std::ifstream f(path);
  std::string line;
  int cases = 0;
  while (std::getline(f, line)) {
    std::istringstream is(line);
    std::string kind, packedHex, entriesHex, colourHex, alphaHex;
    int32_t bits, cb, n, w, h;
    is >> kind >> bits >> cb >> n >> w >> h >> packedHex >> entriesHex >> colourHex >> alphaHex;
    const auto packed = unhex(packedHex), entries = unhex(entriesHex), colour = unhex(colourHex), alpha = unhex(alphaHex);
    // Size of one palette entry in bytes: n components of cb bytes each. It must be above zero, or
    // the loop building the table would not advance.
    const int32_t bytes = n * cb;
    std::vector<const uint8_t*> table;
    // The kernels take one pointer per entry. With n = 3 and cb = 1, 12 bytes of entries give 4
    // pointers. They point into `entries`, which has to outlive the kernel call.
    for (size_t i = 0; i * size_t(bytes) < entries.size(); ++i) table.push_back(entries.data() + i * size_t(bytes));
    const std::string what = line.substr(0, 40);
    if (kind == "expand") {
      // The line carries no stride, so it is derived from the data: 20 packed bytes over 4 rows
      // make 5 bytes per row, padding included.
      const int32_t srcStride = int32_t(packed.size()) / h;
      // The extra bytes hold a marker value, and the first one past the expected image is checked
      // afterwards to catch a write beyond the end.
      std::vector<uint8_t> out(colour.size() + 64, 0xA5);
      const qzrSurface_t s{const_cast<uint8_t*>(packed.data()), srcStride, 0, 0, w, h, bits, nullptr};
      const qzrSurface_t d{out.data(), w * bytes, 0, 0, 0, 0, bytes * 8, nullptr};
      // The kernel is selected by index depth, bytes per component (1 or 2, hence the minus one)
      // and component count.
      idxExpandTable[idxDepthSlot(uint32_t(bits))][cb - 1][idxComponentSlot(uint32_t(n))](s, d, table.data());
      EXPECT_TRUE(std::equal(colour.begin(), colour.end(), out.begin())) << what;
      EXPECT_EQ(out[colour.size()], 0xA5) << what;
    } else {
      // The alpha depth in bits follows the first five characters of the kind.
      const int32_t abits = std::stoi(kind.substr(5));
      // One-bit alpha rows are rounded up to whole bytes, so a width of 10 needs 2 bytes. At 8 and
      // 16 bits the same width needs 10 and 20.
      const int32_t aStride = abits == 1 ? (w + 7) / 8 : w * abits / 8;
      std::vector<uint8_t> c(colour.size() + 8, 0xA5), a(size_t(aStride * h) + 8, 0xA5);
      // The source depth is twice `bits`, because each packed pixel supplies both a colour and an
      // alpha.
      const qzrSurface_t s{const_cast<uint8_t*>(packed.data()), int32_t(packed.size()) / h, 0, 0, w, h, 2 * bits, nullptr};
      const qzrSurface_t cs{c.data(), w * bytes, 0, 0, 0, 0, bytes * 8, nullptr};
      const qzrSurface_t as{a.data(), aStride, 0, 0, 0, 0, abits, nullptr};
      const idxSplitFn fn = bits == 4 ? (cb == 1 ? idxSplit4To8 : idxSplit4To16) : (cb == 1 ? idxSplit8To8 : idxSplit8To16);
      fn(s, cs, as, table.data());
      EXPECT_TRUE(std::equal(colour.begin(), colour.end(), c.begin())) << what;
      EXPECT_TRUE(std::equal(alpha.begin(), alpha.end(), a.begin())) << what;
      EXPECT_EQ(a[alpha.size()], 0xA5) << what;
    }
    ++cases;
  }
  // Without this floor, missing or empty script output would run no cases and the loop would have
  // nothing to fail on.
  EXPECT_GT(cases, 100);
}

TEST(RasterChannelSumsNumpy, TruncatedMeanAndCoveredFraction) {
  std::mt19937 rng(9);
  struct Case {
    int32_t w, h, n, sb;
    std::vector<uint8_t> samples, stencil;
  };
  // The cases are kept in the order they are written to the file, because the results come back in
  // that order without labels.
  std::vector<Case> cases;
  std::vector<uint8_t> file;
  for (int32_t sb : {1, 2})
    for (int32_t w : {5, 33, 200})
      for (int32_t n : {1, 3, 8})
        for (int density : {0, 1, 4}) {
          // A stencil row takes (w + 7) / 8 bytes, so width 33 needs 5 bytes a row and 35 for the
          // 7 rows.
          Case c{w, 7, n, sb, std::vector<uint8_t>(size_t(w * n * sb * 7)), std::vector<uint8_t>(size_t((w + 7) / 8 * 7))};
          for (auto& b : c.samples) b = uint8_t(rng());
          // Density 0 gives an empty stencil. Combining three draws with AND leaves each bit set
          // about one time in eight, and a single draw about one in two. Bits beyond the width are
          // random too, so at width 33 the last byte of a row has seven that must not count.
          for (auto& b : c.stencil) b = density == 0 ? 0 : uint8_t(density == 1 ? rng() & rng() & rng() : rng());
          const int32_t header[4] = {c.w, c.h, c.n, c.sb};
          file.insert(file.end(), reinterpret_cast<const uint8_t*>(header), reinterpret_cast<const uint8_t*>(header) + 16);
          file.insert(file.end(), c.samples.begin(), c.samples.end());
          file.insert(file.end(), c.stencil.begin(), c.stencil.end());
          // The move has to come after the inserts above, which still read the vectors it takes
          // over.
          cases.push_back(std::move(c));
        }
  writeFile(workPath("convert_sums.in"), file);
  const auto out = oracle("sums", workPath("convert_sums.in"));
  size_t at = 0;
  for (const Case& c : cases) {
    // Each case's result is n sums followed by one float, the covered fraction.
    const auto want = take<uint32_t>(out, at, size_t(c.n));
    const auto wantF = take<float>(out, at, 1);
    // The starting values 99 and -1 make an output the kernel leaves unwritten visible, which
    // matters most for an empty stencil.
    std::vector<uint32_t> got(size_t(c.n), 99);
    float frac = -1;
    (c.sb == 1 ? sumUnderStencil8 : sumUnderStencil16)(c.samples.data(), c.w * c.n * c.sb, c.stencil.data(),
                                                       (c.w + 7) / 8, c.w, c.h, got.data(), c.n, &frac);
    EXPECT_EQ(got, want) << "width " << c.w << " n " << c.n << " bytes " << c.sb;
    // The fraction is compared for exact equality, so a change in the precision or order of the
    // kernel's arithmetic can fail here even when the value is very close.
    EXPECT_EQ(frac, wantF[0]) << "width " << c.w << " n " << c.n << " bytes " << c.sb;
  }
}

}  // namespace
