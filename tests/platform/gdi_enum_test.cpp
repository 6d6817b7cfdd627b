// The system font layer of text watermarks: the family enumeration over Debian's fonts (checked against
// fontTools reading the same files), the alias of the default face, the watermark's face lookup and its
// simulation flags, and the embed call's Embedded OpenType envelope read back (plain and XOR-encrypted,
// crafted envelopes, a face whose fsType forbids embedding).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pal_gdi_enum.h"
#include "platform/pal_gdi_font.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"
#include "ticket/watermark_font.h"

namespace {

// One '?' replaces each UTF-16 unit above 0x7F, so a surrogate pair gives two. Names that differ
// only in such characters compare equal afterwards.
std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}
// Each byte becomes one UTF-16 unit without decoding UTF-8, so only ASCII names convert correctly.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A font folder of links to some of Debian's fonts (TrueType, CFF and a collection).
struct Fonts {
  Fonts() {
    const char* files[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationSans-Italic.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationSans-BoldItalic.ttf",
                           "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
                           "/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf",
                           "/usr/share/fonts/truetype/arphic/uming.ttc"};
    // The links stand one level below the folder that is set as the font folder, so the
    // enumeration finds them only if it descends into subfolders.
    std::filesystem::create_directories(dir.path() + "/sub");
    for (const char* f : files)
      std::filesystem::create_symlink(f, dir.path() + "/sub/" + std::filesystem::path(f).filename().string());
    std::ofstream(dir.file("notes.txt")) << "not a font";
    // The explicit length 6 is needed because the literal starts with a zero byte and would
    // otherwise make an empty string. Both this file and the text file must be passed over by the
    // enumeration; the Python side skips them too, by extension or by its except clause.
    std::ofstream(dir.file("broken.ttf")) << std::string("\0\1\0\0\0\x40", 6);  // 64 tables promised, none there
    // Set last, when the folder is complete. The two temporary streams above close at the end of
    // their statements, so their bytes are already on disk.
    palGdiSetInstalledFontFolder(dir.path().c_str());
  }
  // The destructor body runs before the member dir is destroyed, so the font layer stops using the
  // folder before it is deleted.
  ~Fonts() { palGdiSetInstalledFontFolder(nullptr); }
  tsupport::TempDir dir;
};

// Enumeration callback: param carries the address of the caller's vector, and each face adds one
// row "full name|weight|italic|tt or ps". The format must match what the Python script in
// fontTools() prints, since the rows are compared as text.
int collect(const ENUMLOGFONTEXW* f, const NEWTEXTMETRICW*, DWORD type, LPARAM param) {
  auto* out = reinterpret_cast<std::vector<std::string>*>(param);
  // lfItalic is printed as a number, so an italic face has to report exactly 1 to equal the
  // script's fsSelection & 1.
  out->push_back(narrow(f->elfFullName) + "|" + std::to_string(f->elfLogFont.lfWeight) + "|" +
                 std::to_string(int(f->elfLogFont.lfItalic)) + "|" + (type & TRUETYPE_FONTTYPE ? "tt" : "ps"));
  // A nonzero answer asks for the next face; zero would end the enumeration.
  return 1;
}

std::vector<std::string> enumerate(const std::string& family) {
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  const std::u16string w = wide(family);
  // Copies without a length check: the name must leave room for the terminator in lfFaceName's 32
  // units. The terminator itself comes from the zeroed LOGFONTW.
  std::copy(w.begin(), w.end(), lf.lfFaceName);
  std::vector<std::string> out;
  EnumFontFamiliesExW(nullptr, &lf, collect, reinterpret_cast<LPARAM>(&out), 0);
  // Sorted like the script's rows, so the order in which the font layer visits the files does not
  // matter.
  std::sort(out.begin(), out.end());
  return out;
}

