// Raster image decodes in purgeable memory, the alpha check in its three ways, the average colour, the
// change of default profiles and the failures of the codec.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "foundation/opc/opc_part_types.h"
#include "tests/image/raster_image_support.h"

namespace {

using PF = qzrPlaneFormat_t;
using rimgtest::Job;
using rimgtest::makeImage;
using rimgtest::record;

// The static local builds the corpus on the first call and hands the same object to later callers,
// so the tests here share one set of fixtures.
const imgtest::ScriptCorpus& raster() {
  static imgtest::ScriptCorpus c("tovrel_raster_fixtures_", "make_raster.py");
  return c;
}

// The size check comes first because size() - 4 would wrap around for a shorter name and make
// substr throw. The comparison is case sensitive, and any name without the .tif ending counts as
// PNG.
uint32_t typeOf(const std::string& name) { return name.size() > 4 && name.substr(name.size() - 4) == ".tif" ? opcTypeTiff : opcTypePng; }

// One entry of alpha.txt. The kinds the tests compare against are "graded" and "opaque"; gradedRow
// counts from zero and is used only for graded images.
struct AlphaRow {
  std::string name, kind;
  int gradedRow;
};
// Reads whitespace-separated triples until an extraction fails, which is normally the end of the
// text. A malformed entry would also end the list there, without an error.
std::vector<AlphaRow> alphaRows() {
  std::vector<AlphaRow> rows;
  std::istringstream in(raster().bytes("alpha.txt"));
  AlphaRow r;
  while (in >> r.name >> r.kind >> r.gradedRow) rows.push_back(r);
  return rows;
}

// ---- alpha check ------------------------------------------------------------------------------------

// The classification equals numpy's whether the image is decoded whole (ample budget) or scanned row by
// row (a budget below the image); row by row stops at the first graded row.
TEST(RasterImageAlpha, ClassificationMatchesNumpy) {
  ASSERT_TRUE(raster().ok());
  imgtest::Log log;
  // The first budget is 67,108,864 and the second 64, so the two passes drive the same images
  // through the whole decode and the row scan. The test budget < 1000 below tells the passes
  // apart.
  for (const uint32_t budget : {64u << 20, 64u}) {
    for (const AlphaRow& r : alphaRows()) {
      SCOPED_TRACE(r.name + (budget < 1000 ? " row by row" : " whole"));
      // Job and image are made anew for each entry and budget, since the expected counts of 0 and
      // 1 are absolute and the answer is remembered by the image.
      Job job(budget);
      auto image = makeImage(job, raster().bytes(r.name), opcTypePng);
      rimgtest::RecordingPng* core = record(*image);
      const bool graded = r.kind == "graded";
      // The first isAlpha() call is what runs the check; the state queries and codec counters
      // below are read after it.
      EXPECT_EQ(image->isAlpha(), graded);
      EXPECT_EQ(image->alphaTrivial(), !graded);
      xpsImageFormat_t f{};
      ASSERT_TRUE(image->getPixelFormat(f));
      if (f.flags & XPSIMG_ALPHA_BINARY) {
        // A one-bit mask answers at once.
        EXPECT_EQ(core->decodes + core->scans, 0);
        continue;
      }
      EXPECT_TRUE(image->alphaChecked());
      // alphaOpaque() is compared only for images that are not graded, where it separates fully
      // opaque alpha from the other uniform kind.
      if (!graded) {
        EXPECT_EQ(image->alphaOpaque(), r.kind == "opaque");
      }
      // A small budget alone does not lead to the row scan: interlaced images and those with a
      // separate alpha plane are expected to be decoded whole even at 64.
      const bool rows = budget < 1000 && !(f.flags & XPSIMG_INTERLACED) && !(f.flags & XPSIMG_ALPHA_PLANE);
      EXPECT_EQ(core->scans, rows ? 1 : 0);
      EXPECT_EQ(core->decodes, rows ? 0 : 1);
      if (rows) {
        // gradedRow is zero-based, so stopping at row 150 means 151 rows were read. An image
        // without a graded row has to be read to its full height before the answer is known.
        EXPECT_EQ(core->rows, graded ? r.gradedRow + 1 : image->height());
      }
      // Answered from the flags from now on.
      EXPECT_EQ(image->isAlpha(), graded);
      // The sum stays at 1 after the second isAlpha(), whichever of the two paths the first call
      // took.
      EXPECT_EQ(core->scans + core->decodes, 1);
    }
  }
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

TEST(RasterImageAlpha, LargeImageScansRowsWithoutAWholeDecode) {
  ASSERT_TRUE(raster().ok());
  Job job(4096);
  imgtest::Log log;
  auto image = makeImage(job, raster().bytes("big_rgba.png"), opcTypePng);
  rimgtest::RecordingPng* core = record(*image);
  EXPECT_TRUE(image->isAlpha());
  EXPECT_EQ(core->rows, 151) << "stopped at row 150";
  EXPECT_EQ(core->decodes, 0);
  // With the budget at 4096 the scan must not create a bitmap, nor leave memory charged to the
  // manager afterwards.
  EXPECT_EQ(image->decodedBitmap(), nullptr);
  EXPECT_EQ(job.memory.held(), 0u);
}

// HD Photo images that do not fit the budget are scanned by the codec itself.
TEST(RasterImageAlpha, HdPhotoScansItsOwnAlpha) {
  static imgtest::ScriptCorpus wmp("tovrel_raster_wmpa_", "make_wmps.py");
  ASSERT_TRUE(wmp.ok());
  imgtest::Log log;
  int planar = 0;
  for (const auto& r : wmp.manifest()) {
    // Column 4 of the manifest selects the images this test applies to; the others are skipped and
    // not counted in planar.
    if (r[4] != "1") continue;
    SCOPED_TRACE(r[0]);
    std::istringstream flags(wmp.bytes(r[0] + ".alpha"));
    // The .alpha file holds two numbers, and the second matters only when the first is 1. If the
    // file is empty both stay at -1, which matches neither expected value.
    int allOrNothing = -1, opaque = -1;
    flags >> allOrNothing >> opaque;
    // The same answers are required from both budgets; what differs is whether a decoded bitmap is
    // left behind.
    for (const uint32_t budget : {16u, 64u << 20}) {
      Job job(budget);
      auto image = makeImage(job, wmp.bytes(r[0] + ".jxr"), opcTypeHdPhoto);
      EXPECT_EQ(image->isAlpha(), allOrNothing != 1);
      if (allOrNothing == 1) {
        EXPECT_EQ(image->alphaOpaque(), opaque == 1);
      }
      EXPECT_EQ(image->decodedBitmap() != nullptr, budget > 16) << "no buffer when the image does not fit";
    }
    ++planar;
  }
  // Guards against a manifest with no matching entries, where the loop would pass without checking
  // anything.
  EXPECT_GT(planar, 0);
}

// ---- average colour -----------------------------------------------------------------------------------

TEST(RasterImageAverage, MatchesNumpyTruncatedMeans) {
  ASSERT_TRUE(raster().ok());
  imgtest::Log log;
  std::istringstream in(raster().bytes("avg.txt"));
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    float x0, y0, x1, y1, alpha;
    // A line holds the image name, the four edges of the rectangle, the expected alpha and then
    // one integer per channel. The number of channels varies, so the rest of the line is read
    // until it runs out.
    words >> name >> x0 >> y0 >> x1 >> y1 >> alpha;
    std::vector<uint32_t> want;
    uint32_t v;
    while (words >> v) want.push_back(v);
    SCOPED_TRACE(line);
    Job job;
    auto image = makeImage(job, raster().bytes(name), typeOf(name));
    qzrImageColor_t got{};
    ASSERT_TRUE(image->getAvgColor(got, {x0, y0, x1, y1}, nullptr)) << log.texts();
    EXPECT_NEAR(got.value.alpha, alpha, 2e-6f);
    EXPECT_EQ(got.profileId, image->format().profileId);
    // No channel values on the line means the rectangle covers no pixels. Only the alpha is
    // checked then, and the line does not count towards seen.
    if (want.empty()) {
      EXPECT_EQ(got.value.alpha, 0.0f) << "nothing covered: transparent";
      continue;
    }
    ASSERT_EQ(got.value.count, want.size());
    // The flags decide which member of the channels union may be read, u16 or u8; the check below
    // requires exactly one of the two widths to be set.
    const bool wide = got.value.flags & qzrColorValue_t::fl16;
    const bool reversed = got.value.flags & qzrColorValue_t::flReversed;
    EXPECT_NE(wide, (got.value.flags & qzrColorValue_t::fl8) != 0);
    for (size_t c = 0; c < want.size(); ++c) {
      // Reversed values are stored last channel first while the expected ones are in normal order.
      // With three channels, c = 0 is compared with index 2 and c = 2 with index 0.
      const size_t at = reversed ? want.size() - 1 - c : c;
      EXPECT_EQ(wide ? got.value.channels.u16[at] : got.value.channels.u8[at], want[c]) << "channel " << c;
    }
    ++seen;
  }
  EXPECT_GT(seen, 30);
}

TEST(RasterImageAverage, RowsAreTruncatedBeforeTheyAreAveraged) {
  const uint8_t row8[4] = {1, 2, 0, 0};
  uint32_t out = 9;
  // The mean of 1 and 2 is 1.5 and is cut to 1. Starting out at 9 shows that the function really
  // wrote the result.
  averageRect8(row8, 4, {0, 0, 2, 1}, &out, 1);
  EXPECT_EQ(out, 1u);
  const uint16_t rows16[4] = {1, 2, 4, 4};  // two rows of two: means 1 and 4, then 2.5 rounds to 3
  // The stride is in bytes: 4 bytes hold two 16-bit samples, so the four values form two rows.
  averageRect16(reinterpret_cast<const uint8_t*>(rows16), 4, {0, 0, 2, 2}, &out, 1);
  EXPECT_EQ(out, 3u);
  out = 9;
  // Left and right edge are both 1, so the width is zero. The 9 set beforehand must be replaced by
  // 0, not left standing.
  averageRect16(reinterpret_cast<const uint8_t*>(rows16), 4, {1, 1, 1, 2}, &out, 1);
  EXPECT_EQ(out, 0u) << "no columns: no division, no value";
}

// A decode that fails reaches the caller as false, with the image left as it was.
TEST(RasterImageAverage, FailuresEndWithFalse) {
  ASSERT_TRUE(raster().ok());
  imgtest::Log log;
  Job job;
  auto image = makeImage(job, raster().bytes("v2_8.png"), opcTypePng);
  rimgtest::RecordingPng* core = record(*image);
  // The codec can fail in two ways, by reporting failure or by throwing. They are switched on one
  // at a time, because each leaves its own message in the log while the caller sees false for
  // both.
  core->failDecode = true;
  qzrImageColor_t got{};
  EXPECT_FALSE(image->getAvgColor(got, {0, 0, 4, 4}, nullptr));
  EXPECT_TRUE(log.has("decode failed; uri: /Images/t.img"));
  core->failDecode = false;
  core->throwDecode = true;
  EXPECT_FALSE(image->getAvgColor(got, {0, 0, 4, 4}, nullptr));
  EXPECT_TRUE(log.has("Exception - codec broke"));
  core->throwDecode = false;
  // The same image has to work once the codec recovers, so neither failure may leave behind a
  // state that blocks a later decode.
  EXPECT_TRUE(image->getAvgColor(got, {0, 0, 4, 4}, nullptr));
  EXPECT_FALSE(image->decodedBitmap()->isPinned()) << "the source was given back";
}

// ---- memory ---------------------------------------------------------------------------------------------

TEST(RasterImageMemory, WholeDecodesAreReusedUntilTheManagerTakesThem) {
  ASSERT_TRUE(raster().ok());
  imgtest::Log log;
  Job job;
  auto image = makeImage(job, raster().bytes("v6_8.png"), opcTypePng);
  rimgtest::RecordingPng* core = record(*image);
  // The dimensions are loaded first because the rectangle below is built from width() and
  // height().
  image->loadDim();
  const qzrRect_t whole{0, 0, image->width(), image->height()};
  // decoded() returns the bitmap pinned, so each successful call needs a matching
  // releaseDecoded().
  qzrBitmap* first = image->decoded(whole);
  ASSERT_EQ(first, image->decodedBitmap());
  EXPECT_TRUE(image->decodedBitmap()->isPinned());
  // The pixels are copied out because the purge below takes the storage that first points to.
  const std::vector<uint8_t> pixels(first->planes[0].data, first->planes[0].data + first->planes[0].storageBytes());
  image->releaseDecoded(first);
  EXPECT_FALSE(image->decodedBitmap()->isPinned());
  // Releasing only unpins: the content stays valid until the manager evicts it, which is why the
  // next request needs no decode.
  EXPECT_TRUE(image->decodedValid());

  qzrBitmap* second = image->decoded(whole);
  EXPECT_EQ(second, first);
  EXPECT_EQ(core->decodes, 1) << "reused";
  // Without this release the storage would still be pinned and the purge below could not take it.
  image->releaseDecoded(second);

  // The manager takes the unpinned storage; the next request decodes again into the same bitmap.
  job.memory.purgeAll();
  EXPECT_EQ(job.memory.evictions(), 1u);
  qzrBitmap* third = image->decoded(whole);
  EXPECT_EQ(third, first);
  EXPECT_EQ(core->decodes, 2);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), third->planes[0].data)) << "rebuilt alike";
  // Pinned storage is never taken.
  job.memory.purgeAll();
  EXPECT_EQ(job.memory.evictions(), 1u);
  image->releaseDecoded(third);
}

