// Pixel buffers: geometry, channel-order flags, layout digests, band data and the "ORV " form, read
// by a python reader written from the form's table.
#include <cstring>
#include <random>

#include "color/cmm_buffer.h"
#include "color/cmm_pixels.h"
#include "color/cmm_stream.h"
#include "tests/color/color_kit.h"

namespace {

using ctest::Engine;

// Strides and maps go in as bytes and are stored in samples. With 5 pixels a row, a pixel stride
// of 6 bytes for 3 channels gives 2 bytes per sample, a stride of 3 samples and a row of 15
// samples. A pixel stride or sample size of 0 is worked out from the other values.
TEST_F(Engine, PixelGeometry) {
  struct Case {
    uint32_t channels, bps, pixelStride, rowStride;
    const uint32_t* map;
    uint32_t wantBps, wantPixel, wantRow, wantFlags;
  };
  static const uint32_t rev3[] = {2, 1, 0}, swap[] = {0, 2, 1}, id3[] = {0, 1, 2}, rev4[] = {3, 2, 1, 0};
  // Byte offsets for two-byte samples: divided by 2 they are 2, 1, 0, so this counts as reversed
  // just like rev3.
  static const uint32_t rev16[] = {4, 2, 0};
  const Case cases[] = {
      {3, 0, 3, 0, nullptr, 1, 3, 15, 0},
      {3, 0, 4, 0, nullptr, 1, 4, 20, 0},
      {3, 0, 6, 0, nullptr, 2, 3, 15, 0},
      {3, 0, 12, 0, nullptr, 2, 6, 30, 0},
      {3, 1, 0, 0, rev3, 1, 3, 15, CMM_PIXELS_REVERSED},
      {3, 1, 0, 0, swap, 1, 3, 15, CMM_PIXELS_REORDERED},
      {3, 1, 0, 0, id3, 1, 3, 15, 0},
      {4, 1, 0, 0, rev4, 1, 4, 20, CMM_PIXELS_REVERSED},
      {3, 2, 0, 0, rev16, 2, 3, 15, CMM_PIXELS_REVERSED},
      {3, 1, 3, 8, nullptr, 1, 3, 15, 0},   // a smaller row stride is replaced
      {3, 1, 3, 40, nullptr, 1, 3, 40, 0},  // a larger one is kept
      {3, 1, 1, 0, nullptr, 1, 1, 15, 0},   // one sample per pixel step: a run per channel
  };
  for (const Case& c : cases) {
    cmmHandle h;
    // The last two arguments ask for no storage and give no rows, which is why data is expected to
    // be null while dataSize is already known.
    cmmPixelBufferCreate(&ctx, &h, c.channels, 5, 2, c.bps, c.pixelStride, c.rowStride, c.map, 0, nullptr);
    ASSERT_FALSE(pending());
    cmmPixels* p = cmmPixelsOf(&h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->bytesPerSample, c.wantBps) << c.pixelStride;
    EXPECT_EQ(p->pixelStride, c.wantPixel) << c.pixelStride;
    EXPECT_EQ(p->rowStride, c.wantRow) << c.pixelStride << " " << c.rowStride;
    // The format word holds the channel count in its low byte, the bytes per sample in the next
    // and the order flags above; three one-byte channels in plain order give 0x103.
    EXPECT_EQ(p->format, c.channels | c.wantBps << 8 | c.wantFlags);
    // dataSize is in bytes while the row stride is in samples: the 12-byte pixel case gives 2 rows
    // * 30 samples * 2 bytes = 120.
    EXPECT_EQ(p->dataSize, 2 * c.wantRow * c.wantBps);
    EXPECT_EQ(p->data, nullptr);
    cmmHandleRelease(&ctx, &h);
  }
  cmmHandle h;
  // Three bytes per sample is not a supported size, and with both values 0 there is nothing to
  // work the sample size out from.
  for (auto [bps, stride] : {std::pair{3u, 3u}, std::pair{0u, 0u}}) {
    cmmPixelBufferCreate(&ctx, &h, 3, 5, 2, bps, stride, 0, nullptr, 1, nullptr);
    EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
    // A failed creation leaves the handle empty, so there is nothing to release before it is used
    // again.
    EXPECT_EQ(h.payload, nullptr);
    clear();
  }
  // A row of 3 * 0x40000000 samples still fits 32 bits as 0xC0000000; four such rows do not, so
  // the product for the whole block has to be checked as well.
  cmmPixelBufferCreate(&ctx, &h, 3, 0x40000000, 4, 1, 0, 0, nullptr, 1, nullptr);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT) << "sizes that overflow";
  clear();
}

