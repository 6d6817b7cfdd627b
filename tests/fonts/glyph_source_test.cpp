// Glyph sources and font rips: bitmap glyphs ORed into coverage where their origin puts them (clipped,
// twice is once), outline glyphs written as path arrays (one record per run of a segment kind, the unit
// exponent, a bad kind), the system text path's plumbing (device context settings, the transforms, the
// 1/1,000 scale, origin truncation, bit layout, OR) through a recording glyph rasterizer, and the rips'
// configuration and engine lifetime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "fonts/engine/engine.h"
#include "fonts/rip/font_rip.h"
#include "fonts/rip/glyph_source.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part_managed.h"
#include "foundation/stream/stream_mem.h"
#include "platform/pal_gdi_text.h"
#include "raster/memory/bitmap_storage.h"
#include "tests/support/test_config.h"

namespace {

// EngineLifetime reads this file and skips itself when it yields no bytes.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The log member is built before the constructor body runs and destroyed after the destructor
// body, so the active log is a live object for the whole scope. Leaving the scope sets the active
// log to null and does not restore an earlier one, so scopes must not be nested.
struct LogScope {
  LogScope() { cmnErrorLog::makeActive(&log); }
  ~LogScope() { cmnErrorLog::makeActive(nullptr); }
  cmnErrorLog log{nullptr, 64};
};

// One channel of one bit. Callers keep the result in a local declared ahead of the bitmaps,
// because qzrBitmapFeral is given its address.
qzrPixelFormat_t maskFormat() {
  qzrPixelFormat_t f;
  qzrPixelFormat_t::init(1, {1, 1}, f);
  return f;
}

// Takes coordinates in the bitmap's own space, not relative to its corner, and does no bounds
// check, so (x, y) must lie inside. The plane flags win over the data: a plane marked all clear or
// all set is answered without reading a byte. Otherwise the leftmost pixel is the high bit: with
// b.x 64, x 102 gives lx 38, which is byte 4 of the row, shifted right by 1.
bool pixel(const qzrBitmap& b, int32_t x, int32_t y) {
  const qzrBitmap::Plane_t& p = b.planes[0];
  if (p.flags & qzrBitmap::Plane_t::flAllClear) return false;
  if (p.flags & qzrBitmap::Plane_t::flAllSet) return true;
  const int32_t lx = x - b.x, ly = y - b.y;
  return (p.data[ly * p.stride + (lx >> 3)] >> (7 - (lx & 7))) & 1;
}

// The scan runs row by row, left to right. Vectors compare in order, so expected lists must be
// sorted by y first and then by x.
std::vector<std::pair<int, int>> inked(const qzrBitmap& b) {
  std::vector<std::pair<int, int>> v;
  for (int32_t y = b.y; y < b.y + b.height; ++y)
    for (int32_t x = b.x; x < b.x + b.width; ++x)
      if (pixel(b, x, y)) v.push_back({x, y});
  return v;
}

// A bitmap glyph of 5 x 3 pixels in 4-byte rows: an L (left column and bottom row).
struct BitmapGlyph {
  // Header and pixel rows share one zeroed block, 3 rows of 4 bytes after the header, so fields
  // the constructor leaves alone are 0. It must stay declared before g, whose initializer points
  // into it. A copy of this struct would keep pointing into the source's block.
  std::vector<uint8_t> storage = std::vector<uint8_t>(sizeof(pelmGlyph) + 12);
  pelmGlyph* g = reinterpret_cast<pelmGlyph*>(storage.data());
  BitmapGlyph(int32_t originX, int32_t originY) {
    g->bitmap.rowBytes = 4;
    g->bitmap.rows = 3;
    g->bitmap.width = 5;
    g->bitmap.height = 3;
    g->bitmap.originX = originX;
    g->bitmap.originY = originY;
    // The high bit is the left pixel: 0x80 inks column 0 alone and 0xF8 inks columns 0 to 4, which
    // are all 5 of the width.
    const uint8_t rows[12] = {0x80, 0, 0, 0, 0x80, 0, 0, 0, 0xF8, 0, 0, 0};
    std::memcpy(g->data(), rows, 12);
  }
};

TEST(GlyphSources, BitmapGlyphLandsByItsOriginClippedAndOred) {
  const qzrPixelFormat_t f = maskFormat();
  struct Case {
    const char* what;
    float origin[2];
    qzrRect_t clip;
    int draws;
    std::vector<std::pair<int, int>> ink;
  };
  // originX 2 pixels, originY 3 pixels (up): at origin (100.2, 30.7) the glyph's top-left is
  // (trunc(102.7), trunc(28.2)) = (102, 28).
  const std::vector<std::pair<int, int>> all = {{102, 28}, {102, 29}, {102, 30}, {103, 30},
                                                {104, 30}, {105, 30}, {106, 30}};
  // The glyph covers columns 102 to 106, so a clip starting at 105 leaves only the end of the
  // bottom row, and one ending at 90 leaves nothing.
  const Case cases[] = {
      {"whole", {100.2f, 30.7f}, {64, 10, 128, 50}, 1, all},
      {"twice is once", {100.2f, 30.7f}, {64, 10, 128, 50}, 2, all},
      {"clipped to the last two columns", {100.2f, 30.7f}, {105, 10, 128, 50}, 1, {{105, 30}, {106, 30}}},
      {"wholly outside the clip", {100.2f, 30.7f}, {64, 10, 90, 50}, 1, {}},
  };
  // Origins are in sixteenths of a pixel: 32 and 48 stand for 2 and 3 pixels.
  BitmapGlyph bg(2 * 16, 3 * 16);
  for (const Case& c : cases) {
    // A new coverage for each case, since drawing only adds ink and an earlier case would show up
    // in the next one's list.
    qzrBitmapFeral cov(&f, qzrRect_t{64, 10, 128, 50}, true);
    cov.erase(true);
    qzrFontGlyphPelmRst src(bg.g);
    // A bitmap glyph needs no draw state, hence the null. The result is true even for the case
    // where the clip removes every pixel.
    for (int i = 0; i < c.draws; ++i) EXPECT_TRUE(src.draw(cov, c.clip, nullptr, qzrFontMatrix_t{}, c.origin)) << c.what;
    EXPECT_EQ(inked(cov), c.ink) << c.what;
  }
  // Through the run's transform: a translation by (10, 5).
  qzrFontMatrix_t m;
  m.set(1, 0, 0, 1, 10, 5);
  qzrBitmapFeral cov(&f, qzrRect_t{64, 10, 128, 50}, true);
  cov.erase(true);
  // Moved by (10, 5) this becomes (100.2, 30.7), the origin of the table's first case, so the same
  // seven pixels are expected.
  const float o[2] = {90.2f, 25.7f};
  qzrFontGlyphPelmRst(bg.g).draw(cov, {64, 10, 128, 50}, nullptr, m, o);
  EXPECT_EQ(inked(cov), all);
}

// An outline glyph's data block: contours of {kind, points...}; points in outline units.
struct OutlineGlyph {
  std::vector<uint8_t> storage;
  pelmGlyph* g = nullptr;
  // Block layout: 8 bytes of header (total size at 0, contour count at 6), a 20-byte record per
  // contour, the points as pairs of int32, then one kind byte per segment. A record holds the
  // segment count, point count, 1, the offset of its kinds and the offset of its points, both
  // counted from the end of the header. Two contours with 4 points and 4 kinds put points at 40,
  // kinds at 72, and make 84 bytes.
  OutlineGlyph(const std::vector<std::vector<std::pair<uint8_t, std::vector<int32_t>>>>& contours, int16_t exponent) {
    std::vector<int32_t> pts;
    std::vector<uint8_t> kinds;
    std::vector<uint32_t> recs;
    for (const auto& c : contours) {
      const uint32_t firstKind = static_cast<uint32_t>(kinds.size()), firstPoint = static_cast<uint32_t>(pts.size() / 2);
      for (const auto& [kind, xy] : c) {
        kinds.push_back(kind);
        pts.insert(pts.end(), xy.begin(), xy.end());
      }
      // The last two values are still relative to their own arrays here, because where those
      // arrays start depends on the totals of all contours. A point takes 8 bytes, hence the
      // factor.
      recs.insert(recs.end(), {static_cast<uint32_t>(c.size()), static_cast<uint32_t>(pts.size() / 2) - firstPoint, 1,
                               firstKind, firstPoint * 8});
    }
    const uint32_t n = static_cast<uint32_t>(contours.size());
    const uint32_t pointsAt = 20 * n, kindsAt = pointsAt + static_cast<uint32_t>(pts.size()) * 4;
    // With the totals known, the offsets are rebased. In a two-contour block of 4 points, a second
    // contour starting at kind 2 and point 2 gets 2 + 72 = 74 and 16 + 40 = 56.
    for (uint32_t c = 0; c < n; ++c) {
      recs[5 * c + 3] += kindsAt;
      recs[5 * c + 4] += pointsAt;
    }
    const uint32_t size = 8 + kindsAt + static_cast<uint32_t>(kinds.size());
    storage.assign(sizeof(pelmGlyph) + size, 0);
    // Taken only after the block has its final size; resizing storage later would leave g
    // dangling.
    g = reinterpret_cast<pelmGlyph*>(storage.data());
    g->outline.dataSize = static_cast<int32_t>(size);
    g->outline.unitExponent = exponent;
    uint8_t* d = g->data();
    std::memcpy(d, &size, 4);
    const uint16_t count = static_cast<uint16_t>(n);
    std::memcpy(d + 6, &count, 2);
    std::memcpy(d + 8, recs.data(), recs.size() * 4);
    std::memcpy(d + 8 + pointsAt, pts.data(), pts.size() * 4);
    std::memcpy(d + 8 + kindsAt, kinds.data(), kinds.size());
  }
};

// Replaces rasterizing with a counter, so a test can read the path arrays themselves. Figures and
// segments are 12-byte records and points are two floats. A figure's first and count select
// segments; a segment's first and count select points.
struct RecordingState : qzrGlyphDrawState {
  cmnBuffer<unsigned char> f{0}, s{0}, p{0};
  int rasterized = 0;
  RecordingState() : qzrGlyphDrawState(f, s, p) {}
  void rasterizeNonZero(qzrBitmap&, const qzrRect_t&) override { ++rasterized; }
  struct Rec {
    uint8_t kind, flag;
    uint32_t first, count;
  };
  Rec figure(uint32_t i) const { return rec(f, i); }
  Rec segment(uint32_t i) const { return rec(s, i); }
  std::pair<float, float> point(uint32_t i) const {
    float xy[2];
    std::memcpy(xy, p.begin() + 8 * i, 8);
    return {xy[0], xy[1]};
  }
  // Kind is byte 0, flag byte 1, first is at 4 and count at 8. The values are copied out with
  // memcpy because the buffer is plain bytes.
  static Rec rec(const cmnBuffer<unsigned char>& b, uint32_t i) {
    Rec r;
    r.kind = b.begin()[12 * i];
    r.flag = b.begin()[12 * i + 1];
    std::memcpy(&r.first, b.begin() + 12 * i + 4, 4);
    std::memcpy(&r.count, b.begin() + 12 * i + 8, 4);
    return r;
  }
};

TEST(GlyphSources, OutlineGlyphWritesPathArrays) {
  // A start point and ten lines make 11 points; y alternates between 128 and 64 so that no two
  // neighbouring lines are collinear.
  std::vector<std::pair<uint8_t, std::vector<int32_t>>> ten = {{0, {64, 64}}};
  for (int i = 1; i <= 10; ++i) ten.push_back({1, {64 + 64 * i, 64 + (i % 2) * 64}});
  // The exponent -6 makes a unit 1/64 pixel. The second contour has 1 + 2 + 2 + 1 = 6 points and
  // the third 1 + 3 = 4. Glyph kinds 1, 2 and 3 (line, quadratic, cubic) come out as record kinds
  // 3, 4 and 2.
  const OutlineGlyph og({ten,
                         {{0, {0, 0}}, {2, {64, 128, 128, 0}}, {2, {192, 64, 256, 0}}, {1, {0, -64}}},
                         {{0, {0, 0}}, {3, {0, 64, 64, 64, 64, 0}}}},
                        -6);
  RecordingState st;
  qzrFontGlyphPelmOtl src(og.g);
  const float origin[2] = {10, 20};
  ASSERT_TRUE(src.writeGeom(origin, st));
  ASSERT_EQ(st.figureCount, 3u);
  EXPECT_EQ(st.segmentCount, 4u);
  EXPECT_EQ(st.pointCount, 11u + 6u + 4u);
  // Ten consecutive lines: one line record of 11 points; (64, 64) in 1/64 pixel lands at (ox + 1, oy - 1).
  EXPECT_EQ(st.figure(0).kind, 3);
  EXPECT_EQ(st.figure(0).first, 0u);
  EXPECT_EQ(st.figure(0).count, 1u);
  EXPECT_EQ(st.segment(0).kind, 3);
  EXPECT_EQ(st.segment(0).flag, 1);
  EXPECT_EQ(st.segment(0).first, 0u);
  EXPECT_EQ(st.segment(0).count, 11u);
  EXPECT_EQ(st.point(0), std::make_pair(11.0f, 19.0f));
  EXPECT_EQ(st.point(1), std::make_pair(12.0f, 18.0f));
  // Two quadratics share a record, the line after them gets its own.
  EXPECT_EQ(st.figure(1).first, 1u);
  EXPECT_EQ(st.figure(1).count, 2u);
  EXPECT_EQ(st.segment(1).kind, 4);
  EXPECT_EQ(st.segment(1).first, 11u);
  EXPECT_EQ(st.segment(1).count, 5u);
  EXPECT_EQ(st.segment(2).kind, 3);
  // Records overlap by one point: the quadratics hold points 11 to 15, and the line starts again
  // at 15, the end of the last curve.
  EXPECT_EQ(st.segment(2).first, 15u);
  EXPECT_EQ(st.segment(2).count, 2u);
  EXPECT_EQ(st.segment(3).kind, 2);
  EXPECT_EQ(st.segment(3).count, 4u);
  EXPECT_EQ(st.f.length(), 36u);
  EXPECT_EQ(st.p.length(), 8u * 21);

  // Drawing empties the arrays first, maps the origin, rasterizes and marks the coverage changed.
  const qzrPixelFormat_t f = maskFormat();
  qzrBitmapFeral cov(&f, qzrRect_t{0, 0, 32, 32}, true);
  cov.erase(true);
  const int32_t before = cov.planes[0].writeCount;
  qzrFontMatrix_t m;
  m.set(1, 0, 0, 1, 5, 5);
  EXPECT_TRUE(src.draw(cov, {0, 0, 32, 32}, &st, m, origin));
  EXPECT_EQ(st.rasterized, 1);
  // Still 3 and not 6, which shows that the figures of the earlier writeGeom call were dropped.
  EXPECT_EQ(st.figureCount, 3u);
  // The origin (10, 20) maps to (15, 25); one pixel right and one up from there is (16, 24).
  EXPECT_EQ(st.point(0), std::make_pair(16.0f, 24.0f));
  EXPECT_EQ(cov.planes[0].writeCount, before + 1);
  EXPECT_EQ(cov.planes[0].flags & 0xD, 0u);

  // A segment kind byte of 4 ends writeGeom with false; the figures before it stay.
  const OutlineGlyph bad({{{0, {0, 0}}, {1, {64, 0}}}, {{0, {0, 0}}, {4, {64, 64}}}}, -6);
  RecordingState st2;
  EXPECT_FALSE(qzrFontGlyphPelmOtl(bad.g).writeGeom(origin, st2));
  // At least one, because whether the broken second figure is counted is left open.
  ASSERT_GE(st2.figureCount, 1u);
  EXPECT_EQ(st2.figure(0).count, 1u);
  EXPECT_EQ(st2.segment(0).count, 2u);
}

// ---- System text path ----

struct Recorder : palGdiGlyphRasterizer {
  struct Call {
    uint16_t glyph;
    XFORM world;
    double x, y;
    LONG emHeight, weight;
  };
  std::vector<Call> calls;
  bool drawGlyph(const palGdiFontInfo& font, uint16_t glyph, const XFORM& world, double x, double y, uint8_t* bits,
                 int32_t width, int32_t height, int32_t stride) noexcept override {
    // Keeps the arguments for the test, then inks a fixed block in place of a real glyph, so the
    // expected pixels do not depend on the font's shapes. Each pixel is checked against the
    // bitmap's size because the block may hang over an edge.
    calls.push_back({glyph, world, x, y, font.emHeight, font.weight});
    // A 3 x 2 block with its top-left at the origin.
    const int32_t px = static_cast<int32_t>(std::lround(x)), py = static_cast<int32_t>(std::lround(y));
    for (int32_t r = py; r < py + 2; ++r)
      for (int32_t c = px; c < px + 3; ++c)
        if (r >= 0 && r < height && c >= 0 && c < width) bits[r * stride + (c >> 3)] |= 0x80 >> (c & 7);
    return true;
  }
};

// The destructor unregisters the recorder before r is destroyed, also when a skip or a failed
// ASSERT leaves the test early.
struct RecorderScope {
  Recorder r;
  RecorderScope() { palGdiSetGlyphRasterizer(&r); }
  ~RecorderScope() { palGdiSetGlyphRasterizer(nullptr); }
};

TEST(SystemTextPath, DeviceContextPlumbing) {
  RecorderScope rec;
  LOGFONTW lf{};
  // A negative height asks for an em height rather than a cell height, so the rasterizer should be
  // told 12000.
  lf.lfHeight = -12000;
  lf.lfWeight = FW_BOLD;
  const char16_t name[] = u"DejaVu Sans";
  std::memcpy(lf.lfFaceName, name, sizeof name);
  HFONT font = CreateFontIndirectW(&lf);
  if (!font) GTEST_SKIP() << "DejaVu Sans not installed";
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = 40;
  // A negative height makes the rows top-down, so row 0 is first in memory.
  info.bmiHeader.biHeight = -10;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 1;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  SelectObject(dc, dib);
  const XFORM scale{2, 0, 0, 2, 0, 0}, move{1, 0, 0, 1, 3, 1};
  // World transforms need the advanced mode; left multiplication puts the new one first.
  EXPECT_FALSE(ModifyWorldTransform(dc, &scale, MWT_LEFTMULTIPLY));
  SetGraphicsMode(dc, GM_ADVANCED);
  EXPECT_TRUE(ModifyWorldTransform(dc, &move, MWT_LEFTMULTIPLY));
  EXPECT_TRUE(ModifyWorldTransform(dc, &scale, MWT_LEFTMULTIPLY));
  XFORM w;
  GetWorldTransform(dc, &w);
  EXPECT_FLOAT_EQ(w.eM11, 2);
  // The scale acts on a point before the move does, so the offset stays 3; in the other order it
  // would be 6.
  EXPECT_FLOAT_EQ(w.eDx, 3);
  const char16_t glyph = 36;
  SelectObject(dc, font);
  // An opaque background is not what this layer draws.
  EXPECT_FALSE(ExtTextOutW(dc, 5, 4, ETO_GLYPH_INDEX, nullptr, &glyph, 1, nullptr));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, 0xFFFFFF);
  EXPECT_FALSE(ExtTextOutW(dc, 5, 4, 0, nullptr, &glyph, 1, nullptr));  // characters, not glyph indexes
  EXPECT_TRUE(ExtTextOutW(dc, 5, 4, ETO_GLYPH_INDEX, nullptr, &glyph, 1, nullptr));
  // Drawn a second time at the same place: two calls are recorded, yet the bits must look as after
  // one.
  EXPECT_TRUE(ExtTextOutW(dc, 5, 4, ETO_GLYPH_INDEX, nullptr, &glyph, 1, nullptr));
  ASSERT_EQ(rec.r.calls.size(), 2u);
  const Recorder::Call& c = rec.r.calls[0];
  EXPECT_EQ(c.glyph, 36);
  EXPECT_EQ(c.emHeight, 12000);
  EXPECT_EQ(c.weight, 700);
  // (5, 4) scaled by 2, then moved by (3, 1).
  EXPECT_FLOAT_EQ(c.x, 13);
  EXPECT_FLOAT_EQ(c.y, 9);
  // Bit layout: top-down rows of (40 + 31) / 32 words; row 9 only (row 10 is outside), columns 13..15.
  const uint8_t* b = static_cast<const uint8_t*>(bits);
  for (int r = 0; r < 10; ++r)
    for (int x = 0; x < 40; ++x) EXPECT_EQ((b[r * 8 + (x >> 3)] >> (7 - (x & 7))) & 1, r == 9 && x >= 13 && x < 16);
  SelectObject(dc, nullptr);
  // The device context goes first, since GDI does not delete a bitmap that is still selected into
  // one.
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(dib));
  EXPECT_TRUE(DeleteObject(font));
}

