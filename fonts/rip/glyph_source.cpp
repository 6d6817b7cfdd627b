/*
 * Draws one glyph into a coverage bitmap in one of three ways. Outline glyphs are translated into
 * figures, segments and points in the caller's draw state and filled there; engine bitmaps are
 * ORed in straight from the engine's memory; system-text glyphs are drawn by GDI into a temporary
 * 1-bit bitmap that is then ORed in. Each takes its origin in the run's space and applies the
 * run's transform itself.
 */
#include "fonts/rip/glyph_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fonts/engine/records.h"
#include "foundation/core/error_log.h"
#include "platform/pal_gdi_text.h"
#include "raster/memory/bitmap_storage.h"

namespace {

// The ternary raster operation for source OR destination, so overlapping glyphs add ink and never
// erase it.
constexpr uint32_t kRopOr = 0xEE;

// Rectangles that do not meet give an inverted result: columns 0 to 4 and 6 to 9 yield left 6,
// right 4. Callers test it with empty() before use.
qzrRect_t intersect(const qzrRect_t& a, const qzrRect_t& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
bool empty(const qzrRect_t& r) { return r.left >= r.right || r.top >= r.bottom; }

// trunc(v) saturated to the 32-bit range.
int32_t truncated(double v) {
  // Written as a negation so that NaN also ends here; casting NaN or an out-of-range double to an
  // integer is undefined.
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// Appends n bytes to a path array, growing it by exactly what is missing.
bool append(cmnBuffer<unsigned char>& b, const void* bytes, size_t n) {
  if (b.available() < n && !b.grow(n - b.available())) return false;
  std::memcpy(b.cursor(), bytes, n);
  b.setLength(b.length() + n);
  return true;
}

// One layout serves two arrays. In a figure, first and count select segment records; in a segment,
// they select points. Records are copied as raw bytes, so size and field order matter.
struct Record {
  uint8_t kind;
  uint8_t flag;
  uint8_t pad[2];
  uint32_t first;
  uint32_t count;
};
static_assert(sizeof(Record) == 12);

uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Reads a block with an 8-byte header (contour count at byte 6), then 20-byte contour records
// whose offsets count from byte 8. Returns false on malformed data or lack of memory, keeping what
// was already appended; draw ignores the result and fills that much.
bool qzrFontGlyphPelmOtl::writeGeom(const float origin[2], qzrGlyphDrawState& st) {
  const pelmGlyph* g = m_glyph;
  if (!g || g->outline.dataSize < 8) return true;
  const uint8_t* block = g->data();
  const uint32_t size = static_cast<uint32_t>(g->outline.dataSize);
  uint16_t contours;
  std::memcpy(&contours, block + 6, 2);
  // The size of one outline unit: an exponent of -4 gives 1/16, so a coordinate of 40 means 2.5.
  const double G = std::ldexp(1.0, g->outline.unitExponent);
  const uint8_t* records = block + 8;
  auto fail = [&](int code, const char* text) {
    cmnErrorLog::Add(10, code, 1, "qzrFontGlyphPelmOtl::writeGeom", "%s", text);
    return false;
  };
  for (uint32_t c = 0; c < contours; ++c) {
    if (8 + 20 * uint64_t{c + 1} > size) return false;
    const uint8_t* r = records + 20 * c;
    const uint32_t segs = rd32(r), pts = rd32(r + 4), kindAt = rd32(r + 12), pointAt = rd32(r + 16);
    // Kinds and points must lie inside the data block.
    const uint64_t base = 8;
    // Each kind takes one byte and each point eight. The 64-bit base keeps the sums from wrapping
    // around before they are compared.
    if (base + kindAt + segs > size || base + pointAt + 8 * uint64_t{pts} > size) return false;
    const uint8_t* kinds = records + kindAt;
    const uint8_t* points = records + pointAt;
    // Written with a count of 0 because the number of segments is not known yet; finish fills it
    // in. The segment total moves only in finish, so it still names this contour's first segment.
    const Record figure{3, 0, {0, 0}, st.segmentCount, 0};
    const size_t figureAt = st.figures.length();
    if (!append(st.figures, &figure, sizeof figure)) return fail(6, "Out of memory growing figure buffer");
    uint32_t added = 0, used = 0;
    uint8_t lastKind = 0;
    // A byte offset and not a pointer, so it stays right if growing the array moves its storage.
    size_t lastRecord = 0;
    auto point = [&](uint32_t i, bool relative) {
      int32_t xy[2];
      std::memcpy(xy, points + 8 * uint64_t{i}, 8);
      // Outline y runs up and page y runs down, hence the subtraction. With origin (100, 50) and
      // unit 1/16, the point (32, 48) lands at (102, 47).
      const float p[2] = {static_cast<float>((relative ? origin[0] : 0) + xy[0] * G),
                          static_cast<float>((relative ? origin[1] : 0) - xy[1] * G)};
      if (!append(st.points, p, sizeof p)) return false;
      ++st.pointCount;
      return true;
    };
    // Must run on every way out once the figure record is appended, so that the counts match the
    // records even for a contour cut short.
    auto finish = [&] {
      Record f;
      std::memcpy(&f, st.figures.begin() + figureAt, sizeof f);
      f.count = added;
      std::memcpy(st.figures.begin() + figureAt, &f, sizeof f);
      st.segmentCount += added;
      ++st.figureCount;
    };
    for (uint32_t k = 0; k < segs; ++k) {
      const uint8_t kind = kinds[k];
      // The number of new points a segment brings; its start is the end point of the one before.
      const uint32_t need = kind == 0 || kind == 1 ? 1 : kind == 2 ? 2 : kind == 3 ? 3 : 0;
      // Kinds are 0 (the contour's first, only), 1, 2 and 3.
      if (kind > 3 || (k == 0) != (kind == 0)) {
        finish();
        return false;
      }
      if (used + need > pts) {
        finish();
        return false;
      }
      if (kind == 0) {
        // The start point: the origin moved by the contour's move-to.
        if (!point(used, true)) {
          finish();
          return fail(5, "Out of memory growing point buffer");
        }
        used += 1;
        continue;
      }
      const uint8_t segKind = kind == 1 ? 3 : kind == 2 ? 4 : 2;
      const uint32_t before = st.pointCount;
      for (uint32_t n = 0; n < need; ++n)
        if (!point(used + n, true)) {
          finish();
          return fail(5, "Out of memory growing point buffer");
        }
      used += need;
      // Neighbouring segments of one kind share a record. A start point and three segments of kind
      // 1 give first 0 and a count growing from 2 to 3 to 4; a following kind 2 opens a record
      // with first 3 and count 3.
      if (added > 0 && lastKind == kind) {
        Record s;
        std::memcpy(&s, st.segments.begin() + lastRecord, sizeof s);
        s.count += need;
        std::memcpy(st.segments.begin() + lastRecord, &s, sizeof s);
        continue;
      }
      // The start point is shared with the previous segment, hence one back and one more. Kind 0
      // always comes first, so there is a point to go back to.
      const Record s{segKind, 1, {0, 0}, before - 1, need + 1};
      lastRecord = st.segments.length();
      if (!append(st.segments, &s, sizeof s)) {
        finish();
        return fail(5, "Out of memory growing segment buffer");
      }
      ++added;
      lastKind = kind;
    }
    finish();
  }
  return true;
}

bool qzrFontGlyphPelmOtl::draw(qzrBitmap& coverage, const qzrRect_t& clip, qzrGlyphDrawState* state,
                               const qzrFontMatrix_t& transform, const float origin[2]) {
  if (!state) return true;
  state->figures.clear();
  state->segments.clear();
  state->points.clear();
  state->figureCount = state->segmentCount = state->pointCount = 0;
  // Only the origin goes through the transform; writeGeom adds the outline's coordinates to it as
  // they are.
  float o[2] = {origin[0], origin[1]};
  qzrFontMatrixApply(transform, o[0], o[1]);
  (void)writeGeom(o, *state);
  state->rasterizeNonZero(coverage, clip);
  for (uint32_t i = 0; i < coverage.planeCount(); ++i) ++coverage.planes[i].writeCount;
  // The coverage may now hold mixed bits, so the marks for uniform content must not outlive the
  // drawing.
  if (coverage.format && coverage.format->id == 1)
    coverage.planes[0].flags &= ~(qzrBitmap::Plane_t::flUniform | qzrBitmap::Plane_t::flAllClear |
                                  qzrBitmap::Plane_t::flAllSet);
  return true;
}

// The bitmap's origin is in 1/16 pixel, with y up. An originX of 24 at ox 10.2 gives 1.5 + 10.2 +
// 0.5 = 12.2, so left is 12. Right and bottom saturate instead of overflowing.
qzrRect_t qzrFontGlyphPelmRst::pageRect(float ox, float oy) const noexcept {
  const pelmGlyphBitmap& b = m_glyph->bitmap;
  const int32_t left = truncated(b.originX / 16.0 + ox + 0.5);
  const int32_t top = truncated(oy - b.originY / 16.0 + 0.5);
  return {left, top, static_cast<int32_t>(std::min<int64_t>(int64_t{left} + b.width, INT32_MAX)),
          static_cast<int32_t>(std::min<int64_t>(int64_t{top} + b.height, INT32_MAX))};
}

bool qzrFontGlyphPelmRst::draw(qzrBitmap& coverage, const qzrRect_t& clip, qzrGlyphDrawState*,
                               const qzrFontMatrix_t& transform, const float origin[2]) {
  const pelmGlyphBitmap& b = m_glyph->bitmap;
  if (b.rowBytes == 0 || b.rows == 0) return true;
  float ox = origin[0], oy = origin[1];
  qzrFontMatrixApply(transform, ox, oy);
  const qzrRect_t page = pageRect(ox, oy);
  const qzrRect_t r = intersect(page, clip);
  if (empty(r)) return true;
  // The glyph's own rows, wrapped where they lie in the engine's cache.
  qzrBitmap::Plane_t plane{};
  plane.data = const_cast<uint8_t*>(m_glyph->data());
  plane.stride = b.rowBytes;
  // The plane spans whole rows, padding included. For a glyph 13 wide with 4-byte rows it is 32
  // wide, and the clipped rectangle r, built from the true width, keeps columns 13 to 31 out.
  plane.width = b.rowBytes * 8;
  plane.height = b.rows;
  plane.writeCount = 1;
  qzrBitmapStatic src(coverage.format, qzrRect_t{page.left, page.top, page.left + b.rowBytes * 8, page.top + b.rows},
                      &plane);
  coverage.rasterOp(src, r, r, kRopOr);
  return true;
}

bool qzrFontGlyphGdi::draw(qzrBitmap& coverage, const qzrRect_t& clip, qzrGlyphDrawState*,
                           const qzrFontMatrix_t& transform, const float origin[2]) {
  const int32_t w = coverage.width, h = coverage.height;
  if (w <= 0 || h <= 0) return true;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  // A negative height asks for a top-down bitmap, whose first row is the top one.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 1;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiColors[1] = {0xFF, 0xFF, 0xFF, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP dib = dc ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (!dc || !dib) {
    if (dc) DeleteDC(dc);
    return false;
  }
  HGDIOBJ oldBitmap = SelectObject(dc, dib);
  SetMapMode(dc, MM_ANISOTROPIC);
  // ModifyWorldTransform fails unless the device context is in advanced mode.
  SetGraphicsMode(dc, GM_ADVANCED);
  SetBkMode(dc, TRANSPARENT);
  SetBkColor(dc, 0);
  SetTextColor(dc, 0xFFFFFF);
  SetTextAlign(dc, TA_BASELINE);

  // W: the run's transform, then the bitmap's origin at (0, 0). Its translation keeps only whole pixels
  // (exact in single precision whatever the bitmap's place); the fraction moves the glyph origin instead,
  // so the glyph lands on the same pixels in every band.
  double origin0[2] = {origin[0], origin[1]};
  double tx = transform.identity ? 0.0 : transform.dx, ty = transform.identity ? 0.0 : transform.dy;
  const double ix = std::trunc(tx), iy = std::trunc(ty);
  const double lm11 = transform.identity ? 1.0 : transform.m11, lm12 = transform.identity ? 0.0 : transform.m12;
  const double lm21 = transform.identity ? 0.0 : transform.m21, lm22 = transform.identity ? 1.0 : transform.m22;
  const double ldet = lm11 * lm22 - lm12 * lm21;
  // 16777216 is 2 to the 24th, up to which a float holds every whole number. Beyond that, or with
  // a matrix that has no inverse, the translation stays unsplit.
  if (ldet != 0 && std::fabs(ix) < 16777216.0 && std::fabs(iy) < 16777216.0) {
    // A tx of 1234.75 splits into 1234 for the matrix and 0.75 for the glyph origin.
    const double fx = tx - ix, fy = ty - iy;
    // The fraction through the inverse of the linear part (row vectors).
    origin0[0] += (fx * lm22 - fy * lm21) / ldet;
    origin0[1] += (fy * lm11 - fx * lm12) / ldet;
    tx = ix;
    ty = iy;
  }
  qzrFontMatrix_t W;
  W.set(static_cast<float>(lm11), static_cast<float>(lm12), static_cast<float>(lm21), static_cast<float>(lm22),
        static_cast<float>(tx - coverage.x), static_cast<float>(ty - coverage.y));
  // S: the oblique shear for the italic styles, after the sideways turn; then 1/1,000 (the system
  // font's height is 1,000 em sizes).
  qzrFontMatrix_t S;
  const int32_t style = m_strike.style();
  if (style == 2 || style == 3) S = m_strike.rip().obliqueShear;
  if (m_strike.sideways()) {
    qzrFontMatrix_t turn;
    // A quarter turn: (1, 0) goes to (0, -1), which is up on the page.
    turn.set(0, -1, 1, 0, 0, 0);
    S.prepend(turn);
  }
  qzrFontMatrix_t scale;
  scale.set(0.001f, 0, 0, 0.001f, 0, 0);
  scale.prepend(S);
  S = scale;
  double o[2] = {origin0[0], origin0[1]};
  if (!S.identity) {
    const double det = double{S.m11} * S.m22 - double{S.m12} * S.m21;
    if (det != 0) {
      // The origin through the inverse of S: the world transform puts S back in front of it.
      const double x = o[0] - S.dx, y = o[1] - S.dy;
      o[0] = (x * S.m22 - y * S.m21) / det;
      o[1] = (y * S.m11 - x * S.m12) / det;
    }
  }
  W.prepend(S);
  const XFORM xf{W.m11, W.m12, W.m21, W.m22, W.dx, W.dy};
  ModifyWorldTransform(dc, &xf, MWT_LEFTMULTIPLY);

  HFONT font = m_strike.getGdiFont();
  HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
  const char16_t index = static_cast<char16_t>(m_glyph);
  // The coordinates are truncated, and 0.001f is slightly above 0.001: an origin of 5 comes out
  // near 4999.9998, and the small addition brings it back to 5000.
  const BOOL ok = font ? ExtTextOutW(dc, truncated(o[0] + 0.0005), truncated(o[1] + 0.0005), ETO_GLYPH_INDEX,
                                     nullptr, &index, 1, nullptr)
                       : FALSE;
  // GDI may batch its calls, so the drawing must be flushed before the bits are read directly.
  GdiFlush();
  if (oldFont) SelectObject(dc, oldFont);

  // The drawn bits, ORed into the coverage over the clip.
  qzrBitmap::Plane_t plane{};
  plane.data = static_cast<uint8_t*>(bits);
  // DIB rows are padded to 4 bytes: a width of 33 rounds up to 64 bits, or 8 bytes.
  plane.stride = ((w + 31) & ~31) / 8;
  plane.width = w;
  plane.height = h;
  plane.writeCount = 1;
  {
    qzrBitmapStatic src(coverage.format, qzrRect_t{coverage.x, coverage.y, coverage.x + w, coverage.y + h}, &plane);
    const qzrRect_t r = intersect(clip, coverage.rect());
    if (!empty(r)) coverage.rasterOp(src, r, r, kRopOr);
  }
  // The bitmap has to be out of the device context before it can be deleted, and its bits go with
  // it, so this follows the raster operation.
  if (oldBitmap) SelectObject(dc, oldBitmap);
  DeleteObject(dib);
  DeleteDC(dc);
  return ok != FALSE;
}

void qzrFontGlyphDelete(qzrFontGlyph* glyph) noexcept { delete glyph; }