TEST(RasterImageMemory, WindowDecodesAreSeparateBitmaps) {
  ASSERT_TRUE(raster().ok());
  imgtest::Log log;
  Job job;
  auto image = makeImage(job, raster().bytes("v6_8.png"), opcTypePng);
  image->loadDim();
  qzrBitmap* whole = image->loadNative({0, 0, image->width(), image->height()});
  // Right and bottom edges are exclusive: 3 to 10 gives 7 columns and 2 to 9 gives 7 rows.
  qzrBitmap* window = image->loadNative({3, 2, 10, 9});
  ASSERT_NE(window, whole);
  EXPECT_EQ(window->x, 3);
  EXPECT_EQ(window->width, 7);
  // Rows are compared one by one because each bitmap has its own stride. At 4 bytes per pixel,
  // window row 0 is matched with image row 2 from byte 12 on, over 28 bytes.
  for (int32_t y = 0; y < 7; ++y)
    EXPECT_EQ(0, std::memcmp(window->planes[0].data + y * window->planes[0].stride,
                             whole->planes[0].data + (y + 2) * whole->planes[0].stride + 3 * 4, 7 * 4));
  image->releaseDecoded(window);  // deleted (ASan would report it otherwise)
  image->releaseDecoded(whole);
  EXPECT_NE(image->decodedBitmap(), nullptr) << "the whole-image bitmap survives its release";
  // Releasing null must be accepted and do nothing.
  image->releaseDecoded(nullptr);
}

