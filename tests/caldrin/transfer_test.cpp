// Scans from the simulated scanner delivered as a native bitmap, a BMP file and memory strips, each
// checked against the served page by image_check.py (a DIB decoder of its own, Pillow, bmptopnm,
// numpy), and the parameters the scanner received for each.
#include "transfer_fixture.h"

namespace caltest {
namespace {

// Paper rows: 0 "A3L", 2 "A4C", 10 "Letter L"; resolution indexes 0 to 2.
class PageTest : public TransferTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(PageTest, EveryDeliveryIsTheServedPage) {
  const auto [paper, resolution] = GetParam();
  const int dpi = kDpi[resolution];
  const int width = kCalPaper[paper].width * dpi / 600, height = kCalPaper[paper].length * dpi / 600;
  const std::string front = dir_ + "/front.pbm", back = dir_ + "/back.pbm";
  writePage(front, width, height, static_cast<unsigned>(paper * 10 + resolution));
  writePage(back, width, height, static_cast<unsigned>(paper * 10 + resolution + 100));
  // One-sided scans are served the front; two-sided ones front and back in turn (the scanner counts
  // its scans, and six one-sided scans come first).
  const std::string oneSided = "\"pages\": [\"" + front + "\"]";
  const std::string twoSided = "\"pages\": [\"" + front + "\", \"" + back + "\"]";
  // Flatbed: the feeder is empty; feeder and duplex: it holds paper.
  struct Feed {
    const char* name;
    const char* deviceState;
    int duplex;
    int sides;
    int feedByte;
  } feeds[] = {
      {"flatbed", "80000000000000000000", 0, 1, 0},
      {"feeder", "80010000000000000000", 0, 1, 1},
      {"duplex", "80010000000000000000", 1, 2, 2},
  };
  ready("{" + oneSided + "}", paper, resolution);
  const int param = (paper == 0 ? 0 : paper == 2 ? 1 : 2) * 3 + resolution;
  std::string manifest;
  int scans = 0, n = 0;
  for (int f = 0; f < 3; ++f) {
    const Feed& feed = feeds[f];
    SCOPED_TRACE(feed.name);
    sim_->setState("{" + (feed.sides == 2 ? twoSided : oneSided) + ", \"device_state\": \"" + feed.deviceState + "\"}");
    calContext().settings.duplex = feed.duplex;
    const MemoryVariant& variant = kMemoryVariants[(param * 3 + f) % 9];
    for (int kind = 0; kind < 3; ++kind) {
      for (int side = 0; side < feed.sides; ++side) {
        const std::string& page = feed.sides == 1 || scans % 2 == 0 ? front : back;
        const TW_IMAGEINFO i = info();
        EXPECT_EQ(+i.ImageWidth, width);
        EXPECT_EQ(+i.ImageLength, height);
        EXPECT_EQ(+i.XResolution.Whole, dpi);
        const std::string out = dir_ + "/out" + std::to_string(n++);
        const char* kindName = kind == 0 ? "dib" : kind == 1 ? "bmp" : "strips";
        const TW_UINT16 rc = kind == 0 ? native(out) : kind == 1 ? file(out) : memory(variant, width, height, out);
        EXPECT_EQ(rc, TWRC_XFERDONE) << kindName;
        ++scans;
        manifest += std::string(kindName) + " " + page + " " + out + " " + std::to_string(dpi) + "\n";
        const std::string params = lastParameters();
        ASSERT_EQ(params.size(), 26u);
        EXPECT_EQ(std::stoi(params.substr(0, 2), nullptr, 16), resolution);
        EXPECT_EQ(std::stoi(params.substr(6, 2), nullptr, 16), kCalPaper[paper].deviceCode);
        EXPECT_EQ(std::stoi(params.substr(24, 2), nullptr, 16), feed.feedByte);
        endTransfer();
      }
    }
  }
  EXPECT_TRUE(palUiMessageBoxes().empty());
  EXPECT_EQ(calContext().image.buffer, nullptr);
  writeFile(dir_ + "/manifest", manifest);
  checkImages(dir_ + "/manifest");
  EXPECT_EQ(disable(), TWRC_SUCCESS);
  EXPECT_EQ(closeDs(), TWRC_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Papers, PageTest,
                         ::testing::Combine(::testing::Values(0, 2, 10), ::testing::Values(0, 1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& p) {
                           const int paper = std::get<0>(p.param);
                           return std::string(paper == 0 ? "A3" : paper == 2 ? "A4" : "Letter") + "_" +
                                  std::to_string(kDpi[std::get<1>(p.param)]) + "dpi";
                         });

}  // namespace
}  // namespace caltest
