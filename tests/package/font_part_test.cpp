// Font parts: the obfuscation key of a part name, reads through obfuscated parts of generated packages
// at every offset around the first 32 bytes, re-emission under a new name (rendered by mutool and
// libgxps), refused names and types, and the device-font choice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/cfg_fonts.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/file_stream.h"
#include "foundation/stream/stream_mem.h"
#include "package/content_types.h"
#include "package/font_part.h"
#include "tests/package/mem_package.h"
#include "tests/package/package_open.h"
#include "tests/package/package_test_util.h"

namespace {

using namespace pkgtest;

// These must be the files make_xps.py embeds, in the same order, because tests pair them with
// fonts[0] and fonts[1].
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kLiberation = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";

TEST(FontKey, FromPartName) {
  // The last segment up to its extension must hold exactly 32 hexadecimal digits. Single dashes
  // are skipped wherever they stand before a digit, but a double dash, braces or another letter
  // refuse the name.
  struct Row {
    const char16_t* name;
    bool ok;
  } rows[] = {
      {u"/Resources/0B1C2D3E-4F50-6172-8394-A5B6C7D8E9FA.odttf", true},
      {u"/0B1C2D3E4F5061728394A5B6C7D8E9FA.odttf", true},
      {u"/0b1c2d3e-4f50-6172-8394-a5b6c7d8e9fa", true},
      {u"/x/-0-B-1C2D3E4F5061728394A5B6C7D8E9FA.odttf", true},  // a dash may stand before any digit
      {u"/0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F.odttf", false},  // 31 digits
      {u"/{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9FA}.odttf", false},
      {u"/0B1C2D3E-4F50-6172-8394-A5B6C7D8E9FAx.odttf", false},
      {u"/0B1C2D3E--4F50-6172-8394-A5B6C7D8E9FA.odttf", false},
      {u"/0B1C2D3E-4F50-6172-8394-A5B6C7D8E9FA/font.odttf", false},  // the last segment counts
  };
  for (const Row& r : rows) {
    xpsFontKey key{};
    EXPECT_EQ(xpsFontKeyFromName(r.name, key), r.ok) << narrow(r.name);
  }
  xpsFontKey key{};
  ASSERT_TRUE(xpsFontKeyFromName(u"/Resources/0B1C2D3E-4F50-6172-8394-A5B6C7D8E9FA.odttf", key));
  // The key keeps the digits in the order they are written, two per byte, from 0B to FA.
  const uint8_t expected[16] = {0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61, 0x72,
                                0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA};
  EXPECT_EQ(std::memcmp(key.data(), expected, 16), 0);
  // XOR over zeros lays the key stream bare. It runs backwards, so byte 0 gets the key's last byte
  // 0xFA and byte 15 its first, 0x0B. The 16 bytes repeat once, and from byte 32 on nothing
  // changes although 40 bytes were passed.
  uint8_t zeros[40] = {};
  xpsFontXor(zeros, 40, 0, key);
  EXPECT_EQ(zeros[0], 0xFA);
  EXPECT_EQ(zeros[15], 0x0B);
  EXPECT_EQ(zeros[16], 0xFA);
  EXPECT_EQ(zeros[31], 0x0B);
  EXPECT_EQ(zeros[32], 0x00);
}

// The generated package and the fonts in it, opened with the test factory.
class GeneratedFonts : public ::testing::Test {
 protected:
  // Each test generates its own package. The part names are taken from the generator's output, so
  // no test depends on fixed ones.
  void SetUp() override {
    xps = dir.file("fonts.xps");
    const std::string out = run("/usr/bin/python3 " + packageTool("make_xps.py") + " '" + xps + "'");
    for (const std::string& line : ziptest::lines(out))
      if (line.rfind("font ", 0) == 0) fonts.push_back(line.substr(5));
    ASSERT_EQ(fonts.size(), 2u) << out;
  }
  TempDir dir;
  std::string xps;
  std::vector<std::string> fonts;
};

// A read may return less than asked, so the loop goes on until n bytes have come, a read fails or
// nothing more arrives. The result is cut to what was read. A failed seek returns a text that
// cannot equal the expected font bytes.
std::string readPart(cmnStream* s, int64_t at, uint32_t n) {
  std::string out(n, '\0');
  if (s->seek(at, cmnStream::seekBegin) != at) return "seek failed";
  uint32_t done = 0;
  while (done < n) {
    uint32_t got = 0;
    if (!s->read(&out[done], n - done, got) || got == 0) break;
    done += got;
  }
  out.resize(done);
  return out;
}

TEST_F(GeneratedFonts, ReadsEqualTheOriginal) {
  ActiveLog log;
  PkgOpen p(xps);
  const char* originals[2] = {kDejaVu, kLiberation};
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(fonts[f]);
    const std::string original = readFile(originals[f]);
    opcPart* part = p.cache->partGet(wide(fonts[f]).c_str(), opcTypeObfuscatedFont, p.package.get());
    auto* font = dynamic_cast<xpsFont*>(part);
    ASSERT_NE(font, nullptr) << log.texts();
    cmnStream* s = font->open(cmnStream::accessRead | 0x8);
    ASSERT_NE(s, nullptr);
    for (int64_t at = 0; at <= 40; ++at)
      for (uint32_t n : {1u, 3u, 4u, 10u, 31u, 32u, 33u, 64u}) {
        ASSERT_EQ(readPart(s, at, n), original.substr(size_t(at), n)) << "at " << at << " n " << n;
        // A peek sees the same bytes without moving.
        std::string peeked(n, '\0');
        uint32_t got = 0;
        // readPart has moved the position, so it is set back before the peek, and tell()
        // afterwards proves that the peek left it there.
        ASSERT_EQ(s->seek(at, cmnStream::seekBegin), at);
        ASSERT_TRUE(s->peek(&peeked[0], n, got));
        peeked.resize(got);
        EXPECT_EQ(peeked, original.substr(size_t(at), got));
        EXPECT_EQ(s->tell(), at);
      }
    // Asking for ten bytes too many checks that the stream ends with the part. Any surplus byte
    // would change the hash.
    const std::string whole = readPart(s, 0, uint32_t(original.size()) + 10);
    s->release();
    const std::string copy = dir.file("whole.ttf");
    writeFile(copy, whole);
    // The files are passed on standard input because sha256sum otherwise prints the file name, and
    // the two paths would make equal hashes look different.
    EXPECT_EQ(run("sha256sum < '" + copy + "'"), run("sha256sum < '" + std::string(originals[f]) + "'"));
  }
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

// Re-emitted under a new GUID name into a new package, the font is referenced by a generated page under
// that name and renders.
TEST_F(GeneratedFonts, ReemittedFontRenders) {
  ActiveLog log;
  const std::string fontZip = dir.file("font.zip");
  std::string newName;
  {
    // The source package stays open for this whole block, since the font's data are read from it
    // while the destination is written.
    PkgOpen p(xps);
    opcPart* part = p.cache->partGet(wide(fonts[0]).c_str(), opcTypeObfuscatedFont, p.package.get());
    auto* font = dynamic_cast<xpsFont*>(part);
    ASSERT_NE(font, nullptr) << log.texts();
    char16_t name[64];
    ASSERT_TRUE(font->storeName(name, 64, 1));
    newName = narrow(name);
    // One slash, a GUID of 32 digits and 4 dashes, and ".odttf" make 1 + 36 + 6 = 43 characters.
    ASSERT_EQ(newName.size(), 1 + 36 + 6u) << newName;
    ASSERT_TRUE(font->setUri(name));

    xmlNamespaceTbl namespaces;
    TestFactory factory;
    opcPartCache cache(&factory);
    cmnFileStream* file = new cmnFileStream(wide(fontZip).c_str(), cmnStream::accessWrite | cmnStream::accessRead,
                                            cmnFileStream::openAlways, 0, nullptr);
    {
      opcArchiveZip archive(file, opcArchiveZip::modeWrite, cfgPackageOptions(&p.config));
      xpsConfiguredPackage destination(namespaces, &archive, cache, &p.config, &log.log, nullptr);
      ASSERT_TRUE(font->write(&destination)) << log.texts();
      // Closing completes the archive, and the file is released after it, before unzip reads it.
      ASSERT_TRUE(archive.close());
    }
    file->release();
  }
  // The first 32 bytes, de-obfuscated with the new name, are the font's.
  const std::string stored = run("unzip -p '" + fontZip + "' '" + newName.substr(1) + "'");
  xpsFontKey key{};
  ASSERT_TRUE(xpsFontKeyFromName(wide(newName).c_str(), key));
  std::string head = stored.substr(0, 32);
  // XOR undoes itself, so applying the key of the new name to the stored bytes gives the font's
  // own header. The bytes from 32 on are stored plain and are compared directly.
  xpsFontXor(reinterpret_cast<uint8_t*>(&head[0]), 32, 0, key);
  const std::string original = readFile(kDejaVu);
  EXPECT_EQ(head, original.substr(0, 32));
  EXPECT_EQ(stored.substr(32), original.substr(32));

  const std::string out = dir.file("reemitted.xps");
  int status = 0;
  // The generator runs again, this time taking the font from the given archive member, so the page
  // refers to the font by its new name.
  run("/usr/bin/python3 " + packageTool("make_xps.py") + " '" + out + "' --no-mc --font-member '" + fontZip + ":" +
          newName + "' 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  const std::string text = run("mutool draw -q -F stext -o - '" + out + "' 1 2>/dev/null");
  std::string chars;
  // The structured text has each character as an attribute of the form c="P", so the character
  // stands 3 places after the match. Joined together they give the page's text, which shows that
  // the characters survive the new name.
  for (size_t at = text.find("c=\""); at != std::string::npos; at = text.find("c=\"", at + 1)) chars += text[at + 3];
  EXPECT_EQ(chars, "Page one DejaVu");
  // A second, independent renderer must also accept the package and leave an image that is not
  // empty.
  run("xpstopng '" + out + "' '" + dir.file("gxps") + "' 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(readFile(dir.file("gxps-1.png")).empty());
}

TEST(FontPart, RefusedNamesAndTypes) {
  ActiveLog log;
  MemPackage p;
  p.open();
  EXPECT_THROW(xpsFont(u"/Resources/font.odttf", opcTypeObfuscatedFont, p.package.get()), cmnException);
  EXPECT_THROW(xpsFont(u"/Resources/a.png", opcTypePng, p.package.get()), cmnException);
  cmnStreamMem local(const_cast<char*>("abc"), 3, cmnStream::accessRead, false);
  EXPECT_THROW(xpsFont(u"/0B1C2D3E-4F50-6172-8394-A5B6C7D8E9FA.odttf", &local, opcTypeObfuscatedFont, p.package.get()),
               cmnException);
  EXPECT_EQ(log.texts(),
            "/Resources/font.odttf: Invalid part name for obfuscated font\n"
            "Unhandled type; type: 14\n"
            "Unhandled type; type: 13\n");
  // A constructor that throws runs no destructor for its object, so a part entered in the cache
  // before the exception would leave a dangling entry.
  EXPECT_EQ(p.cache.count(), 0u);  // nothing half-made stays filed
  xpsFont plain(u"/local.ttf", &local, opcTypeFont, p.package.get());
  // The fourth byte stays zero and ends the three bytes read, so they can be compared as a string.
  char data[4] = {};
  EXPECT_TRUE(plain.read(3, data));
  EXPECT_STREQ(data, "abc");
  char16_t name[32];
  // A plain font needs no GUID, so its new name is built from the number passed in, 7.
  EXPECT_TRUE(plain.storeName(name, 32, 7));
  EXPECT_EQ(narrow(name), "/Font_7.ttf");
}

// Configuration with font substitutions and device fonts.
class FontConfig : public PkgConfig {
 public:
  FontConfig() : PkgConfig({}) {}
  // Names are compared exactly. The returned pointer leads into subs, so it stays valid only until
  // that list is changed.
  const char16_t* fontSubstitute(const char16_t* face) const override {
    for (auto& [from, to] : subs)
      if (from == face) return to.c_str();
    return nullptr;
  }
  // The question is recorded before the search, so asks shows what was asked even when no device
  // font matches. asks is mutable because the method is const.
  const cfgDevFont* deviceFontMatch(const cfgDevFont* asked) const override {
    asks.push_back(*asked);
    for (const cfgDevFont& f : devices)
      if (f.matches(*asked)) return &f;
    return nullptr;
  }
  int32_t deviceFontCount() const override { return int32_t(devices.size()); }
  int32_t fontSubstitutionCount() const override { return int32_t(subs.size()); }
  // This chooses which name record of the font is used for matching. The default 4 is the full
  // name.
  int32_t deviceFontNameId() const override { return nameId; }
  std::vector<std::pair<std::u16string, std::u16string>> subs;
  std::vector<cfgDevFont> devices;
  mutable std::vector<cfgDevFont> asks;
  int32_t nameId = 4;
};

// The device-font decision over a plain font held in the archive.
struct Decision {
  // The device name is held as a copy, because the font it comes from is gone when decide returns.
  bool ok;
  std::string device;
  bool flagged;
};

// Package, cache and archive are built anew on each call, so only the configuration carries over
// between decisions.
Decision decide(FontConfig& config, const std::string& fontBytes) {
  xmlNamespaceTbl namespaces;
  TestFactory factory;
  opcPartCache cache(&factory);
  MemArchive archive;
  archive.members["[Content_Types].xml"] = standardTypes();
  archive.members["f.ttf"] = fontBytes;
  xpsConfiguredPackage package(namespaces, &archive, cache, &config, cmnErrorLog::active(), nullptr);
  xpsFont font(u"/f.ttf", opcTypeFont, &package);
  // Values in a braced initialiser are evaluated from left to right, so digest() has made its
  // choice before the device font and the flag are read.
  Decision d{font.digest(), font.deviceFont() ? narrow(font.deviceFont()) : "", (font.flags() & 0x8000) != 0};
  return d;
}

TEST(FontPart, DeviceFontChoice) {
  ActiveLog log;
  const std::string dejavu = readFile(kDejaVu);
  FontConfig config;
  // Neither device fonts nor substitutions: nothing is read.
  EXPECT_TRUE(decide(config, "not a font").ok);

  // A substitution alone is enough to have the font read and replaced, although there is no device
  // font.
  config.subs = {{u"DejaVu Sans", u"Helvetica"}};
  Decision d = decide(config, dejavu);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.device, "Helvetica");
  EXPECT_TRUE(d.flagged);

  // The only substitution is for another face, so the decision moves on to the device fonts.
  config.subs = {{u"Other", u"Times"}};
  cfgDevFont device;
  device.deviceId = u"PCL-17";
  device.faceName = u"DejaVu Sans";
  device.charSet = u"iso-10646-ucs-4";  // DejaVu Sans has a (3, 10) character map
  config.devices = {device};
  d = decide(config, dejavu);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.device, "PCL-17");
  // One question is asked per decision. Its face name and character set come from the font file,
  // and the regular face asks for neither bold nor italic.
  ASSERT_EQ(config.asks.size(), 1u);
  EXPECT_EQ(narrow(config.asks[0].faceName), "DejaVu Sans");
  EXPECT_EQ(narrow(config.asks[0].charSet), "iso-10646-ucs-4");
  EXPECT_EQ(config.asks[0].bold, 0);
  EXPECT_EQ(config.asks[0].italic, 0);

  // No name with the configured ID: the embedded font prints.
  config.nameId = 99;
  // Finding no usable name is not an error: the digest succeeds without a device font and the flag
  // stays clear.
  d = decide(config, dejavu);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.device, "");
  EXPECT_FALSE(d.flagged);

