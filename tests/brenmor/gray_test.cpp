// Gray tables and the colour and image conversion callbacks against numpy's evaluation of the formula.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brenmor_host.h"

using bhost::Job;

namespace {

// The settings are a copy that lives only as long as this call. The tests read the tables
// afterwards and so rely on them being filled before documentBegin returns.
int32_t documentBegin(Job& job, VyoDriverSettings s) {
  return job.cb.documentBegin(job.ctx, "job", 0, 0, 1, sizeof s, &s);
}

// The default resolution and paper lie outside the special case for papers 5, 8 and 17 at 300 dpi,
// so contrast and brightness reach the tables unshifted unless a test asks for that case.
VyoDriverSettings toned(int16_t contrast, int16_t brightness, int16_t dpi = 600, uint16_t paper = 9) {
  VyoDriverSettings s = bhost::settings(dpi);
  s.contrast = contrast;
  s.brightness = brightness;
  s.paperCode = paper;
  return s;
}

// Joins the tables as red, green, blue, 768 entries in all. gray_oracle.py must write its tables
// in the same order for the comparison to hold.
std::vector<uint16_t> tablesOf(const VyoContext& c) {
  std::vector<uint16_t> t(c.grayRed, c.grayRed + 256);
  t.insert(t.end(), c.grayGreen, c.grayGreen + 256);
  t.insert(t.end(), c.grayBlue, c.grayBlue + 256);
  return t;
}

// Python runs once per process, on first use, and the result is kept. A failed run is only noted
// here; the caller has to check the size before it slices the vector.
const std::vector<uint16_t>& pythonTables() {
  static const std::vector<uint16_t> t = [] {
    const std::string out = bhost::scratch("gray") + "/tables.bin";
    EXPECT_EQ(std::system((bhost::python() + "gray_oracle.py tables " + out).c_str()), 0);
    const std::vector<uint8_t> b = bhost::readBytes(out);
    std::vector<uint16_t> v(b.size() / 2);
    // Copies the raw bytes, so the file must hold 16-bit values in the byte order of this machine.
    std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
  }();
  return t;
}

// The python tables of contrast a and brightness b (both multiples of 10 in -50..50).
std::vector<uint16_t> pythonTable(int a, int b) {
  // Contrast varies slowest, with 11 brightness steps to each contrast. For contrast 20 and
  // brightness -30 the index is 7 * 11 + 2 = 79, so the slice starts at entry 79 * 768 = 60672.
  const size_t index = static_cast<size_t>((a + 50) / 10 * 11 + (b + 50) / 10);
  const auto& all = pythonTables();
  return std::vector<uint16_t>(all.begin() + static_cast<ptrdiff_t>(index * 768),
                               all.begin() + static_cast<ptrdiff_t>((index + 1) * 768));
}

}  // namespace

TEST(BrenmorGray, TablesMatchPythonForEveryContrastAndBrightness) {
  // 11 contrasts times 11 brightnesses make 121 tables. Stopping here on a wrong size keeps
  // pythonTable from slicing past the end.
  ASSERT_EQ(pythonTables().size(), 121u * 768u);
  Job job(nullptr);
  ASSERT_EQ(job.result, 0);
  for (int a = -50; a <= 50; a += 10)
    for (int b = -50; b <= 50; b += 10) {
      // One Job serves all combinations, so each documentBegin must rebuild the tables in full and
      // leave nothing from the previous tone.
      documentBegin(job, toned(static_cast<int16_t>(a), static_cast<int16_t>(b)));
      EXPECT_EQ(tablesOf(job.c()), pythonTable(a, b)) << "contrast " << a << " brightness " << b;
    }
  // At 300 dpi the papers 5, 8 and 17 are printed with contrast + 10 and brightness - 12.
  for (uint16_t paper : {5, 8, 17}) {
    // The inputs are chosen so that the shifted values fall on python's grid of tens: 10 + 10 = 20
    // and -18 - 12 = -30.
    documentBegin(job, toned(10, -18, 300, paper));
    EXPECT_EQ(tablesOf(job.c()), pythonTable(20, -30)) << paper;
  }
  // Each half of the condition alone must change nothing: first 300 dpi with another paper, then
  // paper 5 at 600 dpi.
  documentBegin(job, toned(10, -20, 300, 9));
  EXPECT_EQ(tablesOf(job.c()), pythonTable(10, -20));
  documentBegin(job, toned(10, -20, 600, 5));
  EXPECT_EQ(tablesOf(job.c()), pythonTable(10, -20));
}

TEST(BrenmorGray, NeutralTablesKeepTheInkScale) {
  Job job(nullptr);
  documentBegin(job, toned(0, 0));
  // Gray counts ink, so white gives 0 and black 255, and 128 turns into 255 - 128 = 127. Pure red
  // and pure blue give different grays, which would expose swapped channels.
  struct Case {
    uint8_t b, g, r, gray;
  } cases[] = {{255, 255, 255, 0}, {0, 0, 0, 255}, {128, 128, 128, 127}, {0, 0, 255, 182}, {255, 0, 0, 229}};
  for (const Case& c : cases) {
    // Colours are passed as blue, green, red, the same order as the fields of Case.
    const uint8_t color[3] = {c.b, c.g, c.r};
    uint8_t hint = 0, gray = 0;
    EXPECT_EQ(job.cb.colorConvert(job.ctx, 0x80, &hint, 1, color, &gray), 0);
    EXPECT_EQ(hint, 255);
    EXPECT_EQ(gray, c.gray) << int(c.b) << "," << int(c.g) << "," << int(c.r);
  }
  // The extremes of contrast and brightness stay finite.
  documentBegin(job, toned(50, -50));
  // The limit is 74 * 255 = 18870, far below the 65535 that a 16-bit entry can hold, so a wrapped
  // or saturated entry would be caught.
  for (int i = 0; i < 256; ++i) EXPECT_LE(job.c().grayRed[i], 74 * 255);
}

