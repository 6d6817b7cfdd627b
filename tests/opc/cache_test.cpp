// The part cache (identity, sharing by part type, clones, renames, purge order), managed parts and
// their cores, Base64 parts, the base factory and the part-type tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream_mem.h"
#include "tests/opc/opc_test_util.h"

namespace {

using namespace opctest;

std::vector<std::u16string>* g_deleted = nullptr;

// A managed part that records its deletion and counts discards (whose answer the test chooses).
class Probe : public opcPartManaged {
 public:
  Probe(const char16_t* name, uint32_t type, opcPackage* p) : opcPartManaged(name, type, p) {}
  Probe(const Probe& other) : opcPartManaged(other) {}
  ~Probe() override {
    if (g_deleted) g_deleted->push_back(name());
  }
  opcPart* clone() override { return new Probe(*this); }
  bool discard() override {
    ++discards;
    return discardAnswer;
  }
  int discards = 0;
  bool discardAnswer = true;
};

// A job's cache with packages over no archive.
struct Job {
  Job() : cache(&factory) {}
  std::unique_ptr<opcPackage> newPackage() {
    return std::make_unique<opcPackage>(namespaces, nullptr, cache, opcOptions{}, cmnErrorLog::active(), nullptr);
  }
  xmlNamespaceTbl namespaces;
  ToolFactory factory;
  opcPartCache cache;
};

// A part that counts the name comparisons the cache makes with it.
class CountingProbe : public Probe {
 public:
  CountingProbe(const char16_t* name, opcPackage* p, uint64_t& counter) : Probe(name, 10, p), m_counter(counter) {}
  bool match(const char16_t* uri) override {
    ++m_counter;
    return Probe::match(uri);
  }

