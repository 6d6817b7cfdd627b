// Anchor insertion over small test trees: which elements a group holds, what is copied as backdrop or
// moved, and how a plain Canvas is split around the element that needs the group.
#include "markup_test_env.h"

namespace mtest {
namespace {

TestLeaf* leaf(const char16_t* name, xamlRect_t box, bool transparent = false) {
  auto* l = new TestLeaf(name, nullptr);
  l->growBox(box);
  l->setContentFlags(transparent ? (xamlContentTransparency | xamlContentColor) : xamlContentColor);
  return l;
}

// The tree as text: leaves by name, containers as page{...}, canvas{...}, group{...}.
std::string shape(xamlNode* n) {
  if (n->type() == xamlIdPath) return narrow(static_cast<TestLeaf*>(n)->m_name.c_str());
  std::string s = n->type() == xamlIdFixedPage ? "page" : n->type() == xamlIdAnchor ? "group" : "canvas";
  s += "{";
  for (xamlNode* c = n->firstChild(); c; c = c->nextSibling()) s += (c == n->firstChild() ? "" : " ") + shape(c);
  return s + "}";
}

class Anchors : public MarkupTest {
 protected:
  TestConfig config;
};

TEST_F(Anchors, NothingWithoutTransparency) {
  TestContainer page(xamlIdFixedPage, nullptr);
  page.appendChild(leaf(u"a", {0, 0, 10, 10}));
  page.appendChild(leaf(u"b", {5, 5, 15, 15}));
  page.insertAnchors(&config, &factory);
  EXPECT_EQ(shape(&page), "page{a b}");
}

TEST_F(Anchors, FirstChildGetsAGroupOfItsOwn) {
  TestContainer page(xamlIdFixedPage, nullptr);
  page.appendChild(leaf(u"m", {0, 0, 10, 10}, true));
  page.appendChild(leaf(u"z", {50, 50, 60, 60}));
  page.insertAnchors(&config, &factory);
  EXPECT_EQ(shape(&page), "page{group{m} z}");
  ASSERT_EQ(factory.groupMembers.size(), 1u);
  EXPECT_EQ(factory.groupMembers.begin()->second.size(), 1u);
  EXPECT_TRUE(page.firstChild()->firstChild()->isAnchored());
}

TEST_F(Anchors, BackdropIsCopiedOverlappingTransparencyJoins) {
  TestContainer page(xamlIdFixedPage, nullptr);
  page.appendChild(leaf(u"a", {0, 0, 10, 10}));         // backdrop under c: copied
  page.appendChild(leaf(u"b", {50, 50, 60, 60}));       // elsewhere: stays out
  page.appendChild(leaf(u"t", {12, 0, 20, 10}, true));  // transparent, overlaps c: a member, moved
  page.appendChild(leaf(u"c", {5, 0, 15, 10}, true));
  page.appendChild(leaf(u"after", {0, 0, 100, 100}));   // drawn after: outside
  page.insertAnchors(&config, &factory);
  EXPECT_EQ(shape(&page), "page{a b group{a t c} after}");
  ASSERT_EQ(factory.groupMembers.size(), 1u);
  EXPECT_EQ(factory.groupMembers.begin()->second.size(), 2u);  // c, then t collected
}

TEST_F(Anchors, InsetsAreMovedWithTheFlag) {
  config.setCollectInsets(true);
  TestContainer page(xamlIdFixedPage, nullptr);
  page.appendChild(leaf(u"inside", {6, 1, 9, 9}));
  page.appendChild(leaf(u"partly", {0, 0, 6, 10}));
  page.appendChild(leaf(u"c", {5, 0, 15, 10}, true));
  page.insertAnchors(&config, &factory);
  EXPECT_EQ(shape(&page), "page{partly group{inside c}}");
}

TEST_F(Anchors, PlainCanvasIsSplitNotWrapped) {
  TestContainer page(xamlIdFixedPage, nullptr);
  page.growBox({0, 0, 100, 100});
  auto* canvas = new TestContainer(xamlIdCanvas, nullptr);
  canvas->growBox({0, 0, 30, 30});
  canvas->appendChild(leaf(u"x", {0, 0, 10, 10}));
  canvas->appendChild(leaf(u"y", {5, 5, 15, 15}, true));
  canvas->appendChild(leaf(u"w", {20, 20, 30, 30}));  // after y inside the canvas: split off
  page.appendChild(canvas);
  page.appendChild(leaf(u"z", {40, 40, 50, 50}));
  page.contentFlags(true);
  page.insertAnchors(&config, &factory);
  EXPECT_EQ(shape(&page), "page{canvas{x} group{canvas{x y}} canvas{w} z}");
}

TEST_F(Anchors, OverlapIsTheStrictTestEvenForInvertedBoxes) {
  // The strict test on both axes, whatever the boxes: an inverted box still overlaps one that spans
  // it, and boxes that only touch do not overlap.
  TestContainer page(xamlIdFixedPage, nullptr);
  page.appendChild(leaf(u"wide", {0, 0, 100, 10}));
  page.appendChild(leaf(u"touch", {-10, 0, 0, 10}));
  page.appendChild(leaf(u"far", {500, 500, 510, 510}));
  page.appendChild(leaf(u"inv", {60, 0, 40, 10}, true));
  page.insertAnchors(&config, &factory);
  EXPECT_EQ(shape(&page), "page{wide touch far group{wide inv}}");
}

TEST_F(Anchors, ManyOverlappingTranslucentElementsFormOneGroup) {
  // A chain: each overlaps only its neighbours, and they join one group in one backward pass.
  TestContainer page(xamlIdFixedPage, nullptr);
  std::string expect;
  for (int i = 0; i < 300; ++i) {
    const std::u16string name = u"e" + widen(std::to_string(i));
    page.appendChild(leaf(name.c_str(), {float(i * 5), 0, float(i * 5 + 8), 8}, true));
  }
  page.appendChild(leaf(u"alone", {5000, 0, 5008, 8}, true));
  page.insertAnchors(&config, &factory);
  ASSERT_EQ(factory.groupMembers.size(), 2u);
  xamlNode* g = page.firstChild();
  ASSERT_EQ(g->type(), xamlIdAnchor);
  EXPECT_EQ(factory.groupMembers[g].size(), 300u);
  int n = 0;
  for (xamlNode* c = g->firstChild(); c; c = c->nextSibling(), ++n)
    EXPECT_EQ(narrow(static_cast<TestLeaf*>(c)->m_name.c_str()), "e" + std::to_string(n));
  EXPECT_EQ(n, 300);
}

TEST_F(Anchors, ElementWhoseBoxMeetsNothingStillEndsTheWalk) {
  // The page box is empty, so isolating the Canvas empties its box too: the walk must still end, with
  // the element in its group.
  TestContainer page(xamlIdFixedPage, nullptr);
  auto* canvas = new TestContainer(xamlIdCanvas, nullptr);
  canvas->growBox({0, 0, 30, 30});
  canvas->appendChild(leaf(u"x", {0, 0, 10, 10}));
  canvas->appendChild(leaf(u"y", {5, 5, 15, 15}, true));
  page.appendChild(canvas);
  page.contentFlags(true);
  page.insertAnchors(&config, &factory);
  EXPECT_EQ(shape(&page), "page{canvas{x} group{y}}");
}

}  // namespace
}  // namespace mtest
