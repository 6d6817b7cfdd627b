// Value parsers, scanners and the attribute engine: accepted forms, refused forms with their messages.
#include <cmath>
#include <cstring>

#include "markup/xaml_scan.h"
#include "markup_test_env.h"

namespace mtest {
namespace {

// Accept and refuse cases both go through run, which turns the parser's cmnException into false. A
// test can then check the verdict as a bool and read the reason from lastMessage(). Any other
// exception type passes through and fails the test.
class Attributes : public MarkupTest {
 protected:
  // Runs one value parser; true when it accepted. The parse context quotes "/p.fpage" and line 0.
  template <class T>
  bool run(xamlValueParser f, const char16_t* value, T& out) {
    // The context is built anew for each value, so nothing pushed or parsed for one value can
    // affect the next.
    opcPart* part = services.addPart(u"/p.fpage", 7);
    xamlStParse ctx(&factory, part, nullptr, xamlStParse::modePage, &services);
    try {
      // One function type serves every parser, so the compiler can't check that T suits f. The
      // caller must pass what the parser writes: uint8_t for ParseBoolean, int32_t for
      // ParseInteger, float for ParseDouble.
      f(&ctx, value, &out);
      return true;
    } catch (const cmnException&) {
      return false;
    }
  }
};

TEST_F(Attributes, Booleans) {
  // 9 is neither result, so the first check also proves that the parser wrote the byte.
  uint8_t b = 9;
  EXPECT_TRUE(run(xamlAttribute_t::ParseBoolean, u"true", b));
  EXPECT_EQ(b, 1);
  EXPECT_TRUE(run(xamlAttribute_t::ParseBoolean, u"false", b));
  EXPECT_EQ(b, 0);
  // The match is exact: surrounding spaces are refused here, while ParseInteger and ParseDouble
  // accept them.
  for (const char16_t* bad : {u"true ", u"True", u" false", u""}) {
    EXPECT_FALSE(run(xamlAttribute_t::ParseBoolean, bad, b));
    EXPECT_EQ(lastMessage(), "/p.fpage[0]: Invalid boolean value; val: " + narrow(bad));
  }
}

TEST_F(Attributes, Integers) {
  // The limits are tested from both sides: 2147483647 passes and 2147483648 fails. 4294967296 is
  // 2^32, which would wrap to 0 in 32 bits and look valid. Leading zeros don't count against the
  // size, so the 13 digits of 0000000000012 give 12. The minimum is written as -2147483647 - 1
  // because 2147483648 doesn't fit an int literal.
  struct {
    const char16_t* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {u" -42 ", true, -42}, {u"0000000000012", true, 12}, {u"-2147483648", true, -2147483647 - 1},
      {u"2147483647", true, 2147483647}, {u"+7", true, 7}, {u"0", true, 0},
      {u"2147483648", false, 0}, {u"4294967296", false, 0}, {u"+", false, 0}, {u"1.0", false, 0},
      {u"12345678901", false, 0}, {u"", false, 0}, {u"1 2", false, 0},
  };
  for (auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(run(xamlAttribute_t::ParseInteger, c.text, v), c.ok) << narrow(c.text);
    // The output is compared only on success; what a refused value leaves in v isn't pinned down.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << narrow(c.text);
    } else {
      EXPECT_EQ(lastMessage(), "/p.fpage[0]: Invalid integer numeric format; val: " + narrow(c.text));
    }
  }
}

TEST_F(Attributes, Numbers) {
  // Digits may be missing before the point but not after it: ".5" passes and "5." fails. An
  // exponent mark needs digits too, so "1e" fails.
  struct {
    const char16_t* text;
    bool ok;
    float value;
  } cases[] = {
      {u".5", true, 0.5f}, {u"-0", true, -0.0f}, {u"1e9", true, 1e9f}, {u"1.5E-3", true, 1.5e-3f},
      {u"1e10", true, 1e10f}, {u"0.0000000001", true, 1e-10f}, {u" 12.25 ", true, 12.25f},
      {u"-3.75", true, -3.75f}, {u"123456789012", true, 123456789012.0f},
      {u"1e", false, 0}, {u"5.", false, 0}, {u".", false, 0}, {u"-", false, 0}, {u"abc", false, 0},
      // Not finite, or beyond single precision: refused.
      {u"1e39", false, 0}, {u"-1e39", false, 0}, {u"inf", false, 0}, {u"nan", false, 0}, {u"0x10", false, 0},
      {u"99999999999999999999999999999999999999999", false, 0},
  };
  for (auto& c : cases) {
    float v = 0;
    EXPECT_EQ(run(xamlAttribute_t::ParseDouble, c.text, v), c.ok) << narrow(c.text);
    if (c.ok) {
      // The comparison is exact, so the parser must round to the same float as the compiler does
      // for the literal.
      EXPECT_EQ(v, c.value) << narrow(c.text);
      // -0.0f == 0.0f is true, so only the sign bit shows that "-0" keeps its sign.
      EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << narrow(c.text);
    } else {
      EXPECT_EQ(lastMessage(), "/p.fpage[0]: Invalid numeric format; val: " + narrow(c.text));
    }
  }
}

TEST_F(Attributes, RangedNumbersAndPoints) {
  float v;
  // The bounds belong to the ranges: 1 passes ParseGEOne, 0 passes ParseGEZero and 1 passes
  // ParseZeroOne.
  EXPECT_TRUE(run(xamlAttribute_t::ParseGEOne, u"1", v));
  EXPECT_FALSE(run(xamlAttribute_t::ParseGEOne, u"0.99", v));
  EXPECT_EQ(lastMessage(), "/p.fpage[0]: Double attribute value less than 1.0; val: 0.99");
  EXPECT_TRUE(run(xamlAttribute_t::ParseGEZero, u"0", v));
  EXPECT_FALSE(run(xamlAttribute_t::ParseGEZero, u"-0.5", v));
  EXPECT_EQ(lastMessage(), "/p.fpage[0]: Double attribute value less than 0.0; val: -0.5");
  EXPECT_TRUE(run(xamlAttribute_t::ParseZeroOne, u"1", v));
  EXPECT_FALSE(run(xamlAttribute_t::ParseZeroOne, u"1.01", v));
  EXPECT_EQ(lastMessage(), "/p.fpage[0]: Value less than 0.0 or greater than 1.0; val: 1.01");
  // Text that isn't a number gets the numeric format message, not the range one.
  EXPECT_FALSE(run(xamlAttribute_t::ParseZeroOne, u"x", v));
  EXPECT_EQ(lastMessage(), "/p.fpage[0]: Invalid numeric format; val: x");

  xamlPoint_t p;
  EXPECT_TRUE(run(xamlAttribute_t::ParsePoint, u" 1.5 , -2 ", p));
  EXPECT_EQ(p.x, 1.5f);
  EXPECT_EQ(p.y, -2.0f);
  // The comma is required; a space alone doesn't separate the coordinates.
  EXPECT_FALSE(run(xamlAttribute_t::ParsePoint, u"1 2", p));
  EXPECT_EQ(lastMessage(), "/p.fpage[0]: Invalid point format; val: 1 2");
  EXPECT_TRUE(run(xamlAttribute_t::ParsePointGEZero, u"0,3", p));
  // One negative coordinate is enough to refuse the point.
  EXPECT_FALSE(run(xamlAttribute_t::ParsePointGEZero, u"0,-3", p));
  EXPECT_EQ(lastMessage(), "/p.fpage[0]: Point values out of range; val: 0,-3");
}

TEST_F(Attributes, Boxes) {
  // The text gives x, y, width and height, but the struct holds two corners: 0.1,0.2,0.3,0.4 ends
  // at x1 = 0.1 + 0.3 = 0.4 and y1 = 0.2 + 0.4 = 0.6. Near 1e10 floats lie 1024 apart, so adding a
  // width of 1 is lost and x1 equals x0.
  struct {
    const char16_t* text;
    xamlRect_t box;
  } good[] = {
      {u"0, 0, 10, 20", {0, 0, 10, 20}},
      {u"0.1,0.2,0.3,0.4", {0.1f, 0.2f, 0.4f, 0.6f}},  // sums exact before conversion
      {u"1.5e2, 0, 1, 1", {150, 0, 151, 1}},
      {u" 1e10, 0, 1, 1 ", {1e10f, 0, 1e10f + 1, 1}},  // not an exact decimal: single-precision sums
  };
  for (auto& c : good) {
    xamlRect_t r;
    ASSERT_TRUE(run(xamlAttribute_t::ParseBox, c.text, r)) << narrow(c.text);
    EXPECT_EQ(r.x0, c.box.x0);
    EXPECT_EQ(r.y0, c.box.y0);
    EXPECT_EQ(r.x1, c.box.x1);
    EXPECT_EQ(r.y1, c.box.y1);
  }
  xamlRect_t r;
  EXPECT_FALSE(run(xamlAttribute_t::ParseBox, u"5, 5, -1, 2", r));
  EXPECT_EQ(lastMessage(), "/p.fpage[0]: box width or height negative; val: 5, 5, -1, 2");
  EXPECT_FALSE(run(xamlAttribute_t::ParseBox, u"1,2,3", r));
  EXPECT_EQ(lastMessage(), "/p.fpage[0]: Invalid rectangle format; val: 1,2,3");
}

TEST_F(Attributes, Languages) {
  const char16_t* v = nullptr;
  // Only the part before the first hyphen is restricted: up to eight letters, or nothing at all.
  // "abcdefgh" just fits, "abcdefghi" is one too long, and "english1" fails on its digit.
  for (const char16_t* ok : {u"en-US", u"de", u"", u"abcdefgh-anything goes"})
    EXPECT_TRUE(run(xamlAttribute_t::ParseLang, ok, v)) << narrow(ok);
  for (const char16_t* bad : {u"english1", u"abcdefghi-x"}) {
    EXPECT_FALSE(run(xamlAttribute_t::ParseLang, bad, v));
    EXPECT_EQ(lastMessage(), "/p.fpage[0]: Invalid language code; lang: " + narrow(bad));
  }
}

TEST_F(Attributes, PowersOfTen) {
  EXPECT_EQ(xamlPowerOfTen(0), 1.0f);
  EXPECT_EQ(xamlPowerOfTen(10), 1e10f);
  EXPECT_EQ(xamlPowerOfTen(-3), 1.0f / 1000.0f);
  EXPECT_EQ(xamlPowerOfTen(18), 1e18f);
  EXPECT_TRUE(std::isinf(xamlPowerOfTen(39)));
  // 1e-39 could still be held as a subnormal float, but the expected result is 0, which is also
  // what 1 divided by the infinite 10^39 gives.
  EXPECT_EQ(xamlPowerOfTen(-39), 0.0f);
}

TEST_F(Attributes, StaticResourceReferences) {
  // Spaces after the keyword are skipped and may be absent, but those before the closing brace
  // stay in the key, as in "brush ". An empty key is accepted at this level.
  struct {
    const char16_t* text;
    bool ok;
    std::u16string key;
  } cases[] = {
      {u"{StaticResource   brush}", true, u"brush"}, {u"{StaticResourcebrush}", true, u"brush"},
      {u"{StaticResource brush }", true, u"brush "}, {u"{StaticResource}", true, u""},
      {u"{ StaticResource brush}", false, u""},      {u"StaticResource brush", false, u""},
      {u"{StaticResource brush", false, u""},        {u"{staticresource brush}", false, u""},
  };
  for (auto& c : cases) {
    std::u16string key;
    const std::u16string before = c.text;
    EXPECT_EQ(parseStaticResourceRef(c.text, key), c.ok) << narrow(c.text);
    if (c.ok) {
      EXPECT_EQ(key, c.key);
    }
    EXPECT_EQ(before, c.text);  // the value is left alone
  }
}

// The engine over a small grammar: one required attribute at bit 3 and one at bit 1, a tolerated one,
// a keyed one in the x namespace.
struct Rec {
  float a;
  float b;
  const char16_t* key;
};
// The third column is the bit that marks an attribute as seen. The tolerated row has no parser,
// and its offset 0 is also that of a, so its value must not be stored.
const xamlAttribute_t kEntries[] = {
    {u"A", -1, 3, xamlAttribute_t::flagRequired, offsetof(Rec, a), xamlAttribute_t::ParseDouble},
    {u"B", -1, 1, xamlAttribute_t::flagRequired, offsetof(Rec, b), xamlAttribute_t::ParseDouble},
    {u"Name", -1, 5, xamlAttribute_t::flagTolerated, 0, nullptr},
    {u"Key", 9, 6, 0, offsetof(Rec, key), xamlAttribute_t::ParseKey},
};
// The count and the mask repeat what the table says: four rows, and bits 3 and 1 for the
// flagRequired ones. Change them together with the table.
const xamlAttributes_t kGrammar = {4, (1u << 3) | (1u << 1), kEntries};

TEST_F(Attributes, Engine) {
  struct Attr {
    const char16_t* name;
    int ns;
    const char16_t* value;
  };
  // Names match by case and namespace, so "key" in namespace 9 and "Key" without one are both
  // unexpected. A tolerated attribute may repeat, but a second A is refused, and that is reported
  // ahead of the missing B.
  struct {
    std::vector<Attr> attrs;
    bool ok;
    std::string message;
  } cases[] = {
      {{{u"A", -1, u"1"}, {u"B", -1, u"2"}}, true, ""},
      {{{u"A", -1, u"1"}, {u"B", -1, u"2"}, {u"Name", -1, u"n"}, {u"Name", -1, u"m"}}, true, ""},
      {{{u"A", -1, u"1"}, {u"B", -1, u"2"}, {u"Key", 9, u"k"}}, true, ""},
      {{{u"A", -1, u"1"}, {u"B", -1, u"2"}, {u"key", 9, u"k"}}, false, "/p.fpage[0]: Unexpected attribute; nm: key"},
      {{{u"A", -1, u"1"}, {u"B", -1, u"2"}, {u"Key", -1, u"k"}}, false, "/p.fpage[0]: Unexpected attribute; nm: Key"},
      {{{u"A", -1, u"1"}, {u"A", -1, u"2"}}, false, "/p.fpage[0]: Duplicate attribute; nm: A"},
      {{}, false, "/p.fpage[0]: Required attribute missing; atr: B"},  // the lower bit is reported
      {{{u"B", -1, u"2"}}, false, "/p.fpage[0]: Required attribute missing; atr: A"},
      {{{u"A", -1, u"x"}, {u"B", -1, u"2"}}, false, "/p.fpage[0]: Invalid numeric format; val: x"},
  };
  opcPart* part = services.addPart(u"/p.fpage", 7);
  for (auto& c : cases) {
    xmlAttributes list(8);
    for (const Attr& a : c.attrs) list.add(a.name, a.ns < 0 ? nullptr : namespaces.get(a.ns), a.value, false, false);
    xamlStParse ctx(&factory, part, nullptr, xamlStParse::modePage, &services);
    Rec rec{};
    uint32_t seen = 0;
    // The log keeps growing over the loop, so each case compares against its own starting count. A
    // refusal must add exactly one message.
    const uint32_t before = log.count();
    // Unlike the value parsers, the engine reports failure by its return value: the bad number in
    // the "x" row must come back as false, not as an exception.
    EXPECT_EQ(kGrammar.parse(&ctx, list, &rec, &seen), c.ok) << c.message;
    if (c.ok) {
      EXPECT_EQ(log.count(), before);
      EXPECT_EQ(rec.a, 1.0f);
    } else {
      ASSERT_EQ(log.count(), before + 1);
      EXPECT_EQ(lastMessage(), c.message);
    }
  }
}

TEST_F(Attributes, ResourceReferenceAttribute) {
  opcPart* part = services.addPart(u"/p.fpage", 7);
  xamlStParse ctx(&factory, part, nullptr, xamlStParse::modePage, &services);
  xamlResourceDictionary d;
  xamlMatrix_t m{};
  ASSERT_TRUE(d.add(new xamlMatrixRsc(m, u"m1")));
  // The lookup goes through dictionaries pushed on the context. That is why this test builds its
  // own context instead of calling run, whose context has none.
  ctx.push(&d);
  xamlNode* n = nullptr;
  xamlAttribute_t::ParseRscRef(&ctx, u"  {StaticResource m1}  ", &n);  // trimmed first
  // The result is the dictionary's own node, not a copy.
  EXPECT_EQ(n, d.find(u"m1"));
  // A well-formed reference to an unknown key and a malformed reference both throw, but with
  // different messages.
  EXPECT_THROW(xamlAttribute_t::ParseRscRef(&ctx, u"{StaticResource m2}", &n), cmnException);
  EXPECT_EQ(lastMessage(), "/p.fpage[0]: Failed to resolved resource; nm: m2");
  EXPECT_THROW(xamlAttribute_t::ParseRscRef(&ctx, u"m1", &n), cmnException);
  EXPECT_EQ(lastMessage(), "/p.fpage[0]: Invalid resource reference format; ref: m1");
}

}  // namespace
}  // namespace mtest
