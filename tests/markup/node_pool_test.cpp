// The node chunks: slots of each size class are distinct, aligned and keep their bytes; large nodes go to
// the heap; a deleted tree gives its chunks back, whichever thread made or deletes its nodes; copies
// outlive their originals. Under AddressSanitizer, slots not handed out are poisoned and a slot released
// twice is reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "markup/xaml_brush.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_node_pool.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "tests/markup/page_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define NODE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NODE_TEST_ASAN 1
#endif
#endif
#ifdef NODE_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The chunks a thread may keep as its current ones, one per size class.
constexpr size_t kKept = xamlNodeClasses;

// A page of n filled rectangles in canvases of 100, every tenth filled from a brush of the canvas's
// resources.
std::string rectanglePage(int n) {
  std::string s = "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                  "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" "
                  "Width=\"800\" Height=\"1000\" xml:lang=\"en-US\">";
  for (int i = 0; i < n; ++i) {
    if (i % 100 == 0) {
      if (i) s += "</Canvas>";
      s += "<Canvas><Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key=\"b\" Color=\"#FF102030\"/>"
           "</ResourceDictionary></Canvas.Resources>";
    }
    const int x = i % 700, y = (i / 700) % 900;
    const std::string fill = i % 10 == 0 ? "{StaticResource b}" : "#" + std::string(i % 2 ? "00FF00" : "0000FF");
    s += "<Path Fill=\"" + fill + "\" Data=\"M " + std::to_string(x) + "," + std::to_string(y) + " V " +
         std::to_string(y + 3) + " H " + std::to_string(x + 2) + " V " + std::to_string(y) + " Z\"/>";
  }
  if (n) s += "</Canvas>";
  return s + "</FixedPage>";
}

TEST(NodeChunks, SlotsAreDistinctAlignedAndKeepTheirBytesAndChunksGoBack) {
  const size_t before = xamlNodeChunks();
  struct Held {
    unsigned char* p;
    size_t n;
  };
  std::vector<Held> held;
  const size_t sizes[] = {1, 8, 15, 16, 17, 48, 100, 200, 383, 384};
  for (int round = 0; round < 3000; ++round) {
    for (size_t n : sizes) {
      auto* p = static_cast<unsigned char*>(xamlNodeAllocate(n));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % xamlNodeGranule, 0u);
      std::memset(p, int(held.size() & 0xFF), n);
      held.push_back({p, n});
    }
  }
  std::set<unsigned char*> distinct;
  for (size_t i = 0; i < held.size(); ++i) {
    distinct.insert(held[i].p);
    for (size_t k = 0; k < held[i].n; ++k) ASSERT_EQ(held[i].p[k], i & 0xFF) << i;
  }
  EXPECT_EQ(distinct.size(), held.size());
  EXPECT_GT(xamlNodeChunks(), before + 30);
  // Released in another order than made: every retired chunk goes when its last slot does.
  for (size_t i = 0; i < held.size(); i += 2) xamlNodeRelease(held[i].p, held[i].n);
  for (size_t i = 1; i < held.size(); i += 2) xamlNodeRelease(held[i].p, held[i].n);
  EXPECT_LE(xamlNodeChunks(), before + kKept);
  xamlNodeRelease(nullptr, 16);
}

TEST(NodeChunks, ReleasedSlotsServeTheirClassAgain) {
  if (!xamlNodeSlotsReused()) GTEST_SKIP() << "released slots stay poisoned under AddressSanitizer";
  void* a = xamlNodeAllocate(40);
  void* b = xamlNodeAllocate(48);  // the same 48-byte class
  xamlNodeRelease(a, 40);
  xamlNodeRelease(b, 48);
  EXPECT_EQ(xamlNodeAllocate(33), b);  // last in, first out
  EXPECT_EQ(xamlNodeAllocate(48), a);
  void* c = xamlNodeAllocate(16);  // another class: not one of those
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  xamlNodeRelease(a, 48);
  xamlNodeRelease(b, 48);
  xamlNodeRelease(c, 16);
}

TEST(NodeChunks, LargeNodesUseTheHeap) {
  const size_t before = xamlNodeChunks();
  for (size_t n : {xamlNodeLargest + 1, size_t(4096), xamlNodeChunkBytes * 2}) {
    void* p = xamlNodeAllocate(n);
    std::memset(p, 1, n);
    EXPECT_EQ(xamlNodeChunks(), before) << n;
    xamlNodeRelease(p, n);
  }
}

class NodeTrees : public mtest::PageFixture {
 protected:
  std::unique_ptr<xamlFixedPage> parseOk(const std::string& text) {
    auto p = parse(text);
    EXPECT_TRUE(p) << last();
    return p;
  }
};

// A parsed page's nodes fill many chunks; deleting it gives them back, and a page parsed again from the
// freed memory writes the same markup.
TEST_F(NodeTrees, ADeletedPageGivesItsChunksBack) {
  const std::string text = rectanglePage(20000);
  const size_t before = xamlNodeChunks();
  auto page = parseOk(text);
  ASSERT_TRUE(page);
  EXPECT_GT(xamlNodeChunks(), before + 40);
  const std::string written = write(page.get());
  page.reset();
  EXPECT_LE(xamlNodeChunks(), before + kKept);
  for (int round = 0; round < 3; ++round) {
    page = parseOk(text);
    ASSERT_TRUE(page);
    EXPECT_EQ(write(page.get()), written) << round;
    page.reset();
    EXPECT_LE(xamlNodeChunks(), before + kKept) << round;
  }
}

