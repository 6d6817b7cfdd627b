// Text buffers: growth rules, terminators, number text, conversions.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core_test_util.h"
#include "foundation/core/block_cache.h"
#include "foundation/core/error_log.h"
#include "foundation/core/strings.h"

namespace {
std::u16string text(const cmnString& s) { return std::u16string(s.data(), s.length()); }
}  // namespace

TEST(CmnString, AppendFloat) {
  struct Case {
    double in;
    std::u16string out;
  } cases[] = {
      {0, u"0"},
      {1.5, u"1.5"},
      {1.9999999, u"2"},
      {-0.25, u"-0.25"},
      {3e9, u"3e+09"},
      {0.0000005, u"5e-07"},
      {-0.0000004, u"-4e-07"},
      {0.1, u"0.1"},
      {-7, u"-7"},
      {123.456, u"123.456001"},  // the float nearest 123.456 is 123.45600128
      {2147483520.0, u"2147483520"},  // largest float not above 2147483647
      {0.000002, u"0.000002"},
      {-3e10, u"-3e+10"},
  };
  for (const Case& c : cases) {
    cmnString s;
    s.appendFloat(static_cast<float>(c.in));
    EXPECT_EQ(text(s), c.out) << c.in;
    cmnStringA a;
    a.appendFloat(static_cast<float>(c.in));
    EXPECT_EQ(std::string(a.data(), a.length()), coretest::u8(c.out)) << c.in;
  }
}

TEST(CmnString, TerminatorsAndConstruction) {
  cmnString ab(u"ab");
  EXPECT_EQ(ab.length(), 3u);  // the terminator counts
  EXPECT_EQ(ab.capacity(), 3u);
  ab.appendTerminated(u"cd");
  EXPECT_EQ(text(ab), std::u16string(u"abcd\0", 5));
  cmnString copy(ab);
  EXPECT_EQ(copy.capacity(), 5u);
  EXPECT_EQ(text(copy), text(ab));

  cmnString s(4);
  s.append(u"xyz");
  EXPECT_EQ(s.length(), 3u);
  EXPECT_EQ(std::u16string(s.c_str()), u"xyz");  // c_str terminates without counting
  EXPECT_EQ(s.length(), 3u);
  s.appendChar(u'!');
  EXPECT_EQ(s.capacity(), 4u);
  s.c_str();  // full: grows by 256 to write the terminator
  EXPECT_EQ(s.capacity(), 260u);

  cmnString n;
  n.appendInt(-2147483647 - 1);
  n.appendChar(u' ');
  n.appendInt(42);
  EXPECT_EQ(text(n), u"-2147483648 42");

  cmnStringA fromWide(u"\u0141x");  // low bytes, terminator included
  EXPECT_EQ(fromWide.length(), 3u);
  EXPECT_EQ(static_cast<unsigned char>(fromWide[0]), 0x41);
  cmnStringA chopped("hello");
  EXPECT_EQ(chopped.chop(2), 2u);
  EXPECT_EQ(std::string(chopped.data(), chopped.length()), "hell");  // "hello" and its terminator, less 2
  EXPECT_EQ(chopped.chop(10), 4u);
}

TEST(CmnString, GrowthRules) {
  struct Case {
    size_t initial;
    size_t append;       // units appended at once by appendN
    size_t capacityAfter;
  } cases[] = {
      {0, 1, 256},          // max(n - free + 1, 256)
      {10, 5, 10},          // fits
      {10, 300, 10 + 291},  // 300 - 10 + 1
      {100, 100, 100},
      {100, 101, 356},
  };
  for (const Case& c : cases) {
    cmnString s(c.initial);
    std::u16string units(c.append, u'q');
    s.appendN(units.data(), units.size());
    EXPECT_EQ(s.capacity(), c.capacityAfter) << c.initial << "+" << c.append;
    EXPECT_EQ(s.length(), c.append);
  }
  // Formatted appends grow by 256 below 512 units and by half the capacity above, until they fit.
  struct FormatCase {
    size_t initial, used, formatted, capacityAfter;
  } fcases[] = {
      {0, 0, 10, 256},
      {256, 256, 10, 512},            // no free space
      {300, 0, 299, 300},             // 299 + terminator fits
      {300, 0, 300, 556},
      {512, 500, 20, 768},            // 512 > 511: grows by 256 = 512 / 2
      {1000, 990, 2000, 3375},        // 1000 -> 1500 -> 2250 -> 3375
  };
  for (const FormatCase& c : fcases) {
    cmnString s(c.initial);
    s.appendRepeat(u'a', c.used);
    ASSERT_EQ(s.capacity(), c.initial ? c.initial : (c.used ? 257u : 0u));
    std::string arg(c.formatted, 'b');
    s.appendFormat(u"%s", arg.c_str());
    EXPECT_EQ(s.capacity(), c.capacityAfter) << c.initial << "/" << c.used << "/" << c.formatted;
    EXPECT_EQ(s.length(), c.used + c.formatted);
    EXPECT_EQ(s[c.used], u'b');
  }
  cmnStringA a;
  a.appendFormat("%ls=%u", u"\u00e9", uint64_t{1} << 33);
  EXPECT_EQ(std::string(a.c_str()), "\xC3\xA9=8589934592");
}

TEST(CmnString, AppendWideSizedForUtf8) {
  // Every unit takes 3 bytes in UTF-8: room for 2 bytes per unit would be overrun.
  std::u16string euros(300, u'\u20ac');
  cmnStringA a;
  a.appendWide(euros.c_str());
  EXPECT_EQ(a.length(), 900u);
  EXPECT_EQ(std::string(a.data(), 3), "\xE2\x82\xAC");
  a.appendWide(u"\U0001F600");
  EXPECT_EQ(a.length(), 904u);
}

