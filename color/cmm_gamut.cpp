// The gamut boundary descriptor: building from a device model, the lightness slabs, the chroma table and
// the evaluation that maps a colour onto the gamut's surface.
#include "color/cmm_gamut.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

namespace {

constexpr double kDegrees = 180.0 / std::numbers::pi;

cmmGamutBoundary* boundaryOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_TRANSFORM || !h->payload || h->size < sizeof(cmmGamutBoundary)) return nullptr;
  auto* g = static_cast<cmmGamutBoundary*>(h->payload);
  return g->ops.rebase == cmmGamutBoundaryRebase ? g : nullptr;
}

// Doubles follow 32-bit data: every buffer starts on an 8-byte boundary.
uint64_t align8(uint64_t v) { return (v + 7) & ~uint64_t(7); }

constexpr cmmBuffer cmmGamutBoundary::* kBuffers[] = {
    &cmmGamutBoundary::vertexColours, &cmmGamutBoundary::vertexDevice, &cmmGamutBoundary::cells,
    &cmmGamutBoundary::cellRecords,   &cmmGamutBoundary::triangles,    &cmmGamutBoundary::slabs,
    &cmmGamutBoundary::slabCells,     &cmmGamutBoundary::slabTriangles, &cmmGamutBoundary::chroma,
};

uint64_t bufferBytes(const cmmBuffer& b) {
  return uint64_t(uint32_t(b.channels)) * uint64_t(uint32_t(b.count)) * cmmSampleBytes(b.encoding, b.bits);
}

double chromaOf(const double* p) { return std::sqrt(p[1] * p[1] + p[2] * p[2]); }