// fontTools over the same folder: every face of the family, the same four facts.
std::vector<std::string> fontTools(const std::string& folder, const std::string& family) {
  // The script selects faces by name id 1 (family) and prints name id 4 (full name), preferring
  // the English record. A 'glyf' table makes a face "tt", anything else "ps". Standard error is
  // merged into the output, so a Python failure turns into rows that match no enumeration.
  const std::string out = tsupport::run(
      "/usr/bin/python3 -c \"import sys, os\nfrom fontTools.ttLib import TTFont, TTCollection\n"
      "def name(f, i):\n"
      "  n = f['name'].getName(i, 3, 1, 0x409) or f['name'].getName(i, 3, 1) or f['name'].getName(i, 1, 0, 0)\n"
      "  return n.toUnicode() if n else ''\n"
      "rows = []\n"
      "for root, dirs, files in os.walk(sys.argv[1], followlinks=True):\n"
      "  for fn in files:\n"
      "    p = os.path.join(root, fn)\n"
      "    if not fn.lower().endswith(('.ttf', '.otf', '.ttc')): continue\n"
      "    try:\n"
      "      faces = TTCollection(p).fonts if fn.lower().endswith('.ttc') else [TTFont(p)]\n"
      "    except Exception: continue\n"
      "    for f in faces:\n"
      "      if name(f, 1) != sys.argv[2]: continue\n"
      "      os2 = f['OS/2']\n"
      "      rows.append('%s|%d|%d|%s' % (name(f, 4), os2.usWeightClass, os2.fsSelection & 1, 'tt' if 'glyf' in f else 'ps'))\n"
      "print('\\n'.join(sorted(rows)))\" " +
      tsupport::quote(folder) + " " + tsupport::quote(family) + " 2>&1");
  std::vector<std::string> rows;
  std::istringstream in(out);
  // With no matching face the script still prints one newline; dropping empty lines turns that
  // into an empty vector instead of one blank row.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) rows.push_back(line);
  return rows;
}

TEST(GdiEnum, FamiliesAsFontToolsReadsThem) {
  Fonts fonts;
  for (const char* family : {"DejaVu Sans", "Liberation Sans", "Nimbus Sans", "AR PL UMing TW", "DejaVu Serif"}) {
    const std::vector<std::string> want = fontTools(fonts.dir.path(), family);
    // Without this check a missing font package would leave both sides empty and the comparison
    // would pass without testing a face.
    ASSERT_FALSE(want.empty()) << family;
    EXPECT_EQ(enumerate(family), want) << family;
  }
  EXPECT_TRUE(enumerate("No Such Family").empty());
  // An empty name lists one face per family.
  std::vector<std::string> all = enumerate("");
  // Only a lower bound: the loop above has just found five families in this folder, and the
  // collection may add others.
  EXPECT_GE(all.size(), 5u);
}

TEST(GdiEnum, CallbackEndsTheEnumeration) {
  Fonts fonts;
  LOGFONTW lf{};
  const std::u16string w = u"Liberation Sans";
  std::copy(w.begin(), w.end(), lf.lfFaceName);
  int calls = 0;
  // The lambda counts its calls through param and answers 0 on the second one. Four Liberation
  // Sans faces are linked, so a count of 2 shows that the enumeration stopped early, and the
  // function's result is the callback's last answer, 0.
  const int answer = EnumFontFamiliesExW(
      nullptr, &lf,
      [](const ENUMLOGFONTEXW*, const NEWTEXTMETRICW*, DWORD, LPARAM p) -> int { return ++*reinterpret_cast<int*>(p) == 2 ? 0 : 1; },
      reinterpret_cast<LPARAM>(&calls), 0);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(calls, 2);
}

TEST(GdiEnum, AliasOfTheDefaultFace) {
  Fonts fonts;
  EXPECT_TRUE(enumerate("Brackley").empty());
  palGdiSetFontAlias(u"Brackley", u"Liberation Sans");
  // Rows carry the faces' real full names, so equality shows that the alias redirects the search
  // without renaming what is found.
  EXPECT_EQ(enumerate("Brackley"), enumerate("Liberation Sans"));
  // A null target removes the alias. It has to be undone here, because the Fonts destructor resets
  // only the folder.
  palGdiSetFontAlias(u"Brackley", nullptr);
  EXPECT_TRUE(enumerate("Brackley").empty());
}

