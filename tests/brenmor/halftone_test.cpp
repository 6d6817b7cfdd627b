// Halftone set-up from the configured screen file or the module's own screens, and the texture callbacks
// against the halftone service called directly with the shipped screen.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brenmor_host.h"

using bhost::Job;

namespace {

// Serves as the configured screen file in one test and as the reference for the module's 600 dpi
// resource in another.
const std::string kShipped = std::string(TOVREL_SOURCE_DIR) + "/services/halftone/screens/screen160.ths";

// Passes on the result of documentBegin, which also reports a failed halftone set-up. The
// resolution given here decides which built-in screen is chosen.
int32_t documentBegin(Job& job, int16_t dpi) {
  VyoDriverSettings s = bhost::settings(dpi);
  return job.cb.documentBegin(job.ctx, "job", 0, 0, 1, sizeof s, &s);
}

// Returns a complete option string, not a path. It names no section, so the keys are written under
// "[default]", the one read in that case.
std::string configWith(const std::string& name, const std::string& keys) {
  return "x," + bhost::writeText(bhost::scratch("halftone") + "/" + name, "[default]\r\n" + keys);
}

// The planes of a texture set as bytes, row by row (padding left out).
std::vector<uint8_t> planeBytes(const VyxTextureSet& t) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < t.count; ++i) {
    const VyxPlane& p = t.planes[i];
    // Rounds the row up to whole bytes: 37 pixels of 1 bit take (37 + 7) / 8 = 5 bytes. Unused
    // bits in the last byte are therefore compared as well.
    const uint32_t rowBytes = (p.width * p.bits + 7) / 8;
    // A plane without data adds nothing to the result, so a refused or empty texture yields an
    // empty vector.
    for (uint32_t y = 0; y < p.height && p.data; ++y) {
      const auto* row = static_cast<const uint8_t*>(p.data) + static_cast<size_t>(y) * p.stride;
      out.insert(out.end(), row, row + rowBytes);
    }
  }
  return out;
}

// Visits all the planes of the set, not just the first `count`; freeing a null pointer does
// nothing. The memory must come from a Writer's textureAlloc, since textureFree ends in std::free.
void freeTexture(bhost::Writer& w, VyxTextureSet& t) {
  for (VyxPlane& p : t.planes) {
    w.textureFree(p.data);
    p.data = nullptr;
  }
}

}  // namespace

TEST(BrenmorHalftone, ResourceByResolution) {
  struct Case {
    // Only 300 selects resource 104. The other values, including 150 below it and 1200 above,
    // share 105.
    int16_t dpi;
    uintptr_t resource;
  } cases[] = {{300, 104}, {600, 105}, {1200, 105}, {150, 105}};
  for (const Case& c : cases) {
    // A new Job per case clears the recorder, so exactly one load is expected each time.
    Job job(nullptr);
    ASSERT_EQ(documentBegin(job, c.dpi), 0) << c.dpi;
    const auto loads = bhost::recorder().loadsCopy();
    ASSERT_EQ(loads.size(), 1u) << c.dpi;
    EXPECT_EQ(loads[0].kind, VYX_SOURCE_RESOURCE);
    EXPECT_EQ(loads[0].resType, "Halftones");
    EXPECT_EQ(loads[0].resource, c.resource) << c.dpi;
    EXPECT_NE(loads[0].module, nullptr) << "the module's own handle";
    EXPECT_EQ(loads[0].result, 0);
    EXPECT_NE(job.c().halftone, nullptr);
    EXPECT_EQ(job.cb.documentEnd(job.ctx, 0, nullptr), 0);
    // Ending the document must give up the screen set and reset the pointer, not leave it dangling
    // for a later texture call.
    EXPECT_EQ(job.c().halftone, nullptr);
  }
}

