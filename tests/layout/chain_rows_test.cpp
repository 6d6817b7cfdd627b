// The package walk's chain: each finishing stage is in a document's chain exactly when its switch and its
// ticket feature ask for it, in the table's order. Whole generated packages are walked into a consumer that
// records every side it is given (its label, the sheet marks of its ticket and the matrices of the Canvases
// at its root), with the switch on and off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "filter/xps_package.h"
#include "tests/layout/layout_env.h"

namespace {

using namespace layouttest;

// A configuration with the test's own defaults and the switches a case turns on.
class RowConfig : public cfgBase {
 public:
  explicit RowConfig(const std::function<void(cfgSettings&)>& on) : cfgBase(settings(on), u"chain rows", nullptr, nullptr, nullptr) {}

 private:
  static cfgSettings settings(const std::function<void(cfgSettings&)>& on) {
    cfgSettings s = cfgSettings::ownDefaults();
    s.documentRelationSearch = true;
    s.relationSearchDistance = 16;
    s.compressMarkup = false;
    if (on) on(s);
    return s;
  }
};

// The side's sheet marks and the matrices of the Canvases at its root: "1/F/bin2/Bond/C [a b c d e f]...".
std::string signature(const xpsPage& p) {
  std::string s = sheetMarks(p);
  for (const Tree::Wrap& w : treeOf(p).canvases) {
    if (w.matrix.identity) {
      s += " [id]";
      continue;
    }
    char m[96];
    std::snprintf(m, sizeof m, " [%g %g %g %g %g %g]", std::round(w.matrix.m11 * 100) / 100,
                  std::round(w.matrix.m12 * 100) / 100, std::round(w.matrix.m21 * 100) / 100,
                  std::round(w.matrix.m22 * 100) / 100, std::round(w.matrix.dx), std::round(w.matrix.dy));
    s += m;
  }
  return s;
}

class SideConsumer : public RecordingConsumer {
 public:
  bool deliverPage(xpsPage* page) override {
    std::unique_ptr<xpsPage> own(page);
    sides.push_back(signature(*page));
    return true;
  }
};

// Walks a generated package of `pages` with document ticket `ticket` under the switches `on` sets.
std::vector<std::string> walk(size_t pages, const std::string& ticket, const std::function<void(cfgSettings&)>& on,
                              bool manualDuplex = false, const std::string& jobTicket = "") {
  std::vector<PageSpec> specs;
  for (size_t i = 0; i < pages; ++i)
    specs.push_back(PageSpec("", "<Path Data='M 0,0 L 10,0 10,10 Z' Fill='#000000'/>"));
  Doc d(specs, ticket);
  EXPECT_TRUE(d.opened) << d.messages();
  if (!jobTicket.empty()) {
    d.p.set("seq.tkt", chain::ticket(jobTicket));
    d.p.set("_rels/seq.fdseq.rels", rels({{kTicketRel, "seq.tkt"}}));
  }
  RowConfig config(on);
  xmlNamespaceTbl namespaces;
  TestPartFactory factory(&d.markup);
  opcPartCache cache(&factory);
  cmnProgress progress;
  SideConsumer consumer;
  consumer.manualDuplex = manualDuplex;
  {
    xpsPackage package(&d.p.archive, &config, cache, namespaces, &d.log, &progress);
    EXPECT_TRUE(package.process(&consumer)) << d.messages();
  }
  return consumer.sides;
}

std::string cover(const std::string& which, const std::string& option) {
  return "<psf:Feature name='orv:DocumentCover" + which + "'><psf:Option name='orv:" + option +
         "'/><psf:Feature name='orv:MediaType'><psf:Option name='psk:Bond'/></psf:Feature>"
         "<psf:Feature name='orv:InputBin'><psf:Option name='orv:ManualFeed1'><psf:Property name='orv:SelectionIndex'>"
         "<psf:Value xsi:type='xsd:integer'>2</psf:Value></psf:Property></psf:Option></psf:Feature></psf:Feature>";
}
std::string interleaves(const std::string& option) {
  return "<psf:Feature name='orv:DocumentInterleaves'><psf:Option name='orv:" + option +
         "'/><psf:Feature name='orv:MediaType'><psf:Option/></psf:Feature><psf:Feature name='orv:InputBin'>"
         "<psf:Option name='orv:ManualFeed1'><psf:Property name='orv:SelectionIndex'><psf:Value "
         "xsi:type='xsd:integer'>5</psf:Value></psf:Property></psf:Option></psf:Feature></psf:Feature>";
}
const std::string kPoster = "<psf:Feature name='psk:PagePoster'><psf:Option><psf:ScoredProperty name='psk:SheetsPerPage'>"
                            "<psf:Value xsi:type='xsd:integer'>4</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";
const std::string kMirror = "<psf:Feature name='psk:PageMirrorImage'><psf:Option name='psk:MirrorImageWidth'/></psf:Feature>";
const std::string kReverse = "<psf:Feature name='psk:JobPageOrder'><psf:Option name='psk:Reverse'/></psf:Feature>";
const std::string kFitScale = "<psf:Feature name='psk:PageScaling'><psf:Option name='psk:Custom'><psf:ScoredProperty name='psk:ScaleWidth'><psf:ParameterRef name='psk:PageScalingScaleWidth'/></psf:ScoredProperty><psf:ScoredProperty name='psk:ScaleHeight'><psf:ParameterRef name='psk:PageScalingScaleHeight'/></psf:ScoredProperty><psf:ScoredProperty name='psk:OffsetWidth'><psf:ParameterRef name='psk:PageScalingOffsetWidth'/></psf:ScoredProperty><psf:ScoredProperty name='psk:OffsetHeight'><psf:ParameterRef name='psk:PageScalingOffsetHeight'/></psf:ScoredProperty></psf:Option></psf:Feature>" +
    intParam("psk:PageScalingScaleWidth", 50) + intParam("psk:PageScalingScaleHeight", 50) + intParam("psk:PageScalingOffsetWidth", 0) + intParam("psk:PageScalingOffsetHeight", 0);

using Set = std::function<void(cfgSettings&)>;
using V = std::vector<std::string>;

// One row (or two, for their order): the document, its switches, and the sides with the row and without
// it. Rows asked for by the ticket alone are left out by leaving the feature out (`offTicket`); the others
// by their switch. Job-level features (the page order) go in the sequence's ticket: a document's ticket
// keeps only document and page features.
struct RowCase {
  const char* name;
  size_t pages;
  std::string ticket, jobTicket;
  Set on;
  V withRow, without;
  bool manualDuplex = false;
  const char* offTicket = nullptr;
};

TEST(ChainRows, EachRowUnderItsCondition) {
  const std::string booklet = bindingTicket("Booklet", 0), twoUp = nupTicket(2);
  const std::string twoUpCells = " [0.64 0 0 0.64 0 68] [0.64 0 0 0.64 531 68]";
  const RowCase cases[] = {
      {"scaling", 1, kFitScale, "", [](cfgSettings& s) { s.scaling = true; }, {"1 [0.5 0 0 0.5 0 0]"}, {"1"}},
      {"booklet", 4, booklet, "", [](cfgSettings& s) { s.booklet = true; },
       {"copy3 [0.65 0 0 0.65 0 67] [0.65 0 0 0.65 530 67]", "copy2 [0.65 0 0 0.65 0 67] [0.65 0 0 0.65 530 67]"},
       {"1", "2", "3", "4"}},
      {"front cover", 2, cover("Front", "PrintFront"), "", [](cfgSettings& s) { s.orvCovers = true; },
       {"1/F/bin2/Bond/C", "2"}, {"1", "2"}},
      {"n-up", 4, twoUp, "", [](cfgSettings& s) { s.nUp = true; }, {"copy1" + twoUpCells, "copy2" + twoUpCells},
       {"1", "2", "3", "4"}},
      {"duplex", 3, duplexTicket(true), "", nullptr, {"1", "2", "3", "blank"}, {"1", "2", "3"}, false, ""},
      {"back cover", 2, cover("Back", "PrintFront"), "", [](cfgSettings& s) { s.orvCovers = true; },
       {"1", "2/F/bin2/Bond/C"}, {"1", "2"}},
      {"interleaves", 2, interleaves("BlankInterleaves"), "", [](cfgSettings& s) { s.interleaves = true; },
       {"1", "blank/F/bin5", "2", "blank/F/bin5"}, {"1", "2"}},
      {"poster", 1, kPoster, "", [](cfgSettings& s) { s.poster = true; },
       {"copy0 [2 0 0 2 0 0]", "copy0 [2 0 0 2 -816 0]", "copy0 [2 0 0 2 0 -1056]", "1 [2 0 0 2 -816 -1056]"}, {"1"}},
      {"mirror", 1, kMirror, "", [](cfgSettings& s) { s.mirrorImage = true; }, {"1 [-1 0 0 1 816 0]"}, {"1"}},
      {"binding shift", 2, bindingTicket("BindLeft", 25400) + duplexTicket(true), "",
       [](cfgSettings& s) { s.bindingShift = true; }, {"1 [1 0 0 1 96 0]", "2 [1 0 0 1 -96 0]"}, {"1", "2"}},
      {"reverse", 3, "", kReverse, [](cfgSettings& s) { s.pageOrder = true; }, {"3", "2", "1"}, {"1", "2", "3"}},
      {"manual duplex", 3, duplexTicket(true), "", nullptr, {"1", "3", "2", "blank"}, {"1", "2", "3", "blank"}, true},
      // Two rows: n-up (8) makes the sheets that reverse (19) turns round; the cover (7) is not interleaved (15).
      {"n-up, reverse", 4, twoUp, kReverse, [](cfgSettings& s) { s.nUp = s.pageOrder = true; },
       {"copy2" + twoUpCells, "copy1" + twoUpCells}, {"1", "2", "3", "4"}},
      {"cover, interleaves", 2, cover("Front", "PrintFront") + interleaves("BlankInterleaves"), "",
       [](cfgSettings& s) { s.orvCovers = s.interleaves = true; }, {"1/F/bin2/Bond/C", "2", "blank/F/bin5"}, {"1", "2"}},
  };
  for (const RowCase& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(walk(k.pages, k.ticket, k.on, k.manualDuplex, k.jobTicket), k.withRow);
    // Without the row: the switch off (the manual-duplex row: a consumer without the capability), or the
    // ticket without its feature.
    EXPECT_EQ(walk(k.pages, k.offTicket ? k.offTicket : k.ticket, k.offTicket ? k.on : nullptr, false, k.jobTicket),
              k.without);
  }
}

}  // namespace
