// Matrix and lookup-table elements against numpy and LittleCMS.
#include <cmath>
#include <random>

#include "color/cmm_elements.h"
#include "tests/color/color_kit.h"

namespace {

using ctest::Engine;

// The number of inputs passed is in.size(), so a test can give an element fewer values than it was
// created with. The buffer has room for the larger of the two counts and starts at -1, which makes
// an output that was never written stand out.
std::vector<float> run(cmmHandle* ctx, cmmHandle* e, std::vector<float> in, uint32_t outCount) {
  std::vector<float> out(std::max<size_t>(outCount, in.size()), -1.0f);
  cmmElementEvaluate(ctx, e, nullptr, uint32_t(in.size()), in.data(), outCount, out.data());
  out.resize(outCount);
  return out;
}

// The coefficients are row by row, one row per output and one column per input. An empty m passes
// no buffer and gives the element's default matrix. m ends with this function, so later
// evaluations rely on the element not keeping a pointer to it.
cmmHandle matrix(cmmHandle* ctx, uint32_t in, uint32_t out, std::vector<float> m) {
  cmmHandle h;
  const cmmBuffer b{int32_t(in), int32_t(out), CMM_TYPE_FLOAT32, 0, m.data()};
  cmmMatrixElementCreate(ctx, &h, in, out, m.empty() ? nullptr : &b);
  return h;
}

TEST_F(Engine, MatrixShapesAndOffsets) {
  cmmHandle id = matrix(&ctx, 3, 3, {});
  EXPECT_EQ(run(&ctx, &id, {1, 2, 3}, 3), (std::vector<float>{1, 2, 3}));
  // The default matrix from three to four channels puts zero in the first output and shifts the
  // inputs up by one.
  cmmHandle wide = matrix(&ctx, 3, 4, {});
  EXPECT_EQ(run(&ctx, &wide, {1, 2, 3}, 4), (std::vector<float>{0, 1, 2, 3}));
  cmmHandle offset = matrix(&ctx, 4, 3, {1, 0, 0, 0.1f, 0, 1, 0, 0.2f, 0, 0, 1, 0});
  // With only three values for a four-input matrix the fourth counts as 255, which turns the last
  // column into an offset: 1 + 255 * 0.1 = 26.5. Given explicitly as 10, it adds just 1.
  EXPECT_EQ(run(&ctx, &offset, {1, 2, 3}, 3), (std::vector<float>{1 + 255 * 0.1f, 2 + 255 * 0.2f, 3}));
  EXPECT_EQ(run(&ctx, &offset, {1, 2, 3, 10}, 3), (std::vector<float>{1 + 10 * 0.1f, 2 + 10 * 0.2f, 3}));
  // In place.
  std::vector<float> v{5, 6, 7};
  // Exchanges the first and last channel. In place this works only if all inputs are read before
  // an output is stored; otherwise the last output would see the 7 just written and not the 5.
  cmmHandle swap = matrix(&ctx, 3, 3, {0, 0, 1, 0, 1, 0, 1, 0, 0});
  cmmElementEvaluate(&ctx, &swap, nullptr, 3, v.data(), 3, v.data());
  EXPECT_EQ(v, (std::vector<float>{7, 6, 5}));
  for (cmmHandle* h : {&id, &wide, &offset, &swap}) cmmHandleRelease(&ctx, h);
}

TEST_F(Engine, MatrixInversion) {
  // Powers of two have exact reciprocals in float, so the inverse, and the inverse of that, can be
  // compared for equality.
  cmmHandle d = matrix(&ctx, 3, 3, {2, 0, 0, 0, 4, 0, 0, 0, 8});
  cmmMatrixElementInvert(&ctx, &d);
  EXPECT_EQ(run(&ctx, &d, {1, 1, 1}, 3), (std::vector<float>{0.5f, 0.25f, 0.125f}));
  cmmMatrixElementInvert(&ctx, &d);
  EXPECT_EQ(run(&ctx, &d, {1, 1, 1}, 3), (std::vector<float>{2, 4, 8}));
  // The determinant is 1e-7, which the inversion has to refuse as singular, keeping the table as
  // it was.
  cmmHandle s = matrix(&ctx, 3, 3, {1e-7f, 0, 0, 0, 1, 0, 0, 0, 1});
  cmmMatrixElementInvert(&ctx, &s);
  EXPECT_TRUE(pending());
  EXPECT_EQ(error(), CMM_ERR_SINGULAR);
  clear();
  EXPECT_EQ(static_cast<float*>(cmmMatrixElementTable(&ctx, &s)->data)[0], 1e-7f) << "left unchanged";
  // An affine matrix's inverse undoes it, offsets included.
  cmmHandle a = matrix(&ctx, 4, 3, {0.9f, 0.1f, 0.0f, 0.05f, 0.2f, 0.7f, 0.1f, -0.1f, 0.0f, 0.3f, 0.6f, 0.2f});
  cmmHandle b;
  // The clone's target is initialised before use. Inverting the clone leaves the original
  // available for the forward direction.
  cmmHandleInit(&ctx, &b, 0);
  cmmHandleClone(&ctx, &a, &b);
  cmmMatrixElementInvert(&ctx, &b);
  // Both directions get three values, so the implied 255 brings in the offsets. The first output
  // is 9 + 10 + 0.05 * 255 = 31.75, and the inverse has to lead back to 10.
  const auto y = run(&ctx, &a, {10, 100, 200}, 3);
  const auto x = run(&ctx, &b, y, 3);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[size_t(i)], (std::vector<float>{10, 100, 200})[size_t(i)], 1e-3);
  // Other shapes are left alone without an error.
  cmmHandle two = matrix(&ctx, 2, 2, {});
  cmmMatrixElementInvert(&ctx, &two);
  EXPECT_FALSE(pending());
  for (cmmHandle* h : {&d, &s, &a, &b, &two}) cmmHandleRelease(&ctx, h);
}

