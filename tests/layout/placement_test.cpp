// The stages that move a page's content: scaling by every option family, alignment and resolution,
// posters of 2 x 2 to 5 x 5 with and without margins, mirroring, and the binding shift of fronts and
// backs. Each wraps the content in one Canvas; the tests read that Canvas's matrix and clip.
#include <gtest/gtest.h>

#include <cmath>

#include "config/cfg_base.h"
#include "layout/stage_scale.h"
#include "tests/layout/layout_env.h"

namespace {

using namespace layouttest;

constexpr float kPx = 96.0f / 25400.0f;

xamlPoint_t at(const xamlMatrix_t& m, float x, float y) {
  xamlPoint_t p{x, y};
  m.transformPoint(p);
  return p;
}

std::string scaling(const std::string& option, const std::string& alignment = "", int sx = 0, int sy = 0,
                    int offX = 0, int offY = 0) {
  std::string s = "<psf:Feature name='psk:PageScaling'><psf:Option name='psk:" + option + "'>";
  if (option == "Custom")
    s += "<psf:ScoredProperty name='psk:ScaleWidth'><psf:ParameterRef name='psk:PageScalingScaleWidth'/></psf:ScoredProperty>"
         "<psf:ScoredProperty name='psk:ScaleHeight'><psf:ParameterRef name='psk:PageScalingScaleHeight'/></psf:ScoredProperty>"
         "<psf:ScoredProperty name='psk:OffsetWidth'><psf:ParameterRef name='psk:PageScalingOffsetWidth'/></psf:ScoredProperty>"
         "<psf:ScoredProperty name='psk:OffsetHeight'><psf:ParameterRef name='psk:PageScalingOffsetHeight'/></psf:ScoredProperty>";
  s += "</psf:Option>";
  if (!alignment.empty())
    s += "<psf:Feature name='psk:ScaleOffsetAlignment'><psf:Option name='psk:" + alignment + "'/></psf:Feature>";
  s += "</psf:Feature>";
  if (option == "Custom")
    s += intParam("psk:PageScalingScaleWidth", sx) + intParam("psk:PageScalingScaleHeight", sy) +
         intParam("psk:PageScalingOffsetWidth", offX) + intParam("psk:PageScalingOffsetHeight", offY);
  return s;
}

std::string resolution(int x, int y) {
  return "<psf:Feature name='psk:PageResolution'><psf:Option><psf:ScoredProperty name='psk:ResolutionX'><psf:Value "
         "xsi:type='xsd:integer'>" + std::to_string(x) + "</psf:Value></psf:ScoredProperty><psf:ScoredProperty "
         "name='psk:ResolutionY'><psf:Value xsi:type='xsd:integer'>" + std::to_string(y) +
         "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";
}

Switches margins(float l, float t, float r, float b) {
  Switches s;
  s.paperOffsets[0] = l, s.paperOffsets[1] = t, s.paperOffsets[2] = r, s.paperOffsets[3] = b;
  return s;
}

// One Letter page through the scale stage with that document ticket: the matrix of its wrapping Canvas
// and the page's new size.
struct Scaled {
  bool wrapped = false;
  xamlMatrix_t m = xamlMatrix_t::Identity();
  float width = 0, height = 0;
};
Scaled scale(const std::string& ticket, const Switches& s = margins(10, 20, 30, 40)) {
  Doc d(plainPages(1), ticket, Doc::With(s));
  Scaled out;
  EXPECT_TRUE(d.opened) << d.messages();
  if (!d.opened) return out;
  StageRun run = runStage(d, new xpsLayoutScale(d.doc->ticket(), nullptr, true, nullptr));
  EXPECT_TRUE(run.ok) << d.messages();
  if (run.cap->pages.size() != 1) return out;
  const Tree t = treeOf(*run.cap->pages[0]);
  out.wrapped = t.canvases.size() == 1;
  if (out.wrapped) out.m = t.canvases[0].matrix;
  auto* root = dynamic_cast<xamlFixedPage*>(run.cap->pages[0]->root());
  if (root) out.width = root->width(), out.height = root->height();
  return out;
}

// The printable area of the default test margins on Letter: {10, 20, 786, 1016}.
TEST(ScaleStage, NoneAndCustom) {
  EXPECT_FALSE(scale(scaling("None")).wrapped);
  EXPECT_FALSE(scale("").wrapped);
  // 50 % / 50 %, TopLeft, no offset: half size about the target's top-left corner.
  Scaled half = scale(scaling("Custom", "TopLeft", 50, 50));
  ASSERT_TRUE(half.wrapped);
  EXPECT_FLOAT_EQ(half.m.m11, 0.5f);
  EXPECT_FLOAT_EQ(half.m.m22, 0.5f);
  xamlPoint_t p = at(half.m, 10, 20);
  EXPECT_FLOAT_EQ(p.x, 10.0f);
  EXPECT_FLOAT_EQ(p.y, 20.0f);
  // An offset in microns moves the content by that much.
  Scaled off = scale(scaling("Custom", "TopLeft", 50, 50, 25400, 12700));
  p = at(off.m, 10, 20);
  EXPECT_FLOAT_EQ(p.x, 10.0f + 96.0f);
  EXPECT_FLOAT_EQ(p.y, 20.0f + 48.0f);
  EXPECT_FLOAT_EQ(off.width, 816.0f);
  EXPECT_FLOAT_EQ(off.height, 1056.0f);
}

// Alignments of a half-size scaling in the target {10, 20, 786, 1016}: where the scaled target's corner
// lands (free space 388 x 498).
TEST(ScaleStage, Alignments) {
  struct Case {
    const char* alignment;
    float x, y;
  };
  const Case cases[] = {
      {"BottomCenter", 10 + 194, 20 + 498}, {"BottomLeft", 10, 20 + 498}, {"BottomRight", 10 + 388, 20 + 498},
      {"Center", 10 + 194, 20 + 249},       {"LeftCenter", 10, 20 + 249}, {"RightCenter", 10 + 388, 20 + 249},
      {"TopCenter", 10 + 194, 20},          {"TopLeft", 10, 20},          {"TopRight", 10 + 388, 20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.alignment);
    const Scaled s = scale(scaling("Custom", k.alignment, 50, 50));
    ASSERT_TRUE(s.wrapped);
    const xamlPoint_t p = at(s.m, 10, 20);
    EXPECT_NEAR(p.x, k.x, 1e-3);
    EXPECT_NEAR(p.y, k.y, 1e-3);
  }
  // With a fractional target (600 dpi: {10.24, 20.64, 785.92, 1015.84}, height 995.2) the left-side
  // alignments use the height it covers in whole units (996), the others its exact height.
  const std::string r600 = resolution(600, 600);
  const Scaled b = scale(scaling("Custom", "BottomLeft", 50, 50) + r600, margins(10, 20.5f, 30, 40));
  const Scaled c = scale(scaling("Custom", "BottomCenter", 50, 50) + r600, margins(10, 20.5f, 30, 40));
  EXPECT_NEAR(at(b.m, 0, 0).y - at(c.m, 0, 0).y, 996.0f - 995.2f, 1e-3);
}

// The fitting options: the source rectangle's corners land on the target's, scaled by the smaller ratio.
TEST(ScaleStage, FitOptions) {
  // Media to imageable: the page (816 x 1056) into {10, 20, 786, 1016}: k = min(996/1056, 776/816).
  Scaled s = scale(scaling("FitApplicationMediaSizeToPageImageableSize"));
  ASSERT_TRUE(s.wrapped);
  const float k = std::min(996.0f / 1056.0f, 776.0f / 816.0f);
  EXPECT_FLOAT_EQ(s.m.m11, k);
  EXPECT_NEAR(at(s.m, 0, 0).x, 10.0f, 1e-3);
  EXPECT_NEAR(at(s.m, 0, 0).y, 20.0f, 1e-3);
  // Media to media of a Letter page onto an A4 ticket: scaled by the smaller ratio, the page becomes A4,
  // the free space at the alignment's side.
  const float aw = 210000 * kPx, ah = 297000 * kPx;
  s = scale(scaling("FitApplicationMediaSizeToPageMediaSize", "BottomCenter") + mediaSizeTicket("ISOA4"));
  ASSERT_TRUE(s.wrapped);
  const float k2 = std::min(ah / 1056.0f, aw / 816.0f);
  EXPECT_FLOAT_EQ(s.m.m11, k2);
  EXPECT_NEAR(s.width, aw, 1e-2);
  EXPECT_NEAR(s.height, ah, 1e-2);
  EXPECT_NEAR(at(s.m, 0, 1056).y, ah, 1e-2);  // bottom aligned
  EXPECT_NEAR(at(s.m, 408, 0).x, aw / 2, 1e-2);
  // Imageable to imageable: the page's own printable area is the source.
  s = scale("<psf:Feature name='psk:PageScaling'><psf:Option name='orv:FitApplicationImageableSizeToPageImageableSize'/></psf:Feature>");
  EXPECT_NEAR(at(s.m, 100, 200).x, 100.0f, 1e-3);  // the same area: no change at all
  EXPECT_NEAR(at(s.m, 100, 200).y, 200.0f, 1e-3);
}

// PageResolution 600 x 600: the target snaps to the device grid ({10.08, 20, 786.08, 1016}) and loses
// one device pixel (0.16) on each side; a resolution of 0 counts as none.
TEST(ScaleStage, Resolution) {
  const Scaled s = scale(scaling("FitApplicationMediaSizeToPageImageableSize") + resolution(600, 600));
  ASSERT_TRUE(s.wrapped);
  const float k = std::min((1015.84f - 20.16f) / 1056.0f, (785.92f - 10.24f) / 816.0f);
  EXPECT_NEAR(s.m.m11, k, 1e-5);
  EXPECT_NEAR(at(s.m, 0, 0).x, 10.24f, 1e-3);
  EXPECT_NEAR(at(s.m, 0, 0).y, 20.16f, 1e-3);
  const Scaled z = scale(scaling("FitApplicationMediaSizeToPageImageableSize") + resolution(0, 0));
  ASSERT_TRUE(z.wrapped);
  EXPECT_FLOAT_EQ(z.m.m11, std::min(996.0f / 1056.0f, 776.0f / 816.0f));
  EXPECT_TRUE(std::isfinite(z.m.dx));
}

TEST(ScaleStage, Snap) {
  const xpsRect_t r = xpsLayoutScale::snap({10.1f, 20.0f, 30.0f, 40.0f}, 96.0f, 96.0f);
  EXPECT_FLOAT_EQ(r.left, 10.0f);
  const xpsRect_t e = xpsLayoutScale::snap({10.0f, 20.0f, 10.0f, 40.0f}, 600.0f, 600.0f);
  EXPECT_GT(e.left, 1e38f);
  EXPECT_LT(e.right, -1e38f);
}

// Posters of N x N: N^2 pages per document page, the page itself last; tile (r, c) shows exactly its part
// of the printable area, enlarged N times onto that area, with and without margins.
TEST(PosterStage, TilesCoverTheArea) {
  for (int sheets : {4, 9, 16, 25}) {
    for (bool withMargins : {false, true}) {
      SCOPED_TRACE(std::to_string(sheets) + (withMargins ? " margins" : ""));
      const Switches s = withMargins ? margins(10, 20, 30, 40) : Switches{};
      Doc d(plainPages(1), "<psf:Feature name='psk:PagePoster'><psf:Option><psf:ScoredProperty name='psk:SheetsPerPage'>"
                           "<psf:Value xsi:type='xsd:integer'>" + std::to_string(sheets) +
                               "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>",
            Doc::With(s));
      ASSERT_TRUE(d.opened) << d.messages();
      StageRun run = runStage(d, new xpsLayoutPoster(d.doc->ticket(), nullptr, nullptr));
      ASSERT_TRUE(run.ok) << d.messages();
      const int n = int(std::lround(std::sqrt(sheets)));
      ASSERT_EQ(run.cap->pages.size(), size_t(sheets));
      EXPECT_EQ(label(*run.cap->pages.back()), "1");
      const xamlRect_t A = withMargins ? xamlRect_t{10, 20, 786, 1016} : xamlRect_t{0, 0, 816, 1056};
      const float cw = A.x1 - A.x0, ch = A.y1 - A.y0;
      for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
          SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
          const Tree t = treeOf(*run.cap->pages[size_t(r * n + c)]);
          ASSERT_EQ(t.canvases.size(), 1u);
          const xamlMatrix_t& m = t.canvases[0].matrix;
          const xamlPoint_t tl = at(m, A.x0 + cw * float(c) / float(n), A.y0 + ch * float(r) / float(n));
          const xamlPoint_t br = at(m, A.x0 + cw * float(c + 1) / float(n), A.y0 + ch * float(r + 1) / float(n));
          EXPECT_NEAR(tl.x, A.x0, 1e-2);
          EXPECT_NEAR(tl.y, A.y0, 1e-2);
          EXPECT_NEAR(br.x, A.x1, 1e-2);
          EXPECT_NEAR(br.y, A.y1, 1e-2);
          EXPECT_TRUE(t.canvases[0].clipped);
          if (r * n + c < sheets - 1) {
            EXPECT_EQ(label(*run.cap->pages[size_t(r * n + c)]), "copy0");
          }
        }
      }
    }
  }
}

