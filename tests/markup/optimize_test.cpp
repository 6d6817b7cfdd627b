// The optimiser walk and its schedule over small trees: the order nodes are visited in, the matrices and
// scopes a pass sees, passes that delete the current node, invisible content, canvas flattening, solid
// masks folded, the content flags that choose the passes, cancellation and blank pages.
#include <memory>
#include <string>
#include <vector>

#include "foundation/stream/stream.h"
#include "markup/xaml_anchor.h"
#include "markup/xaml_brush.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_optimize.h"
#include "markup/xaml_path.h"
#include "markup_test_env.h"
#include "page_env.h"

namespace mtest {
namespace {

// Made on the heap because passes such as deletePass delete nodes during the walk. The 10 by 10
// box lies inside the 100 by 100 page rectangle the states are given.
TestLeaf* leaf(const char16_t* name, uint16_t flags = xamlContentColor) {
  auto* l = new TestLeaf(name, nullptr);
  l->growBox({0, 0, 10, 10});
  l->setContentFlags(flags);
  return l;
}

// The cast comes first so that a test leaf answers with its own name whatever its type. A type not
// tested for comes out as "canvas".
std::string nameOf(xamlNode* n) {
  if (auto* l = dynamic_cast<TestLeaf*>(n)) return narrow(l->m_name.c_str());
  if (n->type() == xamlIdPath) return "Path";
  return n->type() == xamlIdFixedPage ? "page" : n->type() == xamlIdAnchor ? "group" : "canvas";
}

// Recursive, children in drawing order. Nodes of path type stand bare; others get braces even when
// empty, so a canvas that lost its children would show as "canvas{}".
std::string shape(xamlNode* n) {
  if (n->type() == xamlIdPath) return nameOf(n);
  std::string s = nameOf(n) + "{";
  for (xamlNode* c = n->firstChild(); c; c = c->nextSibling()) s += (c == n->firstChild() ? "" : " ") + shape(c);
  return s + "}";
}

// What the counting passes saw, in visiting order.
struct Seen {
  std::string name;
  // A copy of the accumulated matrix at the visit, so tests can still apply it to points after the
  // walk has moved on.
  xamlMatrix_t matrix;
  size_t scopes;
  // Compared by address only, against the dictionary a test attached to its container.
  xamlResourceDictionary* innermost;
};
// Global because callbacks are plain functions that receive only the state and the iterator. SetUp
// empties it, and a test that walks several trees must clear it between them.
std::vector<Seen> g_seen;
std::string g_deleteName;

// Only reads: it leaves the iterator where it is, so it can stand behind a deleting pass and show
// which node that pass handed on.
void countPass(xamlStOptimize* st, xamlStOptimize::iterator* it) {
  g_seen.push_back({nameOf(it->current()), it->matrixAt(0), st->scopeDepth(), st->innermost()});
}

// The iterator must step off the node before the node is detached and deleted, since the next
// position is found from the current one. Callbacks after this one then work on the successor.
void deletePass(xamlStOptimize*, xamlStOptimize::iterator* it) {
  xamlNode* n = it->current();
  if (nameOf(n) != g_deleteName) return;
  it->next();
  n->detach();
  delete n;
}

std::string names() {
  std::string s;
  for (const Seen& v : g_seen) s += (s.empty() ? "" : " ") + v.name;
  return s;
}

// The identity flag is refreshed after the values are set and before the node is made from them,
// so the two agree. The node outlives the temporary factory.
xamlMatrix* matrixNode(float a, float b, float c, float d, float e, float f) {
  xamlMatrix_t m;
  m.set(a, b, c, d, e, f);
  m.updateIdentity();
  return static_cast<xamlMatrix*>(TestFactory().createMatrix(m));
}

// Each test starts with empty records and a state of its own, so callbacks added in one test never
// run in another.
class Optimizer : public MarkupTest {
 protected:
  void SetUp() override {
    MarkupTest::SetUp();
    g_seen.clear();
    g_deleteName.clear();
  }
  // Initialised after the base class, whose factory it points to. The last argument is the page
  // rectangle.
  xamlStOptimize state{&factory, nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 100, 100}};
};

// Walks with no callbacks twice, once before any was added and once after clearing, and expects
// the tree unchanged both times.
TEST_F(Optimizer, WithoutCallbacksTheWalkDoesNothing) {
  TestContainer page(xamlIdFixedPage, nullptr);
  page.appendChild(leaf(u"a"));
  state.walk(&page, nullptr);
  state.addCallback(countPass, 2);
  // The value is the highest list index used plus one, not the number of lists filled: a single
  // callback in list 2 gives 3.
  EXPECT_EQ(state.m_listsInUse, 3);
  state.clearCallbacks();
  EXPECT_EQ(state.m_listsInUse, 0);
  state.walk(&page, nullptr);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(shape(&page), "page{a}");
}

// The root is a node of the walk like the others, so it gets its one visit even with nothing below
// it.
TEST_F(Optimizer, RootWithoutChildrenIsVisitedAlone) {
  TestContainer page(xamlIdFixedPage, nullptr);
  state.addCallback(countPass, 0);
  state.walk(&page, nullptr);
  EXPECT_EQ(names(), "page");
}

// Two callbacks record each node, so a node's entries come in pairs: a at 0 and 1, the inner
// canvas at 2, b at 4, the outer canvas at 6, c at 8 and the page at 10.
TEST_F(Optimizer, PostOrderWithListsInOrderAndAccumulatedMatrices) {
  TestContainer page(xamlIdFixedPage, nullptr);
  auto* outer = new TestContainer(xamlIdCanvas, nullptr);
  outer->m_transform = matrixNode(2, 0, 0, 2, 0, 0);
  auto* inner = new TestContainer(xamlIdCanvas, nullptr);
  inner->m_transform = matrixNode(1, 0, 0, 1, 5, 0);
  TestLeaf* a = leaf(u"a");
  a->m_transform = matrixNode(1, 0, 0, 1, 0, 3);
  inner->appendChild(a);
  outer->appendChild(inner);
  outer->appendChild(leaf(u"b"));
  page.appendChild(outer);
  page.appendChild(leaf(u"c"));
  // List 1 runs after list 0 on each node.
  state.addCallback(countPass, 1);
  state.addCallback(countPass, 0);
  state.walk(&page, nullptr);
  EXPECT_EQ(names(), "a a canvas canvas b b canvas canvas c c page page");
  // a: its own transform first, then the inner and the outer canvas: (0,0) -> (0,3) -> (5,3) -> (10,6).
  xamlPoint_t q{0, 0};
  g_seen[0].matrix.transformPoint(q);
  EXPECT_FLOAT_EQ(q.x, 10);
  EXPECT_FLOAT_EQ(q.y, 6);
  q = {1, 1};
  g_seen[4].matrix.transformPoint(q);  // b under the outer canvas only
  EXPECT_FLOAT_EQ(q.x, 2);
  // Nothing above c has a transform, so the outer canvas's scale must be gone again once the walk
  // has left that canvas.
  EXPECT_TRUE(g_seen[8].matrix.identity);  // c
}

// A container is visited after its children but with its own dictionary still open. So a and the
// canvas both see two scopes, and b sees only the page's because the canvas's has been popped.
TEST_F(Optimizer, ScopesFollowTheWalk) {
  TestContainer page(xamlIdFixedPage, nullptr);
  page.m_resources = factory.createResourceDictionary(nullptr);
  auto* canvas = new TestContainer(xamlIdCanvas, nullptr);
  canvas->m_resources = factory.createResourceDictionary(nullptr);
  canvas->appendChild(leaf(u"a"));
  page.appendChild(canvas);
  page.appendChild(leaf(u"b"));
  state.addCallback(countPass, 0);
  state.walk(&page, nullptr);
  ASSERT_EQ(names(), "a canvas b page");
  EXPECT_EQ(g_seen[0].scopes, 2u);
  EXPECT_EQ(g_seen[0].innermost, canvas->m_resources);
  EXPECT_EQ(g_seen[1].scopes, 2u);
  EXPECT_EQ(g_seen[2].scopes, 1u);
  EXPECT_EQ(g_seen[2].innermost, page.m_resources);
  EXPECT_EQ(state.scopeDepth(), 0u);  // all popped after the walk
}

// Children come before their parent, so deleting the canvas still leaves a and b in the seen list
// although they are gone from the tree. Deleting c, the last child, hands the page itself to the
// counting pass.
TEST_F(Optimizer, DeletingTheCurrentNodeHandsTheNextToTheRemainingCallbacks) {
  struct Case {
    std::string remove;
    std::string seen;
    std::string after;
  } cases[] = {
      {"a", "b canvas c page", "page{canvas{b} c}"},
      {"b", "a canvas c page", "page{canvas{a} c}"},
      {"canvas", "a b c page", "page{c}"},
      {"c", "a b canvas page", "page{canvas{a b}}"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.remove);
    g_seen.clear();
    g_deleteName = k.remove;
    TestContainer page(xamlIdFixedPage, nullptr);
    auto* canvas = new TestContainer(xamlIdCanvas, nullptr);
    canvas->appendChild(leaf(u"a"));
    canvas->appendChild(leaf(u"b"));
    page.appendChild(canvas);
    page.appendChild(leaf(u"c"));
    // A fresh state for each case; adding to a shared one would pile up the callbacks and count
    // nodes more than once.
    xamlStOptimize st(&factory, nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 100, 100});
    // Must be added before the counting pass, which otherwise would record the node about to be
    // deleted.
    st.addCallback(deletePass, 0);
    st.addCallback(countPass, 0);
    st.walk(&page, nullptr);
    EXPECT_EQ(names(), k.seen);
    EXPECT_EQ(shape(&page), k.after);
  }
}

