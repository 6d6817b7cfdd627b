// The once-only marks of document and page names: a name is new once, whatever case it is spelled in
// later, including letters beyond ASCII that fold into the Latin-1 range, and names that differ only
// past the first few letters or in their length stay apart, many thousands of them.
#include <gtest/gtest.h>

#include <string>

#include "tests/package/mem_package.h"

namespace {

using namespace pkgtest;

TEST(PackageMarks, EachNameOnceInAnyCase) {
  MemPackage p;
  p.open();
  xpsConfiguredPackage& pkg = *p.package;
  struct Case {
    const char16_t* first;
    const char16_t* again;  // the same name as the marks compare names
  };
  const Case cases[] = {
      {u"/Documents/1/Pages/1.fpage", u"/documents/1/PAGES/1.FPAGE"},
      {u"/a\u0178.fpage", u"/A\u00FF.fpage"},        // capital Y with diaeresis folds into Latin-1
      {u"/\u00C9t\u00E9.fpage", u"/\u00C9T\u00C9.fpage"},  // Latin-1 capitals are not folded
      {u"/\u0391\u03B2.fpage", u"/\u03B1\u0392.fpage"},    // Greek, folded beyond a byte
      {u"/Documents/\u0178/Pages/1.fpage", u"/documents/\u00FF/PAGES/1.fpage"},  // folded in a long run
      {u"/Documents/1/Pages/\u0391x.fpage", u"/DOCUMENTS/1/pages/\u03B1X.FPAGE"},
      {u"/x", u"/X"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    const std::u16string first(c.first), again(c.again);
    EXPECT_TRUE(pkg.markPage(c.first)) << std::string(first.begin(), first.end());
    EXPECT_FALSE(pkg.markPage(c.first));
    // Names only the marks' folding makes equal, and (for the Latin-1 capitals) ones it keeps apart.
    const bool latin1Capitals = first.find(u'\u00C9') != std::u16string::npos;
    EXPECT_EQ(pkg.markPage(c.again), latin1Capitals);
  }
  // Documents are marked apart from pages.
  EXPECT_TRUE(pkg.markDocument(u"/Documents/1/Pages/1.fpage"));
  EXPECT_FALSE(pkg.markDocument(u"/DOCUMENTS/1/PAGES/1.FPAGE"));
  // A long run of names (the set grows many times) each new once; one past the byte buffer too.
  for (int i = 0; i < 20000; ++i) {
    const std::string digits = std::to_string(i);
    const std::u16string n = u"/Documents/" + std::u16string(1, char16_t(u'1' + i % 4)) + u"/Pages/" +
                             std::u16string(digits.begin(), digits.end()) + u".fpage";
    ASSERT_TRUE(pkg.markPage(n.c_str())) << i;
  }
  const std::u16string longName = u"/" + std::u16string(300, u'a') + u".fpage";
  std::u16string longUpper = longName;
  for (char16_t& c : longUpper)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  EXPECT_TRUE(pkg.markPage(longName.c_str()));
  EXPECT_FALSE(pkg.markPage(longUpper.c_str()));
  // Names about as long as the marks narrow at once, with a letter that folds into Latin-1 at the end.
  for (size_t length = 250; length <= 260; ++length) {
    const std::u16string lower = u"/" + std::u16string(length - 2, u'b') + u"\u00FF";
    const std::u16string upper = u"/" + std::u16string(length - 2, u'B') + u"\u0178";
    EXPECT_TRUE(pkg.markPage(lower.c_str())) << length;
    EXPECT_FALSE(pkg.markPage(upper.c_str())) << length;
    EXPECT_FALSE(pkg.markPage(upper.c_str(), upper.size())) << length;
  }
  for (int i = 0; i < 20000; i += 997) {
    const std::string digits = std::to_string(i);
    const std::u16string n = u"/DOCUMENTS/" + std::u16string(1, char16_t(u'1' + i % 4)) + u"/PAGES/" +
                             std::u16string(digits.begin(), digits.end()) + u".FPAGE";
    EXPECT_FALSE(pkg.markPage(n.c_str())) << i;
  }
}

}  // namespace