double det3(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

void cross(const double* x, const double* y, double* r) {
  r[0] = x[1] * y[2] - x[2] * y[1];
  r[1] = x[2] * y[0] - x[0] * y[2];
  r[2] = x[0] * y[1] - x[1] * y[0];
}

double dot(const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

// The corners of the cube whose highest corner is vertex 7, as corner numbers, per parity.
constexpr int kTetrahedra[2][5][4] = {
    {{1, 2, 4, 7}, {2, 4, 6, 7}, {1, 4, 5, 7}, {1, 2, 3, 7}, {0, 1, 2, 4}},   // even cubes
    {{0, 3, 5, 6}, {3, 5, 6, 7}, {0, 4, 5, 6}, {0, 2, 3, 6}, {0, 1, 3, 5}},   // odd cubes
};
// Per parity and face (i0 low, i1 low, i2 low, i0 high, i1 high, i2 high): two triangles of three
// corners and the owning tetrahedron counted back from the cube's last one.
constexpr int kFaces[2][6][2][4] = {
    {{{0, 1, 2, -1}, {1, 2, 3, -2}},
     {{0, 1, 4, -1}, {1, 4, 5, -3}},
     {{0, 2, 4, -1}, {2, 4, 6, -4}},
     {{4, 6, 7, -4}, {4, 5, 7, -3}},
     {{2, 3, 7, -2}, {2, 6, 7, -4}},
     {{1, 5, 7, -3}, {1, 3, 7, -2}}},
    {{{0, 1, 3, -1}, {0, 2, 3, -2}},
     {{0, 4, 5, -3}, {0, 1, 5, -1}},
     {{0, 2, 6, -2}, {0, 4, 6, -3}},
     {{5, 6, 7, -4}, {4, 5, 6, -3}},
     {{3, 6, 7, -4}, {2, 3, 6, -2}},
     {{3, 5, 7, -4}, {1, 3, 5, -1}}},
};

void vertexOf(const cmmGamutBoundary* gb, int32_t v, double* p) {
  const float* c = static_cast<const float*>(gb->vertexColours.data) + ptrdiff_t(v) * 3;
  p[0] = c[0];
  p[1] = c[1];
  p[2] = c[2];
}

void buildSlabs(cmmGamutBoundary* gb) {
  const auto* cells = static_cast<const cmmGamutCell*>(gb->cellRecords.data);
  const auto* tris = static_cast<const cmmGamutTriangle*>(gb->triangles.data);
  auto* slabs = static_cast<cmmGamutSlab*>(gb->slabs.data);
  auto* cellList = static_cast<int32_t*>(gb->slabCells.data);
  auto* triList = static_cast<int32_t*>(gb->slabTriangles.data);
  const int32_t nc = gb->cellRecords.count, nt = gb->triangles.count;
  double lo = 255, hi = 0;
  for (int32_t c = 0; c < nc; ++c) {
    lo = std::fmin(lo, cells[c].lightness[0]);
    hi = std::fmax(hi, cells[c].lightness[1]);
  }
  gb->lightnessMin = float(lo);
  gb->lightnessMax = float(hi);
  std::memset(slabs, 0, sizeof(cmmGamutSlab) * CMM_GAMUT_SLABS);
  int32_t start = int32_t(lo * CMM_GAMUT_SLABS / 255), end = int32_t(hi * CMM_GAMUT_SLABS / 255) + 1;
  if (start < 0) start = 0;
  if (end > CMM_GAMUT_SLABS) end = CMM_GAMUT_SLABS;
  int32_t cellAt = 0, triAt = 0;
  double f = lo;
  for (int32_t s = start; s < end; ++s) {
    const double g = s == end - 1 ? hi : (s + 1) * 255.0 / CMM_GAMUT_SLABS;
    cmmGamutSlab& slab = slabs[s];
    slab.cellFirst = cellAt;
    for (int32_t c = 0; c < nc; ++c)
      if (cells[c].lightness[0] < g && cells[c].lightness[1] >= f) cellList[cellAt++] = c;
    slab.cellCount = cellAt - slab.cellFirst;
    if (slab.cellCount > 0) {
      slab.triangleFirst = triAt;
      for (int32_t t = 0; t < nt; ++t) {
        double tl = 255, th = 0;
        for (int k = 0; k < 3; ++k) {
          const float L = static_cast<const float*>(gb->vertexColours.data)[ptrdiff_t(tris[t].v[k]) * 3];
          tl = std::fmin(tl, L);
          th = std::fmax(th, L);
        }
        if (tl < g && th >= f) triList[triAt++] = t;
      }
      slab.triangleCount = triAt - slab.triangleFirst;
    }
    f = g;
  }
}

float& tableEntry(cmmGamutBoundary* gb, int32_t level, int32_t row) {
  return static_cast<float*>(gb->chroma.data)[level + CMM_GAMUT_LEVELS * ptrdiff_t(row)];
}

// The point of edge (p, q) at lightness m; a level edge gives its middle.
void cutPoint(const double* p, const double* q, double m, double* r) {
  const double dl = q[0] - p[0];
  const double t = dl != 0 ? (m - p[0]) / dl : 0.5;
  r[0] = m;
  r[1] = p[1] + t * (q[1] - p[1]);
  r[2] = p[2] + t * (q[2] - p[2]);
}

// Visits the half-degree rows on the shorter arc between the hues of x and y; each takes the chroma
// where its ray from the neutral axis meets the segment x-y (the row's hue held inside the arc, so the
// rows at both ends are covered too).
void sweepSegment(cmmGamutBoundary* gb, int32_t level, const double* x, const double* y) {
  const double cx = chromaOf(x), cy = chromaOf(y);
  if (cx < 1e-9 && cy < 1e-9) return;
  double h1 = cmmGamutHue(x[1], x[2]), h2 = cmmGamutHue(y[1], y[2]);
  if (cx < 1e-9) h1 = h2;  // a point on the axis: the segment is radial
  if (cy < 1e-9) h2 = h1;
  double span = h2 - h1;
  if (span < 0) span += 360;
  double from = h1;
  if (span > 180) {  // the shorter arc runs from y to x
    from = h2;
    span = 360 - span;
  }
  const double dx = y[1] - x[1], dy = y[2] - x[2];
  const double numerator = x[1] * y[2] - x[2] * y[1];
  const int32_t first = int32_t(2 * from), last = int32_t(2 * (from + span));
  for (int32_t k = first; k <= last; ++k) {
    double hue = k / 2.0;
    if (hue < from) hue = from;
    if (hue > from + span) hue = from + span;
    const double ux = std::cos(hue / kDegrees), uy = std::sin(hue / kDegrees);
    const double denominator = ux * dy - uy * dx;
    double rho = std::fabs(denominator) > 1e-12 ? numerator / denominator : std::fmax(cx, cy);
    if (!(rho > 0)) rho = 0;
    if (rho > 1e6) rho = std::fmax(cx, cy);
    const int32_t r = k % CMM_GAMUT_HUE_ROWS, opposite = (r + CMM_GAMUT_HUE_ROWS / 2) % CMM_GAMUT_HUE_ROWS;
    float& e = tableEntry(gb, level, r);
    e = std::fmax(e, float(rho));
    float& o = tableEntry(gb, level, opposite);
    o = std::fmax(o, float(-rho));
  }
}

void fillTable(cmmGamutBoundary* gb) {
  float* table = static_cast<float*>(gb->chroma.data);
  for (int32_t i = 0; i < CMM_GAMUT_LEVELS * CMM_GAMUT_HUE_ROWS; ++i) table[i] = CMM_GAMUT_EMPTY;
  const double lmin = gb->lightnessMin, range = double(gb->lightnessMax) - lmin;
  const auto* tris = static_cast<const cmmGamutTriangle*>(gb->triangles.data);
  auto level = [&](int32_t i) { return lmin + range * i / 100.0; };
  for (int32_t t = 0; t < gb->triangles.count; ++t) {
    double v[3][3];
    for (int k = 0; k < 3; ++k) vertexOf(gb, tris[t].v[k], v[k]);
    const double lo = std::fmin(v[0][0], std::fmin(v[1][0], v[2][0]));
    const double hi = std::fmax(v[0][0], std::fmax(v[1][0], v[2][0]));
    int32_t i0 = int32_t(100 * (lo - lmin) / range), i1 = int32_t(100 * (hi - lmin) / range + 1 - 1e-9);
    if (i0 < 0) i0 = 0;
    if (i1 > CMM_GAMUT_LEVELS - 1) i1 = CMM_GAMUT_LEVELS - 1;
    for (int32_t i = i0; i <= i1; ++i) {
      // The triangle is cut at the band's middle lightness (the top level at Lmax itself) where its
      // edges cross it, so that neighbours share their cut points and every level's cross-section is
      // closed: cut points taken on edges that only touch the band leave gaps between neighbours,
      // and a hue row that falls into a gap would send its colours across the neutral axis.
      const double m = i == CMM_GAMUT_LEVELS - 1 ? lmin + range * (1 - 1e-6) : (level(i) + level(i + 1)) / 2;
      double c[2][3];
      int found = 0;
      for (int e = 0; e < 3 && found < 2; ++e) {
        const double* p = v[e == 2 ? 1 : 0];
        const double* q = v[e == 0 ? 1 : 2];
        if ((p[0] < m) != (q[0] < m)) cutPoint(p, q, m, c[found++]);
      }
      if (found < 2) continue;
      double* c1 = c[0];
      double* c2 = c[1];
      sweepSegment(gb, i, c1, c2);
    }
  }
}

}  // namespace

void cmmGamutBoundaryClipToTable(cmmGamutBoundary* gb, double* p) noexcept {
  const double lmin = gb->lightnessMin, range = double(gb->lightnessMax) - lmin;
  double li = 100 * (p[0] - lmin) / range;
  if (!(li > 0)) li = 0;
  if (li > 100) li = 100;
  const int32_t level = int32_t(li);
  const double h = cmmGamutHue(p[1], p[2]);
  int32_t row = int32_t(2 * h) % CMM_GAMUT_HUE_ROWS;
  // An empty row falls back to the nearest lower hue with a bound, at most once round.
  int32_t tries = 0;
  while (tableEntry(gb, level, row) < -1e6f) {
    if (++tries == CMM_GAMUT_HUE_ROWS) return;
    row = row == 0 ? CMM_GAMUT_HUE_ROWS - 1 : row - 1;
  }
  const double bound = tableEntry(gb, level, row), c = chromaOf(p);
  if (bound >= c) return;
  if (c >= 0.001) {
    p[1] *= bound / c;
    p[2] *= bound / c;
  } else {
    p[1] = bound * std::cos(h / kDegrees);
    p[2] = bound * std::sin(h / kDegrees);
  }
}

double cmmGamutHue(double a, double b) noexcept {
  double h = std::atan2(b, a) * kDegrees;
  if (b < 0) h += 360;
  if (h >= 360) h -= 360;
  if (!(h >= 0)) h = 0;
  return h;
}

void cmmGamutCellSetup(const double* v0, const double* v1, const double* v2, const double* v3,
                       cmmGamutCell* cell) noexcept {
  const double* v[4] = {v0, v1, v2, v3};
  double d[3][3];
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) d[k][j] = v[k + 1][j] - v0[j];
  // A (D^T)^-1 with A = -det D is minus the cofactor matrix of D: no division, so a flat cell gets
  // A = 0 and zero gradients rather than infinities.
  double cof[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[r][c] = d[r1][c1] * d[r2][c2] - d[r1][c2] * d[r2][c1];
    }
  cell->A = -det3(d);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) cell->g[k][j] = -cof[k][j];
  for (int j = 0; j < 3; ++j) cell->g0[j] = -(cell->g[0][j] + cell->g[1][j] + cell->g[2][j]);
  // Circumcentre: D x = b with b_k = |d_k|^2 / 2, x = adj(D) b / det D = -cof^T b / A.
  double b[3], ax[3];
  for (int k = 0; k < 3; ++k) b[k] = dot(d[k], d[k]) / 2;
  for (int j = 0; j < 3; ++j) ax[j] = -(cof[0][j] * b[0] + cof[1][j] * b[1] + cof[2][j] * b[2]);
  for (int j = 0; j < 3; ++j) {
    cell->centre[j] = cell->A * v0[j] + ax[j];
    cell->v0[j] = v0[j];
  }
  cell->radius2 = dot(ax, ax);
  const double c0 = chromaOf(v0), h0 = cmmGamutHue(v0[1], v0[2]);
  cell->lightness[0] = cell->lightness[1] = v0[0];
  cell->chroma[0] = cell->chroma[1] = c0;
  cell->hue[0] = cell->hue[1] = h0;
  for (int k = 3; k >= 1; --k) {
    const double c = chromaOf(v[k]), h = cmmGamutHue(v[k][1], v[k][2]);
    cell->lightness[0] = std::fmin(cell->lightness[0], v[k][0]);
    cell->lightness[1] = std::fmax(cell->lightness[1], v[k][0]);
    cell->chroma[0] = std::fmin(cell->chroma[0], c);
    cell->chroma[1] = std::fmax(cell->chroma[1], c);
    cell->hue[0] = std::fmin(cell->hue[0], h);
    cell->hue[1] = std::fmax(cell->hue[1], h);
  }
  if (cell->chroma[1] < 0.001) {
    cell->hue[0] = 0;
    cell->hue[1] = 360;
  } else if (cell->hue[1] - cell->hue[0] > 180) {
    // The short arc through 0 degrees: from the smallest hue of the upper half round to the largest of
    // the lower half. Swapping the two ends alone would leave out the vertices between them.
    double from = 360, to = 0;
    for (const double* p : v) {
      const double h = cmmGamutHue(p[1], p[2]);
      if (h >= 180)
        from = std::fmin(from, h);
      else
        to = std::fmax(to, h);
    }
    cell->hue[0] = from;
    cell->hue[1] = to;
  }
}

