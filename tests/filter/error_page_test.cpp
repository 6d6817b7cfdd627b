// The error page: the library's template with a prepared error log attached, walked into a dump and
// read back by mutool's structured text; the lines must be the messages in order, wrapped and spaced as
// a python evaluation over the template's own font (fontTools advances) says. Broken templates print
// unchanged or unwrapped.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "filter/error_page.h"
#include "filter/xps_package.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/stream/file_stream.h"
#include "foundation/stream/stream_resource.h"
#include "tests/filter/dump_consumer.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace chain;

// The template from the library's resources, copied to a file (a variant made by `edit`, python code
// over `z`, a dict of the members' bytes).
std::string templateFile(tsupport::TempDir& dir, const std::string& edit = "") {
  xpsErrorPageRegister();
  cmnStreamResource resource(u".", nullptr, u"errorPage_enus.xps", u"ErrorPages");
  std::string bytes;
  char block[4096];
  for (uint32_t moved = 0; resource.read(block, sizeof block, moved) && moved;) bytes.append(block, moved);
  const std::string path = dir.file("template.xps");
  std::ofstream(path, std::ios::binary) << bytes;
  if (!edit.empty()) {
    const std::string script = dir.file("edit.py");
    std::ofstream(script) << "import sys, zipfile\nsrc = zipfile.ZipFile(sys.argv[1])\n"
                             "z = {n: src.read(n) for n in src.namelist()}\n" << edit
                          << "\nout = zipfile.ZipFile(sys.argv[1] + '.new', 'w')\n"
                             "for n, b in z.items(): out.writestr(n, b)\nout.close()\n";
    tsupport::run("/usr/bin/python3 " + tsupport::quote(script) + " " + tsupport::quote(path) + " && mv " +
                  tsupport::quote(path + ".new") + " " + tsupport::quote(path));
  }
  return bytes.empty() ? "" : path;
}

struct Attached {
  bool attached = false;
  bool walked = false;
  bool flagged = false;
  std::string reports;  // events the attach added
};

// Attaches `messages` (as recorded events) to the template and walks it into `dump`.
Attached attachAndWalk(const std::string& templatePath, const std::vector<std::string>& messages, const std::string& dump) {
  Attached r;
  xpsErrorLog log(nullptr, 16);
  cmnErrorLog::makeActive(&log);
  for (const std::string& m : messages) log.report(0, 6, 1, "test", "%s", m.c_str());
  const uint32_t before = log.count();
  {
    Config config{Switches{}};
    xmlNamespaceTbl namespaces;
    xamlFactory xaml;
    xpsXamlPageMarkup markup(&xaml);
    TestPartFactory factory(&markup);
    opcPartCache cache(&factory);
    cmnProgress progress;
    cmnStream* file =
        new cmnFileStream(wide(templatePath).c_str(), cmnStream::accessRead, cmnFileStream::openExisting, 0, nullptr);
    {
      opcArchiveZip archive(file, opcArchiveZip::modeRead, cfgPackageOptions(&config));
      xpsPackage package(&archive, &config, cache, namespaces, &log, &progress);
      r.attached = log.attach(package);
      r.flagged = (package.packageFlags() & xpsPackage::flagErrorPage) != 0;
      DumpConsumer consumer(dump, &config);
      r.walked = package.process(&consumer) && consumer.close();
    }
    file->release();
  }
  for (uint32_t i = before; i < log.count(); ++i) r.reports += std::string(log.event(i).text) + "\n";
  cmnErrorLog::makeActive(nullptr);
  return r;
}

