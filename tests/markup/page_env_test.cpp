// The page harness's row conversion (its run, neutral and two-colour shortcuts) against the plain
// per-pixel conversion, on rows of the exact length so a read past the row end is caught.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "raster/kernels/vector_level.h"
#include "raster/memory/bitmap_storage.h"
#include "tests/markup/page_env.h"

namespace {

struct RowCase {
  const char* name;
  // The BGR value of pixel x.
  std::function<uint32_t(int32_t x, std::mt19937& rng)> pixel;
};

uint32_t neutral(uint32_t v) { return v * 0x010101u; }

// Runs `body` at every vector level this processor has (the conversion of many-colour blocks has a
// byte-shuffle member), the level forced for its duration.
template <class Body>
void atEveryLevel(Body&& body) {
  for (int32_t level = 0; level <= int32_t(rasterVectorLevelOfProcessor()); ++level) {
    rasterVectorLevelForce(rasterVectorLevel_t(level));
    body(level);
  }
  rasterVectorLevelRelease();
}

TEST(PageEnv, GrayRowEqualsThePixelConversion) {
  const RowCase cases[] = {
      {"white", [](int32_t, std::mt19937&) { return 0xFFFFFFu; }},
      {"black", [](int32_t, std::mt19937&) { return 0u; }},
      {"text stems", [](int32_t x, std::mt19937&) { return (x / 5) % 3 == 1 ? 0u : 0xFFFFFFu; }},
      {"random black and white", [](int32_t, std::mt19937& r) { return r() % 2 ? 0u : 0xFFFFFFu; }},
      {"neutral grays", [](int32_t, std::mt19937& r) { return neutral(r() % 256); }},
      {"one colour", [](int32_t, std::mt19937&) { return 0x804040u; }},
      {"two colours", [](int32_t x, std::mt19937&) { return x % 7 < 3 ? 0x102030u : 0xC0A000u; }},
      {"three colours", [](int32_t x, std::mt19937&) { return x % 3 == 0 ? 0x102030u : x % 3 == 1 ? 0xFFFFFFu : 0u; }},
      {"nearly neutral", [](int32_t x, std::mt19937&) { return x % 11 == 10 ? 0x7F8080u : neutral(0x80); }},
      {"random", [](int32_t, std::mt19937& r) { return uint32_t(r()) & 0xFFFFFFu; }},
      {"a gradient", [](int32_t x, std::mt19937&) { return uint32_t(x / 3) * 0x010203u & 0xFFFFFFu; }},
      {"gradient stretches between flat ones",
       [](int32_t x, std::mt19937&) { return (x / 37) % 2 ? 0x336699u : uint32_t(x) * 0x030201u & 0xFFFFFFu; }},
      {"runs of random colours",
       [](int32_t x, std::mt19937&) { return uint32_t(x / 23 * 0x9E3779B1u) & 0xFFFFFFu; }},
      {"image tiles (runs of twelve, two colours)",
       [](int32_t x, std::mt19937&) { return (x + 5) / 12 % 2 ? 0x00FFFFu : 0xFF0000u; }},
      {"runs of three to six random colours",
       [](int32_t x, std::mt19937&) { return uint32_t((x + x / 7) / 4 * 0x9E3779B1u) & 0xFFFFFFu; }},
      {"runs of random lengths and colours",
       [](int32_t x, std::mt19937& r) {
         static uint32_t c = 0, left = 0;
         if (x == 0 || !left) c = uint32_t(r()) & 0xFFFFFFu, left = 1 + r() % 9;
         --left;
         return c;
       }},
  };
  atEveryLevel([&](int32_t level) {
    std::mt19937 rng(3);
    for (const RowCase& c : cases) {
      for (int32_t n : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 100, 5100}) {
        std::vector<uint8_t> row(static_cast<size_t>(n) * 3);
        for (int32_t x = 0; x < n; ++x) {
          const uint32_t v = c.pixel(x, rng);
          row[size_t(x) * 3] = uint8_t(v);
          row[size_t(x) * 3 + 1] = uint8_t(v >> 8);
          row[size_t(x) * 3 + 2] = uint8_t(v >> 16);
        }
        std::vector<uint8_t> got(static_cast<size_t>(n)), want(static_cast<size_t>(n));
        for (int32_t x = 0; x < n; ++x)
          want[size_t(x)] = mtest::grayOf(row[size_t(x) * 3 + 2], row[size_t(x) * 3 + 1], row[size_t(x) * 3]);
        mtest::PageOut::grayRow(row.data(), got.data(), n);
        EXPECT_EQ(got, want) << c.name << ", " << n << " pixels, level " << level;
      }
    }
  });
}