void cmmGamutCellWeights(const double* p, const cmmGamutCell* cell, double* w) noexcept {
  const double x[3] = {p[0] - cell->v0[0], p[1] - cell->v0[1], p[2] - cell->v0[2]};
  w[0] = cell->A + dot(cell->g0, x);
  for (int k = 0; k < 3; ++k) w[k + 1] = dot(cell->g[k], x);
}

bool cmmGamutCellContains(const double* p, const cmmGamutCell* cell) noexcept {
  // A flat cell has every weight 0 at every point: it contains nothing.
  if (cell->A == 0) return false;
  double w[4];
  cmmGamutCellWeights(p, cell, w);
  for (double x : w)
    if (x != 0 && (x > 0) != (cell->A > 0)) return false;
  return true;
}

double cmmGamutCellDistance(const cmmGamutBoundary* gb, int32_t index, const double* p, double* projected) noexcept {
  const cmmGamutCell& cell = static_cast<const cmmGamutCell*>(gb->cellRecords.data)[index];
  const double lmn = cell.lightness[0], lmx = cell.lightness[1], cmn = cell.chroma[0], cmx = cell.chroma[1];
  const double hmn = cell.hue[0], hmx = cell.hue[1];
  for (int j = 0; j < 3; ++j) projected[j] = p[j];
  double e = 0;
  if (p[0] > lmx) {
    e = 25 * (p[0] - lmx) * (p[0] - lmx);
    projected[0] = lmx;
  } else if (p[0] < lmn) {
    e = 25 * (p[0] - lmn) * (p[0] - lmn);
    projected[0] = lmn;
  }
  const double c = chromaOf(p);
  if (c <= 0.001) {
    e += cmn * cmn;
    double middle = (hmn + hmx) / 2;
    if (hmn > hmx) middle = std::fmod(middle + 180, 360.0);
    projected[1] = cmn * std::cos(middle / kDegrees);
    projected[2] = cmn * std::sin(middle / kDegrees);
    return std::sqrt(e);
  }
  if (c > cmx) {
    e += (c - cmx) * (c - cmx);
    projected[1] *= cmx / c;
    projected[2] *= cmx / c;
  } else if (c < cmn) {
    e += (c - cmn) * (c - cmn);
    projected[1] *= cmn / c;
    projected[2] *= cmn / c;
  }
  const double h = cmmGamutHue(p[1], p[2]);
  double u = 0;
  if (hmn <= hmx) {
    if (h > hmx)
      u = std::fmin(h - hmx, 360 - (h - hmn));
    else if (h < hmn)
      u = std::fmin(hmn - h, 360 - (hmx - h));
  } else if (h < hmn && h > hmx) {
    u = std::fmin(h - hmx, hmn - h);
  }
  if (u == 0) return std::sqrt(e);
  // The hue gap enters as the squared chord at the point's chroma.
  const double chord = 2 * c * std::sin(u / kDegrees / 2);
  return std::sqrt(e + chord * chord);
}

