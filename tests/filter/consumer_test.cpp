// The print path's consumer against the recording output module: the sheet and side calls of two-sided
// documents with content and blank pages, a page outside the imageable area, the colour flag on a
// module that optimises black-and-white pages, the module's re-run and cancel codes, the printer-address
// record, and the optimiser's fixed pass order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filter/consumer.h"
#include "filter/output/out_band.h"
#include "markup/xaml_node.h"
#include "tests/filter/chain_env.h"
#include "tests/filter/output/out_fixture.h"

namespace {

using namespace chain;

// Content of a known box (page units) and kind; draws nothing.
class BoxLeaf : public xamlTreeNode {
 public:
  BoxLeaf(const xamlRect_t& box, uint16_t content) : xamlTreeNode(xamlIdPath) {
    m_box = box;
    setContentFlags(content);
  }
  xamlNode* copy() override { return new BoxLeaf(m_box, contentFlags(false)); }
  xamlNode* clone(xamlStClone*) override { return copy(); }
  uint16_t contentFlags(bool) override { return static_cast<uint16_t>(m_flags & xamlNodeContentMask); }
  xamlRect_t& computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) override {
    out = m_box;
    m.transformRect(out);
    out.intersect(clip);
    return out;
  }
  void bakeTransform(const xamlMatrix_t& m) override { m.transformRect(m_box); }
  bool write(xamlStWrite*) override { return false; }
};

// One page: a blank page of the chain, an empty page, content inside the page, or content wholly
// outside the imageable area.
enum Kind { blank, empty, mono, color, outside };

struct Printed {
  // S( sheet begin, ) sheet end, B blank sheet, [ ] side begin and end, _ blank side
  std::string calls;
  std::vector<bool> delivered;
  std::vector<uint32_t> colorFlags;
  bool rerun = false;
  bool aborted = false;
  bool jobOk = false;
  std::string log;
};

Printed print(const std::vector<Kind>& pages, bool twoSided, const std::string& script = "", uint32_t caps = 0) {
  Printed r;
  tsupport::TempDir dir;
  outtest::Script s(dir);
  s.slots("plain").answerValue(VYO_QUERY_MEDIA_FORMAT, outtest::grayAnswer(48));
  if (caps) s.answerValue(VYO_QUERY_CAPS, caps);
  s.line(script).install();
  Doc d(plainPages(pages.size()), duplexTicket(twoSided));
  outtest::OutJob job;
  {
    auto out = job.make<cimOutSyncBand>();
    cimConsumer consumer(out.get(), 7, nullptr, &job.config, nullptr, &job.memory, nullptr, &job.progress);
    r.jobOk = consumer.jobBegin(d.p.sequence()->cloneWithTicket(false, false, nullptr));
    r.jobOk = r.jobOk && consumer.documentBegin(d.doc->cloneWithTicket(false, false, nullptr));
    xpsPage* page = nullptr;
    size_t i = 0;
    while (r.jobOk && d.doc->pageQuery(0, page, true) && page) {
      page->digest();
      page->xamlLoad(false);
      const Kind k = pages[i++];
      if (k == blank) page->setFlags(xpsPage::flagBlank);
      if (k == mono || k == color)
        page->root()->appendChild(new BoxLeaf({100, 100, 300, 200}, k == color ? xamlContentColor : xamlContentBlackWhite));
      if (k == outside) page->root()->appendChild(new BoxLeaf({900, 1200, 1000, 1300}, xamlContentBlackWhite));
      r.delivered.push_back(consumer.deliverPage(page));
    }
    if (r.jobOk) r.jobOk = consumer.documentEnd() && consumer.jobEnd();
    r.rerun = consumer.rerunRequested();
    r.aborted = job.progress.abortRequested();
  }
  for (const outtest::Call& c : s.calls()) {
    switch (c.slot) {
      case 13: r.calls += "S("; break;
      case 15: r.calls += ")"; break;
      case 14: r.calls += "B"; break;
      case 9:
        r.calls += "[";
        r.colorFlags.push_back(c.items.at(0).u32());
        break;
      case 11: r.calls += "]"; break;
      case 10: r.calls += "_"; break;
      default: break;
    }
  }
  r.log = d.messages() + job.tickets.messages();
  return r;
}

