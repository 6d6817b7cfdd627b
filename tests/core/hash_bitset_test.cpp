// Hash functions, intrusive hash tables and bit sets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/bitset.h"
#include "foundation/core/error_log.h"
#include "foundation/core/hash.h"
#include "foundation/core/strings.h"

TEST(CmnHashFunctions, NoCaseAndSum) {
  struct Case {
    const char16_t* text;
    uint32_t noCase, sum;
  } cases[] = {
      {u"", 5381, 0},
      {u"a", 5381 * 33 + 'a', 'a'},
      {u"ABC", ((5381u * 33 + 'a') * 33 + 'b') * 33 + 'c', 198},
      {u"abc", ((5381u * 33 + 'a') * 33 + 'b') * 33 + 'c', 294},
      {u"\u0410", 5381 * 33 + 0x430, 0x410},  // the wide-character rule above 255
      {u"\u00c9", 5381 * 33 + 0xC9, 0xC9},    // below 256 only ASCII letters fold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmnHashNoCaseW(c.text), c.noCase);
    EXPECT_EQ(cmnHashSumW(c.text), c.sum);
  }
  EXPECT_EQ(cmnHashSumW(nullptr), 0u);
  // 32-bit wrap-around.
  std::u16string longText(200, u'z');
  uint32_t h = 5381;
  for (char16_t c : longText) h = h * 33 + c;
  EXPECT_EQ(cmnHashNoCaseW(longText.c_str()), h);
}

namespace {
int g_deleted = 0;

struct NameNode : cmnHashNode<const char16_t*> {
  std::u16string name;
  int value;
  NameNode(const char16_t* n, int v) : name(n), value(v) {}
  ~NameNode() override { ++g_deleted; }
  bool match(const char16_t* key) override { return cmnWcsICmp(name.c_str(), key) == 0; }
  const char16_t* key() override { return name.c_str(); }
};

struct IdNode : cmnHashNode<uint32_t> {
  uint32_t id;
  explicit IdNode(uint32_t i) : id(i) {}
  ~IdNode() override { ++g_deleted; }
  bool match(uint32_t key) override { return key == id; }
  uint32_t key() override { return id; }
};
}  // namespace

TEST(CmnHash, StringKeysInsertFindRemoveClear) {
  g_deleted = 0;
  {
    cmnHash<NameNode, const char16_t*> hash(16);
    auto* a = hash.insert(new NameNode(u"Content_Types", 1));
    hash.insert(new NameNode(u"content_types", 2));  // no duplicate check; the later one heads the bucket
    hash.insertWide(new NameNode(u"Courier", 3));
    EXPECT_EQ(hash.count(), 3u);
    NameNode* f = hash.findNoCase(u"CONTENT_TYPES");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->value, 2);
    EXPECT_EQ(hash.findWide(u"Courier")->value, 3);
    EXPECT_EQ(hash.findNoCase(u"Courier"), hash.findNoCase(u"Courier"));  // may or may not share a bucket
    EXPECT_EQ(hash.findNoCase(u"missing"), nullptr);
    EXPECT_EQ(hash.bucket(cmnBucketHashW(u"Courier") & 15)->value, 3);

    EXPECT_EQ(hash.remove(a), a);  // a has a predecessor in its chain
    EXPECT_EQ(hash.count(), 2u);
    EXPECT_EQ(a->m_next, nullptr);
    EXPECT_EQ(a->m_prev, nullptr);
    EXPECT_EQ(hash.findNoCase(u"content_types")->value, 2);
    // A node that is in no chain is returned unchanged, the count kept.
    NameNode stray(u"stray", 9);
    EXPECT_EQ(hash.remove(&stray), &stray);
    EXPECT_EQ(hash.count(), 2u);
    delete a;
    g_deleted = 0;

    int visited = 0;
    cmnHashIter<NameNode, const char16_t*> it(hash);
    while (it.next()) ++visited;
    EXPECT_EQ(visited, 2);
  }
  EXPECT_EQ(g_deleted, 2 + 1);  // the two left, deleted by the destructor, and the stray on scope exit
}

