// Font objects over the package's font parts: an obfuscated part yields the faces of its plain twin.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fonts/faces/font.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream_mem.h"
#include "package/font_part.h"
#include "raster/memory/mem_mgr.h"
#include "tests/package/mem_package.h"
#include "tests/package/package_open.h"
#include "tests/package/package_test_util.h"

namespace {

using namespace pkgtest;

// This has to be the file that make_xps.py embeds first, since the packaged font is compared with
// it byte for byte.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One switch drives both answers: an engine rip takes fonts as they are and has an embolden
// fraction of 0.04, while a system text rip does neither.
class Rip : public qzrFontRip {
 public:
  Rip(qzrMemMgr* manager, bool engine) : qzrFontRip(manager), m_engine(engine) {}
  float defaultEmboldenFraction() const noexcept override { return m_engine ? 0.04f : 0.0f; }
  bool takesFontsAsTheyAre() const noexcept override { return m_engine; }

 private:
  bool m_engine;
};

// What a face answers, as text, for a comparison of two fonts.
std::string faceSummary(qzrFont& font, uint32_t index) {
  // The reader belongs to the face, so it is used only until unrefFace below. Everything needed
  // later is copied into the text.
  qzrFontFace* face = font.refFace(index);
  const cmnOtf& r = face->reader();
  std::string out = "glyphs " + std::to_string(r.glyphCount()) + " upem " + std::to_string(r.unitsPerEm());
  // These name records are asked for on platform 3, encoding 1, language 0x409 (US English). They
  // still give the font's own family name when the face is registered under another.
  for (uint32_t id : {1u, 2u, 4u, 6u}) {
    std::vector<std::u16string> names;
    r.findNames(names, id, 3, 1, 0x409, cmnOtf::kAny);
    for (const auto& n : names) out += " name" + std::to_string(id) + "=" + narrow(n.c_str());
  }
  // Plain, accented and symbol characters are looked up, and each adds its glyph number, width and
  // box, so a font decoded wrongly in any of these tables gives a different text.
  for (char16_t c : {u'A', u'g', u'\u00e9', u'\u2126'}) {
    const uint16_t g = face->getGlyphID(c);
    float box[4];
    face->getGlyphBox(g, box);
    out += " " + std::to_string(g) + ":" + std::to_string(face->getGlyphWidth(g, false, false)) + "/" +
           std::to_string(box[0]) + "," + std::to_string(box[1]) + "," + std::to_string(box[2]) + "," +
           std::to_string(box[3]);
  }
  font.unrefFace(face);
  return out;
}

TEST(FontFaces, ObfuscatedPartYieldsThePlainFaces) {
  TempDir dir;
  const std::string xps = dir.file("fonts.xps");
  const std::string out = run("/usr/bin/python3 " + packageTool("make_xps.py") + " '" + xps + "'");
  // The generator prints one "font " line per embedded font, and dropping those five characters
  // leaves the part name.
  std::vector<std::string> fonts;
  for (const std::string& line : ziptest::lines(out))
    if (line.rfind("font ", 0) == 0) fonts.push_back(line.substr(5));
  ASSERT_EQ(fonts.size(), 2u) << out;  // the first is DejaVu Sans

  ActiveLog log;
  PkgOpen p(xps);
  auto* obfuscated = dynamic_cast<xpsFont*>(p.cache->partGet(wide(fonts[0]).c_str(), opcTypeObfuscatedFont,
                                                              p.package.get()));
  ASSERT_NE(obfuscated, nullptr) << log.texts();
  std::string original = readFile(kDejaVu);
  ASSERT_FALSE(original.empty());
  // The stream works on the bytes of original, which is declared first and so outlives both the
  // stream and the font part over it.
  cmnStreamMem local(&original[0], uint32_t(original.size()), cmnStream::accessRead, false);
  xpsFont plain(u"/Resources/plain.ttf", &local, opcTypeFont, p.package.get());

  // Each round has its own manager and rip, so no face carries over from one to the other. The two
  // font parts are shared by both rounds.
  for (bool engine : {true, false}) {
    SCOPED_TRACE(engine ? "engine rip" : "system text rip");
    qzrMemMgr manager(64u << 20);
    Rip rip(&manager, engine);
    qzrFont a(&rip, obfuscated);
    qzrFont b(&rip, &plain);
    const std::string sa = faceSummary(a, 0), sb = faceSummary(b, 0);
    EXPECT_EQ(sa, sb);
    EXPECT_NE(sa.find("name1=DejaVu Sans"), std::string::npos) << sa;
    EXPECT_EQ(a.faceCount(), 1u);
    EXPECT_EQ(a.partSize(), original.size());
    if (engine) {
      // The engine takes the part as it is: the block is the de-obfuscated file.
      qzrFontFace* face = a.refFace(0);
      // The block is examined while a face is held, because faceSummary has already given its own
      // reference back. It may be larger than the file, so only the file's length is compared.
      ASSERT_NE(a.storage(), nullptr);
      ASSERT_GE(a.size(), original.size());
      EXPECT_EQ(std::memcmp(a.storage(), original.data(), original.size()), 0);
      a.unrefFace(face);
    } else {
      // Each face registers under a name of its own, with the family name rewritten alike.
      const std::u16string na = a.getLogfontName(0), nb = b.getLogfontName(0);
      // Two fonts with the same content must not collide when registered. The names differ but
      // have equal length, and the rewritten files stay equal in size.
      EXPECT_NE(na, nb);
      EXPECT_EQ(na.size(), nb.size());
      EXPECT_EQ(a.size(), b.size());
    }
  }
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

}  // namespace