TEST(WatermarkFont, LookupAndSimulation) {
  Fonts fonts;
  // Simulation flags are expected only where no real face has the style. Both Sans families have
  // four linked faces, so bold italic gives flags 0, with DejaVu's "Oblique" counting as italic.
  // DejaVu Serif is linked in its regular face alone, so bold italic keeps that face and sets both
  // flags.
  const struct {
    const char* face;
    bool bold, italic;
    const char* full;  // null: no TrueType face
    uint32_t flags;
  } cases[] = {
      {"", false, false, "Liberation Sans", 0},  // "Brackley" through the alias
      {"Liberation Sans", true, false, "Liberation Sans Bold", 0},
      {"Liberation Sans", false, true, "Liberation Sans Italic", 0},
      {"Liberation Sans", true, true, "Liberation Sans Bold Italic", 0},
      {"DejaVu Sans", true, true, "DejaVu Sans Bold Oblique", 0},
      {"DejaVu Serif", true, false, "DejaVu Serif", ptWatermarkSimulateBold},
      {"DejaVu Serif", true, true, "DejaVu Serif", ptWatermarkSimulateBold | ptWatermarkSimulateItalic},
      {"Nimbus Sans", false, false, nullptr, 0},  // CFF outlines only
      {"Nowhere", false, false, nullptr, 0},
  };
  for (const auto& c : cases) {
    ptWatermarkFontRequest r;
    r.face = wide(c.face);
    r.bold = c.bold;
    r.italic = c.italic;
    r.alias = u"Liberation Sans";
    ptWatermarkFontChoice choice;
    const bool found = ptWatermarkFindFont(r, choice);
    EXPECT_EQ(found, c.full != nullptr) << c.face;
    // Stops before c.full is used as a string, since it is null in the rows that expect no face.
    if (!found || !c.full) continue;
    EXPECT_EQ(narrow(choice.fullName), c.full) << c.face << " " << c.bold << c.italic;
    EXPECT_EQ(choice.flags, c.flags) << c.face << " " << c.bold << c.italic;
  }
  // Removes the alias the lookups may have set up, so that it cannot reach a later test.
  palGdiSetFontAlias(u"Brackley", nullptr);
}

TEST(WatermarkFont, EmbeddedDataIsTheFace) {
  Fonts fonts;
  for (bool encrypt : {false, true}) {
    ptWatermarkFontRequest r;
    r.face = u"Liberation Sans";
    r.bold = true;
    r.text = u"DRAFT";
    r.encrypt = encrypt;
    std::vector<uint8_t> data;
    // Starts at 99 so that the 0 expected below proves the call wrote the flags.
    uint32_t flags = 99;
    ASSERT_TRUE(ptWatermarkFontData(r, data, flags)) << encrypt;
    EXPECT_EQ(flags, 0u);
    // The whole file is expected although the request carries only the text "DRAFT", so the data
    // is not cut down to the glyphs used. The encrypted round must give the same bytes, which
    // means the encryption has been undone by then.
    EXPECT_EQ(data, fileBytes("/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf")) << encrypt;
  }
  // A collection's face becomes a font of its own, which fontTools reads with the face's names.
  ptWatermarkFontRequest r;
  r.face = u"AR PL UMing TW";
  std::vector<uint8_t> data;
  uint32_t flags = 0;
  ASSERT_TRUE(ptWatermarkFontData(r, data, flags));
  const std::string path = fonts.dir.file("face.ttf");
  // The temporary stream is closed at the end of this statement, so Python reads a complete file.
  // The glyph count above 1000 then shows that the face kept its large character set.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  EXPECT_EQ(tsupport::run("/usr/bin/python3 -c \"import sys\nfrom fontTools.ttLib import TTFont\n"
                          "f = TTFont(sys.argv[1])\nprint(f['name'].getName(1, 3, 1).toUnicode(), len(f.getGlyphOrder()) > 1000)\" " +
                          tsupport::quote(path) + " 2>&1"),
            "AR PL UMing TW True\n");
}

