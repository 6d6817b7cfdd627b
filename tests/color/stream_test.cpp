// Streams: memory, window, file and MD5 sink; typed big-endian I/O against python's struct and hashlib.
#include <sys/stat.h>

#include <cstring>
#include <random>

#include "color/cmm_buffer.h"
#include "color/cmm_stream.h"
#include "tests/color/color_kit.h"

namespace {

using ctest::Engine;

TEST_F(Engine, MemoryReadsFailPastTheEnd) {
  uint8_t block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  cmmHandle s;
  cmmStreamOpenMemory(&ctx, &s, 10, block, 0, 0);
  // The last argument 0 counts from the start, so two of the ten bytes are left.
  cmmStreamSeek(&ctx, &s, 8, 0);
  uint8_t out[4] = {0xee, 0xee, 0xee, 0xee};
  cmmStreamReadTyped(&ctx, &s, out, CMM_TYPE_UINT8, 4);
  EXPECT_TRUE(pending()) << "a read of 4 bytes with 2 left fails";
  EXPECT_EQ(error(), CMM_ERR_READ);
  clear();
  // The failed read did not move the position, which is why the smaller read that follows still
  // gets bytes 8 and 9.
  EXPECT_EQ(cmmStreamTell(&ctx, &s), 8);
  cmmStreamReadTyped(&ctx, &s, out, CMM_TYPE_UINT8, 2);
  EXPECT_FALSE(pending());
  EXPECT_EQ(out[1], 9);
  EXPECT_TRUE(cmmStreamAtEnd(&ctx, &s));
  cmmStreamReadTyped(&ctx, &s, out, CMM_TYPE_UINT8, 1);
  EXPECT_EQ(error(), CMM_ERR_READ);
  clear();
  // A write past the end changes nothing.
  cmmStreamSeek(&ctx, &s, 8, 0);
  const uint8_t four[4] = {0xaa, 0xbb, 0xcc, 0xdd};
  cmmStreamWriteTyped(&ctx, &s, four, CMM_TYPE_UINT8, 4);
  EXPECT_EQ(error(), CMM_ERR_WRITE);
  // Two of the four bytes would have fitted. They must not be written either: a write goes through
  // whole or not at all.
  EXPECT_EQ(block[8], 8);
  EXPECT_EQ(block[9], 9);
  clear();
  // A typed read that fails keeps its error even when later chunks could be read.
  cmmStreamSeek(&ctx, &s, 9, 0);
  // Only one byte is left and a word needs two, so the old contents have to survive the failed
  // read.
  uint16_t words[2] = {0x1111, 0x2222};
  cmmStreamReadTyped(&ctx, &s, words, CMM_TYPE_UINT16, 1);
  EXPECT_EQ(error(), CMM_ERR_READ);
  EXPECT_EQ(words[0], 0x1111) << "no stale scratch bytes are converted";
  clear();
  cmmHandleRelease(&ctx, &s);
}

TEST_F(Engine, TypedReadsAndSkips) {
  // Only the first six bytes are given; the language sets the other 26 to zero.
  uint8_t block[32] = {1, 2, 3, 4, 5, 6};
  cmmHandle s;
  cmmStreamOpenMemory(&ctx, &s, sizeof block, block, 0, 0);
  uint16_t w[3];
  // Big-endian: the bytes 05 06 become 0x0506 on any host.
  cmmStreamReadTyped(&ctx, &s, w, CMM_TYPE_UINT16, 3);
  EXPECT_EQ(w[0], 0x0102);
  EXPECT_EQ(w[1], 0x0304);
  EXPECT_EQ(w[2], 0x0506);
  // A null destination skips the elements but still moves the position: 6 bytes read before plus 5
  // * 4 makes 26.
  cmmStreamReadTyped(&ctx, &s, nullptr, CMM_TYPE_WORD32, 5);
  EXPECT_EQ(cmmStreamTell(&ctx, &s), 26);
  cmmStreamSeek(&ctx, &s, 0, 0);
  // For CMM_TYPE_BYTES the count of 99 plays no part. The text is written up to and including its
  // terminator, which makes 4 bytes.
  cmmStreamWriteTyped(&ctx, &s, "abc", CMM_TYPE_BYTES, 99);
  EXPECT_EQ(cmmStreamTell(&ctx, &s), 4);
  EXPECT_EQ(std::memcmp(block, "abc\0", 4), 0);
  EXPECT_FALSE(pending());
  cmmHandleRelease(&ctx, &s);
}

TEST_F(Engine, OwnBufferAndOrigin) {
  cmmHandle s;
  // With no block given, the stream provides 16 bytes of its own. Positions count from the origin
  // at byte 4, so 16 - 4 = 12 bytes can be read.
  cmmStreamOpenMemory(&ctx, &s, 16, nullptr, 4, 0);
  uint8_t b[16];
  cmmStreamSeek(&ctx, &s, 0, 0);
  EXPECT_EQ(cmmStreamTell(&ctx, &s), 0);
  cmmStreamReadTyped(&ctx, &s, b, CMM_TYPE_UINT8, 12);
  EXPECT_FALSE(pending());
  // The stream's own buffer starts out as zeros.
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(cmmStreamTell(&ctx, &s), 12);
  cmmStreamReadTyped(&ctx, &s, b, CMM_TYPE_UINT8, 1);
  EXPECT_EQ(error(), CMM_ERR_READ) << "the origin sits 4 bytes into the 16";
  clear();
  cmmHandleRelease(&ctx, &s);
}

TEST_F(Engine, WindowsReadTheirRange) {
  std::vector<uint8_t> block(256);
  // Each byte holds its own index, so a value read through the window tells which parent byte it
  // came from.
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i);
  cmmHandle parent, w;
  cmmStreamOpenMemory(&ctx, &parent, 256, block.data(), 0, 0);
  // The window covers parent bytes 60 to 159, and its own positions run from 0 to 100.
  cmmStreamOpenWindow(&ctx, &w, &parent, 60, 100);
  std::vector<uint8_t> got(100);
  cmmStreamReadTyped(&ctx, &w, got.data(), CMM_TYPE_UINT8, 100);
  ASSERT_FALSE(pending());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], uint8_t(60 + i));
  // A seek past the end stops at the end of the window and raises no error; the read that follows
  // does.
  cmmStreamSeek(&ctx, &w, 200, 0);
  EXPECT_EQ(cmmStreamTell(&ctx, &w), 100);
  EXPECT_TRUE(cmmStreamAtEnd(&ctx, &w));
  cmmStreamReadTyped(&ctx, &w, got.data(), CMM_TYPE_UINT8, 1);
  EXPECT_EQ(error(), CMM_ERR_READ);
  clear();
  // Two bytes are left in the window, while the parent has plenty more. The failure therefore
  // comes from the window's limit and not from the parent's.
  cmmStreamSeek(&ctx, &w, 98, 0);
  uint32_t word;
  cmmStreamReadTyped(&ctx, &w, &word, CMM_TYPE_UINT32, 1);
  EXPECT_EQ(error(), CMM_ERR_READ) << "a read running past the window fails";
  clear();
  // Position 4 is parent byte 64, or 0x40, so the word reads 0x40414243. It also shows that the
  // window is still usable after a failed read.
  cmmStreamSeek(&ctx, &w, 4, 0);
  cmmStreamReadTyped(&ctx, &w, &word, CMM_TYPE_UINT32, 1);
  EXPECT_EQ(word, 0x40414243u);
  // Writes stay inside the window too.
  const uint8_t two[2] = {0xfe, 0xff};
  // The first byte would land on parent byte 159, the last of the window, and the second outside
  // it. Byte 159 keeps its value, so no part of the write got through.
  cmmStreamSeek(&ctx, &w, 99, 0);
  cmmStreamWriteTyped(&ctx, &w, two, CMM_TYPE_UINT8, 2);
  EXPECT_EQ(error(), CMM_ERR_WRITE);
  EXPECT_EQ(block[159], 159);
  clear();
  // The window reads through its parent, so it is released first.
  cmmHandleRelease(&ctx, &w);
  cmmHandleRelease(&ctx, &parent);
  cmmStreamOpenWindow(&ctx, &w, &parent, 0, 4);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT) << "a window needs a live parent stream";
  // The failed open leaves an empty handle, so there is nothing to release.
  EXPECT_EQ(w.payload, nullptr);
  clear();
}