// The determinant of the first canvas is 1*4 - 2*2 = 0, so it goes with its child, and neither is
// counted. The nodes clear and masked stand side by side: the pass must not hand an invisible
// successor to the counting pass behind it.
TEST_F(Optimizer, InvisibleContentGoes) {
  TestContainer page(xamlIdFixedPage, nullptr);
  auto* flat = new TestContainer(xamlIdCanvas, nullptr);
  flat->m_transform = matrixNode(1, 2, 2, 4, 0, 0);  // determinant exactly 0
  flat->appendChild(leaf(u"under"));
  page.appendChild(flat);
  auto* tiny = new TestContainer(xamlIdCanvas, nullptr);
  tiny->m_transform = matrixNode(1e-15f, 0, 0, 1e-15f, 0, 0);  // 1e-30: not 0
  tiny->appendChild(leaf(u"small"));
  page.appendChild(tiny);
  TestLeaf* clear = leaf(u"clear");
  clear->m_opacity = 0;
  page.appendChild(clear);
  // The masks live on the stack and are destroyed before the page, so a leaf must neither delete
  // its mask nor touch it in its destructor.
  TestLeaf maskLeaf(u"mask", nullptr);
  maskLeaf.m_opacity = 0;
  TestLeaf* masked = leaf(u"masked");
  masked->m_mask = &maskLeaf;
  page.appendChild(masked);
  TestLeaf halfMask(u"half", nullptr);
  halfMask.m_opacity = 0.5f;
  TestLeaf* kept = leaf(u"kept");
  kept->m_mask = &halfMask;
  page.appendChild(kept);
  state.addCallback(xamlStOptimize::OptiRemoveInvisible, 0);
  state.addCallback(countPass, 0);
  state.walk(&page, nullptr);
  EXPECT_EQ(shape(&page), "page{canvas{small} kept}");
  EXPECT_EQ(names(), "small canvas kept page");
}