// ---- Rips ----

TEST(FontRips, StyleSimulationFromTheConfiguration) {
  struct Case {
    float percent;
    bool outputBold;
    float outputPercent;
    float fraction;
  };
  // The percentage is clamped to 0 to 100 and divided by 100: 150 gives 1 and -5 gives 0. With
  // outputBold set, the options' percentage replaces the configured one, so 7 gives 0.07 although
  // the settings say 2.
  const Case cases[] = {{2.0f, false, 0, 0.02f}, {150, false, 0, 1.0f}, {-5, false, 0, 0.0f}, {2.0f, true, 7, 0.07f}};
  qzrMemMgr manager(1u << 20);
  for (const Case& c : cases) {
    cfgSettings s = cfgSettings::ownDefaults();
    s.boldSimulationEmPercent = c.percent;
    s.italicSimulationShearDegrees = 20;
    tsupport::TestConfig config(s);
    qzrFontRipOptions o;
    o.outputBold = c.outputBold;
    o.outputBoldPercent = c.outputPercent;
    qzrFontRipPelm pelm(&manager, config, o);
    EXPECT_FLOAT_EQ(pelm.emboldenFraction, c.fraction);
    // The offset is half the emboldening on each axis, with opposite signs: a fraction of 0.02
    // gives -0.01 and 0.01.
    EXPECT_FLOAT_EQ(pelm.boldOffsetX, -0.5f * c.fraction);
    EXPECT_FLOAT_EQ(pelm.boldOffsetY, 0.5f * c.fraction);
    // The shear is the negated tangent of the configured angle: tan 20° is 0.36397.
    EXPECT_NEAR(pelm.obliqueShear.m21, -0.36397f, 1e-5);
    EXPECT_EQ(pelm.obliqueShear.m11, 1);
    EXPECT_FALSE(pelm.entered());
    qzrFontRipGdi gdi(&manager, config, o);
    // Stays 0.02 in every case, so neither the configured percentage nor the bold option reaches
    // this rip.
    EXPECT_FLOAT_EQ(gdi.emboldenFraction, 0.02f);
    EXPECT_EQ(gdi.boldOffsetX, 0);
    EXPECT_EQ(gdi.defaultEmboldenFraction(), 0);
    EXPECT_FLOAT_EQ(pelm.defaultEmboldenFraction(), 0.04f);
    EXPECT_TRUE(pelm.takesFontsAsTheyAre());
    EXPECT_FALSE(gdi.takesFontsAsTheyAre());
  }
}