// Evaluates random matrices and compares them exactly with numpy, and within a tolerance with
// LittleCMS where the shape allows it. Both oracles get all their work in one call, so their
// answers must be consumed in the order the requests were written.
TEST_F(Engine, MatricesEqualNumpyAndLittleCms) {
  // A fixed seed gives the same sequence of generator values in each run.
  std::mt19937 rng(110);
  std::uniform_real_distribution<float> coef(-2, 2), value(0, 255);
  struct Shape {
    uint32_t in, out;
  } shapes[] = {{3, 3}, {4, 3}, {3, 1}, {5, 4}};
  std::string json = "[", lcms;
  std::vector<cmmHandle> handles;
  std::vector<std::vector<std::vector<float>>> inputs;
  for (const Shape& s : shapes) {
    std::vector<float> m(s.in * s.out);
    for (float& c : m) c = coef(rng);
    handles.push_back(matrix(&ctx, s.in, s.out, m));
    std::vector<std::vector<float>> vecs;
    for (int k = 0; k < 40; ++k) {
      // For the four-input shape, every second vector has only three values and so tests the
      // implied 255.
      std::vector<float> v(k % 2 && s.in == 4 ? 3 : s.in);
      for (float& x : v) x = value(rng);
      vecs.push_back(v);
    }
    json += (json.size() > 1 ? "," : "") + std::string("{\"rows\":") + std::to_string(s.out) +
            ",\"cols\":" + std::to_string(s.in) + ",\"m\":" + ctest::list(m) + ",\"inputs\":[";
    for (size_t k = 0; k < vecs.size(); ++k) json += (k ? "," : "") + ctest::list(vecs[k]);
    json += "]}";
    // LittleCMS: the square part and the 255-scaled offset column of a 4-input matrix.
    if (s.in == 3 || s.in == 4) {
      lcms += "matrix " + std::to_string(s.out) + " 3";
      for (uint32_t r = 0; r < s.out; ++r)
        for (uint32_t c = 0; c < 3; ++c) lcms += " " + ctest::num(m[r * s.in + c]);
      // LittleCMS gets inputs divided by 255, where the implied fourth input becomes 1. The offset
      // is therefore the plain coefficient, with no factor.
      for (uint32_t r = 0; r < s.out; ++r) lcms += " " + ctest::num(s.in == 4 ? m[r * s.in + 3] : 0.0);
      lcms += " 40";
      for (auto& v : vecs)
        for (int c = 0; c < 3; ++c) lcms += " " + ctest::num(v[size_t(c)] / 255.0);
      lcms += "\n";
    }
    inputs.push_back(vecs);
  }
  json += "]";
  const auto numpy = ctest::numpyOracle("matrix", json);
  const auto little = ctest::lcmsOracle(lcms);
  // at and lat are the next unread lines of the numpy and the LittleCMS answers.
  size_t at = 0, lat = 0;
  for (size_t i = 0; i < std::size(shapes); ++i) {
    const Shape& s = shapes[i];
    for (auto& v : inputs[i]) {
      const auto got = run(&ctx, &handles[i], v, s.out);
      const auto want = ctest::numbers(numpy[at++]);
      for (uint32_t r = 0; r < s.out; ++r) EXPECT_EQ(got[r], float(want[r])) << "shape " << i << " row " << r;
      // A vector with an explicit fourth value is not compared, since LittleCMS was given the
      // offset that belongs to 255.
      if (s.in == 3 || (s.in == 4 && v.size() == 3)) {
        const auto l = ctest::numbers(little[lat]);
        for (uint32_t r = 0; r < s.out; ++r) EXPECT_NEAR(got[r] / 255.0, l[r], 1e-5) << "LittleCMS row " << r;
      }
      // LittleCMS answered for every vector of this shape, compared or not, so the position must
      // advance either way.
      if (s.in == 3 || s.in == 4) ++lat;
    }
    // For shapes with three outputs numpy adds one line after the vectors, the inverse of the
    // matrix. The element is inverted in place, so this has to come after its evaluations.
    if (s.out == 3) {
      const auto inv = ctest::numbers(numpy[at++]);
      cmmMatrixElementInvert(&ctx, &handles[i]);
      const auto* m = static_cast<const float*>(cmmMatrixElementTable(&ctx, &handles[i])->data);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          const double want = inv[size_t(3 * r + c)];
          // Only the 3 by 3 part is compared; the stride s.in steps over the offset column. The
          // tolerance is relative for values above 1 and absolute below.
          EXPECT_NEAR(m[size_t(r) * s.in + size_t(c)], want, 4e-6 * std::max(1.0, std::fabs(want))) << r << c;
        }
    }
  }
  for (cmmHandle& h : handles) cmmHandleRelease(&ctx, &h);
}