// The plain canvases dissolve even when nested, and their children take their place in drawing
// order. Opacity, resources or a transform keep a canvas, except that one without children goes
// even though it has an opacity.
TEST_F(Optimizer, CanvasFlatteningKeepsOrderAndDissolvesOnlyWhatDoesNothing) {
  TestContainer page(xamlIdFixedPage, nullptr);
  auto* plain = new TestContainer(xamlIdCanvas, nullptr);
  auto* nested = new TestContainer(xamlIdCanvas, nullptr);
  nested->appendChild(leaf(u"n1"));
  nested->appendChild(leaf(u"n2"));
  plain->appendChild(leaf(u"p1"));
  plain->appendChild(nested);
  plain->appendChild(leaf(u"p2"));
  page.appendChild(plain);
  auto* half = new TestContainer(xamlIdCanvas, nullptr);
  half->m_opacity = 0.5f;
  half->appendChild(leaf(u"h"));
  page.appendChild(half);
  auto* scoped = new TestContainer(xamlIdCanvas, nullptr);
  scoped->m_resources = factory.createResourceDictionary(nullptr);
  scoped->appendChild(leaf(u"r"));
  page.appendChild(scoped);
  auto* moved = new TestContainer(xamlIdCanvas, nullptr);
  moved->m_transform = matrixNode(1, 0, 0, 1, 4, 4);
  moved->appendChild(leaf(u"t"));
  page.appendChild(moved);
  auto* emptyHalf = new TestContainer(xamlIdCanvas, nullptr);
  emptyHalf->m_opacity = 0.5f;
  page.appendChild(emptyHalf);
  page.appendChild(leaf(u"z"));
  state.addCallback(xamlOptiFlattenCanvas, 1);
  state.walk(&page, nullptr);
  EXPECT_EQ(shape(&page), "page{p1 n1 n2 p2 canvas{h} canvas{r} canvas{t} z}");
}

