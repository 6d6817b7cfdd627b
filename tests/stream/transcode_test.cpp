// UTF-8 / UTF-16 transcoding streams, the codec, and encoding recognition.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/stream/file_stream.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/stream/transcode.h"
#include "foundation/stream/utf8_codec.h"
#include "tests/stream/probe_stream.h"

namespace fs = std::filesystem;
using S = cmnStream;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& p, const Bytes& b) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file, so a command started right afterwards reads all of it.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Every scalar value U+0000..U+10FFFF (no surrogates), encoded by hand.
Bytes allScalarsUtf8() {
  Bytes out;
  // The total is 128 + 1920*2 + 61440*3 + 1048576*4 = 4382592 bytes, so this one reservation
  // covers the whole loop without a reallocation.
  out.reserve(4400000);
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not scalar values and have no well-formed UTF-8. Leaving them in would put
    // ill-formed sequences into the input that iconv has to convert.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x80) {
      out.push_back(static_cast<unsigned char>(cp));
    } else if (cp < 0x800) {
      // Two bytes carry 5 + 6 bits: U+00E9 gives 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
      out.push_back(static_cast<unsigned char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Three bytes carry 4 + 6 + 6 bits: U+20AC gives E2 82 AC.
      out.push_back(static_cast<unsigned char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else {
      // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 gives F0 9F 98 80.
      out.push_back(static_cast<unsigned char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// The all-scalars file and iconv's UTF-16LE of it, made once per test program.
struct Corpus {
  fs::path dir, utf8Path, utf16Path;
  Bytes utf8, utf16;
  // Stays false unless the iconv command returns 0. Tests must assert it before they use utf16,
  // which is empty otherwise.
  bool ok = false;
  Corpus() {
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("transcode_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    utf8Path = dir / "all.utf8";
    utf16Path = dir / "all.utf16le";
    utf8 = allScalarsUtf8();
    writeFile(utf8Path, utf8);
    // The target is named with its byte order so that iconv writes no byte-order mark; utf16 then
    // holds nothing but the converted text. The quotes keep a temporary path with spaces in one
    // piece.
    const std::string cmd = "iconv -f UTF-8 -t UTF-16LE '" + utf8Path.string() + "' > '" + utf16Path.string() + "'";
    ok = std::system(cmd.c_str()) == 0;
    if (ok) utf16 = readFile(utf16Path);
  }
  ~Corpus() { fs::remove_all(dir); }
};

const Corpus& corpus() {
  // Built on the first call, so a run that selects only other tests never starts iconv. The folder
  // lives until static objects are destroyed at exit, and tests may therefore reopen its files by
  // path in whatever order they run.
  static Corpus c;
  return c;
}

// Reads everything through `t` with read sizes (in UTF-16 units) taken from `sizes` in turn.
Bytes readAll(cmnStream& t, const std::vector<uint32_t>& sizes) {
  Bytes out;
  // Holds the largest read in the plans, 4096 units or 8192 bytes, behind the one-byte offset used
  // below. A plan with larger sizes needs a larger buffer here.
  std::vector<unsigned char> buf(8192 + 8);
  size_t i = 0;
  // Ends after four empty reads in a row, not after the first, because a read can also give 0
  // bytes when the next character is a surrogate pair and the room is one unit. Any read that
  // delivers something resets the count.
  for (int idle = 0; idle < 4;) {
    // The sizes are used round robin, so the list must not be empty: the modulo would divide by
    // zero.
    const uint32_t units = sizes[i++ % sizes.size()];
    uint32_t n = 0;
    if (!t.read(buf.data() + 1, units * 2, n)) {  // odd address: the output need not be aligned
      // ASSERT_TRUE needs a function returning void, so the failure is recorded by hand and the
      // bytes gathered so far go back to the caller.
      ADD_FAILURE() << "read failed, error " << t.lastError();
      break;
    }
    EXPECT_LE(n, units * 2);
    // Output comes in whole UTF-16 units; half a unit would shift every byte appended after it.
    EXPECT_EQ(n % 2, 0u);
    out.insert(out.end(), buf.begin() + 1, buf.begin() + 1 + n);
    idle = n == 0 ? idle + 1 : 0;
  }
  return out;
}

// Writes UTF-16 bytes through `t` with write sizes (in units) taken from `sizes`; a write may leave a
// high surrogate for the next call.
void writeAll(cmnStream& t, const Bytes& data, const std::vector<uint32_t>& sizes) {
  size_t at = 0, i = 0;
  while (at < data.size()) {
    // The plan counts units and the stream counts bytes, hence the doubling. The last write is cut
    // to what is left.
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(sizes[i++ % sizes.size()] * 2, data.size() - at));
    uint32_t n = 0;
    // An ASSERT in this helper leaves only the helper. The calling test goes on and then fails on
    // its own comparison of the sink.
    ASSERT_TRUE(t.write(data.data() + at, want, n));
    if (n == 0) {
      // Taking nothing is acceptable only while data remains beyond this write, since a later,
      // larger size can then hold both halves. With sizes 1 and 2 at a pair, the first write takes
      // 0 bytes and the second takes all 4. A plan made only of 1 would never get past a pair.
      ASSERT_LT(want, data.size() - at) << "stuck at " << at;  // only a lone high surrogate can wait
    }
    at += n;
  }
  // Callers compare the sink's bytes straight after this returns, so nothing may still be held in
  // the transcoder.
  ASSERT_TRUE(t.flush());
}

std::vector<std::vector<uint32_t>> readSizePlans() {
  std::vector<uint32_t> cycling;
  // Starts at 2 units because a one-unit read can't take a surrogate pair; a plan of 1 alone would
  // end readAll at the first character above U+FFFF.
  for (uint32_t u = 2; u <= 4096; ++u) cycling.push_back(u);
  std::vector<std::vector<uint32_t>> plans{cycling};
  // The fixed sizes cover the smallest read that fits a pair, odd sizes that drift against the
  // pairs, and the largest read that readAll's buffer allows.
  for (uint32_t u : {2u, 3u, 2047u, 4096u}) plans.push_back({u});
  return plans;
}

TEST(TranscodeAllScalars, Utf8ReadEqualsIconvAndWritesBack) {
  const Corpus& c = corpus();
  ASSERT_TRUE(c.ok) << "iconv failed";
  // This checks the reference before anything is compared with it: 1112064 scalars plus 1048576
  // second halves make 2160640 units, or 4321280 bytes.
  ASSERT_EQ(c.utf16.size(), (0x110000u - 0x800u + 0x100000u) * 2u);  // BMP scalars 1 unit, others 2
  const std::u16string name = c.utf8Path.u16string();
  for (const auto& plan : readSizePlans()) {
    SCOPED_TRACE(plan.size() == 1 ? std::to_string(plan[0]) : std::string("2..4096"));
    cmnFileStream file(name.c_str(), S::accessRead, cmnFileStream::openExisting, 0, nullptr);
    cmnTranscodeUTF8 t(&file, S::accessRead);
    const Bytes got = readAll(t, plan);
    // The lengths are compared first and stop the test, so lost or extra output is reported as two
    // numbers before the contents are looked at.
    ASSERT_EQ(got.size(), c.utf16.size());
    EXPECT_TRUE(got == c.utf16);
    EXPECT_TRUE(t.hasFlag(S::flagEnd));
    // The position counts bytes of the linked UTF-8 stream, not the UTF-16 bytes handed out, so at
    // the end it equals the UTF-8 size.
    EXPECT_EQ(t.tell(), static_cast<int64_t>(c.utf8.size()));
  }
  // The odd sizes matter above U+FFFF, where everything is a pair: a write that starts on a pair
  // and has an odd length ends on a high half, which must be held back and offered again.
  for (const auto& plan : {std::vector<uint32_t>{1, 2, 3, 4, 5, 1000, 4097, 9}, std::vector<uint32_t>{4096}}) {
    ProbeStream sink({}, S::accessWrite);
    cmnTranscodeUTF8 w(&sink, S::accessWrite);
    writeAll(w, c.utf16, plan);
    EXPECT_TRUE(sink.bytes == c.utf8);
    EXPECT_EQ(w.tell(), static_cast<int64_t>(c.utf8.size()));
  }
}

TEST(TranscodeAllScalars, Utf16PassesThroughAndEncodesLikeIconv) {
  const Corpus& c = corpus();
  ASSERT_TRUE(c.ok);
  const std::u16string name = c.utf16Path.u16string();
  for (const auto& plan : readSizePlans()) {
    // Runs the cycling plan and the fixed sizes 3 and 4096, leaving out 2 and 2047.
    if (plan.size() == 1 && plan[0] != 3 && plan[0] != 4096) continue;
    cmnFileStream file(name.c_str(), S::accessRead, cmnFileStream::openExisting, 0, nullptr);
    cmnTranscodeUTF16 t(&file, S::accessRead);
    EXPECT_TRUE(readAll(t, plan) == c.utf16);
  }
  ProbeStream sink16({}, S::accessWrite);
  cmnTranscodeUTF16 w16(&sink16, S::accessWrite);
  writeAll(w16, c.utf16, {1, 7, 4096, 333});
  EXPECT_TRUE(sink16.bytes == c.utf16);

  // UTF-16 through the UTF-8 writer equals iconv's UTF-16LE -> UTF-8 (the original bytes).
  const fs::path back = c.dir / "back.utf8";
  // The output goes into the corpus folder, so the corpus destructor deletes it with the rest.
  const std::string cmd = "iconv -f UTF-16LE -t UTF-8 '" + c.utf16Path.string() + "' > '" + back.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ProbeStream sink8({}, S::accessWrite);
  cmnTranscodeUTF8 w8(&sink8, S::accessWrite);
  writeAll(w8, c.utf16, {2048});
  EXPECT_TRUE(sink8.bytes == readFile(back));
}

// ---- The codec ---------------------------------------------------------------------------------

struct DecodeCase {
  const char* what;
  // Strings that carry their own length let a case contain a NUL, as the "a\0b" row does; a plain
  // pointer would end there.
  std::string in;
  std::u16string out;
  uint32_t consumed;  // ~0u: all of the input
};

// Valid UTF-8 decodes exactly; a byte that does not begin a well-formed sequence is skipped alone.
const DecodeCase kDecodeCases[] = {
    {"ASCII", "<a b='c'>", u"<a b='c'>", ~0u},
    {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600", ~0u},
    {"limits", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     u"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF", ~0u},
    {"Latin-1 byte before '<'", "\xE9<b>", u"<b>", ~0u},
    {"two-byte lead before ASCII", "A\xC3<", u"A<", ~0u},
    {"stray continuation bytes", "\x80\xBF" "a\xBF", u"a", ~0u},
    {"overlong '<' (two bytes)", "\xC0\xBC\xC1\x81x", u"x", ~0u},
    {"overlong three bytes", "\xE0\x80\xBC\xE0\x9F\xBF", u"", ~0u},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", u"", ~0u},
    {"encoded surrogates", "\xED\xA0\x80\xED\xBF\xBFz", u"z", ~0u},
    {"above U+10FFFF", "\xF4\x90\x80\x80\xF5\x80\x80\x80\xFF\xFE", u"", ~0u},
    {"three-byte lead with one continuation, then ASCII", "\xE2\x82" "A", u"A", ~0u},
    {"four-byte lead with two continuations, then ASCII", "\xF0\x9F\x98" "A", u"A", ~0u},
    {"lead followed by a lead", "\xE2\xE2\x82\xAC", u"\u20AC", ~0u},
    {"cut two-byte sequence kept", "ab\xC3", u"ab", 2},
    {"cut three-byte sequence kept", "ab\xE2\x82", u"ab", 2},
    {"cut four-byte sequence kept", "\xF0\x9F\x98", u"", 0},
    {"cut sequence with a bad second byte is skipped", "ab\xE0\x80", u"ab", 4},
    {"NUL is a character", std::string("a\0b", 3), std::u16string(u"a\0b", 3), ~0u},
    {"long ASCII run then a multibyte", std::string(40, 'x') + "\xC3\xA9" + std::string(17, 'y'),
     std::u16string(40, u'x') + u"\u00E9" + std::u16string(17, u'y'), ~0u},
};

TEST(Utf8Codec, DecodeTable) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.what);
    // No input byte yields more than one unit, so one unit per byte is enough room, and running
    // out of output can't be what stops a case in this table.
    std::vector<char16_t> out(c.in.size() + 8);
    // Both counts go in and come back changed: `in` enters as the bytes available and returns as
    // the bytes consumed, `room` enters as the output size in bytes and returns as the bytes
    // produced.
    uint32_t in = static_cast<uint32_t>(c.in.size());
    uint32_t room = static_cast<uint32_t>(out.size() * 2);
    cmnUtf8Decode(reinterpret_cast<const unsigned char*>(c.in.data()), in, room, out.data());
    EXPECT_EQ(std::u16string(out.data(), room / 2), c.out);
    // Skipped bytes count as consumed, while a sequence that could still be completed does not.
    // "ab\xE2\x82" therefore consumes 2, but "ab\xE0\x80" consumes 4, because no valid sequence
    // begins E0 80.
    EXPECT_EQ(in, c.consumed == ~0u ? c.in.size() : c.consumed);
  }
}

TEST(Utf8Codec, DecodeStopsWhenTheOutputIsFull) {
  const std::string s = "abc\xF0\x9F\x98\x80";
  char16_t out[8];
  struct {
    uint32_t room, consumed, produced;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 2}, {6, 3, 6}, {7, 3, 6}, {8, 3, 6}, {10, 7, 10}};
  for (const auto& c : cases) {
    uint32_t in = static_cast<uint32_t>(s.size()), room = c.room;
    cmnUtf8Decode(reinterpret_cast<const unsigned char*>(s.data()), in, room, out);
    EXPECT_EQ(in, c.consumed) << c.room;
    EXPECT_EQ(room, c.produced) << c.room;
  }
}

struct EncodeCase {
  const char* what;
  std::u16string in;
  std::string out;
  // Counted in units, although the encoder counts its input in bytes; the test doubles it. Dropped
  // surrogates are included: in "\xD83D<b" all 3 units are consumed for 2 bytes of output.
  uint32_t consumedUnits;
  uint32_t room;
};

const EncodeCase kEncodeCases[] = {
    {"ASCII and limits", u"a\u007F\u0080\u07FF\u0800\uFFFF", "a\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", 6, 64},
    {"surrogate pair becomes four bytes", u"\U0001F600", "\xF0\x9F\x98\x80", 2, 64},
    {"lone high surrogate at the end waits", u"a\xD83D", "a", 1, 64},
    {"unpaired high surrogate does not take the next unit", u"\xD83D<b", "<b", 3, 64},
    {"lone low surrogate", u"\xDE00x", "x", 2, 64},
    {"no room for the three bytes", u"ab\u20AC", "ab", 2, 4},
    {"no room for the four bytes", u"\U0001F600", "", 0, 3},
    {"long ASCII run", std::u16string(37, u'q') + u"\u00E9", std::string(37, 'q') + "\xC3\xA9", 38, 64},
};

TEST(Utf8Codec, EncodeTable) {
  for (const EncodeCase& c : kEncodeCases) {
    SCOPED_TRACE(c.what);
    // Sized to exactly the room that is announced, so an encoder that ignored the limit would
    // write outside the vector.
    std::vector<unsigned char> out(c.room);
    uint32_t in = static_cast<uint32_t>(c.in.size() * 2), room = c.room;
    cmnUtf8Encode(out.data(), in, c.in.data(), room);
    EXPECT_EQ(std::string(out.begin(), out.begin() + room), c.out);
    EXPECT_EQ(in, c.consumedUnits * 2);
  }
}

// Stray bytes, checked against an independent decoder: Python's UTF-8 decoder with errors="ignore"
// drops exactly the bytes that are not part of a well-formed sequence (lone leads, stray continuation
// bytes, overlongs, encoded surrogates, values above 0x10FFFF) and keeps every other character, which is
// the rule the decoder follows. Random mixes of those pieces, each ending in an ASCII byte so that no
// valid prefix is left waiting at the end, decode alone and through the stream (read one unit pair at a
// time) to Python's text.
TEST(Utf8Codec, StrayBytesDecodeLikePythonIgnore) {
  static const char* const kPieces[] = {
      "\xC0", "\xC1", "\xC2", "\xDF", "\xE0", "\xE0\xA0", "\xED", "\xED\xA0\x80", "\xEF", "\xEF\xBB",
      "\xF0", "\xF0\x90", "\xF0\x8F\xBF\xBF", "\xF4", "\xF4\x90\x80\x80", "\xF5", "\xFF", "\x80", "\x9F",
      "\xA0", "\xBF", "<", "&", "a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
  // A fixed seed gives the same samples on every run, so a failing sample can be reproduced.
  std::mt19937 rng(20261221);
  std::vector<Bytes> samples;
  for (int i = 0; i < 3000; ++i) {
    Bytes b;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      // Built from a C string, so a piece can't contain a NUL byte.
      const std::string piece = kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
      b.insert(b.end(), piece.begin(), piece.end());
    }
    b.push_back('z');
    samples.push_back(b);
  }
  const fs::path dir = fs::temp_directory_path() / ("utf8_oracle_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Bytes packed;
  for (const Bytes& b : samples) {
    const uint32_t n = static_cast<uint32_t>(b.size());
    // The length goes in front, lowest byte first, as the script's '<I' reads it: 258 is stored as
    // 02 01 00 00. The samples hold arbitrary bytes, so no separator could mark where one ends.
    for (int k = 0; k < 4; ++k) packed.push_back(static_cast<unsigned char>(n >> (8 * k)));
    packed.insert(packed.end(), b.begin(), b.end());
  }
  writeFile(dir / "in.bin", packed);
  // The script answers in the same form, a four-byte length and then the UTF-16LE text, one record
  // for each sample and in the same order. The loop below depends on that order to pair them up.
  const std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read();o=open(sys.argv[2],'wb');i=0\n"
      "while i<len(d):\n"
      " n=struct.unpack_from('<I',d,i)[0];i+=4\n"
      " t=d[i:i+n].decode('utf-8','ignore').encode('utf-16-le');i+=n\n"
      " o.write(struct.pack('<I',len(t))+t)\n";
  writeFile(dir / "oracle.py", bytesOf(script));
  const std::string cmd = "/usr/bin/python3 '" + (dir / "oracle.py").string() + "' '" + (dir / "in.bin").string() +
                          "' '" + (dir / "out.bin").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const Bytes expected = readFile(dir / "out.bin");
  // The expected text is in memory by now, so the folder can go before the comparisons start.
  fs::remove_all(dir);

  size_t at = 0;
  for (const Bytes& b : samples) {
    // `at` never passes the end, so this subtraction can't wrap, and output that was cut short
    // stops the test instead of being read out of bounds.
    ASSERT_LE(4u, expected.size() - at);
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) n |= static_cast<uint32_t>(expected[at + k]) << (8 * k);
    at += 4;
    ASSERT_LE(n, expected.size() - at);
    const Bytes want(expected.begin() + static_cast<std::ptrdiff_t>(at), expected.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    std::string hex;
    // Spells the sample out for the failure message, high half of each byte first: 0xE9 becomes
    // "E9 ".
    for (unsigned char c : b) hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15], hex += ' ';
    SCOPED_TRACE(hex);

    Bytes out(b.size() * 4 + 4);
    uint32_t in = static_cast<uint32_t>(b.size()), room = static_cast<uint32_t>(out.size());
    cmnUtf8Decode(b.data(), in, room, out.data());
    // The closing 'z' completes or breaks whatever came before it, so nothing may be left
    // unconsumed.
    EXPECT_EQ(in, b.size());
    EXPECT_TRUE(Bytes(out.begin(), out.begin() + room) == want);

    // The constructor takes a pointer to non-const bytes. The stream is opened for reading only,
    // which is why the constness of the sample can be cast away.
    cmnStreamMem mem(const_cast<unsigned char*>(b.data()), static_cast<uint32_t>(b.size()), S::accessRead, false);
    cmnTranscodeUTF8 t(&mem, S::accessRead);
    Bytes streamed;
    for (;;) {
      // Four bytes are the least that can take a surrogate pair. With less room an empty read
      // could mean a waiting pair, and the loop would stop too early.
      unsigned char pair[4];
      uint32_t got = 0;
      ASSERT_TRUE(t.read(pair, 4, got));
      if (got == 0) break;
      streamed.insert(streamed.end(), pair, pair + got);
    }
    EXPECT_TRUE(streamed == want);
  }
  // Every record has been used and nothing follows, so the script answered exactly as many samples
  // as were sent.
  EXPECT_EQ(at, expected.size());
}

TEST(Utf8Codec, CodePointToUtf16) {
  char16_t u[2];
  EXPECT_EQ(cmnCodePointToUtf16(0x41, u), 1u);
  EXPECT_EQ(u[0], u'A');
  EXPECT_EQ(cmnCodePointToUtf16(0xFFFF, u), 1u);
  // The first value that needs a pair: 0x10000 - 0x10000 = 0, so both halves are at their lowest,
  // D800 and DC00.
  EXPECT_EQ(cmnCodePointToUtf16(0x10000, u), 2u);
  EXPECT_EQ(u[0], 0xD800);
  EXPECT_EQ(u[1], 0xDC00);
  // The last valid value: 0x10FFFF - 0x10000 = 0xFFFFF sets all 20 bits, giving DBFF and DFFF.
  EXPECT_EQ(cmnCodePointToUtf16(0x10FFFF, u), 2u);
  EXPECT_EQ(u[0], 0xDBFF);
  EXPECT_EQ(u[1], 0xDFFF);
  // One past the range yields no units, and callers must be ready for a count of 0.
  EXPECT_EQ(cmnCodePointToUtf16(0x110000, u), 0u);
}

// ---- Encoding recognition and byte-order marks ----------------------------------------------------

TEST(TranscodeSniff, Table) {
  // Without a mark, the rows give UTF-16 only when at least three bytes are there, the second is
  // zero and the first and third are not. Two bytes 3C 00 are too few to decide and fall back to
  // UTF-8.
  struct {
    Bytes first;
    bool ok;
    uint32_t code;
  } cases[] = {
      {{0xEF, 0xBB, 0xBF, 0x3C}, true, cmnTranscode::encodingUtf8Bom},
      {{0xFF, 0xFE, 0x3C, 0x00}, true, cmnTranscode::encodingUtf16},
      {{0xFF, 0xFE}, true, cmnTranscode::encodingUtf16},
      {{0x3C, 0x00, 0x3F, 0x00}, true, cmnTranscode::encodingUtf16},
      {{0xEF, 0x00, 0x41}, true, cmnTranscode::encodingUtf16},  // EF without BB: the zero rule
      {{0x3C, 0x3F, 0x78}, true, cmnTranscode::encodingUtf8},
      {{0x3C, 0x00}, true, cmnTranscode::encodingUtf8},
      {{0x3C, 0x00, 0x00}, true, cmnTranscode::encodingUtf8},
      {{0x00, 0x3C, 0x00}, true, cmnTranscode::encodingUtf8},
      {{0xEF, 0xBB, 0x41}, true, cmnTranscode::encodingUtf8},
      {{0xEF, 0xBB}, true, cmnTranscode::encodingUtf8},
      {{0xFE, 0xFF, 0x00}, true, cmnTranscode::encodingUtf8},  // big-endian is not recognised
      {{0x3C}, true, cmnTranscode::encodingUtf8},
      {{}, false, 99},
  };
  for (const auto& c : cases) {
    ProbeStream s(c.first, S::accessRead);
    // 99 is the value the empty row expects back, which shows that a stream with nothing to look
    // at leaves the caller's variable as it was.
    uint32_t code = 99;
    EXPECT_EQ(cmnTranscode::sniffEncoding(&s, code), c.ok);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(s.tell(), 0);  // nothing consumed
  }
  ProbeStream broken(Bytes{1, 2, 3}, S::accessRead);
  // The link fails at its very first byte. That has to come back as false and must not be taken
  // for UTF-8, the answer for unrecognised bytes.
  broken.failReadAt = 0;
  uint32_t code = 0;
  EXPECT_FALSE(cmnTranscode::sniffEncoding(&broken, code));
}

TEST(TranscodeBom, SkippedOnlyWhenPresent) {
  struct {
    bool utf16;
    Bytes data;
    // Bytes of the link passed by skipBom: 3 for the UTF-8 mark, 2 for the UTF-16 one, and 0 when
    // the start is ordinary text that the next read must still deliver.
    int64_t position;
    std::u16string text;
  } cases[] = {
      {false, {0xEF, 0xBB, 0xBF, 'a', 'b'}, 3, u"ab"},
      {false, {'a', 'b'}, 0, u"ab"},
      {false, {0xEF, 0xBB}, 0, u""},  // a cut mark is not consumed (and decodes to nothing)
      {false, {}, 0, u""},
      {true, {0xFF, 0xFE, 'a', 0}, 2, u"a"},
      {true, {'a', 0, 'b', 0}, 0, u"ab"},
      {true, {0xFE, 0xFF, 0, 'a'}, 0, u"\uFFFE\u6100"},
  };
  for (const auto& c : cases) {
    ProbeStream link(c.data, S::accessRead);
    link.readCap = 1;  // the mark arrives byte by byte
    cmnTranscodeUTF8 t8(&link, S::accessRead);
    cmnTranscodeUTF16 t16(&link, S::accessRead);
    // Both transcoders sit on the same link, but only the chosen one is used, so the other takes
    // no bytes from it. The cast gives the two branches a common type.
    cmnTranscode& t = c.utf16 ? static_cast<cmnTranscode&>(t16) : t8;
    ASSERT_TRUE(t.skipBom());
    EXPECT_EQ(t.tell(), c.position);
    char16_t out[16];
    uint32_t n = 0;
    ASSERT_TRUE(t.read(out, sizeof out, n));
    // Without a recognised mark the bytes are plain little-endian units, so FE FF 00 61 reads as
    // U+FFFE and U+6100.
    EXPECT_EQ(std::u16string(out, n / 2), c.text);
  }
  // The name comes from the type alone, so no link is needed to ask for it.
  EXPECT_EQ(std::u16string(cmnTranscodeUTF8(nullptr, S::accessRead).encodingName()), u"utf-8");
  EXPECT_EQ(std::u16string(cmnTranscodeUTF16(nullptr, S::accessRead).encodingName()), u"utf-16");
}

// ---- Transcoding stream edges -------------------------------------------------------------------

TEST(TranscodeUtf8, SequenceSplitAcrossTwoFills) {
  // 4095 letters put the lead byte E2 at byte 4096 and its two continuation bytes beyond it. The
  // lead must be kept across the refill and joined with them, not dropped as a stray byte.
  Bytes data(4095, 'a');
  for (unsigned char b : {0xE2, 0x82, 0xAC}) data.push_back(b);
  ProbeStream link(data, S::accessRead);
  cmnTranscodeUTF8 t(&link, S::accessRead);
  std::vector<char16_t> out(5000);
  uint32_t n = 0;
  ASSERT_TRUE(t.read(out.data(), 10000, n));
  ASSERT_EQ(n, 4096u * 2);
  EXPECT_EQ(out[4094], u'a');
  EXPECT_EQ(out[4095], u'\u20AC');
  // 4095 + 3 input bytes were passed for 4096 units.
  EXPECT_EQ(t.tell(), 4098);
}

TEST(TranscodeUtf8, FourByteSequenceWaitsForRoomForTwoUnits) {
  ProbeStream link(bytesOf("\xF0\x9F\x98\x80z"), S::accessRead);
  cmnTranscodeUTF8 t(&link, S::accessRead);
  char16_t out[4];
  uint32_t n = 99;
  // Room for one unit succeeds with 0 bytes and leaves the position alone. This is not the end:
  // the caller has to come back with more room.
  ASSERT_TRUE(t.read(out, 2, n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(t.tell(), 0);
  ASSERT_TRUE(t.peek(out, 8, n));
  EXPECT_EQ(n, 6u);
  // The read repeats what the peek showed, since peeking does not advance.
  ASSERT_TRUE(t.read(out, 8, n));
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::u16string(out, 3), u"\U0001F600z");
  EXPECT_EQ(t.tell(), 5);
}

TEST(TranscodeUtf8, BufferFullOfStrayBytesDoesNotLookLikeAnEnd) {
  Bytes data(10000, 0x80);
  data.push_back('<');
  ProbeStream link(data, S::accessRead);
  cmnTranscodeUTF8 t(&link, S::accessRead);
  char16_t out[4];
  uint32_t n = 0;
  // The first buffers decode to no text at all. The read must go on to further fills, because a
  // caller would take an answer of 0 bytes for the end.
  ASSERT_TRUE(t.read(out, sizeof out, n));
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(out[0], u'<');
}

// A peek answering 0 bytes reads as the end to a caller, so stray bytes filling whole buffers must not
// hide the text after them; the peeked text is then read again, and the stray bytes count as passed.
TEST(TranscodeUtf8, PeekLooksPastBuffersOfStrayBytes) {
  struct Case {
    const char* name;
    Bytes data;
    // Used as the room for the peek and then again for the read that must return the same text.
    uint32_t peekBytes;
    std::u16string expect;  // what the peek and the following read give
  };
  const Bytes euro = {0xE2, 0x82, 0xAC};
  auto stray = [](size_t n, const Bytes& tail) {
    Bytes b(n, 0x80);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const Case cases[] = {
      {"exactly one buffer of stray bytes", stray(4096, bytesOf("<a")), 8, u"<a"},
      {"two and a half buffers", stray(10000, bytesOf("<")), 4, u"<"},
      {"a sequence cut at the buffer's end", stray(4095, euro), 4, u"\u20AC"},
      {"stray lead bytes and overlongs", [] {
         Bytes b;
         // Each round is five bytes that decode to nothing: C0 and F5 never begin a sequence, E0
         // can't be followed by 80, and AF and 80 are continuation bytes without a lead.
         for (int i = 0; i < 3000; ++i) b.insert(b.end(), {0xC0, 0xAF, 0xF5, 0xE0, 0x80});
         b.push_back('&');
         return b;
       }(), 2, u"&"},
      {"room for one unit before a pair", stray(5000, {0xF0, 0x9F, 0x98, 0x80}), 4, u"\U0001F600"},
  };
  for (const Case& c : cases) {
    // The second cap makes the link deliver in pieces of 700 bytes, which don't divide 4096
    // evenly, so the refills fall in other places than with full reads.
    for (uint32_t readCap : {0xFFFFFFFFu, 700u}) {
      ProbeStream link(c.data, S::accessRead);
      link.readCap = readCap;
      cmnTranscodeUTF8 t(&link, S::accessRead);
      std::vector<char16_t> out(8, u'?');
      uint32_t n = 0;
      ASSERT_TRUE(t.peek(out.data(), c.peekBytes, n)) << c.name;
      EXPECT_EQ(std::u16string(out.data(), n / 2), c.expect) << c.name << ", link reads capped at " << readCap;
      ASSERT_TRUE(t.read(out.data(), c.peekBytes, n)) << c.name;
      EXPECT_EQ(std::u16string(out.data(), n / 2), c.expect) << c.name;
      // The stray bytes passed on the way count towards the position, so it ends at the full data
      // size although only a character or two came out.
      EXPECT_EQ(t.tell(), static_cast<int64_t>(c.data.size())) << c.name;
      EXPECT_TRUE(t.read(out.data(), 8, n));
      EXPECT_EQ(n, 0u);
    }
  }
  // Nothing but stray bytes: the peek answers 0 bytes at the real end.
  ProbeStream link(Bytes(9000, 0xFF), S::accessRead);
  cmnTranscodeUTF8 t(&link, S::accessRead);
  char16_t out[4];
  uint32_t n = 7;
  ASSERT_TRUE(t.peek(out, sizeof out, n));
  EXPECT_EQ(n, 0u);
}

// Opened both ways, a transcoder writes where its reader stopped and reads after what it wrote.
TEST(TranscodeReadWrite, DirectionChangesKeepTheLogicalPosition) {
  ProbeStream link(bytesOf("abcdefghij"), S::accessRead | S::accessWrite);
  // The link's bytes are checked after t.close(), so the test holds a reference of its own across
  // the close.
  link.retain();
  cmnTranscodeUTF8 t(&link, S::accessRead | S::accessWrite);
  char16_t out[8];
  uint32_t n = 0;
  ASSERT_TRUE(t.read(out, 4, n));  // "ab"; the whole link is read ahead
  ASSERT_EQ(n, 4u);
  const std::u16string text = u"\u00E9Z";
  // The write has to land at byte 2, where the reader logically stands, and not where the link was
  // left by reading ahead. It covers bytes 2 to 4 with C3 A9 5A.
  ASSERT_TRUE(t.write(text.data(), 4, n));  // three bytes over "cde"
  ASSERT_EQ(n, 4u);
  ASSERT_TRUE(t.read(out, 4, n));
  EXPECT_EQ(std::u16string(out, n / 2), u"fg");
  // 2 bytes read, 3 written and 2 read again.
  EXPECT_EQ(t.tell(), 7);
  ASSERT_TRUE(t.close());
  EXPECT_EQ(std::string(link.bytes.begin(), link.bytes.end()), "ab\xC3\xA9Zfghij");

  ProbeStream link16(bytesOf(std::string("a\0b\0c\0d\0", 8)), S::accessRead | S::accessWrite);
  link16.retain();
  cmnTranscodeUTF16 w(&link16, S::accessRead | S::accessWrite);
  ASSERT_TRUE(w.read(out, 2, n));
  // The same switch with two-byte units: the write replaces the second unit, 'b', and the next
  // read continues at 'c'.
  ASSERT_TRUE(w.write(u"X", 2, n));
  ASSERT_TRUE(w.read(out, 2, n));
  EXPECT_EQ(out[0], u'c');
  ASSERT_TRUE(w.close());
  EXPECT_EQ(std::string(link16.bytes.begin(), link16.bytes.end()), std::string("a\0X\0c\0d\0", 8));
}

TEST(TranscodeUtf8, WritesSurrogatePairsAcrossCalls) {
  ProbeStream sink({}, S::accessWrite);
  cmnTranscodeUTF8 t(&sink, S::accessWrite);
  const std::u16string text = u"a\U0001F600b";
  uint32_t n = 0;
  ASSERT_TRUE(t.write(text.data(), 4, n));  // 'a' and the high half
  EXPECT_EQ(n, 2u);                         // the high half waits
  // The count of 2 told the caller that the high half was not taken, so it is sent again together
  // with its partner.
  ASSERT_TRUE(t.write(text.data() + 1, 6, n));
  EXPECT_EQ(n, 6u);
  ASSERT_TRUE(t.flush());
  EXPECT_EQ(std::string(sink.bytes.begin(), sink.bytes.end()), "a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(t.tell(), 6);
  unsigned char b;
  // The access given at construction decides: a write-only transcoder refuses the read and reports
  // errAccess.
  EXPECT_FALSE(t.read(&b, 1, n));
  EXPECT_EQ(t.lastError(), S::errAccess);
}

// A chunk that ends inside a surrogate pair: the UTF-8 writer keeps the high half back, and the copy
// carries it into the next chunk instead of sending it alone.
TEST(StreamCopy, IntoUtf8WriterAcrossASurrogatePair) {
  // 2047 letters fill 4094 bytes, so with a chunk of 4096 the high half is the last unit of the
  // first chunk and the low half opens the second. Odd chunks such as 4095 and 5 also cut through
  // the middle of a unit.
  std::u16string text(2047, u'a');
  text += u"\U0001F600b";
  Bytes units(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    // Low byte first, the order in which the writer takes its units: 0xD83D becomes 3D D8.
    units[2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
    units[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
  }
  // Any chunk that holds a pair (4 bytes) will do.
  for (const uint32_t chunk : {4096u, 4095u, 6u, 5u, 4u}) {
    SCOPED_TRACE(chunk);
    ProbeStream source(units, S::accessRead);
    ProbeStream sink({}, S::accessWrite);
    cmnTranscodeUTF8 writer(&sink, S::accessWrite);
    EXPECT_TRUE(writer.copyFrom(&source, 0, chunk)) << writer.lastError();
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(std::string(sink.bytes.begin(), sink.bytes.end()), std::string(2047, 'a') + "\xF0\x9F\x98\x80" "b");
  }
  // A high half at the very end has no partner: the copy fails rather than dropping it.
  ProbeStream source(Bytes{'a', 0, 0x3D, 0xD8}, S::accessRead);
  ProbeStream sink({}, S::accessWrite);
  cmnTranscodeUTF8 writer(&sink, S::accessWrite);
  EXPECT_FALSE(writer.copyFrom(&source, 0, 4096));
}

// A link found at its end is not asked again by reads; a seek, or a new link, reads from the link again.
TEST(TranscodeUtf8, EndedLinkIsAskedAgainOnlyAfterASeekOrANewLink) {
  ProbeStream link(bytesOf("<a>1</a>"), S::accessRead);
  cmnTranscodeUTF8 t(&link, S::accessRead);
  std::vector<char16_t> out(64);
  uint32_t n = 0;
  ASSERT_TRUE(t.read(out.data(), 128, n));
  EXPECT_EQ(std::u16string(out.data(), n / 2), u"<a>1</a>");
  // The counter is remembered here; the next read must return 0 bytes without raising it.
  const int reads = link.reads;
  ASSERT_TRUE(t.read(out.data(), 128, n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(link.reads, reads);
  EXPECT_TRUE(t.hasFlag(S::flagEnd));

  // Seek offsets are bytes of the link, so 3 lands just after "<a>".
  ASSERT_EQ(t.seek(3, S::seekBegin), 3);
  ASSERT_TRUE(t.read(out.data(), 128, n));
  EXPECT_EQ(std::u16string(out.data(), n / 2), u"1</a>");

  ProbeStream next(bytesOf("<b/>"), S::accessRead);
  // Relinking starts afresh: the end flag, the position and the text buffered from the old link
  // must all go, or the next read would answer for the wrong stream.
  t.relink(&next);
  EXPECT_FALSE(t.hasFlag(S::flagEnd));
  EXPECT_EQ(t.tell(), 0);
  ASSERT_TRUE(t.read(out.data(), 128, n));
  EXPECT_EQ(std::u16string(out.data(), n / 2), u"<b/>");
  t.relink(nullptr);
  // Linking to nothing gives up the transcoder's reference, which leaves the count at 1.
  EXPECT_EQ(next.refCount(), 1);
}

TEST(TranscodeUtf8, FailingLinkPassesItsErrorUp) {
  ProbeStream link(Bytes(10000, 'a'), S::accessRead);
  link.failReadAt = 5000;
  cmnTranscodeUTF8 t(&link, S::accessRead);
  std::vector<char16_t> out(10000);
  uint32_t n = 0;
  // The request covers all 10000 characters, so it can't be met without reaching the failing
  // offset. The error is reported as a failed read and not as a short one.
  EXPECT_FALSE(t.read(out.data(), 20000, n));
  EXPECT_EQ(t.lastError(), S::errSystem);
  EXPECT_TRUE(t.failed());

  ProbeStream sink({}, S::accessWrite);
  sink.failWriteAt = 100;
  cmnTranscodeUTF8 w(&sink, S::accessWrite);
  const std::u16string text(5000, u'x');
  // The failure has to surface from write() itself; no flush() is called here.
  EXPECT_FALSE(w.write(text.data(), 10000, n));
  EXPECT_EQ(w.lastError(), S::errSystem);
}

}  // namespace
