// CFF glyphs through glyph production (pelmMakeGlyph with the rasterizer's bitmap format word) against
// FreeType's CFF driver. Unhinted, under a 3 degree turn (the PostScript row hints every upright
// transform, and a turn whose sine terms fall below 8/2^15 of the scaled matrix counts as upright;
// FreeType's CFF driver has a hinter of its own): the outlines agree within 5/64 pixel (ours is
// stored to 1/16 pixel), so every pixel differing from FreeType's monochrome bitmap must touch the edge
// of its ink or have our outline within that distance of its centre (a near tie), every pixel of ours
// must touch FreeType's anti-aliased ink, and every pixel FreeType covers almost whole must be ours or a
// near tie. Exempt besides: dropout pixels of either side (dropout control keeps the pixel under a thin
// feature's middle, FreeType's rule takes the one left or below), pixels where exact sampling of
// FreeType's own outline agrees with ours (its rasterizer approximates), and our pixels within 0.4 pixel
// of our outline where a flex shallower than a quarter pixel is drawn as a line (the Type 2 rule;
// FreeType always draws both curves). Hinted, upright: the two hinters differ, so the ink overlap with
// FreeType's monochrome bitmaps is measured and reported (contact_sheet.py draws both). Then the fill of
// overlapping contours.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/fonts/postscript/ps_harness.h"
#include "tests/support/print.h"
#include "tests/support/temp_dir.h"

