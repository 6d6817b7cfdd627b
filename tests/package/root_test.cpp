// The package root relationships: the start part and the DiscardControl part, the refusals with their
// messages, markup compatibility in a relationships part, and the written relationships part.
#include <gtest/gtest.h>

#include <string>

#include "foundation/stream/file_stream.h"
#include "package/discard_control.h"
#include "package/package_root.h"
#include "tests/package/mem_package.h"
#include "tests/package/package_test_util.h"

namespace {

using namespace pkgtest;

// Opens the relationships element and declares the mc and v prefixes, so a case's body can use
// both without declaring them. digestRoot puts the body after this text and adds the closing tag.
const char* const kRelsHead =
    "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships' "
    "xmlns:mc='http://schemas.openxmlformats.org/markup-compatibility/2006' xmlns:v='urn:v'>";
const char* const kStart =
    "<Relationship Id='S' Type='http://schemas.microsoft.com/xps/2005/06/fixedrepresentation' Target='/seq.fdseq'/>";
const char* const kDiscard =
    "<Relationship Id='D' Type='http://schemas.microsoft.com/xps/2005/06/discard-control' Target='/d.dc'/>";
// A thumbnail's target must be in the package, so digestRoot stores t.png. That keeps this
// relationship from failing on a missing part.
const char* const kThumb =
    "<Relationship Id='T' Type='http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail' "
    "Target='/t.png'/>";

// What one digest of the root left behind. An empty start or discard means the root held no such
// part afterwards; log is the last message without its newline, or empty when nothing was logged.
struct Outcome {
  bool ok;
  std::string start, discard, log;
};

// Builds a package in memory around one relationships part, digests it and gathers the result. An
// empty body leaves that part out altogether, and a non-null types replaces the standard content
// types.
Outcome digestRoot(const std::string& body, bool obey = true, const char* types = nullptr) {
  // Declared before the package, so the log still exists while the package is destroyed.
  ActiveLog log;
  MemPackage p({obey});
  p.archive.members["[Content_Types].xml"] = types ? types : standardTypes();
  if (!body.empty()) p.archive.members["_rels/.rels"] = std::string(kRelsHead) + body + "</Relationships>";
  p.archive.members["t.png"] = "png";
  p.archive.members["seq.fdseq"] = "<FixedDocumentSequence/>";
  p.open();
  auto* root = dynamic_cast<opcRoot*>(p.package->root());
  // The initialiser runs the digest, so the root's two parts have to be read after this line. What
  // open returned is not looked at.
  Outcome o{p.package->digest(), "", "", ""};
  if (root->startPart()) o.start = narrow(root->startPart()->name());
  if (root->discardControl()) o.discard = narrow(root->discardControl()->name());
  o.log = log.texts();
  // Keeps the last message. The search starts two characters from the end to step over the final
  // newline: for a, newline, b, newline it finds index 1, the cut starts at 2 and pop_back leaves
  // b. With a single message rfind gives npos, and npos + 1 wraps to 0, so the whole text stays.
  // The comma keeps pop_back under the same if, so an empty log is not touched.
  if (!o.log.empty()) o.log = o.log.substr(o.log.rfind('\n', o.log.size() - 2) + 1), o.log.pop_back();
  return o;
}

TEST(PackageRoot, StartAndDiscardControl) {
  Outcome o = digestRoot(std::string(kDiscard) + kStart + kThumb);
  EXPECT_TRUE(o.ok) << o.log;
  EXPECT_EQ(o.start, "/seq.fdseq");
  EXPECT_EQ(o.discard, "/d.dc");
  // Without obeyDiscards the relationship is checked but the part is never made.
  o = digestRoot(std::string(kDiscard) + kStart, false);
  EXPECT_TRUE(o.ok) << o.log;
  EXPECT_EQ(o.discard, "");
  // The png extension gives the target an image content type. The digest must refuse it even with
  // obey off, where a target of the right type is merely not turned into a part.
  o = digestRoot(std::string("<Relationship Id='D' Type='http://schemas.microsoft.com/xps/2005/06/discard-control' "
                             "Target='/d.png'/>") + kStart, false);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.log, "/_rels/.rels[1]: Invalid content type for DiscardControl; uri: /d.png");
}

struct PassCase {
  const char* name;
  const char* body;
};

