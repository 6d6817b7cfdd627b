// The gamut boundary descriptor over small device models: the grid's counts, the cell geometry, the
// chroma table against the exact cross-sections of a linear device, the mapping of in-gamut and
// out-of-gamut colours of an sRGB-like display, and the degenerate shapes.
#include <cmath>
#include <cstring>
#include <random>

#include "color/cmm_elements.h"
#include "color/cmm_gamut.h"
#include "tests/color/color_kit.h"

namespace {

// A linear device: colour = M (r, g, b) with L, a and b kept apart (a and b carry the offset of 128).
struct Linear {
  double m[3][3];
  double offset[3];
};

// The opponent rows keep every encoded value positive, where the 0.1 rounding of samples is exact.
const Linear kLinear = {{{0.4, 0.4, 0.2}, {0.3, -0.3, 0.2}, {0.2, 0.2, -0.4}}, {0, 128, 128}};

double det3(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}
// Every colour has a > 128 + 20: the gamut lies on one side of the neutral axis.
const Linear kOneSided = {{{0.4, 0.4, 0.2}, {0.2, 0, 0}, {0, 0.4, -0.4}}, {0, 148, 128}};

void linearModel(cmmHandle*, const float* in, float* out, void* params) {
  const auto* l = static_cast<const Linear*>(params);
  for (int k = 0; k < 3; ++k)
    out[k] = float(l->offset[k] + l->m[k][0] * in[0] + l->m[k][1] * in[1] + l->m[k][2] * in[2]);
}

void flatModel(cmmHandle*, const float* in, float* out, void*) {
  out[0] = 100;
  out[1] = 128 + in[0] / 4;
  out[2] = 128 + in[1] / 4;
}

// sRGB values to CIELAB (D65 white), in the engine's encoding.
void srgbModel(cmmHandle*, const float* in, float* out, void*) {
  double lin[3];
  for (int k = 0; k < 3; ++k) {
    const double v = in[k] / 255.0;
    lin[k] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  const double X = (0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2]) / 0.95047;
  const double Y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
  const double Z = (0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2]) / 1.08883;
  auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
  out[0] = float((116 * f(Y) - 16) * 2.55);
  out[1] = float(500 * (f(X) - f(Y)) + 128);
  out[2] = float(200 * (f(Y) - f(Z)) + 128);
}

class GamutBoundary : public ctest::Engine {
 protected:
  void TearDown() override {
    cmmHandleRelease(&ctx, &gamut);
    cmmHandleRelease(&ctx, &model);
    ctest::Engine::TearDown();
  }
  void makeModel(cmmFunction fn, const void* params = nullptr, int32_t size = 0) {
    cmmFunctionElementCreate(&ctx, &model, fn, 3, 3, size, params);
    ASSERT_FALSE(pending());
  }
  void build(uint32_t steps) {
    cmmGamutBoundaryBuild(&ctx, &gamut, &model, steps);
    ASSERT_FALSE(pending()) << std::hex << error();
    gb = static_cast<cmmGamutBoundary*>(gamut.payload);
  }
  std::vector<float> eval(float L, float a, float b, cmmHandle* h = nullptr) {
    std::vector<float> out(6, -1);
    const float in[3] = {L, a, b};
    cmmElementEvaluate(&ctx, h ? h : &gamut, nullptr, 3, in, 6, out.data());
    return out;
  }
  std::vector<float> forward(const float* d) {
    std::vector<float> out(3);
    cmmElementEvaluate(&ctx, &model, nullptr, 3, d, 3, out.data());
    return out;
  }

  cmmHandle model{};
  cmmHandle gamut{};
  cmmGamutBoundary* gb = nullptr;
};

double hueOf(double a, double b) { return cmmGamutHue(a - 128, b - 128); }
double hueGap(double x, double y) {
  const double d = std::fabs(x - y);
  return std::fmin(d, 360 - d);
}

