// Font parts as purgeable blocks, their registration with the system text path, faces and strikes.
// Checked against fontTools (names, checksums, metrics) and FreeType (what a system reads of the block).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/engine/records.h"
#include "fonts/faces/font.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part_managed.h"
#include "foundation/stream/stream_mem.h"
#include "platform/pal.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

// The tests depend on these installed files and on their contents: glyph 36 for 'A' and the
// fallback count of 6253 glyphs belong to this DejaVu Sans.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const std::string kUming = "/usr/share/fonts/truetype/arphic/uming.ttc";

// A file that cannot be opened gives an empty vector and no error, so a font that is not installed
// shows up later, as a failure to build the face.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}
// Cuts each unit to one byte, which is right for ASCII, as in the generated names, and wrong for
// other text.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Stands in for both kinds of rip. With asTheyAre the font block is the part's bytes unchanged and
// activation captures the engine's font context; without it the block is renamed and registered
// with the system text path. The counters let tests see calls that otherwise leave no trace.
class TestRip : public qzrFontRip {
 public:
  TestRip(qzrMemMgr* manager, bool asTheyAre) : qzrFontRip(manager), m_asTheyAre(asTheyAre) {}
  float defaultEmboldenFraction() const noexcept override { return m_asTheyAre ? 0.04f : 0.0f; }
  bool takesFontsAsTheyAre() const noexcept override { return m_asTheyAre; }
  void activate(qzrFontStrike& s) override {
    ++activations;
    if (m_asTheyAre) s.fillFontContext(context);
  }
  // Counts the faces dropped when their font's block is unloaded; the eviction test relies on it.
  void forgetFace(qzrFontFace&) noexcept override { ++forgottenFaces; }
  int activations = 0;
  int forgottenFaces = 0;
  pelmFontContext context{};

 private:
  bool m_asTheyAre;
};

struct LocalCore : opcPartManagedCoreLocal {
  using opcPartManagedCoreLocal::opcPartManagedCoreLocal;
  bool storeName(opcPartManagedShell&, char16_t*, uint32_t, uint32_t) override { return false; }
};

// A font part over bytes in memory, as the package's font part over a local stream.
struct MemPart {
  // The bytes are moved into data first and the stream is then made over that buffer, so data must
  // not be resized afterwards. Since data is declared before part, the part is destroyed first and
  // the bytes outlive it.
  explicit MemPart(std::vector<uint8_t> bytes, const char16_t* name = u"/Resources/font.ttf") : data(std::move(bytes)) {
    auto* stream = new cmnStreamMem(data.data(), uint32_t(data.size()), cmnStream::accessRead, false);
    part = std::make_unique<opcPartManagedShell>(name, 10, nullptr, new LocalCore(stream));
    // Gives up the creating reference; from here on the stream is kept by the core inside the
    // part.
    stream->release();
  }
  std::vector<uint8_t> data;
  std::unique_ptr<opcPartManagedShell> part;
};

// Makes its log the active one for the scope. The destructor sets the active log to null and does
// not restore an earlier one, so scopes must not be nested. Tests declare it first, which means it
// is destroyed last and still receives errors raised while fonts and rips are torn down.
struct LogScope {
  LogScope() { cmnErrorLog::makeActive(&log); }
  ~LogScope() { cmnErrorLog::makeActive(nullptr); }
  cmnErrorLog log{nullptr, 64};
};

// Maps the first word of each output line to the rest of that line. In a build without
// FT_FACE_TOOL the map is empty, so a caller must either be compiled out as well or bring a
// fallback value.
std::map<std::string, std::string> freetype(const std::string& file, int face) {
  std::map<std::string, std::string> out;
#ifdef FT_FACE_TOOL
  std::istringstream lines(tsupport::run(std::string(FT_FACE_TOOL) + " " + tsupport::quote(file) + " " + std::to_string(face)));
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first space only, because values such as a family name may contain spaces
    // themselves.
    const size_t sp = line.find(' ');
    if (sp != std::string::npos) out[line.substr(0, sp)] = line.substr(sp + 1);
  }
#else
  (void)file, (void)face;
#endif
  return out;
}

