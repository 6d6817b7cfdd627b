// Scans from the simulated scanner delivered as a native bitmap, a BMP file and memory strips, each
// checked against the served page by image_check.py (a DIB decoder of its own, Pillow, bmptopnm,
// numpy); the image description, pending transfers and the parameters the scanner received.
#include <cstdlib>
#include <random>

#include "caldrin_fixture.h"
#include "platform/pal_global.h"

namespace caltest {
namespace {

constexpr int kDpi[] = {150, 300, 600};

size_t rowBytes(int width) { return static_cast<size_t>(((width + 7) / 8 + 3) / 4 * 4); }

// A page of random pixels (every row different, so a misplaced row shows) as a binary PBM.
void writePage(const std::string& path, int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::string data = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  const size_t line = static_cast<size_t>((width + 7) / 8);
  data.reserve(data.size() + line * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    for (size_t i = 0; i < line; ++i) data += static_cast<char>(random() & 0xff);
  writeFile(path, data);
}

struct MemoryVariant {
  const char* name;
  TW_UINT32 flags;
  TW_UINT32 length;  // 0: one row
};
constexpr MemoryVariant kMemoryVariants[] = {
    {"one row, application pointer", TWMF_APPOWNS | TWMF_POINTER, 0},
    {"one row, application handle", TWMF_APPOWNS | TWMF_HANDLE, 0},
    {"one row, source pointer", TWMF_DSOWNS | TWMF_POINTER, 0},
    {"MinBufSize, application pointer", TWMF_APPOWNS | TWMF_POINTER, 3648},
    {"MinBufSize, application handle", TWMF_APPOWNS | TWMF_HANDLE, 3648},
    {"MinBufSize, source handle", TWMF_DSOWNS | TWMF_HANDLE, 3648},
    {"Preferred, application pointer", TWMF_APPOWNS | TWMF_POINTER, 65000},
    {"Preferred, application handle", TWMF_APPOWNS | TWMF_HANDLE, 65000},
    {"Preferred, source pointer", TWMF_DSOWNS | TWMF_POINTER, 65000},
};

class TransferTest : public CaldrinTest {
 protected:
  // Settings for the network scanner with the paper, resolution and duplex choices.
  void settings(int paper, int resolution, int duplex = 0) {
    writeFile(settingsFile(), std::string("[") + kCalProduct + "]\nUseUSB=0\nAutoIP=" +
                                  std::to_string(static_cast<int32_t>(sim_->address())) + "\nPaper Size=" +
                                  std::to_string(paper) + "\nResolution=" + std::to_string(resolution) +
                                  "\nDuplex Scanning=" + std::to_string(duplex) + "\n");
  }
  // Open and enabled without a window: ready to transfer (state 600).
  void ready(const std::string& state, int paper = 11, int resolution = 0, int duplex = 0) {
    ASSERT_TRUE(sim_->start(state));
    settings(paper, resolution, duplex);
    ASSERT_EQ(openDs(), TWRC_SUCCESS);
    ASSERT_EQ(enable(false), TWRC_SUCCESS);
    ASSERT_EQ(calContext().state, kState600);
    palUiClearRecords();
  }

  TW_IMAGEINFO info() {
    TW_IMAGEINFO i{};
    EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &i), TWRC_SUCCESS);
    return i;
  }

  // A native transfer; the bitmap's bytes are written to `path` when it is done.
  TW_UINT16 native(const std::string& path) {
    TW_HANDLE h = nullptr;
    const TW_UINT16 rc = call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h);
    if (rc == TWRC_XFERDONE) {
      EXPECT_NE(h, nullptr);
      EXPECT_EQ(palGlobalLockCount(h), 0u);  // handed over unlocked
      const char* p = static_cast<const char*>(palGlobalLock(h));
      writeFile(path, std::string(p, palGlobalSize(h)));
      palGlobalUnlock(h);
      palGlobalFree(h);
    } else {
      EXPECT_EQ(h, nullptr);
    }
    return rc;
  }