TEST_F(GamutBoundary, GridCountsAndVolume) {
  makeModel(linearModel, &kLinear, sizeof kLinear);
  // |det M| x 255^3 is the parallelepiped's volume; vertices are exact on the 0.1 grid.
  const double det = std::fabs(det3(kLinear.m));
  struct Case {
    uint32_t steps;
    int32_t n;
  } cases[] = {{1, 1}, {257, 1}, {4, 4}, {0x105, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    cmmHandleRelease(&ctx, &gamut);
    build(c.steps);
    const int32_t n = c.n;
    EXPECT_EQ(gb->vertexColours.count, (n + 1) * (n + 1) * (n + 1));
    EXPECT_EQ(gb->cells.count, 5 * n * n * n);
    EXPECT_EQ(gb->triangles.count, 12 * n * n);
    EXPECT_NEAR(gb->volume, det * 255.0 * 255 * 255, 1e-6 * gb->volume);
    EXPECT_FLOAT_EQ(gb->lightnessMin, 0);
    EXPECT_NEAR(gb->lightnessMax, 255, 1e-4);
    // Every triangle is a face of its cell, and every triangle vertex lies on the device cube's surface.
    const auto* tris = static_cast<const cmmGamutTriangle*>(gb->triangles.data);
    const auto* cells = static_cast<const int32_t*>(gb->cells.data);
    const auto* dev = static_cast<const float*>(gb->vertexDevice.data);
    for (int32_t t = 0; t < gb->triangles.count; ++t) {
      int shared = 0;
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 4; ++j) shared += tris[t].v[k] == cells[tris[t].cell * 4 + j];
      EXPECT_EQ(shared, 3) << t;
      bool common[3] = {true, true, true};
      for (int axis = 0; axis < 3; ++axis)
        for (int k = 1; k < 3; ++k) common[axis] &= dev[tris[t].v[k] * 3 + axis] == dev[tris[t].v[0] * 3 + axis];
      bool onFace = false;
      for (int axis = 0; axis < 3; ++axis) {
        const float x = dev[tris[t].v[0] * 3 + axis];
        onFace |= common[axis] && (x == 0 || x == 255);
      }
      EXPECT_TRUE(onFace) << t;
    }
    // Slabs list the cells and triangles whose lightness overlaps them, in order.
    const auto* slabs = static_cast<const cmmGamutSlab*>(gb->slabs.data);
    int32_t total = 0;
    for (int s = 0; s < CMM_GAMUT_SLABS; ++s) {
      EXPECT_EQ(slabs[s].cellFirst, total);
      total += slabs[s].cellCount;
      EXPECT_GT(slabs[s].cellCount, 0) << s;
    }
  }
}

TEST_F(GamutBoundary, CellGeometry) {
  const double v[4][3] = {{10, 1, 2}, {30, 5, -1}, {12, 20, 4}, {15, 3, 25}};
  cmmGamutCell cell;
  cmmGamutCellSetup(v[0], v[1], v[2], v[3], &cell);
  // Each vertex has weight A at itself and 0 at the others; the weights sum to A everywhere.
  for (int j = 0; j < 4; ++j) {
    double w[4];
    cmmGamutCellWeights(v[j], &cell, w);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(w[k], k == j ? cell.A : 0, 1e-9 * std::fabs(cell.A));
  }
  const double centre[3] = {cell.centre[0] / cell.A, cell.centre[1] / cell.A, cell.centre[2] / cell.A};
  const double r = std::sqrt(cell.radius2) / std::fabs(cell.A);
  for (const auto& p : v) {
    const double d = std::sqrt((p[0] - centre[0]) * (p[0] - centre[0]) + (p[1] - centre[1]) * (p[1] - centre[1]) +
                               (p[2] - centre[2]) * (p[2] - centre[2]));
    EXPECT_NEAR(d, r, 1e-9 * r);
  }
  const double inside[3] = {16.75, 7.25, 7.5}, outside[3] = {5, 0, 0};
  EXPECT_TRUE(cmmGamutCellContains(inside, &cell));
  EXPECT_TRUE(cmmGamutCellContains(v[2], &cell));  // closed
  EXPECT_FALSE(cmmGamutCellContains(outside, &cell));
  EXPECT_DOUBLE_EQ(cell.lightness[0], 10);
  EXPECT_DOUBLE_EQ(cell.lightness[1], 30);

  // Hue ranges: plain, wrapping through 0 degrees, and every hue for a neutral cell; a flat cell
  // contains nothing.
  struct HueCase {
    const char* name;
    double v[4][3];
    double lo, hi;
  } hues[] = {
      {"plain", {{50, 10, 1}, {60, 10, 10}, {50, 1, 10}, {55, 5, 5}}, cmmGamutHue(10, 1), cmmGamutHue(1, 10)},
      {"wraps", {{50, 10, 2}, {60, 10, -2}, {50, 10, 1}, {55, 9, -1}}, cmmGamutHue(10, -2), cmmGamutHue(10, 2)},
      {"wraps, two hues", {{50, 10, 2}, {60, 10, -2}, {50, 10, 2}, {55, 10, -2}}, cmmGamutHue(10, -2), cmmGamutHue(10, 2)},
      {"neutral", {{50, 0, 0}, {60, 0.0001, 0}, {50, 0, 0.0002}, {55, 0, 0}}, 0, 360},
  };
  for (const HueCase& c : hues) {
    SCOPED_TRACE(c.name);
    cmmGamutCellSetup(c.v[0], c.v[1], c.v[2], c.v[3], &cell);
    EXPECT_NEAR(cell.hue[0], c.lo, 1e-9);
    EXPECT_NEAR(cell.hue[1], c.hi, 1e-9);
  }
  const double flat[4][3] = {{10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}};
  cmmGamutCellSetup(flat[0], flat[1], flat[2], flat[3], &cell);
  EXPECT_EQ(cell.A, 0);
  EXPECT_FALSE(cmmGamutCellContains(flat[1], &cell));
}