// The buffer is as wide as the number of outputs and has one row per grid node. A null table
// passes neither a buffer nor a source, leaving the contents to the element.
cmmHandle clut(cmmHandle* ctx, std::vector<uint32_t> grid, uint32_t outputs, std::vector<float>* table) {
  cmmHandle h;
  const cmmBuffer b{int32_t(outputs), int32_t(table ? table->size() / outputs : 0), CMM_TYPE_FLOAT32, 0,
                    table ? table->data() : nullptr};
  cmmClutElementCreate(ctx, &h, uint32_t(grid.size()), outputs, grid.data(), table ? &b : nullptr, nullptr);
  return h;
}

TEST_F(Engine, ClutEdgeCases) {
  // Three nodes at 0, 127.5 and 255. An input of 63.75 is halfway between the first two and gives
  // 50; inputs outside the range are clamped to the ends, and NaN gives the first node.
  std::vector<float> t{0, 100, 255};
  cmmHandle one = clut(&ctx, {3}, 1, &t);
  const std::pair<float, float> cases[] = {{63.75f, 50}, {127.5f, 100}, {255, 255}, {300, 255}, {-5, 0}, {NAN, 0}};
  for (auto [in, want] : cases) EXPECT_EQ(run(&ctx, &one, {in}, 1)[0], want) << in;
  cmmHandleRelease(&ctx, &one);
  // Without a table the lookup is an identity, also on a grid with a different size for each
  // input.
  cmmHandle id = clut(&ctx, {5, 3, 9}, 3, nullptr);
  for (auto v : {std::vector<float>{0, 0, 0}, {255, 255, 255}, {10, 200, 37.5f}}) {
    const auto got = run(&ctx, &id, v, 3);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[size_t(j)], v[size_t(j)], 1e-3);
  }
  // The walk of input 1, input 2, input 0 for fractions 0.2, 0.7 and 0.5.
  std::vector<float> grid2(8);
  cmmHandle order = clut(&ctx, {2, 2, 2}, 1, &grid2);
  // With two points per axis the fraction is the input divided by 255. The walk takes the largest
  // fraction first: 0.7, 0.5, 0.2. The table is all zeros because only the recorded order matters
  // here.
  run(&ctx, &order, {0.2f * 255, 0.7f * 255, 0.5f * 255}, 1);
  const auto* c = static_cast<cmmClut*>(order.payload);
  EXPECT_EQ(c->counters[0], 1u);
  EXPECT_EQ(c->counters[1], 2u);
  EXPECT_EQ(c->counters[2], 0u);
  cmmHandleRelease(&ctx, &order);
  // Grids below two points are refused.
  for (auto g : {std::vector<uint32_t>{1}, std::vector<uint32_t>{3, 0}}) {
    // A refused element has no payload, so there is nothing to release and only the error has to
    // be cleared. The second grid shows that each axis is checked, not just the first.
    cmmHandle bad = clut(&ctx, g, 1, nullptr);
    EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
    EXPECT_EQ(bad.payload, nullptr);
    clear();
  }
  cmmHandleRelease(&ctx, &id);
}