// Lines of the dump's first page as mutool reads them ("x y text", points), checked by python against
// the layout rules over the template's font; prints "ok" or the first difference.
const char* kOracle = R"PY(
import sys, io, re, zipfile, subprocess
from fontTools.ttLib import TTFont
dump, template, wrap = sys.argv[1], sys.argv[2], sys.argv[3] == '1'
messages = sys.argv[4:]
out = subprocess.run(['mutool', 'draw', '-q', '-F', 'stext', '-o', '-', dump, '1'], capture_output=True, text=True).stdout
lines = []
for ln in re.finditer(r'<line [^>]*>(.*?)</line>', out, re.S):
    chars = [dict(re.findall(r'(\w+)="([^"]*)"', c)) for c in re.findall(r'<char ([^>]*)/>', ln.group(1))]
    if chars:
        lines.append((float(chars[0]['x']), float(chars[0]['y']), ''.join(c['c'] for c in chars)))
text = [l for l in lines if l[2] != 'Errors Encountered Processing Job:']
if any('ErrorReplaceSentinel' in l[2] for l in lines): print('the sentinel is still there'); sys.exit()
font = TTFont(io.BytesIO(zipfile.ZipFile(template).read('Resources/DejaVuSans.ttf')))
cmap, hmtx, upem = font.getBestCmap(), font['hmtx'], font['head'].unitsPerEm
em, ox, oy = 11.04, 72.024, 114.62
avail = 612 - ox  # the page's 816 units in points, less OriginX
def adv(c): return hmtx[cmap.get(ord(c), '.notdef')][0] / upem * em
def fit(s, width, at_space):
    total, brk = 0.0, 0
    for i, c in enumerate(s):
        total += adv(c)
        if not total < width: return brk if at_space else i
        if c in ' \t\r\n': brk = i
    return len(s)
want, y = [], oy
for m in messages:
    if not wrap:
        want.append((ox, y, m)); y += 2 * em; continue
    rest, first, last = m, True, y
    while True:
        rest = rest.lstrip(' \t\r\n')
        if not rest: break
        start = ox if first else ox + 1.5 * em
        n = fit(rest, avail - start, True) or fit(rest, avail - start, False) or 1
        want.append((start, y, rest[:n])); last = y; y += 1.5 * em; rest = rest[n:]; first = False
    y = last + 2 * em
# mutool drops the spaces a line ends with, and reads a space as its own character.
got = [(x, y_, t.rstrip()) for x, y_, t in text]
want = [(x, y_, t.rstrip()) for x, y_, t in want]
if len(got) != len(want): print('%d lines, want %d: %r' % (len(got), len(want), [g[2] for g in got])); sys.exit()
for g, w in zip(got, want):
    if g[2] != w[2] or abs(g[0] - w[0]) > 0.05 or abs(g[1] - w[1]) > 0.05:
        print('line %r at %.3f,%.3f; want %r at %.3f,%.3f' % (g[2], g[0], g[1], w[2], w[0], w[1])); sys.exit()
print('ok')
)PY";