TEST_F(GamutBoundary, CellDistance) {
  makeModel(linearModel, &kLinear, sizeof kLinear);
  build(2);
  auto* rec = static_cast<cmmGamutCell*>(gb->cellRecords.data);
  // A cell box of L 40..60, chroma 10..20, hue 30..60 degrees (and one wrapping through 0).
  rec[0].lightness[0] = 40;
  rec[0].lightness[1] = 60;
  rec[0].chroma[0] = 10;
  rec[0].chroma[1] = 20;
  rec[0].hue[0] = 30;
  rec[0].hue[1] = 60;
  auto polar = [](double L, double c, double h) {
    return std::vector<double>{L, c * std::cos(h * M_PI / 180), c * std::sin(h * M_PI / 180)};
  };
  auto chord = [](double c, double u) { return 2 * c * std::sin(u * M_PI / 360); };
  struct Case {
    const char* name;
    std::vector<double> p;
    double distance;
    double projectedL, projectedC;
  } cases[] = {
      {"inside", polar(50, 15, 45), 0, 50, 15},
      {"above", polar(70, 15, 45), 50, 60, 15},
      {"below and beyond", polar(30, 25, 45), std::sqrt(25 * 100 + 25), 40, 20},
      {"hue past the end", polar(50, 15, 100), chord(15, 40), 50, 15},
      {"hue the other way", polar(50, 15, 350), chord(15, 40), 50, 15},
      {"neutral", {50, 0, 0}, 10, 50, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double q[3];
    EXPECT_NEAR(cmmGamutCellDistance(gb, 0, c.p.data(), q), c.distance, 1e-9);
    EXPECT_NEAR(q[0], c.projectedL, 1e-9);
    EXPECT_NEAR(std::hypot(q[1], q[2]), c.projectedC, 1e-9);
  }
  double q[3];
  const std::vector<double> neutral{50, 0, 0};
  cmmGamutCellDistance(gb, 0, neutral.data(), q);
  EXPECT_NEAR(cmmGamutHue(q[1], q[2]), 45, 1e-9);  // the middle of the hue range
  rec[0].hue[0] = 340;
  rec[0].hue[1] = 20;
  const auto p = polar(50, 15, 30);
  EXPECT_NEAR(cmmGamutCellDistance(gb, 0, p.data(), q), chord(15, 10), 1e-9);
  const auto in = polar(50, 15, 5);
  EXPECT_NEAR(cmmGamutCellDistance(gb, 0, in.data(), q), 0, 1e-12);
  cmmGamutCellDistance(gb, 0, neutral.data(), q);
  EXPECT_NEAR(cmmGamutHue(q[1], q[2]), 0, 1e-9);
}

// For a linear device every positive table entry is the exact cross-section's chroma at the level's
// middle lightness: the point there maps back to device values on the cube's surface.
TEST_F(GamutBoundary, ChromaTableMeetsTheLinearDevicesSurface) {
  makeModel(linearModel, &kLinear, sizeof kLinear);
  build(4);
  const auto& M = kLinear.m;
  // Cramer's rule for M^-1.
  const double det = det3(M);
  double inv[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inv[r][c] = (M[r1][c1] * M[r2][c2] - M[r1][c2] * M[r2][c1]) / det;
    }
  const float* table = static_cast<const float*>(gb->chroma.data);
  const double lmin = gb->lightnessMin, range = gb->lightnessMax - lmin;
  int checked = 0;
  for (int i = 2; i <= 97; i += 5)
    for (int r = 0; r < CMM_GAMUT_HUE_ROWS; r += 7) {
      const float rho = table[i + CMM_GAMUT_LEVELS * r];
      if (rho < -1e6f) continue;  // neither side of the axis at this hue
      // A negative bound: the nearest point lies on the far side, at that chroma.
      const double L = lmin + range * (i + 0.5) / 100, h = (r / 2.0 + (rho < 0 ? 180 : 0)) * M_PI / 180;
      const double colour[3] = {L, std::fabs(rho) * std::cos(h), std::fabs(rho) * std::sin(h)};
      double d[3], edge = 255;
      for (int k = 0; k < 3; ++k) {
        d[k] = inv[k][0] * colour[0] + inv[k][1] * colour[1] + inv[k][2] * colour[2];
        EXPECT_GT(d[k], -2) << i << " " << r;
        EXPECT_LT(d[k], 257) << i << " " << r;
        edge = std::fmin(edge, std::fmin(std::fabs(d[k]), std::fabs(255 - d[k])));
      }
      EXPECT_LT(edge, 2) << i << " " << r;  // a row's bound may come from up to half a degree off
      ++checked;
    }
  EXPECT_GT(checked, 1500);
}

TEST_F(GamutBoundary, InGamutColoursReproduceThroughTheModel) {
  makeModel(srgbModel);
  build(16);
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(25, 230);
  double worst = 0;
  for (int k = 0; k < 300; ++k) {
    const float d[3] = {u(gen), u(gen), u(gen)};
    const auto colour = forward(d);
    const auto out = eval(colour[0], colour[1], colour[2]);
    const auto back = forward(out.data());
    double e = 0;
    for (int j = 0; j < 3; ++j) e += (back[j] - colour[j]) * (back[j] - colour[j]);
    worst = std::fmax(worst, std::sqrt(e));
    // The colour stays where it is.
    EXPECT_FLOAT_EQ(out[3], colour[0]);
    EXPECT_NEAR(out[4], colour[1], 1e-3);
    EXPECT_NEAR(out[5], colour[2], 1e-3);
  }
  EXPECT_LT(worst, 2.0);  // encoded units; the grid's linear cells against the curved model
}

TEST_F(GamutBoundary, OutOfGamutColoursLandOnTheSurface) {
  makeModel(srgbModel);
  build(16);
  int checked = 0, onEdge = 0;
  for (float L : {60.f, 110.f, 150.f, 200.f})
    for (int hue = 0; hue < 360; hue += 20) {
      SCOPED_TRACE(testing::Message() << "L " << L << " hue " << hue);
      const double h = hue * M_PI / 180;
      const float a = float(128 + 160 * std::cos(h)), b = float(128 + 160 * std::sin(h));
      const auto out = eval(L, a, b);
      double edge = 255;
      for (int j = 0; j < 3; ++j) {
        EXPECT_GE(out[j], 0);
        EXPECT_LE(out[j], 255);
        edge = std::fmin(edge, std::fmin(out[j], 255 - out[j]));
      }
      // The table bounds a whole lightness level by its middle's cross-section, so where the surface
      // turns fast with lightness (the blue corner) the point may stop a little inside.
      EXPECT_LT(edge, 12.0);
      onEdge += edge < 1.0;
      const auto back = forward(out.data());
      EXPECT_NEAR(back[0], L, 2.0);
      EXPECT_LT(hueGap(hueOf(back[1], back[2]), hue), 3.0);
      // The surface point reported keeps the input's lightness and hue.
      EXPECT_FLOAT_EQ(out[3], L);
      EXPECT_LT(hueGap(hueOf(out[4], out[5]), hue), 0.01);
      EXPECT_LT(std::hypot(out[4] - 128, out[5] - 128), 160);
      EXPECT_NEAR(std::hypot(back[1] - 128, back[2] - 128), std::hypot(out[4] - 128, out[5] - 128), 2.0);
      ++checked;
    }
  EXPECT_EQ(checked, 72);
  EXPECT_GT(onEdge, 50);
}

// A colour just outside a surface triangle (0.05 % of its chroma) lies in no cell, and its ray meets
// the surface within 0.1 % of it: it takes the cell of that hit, so its device values are those of the
// face, not of whichever inner cell's box happens to be nearest.
TEST_F(GamutBoundary, ColoursJustOutsideTakeTheirSurfaceCell) {
  makeModel(srgbModel);
  build(8);
  auto* table = static_cast<float*>(gb->chroma.data);
  for (int i = 0; i < CMM_GAMUT_LEVELS * CMM_GAMUT_HUE_ROWS; ++i) table[i] = 1e4f;  // no clip
  const auto* tris = static_cast<const cmmGamutTriangle*>(gb->triangles.data);
  const auto* colours = static_cast<const float*>(gb->vertexColours.data);
  const auto* device = static_cast<const float*>(gb->vertexDevice.data);
  int checked = 0;
  for (int32_t t = 0; t < gb->triangles.count; t += 7) {
    double p[3] = {0, 0, 0}, d[3] = {0, 0, 0};
    const double w[3] = {0.5, 0.3, 0.2};
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) {
        p[j] += w[k] * colours[tris[t].v[k] * 3 + j];
        d[j] += w[k] * device[tris[t].v[k] * 3 + j];
      }
    if (std::hypot(p[1], p[2]) < 20 || p[0] < 40 || p[0] > 215) continue;
    SCOPED_TRACE(testing::Message() << "triangle " << t);
    const auto out = eval(float(p[0]), float(p[1] * 1.0005 + 128), float(p[2] * 1.0005 + 128));
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(out[j], d[j], 1.0) << j;
    ++checked;
  }
  EXPECT_GT(checked, 40);
}