// A page through the schedule with a counting pass in one slot.
class Schedule : public Optimizer {
 protected:
  std::unique_ptr<xamlFixedPage> page(const std::string& body) {
    xamlFactory real;
    auto* n = parsePage(real, namespaces, pageText(body, " Width=\"100\" Height=\"100\" xml:lang=\"en-US\""));
    // EXPECT, because a gtest ASSERT cannot be used in a function that returns a value. On failure
    // the last logged message is shown.
    EXPECT_NE(n, nullptr) << (msgs().empty() ? "" : msgs().back());
    return std::unique_ptr<xamlFixedPage>(static_cast<xamlFixedPage*>(n));
  }
  xamlFactory real;
};

TEST_F(Schedule, RecomputedFlagsChooseThePasses) {
  // The stroke bit only shows once the flags are recomputed: the root's cache was taken before the
  // stroke was added, as after a layout stage.
  auto p = page("<Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"#000000\"/>");
  // With true the flags are recomputed and cached; with false the cached value is read. This fills
  // the page's cache while the path has no stroke yet.
  p->contentFlags(true);
  auto* path = static_cast<xamlPath*>(p->firstChild());
  xamlColor_t black{};
  black.value.count = 3;
  black.value.flags = qzrColorValue_t::fl8;
  black.value.alpha = 1.0f;
  path->setStroke(real.createSolidColorBrush(black, 1.0f));
  // Refreshes the path only. The page keeps its stale cache, which the two assertions below
  // confirm before the schedule runs.
  path->contentFlags(true);
  ASSERT_TRUE(path->contentFlags(false) & xamlContentStroke);
  ASSERT_FALSE(p->contentFlags(false) & xamlContentStroke);
  xamlPassTable t;
  // A counting pass in place of the real one, so a recorded visit means the schedule chose this
  // slot.
  t.strokeConversion = countPass;
  t.linearGradients = countPass;  // no gradient: never runs
  xamlStOptimize st(&real, nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 100, 100});
  qzrRect_t px;
  EXPECT_TRUE(xamlOptimizePage(&st, p.get(), nullptr, px, t));
  // Each node appears once. Had the gradient slot run too, both names would be recorded twice.
  EXPECT_EQ(names(), "Path page");
  EXPECT_GE(px.right, 10);  // with the pen's margin
  EXPECT_GE(px.bottom, 10);
}

// The abort is requested before the call, so the first check the schedule makes must throw. The
// text is compared in full, so changing the message breaks this test.
TEST_F(Schedule, CancelBetweenWalksEndsTheSide) {
  auto p = page("<Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"#000000\"/>");
  cmnProgress progress;
  progress.requestAbort();
  xamlStOptimize st(&real, nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 100, 100});
  qzrRect_t px;
  try {
    xamlOptimizePage(&st, p.get(), &progress, px);
    FAIL() << "no cancel";
  } catch (const cmnException& e) {
    EXPECT_STREQ(e.what(), "cimConsumer::deliverPage: Cancel detected");
  }
}