// Markup compatibility in a relationships part: the relationships and markup-compatibility namespaces
// are understood.
const PassCase kMarkup[] = {
    {"ignorable_wrapper_unwrapped", "<v:Group mc:Ignorable='v'>"
                                    "<Relationship Id='S' Type='http://schemas.microsoft.com/xps/2005/06/fixedrepresentation' "
                                    "Target='/seq.fdseq'/></v:Group>"},
    {"fallback_taken",
     "<mc:AlternateContent><mc:Choice Requires='v'><Relationship Id='X' Type='urn:bogus' Target='/x.rels'/></mc:Choice>"
     "<mc:Fallback><Relationship Id='S' Type='http://schemas.microsoft.com/xps/2005/06/fixedrepresentation' "
     "Target='/seq.fdseq'/></mc:Fallback></mc:AlternateContent>"},
    {"ignored_attribute_dropped", "<Relationship mc:Ignorable='v' v:extra='1' Id='S' "
                                  "Type='http://schemas.microsoft.com/xps/2005/06/fixedrepresentation' Target='/seq.fdseq'/>"},
};

class RootMarkup : public ::testing::TestWithParam<PassCase> {};

// The start relationship is found because the markup is processed: the unknown v:Group is
// unwrapped, the Choice that needs v is passed over, or v:extra is dropped. Had the Choice been
// taken, its target /x.rels would be refused, since a relationships part may not be a target.
TEST_P(RootMarkup, StartPartFound) {
  const Outcome o = digestRoot(GetParam().body);
  EXPECT_TRUE(o.ok) << o.log;
  EXPECT_EQ(o.start, "/seq.fdseq");
}

// The test library accepts letters, digits and underscores in a generated name, which is why the
// rows are named that way.
INSTANTIATE_TEST_SUITE_P(Cases, RootMarkup, ::testing::ValuesIn(kMarkup),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailCase {
  const char* name;
  std::string body;
  const char* message;
};

// No row holds an acceptable start relationship. As digestRoot keeps just the last message, the
// rows after the first also show that a refused element ends the digest before the missing
// sequence could be reported. In duplicate_ids the second relationship has another type, so the
// repeated Id T fails and not the rule of one thumbnail.
const FailCase kFail[] = {
    {"thumbnail_only", kThumb, "/_rels/.rels: Failed to retrieve a FixedDocument sequence relationship"},
    {"start_wrong_type",
     "<Relationship Id='S' Type='http://schemas.microsoft.com/xps/2005/06/fixedrepresentation' Target='/a.fdoc'/>",
     "/_rels/.rels[1]: Invalid content type for FixedDocumentSequence relationship [M2.14a]; uri: /a.fdoc"},
    {"start_type_case_insensitive",
     "<Relationship Id='S' Type='HTTP://schemas.microsoft.com/xps/2005/06/FixedRepresentation' Target='/a.fpage'/>",
     "/_rels/.rels[1]: Invalid content type for FixedDocumentSequence relationship [M2.14a]; uri: /a.fpage"},
    {"two_discard_controls", std::string(kDiscard) + "<Relationship Id='E' "
                             "Type='http://schemas.microsoft.com/xps/2005/06/discard-control' Target='/e.dc'/>",
     "/_rels/.rels[1]: Package has existing discard control; uri: /e.dc"},
    {"two_thumbnails", std::string(kThumb) + "<Relationship Id='U' "
                       "Type='http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail' Target='/t.png'/>",
     "/_rels/.rels[1]: Multiple thumbnail relationships not allowed [M2.36a]"},
    {"thumbnail_absent", "<Relationship Id='T' Type='http://schemas.openxmlformats.org/package/2006/relationships/"
                         "metadata/thumbnail' Target='/gone.jpg'/>",
     "/_rels/.rels[1]: Thumbnail part must exist in package [M2.77b]; uri: /gone.jpg"},
    {"thumbnail_not_image", "<Relationship Id='T' Type='http://schemas.openxmlformats.org/package/2006/relationships/"
                            "metadata/thumbnail' Target='/p.fpage'/>",
     "/_rels/.rels[1]: Thumbnail must be JPEG or PNG [M2.37a]"},
    {"relationship_to_rels", "<Relationship Id='R' Type='urn:other' Target='/_rels/x.rels'/>",
     "/_rels/.rels[1]: Relationship parts may not have relationships [M1.25a]; uri: /_rels/x.rels"},
    {"duplicate_ids", std::string(kThumb) + "<Relationship Id='T' Type='urn:other' Target='/x.png'/>",
     "/_rels/.rels[1]: Duplicate relationship Ids are not allowed; id: T"},
    {"nested_relationship", "<Relationship Id='A' Type='urn:a' Target='/a.png'><Relationship Id='B' Type='urn:a' "
                            "Target='/b.png'/></Relationship>",
     "/_rels/.rels[1]: Unexpected element; nm: Relationship"},
    {"other_element", "<Relation Id='A'/>", "/_rels/.rels[1]: Unexpected element; nm: Relation"},
    {"foreign_element", "<x:R xmlns:x='urn:x'/>", "/_rels/.rels[1]: Invalid element encountered; nm: R, ns: urn:x"},
    {"alternate_content_without_choice", "<mc:AlternateContent><mc:Fallback/></mc:AlternateContent>",
     "/_rels/.rels[1]: AlternateContent had no Choice elements"},
};

class RootFail : public ::testing::TestWithParam<FailCase> {};

TEST_P(RootFail, Message) {
  const Outcome o = digestRoot(GetParam().body);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.log, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, RootFail, ::testing::ValuesIn(kFail),
                         [](const auto& info) { return std::string(info.param.name); });

// Relationships after the start part's are still read while they are in the same piece.
TEST(PackageRoot, SecondStartPart) {
  const Outcome o = digestRoot(std::string(kStart) +
                               "<Relationship Id='S2' Type='http://schemas.microsoft.com/xps/2005/06/fixedrepresentation' "
                               "Target='/other.fdseq'/>");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.log, "/_rels/.rels[1]: Multiple fixed document sequences not allowed; uri: /other.fdseq");
}