std::string oracle(const std::string& dump, const std::string& templatePath, bool wrap,
                   const std::vector<std::string>& messages, tsupport::TempDir& dir) {
  const std::string script = dir.file("oracle.py");
  std::ofstream(script) << kOracle;
  std::string args;
  for (const std::string& m : messages) args += " " + tsupport::quote(m);
  std::string out = tsupport::run("/usr/bin/python3 " + tsupport::quote(script) + " " + tsupport::quote(dump) + " " +
                                  tsupport::quote(templatePath) + (wrap ? " 1" : " 0") + args + " 2>&1");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

const std::vector<std::string> kMessages = {
    "xpsPage::digest: /Documents/1/Pages/3.fpage: Failed to digest page",
    "A message long enough to need more than one line on the error page, so it is split after the last "
    "space that fits and goes on indented by one and a half em below the first line, for as many lines as "
    "it needs to end.",
    "/Documents/1/Resources/Images/AVeryLongPartNameWithoutAnySpaceInItThatIsWiderThanTheWholeLineOfTheErrorPage"
    "AndMoreAndMoreAndMoreUntilItRunsPastTheRightEdge.png",
    "Last one",
};

TEST(ErrorPage, MessagesReplaceTheSentinelWrappedAndSpaced) {
  tsupport::TempDir dir;
  const std::string path = templateFile(dir);
  ASSERT_FALSE(path.empty()) << "the library holds the template";
  const std::string dump = dir.file("dump.xps");
  const Attached r = attachAndWalk(path, kMessages, dump);
  EXPECT_TRUE(r.attached) << r.reports;
  EXPECT_TRUE(r.flagged);
  ASSERT_TRUE(r.walked) << r.reports;
  EXPECT_EQ(oracle(dump, path, true, kMessages, dir), "ok");
}

// A font the reader cannot measure: every message is one line, 2 em below the one before.
TEST(ErrorPage, WithoutAMeasurableFontMessagesAreNotWrapped) {
  tsupport::TempDir dir;
  const std::string path = templateFile(dir);
  ASSERT_FALSE(path.empty());
  // The template's page with a second copy of its font whose tables are cut off for the sentinel.
  const std::string edited = templateFile(
      dir, "z['Resources/Broken.ttf'] = z['Resources/DejaVuSans.ttf'][:64]\n"
           "p = z['Documents/1/Pages/1.fpage'].decode()\n"
           "i = p.index('ErrorReplaceSentinel')\n"
           "j = p.rindex('<Glyphs', 0, i)\n"
           "p = p[:j] + p[j:i].replace('/Resources/DejaVuSans.ttf', '/Resources/Broken.ttf') + p[i:]\n"
           "z['Documents/1/Pages/1.fpage'] = p.encode()\n"
           "r = z['Documents/1/Pages/_rels/1.fpage.rels'].decode()\n"
           "z['Documents/1/Pages/_rels/1.fpage.rels'] = r.replace('</Relationships>', \"<Relationship Id='R9' "
           "Target='/Resources/Broken.ttf' Type='http://schemas.microsoft.com/xps/2005/06/required-resource'/>"
           "</Relationships>\").encode()\n");
  const std::vector<std::string> messages = {"first", "second message", "third"};
  const std::string dump = dir.file("dump.xps");
  const Attached r = attachAndWalk(edited, messages, dump);
  EXPECT_TRUE(r.attached) << r.reports;
  ASSERT_TRUE(r.flagged);
  // The messages' Glyphs in the written page, and their origins.
  const std::string out = tsupport::run(
      "/usr/bin/python3 -c \"import sys, zipfile\nimport xml.etree.ElementTree as ET\n"
      "p = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read('Documents/1/Pages/1.fpage'))\n"
      "for g in p.iter('{http://schemas.microsoft.com/xps/2005/06}Glyphs'):\n"
      "  if 'Broken' in g.get('FontUri'): print(g.get('UnicodeString'), round(float(g.get('OriginX')), 3), round(float(g.get('OriginY')), 3))\" " +
      tsupport::quote(dump) + " 2>&1");
  EXPECT_EQ(out, "first 72.024 114.62\nsecond message 72.024 136.7\nthird 72.024 158.78\n") << r.reports;
}

// A template without the sentinel: the attach reports the missing insertion point, still marks the
// package, and the page prints as it is.
TEST(ErrorPage, TemplateWithoutSentinelPrintsUnchanged) {
  tsupport::TempDir dir;
  ASSERT_FALSE(templateFile(dir).empty());
  const std::string edited = templateFile(
      dir, "z['Documents/1/Pages/1.fpage'] = z['Documents/1/Pages/1.fpage'].replace(b'ErrorReplaceSentinel', b'Nothing here')\n");
  const std::string dump = dir.file("dump.xps");
  const Attached r = attachAndWalk(edited, {"a message"}, dump);
  EXPECT_FALSE(r.attached);
  EXPECT_TRUE(r.flagged);
  EXPECT_EQ(r.reports, "Failed to locate insertion point (ErrorReplaceSentinel) in error page template\n");
  EXPECT_TRUE(r.walked);
  const std::string text = tsupport::run("mutool draw -q -F text -o - " + tsupport::quote(dump) + " 2>&1");
  EXPECT_NE(text.find("Nothing here"), std::string::npos) << text;
  EXPECT_EQ(text.find("a message"), std::string::npos) << text;
}

}  // namespace