TEST_F(Schedule, PageEmptyAfterTheBakeIsBlank) {
  struct Case {
    const char* body;
    // The value xamlOptimizePage should return: false for a path outside the 100 by 100 page, a
    // fully transparent path or no content, true once something remains to draw.
    bool drawn;
  } cases[] = {
      {"<Path Data=\"M 200,200 L 210,200 210,210 Z\" Fill=\"#000000\"/>", false},
      {"<Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"#000000\" Opacity=\"0\"/>", false},
      {"", false},
      {"<Path Data=\"M 50,50 L 60,50 60,60 Z\" Fill=\"#000000\"/>", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    auto p = page(k.body);
    xamlStOptimize st(&real, nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 100, 100});
    qzrRect_t px;
    EXPECT_EQ(xamlOptimizePage(&st, p.get(), nullptr, px), k.drawn);
  }
}

TEST_F(Schedule, SolidMaskFoldsIntoOpacity) {
  auto p = page(
      "<Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"#000000\" Opacity=\"0.5\"><Path.OpacityMask>"
      "<SolidColorBrush Color=\"#80FFFFFF\" Opacity=\"0.5\"/></Path.OpacityMask></Path>");
  auto* path = static_cast<xamlPath*>(p->firstChild());
  ASSERT_NE(path->opacityMask(), nullptr);
  // Read before the schedule runs, because folding removes the mask. The value is 0.5 * 128 / 255,
  // about 0.251.
  const float alpha = static_cast<xamlSolidColorBrush*>(path->opacityMask())->color().value.alpha;
  EXPECT_NEAR(alpha, 0.5f * 128 / 255, 1e-6);  // the brush's opacity is in its alpha
  xamlPassTable t;
  t.foldSolidMask = xamlOptiFoldSolidMask;
  // The path is translucent and would otherwise be put into a group.
  t.insertGroups = false;
  xamlStOptimize st(&real, nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 100, 100});
  qzrRect_t px;
  ASSERT_TRUE(xamlOptimizePage(&st, p.get(), nullptr, px, t));
  EXPECT_EQ(path->opacityMask(), nullptr);
  // The path's own 0.5 times the mask's 0.251 gives about 0.1255.
  EXPECT_NEAR(path->opacity(), 0.5f * alpha, 1e-7);
}

// ---- Groups on real trees ----

class Groups : public Schedule {
 protected:
  // Runs the default pass table, groups included, and expects something to be drawn. The page
  // stays usable after the state is gone.
  std::unique_ptr<xamlFixedPage> optimised(const std::string& body, const cfgBase* config = nullptr) {
    auto p = page(body);
    xamlStOptimize st(&real, nullptr, config, nullptr, nullptr, nullptr, {0, 0, 100, 100});
    qzrRect_t px;
    EXPECT_TRUE(xamlOptimizePage(&st, p.get(), nullptr, px));
    return p;
  }
  // Unlike shape, a childless node of any type gets no braces, so an empty canvas is a plain "C".
  static std::string kinds(xamlNode* n) {
    std::string s = n->type() == xamlIdPath ? "P" : n->type() == xamlIdCanvas ? "C" : n->type() == xamlIdAnchor ? "G" : "page";
    if (!n->firstChild()) return s;
    s += "{";
    for (xamlNode* c = n->firstChild(); c; c = c->nextSibling()) s += (c == n->firstChild() ? "" : " ") + kinds(c);
    return s + "}";
  }
};

// Alpha in the fill colour alone makes the path translucent, without an Opacity attribute. Nothing
// lies beneath it, so its group holds no backdrop.
TEST_F(Groups, TranslucentFirstChildGetsAGroupOfItsOwn) {
  auto p = optimised(
      "<Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"#80000000\"/>"
      "<Path Data=\"M 50,50 L 60,50 60,60 Z\" Fill=\"#000000\"/>");
  EXPECT_EQ(kinds(p.get()), "page{G{P} P}");
}

