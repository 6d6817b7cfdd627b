// Curve sets: one curve per channel, all in one float table, evaluated by one of ten kinds.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "color/cmm_elements.h"

namespace {

// Halvings of a Bezier piece: enough for any finite piece on the 0..255 scale, and a bound when the
// control points are not finite.
constexpr int kMaxHalvings = 64;
constexpr double kBezierClose = 0.008;

cmmCurves* curvesOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_CURVES || !h->payload) return nullptr;
  return static_cast<cmmCurves*>(h->payload);
}

struct Column {
  const float* t;
  int32_t w;   // row width
  int32_t ch;  // channels (block width)
  int32_t i;   // channel
  float at(int32_t row, int32_t block) const { return t[row * w + block * ch + i]; }
};

// A value that is not a number evaluates as 0.
float sane(float v) { return std::isnan(v) ? 0.0f : v; }

float evalLinear(const Column& c, int32_t n, float v) {
  if (n < 1) return v;
  const float t = v * float(n - 1) / 255.0f;
  if (t >= float(n - 1)) return c.at(n - 1, 0);
  if (t <= -1.0f) return c.at(0, 0);
  const int32_t k = int32_t(t);  // toward zero: slightly negative inputs extrapolate from rows 0 and 1
  if (k >= n - 1) return c.at(n - 1, 0);
  const float f = t - float(k);
  const float first = (1.0f - f) * c.at(k, 0);
  return first + f * c.at(k + 1, 0);
}

float evalInverseLinear(const Column& c, int32_t n, float y) {
  if (n < 2) return y;
  const float step = 255.0f / float(n - 1);
  const float t0 = c.at(0, 0), tn = c.at(n - 1, 0);
  const bool rising = tn > t0;
  int32_t lo = 0, hi = n - 1;
  if (rising) {
    while (lo + 1 < n && c.at(lo + 1, 0) <= t0) ++lo;
    while (hi - 1 >= 0 && c.at(hi - 1, 0) >= tn) --hi;
  } else {
    while (lo + 1 < n && c.at(lo + 1, 0) >= t0) ++lo;
    while (hi - 1 >= 0 && c.at(hi - 1, 0) <= tn) --hi;
  }
  while (hi - lo > 1) {
    const int32_t mid = (lo + hi) / 2;
    if (rising ? y < c.at(mid, 0) : y > c.at(mid, 0))
      hi = mid;
    else
      lo = mid;
  }
  if (lo < 0) lo = 0;
  if (hi < 0) hi = 0;
  const float a = c.at(lo, 0), b = c.at(hi, 0);
  if (b == a) return float(lo) * step;
  const float s = b > a ? 1.0f : -1.0f;
  if (s * y <= s * a) return float(lo) * step;
  if (s * y >= s * b) return float(hi) * step;
  return ((y - a) * float(hi) + (b - y) * float(lo)) * (step / (b - a));
}

struct Gamma {
  double g = 1, a = 1, b = 0, c = 1, d = 0, e = 0, f = 0;
};

Gamma gammaOf(const Column& col, int32_t n) {
  Gamma p;
  const int32_t rows = n < 7 ? n : 7;
  auto row = [&](int32_t r) { return double(col.at(r, 0)) / 255.0; };
  if (rows > 0) p.g = row(0);
  if (rows > 1) p.a = row(1);
  if (rows > 2) {
    p.b = row(2);
    p.d = -p.b / p.a;
  }
  if (rows > 3) p.c = row(3);
  if (rows > 4) p.d = row(4);
  if (rows > 5) p.e = row(5);
  if (rows > 6) p.f = row(6);
  return p;
}

float applyGamma(const Gamma& p, float v) {
  const double x = double(v) / 255.0;
  const double y = x < p.d ? p.c * x + p.f : std::pow(p.a * x + p.b, p.g) + p.e;
  return float(255.0 * y);
}
float evalGamma(const Column& col, int32_t n, float v) { return applyGamma(gammaOf(col, n), v); }

