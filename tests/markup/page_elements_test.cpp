// Solid colour brushes, Paths and Canvases: grammar, content flags, tag words, texture formats, bounds,
// visibility, drawing (stencil against composite, direct against group canvases) and writing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_brush.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_resource_dictionary.h"
#include "markup_test_env.h"
#include "page_env.h"
#include "page_fixture.h"

namespace {

using mtest::kXps;
using mtest::kKey;

// The size is cut to whole units by int(), so a width of 96.5 would be written as 96. The body
// goes in unescaped, so callers pass well-formed markup. With the default size the gray images
// checked below are 96 by 96 pixels, and pixel (x, y) is at index y * 96 + x.
std::string page(const std::string& body, float w = 96, float h = 96) {
  return std::string("<FixedPage xmlns=\"") + kXps + "\" xmlns:x=\"" + kKey + "\" Width=\"" +
         std::to_string(int(w)) + "\" Height=\"" + std::to_string(int(h)) + "\" xml:lang=\"en-US\">" + body +
         "</FixedPage>";
}

class PageElements : public mtest::PageFixture {
 protected:
  // Returns the first xamlPath in the iterator's order, or null when the walk meets none. The
  // tests use the result without a check, so call it on markup that holds a Path.
  xamlPath* firstPath(xamlNode* root) {
    xamlNode::iterator it;
    for (xamlNode* n = it.first(root); n; n = it.next())
      if (auto* p = dynamic_cast<xamlPath*>(n)) return p;
    return nullptr;
  }
};

// ---- Solid colour brush -----------------------------------------------------------------------------

TEST_F(PageElements, BrushOpacityMultipliesAlphaOnce) {
  // Two brushes of the same colour that differ in Opacity alone. The parser folds the opacity into
  // the colour's alpha, so the checks look for the product in alpha and for a neutral opacity
  // beside it.
  auto p = parse(page("<Path Data=\"M0,0 L10,0 10,10 Z\"><Path.Fill><SolidColorBrush Color=\"#80FF0000\" "
                      "Opacity=\"0.5\"/></Path.Fill></Path>"
                      "<Path Data=\"M0,0 L10,0 10,10 Z\"><Path.Fill><SolidColorBrush Color=\"#80FF0000\" "
                      "Opacity=\"1\"/></Path.Fill></Path>"));
  ASSERT_TRUE(p) << last();
  auto* a = static_cast<xamlSolidColorBrush*>(static_cast<xamlPath*>(p->firstChild())->fillBrush());
  auto* b = static_cast<xamlSolidColorBrush*>(static_cast<xamlPath*>(p->lastChild())->fillBrush());
  // 0x80 is 128, and 128 / 255 * 0.5 = 0.2509804.
  EXPECT_NEAR(a->color().value.alpha, 0.2509804f, 1e-6f);
  // Opacity must read 1 after the fold: with 0.5 left here, a reader of both values would apply it
  // a second time.
  EXPECT_EQ(a->opacity(), 1.0f);
  // Compared exactly: the product with the reciprocal of 255 is formed in double and rounded to
  // float once, so computing the alpha in float steps could miss by the last bit.
  EXPECT_EQ(b->color().value.alpha, float(128 * 0.00392156862745098));
  // Copying must carry the folded alpha over as it is; folding again in the copy would halve it to
  // about 0.125 if the old opacity were still around.
  std::unique_ptr<xamlNode> copy(a->copy());
  EXPECT_EQ(static_cast<xamlSolidColorBrush*>(copy.get())->color().value.alpha, a->color().value.alpha);
}

TEST_F(PageElements, BrushContentFlags) {
  // Equal 8-bit channels give 2, except pure black and white, which give 4; other colours give 1.
  // An alpha below opaque adds 0x40, so #80808080 is 0x40 + 2 = 0x42. The scRGB row gives 1
  // although its three channels are equal.
  const struct {
    const char* color;
    uint16_t flags;
  } cases[] = {{"#808080", 2}, {"#000000", 4}, {"#FFFFFF", 4}, {"#FF0000", 1}, {"#80808080", 0x42},
               {"#7F000000", 0x44}, {"#10FF0000", 0x41}, {"sc#0.5,0.5,0.5", 1}};
  for (const auto& c : cases) {
    auto p = parse(page(std::string("<Path Data=\"M0,0 L1,0 1,1 Z\" Fill=\"") + c.color + "\"/>"));
    ASSERT_TRUE(p) << c.color << last();
    EXPECT_EQ(firstPath(p.get())->fillBrush()->contentFlags(false), c.flags) << c.color;
  }
}

TEST_F(PageElements, BrushGrammarErrors) {
  // Each body must make the parse return null and leave its message in the log. The first two rows
  // are a pair: a Key is refused on an inline brush and required on a brush in a dictionary. The
  // next three cover a reference without a name, one of the wrong kind, and a well-formed one that
  // resolves to nothing.
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"<Path Data=\"M0,0 L1,1 Z\"><Path.Fill><SolidColorBrush x:Key=\"k\" Color=\"#000000\"/></Path.Fill></Path>",
       "/page.fpage[1]: SolidColorBrush cannot have a Key outside a resource dictionary"},
      {"<FixedPage.Resources><ResourceDictionary><SolidColorBrush Color=\"#000000\"/></ResourceDictionary>"
       "</FixedPage.Resources>",
       "/page.fpage[1]: SolidColorBrush missing resource Key attribute"},
      {"<Path Data=\"M0,0 L1,1 Z\" Fill=\"{StaticResource}\"/>",
       "/page.fpage[1]: Invalid resource reference format; ref: {StaticResource}"},
      {"<Path Data=\"M0,0 L1,1 Z\" Fill=\"{DynamicResource a}\"/>",
       "/page.fpage[1]: Invalid resource reference format; ref: {DynamicResource a}"},
      {"<Path Data=\"M0,0 L1,1 Z\" Fill=\"{StaticResource nothing}\"/>",
       "/page.fpage[1]: Failed to resolve named brush; nm: nothing"},
      {"<Path Data=\"M0,0 L1,1 Z\"><Path.Fill><SolidColorBrush/></Path.Fill></Path>", "Color"},
  };
  for (const auto& c : cases) {
    // Cleared for every row, so that a message left by an earlier row cannot satisfy this one.
    resetLog();
    EXPECT_FALSE(parse(page(c.body))) << c.body;
    EXPECT_TRUE(logged(c.message)) << c.body << " -> " << last();
  }
}