TEST_F(Groups, TranslucentPathOverABackdropAndFlattenedCanvas) {
  // The plain canvas dissolves; the backdrop under the translucent path is copied into its group; the
  // element drawn after stays outside.
  auto p = optimised(
      "<Canvas><Path Data=\"M 0,0 L 40,0 40,40 0,40 Z\" Fill=\"#FF0000\"/></Canvas>"
      "<Path Data=\"M 80,80 L 90,80 90,90 Z\" Fill=\"#00FF00\"/>"
      "<Path Data=\"M 20,20 L 60,20 60,60 20,60 Z\" Fill=\"#0000FF\" Opacity=\"0.5\"/>"
      "<Path Data=\"M 0,0 L 100,0 100,5 0,5 Z\" Fill=\"#000000\"/>");
  // The red square overlaps the blue one from 20 to 40, so it appears both in its old place and as
  // a copy in the group. The green triangle starts at 80 and stays out.
  EXPECT_EQ(kinds(p.get()), "page{P P G{P P} P}");
  auto* g = static_cast<xamlAnchor*>(p->firstChild()->nextSibling()->nextSibling());
  // Members are the translucent elements only; the backdrop copy is a child of the group but not a
  // member.
  ASSERT_EQ(g->members().size(), 1u);
  EXPECT_EQ(g->members()[0], g->lastChild());
  // The box is that of the translucent path, 20 to 60, and is not widened to the backdrop, which
  // starts at 0.
  EXPECT_FLOAT_EQ(g->box().x0, 20);
  EXPECT_FLOAT_EQ(g->box().x1, 60);
  // Group hint flags from the group's content: solid fill and colour.
  const uint16_t f = g->contentFlags(false);
  EXPECT_TRUE(f & xamlContentTransparency);
  // 0x4000 comes from content bit 0x1, and 0x2 from content bit 0x2000 or 0x8, as HintFlagTable
  // lists them.
  EXPECT_EQ(xamlAnchor::hintFlags(f) & 0x4002u, 0x4002u);
}

// The red square, 25 to 30, lies wholly inside the blue one, 20 to 60. With the flag it moves into
// the group and leaves its old place; without it the original stays and the group gets a copy.
TEST_F(Groups, InsetsMoveWithTheFlag) {
  TestConfig config;
  config.setCollectInsets(true);
  auto p = optimised(
      "<Path Data=\"M 25,25 L 30,25 30,30 25,30 Z\" Fill=\"#FF0000\"/>"
      "<Path Data=\"M 20,20 L 60,20 60,60 20,60 Z\" Fill=\"#0000FF\" Opacity=\"0.5\"/>",
      &config);
  EXPECT_EQ(kinds(p.get()), "page{G{P P}}");
  auto q = optimised(
      "<Path Data=\"M 25,25 L 30,25 30,30 25,30 Z\" Fill=\"#FF0000\"/>"
      "<Path Data=\"M 20,20 L 60,20 60,60 20,60 Z\" Fill=\"#0000FF\" Opacity=\"0.5\"/>");
  EXPECT_EQ(kinds(q.get()), "page{P G{P P}}");
}

TEST_F(Groups, WrittenPageBracketsTheGroupWithComments) {
  auto p = optimised(
      "<Path Data=\"M 0,0 L 40,0 40,40 0,40 Z\" Fill=\"#FF0000\"/>"
      "<Path Data=\"M 20,20 L 60,20 60,60 20,60 Z\" Fill=\"#0000FF\" Opacity=\"0.5\"/>");
  opcPart part(u"/Documents/1/Pages/1.fpage", 7, nullptr);
  auto* sink = new StringSink();
  {
    // The inner block ends the writer's life before the sink's bytes are read.
    xmlWriter w(sink, xmlWriter::encodingUtf8, namespaces, false, false);
    EXPECT_TRUE(p->writePart(&w, &part, &namespaces, nullptr));
    EXPECT_TRUE(w.close());
  }
  // Copied out before the sink is released, since the bytes belong to it.
  const std::string text = sink->bytes;
  sink->release();
  const size_t begin = text.find("<!-- Opacity Anchor Begin -->");
  const size_t end = text.find("<!-- Opacity Anchor End -->");
  ASSERT_NE(begin, std::string::npos) << text;
  ASSERT_NE(end, std::string::npos) << text;
  size_t paths = 0;
  // Counts path elements between the two markers: the backdrop copy and the translucent path. The
  // search text would also match a property element such as Path.Fill, so the fills here are plain
  // attributes.
  for (size_t at = text.find("<Path", begin); at != std::string::npos && at < end; at = text.find("<Path", at + 1))
    ++paths;
  EXPECT_EQ(paths, 2u);
}