float applyInverseGamma(const Gamma& p, float v) {
  const double y = double(v) / 255.0;
  const double brk = p.c * p.d + p.f;
  // A flat piece (no slope, or a degenerate power) has no inverse but its break.
  if (y < brk) return p.c != 0 ? float((y - p.f) * 255.0 / p.c) : float(p.d * 255.0);
  if (p.g == 0 || p.a == 0) return float(p.d * 255.0);
  return float(255.0 * ((std::pow(y - p.e, 1.0 / p.g) - p.b) / p.a));
}
float evalInverseGamma(const Column& col, int32_t n, float v) { return applyInverseGamma(gammaOf(col, n), v); }

// Rows lo and lo + 1 bracket the key on `block` (scaled by s), lo never past samples - 2.
int32_t search(const Column& c, int32_t n, int32_t block, double s, double v) {
  int32_t lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    const int32_t mid = (lo + hi) / 2;
    if (v < s * c.at(mid, block))
      hi = mid;
    else
      lo = mid;
  }
  return lo;
}

struct Point {
  double x, y;
};

// Halves the piece P0..P3 toward the value; `onX` keys on x (result y) or on s * y (result x).
double halve(Point p0, Point p1, Point p2, Point p3, double v, bool onX, double s) {
  Point m{0, 0};
  for (int i = 0; i < kMaxHalvings; ++i) {
    m = {(p0.x + 3 * p1.x + 3 * p2.x + p3.x) / 8, (p0.y + 3 * p1.y + 3 * p2.y + p3.y) / 8};
    const bool right = onX ? m.x <= v : s * m.y <= s * v;
    if (right) {
      const Point q1{(p1.x + 2 * p2.x + p3.x) / 4, (p1.y + 2 * p2.y + p3.y) / 4};
      const Point q2{(p2.x + p3.x) / 2, (p2.y + p3.y) / 2};
      p0 = m;
      p1 = q1;
      p2 = q2;
    } else {
      const Point q1{(p0.x + p1.x) / 2, (p0.y + p1.y) / 2};
      const Point q2{(p0.x + 2 * p1.x + p2.x) / 4, (p0.y + 2 * p1.y + p2.y) / 4};
      p1 = q1;
      p2 = q2;
      p3 = m;
    }
    const double gap = onX ? std::fabs(p0.y - p3.y) : std::fabs(p0.x - p3.x);
    if (gap <= kBezierClose) break;
  }
  return onX ? m.y : m.x;
}

float evalBezier(const Column& c, int32_t n, float value) {
  if (n < 1) return value;
  if (n < 2) return c.at(0, 1);
  const double v = value;
  const int32_t lo = search(c, n, 0, 1.0, v), hi = lo + 1;
  const double xl = c.at(lo, 0), xh = c.at(hi, 0);
  if (v <= xl || xh <= xl) return c.at(lo, 1);
  if (v >= xh) return c.at(hi, 1);
  return float(halve({xl, c.at(lo, 1)}, {c.at(lo, 4), c.at(lo, 5)}, {c.at(hi, 2), c.at(hi, 3)}, {xh, c.at(hi, 1)}, v,
                     true, 1.0));
}

float evalInverseBezier(const Column& c, int32_t n, float value) {
  if (n < 1) return value;
  if (n < 2) return c.at(0, 0);
  const double s = c.at(0, 1) < c.at(n - 1, 1) ? 1.0 : -1.0;
  const double v = value;
  const int32_t lo = search(c, n, 1, s, s * v), hi = lo + 1;
  const double yl = s * c.at(lo, 1), yh = s * c.at(hi, 1);
  if (s * v <= yl || yh <= yl) return c.at(lo, 0);
  if (yh <= s * v) return c.at(hi, 0);
  return float(halve({c.at(lo, 0), c.at(lo, 1)}, {c.at(lo, 4), c.at(lo, 5)}, {c.at(hi, 2), c.at(hi, 3)},
                     {c.at(hi, 0), c.at(hi, 1)}, v, false, s));
}

