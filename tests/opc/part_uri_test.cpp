// Resolution of relationship targets into part names, and relationships part names.
#include <gtest/gtest.h>

#include <string>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "tests/support/print.h"

namespace {

// One row: target is resolved as if it stood in the part named base, and expected is the complete
// resulting name.
struct Resolved {
  const char16_t* base;
  const char16_t* target;
  const char16_t* expected;
};
TSUPPORT_PRINT_BY(Resolved, target)

const char16_t kDoc[] = u"/Documents/1/FixedDocument.fdoc";
// The folder here is one level deeper than that of kDoc. Three steps up therefore just reach the
// root from this part, while the same target from kDoc is refused in kRefused.
const char16_t kPage[] = u"/Documents/1/Pages/1.fpage";

// Backslashes count as slashes, empty and "." segments vanish, and ".." removes the folder before
// it. A final "." or ".." leaves a trailing slash, so "Pages/.." gives "/Documents/1/". A base
// without any slash, such as "part", has no folder to put in front, and the base "/a/" is itself
// the folder.
const Resolved kResolved[] = {
    {kDoc, u"Pages/1.fpage", u"/Documents/1/Pages/1.fpage"},
    {kPage, u"../Resources/a.ttf", u"/Documents/1/Resources/a.ttf"},
    {kPage, u"/Resources/b.ttf", u"/Resources/b.ttf"},
    {kPage, u"..\\Resources\\a.ttf", u"/Documents/1/Resources/a.ttf"},
    {kPage, u"\\Resources\\b.ttf", u"/Resources/b.ttf"},
    {kPage, u"../../../x.png", u"/x.png"},
    {kDoc, u"./Pages/./1.fpage", u"/Documents/1/Pages/1.fpage"},
    {kDoc, u"Pages//1.fpage", u"/Documents/1/Pages/1.fpage"},
    {kDoc, u"//Pages/1.fpage", u"/Pages/1.fpage"},
    {kDoc, u"Pages/.", u"/Documents/1/Pages/"},
    {kDoc, u"Pages/..", u"/Documents/1/"},
    {u"/", u"FixedDocumentSequence.fdseq", u"/FixedDocumentSequence.fdseq"},
    // Percent triplets stay as written, lowercase letters and hexadecimal digits included.
    {kDoc, u"Pages/%61.fpage", u"/Documents/1/Pages/%61.fpage"},
    {kDoc, u"%7e%7E.png", u"/Documents/1/%7e%7E.png"},
    {kDoc, u"%C3%A9t%C3%A9.png", u"/Documents/1/%C3%A9t%C3%A9.png"},
    {kDoc, u"%E2%82%AC.png", u"/Documents/1/%E2%82%AC.png"},
    {kDoc, u"%F0%9F%98%80.png", u"/Documents/1/%F0%9F%98%80.png"},
    {kDoc, u"end%C3", u"/Documents/1/end%C3"},  // a sequence still open at the end is accepted
    // '[' and ']' and a '%' without two hexadecimal digits are encoded.
    {kDoc, u"[1].png", u"/Documents/1/%5B1%5D.png"},
    {kDoc, u"100%.png", u"/Documents/1/100%25.png"},
    {kDoc, u"%G1%4", u"/Documents/1/%25G1%254"},
    // Trailing dots go from segments followed by '/', a segment of dots only goes entirely; the last
    // segment keeps them.
    {kDoc, u"dir../x.png", u"/Documents/1/dir/x.png"},
    {kDoc, u"a/.../b", u"/Documents/1/a/b"},
    {kDoc, u"a/b...", u"/Documents/1/a/b..."},
    {kDoc, u"!$&'()*+,-.:;=@_~", u"/Documents/1/!$&'()*+,-.:;=@_~"},
    // Encoded dots are a plain segment, never a step up.
    {kPage, u"%2e%2e/%2E%2E/%2e./x.png", u"/Documents/1/Pages/%2e%2e/%2E%2E/%2e/x.png"},
    {kPage, u"../.%2e/x.png", u"/Documents/1/.%2e/x.png"},
    // Targets copied whole next to ones one step from needing the segment rules.
    {kDoc, u"Pages/", u"/Documents/1/Pages/"},
    {kDoc, u"x.png.", u"/Documents/1/x.png."},
    {kDoc, u"a./b.png", u"/Documents/1/a/b.png"},
    {kDoc, u"a/b./", u"/Documents/1/a/b/"},
    {kDoc, u"/", u"/"},
    {kDoc, u"/a//b", u"/a/b"},
    {u"part", u"a/b.png", u"a/b.png"},
    {u"/a/", u"b/c/d.png", u"/a/b/c/d.png"},
};

class OpcPartUri : public ::testing::TestWithParam<Resolved> {};

// Runs each row through both the member and the static form, which must agree to the character.
TEST_P(OpcPartUri, Resolves) {
  const Resolved& c = GetParam();
  // Resolving works from the part's name alone, so no package is needed.
  opcPart part(c.base, 7, nullptr);
  cmnString out;
  ASSERT_TRUE(part.resolvePartUri(c.target, out));
  // Wrapped in strings because comparing the bare pointers would compare addresses.
  EXPECT_EQ(std::u16string(out.c_str()), std::u16string(c.expected));
  // The part's folder is found from its name's end, the static form's from its start: the same result.
  cmnString fromStatic;
  opcPart::_resolvePartUri(c.base, c.target, fromStatic);
  EXPECT_EQ(std::u16string(fromStatic.c_str()), std::u16string(c.expected));
}

// Each row becomes a test of its own, so a new rule needs only a new row.
INSTANTIATE_TEST_SUITE_P(Opc, OpcPartUri, ::testing::ValuesIn(kResolved), tsupport::NameBy<&Resolved::target>());

// One refused target with the exact reason. "%E2" opens a three-byte sequence, so after "%E2%82" a
// further triplet is due and '/' is reported as 0x002F. "%41" is refused because it encodes a
// plain capital letter, whereas "%61" is accepted in kResolved.
struct Refused {
  const char16_t* base;
  const char16_t* target;
  const char* message;
};
TSUPPORT_PRINT_BY(Refused, target)

const Refused kRefused[] = {
    {kDoc, u"", "Part URI cannot be empty"},
    {kDoc, u"a%2Fb", "Invalid character percent encoded; char: 0x002F"},
    {kDoc, u"a%5cb", "Invalid character percent encoded; char: 0x005C"},
    {kDoc, u"%41.png", "Invalid character percent encoded; char: 0x0041"},
    {kDoc, u"%5A.png", "Invalid character percent encoded; char: 0x005A"},
    {kDoc, u"%C3A", "Expecting multi-byte percent encoded character; got: 0x0041"},
    {kDoc, u"%E2%82/", "Expecting multi-byte percent encoded character; got: 0x002F"},
    {kDoc, u"%C3%41", "Invalid multibyte char; char: 0x0041"},
    {kDoc, u"%E2%82%C3", "Invalid multibyte char; char: 0x00C3"},
    {kDoc, u"a b", "Invalid segment character; char: 0x20"},
    {kDoc, u"page#1", "Invalid segment character; char: 0x23"},
    {kDoc, u"page?x", "Invalid segment character; char: 0x3F"},
    {kDoc, u"caf\u00E9", "Invalid segment character; char: 0xE9"},
    {kDoc, u"\u4E2D.png", "Invalid segment character; char: 0x4E2D"},
    {kDoc, u"../../../x.png",
     "Relative path steps off beginning of base; base: /Documents/1/FixedDocument.fdoc, tgt: ../../../x.png"},
    {u"/", u"..", "Relative path steps off beginning of base; base: /, tgt: .."},
};

class OpcPartUriRefused : public ::testing::TestWithParam<Refused> {};

// The two forms report differently: the member returns false and the static one throws, so both
// ways are checked with the same row.
TEST_P(OpcPartUriRefused, FailsWithMessage) {
  const Refused& c = GetParam();
  opcPart part(c.base, 7, nullptr);
  cmnString out;
  EXPECT_FALSE(part.resolvePartUri(c.target, out));
  try {
    opcPart::_resolvePartUri(c.base, c.target, out);
    // Reached only when the static form returned normally, which means that it accepted the
    // target.
    FAIL() << "no exception";
  } catch (const cmnException& e) {
    // The whole text is compared, prefix included, so the hexadecimal padding counts as well: four
    // digits for percent-encoded characters, no padding for segment characters.
    EXPECT_EQ(std::string(e.what()), std::string("opcPart::resolvePartUri: ") + c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Opc, OpcPartUriRefused, ::testing::ValuesIn(kRefused), tsupport::NameBy<&Refused::target>());

// The "_rels" folder goes between the part's folder and its last segment, and ".rels" is appended.
// The root has an empty last segment, which gives "/_rels/.rels". listParts turns such names back
// into part names, so a change here has to be matched there.
TEST(OpcRelsPartName, NextToThePart) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"/Documents/1/FixedDocument.fdoc", u"/Documents/1/_rels/FixedDocument.fdoc.rels"},
      {u"/", u"/_rels/.rels"},
      {u"/FixedDocumentSequence.fdseq", u"/_rels/FixedDocumentSequence.fdseq.rels"},
      {u"/Documents/1/Pages/2.fpage", u"/Documents/1/Pages/_rels/2.fpage.rels"},
  };
  for (const auto& [name, rels] : cases) {
    opcPart part(name, 7, nullptr);
    cmnString out;
    part.relsPartName(out);
    EXPECT_EQ(std::u16string(out.c_str()), std::u16string(rels));
  }
}

}  // namespace