TEST_F(PageElements, FoldingASolidMaskMultipliesTheOpacity) {
  auto p = parse(page("<Path Data=\"M0,0 L1,0 1,1 Z\" Fill=\"#000000\" Opacity=\"0.8\"><Path.OpacityMask>"
                      "<SolidColorBrush Color=\"#80000000\"/></Path.OpacityMask></Path>"));
  ASSERT_TRUE(p) << last();
  xamlPath* path = firstPath(p.get());
  // Parsing leaves the mask on the path, and this call folds it. The mask's alpha 128 / 255 goes
  // into the opacity, 0.8 * 0.50196 = 0.40157, and the mask's colour plays no part in the result.
  xamlFoldSolidOpacityMask(path);
  EXPECT_NEAR(path->opacity(), 0.8f * 128 / 255.0f, 1e-6f);
  // The mask has to go once its alpha is in the opacity, or it would be applied twice.
  EXPECT_EQ(path->opacityMask(), nullptr);
}

TEST_F(PageElements, TextureFormatChoice) {
  mtest::PageDraw d(16);
  const qzrColorMgr& c = d.colors;
  using M = qzrColorMgr;
  // The table below holds the addresses of these locals, and the results are compared as pointers.
  // A row whose want is its own dst therefore asks for that very object back, not for an equal
  // format.
  qzrPixelFormat_t alpha, gray, alphaBgr;
  qzrPixelFormat_t::init(14, {1, 1}, alpha);
  qzrPixelFormat_t::init(16, {1, 1}, gray);
  qzrPixelFormat_t::init(5, {1, 1}, alphaBgr);
  alphaBgr.id = 200;  // a format with alpha the table does not name
  // A solid brush takes fmtBand for a fmtTexture destination and otherwise the destination itself.
  // An image brush keeps the band format and the known alpha format, and falls back to
  // fmtBlendAlpha or fmtBlend according to whether the destination has alpha. A visual brush
  // follows the image rows with the Tagged formats, except that the known alpha format is again
  // returned unchanged.
  const struct {
    xamlBrushKind kind;
    const qzrPixelFormat_t* dst;
    const qzrPixelFormat_t* want;
  } cases[] = {
      {xamlBrushKind::solid, &c.format(M::fmtTexture), &c.format(M::fmtBand)},
      {xamlBrushKind::solid, &gray, &gray},
      {xamlBrushKind::image, &c.format(M::fmtBand), &c.format(M::fmtBand)},
      {xamlBrushKind::image, &alpha, &alpha},
      {xamlBrushKind::image, &alphaBgr, &c.format(M::fmtBlendAlpha)},
      {xamlBrushKind::image, &gray, &c.format(M::fmtBlend)},
      {xamlBrushKind::visual, &c.format(M::fmtTexture), &c.format(M::fmtBandTagged)},
      {xamlBrushKind::visual, &alpha, &alpha},
      {xamlBrushKind::visual, &alphaBgr, &c.format(M::fmtBlendAlphaTagged)},
      {xamlBrushKind::visual, &gray, &c.format(M::fmtBlendTagged)},
  };
  int i = 0;
  for (const auto& k : cases) EXPECT_EQ(xamlTextureFormat(k.kind, c, *k.dst), k.want) << "row " << i++;
}

// ---- Path ---------------------------------------------------------------------------------------

TEST_F(PageElements, TagWords) {
  // Bit 2 of the word is set in every row. Content flags 4, 2 and 1 move to 0x1000, 0x2000 and
  // 0x4000, which reverses their order; 0x200 moves to 0x10000 and a stroke adds 0x8000. So 0x205
  // with a stroke is 0x10000 + 0x8000 + 0x4000 + 0x1000 + 2 = 0x1D002.
  const struct {
    uint16_t flags;
    bool stroke;
    uint32_t tag;
  } cases[] = {{0, false, 2},          {4, false, 0x1002},     {2, false, 0x2002},  {1, false, 0x4002},
               {0x200, false, 0x10002}, {0x205, true, 0x1D002}, {0x203, true, 0x1E002}};
  for (const auto& c : cases) EXPECT_EQ(xamlPathTagWord(c.flags, c.stroke), c.tag) << c.flags;
}