// A copy of DejaVu Sans whose fsType fontTools set to restricted licence embedding gives no data.
TEST(WatermarkFont, RestrictedFaceGivesNoData) {
  tsupport::TempDir dir;
  int status = -1;
  tsupport::run("/usr/bin/python3 -c \"import sys\nfrom fontTools.ttLib import TTFont\n"
                "f = TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf')\nf['OS/2'].fsType = 2\nf.save(sys.argv[1])\" " +
                    tsupport::quote(dir.file("restricted.ttf")) + " 2>&1",
                &status);
  // If Python could not write the changed font, the test ends here, before the font folder is
  // switched.
  ASSERT_EQ(status, 0);
  palGdiSetInstalledFontFolder(dir.path().c_str());
  ptWatermarkFontRequest r;
  r.face = u"DejaVu Sans";
  ptWatermarkFontChoice choice;
  // The lookup still succeeds for this face: the embedding right is enforced when the data is
  // fetched, not when the face is chosen.
  ASSERT_TRUE(ptWatermarkFindFont(r, choice));
  std::vector<uint8_t> data;
  uint32_t flags = 0;
  EXPECT_FALSE(ptWatermarkFontData(r, data, flags));
  EXPECT_TRUE(data.empty());
  // The embed call itself refuses it.
  LOGFONTW lf{};
  std::copy(choice.fullName.begin(), choice.fullName.end(), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  ASSERT_TRUE(font);
  ULONG privilege = 0, embedStatus = 0;
  // The writer claims to have taken all n bytes, so the refusal cannot come from a failed write
  // and must come from the face's fsType.
  EXPECT_EQ(palTTEmbedFont(font, 0, CHARSET_UNICODE, &privilege, &embedStatus,
                           [](void*, const void*, ULONG n) -> ULONG { return n; }, nullptr, nullptr, 0, 0, nullptr),
            E_PERMISSIONSINVALID);
  EXPECT_EQ(privilege, EMBED_NOEMBEDDING);
  DeleteObject(font);
  palGdiSetInstalledFontFolder(nullptr);
}

// Envelopes whose sizes lie: only FontDataSize <= EOTSize <= length is read.
TEST(WatermarkFont, CraftedEnvelopes) {
  // Builds a filler envelope of 0x41 bytes and writes the header fields over it in little-endian
  // order: total size at 0, data size at 4, version at 8, flags at 12, fsType at 32.
  auto envelope = [](uint32_t eotSize, uint32_t dataSize, uint32_t flags, uint16_t fsType, size_t length) {
    std::vector<uint8_t> e(length, 0x41);
    auto put = [&](size_t at, uint32_t v, int bytes) {
      // The bound on e.size() lets the 20-byte case be built: the fsType at offset 32 falls
      // outside it and is left out.
      for (int i = 0; i < bytes && at + i < e.size(); ++i) e[at + i] = uint8_t(v >> (8 * i));
    };
    put(0, eotSize, 4);
    put(4, dataSize, 4);
    put(8, 0x00020001, 4);
    put(12, flags, 4);
    put(32, fsType, 2);
    return e;
  };
  // The sizes near 2^32 differ by only 15, so a check of their difference alone would accept them;
  // comparing the total with the 100 bytes present refuses them. fsType 2 is refused, while 4
  // still yields its 10 bytes.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int data;  // -1: refused
  } cases[] = {
      {"plain", envelope(100, 10, 0, 0, 100), 10},
      {"data is the whole envelope", envelope(100, 100, 0, 0, 100), 100},
      {"data larger than the envelope", envelope(100, 101, 0, 0, 100), -1},
      {"envelope longer than what was written", envelope(200, 10, 0, 0, 100), -1},
      {"sizes near 2^32", envelope(0xFFFFFFFFu, 0xFFFFFFF0u, 0, 0, 100), -1},
      {"too short for the header", envelope(20, 0, 0, 0, 20), -1},
      {"restricted face", envelope(100, 10, 0, 2, 100), -1},
      {"preview and print", envelope(100, 10, 0, 4, 100), 10},
      {"encrypted", envelope(100, 10, 0x10000000, 0, 100), 10},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    const bool ok = ptEotFontData(c.bytes.data(), c.bytes.size(), out);
    EXPECT_EQ(ok, c.data >= 0) << c.what;
    if (ok) {
      EXPECT_EQ(out.size(), size_t(c.data)) << c.what;
      // The encrypted case holds the same 0x41 filler, so decoding with the XOR byte 0x50 must
      // give 0x11.
      const uint8_t expect = std::string(c.what) == "encrypted" ? uint8_t(0x41 ^ 0x50) : 0x41;
      // When the data spans all 100 bytes it includes the header, so that case is checked by size
      // only.
      if (!out.empty() && std::string(c.what) != "data is the whole envelope") {
        EXPECT_EQ(out.back(), expect) << c.what;
      }
    }
  }
  std::vector<uint8_t> none;
  EXPECT_FALSE(ptEotFontData(nullptr, 0, none));
}

}  // namespace
