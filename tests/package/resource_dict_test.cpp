// Resource dictionary parts: parsed once by the page markup, found by the markup's services, passing
// their references and marks on to the parts their resources use, and written once into a destination.
#include <gtest/gtest.h>

#include <string>

#include "markup/xaml_resource_dictionary.h"
#include "markup/xaml_services.h"
#include "package/resource_dict.h"
#include "tests/package/page_markup_double.h"
#include "tests/package/spine_env.h"

namespace {

using namespace spine;

class DictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cmnErrorLog::makeActive(&log);
    p.standard();
    p.set("Resources/a.dict", dictionary());
    p.set("Resources/i.res", "image");
    p.set("Resources/j.res", "image");
    ASSERT_TRUE(p.open());
  }
  void TearDown() override { cmnErrorLog::makeActive(nullptr); }
  static std::string dictionary() {
    return std::string("<ResourceDictionary xmlns='") + kXpsNs + "' xmlns:x='" + kXpsNs +
           "/resourcedictionary-key'><MatrixTransform x:Key='M1' Matrix='1,0,0,1,5,5'/>"
           "<MatrixTransform x:Key='M2' Matrix='2,0,0,2,0,0'/></ResourceDictionary>";
  }
  xpsResourceDict* get(const char16_t* name) {
    return dynamic_cast<xpsResourceDict*>(p.cache.partGet(name, 19, p.package.get()));
  }
  opcPart* image(const char16_t* name) { return p.cache.partGet(name, 17, p.package.get()); }
  bool logged(const std::string& text) const {
    for (const cmnErrorEvent& e : log)
      if (e.text && text == e.text) return true;
    return false;
  }

  cmnErrorLog log{nullptr, 1000};
  pagetest::Markup markup;
  Package p{Switches{}, &markup};
};

TEST_F(DictTest, DigestParsesOnceAndTheMarkupFindsTheDictionary) {
  xpsResourceDict* d = get(u"/Resources/a.dict");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->dictionary(), nullptr);
  EXPECT_EQ(xamlDefaultServices().dictionaryOf(d), nullptr);
  ASSERT_TRUE(d->digest());
  ASSERT_NE(d->dictionary(), nullptr);
  EXPECT_EQ(d->dictionary()->count(), 2u);
  EXPECT_NE(d->dictionary()->find(u"M2"), nullptr);
  xamlResourceDictionary* first = d->dictionary();
  ASSERT_TRUE(d->digest());
  EXPECT_EQ(d->dictionary(), first);
  // The markup's stand-in for dictionary parts now answers the part's dictionary.
  EXPECT_EQ(xamlDefaultServices().dictionaryOf(d), first);
  EXPECT_EQ(get(u"/resources/A.DICT"), d);  // shared by URI
}

TEST_F(DictTest, MissingOrBrokenDictionaryFailsItsDigest) {
  xpsResourceDict* missing = get(u"/Resources/none.dict");
  ASSERT_NE(missing, nullptr);
  EXPECT_FALSE(missing->digest());
  EXPECT_TRUE(logged("Failed to locate dictionary part; uri: /Resources/none.dict"));
  p.set("Resources/bad.dict", "<ResourceDictionary xmlns='urn:x'>");
  xpsResourceDict* bad = get(u"/Resources/bad.dict");
  ASSERT_NE(bad, nullptr);
  EXPECT_FALSE(bad->digest());
  EXPECT_FALSE(bad->flags() & opcPart::flagDigested);
}

TEST_F(DictTest, ReferencesFlowThroughToTheResources) {
  xpsResourceDict* d = get(u"/Resources/a.dict");
  opcPart* i = image(u"/Resources/i.res");
  opcPart* j = image(u"/Resources/j.res");
  ASSERT_TRUE(d && i && j);
  ASSERT_TRUE(d->relationAdd(i));
  ASSERT_TRUE(d->relationAdd(i));  // held twice
  EXPECT_EQ(i->refCount(), 0);     // the dictionary holds nothing yet
  // Two pages hold the dictionary: each image entry gains both references.
  EXPECT_EQ(d->addRef(1), 1);
  EXPECT_EQ(d->addRef(1), 2);
  EXPECT_EQ(i->refCount(), 4);
  // An image added now gets as many references as the dictionary holds.
  ASSERT_TRUE(d->relationAdd(j));
  EXPECT_EQ(j->refCount(), 2);
  // One page lets go: each entry loses one.
  EXPECT_EQ(d->release(1), 1);
  EXPECT_EQ(i->refCount(), 2);
  EXPECT_EQ(j->refCount(), 1);
  // Marks go to the dictionary alone unless the markup passes them on.
  EXPECT_EQ(d->markAdd(), 1u);
  EXPECT_EQ(i->markCount(), 0u);
  xamlDefaultServices().markDictionary(d, true);
  EXPECT_EQ(d->markCount(), 2u);
  EXPECT_EQ(i->markCount(), 2u);  // once for each entry
  // The last release never discards the dictionary itself.
  EXPECT_EQ(d->release(1), 0);
  EXPECT_EQ(i->refCount(), 0);
  EXPECT_EQ(get(u"/Resources/a.dict"), d);
}

TEST_F(DictTest, DestructorReturnsTheReferencesStillHeld) {
  opcPart* i = image(u"/Resources/i.res");
  {
    xpsResourceDict d(u"/Resources/local.dict", p.package.get(), &markup);
    d.relationAdd(i);
    d.addRef(3);
    EXPECT_EQ(i->refCount(), 3);
  }
  EXPECT_EQ(i->refCount(), 0);
}

TEST_F(DictTest, NewDictionaryIsDigestedAndNeverLookedUp) {
  std::unique_ptr<xpsResourceDict> d(p.factory.createDictionary(p.package.get()));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(narrow(d->name())), "@dct");
  EXPECT_EQ(d->type(), 19u);
  EXPECT_TRUE(d->flags() & opcPart::flagDigested);
  EXPECT_TRUE(d->flags() & opcPart::flagSizeKnown);
  EXPECT_EQ(p.cache.find(u"@dct"), nullptr);
  ASSERT_NE(d->dictionary(), nullptr);
  EXPECT_EQ(d->dictionary()->count(), 0u);
  char16_t buffer[64];
  ASSERT_TRUE(d->storeName(buffer, 64, 3));
  EXPECT_EQ(narrow(buffer), "/ResourceDict_3.rd");
}

TEST_F(DictTest, WrittenOnceDeflatedWhateverTheConfiguration) {
  xpsResourceDict* d = get(u"/Resources/a.dict");
  ASSERT_TRUE(d->digest());
  Destination dest;
  ASSERT_TRUE(d->write(dest.package.get()));
  EXPECT_TRUE(d->flags() & opcPart::flagWritten);
  ASSERT_TRUE(d->write(dest.package.get()));
  int created = 0;
  for (const std::string& e : dest.archive.events)
    if (e == "+Resources/a.dict") ++created;
  EXPECT_EQ(created, 1);
  const std::string& text = dest.archive.members["Resources/a.dict"];
  EXPECT_NE(text.find("ResourceDictionary"), std::string::npos) << text;
  EXPECT_NE(text.find("M2"), std::string::npos) << text;
}

}  // namespace