TEST(PackageRoot, RootPartProblems) {
  // An empty body stores no relationships part, so the root has nothing to open.
  Outcome o = digestRoot("", true);
  EXPECT_EQ(o.log, "Root part cannot be located; uri: /_rels/.rels");
  o = digestRoot(kStart, true, "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'/>");
  EXPECT_EQ(o.log, "Failed to determine relationship type of root part; uri: /_rels/.rels");
  // Here the rels extension does resolve, but to an image type, which leads to a different message
  // from the case with no entry at all.
  o = digestRoot(kStart, true,
                 "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'>"
                 "<Default Extension='rels' ContentType='image/png'/></Types>");
  EXPECT_EQ(o.log, "Content type of root part is not relation type; uri: /_rels/.rels");
  EXPECT_FALSE(o.ok);
}

// A new package's root: one relationship per part it holds, with the type each part reports.
TEST(PackageRoot, WrittenRelationships) {
  ActiveLog log;
  TempDir dir;
  const std::string path = dir.file("root.xps");
  {
    // Config, namespaces, factory and cache stand outside the inner block because the package is
    // built on them and must be destroyed first.
    PkgConfig config({});
    xmlNamespaceTbl namespaces;
    TestFactory factory;
    opcPartCache cache(&factory);
    cmnFileStream* file = new cmnFileStream(wide(path).c_str(), cmnStream::accessWrite | cmnStream::accessRead,
                                            cmnFileStream::openAlways, 0, nullptr);
    {
      opcArchiveZip archive(file, opcArchiveZip::modeWrite, cfgPackageOptions(&config));
      xpsConfiguredPackage package(namespaces, &archive, cache, &config, &log.log, nullptr);
      auto* root = dynamic_cast<opcRoot*>(package.root());
      root->setStartPart(new SequencePart(u"/FixedDocumentSequence.fdseq", &package));
      auto* discard = new xpsDiscard(u"/DiscardControl_1.dc", &package);
      root->setDiscardControl(discard);
      EXPECT_EQ(discard->refCount(), 1);
      ASSERT_TRUE(root->write(&package));
      // The archive has to be closed before the tools below read the file, since a zip's directory
      // stands at its end.
      ASSERT_TRUE(archive.close());
    }
    file->release();
  }
  int status = 0;
  // xmllint prints nothing for well-formed input and its errors go to standard output, so an empty
  // string means the part parses.
  EXPECT_EQ(run("unzip -p '" + path + "' _rels/.rels | xmllint --noout - 2>&1", &status), "");
  // Reads the part back with Python's own zip and XML modules. The pairs are printed in document
  // order, so the expected text puts the start part before the discard control and admits no third
  // relationship; print adds the final newline.
  const std::string py = run(
      "/usr/bin/python3 -c \"import zipfile,sys,xml.etree.ElementTree as E\n"
      "t=E.fromstring(zipfile.ZipFile(sys.argv[1]).read('_rels/.rels'))\n"
      "print([(e.get('Type'),e.get('Target')) for e in t])\" '" + path + "'");
  EXPECT_EQ(py,
            "[('http://schemas.microsoft.com/xps/2005/06/fixedrepresentation', '/FixedDocumentSequence.fdseq'), "
            "('http://schemas.microsoft.com/xps/2005/06/discard-control', '/DiscardControl_1.dc')]\n");
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

}  // namespace
