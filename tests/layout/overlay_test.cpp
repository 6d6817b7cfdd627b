// Overlays placed by the stages: packages written by python's zipfile, included from a file in the overlay
// folder or embedded as wrapped Base64, over or under the page content, alternating by the stage's running
// count, and an overlay exception's overlay on the pages it names; the dumped sides drawn by mutool.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "layout/stage_exception.h"
#include "layout/stage_overlay.h"
#include "layout/overlay_core.h"
#include "platform/pal.h"
#include "tests/filter/dump_consumer.h"
#include "tests/layout/layout_env.h"
#include "tests/markup/page_env.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"
#include "ticket/feature_exception.h"
#include "ticket/feature_overlay.h"

namespace {

using namespace layouttest;

// A one-page XPS package whose page holds a rectangle of that colour over x0..x1 (1/96 inch), written
// with python's zipfile; a second page (never used) is black.
// With `selfTicket` the package's job ticket includes the package itself as its overlay; with `image` the
// rectangle is filled from a one-pixel PNG part of that colour (a resource the page relates to).
void writeOverlay(const std::string& path, const char* color, int x0, int x1, bool selfTicket = false,
                  bool image = false) {
  const std::string script =
      "import struct, sys, zipfile, zlib\n"
      "path, color, x0, x1, mode = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]\n"
      "ns = 'http://schemas.microsoft.com/xps/2005/06'\n"
      "def page(c, a, b, image=False):\n"
      "    fill = \" Fill='%s'/>\" % c\n"
      "    if image:\n"
      "        fill = (\"><Path.Fill><ImageBrush ImageSource='/Resources/dot.png' Viewbox='0,0,1,1' ViewboxUnits='Absolute' \"\n"
      "                \"Viewport='0,0,8,8' ViewportUnits='Absolute' TileMode='Tile'/></Path.Fill></Path>\")\n"
      "    return (\"<FixedPage xmlns='%s' Width='816' Height='1056' xml:lang='en'>\"\n"
      "            \"<Path Data='M %s,0 L %s,0 %s,1056 %s,1056 Z'%s</FixedPage>\" % (ns, a, b, b, a, fill))\n"
      "def png(c):\n"
      "    rgb = bytes(int(c[i:i + 2], 16) for i in (1, 3, 5))\n"
      "    def chunk(t, d):\n"
      "        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
      "    return (b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 2, 0, 0, 0)) +\n"
      "            chunk(b'IDAT', zlib.compress(b'\\x00' + rgb)) + chunk(b'IEND', b''))\n"
      "z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('[Content_Types].xml', \"<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'>\"\n"
      "  \"<Default Extension='rels' ContentType='application/vnd.openxmlformats-package.relationships+xml'/>\"\n"
      "  \"<Default Extension='fdseq' ContentType='application/vnd.ms-package.xps-fixeddocumentsequence+xml'/>\"\n"
      "  \"<Default Extension='fdoc' ContentType='application/vnd.ms-package.xps-fixeddocument+xml'/>\"\n"
      "  \"<Default Extension='fpage' ContentType='application/vnd.ms-package.xps-fixedpage+xml'/>\"\n"
      "  \"<Default Extension='png' ContentType='image/png'/>\"\n"
      "  \"<Default Extension='tkt' ContentType='application/vnd.ms-printing.printticket+xml'/></Types>\")\n"
      "z.writestr('_rels/.rels', \"<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>\"\n"
      "  \"<Relationship Id='R0' Type='http://schemas.microsoft.com/xps/2005/06/fixedrepresentation' Target='/seq.fdseq'/>\"\n"
      "  \"</Relationships>\")\n"
      "z.writestr('seq.fdseq', \"<FixedDocumentSequence xmlns='%s'><DocumentReference Source='/Documents/1/FixedDocument.fdoc'/>\"\n"
      "  \"</FixedDocumentSequence>\" % ns)\n"
      "z.writestr('Documents/1/FixedDocument.fdoc', \"<FixedDocument xmlns='%s'><PageContent Source='Pages/1.fpage'/>\"\n"
      "  \"<PageContent Source='Pages/2.fpage'/></FixedDocument>\" % ns)\n"
      "z.writestr('Documents/1/Pages/1.fpage', page(color, x0, x1, mode == 'image'))\n"
      "if mode == 'image':\n"
      "    z.writestr('Resources/dot.png', png(color))\n"
      "    z.writestr('Documents/1/Pages/_rels/1.fpage.rels', \"<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>\"\n"
      "      \"<Relationship Id='R1' Type='http://schemas.microsoft.com/xps/2005/06/required-resource' Target='/Resources/dot.png'/>\"\n"
      "      \"</Relationships>\")\n"
      "z.writestr('Documents/1/Pages/2.fpage', page('#000000', 0, 816))\n"
      "if mode == 'self':\n"
      "    z.writestr('_rels/seq.fdseq.rels', \"<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>\"\n"
      "      \"<Relationship Id='R1' Type='http://schemas.microsoft.com/xps/2005/06/printticket' Target='/job.tkt'/></Relationships>\")\n"
      "    z.writestr('job.tkt', \"<psf:PrintTicket xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework' \"\n"
      "      \"xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:xsd='http://www.w3.org/2001/XMLSchema' \"\n"
      "      \"xmlns:orv='urn:tovrel:printschema:keywords' version='1'><psf:Feature name='orv:DocumentOverlay'>\"\n"
      "      \"<psf:Option name='orv:Include'/><psf:Feature name='orv:Overlay'><psf:Option><psf:ScoredProperty name='orv:File'>\"\n"
      "      \"<psf:Value xsi:type='xsd:string'>%s</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature></psf:Feature>\"\n"
      "      \"</psf:PrintTicket>\" % path)\n"
      "z.close()\n";
  const std::string scriptPath = path + ".py";
  std::ofstream(scriptPath) << script;
  int status = -1;
  tsupport::run("/usr/bin/python3 " + tsupport::quote(scriptPath) + " " + tsupport::quote(path) + " '" + color + "' " +
                    std::to_string(x0) + " " + std::to_string(x1) + (selfTicket ? " self" : image ? " image" : " plain") + " 2>&1",
                &status);
  ASSERT_EQ(status, 0);
}

std::string base64Wrapped(const std::string& path) {
  return tsupport::run("/usr/bin/python3 -c \"import base64, sys\nprint(base64.encodebytes(open(sys.argv[1], 'rb').read()).decode())\" " +
                       tsupport::quote(path));
}

std::string str(const std::string& s) { return "<psf:Value xsi:type='xsd:string'>" + s + "</psf:Value>"; }

std::string overlaySub(const char* name, const std::string& file, const std::string& embedded) {
  std::string s = std::string("<psf:Feature name='orv:") + name + "'><psf:Option><psf:ScoredProperty name='orv:File'>" + str(file);
  if (!embedded.empty()) {
    // Split over two Values, as a long text may be.
    const size_t half = embedded.size() / 2;
    s += "<psf:Property name='orv:Embedded'>" + str(embedded.substr(0, half)) + str(embedded.substr(half)) + "</psf:Property>";
  }
  return s + "</psf:ScoredProperty></psf:Option></psf:Feature>";
}

std::string overlayBody(const std::string& mode, bool underlay, const std::string& file, const std::string& embedded = "",
                        const std::string& file2 = "") {
  std::string s = "<psf:Option name='orv:" + mode + "'/>" + overlaySub("Overlay", file, embedded);
  if (!file2.empty()) s += overlaySub("Overlay2", file2, "");
  return s + "<psf:Feature name='orv:Layering'><psf:Option name='orv:" + std::string(underlay ? "Underlay" : "Overlay") +
         "'/></psf:Feature>";
}
std::string overlayTicket(const std::string& body) { return "<psf:Feature name='orv:DocumentOverlay'>" + body + "</psf:Feature>"; }

std::string fill(const char* color, int x0, int x1) {
  return "<Path Data='M " + std::to_string(x0) + ",0 L " + std::to_string(x1) + ",0 " + std::to_string(x1) + ",1056 " +
         std::to_string(x0) + ",1056 Z' Fill='" + color + "'/>";
}

// The sides through the chain `first` into a dump drawn by mutool at 24 dpi: for each side, the colour
// names at the given x positions (y = 132).
std::vector<std::string> render(Doc& d, xpsLayout* first, const std::vector<int>& xs, tsupport::TempDir& dir) {
  const std::string dump = dir.file("dump.xps");
  {
    DumpConsumer consumer(dump, &d.p.config);
    if (!consumer.beginDocument()) return {"no document"};
    first->append(new MarkingSink(consumer, d.doc->ticket(), d.p.package.get()));
    xpsPackage::PageLoad load(first, &consumer);
    if (!d.feed(load) || !load.flush()) return {"chain failed: " + d.messages()};
    if (!consumer.close()) return {"dump failed: " + d.messages()};
  }
  int status = -1;
  tsupport::run("mutool draw -q -r 24 -o " + tsupport::quote(dir.file("p%d.png")) + " " + tsupport::quote(dump) + " 2>&1",
                &status);
  if (status != 0) return {"mutool failed"};
  std::string args;
  for (int x : xs) args += " " + std::to_string(x * 24 / 96);
  const std::string out = tsupport::run(
      "/usr/bin/python3 -c \"import sys, glob, os\nfrom PIL import Image\n"
      "names = {(255,0,0):'red', (0,255,0):'green', (0,0,255):'blue', (0,0,0):'black', (255,255,255):'white'}\n"
      "files = sorted(glob.glob(os.path.join(sys.argv[1], 'p*.png')), key=lambda f: int(os.path.basename(f)[1:-4]))\n"
      "for f in files:\n"
      "  im = Image.open(f).convert('RGB')\n"
      "  print(' '.join(names.get(im.getpixel((int(x), 33)), str(im.getpixel((int(x), 33)))) for x in sys.argv[2:]))\" " +
      tsupport::quote(dir.path()) + args + " 2>&1");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A consumer that asks for overlays as one shared resource.
class SharedOverlays : public RecordingConsumer {
 public:
  bool sharedOverlay() override { return true; }
};

// Page content: red on x 0..204. Overlay: blue on x 0..408. Sampled at 100, 300 and 600. Copied into
// each page or shared by all of them.
TEST(StageOverlay, IncludeOverAndUnderFromFileAndEmbedded) {
  SharedOverlays sharing;
  for (int form = 0; form < 3; ++form) {
    const bool embedded = form == 1, shared = form == 2;
    for (bool underlay : {false, true}) {
      tsupport::TempDir dir;
      const std::string file = dir.file("blue.xps");
      writeOverlay(file, "#0000FF", 0, 408);
      const std::string text = embedded ? base64Wrapped(file) : "";
      if (embedded) {
        ASSERT_NE(text.find('\n'), std::string::npos) << "the text is wrapped";
      }
      Doc d({{"", fill("#FF0000", 0, 204)}, {"", fill("#FF0000", 0, 204)}},
            overlayTicket(overlayBody("Include", underlay, embedded ? "unused.xps" : file, text)));
      ASSERT_TRUE(d.opened) << d.messages();
      const ptDocumentOverlay* o = d.doc->ticket()->getOverlay();
      ASSERT_TRUE(o && o->loaded()) << d.messages();
      const std::string side = underlay ? "red blue white" : "blue blue white";
      EXPECT_EQ(render(d, new xpsLayoutOverlay(d.doc->ticket(), nullptr, shared ? &sharing : nullptr, nullptr),
                       {100, 300, 600}, dir),
                (std::vector<std::string>{side, side}))
          << (embedded ? "embedded" : "file") << (shared ? " shared" : "") << (underlay ? " underlay" : " overlay");
    }
  }
}

// An overlay whose colour comes from an image part of its package: the page keeps the image however it
// was read (the pages arrive read in part and are read whole at delivery), copied or shared. Shared, every
// page names the one dictionary part, which the dump holds once, and carries none of the overlay's content.
TEST(StageOverlay, OverlayResourcesReachThePageCopiedOrShared) {
  SharedOverlays sharing;
  for (bool shared : {false, true}) {
    tsupport::TempDir dir;
    writeOverlay(dir.file("dots.xps"), "#0000FF", 0, 408, false, true);
    Doc d({{"", fill("#FF0000", 0, 204)}, {"", fill("#FF0000", 0, 204)}, {"", fill("#FF0000", 0, 204)}},
          overlayTicket(overlayBody("Include", true, dir.file("dots.xps"))));
    ASSERT_TRUE(d.opened) << d.messages();
    const std::string side = "red blue white";
    EXPECT_EQ(render(d, new xpsLayoutOverlay(d.doc->ticket(), nullptr, shared ? &sharing : nullptr, nullptr),
                     {100, 300, 600}, dir),
              (std::vector<std::string>(3, side)))
        << (shared ? "shared" : "copied");
    const std::string check = tsupport::run(
        "/usr/bin/python3 -c \"import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "names = z.namelist()\n"
        "dicts = [n for n in names if n.endswith('.dict')]\n"
        "pages = sorted(n for n in names if n.endswith('.fpage'))\n"
        "refs = sum('{StaticResource orvOverlay}' in z.read(p).decode() for p in pages)\n"
        "rels = sum(d in z.read(p.replace('Pages/', 'Pages/_rels/') + '.rels').decode() for p in pages for d in dicts)\n"
        "images = sum('ImageBrush' in z.read(p).decode() for p in pages)\n"
        "print(len(dicts), len(names) - len(set(names)), refs, rels, images, sum(n.endswith('.png') for n in names))\" " +
        tsupport::quote(dir.file("dump.xps")) + " 2>&1");
    // dictionaries, duplicate names, pages naming the brush, page relations to a dictionary, pages
    // holding the image brush themselves, image parts
    EXPECT_EQ(check, shared ? "1 0 3 3 0 1\n" : "0 0 0 0 3 1\n") << (shared ? "shared" : "copied");
  }
}

// Odd counts get the first overlay (blue), even counts the second (green); a blank page inserted before
// page 2 is counted but left as it is, so page 2 is the third page seen.
TEST(StageOverlay, IncludeOddEvenByRunningCount) {
  tsupport::TempDir dir;
  writeOverlay(dir.file("blue.xps"), "#0000FF", 0, 408);
  writeOverlay(dir.file("green.xps"), "#00FF00", 0, 408);
  const std::string blank =
      "<psf:Feature name='orv:DocumentBlankSheetException1'><psf:Option name='orv:BeforeExceptionPages'/>"
      "<psf:Feature name='orv:ExceptionUsage'><psf:Option name='orv:SpecifiedPages'><psf:ScoredProperty name='orv:Pages'>"
      "<psf:ParameterRef name='orv:DocumentBlankPages'/></psf:ScoredProperty></psf:Option></psf:Feature>"
      "<psf:Feature name='orv:InputBin'><psf:Option name='psk:Manual'/></psf:Feature></psf:Feature>"
      "<psf:ParameterInit name='orv:DocumentBlankPages'>" + str("2") + "</psf:ParameterInit>";
  Doc d(plainPages(3), overlayTicket(overlayBody("IncludeOddEven", false, dir.file("blue.xps"), "", dir.file("green.xps"))) + blank);
  ASSERT_TRUE(d.opened) << d.messages();
  const ptBlankException* b = nullptr;
  for (ptElement* e : d.doc->ticket()->exceptions) b = b ? b : dynamic_cast<const ptBlankException*>(e);
  ASSERT_TRUE(b);
  xpsLayout* first = new xpsLayoutBlankException(d.doc->ticket(), b, false, nullptr);
  auto* overlay = new xpsLayoutOverlay(d.doc->ticket(), nullptr, nullptr, nullptr);
  first->append(overlay);
  EXPECT_EQ(render(d, first, {300, 600}, dir),
            (std::vector<std::string>{"blue white", "white white", "blue white", "green white"}));
}

// An overlay exception for the even pages puts its overlay (green) on pages 2 and 4 only, above the
// document overlay (blue) that every page gets first.
TEST(StageOverlay, OverlayExceptionMarksItsPages) {
  tsupport::TempDir dir;
  writeOverlay(dir.file("blue.xps"), "#0000FF", 0, 408);
  writeOverlay(dir.file("green.xps"), "#00FF00", 0, 204);
  const std::string exception =
      "<psf:Feature name='orv:DocumentOverlayException3'>" + overlayBody("Include", false, dir.file("green.xps")) +
      "<psf:Feature name='orv:ExceptionUsage'><psf:Option name='orv:EvenPages'/></psf:Feature></psf:Feature>";
  Doc d(plainPages(4), overlayTicket(overlayBody("Include", false, dir.file("blue.xps"))) + exception);
  ASSERT_TRUE(d.opened) << d.messages();
  ASSERT_EQ(d.doc->ticket()->exceptions.size(), 1u) << d.messages();
  auto* e = dynamic_cast<const ptOverlayException*>(d.doc->ticket()->exceptions[0]);
  ASSERT_TRUE(e && e->overlay() && e->number() == 3);
  xpsLayout* first = new xpsLayoutOverlay(d.doc->ticket(), nullptr, nullptr, nullptr);
  first->append(new xpsLayoutOverlayException(d.doc->ticket(), nullptr, e, nullptr, nullptr));
  EXPECT_EQ(render(d, first, {100, 300, 600}, dir),
            (std::vector<std::string>{"blue blue white", "green blue white", "blue blue white", "green blue white"}));
}

// Overlays that cannot be loaded drop the feature (and an overlay exception with it); the rest of the
// ticket stays. Files outside the overlay folder are not read, whatever they hold.
TEST(StageOverlay, UnloadableOverlaysAreDropped) {
  tsupport::TempDir dir;
  writeOverlay(dir.file("blue.xps"), "#0000FF", 0, 408);
  std::ofstream(dir.file("not-a-package.xps")) << "plain text";
  const std::string outside = "/proc/self/cwd/" + dir.file("blue.xps");  // resolves to the file, but not by its path
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"missing file", overlayBody("Include", false, dir.file("missing.xps"))},
      {"not a package", overlayBody("Include", false, dir.file("not-a-package.xps"))},
      {"outside the folder", overlayBody("Include", false, outside)},
      {"climbing out", overlayBody("Include", false, dir.path() + "/../" + dir.path().substr(dir.path().rfind('/') + 1) + "/blue.xps")},
      {"bad embedded text", overlayBody("Include", false, "x.xps", "UEsD*BA==")},
      {"embedded garbage", overlayBody("Include", false, "x.xps", "QUJDRA==")},
  };
  for (const auto& c : cases) {
    Doc d(plainPages(1), overlayTicket(c.body) + orientationTicket("Landscape"));
    ASSERT_TRUE(d.opened) << c.what << d.messages();
    EXPECT_FALSE(d.doc->ticket()->digestFailed()) << c.what;
    EXPECT_FALSE(d.doc->ticket()->getOverlay()) << c.what;
    uint32_t o = 0;
    EXPECT_TRUE(d.doc->ticket()->getOrientation(&o) && o == 1) << c.what;
  }
}