  // A font with two full names is neither substituted nor matched.
  config.nameId = 4;
  TempDir dir;
  const std::string twice = dir.file("twice.ttf");
  int status = 0;
  // The script copies the font's record for name 4 and appends it with another text, which leaves
  // two different full names with the same platform, encoding and language.
  run("/usr/bin/python3 -c \"import sys\nfrom fontTools.ttLib import TTFont\nf=TTFont(sys.argv[1])\n"
      "import copy\nn=f['name']\nc=copy.copy(n.getName(4,3,1,1033))\nc.string='Second Name'\nn.names.append(c)\n"
      "f.save(sys.argv[2])\" '" +
          std::string(kDejaVu) + "' '" + twice + "' 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  // Both names have a substitution, so an empty result cannot come from a missing match. The
  // recorded questions are cleared to show that the device fonts were not asked either.
  config.subs = {{u"DejaVu Sans", u"Helvetica"}, {u"Second Name", u"Helvetica"}};
  config.asks.clear();
  d = decide(config, readFile(twice));
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.device, "");
  EXPECT_TRUE(config.asks.empty());

  // A broken font fails the digest with the reader's message.
  config.subs = {{u"DejaVu Sans", u"Helvetica"}};
  // The first 200 bytes cannot hold the whole font. The substitution matters here: with nothing
  // configured the font would not be read, and the digest would succeed as it did for "not a
  // font".
  d = decide(config, dejavu.substr(0, 200));
  EXPECT_FALSE(d.ok);
  EXPECT_NE(log.texts().find("/f.ttf: [M2.39]"), std::string::npos) << log.texts();
}

}  // namespace