TEST_F(GamutBoundary, NeutralAxisAndClampedLightness) {
  makeModel(srgbModel);
  build(16);
  const float lmin = gb->lightnessMin, lmax = gb->lightnessMax;
  EXPECT_NEAR(lmin, 0, 0.06);
  EXPECT_NEAR(lmax, 255, 0.06);
  // Greys map to equal device values.
  for (float L : {40.f, 100.f, 180.f, 240.f}) {
    const auto out = eval(L, 128, 128);
    EXPECT_NEAR(out[0], out[1], 2.5) << L;
    EXPECT_NEAR(out[1], out[2], 2.5) << L;
    EXPECT_FLOAT_EQ(out[4], 128);
    EXPECT_FLOAT_EQ(out[5], 128);
  }
  // Beyond the ends: the clamped lightness's slab, the input's own lightness reported, and the
  // near-neutral snap to paper white and full black.
  struct Case {
    float L, a, b, device;
  } cases[] = {{lmax + 20, 128, 128, 255}, {lmax + 0.05f, 129, 128, 255}, {lmin - 30, 128, 128, 0},
               {lmin + 0.05f, 128, 127, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.L);
    const auto out = eval(c.L, c.a, c.b);
    EXPECT_EQ(out[0], c.device);
    EXPECT_EQ(out[1], c.device);
    EXPECT_EQ(out[2], c.device);
    EXPECT_FLOAT_EQ(out[3], c.L);
  }
  // Three outputs only: nothing beyond them is written.
  float out[4] = {-1, -1, -1, -7};
  const float in[3] = {120, 200, 60};
  cmmElementEvaluate(&ctx, &gamut, nullptr, 3, in, 3, out);
  EXPECT_EQ(out[3], -7);
}

