// Scaling, posters, mirroring and the binding shift as mutool draws them: the dumped sides are compared
// by geometry_model.py (numpy) with its own evaluation of the stages' formulas: the scaled content's box
// for every option and alignment, each poster tile against the matching crop of the source drawn N
// times larger, a mirrored side against numpy's flip of the source, fronts and backs against the source
// moved by the gutter.
#include <gtest/gtest.h>

#include <filesystem>

#include "layout/stage_scale.h"
#include "tests/filter/dump_consumer.h"
#include "tests/layout/layout_env.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace layouttest;

const std::string kModel = std::string(TOVREL_SOURCE_DIR) + "/tests/layout/geometry_model.py";

Switches margins(float l, float t, float r, float b) {
  Switches s;
  s.paperOffsets[0] = l, s.paperOffsets[1] = t, s.paperOffsets[2] = r, s.paperOffsets[3] = b;
  return s;
}

std::string rect(int x0, int y0, int x1, int y1, const std::string& color) {
  return "<Path Data='M " + std::to_string(x0) + "," + std::to_string(y0) + " L " + std::to_string(x1) + "," +
         std::to_string(y0) + " " + std::to_string(x1) + "," + std::to_string(y1) + " " + std::to_string(x0) + "," +
         std::to_string(y1) + " Z' Fill='" + color + "'/>";
}

// Cells of 38 x 42 (even edges: whole pixels at 48 dpi and every multiple of it) in colours that differ
// from cell to cell and along both axes, so any misplacement shows.
std::string pattern() {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  int i = 0;
  for (int y = 0; y < 1056; y += 42)
    for (int x = 0; x < 816; x += 38, ++i) {
      const int c[3] = {(i * 67 + 40) % 256, (y * 5) % 256, (x * 3 + i * 29) % 256};
      std::string color = "#";
      for (int v : c) color += hex[v >> 4], color += hex[v & 15];
      s += rect(x, y, std::min(x + 38, 816), std::min(y + 42, 1056), color);
    }
  return s;
}

// The document through `stage` into the dump `name`.xps in `dir`, drawn at `dpi`: the sides' images, or
// an empty list with the reason in `error`.
std::vector<std::string> draw(Doc& d, xpsLayout* stage, tsupport::TempDir& dir, const std::string& name, int dpi,
                              std::string& error) {
  const std::string dump = dir.file(name + ".xps");
  {
    DumpConsumer consumer(dump, &d.p.config);
    if (!consumer.beginDocument()) return error = "no document", std::vector<std::string>{};
    stage->append(new MarkingSink(consumer, d.doc->ticket(), d.p.package.get()));
    xpsPackage::PageLoad load(stage, &consumer);
    if (!d.feed(load) || !load.flush()) return error = "chain failed: " + d.messages(), std::vector<std::string>{};
    if (!consumer.close()) return error = "dump failed: " + d.messages(), std::vector<std::string>{};
  }
  int status = -1;
  const std::string out = tsupport::run("mutool draw -q -r " + std::to_string(dpi) + " -o " +
                                            tsupport::quote(dir.file(name + "-%d.png")) + " " + tsupport::quote(dump) + " 2>&1",
                                        &status);
  if (status != 0) return error = "mutool failed: " + out, std::vector<std::string>{};
  std::vector<std::string> sides;
  for (int i = 1; std::filesystem::exists(dir.file(name + "-" + std::to_string(i) + ".png")); ++i)
    sides.push_back(dir.file(name + "-" + std::to_string(i) + ".png"));
  return sides;
}

// The source pages as they are (the mirror stage without a mirror option passes them on untouched).
std::vector<std::string> drawSource(const std::vector<PageSpec>& pages, tsupport::TempDir& dir, int dpi,
                                    std::string& error, const Switches& s = Switches{}) {
  Doc d(pages, "", Doc::With(s));
  if (!d.opened) return error = "source did not open: " + d.messages(), std::vector<std::string>{};
  return draw(d, new xpsLayoutMirror(d.doc->ticket(), nullptr, nullptr), dir, "source", dpi, error);
}

std::string model(const std::string& args) {
  return tsupport::run("/usr/bin/python3 " + tsupport::quote(kModel) + " " + args + " 2>&1");
}

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4f", v);
  return b;
}

