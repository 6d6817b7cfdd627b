// Growth in fixed steps keeps its steps in the capacity, while the storage beneath grows geometrically:
// appending a long text piece by piece reallocates a logarithmic number of times, not once per step.
#include <gtest/gtest.h>

#include "foundation/core/strings.h"

namespace {

TEST(StringsGrowth, StringStepsOverGeometricStorage) {
  cmnString s(size_t(0));
  size_t reallocations = 0, last = 0;
  for (int i = 0; i < 1 << 20; ++i) {
    s.appendChar(static_cast<char16_t>(u'a' + i % 26));
    if (s.allocated() != last) ++reallocations, last = s.allocated();
    ASSERT_EQ(s.capacity() % 256, 0u);  // the capacity still moves in the 256-unit steps
    ASSERT_GE(s.allocated(), s.capacity());
  }
  EXPECT_EQ(s.length(), size_t(1) << 20);
  EXPECT_LE(s.capacity(), (size_t(1) << 20) + 256);
  EXPECT_LE(reallocations, 16u);
  for (int i = 0; i < 1 << 20; i += 4099) ASSERT_EQ(s[i], static_cast<char16_t>(u'a' + i % 26));
  cmnString moved(std::move(s));
  EXPECT_EQ(moved.length(), size_t(1) << 20);
  EXPECT_EQ(s.allocated(), 0u);
  cmnString copy(moved);
  EXPECT_EQ(copy.allocated(), copy.capacity());
}

TEST(StringsGrowth, BufferStepsOverGeometricStorage) {
  cmnBuffer<unsigned char> b(16384);
  size_t reallocations = 0, last = b.m_allocated;
  for (int i = 0; i < 4096; ++i) {
    ASSERT_TRUE(b.grow(4096));
    if (b.m_allocated != last) ++reallocations, last = b.m_allocated;
    b.cursor()[0] = static_cast<unsigned char>(i);
    b.setLength(b.capacity());
  }
  EXPECT_EQ(b.capacity(), 16384u + 4096u * 4096u);  // exactly the steps asked for
  EXPECT_LE(reallocations, 16u);
  EXPECT_FALSE(b.grow(SIZE_MAX));
}

}  // namespace