TEST_F(Engine, LayoutDigestFollowsLayoutNotData) {
  // The two blocks differ in their first byte, so a digest that took in the data would tell x and
  // y apart.
  uint8_t a[30] = {1}, b[30] = {2};
  cmmHandle x, y, z;
  cmmPixelBufferCreate(&ctx, &x, 3, 5, 2, 1, 0, 0, nullptr, 0, a);
  cmmPixelBufferCreate(&ctx, &y, 3, 5, 2, 1, 0, 0, nullptr, 0, b);
  static const uint32_t rev[] = {2, 1, 0};
  cmmPixelBufferCreate(&ctx, &z, 3, 5, 2, 1, 0, 0, rev, 0, b);
  auto digest = [](cmmHandle& h) { return ctest::hex(cmmPixelsOf(&h)->signature.digest, 16); };
  EXPECT_EQ(digest(x), digest(y));
  EXPECT_NE(digest(x), digest(z));
  const std::string before = digest(y);
  EXPECT_EQ(cmmImageSetData(&ctx, &y, 1, b), 0);
  EXPECT_NE(digest(y), before) << "the row count is part of the layout";
  // Going back to two rows must bring the old digest back, so it depends on the current layout and
  // not on the calls made before.
  EXPECT_EQ(cmmImageSetData(&ctx, &y, 2, b), 0);
  EXPECT_EQ(digest(y), before);
  // The digest is MD5 over six big-endian words and the map's low bytes.
  uint8_t layout[27] = {0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 15, 0, 1, 2};
  cmmHandle sink;
  cmmStreamOpenMd5(&ctx, &sink);
  cmmStreamWriteTyped(&ctx, &sink, layout, CMM_TYPE_UINT8, sizeof layout);
  uint8_t want[16];
  cmmMd5Finish(&ctx, &sink, want);
  cmmHandleRelease(&ctx, &sink);
  EXPECT_EQ(digest(x), ctest::hex(want, 16));
  for (cmmHandle* h : {&x, &y, &z}) cmmHandleRelease(&ctx, h);
}

TEST_F(Engine, SetDataCopiesNoMoreRowsThanItHolds) {
  // Six rows of 4 pixels and 3 channels, 72 bytes, against a buffer that holds two rows or 24.
  std::vector<uint8_t> rows(3 * 4 * 6, 0x5a);
  cmmHandle h;
  cmmPixelBufferCreate(&ctx, &h, 3, 4, 2, 1, 0, 0, nullptr, 1, nullptr);
  cmmPixels* p = cmmPixelsOf(&h);
  EXPECT_EQ(cmmImageSetData(&ctx, &h, 6, rows.data()), 1) << "more rows than the block holds";
  // The refused call must change nothing: the row count stays 2 and the block keeps the zeros it
  // started with.
  EXPECT_EQ(p->rows, 2u);
  EXPECT_EQ(p->data[0], 0);
  EXPECT_EQ(cmmImageSetData(&ctx, &h, 1, rows.data()), 0);
  EXPECT_EQ(p->rows, 1u);
  // A row is 12 bytes, so index 11 is the last byte copied and index 12 the first of the untouched
  // second row.
  EXPECT_EQ(p->data[11], 0x5a);
  EXPECT_EQ(p->data[12], 0) << "only the rows given are copied";
  EXPECT_EQ(cmmImageSetData(&ctx, nullptr, 1, rows.data()), 1);
  cmmHandle empty;
  // The handle has the right type but no buffer behind it, which is refused like a null handle.
  cmmHandleInit(&ctx, &empty, CMM_OBJ_PIXELS);
  EXPECT_EQ(cmmImageSetData(&ctx, &empty, 1, rows.data()), 1);
  cmmHandleRelease(&ctx, &h);
  // A buffer over the caller's rows follows them; repointing works only for those.
  cmmPixelBufferCreate(&ctx, &h, 3, 4, 2, 1, 0, 0, nullptr, 0, nullptr);
  // This buffer has no block of its own, so no capacity limits the rows; the call takes the
  // caller's pointer instead of copying.
  EXPECT_EQ(cmmImageSetData(&ctx, &h, 6, rows.data()), 0);
  EXPECT_EQ(cmmPixelsOf(&h)->data, rows.data());
  // One byte is enough because the test compares just the address.
  uint8_t other[1];
  EXPECT_EQ(cmmPixelBufferRepoint(&ctx, &h, 0, 0, 0, 0, other), cmmPixelsOf(&h));
  EXPECT_EQ(cmmPixelsOf(&h)->data, other);
  cmmHandleRelease(&ctx, &h);
}