struct LocalCore : opcPartManagedCoreLocal {
  using opcPartManagedCoreLocal::opcPartManagedCoreLocal;
  bool storeName(opcPartManagedShell&, char16_t*, uint32_t, uint32_t) override { return false; }
};

struct MemPart {
  // The bytes are moved into the member before the stream is built, so the stream gets the
  // member's address and not the parameter's. data is declared before part, so the part is
  // destroyed while the bytes still exist.
  explicit MemPart(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
    auto* stream = new cmnStreamMem(data.data(), uint32_t(data.size()), cmnStream::accessRead, false);
    part = std::make_unique<opcPartManagedShell>(u"/Resources/font.ttf", 10, nullptr, new LocalCore(stream));
    stream->release();
  }
  std::vector<uint8_t> data;
  std::unique_ptr<opcPartManagedShell> part;
};

// A file that cannot be opened gives an empty vector, which the caller takes as not installed.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FontRips, EngineLifetime) {
  LogScope logs;
  const std::vector<uint8_t> bytes = readFile(kDejaVu);
  if (bytes.empty()) GTEST_SKIP() << kDejaVu << " not installed";
  qzrMemMgr manager(64u << 20);
  tsupport::TestConfig config;
  // The rip and the part are declared before the font that is given pointers to them, so the font
  // is destroyed first.
  qzrFontRipPelm rip(&manager, config);
  MemPart part(bytes);
  qzrFont font(&rip, part.part.get());
  qzrFontFace* face = font.refFace(0);
  ASSERT_NE(face, nullptr);
  // Outside the engine forgetting a face calls nothing.
  rip.forgetFace(*face);
  EXPECT_FALSE(rip.entered());
  qzrFontStrike* strike = qzrFontStrike::create(*face, rip, qzrFontMatrix_t{}, 12, 0, false, 0, false);
  ASSERT_NE(strike, nullptr);
  // A glyph the face lacks is null without entering the engine.
  EXPECT_EQ(rip.getGlyph(*strike, 60000), nullptr);
  EXPECT_FALSE(rip.entered());
  strike->activate();
  EXPECT_TRUE(rip.entered());
  // An unlock of the rip's block leaves the engine; the next glyph request enters it again.
  rip.unlockNotify(&font);
  EXPECT_FALSE(rip.entered());
  qzrFontGlyph* g = rip.getGlyph(*strike, 36);
  EXPECT_TRUE(rip.entered());
  if (g) rip.releaseGlyph(*strike, g);
  EXPECT_EQ(g, nullptr);
  // Once the engine is entered, forgetting a face must not leave it.
  rip.forgetFace(*face);
  EXPECT_TRUE(rip.entered());
  // The strike was created from the face, so it is deleted before the face's reference is given
  // back.
  qzrFontStrikeDelete(strike);
  font.unrefFace(face);
}

}  // namespace
