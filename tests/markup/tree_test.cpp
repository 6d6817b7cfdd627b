// The element tree: child-list operations, post-order walks with and without matrices, content
// extents, invisibility, and the walker states' fields and formatters.
#include "markup_test_env.h"

namespace mtest {
namespace {

// Returns a leaf without a parent. The tests append it to a container, or delete it themselves
// when it is outside a tree.
TestLeaf* leaf(const char16_t* name, xamlRect_t box = {0, 0, 1, 1}, uint16_t flags = 0) {
  auto* l = new TestLeaf(name, nullptr);
  l->growBox(box);
  l->setContentFlags(flags);
  return l;
}

// The cast relies on every path node in these tests being a TestLeaf. Any other type but the fixed
// page is reported as a canvas.
std::u16string nameOf(xamlNode* n) {
  if (n->type() == xamlIdPath) return static_cast<TestLeaf*>(n)->m_name;
  return n->type() == xamlIdFixedPage ? u"page" : u"canvas";
}

// Walks the list once by next links and once by previous links, prepending in the second pass so
// that both strings read left to right. A link broken in one direction shows up as a mismatch.
// Each name is followed by a space, so an empty list gives an empty string.
std::u16string children(xamlNode* c) {
  std::u16string s;
  for (xamlNode* n = c->firstChild(); n; n = n->nextSibling()) s += nameOf(n) + u" ";
  std::u16string back;
  for (xamlNode* n = c->lastChild(); n; n = n->previousSibling()) back = nameOf(n) + u" " + back;
  EXPECT_EQ(s, back);  // both directions agree
  return s;
}

TEST(MarkupTree, ChildLists) {
  TestContainer page(xamlIdFixedPage, nullptr);
  auto* b = leaf(u"b");
  page.appendChild(b);
  page.prependChild(leaf(u"a"));
  page.appendChild(leaf(u"d"));
  page.insertAfter(b, leaf(u"c"));
  // Inserting before the first child must also move the container's own first pointer, or the
  // forward walk would miss "0".
  page.insertBefore(page.firstChild(), leaf(u"0"));
  EXPECT_EQ(children(&page), u"0 a b c d ");
  EXPECT_EQ(b->parent(), &page);
  // Taken from the middle, so c must be linked to a. Detaching does not free the node, hence the
  // delete further down.
  b->detach();
  EXPECT_EQ(b->parent(), nullptr);
  EXPECT_EQ(b->nextSibling(), nullptr);
  EXPECT_EQ(children(&page), u"0 a c d ");
  delete b;
  xamlNode* zero = page.firstChild();
  page.removeChild(zero);
  EXPECT_EQ(zero->parent(), nullptr);
  delete zero;

  TestContainer other(xamlIdCanvas, nullptr);
  // Moves the nodes themselves: the order is kept and the source container is left empty.
  other.adoptChildren(&page);
  EXPECT_EQ(children(&page), u"");
  EXPECT_EQ(page.firstChild(), nullptr);
  EXPECT_EQ(children(&other), u"a c d ");
}

// An only child is both first and last, so detaching it must clear both ends of the list.
TEST(MarkupTree, DetachOnlyChildAndEmptyAdopt) {
  TestContainer c(xamlIdCanvas, nullptr);
  auto* only = leaf(u"x");
  c.appendChild(only);
  only->detach();
  EXPECT_EQ(c.firstChild(), nullptr);
  EXPECT_EQ(c.lastChild(), nullptr);
  delete only;
  TestContainer empty(xamlIdCanvas, nullptr);
  c.appendChild(leaf(u"y"));
  // Adopting from an empty container must leave the existing children and both end pointers alone.
  c.adoptChildren(&empty);
  EXPECT_EQ(children(&c), u"y ");
}

TEST(MarkupTree, PostOrderWalks) {
  // page { a, canvas { b, c }, d }
  TestContainer page(xamlIdFixedPage, nullptr);
  page.appendChild(leaf(u"a"));
  auto* canvas = new TestContainer(xamlIdCanvas, nullptr);
  canvas->appendChild(leaf(u"b"));
  canvas->appendChild(leaf(u"c"));
  page.appendChild(canvas);
  page.appendChild(leaf(u"d"));
  std::u16string order;
  xamlNode::iterator it;
  for (xamlNode* n = it.first(&page); n; n = it.next()) order += nameOf(n) + u" ";
  EXPECT_EQ(order, u"a b c canvas d page ");
  // The root comes last in post-order, and stepping past it keeps returning null.
  EXPECT_EQ(it.next(), nullptr);
  std::u16string back;
  // Restarts the used-up iterator, then steps forward to d so that the backward walk starts inside
  // the tree.
  it.first(&page);
  while (it.current() && nameOf(it.current()) != u"d") it.next();
  for (xamlNode* n = it.current(); n; n = it.previous()) back += nameOf(n) + u" ";
  EXPECT_EQ(back, u"d c b canvas a page ");  // the mirror walk: a sibling's deepest last descendant first

  // A leaf as root is both the first and the last node of its walk.
  auto* lone = leaf(u"lone");
  xamlNode::iterator single;
  EXPECT_EQ(single.first(lone), lone);
  EXPECT_EQ(single.next(), nullptr);
  delete lone;
}

// Uses a scale below a translation so that the order of the two shows: b must map x = 1 to 1 * 2 +
// 10 = 12, while the reverse order would give 22.
TEST(MarkupTree, WalkWithMatrices) {
  // page { canvas(translate 10,0) { b(scale 2) , c }, d }
  TestContainer page(xamlIdFixedPage, nullptr);
  auto* canvas = new TestContainer(xamlIdCanvas, nullptr);
  xamlMatrix_t t{};
  t.set(1, 0, 0, 1, 10, 0);
  canvas->m_transform = new xamlMatrix(t);
  auto* b = leaf(u"b");
  xamlMatrix_t s{};
  s.set(2, 0, 0, 2, 0, 0);
  b->m_transform = new xamlMatrix(s);
  canvas->appendChild(b);
  canvas->appendChild(leaf(u"c"));
  page.appendChild(canvas);
  page.appendChild(leaf(u"d"));

  xamlNode::iterator_mtx it;
  std::vector<std::pair<std::u16string, float>> seen;  // name, where x = 1 maps
  for (xamlNode* n = it.first(&page); n; n = it.next()) {
    xamlPoint_t p{1, 0};
    // The matrix covers the node's own transform as well as those above it, which is why the
    // canvas itself maps 1 to 11. Back at d the translation must be gone again.
    it.matrixAt(0).transformPoint(p);
    seen.push_back({nameOf(n), p.x});
  }
  const std::vector<std::pair<std::u16string, float>> want = {{u"b", 12}, {u"c", 11}, {u"canvas", 11}, {u"d", 1}, {u"page", 1}};
  EXPECT_EQ(seen, want);

  // Replacing c keeps the stack: the new node sits under the canvas's transform.
  it.first(&page);
  it.next();  // c
  auto* e = leaf(u"e");
  // Hands the old node back to the caller, who deletes it, and leaves the iterator on the new one.
  xamlNode* old = it.replace(e);
  EXPECT_EQ(nameOf(old), u"c");
  delete old;
  xamlPoint_t p{1, 0};
  it.matrixAt(0).transformPoint(p);
  EXPECT_EQ(p.x, 11);
  EXPECT_EQ(children(canvas), u"b e ");
}

TEST(MarkupTree, ContentExtentAndFlags) {
  TestContainer page(xamlIdFixedPage, nullptr);
  // The two leaves carry different flag bits, so the combined value tells which of them were
  // counted.
  page.appendChild(leaf(u"in", {2.5f, 2.5f, 4.2f, 5}, 0x1));
  page.appendChild(leaf(u"out", {100, 100, 110, 110}, 0x40));
  const qzrRect_t band{0, 0, 50, 50};
  qzrRect_t e = qzrRectEmpty;
  uint32_t f = 0;
  // The extent grows outward to whole pixels: 2.5 goes down to 2 and 4.2 up to 5. The second leaf
  // starts at 100, past the band's end at 50.
  page.contentExtent(band, &e, &f);
  EXPECT_TRUE(qzrRectEquals(e, {2, 2, 5, 5}));
  EXPECT_EQ(f, 0x1u);  // the leaf outside the band adds neither extent nor flags
  uint32_t all = 0;
  page.contentExtent(band, nullptr, &all);
  EXPECT_EQ(all, 0x41u);  // without an extent every leaf's flags count
}

TEST(MarkupTree, Invisibility) {
  TestLeaf l(u"x", nullptr);
  xamlMatrix_t m = xamlMatrix_t::Identity();
  EXPECT_FALSE(l.isInvisible(m));
  // 1 * 4 - 2 * 2 = 0, although no element of the 2x2 part is zero.
  m.set(1, 2, 2, 4, 0, 0);  // determinant exactly 0
  EXPECT_TRUE(l.isInvisible(m));
  // The product is still representable as a float, so this shows that the test is for exactly 0
  // and has no tolerance.
  m.set(1e-15f, 0, 0, 1e-15f, 0, 0);  // 1e-30 is not 0
  EXPECT_FALSE(l.isInvisible(m));
  l.m_opacity = 0;
  EXPECT_TRUE(l.isInvisible(xamlMatrix_t::Identity()));
  // Made opaque again so that the mask alone decides the last check.
  l.m_opacity = 1;
  TestLeaf mask(u"mask", nullptr);
  mask.m_opacity = 0;
  l.m_mask = &mask;
  EXPECT_TRUE(l.isInvisible(xamlMatrix_t::Identity()));
}

TEST(MarkupTree, MarksAndFlags) {
  TestContainer page(xamlIdFixedPage, nullptr);
  auto* a = leaf(u"a");
  page.appendChild(a);
  page.setMark();
  a->setMark();
  a->setAnchored();
  a->setInserted();
  EXPECT_TRUE(a->isMarked() && a->isAnchored() && a->isInserted());
  // Called on the page only, yet it must clear the leaf's mark too, and nothing but marks: the
  // anchored flag survives.
  page.clearMarks();
  EXPECT_FALSE(page.isMarked());
  EXPECT_FALSE(a->isMarked());
  EXPECT_TRUE(a->isAnchored());
  // The anchored bit is still set here, so a zero shows that it lies outside the low 16 bits.
  EXPECT_EQ(a->flags() & 0xFFFFu, 0u);
}

class States : public MarkupTest {};

TEST_F(States, WriteFormatters) {
  xamlStWrite st(xamlStWrite::flagLastRefs, nullptr, &namespaces, nullptr, nullptr);
  xmlAttributes list(4);
  // Given as left, top, right, bottom but written as left, top, width, height: 110 - 10 = 100 and
  // 220 - 20 = 200.
  st.addBox(list, u"Box", nullptr, {10, 20, 110, 220});
  st.addBoolean(list, u"T", nullptr, true);
  st.addBoolean(list, u"F", nullptr, false);
  st.addFloat(list, u"Fl", nullptr, 0.1f);
  st.addInteger(list, u"I", nullptr, -7);
  st.addPoint(list, u"P", nullptr, {1.5f, -2});
  xamlMatrixRsc r(xamlMatrix_t::Identity(), u"K");
  st.addResourceRef(list, u"R", nullptr, &r);
  xamlMatrix_t m{};
  m.set(1, 0, 0, 1, 0.5f, 0);
  st.addMatrix(list, u"M", nullptr, m);
  // An identity matrix is still written out in full and not dropped.
  st.addMatrix(list, u"Id", nullptr, xamlMatrix_t::Identity());
  const char* want[] = {"10,20,100,200", "true", "false", "0.1", "-7", "1.5,-2", "{StaticResource K}", "1,0,0,1,0.5,0",
                        "1,0,0,1,0,0"};
  // Stops the test on a wrong count, as the loop below indexes nine entries.
  ASSERT_EQ(list.count(), 9u);
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(narrow(list[i].value), want[i]);

  opcPart* a = services.addPart(u"/a.icc", 11);
  opcPart* b = services.addPart(u"/b.ttf", 10);
  st.listPart(a);
  st.listPart(b);
  // Listing a part again must not repeat it; the output keeps the order of first listing.
  st.listPart(a);
  // Joins the listed parts into one attribute and empties the list, so the next call has nothing
  // to add.
  xmlAttribute_t* lr = st.addLastRef(list);
  ASSERT_TRUE(lr);
  EXPECT_EQ(narrow(lr->value), "/a.icc, /b.ttf");
  EXPECT_EQ(lr->ns, namespaces.get(12));
  EXPECT_TRUE(st.m_parts.empty());
  EXPECT_EQ(st.addLastRef(list), nullptr);  // at once again: nothing
  // Without flagLastRefs, listPart collects nothing, so no attribute appears.
  xamlStWrite quiet(0, nullptr, &namespaces, nullptr, nullptr);
  quiet.listPart(a);
  EXPECT_EQ(quiet.addLastRef(list), nullptr);
  EXPECT_TRUE(quiet.m_parts.empty());
}

TEST_F(States, OptimiseAndDrawStates) {
  xamlStOptimize opt(&factory, nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 100, 100});
  EXPECT_EQ(opt.m_resX, 96);
  EXPECT_EQ(opt.m_resY, 96);
  EXPECT_TRUE(opt.m_device.identity);
  EXPECT_EQ(opt.m_buffer1.capacity(), 262144u);
  EXPECT_EQ(opt.m_buffer6.capacity(), 16384u);
  xamlMatrix_t m{};
  m.set(2, 0, 0, 2, 1, 1);
  opt.setDeviceMatrix(m);
  EXPECT_FALSE(opt.m_device.identity);
  // Passing an identity matrix leaves the old numbers in place, so code reading m_device has to
  // look at the identity flag before the values.
  opt.setDeviceMatrix(xamlMatrix_t::Identity());
  EXPECT_TRUE(opt.m_device.identity);
  EXPECT_EQ(opt.m_device.m11, 2);  // only the flag changed
  m.set(3, 0, 0, 3, 0, 0);
  opt.setDeviceMatrix(m);
  EXPECT_FALSE(opt.m_device.identity);
  EXPECT_EQ(opt.m_device.m11, 3);
  // The earlier offset was 1, so a 0 here shows that a non-identity matrix replaces all the
  // values.
  EXPECT_EQ(opt.m_device.dx, 0);

  // A draw state must be constructible from null arguments and start with no mode, group or
  // texture offset.
  xamlStDraw draw(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(draw.m_mode, 0u);
  EXPECT_EQ(draw.m_group, nullptr);
  EXPECT_EQ(draw.m_textureX, 0);
  EXPECT_EQ(draw.m_spans.capacity(), 32768u);
}

}  // namespace
}  // namespace mtest