TEST(CmnHash, IntegerKeysBucketByValueAndIterateInOrder) {
  g_deleted = 0;
  cmnHash<IdNode, uint32_t> hash(8);
  for (uint32_t id : {1u, 9u, 17u, 2u, 7u}) hash.insert(new IdNode(id));
  EXPECT_EQ(hash.find(9)->id, 9u);
  EXPECT_EQ(hash.find(3), nullptr);
  // Buckets in index order, each chain from its head (the latest insert first).
  std::vector<uint32_t> order;
  cmnHashIter<IdNode, uint32_t> it(hash);
  while (IdNode* n = it.next()) order.push_back(n->id);
  EXPECT_EQ(order, (std::vector<uint32_t>{17, 9, 1, 2, 7}));
  IdNode* head = hash.find(17);
  EXPECT_EQ(hash.remove(head), head);  // the head of bucket 1
  EXPECT_EQ(hash.bucket(1)->id, 9u);
  EXPECT_EQ(hash.bucket(1)->m_prev, nullptr);
  delete head;
  hash.clear();
  EXPECT_EQ(hash.count(), 0u);
  EXPECT_EQ(g_deleted, 5);
  EXPECT_EQ(hash.find(9), nullptr);
}

TEST(CmnHash, BucketAllocationFailureMessage) {
  try {
    cmnHashThrowBuckets("cmnHash<class IdNode,unsigned int>::cmnHash", 64);
  } catch (const cmnException& e) {
    EXPECT_STREQ(e.what(), "cmnHash<class IdNode,unsigned int>::cmnHash: Could not allocate buckets; cnt: 64");
  }
}

TEST(CmnSet, InlineBitsGrowthAndCopies) {
  cmnSet s;
  EXPECT_EQ(s.bitCount(), 32u);
  s.set(0);
  s.set(10);
  s.set(31);
  EXPECT_TRUE(s.test(10));
  EXPECT_FALSE(s.test(11));
  EXPECT_FALSE(s.test(1000));  // beyond the set: clear
  s.grow(33);
  EXPECT_EQ(s.bitCount(), 64u);
  EXPECT_EQ(s.wordCount(), 2u);
  EXPECT_TRUE(s.test(0) && s.test(10) && s.test(31));
  EXPECT_EQ(s.words()[0], (1u << 0) | (1u << 10) | (1u << 31));
  EXPECT_EQ(s.words()[1], 0u);
  s.set(100);  // grows as needed
  EXPECT_EQ(s.bitCount(), 128u);
  EXPECT_EQ(s.words()[3], 1u << 4);
  s.reset(10);
  EXPECT_FALSE(s.test(10));

  cmnSet copy(s);
  EXPECT_EQ(copy.bitCount(), 128u);
  EXPECT_TRUE(copy.test(100) && copy.test(31));
  cmnSet small;
  small.set(5);
  copy = small;  // keeps its size, takes the bits
  EXPECT_TRUE(copy.test(5));
  EXPECT_FALSE(copy.test(100));
  copy.clearAll();
  EXPECT_FALSE(copy.test(5));

  cmnSet zeroInline;  // an empty inline word moves too
  zeroInline.grow(40);
  EXPECT_EQ(zeroInline.words()[0], 0u);
}

// Sizes whose bit count (32 x words) would not fit the 32-bit count are refused with the allocation
// message and leave the set as it was; before, grow wrapped the count to 0 and set(0xFFFFFFFF) wrote
// far past the words.
TEST(CmnSet, SizesBeyondTheBitCountAreRefused) {
  struct Case {
    const char* what;
    uint32_t value;
    bool viaSet;
  } cases[] = {
      {"grow just past the largest count", 0xFFFFFFE1u, false},
      {"grow to all ones", 0xFFFFFFFFu, false},
      {"set of the last index", 0xFFFFFFFFu, true},
      {"set past the largest count", 0xFFFFFFE0u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cmnSet s;
    s.set(3);
    try {
      if (c.viaSet)
        s.set(c.value);
      else
        s.grow(c.value);
      ADD_FAILURE() << "no exception";
    } catch (const cmnException& e) {
      EXPECT_STREQ(e.what(), "cmnSet::grow: Unable to reallocate set bitmap; sz: 134217728");
    }
    EXPECT_EQ(s.bitCount(), 32u);
    EXPECT_TRUE(s.test(3));
  }
}
