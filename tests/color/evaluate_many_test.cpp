// Many vectors through one element at once (how grids are sampled) against one evaluation per vector,
// bit for bit: the pipelines of real profile pairs, and hand-made chains with values passing behind an
// element, parallel members of unequal sizes, offset matrices, nested chains, every curve kind, values
// repeated, out of range and not numbers, and chains that read what the vector before left.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "color/cmm_elements.h"
#include "color/cmm_service.h"
#include "color/cmm_steps.h"
#include "color/cmm_world.h"
#include "tests/color/color_kit.h"
#include "tests/color/world_kit.h"

namespace ctest {
namespace {

using wtest::debianProfile;
using wtest::exists;

// Vectors of `width` floats: a grid of `points` per input over 0..255, then values out of range, not
// numbers of two payloads, and random values, each repeated.
std::vector<float> vectorsFor(uint32_t inputs, uint32_t width, uint32_t points) {
  std::vector<float> v;
  std::vector<uint32_t> at(inputs, 0);
  for (bool more = true; more;) {
    for (uint32_t j = 0; j < width; ++j) v.push_back(j < inputs ? float(at[j]) * 255.0f / float(points - 1) : 7.0f);
    more = false;
    for (uint32_t j = inputs; j-- > 0;) {
      if (++at[j] < points) {
        more = true;
        break;
      }
      at[j] = 0;
    }
  }
  uint32_t nanA = 0x7fc00001, nanB = 0xffc12345;
  float a, b;
  std::memcpy(&a, &nanA, 4);
  std::memcpy(&b, &nanB, 4);
  std::mt19937 rng(inputs * 31 + width);
  const float odd[] = {-3.5f, 300.0f, a, b, 0.0f, 255.0f, 127.5f};
  for (int r = 0; r < 2; ++r)
    for (float x : odd)
      for (uint32_t j = 0; j < width; ++j) v.push_back(j < inputs ? (j % 2 ? x : float(rng() % 256)) : 9.0f);
  for (int r = 0; r < 64; ++r)
    for (uint32_t j = 0; j < width; ++j) v.push_back(float(rng() % 25600) / 100.0f);
  return v;
}

// In place (one table, stride `width`) and from one array into another, against the per-vector calls.
void expectManyEqualsEach(cmmHandle* ctx, cmmHandle* element, uint32_t points, const char* what) {
  const cmmElementIface* e = cmmElementOf(element);
  ASSERT_NE(e, nullptr);
  const uint32_t n = e->inputs, m = e->outputs, width = n > m ? n : m;
  const std::vector<float> start = vectorsFor(n, width, points);
  const size_t count = start.size() / width;
  std::vector<float> each = start, many = start;
  for (size_t j = 0; j < count; ++j) cmmElementEvaluate(ctx, element, nullptr, n, &each[j * width], m, &each[j * width]);
  cmmElementEvaluateMany(ctx, element, n, many.data(), width, m, many.data(), width, count);
  ASSERT_EQ(std::memcmp(each.data(), many.data(), 4 * each.size()), 0) << what << ": in place";
  std::vector<float> out1(count * m, 0.0f), out2(count * m, 0.0f);
  for (size_t j = 0; j < count; ++j) cmmElementEvaluate(ctx, element, nullptr, n, &start[j * width], m, &out1[j * m]);
  cmmElementEvaluateMany(ctx, element, n, start.data(), width, m, out2.data(), m, count);
  ASSERT_EQ(std::memcmp(out1.data(), out2.data(), 4 * out1.size()), 0) << what << ": apart";
}

class EvaluateMany : public Engine {};

TEST_F(EvaluateMany, WorldPipelinesEqualOneVectorAtATime) {
  struct Pair {
    const char *in, *out;
    uint32_t flags;
  };
  const Pair pairs[] = {
      {"colord/sRGB.icc", "colord/AdobeRGB1998.icc", 0},
      {"colord/sRGB.icc", "ghostscript/default_cmyk.icc", 0},
      {"colord/sRGB.icc", "ghostscript/default_cmyk.icc", CMM_FLAG_KEEPBLACK},
      {"ghostscript/default_gray.icc", "ghostscript/default_cmyk.icc", 0},
      {"ghostscript/default_cmyk.icc", "colord/sRGB.icc", 0},
      {"colord/ProPhotoRGB.icc", "ghostscript/ps_rgb.icc", 0},
      {"ghostscript/lab.icc", "ghostscript/ps_cmyk.icc", 0},
      {"ghostscript/ps_cmyk.icc", "ghostscript/default_gray.icc", 0},
  };
  for (const Pair& p : pairs) {
    if (!exists(debianProfile(p.in)) || !exists(debianProfile(p.out))) GTEST_SKIP() << "profiles missing";
    cmmHandle list[2], world;
    const std::string in = debianProfile(p.in), out = debianProfile(p.out);
    const cmmSource a{nullptr, in.c_str(), 0, 0}, b{nullptr, out.c_str(), 0, 0};
    ASSERT_EQ(cmmProfileLoad(&ctx, &a, &list[0]), 0);
    ASSERT_EQ(cmmProfileLoad(&ctx, &b, &list[1]), 0);
    const int32_t intent = CMM_INTENT_RELATIVE;
    ASSERT_EQ(cmmWorldCreate(&ctx, &world, 2, list, 1, &intent, p.flags | CMM_FLAG_KEEP_PIPELINE), 0) << p.in;
    cmmWorld* w = cmmWorldOf(&world);
    ASSERT_NE(w, nullptr);
    const uint32_t n = cmmElementOf(&w->linkState.pipeline)->inputs;
    expectManyEqualsEach(&ctx, &w->linkState.pipeline, n == 1 ? 300 : n == 4 ? 6 : 9, p.in);
    for (cmmHandle* h : {&world, &list[0], &list[1]}) cmmRelease(&ctx, h);
  }
}

void sum3(cmmHandle*, const float* in, float* out, void*) { out[0] = in[0] * 0.25f + in[1] * 0.5f + in[2] * 0.25f; }
void spread3(cmmHandle*, const float* in, float* out, void*) {
  const float v = in[0];
  out[0] = v, out[1] = 255.0f - v, out[2] = v * 0.5f;
}
void mix3(cmmHandle*, const float* in, float* out, void*) {
  const float a = in[0], b = in[1], c = in[2];
  out[0] = a + b, out[1] = b - c, out[2] = c * a / 255.0f;
}

class Chains : public Engine {
 protected:
  void TearDown() override {
    for (cmmHandle& h : made) cmmHandleRelease(&ctx, &h);
    Engine::TearDown();
  }
  cmmHandle curves(uint32_t channels, uint32_t kind, std::vector<float> table, int32_t rows, uint32_t order = 0) {
    cmmHandle h;
    const cmmBuffer b{int32_t(table.size() / size_t(rows)), rows, CMM_TYPE_FLOAT32, 0, table.data()};
    cmmCurveSetCreateParametric(&ctx, &h, channels, rows, kind, order, &b);
    EXPECT_FALSE(pending());
    return h;
  }
  cmmHandle matrix(uint32_t in, uint32_t out) {
    std::vector<float> k(size_t(in) * out);
    for (size_t i = 0; i < k.size(); ++i) k[i] = float(i % 5) * 0.3f - 0.2f;
    const cmmBuffer b{int32_t(in), int32_t(out), CMM_TYPE_FLOAT32, 0, k.data()};
    cmmHandle h;
    cmmMatrixElementCreate(&ctx, &h, in, out, &b);
    EXPECT_FALSE(pending());
    return h;
  }
  cmmHandle function(cmmFunction f, uint32_t in, uint32_t out) {
    cmmHandle h;
    cmmFunctionElementCreate(&ctx, &h, f, in, out, 0, nullptr);
    EXPECT_FALSE(pending());
    return h;
  }
  cmmHandle chain(bool parallel, std::vector<cmmHandle> elements) {
    cmmHandle h;
    cmmPipelineCreate(&ctx, &h, parallel ? 1 : 0, 0, int32_t(elements.size()), elements.data());
    EXPECT_FALSE(pending());
    return h;
  }
  void keep(cmmHandle h) { made.push_back(h); }
  std::vector<cmmHandle> made;
};

TEST_F(Chains, HandMadeChainsEqualOneVectorAtATime) {
  // Gamma with seven parameters, its inverse, sampled tables and their inverse, Bezier, spline.
  const std::vector<float> gamma7 = {2.4f * 255, 255 / 1.055f, 0.055f / 1.055f * 255, 255 / 12.92f, 0.04045f * 255, 0, 0};
  auto gammaSet = [&](uint32_t kind) {
    std::vector<float> t;
    for (float g : gamma7) t.insert(t.end(), {g, g * 0.9f, g});
    return curves(3, kind, t, 7);
  };
  const std::vector<float> ramp = {0, 10, 60, 140, 255};
  keep(chain(false, {gammaSet(2), matrix(4, 3), chain(true, {curves(1, 3, {2.2f * 255}, 1), curves(1, 1, ramp, 5),
                                                           curves(1, 0, ramp, 5)}),
                     gammaSet(3)}));
  // Values passing behind an element (3 -> 1 leaves two behind; 1 -> 3 moves them up), and a chain
  // inside a chain.
  keep(chain(false, {function(mix3, 3, 3), curves(1, 2, {1.8f * 255}, 1), function(spread3, 1, 3),
                     chain(false, {function(sum3, 3, 1), curves(1, 0, ramp, 5)}), function(spread3, 1, 3)}));
  // Parallel members of unequal sizes, in place.
  keep(chain(true, {function(sum3, 3, 1), function(spread3, 1, 3), curves(2, 0, {0, 0, 100, 30, 255, 255}, 3)}));
  // Bezier, its inverse, a cubic spline and a spline of order 3 (x, then coefficients).
  std::vector<float> bez(5 * 6 * 1, 0.0f);
  for (int r = 0; r < 5; ++r) bez[size_t(r) * 6] = float(r) * 63.75f, bez[size_t(r) * 6 + 1] = float(r * r) * 15.9f;
  std::vector<float> spline(4 * 3, 0.0f);
  for (int r = 0; r < 4; ++r) spline[size_t(r) * 3] = float(r) * 85.0f, spline[size_t(r) * 3 + 1] = float(r) * 70.0f + 3;
  std::vector<float> taylor(3 * 4, 0.0f);
  for (int r = 0; r < 3; ++r) taylor[size_t(r) * 4] = float(r) * 127.5f, taylor[size_t(r) * 4 + 1] = 10.0f * float(r), taylor[size_t(r) * 4 + 2] = 0.8f, taylor[size_t(r) * 4 + 3] = 0.001f;
  keep(chain(false, {chain(true, {curves(1, 4, bez, 5), curves(1, 5, bez, 5), curves(1, 6, spline, 4)}),
                     matrix(3, 3), chain(true, {curves(1, 8, taylor, 3, 3), curves(2, 2, {1.5f * 255, 0.7f * 255}, 1)})}));
  // A function of three inputs after a chain that gives it one: it reads what the vector before left,
  // which only one evaluation after the other reproduces.
  keep(chain(false, {curves(1, 0, ramp, 5), chain(false, {function(sum3, 3, 1), function(mix3, 3, 3)})}));
  for (size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(i);
    expectManyEqualsEach(&ctx, &made[i], 7, "chain");
  }
}

// Gamma curves and their inverses on long columns of distinct values (the outputs of a matrix, say),
// which take the many-value path's own power: every result must be the float of one evaluation, for
// parameter sets of real profiles and odd ones (offsets on both sides, flat and steep pieces, powers
// below 1), on values across and past the range and near each break.
TEST_F(Chains, PowerCurvesOnDistinctValuesEqualOneAtATime) {
  // g, a, b, c, d, e, f on the 0..1 scale (the table holds them times 255).
  const std::vector<std::vector<double>> sets = {
      {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045, 0, 0},  // sRGB
      {2.2},
      {563.0 / 256},  // Adobe RGB
      {1.8},
      {0.45},
      {3.0, 1.0, 0.0},
      {2.6, 0.9, 0.1, 0.5, 0.2, 0.05, 0.01},
      {1.0 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081, -0.02, 0.003},
      {7.5, 1.3, -0.2, 2.0, 0.3, 0.1, -0.1},
  };
  std::mt19937 rng(53);
  std::vector<float> values;
  for (int i = 0; i < 60000; ++i) values.push_back(float(rng() % 3100000) / 10000.0f - 20.0f);
  for (int i = 0; i < 4000; ++i) values.push_back(std::ldexp(float(rng() % 1000 + 1), -int(rng() % 40)));
  for (float brk : {0.04045f * 255, 0.081f * 255, 10.31f, 51.0f, 0.0f, 255.0f})
    for (int k = -200; k <= 200; ++k) values.push_back(std::nextafter(brk, k < 0 ? -1e9f : 1e9f) + float(k) * 1e-5f);
  for (uint32_t kind : {2u, 3u})
    for (size_t si = 0; si < sets.size(); ++si) {
      std::vector<float> table;
      for (double v : sets[si]) table.push_back(float(v * 255));
      const cmmHandle h = curves(1, kind, table, int32_t(table.size()));
      cmmHandle element = h;
      std::vector<float> each(values.size()), many = values;
      for (size_t j = 0; j < values.size(); ++j) cmmElementEvaluate(&ctx, &element, nullptr, 1, &values[j], 1, &each[j]);
      cmmElementEvaluateMany(&ctx, &element, 1, many.data(), 1, 1, many.data(), 1, many.size());
      size_t differ = 0;
      for (size_t j = 0; j < values.size(); ++j) differ += std::memcmp(&each[j], &many[j], 4) != 0;
      EXPECT_EQ(differ, 0u) << "kind " << kind << ", set " << si;
      keep(h);
    }
}

}  // namespace
}  // namespace ctest
