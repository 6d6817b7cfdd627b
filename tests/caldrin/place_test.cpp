// Every form of line placement against the scalar reference, bit for bit: odd line lengths, lines cut
// by shorter rows, every alignment of the rows, top-down and bottom-up; and the reference against
// known bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "caldrin/cal_place.h"

namespace {

class PlaceKernel : public ::testing::TestWithParam<size_t> {};

TEST_P(PlaceKernel, MatchesTheReference) {
  const CalPlaceLines kernel = kCalPlaceKernels[GetParam()];
  std::mt19937 random(11);
  constexpr size_t kCount = 3, kGuard = 32;
  for (size_t bytesPerLine : {1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 64, 100, 213, 877}) {
    const size_t round = (bytesPerLine + 3) / 4 * 4;
    for (size_t stride : {round, round + 16, bytesPerLine > 4 ? bytesPerLine - 3 : round}) {
      std::vector<uint8_t> lines(bytesPerLine * kCount);
      for (uint8_t& b : lines) b = static_cast<uint8_t>(random());
      for (size_t offset = 0; offset < 16; ++offset) {
        for (int down : {1, -1}) {
          SCOPED_TRACE(testing::Message() << "line " << bytesPerLine << " stride " << stride << " offset " << offset
                                          << (down > 0 ? " top-down" : " bottom-up"));
          const size_t bytes = kGuard + stride * kCount + kGuard + 16;
          std::vector<uint8_t> want(bytes, 0x5A), got(bytes, 0x5A);
          const ptrdiff_t step = down * static_cast<ptrdiff_t>(stride);
          const size_t first = kGuard + offset + (down > 0 ? 0 : stride * (kCount - 1));
          calPlaceLinesReference(want.data() + first, step, stride, lines.data(), bytesPerLine, kCount);
          // The kernel's rows at the same address offset from a 16-byte boundary as the reference's.
          std::vector<uint8_t> aligned(bytes + 16, 0x5A);
          uint8_t* base = aligned.data() + (16 - reinterpret_cast<uintptr_t>(aligned.data()) % 16) % 16;
          kernel(base + first, step, stride, lines.data(), bytesPerLine, kCount);
          got.assign(base, base + bytes);
          ASSERT_EQ(got, want);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PlaceKernel, ::testing::Range<size_t>(0, std::size(kCalPlaceKernels)),
                         [](const ::testing::TestParamInfo<size_t>& p) { return std::string(kCalPlaceKernelNames[p.param]); });

TEST(PlaceReference, InvertsLinesAndPadsRowsWhite) {
  const uint8_t lines[] = {0xF0, 0x00, 0xFF, 0x0F, 0x81, 0x7E};
  uint8_t rows[8] = {};
  calPlaceLinesReference(rows + 4, -4, 4, lines, 3, 2);  // bottom-up: the first line is the last row
  const uint8_t want[] = {0xF0, 0x7E, 0x81, 0xFF, 0x0F, 0xFF, 0x00, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(rows, rows + 8), std::vector<uint8_t>(want, want + 8));
  uint8_t cut[2] = {};
  calPlaceLinesReference(cut, 1, 1, lines, 3, 2);  // rows of one byte keep each line's first
  EXPECT_EQ(cut[0], 0x0F);
  EXPECT_EQ(cut[1], 0xF0);
}

}  // namespace