// Writes a buffer, parses it with the python reader, reads it back.
void roundTrip(cmmHandle* ctx, uint32_t channels, uint32_t width, uint32_t rows, uint32_t bps, uint32_t pixelBytes,
               const uint32_t* map, const tsupport::TempDir& dir, int index) {
  SCOPED_TRACE("case " + std::to_string(index));
  // Seeded with the case index, so a failing case gets the same bytes on the next run.
  std::mt19937 rng(index);
  cmmHandle h;
  cmmPixelBufferCreate(ctx, &h, channels, width, rows, bps, pixelBytes, 0, map, 1, nullptr);
  ASSERT_FALSE(cmmErrorPending(ctx));
  cmmPixels* p = cmmPixelsOf(&h);
  // dataSize covers padding as well, so unused bytes inside a pixel must survive the trip too.
  for (uint32_t i = 0; i < p->dataSize; ++i) p->data[i] = uint8_t(rng());
  // The form is a 128-byte header followed by the data, and the stream has exactly that room.
  std::vector<uint8_t> bytes(128 + p->dataSize);
  cmmHandle s;
  cmmStreamOpenMemory(ctx, &s, uint32_t(bytes.size()), bytes.data(), 0, 0);
  EXPECT_EQ(cmmHandleWrite(ctx, &h, &s), 1);
  EXPECT_EQ(cmmStreamTell(ctx, &s), int64_t(bytes.size()));
  const std::string path = dir.file("pixels" + std::to_string(index) + ".orv");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the reader opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  // The reader answers in two lines: the geometry with the channel map, then the data in hex.
  const auto answer = ctest::numpyOracle("orv", "[{\"file\":\"" + path + "\"}]", &dir);
  ASSERT_EQ(answer.size(), 2u);
  std::string geometry = std::to_string(channels) + " " + std::to_string(width) + " " + std::to_string(rows) + " " +
                         std::to_string(p->bytesPerSample) + " " + std::to_string(p->pixelStride) + " " +
                         std::to_string(p->rowStride);
  for (uint32_t c = 0; c < channels; ++c) geometry += " " + std::to_string(p->channelMap[c]);
  EXPECT_EQ(answer[0], geometry);
  EXPECT_EQ(answer[1], ctest::hex(p->data, p->dataSize));
  cmmHandle back;
  cmmHandleInit(ctx, &back, 0);
  // Writing left the position at the end, so the stream has to be rewound before each read.
  cmmStreamSeek(ctx, &s, 0, 0);
  EXPECT_EQ(cmmPixelBufferRead(ctx, &back, &s), 1);
  cmmPixels* q = cmmPixelsOf(&back);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->format, p->format);
  EXPECT_EQ(q->dataSize, p->dataSize);
  EXPECT_EQ(std::memcmp(q->data, p->data, p->dataSize), 0);
  EXPECT_EQ(std::memcmp(q->signature.digest, p->signature.digest, 16), 0);
  // Reading into a handle that holds a buffer replaces it.
  cmmStreamSeek(ctx, &s, 0, 0);
  EXPECT_EQ(cmmHandleRead(ctx, &back, &s), 1);
  cmmHandleRelease(ctx, &back);
  cmmHandleRelease(ctx, &s);
  cmmHandleRelease(ctx, &h);
}

TEST_F(Engine, SerialisedFormRoundTrips) {
  tsupport::TempDir dir("tovrel_color_orv_");
  // Offsets are in bytes. runs goes with a pixel stride of 1 and a width of 4: the channels start
  // at 0, 4 and 8, each a run of four samples.
  static const uint32_t rev3[] = {2, 1, 0}, bgrx16[] = {4, 2, 0}, runs[] = {0, 4, 8};
  roundTrip(&ctx, 3, 2, 2, 1, 3, nullptr, dir, 0);
  roundTrip(&ctx, 3, 7, 5, 1, 4, rev3, dir, 1);
  roundTrip(&ctx, 3, 3, 4, 2, 8, bgrx16, dir, 2);
  roundTrip(&ctx, 4, 1, 1, 1, 0, nullptr, dir, 3);
  roundTrip(&ctx, 3, 4, 2, 1, 1, runs, dir, 4);
  cmmHandle h;
  cmmPixelBufferCreate(&ctx, &h, 3, 2, 2, 1, 0, 0, nullptr, 1, nullptr);
  std::vector<uint8_t> bytes(140);
  cmmHandle s;
  cmmStreamOpenMemory(&ctx, &s, 140, bytes.data(), 0, 0);
  cmmHandleWrite(&ctx, &h, &s);
  EXPECT_EQ(cmmStreamTell(&ctx, &s), 140) << "128 + 12 bytes";
  cmmHandleRelease(&ctx, &s);
  cmmHandleRelease(&ctx, &h);
}