// A generated name is "GxFt" and 24 characters from a 64-character alphabet, 28 in all. With its
// terminator it takes 29 of the 32 units in a LOGFONT face name.
bool validName(const std::u16string& n) {
  if (n.size() != 28 || n.compare(0, 4, u"GxFt") != 0) return false;
  for (char16_t c : n)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '_')) return false;
  return true;
}

// Registers every face of `path` through a system-text font and checks the block with fontTools and FreeType.
void checkRegisteredBlock(const std::string& path, uint32_t faces) {
  LogScope logs;
  qzrMemMgr manager(256u << 20);
  TestRip rip(&manager, false);
  MemPart part(readFile(path));
  qzrFont font(&rip, part.part.get());
  std::vector<std::u16string> names;
  // Asking for the names is what loads the block, rewrites it and registers it; the checks below
  // rely on that having happened. It takes no lasting pin, so the later reads of storage() count
  // on the 256 MB budget leaving the block in place.
  for (uint32_t i = 0; i < faces; ++i) names.push_back(font.getLogfontName(i));
  ASSERT_EQ(font.faceCount(), faces);
  // The part is padded to a multiple of four and followed by 308 bytes for each face: a 10-byte
  // part with two faces would take 12 + 616 = 628 bytes.
  EXPECT_EQ(font.size(), ((part.data.size() + 3) & ~size_t(3)) + 308 * faces);
  EXPECT_TRUE(font.registered());
  EXPECT_FALSE(font.isPinned());
  std::string args;
  for (uint32_t i = 0; i < faces; ++i) {
    EXPECT_TRUE(validName(names[i])) << narrow(names[i]);
    // Faces of one collection must not share a name, or the system could not tell them apart.
    for (uint32_t j = 0; j < i; ++j) EXPECT_NE(names[i], names[j]);
    args += " " + narrow(names[i]);
  }
  // The part's own bytes before the directory rewrite stay what the part holds past the header.
  tsupport::TempDir dir("tovrel_faces_");
  const std::string block = dir.path() + "/block.ttf";
  writeFile(block, font.storage(), font.size());
  int status = 0;
  // Error output is folded into the result, so a script failure appears in the mismatch message.
  // The exit status needs no check of its own, since nothing but "ok" passes.
  const std::string out = tsupport::run(tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tests/fonts/check_block.py") +
                                            " " + tsupport::quote(block) + " " + tsupport::quote(path) + args + " 2>&1",
                                        &status);
  EXPECT_EQ(out, "ok\n");
#ifdef FT_FACE_TOOL
  for (uint32_t i = 0; i < faces; ++i) {
    auto ft = freetype(block, int(i));
    EXPECT_EQ(ft["family"], narrow(names[i])) << "face " << i;
    EXPECT_EQ(ft["style"], "Regular");
    EXPECT_EQ(ft["faces"], std::to_string(faces));
  }
#endif
  // A face made after the rewrite reads the new names; the system finds each face by its name.
  for (uint32_t i = 0; i < faces; ++i) {
    LOGFONTW lf{};
    // Copies the 28 units and the terminator.
    std::memcpy(lf.lfFaceName, names[i].c_str(), 29 * sizeof(char16_t));
    HFONT f = CreateFontIndirectW(&lf);
    ASSERT_NE(f, nullptr);
    palGdiFontInfo info{};
    ASSERT_TRUE(palGdiFontQuery(f, info));
    EXPECT_TRUE(info.registered);
    // Being registered is not enough: the name must lead to its own face within the collection,
    // not to a neighbour.
    EXPECT_EQ(info.faceIndex, i);
    DeleteObject(f);
  }
}

}  // namespace

TEST(FontPart, SingleFontRegisteredUnderUniqueName) { checkRegisteredBlock(kDejaVu, 1); }

TEST(FontPart, UmingCollectionGetsOneNamePerFace) { checkRegisteredBlock(kUming, 4); }

// Joins two different fonts at run time, so the collection path is tested with a face count other
// than the four of the installed collection.
TEST(FontPart, BuiltCollectionGetsOneNamePerFace) {
  tsupport::TempDir dir("tovrel_faces_");
  const std::string ttc = dir.path() + "/two.ttc";
  int status = 0;
  tsupport::run(tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tests/fonts/make_ttc.py") + " " +
                    tsupport::quote(ttc) + " " + kDejaVu + " " + kDejaVuSerif,
                &status);
  ASSERT_EQ(status, 0);
  checkRegisteredBlock(ttc, 2);
}