TEST_F(PageElements, PathGrammarErrors) {
  // The limits are checked at parse time: a miter limit under 1, a negative thickness and an
  // opacity over 1 fail the whole page. Dash entries are separated by spaces and come in pairs.
  // Enumeration names are case sensitive, so round is refused here while PathWriteOrder parses
  // Round. The last row sets one property both as an attribute and as an element.
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"<Path StrokeMiterLimit=\"0.5\"/>", "less than 1.0; val: 0.5"},
      {"<Path StrokeThickness=\"-1\"/>", "less than 0.0; val: -1"},
      {"<Path Opacity=\"1.5\"/>", "greater than 1.0; val: 1.5"},
      {"<Path StrokeDashArray=\"1 2 3\"/>", "Dash array must have even number of entries; cnt: 3"},
      {"<Path StrokeDashArray=\"1,2\"/>", "Bad dash array format; val: 1,2"},
      {"<Path StrokeDashCap=\"round\"/>", "Unrecognized cap type; val: round"},
      {"<Path StrokeLineJoin=\"Mitre\"/>", "Unrecognized line join type; val: Mitre"},
      {"<Path x:Key=\"p\"/>", "Path cannot have a Key outside a resource dictionary [M4.1]"},
      {"<FixedPage.Resources><ResourceDictionary><Path Data=\"M0,0 L1,1\"/></ResourceDictionary>"
       "</FixedPage.Resources>",
       "Path missing resource Key attribute"},
      {"<FixedPage.Resources><ResourceDictionary><Path x:Key=\"a\" Name=\"n\"/></ResourceDictionary>"
       "</FixedPage.Resources>",
       "Path resource may not have a Name attribute [M9.10]"},
      {"<Path Colour=\"#000000\"/>", "Unexpected attribute; nm: Colour"},
      {"<Path Fill=\"#000000\"><Path.Fill><SolidColorBrush Color=\"#000000\"/></Path.Fill></Path>",
       "already contains"},
  };
  for (const auto& c : cases) {
    resetLog();
    EXPECT_FALSE(parse(page(c.body))) << c.body;
    EXPECT_TRUE(logged(c.message)) << c.body << " -> " << last();
  }
}

TEST_F(PageElements, StrokeRecordOnlyWhenThePenDiffers) {
  // Three paths: no pen attributes at all, a thickness without a stroke brush, and a stroke whose
  // dash array is blank.
  auto p = parse(page("<Path Data=\"M0,0 L9,0 9,9 Z\" Fill=\"#000000\"/>"
                      "<Path Data=\"M0,0 L9,0 9,9 Z\" Fill=\"#000000\" StrokeThickness=\"2\"/>"
                      "<Path Data=\"M0,0 L9,0 9,9 Z\" Stroke=\"#000000\" StrokeDashArray=\" \"/>"));
  ASSERT_TRUE(p) << last();
  // The casts rely on the children standing in markup order with nothing else between them.
  auto* a = static_cast<xamlPath*>(p->firstChild());
  auto* b = static_cast<xamlPath*>(a->nextSibling());
  auto* c = static_cast<xamlPath*>(b->nextSibling());
  EXPECT_EQ(a->strokeRecord(), nullptr);
  EXPECT_TRUE(a->flags() & xamlPathHasFill);
  ASSERT_NE(b->strokeRecord(), nullptr);
  // A pen attribute alone creates the record, so a record does not imply a brush. The stroke flag
  // checked below is set for this path as well, so code that tests the flag must still test the
  // brush for null.
  EXPECT_EQ(b->strokeBrush(), nullptr);
  EXPECT_EQ(b->strokeRecord()->thickness, 2.0f);
  EXPECT_TRUE(b->flags() & xamlPathHasStroke);
  // A blank dash array is kept as an empty array rather than as null, so callers have to test
  // both. The writer leaves the attribute out, as the search of the text below shows.
  ASSERT_NE(c->dashArray(), nullptr);
  EXPECT_TRUE(c->dashArray()->empty());
  const std::string text = write(p.get());
  EXPECT_EQ(text.find("StrokeDashArray"), std::string::npos) << text;
  EXPECT_NE(text.find("StrokeThickness=\"2\""), std::string::npos) << text;
}

