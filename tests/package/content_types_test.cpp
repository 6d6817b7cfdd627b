// The content-types part: lookups (overrides before defaults, case-insensitive), the refusals with
// their messages, and a written part checked by unzip, python's zipfile and xmllint.
#include <gtest/gtest.h>

#include <string>

#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/file_stream.h"
#include "package/content_types.h"
#include "tests/package/mem_package.h"
#include "tests/package/package_test_util.h"

namespace {

using namespace pkgtest;

// The package hands its content types back through a more general type, and the cast reaches
// addDefault, addOverride, write and flags. It gives null when the package holds an object of
// another class.
opcContentTypes* typesOf(MemPackage& p) { return dynamic_cast<opcContentTypes*>(p.package->contentTypes()); }

// Each logged line ends in a newline, so the search starts at size - 2, in front of the final one,
// and finds the end of the line before. For "a\nbc\n" (size 5) it starts at 3 and finds 1, so the
// result is 5 - 2 - 1 = 2 characters from index 2, "bc". With a single line nothing is found and
// the text from 0 is returned without its newline.
std::string lastLine(const std::string& log) {
  if (log.empty()) return log;
  const size_t from = log.rfind('\n', log.size() - 2);
  return log.substr(from == std::string::npos ? 0 : from + 1, log.size() - (from == std::string::npos ? 0 : from + 1) - 1);
}

// Each name is asked through the package, which answers from the part set up here. The override
// entries are given in mixed case and next to a default for the same extension, so that precedence
// and case folding both show.
TEST(ContentTypes, Lookups) {
  ActiveLog log;
  MemPackage p;
  p.archive.members["[Content_Types].xml"] = standardTypes(
      "<Override PartName='/a.fpage' ContentType='image/png'/>"
      "<Override PartName='/Docs/Cover' ContentType='application/vnd.ms-package.xps-fixedpage+xml'/>"
      "<Default Extension='JPEG' ContentType='IMAGE/JPEG'/>");
  p.open();
  // /b.fpage shows that the default for fpage gives 7, so the 14 for /a.fpage can only come from
  // its override. In /dir.d/file the dot belongs to a folder, so it does not give the name an
  // extension. For /p.jpeg the extension matches the JPEG default in any case, while the content
  // type text does not match in capitals.
  struct Row {
    const char16_t* name;
    int type;  // -1: none
  } rows[] = {
      {u"/a.fpage", 14},        // the override wins over the default
      {u"/A.FPAGE", 14},        // overrides match in any case
      {u"/b.fpage", 7},         {u"/x/y.PNG", 14}, {u"/docs/cover", 7},
      {u"/Docs/Other", -1},     // no dot, no override
      {u"/p.jpeg", 20},         // capitals are not the JPEG type
      {u"/p.unknown", -1},      {u"/dir.d/file", -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(narrow(r.name));
    // 99 stands in no row, so a lookup that reports success without setting the type fails the
    // comparison below. After a miss only the return value is checked.
    uint32_t type = 99;
    const bool found = p.package->partType(r.name, type);
    EXPECT_EQ(found, r.type >= 0);
    if (r.type >= 0) {
      EXPECT_EQ(type, uint32_t(r.type));
    }
  }
  // A miss reads the rest of the part before answering.
  EXPECT_TRUE(typesOf(p)->flags() & opcPart::flagDigested);
  // A name without a type is an ordinary answer and not an error: the misses in the table leave
  // the log empty.
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

// The name becomes the suffix of the generated test's name, so it has to be unique and made of
// letters, digits and underscores. The markup is the complete part, and the message is the last
// line the log must hold.
struct FailCase {
  const char* name;
  const char* markup;
  const char* message;
};

// The cases go inward: namespace, name and attributes of the root, then its children, then
// repeated entries and malformed types. The two duplicate cases differ in case only, png against
// PNG and /a against /A. The override pair also has different content types, so the name alone
// makes the clash. A parameter after the subtype is refused as malformed too.
const FailCase kFail[] = {
    {"foreign_element", "<Types xmlns='urn:x'/>", "/[Content_Types].xml[1]: Invalid element encountered; nm: Types, ns: urn:x"},
    {"not_types", "<Typez xmlns='http://schemas.openxmlformats.org/package/2006/content-types'/>",
     "/[Content_Types].xml[1]: Unexpected element encountered; nm: Typez"},
    {"types_attribute", "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types' a='1'/>",
     "/[Content_Types].xml[1]: Unexpected attribute for Types element; nm: Types, ns: "
     "http://schemas.openxmlformats.org/package/2006/content-types"},
    {"other_child", "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'><Foo/></Types>",
     "/[Content_Types].xml[1]: Unexpected element; nm: Foo"},
    {"nested", "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'><Default Extension='a' "
               "ContentType='a/b'><Bar/></Default></Types>",
     "/[Content_Types].xml[1]: Unexpected element at scope; nm: Bar"},
    {"missing_attribute", "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'><Default "
                          "ContentType='a/b'/></Types>",
     "/[Content_Types].xml[1]: Required attribute missing; nm: Extension"},
    {"duplicate_default", "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'><Default "
                          "Extension='png' ContentType='image/png'/><Default Extension='PNG' ContentType='image/png'/></Types>",
     "/[Content_Types].xml[1]: Failed to add Default content type"},
    {"duplicate_override", "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'><Override "
                           "PartName='/a' ContentType='a/b'/><Override PartName='/A' ContentType='a/c'/></Types>",
     "/[Content_Types].xml[1]: Failed to add Override content type"},
    {"parameter", "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'><Default "
                  "Extension='xml' ContentType='text/xml; charset=utf-8'/></Types>",
     "/[Content_Types].xml[1]: Malformed content type [RFC2616]; type: text/xml; charset=utf-8"},
    {"space_after_slash", "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'><Default "
                          "Extension='xml' ContentType='text/ xml'/></Types>",
     "/[Content_Types].xml[1]: Malformed content type [RFC2616]; type: text/ xml"},
    {"no_subtype", "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'><Default "
                   "Extension='xml' ContentType='text/'/></Types>",
     "/[Content_Types].xml[1]: Malformed content type [RFC2616]; type: text/"},
    {"two_slashes", "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'><Default "
                    "Extension='xml' ContentType='a/b/c'/></Types>",
     "/[Content_Types].xml[1]: Malformed content type [RFC2616]; type: a/b/c"},
};

class ContentTypesFail : public ::testing::TestWithParam<FailCase> {};

// digest() reads the whole part, so an error in its last entry is met as surely as one in its root
// element.
TEST_P(ContentTypesFail, Message) {
  ActiveLog log;
  MemPackage p;
  p.archive.members["[Content_Types].xml"] = GetParam().markup;
  p.open();
  EXPECT_FALSE(p.package->contentTypes()->digest());
  // Only the last line is compared because one refusal can log several: addDefault, for instance,
  // writes a message of its own for a duplicate before its caller can report the failure.
  EXPECT_EQ(lastLine(log.texts()), GetParam().message) << log.texts();
}

INSTANTIATE_TEST_SUITE_P(Cases, ContentTypesFail, ::testing::ValuesIn(kFail),
                         [](const auto& info) { return std::string(info.param.name); });

// The archive holds no content-types part here. The table is filled by hand, which shows the
// messages of the add calls without those of the reader.
TEST(ContentTypes, DuplicateDefaultMessage) {
  ActiveLog log;
  MemPackage p;
  p.open();
  opcContentTypes* t = typesOf(p);
  EXPECT_TRUE(t->addDefault(14, u"png"));
  EXPECT_FALSE(t->addDefault(14, u"PNG"));
  EXPECT_TRUE(t->addOverride(7, u"/a.fpage"));
  // This overload takes the content type as text. The clash is found by name, across both
  // overloads and whatever the type, since the first entry was added with type 7.
  EXPECT_FALSE(t->addOverride(u"image/png", u"/A.fpage"));
  // The messages quote the refused spelling, PNG and /A.fpage, and not the one already in the
  // table. The two accepted calls log nothing.
  EXPECT_EQ(log.texts(),
            "Content type default already exists for extension; ext: PNG\n"
            "Content type override already exists for part; uri: /A.fpage\n");
  // The facility is kept in the event and does not show in the text compared above.
  EXPECT_EQ(log.log.event(0).facility, 5);
}

// A lookup that misses in a readable part is silent, as Lookups shows. When the part itself cannot
// be opened, the lookup also returns false but logs the reason once.
TEST(ContentTypes, MissingPart) {
  ActiveLog log;
  MemPackage p;
  p.open();
  uint32_t type = 0;
  EXPECT_FALSE(p.package->partType(u"/a.fpage", type));
  EXPECT_EQ(log.texts(), "Could not open part; uri: /[Content_Types].xml\n");
}

// A new package's content types: the standard defaults and one override, written through the ZIP writer.
TEST(ContentTypes, WrittenPartReadsBack) {
  ActiveLog log;
  TempDir dir;
  const std::string path = dir.file("new.xps");
  {
    PkgConfig config({});
    xmlNamespaceTbl namespaces;
    TestFactory factory;
    opcPartCache cache(&factory);
    // The stream is reference counted and created here, so the test gives its reference back
    // itself, after the inner scope has ended.
    cmnFileStream* file = new cmnFileStream(wide(path).c_str(), cmnStream::accessWrite | cmnStream::accessRead,
                                            cmnFileStream::openAlways, 0, nullptr);
    {
      // Locals are destroyed in reverse order, so the package goes before the archive it points
      // to, and both go before the file is released.
      opcArchiveZip archive(file, opcArchiveZip::modeWrite, cfgPackageOptions(&config));
      xpsConfiguredPackage package(namespaces, &archive, cache, &config, &log.log, nullptr);
      auto* types = dynamic_cast<opcContentTypes*>(package.contentTypes());
      ASSERT_TRUE(types->addStandardDefaults());
      EXPECT_FALSE(types->addStandardDefaults());  // stops at the first refusal
      // Capitals are not recognised in the content type, as in Lookups. The override is accepted
      // all the same and comes out with the type text Unknown, the last entry expected below.
      ASSERT_TRUE(types->addOverride(u"image/JPEG", u"/Odd/Name"));
      ASSERT_TRUE(types->write(&package));
      // A ZIP file's directory stands at its end, so the archive has to be closed before unzip or
      // zipfile can find the members.
      ASSERT_TRUE(archive.close());
    }
    file->release();
  }
  int status = 0;
  const std::string test = run("unzip -tq '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << test;
  // The status of a pipeline is that of its last command, here xmllint. A failure in python is
  // still noticed, because xmllint then gets an empty document and rejects it.
  const std::string lint = run("/usr/bin/python3 -c \"import zipfile,sys;sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1])"
                               ".read('[Content_Types].xml'))\" '" + path + "' | xmllint --noout - 2>&1", &status);
  EXPECT_EQ(status, 0) << lint;
  // ElementTree puts the namespace in braces before each tag, so the part after '}' is the plain
  // element name. Sorting makes the comparison independent of the order in which entries were
  // written.
  const std::string py = run(
      "/usr/bin/python3 -c \"import zipfile,sys,xml.etree.ElementTree as E\n"
      "t=E.fromstring(zipfile.ZipFile(sys.argv[1]).read('[Content_Types].xml'))\n"
      "print(sorted((e.tag.split('}')[1],e.get('Extension') or e.get('PartName'),e.get('ContentType')) for e in t))\" '" +
      path + "'");
  // Each standard default appears once, so the refused second call to addStandardDefaults left no
  // extra entries behind.
  EXPECT_EQ(py,
            "[('Default', 'dc', 'application/vnd.ms-package.xps-discard-control+xml'), "
            "('Default', 'fdoc', 'application/vnd.ms-package.xps-fixeddocument+xml'), "
            "('Default', 'fdseq', 'application/vnd.ms-package.xps-fixeddocumentsequence+xml'), "
            "('Default', 'fpage', 'application/vnd.ms-package.xps-fixedpage+xml'), "
            "('Default', 'icc', 'application/vnd.ms-color.iccprofile'), ('Default', 'jpg', 'image/jpeg'), "
            "('Default', 'odttf', 'application/vnd.ms-package.obfuscated-opentype'), ('Default', 'png', 'image/png'), "
            "('Default', 'rd', 'application/vnd.ms-package.xps-resourcedictionary+xml'), "
            "('Default', 'rels', 'application/vnd.openxmlformats-package.relationships+xml'), "
            "('Default', 'tif', 'image/tiff'), ('Default', 'tkt', 'application/vnd.ms-printing.printticket+xml'), "
            "('Default', 'ttf', 'application/vnd.ms-opentype'), ('Default', 'wmp', 'image/vnd.ms-photo'), "
            "('Override', '/Odd/Name', 'Unknown')]\n");
}

}  // namespace