TEST_F(GamutBoundary, OneSidedGamutSendsColoursAcrossTheAxis) {
  makeModel(linearModel, &kOneSided, sizeof kOneSided);
  build(4);
  const float* table = static_cast<const float*>(gb->chroma.data);
  // Hue 180 faces away from the gamut: a negative bound, the nearest chroma across the axis.
  const int level = 50, row = 360;
  EXPECT_LT(table[level + CMM_GAMUT_LEVELS * row], 0);
  EXPECT_GT(table[level + CMM_GAMUT_LEVELS * row], -1e6);
  EXPECT_GT(table[level + CMM_GAMUT_LEVELS * 0], 0);
  const float L = float(gb->lightnessMin + (gb->lightnessMax - gb->lightnessMin) * 0.505);
  const auto out = eval(L, 128 - 30, 128);
  EXPECT_GT(out[4], 128 + 19);  // moved to the near side, a >= 20 there
  const auto back = forward(out.data());
  EXPECT_NEAR(back[0], L, 1.0);
  EXPECT_NEAR(back[1], out[4], 1.5);
  EXPECT_NEAR(back[2], out[5], 1.5);
}

TEST_F(GamutBoundary, TableClipFallsBackToLowerHues) {
  makeModel(linearModel, &kLinear, sizeof kLinear);
  build(2);
  auto* table = static_cast<float*>(gb->chroma.data);
  const int level = 40;
  const double L = gb->lightnessMin + (gb->lightnessMax - gb->lightnessMin) * 0.405;
  for (int r = 0; r < CMM_GAMUT_HUE_ROWS; ++r) table[level + CMM_GAMUT_LEVELS * r] = CMM_GAMUT_EMPTY;
  table[level + CMM_GAMUT_LEVELS * 100] = 5;  // hue 50 degrees
  // Hue 60 (row 120) is empty: row 100's bound applies, the direction stays the point's own.
  double p[3] = {L, 30 * std::cos(M_PI / 3), 30 * std::sin(M_PI / 3)};
  cmmGamutBoundaryClipToTable(gb, p);
  EXPECT_NEAR(std::hypot(p[1], p[2]), 5, 1e-9);
  EXPECT_NEAR(cmmGamutHue(p[1], p[2]), 60, 1e-9);
  // Hue 20 (row 40) searches down through 0 and round to row 100.
  double q[3] = {L, 30 * std::cos(M_PI / 9), 30 * std::sin(M_PI / 9)};
  cmmGamutBoundaryClipToTable(gb, q);
  EXPECT_NEAR(std::hypot(q[1], q[2]), 5, 1e-9);
  // A level with no bound at all ends the search after one turn and leaves the point.
  table[level + CMM_GAMUT_LEVELS * 100] = CMM_GAMUT_EMPTY;
  double r[3] = {L, 30, -4};
  cmmGamutBoundaryClipToTable(gb, r);
  EXPECT_EQ(r[1], 30);
  EXPECT_EQ(r[2], -4);
  const auto out = eval(float(L), 158, 124);
  EXPECT_GE(out[0], 0);
  EXPECT_LE(out[0], 255);
}