TEST(FontPart, FontEngineBlockIsThePartItself) {
  LogScope logs;
  qzrMemMgr manager(64u << 20);
  TestRip rip(&manager, true);
  MemPart part(readFile(kDejaVu));
  // Declared after the part, the rip and the manager, and therefore destroyed before them; the
  // font was given pointers to the part and the rip, and through the rip to the manager. The other
  // tests keep the same order.
  qzrFont font(&rip, part.part.get());
  qzrFontFace* face = font.refFace(0);
  ASSERT_NE(face, nullptr);
  // No padding and no 308 bytes per face in this mode, as nothing is renamed.
  EXPECT_EQ(font.size(), part.data.size());
  EXPECT_EQ(std::memcmp(font.storage(), part.data.data(), part.data.size()), 0);
  EXPECT_EQ(face->reader().glyphCount(), std::stoi(freetype(kDejaVu, 0).count("glyphs") ? freetype(kDejaVu, 0)["glyphs"] : "6253"));
  font.unrefFace(face);
  // unrefFace takes the pointer by reference and clears it, so a released face cannot be used by
  // mistake.
  EXPECT_EQ(face, nullptr);
}

TEST(FontPart, ReferencesAreCountedPins) {
  LogScope logs;
  qzrMemMgr manager(64u << 20);
  TestRip rip(&manager, true);
  MemPart part(readFile(kDejaVu));
  qzrFont font(&rip, part.part.get());
  qzrFontFace* a = font.refFace(0);
  qzrFontFace* b = font.refFace(0);
  EXPECT_EQ(a, b);
  font.unrefFace(a);
  EXPECT_TRUE(font.isPinned());  // b is still held
  // Even a full purge must pass over a pinned block. The glyph lookup through b then shows that
  // the face still works, not merely that the storage pointer is set.
  manager.purgeAll();
  EXPECT_NE(font.storage(), nullptr);
  EXPECT_EQ(b->getGlyphID(u'A'), 36);
  font.unrefFace(b);
  EXPECT_FALSE(font.isPinned());
  // Asks for the whole budget now that no pin is left, so the release of the cleared pointer below
  // is made with the block already open to eviction.
  manager.purge(manager.budget());
  font.unrefFace(b);  // a cleared pointer is no reference
  EXPECT_EQ(font.references(), 0u);
}

// The eight bytes carry the collection tag and version, but the face count would start at offset
// 8, past the end. The part is therefore treated as a single font: 8 bytes, already a multiple of
// four, and 308 for the one face.
TEST(FontPart, SmallPartCountsOneFaceWithoutReadingHeader) {
  LogScope logs;
  qzrMemMgr manager(1u << 20);
  TestRip rip(&manager, false);
  MemPart part(std::vector<uint8_t>{'t', 't', 'c', 'f', 0, 1, 0, 0});
  qzrFont font(&rip, part.part.get());
  EXPECT_THROW(font.refFace(0), cmnException);  // no directory in 8 bytes: the face cannot be built
  EXPECT_EQ(font.faceCount(), 1u);
  EXPECT_FALSE(font.collection());
  EXPECT_EQ(font.size(), 8u + 308u);
  // refFace pins the block before it builds the face, so it has to give the pin back when the
  // build throws; otherwise the block could not be purged again.
  EXPECT_FALSE(font.isPinned());
}

TEST(FontPart, BadFaceIndexIsLoggedAndThrown) {
  LogScope logs;
  qzrMemMgr manager(64u << 20);
  TestRip rip(&manager, false);
  MemPart part(readFile(kDejaVu), u"/Resources/dejavu.ttf");
  qzrFont font(&rip, part.part.get());
  // Index 1 is the first invalid one for a font with a single face, so this tests the exact edge.
  EXPECT_THROW(font.refFace(1), cmnException);
  ASSERT_EQ(logs.log.count(), 1u);
  const cmnErrorEvent& e = logs.log.event(0);
  EXPECT_EQ(e.facility, 5);
  EXPECT_EQ(e.code, 6);
  EXPECT_STREQ(e.source, "qzrFont::refFace");
  EXPECT_STREQ(e.text, "[M2.38]: face reference /Resources/dejavu.ttf#1 invalid; 1 faces");
  EXPECT_FALSE(font.isPinned());
}