TEST_F(PageElements, StrokeMarginBounds) {
  // The margin follows from the pen's settings and not from the real corners. With h = 1 a miter
  // join gives h times the limit, which is 10 when none is set and 4 in the second row; a round
  // join gives h; a square cap gives h * sqrt(2), even though this figure is closed and shows no
  // caps.
  const struct {
    const char* attrs;
    float grow;  // on each side, with a pen of 2 (h = 1)
  } cases[] = {
      {"StrokeLineJoin=\"Miter\"", 10.0f},
      {"StrokeLineJoin=\"Miter\" StrokeMiterLimit=\"4\"", 4.0f},
      {"StrokeLineJoin=\"Round\"", 1.0f},
      {"StrokeLineJoin=\"Bevel\" StrokeStartLineCap=\"Square\"", 1.4142135f},
  };
  for (const auto& c : cases) {
    auto p = parse(page(std::string("<Path Data=\"M10,10 L50,10 30,40 Z\" Stroke=\"#000000\" StrokeThickness=\"2\" ") +
                        c.attrs + "/>", 200, 200));
    ASSERT_TRUE(p) << last();
    xamlRect_t b;
    // The limit is unbounded so that nothing trims the box and the whole margin is visible. The
    // figure spans 10 to 50 across and 10 to 40 down, so the first row expects x0 = 10 - 10 = 0
    // and y1 = 40 + 10 = 50.
    firstPath(p.get())->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), b);
    EXPECT_NEAR(b.x0, 10 - c.grow, 1e-4) << c.attrs;
    EXPECT_NEAR(b.y1, 40 + c.grow, 1e-4) << c.attrs;
  }
  // An axis-aligned rectangle has no miters; a flat line is at least a unit high beyond its margin.
  auto p = parse(page("<Path Data=\"M10,10 L50,10 50,40 10,40 Z\" Stroke=\"#000000\" StrokeThickness=\"2\"/>"
                      "<Path Data=\"M10,10 L50,10\" Stroke=\"#000000\" StrokeThickness=\"1\"/>",
                      200, 200));
  ASSERT_TRUE(p) << last();
  xamlRect_t b;
  static_cast<xamlPath*>(p->firstChild())->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), b);
  // The right angles of a rectangle keep the margin at h = 1, giving 10 - 1 = 9, where the default
  // miter limit would have given 0.
  EXPECT_NEAR(b.x0, 9, 1e-4);
  static_cast<xamlPath*>(p->lastChild())->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), b);
  // The line has no height, so its box is first made one unit high downwards, 10 to 11, and the
  // margin h = 0.5 is added after that: 9.5 to 11.5.
  EXPECT_NEAR(b.y0, 9.5f, 1e-4);
  EXPECT_NEAR(b.y1, 11.5f, 1e-4);
}

TEST_F(PageElements, PathWriteOrder) {
  // The attributes stand largely in the reverse of the expected order, so a writer that merely
  // repeated its input would fail.
  auto p = parse(page("<Path StrokeDashArray=\"2 1\" StrokeDashCap=\"Round\" StrokeDashOffset=\"0.5\" "
                      "StrokeLineJoin=\"Round\" StrokeEndLineCap=\"Triangle\" StrokeStartLineCap=\"Square\" "
                      "StrokeThickness=\"3\" Stroke=\"#FF0000\" Opacity=\"0.25\" Clip=\"M0,0 L9,0 9,9 Z\" "
                      "RenderTransform=\"2,0,0,2,1,1\" Fill=\"#808080\" Data=\"F1 M0,0 L9,0 9,9 Z\" "
                      "SnapsToDevicePixels=\"true\"><Path.OpacityMask><SolidColorBrush Color=\"#80000000\"/>"
                      "</Path.OpacityMask></Path>"));
  ASSERT_TRUE(p) << last();
  const std::string t = write(p.get());
  const char* order[] = {"Data=\"F1 M 0,0", "Fill=\"#808080\"", "RenderTransform=\"2,0,0,2,1,1\"", "Clip=",
                         "Opacity=\"0.25\"", "Stroke=\"#FF0000\"", "StrokeThickness=\"3\"",
                         "StrokeStartLineCap=\"Square\"", "StrokeEndLineCap=\"Triangle\"", "StrokeLineJoin=\"Round\"",
                         "StrokeDashOffset=\"0.5\"", "StrokeDashCap=\"Round\"", "StrokeDashArray=\"2 1\"",
                         "SnapsToDevicePixels=\"true\"", "<Path.OpacityMask>"};
  // Each search starts where the last one matched, which turns a set of plain finds into a test of
  // order. A missing item leaves the position alone, so the items after it are still checked.
  size_t at = 0;
  for (const char* o : order) {
    const size_t f = t.find(o, at);
    EXPECT_NE(f, std::string::npos) << o << " in " << t;
    if (f != std::string::npos) at = f;
  }
  // The miter limit was not given in the markup, so it must not appear with its default.
  EXPECT_EQ(t.find("StrokeMiterLimit"), std::string::npos);
}

