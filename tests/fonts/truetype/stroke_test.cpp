// Stroke fonts: packed metrics and the 'nstk' list of generated stroke fonts (make_stroke_font.py)
// decode to what the generator encoded; centre lines and their widening as a table of cases; widened
// random centre lines contain every point within the half width and none beyond it plus a pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "fonts/engine/fixed.h"
#include "fonts/engine/pools.h"
#include "fonts/truetype/stroke_outline.h"
#include "tests/fonts/truetype/tt_harness.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using tttest::Engine;

struct Encoded {
  // The counts start at -1, so a font whose text file has no "bits" line can't be taken for one
  // with zero bits.
  std::vector<uint16_t> nstk;
  int locaBits = -1, componentBits = -1;
  // Pairs of advance and bearing. The position in the vector serves as the glyph index.
  std::vector<std::array<int, 2>> hmtx, vmtx;
};

// Runs the generator, which writes the font, then reads the values it encoded from the text file
// beside it (font name plus ".txt"). A failed run is reported with the script's output but does
// not stop here: the caller gets whatever could be parsed, which is why the test asserts on the
// number of hmtx entries first.
Encoded generate(const tsupport::TempDir& dir, const std::string& format) {
  int status = 0;
  const std::string font = dir.file("s" + format + ".ttf");
  const std::string log = tsupport::run("/usr/bin/python3 " + tttest::tool("make_stroke_font.py") + " " +
                                            tsupport::quote(font) + " " + format + " 2>&1",
                                        &status);
  EXPECT_EQ(status, 0) << log;
  Encoded e;
  std::ifstream in(font + ".txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string word;
    w >> word;
    int a = 0, b = 0, c = 0;
    if (word == "nstk") {
      while (w >> a) e.nstk.push_back(static_cast<uint16_t>(a));
    } else if (word == "bits") {
      w >> e.locaBits >> e.componentBits;
    } else {
      // The first number is read and dropped, so the lines have to come in glyph order for the
      // vector index to match. Any word other than the three tested lands in vmtx.
      w >> a >> b >> c;
      (word == "hmtx" ? e.hmtx : e.vmtx).push_back({b, c});
    }
  }
  return e;
}

class StrokeFont : public ::testing::TestWithParam<const char*> {};