namespace {

// A glyph raster: page pixels, y down from the baseline; samples 0/1 (ours, mono) or 0-255 (gray).
struct Raster {
  int error = 0;
  int left = 0, top = 0, width = 0, rows = 0;
  int64_t advance = 0;  // 26.6
  std::vector<std::vector<uint8_t>> px;
  int at(int x, int y) const {
    const int c = x - left, r = y + top;
    return r >= 0 && r < rows && c >= 0 && c < width ? px[r][c] : 0;
  }
};

// The engine set up as the rasterizer's strikes set it up (bitmap output, crossing lists).
struct Maker {
  std::unique_ptr<pelmContext> ctx = std::make_unique<pelmContext>();
  std::vector<uint8_t> data;
  pelmFontContext fc{};
  explicit Maker(const std::string& path, int16_t face = 0) : data(tsupport::readBytes(path)) {
    const uint16_t words[2] = {4, 0xFFFF};
    pelmInit(ctx.get());
    pelmConfigure(ctx.get(), words);
    pelmOpen(ctx.get());
    pelmFontContextClear(&fc);
    fc.scaleMode = 2;
    fc.ttScaleFactor = fc.scaleFactor2 = 0x10000;
    fc.symbolSet = 0xFF11;
    fc.faceIndex = face;
    fc.fontData = data.data();
    fc.fontDataLength = static_cast<uint32_t>(data.size());
  }
  ~Maker() {
    pelmCachePurge(ctx.get(), 3);
    pelmClose(ctx.get());
  }
  uint16_t size(int ppem, double degrees, uint16_t format = 0x2850) {
    const double a = degrees * 3.14159265358979323846 / 180.0;
    fc.formatWord = format;
    fc.matrixShift = 16;
    fc.matrixXX = fc.matrixYY = static_cast<int32_t>(std::lround(std::cos(a) * 65536));
    fc.matrixXY = static_cast<int32_t>(std::lround(std::sin(a) * 65536));
    fc.matrixYX = -fc.matrixXY;
    fc.sizeShift = 8;
    fc.sizeX = fc.sizeY = ppem * 256;
    return pelmFontSelect(ctx.get(), &fc);
  }
  // As size(), with dropout control off: the device transform keeps its switches while the font
  // context stays, so the switch is cleared after a first glyph and the strike emptied of it.
  uint16_t withoutDropout(int ppem, double degrees) {
    if (const uint16_t rc = size(ppem, degrees)) return rc;
    pelmGlyph* g = nullptr;
    (void)pelmMakeGlyph(ctx.get(), 0, &g, 0);
    ctx->xf.dropoutControl = 0;
    pelmCachePurge(ctx.get(), 1);
    return pelmFontSelect(ctx.get(), &fc);
  }
  // The glyph's outline flattened into lines (pixels, y up, from the origin): format word 0x2853.
  std::vector<std::array<double, 4>> lines(uint32_t g) {
    std::vector<std::array<double, 4>> out;
    pelmGlyph* glyph = nullptr;
    if (pelmMakeGlyph(ctx.get(), g, &glyph, 0) != 0 || !glyph || glyph->outline.dataSize < 8) return out;
    pstest::Glyph o;
    pstest::Engine::read(glyph, &o);
    for (const pstest::Contour& c : o.contours) {
      double x = 0, y = 0;
      for (const pstest::Seg& sg : c) {
        std::vector<double> v(sg.xy.begin(), sg.xy.end());
        for (double& d : v) d /= 16;
        if (sg.kind == 0) {
          x = v[0], y = v[1];
          continue;
        }
        const int pieces = sg.kind == 3 ? 32 : 1;
        double px = x, py = y;
        for (int k = 1; k <= pieces; ++k) {
          const double t = static_cast<double>(k) / pieces, u = 1 - t;
          const double nx = pieces == 1 ? v[0] : u * u * u * x + 3 * u * u * t * v[0] + 3 * u * t * t * v[2] + t * t * t * v[4];
          const double ny = pieces == 1 ? v[1] : u * u * u * y + 3 * u * u * t * v[1] + 3 * u * t * t * v[3] + t * t * t * v[5];
          out.push_back({px, py, nx, ny});
          px = nx, py = ny;
        }
        x = v[v.size() - 2], y = v.back();
      }
    }
    return out;
  }
  Raster glyph(uint32_t g) {
    Raster r;
    pelmGlyph* glyph = nullptr;
    const uint16_t rc = pelmMakeGlyph(ctx.get(), g, &glyph, 0);
    if ((rc != 0 && rc != pelmEmptyGlyph) || !glyph) {
      r.error = rc ? rc : -1;
      return r;
    }
    const pelmGlyphBitmap& h = glyph->bitmap;
    r.advance = h.advanceX / 1024;
    if (rc == pelmEmptyGlyph) return r;
    r.left = h.originX / 16;
    r.top = h.originY / 16;
    r.width = h.width;
    r.rows = h.rows;
    r.px.assign(r.rows, std::vector<uint8_t>(r.width));
    for (int y = 0; y < r.rows; ++y)
      for (int x = 0; x < r.width; ++x) r.px[y][x] = (glyph->data()[y * h.rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
    return r;
  }
};

// ft_cff_bitmap's lines, by glyph.
[[maybe_unused]] std::map<long, Raster> readRasters(const std::string& text, bool gray) {
  std::map<long, Raster> out;
  std::istringstream in(text);
  long g;
  Raster r;
  while (in >> g >> r.error) {
    std::string hex;
    in >> r.advance >> r.left >> r.top >> r.width >> r.rows >> hex;
    r.px.assign(r.rows, std::vector<uint8_t>(r.width));
    std::istringstream rows(hex == "-" ? "" : hex);
    std::string row;
    for (int y = 0; y < r.rows && std::getline(rows, row, '/'); ++y)
      for (int x = 0; x < r.width; ++x) {
        const int byte = std::stoi(row.substr(gray ? 2 * x : (x >> 3) * 2, 2), nullptr, 16);
        r.px[y][x] = static_cast<uint8_t>(gray ? byte : (byte >> (7 - (x & 7))) & 1);
      }
    out[g] = r;
  }
  return out;
}

// The pixel's 3 x 3 neighbourhood holds ink and paper of `r` (any, when `paper` is false: ink).
[[maybe_unused]] bool near(const Raster& r, int x, int y, bool paper) {
  bool ink = false, blank = false;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) (r.at(x + dx, y + dy) ? ink : blank) = true;
  return ink && (blank || !paper);
}

// Whether some line passes within `d` pixels of the centre of page pixel (x, y).
bool passesNear(const std::vector<std::array<double, 4>>& lines, int x, int y, double d) {
  const double cx = x + 0.5, cy = -(y + 0.5);
  for (const auto& l : lines) {
    const double dx = l[2] - l[0], dy = l[3] - l[1], len = dx * dx + dy * dy;
    const double t = len > 0 ? std::clamp(((cx - l[0]) * dx + (cy - l[1]) * dy) / len, 0.0, 1.0) : 0.0;
    const double ex = l[0] + t * dx - cx, ey = l[1] + t * dy - cy;
    if (ex * ex + ey * ey <= d * d) return true;
  }
  return false;
}

// Whether the centre of page pixel (x, y) lies inside an outline of FreeType's (26.6, y up; nonzero),
// its cubics flattened finely: exact sampling, where FreeType's monochrome rasterizer approximates.
[[maybe_unused]] bool insideOutline(const std::vector<pstest::Contour>& contours, int x, int y) {
  const double cx = x + 0.5, cy = -(y + 0.5);
  int w = 0;
  const auto edge = [&](double x0, double y0, double x1, double y1) {
    if ((y0 <= cy) == (y1 <= cy)) return;
    if (x0 + (cy - y0) * (x1 - x0) / (y1 - y0) > cx) w += y1 > y0 ? 1 : -1;
  };
  for (const pstest::Contour& c : contours) {
    double sx = 0, sy = 0, px = 0, py = 0;
    for (const pstest::Seg& sg : c) {
      std::vector<double> v(sg.xy.begin(), sg.xy.end());
      for (double& d : v) d /= 64;
      if (sg.kind == 0) {
        if (sg.xy.size() == 2) edge(px, py, sx, sy);
        sx = px = v[0], sy = py = v[1];
        continue;
      }
      const int pieces = sg.kind == 3 ? 64 : 1;
      double qx = px, qy = py;
      for (int k = 1; k <= pieces; ++k) {
        const double t = static_cast<double>(k) / pieces, u = 1 - t;
        const double nx = pieces == 1 ? v[0] : u * u * u * px + 3 * u * u * t * v[0] + 3 * u * t * t * v[2] + t * t * t * v[4];
        const double ny = pieces == 1 ? v[1] : u * u * u * py + 3 * u * u * t * v[1] + 3 * u * t * t * v[3] + t * t * t * v[5];
        edge(qx, qy, nx, ny);
        qx = nx, qy = ny;
      }
      px = v[v.size() - 2], py = v.back();
    }
    edge(px, py, sx, sy);
  }
  return w != 0;
}

// The box covering both rasters, one pixel wider on every side.
template <class F>
void eachPixel(const Raster& a, const Raster& b, F f) {
  const int x0 = std::min(a.left, b.left) - 1, x1 = std::max(a.left + a.width, b.left + b.width) + 1;
  const int y0 = -std::max(a.top, b.top) - 1, y1 = std::max(a.rows - a.top, b.rows - b.top) + 1;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) f(x, y);
}

struct FontCase {
  const char* label;
  const char* path;
  int face;
  int step;  // every step-th glyph
};
TSUPPORT_PRINT_BY(FontCase, label)

const FontCase kFonts[] = {
    {"NimbusSans", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 0, 1},
    {"NimbusRoman", "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf", 0, 1},
    {"NotoSansCJK", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, 197},
};

constexpr int kSizes[] = {10, 13, 17, 24, 33, 48};
constexpr double kTurn = 3;  // degrees: unhinted at every size above

// FreeType's bitmaps: "mono", "fill" (monochrome without dropout control) or "gray".
[[maybe_unused]] std::map<long, Raster> freeType(const FontCase& f, int ppem, bool hinted, double degrees,
                                                 const std::string& mode) {
#ifdef FT_CFF_BITMAP_TOOL
  const std::string cmd = tsupport::quote(FT_CFF_BITMAP_TOOL) + " " + tsupport::quote(f.path) + " " +
                          std::to_string(f.face) + " " + std::to_string(ppem) + " " + (hinted ? "1 " : "0 ") +
                          std::to_string(degrees) + " " + mode + " 0 65535 " + std::to_string(f.step);
  return readRasters(tsupport::run(cmd), mode == "gray");
#else
  (void)f, (void)ppem, (void)hinted, (void)degrees, (void)mode;
  return {};
#endif
}

class CffBitmaps : public ::testing::TestWithParam<FontCase> {
 protected:
  void SetUp() override {
#ifndef FT_CFF_BITMAP_TOOL
    GTEST_SKIP() << "FreeType's helper is built in the 64-bit build only";
#endif
    if (!std::filesystem::exists(GetParam().path)) GTEST_SKIP() << GetParam().path << " not installed";
  }
};

TEST_P(CffBitmaps, UnhintedMatchFreeTypeMonochromeAndAntiAliased) {
  const FontCase& fc = GetParam();
  Maker m(fc.path, static_cast<int16_t>(fc.face));
  for (const int ppem : kSizes) {
    const std::map<long, Raster> mono = freeType(fc, ppem, false, kTurn, "mono");
    const std::map<long, Raster> gray = freeType(fc, ppem, false, kTurn, "gray");
    ASSERT_GT(mono.size(), 100u);
    ASSERT_EQ(m.size(ppem, kTurn), 0);
    const std::map<long, Raster> ftFill = freeType(fc, ppem, false, kTurn, "fill");
    std::map<long, pstest::FtGlyph> ftOutlines;
#ifdef FT_CFF_TOOL
    const std::vector<pstest::FtGlyph> all = pstest::ftGlyphs(FT_CFF_TOOL, fc.path, fc.face, ppem, kTurn);
    for (const auto& [g, r] : mono) ftOutlines[g] = all.at(static_cast<size_t>(g));
#endif
    Maker outlines(fc.path, static_cast<int16_t>(fc.face)), fill(fc.path, static_cast<int16_t>(fc.face));
    ASSERT_EQ(outlines.size(ppem, kTurn, 0x2853), 0);
    ASSERT_EQ(fill.withoutDropout(ppem, kTurn), 0);
    int glyphs = 0, advances = 0, offEdge = 0, stray = 0, holes = 0, monoDiff = 0, ties = 0, flexes = 0;
    std::string first;
    for (const auto& [g, ft] : mono) {
      if (ft.error || gray.at(g).error) continue;
      const Raster& aa = gray.at(g);
      const Raster& ftPlain = ftFill.at(g);
      const Raster ours = m.glyph(static_cast<uint32_t>(g)), plain = fill.glyph(static_cast<uint32_t>(g));
      ASSERT_EQ(ours.error, 0) << "glyph " << g << " ppem " << ppem;
      ++glyphs;
      // Ours is rounded to whole pixels; FreeType's unhinted advance is not.
      if (std::llabs(ours.advance - ft.advance) > 33 && ++advances <= 3)
        ADD_FAILURE() << "glyph " << g << " ppem " << ppem << " advance " << ours.advance << " FreeType " << ft.advance;
      int off = 0, st = 0, ho = 0;
      std::vector<std::array<double, 4>> lines;
      bool outlined = false;
      const auto nearOutline = [&](int x, int y, double d) {
        if (!outlined) lines = outlines.lines(static_cast<uint32_t>(g));
        outlined = true;
        return passesNear(lines, x, y, d);
      };
      const auto nearTie = [&](int x, int y) {
        const bool t = nearOutline(x, y, 5.0 / 64);
        ties += t;
        return t;
      };
      eachPixel(ours, ft, [&](int x, int y) {
        const bool mine = ours.at(x, y) != 0;
        if (mine != (ft.at(x, y) != 0)) {
          ++monoDiff;
          // Either side's dropout pixel (ours keeps the pixel under a thin feature's middle, FreeType's
          // rule takes another), a pixel on FreeType's edge, or a near tie.
          const bool dropout = mine ? !plain.at(x, y) : !ftPlain.at(x, y);
          // Or FreeType's rasterizer is the one off: exact sampling of its own outline agrees with ours.
          const bool exact = insideOutline(ftOutlines[g].contours, x, y) == (plain.at(x, y) != 0);
          // Or a flex the row draws as one line (its depth under a quarter pixel; FreeType always draws
          // the two curves): our own pixel, our outline within 0.4 pixel of its centre.
          const bool flex = mine && plain.at(x, y) && !ftPlain.at(x, y) && nearOutline(x, y, 0.4);
          const bool bad = !dropout && !near(ft, x, y, true) && !exact && !nearTie(x, y) && !flex;
          flexes += flex && !dropout && !near(ft, x, y, true) && !exact;
          off += bad;
        }
        st += mine && !near(aa, x, y, false);
        ho += !mine && aa.at(x, y) >= 230 && !nearTie(x, y);
      });
      offEdge += off;
      stray += st;
      holes += ho;
      if ((off || st || ho) && first.empty())
        first = "glyph " + std::to_string(g) + ": " + std::to_string(off) + " off FreeType's edge, " +
                std::to_string(st) + " away from its coverage, " + std::to_string(ho) + " covered but empty";
    }
    EXPECT_EQ(advances, 0) << fc.label << " ppem " << ppem;
    EXPECT_EQ(offEdge + stray + holes, 0) << fc.label << " ppem " << ppem << ": " << first;
    printf("%s unhinted ppem %d: %d glyphs, %d pixels differ from FreeType's monochrome bitmaps; off its edge or "
           "almost covered: %d near ties, %d flexes drawn as lines\n",
           fc.label, ppem, glyphs, monoDiff, ties, flexes);
  }
}

TEST_P(CffBitmaps, HintedInkOverlapWithFreeTypeMonochrome) {
  const FontCase& fc = GetParam();
  Maker m(fc.path, static_cast<int16_t>(fc.face));
  for (const int ppem : kSizes) {
    const std::map<long, Raster> mono = freeType(fc, ppem, true, 0, "mono");
    ASSERT_GT(mono.size(), 100u);
    ASSERT_EQ(m.size(ppem, 0), 0);
    int64_t both = 0, either = 0;
    int glyphs = 0, advances = 0;
    int64_t far = 0;
    for (const auto& [g, ft] : mono) {
      if (ft.error) continue;
      const Raster ours = m.glyph(static_cast<uint32_t>(g));
      ASSERT_EQ(ours.error, 0) << "glyph " << g << " ppem " << ppem;
      ++glyphs;
      advances += ours.advance == ft.advance;
      // The hinters place and round stems differently: ink more than a pixel from FreeType's is counted.
      eachPixel(ours, ft, [&](int x, int y) {
        const bool a = ours.at(x, y) != 0, b = ft.at(x, y) != 0;
        both += a && b;
        either += a || b;
        far += a && !near(ft, x, y, false);
      });
    }
    const double overlap = either ? static_cast<double>(both) / static_cast<double>(either) : 1.0;
    // A floor that catches a misplaced glyph, not a measure of the hinters' agreement.
    EXPECT_GT(overlap, 0.4) << fc.label << " ppem " << ppem;
    EXPECT_GT(advances * 10, glyphs * 9) << fc.label << " ppem " << ppem;
    RecordProperty(std::string("overlap_") + std::to_string(ppem), std::to_string(overlap));
    printf("%s hinted ppem %d: %d glyphs, ink overlap with FreeType's monochrome bitmaps %.3f, %ld pixels more than "
           "a pixel from its ink, %d advances equal\n",
           fc.label, ppem, glyphs, overlap, static_cast<long>(far), advances);
  }
}

INSTANTIATE_TEST_SUITE_P(Fonts, CffBitmaps, ::testing::ValuesIn(kFonts), tsupport::NameBy<&FontCase::label>());

// Two overlapping squares of one direction (make_cff_fonts.py's "overlap": 400 units each, offset by
// 200) at 50 pixels per em, every edge on a pixel boundary: crossing lists fill the union without a
// hole; edge flags (the even-odd fill) leave the overlap empty.
TEST(CffBitmapsOverlap, OverlappingContoursFillWithoutAHole) {
  tsupport::TempDir dir("cff_overlap_");
  int status = 0;
  const std::string out = tsupport::run("/usr/bin/python3 " + tsupport::quote(std::string(TOVREL_SOURCE_DIR) +
                                                                                "/tests/fonts/postscript/make_cff_fonts.py") +
                                            " " + tsupport::quote(dir.path()),
                                        &status);
  ASSERT_EQ(status, 0);
  uint32_t glyph = 0;
  {
    std::istringstream in(out.substr(out.find("order ")));
    std::string name;
    in >> name;
    for (uint32_t g = 0; in >> name; ++g)
      if (name == "overlap") glyph = g;
  }
  ASSERT_NE(glyph, 0u);
  struct Case {
    uint16_t format;
    int ink;
  };
  for (const Case c : {Case{0x2850, 700}, Case{0x2840, 600}}) {
    Maker m(dir.file("cases.otf"));
    ASSERT_EQ(m.size(50, 0, c.format), 0);
    const Raster r = m.glyph(glyph);
    ASSERT_EQ(r.error, 0);
    int ink = 0, overlap = 0;
    for (int y = -r.top; y < r.rows - r.top; ++y)
      for (int x = r.left; x < r.left + r.width; ++x) {
        ink += r.at(x, y) != 0;
        overlap += x >= 10 && x < 20 && y >= -20 && y < -10 && r.at(x, y);
      }
    EXPECT_EQ(ink, c.ink) << std::hex << c.format;
    EXPECT_EQ(overlap, c.format == 0x2850 ? 100 : 0) << std::hex << c.format;
  }
}

}  // namespace