void cmmGamutBoundaryRebase(cmmHandle*, cmmHandle* h) noexcept {
  auto* gb = static_cast<cmmGamutBoundary*>(h->payload);
  auto* base = static_cast<uint8_t*>(h->payload);
  uint64_t at = align8(sizeof(cmmGamutBoundary));
  for (auto member : kBuffers) {
    cmmBuffer& b = gb->*member;
    b.data = base + at;
    at = align8(at + bufferBytes(b));
  }
  gb->scratch1 = reinterpret_cast<double*>(base + at);
  gb->scratch2 = gb->scratch1 + (gb->element.inputs + 1);
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &gb->ops;
  slots[CMM_SLOT_ELEMENT] = &gb->element;
}

cmmGamutBoundary* cmmGamutBoundaryCreate(cmmHandle* ctx, cmmHandle* h, int32_t cellCount, int32_t inputs,
                                         int32_t outputs, int32_t vertexCount, int32_t triangleCount) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
  // Nothing in the system builds the general shape; it is refused rather than half supported.
  if (inputs != 3 || outputs != 3 || cellCount < 1 || vertexCount < 4 || triangleCount < 0) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return nullptr;
  }
  cmmGamutBoundary shape{};
  shape.element = {uint32_t(inputs), uint32_t(outputs), nullptr, nullptr, nullptr};
  shape.vertexColours = {inputs, vertexCount, CMM_TYPE_FLOAT32, 0, nullptr};
  shape.vertexDevice = {outputs, vertexCount, CMM_TYPE_FLOAT32, 0, nullptr};
  shape.cells = {4, cellCount, CMM_TYPE_UINT32, 32, nullptr};
  shape.cellRecords = {26, cellCount, CMM_TYPE_FLOAT64, 0, nullptr};
  shape.triangles = {4, triangleCount, CMM_TYPE_UINT32, 32, nullptr};
  shape.slabs = {4, CMM_GAMUT_SLABS, CMM_TYPE_UINT32, 32, nullptr};
  // The lists may hold every cell and triangle in every slab.
  const uint64_t cellLists = uint64_t(cellCount) * CMM_GAMUT_SLABS, triLists = uint64_t(triangleCount) * CMM_GAMUT_SLABS;
  if (cellLists > uint64_t(INT32_MAX) || triLists > uint64_t(INT32_MAX)) {
    cmmRaise(ctx, CMM_ERR_NOMEM);
    return nullptr;
  }
  shape.slabCells = {1, int32_t(cellLists), CMM_TYPE_UINT32, 32, nullptr};
  shape.slabTriangles = {1, int32_t(triLists), CMM_TYPE_UINT32, 32, nullptr};
  shape.chroma = {CMM_GAMUT_LEVELS, CMM_GAMUT_HUE_ROWS, CMM_TYPE_FLOAT32, 0, nullptr};
  uint64_t size = align8(sizeof(cmmGamutBoundary));
  for (auto member : kBuffers) size = align8(size + bufferBytes(shape.*member));
  size += 8 * (uint64_t(inputs) + 1 + 4);
  if (size > uint64_t(INT32_MAX)) {
    cmmRaise(ctx, CMM_ERR_NOMEM);
    return nullptr;
  }
  auto* gb = static_cast<cmmGamutBoundary*>(cmmHandleAlloc(ctx, h, uint32_t(size)));
  if (!gb) return nullptr;
  *gb = shape;
  gb->ops.rebase = cmmGamutBoundaryRebase;
  gb->element.evaluate = cmmGamutBoundaryEval;
  cmmGamutBoundaryRebase(ctx, h);
  return gb;
}