// Stands in for a converted or transformed copy: a 4 by 4 bitmap charged to the given memory user
// at priority 40. The destructor counts through the pointer, which lets a test see when the image
// drops the copy.
struct CopyDouble : qzrImageCopy {
  CopyDouble(qzrMemUser* user, const qzrPixelFormat_t* f, int* deleted) : bitmap_(f, 4, 4, user, 40), deleted(deleted) {}
  ~CopyDouble() override { ++*deleted; }
  qzrBitmap* bitmap() noexcept override { return &bitmap_; }
  qzrBitmapManaged bitmap_;
  int* deleted;
};

TEST(RasterImageMemory, PriorityClassesFollowTheReferences) {
  ASSERT_TRUE(raster().ok());
  imgtest::Log log;
  Job job;
  auto image = makeImage(job, raster().bytes("v2_8.png"), opcTypePng);
  image->loadDim();
  // Decoding once and releasing leaves an unpinned bitmap in the image, so decodedBitmap() can be
  // asked for its priority below.
  image->releaseDecoded(image->decoded({0, 0, image->width(), image->height()}));
  int deleted = 0;
  auto converted = std::make_unique<CopyDouble>(image.get(), &image->format(), &deleted);
  auto transformed = std::make_unique<CopyDouble>(image.get(), &image->format(), &deleted);
  // These references are taken before ownership moves. They stay valid because moving a unique_ptr
  // hands over the pointer and leaves the object where it is, for as long as the image keeps the
  // copy.
  qzrBitmapManaged& c = converted->bitmap_;
  qzrBitmapManaged& t = transformed->bitmap_;
  image->adoptConverted(std::move(converted));
  image->adoptTransformed(std::move(transformed));
  // A priority combines a class with a finer value in the low byte; the mask leaves the class
  // alone for comparison.
  const auto cls = [](const qzrBitmapManaged& b) { return b.priority() & qzrMemBlk::kClassMask; };

  // The first reference puts the converted copy in class 0, and the decoded bitmap and the
  // transformed copy in class 256.
  EXPECT_EQ(image->addRef(1), 1);
  EXPECT_EQ(cls(*image->decodedBitmap()), 256u);
  EXPECT_EQ(cls(c), 0u);
  EXPECT_EQ(cls(t), 256u);
  EXPECT_EQ(image->addRef(1), 2);
  EXPECT_EQ(image->release(1), 1);
  EXPECT_EQ(cls(*image->decodedBitmap()), 256u) << "still referenced";
  // Only the drop to zero moves the three bitmaps to class 512; going from 2 to 1 above changed
  // nothing.
  EXPECT_EQ(image->release(1), 0);
  EXPECT_EQ(cls(*image->decodedBitmap()), 512u);
  EXPECT_EQ(cls(c), 512u);
  EXPECT_EQ(cls(t), 512u);
  // Changing the class must leave the low byte, the priority within the class, as it was.
  EXPECT_EQ(image->decodedBitmap()->priority() & 0xFF, qzrImage::kDecodePriority);
  image.reset();
  EXPECT_EQ(deleted, 2) << "the image owns its copies";
}

