// The gamut boundary descriptor of a three-channel device: the device cube sampled on a grid, cut into
// tetrahedra, its outer faces as surface triangles, sorted into lightness slabs, and a table of the
// largest chroma per lightness level and half-degree hue. Evaluating maps a colour (L, a + 128, b + 128)
// to the device values of the surface point at its lightness and hue. A transform (CMM_OBJ_TRANSFORM).
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_runtime.h"

inline constexpr int32_t CMM_GAMUT_SLABS = 50, CMM_GAMUT_LEVELS = 101, CMM_GAMUT_HUE_ROWS = 720;
inline constexpr float CMM_GAMUT_EMPTY = -1e9f;

// One tetrahedron (26 doubles). Weights of P: w0 = A + g0.(P - V0), wk = gk.(P - V0); they sum to A, so
// the barycentric coordinates are w / A. A hue range with hue[0] > hue[1] wraps through 0 degrees.
struct cmmGamutCell {
  double A;
  double g0[3];
  double g[3][3];
  double centre[3];  // A x the centre of the circumscribed sphere
  double v0[3];
  double radius2;    // (A x its radius)^2
  double lightness[2];
  double chroma[2];
  double hue[2];
};
static_assert(sizeof(cmmGamutCell) == 26 * sizeof(double));

struct cmmGamutTriangle {
  int32_t v[3];
  int32_t cell;  // the tetrahedron whose face it is
};

struct cmmGamutSlab {
  int32_t cellFirst;
  int32_t cellCount;
  int32_t triangleFirst;
  int32_t triangleCount;
};

struct cmmGamutBoundary {
  cmmObjectOps ops;
  cmmElementIface element;
  cmmBuffer vertexColours;  // (L, a, b), a and b centred
  cmmBuffer vertexDevice;   // the device values sampled, 0..255
  cmmBuffer cells;          // four vertex indices each
  cmmBuffer cellRecords;    // cmmGamutCell each
  cmmBuffer triangles;      // cmmGamutTriangle each
  double volume;
  cmmBuffer slabs;          // cmmGamutSlab each
  cmmBuffer slabCells;
  cmmBuffer slabTriangles;
  cmmBuffer chroma;         // entry (level i, hue row r) at i + 101 r
  float lightnessMin;
  float lightnessMax;
  double* scratch1;  // inputs + 1 doubles
  double* scratch2;  // 4 doubles
};

// steps: only the low byte counts (n intervals per device channel). The model must map 3 device values
// to 3 colour values in the 0..255 encoding. A low byte of 0, a model of another shape or one whose
// samples all share one lightness raise CMM_ERR_ARGUMENT; the handle may then hold a partial object,
// which the caller releases.
void cmmGamutBoundaryBuild(cmmHandle* ctx, cmmHandle* h, cmmHandle* model, uint32_t steps) noexcept;
// Allocates the descriptor for those counts; only 3 inputs and 3 outputs are built (others raise
// CMM_ERR_ARGUMENT). Returns the payload, null on failure.
cmmGamutBoundary* cmmGamutBoundaryCreate(cmmHandle* ctx, cmmHandle* h, int32_t cellCount, int32_t inputs,
                                         int32_t outputs, int32_t vertexCount, int32_t triangleCount) noexcept;
void cmmGamutBoundaryRebase(cmmHandle* ctx, cmmHandle* h) noexcept;
// in: (L, a + 128, b + 128); out[0..2] device values; out[3..5], when outCount >= 6, the surface point.
void cmmGamutBoundaryEval(cmmHandle* ctx, cmmHandle* h, void* pass, uint32_t inCount, const float* in,
                          uint32_t outCount, float* out) noexcept;

// Bounds the chroma of (L, a, b), a and b centred, by the table at its lightness level and hue row; an
// empty row falls back to the next lower hue with a bound (the point keeps its direction), a level
// without any leaves the point as it is.
void cmmGamutBoundaryClipToTable(cmmGamutBoundary* gb, double* p) noexcept;

// Cell operations on points with centred a and b.
void cmmGamutCellSetup(const double* v0, const double* v1, const double* v2, const double* v3,
                       cmmGamutCell* cell) noexcept;
void cmmGamutCellWeights(const double* p, const cmmGamutCell* cell, double* w) noexcept;
bool cmmGamutCellContains(const double* p, const cmmGamutCell* cell) noexcept;
// Distance of p from the cell's lightness, chroma and hue box; projected gets the nearest point of it.
double cmmGamutCellDistance(const cmmGamutBoundary* gb, int32_t cell, const double* p, double* projected) noexcept;

// Hue of centred (a, b) in degrees, 0 <= hue < 360.
double cmmGamutHue(double a, double b) noexcept;