float evalCubicSpline(const Column& c, int32_t n, float value) {
  if (n < 1) return value;
  if (n < 2) return c.at(0, 1);
  const double v = value;
  const int32_t lo = search(c, n, 0, 1.0, v), hi = lo + 1;
  const double xl = c.at(lo, 0), xh = c.at(hi, 0);
  if (v <= xl || xh <= xl) return c.at(lo, 1);
  if (v >= xh) return c.at(hi, 1);
  const double h = xh - xl, A = (xh - v) / h, B = (v - xl) / h;
  return float(A * c.at(lo, 1) + B * c.at(hi, 1) +
               ((A * A * A - A) * c.at(lo, 2) + (B * B * B - B) * c.at(hi, 2)) * h * h / 6.0);
}

float evalSpline(const Column& c, int32_t n, int32_t order, float value) {
  if (n < 1) return value;
  const double v = value;
  const int32_t lo = n < 2 ? 0 : search(c, n, 0, 1.0, v);
  const double t = v - c.at(lo, 0);
  double sum = 0;
  for (int32_t k = order; k >= 1; --k) sum = sum / k * t + c.at(lo, k);
  return float(sum);
}

// Channel i of a curve set on one value: what `evaluate` writes for that channel.
template <int Kind>
float evaluateOne(const cmmCurves* cs, int32_t i, float value) {
  const int32_t ch = int32_t(cs->head.element.inputs);
  const int32_t n = cs->samples;
  const Column col{static_cast<const float*>(cs->table.data), cs->table.channels, ch, i};
  const float v = sane(value);
  float r = v;
  if constexpr (Kind == 0) r = evalLinear(col, n, v);
  if constexpr (Kind == 1) r = evalInverseLinear(col, n, v);
  if constexpr (Kind == 2) r = evalGamma(col, n, v);
  if constexpr (Kind == 3) r = evalInverseGamma(col, n, v);
  if constexpr (Kind == 4) r = evalBezier(col, n, v);
  if constexpr (Kind == 5) r = evalInverseBezier(col, n, v);
  if constexpr (Kind == 6) r = evalCubicSpline(col, n, v);
  if constexpr (Kind == 8) r = evalSpline(col, n, ch ? cs->table.channels / ch - 1 : 0, v);
  return r;
}

template <int Kind>
constexpr int32_t kBlocks = (Kind == 4 || Kind == 5) ? 6 : Kind == 6 ? 3 : 1;

template <int Kind>
void evaluateKind(cmmHandle*, cmmHandle* element, void*, uint32_t inCount, const float* in, uint32_t, float* out) {
  auto* cs = static_cast<cmmCurves*>(element->payload);
  const int32_t ch = int32_t(cs->head.element.inputs);
  const int32_t count = int32_t(inCount) < ch ? int32_t(inCount) : ch;
  // A table narrower than its kind's rows (a kind swapped in by inversion) evaluates nothing.
  if (int64_t(cs->table.channels) < int64_t(kBlocks<Kind>) * ch) return;
  for (int32_t i = 0; i < count; ++i) out[i] = evaluateOne<Kind>(cs, i, in[i]);
}

// Many vectors in place, channel by channel. Sampled curves are cheap enough to evaluate every time;
// the others remember the results of the values they met (a grid has few distinct coordinates per
// axis), keyed by the value's bits, so every result is the one `evaluate` gives.
template <int Kind>
void evaluateManyKind(cmmCurves* cs, uint32_t inCount, float* data, size_t stride, size_t vectors) {
  const int32_t ch = int32_t(cs->head.element.inputs);
  const int32_t count = int32_t(inCount) < ch ? int32_t(inCount) : ch;
  if (int64_t(cs->table.channels) < int64_t(kBlocks<Kind>) * ch) return;
  constexpr bool remember = Kind != 0;
  constexpr uint32_t kSlots = 256;
  uint32_t keys[kSlots];
  float values[kSlots];
  uint8_t used[kSlots];
  for (int32_t i = 0; i < count; ++i) {
    if constexpr (remember) std::memset(used, 0, sizeof used);
    // The parametric kinds read their parameters once per channel here, not once per value.
    Gamma params;
    if constexpr (Kind == 2 || Kind == 3)
      params = gammaOf(Column{static_cast<const float*>(cs->table.data), cs->table.channels, ch, i}, cs->samples);
    auto one = [&](float v) {
      if constexpr (Kind == 2) return applyGamma(params, sane(v));
      else if constexpr (Kind == 3) return applyInverseGamma(params, sane(v));
      else return evaluateOne<Kind>(cs, i, v);
    };
    float* p = data + i;
    for (size_t j = 0; j < vectors; ++j, p += stride) {
      if constexpr (remember) {
        uint32_t bits;
        std::memcpy(&bits, p, 4);
        const uint32_t slot = (bits * 0x9E3779B1u) >> 24;
        if (used[slot] && keys[slot] == bits) {
          *p = values[slot];
          continue;
        }
        const float r = one(*p);
        used[slot] = 1, keys[slot] = bits, values[slot] = r;
        *p = r;
      } else {
        *p = one(*p);
      }
    }
  }
}