// Every PageScaling option with every alignment (and a 600 dpi resolution), a page filled over its whole
// media: the drawn content's box is the model's within one pixel (96 dpi).
TEST(GeometryRender, ScalingBoxesEveryOptionAndAlignment) {
  static const char* alignments[] = {"BottomCenter", "BottomLeft", "BottomRight", "Center",  "LeftCenter",
                                     "RightCenter",  "TopCenter",  "TopLeft",     "TopRight"};
  struct Option {
    int code;
    const char* name;
    int sx, sy, offX, offY;  // percent and microns (Custom, CustomSquare)
    bool a4, r600;
  };
  const Option options[] = {
      {1, "psk:Custom", 50, 70, 2540, -5080, false, false},
      {2, "psk:CustomSquare", 60, 60, 0, 0, false, false},
      {3, "psk:FitApplicationBleedSizeToPageImageableSize", 0, 0, 0, 0, false, false},
      {4, "psk:FitApplicationContentSizeToPageImageableSize", 0, 0, 0, 0, false, false},
      {5, "psk:FitApplicationMediaSizeToPageImageableSize", 0, 0, 0, 0, false, false},
      {5, "psk:FitApplicationMediaSizeToPageImageableSize", 0, 0, 0, 0, true, true},
      {6, "psk:FitApplicationMediaSizeToPageMediaSize", 0, 0, 0, 0, true, false},
      {7, "orv:FitApplicationImageableSizeToPageImageableSize", 0, 0, 0, 0, false, false},
  };
  const float kPx = 96.0f / 25400.0f;
  tsupport::TempDir dir;
  std::string args;
  int n = 0;
  for (const Option& o : options) {
    for (int a = 0; a < 9; ++a) {
      std::string t = std::string("<psf:Feature name='psk:PageScaling'><psf:Option name='") + o.name + "'>";
      auto ref = [](const char* p, const char* name) {
        return std::string("<psf:ScoredProperty name='psk:") + p + "'><psf:ParameterRef name='psk:" + name +
               "'/></psf:ScoredProperty>";
      };
      if (o.code == 1)
        t += ref("ScaleWidth", "PageScalingScaleWidth") + ref("ScaleHeight", "PageScalingScaleHeight");
      if (o.code == 2) t += ref("Scale", "PageScalingScale");
      if (o.code <= 2) t += ref("OffsetWidth", "PageScalingOffsetWidth") + ref("OffsetHeight", "PageScalingOffsetHeight");
      t += std::string("</psf:Option><psf:Feature name='psk:ScaleOffsetAlignment'><psf:Option name='psk:") +
           alignments[a] + "'/></psf:Feature></psf:Feature>";
      if (o.code == 1) t += intParam("psk:PageScalingScaleWidth", o.sx) + intParam("psk:PageScalingScaleHeight", o.sy);
      if (o.code == 2) t += intParam("psk:PageScalingScale", o.sx);
      if (o.code <= 2) t += intParam("psk:PageScalingOffsetWidth", o.offX) + intParam("psk:PageScalingOffsetHeight", o.offY);
      if (o.a4) t += mediaSizeTicket("ISOA4");
      if (o.r600)
        t += "<psf:Feature name='psk:PageResolution'><psf:Option><psf:ScoredProperty name='psk:ResolutionX'><psf:Value "
             "xsi:type='xsd:integer'>600</psf:Value></psf:ScoredProperty><psf:ScoredProperty name='psk:ResolutionY'>"
             "<psf:Value xsi:type='xsd:integer'>600</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";
      Doc d({{"", rect(0, 0, 816, 1056, "#FF0000")}}, t, Doc::With(margins(10, 20, 30, 40)));
      ASSERT_TRUE(d.opened) << d.messages();
      std::string error;
      const std::string name = "s" + std::to_string(++n);
      const std::vector<std::string> sides =
          draw(d, new xpsLayoutScale(d.doc->ticket(), nullptr, true, nullptr), dir, name, 96, error);
      ASSERT_EQ(sides.size(), 1u) << o.name << " " << alignments[a] << ": " << error;
      const double mw = o.a4 ? 210000 * kPx : 816, mh = o.a4 ? 297000 * kPx : 1056;
      args += " " + tsupport::quote(sides[0]) + " " + std::to_string(o.code) + " " + std::to_string(a) + " " +
              (o.r600 ? "600" : "0") + " " + std::to_string(o.sx) + " " + std::to_string(o.sy) + " " +
              std::to_string(o.offX) + " " + std::to_string(o.offY) + " " + num(mh > 0 ? mw : 0) + " " + num(mh) +
              " 10 20 30 40";
    }
  }
  EXPECT_EQ(model("scale" + args), "ok\n");
}

