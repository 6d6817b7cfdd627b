// Stage output drawn by mutool: sides written by the dump consumer render with each page's colour where
// the stage put it (an n-up sheet's cells, a mirrored page's halves), sampled with Pillow.
#include <gtest/gtest.h>

#include "layout/stage_nup.h"
#include "layout/stage_scale.h"
#include "tests/filter/dump_consumer.h"
#include "tests/layout/layout_env.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace layouttest;

std::string fill(const char* color, int x0 = 0, int x1 = 816) {
  return "<Path Data='M " + std::to_string(x0) + ",0 L " + std::to_string(x1) + ",0 " + std::to_string(x1) +
         ",1056 " + std::to_string(x0) + ",1056 Z' Fill='" + color + "'/>";
}

// The sides through `stage` into a dump, drawn at 24 dpi; the colour names ("red", "white", ...) at the
// given points of the first side's image.
std::string render(Doc& d, xpsLayout* stage, const std::vector<std::pair<int, int>>& points) {
  tsupport::TempDir dir;
  const std::string dump = dir.file("dump.xps");
  {
    DumpConsumer consumer(dump, &d.p.config);
    if (!consumer.beginDocument()) return "no document";
    stage->append(new MarkingSink(consumer, d.doc->ticket(), d.p.package.get()));
    xpsPackage::PageLoad load(stage, &consumer);
    if (!d.feed(load) || !load.flush()) return "chain failed: " + d.messages();
    if (!consumer.close()) return "dump failed: " + d.messages();
  }
  int status = -1;
  tsupport::run("mutool draw -q -r 24 -o " + tsupport::quote(dir.file("p%d.png")) + " " + tsupport::quote(dump) +
                    " 2>&1",
                &status);
  if (status != 0) return "mutool failed";
  std::string args;
  for (auto [x, y] : points) args += " " + std::to_string(x) + "," + std::to_string(y);
  return tsupport::run("/usr/bin/python3 -c \"import sys\nfrom PIL import Image\n"
                       "im = Image.open(sys.argv[1]).convert('RGB')\n"
                       "names = {(255,0,0):'red', (0,255,0):'green', (0,0,255):'blue', (0,0,0):'black', "
                       "(255,255,255):'white'}\n"
                       "out = []\n"
                       "for a in sys.argv[2:]:\n"
                       "  x, y = map(int, a.split(','))\n"
                       "  out.append(names.get(im.getpixel((x, y)), str(im.getpixel((x, y)))))\n"
                       "print(' '.join(out))\" " +
                       tsupport::quote(dir.file("p1.png")) + args + " 2>&1");
}

// Four pages of one colour each, 4-up: a 204 x 264 image whose quarters hold them in reading order.
TEST(StageRender, FourUpCells) {
  Doc d({{"", fill("#FF0000")}, {"", fill("#00FF00")}, {"", fill("#0000FF")}, {"", fill("#000000")}}, nupTicket(4));
  ASSERT_TRUE(d.opened) << d.messages();
  EXPECT_EQ(render(d, new xpsLayoutNUp(d.doc->ticket(), nullptr, 0, nullptr), {{51, 66}, {153, 66}, {51, 198}, {153, 198}}),
            "red green blue black\n");
}

// A page red on its left quarter, mirrored across its width: red on the right quarter.
TEST(StageRender, MirrorWidth) {
  Doc d({{"", fill("#FF0000", 0, 204)}},
        "<psf:Feature name='psk:PageMirrorImage'><psf:Option name='psk:MirrorImageWidth'/></psf:Feature>");
  ASSERT_TRUE(d.opened) << d.messages();
  EXPECT_EQ(render(d, new xpsLayoutMirror(d.doc->ticket(), nullptr, nullptr), {{20, 132}, {184, 132}}),
            "white red\n");
}

}  // namespace