TEST(PosterStage, OtherCountsPassThePageUnchanged) {
  for (int sheets : {0, 1, 6}) {
    Doc d(plainPages(2), "<psf:Feature name='psk:PagePoster'><psf:Option><psf:ScoredProperty name='psk:SheetsPerPage'>"
                         "<psf:Value xsi:type='xsd:integer'>" + std::to_string(sheets) +
                             "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>");
    ASSERT_TRUE(d.opened) << d.messages();
    StageRun run = runStage(d, new xpsLayoutPoster(d.doc->ticket(), nullptr, nullptr));
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.cap->labels(), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(treeOf(*run.cap->pages[0]).canvases.empty());
  }
}

// Mirror width maps x = 0 to x = 816 on a portrait Letter page; mirror height y = 0 to 1056.
TEST(MirrorStage, WidthAndHeight) {
  struct Case {
    const char* option;
    float x0, y0;  // where (0, 0) goes
  };
  const Case cases[] = {{"MirrorImageWidth", 816, 0}, {"MirrorImageHeight", 0, 1056}};
  for (const Case& k : cases) {
    Doc d(plainPages(1), std::string("<psf:Feature name='psk:PageMirrorImage'><psf:Option name='psk:") + k.option +
                             "'/></psf:Feature>");
    StageRun run = runStage(d, new xpsLayoutMirror(d.doc->ticket(), nullptr, nullptr));
    ASSERT_TRUE(run.ok) << d.messages();
    const Tree t = treeOf(*run.cap->pages[0]);
    ASSERT_EQ(t.canvases.size(), 1u);
    EXPECT_FALSE(t.canvases[0].clipped);
    const xamlPoint_t p = at(t.canvases[0].matrix, 0, 0);
    EXPECT_FLOAT_EQ(p.x, k.x0);
    EXPECT_FLOAT_EQ(p.y, k.y0);
    const xamlPoint_t q = at(t.canvases[0].matrix, 816, 1056);
    EXPECT_FLOAT_EQ(q.x, 816 - k.x0);
    EXPECT_FLOAT_EQ(q.y, 1056 - k.y0);
  }
  Doc none(plainPages(1), "<psf:Feature name='psk:PageMirrorImage'><psf:Option name='psk:None'/></psf:Feature>");
  StageRun run = runStage(none, new xpsLayoutMirror(none.doc->ticket(), nullptr, nullptr));
  ASSERT_TRUE(run.ok);
  EXPECT_TRUE(treeOf(*run.cap->pages[0]).canvases.empty());
}

