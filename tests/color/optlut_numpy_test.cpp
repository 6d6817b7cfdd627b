// The kernels' reference against an independent numpy model (optlut_oracle.py) of the family's rules:
// cell and fraction by rotation, simplex order, the range rule and every member's rounding.
#include <fstream>
#include <string>

#include "tests/color/optlut_kit.h"

namespace ctest {
namespace {

// Dumps one conversion at a time to a binary file and lets the Python model recompute it. The test
// builds `lut` for a shape, then check() runs the reference on generated pixels, writes header,
// ranges, table, inputs and outputs in that order, and returns what the script printed. The script
// reads the file by position, so the field order, sample widths and padding here have to change
// together with it.
struct OracleShape {
  uint32_t n, m;
  bool narrowed;
};

class ReferenceVsNumpy : public OptLutTest {
 protected:
  // Writes the table, the inputs and the reference's outputs for the oracle; answers its verdict.
  std::string check(const OracleShape& shape, int bits, uint32_t sb, uint32_t db) {
    const uint32_t count = 3000;
    std::mt19937 rng(shape.n * 1000 + shape.m * 10 + uint32_t(bits) + sb * 3 + db);
    Image src, dst;
    src.shape(shape.n, count, 1, sb, MapKind::Identity);
    src.randomize(rng);
    // Even pixels have every input at 0, odd ones every input at the top code, so the first and
    // last nodes are reached whatever the random pixels do.
    for (uint32_t x = 0; x < 40; ++x)  // the ends of the range
      for (uint32_t i = 0; i < shape.n; ++i) src.set(x, 0, i, x % 2 ? (sb == 2 ? 65535 : 255) : 0);
    dst.shape(shape.m, count, 1, db, MapKind::Identity);
    cmmHandle s, d;
    src.wrap(&ctx, &s);
    dst.wrap(&ctx, &d);
    // The reference is called directly instead of the object's member, so the verdict concerns the
    // reference and not a kernel.
    cmmClutReferenceApply(clut(bits), cmmPixelsOf(&s), cmmPixelsOf(&d));
    cmmHandleRelease(&ctx, &s);
    cmmHandleRelease(&ctx, &d);

    std::string out;
    auto bytes = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    auto word = [&](uint32_t v) { bytes(&v, 4); };
    // Rounds the length up to a multiple of four with zeros: the eight header words and the 18
    // bytes of ranges make 50, padded to 52.
    auto pad = [&] { out.resize((out.size() + 3) & ~size_t(3), '\0'); };
    const cmmOptClut8* c8 = cmmOptClut8Of(clut(8));
    const cmmOptClut16* c16 = cmmOptClut16Of(clut(16));
    for (uint32_t v : {shape.n, shape.m, uint32_t(c8->points), uint32_t(bits), sb, db, count, 0u}) word(v);
    bytes(c16->low, 6);
    bytes(c16->high, 6);
    bytes(c16->width, 6);
    pad();
    // A grid has m * points^n entries, 33^3 * 4 = 143748 for three inputs and four outputs. One
    // input has 0 points, which makes this 0, but that case writes its channel tables instead.
    uint64_t nodes = shape.m;
    for (uint32_t i = 0; i < shape.n; ++i) nodes *= uint64_t(c8->points);
    if (shape.n == 1) {
      for (uint32_t o = 0; o < shape.m; ++o)
        bits == 16 ? bytes(c16->channelTables[o], 4 * 4097) : bytes(c8->channelTables[o], 4 * 256);
    } else {
      bits == 16 ? bytes(c16->grid, 2 * nodes) : bytes(c8->grid, nodes);
      pad();
    }
    for (uint32_t x = 0; x < count; ++x)
      for (uint32_t i = 0; i < shape.n; ++i) {
        const uint32_t v = src.get(x, 0, i);
        // Takes the first `sb` bytes of the word, which hold the sample on a little-endian host.
        bytes(&v, sb);
      }
    pad();
    for (uint32_t x = 0; x < count; ++x)
      for (uint32_t o = 0; o < shape.m; ++o) {
        const uint32_t v = dst.get(x, 0, o);
        bytes(&v, db);
      }
    tsupport::TempDir dir("tovrel_optlut_");
    const std::string file = dir.file("case.bin");
    std::ofstream(file, std::ios::binary) << out;
    int status = 0;
    const std::string verdict =
        tsupport::run(tsupport::python() + " " +
                          tsupport::quote(tsupport::sourceDir() + "/tests/color/optlut_oracle.py") + " " +
                          tsupport::quote(file),
                      &status);
    // A failing exit status is appended, so a script that printed "ok" and then failed still does
    // not equal the expected text.
    return verdict + (status == 0 ? "" : " (status " + std::to_string(status) + ")");
  }
};

TEST_F(ReferenceVsNumpy, EveryFamilyAndRounding) {
  // Three entries are enough because the narrowed shapes have two or three inputs.
  const float low[3] = {30.0f, 12.5f, 0.0f}, high[3] = {200.0f, 255.0f, 64.0f};
  const OracleShape shapes[] = {{1, 3, false}, {1, 5, false}, {2, 3, false}, {2, 4, true},  {3, 1, false},
                                {3, 3, true},  {3, 4, false}, {3, 6, false}, {4, 1, false}, {4, 4, false},
                                {5, 2, false}, {6, 3, false}};
  for (const OracleShape& shape : shapes) {
    cmmHandleRelease(&ctx, &lut);
    build(shape.n, shape.m, 0, shape.n + 31 * shape.m, shape.narrowed ? low : nullptr,
          shape.narrowed ? high : nullptr);
    for (int bits : {8, 16})
      for (auto [sb, db] : {std::pair<uint32_t, uint32_t>{1, 1}, {1, 2}, {2, 1}, {2, 2}}) {
        // The 8-bit object is tried with bytes on both sides only; the 16-bit one gets the four
        // size pairs, making five runs per shape.
        if (bits == 8 && (sb == 2 || db == 2)) continue;
        EXPECT_EQ(check(shape, bits, sb, db), "ok\n")
            << shape.n << "x" << shape.m << (shape.narrowed ? " narrowed" : "") << " " << bits << "-bit, sizes "
            << sb << "," << db;
      }
  }
}

}  // namespace
}  // namespace ctest