TEST_F(Groups, MembersInsideAGroupsCanvasLeaveItWhenTheCanvasDeletesThem) {
  // The translucent path inside the translucent canvas joins the group as a member of its own; the
  // canvas deletes it after its last band, and the group must not read it afterwards.
  const std::string text = pageText(
      "<Path Data=\"M 0,0 L 40,0 40,40 Z\" Fill=\"#FF0000\"/>"
      "<Canvas Opacity=\"0.5\"><Path Data=\"M 10,10 L 50,10 50,50 Z\" Fill=\"#800000FF\"/></Canvas>"
      "<Path Data=\"M 20,0 L 60,0 60,30 Z\" Fill=\"#8000FF00\" Opacity=\"0.5\"/>",
      " Width=\"64\" Height=\"64\" xml:lang=\"en-US\"");
  std::vector<uint8_t> whole;
  for (uint32_t rows : {0u, 16u, 1u}) {
    // Parsed afresh for each band height, because drawing deletes nodes from the tree.
    std::unique_ptr<xamlNode> p(parsePage(real, namespaces, text));
    ASSERT_NE(p, nullptr);
    int32_t w, h;
    std::vector<uint8_t> g = drawPage(real, static_cast<xamlFixedPage*>(p.get()), 96, rows, w, h);
    // The first round, with rows 0, is the reference; drawing in bands of 16 rows and of a single
    // row must give the same bytes.
    if (whole.empty())
      whole = g;
    else
      EXPECT_EQ(g, whole) << rows;
  }
}

// One content bit at a time. Bits 0x2000 and 0x8 share the hint 0x2, and 0x40 gives no hint at
// all.
TEST_F(Groups, HintFlagTable) {
  struct Case {
    uint16_t content;
    uint32_t hint;
  } cases[] = {{0x2000, 0x2}, {0x1, 0x4000}, {0x800, 0x1}, {0x1000, 0x8}, {0x4, 0x1000},
               {0x2, 0x2000}, {0x200, 0x10000}, {0x8, 0x2}, {0x40, 0}};
  for (const Case& k : cases) EXPECT_EQ(xamlAnchor::hintFlags(k.content), k.hint) << k.content;
}

TEST_F(Groups, CopiesAndClonesRebuildTheirMembers) {
  auto p = optimised(
      "<Path Data=\"M 0,0 L 40,0 40,40 0,40 Z\" Fill=\"#FF0000\"/>"
      "<Path Data=\"M 20,20 L 60,20 60,60 20,60 Z\" Fill=\"#0000FF\" Opacity=\"0.5\"/>");
  ASSERT_EQ(kinds(p.get()), "page{P G{P P}}");
  auto* g = static_cast<xamlAnchor*>(p->lastChild());
  std::unique_ptr<xamlAnchor> c(static_cast<xamlAnchor*>(g->copy()));
  ASSERT_EQ(c->members().size(), 1u);
  // The copy's member list must point at the copy's own child; a pointer into the original group
  // would dangle once that group is deleted.
  EXPECT_EQ(c->members()[0], c->lastChild());
  EXPECT_EQ(c->contentFlags(false), g->contentFlags(false));
  xamlStClone st;
  std::unique_ptr<xamlAnchor> k(static_cast<xamlAnchor*>(g->clone(&st)));
  ASSERT_EQ(k->members().size(), 1u);
  EXPECT_EQ(k->members()[0], k->lastChild());
  // Members leave their group; the others keep their order.
  g->removeMember(g->firstChild());
  // The first child is the backdrop copy, which is no member, so removing it changes nothing and
  // the count stays 1.
  EXPECT_EQ(g->members().size(), 1u);
  g->removeMember(g->lastChild());
  EXPECT_TRUE(g->members().empty());
}

}  // namespace
}  // namespace mtest