TEST(BrenmorGray, ImageAndColorConversionMatchNumpy) {
  struct Case {
    uint32_t format, width, height, stride;
    int16_t contrast, brightness;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases;
  // The fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  const int16_t tones[][2] = {{0, 0}, {30, -20}, {-50, 50}, {50, -50}, {-10, 10}};
  for (uint32_t format : {1u, 3u, 4u}) {
    const uint32_t step = format == 1 ? 3 : 4;
    for (uint32_t width = 1; width <= 97; ++width) {
      // Height runs from 1 to 3 and the source padding from 0 to 7 bytes. For format 1 and width
      // 97 the height is 1 + 97 % 3 = 2, the stride 291 + 485 % 8 = 296 and the tone {-50, 50}.
      // Covering every width up to 97 also tests short rows and odd remainders at the row end.
      Case c{format, width, 1 + width % 3, width * step + (width * 5) % 8, tones[width % 5][0], tones[width % 5][1], {}};
      c.data.resize(c.height * c.stride);
      for (uint8_t& v : c.data) v = static_cast<uint8_t>(rng());
      cases.push_back(std::move(c));
    }
  }
  std::vector<uint8_t> in;
  for (const Case& c : cases) {
    // Each case is stored as six 32-bit integers followed by height * stride bytes, padding
    // included. gray_oracle.py has to read the same layout, so a change here needs one there.
    const int32_t head[6] = {static_cast<int32_t>(c.format), static_cast<int32_t>(c.width),
                             static_cast<int32_t>(c.height), static_cast<int32_t>(c.stride), c.contrast, c.brightness};
    in.insert(in.end(), reinterpret_cast<const uint8_t*>(head), reinterpret_cast<const uint8_t*>(head) + sizeof head);
    in.insert(in.end(), c.data.begin(), c.data.end());
  }
  const std::string dir = bhost::scratch("gray");
  {
    // The enclosing braces close the stream, which flushes the file before python opens it.
    std::ofstream f(dir + "/cases.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
  }
  ASSERT_EQ(std::system((bhost::python() + "gray_oracle.py convert " + dir + "/cases.bin " + dir + "/expect.bin").c_str()),
            0);
  const std::vector<uint8_t> expect = bhost::readBytes(dir + "/expect.bin");

  Job job(nullptr);
  // Walks through the expected bytes, which lie back to back without row padding: one plane per
  // case, and for format 3 a second plane with the fourth bytes.
  size_t pos = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + " width " + std::to_string(c.width));
    documentBegin(job, toned(c.contrast, c.brightness));
    const uint32_t pixels = c.width * c.height;
    ASSERT_LE(pos + pixels, expect.size());
    // Destination rows padded differently from the source; format 3 hands its fourth bytes to plane 1.
    const uint32_t dstStride = c.width + 3;
    // The 0xEE fill marks bytes that were not written, both in the row padding and in the second
    // plane.
    std::vector<uint8_t> gray(c.height * dstStride, 0xEE), extra(c.height * dstStride, 0xEE);
    VyoRaster src{}, dst{};
    src.format = c.format;
    src.width = dst.width = c.width;
    src.height = dst.height = c.height;
    src.count = 1;
    src.planes[0].stride = c.stride;
    src.planes[0].data = const_cast<uint8_t*>(c.data.data());
    // Two destination planes are offered for every format, although only format 3 is expected to
    // use the second.
    dst.count = 2;
    dst.planes[0].stride = dst.planes[1].stride = dstStride;
    dst.planes[0].data = gray.data();
    dst.planes[1].data = extra.data();
    ASSERT_EQ(job.cb.imageConvert(job.ctx, 0, &src, &dst), 0);
    for (uint32_t y = 0; y < c.height; ++y) {
      EXPECT_EQ(std::vector<uint8_t>(gray.begin() + y * dstStride, gray.begin() + y * dstStride + c.width),
                std::vector<uint8_t>(expect.begin() + static_cast<ptrdiff_t>(pos + y * c.width),
                                     expect.begin() + static_cast<ptrdiff_t>(pos + (y + 1) * c.width)))
          << "row " << y;
      EXPECT_EQ(gray[y * dstStride + c.width], 0xEE) << "padding written";
    }
    // Format 1 has three-byte pixels, the layout colorConvert takes, so the same pixels go through
    // it one at a time and must give the same gray as the image path.
    if (c.format == 1) {
      for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x) {
          uint8_t hint = 0, g = 0;
          job.cb.colorConvert(job.ctx, 0x80, &hint, 1, &c.data[y * c.stride + x * 3], &g);
          ASSERT_EQ(g, expect[pos + y * c.width + x]) << x << "," << y;
        }
    }
    pos += pixels;
    if (c.format == 3) {
      for (uint32_t y = 0; y < c.height; ++y)
        EXPECT_EQ(std::vector<uint8_t>(extra.begin() + y * dstStride, extra.begin() + y * dstStride + c.width),
                  std::vector<uint8_t>(expect.begin() + static_cast<ptrdiff_t>(pos + y * c.width),
                                       expect.begin() + static_cast<ptrdiff_t>(pos + (y + 1) * c.width)));
      pos += pixels;
    } else {
      EXPECT_EQ(extra[0], 0xEE) << "only format 3 has a fourth byte to keep";
    }
  }
  // All expected bytes must be used up; a remainder would mean that the two sides disagree about
  // the planes of some case.
  EXPECT_EQ(pos, expect.size());
}