 private:
  uint64_t& m_counter;
};

// Part names crafted to share one h * 33 hash (blocks "ba" and "c@" add the same) must not share one
// chain: filing and finding N of them costs comparisons in proportion to N, not N squared.
TEST(OpcPartCache, CraftedNamesShareNoChain) {
  ActiveLog log;
  Job job;
  auto pkg = job.newPackage();
  constexpr int kBlocks = 11;
  std::vector<std::u16string> names;
  for (uint32_t bits = 0; bits < (1u << kBlocks); ++bits) {
    std::u16string n = u"/p/";
    for (int b = 0; b < kBlocks; ++b) n += (bits >> b) & 1 ? u"c@" : u"ba";
    names.push_back(n + u".xml");
  }
  ASSERT_EQ(cmnHashNoCaseW(names.front().c_str()), cmnHashNoCaseW(names.back().c_str()));
  uint64_t comparisons = 0;
  std::vector<CountingProbe*> parts;
  for (const std::u16string& n : names) parts.push_back(new CountingProbe(n.c_str(), pkg.get(), comparisons));
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(job.cache.find(names[i].c_str()), parts[i]);
  EXPECT_LT(comparisons, 8 * names.size());
  for (CountingProbe* p : parts) delete p;
}

TEST(OpcPartCache, CaseInsensitiveIdentityAndSharingByType) {
  ActiveLog log;
  Job job;
  auto pkg = job.newPackage();
  struct Case {
    uint32_t type;
    bool shared;
  };
  for (uint32_t type = 0; type <= 20; ++type) {
    SCOPED_TRACE(type);
    const std::u16string uri = u"/Resources/Part" + std::u16string(1, char16_t(u'A' + type)) + u".Bin";
    auto* p = new Probe(uri.c_str(), type, pkg.get());
    EXPECT_EQ(job.cache.find(uri.c_str()), p);
    std::u16string other = uri;
    for (char16_t& c : other) c = cmnToLowerW(c);
    EXPECT_EQ(job.cache.find(other.c_str()), p);
    const bool shared = type == 8 || (type >= 10 && type <= 15) || (type >= 17 && type <= 19);
    EXPECT_EQ(opcPartTypeShared(type), shared);
    opcPart* got = job.cache.partGet(other.c_str(), type, pkg.get());
    if (shared) {
      EXPECT_EQ(got, p);
      EXPECT_EQ(job.cache.partGet(uri.c_str(), type == 10 ? 11 : 10, pkg.get()), nullptr);  // another type: none
    } else {
      // Not shared (9 and 16 included): the factory makes a second part under the same URI.
      ASSERT_NE(got, nullptr);
      EXPECT_NE(got, p);
      delete got;
    }
  }
  // A discardable cached part is not handed out again.
  auto* font = new Probe(u"/font.ttf", 10, pkg.get());
  font->addRef(1);
  font->setDiscardable();
  EXPECT_EQ(job.cache.partGet(u"/FONT.TTF", 10, pkg.get()), nullptr);
}

TEST(OpcPartCache, ClonesRenamesAndNamelessParts) {
  ActiveLog log;
  Job job;
  auto pkg = job.newPackage();
  auto* source = new Probe(u"/Resources/a.png", 14, pkg.get());
  auto* related = new Probe(u"/Resources/b.png", 14, pkg.get());
  source->relationAdd(related);
  opcPart* clone = source->clone();
  EXPECT_EQ(std::u16string(clone->name()), u"@nul");
  EXPECT_TRUE(clone->flags() & opcPart::flagUnfiled);
  EXPECT_EQ(related->refCount(), 2);
  EXPECT_EQ(static_cast<opcPartManaged*>(clone)->cacheKey(), std::u16string(u"/Resources/a.png"));
  EXPECT_EQ(job.cache.find(u"/Resources/a.png"), source);
  delete source;
  EXPECT_EQ(job.cache.find(u"/Resources/a.png"), nullptr);  // the clone is never found
  EXPECT_EQ(related->refCount(), 1);
  // A new name keeps the part filed under its old URI.
  ASSERT_TRUE(related->setUri(u"/Resources/renamed.png"));
  EXPECT_EQ(std::u16string(related->name()), u"/Resources/renamed.png");
  EXPECT_EQ(job.cache.find(u"/resources/B.png"), related);
  EXPECT_EQ(job.cache.find(u"/Resources/renamed.png"), nullptr);
  ASSERT_TRUE(related->setUri(u"/Resources/again.png"));
  EXPECT_EQ(job.cache.find(u"/Resources/b.png"), related);
  // A part made without a name.
  auto* nameless = new Probe(nullptr, 14, pkg.get());
  EXPECT_EQ(std::u16string(nameless->name()), u"@no-name");
  EXPECT_EQ(job.cache.find(u"@no-name"), nullptr);
  // The base part cannot be cloned.
  opcPart plain(u"/x.fpage", 7, pkg.get());
  try {
    plain.clone();
    FAIL();
  } catch (const cmnException& e) {
    EXPECT_STREQ(e.what(), "opcPart::clone: Part cannot be cloned; uri: /x.fpage, type: 7");
  }
  char16_t buffer[32];
  ASSERT_TRUE(plain.storeName(buffer, 32, 12));
  EXPECT_EQ(std::u16string(buffer), u"/Part_12.dat");
  ASSERT_TRUE(related->storeName(buffer, 32, 12));
  EXPECT_EQ(std::u16string(buffer), u"/Resources/again.png");
  EXPECT_FALSE(related->storeName(buffer, 5, 12));
}

TEST(OpcPartCache, DiscardableDiscardsOnceAfterLastRelease) {
  ActiveLog log;
  Job job;
  auto pkg = job.newPackage();
  auto* p = new Probe(u"/img.png", 14, pkg.get());
  EXPECT_EQ(p->addRef(2), 2);
  EXPECT_TRUE(p->setDiscardable());
  EXPECT_EQ(p->discards, 0);
  EXPECT_EQ(p->release(1), 1);
  EXPECT_EQ(p->discards, 0);
  EXPECT_EQ(p->release(1), 0);
  EXPECT_EQ(p->discards, 1);
  p->release(1);
  p->addRef(1);
  p->release(1);
  EXPECT_EQ(p->discards, 1);
  // Made discardable with no reference left: discarded at once, its answer passed on.
  auto* q = new Probe(u"/img2.png", 14, pkg.get());
  q->discardAnswer = false;
  EXPECT_FALSE(q->setDiscardable());
  EXPECT_EQ(q->discards, 1);
  // A failed discard after the last release is fatal.
  q->addRef(1);
  EXPECT_THROW(q->release(1), cmnException);
  ASSERT_EQ(log.log.count(), 1u);
  EXPECT_STREQ(log.log.event(0).text, "Failed to discard part after last release; uri: /img2.png");
  EXPECT_STREQ(log.log.event(0).source, "opcPartManaged::release");
}

TEST(OpcPartCache, PurgeOrderAndPackages) {
  ActiveLog log;
  Job job;
  std::vector<std::u16string> deleted;
  g_deleted = &deleted;
  auto a = job.newPackage();
  auto b = job.newPackage();
  // Parts refer to each other across the purge (a page to its font and ticket, a dictionary to an image).
  auto* page = new Probe(u"/a/1.fpage", 7, a.get());
  auto* font = new Probe(u"/a/f.ttf", 10, a.get());
  auto* ticket = new Probe(u"/a/t.tkt", 15, a.get());
  auto* dict = new Probe(u"/a/r.dict", 19, a.get());
  auto* image = new Probe(u"/a/i.png", 14, a.get());
  auto* other = new Probe(u"/b/f.ttf", 10, b.get());
  page->relationAdd(font);
  page->relationAdd(ticket);
  dict->relationAdd(image);
  font->relationAdd(page);
  page->relationAdd(other);  // a part of another package keeps living
  EXPECT_EQ(other->refCount(), 1);
  job.cache.purge(a.get());
  ASSERT_EQ(deleted.size(), 5u);
  const auto pos = [&](const char16_t* n) { return std::find(deleted.begin(), deleted.end(), n) - deleted.begin(); };
  for (const char16_t* first : {u"/a/t.tkt", u"/a/r.dict"})
    for (const char16_t* later : {u"/a/1.fpage", u"/a/f.ttf", u"/a/i.png"}) EXPECT_LT(pos(first), pos(later));
  EXPECT_EQ(job.cache.find(u"/a/f.ttf"), nullptr);
  EXPECT_EQ(job.cache.find(u"/b/f.ttf"), other);
  EXPECT_EQ(other->refCount(), 0);
  deleted.clear();
  b.reset();  // the package's end purges its parts
  EXPECT_EQ(deleted, std::vector<std::u16string>{u"/b/f.ttf"});
  g_deleted = nullptr;
  a.reset();
  EXPECT_EQ(job.cache.count(), 0u);
}

TEST(OpcPartCache, Base64Parts) {
  ActiveLog log;
  Job job;
  auto pkg = job.newPackage();
  auto* cached = new Probe(u"/inline.png", 14, pkg.get());
  EXPECT_EQ(job.cache.partFromBase64(u"/INLINE.png", u"AAAA", 14, pkg.get()), cached);
  EXPECT_EQ(job.cache.partFromBase64(u"/inline.png", u"AAAA", 23, pkg.get()), cached);
  EXPECT_EQ(job.cache.partFromBase64(u"/inline.png", u"AAAA", 12, pkg.get()), nullptr);
  struct Case {
    const char16_t* text;
    std::string bytes;
  };
  const Case cases[] = {
      {u"aGVsbG8gd29ybGQ=", "hello world"},
      {u"aGVsbG8gd29ybGQ=xyz", "hello world"},  // units past the last group of four are ignored
      {u"", ""},
      {u"AAEC/w==", std::string("\x00\x01\x02\xFF", 4)},
  };
  for (const Case& c : cases) {
    opcPart* part = job.cache.partFromBase64(nullptr, c.text, 14, pkg.get());
    ASSERT_NE(part, nullptr);
    auto* shell = dynamic_cast<opcPartManagedShell*>(part);
    ASSERT_NE(shell, nullptr);
    uint64_t size = 99;
    ASSERT_TRUE(shell->querySize(size));
    EXPECT_EQ(size, c.bytes.size());
    EXPECT_EQ(shell->getSize(), c.bytes.size());
    std::string buf(c.bytes.size() + 4, '?');
    EXPECT_TRUE(shell->read(uint32_t(buf.size()), buf.data()));  // clipped to the size
    EXPECT_EQ(buf.substr(0, c.bytes.size()), c.bytes);
    cmnStream* s = shell->open(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tell(), 0);
    s->release();
    EXPECT_TRUE(shell->discard());
    EXPECT_EQ(shell->open(1), nullptr);
    delete part;
  }
}

// Managed parts over a real archive: sizes, reads, opens, writes under a new name, discards.
TEST(OpcPartManaged, DataFromTheArchive) {
  ActiveLog log;
  TempDir dir;
  const std::string path = dir.file("in.xps"), out = dir.file("out.zip");
  ASSERT_TRUE(packFixture("minimal", path, "interleaved"));
  const std::string page = readFile(sourceDir() + "/tests/data/opc/minimal/Documents/1/Pages/1.fpage");
  OpenPackage p(path);
  auto* part = new opcPartManaged(u"/Documents/1/Pages/1.fpage", 7, p.package.get());
  EXPECT_EQ(std::u16string(part->relationType()), opcRelTypeRequiredResource);
  EXPECT_EQ(part->getSize(), page.size());
  EXPECT_TRUE(part->flags() & opcPart::flagSizeKnown);
  std::string head(10, '\0');
  ASSERT_TRUE(part->read(10, head.data()));
  EXPECT_EQ(head, page.substr(0, 10));
  std::string all(page.size() + 100, '\0');
  ASSERT_TRUE(part->read(uint32_t(all.size()), all.data()));
  EXPECT_EQ(all.substr(0, page.size()), page);
  ASSERT_TRUE(part->setUri(u"/Documents/1/Pages/renamed.fpage"));
  {
    cmnStream* s = ziptest::openFile(out, cmnStream::accessWrite);
    opcArchiveZip archive(s, opcArchiveZip::modeWrite);
    xmlNamespaceTbl ns;
    ToolFactory factory;
    opcPartCache cache(&factory);
    opcPackage destination(ns, &archive, cache, {}, &log.log, nullptr);
    EXPECT_TRUE(part->write(&destination));
    EXPECT_TRUE(part->flags() & opcPart::flagWritten);
    EXPECT_TRUE(part->write(&destination));  // written once only
    // A shell over a local stream writes its stream under its name.
    std::string text = "local data";
    cmnStream* mem = new cmnStreamMem(text.data(), uint32_t(text.size()), cmnStream::accessRead, false);
    auto* shell = new opcPartManagedShell(u"/local.bin", 20, p.package.get(), new NamedLocalCore(mem));
    mem->release();
    EXPECT_TRUE(shell->write(&destination));
    EXPECT_TRUE(archive.close());
    s->release();
  }
  int status = 0;
  const std::string names = run("unzip -Z1 '" + out + "'", &status);
  EXPECT_EQ(names, "Documents/1/Pages/renamed.fpage\nlocal.bin\n");
  EXPECT_EQ(run("unzip -p '" + out + "' Documents/1/Pages/renamed.fpage"), page);
  EXPECT_EQ(run("unzip -p '" + out + "' local.bin"), "local data");
  // Discarding removes the pieces under the URI the part is filed under.
  EXPECT_TRUE(part->discard());
  EXPECT_FALSE(p.archive->partExists(u"/Documents/1/Pages/1.fpage"));
  // A size that cannot be had is fatal from getSize, false from querySize.
  auto* missing = new opcPartManaged(u"/missing.png", 14, p.package.get());
  uint64_t size = 0;
  EXPECT_FALSE(missing->querySize(size));
  EXPECT_THROW(missing->getSize(), cmnException);
  EXPECT_STREQ(log.log.event(log.log.count() - 1).text, "Failed to get package part size; uri: /missing.png");
  EXPECT_EQ(missing->open(1), nullptr);
}

TEST(OpcPartFactory, BaseCreatesRootAndContentTypesOnly) {
  opcPartFactory factory;
  for (uint32_t type = 0; type <= 25; ++type) {
    SCOPED_TRACE(type);
    std::unique_ptr<opcPart> part(factory.create(u"/x", type, nullptr));
    if (type == 21) {
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(part->type(), 21u);
      EXPECT_EQ(std::u16string(part->name()), u"/");
    } else if (type == 22) {
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(part->type(), 20u);
      EXPECT_EQ(std::u16string(part->name()), u"/[Content_Types].xml");
    } else {
      EXPECT_EQ(part, nullptr);
    }
    EXPECT_EQ(factory.createNew(type, nullptr), nullptr);
    EXPECT_EQ(factory.createLocal(u"/x", nullptr, type, nullptr), nullptr);
  }
  // A package is made with the two parts.
  ActiveLog log;
  xmlNamespaceTbl ns;
  opcPartCache cache(&factory);
  opcPackage package(ns, nullptr, cache, {}, &log.log, nullptr);
  EXPECT_EQ(package.root()->type(), 21u);
  EXPECT_EQ(package.contentTypes()->type(), 20u);
  uint32_t type = 0;
  EXPECT_FALSE(package.partType(u"/a.png", type));  // the base content-types part answers nothing
  // Without a factory there is no package.
  opcPartCache empty(nullptr);
  try {
    opcPackage none(ns, nullptr, empty, {}, &log.log, nullptr);
    FAIL();
  } catch (const cmnException& e) {
    EXPECT_STREQ(e.what(), "opcPackage::opcPackage: root/types creation failed");
  }
}

TEST(OpcPartTypes, ContentTypesAndExtensions) {
  for (uint32_t t = 0; t < opcContentTypeCount; ++t) EXPECT_EQ(opcPartTypeOf(opcContentTypeOf(t)), t) << t;
  EXPECT_EQ(std::u16string(opcContentTypeOf(16)), u"application/vnd.ms-package.xps-storyfragments+xml");
  EXPECT_EQ(opcPartTypeOf(u"application/vnd.ms-package.xps-storefragments+xml"), 16u);
  EXPECT_EQ(opcPartTypeOf(u"IMAGE/PNG"), 20u);  // matched exactly
  EXPECT_EQ(opcPartTypeOf(u"text/plain"), 20u);
  EXPECT_EQ(std::u16string(opcContentTypeOf(20)), u"Unknown");
  EXPECT_EQ(opcContentTypeOf(21), nullptr);
  const std::pair<uint32_t, const char16_t*> expected[] = {
      {4, u"rels"}, {5, u"fdoc"}, {6, u"fdseq"}, {7, u"fpage"}, {8, u"dc"},   {10, u"ttf"}, {11, u"icc"},
      {12, u"jpg"}, {13, u"odttf"}, {14, u"png"}, {15, u"tkt"}, {17, u"tif"}, {18, u"wmp"}, {19, u"rd"}};
  ASSERT_EQ(std::size(expected), opcStandardExtensionCount);
  for (size_t i = 0; i < opcStandardExtensionCount; ++i) {
    EXPECT_EQ(opcStandardExtensions[i].type, expected[i].first);
    EXPECT_EQ(std::u16string(opcStandardExtensions[i].extension), expected[i].second);
    EXPECT_EQ(opcStandardExtension(expected[i].first), opcStandardExtensions[i].extension);
  }
  EXPECT_EQ(opcStandardExtension(9), nullptr);
  EXPECT_EQ(opcStandardExtension(16), nullptr);
}

}  // namespace