// A collection's face count sizes the block and the name slots: a count the part cannot hold, or a face
// directory outside the part, is refused instead of writing past the block.
TEST(FontPart, CollectionHeaderIsChecked) {
  struct Case {
    const char* what;
    uint32_t count;
    uint32_t offset;
  };
  // The part has 64 bytes, so after the 12-byte header there is room for 13 face offsets.
  // 0x40000000 offsets of four bytes make exactly 2^32, which is 0 in 32 bits. 0x0D4C0000 faces at
  // 308 bytes need 68,710,039,552 bytes, also beyond 32 bits. A check made after such a
  // multiplication in 32 bits would work on a wrapped number.
  const Case cases[] = {
      {"no faces", 0, 16},
      {"more faces than offsets", 0x40000000u, 16},
      {"count that wraps the block size", 0x0D4C0000u, 16},
      {"directory past the part", 1, 0x7FFFFFF0u},
  };
  for (const Case& c : cases) {
    LogScope logs;
    qzrMemMgr manager(1u << 20);
    TestRip rip(&manager, false);
    std::vector<uint8_t> bytes(64, 0);
    std::memcpy(bytes.data(), "ttcf\0\1\0\0", 8);
    // Writes both numbers big-endian, as font files store them: the face count at bytes 8 to 11
    // and the first face's offset at 12 to 15. The harmless offset 16 points just behind that one
    // entry.
    for (int k = 0; k < 4; ++k) bytes[8 + k] = uint8_t(c.count >> (24 - 8 * k)), bytes[12 + k] = uint8_t(c.offset >> (24 - 8 * k));
    MemPart part(bytes);
    qzrFont font(&rip, part.part.get());
    EXPECT_THROW(font.refFace(0), cmnException) << c.what;
    // In the last row the count is valid and just the directory lies outside the part, so that row
    // is held to the refFace check alone.
    if (c.count != 1) {
      EXPECT_THROW(font.getLogfontName(0), cmnException) << c.what;
    }
    EXPECT_FALSE(font.isPinned()) << c.what;
  }
}

TEST(FontFace, GlyphPastTheCountIsLoggedAndThrown) {
  LogScope logs;
  qzrMemMgr manager(64u << 20);
  TestRip rip(&manager, true);
  MemPart part(readFile(kDejaVu), u"/Resources/dejavu.ttf");
  qzrFont font(&rip, part.part.get());
  qzrFontFace* face = font.refFace(0);
  // Glyph IDs run from 0 to the count minus one, so the count itself is the first invalid ID.
  const uint16_t past = face->reader().glyphCount();
  float box[4], origin[2];
  struct Op {
    const char* source;
    std::function<void()> call;
  };
  const Op ops[] = {
      {"qzrFontFace::getGlyphBox", [&] { face->getGlyphBox(past, box); }},
      {"qzrFontFace::getGlyphOrigin", [&] { face->getGlyphOrigin(past, false, false, origin); }},
      {"qzrFontFace::getGlyphWidth", [&] { face->getGlyphWidth(past, false, false); }},
  };
  char want[160];
  std::snprintf(want, sizeof want, "Caught exception referencing glyphID 0x%04X in /Resources/dejavu.ttf#0; possible bad font", past);
  for (const Op& op : ops) {
    // The log keeps growing across the three calls, so the count before a call is also the index
    // of the event that call adds.
    const uint32_t before = logs.log.count();
    EXPECT_THROW(op.call(), cmnException) << op.source;
    ASSERT_EQ(logs.log.count(), before + 1) << op.source;
    const cmnErrorEvent& e = logs.log.event(before);
    EXPECT_EQ(e.facility, 9);
    EXPECT_EQ(e.code, 6);
    EXPECT_STREQ(e.source, op.source);
    EXPECT_STREQ(e.text, want);
  }
  // In range the box is y-down: the top of 'A' lies above the baseline.
  face->getGlyphBox(36, box);
  EXPECT_LT(box[1], 0.0f);
  // 'A' stands on the baseline, so its bottom edge is about zero; the small tolerance admits a
  // rounding error on the negative side.
  EXPECT_GE(box[3], 0.0f - 1e-6f);
  font.unrefFace(face);
}