TEST_F(Engine, WriterRefusesWhatTheFormCannotHold) {
  std::vector<uint8_t> bytes(4096);
  cmmHandle s, h;
  cmmStreamOpenMemory(&ctx, &s, uint32_t(bytes.size()), bytes.data(), 0, 0);
  // Creating a buffer with 33 channels works; the limit belongs to the written form.
  cmmPixelBufferCreate(&ctx, &h, 33, 1, 1, 1, 0, 0, nullptr, 1, nullptr);
  EXPECT_EQ(cmmHandleWrite(&ctx, &h, &s), 0);
  EXPECT_EQ(error(), CMM_ERR_FORMAT);
  clear();
  cmmHandleRelease(&ctx, &h);
  // A map entry takes one byte in the form, and 300 does not fit one. The pixel stride of 400
  // keeps the offset inside the pixel, so the buffer itself is valid.
  static const uint32_t far[] = {0, 1, 300};
  cmmPixelBufferCreate(&ctx, &h, 3, 1, 1, 1, 400, 0, far, 1, nullptr);
  EXPECT_EQ(cmmHandleWrite(&ctx, &h, &s), 0);
  EXPECT_EQ(error(), CMM_ERR_FORMAT);
  clear();
  cmmHandleRelease(&ctx, &h);
  cmmHandleRelease(&ctx, &s);
}

// Hostile streams: a valid header with one field changed at a time.
TEST_F(Engine, ReaderRefusesHostileStreams) {
  std::vector<uint8_t> good(128 + 12);
  {
    cmmHandle s, h;
    cmmPixelBufferCreate(&ctx, &h, 3, 2, 2, 1, 0, 0, nullptr, 1, nullptr);
    cmmStreamOpenMemory(&ctx, &s, uint32_t(good.size()), good.data(), 0, 0);
    ASSERT_EQ(cmmHandleWrite(&ctx, &h, &s), 1);
    cmmHandleRelease(&ctx, &s);
    cmmHandleRelease(&ctx, &h);
  }
  // Stores a 32-bit value with its high byte first, the order of the header's words.
  auto word = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
  };
  // at is the byte offset changed in the header and isByte picks a single byte, used for one map
  // entry. Fields that are out of range or overflow give the format error; a consistent header
  // asking for more data than the stream holds gives the read error, as 1000 rows of 6 bytes do
  // against 12.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    bool isByte;
    uint32_t want;
  } cases[] = {
      {"tag", 0, 0x4f525621, false, CMM_ERR_FORMAT},
      {"version", 4, 0x00104001, false, CMM_ERR_FORMAT},
      {"no channels", 8, 0, false, CMM_ERR_FORMAT},
      {"33 channels", 8, 33, false, CMM_ERR_FORMAT},
      {"3 bytes per sample", 20, 3, false, CMM_ERR_FORMAT},
      {"data kind", 64, 1, false, CMM_ERR_FORMAT},
      {"map past the pixel", 34, 3, true, CMM_ERR_FORMAT},
      {"overflowing rows", 16, 0x40000000, false, CMM_ERR_FORMAT},
      {"overflowing stride", 28, 0x80000000, false, CMM_ERR_FORMAT},
      {"more rows than bytes", 16, 1000, false, CMM_ERR_READ},
      {"wide rows", 12, 100000, false, CMM_ERR_READ},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so the expected error comes from one changed field.
    std::vector<uint8_t> b = good;
    if (c.isByte)
      b[c.at] = uint8_t(c.value);
    else
      word(b, c.at, c.value);
    cmmHandle s, h;
    cmmHandleInit(&ctx, &h, 0);
    cmmStreamOpenMemory(&ctx, &s, uint32_t(b.size()), b.data(), 0, 0);
    EXPECT_EQ(cmmPixelBufferRead(&ctx, &h, &s), 0) << c.what;
    EXPECT_TRUE(pending()) << c.what;
    EXPECT_EQ(error(), c.want) << c.what;
    // A refused read leaves the handle empty, which is why the loop releases just the stream.
    EXPECT_EQ(h.payload, nullptr) << c.what;
    // Without this the error would still be pending when the next case runs.
    clear();
    cmmHandleRelease(&ctx, &s);
  }
  // The cuts leave nothing, end twice inside the header, end right after it, and end one byte
  // short of the full 140.
  for (size_t cut : {size_t(0), size_t(20), size_t(67), size_t(128), size_t(139)}) {
    cmmHandle s, h;
    cmmHandleInit(&ctx, &h, 0);
    cmmStreamOpenMemory(&ctx, &s, uint32_t(cut), good.data(), 0, 0);
    EXPECT_EQ(cmmPixelBufferRead(&ctx, &h, &s), 0) << cut;
    EXPECT_EQ(error(), CMM_ERR_READ) << cut;
    clear();
    cmmHandleRelease(&ctx, &s);
  }
}

}  // namespace
