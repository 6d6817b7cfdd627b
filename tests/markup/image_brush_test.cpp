// The image brush's ImageSource grammar: ColorConvertedBitmap, part kinds and relationships (written
// markup and drawing are checked on whole pages against mutool, image_mutool_test.py).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "markup/xaml_image_brush.h"
#include "markup/xaml_parse.h"
#include "markup_test_env.h"

namespace {

using namespace mtest;

// Sets up a small package of parts and feeds ImageSource strings straight to the parser, without a
// page around them.
class ImageBrushes : public MarkupTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the lines below already use its services. The second
    // argument is the part type that the error messages print, such as 10 for the font.
    MarkupTest::SetUp();
    services.srgb = services.addPart(u"/sRGB.icc", 11);
    services.scrgb = services.addPart(u"/scRGB.icc", 11);
    page = services.addPart(u"/Documents/1/Pages/1.fpage", 7);
    dict = services.addPart(u"/Resources/r.dict", 19);
    png = services.addPart(u"/Resources/a.png", 14);
    jpeg = services.addPart(u"/Resources/b.jpg", 12);
    icc = services.addPart(u"/Resources/c.icc", 11);
    font = services.addPart(u"/Resources/f.ttf", 10);
    for (opcPart* p : {png, jpeg, icc, font}) p->markAdd();  // related to the page
  }
  // Parses an ImageSource value in the page (or the dictionary part); true when accepted.
  bool source(const std::u16string& text, xamlImageBrush::Source& out, bool inDictionary = false) {
    // A new context for each call, so no state passes from one value to the next. The part decides
    // how a relative URI resolves; the mode decides whether a missing relationship is an error.
    xamlStParse ctx(&factory, inDictionary ? dict : page, nullptr, inDictionary ? 0u : uint32_t(xamlStParse::modePage),
                    &services);
    try {
      xamlImageBrush::ParseImageUri(&ctx, text.c_str(), &out);
      return true;
    } catch (const cmnException&) {
      return false;
    }
  }
  opcPart *page, *dict, *png, *jpeg, *icc, *font;
};

TEST_F(ImageBrushes, ImageSourceValues) {
  xamlImageBrush::Source s{};
  // The spaces around the value are dropped, and three steps up from /Documents/1/Pages/ reach the
  // package root.
  ASSERT_TRUE(source(u"  ../../../Resources/a.png ", s)) << lastMessage();
  EXPECT_EQ(s.image, png);
  EXPECT_EQ(s.profile, nullptr);
  ASSERT_TRUE(source(u"{ColorConvertedBitmap /Resources/b.jpg /Resources/c.icc}", s)) << lastMessage();
  EXPECT_EQ(s.image, jpeg);
  EXPECT_EQ(s.profile, icc);
  // Runs of spaces, a tab and padding inside the braces all separate the words.
  ASSERT_TRUE(source(u"{ ColorConvertedBitmap  /Resources/b.jpg\t/Resources/c.icc }", s)) << lastMessage();
  EXPECT_EQ(s.profile, icc);

  // The keyword is case-sensitive. The font and the PNG used as a profile are both present and
  // related to the page, so those rows fail on the part type alone.
  const struct {
    const char16_t* text;
    std::string message;
  } bad[] = {
      {u"{ColorConvertedBitmap /Resources/a.png}", "Unexpected end of value"},
      {u"{ColorConvertedBitmap /Resources/a.png /Resources/c.icc", "Missing closing brace"},
      {u"{colorconvertedbitmap /Resources/a.png /Resources/c.icc}",
       "Expecting ColorConvertedBitmap keyword; val: {colorconvertedbitmap /Resources/a.png /Resources/c.icc}"},
      {u"/Resources/f.ttf", "Referenced part is not an image; uri: /Resources/f.ttf, type: 10"},
      {u"{ColorConvertedBitmap /Resources/a.png /Resources/a.png}",
       "Referenced part is not a profile; uri: /Resources/a.png, type: 14"},
      {u"/Resources/none.png", "Failed to find referenced image part; uri: /Resources/none.png"},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(source(b.text, s)) << narrow(b.text);
    // The logged text carries the name of the part being parsed as a prefix, so the comparison
    // covers the whole message.
    EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[0]: " + b.message) << narrow(b.text);
  }
}

TEST_F(ImageBrushes, RelationshipsOfPagesAndDictionaries) {
  // Added without markAdd(), unlike the parts of SetUp: the part exists but the page has no
  // relationship to it, which gives another message than a part that cannot be found.
  opcPart* other = services.addPart(u"/Resources/z.png", 14);
  xamlImageBrush::Source s{};
  EXPECT_FALSE(source(u"/Resources/z.png", s));
  EXPECT_EQ(lastMessage(),
            "/Documents/1/Pages/1.fpage[0]: Referenced image does not have relation to page; uri: /Resources/z.png");
  // A dictionary takes the relationship itself.
  ASSERT_TRUE(source(u"/Resources/z.png", s, true)) << lastMessage();
  // One mark, made while parsing for the dictionary, since this test did not mark the part itself.
  EXPECT_EQ(other->markCount(), 1u);
  bool related = false;
  for (opcPart* r : dict->related()) related = related || r == other;
  EXPECT_TRUE(related);
}

}  // namespace