// An overlay loaded for the job's package, as the ticket's feature loads it; released when the test lets go.
struct CoreRelease {
  void operator()(ptDocumentOverlay::ovlCore* c) const noexcept { ptDocumentOverlay::ovlCore::release(c); }
};
using CoreHold = std::unique_ptr<ptDocumentOverlay::ovlCore, CoreRelease>;
CoreHold loadCore(Doc& d, const std::string& file) {
  return CoreHold(d.p.factory.loadOverlay(wide(file), nullptr, d.p.package.get()));
}

// The document's pages, read whole, each given the overlay (underlay).
std::vector<std::unique_ptr<xpsPage>> overlaidPages(Doc& d, ptDocumentOverlay::ovlCore& core, bool shared) {
  std::vector<std::unique_ptr<xpsPage>> pages;
  for (xpsPage* p = nullptr; d.doc->pageQuery(0, p, true) && p;) {
    pages.emplace_back(p);
    if (!p->digest() || !core.apply(p, *d.doc->ticket(), true, shared)) return {};
  }
  return pages;
}

// The page drawn by the rasterizer at 24 dpi in bands of that many rows (0: one band), as gray.
std::vector<uint8_t> drawn(Doc& d, xpsPage& page, uint32_t rows) {
  auto* root = dynamic_cast<xamlFixedPage*>(page.root());
  if (!root) return {};
  int32_t w = 0, h = 0;
  std::vector<uint8_t> g = mtest::drawPage(d.xaml, root, 24, rows, w, h);
  return w == 204 && h == 264 ? g : std::vector<uint8_t>{};
}