// Posters of 2 x 2 to 5 x 5, with the printable area at 0 and not: each tile is the matching crop of the
// source drawn N times larger (the source cut to its printable area), its share of the area on the area.
TEST(GeometryRender, PosterTilesAreCropsOfTheEnlargedSource) {
  const std::vector<PageSpec> pages{{"", pattern()}};
  for (int n = 2; n <= 5; ++n) {
    for (bool withMargins : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (withMargins ? " with margins" : ""));
      const Switches s = withMargins ? margins(10, 20, 30, 40) : Switches{};
      tsupport::TempDir dir;
      std::string error;
      const std::vector<std::string> source = drawSource(pages, dir, 48 * n, error, s);
      ASSERT_EQ(source.size(), 1u) << error;
      Doc d(pages, "<psf:Feature name='psk:PagePoster'><psf:Option><psf:ScoredProperty name='psk:SheetsPerPage'>"
                   "<psf:Value xsi:type='xsd:integer'>" + std::to_string(n * n) +
                       "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>",
            Doc::With(s));
      ASSERT_TRUE(d.opened) << d.messages();
      const std::vector<std::string> tiles = draw(d, new xpsLayoutPoster(d.doc->ticket(), nullptr, nullptr), dir, "tile", 48, error);
      ASSERT_EQ(tiles.size(), size_t(n * n)) << error;
      std::string args = "poster " + tsupport::quote(source[0]) + " " + std::to_string(n) + " 48 " +
                         (withMargins ? "10 20 30 40" : "0 0 0 0");
      for (const std::string& t : tiles) args += " " + tsupport::quote(t);
      EXPECT_EQ(model(args), "ok\n");
    }
  }
}

// Mirroring across the width and the height equals numpy's flip of the source drawing.
TEST(GeometryRender, MirrorIsTheFlippedSource) {
  const std::vector<PageSpec> pages{{"", pattern()}};
  tsupport::TempDir dir;
  std::string error;
  const std::vector<std::string> source = drawSource(pages, dir, 48, error);
  ASSERT_EQ(source.size(), 1u) << error;
  for (const char* axis : {"Width", "Height"}) {
    Doc d(pages, std::string("<psf:Feature name='psk:PageMirrorImage'><psf:Option name='psk:MirrorImage") + axis +
                     "'/></psf:Feature>");
    ASSERT_TRUE(d.opened) << d.messages();
    const std::vector<std::string> sides =
        draw(d, new xpsLayoutMirror(d.doc->ticket(), nullptr, nullptr), dir, std::string("m") + axis, 48, error);
    ASSERT_EQ(sides.size(), 1u) << error;
    EXPECT_EQ(model("mirror " + tsupport::quote(source[0]) + " " + (axis[0] == 'W' ? "width " : "height ") +
                    tsupport::quote(sides[0])),
              "ok\n")
        << axis;
  }
}

// BindLeft with a 6,350 micron gutter (24 units): two-sided, fronts move right and backs left by the
// gutter, each cut at its bound edge; one-sided, every page is a front.
TEST(GeometryRender, BindingShiftMovesFrontsAndBacksOppositeWays) {
  const std::vector<PageSpec> pages(4, PageSpec("", pattern()));
  const Switches s = margins(10, 20, 30, 40);
  tsupport::TempDir dir;
  std::string error;
  const std::vector<std::string> source = drawSource({pages[0]}, dir, 48, error, s);
  ASSERT_EQ(source.size(), 1u) << error;
  for (bool twoSided : {true, false}) {
    Doc d(pages, bindingTicket("BindLeft", 6350) + duplexTicket(twoSided), Doc::With(s));
    ASSERT_TRUE(d.opened) << d.messages();
    const std::vector<std::string> sides = draw(d, new xpsLayoutBindingShift(d.doc->ticket(), nullptr, nullptr), dir,
                                                twoSided ? "two" : "one", 48, error);
    ASSERT_EQ(sides.size(), 4u) << error;
    std::string args = "shift " + tsupport::quote(source[0]) + " 48 6350 10 20 30 40";
    for (size_t i = 0; i < sides.size(); ++i)
      args += std::string(" ") + (twoSided && i % 2 ? "back:" : "front:") + tsupport::quote(sides[i]);
    EXPECT_EQ(model(args), "ok\n") << (twoSided ? "two-sided" : "one-sided");
  }
}

}  // namespace