TEST_F(PageElements, SingularGeometryTransformMakesTheFillInvisible) {
  // The first matrix has the determinant 1 * 0 - 0 * 2 = 0: it sends each point to y = 0, so the
  // triangle has no area left to fill. The second path is the control, the same triangle without
  // the transform.
  auto p = parse(page("<Path Fill=\"#000000\"><Path.Data><PathGeometry Figures=\"M0,0 L9,0 9,9 Z\">"
                      "<PathGeometry.Transform><MatrixTransform Matrix=\"1,0,2,0,0,0\"/></PathGeometry.Transform>"
                      "</PathGeometry></Path.Data></Path><Path Data=\"M0,0 L9,0 9,9 Z\" Fill=\"#000000\"/>"));
  ASSERT_TRUE(p) << last();
  EXPECT_TRUE(p->firstChild()->isInvisible(xamlMatrix_t::Identity()));
  // Read after isInvisible, so this holds whether the parser or that call dropped the brush. Code
  // that keeps a fill brush pointer across these steps would be left with a stale one.
  EXPECT_EQ(static_cast<xamlPath*>(p->firstChild())->fillBrush(), nullptr);
  EXPECT_FALSE(p->lastChild()->isInvisible(xamlMatrix_t::Identity()));
}

TEST_F(PageElements, DrawingWithBothBrushesThrows) {
  auto p = parse(page("<Path Data=\"M0,0 L9,0 9,9 Z\" Fill=\"#000000\" Stroke=\"#000000\"/>"));
  ASSERT_TRUE(p) << last();
  // Filled in by drawPage with the page's size in pixels; the test itself has no use for them.
  int32_t w, h;
  try {
    // Without the stroke passes, which would have made the stroke a fill of its own.
    mtest::drawPage(factory, p.get(), 96, 0, w, h, nullptr, false);
    FAIL() << "no exception";
  } catch (const cmnException& e) {
    EXPECT_NE(std::string(e.what()).find("Only a stroke or a fill brush can be passed to draw."), std::string::npos)
        << e.what();
  }
}

// A global because the hook is a plain function pointer with no argument for a test's own data. It
// has to be zeroed before each measured draw.
int gComposites = 0;
void countComposite(const char* kernel, uint32_t) {
  // The stencil kernel reports through the same hook, so it is told apart by name and whatever
  // else arrives counts as compositing.
  if (std::string(kernel) != "qzrBitmap::stencil") ++gComposites;
}

TEST_F(PageElements, OpaqueFillsStencilOthersComposite) {
  // The grays are the black or red laid over white: 0.99 leaves 255 * 0.01 = 2.55, so 3; alpha 128
  // leaves 127; red is 0.30 * 255 = 76.5, so 77; a half leaves 127.5, so 128. A canvas at 0.999
  // leaves 0.255, which looks black, yet it must still go the composite way, since the choice
  // depends on the opacity and not on the outcome.
  const struct {
    const char* body;
    bool composite;
    uint8_t gray;  // at the centre
  } cases[] = {
      {"<Path Data=\"M0,0 L96,0 96,96 0,96 Z\" Fill=\"#000000\"/>", false, 0},
      {"<Path Data=\"M0,0 L96,0 96,96 0,96 Z\" Fill=\"#000000\" Opacity=\"0.99\"/>", true, 3},
      {"<Path Data=\"M0,0 L96,0 96,96 0,96 Z\" Fill=\"#80000000\"/>", true, 127},
      {"<Path Data=\"M0,0 L96,0 96,96 0,96 Z\" Fill=\"#FF0000\"/>", false, 77},
      {"<Canvas><Path Data=\"M0,0 L96,0 96,96 0,96 Z\" Fill=\"#000000\"/></Canvas>", false, 0},
      {"<Canvas Opacity=\"0.999\"><Path Data=\"M0,0 L96,0 96,96 0,96 Z\" Fill=\"#000000\"/></Canvas>", true, 0},
      {"<Canvas Opacity=\"0.5\"><Path Data=\"M0,0 L96,0 96,96 0,96 Z\" Fill=\"#000000\"/></Canvas>", true, 128},
  };
  for (const auto& c : cases) {
    gComposites = 0;
    // The former hook is put back before the assertions, because a failing ASSERT leaves the test
    // at once and would otherwise keep the counter installed for later tests.
    qzrCompositeHookFn old = qzrSetCompositeHook(countComposite);
    const std::vector<uint8_t> g = draw(page(c.body), 0);
    qzrSetCompositeHook(old);
    ASSERT_EQ(g.size(), 96u * 96u) << c.body;
    EXPECT_EQ(gComposites > 0, c.composite) << c.body;
    EXPECT_NEAR(int(g[48 * 96 + 48]), int(c.gray), 1) << c.body;
  }
}

TEST_F(PageElements, RectangleFillsUnderPolygonClips) {
  // 0 draws the page as one band. Bands of 7 rows do not divide 96 evenly, 13 * 7 = 91 with 5 rows
  // over, so the clip's slanted edge is also cut at band borders.
  for (uint32_t rows : {0u, 7u}) {
    const std::vector<uint8_t> g =
        draw(page("<Canvas Clip=\"M0,0 L96,0 0,96 Z\"><Path Data=\"M0,0 L96,0 96,96 0,96 Z\" Fill=\"#000000\"/>"
                  "<Path Data=\"M0,0 L96,0 96,96 0,96 Z\" Fill=\"#000000\" Opacity=\"0.5\" "
                  "RenderTransform=\"1,0,0,1,0,0\"/></Canvas>"),
             rows);
    ASSERT_EQ(g.size(), 96u * 96u);
    // The clip keeps the points with x + y < 96. Pixel (20, 20) is inside and (80, 80) outside;
    // (2, 90) and (90, 2) both sum to 92 and lie just inside near the two far corners.
    // Half-transparent black over black stays 0, so the second path shows up only if it spills
    // past the clip.
    EXPECT_EQ(g[20 * 96 + 20], 0);
    EXPECT_EQ(g[80 * 96 + 80], 255);
    EXPECT_EQ(g[90 * 96 + 2], 0);
    EXPECT_EQ(g[2 * 96 + 90], 0);
  }
}

