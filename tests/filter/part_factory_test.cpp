// The part factory: the class made for every part type, the null answers and their reports, and that no
// operation throws, also when allocations fail one after another.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <typeinfo>

#include "filter/consumer.h"
#include "filter/output/out_band.h"
#include "filter/part_factory.h"
#include "filter/xaml_page_markup.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream_mem.h"
#include "image/image_part.h"
#include "image/raster_image.h"
#include "markup/xaml_factory.h"
#include "package/content_types.h"
#include "package/discard_control.h"
#include "package/font_part.h"
#include "package/package_root.h"
#include "package/profile_part.h"
#include "package/resource_dict.h"
#include "tests/filter/failing_alloc.h"
#include "tests/filter/output/out_fixture.h"
#include "tests/package/spine_env.h"
#include "ticket/ticket.h"

namespace {

using namespace spine;

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cmnErrorLog::makeActive(&log);
    p.standard();
    p.set("seq.fdseq", sequence({"/d.fdoc"}));
    ASSERT_TRUE(p.open());
  }
  void TearDown() override { cmnErrorLog::makeActive(nullptr); }
  // Compares the whole text of each event, not a part of it, so a caller must spell out the full
  // message including the uri. Events without text are skipped.
  bool logged(const std::string& text) const {
    for (const cmnErrorEvent& e : log)
      if (e.text && text == e.text) return true;
    return false;
  }

  cmnErrorLog log{nullptr, 100000};
  xamlFactory xaml;
  xpsXamlPageMarkup markup{&xaml};
  // The factory under test keeps company with xaml and markup, which are declared before it and so
  // outlive it. Parts are made by this factory but for the package of p, which is declared last
  // and destroyed first.
  cimPartFactory factory{&xaml, &markup};
  Package p;
};

// A dynamic_cast also succeeds for a base class, so a derived class has to be asked for before its
// base: ptTicketLocal stands before ptTicket, and the general opcPartManaged comes last. A new
// class belongs above any base it has in this list.
std::string className(opcPart* part) {
  if (!part) return "null";
  if (dynamic_cast<xpsDocument*>(part)) return "xpsDocument";
  if (dynamic_cast<xpsDocumentSeq*>(part)) return "xpsDocumentSeq";
  if (dynamic_cast<xpsPage*>(part)) return "xpsPage";
  if (dynamic_cast<xpsDiscard*>(part)) return "xpsDiscard";
  if (dynamic_cast<xpsFont*>(part)) return "xpsFont";
  if (dynamic_cast<xpsProfile*>(part)) return "xpsProfile";
  if (dynamic_cast<xpsImage*>(part)) return "xpsImage";
  if (dynamic_cast<ptTicketLocal*>(part)) return "ptTicketLocal";
  if (dynamic_cast<ptTicket*>(part)) return "ptTicket";
  if (dynamic_cast<xpsResourceDict*>(part)) return "xpsResourceDict";
  if (dynamic_cast<opcRoot*>(part)) return "opcRoot";
  if (dynamic_cast<opcContentTypes*>(part)) return "opcContentTypes";
  // Naming a plain managed part digests it as a side effect. If the digest fails, the name falls
  // through to the typeid text.
  if (dynamic_cast<opcPartManaged*>(part) && part->digest()) return "opcPartManaged";
  return typeid(*part).name();
}

// Indexed by part type number, so the position of an entry is its meaning: entry 5 is xpsDocument,
// entry 13 the second xpsFont, entry 23 the last null. A new type needs its entry at its own index
// and the loop bounds of 24 raised.
const char* const kCreated[24] = {
    "null",        "null",     "null",    "null",         "null",        "xpsDocument",     "xpsDocumentSeq",
    "xpsPage",     "xpsDiscard", "null",  "xpsFont",      "xpsProfile",  "xpsImage",        "xpsFont",
    "xpsImage",    "ptTicket", "null", "xpsImage", "xpsImage",    "xpsResourceDict", "null",
    "opcRoot",     "opcContentTypes", "null"};

