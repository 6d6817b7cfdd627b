// The vector level the row kernels choose: forced levels never exceed the processor's, and releasing
// returns to the processor's own.
#include <gtest/gtest.h>

#include <cpuid.h>

#include "raster/kernels/vector_level.h"

namespace {

// The processor's answer read directly, as a second opinion on the builtins.
bool cpuidHasSsse3() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & (1u << 9)) != 0;
}

TEST(RasterVectorLevel, ForcedLevelsAreClampedToTheProcessorsAndReleased) {
  const rasterVectorLevel_t own = rasterVectorLevelOfProcessor();
  EXPECT_EQ(rasterVectorLevel(), own);
  EXPECT_EQ(own >= rasterVectorLevel_t::Ssse3, cpuidHasSsse3());
  for (const rasterVectorLevel_t want :
       {rasterVectorLevel_t::Sse2, rasterVectorLevel_t::Ssse3, rasterVectorLevel_t::Avx2}) {
    rasterVectorLevelForce(want);
    EXPECT_EQ(rasterVectorLevel(), want <= own ? want : own);
    EXPECT_EQ(rasterVectorLevelOfProcessor(), own);
  }
  rasterVectorLevelRelease();
  EXPECT_EQ(rasterVectorLevel(), own);
}

}  // namespace