TEST_F(GamutBoundary, RefusedShapesAndModels) {
  makeModel(linearModel, &kLinear, sizeof kLinear);
  cmmGamutBoundaryBuild(&ctx, &gamut, &model, 256);  // low byte 0
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  EXPECT_EQ(gamut.alloc, nullptr);
  clear();
  cmmHandle wide{};
  cmmFunctionElementCreate(&ctx, &wide, linearModel, 3, 4, sizeof kLinear, &kLinear);
  cmmGamutBoundaryBuild(&ctx, &gamut, &wide, 4);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  cmmHandleRelease(&ctx, &wide);
  clear();
  EXPECT_EQ(cmmGamutBoundaryCreate(&ctx, &gamut, 5, 4, 3, 8, 12), nullptr);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
  // One lightness everywhere: no levels for the table.
  cmmHandle flat{};
  cmmFunctionElementCreate(&ctx, &flat, flatModel, 3, 3, 0, nullptr);
  cmmGamutBoundaryBuild(&ctx, &gamut, &flat, 3);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  cmmHandleRelease(&ctx, &flat);
  cmmHandleRelease(&ctx, &gamut);
  clear();
  // A failed allocation is reported and leaks nothing.
  heap.failNext(1);
  cmmGamutBoundaryBuild(&ctx, &gamut, &model, 3);
  EXPECT_EQ(error(), CMM_ERR_NOMEM);
}

TEST_F(GamutBoundary, CloneEvaluatesAlike) {
  makeModel(srgbModel);
  build(6);
  cmmHandle copy{};
  cmmHandleClone(&ctx, &gamut, &copy);
  ASSERT_FALSE(pending());
  ASSERT_NE(copy.payload, gamut.payload);
  const float probes[][3] = {{120, 200, 60}, {50, 128, 128}, {230, 100, 180}, {10, 140, 90}};
  for (const auto& p : probes) EXPECT_EQ(eval(p[0], p[1], p[2]), eval(p[0], p[1], p[2], &copy));
  cmmHandleRelease(&ctx, &gamut);  // the copy owns its own data
  for (const auto& p : probes) EXPECT_GE(eval(p[0], p[1], p[2], &copy)[0], 0);
  cmmHandleRelease(&ctx, &copy);
}

}  // namespace