// A page keeps what it was given of an overlay after the overlay's holders (the tickets that loaded it)
// let go and the other pages that shared it are deleted: drawn afterwards, in one band or in many, it
// draws what the first page drew while the overlay was still held, copied or shared alike. The last page
// to go takes the overlay with it (the leak check finds nothing left). Page content: red on x 0..204;
// underlay: blue on x 0..408; sampled at x 100, 300 and 600 (gray 77, 28 and 255). (The drawing here
// has no image decoders: the image overlay's part is checked through the dump below.)
TEST(StageOverlay, PagesOutliveTheirOverlay) {
  std::vector<uint8_t> copied;
  for (bool shared : {false, true}) {
    const char* what = shared ? "shared" : "copied";
    tsupport::TempDir dir;
    writeOverlay(dir.file("blue.xps"), "#0000FF", 0, 408);
    Doc d(std::vector<PageSpec>(4, PageSpec("", fill("#FF0000", 0, 204))), orientationTicket("Portrait"));
    ASSERT_TRUE(d.opened && d.doc->ticket()) << d.messages();
    CoreHold core = loadCore(d, dir.file("blue.xps"));
    ASSERT_TRUE(core) << d.messages();
    std::vector<std::unique_ptr<xpsPage>> pages = overlaidPages(d, *core, shared);
    ASSERT_EQ(pages.size(), 4u) << what << d.messages();
    // The path the overlay put on the page is marked as inserted, the page's own path is not.
    size_t inserted = 0, own = 0;
    xamlNode::iterator it;
    for (xamlNode* n = it.first(pages[1]->root()); n; n = it.next())
      if (n->type() == xamlIdPath) ++(n->isInserted() ? inserted : own);
    EXPECT_EQ(inserted, 1u) << what;
    EXPECT_EQ(own, 1u) << what;
    const std::vector<uint8_t> held = drawn(d, *pages[0], 0);
    ASSERT_FALSE(held.empty()) << what;
    const size_t row = 33 * 204;
    EXPECT_EQ((std::vector<int>{held[row + 25], held[row + 75], held[row + 150]}), (std::vector<int>{77, 28, 255}))
        << what;
    core.reset();
    pages[0].reset();
    pages[2].reset();
    EXPECT_EQ(drawn(d, *pages[1], 0), held) << what << ": one band";
    EXPECT_EQ(drawn(d, *pages[3], 7), held) << what << ": bands of 7 rows";
    if (shared)
      EXPECT_EQ(held, copied);
    else
      copied = held;
  }
}

