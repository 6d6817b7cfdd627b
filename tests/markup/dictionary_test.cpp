// Resource dictionaries: add and find, duplicates, insertion order through pruning and cloning, typed
// lookups over scopes, reference counts on the remote part, the written forms, and crafted keys.
#include "foundation/core/hash.h"
#include "markup_test_env.h"

namespace mtest {
namespace {

xamlMatrix_t mat(float dx) {
  xamlMatrix_t m{};
  m.set(1, 0, 0, 1, dx, 0);
  return m;
}

std::vector<std::u16string> keysOf(const xamlResourceDictionary& d) {
  std::vector<std::u16string> keys;
  d.forEach([&](xamlNode* n) { keys.push_back(n->key()); });
  return keys;
}

class Dictionary : public MarkupTest {};

TEST_F(Dictionary, AddFindDuplicatesAndCase) {
  xamlResourceDictionary d;
  EXPECT_FALSE(d.isResource());
  auto* first = new xamlMatrixRsc(mat(1), u"Key");
  ASSERT_TRUE(d.add(first));
  auto* dup = new xamlMatrixRsc(mat(2), u"Key");
  EXPECT_FALSE(d.add(dup));  // refused; the caller keeps it
  delete dup;
  ASSERT_TRUE(d.add(new xamlMatrixRsc(mat(3), u"key")));
  EXPECT_EQ(d.find(u"Key"), first);
  EXPECT_EQ(static_cast<xamlMatrix*>(d.find(u"key"))->matrix().dx, 3);
  EXPECT_EQ(d.find(u"KEY"), nullptr);
  EXPECT_EQ(d.find(u"Key "), nullptr);
  EXPECT_EQ(d.count(), 2u);
  xamlMatrix plain(mat(0));
  EXPECT_FALSE(d.add(&plain));  // no key
}

TEST_F(Dictionary, PruneCloneAndOrder) {
  xamlResourceDictionary d;
  const char16_t* names[] = {u"e", u"d", u"c", u"b", u"a"};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(d.add(new xamlMatrixRsc(mat(float(i)), names[i])));
  EXPECT_EQ(keysOf(d), (std::vector<std::u16string>{u"e", u"d", u"c", u"b", u"a"}));

  // Keep d and a: everything else is pruned; the set loses what was found in it.
  xamlNode::TrackSet used(16);
  xamlNode::trackAdd(used, d.find(u"d"));
  xamlNode::trackAdd(used, d.find(u"a"));
  d.collectResources(used);
  EXPECT_EQ(used.count(), 0u);
  EXPECT_EQ(keysOf(d), (std::vector<std::u16string>{u"d", u"a"}));
  EXPECT_EQ(d.find(u"c"), nullptr);
  ASSERT_TRUE(d.add(new xamlMatrixRsc(mat(9), u"c")));  // a pruned key may come back, at the end
  EXPECT_EQ(keysOf(d), (std::vector<std::u16string>{u"d", u"a", u"c"}));

  xamlStClone st;
  std::unique_ptr<xamlResourceDictionary> clone(static_cast<xamlResourceDictionary*>(d.clone(&st)));
  EXPECT_EQ(st.scopeDepth(), 0u);  // pushed and popped again
  EXPECT_EQ(keysOf(*clone), keysOf(d));
  EXPECT_EQ(clone->bucketCount(), d.bucketCount());
  EXPECT_NE(clone->find(u"a"), d.find(u"a"));
  EXPECT_TRUE(clone->find(u"a")->isResource());
  EXPECT_EQ(static_cast<xamlMatrix*>(clone->find(u"c"))->matrix().dx, 9);
  std::unique_ptr<xamlResourceDictionary> copy(static_cast<xamlResourceDictionary*>(d.copy()));
  EXPECT_EQ(keysOf(*copy), keysOf(d));

  // A privatized matrix is a plain copy; the resource stays.
  std::unique_ptr<xamlNode> priv(d.find(u"a")->privatize());
  EXPECT_FALSE(priv->isResource());
  EXPECT_EQ(priv->key(), nullptr);
  std::unique_ptr<xamlNode> plainCopy(d.find(u"a")->copy());
  EXPECT_EQ(plainCopy->key(), nullptr);
}

TEST_F(Dictionary, ScopesAndTypedLookups) {
  xamlResourceDictionary outer, inner;
  ASSERT_TRUE(outer.add(new xamlMatrixRsc(mat(1), u"k")));
  ASSERT_TRUE(outer.add(new xamlMatrixRsc(mat(2), u"only-outer")));
  ASSERT_TRUE(inner.add(new TestContainer(xamlIdCanvas, u"k")));
  xamlStClone st;
  EXPECT_EQ(st.findResource(u"k"), nullptr);  // an empty stack finds nothing
  st.push(&outer);
  EXPECT_EQ(st.findMatrix(u"k"), outer.find(u"k"));
  st.push(&inner);
  EXPECT_EQ(st.findResource(u"k"), inner.find(u"k"));  // innermost first
  EXPECT_EQ(st.findMatrix(u"k"), nullptr);            // the first hit has the wrong type
  EXPECT_EQ(st.findBrush(u"k"), nullptr);
  EXPECT_EQ(st.findGeometry(u"k"), nullptr);
  EXPECT_EQ(st.findMatrix(u"only-outer"), outer.find(u"only-outer"));
  st.pop();
  st.pop();
  st.pop();  // popping an empty stack is harmless
  EXPECT_EQ(st.scopeDepth(), 0u);
}

TEST_F(Dictionary, RemotePartCountsAndWrittenForms) {
  opcPart* part = services.addPart(u"/Resources/r.dict", 19);
  xamlResourceDictionary d(part, &services);
  EXPECT_TRUE(d.isResource());
  ASSERT_TRUE(d.add(new xamlMatrixRsc(mat(5), u"b")));
  ASSERT_TRUE(d.add(new xamlMatrixRsc(xamlMatrix_t::Identity(), u"a")));
  d.addRef();
  d.addRef();
  EXPECT_EQ(part->refCount(), 2);
  d.release();
  EXPECT_EQ(part->refCount(), 1);

  // As its own part: inline, in insertion order, the identity written as its text.
  EXPECT_EQ(writeDictionary(&d, part),
            std::string("<ResourceDictionary xmlns=\"") + kXps + "\" xmlns:x=\"" + kKey +
                "\"><MatrixTransform Matrix=\"1,0,0,1,5,0\" x:Key=\"b\" /><MatrixTransform Matrix=\"1,0,0,1,0,0\" x:Key=\"a\" /></ResourceDictionary>");

  // As a page refers to it: the Source form; LastRef only when the configuration asks and the part's
  // marks reach its references.
  TestConfig config;
  for (bool lastRef : {false, true}) {
    config.setLastRefSwitch(lastRef);
    part->markReset();
    auto* sink = new StringSink();
    {
      xmlWriter w(sink, xmlWriter::encodingUtf8, namespaces, false, false);
      w.setDefaultNamespace(namespaces.get(1));
      xamlStWrite st(xamlStWrite::flagLastRefs, part, &namespaces, &config, &w);
      EXPECT_TRUE(d.write(&st));
      // Listed, then emptied by the LastRef attribute, or dropped without it: a listing left over would
      // give the next element a LastRef whose namespace the page does not declare.
      EXPECT_TRUE(st.m_parts.empty());
      EXPECT_TRUE(w.close());
    }
    EXPECT_EQ(part->markCount(), 1u);
    const std::string want = std::string("<ResourceDictionary xmlns=\"") + kXps + "\"" +
                             (lastRef ? " xmlns:orv=\"urn:tovrel:xps:markup\"" : "") + " Source=\"/Resources/r.dict\"" +
                             (lastRef ? " orv:LastRef=\"/Resources/r.dict\"" : "") + " />";
    EXPECT_EQ(sink->bytes, want);
    sink->release();
  }
}

TEST_F(Dictionary, CraftedKeysSharingOneSum) {
  // 100,000 keys of three code units with one sum of units: every key falls in one plain-sum bucket.
  std::vector<std::u16string> keys;
  for (char16_t a = 0x3000; a < 0x3000 + 400; ++a)
    for (char16_t b = 0x3000; b < 0x3000 + 250; ++b)
      keys.push_back({a, b, static_cast<char16_t>(0x9000 - a - b)});
  ASSERT_EQ(keys.size(), 100000u);
  const uint32_t sum = cmnHashSumW(keys[0].c_str());
  for (size_t i = 0; i < keys.size(); i += 997) ASSERT_EQ(cmnHashSumW(keys[i].c_str()), sum);

  xamlResourceDictionary d;
  const uint64_t start = xamlResourceDictionary::keyComparisons();
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(d.add(new xamlMatrixRsc(mat(float(i)), keys[i].c_str())));
  const uint64_t afterAdd = xamlResourceDictionary::keyComparisons();
  EXPECT_LE(afterAdd - start, 100u);  // new keys compare with nothing that merely shares a chain
  uint64_t worst = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const uint64_t before = xamlResourceDictionary::keyComparisons();
    xamlNode* n = d.find(keys[i].c_str());
    ASSERT_TRUE(n);
    ASSERT_EQ(static_cast<xamlMatrix*>(n)->matrix().dx, float(i));
    worst = std::max(worst, xamlResourceDictionary::keyComparisons() - before);
  }
  EXPECT_LE(worst, 2u);
  auto* dup = new xamlMatrixRsc(mat(0), keys[777].c_str());
  EXPECT_FALSE(d.add(dup));
  delete dup;
  EXPECT_EQ(d.count(), 100000u);
}

}  // namespace
}  // namespace mtest