TEST(BrenmorHalftone, ConfiguredScreenFileLoads) {
  Job job(configWith("screen.ini", "halftone=" + kShipped + "\r\n").c_str());
  // 300 dpi would pick resource 104 if the configured file were ignored. A single load of kind
  // file shows that no resource is tried once the file has loaded.
  ASSERT_EQ(documentBegin(job, 300), 0);
  const auto loads = bhost::recorder().loadsCopy();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].kind, VYX_SOURCE_FILE);
  EXPECT_EQ(loads[0].path, kShipped);
  EXPECT_EQ(loads[0].result, 0);
}

TEST(BrenmorHalftone, MissingScreenFileIsLoggedAndTheResourceServes) {
  // The file is never created, so its load has to fail.
  const std::string missing = bhost::scratch("halftone") + "/none.ths";
  Job job(configWith("missing.ini", "halftone=" + missing + "\r\n").c_str());
  ASSERT_EQ(documentBegin(job, 600), 0);
  const auto loads = bhost::recorder().loadsCopy();
  // The order matters: first the configured file, which fails, then the resource for 600 dpi,
  // which must succeed for documentBegin to return 0.
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0].path, missing);
  EXPECT_NE(loads[0].result, 0);
  EXPECT_EQ(loads[1].kind, VYX_SOURCE_RESOURCE);
  EXPECT_EQ(loads[1].resource, 105u);
  EXPECT_EQ(loads[1].result, 0);
  // The log may hold other entries as well, so the test searches by source and then requires that
  // the entry was found.
  bool logged = false;
  for (const auto& e : bhost::recorder().logsCopy())
    if (e.source == "HalftoneInit") {
      EXPECT_EQ(e.severity, 1);
      EXPECT_EQ(e.message, "Could not load given halftone file; defaulting; pName: " + missing);
      logged = true;
    }
  EXPECT_TRUE(logged);
}

TEST(BrenmorHalftone, FailedSetUpIsReportedAndTexturesAreRefused) {
  // A colour format word: the document keeps an empty raster format, which no screen set fits.
  Job job(configWith("colour.ini", "format=OCM_COLOR_BGR24\r\n").c_str());
  // No settings are passed, so the colour format from the configuration is not replaced by the
  // gray one that bhost::settings would supply.
  ASSERT_EQ(job.cb.documentBegin(job.ctx, "job", 0, 0, 1, 0, nullptr), VYX_ERR_INVALIDPARAM);
  EXPECT_EQ(job.c().halftone, nullptr);
  std::vector<std::string> messages;
  for (const auto& e : bhost::recorder().logsCopy()) messages.push_back(e.source + ": " + e.message);
  // The list is compared as a whole, so the order counts too: the ignored settings, the failed
  // resource, then the failed set-up as a whole. An extra message would also fail the test.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "VyoDocBegin: OEM data ignored, missing or invalid size; uSize: 0 (vs. 1076), pData: 0x0",
                          "HalftoneInit: Could not load halftone from resource; uID: 105, err: -4",
                          "VyoDocBegin: Failed to initialize halftones"}));
  // The stream is written all the same.
  EXPECT_EQ(job.stream().substr(0, 15), "\x1b%-12345X@PJL\r\n");
  uint8_t gray[4] = {0, 80, 160, 255};
  VyoRaster img{};
  img.format = 0x80;
  img.width = 4;
  img.height = 1;
  img.count = 1;
  img.planes[0].bits = 8;
  img.planes[0].present = 1;
  img.planes[0].width = 4;
  img.planes[0].height = 1;
  img.planes[0].stride = 4;
  img.planes[0].data = gray;
  // Starts out zeroed, so the null data pointer checked at the end shows that neither refused call
  // left a plane behind.
  VyxTextureSet t{};
  EXPECT_EQ(job.cb.textureImage(job.ctx, 0, &img, &t), VYO_ERR_UNSUPPORTED);
  uint8_t hint = 0;
  EXPECT_EQ(job.cb.textureColor(job.ctx, 0x80, &hint, gray, &t), VYO_ERR_UNSUPPORTED);
  // The hint is set to 255 even though the texture itself is refused.
  EXPECT_EQ(hint, 255);
  EXPECT_EQ(t.planes[0].data, nullptr);
}

