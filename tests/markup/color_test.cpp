// Markup colours: every form of the grammar, its errors, context colours over real profile headers, and
// each form written back and read again to the same value.
#include <cmath>
#include <fstream>

#include "markup/xaml_brush.h"
#include "markup/xaml_color.h"
#include "markup_test_env.h"

namespace mtest {
namespace {

// Channel count of an ICC profile file by its data colour space (header bytes 16 to 19).
uint32_t iccChannels(const char* path) {
  // A missing or short file leaves bytes 16 to 19 of h zeroed, so no name matches and the count is
  // 0. ContextColors stops on that at its first assertion.
  std::ifstream f(path, std::ios::binary);
  char h[20] = {};
  f.read(h, 20);
  // The length is given because the four-byte field has no terminator. The colour space name is
  // padded with spaces, so "RGB " needs its blank to match.
  const std::string cs(h + 16, 4);
  if (cs == "CMYK") return 4;
  if (cs == "RGB ") return 3;
  if (cs == "GRAY") return 1;
  return 0;
}

// Fixture with a small package of parts and both directions of a colour: parseColor reads a text
// in the page or dictionary, writeColor gives back the attribute text. The part pointers are set
// in SetUp, anew for each test.
class Colors : public MarkupTest {
 protected:
  void SetUp() override {
    MarkupTest::SetUp();
    services.srgb = services.addPart(u"/sRGB.icc", 11);
    services.srgb->setFlags(0x40);
    services.scrgb = services.addPart(u"/scRGB.icc", 11);
    services.scrgb->setFlags(0x40);
    page = services.addPart(u"/Documents/1/Pages/1.fpage", 7);
    dict = services.addPart(u"/Resources/r.dict", 19);
    cmyk = services.addPart(u"/Resources/cmyk.icc", 11);
    services.channels[cmyk] = iccChannels("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    nine = services.addPart(u"/Resources/nine.icc", 11);
    // The counts 9 and 0 lie on either side of the supported 1 to 8, and ContextColors expects the
    // same message for both. The dictionary part gets no count at all, which another of its error
    // rows relies on.
    services.channels[nine] = 9;
    none = services.addPart(u"/Resources/none.icc", 11);
    services.channels[none] = 0;
  }
  // Parses in the page (or the dictionary part); true when accepted.
  bool parseColor(const std::u16string& text, xamlColor_t& c, bool inDictionary = false) {
    // The mode decides how a profile's relation is treated. In page mode an unmarked profile is
    // refused, while in the dictionary part, parsed with no flags, the parse itself records the
    // relation.
    xamlStParse ctx(&factory, inDictionary ? dict : page, nullptr, inDictionary ? 0u : uint32_t(xamlStParse::modePage), &services);
    // Only cmnException counts as a refusal; another exception type escapes and fails the test.
    // The reason for a refusal is read afterwards through lastMessage().
    try {
      xamlColor_t::ParseColor(&ctx, text.c_str(), &c);
      return true;
    } catch (const cmnException&) {
      return false;
    }
  }
  std::string writeColor(const xamlColor_t& c) {
    xamlStWrite st(0, page, &namespaces, nullptr, nullptr);
    st.m_services = &services;
    // The writer fills the first entry of this list, so the text is taken from list[0] and no XML
    // output is needed.
    xmlAttributes list(2);
    c.write(&st, list, u"Color", nullptr);
    return narrow(list[0].value);
  }
  opcPart *page, *dict, *cmyk, *nine, *none;
};

TEST_F(Colors, Hexadecimal) {
  xamlColor_t c;
  ASSERT_TRUE(parseColor(u"#FF8000", c));
  EXPECT_EQ(c.profile, services.srgb);
  EXPECT_EQ(c.value.count, 3);
  // Bit 0x01 marks channels held as bytes. It is clear in the 0x04 of scRGB and context colours,
  // whose channels are floats.
  EXPECT_EQ(c.value.flags, 0x09);
  // Bytes are stored blue first: #FF8000 gives 00, 80, FF at indexes 0, 1, 2.
  EXPECT_EQ(c.value.channels.u8[0], 0x00);
  EXPECT_EQ(c.value.channels.u8[1], 0x80);
  EXPECT_EQ(c.value.channels.u8[2], 0xFF);
  EXPECT_EQ(c.value.alpha, 1.0f);
  EXPECT_EQ(writeColor(c), "#FF8000");
  ASSERT_TRUE(parseColor(u"#80ff8000 ", c));  // lower case digits, trailing space
  // The factor is 1/255, so 0x80 becomes 128/255, about 0.502. The product is made in double and
  // then narrowed, because the comparison is exact.
  EXPECT_EQ(c.value.alpha, static_cast<float>(128 * 0.00392156862745098));
  EXPECT_EQ(writeColor(c), "#80FF8000");
  // Three or seven digits, none at all, letters outside the hexadecimal range, and more text after
  // the colour, even behind a space, are each refused.
  for (const char16_t* bad : {u"#F80", u"#FF80000", u"#FF8000x", u"#", u"#GG0000", u"#FF8000 1"}) {
    EXPECT_FALSE(parseColor(bad, c)) << narrow(bad);
    EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[0]: Unable to parse sRGB color from value; val: " + narrow(bad));
  }
}

// A Fill or Stroke value: the colour between white space, as it stands or with space around it, and its
// errors naming the trimmed text.
TEST_F(Colors, BrushValuesAreTrimmed) {
  xamlStParse ctx(&factory, page, nullptr, uint32_t(xamlStParse::modePage), &services);
  struct {
    const char16_t* text;
    uint8_t a, r, g, b;
  } good[] = {
      {u"#FF8000", 255, 0xFF, 0x80, 0x00},   {u" #FF8000", 255, 0xFF, 0x80, 0x00},
      {u"#FF8000 ", 255, 0xFF, 0x80, 0x00},  {u"\t#80ff8001\n", 128, 0xFF, 0x80, 0x01},
      {u"#80FF8001", 128, 0xFF, 0x80, 0x01}, {u"#80FF8001  ", 128, 0xFF, 0x80, 0x01},
  };
  for (auto& g : good) {
    // Starts null so that a refused value can be told from a parsed one, and so that the owner
    // below has nothing to free if the call throws.
    xamlNode* n = nullptr;
    ASSERT_NO_THROW(xamlSolidColorBrush::ParseRscRefColor(&ctx, g.text, &n)) << narrow(g.text);
    // The parsed brush belongs to the caller. It is taken over before the next assertion, which
    // would otherwise leave the function with the node unfreed.
    std::unique_ptr<xamlNode> owned(n);
    auto* brush = dynamic_cast<xamlSolidColorBrush*>(n);
    ASSERT_TRUE(brush) << narrow(g.text);
    const qzrColorValue_t& v = brush->color().value;
    EXPECT_EQ(v.channels.u8[2], g.r) << narrow(g.text);
    EXPECT_EQ(v.channels.u8[1], g.g) << narrow(g.text);
    EXPECT_EQ(v.channels.u8[0], g.b) << narrow(g.text);
    // Full alpha is expected as exactly 1, other values as the byte scaled in double: 128 gives
    // about 0.502.
    EXPECT_EQ(v.alpha, static_cast<float>(g.a == 255 ? 1.0 : g.a * 0.00392156862745098)) << narrow(g.text);
  }
  // The shown text is what the message must quote. Outer white space goes, as in " #F80 " to
  // "#F80", but the blank inside "#FF8000 1" stays.
  struct {
    const char16_t* text;
    const char* shown;
  } bad[] = {
      {u"#", "#"},           {u"# ", "#"},
      {u"#F80", "#F80"},     {u" #F80 ", "#F80"},
      {u"#FF80000", "#FF80000"}, {u"#FF8000x1", "#FF8000x1"},
      {u"#FF8000 1", "#FF8000 1"}, {u"#FF80001234", "#FF80001234"},
      {u"#FF8000123 ", "#FF8000123"},
  };
  for (auto& b : bad) {
    xamlNode* n = nullptr;
    EXPECT_THROW(xamlSolidColorBrush::ParseRscRefColor(&ctx, b.text, &n), cmnException) << narrow(b.text);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(lastMessage(), std::string("/Documents/1/Pages/1.fpage[0]: Unable to parse sRGB color from value; val: ") +
                                 b.shown);
  }
}

TEST_F(Colors, ScRgb) {
  // Three numbers are red, green and blue with alpha 1; with four, the alpha comes first. So
  // 0.5,1,0.5,0.25 has alpha 0.5 and red 1.
  struct {
    const char16_t* text;
    float alpha, r, g, b;
  } good[] = {
      {u"sc#1,0.5,0.25", 1, 1, 0.5f, 0.25f},
      {u"sc#0.5,1,0.5,0.25", 0.5f, 1, 0.5f, 0.25f},
      {u"sc#2,1.5,-0.5", 1, 2, 1.5f, -0.5f},  // scRGB channels keep their range
      {u"sc#1.5,1,1,1", 1, 1, 1, 1},           // the alpha is clamped
      {u"sc# 0.1 , .2,+0.3 ", 1, 0.1f, 0.2f, 0.3f},
      {u"sc#0.1234567891,0,0", 1, 0.123456789f, 0, 0},  // ten fraction digits: nine are used
  };
  for (auto& g : good) {
    xamlColor_t c;
    ASSERT_TRUE(parseColor(g.text, c)) << narrow(g.text) << ": " << lastMessage();
    EXPECT_EQ(c.profile, services.scrgb);
    EXPECT_EQ(c.value.flags, 0x04);
    EXPECT_EQ(c.value.alpha, g.alpha) << narrow(g.text);
    EXPECT_EQ(c.value.channels.f[0], g.r) << narrow(g.text);
    EXPECT_EQ(c.value.channels.f[1], g.g) << narrow(g.text);
    EXPECT_EQ(c.value.channels.f[2], g.b) << narrow(g.text);
  }
  // In the count message cnt is what was found and cmp what the format needs. Errors in the
  // numbers quote the text after "sc#", whereas an unrecognized format is quoted whole. The
  // prefixes are case-sensitive.
  struct {
    const char16_t* text;
    std::string message;
  } bad[] = {
      {u"sc#1,2", "Could not parse expected number of color components; cnt: 2, cmp: 3"},
      {u"sc#1;2;3", "Unexpected characters following component value; val: 1;2;3"},
      {u"sc#1,2,3,4,5", "Unexpected characters following last color component; val: 1,2,3,4,5"},
      {u"sc#1,2,3,x", "Unable to parse color component; val: 1,2,3,x"},
      {u"sc#12345678901,0,0", "Failed to parse color component; val: 12345678901,0,0"},
      {u"sc#1.,0,0", "Unexpected characters following component value; val: 1.,0,0"},
      {u"sc#1e2,0,0", "Unexpected characters following component value; val: 1e2,0,0"},
      {u"SC#1,0,0", "Unrecognized color format; val: SC#1,0,0"},
      {u"contextcolor /x.icc 1", "Unrecognized color format; val: contextcolor /x.icc 1"},
      {u"red", "Unrecognized color format; val: red"},
  };
  for (auto& b : bad) {
    xamlColor_t c;
    EXPECT_FALSE(parseColor(b.text, c)) << narrow(b.text);
    EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[0]: " + b.message);
  }
}

TEST_F(Colors, ContextColors) {
  // Checks that the CMYK profile was read from the system before anything depends on it; without
  // the file the count would be 0 and the later messages misleading.
  ASSERT_EQ(services.channels[cmyk], 4u);
  xamlColor_t c;
  // Five numbers suit four channels, alpha first, so the missing relation is the only reason for
  // the refusal.
  EXPECT_FALSE(parseColor(u"ContextColor ../../../Resources/cmyk.icc 1,0,0,0,1", c));
  EXPECT_EQ(lastMessage(),
            "/Documents/1/Pages/1.fpage[0]: Referenced profile does not have relation to page; uri: /Resources/cmyk.icc");
  cmyk->markAdd();
  // The URI is resolved from the page's folder, /Documents/1/Pages, so three steps up reach the
  // root. Alpha comes first, and the last channel, 1.5, is there to be clamped to 1.
  ASSERT_TRUE(parseColor(u"ContextColor ../../../Resources/cmyk.icc 0.5, 0.1,0.2,0.3,1.5", c)) << lastMessage();
  EXPECT_EQ(c.profile, cmyk);
  EXPECT_EQ(c.value.count, 4);
  EXPECT_EQ(c.value.flags, 0x04);
  EXPECT_EQ(c.value.alpha, 0.5f);
  EXPECT_EQ(c.value.channels.f[0], 0.1f);
  EXPECT_EQ(c.value.channels.f[3], 1.0f);  // context channels are clamped
  // The writer uses the absolute part name and four decimals, whatever form was read.
  EXPECT_EQ(writeColor(c), "ContextColor /Resources/cmyk.icc 0.5000,0.1000,0.2000,0.3000,1.0000");
  ASSERT_TRUE(parseColor(u"ContextColor /Resources/cmyk.icc 0,0,0,1", c));
  EXPECT_EQ(c.value.alpha, 1.0f);  // as many numbers as channels: opaque

  // In a dictionary part the profile becomes related to the dictionary.
  opcPart* fresh = services.addPart(u"/Resources/fresh.icc", 11);
  services.channels[fresh] = 1;
  // No markAdd comes before this parse: the parser itself lists the profile under the dictionary
  // and marks it once, as the next checks show.
  ASSERT_TRUE(parseColor(u"ContextColor fresh.icc 0.25", c, true)) << lastMessage();
  ASSERT_EQ(dict->related().size(), 1u);
  EXPECT_EQ(dict->related()[0], fresh);
  EXPECT_EQ(fresh->markCount(), 1u);

  // Marked so that a missing relation cannot be why these two are refused; their channel counts
  // must be.
  nine->markAdd();
  none->markAdd();
  // The nine.icc row carries ten numbers, right for nine channels and an alpha, so only the limit
  // of 8 can reject it. For absent.icc the message quotes the whole value, not just the URI.
  struct {
    const char16_t* text;
    std::string message;
  } bad[] = {
      {u"ContextColor /Resources/nine.icc 1,0,0,0,0,0,0,0,0,0",
       "Profile describes more color channels than supported; cnt: 9, max: 8"},
      {u"ContextColor /Resources/none.icc 1", "Profile describes more color channels than supported; cnt: 0, max: 8"},
      {u"ContextColor  ", "Missing profile part URI; val: ContextColor  "},
      {u"ContextColor /Resources/absent.icc 1", "Failed to find referenced profile part; uri: ContextColor /Resources/absent.icc 1"},
      {u"ContextColor /Resources/r.dict 1", "Failed to retrieve component count for colorspace; uri: /Resources/r.dict"},
      {u"ContextColor /Resources/cmyk.icc 1,0,0", "Could not parse expected number of color components; cnt: 3, cmp: 4"},
  };
  for (auto& b : bad) {
    EXPECT_FALSE(parseColor(b.text, c)) << narrow(b.text);
    EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[0]: " + b.message);
  }
}

TEST_F(Colors, EveryFormRoundTrips) {
  cmyk->markAdd();
  // The written text need not equal the input, since an opaque colour such as #FF123456 has a
  // shorter form. The values of both parses are compared instead. The context colours use no more
  // than the four decimals the writer keeps, or the exact float comparison would fail.
  for (const char16_t* text : {u"#000000", u"#FFFFFF", u"#12AB9C", u"#00123456", u"#FF123456", u"sc#0.25,0.5,1",
                               u"sc#0.5,2.5,-0.125,0.75", u"sc#0,0,0,0",
                               u"ContextColor /Resources/cmyk.icc 0.2500,0.1000,0.2000,0.3000,0.4000",
                               u"ContextColor /Resources/cmyk.icc 1,0,0.5,1"}) {
    xamlColor_t a, b;
    ASSERT_TRUE(parseColor(text, a)) << narrow(text);
    const std::string written = writeColor(a);
    ASSERT_TRUE(parseColor(widen(written), b)) << written;
    EXPECT_EQ(a.profile, b.profile);
    EXPECT_EQ(a.value.count, b.value.count);
    EXPECT_EQ(a.value.flags, b.value.flags);
    EXPECT_EQ(a.value.alpha, b.value.alpha) << written;
    for (int i = 0; i < a.value.count; ++i) {
      // Bytes and floats are two views of the same channels, so the flag picks the one that was
      // filled.
      if (a.value.flags & 0x01)
        EXPECT_EQ(a.value.channels.u8[i], b.value.channels.u8[i]);
      else
        EXPECT_EQ(a.value.channels.f[i], b.value.channels.f[i]) << written;
    }
    // Writing the reread colour must change nothing more: the written form is stable after one
    // pass.
    EXPECT_EQ(writeColor(b), written);
  }
}

}  // namespace
}  // namespace mtest