float jitter(std::mt19937& rng) { return std::uniform_real_distribution<float>(0, 255)(rng); }

// Tables of 1 to 6 inputs against numpy's simplex walk; three inputs also against LittleCMS, in place.
TEST_F(Engine, ClutsEqualNumpySimplexAndLittleCms) {
  std::mt19937 rng(111);
  // Mostly uneven grids, so that mixing up two axes or their strides changes the result.
  const std::vector<std::vector<uint32_t>> grids{{17}, {5, 9}, {9, 7, 5}, {17, 17, 17}, {4, 3, 5, 3}, {3, 3, 2, 3, 2}, {2, 3, 2, 2, 3, 2}};
  std::string json = "[", lcms;
  std::vector<cmmHandle> handles;
  std::vector<std::vector<std::vector<float>>> inputs;
  // The JSON text and the "clut 3 3" request spell this count out as 3, so they have to change
  // with it.
  const uint32_t k = 3;
  for (const auto& g : grids) {
    size_t nodes = 1;
    for (uint32_t n : g) nodes *= n;
    std::vector<float> table(nodes * k);
    for (float& v : table) v = jitter(rng);
    handles.push_back(clut(&ctx, g, k, &table));
    std::vector<std::vector<float>> vecs;
    for (int i = 0; i < 60; ++i) {
      std::vector<float> v(g.size());
      // Every seventh vector uses only 0, 127.5 and 255, which brings in the top end of the range,
      // points exactly on nodes and equal fractions, cases that random values would hardly hit.
      for (float& x : v) x = i % 7 == 0 ? float(rng() % 3) * 127.5f : jitter(rng);
      vecs.push_back(v);
    }
    json += (json.size() > 1 ? "," : "") + std::string("{\"grid\":") + ctest::list(g) + ",\"outputs\":3,\"table\":" +
            ctest::list(table) + ",\"inputs\":[";
    for (size_t i = 0; i < vecs.size(); ++i) json += (i ? "," : "") + ctest::list(vecs[i]);
    json += "]}";
    // Only the two grids with three inputs go to LittleCMS, with table and inputs scaled to 0..1.
    if (g.size() == 3) {
      lcms += "clut 3 3";
      for (uint32_t n : g) lcms += " " + std::to_string(n);
      for (float v : table) lcms += " " + ctest::num(v / 255.0);
      lcms += " " + std::to_string(vecs.size());
      for (auto& v : vecs)
        for (float x : v) lcms += " " + ctest::num(x / 255.0);
      lcms += "\n";
    }
    inputs.push_back(vecs);
  }
  json += "]";
  const auto numpy = ctest::numpyOracle("clut", json);
  const auto little = ctest::lcmsOracle(lcms);
  size_t at = 0, lat = 0;
  double worstLcms = 0;
  for (size_t i = 0; i < grids.size(); ++i) {
    for (auto& v : inputs[i]) {
      const auto got = run(&ctx, &handles[i], v, k);
      const auto want = ctest::numbers(numpy[at++]);
      // Tolerance on the 0..255 scale. The LittleCMS limit below applies to 0..1 values, so its
      // 1e-4 is about 0.0255 on this scale.
      for (uint32_t q = 0; q < k; ++q) EXPECT_NEAR(got[q], want[q], 1e-3) << "grid " << i << " output " << q;
      if (grids[i].size() == 3) {
        // Input and output share a buffer here, and the result must match the separate-buffer one
        // exactly.
        std::vector<float> inPlace = v;
        cmmElementEvaluate(&ctx, &handles[i], nullptr, 3, inPlace.data(), 3, inPlace.data());
        const auto l = ctest::numbers(little[lat++]);
        for (uint32_t q = 0; q < k; ++q) {
          EXPECT_EQ(inPlace[q], got[q]) << "in place";
          worstLcms = std::max(worstLcms, std::fabs(got[q] / 255.0 - l[q]));
          EXPECT_NEAR(got[q] / 255.0, l[q], 1e-4) << "LittleCMS grid " << i << " output " << q;
        }
      }
    }
  }
  // Puts the largest deviation into the test report, so it can be followed even while the test
  // passes.
  RecordProperty("worst_lcms_difference", std::to_string(worstLcms));
  for (cmmHandle& h : handles) cmmHandleRelease(&ctx, &h);
}