TEST_F(Engine, SourcesTakeTheirLengthFromTheFirstWordWithinTheBlock) {
  std::vector<uint8_t> profile(600, 0);
  // An ICC profile begins with its own size as a big-endian word, and the stream takes its length
  // from there and not from the block.
  profile[2] = 0x02;  // 0x00000200 = 512
  // The third field chooses the kind of source: 1 for a memory block here, 0 for the named file in
  // the file test.
  cmmSource src{profile.data(), nullptr, 1, uint32_t(profile.size())};
  cmmHandle s;
  cmmStreamOpenSource(&ctx, &s, &src);
  ASSERT_FALSE(pending());
  // The last argument 2 counts from the end, so the position equals the length: 512, not the 600
  // bytes of the block.
  cmmStreamSeek(&ctx, &s, 0, 2);
  EXPECT_EQ(cmmStreamTell(&ctx, &s), 512);
  cmmHandleRelease(&ctx, &s);
  // One byte less than the profile claims is already too little.
  src.size = 511;
  cmmStreamOpenSource(&ctx, &s, &src);
  EXPECT_TRUE(pending());
  EXPECT_EQ(error(), CMM_ERR_READ) << "a declared size beyond the block";
  EXPECT_EQ(s.payload, nullptr);
  clear();
  // Three bytes cannot even hold the size word, so the length must not be taken from them.
  src.size = 3;
  cmmStreamOpenSource(&ctx, &s, &src);
  EXPECT_EQ(error(), CMM_ERR_READ);
  clear();
}

