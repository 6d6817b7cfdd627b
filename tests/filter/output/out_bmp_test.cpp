// The debug output: file names from the counters, the side from the filter's own media answer, one band
// per side, files that Pillow reads back as the bands, and a band that cannot be written.
#include <stdlib.h>

#include <fstream>
#include <string>

#include "filter/output/out_bmp.h"
#include "filter/output/out_codes.h"
#include "tests/filter/output/out_fixture.h"

namespace {

using namespace outtest;

// Points TMPDIR at the given path for the object's lifetime, then restores the earlier value or
// removes the variable. Declare it after the TempDir it names, so that the variable is reset
// before the folder's object is destroyed.
struct TempFolder {
  explicit TempFolder(const std::string& path) {
    const char* old = getenv("TMPDIR");
    // Copied before setenv runs, since that call may invalidate the pointer from getenv.
    if (old) saved = old;
    had = old != nullptr;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TempFolder() {
    if (had)
      setenv("TMPDIR", saved.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  std::string saved;
  // Tells a TMPDIR that was unset from one set to an empty string.
  bool had = false;
};

cimOutPage smallPage() {
  cimOutPage p;
  p.mediaWidth = 60.0f;  // 1/96 inch: 60 x 100 pixels at 96 dpi
  p.mediaHeight = 100.0f;
  p.imageable = {0, 0, 60, 100};
  return p;
}

TEST(OutputDebug, BaseNamesFromTheCounters) {
  cimOutBmp out(u"P", 1, 96);
  EXPECT_TRUE(out.oneBandPerSide());
  // After the job and sheet numbers comes the side, which sideEnd raises and sheetEnd sets back to
  // 0.
  EXPECT_EQ(out.nextBaseName(), u"C:\\temp\\job000.sht00.0.00");
  out.setJob(0, 7, 0);
  ASSERT_TRUE(out.sheetBegin(smallPage(), nullptr, 1));
  ASSERT_TRUE(out.sideEnd());
  EXPECT_EQ(out.nextBaseName(), u"C:\\temp\\job007.sht00.1.00");
  ASSERT_TRUE(out.sheetEnd());
  ASSERT_TRUE(out.sheetBegin(smallPage(), nullptr, 1));
  EXPECT_EQ(out.nextBaseName(), u"C:\\temp\\job007.sht01.0.00");
}

TEST(OutputDebug, BandsReadBackWithPillow) {
  tsupport::TempDir dir("out_bmp_");
  TempFolder temp(dir.path() + "/");
  cimOutBmp out(u"P", 1, 96);
  ASSERT_TRUE(out.queryMedia(smallPage(), nullptr));
  EXPECT_EQ(out.side().width, 60);
  EXPECT_EQ(out.side().height, 100);
  uint32_t h = 0;
  ASSERT_TRUE(out.bandHeightFixed(h));
  EXPECT_EQ(h, 100u);
  std::ofstream expected(dir.file("expected.raw"), std::ios::binary);
  for (int sheet = 0; sheet < 2; ++sheet) {
    ASSERT_TRUE(out.sheetBegin(smallPage(), nullptr, 1));
    qzrRect_t r{0, 0, 60, 100};
    ASSERT_TRUE(out.sideBegin(smallPage(), nullptr, 0, r));
    const int failed = deliverBands(out, {0, 0, 60, 100}, 1u << 20, [&](int, int32_t y, uint8_t* row, size_t) {
      // A row is 60 pixels of 3 bytes. The sheet term makes the two files differ: x = 3, y = 2
      // gives 37 on the first sheet and 138 on the second.
      for (int x = 0; x < 180; ++x) row[x] = uint8_t(x * 5 + y * 11 + sheet * 101);
      expected.write(reinterpret_cast<const char*>(row), 180);
    });
    EXPECT_EQ(failed, -1);
    ASSERT_TRUE(out.sideEnd());
    ASSERT_TRUE(out.sheetEnd());
  }
  // Flushes the expected rows before the Python process reads them.
  expected.close();
  const std::string cmd = "/usr/bin/python3 " + std::string(TOVREL_SOURCE_DIR) +
                          "/tests/filter/output/check_bmp.py " + dir.path() + " job000.sht00.0.00.0.bmp " +
                          "job000.sht01.0.01.0.bmp";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(OutputDebug, BandThatCannotBeWrittenFails) {
  tsupport::TempDir dir("out_bmp_");
  TempFolder temp(dir.file("missing") + "/");
  cimOutBmp out(u"P", 1, 96);
  ASSERT_TRUE(out.queryMedia(smallPage(), nullptr));
  // The result 0 is the index of the failed band; success would be -1. The folder "missing" is
  // never created.
  EXPECT_EQ(deliverBands(out, {0, 0, 60, 100}, 1u << 20, [](int, int32_t, uint8_t*, size_t) {}), 0);
  EXPECT_EQ(out.lastErrorCode(), cimErrWrite);
}

}  // namespace