// Kinds 7 and 9 evaluate nothing: in a serial pipeline their values pass through.
void evaluateNothing(cmmHandle*, cmmHandle*, void*, uint32_t, const float*, uint32_t, float*) {}

constexpr cmmEvaluateFn kEvaluators[10] = {evaluateKind<0>, evaluateKind<1>, evaluateKind<2>, evaluateKind<3>,
                                           evaluateKind<4>, evaluateKind<5>, evaluateKind<6>, evaluateNothing,
                                           evaluateKind<8>, evaluateNothing};

void curvesReset(cmmHandle*, cmmHandle* h) {
  cmmCurves* cs = curvesOf(h);
  if (!cs) return;
  auto* t = static_cast<float*>(cs->table.data);
  const int32_t w = cs->table.channels, n = cs->samples;
  for (int32_t r = 0; r < n; ++r) {
    const float v = n > 1 ? float(r) * 255.0f / float(n - 1) : 0.0f;
    for (int32_t j = 0; j < w; ++j) t[r * w + j] = v;
  }
}

void curvesRebase(cmmHandle*, cmmHandle* h) {
  auto* cs = static_cast<cmmCurves*>(h->payload);
  cs->table.data = cs + 1;
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &cs->head.ops;
  slots[CMM_SLOT_ELEMENT] = &cs->head.element;
}

// Builds a curve set whose rows are `width` values wide.
void build(cmmHandle* ctx, cmmHandle* h, uint32_t channels, int32_t samples, uint32_t kind, int32_t width,
           const cmmBuffer* table) {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_CURVES);
  const int32_t bytes = cmmBufferSizeFor(ctx, width, samples, CMM_TYPE_FLOAT32, 0);
  if (bytes < 0 || uint64_t(bytes) + sizeof(cmmCurves) > UINT32_MAX) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* cs = static_cast<cmmCurves*>(cmmHandleAlloc(ctx, h, uint32_t(sizeof(cmmCurves) + size_t(bytes))));
  if (!cs) return;
  cs->kind = kind;
  cs->samples = samples;
  cs->table = {width, samples, CMM_TYPE_FLOAT32, 0, nullptr};
  cs->head.ops.reset = curvesReset;
  cs->head.ops.rebase = curvesRebase;
  cs->head.element.inputs = channels;
  cs->head.element.outputs = channels;
  cs->head.element.evaluate = kind < 10 ? kEvaluators[kind] : nullptr;
  curvesRebase(ctx, h);
  if (table)
    cmmBufferConvert(ctx, table, &cs->table);
  else
    curvesReset(ctx, h);
}

int32_t rowWidth(uint32_t channels, uint32_t kind, uint32_t order, int32_t* width) {
  uint64_t blocks = 1;
  if (kind == 4 || kind == 5)
    blocks = 6;
  else if (kind == 6 || kind == 7)
    blocks = 3;
  else if (kind == 8 || kind == 9)
    blocks = uint64_t(order) + 1;
  const uint64_t w = blocks * channels;
  if (w > uint64_t(INT32_MAX)) return 0;
  *width = int32_t(w);
  return 1;
}

