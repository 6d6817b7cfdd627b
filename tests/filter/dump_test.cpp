// Ghostscript's XPS documents through the page loader, the page sink and the dump consumer: the written
// package renders in mutool exactly as the source does, page for page.
#include <gtest/gtest.h>

#include <fstream>

#include "foundation/opc/opc_archive.h"
#include "foundation/stream/file_stream.h"
#include "tests/filter/dump_consumer.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace chain;

std::string log(const cmnErrorLog& l) {
  std::string s;
  for (const cmnErrorEvent& e : l) s += std::string(e.source) + ": " + (e.text ? e.text : "") + "\n";
  return s;
}

// Filled and stroked shapes in gray and colour over three pages (Ghostscript writes them as Paths).
const char* kPostScript = R"(%!PS
<< /PageSize [300 200] >> setpagedevice
0.2 setgray 20 20 100 60 rectfill
1 0 0 setrgbcolor 150 40 moveto 250 40 lineto 200 150 lineto closepath fill
showpage
0 0 1 setrgbcolor 10 10 280 180 rectfill 1 setgray 50 50 50 50 rectfill
showpage
0.5 setgray newpath 150 100 60 0 360 arc fill
0 1 0 setrgbcolor 4 setlinewidth 30 30 moveto 270 170 lineto stroke
showpage
)";

TEST(DumpConsumer, GhostscriptPagesRenderAsTheSource) {
  tsupport::TempDir dir;
  const std::string ps = dir.file("in.ps"), source = dir.file("source.xps"), dump = dir.file("dump.xps");
  std::ofstream(ps) << kPostScript;
  int status = -1;
  tsupport::run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=xpswrite -o " + tsupport::quote(source) + " " +
                    tsupport::quote(ps) + " 2>&1",
                &status);
  ASSERT_EQ(status, 0);
  cmnErrorLog errors(nullptr, 1000);
  cmnErrorLog::makeActive(&errors);
  {
    FilePackage in(source);
    ASSERT_TRUE(in.opened) << log(errors);
    DumpConsumer consumer(dump, &in.config);
    xpsDocument* doc = nullptr;
    int documents = 0;
    while (in.sequence()->documentQuery(0, doc, true) && doc) {
      std::unique_ptr<xpsDocument> own(doc);
      ++documents;
      ASSERT_TRUE(consumer.beginDocument()) << log(errors);
      doc->digest();
      xpsPackage::PageLoad load(new MarkingSink(consumer, doc->ticket(), in.package.get()), &consumer);
      xpsPage* page = nullptr;
      while (doc->pageQuery(0, page, true) && page) ASSERT_TRUE(load.addPage(page)) << log(errors);
      ASSERT_TRUE(load.flush()) << log(errors);
    }
    EXPECT_EQ(documents, 1);
    EXPECT_EQ(consumer.sides, (std::vector<std::string>{"1", "2", "3"})) << log(errors);
    ASSERT_TRUE(consumer.close()) << log(errors);
  }
  cmnErrorLog::makeActive(nullptr);
  EXPECT_EQ(tsupport::run("unzip -tq " + tsupport::quote(dump) + " 2>&1 | tail -1"), "No errors detected in compressed data of " + dump + ".\n");
  for (const auto& [file, prefix] : {std::pair{source, "s"}, std::pair{dump, "d"}}) {
    tsupport::run("mutool draw -q -r 72 -o " + tsupport::quote(dir.file(std::string(prefix) + "%d.png")) + " " +
                      tsupport::quote(file) + " 2>&1",
                  &status);
    ASSERT_EQ(status, 0) << file;
  }
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const std::string a = dir.file("s" + std::to_string(n) + ".png"), b = dir.file("d" + std::to_string(n) + ".png");
    tsupport::run("cmp " + tsupport::quote(a) + " " + tsupport::quote(b) + " 2>&1", &status);
    EXPECT_EQ(status, 0);
  }
}

// Hand-made pages of several sizes, with sink copies made by the sink: the dump holds each side once per
// copy, each with its device ticket (page copy count 1), and renders as the source pages do.
TEST(DumpConsumer, SinkCopiesAreWrittenAsPages) {
  Doc d({PageSpec(pageCopies(1)), PageSpec("", ""), PageSpec(pageCopies(1))}, duplexTicket(false));
  ASSERT_TRUE(d.opened) << d.messages();
  d.p.config.setPageCopyCount(true);
  tsupport::TempDir dir;
  const std::string dump = dir.file("dump.xps");
  {
    DumpConsumer consumer(dump, &d.p.config);
    ASSERT_TRUE(consumer.beginDocument());
    xpsPackage::PageLoad load(new MarkingSink(consumer, d.doc->ticket(), d.p.package.get(), 2), &consumer);
    ASSERT_TRUE(d.feed(load)) << d.messages();
    ASSERT_TRUE(load.flush()) << d.messages();
    EXPECT_EQ(consumer.sheetList(), (std::vector<std::vector<std::string>>{
                                        {"copy0:pc=1", "1:pc=1"}, {"copy0", "2"}, {"copy0:pc=1", "3:pc=1"}}));
    ASSERT_TRUE(consumer.close()) << d.messages();
  }
  // Six pages; the two pages with tickets share theirs with their copies.
  const std::string py = tsupport::run(
      "/usr/bin/python3 -c \"import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1]); n=z.namelist()\n"
      "print(sum(1 for m in n if m.endswith('.fpage')), sum(1 for m in n if m.endswith('.tkt')))\" " +
      tsupport::quote(dump) + " 2>&1");
  EXPECT_EQ(py, "6 2\n");
  // mutool renders all six at the page size (816 x 1056 at 96 dpi: 204 x 264 at 24 dpi).
  int status = -1;
  tsupport::run("mutool draw -q -r 24 -o " + tsupport::quote(dir.file("p%d.png")) + " " + tsupport::quote(dump) + " 2>&1",
                &status);
  EXPECT_EQ(status, 0);
  const std::string sizes = tsupport::run(
      "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\n"
      "print(' '.join('%dx%d' % Image.open(f).size for f in sys.argv[1:]))\" " +
      tsupport::quote(dir.file("p1.png")) + " " + tsupport::quote(dir.file("p6.png")) + " 2>&1");
  EXPECT_EQ(sizes, "204x264 204x264\n");
}

}  // namespace