// Written after the overlay's holders let go and the other pages went, the pages still carry the
// overlay and its image part: the dump drawn by mutool shows it, copied or shared.
TEST(StageOverlay, WrittenPagesCarryTheirOverlay) {
  for (bool shared : {false, true}) {
    tsupport::TempDir dir;
    writeOverlay(dir.file("dots.xps"), "#0000FF", 0, 408, false, true);
    Doc d(std::vector<PageSpec>(3, PageSpec("", fill("#FF0000", 0, 204))), orientationTicket("Portrait"));
    ASSERT_TRUE(d.opened && d.doc->ticket()) << d.messages();
    CoreHold core = loadCore(d, dir.file("dots.xps"));
    ASSERT_TRUE(core) << d.messages();
    std::vector<std::unique_ptr<xpsPage>> pages = overlaidPages(d, *core, shared);
    ASSERT_EQ(pages.size(), 3u) << d.messages();
    core.reset();
    pages[1].reset();
    const std::string dump = dir.file("dump.xps");
    {
      DumpConsumer consumer(dump, &d.p.config);
      ASSERT_TRUE(consumer.beginDocument());
      EXPECT_TRUE(consumer.deliverPage(pages[0].release()));
      EXPECT_TRUE(consumer.deliverPage(pages[2].release()));
      ASSERT_TRUE(consumer.close()) << d.messages();
    }
    int status = -1;
    tsupport::run("mutool draw -q -r 24 -o " + tsupport::quote(dir.file("p%d.png")) + " " + tsupport::quote(dump) + " 2>&1",
                  &status);
    ASSERT_EQ(status, 0);
    const std::string out = tsupport::run(
        "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\n"
        "for f in sys.argv[1:]:\n"
        "  im = Image.open(f).convert('RGB')\n"
        "  print(' '.join(str(im.getpixel((x, 33))) for x in (25, 75, 150)))\" " +
        tsupport::quote(dir.file("p1.png")) + " " + tsupport::quote(dir.file("p2.png")) + " 2>&1");
    EXPECT_EQ(out, "(255, 0, 0) (0, 0, 255) (255, 255, 255)\n(255, 0, 0) (0, 0, 255) (255, 255, 255)\n")
        << (shared ? "shared" : "copied");
  }
}

// An overlay whose own job ticket names itself as its overlay loads once: its tickets place no overlays.
TEST(StageOverlay, OverlayNamingItselfLoadsOnce) {
  tsupport::TempDir dir;
  const std::string file = dir.file("self.xps");
  writeOverlay(file, "#0000FF", 0, 408, true);
  ASSERT_NE(tsupport::run("unzip -l " + tsupport::quote(file)).find("job.tkt"), std::string::npos);
  Doc d(plainPages(2), overlayTicket(overlayBody("Include", false, file)));
  ASSERT_TRUE(d.opened) << d.messages();
  const ptDocumentOverlay* o = d.doc->ticket()->getOverlay();
  ASSERT_TRUE(o && o->loaded()) << d.messages();
  EXPECT_EQ(render(d, new xpsLayoutOverlay(d.doc->ticket(), nullptr, nullptr, nullptr), {300, 600}, dir),
            (std::vector<std::string>{"blue white", "blue white"}));
}

}  // namespace