// ---- default profiles -----------------------------------------------------------------------------------

TEST(RasterImageProfile, NewDefaultRgbRetargetsImagesWithoutTheirOwn) {
  ASSERT_TRUE(raster().ok());
  imgtest::Log log;
  Job job;
  ctest::ProfileDouble rgb1(0, u"/rgb1.icc"), rgb2(0, u"/rgb2.icc"), cmyk(0, u"/cmyk.icc");
  job.colors.setProfileRgb(&rgb1);
  job.colors.setProfileCmyk(&cmyk);
  auto plain = makeImage(job, raster().bytes("p_none.png"), opcTypePng);
  auto own = makeImage(job, raster().bytes("p_adobe.png"), opcTypePng);
  auto gray = makeImage(job, raster().bytes("v0_8.png"), opcTypePng);
  int deleted = 0;
  for (qzrImage* image : {plain.get(), own.get(), gray.get()}) {
    image->loadDim();
    // Each image gets a valid decoded bitmap and one copy of either kind, so that the profile
    // change has something to discard or to keep.
    image->releaseDecoded(image->decoded({0, 0, image->width(), image->height()}));
    image->adoptConverted(std::make_unique<CopyDouble>(image, &image->format(), &deleted));
    image->adoptTransformed(std::make_unique<CopyDouble>(image, &image->format(), &deleted));
  }
  // Recording starts after the first decode, so the single decode expected further down is the one
  // that follows the profile change.
  rimgtest::RecordingPng* plainCore = record(*plain);
  const uint32_t plainFormat = plain->format().id, ownFormat = own->format().id, ownProfile = own->format().profileId;
  EXPECT_EQ(plain->format().profileId, rgb1.colorMgrId());

  // The same default: nothing happens.
  plain->refreshProfile();
  EXPECT_EQ(plain->format().id, plainFormat);
  EXPECT_EQ(plain->convertedCount(), 1u);

  // Changing the default in the colour manager is followed by refreshProfile() on each image,
  // which compares the new default with the one in use.
  job.colors.setProfileRgb(&rgb2);
  for (qzrImage* image : {plain.get(), own.get(), gray.get()}) image->refreshProfile();
  EXPECT_EQ(plain->format().profileId, rgb2.colorMgrId());
  EXPECT_EQ(plain->defaultProfile(), &rgb2);
  // The format id changes along with the profile, so an id remembered from before the refresh no
  // longer describes this image.
  EXPECT_NE(plain->format().id, plainFormat);
  EXPECT_EQ(plain->convertedCount() + plain->transformedCount(), 0u);
  // These are the two copies of the plain image; the four held by the other two images must not be
  // deleted.
  EXPECT_EQ(deleted, 2);
  // The decoded pixels are dropped too, not just the copies derived from them.
  EXPECT_FALSE(plain->decodedValid());
  plain->releaseDecoded(plain->decoded({0, 0, plain->width(), plain->height()}));
  EXPECT_EQ(plainCore->decodes, 1) << "the next decode runs again";
  // An image with its own profile, and a gray image on the standard gray, are untouched.
  EXPECT_EQ(own->format().id, ownFormat);
  EXPECT_EQ(own->format().profileId, ownProfile);
  EXPECT_EQ(own->convertedCount(), 1u);
  EXPECT_EQ(gray->format().profileId, qzrColorProfile::idSGray);
  EXPECT_EQ(gray->convertedCount(), 1u);
  EXPECT_TRUE(own->decodedValid());
}