TEST(SystemFont, RegisteredThenInstalledThenNothing) {
  LogScope logs;
  // This setting is global to the process, which is why the test clears it again at the end.
  palGdiSetInstalledFontFolder("/usr/share/fonts/truetype/dejavu");
  qzrMemMgr manager(64u << 20);
  TestRip rip(&manager, false);
  MemPart part(readFile(kDejaVuSerif));
  // Held by pointer so the font can be destroyed in the middle of the test, while the part, the
  // rip and the manager live on.
  auto font = std::make_unique<qzrFont>(&rip, part.part.get());
  const std::u16string name = font->getLogfontName(0);
  auto create = [](const std::u16string& n, palGdiFontInfo* info) {
    LOGFONTW lf{};
    // A negative height asks for the em size rather than the cell height, so -12000 is reported
    // back as an em height of 12000.
    lf.lfHeight = -12000;
    lf.lfWeight = 700;
    lf.lfQuality = 3;
    // Stops after 31 units; the structure was zeroed, so the 32nd remains as the terminator.
    for (size_t i = 0; i < n.size() && i < 31; ++i) lf.lfFaceName[i] = n[i];
    HFONT f = CreateFontIndirectW(&lf);
    if (f && info) palGdiFontQuery(f, *info);
    if (f) DeleteObject(f);
    return f != nullptr;
  };
  palGdiFontInfo info{};
  ASSERT_TRUE(create(name, &info));
  EXPECT_TRUE(info.registered);
  EXPECT_EQ(info.emHeight, 12000);
  EXPECT_EQ(info.weight, 700);
  EXPECT_EQ(info.quality, 3);
  ASSERT_TRUE(create(u"DejaVu Sans", &info));
  EXPECT_FALSE(info.registered);
  EXPECT_FALSE(create(u"No Such Face", nullptr));
  font.reset();  // unloads: the registration goes
  EXPECT_FALSE(create(name, nullptr));
  palGdiSetInstalledFontFolder(nullptr);
}

// Under a budget that holds one font, references to two fonts evict and reload each other; a reloaded
// font is registered again under new names.
TEST(FontPart, EvictionAndReloadUnderTinyBudget) {
  LogScope logs;
  MemPart partA(readFile(kDejaVu), u"/a.ttf"), partB(readFile(kDejaVuSerif), u"/b.ttf");
  // Room for one block but not for two: the larger file grows by at most 3 bytes of padding and
  // 308 for its face, well within the extra 1024, while the second font is far bigger than what is
  // left.
  qzrMemMgr manager(uint32_t(std::max(partA.data.size(), partB.data.size()) + 1024));
  TestRip rip(&manager, false);
  qzrFont a(&rip, partA.part.get()), b(&rip, partB.part.get());
  const std::u16string firstA = a.getLogfontName(0);
  // Each face is released before the other font is asked for, because a pinned block could not be
  // evicted. In strict alternation the loop causes seven evictions, one in the first round and two
  // in each later one; the checks below ask for four.
  for (int round = 0; round < 4; ++round) {
    qzrFontFace* fa = a.refFace(0);
    EXPECT_EQ(fa->getGlyphID(u'A'), 36);
    a.unrefFace(fa);
    qzrFontFace* fb = b.refFace(0);
    EXPECT_GT(fb->getGlyphWidth(fb->getGlyphID(u'W'), false, false), 0.5f);
    b.unrefFace(fb);
  }
  EXPECT_GE(manager.evictions(), 4u);
  EXPECT_GE(rip.forgottenFaces, 4);
  const std::u16string againA = a.getLogfontName(0);
  EXPECT_TRUE(validName(againA));
  EXPECT_NE(againA, firstA);
  EXPECT_TRUE(a.registered());
}

