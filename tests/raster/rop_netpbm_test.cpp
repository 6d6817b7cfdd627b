// The blit on 8-bit planes against netpbm: pamarith's bitwise operations, pnminvert, pamflip and
// pamenlarge on the same planes written as PGM, compared byte for byte with cmp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "raster/rop/rop_blit.h"
#include "raster_kit.h"

namespace {

using rasterKit::GuardedPlane;

constexpr int32_t kW = 37, kH = 11;

class RopNetpbm : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test: CTest runs the tests of this fixture at the same time.
    dir_ = std::string(TOVREL_BINARY_DIR) + "/tests/raster/rop_netpbm/" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    std::mt19937 rng(37);
    src_.randomize(rng);
    dst_.randomize(rng);
    ASSERT_TRUE(write(src_, "S"));
    ASSERT_TRUE(write(dst_, "D"));
  }
  bool write(GuardedPlane& p, const std::string& name) {
    return rasterKit::writeNetpbm(path(name), p.data(), p.stride(), 8, p.width(), p.height());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name + ".pgm"; }
  // Runs `tool` (a shell pipeline writing the expected PGM to stdout) and compares with `ours`.
  void expectSame(GuardedPlane& ours, const std::string& name, const std::string& tool) {
    ASSERT_TRUE(write(ours, name));
    const std::string cmd = tool + " > " + path(name + "_netpbm") + " 2>/dev/null && cmp -s " + path(name) + " " +
                            path(name + "_netpbm");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(ours.guardDamage(), "");
  }
  // The destination copy combined with the source at equal size, unclipped.
  GuardedPlane combined(int32_t rop) {
    GuardedPlane out(kW, kH, 8);
    out.setRows(dst_.rows());
    qzrRect_t rect{0, 0, kW, kH};
    ropStretchBlt(out.surface(), src_.surface(), nullptr, rect, &rect, 1, rop);
    return out;
  }

  std::string dir_;
  GuardedPlane src_{kW, kH, 8}, dst_{kW, kH, 8};
};

TEST_F(RopNetpbm, Operations) {
  const std::string S = path("S"), D = path("D");
  {
    GuardedPlane r = combined(0x88);
    expectSame(r, "and", "pamarith -and " + D + " " + S);
  }
  {
    GuardedPlane r = combined(0xEE);
    expectSame(r, "or", "pamarith -or " + D + " " + S);
  }
  {
    GuardedPlane r = combined(0x66);
    expectSame(r, "xor", "pamarith -xor " + D + " " + S);
  }
  {
    GuardedPlane r = combined(0x33);
    expectSame(r, "not", "pnminvert " + S);
  }
  {
    GuardedPlane r = combined(0x22);
    expectSame(r, "andnot", "pnminvert " + S + " | pamarith -and " + D + " -");
  }
}

TEST_F(RopNetpbm, MirrorsAndEnlargement) {
  const std::string S = path("S");
  const qzrRect_t all{-100, -100, 1000, 1000};
  for (int axis = 0; axis < 2; ++axis) {
    GuardedPlane r(kW, kH, 8);
    qzrRect_t rect = axis == 0 ? qzrRect_t{kW, 0, 0, kH} : qzrRect_t{0, kH, kW, 0};
    ropStretchBlt(r.surface(), src_.surface(), nullptr, rect, &all, 1, 0xCC);
    expectSame(r, axis == 0 ? "lr" : "tb", std::string("pamflip ") + (axis == 0 ? "-lr " : "-tb ") + S);
  }
  for (int32_t n : {2, 3, 5}) {
    GuardedPlane r(kW * n, kH * n, 8);
    qzrRect_t rect{0, 0, kW * n, kH * n};
    ropStretchBlt(r.surface(), src_.surface(), nullptr, rect, &all, 1, 0xCC);
    expectSame(r, "x" + std::to_string(n), "pamenlarge " + std::to_string(n) + " " + S);
    // ORed into zeros, through the row buffer, the same enlargement.
    GuardedPlane o(kW * n, kH * n, 8);
    o.clear(0);
    ropStretchBlt(o.surface(), src_.surface(), nullptr, rect, &all, 1, 0xEE);
    expectSame(o, "x" + std::to_string(n) + "or", "pamenlarge " + std::to_string(n) + " " + S);
  }
}

}  // namespace