void prepareBezier(cmmCurves* cs) {
  const int32_t ch = int32_t(cs->head.element.inputs), n = cs->samples, w = cs->table.channels;
  if (n < 2) return;
  auto* t = static_cast<float*>(cs->table.data);
  for (int32_t i = 0; i < ch; ++i) {
    auto at = [&](int32_t r, int32_t b) -> float& { return t[r * w + b * ch + i]; };
    auto point = [&](int32_t r) { return Point{at(r, 0), at(r, 1)}; };
    auto set = [&](int32_t r, Point cin, Point cout) {
      at(r, 2) = float(cin.x);
      at(r, 3) = float(cin.y);
      at(r, 4) = float(cout.x);
      at(r, 5) = float(cout.y);
    };
    set(0, point(0), point(0));
    for (int32_t r = 1; r < n - 1; ++r) {
      const Point p = point(r - 1), P = point(r), q = point(r + 1);
      const Point cin{P.x - (P.x - p.x) / 3, P.y - (P.y - p.y) / 3};
      const Point cout{P.x + (q.x - P.x) / 3, P.y + (q.y - P.y) / 3};
      const double A = (cin.x - P.x) * (cin.x - P.x) + (cin.y - P.y) * (cin.y - P.y);
      const double F = A + (cout.x - P.x) * (cout.x - P.x) + (cout.y - P.y) * (cout.y - P.y);
      Point D{0, 0};
      if (F != 0) D = {(cout.x - cin.x) * A / F, (cout.y - cin.y) * A / F};
      Point ci{P.x - D.x, P.y - D.y};
      Point co{cout.x + (P.x - D.x - cin.x), cout.y + (P.y - D.y - cin.y)};
      // Pull a control point along its line through P to a limit.
      auto pullX = [&](Point& c, double x) {
        const double k = (x - P.x) / (c.x - P.x);
        c = {x, P.y + (c.y - P.y) * k};
      };
      auto pullY = [&](Point& c, double y) {
        const double k = (y - P.y) / (c.y - P.y);
        c = {P.x + (c.x - P.x) * k, y};
      };
      if (ci.x < p.x && ci.x != P.x) pullX(ci, p.x);
      if (co.x > q.x && co.x != P.x) pullX(co, q.x);
      for (Point* c : {&ci, &co}) {
        if (c->y < 0 && c->y != P.y) pullY(*c, 0);
        if (c->y > 255 && c->y != P.y) pullY(*c, 255);
      }
      set(r, ci, co);
    }
    const Point last{255, at(n - 1, 1)};
    set(n - 1, last, last);
  }
}

void prepareSpline(cmmHandle* ctx, cmmCurves* cs, bool inverse) {
  const int32_t ch = int32_t(cs->head.element.inputs), n = cs->samples, w = cs->table.channels;
  // The second derivatives go into block 2, which a table of fewer blocks does not have.
  if (n < 1 || w < 3 * ch || ch == 0) return;
  auto* t = static_cast<float*>(cs->table.data);
  auto* u = static_cast<double*>(cmmMalloc(ctx, sizeof(double) * size_t(n)));
  if (!u) return;
  auto* y2 = static_cast<double*>(cmmMalloc(ctx, sizeof(double) * size_t(n)));
  if (!y2) {
    cmmFree(ctx, u);
    return;
  }
  const int32_t xb = inverse ? 1 : 0, yb = inverse ? 0 : 1;
  for (int32_t i = 0; i < ch; ++i) {
    auto X = [&](int32_t r) { return double(t[r * w + xb * ch + i]); };
    auto Y = [&](int32_t r) { return double(t[r * w + yb * ch + i]); };
    y2[0] = u[0] = 0;
    for (int32_t r = 1; r < n - 1; ++r) {
      const double sig = (X(r) - X(r - 1)) / (X(r + 1) - X(r - 1));
      const double p = sig * y2[r - 1] + 2;
      y2[r] = (sig - 1) / p;
      u[r] = (6 * ((Y(r + 1) - Y(r)) / (X(r + 1) - X(r)) - (Y(r) - Y(r - 1)) / (X(r) - X(r - 1))) /
                  (X(r + 1) - X(r - 1)) -
              sig * u[r - 1]) /
             p;
    }
    y2[n - 1] = 0;
    for (int32_t k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
    for (int32_t r = 0; r < n; ++r) t[r * w + 2 * ch + i] = float(y2[r]);
  }
  cmmFree(ctx, y2);
  cmmFree(ctx, u);
}

}  // namespace

