// The constructors the part factory calls: each image part type, over the package or over a local
// stream, gets its codec core, its part type and its store name; type detection picks the same types.
#include <gtest/gtest.h>

#include <string>

#include "foundation/opc/opc_part_types.h"
#include "image/image_jpeg.h"
#include "image/image_png.h"
#include "image/image_tiff.h"
#include "image/image_wmp.h"
#include "tests/image/image_test_support.h"

namespace {

TEST(ImageParts, EveryImageTypeGetsItsCore) {
  imgtest::Log log;
  const struct {
    uint32_t type;
    const char16_t* name;  // store name of number 12
    const std::string head;  // first bytes that type detection recognises
  } cases[] = {
      {opcTypeJpeg, u"/Image_12.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01", 12)},
      {opcTypePng, u"/Image_12.png", std::string("\x89PNG\r\n\x1a\n", 8)},
      {opcTypeTiff, u"/Image_12.tif", std::string("MM\0\x2a", 4)},
      {opcTypeHdPhoto, u"/Image_12.wmp", std::string("II\xBC\x01", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto local = imgtest::makePart(c.head, c.type);
    xpsImage stored(u"/Documents/1/Resources/Images/a", c.type, nullptr);
    for (xpsImage* part : {local.get(), &stored}) {
      xpsImageCore* core = part->imageCore();
      ASSERT_NE(core, nullptr);
      EXPECT_EQ(core->partType(), c.type);
      const bool right = c.type == opcTypeJpeg  ? dynamic_cast<xpsImageJpeg*>(core) != nullptr
                         : c.type == opcTypePng ? dynamic_cast<xpsImagePng*>(core) != nullptr
                         : c.type == opcTypeTiff ? dynamic_cast<xpsImageTiff*>(core) != nullptr
                                                 : dynamic_cast<xpsImageWmp*>(core) != nullptr;
      EXPECT_TRUE(right);
      char16_t name[32];
      ASSERT_TRUE(part->storeName(name, 32, 12));
      EXPECT_EQ(std::u16string(name), c.name);
    }
    imgtest::BytesStream s(c.head);
    EXPECT_EQ(xpsImage::TypeDetect(&s), c.type);
  }
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

}  // namespace