TEST(BrenmorHalftone, TexturesMatchTheServiceWithTheShippedScreen) {
  Job job(nullptr);
  ASSERT_EQ(documentBegin(job, 600), 0);
  // A second screen set, loaded from the shipped file without the module. Equal textures then show
  // both that the module passes its arguments on correctly and that its own screen for 600 dpi
  // matches that file.
  VyxHalftone* direct = VyxHalftoneCreate();
  ASSERT_NE(direct, nullptr);
  const VyxSource src{VYX_SOURCE_FILE, kShipped.c_str(), 0, nullptr, nullptr};
  const VyxHalftoneItem item{VYX_HTID_GRAY, 1};
  // Uses the raster format that documentBegin stored in the context, so this load must come after
  // it; a different format could change the textures.
  ASSERT_EQ(VyxHalftoneLoad(direct, &src, &job.c().docRasterFormat, 1, &item), 0);

  struct ImageCase {
    // The positions vary because the screen is laid relative to the page, and the strides 4, 40
    // and 203 leave padding after rows of 1, 37 and 200 pixels.
    uint32_t x, y, width, height, stride;
  } images[] = {{0, 0, 1, 1, 4}, {5, 9, 37, 23, 40}, {159, 161, 200, 3, 203}, {1000, 2000, 64, 64, 64}};
  for (const ImageCase& c : images) {
    std::vector<uint8_t> data(c.height * c.stride);
    // The term i / 7 keeps the pattern from repeating every 256 bytes, so a mistaken row offset is
    // less likely to go unseen.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + i / 7);
    VyoRaster img{};
    img.format = 0x80;
    img.x = c.x;
    img.y = c.y;
    img.width = c.width;
    img.height = c.height;
    img.count = 1;
    img.planes[0].bits = 8;
    img.planes[0].present = 1;
    img.planes[0].width = c.width;
    img.planes[0].height = c.height;
    img.planes[0].stride = c.stride;
    img.planes[0].data = data.data();
    VyxTextureSet viaModule{}, viaService{};
    ASSERT_EQ(job.cb.textureImage(job.ctx, 0, &img, &viaModule), 0);
    // The service allocates from the same writer that the module was given, so one helper can free
    // both results.
    ASSERT_EQ(VyxHalftoneTextureImage(direct, job.writer.context(), &img, &viaService), 0);
    EXPECT_EQ(viaModule.count, viaService.count);
    EXPECT_EQ(viaModule.x, viaService.x);
    EXPECT_EQ(viaModule.y, viaService.y);
    // Without this check two empty textures would compare as equal and the test would prove
    // nothing.
    EXPECT_FALSE(planeBytes(viaModule).empty());
    EXPECT_EQ(planeBytes(viaModule), planeBytes(viaService)) << c.width << "x" << c.height << " at " << c.x;
    freeTexture(job.writer, viaModule);
    freeTexture(job.writer, viaService);
  }
  // Covers both ends of the gray range, their neighbours and some values between, since full and
  // empty tones are the likeliest to be treated apart.
  for (int v : {0, 1, 64, 128, 200, 254, 255}) {
    const uint8_t value = static_cast<uint8_t>(v);
    VyxTextureSet viaModule{}, viaService{};
    uint8_t hint = 0;
    ASSERT_EQ(job.cb.textureColor(job.ctx, 0x80, &hint, &value, &viaModule), 0);
    EXPECT_EQ(hint, 255);
    ASSERT_EQ(VyxHalftoneTextureColor(direct, job.writer.context(), &value, &viaService), 0);
    EXPECT_EQ(planeBytes(viaModule), planeBytes(viaService)) << v;
    // planeBytes drops the dimensions, so the width is compared separately.
    EXPECT_EQ(viaModule.planes[0].width, viaService.planes[0].width);
    freeTexture(job.writer, viaModule);
    freeTexture(job.writer, viaService);
  }
  VyxHalftoneDestroy(direct);
}