void cmmCurveSetCreate(cmmHandle* ctx, cmmHandle* h, uint32_t channels, int32_t samples, uint32_t kind,
                       const cmmBuffer* table) noexcept {
  if (channels > uint32_t(INT32_MAX)) {
    cmmHandleInit(ctx, h, CMM_OBJ_CURVES);
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  build(ctx, h, channels, samples, kind <= 3 ? kind : 0, int32_t(channels), table);
  if (h->payload && kind > 3) {
    // Kinds past 3 belong to the parametric constructor: no evaluation here.
    auto* cs = static_cast<cmmCurves*>(h->payload);
    cs->kind = kind;
    cs->head.element.evaluate = nullptr;
  }
}

void cmmCurveSetCreateParametric(cmmHandle* ctx, cmmHandle* h, uint32_t channels, int32_t samples, uint32_t kind,
                                 uint32_t order, const cmmBuffer* table) noexcept {
  if (kind <= 3) {
    cmmCurveSetCreate(ctx, h, channels, samples, kind, table);
    return;
  }
  int32_t width;
  if (!rowWidth(channels, kind, order, &width)) {
    cmmHandleInit(ctx, h, CMM_OBJ_CURVES);
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  build(ctx, h, channels, samples, 0, width, table);
  if (cmmFailed(ctx) || !h->payload) return;
  auto* cs = static_cast<cmmCurves*>(h->payload);
  cs->kind = kind;
  cs->head.element.evaluate = kind < 10 ? kEvaluators[kind] : nullptr;
  cmmCurveSetPrepare(ctx, h);
  if (cmmFailed(ctx)) {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, h);
    cmmHandleInit(ctx, h, CMM_OBJ_CURVES);
    cmmRaise(ctx, code);
  }
}

bool cmmCurveSetEvaluateMany(cmmHandle* curves, uint32_t inCount, float* data, size_t stride, size_t count) noexcept {
  cmmCurves* cs = curvesOf(curves);
  if (!cs || cs->kind > 9 || cs->head.element.evaluate != kEvaluators[cs->kind]) return false;
  switch (cs->kind) {
    case 0: evaluateManyKind<0>(cs, inCount, data, stride, count); break;
    case 1: evaluateManyKind<1>(cs, inCount, data, stride, count); break;
    case 2: evaluateManyKind<2>(cs, inCount, data, stride, count); break;
    case 3: evaluateManyKind<3>(cs, inCount, data, stride, count); break;
    case 4: evaluateManyKind<4>(cs, inCount, data, stride, count); break;
    case 5: evaluateManyKind<5>(cs, inCount, data, stride, count); break;
    case 6: evaluateManyKind<6>(cs, inCount, data, stride, count); break;
    case 8: evaluateManyKind<8>(cs, inCount, data, stride, count); break;
    default: break;  // 7 and 9 evaluate nothing
  }
  return true;
}

cmmBuffer* cmmCurveSetTable(cmmHandle*, cmmHandle* curves) noexcept {
  cmmCurves* cs = curvesOf(curves);
  return cs ? &cs->table : nullptr;
}

void cmmCurveSetPrepare(cmmHandle* ctx, cmmHandle* curves) noexcept {
  cmmCurves* cs = curvesOf(curves);
  if (!cs) return;
  switch (cs->kind) {
    case 4:
    case 5:
      if (cs->table.channels >= 6 * int32_t(cs->head.element.inputs)) prepareBezier(cs);
      break;
    case 6:
    case 8:
      prepareSpline(ctx, cs, false);
      break;
    case 7:
    case 9:
      prepareSpline(ctx, cs, true);
      break;
    default:
      break;
  }
}

void cmmCurveSetInvert(cmmHandle*, cmmHandle* curves) noexcept {
  cmmCurves* cs = curvesOf(curves);
  if (!cs || cs->kind > 9) return;
  cs->kind ^= 1;
  cs->head.element.evaluate = kEvaluators[cs->kind];
}
