// The transfer tests' fixture: a ready source on the simulated scanner, the three transfers as an
// application makes them, and the image checks of image_check.py.
#pragma once

#include <cstdlib>
#include <random>

#include "caldrin_fixture.h"
#include "platform/pal_global.h"

namespace caltest {

constexpr int kDpi[] = {150, 300, 600};

inline size_t rowBytes(int width) { return static_cast<size_t>(((width + 7) / 8 + 3) / 4 * 4); }

// A page of random pixels (every row different, so a misplaced row shows) as a binary PBM.
inline void writePage(const std::string& path, int width, int height, unsigned seed) {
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

}  // namespace caltest