TEST(CmnBuffer, GrowKeepsTheCursor) {
  cmnBuffer<unsigned char> b(4);
  memcpy(b.begin(), "abc", 3);
  b.setLength(3);
  ASSERT_TRUE(b.grow(100));
  EXPECT_EQ(b.capacity(), 104u);
  EXPECT_EQ(b.length(), 3u);
  EXPECT_EQ(memcmp(b.begin(), "abc", 3), 0);
  EXPECT_EQ(b.m_reserved, 0u);
  EXPECT_FALSE(b.grow(SIZE_MAX));  // answers false, no throw
  cmnBuffer<char16_t> w(2);
  EXPECT_TRUE(w.grow(2));
  EXPECT_EQ(w.capacity(), 4u);
  try {
    cmnBuffer<char16_t> huge(SIZE_MAX / 2);
    FAIL();
  } catch (const cmnException& e) {
    EXPECT_STREQ(e.what(), "cmnBuffer<wchar_t>::cmnBuffer: cmnBuffer ctor: allocation failure");
  }
}

// Buffers built over a cache take back a block of their size that an earlier buffer left, also one
// that buffer grew; blocks of sizes nobody asks for give way once every slot is in use.
TEST(CmnBuffer, BlocksComeBackThroughTheCache) {
  cmnBlockCache cache;
  unsigned char* first = nullptr;
  {
    cmnBuffer<unsigned char> a(4096, &cache);
    first = a.begin();
  }
  EXPECT_EQ(cache.held(), 1u);
  {
    cmnBuffer<unsigned char> b(4096, &cache);
    EXPECT_EQ(b.begin(), first);
    EXPECT_EQ(cache.held(), 0u);
    cmnBuffer<char16_t> c(2048, &cache);  // the same bytes, another element type: a fresh block
    EXPECT_EQ(cache.held(), 0u);
    ASSERT_TRUE(c.grow(5000));
    c.begin()[7047] = u'x';
  }
  EXPECT_EQ(cache.held(), 2u);
  {
    cmnBuffer<char16_t> d(7048, &cache);  // the block c grew to
    EXPECT_EQ(d.begin()[7047], u'x');
    EXPECT_EQ(cache.held(), 1u);
  }
  {
    cmnBuffer<unsigned char> huge((size_t(1) << 20) + 1, &cache);  // above 1 MiB: freed, not kept
  }
  EXPECT_EQ(cache.held(), 2u);
  for (size_t i = 0; i < 3 * cmnBlockCache::kSlots; ++i) cache.give(palAlloc(100 + i), 100 + i);
  EXPECT_EQ(cache.held(), cmnBlockCache::kSlots);
  cmnBuffer<unsigned char> e(4096, &cache);  // its block was among those given way
  EXPECT_NE(e.begin(), nullptr);
}

TEST(CmnString, GrowFailureThrows) {
  cmnString s(1);
  try {
    s._grow(SIZE_MAX - 1);
    FAIL();
  } catch (const cmnException& e) {
    EXPECT_EQ(std::string(e.what()), "cmnString::_grow: Failed to grow buffer; sz: 1, amt: " + std::to_string(SIZE_MAX - 1));
  }
}

TEST(WideHelpers, DupAndCaseRules) {
  EXPECT_EQ(cmnWcsDup(nullptr), nullptr);
  char16_t* d = cmnWcsDup(u"copy");
  EXPECT_EQ(std::u16string(d), u"copy");
  palFree(d);
  struct Case {
    char16_t upper, lower;
  } cases[] = {{u'A', u'a'}, {u'Z', u'z'}, {u'\u00c9', u'\u00c9'}, {u'\u0100', u'\u0101'}, {u'\u0391', u'\u03b1'},
               {u'\u0410', u'\u0430'}, {u'\u0401', u'\u0451'}, {u'\uff21', u'\uff41'}, {u'1', u'1'}};
  for (const Case& c : cases) {
    EXPECT_EQ(cmnToLowerW(c.upper), c.lower) << int(c.upper);
    if (c.upper != u'\u00c9') {
      EXPECT_EQ(cmnToUpperW(c.lower), c.upper) << int(c.lower);
    }
  }
  EXPECT_EQ(cmnWcsICmp(u"Cfg.Xml", u"CFG.XML"), 0);
  EXPECT_LT(cmnWcsICmp(u"a", u"B"), 0);
  EXPECT_EQ(cmnWcsNICmp(u"abcX", u"ABCY", 3), 0);
}

// Narrowing stops at the first unit above 0xFF wherever it lies (in an eight-unit step or the tail),
// copies every unit before it, and writes nothing past n.
TEST(WideHelpers, NarrowLatin1StopsAtTheFirstWideUnit) {
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t wideAt = 0; wideAt <= n; ++wideAt) {
      std::u16string units(n, u'\0');
      for (size_t i = 0; i < n; ++i) units[i] = char16_t(i * 37 % 256);  // the whole byte range, NUL too
      if (wideAt < n) units[wideAt] = wideAt % 2 ? u'\u0100' : u'\uFFFF';
      std::string out(n + 8, '#');
      ASSERT_EQ(cmnNarrowLatin1(units.data(), n, out.data()), wideAt) << n << " " << wideAt;
      for (size_t i = 0; i < wideAt; ++i) ASSERT_EQ((unsigned char)out[i], units[i]) << n << " " << i;
      for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], '#') << n << " " << i;
    }
  }
}