TEST(RasterImageProfile, NewDefaultCmykRetargetsCmykImages) {
  static imgtest::ScriptCorpus jpg("tovrel_raster_jpgc_", "make_jpegs.py");
  ASSERT_TRUE(jpg.ok());
  imgtest::Log log;
  Job job;
  ctest::ProfileDouble cmyk1(0, u"/c1.icc"), cmyk2(0, u"/c2.icc");
  job.colors.setProfileCmyk(&cmyk1);
  int seen = 0;
  for (const auto& r : jpg.manifest()) {
    // Two manifest columns pick the images to run: column 3 must be 4 and column 6 must not be 1.
    if (r[3] != "4" || r[6] == "1") continue;
    auto image = makeImage(job, jpg.bytes(r[0] + ".jpg"), opcTypeJpeg);
    image->loadFormat();
    EXPECT_EQ(image->format().profileId, cmyk1.colorMgrId());
    job.colors.setProfileCmyk(&cmyk2);
    image->refreshProfile();
    EXPECT_EQ(image->format().profileId, cmyk2.colorMgrId());
    // Puts the first default back, because the next image in the loop is expected to start out
    // with cmyk1.
    job.colors.setProfileCmyk(&cmyk1);
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

// ---- failures ---------------------------------------------------------------------------------------------

TEST(RasterImageFailures, ReportsAndConsistentState) {
  ASSERT_TRUE(raster().ok());
  imgtest::Log log;
  Job job(64u << 20);
  auto image = makeImage(job, raster().bytes("a6_8_graded.png"), opcTypePng);
  rimgtest::RecordingPng* core = record(*image);
  core->failDimensions = true;
  EXPECT_THROW(image->loadDim(), cmnException);
  EXPECT_TRUE(log.has("/Images/t.img: Could not retrieve image dimensions"));
  core->failDimensions = false;
  // A failed attempt must not be remembered as final: the same call succeeds once the codec
  // delivers the dimensions.
  image->loadDim();
  const qzrRect_t whole{0, 0, image->width(), image->height()};

  core->failDecode = true;
  EXPECT_THROW(image->loadNative(whole), cmnException);
  EXPECT_FALSE(image->decodedValid());
  // After a failed whole decode the bitmap object stays with the image, but its content is marked
  // invalid and the pin is undone, so the manager can reclaim the storage.
  ASSERT_NE(image->decodedBitmap(), nullptr);
  EXPECT_FALSE(image->decodedBitmap()->isPinned());
  EXPECT_THROW(image->loadNative({1, 1, 5, 5}), cmnException);  // the window is deleted (ASan)
  EXPECT_THROW(image->loadNative({-1, 0, 5, 5}), cmnException);
  core->failDecode = false;
  core->throwDecode = true;
  EXPECT_THROW(image->decoded(whole), cmnException);
  EXPECT_TRUE(log.has("Exception - codec broke"));
  core->throwDecode = false;
  // A complete decode after the failures shows that the image is still usable and becomes valid
  // again.
  image->releaseDecoded(image->decoded(whole));
  EXPECT_TRUE(image->decodedValid());

  // The alpha check's scan failing: reported, thrown, and not run again.
  Job tight(64);
  auto scanned = makeImage(tight, raster().bytes("a6_8_graded.png"), opcTypePng);
  rimgtest::RecordingPng* scanCore = record(*scanned);
  scanCore->failScan = true;
  EXPECT_THROW(scanned->isAlpha(), cmnException);
  EXPECT_TRUE(log.has("Failed to decode scans"));
  EXPECT_TRUE(scanned->alphaChecked());
}

}  // namespace