TEST_F(Engine, FileModesAsTheFileSystemSeesThem) {
  tsupport::TempDir dir("tovrel_color_file_");
  const std::string path = dir.file("stream.bin");
  cmmSource src{nullptr, path.c_str(), 0, 0};
  cmmHandle s;
  // Reading a missing file fails and leaves no stream.
  cmmStreamOpenFile(&ctx, &s, &src, CMM_FILE_READ, 0, 0, 0);
  EXPECT_EQ(error(), CMM_ERR_FILE_OPEN);
  EXPECT_EQ(s.payload, nullptr);
  clear();
  // Update mode creates it, as information only.
  cmmStreamOpenFile(&ctx, &s, &src, CMM_FILE_UPDATE, 0, 0, 0);
  EXPECT_FALSE(pending());
  // The code is set although nothing is pending. A caller that looked at the code alone would take
  // a created file for a failure.
  EXPECT_EQ(error(), CMM_ERR_FILE_CREATED);
  const uint32_t words[2] = {0x01020304, 0xa0b0c0d0};
  cmmStreamWriteTyped(&ctx, &s, words, CMM_TYPE_UINT32, 2);
  cmmHandleRelease(&ctx, &s);
  EXPECT_EQ(ctest::hex(ctest::readAll(path).data(), 8), "01020304a0b0c0d0");
  // Append adds at the end; write truncates.
  cmmStreamOpenFile(&ctx, &s, &src, CMM_FILE_APPEND, 0, 0, 0);
  cmmStreamWriteTyped(&ctx, &s, "z", CMM_TYPE_BYTES, 1);
  cmmHandleRelease(&ctx, &s);
  // 8 bytes of words, then "z" and its terminator make 10.
  EXPECT_EQ(ctest::readAll(path).size(), 10u);
  cmmStreamOpenFile(&ctx, &s, &src, CMM_FILE_UPDATE, 0, 0, 0);
  EXPECT_EQ(error(), 0u) << "an existing file opens for update";
  // Update mode keeps the contents and starts at the front, so the two words written first come
  // back.
  uint32_t back[2];
  cmmStreamReadTyped(&ctx, &s, back, CMM_TYPE_UINT32, 2);
  EXPECT_EQ(back[1], 0xa0b0c0d0u);
  // After the two words only the 2 appended bytes remain, and a 32-bit read needs 4.
  cmmStreamReadTyped(&ctx, &s, back, CMM_TYPE_UINT32, 1);
  EXPECT_EQ(error(), CMM_ERR_READ) << "a short file read";
  clear();
  cmmHandleRelease(&ctx, &s);
  // Opening and closing without a write is enough to empty the file.
  cmmStreamOpenFile(&ctx, &s, &src, CMM_FILE_WRITE, 0, 0, 0);
  cmmHandleRelease(&ctx, &s);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // Source descriptors name files for reading.
  cmmStreamOpenSource(&ctx, &s, &src);
  EXPECT_FALSE(pending());
  cmmHandleRelease(&ctx, &s);
  // A mode outside the known ones gives the same code as a file that cannot be opened, even though
  // this file exists.
  cmmStreamOpenFile(&ctx, &s, &src, 9, 0, 0, 0);
  EXPECT_EQ(error(), CMM_ERR_FILE_OPEN) << "an unknown mode";
  clear();
  // Neither a block nor a name. This is reported as a bad argument, before the file system comes
  // into it.
  cmmSource nameless{nullptr, nullptr, 0, 0};
  cmmStreamOpenFile(&ctx, &s, &nameless, CMM_FILE_READ, 0, 0, 0);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
}