TEST_P(StrokeFont, PackedMetricsAndTheNstkListDecodeToWhatWasEncoded) {
  tsupport::TempDir dir("tt_stroke_");
  const std::string format = GetParam();
  const Encoded want = generate(dir, format);
  ASSERT_EQ(want.hmtx.size(), 40u);
  Engine e;
  ASSERT_EQ(e.open(tttest::fileBytes(dir.file("s" + format + ".ttf")), 0xFF11, pelmModeVertical), 0);
  // Format 9654 is the plain case with glyph data kind 1. The other two are packed, and the bit
  // widths are compared for them alone.
  const bool packed = format != "9654";
  EXPECT_EQ(e.info()->glyphDataKind, packed ? 2 : 1);
  if (packed) {
    EXPECT_EQ(e.state()->locaBits, want.locaBits);
    EXPECT_EQ(e.state()->componentBits, want.componentBits);
  }
  for (uint16_t g = 0; g < want.hmtx.size(); ++g) {
    SCOPED_TRACE(g);
    // The glyph index is set straight in the font info, without going through code selection,
    // because the metrics calls below take the glyph from there.
    e.info()->glyphIndex = g;
    ASSERT_EQ(pelmTtHMetricsEntry(e.ctx.get(), e.font), 0);
    EXPECT_EQ(e.info()->advanceWidth, want.hmtx[g][0]);
    EXPECT_EQ(e.key()->leftSideBearing, want.hmtx[g][1]);
    ASSERT_EQ(pelmTtVMetricsEntry(e.ctx.get(), e.font), 0);
    EXPECT_EQ(e.info()->advanceHeight, want.vmtx[g][0]);
    EXPECT_EQ(e.info()->topSideBearing, want.vmtx[g][1]);
    const bool listed = std::find(want.nstk.begin(), want.nstk.end(), g) != want.nstk.end();
    // Starts at a value that is neither of the two expected answers, so a lookup that stores
    // nothing fails the comparison below.
    uint8_t got = 0xFF;
    // The guard's result carries the error code, so the lookup's own answer leaves the lambda
    // through got. Both are checked: no error, then 0x80 for a listed glyph or 0 for one that is
    // not.
    ASSERT_EQ(pelmGuarded([&]() -> uint16_t {
                got = pelmNstkContains(e.ctx.get(), e.key(), g);
                return 0;
              }),
              0);
    EXPECT_EQ(got, listed ? 0x80 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, StrokeFont, ::testing::Values("0202", "0602", "9654"));

TEST(StrokeNstk, EmptyListAndMissingTable) {
  tsupport::TempDir dir("tt_nstk_");
  generate(dir, "9654");
  std::vector<uint8_t> font = tttest::fileBytes(dir.file("s9654.ttf"));
  // The table count is the big-endian 16-bit value at offset 4 of the font header. The directory
  // follows at offset 12 with 16 bytes an entry: tag, checksum, offset, length. That is why entry
  // + 8 below is the table's offset in the file.
  const uint32_t n = pelmTtBe16(font.data() + 4);
  uint8_t* entry = nullptr;
  for (uint32_t i = 0; i < n; ++i)
    if (std::memcmp(font.data() + 12 + 16 * i, "nstk", 4) == 0) entry = font.data() + 12 + 16 * i;
  ASSERT_NE(entry, nullptr);
  std::vector<uint8_t> empty = font;
  // With the first two bytes of the table cleared the list reads as empty, while its directory
  // entry stays valid.
  empty[pelmTtBe32(entry + 8)] = empty[pelmTtBe32(entry + 8) + 1] = 0;
  Engine e;
  ASSERT_EQ(e.open(empty), 0);
  // Here the guard hands back either the lookup's answer or an error code, so a single 0 shows
  // both that nothing failed and that the glyph is not listed.
  for (uint16_t g = 0; g < 40; ++g)
    EXPECT_EQ(pelmGuarded([&]() -> uint16_t { return pelmNstkContains(e.ctx.get(), e.key(), g); }), 0);
  std::vector<uint8_t> none = font;
  // Renaming the tag hides the table without moving any data. The entry pointer belongs to the
  // first copy of the font, so its offset is carried over to this one. The font still opens; the
  // lookup is what reports 3013.
  std::memcpy(none.data() + (entry - font.data()), "nstX", 4);
  Engine f;
  ASSERT_EQ(f.open(none), 0);
  EXPECT_EQ(pelmGuarded([&]() -> uint16_t { return pelmNstkContains(f.ctx.get(), f.key(), 1); }), 3013);
}

// A scaler key over a stand-in font record, for the stroke code alone.
struct StrokeRig {
  std::unique_ptr<pelmContext> ctx = std::make_unique<pelmContext>();
  pelmFont font{};
  pelmTtFontInfo info{};
  pelmTtScaler key{};
  // Sets the few fields the stroke code needs. An advance of 500 in an em of 1000 units makes the
  // scaled advance half the ppem, so 20 ppem gives 10 pixels. Kind 1 leaves contours open unless a
  // test changes it.
  explicit StrokeRig(int ppem, int32_t weight = pelmDefaultStrokeWeight, int16_t kind = 1) {
    pelmInit(ctx.get());
    pelmOpen(ctx.get());
    ctx->fontContext.strokeWeight = weight;
    // The font's state keeps a pointer to the rig's own info member, so a rig has to stay where it
    // was built.
    pelmTtState(&font)->info = &info;
    info.glyphDataKind = kind;
    key.font = &font;
    // Both sizes are 16.16, so 20 ppem is stored as 20 << 16.
    key.ppem = key.pixelsPerEm = ppem << 16;
    key.unitsPerEm = 1000;
    key.advanceWidth = 500;
    key.transform[0] = 0x10000;
    key.transform[3] = 0;
  }
  // The stroke code leaves its two work buffers in info, and they come from this context's font
  // memory. They have to be given back before the context is closed.
  ~StrokeRig() {
    pelmFontMemFree(ctx.get(), info.strokeBuffer1);
    pelmFontMemFree(ctx.get(), info.strokeBuffer2);
    pelmClose(ctx.get());
  }
};

struct ZonePoints {
  std::vector<int32_t> x, y;
  std::vector<uint8_t> flags;
  // Index of the first and of the last point of a contour, both inclusive.
  std::vector<uint16_t> starts, ends;
  // Points in whole 26.6 units, 'o' on curve and 'f' off curve; contours separated by '|'.
  ZonePoints(std::initializer_list<std::tuple<int, int, char>> pts) {
    // i counts points and skips separators. Points A, '|', B, C give starts 0, 1 and ends 0, 2. A
    // separator has to follow a point: at the very beginning i - 1 would wrap to 65535.
    uint16_t i = 0, first = 0;
    for (auto [px, py, c] : pts) {
      if (c == '|') {
        starts.push_back(first);
        ends.push_back(static_cast<uint16_t>(i - 1));
        first = i;
        continue;
      }
      x.push_back(px);
      y.push_back(py);
      // Any letter other than 'o' gives flag 0, so the 'x' used in one case below begins as an
      // ordinary off-curve point.
      flags.push_back(c == 'o' ? 1 : 0);
      ++i;
    }
    // The last contour has no separator after it and is finished here.
    if (i > first) {
      starts.push_back(first);
      ends.push_back(static_cast<uint16_t>(i - 1));
    }
  }
  // The zone points into this object's vectors, so the object must outlive it and must not gain
  // points meanwhile.
  pelmStrokeZone zone() {
    return {x.data(), y.data(), flags.data(), starts.data(), ends.data(), static_cast<uint16_t>(starts.size())};
  }
};

// Spells the segments as letters, M for a start, L for a line and Q for a curve, with '*' before a
// segment that carries the closed bit. That bit is masked off before the kind indexes the string.
// A closed triangle reads "*MLLL".
std::string kinds(const pelmStrokeOutline* r) {
  std::string s;
  for (uint32_t i = 0; i < r->segmentCount; ++i) {
    if (r->kinds[i] & pelmStrokeClosed) s += '*';
    s += "MLQ"[r->kinds[i] & 0x7F];
  }
  return s;
}
std::string points(const pelmStrokeOutline* r, int shift) {
  std::string s;
  uint32_t n = 0;
  for (uint32_t i = 0; i < r->segmentCount; ++i) n += (r->kinds[i] & 0x7F) == pelmStrokeCurve ? 2 : 1;
  for (uint32_t i = 0; i < n; ++i)
    s += (i ? " " : "") + std::to_string(r->xs[i] >> shift) + "," + std::to_string(r->ys[i] >> shift);
  return s;
}

TEST(StrokeCentreLine, Cases) {
  struct Case {
    const char* label;
    int16_t kind;  // glyph data kind: 0 closes every contour
    ZonePoints pts;
    const char* kinds;
    const char* points;  // 26.6
  };
  // Two neighbouring off-curve points imply an on-curve point at their middle. With both ends off,
  // the points (0,0) off, (64,0) on, (0,64) off start at 64,0, curve round 0,64 to the implied
  // 0,32, then round 0,0 back to 64,0. The truncated midpoint of (0,0) and (3,1) is 1,0.
  Case cases[] = {
      {"two on-curve points", 1, {{0, 0, 'o'}, {640, 0, 'o'}}, "ML", "0,0 640,0"},
      {"one point is empty", 1, {{5, 5, 'o'}}, "", ""},
      {"off, on, off, off, on", 1, {{0, 0, 'f'}, {64, 0, 'o'}, {128, 64, 'f'}, {192, 64, 'f'}, {256, 0, 'o'}},
       "MQQ", "64,0 128,64 160,64 192,64 256,0"},
      {"two off points start at their truncated midpoint", 1, {{0, 0, 'f'}, {3, 1, 'f'}, {64, 64, 'o'}}, "MQ",
       "1,0 3,1 64,64"},
      {"single-point contours are skipped", 1, {{0, 0, 'o'}, {0, 0, '|'}, {64, 0, 'o'}, {128, 0, 'o'}}, "ML",
       "64,0 128,0"},
      {"closed triangle", 0, {{0, 0, 'o'}, {64, 0, 'o'}, {0, 64, 'o'}}, "*MLLL", "0,0 64,0 0,64 0,0"},
      {"closed, last off", 0, {{0, 0, 'o'}, {64, 0, 'o'}, {0, 64, 'f'}}, "*MLQ", "0,0 64,0 0,64 0,0"},
      {"closed, first off", 0, {{0, 0, 'f'}, {64, 0, 'o'}, {0, 64, 'o'}}, "*MLQ", "64,0 0,64 0,0 64,0"},
      {"closed, both ends off", 0, {{0, 0, 'f'}, {64, 0, 'o'}, {0, 64, 'f'}}, "*MQQ", "64,0 0,64 0,32 0,0 64,0"},
      {"closed needs three points", 0, {{0, 0, 'o'}, {64, 0, 'o'}}, "", ""},
      {"a first flag with bit 7 closes a stroke font's glyph", 1, {{0, 0, 'x'}, {64, 0, 'o'}, {0, 64, 'o'}}, "*MLQ",
       "64,0 0,64 0,0 64,0"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    StrokeRig rig(20);
    rig.info.glyphDataKind = c.kind;
    // The point letters can't express this flag, so the case is found by its label. 0x80 leaves
    // bit 0 clear, which keeps the first point off curve while it closes the contour.
    if (!c.pts.flags.empty() && std::string(c.label).find("bit 7") != std::string::npos) c.pts.flags[0] = 0x80;
    pelmStrokeOutline* r = pelmStrokeCentreLine(rig.ctx.get(), &rig.key, c.pts.zone(), false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kinds(r), c.kinds);
    EXPECT_EQ(points(r, 10), c.points);
    if (!*c.kinds) {
      // An outline without segments is still a record, not null, and takes no more than its fixed
      // part.
      EXPECT_EQ(r->byteSize, sizeof(pelmStrokeOutline));
    }
    // Advance: 500 units at 20 ppem, 16.16.
    EXPECT_EQ(r->advanceX, 10 << 16);
  }
}

TEST(StrokeWiden, Cases) {
  struct Case {
    const char* label;
    int ppem;
    int32_t weight;
    ZonePoints pts;
    const char* kinds;
    int32_t advanceX;  // 26.6 after widening (500 units: ppem/2 pixels, plus the allowance)
    const char* points;  // 26.6, empty: not compared
  };
  // In the first case W is 2 pixels, so the sides lie 64 units from the centre line. The outline
  // runs along the left side, rounds the far end with two curves, returns on the right and rounds
  // the start. A zero-length line has no sides left, so four curves make a circle. At 20 ppem,
  // weight 6554 exceeds 3277 by about one pixel of width, half of which goes to the advance.
  Case cases[] = {
      {"a line, W 2 px", 40, 3277, {{0, 0, 'o'}, {640, 0, 'o'}}, "MLQQLQQ", 20 * 64,
       "0,64 640,64 704,64 704,0 704,-64 640,-64 0,-64 -64,-64 -64,0 -64,64 0,64"},
      {"a line, W 1 px at 20 ppem", 20, 3277, {{0, 0, 'o'}, {0, 640, 'o'}}, "MLQQLQQ", 10 * 64,
       "-32,0 -32,640 -32,672 0,672 32,672 32,640 32,0 32,-32 0,-32 -32,-32 -32,0"},
      {"a zero-length line is a dot", 40, 3277, {{64, 64, 'o'}, {64, 64, 'o'}}, "MQQQQ", 20 * 64,
       "0,64 0,128 64,128 128,128 128,64 128,0 64,0 0,0 0,64"},
      {"a collinear curve is a band", 40, 3277, {{0, 0, 'o'}, {320, 0, 'f'}, {640, 0, 'o'}}, "MLQQLQQ", 20 * 64, ""},
      {"a curve", 40, 3277, {{0, 0, 'o'}, {640, 640, 'f'}, {1280, 0, 'o'}}, "MQQQQQQQQ", 20 * 64, ""},
      {"double default weight adds half a pixel", 20, 6554, {{0, 0, 'o'}, {640, 0, 'o'}}, "MLQQLQQ", 10 * 64 + 32, ""},
      {"fewer than two points", 40, 3277, {{0, 0, 'o'}}, "", 20 * 64, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    StrokeRig rig(c.ppem, c.weight);
    const pelmStrokeOutline* line = pelmStrokeCentreLine(rig.ctx.get(), &rig.key, c.pts.zone(), false);
    ASSERT_NE(line, nullptr);
    const pelmStrokeOutline* r = pelmStrokeWiden(rig.ctx.get(), &rig.key, line);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kinds(r), c.kinds);
    EXPECT_EQ(r->advanceX, c.advanceX);
    if (*c.points) {
      // Widening has already turned the points into 26.6, so nothing is shifted, unlike the centre
      // line cases.
      EXPECT_EQ(points(r, 0), c.points);
    }
  }
  // The stroke width: at least a pixel, else rounded to whole pixels.
  EXPECT_EQ(pelmStrokeWidth(20, 3277), 0x10000);
  // 40 * 3277 / 65536 is just over 2 pixels.
  EXPECT_EQ(pelmStrokeWidth(40, 3277), 0x20000);
  EXPECT_EQ(pelmStrokeWidth(10, 3277), 0x10000);
  // 20 * 8192 / 65536 is 2.5 pixels, and the half rounds up to 3.
  EXPECT_EQ(pelmStrokeWidth(20, 8192), 0x30000);
}

TEST(StrokePen, BoundsGrowByHalfTheWidthAndAPixel) {
  StrokeRig rig(40);
  ZonePoints pts{{0, 0, 'o'}, {640, 320, 'o'}};
  pelmStrokeOutline* r = pelmStrokeCentreLine(rig.ctx.get(), &rig.key, pts.zone(), true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r, rig.info.strokeBuffer2);  // pen mode uses the second buffer
  // Works on the record in place: it fills the box and turns the advance into 26.6.
  ASSERT_EQ(pelmStrokePenBounds(rig.ctx.get(), &rig.key, r), 0);
  // W = 2 px, r = 1 px: the box grows by 2 px to whole pixels.
  EXPECT_EQ(r->xMin, -128);
  // 64 units of half width plus 64 for the extra pixel.
  EXPECT_EQ(r->xMax, 640 + 128);
  EXPECT_EQ(r->yMin, -128);
  EXPECT_EQ(r->yMax, 320 + 128);
  EXPECT_EQ(r->advanceX, 20 * 64);
  EXPECT_EQ(r->xs[1], 640 << 10);  // points stay 16.16
}

TEST(StrokeBuffers, AreReusedWhileLargeEnough) {
  StrokeRig rig(40);
  ZonePoints big{{0, 0, 'o'}, {64, 0, 'o'}, {64, 64, 'o'}, {128, 64, 'o'}};
  ZonePoints small{{0, 0, 'o'}, {64, 0, 'o'}};
  pelmStrokeOutline* a = pelmStrokeCentreLine(rig.ctx.get(), &rig.key, big.zone(), false);
  // What remains in the pool after the first outline. The same figure after the second shows that
  // no new memory was taken, even if a new block happened to get the old address.
  const int32_t left = rig.ctx->pools.left[1];
  pelmStrokeOutline* b = pelmStrokeCentreLine(rig.ctx.get(), &rig.key, small.zone(), false);
  // Both names now mean one record, so the first outline's content is gone after the second call.
  EXPECT_EQ(a, b);
  EXPECT_EQ(rig.ctx->pools.left[1], left);
  EXPECT_EQ(kinds(b), "ML");
}

// Winding number of a point about the closed contours of a 26.6 record, curves flattened finely.
int winding(const pelmStrokeOutline* r, double px, double py) {
  int wind = 0;
  double cx = 0, cy = 0, sx = 0, sy = 0;
  uint32_t p = 0;
  auto edge = [&](double x0, double y0, double x1, double y1) {
    // Counting one end as inclusive makes a vertex exactly at the ray's height count once for the
    // two edges that meet there. It also drops horizontal edges, so the division below has no zero
    // divisor.
    if ((y0 <= py) != (y1 <= py)) {
      const double x = x0 + (py - y0) * (x1 - x0) / (y1 - y0);
      if (x > px) wind += y1 > y0 ? 1 : -1;
    }
  };
  // Goes one step past the last segment, where a made-up start closes the final contour back to
  // its first point.
  for (uint32_t i = 0; i <= r->segmentCount; ++i) {
    const uint8_t k = i < r->segmentCount ? r->kinds[i] & 0x7F : pelmStrokeStart;
    if (k == pelmStrokeStart) {
      if (i) edge(cx, cy, sx, sy);
      if (i == r->segmentCount) break;
      cx = sx = r->xs[p];
      cy = sy = r->ys[p];
      ++p;
    } else if (k == pelmStrokeLine) {
      edge(cx, cy, r->xs[p], r->ys[p]);
      cx = r->xs[p];
      cy = r->ys[p];
      ++p;
    } else {
      const double qx = r->xs[p], qy = r->ys[p], ex = r->xs[p + 1], ey = r->ys[p + 1];
      double lx = cx, ly = cy;
      // 64 chords stand for the curve.
      for (int s = 1; s <= 64; ++s) {
        const double t = s / 64.0, u = 1 - t;
        const double x = u * u * cx + 2 * u * t * qx + t * t * ex, y = u * u * cy + 2 * u * t * qy + t * t * ey;
        edge(lx, ly, x, y);
        lx = x, ly = y;
      }
      cx = ex, cy = ey;
      p += 2;
    }
  }
  return wind;
}

TEST(StrokeWiden, RandomCentreLinesCoverTheirHalfWidthAndNoMore) {
  // The fixed seed repeats the same shapes, so the round number in a failure is enough to find its
  // case.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> pos(-20, 20), unit(0, 1);
  int checkedIn = 0, checkedOut = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int ppem = 10 + static_cast<int>(unit(rng) * 60);
    const int32_t weight = 1500 + static_cast<int32_t>(unit(rng) * 5000);
    StrokeRig rig(ppem, weight);
    // A line or a curve whose control lies at most 0.4 of the chord off its middle (it turns < 90 degrees).
    const double ax = pos(rng), ay = pos(rng), ex = pos(rng), ey = pos(rng);
    const bool curve = round % 3 != 0;
    const double h = (unit(rng) - 0.5) * 0.8;
    // The control is the chord's middle moved by h times the chord turned through 90 degrees.
    const double qx = (ax + ex) / 2 - h * (ey - ay), qy = (ay + ey) / 2 + h * (ex - ax);
    ZonePoints pts = curve ? ZonePoints{{static_cast<int>(ax * 64), static_cast<int>(ay * 64), 'o'},
                                        {static_cast<int>(qx * 64), static_cast<int>(qy * 64), 'f'},
                                        {static_cast<int>(ex * 64), static_cast<int>(ey * 64), 'o'}}
                           : ZonePoints{{static_cast<int>(ax * 64), static_cast<int>(ay * 64), 'o'},
                                        {static_cast<int>(ex * 64), static_cast<int>(ey * 64), 'o'}};
    const pelmStrokeOutline* line = pelmStrokeCentreLine(rig.ctx.get(), &rig.key, pts.zone(), false);
    ASSERT_NE(line, nullptr);
    // The centre line as the widening sees it (16.16 pixels), sampled densely.
    std::vector<std::pair<double, double>> centre;
    // Read back from the record, because the inputs were cut to whole 1/64 pixels on the way in
    // and distances must be measured from the line really widened.
    const double x0 = line->xs[0] / 65536.0, y0 = line->ys[0] / 65536.0;
    ASSERT_EQ(line->segmentCount, 2);
    const bool quad = (line->kinds[1] & 0x7F) == pelmStrokeCurve;
    const double x2 = line->xs[quad ? 2 : 1] / 65536.0, y2 = line->ys[quad ? 2 : 1] / 65536.0;
    // A straight line gets its own middle as control, so one quadratic formula below samples both
    // shapes evenly.
    const double x1 = quad ? line->xs[1] / 65536.0 : (x0 + x2) / 2, y1 = quad ? line->ys[1] / 65536.0 : (y0 + y2) / 2;
    for (int s = 0; s <= 2000; ++s) {
      const double t = s / 2000.0, u = 1 - t;
      centre.push_back({u * u * x0 + 2 * u * t * x1 + t * t * x2, u * u * y0 + 2 * u * t * y1 + t * t * y2});
    }
    const pelmStrokeOutline* wide = pelmStrokeWiden(rig.ctx.get(), &rig.key, line);
    ASSERT_NE(wide, nullptr);
    const double r = pelmStrokeWidth(ppem, weight) / 65536.0 / 2;
    // The outline moves right by the weight allowance's whole-pixel quarter.
    const int32_t e = pelmFixMul(ppem << 16, weight - pelmDefaultStrokeWeight, 16);
    // Halves with rounding away from zero. The mask below then rounds down to whole pixels, so a
    // weight below the default moves the outline left: 20 ppem and weight 1500 against 3277 give e
    // = -35540, half = -17770, a quarter of -8885, and a shift of -1 pixel.
    const int32_t half = e < 0 ? -((-e + 1) >> 1) : (e + 1) >> 1;
    const double shift = ((half >> 1) & ~0xFFFF) / 65536.0;
    for (int k = 0; k < 400; ++k) {
      // Samples a box that reaches 3r + 2 pixels past the line's ends, so that points on both
      // sides of the outline turn up.
      const double px = std::min(x0, x2) - 3 * r - 2 + unit(rng) * (std::abs(x2 - x0) + 6 * r + 4);
      const double py = std::min({y0, y1, y2}) - 3 * r - 2 + unit(rng) * (std::abs(y2 - y0) + std::abs(y1 - y0) + 6 * r + 4);
      double d = 1e9;
      for (auto [cx, cy] : centre) d = std::min(d, std::hypot(px - cx, py - cy));
      // The distance was taken in unshifted pixels, while the outline is shifted and in 26.6
      // units.
      const int w = winding(wide, (px + shift) * 64, py * 64);
      // Points between r - 1/16 and r + 1 are not judged, which leaves room for rounding and for
      // curves that only approximate the true offset.
      if (d <= r - 1.0 / 16) {
        ++checkedIn;
        EXPECT_NE(w, 0) << "inside point " << px << "," << py << " at " << d << " of r " << r;
      } else if (d > r + 1) {
        ++checkedOut;
        EXPECT_EQ(w, 0) << "outside point " << px << "," << py << " at " << d << " of r " << r;
      }
    }
  }
  // Guards against a test that passes because hardly any of its 120000 samples fell where they are
  // judged.
  EXPECT_GT(checkedIn, 5000);
  EXPECT_GT(checkedOut, 10000);
}

}  // namespace