TEST_F(FactoryTest, CreateMakesTheClassOfEveryPartType) {
  for (uint32_t type = 0; type < 24; ++type) {
    SCOPED_TRACE(type);
    // Obfuscated fonts are named by their key.
    const std::u16string uri = type == 13 ? u"/0B1F6A3C-1D2E-4F50-8A9B-0C1D2E3F4A5B.odttf"
                                          : u"/part_" + wide(std::to_string(type));
    opcPart* part = factory.create(uri.c_str(), type, p.package.get());
    // Image types without a codec yet are plain managed parts of their type.
    EXPECT_EQ(className(part), kCreated[type]);
    if (part) {
      // The one type that does not come back as asked is 22: its opcContentTypes part reports 20,
      // while asking for 20 itself gives null.
      EXPECT_EQ(part->type(), type == 22 ? 20u : type);
    }
    delete part;
  }
}

TEST_F(FactoryTest, CreateNewMakesEmptyParts) {
  const struct {
    uint32_t type;
    const char* cls;
    const char* name;
  } rows[] = {{5, "xpsDocument", "@doc"}, {6, "xpsDocumentSeq", "@seq"}, {15, "ptTicket", "@pt"},
              {19, "xpsResourceDict", "@dct"}, {7, "null", ""}, {12, "null", ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    opcPart* part = factory.createNew(r.type, p.package.get());
    EXPECT_EQ(className(part), r.cls);
    if (part) {
      EXPECT_EQ(narrow(part->name()), r.name);
      if (r.type == 19) {
        EXPECT_TRUE(part->flags() & opcPart::flagDigested);
        EXPECT_TRUE(part->flags() & opcPart::flagUnfiled);
        EXPECT_EQ(p.cache.find(u"@dct"), nullptr);  // never found by a lookup
        EXPECT_NE(static_cast<xpsResourceDict*>(part)->dictionary(), nullptr);
      }
    }
    delete part;
  }
}

const unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};

// With a consumer bound, image parts are raster images over the consumer's memory and colour managers;
// without one they are the package model's parts again.
TEST_F(FactoryTest, BoundConsumerMakesRasterImages) {
  std::string jpeg(reinterpret_cast<const char*>(kJpeg), sizeof kJpeg);
  outtest::OutJob job;
  auto out = job.make();
  {
    // The consumer binds itself to the factory for as long as it lives. The block ends its life
    // before job and out go, and the check after the block relies on that end to find the factory
    // unbound.
    cimConsumer consumer(out.get(), 7, &factory, &job.config, nullptr, &job.memory, nullptr, &job.progress);
    // These are the four types that kCreated lists as xpsImage, so each of them must change class
    // while the consumer is bound.
    for (const uint32_t type : {12u, 14u, 17u, 18u}) {
      SCOPED_TRACE(type);
      opcPart* part = factory.create(u"/i.img", type, p.package.get());
      auto* image = dynamic_cast<qzrImage*>(part);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->manager(), &job.memory);
      // The memory manager is the one handed to the consumer, but the colour manager is the
      // consumer's own, so such an image must not be used after the consumer is gone.
      EXPECT_EQ(image->colorMgr(), &consumer.colors());
      EXPECT_EQ(part->type(), type);
      delete part;
    }
    cmnStream* s = new cmnStreamMem(jpeg.data(), uint32_t(jpeg.size()), cmnStream::accessRead, false);
    opcPart* part = factory.createLocal(u"/a.jpg", s, opcTypeImageAny, p.package.get());
    EXPECT_NE(dynamic_cast<qzrImage*>(part), nullptr);
    // The call asks for any image and the part carries the type that was found. A null part counts
    // as type 0, which fails the comparison instead of crashing.
    EXPECT_EQ(part ? part->type() : 0u, uint32_t(opcTypeJpeg));
    delete part;
    s->release();
  }
  opcPart* part = factory.create(u"/j.img", 14, p.package.get());
  EXPECT_EQ(dynamic_cast<qzrImage*>(part), nullptr);
  EXPECT_EQ(className(part), "xpsImage");
  delete part;
}