TEST_F(Engine, Md5SinkEqualsHashlibInRandomChunks) {
  tsupport::TempDir dir("tovrel_color_md5_");
  std::mt19937 rng(1321);
  std::vector<uint8_t> data(5000);
  for (uint8_t& b : data) b = uint8_t(rng());
  // The temporary closes the file at the end of the statement, so the oracle later reads all 5000
  // bytes.
  std::ofstream(dir.file("data.bin"), std::ios::binary).write(reinterpret_cast<char*>(data.data()), data.size());
  cmmHandle sink;
  cmmStreamOpenMd5(&ctx, &sink);
  std::vector<size_t> ends;
  std::vector<std::string> got;
  uint8_t digest[16];
  // Finishing before the first write gives the digest of no bytes, recorded with end 0.
  cmmMd5Finish(&ctx, &sink, digest);
  ends.push_back(0);
  got.push_back(ctest::hex(digest, 16));
  for (size_t at = 0; at < data.size();) {
    // Sizes run from 0 to 129. That covers empty writes, writes within one 64-byte MD5 block and
    // writes across one or two block borders.
    const size_t n = std::min<size_t>(data.size() - at, rng() % 130);
    cmmStreamWriteTyped(&ctx, &sink, data.data() + at, CMM_TYPE_UINT8, uint32_t(n));
    at += n;
    // About one write in three is followed by a digest, and the last one always is. Finishing must
    // leave the running sum alone, since more data follows and later digests cover everything from
    // byte 0.
    if (rng() % 3 == 0 || at == data.size()) {
      cmmMd5Finish(&ctx, &sink, digest);
      ends.push_back(at);
      got.push_back(ctest::hex(digest, 16));
      cmmMd5Finish(&ctx, &sink, digest);
      EXPECT_EQ(ctest::hex(digest, 16), got.back()) << "finishing twice";
    }
  }
  EXPECT_FALSE(pending());
  uint8_t byte;
  cmmStreamReadTyped(&ctx, &sink, &byte, CMM_TYPE_UINT8, 1);
  EXPECT_EQ(error(), CMM_ERR_READ) << "a sink cannot be read";
  clear();
  cmmHandleRelease(&ctx, &sink);
  // The oracle hashes the first ends[i] bytes of the file for each entry, so both lists have to
  // stay in step.
  std::string json = "{\"file\":\"" + dir.file("data.bin") + "\",\"ends\":" + ctest::list(ends) + "}";
  const auto want = ctest::numpyOracle("md5", json, &dir);
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "after " << ends[i] << " bytes";
  // RFC 1321's own suite.
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  // Each text gets a new sink, as a sink goes on adding to what it has already taken. The
  // 80-character text is longer than one MD5 block.
  for (const auto& [text, md5] : suite) {
    cmmStreamOpenMd5(&ctx, &sink);
    cmmStreamWriteTyped(&ctx, &sink, text, CMM_TYPE_UINT8, uint32_t(std::strlen(text)));
    cmmMd5Finish(&ctx, &sink, digest);
    EXPECT_EQ(ctest::hex(digest, 16), md5) << text;
    cmmHandleRelease(&ctx, &sink);
  }
}