// Nodes made on a thread that has ended are deleted on another; nodes of one tree are deleted on two
// threads at once while both make trees of their own; in the end the chunks are back.
TEST_F(NodeTrees, NodesCrossThreads) {
  const std::string text = rectanglePage(5000);
  const size_t before = xamlNodeChunks();
  std::string reference;
  {
    auto p = parseOk(text);
    ASSERT_TRUE(p);
    reference = write(p.get());
  }
  std::unique_ptr<xamlFixedPage> fromThread;
  std::thread maker([&] {
    cmnErrorLog threadLog(nullptr, 1000);
    cmnErrorLog::makeActive(&threadLog);
    xmlNamespaceTbl ns;
    xamlFactory f;
    fromThread.reset(static_cast<xamlFixedPage*>(mtest::parsePage(f, ns, text)));
    cmnErrorLog::makeActive(nullptr);
  });
  maker.join();
  ASSERT_TRUE(fromThread);
  EXPECT_EQ(write(fromThread.get()), reference);

  // Detach the canvases first, so the two threads delete separate subtrees of the same chunks.
  std::vector<std::unique_ptr<xamlNode>> canvases;
  while (xamlNode* c = fromThread->firstChild()) {
    fromThread->removeChild(c);
    canvases.emplace_back(c);
  }
  std::thread deleter([&] {
    cmnErrorLog threadLog(nullptr, 1000);
    cmnErrorLog::makeActive(&threadLog);
    xmlNamespaceTbl ns;
    xamlFactory f;
    for (size_t i = 0; i < canvases.size(); i += 2) canvases[i].reset();
    std::unique_ptr<xamlNode> own(mtest::parsePage(f, ns, text));
    EXPECT_TRUE(own);
    cmnErrorLog::makeActive(nullptr);
  });
  for (size_t i = 1; i < canvases.size(); i += 2) canvases[i].reset();
  auto mine = parseOk(text);
  deleter.join();
  ASSERT_TRUE(mine);
  EXPECT_EQ(write(mine.get()), reference);
  mine.reset();
  canvases.clear();
  fromThread.reset();
  EXPECT_LE(xamlNodeChunks(), before + kKept);
}

// A canvas copied out of a page keeps its paths, geometries and brushes, shared ones included, after the
// page is deleted and its memory handed out again.
TEST_F(NodeTrees, ACopyOutlivesItsOriginal) {
  const std::string text = rectanglePage(300);
  auto page = parseOk(text);
  ASSERT_TRUE(page);
  xamlNode* second = page->firstChild()->nextSibling();
  ASSERT_TRUE(second);
  std::unique_ptr<xamlNode> copy(second->copy());
  page.reset();
  auto reuse = parseOk(text);  // takes the freed slots
  ASSERT_TRUE(reuse);
  int i = 100, paths = 0;
  for (xamlNode* n = copy->firstChild(); n; n = n->nextSibling(), ++i) {
    auto* path = dynamic_cast<xamlPath*>(n);
    ASSERT_TRUE(path);
    ASSERT_TRUE(path->data());
    ASSERT_GT(path->data()->figureCount(), 0u);
    const xamlPoint_t start = path->data()->points()[0];
    EXPECT_EQ(start.x, float(i % 700)) << i;
    EXPECT_EQ(start.y, float((i / 700) % 900)) << i;
    auto* brush = dynamic_cast<xamlSolidColorBrush*>(path->fillBrush());
    ASSERT_TRUE(brush) << i;
    const qzrColorValue_t& c = brush->color().value;
    // Red, green, blue; stored blue first.
    const uint8_t want[3] = {uint8_t(i % 10 == 0 ? 0x10 : 0), uint8_t(i % 10 == 0 ? 0x20 : i % 2 ? 0xFF : 0),
                             uint8_t(i % 10 == 0 ? 0x30 : i % 2 ? 0 : 0xFF)};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c.channels.u8[2 - k], want[k]) << i << " " << k;
    ++paths;
  }
  EXPECT_EQ(paths, 100);
}

#ifdef NODE_TEST_ASAN
TEST(NodeChunksAsan, SlotsNotHandedOutArePoisoned) {
  auto* a = static_cast<unsigned char*>(xamlNodeAllocate(40));
  auto* b = static_cast<unsigned char*>(xamlNodeAllocate(40));
  EXPECT_FALSE(__asan_region_is_poisoned(a, 40));
  EXPECT_TRUE(__asan_address_is_poisoned(a + 40));  // past the size asked for, within the slot
  EXPECT_TRUE(__asan_address_is_poisoned(b + 47));
  xamlNodeRelease(a, 40);
  EXPECT_TRUE(__asan_address_is_poisoned(a));
  void* c = xamlNodeAllocate(40);
  EXPECT_NE(c, static_cast<void*>(a));  // never handed out again
  xamlNodeRelease(b, 40);
  xamlNodeRelease(c, 40);
}

TEST(NodeChunksAsanDeathTest, ASlotReleasedTwiceIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        void* p = xamlNodeAllocate(24);
        xamlNodeRelease(p, 24);
        xamlNodeRelease(p, 24);
      },
      "released twice");
}
#endif

}  // namespace
