// TrueType glyph outlines of Debian's fonts against FreeType: every glyph unhinted at sizes from 8 to 72
// pixels, upright, under a 15-degree rotation and a mirror, as quadratic outlines (kind 2) within 1/64
// pixel a point; DejaVu's glyphs hinted against FreeType's v35 interpreter with their advances.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/support/temp_dir.h"

#include "fonts/truetype/tt_data.h"
#include "tests/fonts/truetype/glyph_env.h"
#include "tests/support/print.h"

namespace {

using namespace tttest;

struct FontCase {
  const char* label;
  const char* path;
};
TSUPPORT_PRINT_BY(FontCase, label)

const FontCase kFonts[] = {
    {"DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"DejaVuSerif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
    {"DejaVuSansMono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
    {"LiberationSans", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"},
    {"LiberationSerif", "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"},
    {"LiberationMono", "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf"},
};

class Unhinted : public ::testing::TestWithParam<FontCase> {};

#ifdef FT_GLYPHS_TOOL
TEST_P(Unhinted, EveryGlyphMatchesFreeType) {
  const FontCase& fc = GetParam();
  Engine e;
  ASSERT_EQ(e.open(fileBytes(fc.path)), 0);
  for (Xform t : {Xform::none, Xform::rotate15, Xform::mirror}) {
    for (int ppem : {8, 12, 17, 33, 72}) {
      const std::vector<FtGlyph> ft = ftGlyphs(FT_GLYPHS_TOOL, fc.path, ppem, 0, t);
      ASSERT_FALSE(ft.empty());
      ASSERT_EQ(setSize(e, ppem, t), 0);
      int bad = 0;
      int64_t worst = 0;
      for (size_t g = 0; g < ft.size(); ++g) {
        if (ft[g].error) continue;
        const Outline o = ourGlyph(e, static_cast<uint16_t>(g), 2, false);
        const int64_t d = o.rc ? -1 : outlineDistance(o.contours, segmentsOf(ft[g]));
        worst = std::max(worst, d);
        // Each composite level adds a rounded offset; a transform rounds once more after the scale.
        const int64_t tolerance = 1 + e.key()->elementCounters[5] + (t == Xform::rotate15 ? 2 : 0);
        if (d < 0 || d > tolerance) {
          if (++bad <= 5)
            ADD_FAILURE() << "glyph " << g << " ppem " << ppem << " transform " << static_cast<int>(t) << " rc " << o.rc
                          << " distance " << d;
        }
        if (t == Xform::none) {
          EXPECT_EQ(o.linear, ft[g].linear) << "glyph " << g << " ppem " << ppem;
        }
      }
      EXPECT_EQ(bad, 0) << "ppem " << ppem << " transform " << static_cast<int>(t);
      printf("%s ppem %d transform %d: worst %lld\n", fc.label, ppem, static_cast<int>(t), static_cast<long long>(worst));
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Fonts, Unhinted, ::testing::ValuesIn(kFonts), tsupport::NameBy<&FontCase::label>());
#endif

}  // namespace

namespace {

// Hinting against FreeType. DejaVu's programs never ask GETINFO, so FreeType's v35 interpreter is the
// oracle there and every differing glyph is put down to one key of hinting_deviations.txt; Liberation
// (whose programs ask GETINFO) and the v40 interpreter are counted for the record.
struct HintCase {
  const char* label;
  const char* path;
  int version;
  bool oracle;
};
TSUPPORT_PRINT_BY(HintCase, label)

const HintCase kHintCases[] = {
    {"DejaVuSans_v35", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 35, true},
    {"DejaVuSerif_v35", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 35, true},
    {"DejaVuSansMono_v35", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 35, true},
    {"LiberationSans_v35", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 35, false},
    {"LiberationSerif_v35", "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf", 35, false},
    {"LiberationMono_v35", "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf", 35, false},
    {"DejaVuSans_v40", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 40, false},
    {"LiberationSans_v40", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 40, false},
};

class Hinted : public ::testing::TestWithParam<HintCase> {};

#ifdef FT_GLYPHS_TOOL
// The keys of the deviations file, read once.
std::map<std::string, std::string> deviationKeys() {
  std::map<std::string, std::string> keys;
  std::ifstream in(tool("hinting_deviations.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) keys[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return keys;
}

TEST_P(Hinted, AgainstFreeType) {
  const HintCase& hc = GetParam();
  const std::map<std::string, std::string> keys = deviationKeys();
  Engine e;
  ASSERT_EQ(e.open(fileBytes(hc.path)), 0);
  const std::vector<int> sizes = hc.oracle ? std::vector<int>{8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 24, 27, 32, 36, 41, 48}
                                           : std::vector<int>{8, 10, 12, 14, 16, 20, 24, 32, 48};
  for (int ppem : sizes) {
    const std::vector<FtGlyph> ft = ftGlyphs(FT_GLYPHS_TOOL, hc.path, ppem, hc.version, Xform::none);
    const std::vector<FtGlyph> ftPlain = ftGlyphs(FT_GLYPHS_TOOL, hc.path, ppem, 0, Xform::none);
    ASSERT_EQ(ft.size(), ftPlain.size());
    ASSERT_EQ(setSize(e, ppem, Xform::none), 0);
    std::map<std::string, int> why;
    int differ = 0, advances = 0;
    for (size_t g = 0; g < ft.size(); ++g) {
      if (ft[g].error) continue;
      const Outline o = ourGlyph(e, static_cast<uint16_t>(g), 2, true);
      const int levels = e.key()->elementCounters[5];
      const bool same = o.rc == 0 && outlineDistance(o.contours, segmentsOf(ft[g])) == 0;
      // A program that moves the advance phantom off the grid leaves the advance unrounded here.
      const int64_t advance = (o.advance + 32) & ~int64_t{63};
      if (o.rc == 0 && advance != ft[g].advance) ++advances;
      if (o.rc == 0) {
        EXPECT_EQ(o.linear, ft[g].linear) << "glyph " << g << " ppem " << ppem;
      }
      if (same) continue;
      ++differ;
      std::string key;
      if (o.rc == pelmErrTtInstruction) {
        key = "bad-reference";
      } else if (o.rc != 0) {
        key = "error " + std::to_string(o.rc);
      } else {
        const Outline plain = ourGlyph(e, static_cast<uint16_t>(g), 2, false);
        // The glyph's own points exactly half way: before any instruction ran, the points differ.
        if (outlineDistance(plain.contours, segmentsOf(ftPlain[g])) != 0)
          key = "scale-rounding";
        else if (levels > 0)
          key = "composite-originals";
        else
          key = "interpreter-originals";
      }
      ++why[key];
    }
    std::string line;
    for (const auto& [k, n] : why) {
      line += " " + k + "=" + std::to_string(n);
      if (hc.oracle) {
        EXPECT_TRUE(keys.count(k)) << k << " is no key of hinting_deviations.txt";
      }
    }
    printf("%s ppem %d: %d of %zu glyphs differ,%s; %d advances differ\n", hc.label, ppem, differ, ft.size(),
           line.c_str(), advances);
    if (hc.oracle) {
      // The interpreter's own way with original distances stays the exception.
      EXPECT_LT(why["interpreter-originals"] + why["composite-originals"], static_cast<int>(ft.size()) / 8)
          << "ppem " << ppem;
      EXPECT_LT(advances, static_cast<int>(ft.size()) / 40) << "ppem " << ppem;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Fonts, Hinted, ::testing::ValuesIn(kHintCases), tsupport::NameBy<&HintCase::label>());
#endif

}  // namespace

namespace {

// A quadratic outline raised to cubics with the two-thirds control points, every contour reversed
// with its move kept first (TrueType contours come with orientation flag 0).
std::vector<Contour> raisedAndReversed(const std::vector<Contour>& quads) {
  std::vector<Contour> out;
  for (const Contour& c : quads) {
    std::vector<int32_t> pts;
    std::vector<uint8_t> kinds;
    int32_t x = 0, y = 0;
    for (const Seg& s : c) {
      if (s.kind == 2) {
        const int32_t cx = s.xy[0], cy = s.xy[1], ex = s.xy[2], ey = s.xy[3];
        const int32_t v[6] = {static_cast<int32_t>((int64_t{x} + 2 * int64_t{cx}) / 3),
                              static_cast<int32_t>((int64_t{y} + 2 * int64_t{cy}) / 3),
                              static_cast<int32_t>((int64_t{ex} + 2 * int64_t{cx}) / 3),
                              static_cast<int32_t>((int64_t{ey} + 2 * int64_t{cy}) / 3), ex, ey};
        pts.insert(pts.end(), v, v + 6);
        kinds.push_back(3);
      } else {
        pts.insert(pts.end(), s.xy.begin(), s.xy.end());
        kinds.push_back(s.kind);
      }
      x = s.xy[s.xy.size() - 2];
      y = s.xy[s.xy.size() - 1];
    }
    std::vector<int32_t> rp;
    for (size_t i = pts.size(); i >= 2; i -= 2) rp.insert(rp.end(), {pts[i - 2], pts[i - 1]});
    std::reverse(kinds.begin() + 1, kinds.end());
    Contour r;
    size_t at = 0;
    for (uint8_t k : kinds) {
      const size_t n = k == 3 ? 6 : 2;
      r.push_back({k, std::vector<int32_t>(rp.begin() + static_cast<long>(at), rp.begin() + static_cast<long>(at + n))});
      at += n;
    }
    out.push_back(r);
  }
  return out;
}

void write(std::ostream& os, const char* tag, const std::vector<Contour>& o) {
  for (const Contour& c : o) {
    os << tag;
    for (const Seg& s : c) {
      os << ' ' << int{s.kind};
      for (int32_t v : s.xy) os << ' ' << v;
    }
    os << '\n';
  }
}

size_t segmentCount(const Outline& o) {
  size_t n = 0;
  for (const Contour& c : o.contours) n += c.size();
  return n;
}

// Every DejaVu glyph, hinted, at several sizes, through the outline processor in the three kinds.
TEST(OutlineProcessor, CountsLinesCubicsAndFlatteningOverDejaVu) {
  const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  Engine e;
  ASSERT_EQ(e.open(fileBytes(path)), 0);
  tsupport::TempDir dir;
  const std::string file = dir.path() + "/flattened.txt";
  std::ofstream out(file);
  const uint16_t glyphs = pelmTtBe16(e.key()->maxp + 4);
  int checked = 0;
  for (int ppem : {9, 24, 60}) {
    ASSERT_EQ(setSize(e, ppem, Xform::none), 0);
    for (uint16_t g = 0; g < glyphs; ++g) {
      const Outline o2 = ourGlyph(e, g, 2, true);
      if (o2.rc) continue;  // the glyphs whose programs fail are counted by the hinting comparison
      const Outline o1 = ourGlyph(e, g, 1, true);
      const Outline o3 = ourGlyph(e, g, 3, true);
      ASSERT_EQ(o1.rc, 0);
      ASSERT_EQ(o3.rc, 0);
      if (o2.contours.empty()) continue;
      // Kind 1: the counting pass predicted exactly the lines emitted; nothing is left to trim.
      EXPECT_EQ(static_cast<int32_t>(segmentCount(o1)), o1.maxSegments) << "glyph " << g;
      EXPECT_EQ(o1.dataSize, o1.outlineSize) << "glyph " << g;
      // Kind 3: trimmed to exactly its points and kinds; the quadratics raised and every contour reversed.
      const int32_t segments = static_cast<int32_t>(segmentCount(o2));
      const int32_t contours = static_cast<int32_t>(o2.contours.size());
      EXPECT_EQ(o3.dataSize, segments + 8 * (segments + 2 * o2.quadratics) + 20 * contours + 11) << "glyph " << g;
      EXPECT_EQ(o3.contours, raisedAndReversed(o2.contours)) << "glyph " << g;
      for (uint32_t f : o3.orientation) EXPECT_EQ(f, 1u);
      if (ppem == 60 || g % 4 == 0) {
        out << "glyph " << g << '\n';
        write(out, "q", o2.contours);
        write(out, "l", o1.contours);
        ++checked;
      }
    }
  }
  out.close();
  const std::string result = tsupport::run("/usr/bin/python3 " + tool("check_flatten.py") + " " + file);
  EXPECT_EQ(result, "ok " + std::to_string(checked) + "\n");
}

}  // namespace

namespace {

// Whether (x, y) lies inside the polygons (nonzero winding) or on one of their edges.
bool insideOrOn(const std::vector<Contour>& polys, int64_t x, int64_t y) {
  int winding = 0;
  for (const Contour& c : polys) {
    for (size_t i = 0; i + 1 < c.size(); ++i) {
      const int64_t x0 = c[i].xy[0], y0 = c[i].xy[1], x1 = c[i + 1].xy[0], y1 = c[i + 1].xy[1];
      const int64_t cross = (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0);
      if (cross == 0 && std::min(x0, x1) <= x && x <= std::max(x0, x1) && std::min(y0, y1) <= y &&
          y <= std::max(y0, y1))
        return true;
      if (y0 <= y) {
        if (y1 > y && cross > 0) ++winding;
      } else if (y1 <= y && cross < 0) {
        --winding;
      }
    }
  }
  return winding != 0;
}

TEST(Embolden, DejaVuOutlinesContainEveryPointOfTheOriginal) {
  const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  Engine e;
  ASSERT_EQ(e.open(fileBytes(path)), 0);
  const uint16_t glyphs = pelmTtBe16(e.key()->maxp + 4);
  for (int ppem : {11, 30}) {
    ASSERT_EQ(setSize(e, ppem, Xform::none), 0);
    int outside = 0, tested = 0;
    for (uint16_t g = 0; g < glyphs; g = static_cast<uint16_t>(g + 5)) {
      const Outline plain = ourGlyph(e, g, 1, false);
      const Outline bold = ourGlyph(e, g, 1, false, 0x400);
      if (plain.rc) continue;
      ASSERT_EQ(bold.rc, 0) << "glyph " << g;
      ++tested;
      // The emboldened glyph counts its joins and flattened curves: exactly what it emitted.
      EXPECT_EQ(static_cast<int32_t>(segmentCount(bold)), bold.maxSegments) << "glyph " << g;
      for (const Contour& c : plain.contours)
        for (const Seg& s : c)
          if (!insideOrOn(bold.contours, s.xy[0], s.xy[1]) && ++outside <= 5)
            ADD_FAILURE() << "glyph " << g << " point " << s.xy[0] << "," << s.xy[1];
    }
    EXPECT_EQ(outside, 0) << "ppem " << ppem;
    EXPECT_GT(tested, 1000);
  }
}

}  // namespace