void cmmGamutBoundaryBuild(cmmHandle* ctx, cmmHandle* h, cmmHandle* model, uint32_t steps) noexcept {
  cmmClearError(ctx);
  const int32_t n = int32_t(steps & 0xFF);
  cmmElementIface* e = cmmElementOf(model);
  if (n == 0 || !e || !e->evaluate || e->inputs != 3 || e->outputs != 3) {
    cmmHandleInit(ctx, h, CMM_OBJ_TRANSFORM);
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t side = n + 1, vertices = side * side * side;
  cmmGamutBoundary* gb = cmmGamutBoundaryCreate(ctx, h, 5 * n * n * n, 3, 3, vertices, 12 * n * n);
  if (!gb) return;
  auto* colours = static_cast<float*>(gb->vertexColours.data);
  auto* device = static_cast<float*>(gb->vertexDevice.data);
  const float step = 255.0f / float(n);
  void* const userArgument = reinterpret_cast<void*>(uintptr_t(1));
  for (int32_t i0 = 0, v = 0; i0 < side; ++i0)
    for (int32_t i1 = 0; i1 < side; ++i1)
      for (int32_t i2 = 0; i2 < side; ++i2, ++v) {
        float* d = device + ptrdiff_t(v) * 3;
        float* c = colours + ptrdiff_t(v) * 3;
        d[0] = step * float(i0);
        d[1] = step * float(i1);
        d[2] = step * float(i2);
        float in[3] = {d[0], d[1], d[2]}, out[3] = {0, 0, 0};
        cmmElementEvaluate(ctx, model, userArgument, 3, in, 3, out);
        if (cmmFailed(ctx)) return;
        for (int k = 0; k < 3; ++k) {
          // A model answer that is not a number would poison every cell that touches it.
          const float x = std::isfinite(out[k]) ? out[k] : 0.0f;
          c[k] = std::trunc(x / 0.1f + 0.5f) * 0.1f;
        }
      }
  int32_t corner[8];
  for (int c = 0; c < 8; ++c)
    corner[c] = -((c & 1) ? 0 : 1) - ((c & 2) ? 0 : side) - ((c & 4) ? 0 : side * side);
  auto* cellVertices = static_cast<int32_t*>(gb->cells.data);
  auto* records = static_cast<cmmGamutCell*>(gb->cellRecords.data);
  auto* tris = static_cast<cmmGamutTriangle*>(gb->triangles.data);
  int32_t cellAt = 0, triAt = 0;
  for (int32_t i0 = 0, v = 0; i0 < side; ++i0)
    for (int32_t i1 = 0; i1 < side; ++i1)
      for (int32_t i2 = 0; i2 < side; ++i2, ++v) {
        colours[ptrdiff_t(v) * 3 + 1] -= 128;
        colours[ptrdiff_t(v) * 3 + 2] -= 128;
        if (i0 < 1 || i1 < 1 || i2 < 1) continue;
        const int parity = (i0 + i1 + i2) % 2;
        for (const auto& t : kTetrahedra[parity]) {
          double p[4][3];
          for (int k = 0; k < 4; ++k) {
            cellVertices[ptrdiff_t(cellAt) * 4 + k] = v + corner[t[k]];
            vertexOf(gb, v + corner[t[k]], p[k]);
          }
          cmmGamutCellSetup(p[0], p[1], p[2], p[3], &records[cellAt]);
          ++cellAt;
        }
        const bool outside[6] = {i0 - 1 == 0, i1 - 1 == 0, i2 - 1 == 0, i0 == n, i1 == n, i2 == n};
        for (int f = 0; f < 6; ++f) {
          if (!outside[f]) continue;
          for (const auto& t : kFaces[parity][f]) {
            cmmGamutTriangle& tri = tris[triAt++];
            for (int k = 0; k < 3; ++k) tri.v[k] = v + corner[t[k]];
            tri.cell = cellAt + t[3];
          }
        }
      }
  double volume = 0;
  for (int32_t c = 0; c < cellAt; ++c) volume += std::fabs(records[c].A) / 6;
  gb->volume = volume;
  buildSlabs(gb);
  // Every sample at one lightness leaves no lightness levels to index the table by.
  if (!(gb->lightnessMax > gb->lightnessMin)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  fillTable(gb);
}

void cmmGamutBoundaryEval(cmmHandle*, cmmHandle* h, void*, uint32_t inCount, const float* in, uint32_t outCount,
                          float* out) noexcept {
  cmmGamutBoundary* gb = boundaryOf(h);
  if (!gb || !in || !out || inCount < 3 || outCount < 3) return;
  const double inputL = in[0];
  double p[3] = {in[0], in[1] - 128.0, in[2] - 128.0};
  for (double& x : p)
    if (!std::isfinite(x)) x = 0;
  cmmGamutBoundaryClipToTable(gb, p);
  const double c = chromaOf(p);
  const double lmin = gb->lightnessMin, lmax = gb->lightnessMax;
  if (p[0] < lmin) p[0] = lmin;
  if (p[0] > lmax) p[0] = lmax;
  int32_t s = int32_t(p[0] * CMM_GAMUT_SLABS / 255);
  if (s > CMM_GAMUT_SLABS - 1) s = CMM_GAMUT_SLABS - 1;
  if (s < 0) s = 0;
  const cmmGamutSlab& slab = static_cast<const cmmGamutSlab*>(gb->slabs.data)[s];
  const auto* cellList = static_cast<const int32_t*>(gb->slabCells.data) + slab.cellFirst;
  const auto* triList = static_cast<const int32_t*>(gb->slabTriangles.data) + slab.triangleFirst;
  const auto* tris = static_cast<const cmmGamutTriangle*>(gb->triangles.data);
  const auto* cells = static_cast<const cmmGamutCell*>(gb->cellRecords.data);
  int32_t cell = -1;
  bool surface = false;
  int32_t onSurface = -1;  // the cell of a hit at the point itself (t within 0.001 of 1)
  if (c > 0.001) {
    const double origin[3] = {p[0], 0, 0}, dir[3] = {0, p[1], p[2]};
    double tMin = 1e9, tMax = 0;
    int32_t cellMin = -1, cellMax = -1;
    bool hit = false;
    for (int32_t k = 0; k < slab.triangleCount; ++k) {
      const cmmGamutTriangle& t = tris[triList[k]];
      double v0[3], v1[3], v2[3], e1[3], e2[3], pv[3], T[3], q[3];
      vertexOf(gb, t.v[0], v0);
      vertexOf(gb, t.v[1], v1);
      vertexOf(gb, t.v[2], v2);
      for (int j = 0; j < 3; ++j) {
        e1[j] = v1[j] - v0[j];
        e2[j] = v2[j] - v0[j];
        T[j] = origin[j] - v0[j];
      }
      cross(dir, e2, pv);
      const double det = dot(e1, pv);
      if (std::fabs(det) <= 1e-6) continue;
      cross(T, e1, q);
      const double u = dot(T, pv), v = dot(dir, q), w = det - u - v;
      if (!((u >= 0 && v >= 0 && w >= 0) || (u <= 0 && v <= 0 && w <= 0))) continue;
      const double tt = dot(e2, q) / det;
      if (!hit || tt < tMin) {
        tMin = tt;
        cellMin = t.cell;
      }
      if (!hit || tt > tMax) {
        tMax = tt;
        cellMax = t.cell;
      }
      hit = true;
    }
    if (hit) {
      if (tMin > 1.001) {
        p[1] *= tMin;
        p[2] *= tMin;
        cell = cellMin;
        surface = true;
      } else if (tMax > 0 && tMax < 0.999) {
        p[1] *= tMax;
        p[2] *= tMax;
        cell = cellMax;
        surface = true;
      } else if (tMax < 0) {
        p[1] = p[2] = 0;
      } else if (tMax <= 1.001) {
        onSurface = cellMax;
      }
    }
  }
  if (!surface) {
    for (int32_t k = 0; k < slab.cellCount && cell < 0; ++k)
      if (cmmGamutCellContains(p, &cells[cellList[k]])) cell = cellList[k];
  }
  // A point on the surface but a hair outside it belongs to the cell of its hit: the nearest box of
  // the cell search below may be an inner cell, whose weights would then pull it off the surface.
  if (cell < 0) cell = onSurface;
  if (cell < 0) {
    // A slab without cells (a gap in the model's lightness) searches them all.
    const int32_t count = slab.cellCount > 0 ? slab.cellCount : gb->cellRecords.count;
    double best = 1e9, projection[3] = {p[0], p[1], p[2]}, candidate[3];
    for (int32_t k = 0; k < count; ++k) {
      const int32_t index = slab.cellCount > 0 ? cellList[k] : k;
      const double d = cmmGamutCellDistance(gb, index, p, candidate);
      if (d < best || cell < 0) {
        best = d;
        cell = index;
        std::memcpy(projection, candidate, sizeof projection);
      }
    }
    if (c > 4 && best > 50) std::memcpy(p, projection, sizeof projection);
  }
  double w[4];
  const cmmGamutCell& rec = cells[cell];
  cmmGamutCellWeights(p, &rec, w);
  double A = rec.A;
  if (A == 0) {  // a flat cell: its vertices' mean
    w[0] = w[1] = w[2] = w[3] = 1;
    A = 4;
  }
  const auto* vertices = static_cast<const int32_t*>(gb->cells.data) + ptrdiff_t(cell) * 4;
  const auto* device = static_cast<const float*>(gb->vertexDevice.data);
  float result[3];
  for (int k = 2; k >= 0; --k) {
    double sum = 0;
    for (int j = 0; j < 4; ++j) sum += double(device[ptrdiff_t(vertices[j]) * 3 + k]) * w[j];
    double value = sum / A;
    if (!(value > 0)) value = 0;
    if (value > 255) value = 255;
    result[k] = float(value);
  }
  if (c < 4 && (inputL >= lmax - 0.1 || inputL <= lmin + 0.1)) {
    if (result[0] < 3)
      result[0] = result[1] = result[2] = 0;
    else if (result[0] > 252)
      result[0] = result[1] = result[2] = 255;
  }
  out[0] = result[0];
  out[1] = result[1];
  out[2] = result[2];
  if (outCount >= 6) {
    out[3] = float(inputL);
    out[4] = float(p[1] + 128);
    out[5] = float(p[2] + 128);
  }
}