TEST_F(PageElements, FactoryCreators) {
  // An opaque gray built by hand. The three channels are equal, so the reversed channel order has
  // no effect on the result.
  xamlColor_t gray{nullptr, {}};
  gray.value.flags = qzrColorValue_t::fl8 | qzrColorValue_t::flReversed;
  gray.value.count = 3;
  gray.value.alpha = 1.0f;
  gray.value.channels.u8[0] = gray.value.channels.u8[1] = gray.value.channels.u8[2] = 0x40;
  std::unique_ptr<xamlNode> fill(factory.createRectFill({10, 10, 50, 30}, gray));
  auto* f = static_cast<xamlPath*>(fill.get());
  ASSERT_NE(f->fillBrush(), nullptr);
  EXPECT_EQ(f->strokeRecord(), nullptr);
  EXPECT_EQ(f->fillBrush()->contentFlags(false), xamlContentGray);
  // The stroke creator is the mirror of the fill creator: a pen record and stroke brush, and no
  // fill brush. A path with both brushes could not be drawn directly, as
  // DrawingWithBothBrushesThrows shows.
  std::unique_ptr<xamlNode> stroke(factory.createRectStroke({10, 10, 50, 30}, gray, 3));
  auto* s = static_cast<xamlPath*>(stroke.get());
  EXPECT_EQ(s->fillBrush(), nullptr);
  ASSERT_NE(s->strokeRecord(), nullptr);
  EXPECT_NE(s->strokeBrush(), nullptr);
  EXPECT_EQ(s->strokeRecord()->thickness, 3.0f);
  xamlMatrix_t m;
  m.set(2, 0, 0, 2, 5, 5);
  const xamlRect_t clip{0, 0, 20, 20};
  std::unique_ptr<xamlNode> c(factory.createCanvas(&m, &clip, 0.5f));
  ASSERT_NE(c->renderTransform(), nullptr);
  EXPECT_EQ(c->renderTransform()->matrix().m11, 2.0f);
  ASSERT_NE(c->clip(), nullptr);
  EXPECT_EQ(c->opacity(), 0.5f);
  // An identity matrix counts as no transform: the canvas gets none, just as a null clip pointer
  // gives no clip.
  const xamlMatrix_t id = xamlMatrix_t::Identity();
  std::unique_ptr<xamlNode> plain(factory.createCanvas(&id, nullptr, 1.0f));
  EXPECT_EQ(plain->renderTransform(), nullptr);
  EXPECT_EQ(plain->clip(), nullptr);
  // The filled rectangle draws its gray.
  auto p = parse(page(""));
  ASSERT_TRUE(p);
  // The page takes the node over from the unique_ptr, so it is released here rather than passed
  // with get(), which would leave two owners.
  p->appendChild(fill.release());
  int32_t w, h;
  const std::vector<uint8_t> g = mtest::drawPage(factory, p.get(), 96, 0, w, h);
  // The rectangle covers x 10 to 50 and y 10 to 30, so (30, 20) is inside and (30, 40) is below
  // it. The gray weights sum to one, so 0x40 comes back unchanged.
  EXPECT_EQ(g[20 * 96 + 30], 0x40);
  EXPECT_EQ(g[40 * 96 + 30], 255);
}

TEST_F(PageElements, UnallocatableCoverageIsReportedAndSkipped) {
  // A square of a million units a side would need 10^12 pixels of coverage, about 125 GB even at
  // one bit each, so the allocation fails.
  auto p = parse(page("<Path Data=\"M0,0 L1000000,0 1000000,1000000 Z\" Stroke=\"#000000\"/>", 1000000, 1000000));
  ASSERT_TRUE(p) << last();
  xamlRect_t b;
  // The path is drawn directly here instead of through drawPage, so the bounds are computed by
  // hand first.
  p->computeBounds(xamlMatrix_t::Identity(), xamlRect_t{0, 0, 1000000, 1000000}, b);
  mtest::PageDraw d(16);
  bool warned = false;
  qzrBitmapFeral band(&d.out.renderFormat, qzrRect_t{0, 0, 64, 64}, false);
  // Severity 1: recorded, and the drawing goes on.
  ASSERT_NO_THROW(p->firstChild()->draw(qzrRect_t{0, 0, 1000000, 1000000}, d.state.get(), nullptr, &band));
  // Searches the whole log by facility, code and text, since the warning need not be the last
  // entry.
  for (const cmnErrorEvent& e : *log)
    if (e.facility == 7 && e.code == 5 && std::string(e.text) == "Failed to allocate bitmap for path drawing")
      warned = true;
  EXPECT_TRUE(warned) << last();
}