// The first output is curved and the second passes through, so exchanged axes or outputs show up
// in the table: 127.5 becomes 63.75 in the first and stays 127.5 in the second.
void squareFirst(cmmHandle*, const float* in, float* out, void*) {
  out[0] = in[0] * in[0] / 255.0f;
  out[1] = in[1];
}

TEST_F(Engine, ClutFilledFromASource) {
  cmmHandle f;
  cmmFunctionElementCreate(&ctx, &f, squareFirst, 2, 2, 0, nullptr);
  const uint32_t grid[2] = {5, 3};
  cmmHandle c;
  // No table is given, so the element fills its nodes by evaluating f.
  cmmClutElementCreate(&ctx, &c, 2, 2, grid, nullptr, &f);
  const auto* t = static_cast<const float*>(cmmClutElementTable(&ctx, &c)->data);
  // Node (i0, i1) holds the source at (i0 * 255 / 4, i1 * 255 / 2).
  for (int i0 = 0; i0 < 5; ++i0)
    for (int i1 = 0; i1 < 3; ++i1) {
      const float x = float(i0) * 255.0f / 4.0f;
      // The last input varies fastest and each node holds two outputs. Node (2, 1) starts at (2 *
      // 3 + 1) * 2 = 14, with 63.75 followed by 127.5.
      EXPECT_FLOAT_EQ(t[(i0 * 3 + i1) * 2], x * x / 255.0f);
      EXPECT_FLOAT_EQ(t[(i0 * 3 + i1) * 2 + 1], float(i1) * 255.0f / 2.0f);
    }
  // More source inputs than table outputs: each node evaluated on its own.
  cmmHandle m = matrix(&ctx, 3, 1, {1, 1, 1});
  const uint32_t g3[3] = {2, 2, 2};
  cmmHandle sum;
  cmmClutElementCreate(&ctx, &sum, 3, 1, g3, nullptr, &m);
  // The input lies exactly on a node, and its value 255 + 255 + 0 = 510 shows that results above
  // 255 are not clamped in the table.
  EXPECT_FLOAT_EQ(run(&ctx, &sum, {255, 255, 0}, 1)[0], 510.0f);
  for (cmmHandle* h : {&f, &c, &m, &sum}) cmmHandleRelease(&ctx, h);
}

}  // namespace