// Every element type written big-endian equals struct's packing, and reads back to the same values.
TEST_F(Engine, TypedWritesEqualStructPacking) {
  std::mt19937 rng(2);
  struct Typed {
    uint32_t type;
    // Doubles hold all 32-bit integers and floats exactly, so one list type serves every element
    // type.
    std::vector<double> values;
  };
  std::vector<Typed> cases;
  // The codes are not byte sizes. The switches below give the native type for each; those that
  // fall to default are stored as unsigned 32-bit words.
  const uint32_t types[] = {32, 128, 160, 192, 224, 256, 288, 352, 384};
  for (uint32_t t : types) {
    Typed c{t, {}};
    // Large enough to take several scratch chunks.
    const size_t n = t == 32 ? 50 : 9000;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t r = rng();
      switch (t) {
        case 32: c.values.push_back(r & 0xff); break;
        case 128: c.values.push_back(r & 0xffff); break;
        case 160: c.values.push_back(int16_t(r)); break;
        case 224: c.values.push_back(int32_t(r)); break;
        // Rounded to float before it is widened, so narrowing it again later gives back the same
        // bits.
        case 352: c.values.push_back(double(float(int32_t(r)) / 1024.0f)); break;
        case 384: c.values.push_back(double(int32_t(r)) / 3.0); break;
        default: c.values.push_back(r); break;
      }
    }
    cases.push_back(std::move(c));
  }
  std::string json = "[";
  for (size_t i = 0; i < cases.size(); ++i)
    json += (i ? "," : "") + std::string("{\"type\":") + std::to_string(cases[i].type) +
            ",\"values\":" + ctest::list(cases[i].values) + "}";
  // The text case comes last and has no entry in cases, so the oracle returns one result more than
  // there are cases.
  json += ",{\"type\":96,\"text\":\"abc\"}]";
  const auto want = ctest::numpyOracle("pack", json);
  ASSERT_EQ(want.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Typed& c = cases[i];
    const uint32_t size = cmmStreamTypeSize(c.type);
    std::vector<uint8_t> native(c.values.size() * size);
    for (size_t k = 0; k < c.values.size(); ++k) {
      // Values are laid out in the host's own byte order. memcpy copies the bits into the byte
      // buffer without caring about alignment.
      uint8_t* p = native.data() + k * size;
      const double v = c.values[k];
      switch (c.type) {
        case 32: *p = uint8_t(v); break;
        case 128: { const uint16_t x = uint16_t(v); std::memcpy(p, &x, 2); break; }
        case 160: { const int16_t x = int16_t(v); std::memcpy(p, &x, 2); break; }
        case 224: { const int32_t x = int32_t(v); std::memcpy(p, &x, 4); break; }
        case 352: { const float x = float(v); std::memcpy(p, &x, 4); break; }
        case 384: std::memcpy(p, &v, 8); break;
        default: { const uint32_t x = uint32_t(v); std::memcpy(p, &x, 4); break; }
      }
    }
    // Exactly as large as the packed data, so a type that wrote too many bytes would fail past the
    // end.
    std::vector<uint8_t> stream(native.size());
    cmmHandle s;
    cmmStreamOpenMemory(&ctx, &s, uint32_t(stream.size()), stream.data(), 0, 0);
    cmmStreamWriteTyped(&ctx, &s, native.data(), c.type, uint32_t(c.values.size()));
    EXPECT_FALSE(pending());
    EXPECT_EQ(ctest::hex(stream.data(), stream.size()), want[i]) << "type " << c.type;
    std::vector<uint8_t> back(native.size());
    // The write left the position at the end, so the read has to start over from 0.
    cmmStreamSeek(&ctx, &s, 0, 0);
    cmmStreamReadTyped(&ctx, &s, back.data(), c.type, uint32_t(c.values.size()));
    EXPECT_FALSE(pending());
    // Compared as bytes, so floats and doubles have to survive both conversions bit for bit.
    EXPECT_EQ(back, native) << "type " << c.type;
    cmmHandleRelease(&ctx, &s);
  }
  uint8_t text[4];
  cmmHandle s;
  cmmStreamOpenMemory(&ctx, &s, 4, text, 0, 0);
  // With a count of 0 the text is still written with its terminator and fills the 4 bytes exactly.
  cmmStreamWriteTyped(&ctx, &s, "abc", CMM_TYPE_BYTES, 0);
  EXPECT_EQ(ctest::hex(text, 4), want.back());
  cmmHandleRelease(&ctx, &s);
}

}  // namespace
