// Relationships parts: writing them (checked by xmllint and python), the NoEmptyRels switch, and
// reading Relationship elements through the attribute table with its Id and target checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream_mem.h"
#include "tests/opc/opc_test_util.h"

namespace {

using namespace opctest;

// A part that names its own relationship type.
class TypedPart : public opcPart {
 public:
  // The relationship type is kept as a pointer, so the text must outlive the part; the tests pass
  // literals. Null stands for a part without a relationship type.
  TypedPart(const char16_t* name, const char16_t* relType, opcPackage* p) : opcPart(name, 7, p), m_relType(relType) {}
  const char16_t* relationType() override { return m_relType; }

 private:
  const char16_t* m_relType;
};

// A package being written into a file.
struct Writing {
  explicit Writing(const std::string& path, const OpcConfig::Switches& s = {})
      : config(s), cache(&factory), stream(ziptest::openFile(path, cmnStream::accessWrite)),
        archive(stream, opcArchiveZip::modeWrite, cfgPackageOptions(&config)),
        package(namespaces, &archive, cache, cfgPackageOptions(&config), cmnErrorLog::active(), nullptr) {}
  ~Writing() { stream->release(); }
  // Has to succeed before the file is read back. The tests call it inside a block, so that this
  // object is gone and its stream released before Python opens the zip.
  bool finish() { return archive.close(); }
  // Members are built in this order, whatever the initializer list says, and the later ones use
  // the earlier: the cache needs the factory, the archive the stream and config, the package all
  // but the factory directly.
  OpcConfig config;
  xmlNamespaceTbl namespaces;
  ToolFactory factory;
  opcPartCache cache;
  cmnStream* stream;
  opcArchiveZip archive;
  opcPackage package;
};

// Returns the member's compression method on the first line and its raw bytes after that. A name
// the zip does not hold makes Python exit with a nonzero status, and the error text is then the
// result.
std::string member(const TempDir& dir, const std::string& zip, const std::string& name, int* status) {
  const std::string script = dir.file("member.py");
  // The flush matters: print goes through a text buffer, and without it the method could come out
  // after the bytes written directly to the underlying stream.
  writeFile(script, "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                    "print(z.getinfo(sys.argv[2]).compress_type)\nsys.stdout.flush()\n"
                    "sys.stdout.buffer.write(z.read(sys.argv[2]))\n");
  return run("/usr/bin/python3 '" + script + "' '" + zip + "' '" + name + "' 2>&1", status);
}

// The related-part list keeps its first entries in place and moves to the heap beyond them: order and
// contents survive every growth, copy and swap between the two forms; part names likewise on both sides
// of their in-place length.
TEST(OpcPartStorage, ListsAndNamesKeepTheirContentsAcrossForms) {
  opcPart* parts[9];
  // Distinct made-up addresses, 0x1000, 0x1010 and so on, are enough because the test only
  // compares the pointers and does not follow them.
  for (size_t i = 0; i < 9; ++i) parts[i] = reinterpret_cast<opcPart*>(uintptr_t(0x1000 + 16 * i));
  auto expect = [&](const opcPartList& list, size_t n, const char* what) {
    SCOPED_TRACE(what);
    // Stops the lambda on a wrong size, so that the loop below cannot run past the nine entries of
    // parts.
    ASSERT_EQ(list.size(), n);
    size_t i = 0;
    for (opcPart* p : list) EXPECT_EQ(p, parts[i++]);
  };
  // A fresh list for every length from empty to nine, so that copy, swap and assignment are tried
  // at each size a list passes through while growing.
  for (size_t n = 0; n <= 9; ++n) {
    opcPartList list;
    for (size_t i = 0; i < n; ++i) list.push_back(parts[i]);
    expect(list, n, "grown");
    opcPartList copy(list);
    expect(copy, n, "copied");
    opcPartList small;
    small.push_back(parts[0]);
    // Exchanges a list of one entry with a list of n, so for larger n the two sides need not be
    // stored in the same form.
    small.swap(list);
    expect(small, n, "swapped in");
    expect(list, 1, "swapped out");
    list = small;
    expect(list, n, "assigned");
    // Replaces whatever was there: the list grows from 0 to 2 in the first round and shrinks from
    // 9 to 2 in the last.
    list.assign(2, nullptr);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(list[1], nullptr);
  }
  for (size_t length : {0u, 1u, 43u, 44u, 45u, 200u}) {
    const std::u16string name(length, u'n');
    opcPartName held(name.c_str());
    EXPECT_EQ(std::u16string_view(held), name);
    const std::u16string other(length + 50, u'o');
    held = other.c_str();
    EXPECT_EQ(std::u16string(held.c_str()), other);
    // The source lies inside the storage being overwritten. With length 44 the name has 94
    // characters and its last 44 must survive the assignment, even if the storage changes form on
    // the way.
    held = held.c_str() + 50;  // a name from its own storage
    EXPECT_EQ(std::u16string(held.c_str()), std::u16string(length, u'o'));
    EXPECT_EQ(held.size(), length);
    EXPECT_EQ(held.rfind(u'o'), length ? length - 1 : std::u16string::npos);
  }
}

// Writes one relationships part through relationsWrite and checks it from outside: the compression
// method, the byte order mark, that it is well formed, and the exact attributes.
TEST(OpcRelationsWrite, TargetIdTypeInOrderAndWellFormed) {
  struct Case {
    const char* name;
    bool formatted;
    bool compress;
  };
  for (const Case c : {Case{"plain", false, false}, Case{"formatted", true, true}}) {
    SCOPED_TRACE(c.name);
    ActiveLog log;
    TempDir dir;
    const std::string path = dir.file("rels.zip");
    {
      OpcConfig::Switches s;
      s.formattedXml = c.formatted;
      s.compressMarkup = c.compress;
      Writing w(path, s);
      TypedPart doc(u"/Documents/1/FixedDocument.fdoc", nullptr, &w.package);
      TypedPart a(u"/Documents/1/Pages/1.fpage", u"urn:test:page", &w.package);
      TypedPart skipped(u"/skipped.png", u"urn:test:skipped", &w.package);
      // Stays in the related list and takes up position 1, but must not appear in the markup.
      skipped.setFlags(opcPart::flagNeverWrite);
      TypedPart b(u"/Resources/a&b.ttf", opcRelTypeRequiredResource, &w.package);
      ASSERT_TRUE(doc.relationAdd(&a));
      ASSERT_TRUE(doc.relationAdd(&skipped));
      // A null entry is accepted and takes position 2, which is why b, at position 3, is written
      // with the Id R3 although only two relationships come out.
      ASSERT_TRUE(doc.relationAdd(nullptr));
      ASSERT_TRUE(doc.relationAdd(&a));  // already there: no second entry, no second reference
      ASSERT_TRUE(doc.relationAdd(&b));
      // The part was added twice but is listed once, so the list holds a single reference.
      EXPECT_EQ(a.refCount(), 1);
      EXPECT_EQ(doc.related().size(), 4u);
      EXPECT_TRUE(doc.relationsWrite(&w.package));
      // Gives back the references while the parts still exist, as they are locals of this block.
      doc.relationsRelease();
      ASSERT_TRUE(w.finish());
    }
    int status = 0;
    const std::string text = member(dir, path, "Documents/1/_rels/FixedDocument.fdoc.rels", &status);
    ASSERT_EQ(status, 0) << text;
    const size_t nl = text.find('\n');
    // In the zip format method 8 is deflate and 0 is stored.
    EXPECT_EQ(text.substr(0, nl), c.compress ? "8" : "0");
    const std::string xml = text.substr(nl + 1);
    // The markup starts with the UTF-8 byte order mark, which the script below drops by decoding
    // as utf-8-sig.
    EXPECT_EQ(xml.substr(0, 3), "\xEF\xBB\xBF");
    writeFile(dir.file("out.rels"), xml);
    const std::string lint = run("xmllint --noout '" + dir.file("out.rels") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << lint << xml;
    // Attribute order and Ids that keep the positions of skipped entries.
    const std::string py = dir.file("attrs.py");
    // The whitespace demanded after "Relationship" keeps the root element "Relationships" out of
    // the matches. Attributes are taken from the raw text, so the ampersand in the font's name
    // shows up as written, escaped.
    writeFile(py,
              "import sys, re, xml.dom.minidom as m\n"
              "t = open(sys.argv[1], 'rb').read().decode('utf-8-sig')\n"
              "for e in re.findall(r'<Relationship\\s[^>]*>', t): print(re.findall(r'(\\w+)=\"([^\"]*)\"', e))\n"
              "d = m.parseString(t.encode()); r = d.documentElement\n"
              "print(r.tagName, r.namespaceURI)\n");
    const std::string attrs = run("/usr/bin/python3 '" + py + "' '" + dir.file("out.rels") + "' 2>&1", &status);
    EXPECT_EQ(attrs,
              "[('Target', '/Documents/1/Pages/1.fpage'), ('Id', 'R0'), ('Type', 'urn:test:page')]\n"
              "[('Target', '/Resources/a&amp;b.ttf'), ('Id', 'R3'), ('Type', "
              "'http://schemas.microsoft.com/xps/2005/06/required-resource')]\n"
              "Relationships http://schemas.openxmlformats.org/package/2006/relationships\n");
  }
}

// The only related part of page is one that is not to be written, so there is nothing to list. The
// switch then decides between no member at all and a Relationships element without children.
TEST(OpcRelationsWrite, NoEmptyRelsAndMissingType) {
  struct Case {
    const char* name;
    bool noEmptyRels;
    bool expectMember;
  };
  for (const Case c : {Case{"switch on", true, false}, Case{"switch off", false, true}}) {
    SCOPED_TRACE(c.name);
    ActiveLog log;
    TempDir dir;
    const std::string path = dir.file("rels.zip");
    {
      OpcConfig::Switches s;
      s.noEmptyRels = c.noEmptyRels;
      Writing w(path, s);
      TypedPart page(u"/page.fpage", nullptr, &w.package);
      TypedPart hidden(u"/hidden.png", u"urn:x", &w.package);
      hidden.setFlags(opcPart::flagNeverWrite);
      page.relationAdd(&hidden);
      // Leaving the member out counts as success, so true is expected with either setting.
      EXPECT_TRUE(page.relationsWrite(&w.package));
      // A related part without a relationship type cannot be written.
      TypedPart other(u"/other.fpage", nullptr, &w.package);
      TypedPart untyped(u"/untyped.png", nullptr, &w.package);
      other.relationAdd(&untyped);
      EXPECT_FALSE(other.relationsWrite(&w.package));
      page.relationsRelease();
      other.relationsRelease();
      ASSERT_TRUE(w.finish());
    }
    int status = 0;
    const std::string text = member(dir, path, "_rels/page.fpage.rels", &status);
    // A zero status from the script means that the member was found.
    EXPECT_EQ(status == 0, c.expectMember) << text;
    if (c.expectMember) {
      EXPECT_NE(text.find("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\""),
                std::string::npos)
          << text;
      // The space after the name matters, since the root's own tag also begins with
      // "<Relationship".
      EXPECT_EQ(text.find("<Relationship "), std::string::npos) << text;
    }
  }
}

// Excludes type 15 while target already relates to the font. The font must not be entered twice,
// so it ends with two references, one from each list, and the ticket keeps only the one from
// source.
TEST(OpcRelationsCopy, AllButTheExcludedType) {
  opcPart source(u"/a", 7, nullptr), target(u"/b", 7, nullptr);
  opcPart ticket(u"/t", 15, nullptr), font(u"/f", 10, nullptr);
  source.relationAdd(&ticket);
  source.relationAdd(&font);
  target.relationAdd(&font);
  ASSERT_TRUE(target.relationsCopy(&source, 15));
  ASSERT_EQ(target.related().size(), 1u);
  EXPECT_EQ(target.related()[0], &font);
  EXPECT_EQ(font.refCount(), 2);
  EXPECT_EQ(ticket.refCount(), 1);
  target.relationsRelease();
  source.relationsRelease();
  EXPECT_EQ(font.refCount(), 0);
}

// Reading Relationship elements from markup with the attribute table.
class RelsParse : public xmlConsumer {
 public:
  // The Id table belongs to the consumer, so duplicates are noticed across all elements of one
  // parse and forgotten with the next consumer.
  RelsParse(opcPart* part) : part(part), ids(128) {}
  int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& attributes,
                   void*) override {
    // Every other element passes, the Relationships root among them.
    if (cmnWcsCmp(name.name, u"Relationship") != 0) return 1;
    opcPart::RelationRecord record;
    record.referencing = part;
    record.ids = &ids;
    uint32_t seen = 0;
    if (!opcRelationshipAttributes.parse(reader, attributes, &record, &seen, nullptr)) return 0;
    // Builds text such as "/Documents/1/f.ttf:10;" from the resolved name and the looked-up type.
    // It grows only after a successful parse, so it shows how far reading got before an error.
    found += narrow(record.name.c_str()) + ":" + std::to_string(record.partType) + ";";
    return 1;
  }
  opcPart* part;
  opcPart::RelIDHash ids;
  xmlReader* reader = nullptr;
  std::string found;
};

TEST(OpcRelationsRead, AttributeChecks) {
  struct Case {
    const char* name;
    const char* elements;
    const char* found;   // targets and types read before the end
    const char* event;   // the last event's text, or empty
    int facility;
    // A value of -1 leaves the code unchecked.
    int code;
  };
  // In the valid row R1 and r1 are different Ids, so Ids are case-sensitive, and the attributes
  // may come in any order. In the duplicate row the first element is still reported as found,
  // because the error arises at the second.
  const Case cases[] = {
      {"valid", "<Relationship Type='urn:a' Target='1.fpage' Id='R1'/><Relationship Id='r1' Target='../f.ttf' Type='urn:b'/>",
       "/Documents/1/Pages/1.fpage:7;/Documents/1/f.ttf:10;", "", 0, 0},
      {"id characters", "<Relationship Type='t' Target='a.png' Id='A-b.c_9'/>", "/Documents/1/Pages/a.png:14;", "", 0, 0},
      {"duplicate id", "<Relationship Type='t' Target='a.png' Id='R1'/><Relationship Type='t' Target='b.png' Id='R1'/>",
       "/Documents/1/Pages/a.png:14;", "1.fpage.rels[1]: Duplicate relationship Ids are not allowed; id: R1", 5, 1},
      {"malformed id", "<Relationship Type='t' Target='a.png' Id='R#1'/>", "",
       "1.fpage.rels[1]: Malformed relationship Id; id: R#1", 2, 1},
      {"target mode", "<Relationship Type='t' Target='a.png' TargetMode='External' Id='R1'/>", "",
       "1.fpage.rels[1]: Unexpected attribute; nm: TargetMode, ns: <nul>", 2, -1},
      {"missing type", "<Relationship Target='a.png' Id='R1'/>", "",
       "1.fpage.rels[1]: Required attribute missing; nm: Type", 2, -1},
      {"unresolvable target", "<Relationship Type='t' Target='a b.png' Id='R1'/>", "",
       "1.fpage.rels[1]: Could not resolve part name from referencing part; uri: a b.png", 0, 2},
      {"target above the package root", "<Relationship Type='t' Target='../../../../x.png' Id='R1'/>", "",
       "1.fpage.rels[1]: Could not resolve part name from referencing part; uri: ../../../../x.png", 0, 2},
      {"unknown content type", "<Relationship Type='t' Target='/a.unknown' Id='R1'/>", "",
       "1.fpage.rels[1]: Failed to resolve content type for referenced part; uri: /a.unknown", 0, 1},
  };
  // Package, cache, log and consumer are made anew for each row, so neither Ids nor events carry
  // over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiveLog log;
    xmlNamespaceTbl namespaces;
    ToolFactory factory;
    opcPartCache cache(&factory);
    opcPackage package(namespaces, nullptr, cache, {}, &log.log, nullptr);
    auto* types = static_cast<ContentTypes*>(package.contentTypes());
    // The package has no archive to read content types from. With this flag set, digest returns at
    // once and partType uses the defaults entered below.
    types->setFlags(opcPart::flagDigested);
    // Keys are lower-case and without a dot, as partType looks them up. The extension "unknown" is
    // absent on purpose for the last row.
    types->defaults = {{u"fpage", 7}, {u"ttf", 10}, {u"png", 14}};
    opcPart page(u"/Documents/1/Pages/1.fpage", 7, &package);
    std::string xml = std::string("<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>") +
                      c.elements + "</Relationships>";
    cmnStreamMem mem(xml.data(), uint32_t(xml.size()), cmnStream::accessRead, false);
    RelsParse consumer(&page);
    xmlReader reader(u"1.fpage.rels", &mem, namespaces, xmlReader::flagNoText | xmlReader::flagNoComments);
    // Must come before parse, since beginElement passes the reader on to the attribute table.
    consumer.reader = &reader;
    const int result = reader.parse(consumer);
    // A row that expects an event expects the parse to fail with 0; an empty event text means it
    // completes with 1.
    EXPECT_EQ(result, *c.event ? 0 : 1);
    EXPECT_EQ(consumer.found, c.found);
    if (*c.event) {
      // Ends the test if nothing was logged, before the first event is read.
      ASSERT_GT(log.log.count(), 0u);
      const cmnErrorEvent& first = log.log.event(0);
      EXPECT_EQ(std::string(first.text), c.event);
      EXPECT_EQ(first.facility, c.facility);
      if (c.code >= 0) {
        EXPECT_EQ(first.code, c.code);
      }
    }
  }
}

}  // namespace
