// Colour profile parts: colour space and channel count from the 128-byte header, compared with python's
// reading of Debian's profiles; the standard sRGB rule; headers that cannot be interpreted; the built-in
// profiles.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "package/builtin_profiles.h"
#include "package/profile_part.h"
#include "tests/package/package_test_util.h"

namespace {

using namespace pkgtest;

std::string sigText(uint32_t s) {
  if (s == 0) return "0";
  std::string t;
  for (int i = 3; i >= 0; --i) {
    const char c = char(s >> (8 * i));
    t += c == ' ' ? '_' : c;
  }
  return t;
}

void putBe32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i));
}

// A header carrying the fields of the published sRGB IEC 61966-2.1 profile, padded to its 3,144 bytes.
std::string standardSRGB() {
  std::string b(3144, '\0');
  putBe32(b, 0, 3144);
  std::memcpy(&b[4], "Lino", 4);
  putBe32(b, 8, 0x02100000);
  std::memcpy(&b[12], "mntrRGB XYZ ", 12);
  const unsigned char date[12] = {0x07, 0xCE, 0, 2, 0, 9, 0, 6, 0, 0x31, 0, 0};
  std::memcpy(&b[24], date, 12);
  std::memcpy(&b[36], "acspMSFT", 8);
  std::memcpy(&b[48], "IEC sRGB", 8);
  std::memcpy(&b[80], "HP  ", 4);
  return b;
}

struct Answer {
  bool ok;
  uint32_t space;
  uint32_t channels;
};

Answer ask(xpsProfile& p) {
  Answer a{true, 0, 0};
  a.ok = p.colorSpace(a.space) && p.channelCount(a.channels);
  return a;
}

// Through a local stream; no question reads past the header.
Answer askBytes(const std::string& bytes) {
  auto* probe = new ProbeStream(bytes);
  xpsProfile p(u"/p.icc", probe, nullptr);
  const Answer a = ask(p);
  EXPECT_LE(probe->furthest, 128u);
  probe->release();
  return a;
}

TEST(ProfilePart, DebianProfilesMatchPython) {
  ActiveLog log;
  const std::string out = run("/usr/bin/python3 " + packageTool("icc_header.py") +
                              " /usr/share/color/icc/*.icc /usr/share/color/icc/colord/*.icc"
                              " /usr/share/color/icc/ghostscript/*.icc");
  std::istringstream lines(out);
  std::string path, space;
  uint32_t channels = 0;
  int count = 0;
  while (lines >> path >> space >> channels) {
    SCOPED_TRACE(path);
    const std::string bytes = readFile(path);
    const Answer a = askBytes(bytes);
    EXPECT_TRUE(a.ok) << log.texts();
    EXPECT_EQ(sigText(a.space), space);
    EXPECT_EQ(a.channels, channels);
    ++count;
  }
  EXPECT_GT(count, 40);
}

TEST(ProfilePart, StandardSRGBRule) {
  ActiveLog log;
  const std::string good = standardSRGB();
  Answer a = askBytes(good);
  EXPECT_EQ(sigText(a.space), "sRGB");
  EXPECT_EQ(a.channels, 3u);
  // One changed byte in any of the compared fields makes it an ordinary RGB profile.
  for (size_t at : {4u, 8u, 9u, 24u, 25u, 28u, 32u, 35u, 48u, 52u, 55u, 80u, 83u}) {
    SCOPED_TRACE(at);
    std::string b = good;
    b[at] ^= 0x01;
    a = askBytes(b);
    EXPECT_EQ(sigText(a.space), "RGB_");
    EXPECT_EQ(a.channels, 3u);
  }
  // A standard header in a file of another size: the size rule fails first.
  std::string longer = good + "x";
  putBe32(longer, 0, uint32_t(longer.size()));
  EXPECT_EQ(sigText(askBytes(longer).space), "RGB_");
}