// ---- Canvas ---------------------------------------------------------------------------------------

TEST_F(PageElements, CanvasGrammarErrors) {
  // The Key and Name rules match those for Path. The edge mode accepts Aliased, as
  // CanvasWriteOrder shows, and refuses Smooth. In the last row the clip is given as an attribute
  // and again as an element.
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"<Canvas x:Key=\"c\"/>", "Canvas cannot have a Key outside a resource dictionary [M3.20]"},
      {"<FixedPage.Resources><ResourceDictionary><Canvas/></ResourceDictionary></FixedPage.Resources>",
       "Canvas missing resource Key attribute"},
      {"<FixedPage.Resources><ResourceDictionary><Canvas x:Key=\"c\" Name=\"n\"/></ResourceDictionary>"
       "</FixedPage.Resources>",
       "Canvas resource may not have a Name attribute [M9.10]"},
      {"<Canvas RenderOptions.EdgeMode=\"Smooth\"/>", "Unrecognized edge mode value; val: Smooth"},
      {"<Canvas Opacity=\"2\"/>", "greater than 1.0; val: 2"},
      {"<Canvas Clip=\"M0,0 L1,1\"><Canvas.Clip><PathGeometry Figures=\"M0,0 L1,1\"/></Canvas.Clip></Canvas>",
       "already contains"},
  };
  for (const auto& c : cases) {
    resetLog();
    EXPECT_FALSE(parse(page(c.body))) << c.body;
    EXPECT_TRUE(logged(c.message)) << c.body << " -> " << last();
  }
}

TEST_F(PageElements, EmptyCanvasIsInvisibleAndChildlessAfterBounds) {
  auto p = parse(page("<Canvas Opacity=\"0.5\" Clip=\"M0,0 L9,0 9,9 Z\"/>"
                      "<Canvas><Path Data=\"M200,200 L300,200 300,300 Z\" Fill=\"#000000\"/></Canvas>"));
  ASSERT_TRUE(p) << last();
  // A clip and an opacity of its own do not make a canvas visible; it has no children to draw.
  EXPECT_TRUE(p->firstChild()->isInvisible(xamlMatrix_t::Identity()));
  auto* second = p->lastChild();
  xamlRect_t b;
  // This call changes the tree. The child's triangle spans 200 to 300 and misses the 0 to 96
  // limit, so it is removed and the box comes back empty. Pointers to children taken before the
  // call should not be used after it.
  second->computeBounds(xamlMatrix_t::Identity(), xamlRect_t{0, 0, 96, 96}, b);
  EXPECT_EQ(second->firstChild(), nullptr);
  EXPECT_TRUE(b.isEmpty());
}

TEST_F(PageElements, CanvasWriteOrder) {
  auto p = parse(page("<Canvas Opacity=\"0.5\" RenderOptions.EdgeMode=\"Aliased\" Clip=\"M0,0 L9,0 9,9 Z\">"
                      "<Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key=\"b\" Color=\"#FF0000\"/>"
                      "</ResourceDictionary></Canvas.Resources>"
                      "<Canvas.OpacityMask><SolidColorBrush Color=\"#80000000\"/></Canvas.OpacityMask>"
                      "<Path Data=\"M0,0 L9,0 9,9 Z\" Fill=\"{StaticResource b}\"/></Canvas>"
                      "<Canvas Opacity=\"1\"><Path Fill=\"#000000\"><Path.Data><PathGeometry>"
                      "<PathFigure StartPoint=\"0,0\" IsFilled=\"false\"><PolyLineSegment Points=\"9,0 9,9\"/>"
                      "</PathFigure></PathGeometry></Path.Data></Path></Canvas>"));
  ASSERT_TRUE(p) << last();
  const std::string t = write(p.get());
  // The trailing space matters: it finds a start tag with attributes and passes over element names
  // such as Canvas.Resources.
  const size_t canvas = t.find("<Canvas ");
  ASSERT_NE(canvas, std::string::npos) << t;
  // The attribute values hold no closing angle bracket, so the first one found ends the start tag,
  // and the substring below contains the canvas's own attributes and nothing from its children.
  const size_t tagEnd = t.find('>', canvas);
  const std::string tag = t.substr(canvas, tagEnd - canvas);
  EXPECT_NE(tag.find("Clip=\"M 0,0 L 9,0 9,9 Z\""), std::string::npos) << tag;
  EXPECT_LT(tag.find("Clip="), tag.find("Opacity=\"0.5\"")) << tag;
  EXPECT_LT(tag.find("Opacity="), tag.find("RenderOptions.EdgeMode=\"Aliased\"")) << tag;
  const size_t res = t.find("<Canvas.Resources>"), mask = t.find("<Canvas.OpacityMask>"), path = t.find("<Path ");
  EXPECT_LT(tagEnd, res);
  EXPECT_LT(res, mask);
  EXPECT_LT(mask, path);
  EXPECT_NE(t.find("Fill=\"{StaticResource b}\""), std::string::npos) << t;
  // The second canvas: opacity 1 is not written; an unfilled figure makes Path.Data an element.
  const size_t second = t.find("</Canvas>");
  // The search starts at the first closing Canvas tag. The first canvas has no nested one, so its
  // own opacity and mask lie before that point.
  EXPECT_EQ(t.find("Opacity", second), std::string::npos) << t;
  EXPECT_NE(t.find("<Path.Data>", second), std::string::npos) << t;
}