  TW_UINT16 file(const std::string& path) {
    TW_SETUPFILEXFER setup{};
    std::snprintf(setup.FileName, sizeof setup.FileName, "%s", path.c_str());
    setup.Format = TWFF_BMP;
    EXPECT_EQ(call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    return call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
  }

  // Strips until the transfer is done, each checked against what the rows delivered say; the rows
  // are written to `path`.
  TW_UINT16 memory(const MemoryVariant& v, int width, int height, const std::string& path) {
    SCOPED_TRACE(v.name);
    const size_t row = rowBytes(width);
    const TW_UINT32 length = v.length ? v.length : static_cast<TW_UINT32>(row);
    std::vector<uint8_t> appBuffer(length);
    HGLOBAL appHandle = (v.flags & TWMF_APPOWNS) && (v.flags & TWMF_HANDLE) ? palGlobalAlloc(GHND, length) : nullptr;
    std::string rows;
    TW_UINT16 rc = TWRC_SUCCESS;
    for (int strip = 0; rc == TWRC_SUCCESS && strip <= height; ++strip) {
      TW_IMAGEMEMXFER x{};
      x.Compression = 7;
      x.XOffset = x.YOffset = 99;
      x.Memory.Flags = v.flags;
      x.Memory.Length = length;
      x.Memory.TheMem = (v.flags & TWMF_APPOWNS) ? (appHandle ? appHandle : static_cast<TW_MEMREF>(appBuffer.data())) : nullptr;
      rc = call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
      if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) break;
      const size_t delivered = rows.size() / row;
      const size_t want = std::min<size_t>(length / row, static_cast<size_t>(height) - delivered);
      EXPECT_EQ(+x.YOffset, delivered);
      EXPECT_EQ(+x.XOffset, 0u);
      EXPECT_EQ(+x.Compression, TWCP_NONE);
      EXPECT_EQ(+x.BytesPerRow, row);
      EXPECT_EQ(+x.Columns, static_cast<TW_UINT32>(width));
      EXPECT_EQ(+x.Rows, want);
      EXPECT_EQ(+x.BytesWritten, want * row);
      if (x.BytesWritten != want * row) return TWRC_FAILURE;
      const char* data = nullptr;
      HGLOBAL locked = nullptr;
      if (v.flags & TWMF_APPOWNS) {
        locked = appHandle;
        data = locked ? static_cast<const char*>(palGlobalLock(locked)) : reinterpret_cast<const char*>(appBuffer.data());
      } else if (v.flags & TWMF_POINTER) {
        data = static_cast<const char*>(x.Memory.TheMem);
      } else {
        locked = static_cast<HGLOBAL>(x.Memory.TheMem);
        data = static_cast<const char*>(palGlobalLock(locked));
      }
      if (!data) return TWRC_FAILURE;
      rows.append(data, x.BytesWritten);
      if (locked) palGlobalUnlock(locked);
      // Applications read the condition only after a failure; after a strip it says "bummer".
      if (rc == TWRC_SUCCESS) {
        EXPECT_EQ(condition(), TWCC_BUMMER);
      }
    }
    if (appHandle) palGlobalFree(appHandle);
    writeFile(path, rows);
    return rc;
  }

  void endTransfer() {
    TW_PENDINGXFERS p{};
    EXPECT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
  }

  // The parameter block of the last scan or geometry query, as the scanner received it.
  std::string lastParameters() {
    std::string last;
    for (const std::string& l : sim_->log())
      if (l.rfind("cmd 12 13 ", 0) == 0) last = l.substr(10);
    return last;
  }

  // Runs image_check.py over the manifest's deliveries.
  void checkImages(const std::string& manifest) {
    const std::string cmd = "/usr/bin/python3 " + std::string(TOVREL_SOURCE_DIR) + "/tests/caldrin/image_check.py '" +
                            manifest + "' > '" + dir_ + "/check.out' 2>&1";
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << readFile(dir_ + "/check.out");
  }
};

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