TEST(Consumer, SheetAndSideCalls) {
  struct Case {
    std::vector<Kind> pages;
    bool twoSided;
    const char* calls;
  };
  const Case cases[] = {
      {{mono}, true, "S([])"},
      {{mono, mono}, true, "S([][])"},
      {{mono, mono, mono}, true, "S([][])S([])"},
      {{mono, mono, mono, mono}, true, "S([][])S([][])"},
      // A blank page before content becomes the front of the content's sheet.
      {{blank, mono}, true, "S(_[])"},
      // A blank after content is the back of its sheet.
      {{mono, blank}, true, "S([]_)"},
      // Two blanks in a row are one blank sheet; a lone blank front at document end too.
      {{blank, blank}, true, "B"},
      {{mono, mono, blank}, true, "S([][])B"},
      {{mono, blank, blank, mono}, true, "S([]_)S(_[])"},
      {{mono, mono}, false, "S([])S([])"},
      {{blank}, false, "B"},
      // A page that turns out empty opens its sheet first and is emitted as a blank side; content wholly
      // outside the imageable area likewise.
      {{empty}, false, "S(_)"},
      {{outside}, false, "S(_)"},
      {{mono, outside}, true, "S([]_)"},
      {{outside, mono}, true, "S(_)S([])"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.calls);
    const Printed r = print(k.pages, k.twoSided);
    EXPECT_TRUE(r.jobOk) << r.log;
    EXPECT_EQ(r.calls, k.calls) << r.log;
  }
}

// Black-and-white content on a module that optimises such pages is begun without colour.
TEST(Consumer, ColorFlagOfBlackAndWhitePages) {
  const Printed plain = print({mono, color}, false);
  EXPECT_EQ(plain.colorFlags, (std::vector<uint32_t>{1, 1}));
  const Printed bw = print({mono, color}, false, "", VYO_CAPS_OPT_BW);
  EXPECT_EQ(bw.colorFlags, (std::vector<uint32_t>{0, 1}));
}

// The module's re-run code at a sheet end: later pages are dropped, the job ends well and asks for a
// re-run. Its cancel code stops the job.
TEST(Consumer, RerunAndCancelCodes) {
  const Printed rerun = print({mono, mono, mono}, false, "fail 15 1 -13");
  EXPECT_TRUE(rerun.jobOk) << rerun.log;
  EXPECT_TRUE(rerun.rerun);
  EXPECT_EQ(rerun.calls, "S([])");
  EXPECT_EQ(rerun.delivered, (std::vector<bool>{true, true, true}));

  const Printed cancel = print({mono, mono}, false, "fail 9 1 -12");
  EXPECT_FALSE(cancel.delivered.at(0));
  EXPECT_TRUE(cancel.aborted);
  // The failure's text stays in the log.
  EXPECT_NE(cancel.log.find("Failed to start side of sheet; err: "), std::string::npos) << "[" << cancel.log << "]";
}

// The record is always 600 bytes; a long address is cut to 292 units without splitting a surrogate pair.
TEST(Consumer, PrinterAddressRecord) {
  struct Case {
    std::u16string address;
    size_t units;
  };
  std::u16string longText(300, u'a');
  std::u16string pairAtEdge(291, u'b');
  pairAtEdge += u"\xD83D\xDE00tail";
  std::u16string pairInside(290, u'c');
  pairInside += u"\xD83D\xDE00tail";
  for (const Case& k : {Case{u"10.0.0.7", 8}, Case{longText, 292}, Case{pairAtEdge, 291}, Case{pairInside, 292}}) {
    uint8_t rec[kQadRecordSize];
    cimQadRecord(k.address.c_str(), rec);
    EXPECT_EQ(outtest::hex(rec, 12), "40045504" "01000000" "58020000");
    EXPECT_EQ(outtest::hex(rec + 596, 4), "40554004");
    size_t units = 0;
    while (units < kQadAddressUnits && (rec[12 + 2 * units] || rec[13 + 2 * units])) ++units;
    EXPECT_EQ(units, k.units);
    for (size_t i = 0; i < units; ++i) EXPECT_EQ(rec[12 + 2 * i] | rec[13 + 2 * i] << 8, k.address[i]);
  }
}

}  // namespace