TEST_F(PageElements, ResourceCanvasKeepsItsChildren) {
  auto p = parse(page("<FixedPage.Resources><ResourceDictionary><Canvas x:Key=\"c\">"
                      "<Path Data=\"M0,0 L9,0 9,9 Z\" Fill=\"#000000\"/><Canvas><Path Data=\"M0,0 L1,0 1,1 Z\" "
                      "Fill=\"#000000\"/></Canvas></Canvas></ResourceDictionary></FixedPage.Resources>"
                      "<Path Data=\"M0,0 L5,0 5,5 Z\" Fill=\"#FF0000\"/>"));
  ASSERT_TRUE(p) << last();
  ASSERT_NE(p->resources(), nullptr);
  // A canvas held in a dictionary is a xamlCanvasRsc, whereas the canvas nested inside it has the
  // ordinary type, as the type checks below show.
  auto* c = dynamic_cast<xamlCanvasRsc*>(p->resources()->find(u"c"));
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->firstChild(), nullptr);
  EXPECT_EQ(c->firstChild()->type(), xamlIdPath);
  EXPECT_EQ(c->lastChild()->type(), xamlIdCanvas);
  // The page has a single child, the red path. The resource's children belong to the resource and
  // must not end up on the page.
  EXPECT_EQ(p->firstChild(), p->lastChild());
  EXPECT_EQ(p->firstChild()->type(), xamlIdPath);
}

TEST_F(PageElements, ResourceCanvasInADictionaryPartKeepsItsChildren) {
  // The stream below reads this string's memory in place, so the string has to outlive the stream
  // and the reader.
  const std::string text = std::string("<ResourceDictionary xmlns=\"") + kXps + "\" xmlns:x=\"" + kKey +
                           "\"><Canvas x:Key=\"c\" Opacity=\"0.5\"><Path Data=\"M0,0 L9,0 9,9 Z\" Fill=\"#000000\"/>"
                           "<Path Data=\"M1,1 L5,1 5,5 Z\" Fill=\"#FF0000\"/></Canvas></ResourceDictionary>";
  auto* s = new cmnStreamMem(const_cast<char*>(text.data()), static_cast<uint32_t>(text.size()), cmnStream::accessRead,
                             false);
  std::unique_ptr<xamlResourceDictionary> d;
  {
    // The inner block ends the reader's life before the stream is released. The dictionary is used
    // after both are gone, so it cannot depend on either.
    xmlReader reader(u"/r.dict", s, namespaces, 0);
    d.reset(factory.parseResourceDictionary(reader, nullptr));
  }
  s->release();
  ASSERT_TRUE(d) << last();
  auto* c = dynamic_cast<xamlCanvasRsc*>(d->find(u"c"));
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->firstChild(), nullptr);
  // Different first and last children mean that at least two survived, so the parse did not stop
  // after the first path.
  EXPECT_NE(c->firstChild(), c->lastChild());
  EXPECT_EQ(c->opacity(), 0.5f);
}

// The canvas carries its own dictionary, and its descendants refer to it five times: for data,
// fill and transform in the outer path, and for fill and clip in the path of the nested canvas.
const char* kCopyPage =
    "<Canvas Opacity=\"0.5\"><Canvas.Resources><ResourceDictionary>"
    "<SolidColorBrush x:Key=\"red\" Color=\"#FF0000\"/><PathGeometry x:Key=\"tri\" Figures=\"M5,5 L90,10 40,90 Z\"/>"
    "<MatrixTransform x:Key=\"m\" Matrix=\"1,0,0,1,2,3\"/>"
    "</ResourceDictionary></Canvas.Resources>"
    "<Path Data=\"{StaticResource tri}\" Fill=\"{StaticResource red}\" RenderTransform=\"{StaticResource m}\"/>"
    "<Canvas><Path Data=\"M50,50 L95,50 95,95 Z\" Fill=\"{StaticResource red}\" Clip=\"{StaticResource tri}\"/>"
    "</Canvas></Canvas>";

TEST_F(PageElements, CanvasCopyOutlivesItsOriginal) {
  // The expected image comes from a separate parse, because drawing optimises the page it is given
  // and may change its nodes.
  const std::vector<uint8_t> want = draw(page(kCopyPage), 0);
  auto p = parse(page(kCopyPage));
  ASSERT_TRUE(p) << last();
  std::unique_ptr<xamlNode> copy(p->firstChild()->copy());
  // The original and its dictionary go first.
  delete p->firstChild()->detach();
  p->appendChild(copy.release());
  int32_t w, h;
  const std::vector<uint8_t> got = mtest::drawPage(factory, p.get(), 96, 0, w, h);
  // Whole images are compared byte for byte, so a lost fill, clip or transform in the copy shows
  // up as a difference.
  EXPECT_EQ(got, want);
}

}  // namespace