TEST_F(FactoryTest, CreateLocalDetectsImagesAndReportsUnknownOnes) {
  std::string jpeg(reinterpret_cast<const char*>(kJpeg), sizeof kJpeg);
  std::string junk = "not an image at all";
  // Takes the string by reference so that the pointer given to the stream belongs to the caller's
  // string and not to a parameter that ends with the call.
  auto local = [](std::string& bytes) {
    return new cmnStreamMem(bytes.data(), uint32_t(bytes.size()), cmnStream::accessRead, false);
  };
  {
    cmnStream* s = local(jpeg);
    opcPart* part = factory.createLocal(u"/a.jpg", s, opcTypeImageAny, p.package.get());
    EXPECT_EQ(className(part), "xpsImage");
    if (part) {
      EXPECT_EQ(part->type(), uint32_t(opcTypeJpeg));
    }
    delete part;
    s->release();
  }
  {
    // The print factory answers null without a report of its own.
    cmnStream* s = local(junk);
    EXPECT_EQ(factory.createLocal(u"/b", s, opcTypeImageAny, p.package.get()), nullptr);
    EXPECT_FALSE(logged("Unable to determine image type from stream; uri: /b"));
    // createLocal leaves the caller's reference alone even when it answers null, so the stream is
    // released here as on the successful paths.
    s->release();
  }
  {
    // The base factory reports it, "<nul>" standing for a missing name.
    xpsPartFactory base(&markup);
    cmnStream* s = local(junk);
    EXPECT_EQ(base.createLocal(nullptr, s, opcTypeImageAny, p.package.get()), nullptr);
    EXPECT_TRUE(logged("Unable to determine image type from stream; uri: <nul>"));
    s->release();
  }
  {
    std::string t = ticket();
    cmnStream* s = local(t);
    opcPart* part = factory.createLocal(u"/t.tkt", s, opcTypePrintTicket, p.package.get());
    // For a ticket read from a stream the class is ptTicketLocal, where create makes a ptTicket.
    EXPECT_EQ(className(part), "ptTicketLocal");
    delete part;
    s->release();
  }
}

TEST_F(FactoryTest, BlankPagesAndEmptyDictionaries) {
  xpsPage* blank = factory.createPage(816, 1056, 1, nullptr, p.package.get());
  ASSERT_NE(blank, nullptr);
  float w = 0, h = 0;
  blank->mediaSize(w, h, nullptr, true);
  EXPECT_EQ(w, 1056.0f);  // landscape: turned
  EXPECT_EQ(blank->orientation(nullptr), 1u);
  delete blank;
  xpsResourceDict* d = factory.createDictionary(p.package.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type(), 19u);
  delete d;
}

TEST_F(FactoryTest, NoOperationThrowsWhenAllocationsFail) {
  tsupport::failAfter(0);
  // Checks the tool first: with no allocation allowed, a plain new must throw, otherwise the
  // rounds below would prove nothing. The value -1 turns failing off again.
  EXPECT_THROW(delete new int(1), std::bad_alloc);
  tsupport::failAfter(-1);
  std::string t = ticket();
  long failures = 0;
  for (uint32_t type = 0; type < 24; ++type) {
    SCOPED_TRACE(type);
    // Each round lets n allocations through before one fails, so the failure moves one step deeper
    // every time, until a round completes without any.
    for (long n = 0;; ++n) {
      // Declared outside the checked block so that whatever was made before a failure can still be
      // deleted after it.
      opcPart* parts[3] = {};
      tsupport::failAfter(n);
      EXPECT_NO_THROW({
        parts[0] = factory.create(u"/x.part", type, p.package.get());
        parts[1] = factory.createNew(type, p.package.get());
        cmnStreamMem* s = nullptr;
        try {
          // This allocation is the test's own. Its failure is caught here so that only an
          // exception from the factory counts, and createLocal is skipped for that round.
          s = new cmnStreamMem(t.data(), uint32_t(t.size()), cmnStream::accessRead, false);
        } catch (const std::bad_alloc&) {
        }
        if (s) {
          parts[2] = factory.createLocal(u"/x.part", s, type, p.package.get());
          s->release();
        }
      });
      // Read before failAfter is called again, so the answer belongs to this round. Failing is
      // then turned off before the parts are deleted.
      const bool failed = tsupport::allocationFailed();
      tsupport::failAfter(-1);
      for (opcPart* part : parts) delete part;
      // The normal way out is a round without a failure. The bound stops a type that keeps
      // failing: the round with n = 401 is the last, and it is not counted.
      if (!failed || n > 400) break;
      ++failures;
    }
  }
  // Without this the test would also pass if no allocation ever failed inside the loop.
  EXPECT_GT(failures, 50);
  for (long n = 0; n < 50; ++n) {
    // Set once for both calls, so createDictionary starts with what createPage left of the
    // allowance. A null answer is fine, since deleting null does nothing.
    tsupport::failAfter(n);
    EXPECT_NO_THROW(delete factory.createPage(10, 10, 0, nullptr, p.package.get()));
    EXPECT_NO_THROW(delete factory.createDictionary(p.package.get()));
    tsupport::failAfter(-1);
  }
}

}  // namespace