TEST(ProfilePart, UninterpretableHeaders) {
  ActiveLog log;
  std::string cmyk(600, '\0');
  putBe32(cmyk, 0, 600);
  std::memcpy(&cmyk[16], "CMYK", 4);
  Answer a = askBytes(cmyk);
  EXPECT_EQ(sigText(a.space), "CMYK");
  EXPECT_EQ(a.channels, 4u);

  std::string mismatch = cmyk;
  putBe32(mismatch, 0, 601);
  auto* probe = new ProbeStream(mismatch);
  {
    xpsProfile p(u"/m.icc", probe, nullptr);
    a = ask(p);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.space, 0u);
    EXPECT_EQ(a.channels, 0u);
    const uint32_t reads = probe->reads;
    a = ask(p);  // not examined again
    EXPECT_EQ(probe->reads, reads);
    EXPECT_EQ(a.space, 0u);
    EXPECT_TRUE(p.flags() & xpsProfile::flagHeaderExamined);
  }
  probe->release();

  std::string shortFile(100, '\0');
  putBe32(shortFile, 0, 100);
  a = askBytes(shortFile);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.space, 0u);
  EXPECT_EQ(a.channels, 0u);
  EXPECT_TRUE(askBytes("").ok);
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

TEST(ProfilePart, SignatureTable) {
  struct Row {
    const char* sig;
    uint32_t space;  // answered colour space: the signature, or 0
    uint32_t channels;
  };
  const Row rows[] = {{"GRAY", 1, 1}, {"2CLR", 1, 2}, {"Lab ", 1, 3}, {"Jch ", 1, 3}, {"CMYK", 1, 4},
                      {"5CLR", 1, 5}, {"9CLR", 1, 9}, {"MCH6", 1, 6}, {"ACLR", 1, 10}, {"FCLR", 1, 15},
                      {"RGBd", 1, 3}, {"WXYZ", 0, 3}, {"MCH7", 0, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sig);
    xpsProfile p(u"/t.icc", nullptr);
    const uint32_t sig = xpsIccSig(r.sig[0], r.sig[1], r.sig[2], r.sig[3]);
    p.setColorSpace(sig);
    uint32_t channels = 0, space = 1;
    EXPECT_TRUE(p.channelCount(channels));
    EXPECT_EQ(channels, r.channels);
    EXPECT_TRUE(p.colorSpace(space));
    EXPECT_EQ(space, r.space ? sig : 0u);
  }
}

// A profile that cannot be opened fails the question and reports it.
TEST(ProfilePart, NoData) {
  ActiveLog log;
  xpsProfile p(u"/gone.icc", nullptr);
  uint32_t space = 0;
  EXPECT_FALSE(p.colorSpace(space));
  EXPECT_EQ(log.texts(), "Failed to get stream for profile; uri: /gone.icc\n");
}

TEST(ProfilePart, BuiltinProfiles) {
  ActiveLog log;
  const char* const expected[] = {"sRGB", "RGBd", "CMYK", "GRAY", "GRAY"};
  const uint32_t channels[] = {3, 3, 4, 1, 1};
  for (uint32_t i = 0; i < xpsBuiltinProfileCount; ++i) {
    const xpsBuiltinProfile& b = xpsBuiltinProfiles[i];
    SCOPED_TRACE(narrow(b.resource));
    xpsProfile* p = xpsBuiltinProfileCreate(b, nullptr);
    ASSERT_NE(p, nullptr);
    Answer a = ask(*p);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(sigText(a.space), expected[i]);
    EXPECT_EQ(a.channels, channels[i]);
    EXPECT_EQ(p->standardSlot(), b.standardSlot);
    EXPECT_TRUE(p->flags() & 0x40);
    // The resource is a whole ICC profile: its header size is the resource's size.
    std::string data(p->getSize(), '\0');
    ASSERT_TRUE(p->read(uint32_t(data.size()), data.data()));
    EXPECT_EQ(uint32_t(uint8_t(data[0])) << 24 | uint32_t(uint8_t(data[1])) << 16 | uint32_t(uint8_t(data[2])) << 8 |
                  uint8_t(data[3]),
              data.size());
    EXPECT_EQ(data.substr(36, 4), "acsp");
    delete p;
  }
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

}  // namespace