// The strike rules against an independent evaluation over fontTools metrics.
TEST(FontStrike, TableAgainstReference) {
  struct Case {
    const char* name;
    float m[4];
    float em;
    // 0 is plain, 1 bold, 2 bold italic and 3 italic, as decoded further down for the expected
    // origin.
    int style;
    bool sideways, rtl, outline;
    const std::string* font;
    uint32_t face;
  };
  const Case cases[] = {
      {"plain", {1, 0, 0, 1}, 12, 0, false, false, false, &kDejaVu, 0},
      {"bold", {1, 0, 0, 1}, 10, 1, false, false, false, &kDejaVu, 0},
      {"italic", {2, 0, 0, 2}, 10, 3, false, false, false, &kDejaVu, 0},
      {"bolditalic", {1, 0.5f, 0, 1}, 8, 2, false, false, false, &kDejaVu, 0},
      {"sideways", {1, 0, 0, 1}, 16, 0, true, false, false, &kDejaVu, 0},
      {"rtlbold", {1, 0, 0, 1}, 10, 1, false, true, false, &kDejaVu, 0},
      {"large", {100, 0, 0, 100}, 12, 0, false, false, false, &kDejaVu, 0},
      {"outline", {0.5f, 0, 0, -0.5f}, 20, 0, false, false, true, &kDejaVu, 0},
      {"collection", {1, 0, 0, 1}, 12, 0, false, false, false, &kUming, 1},
      {"halfpoint", {1, 0, 0, 1}, 0.5f, 0, false, false, false, &kDejaVu, 0},
  };
  // The script receives these two values as the literal text 0.02 0.25 in its command line, so
  // both places must be changed together.
  const float fraction = 0.02f, tanAngle = 0.25f;
  const uint16_t code = u'W';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogScope logs;
    qzrMemMgr manager(64u << 20);
    TestRip engine(&manager, true);
    engine.emboldenFraction = fraction;
    engine.boldOffsetX = -fraction / 2;
    engine.boldOffsetY = fraction / 2;
    engine.setObliqueTan(tanAngle);
    MemPart part(readFile(*c.font));
    qzrFont font(&engine, part.part.get());
    qzrFontFace* face = font.refFace(c.face);
    const uint16_t glyph = face->getGlyphID(code);
    qzrFontMatrix_t m;
    // The translation 7, 9 is not passed to the script, so a strike that let it affect size or
    // matrix would disagree with the reference.
    m.set(c.m[0], c.m[1], c.m[2], c.m[3], 7, 9);
    // Right-to-left is passed as the number 3 here, so the strike must accept a value other than 1
    // for it; the sign of the bold offset below depends on that.
    qzrFontStrike* s = qzrFontStrike::create(*face, engine, m, c.em, c.style, c.sideways, c.rtl ? 3 : 0, c.outline);
    ASSERT_NE(s, nullptr);
    // Activation calls back into the rip, which fills engine.context; the comparisons through fc
    // are meaningful only after this.
    s->activate();
    EXPECT_EQ(engine.activations, 1);
    const pelmFontContext& fc = engine.context;
    LOGFONTW lf;
    {
      // The LOGFONT's size and weight do not depend on the rip; its name is the system-text rip's.
      TestRip text(&manager, false);
      MemPart textPart(readFile(*c.font));
      qzrFont textFont(&text, textPart.part.get());
      qzrFontFace* tf = textFont.refFace(c.face);
      qzrFontStrike* ts = qzrFontStrike::create(*tf, text, m, c.em, c.style, c.sideways, c.rtl, c.outline);
      ts->describeGdiFont(lf);
      EXPECT_EQ(std::u16string(lf.lfFaceName), std::u16string(textFont.getLogfontName(c.face)));
      ASSERT_NE(ts->getGdiFont(), nullptr);
      // The strike goes before its face is released, because a face deletes the strikes still
      // attached to it.
      qzrFontStrikeDelete(ts);
      EXPECT_EQ(ts, nullptr);
      textFont.unrefFace(tf);
    }
    char spec[200];
    // Form is name:matrix:em:style:sideways:rtl:outline, so the bold row becomes
    // bold:1,0,0,1:10:1:0:0:0.
    std::snprintf(spec, sizeof spec, "%s:%g,%g,%g,%g:%g:%d:%d:%d:%d", c.name, c.m[0], c.m[1], c.m[2], c.m[3], double(c.em), c.style,
                  c.sideways, c.rtl, c.outline);
    int status = 0;
    const std::string ref = tsupport::run(tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tests/fonts/strike_ref.py") +
                                              " " + *c.font + " " + std::to_string(c.face) + " " + std::to_string(glyph) + " 0.02 0.25 " +
                                              tsupport::quote(spec),
                                          &status);
    ASSERT_EQ(status, 0) << ref;
    std::istringstream in(ref);
    // The advance is read as text because the script may answer "-", in which case it is not
    // compared.
    std::string label, adv;
    int fmt, emb, xx, xy, yx, yy, size, height, weight, large;
    in >> label >> adv >> fmt >> emb >> xx >> xy >> yx >> yy >> size >> height >> weight >> large;
    EXPECT_EQ(fc.formatWord, fmt);
    EXPECT_EQ(fc.emboldenAmount, emb);
    EXPECT_EQ(fc.matrixXX, xx);
    EXPECT_EQ(fc.matrixXY, xy);
    EXPECT_EQ(fc.matrixYX, yx);
    EXPECT_EQ(fc.matrixYY, yy);
    EXPECT_EQ(fc.sizeX, size);
    EXPECT_EQ(fc.sizeY, size);
    EXPECT_EQ(fc.matrixShift, 8);
    EXPECT_EQ(fc.sizeShift, 8);
    EXPECT_EQ(fc.ttScaleFactor, 0x10000);
    EXPECT_EQ(fc.scaleMode, 2);
    EXPECT_EQ(fc.symbolSet, 0xFF11);
    EXPECT_EQ(fc.faceIndex, int16_t(c.face));
    EXPECT_EQ(fc.fontData, font.storage());
    EXPECT_EQ(fc.fontDataLength, part.data.size());
    if (large) {
      EXPECT_EQ(fc.modeFlags, 0u);
    }
    EXPECT_EQ(s->large(), large != 0);
    EXPECT_EQ(lf.lfHeight, height);
    EXPECT_EQ(lf.lfWeight, weight);
    EXPECT_EQ(lf.lfQuality, 3);
    EXPECT_EQ(lf.lfCharSet, 1);
    EXPECT_EQ(lf.lfClipPrecision, 0x80);
    EXPECT_EQ(lf.lfItalic, 0);

    float advance, origin[2], plain[2];
    s->getGlyphMetrics(glyph, advance, origin);
    face->getGlyphOrigin(glyph, c.sideways, c.rtl, plain);
    if (adv != "-") {
      EXPECT_NEAR(advance, std::stof(adv), 1e-4f);
    }
    // The origin is the face's origin at the em size with the bold offsets and the sideways swap.
    float want[2] = {plain[0] * c.em, plain[1] * c.em};
    const bool bold = c.style == 1 || c.style == 2, italic = c.style == 2 || c.style == 3;
    const float sgn = c.rtl ? -1.0f : 1.0f;
    // In the bold row, with an em of 10, the offsets are -0.01 and 0.01 of the em, so the origin
    // moves by -0.1 and +0.1. Right-to-left turns the horizontal part into +0.1 and leaves the
    // vertical part alone.
    if (bold && !c.sideways) want[0] += engine.boldOffsetX * c.em * sgn, want[1] += engine.boldOffsetY * c.em;
    if (bold && c.sideways) want[0] += engine.boldOffsetY * c.em * sgn, want[1] -= engine.boldOffsetX * c.em;
    if (c.sideways) {
      // The slant has to be applied before the swap, while want[0] is still the horizontal
      // coordinate.
      if (italic) want[1] -= tanAngle * want[0];
      std::swap(want[0], want[1]);
    }
    EXPECT_NEAR(origin[0], want[0], 1e-4f);
    EXPECT_NEAR(origin[1], want[1], 1e-4f);
    s->deactivate();
    qzrFontStrikeDelete(s);
    font.unrefFace(face);
  }
}

// Strikes left with the face are deleted with it.
TEST(FontStrike, FaceDeletesItsStrikes) {
  LogScope logs;
  qzrMemMgr manager(64u << 20);
  TestRip rip(&manager, false);
  MemPart part(readFile(kDejaVu));
  qzrFont font(&rip, part.part.get());
  qzrFontFace* face = font.refFace(0);
  qzrFontMatrix_t m;
  // The pointers are dropped on purpose: after this, the face alone can free these strikes.
  for (int i = 0; i < 3; ++i) ASSERT_NE(qzrFontStrike::create(*face, rip, m, 10, 0, false, 0, false), nullptr);
  qzrFontStrike* s = qzrFontStrike::create(*face, rip, m, 10, 0, false, 0, false);
  ASSERT_NE(s->getGdiFont(), nullptr);  // the system font goes with the face too (ASan sees a leak otherwise)
  font.unrefFace(face);
}