// Every colour once, in rows of 4,096 pixels of many colours: the conversion of blocks of many colours
// must round exactly as the double formula does, at its halfway cases too.
TEST(PageEnv, GrayRowConvertsEveryColourAsThePixelConversion) {
  constexpr int32_t n = 4096;
  atEveryLevel([&](int32_t level) {
    std::vector<uint8_t> row(size_t(n) * 3), got(n);
    uint32_t wrong = 0, first = 0;
    for (uint32_t base = 0; base < (1u << 24); base += n) {
      for (int32_t x = 0; x < n; ++x) {
        // Neighbours differ in every channel, so no block takes the run or two-colour shortcuts.
        const uint32_t v = (base + uint32_t(x)) * 0x9E3779u & 0xFFFFFFu;
        row[size_t(x) * 3] = uint8_t(v);
        row[size_t(x) * 3 + 1] = uint8_t(v >> 8);
        row[size_t(x) * 3 + 2] = uint8_t(v >> 16);
      }
      mtest::PageOut::grayRow(row.data(), got.data(), n);
      for (int32_t x = 0; x < n; ++x)
        if (got[size_t(x)] != mtest::grayOf(row[size_t(x) * 3 + 2], row[size_t(x) * 3 + 1], row[size_t(x) * 3]) && !wrong++)
          first = base + uint32_t(x);
    }
    EXPECT_EQ(wrong, 0u) << "first at index " << first << ", level " << level;
  });
}

// A band's rows into the page: rows equal to the row above take its grays, rows that differ from it in
// one pixel only (the first, the last, one in the middle) are converted, with and without the page kept.
TEST(PageEnv, BandRowsEqualThePixelConversion) {
  constexpr int32_t w = 53, h = 12;
  // Row kinds: a new pattern, a repeat of the row above, a repeat changed in one place.
  enum { fresh, repeat, firstPixel, lastPixel, middlePixel };
  const int kinds[h] = {fresh, repeat, repeat, lastPixel, repeat, firstPixel, middlePixel, fresh, repeat, lastPixel, fresh, repeat};
  for (bool keep : {true, false}) {
    mtest::PageOut out;
    out.keepPage = keep;
    out.startPage({0, 0, w, h});
    qzrBitmapFeral band(out.pixelFormat(8), qzrRect_t{0, 0, w, h}, true);
    qzrBitmap::Plane_t& p = band.planes[0];
    ASSERT_NE(p.data, nullptr);
    p.writeCount = 1;
    std::mt19937 rng(9);
    std::vector<uint8_t> want(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = p.data + size_t(y) * size_t(p.stride);
      if (kinds[y] == fresh || y == 0) {
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t v = x / 12 % 2 ? 0x00FFFFu : uint32_t(rng()) & 0xFFFFFFu;
          row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
        }
      } else {
        std::memcpy(row, row - p.stride, size_t(w) * 3);
        const int32_t at = kinds[y] == firstPixel ? 0 : kinds[y] == lastPixel ? w - 1 : kinds[y] == middlePixel ? w / 2 : -1;
        if (at >= 0) row[3 * at + 2] ^= 0x5A;  // the pixel's last byte: the end of the row for the last pixel
      }
      for (int32_t x = 0; x < w; ++x)
        want[size_t(y) * w + size_t(x)] = mtest::grayOf(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
    ASSERT_TRUE(out.bandDeliver(band));
    const std::vector<uint8_t>& got = keep ? out.gray : out.bandGray;
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + std::ptrdiff_t(want.size())), want) << (keep ? "page kept" : "band rows");
  }
}

}  // namespace