// BindLeft with a gutter of 2540 microns (9.6): in a two-sided document fronts move right and backs move
// left by the gutter, each clipped to its shrunk area; a forced front and every page of a one-sided
// document are fronts.
TEST(BindingShiftStage, FrontsAndBacks) {
  const float g = 2540 * kPx;
  struct Case {
    const char* name;
    bool twoSided;
    std::vector<PageSpec> pages;
    std::vector<float> dx;
  };
  const std::string ff = forceFront();
  const Case cases[] = {
      {"OneSided", false, plainPages(3), {g, g, g}},
      {"TwoSided", true, plainPages(4), {g, -g, g, -g}},
      {"ForcedFront", true, {{}, {ff}, {}}, {g, g, -g}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Doc d(k.pages, bindingTicket("BindLeft", 2540) + duplexTicket(k.twoSided), Doc::With(margins(10, 20, 30, 40)));
    ASSERT_TRUE(d.opened) << d.messages();
    StageRun run = runStage(d, new xpsLayoutBindingShift(d.doc->ticket(), nullptr, nullptr));
    ASSERT_TRUE(run.ok) << d.messages();
    ASSERT_EQ(run.cap->pages.size(), k.dx.size());
    for (size_t i = 0; i < k.dx.size(); ++i) {
      const Tree t = treeOf(*run.cap->pages[i]);
      ASSERT_EQ(t.canvases.size(), 1u);
      const Tree::Wrap& w = t.canvases[0];
      EXPECT_NEAR(w.matrix.dx, k.dx[i], 1e-4) << i;
      EXPECT_NEAR(w.matrix.identity ? 0.0f : w.matrix.dy, 0.0f, 1e-4);
      // The clip, where the matrix puts it, is the area less the gutter at the bound edge.
      ASSERT_TRUE(w.clipped);
      const xamlRect_t c = mapped(w.matrix, w.clip);
      EXPECT_NEAR(c.x1 - c.x0, 776.0f - g, 1e-3);
      EXPECT_NEAR(c.x0, k.dx[i] > 0 ? 10.0f + g : 10.0f, 1e-3);
    }
  }
}

}  // namespace
