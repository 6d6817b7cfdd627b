// Mutated document tickets through the whole chain of layout stages: a generated document whose pages
// carry content, every stage the ticket can ask for (media exceptions, scaling, booklet, covers, n-up,
// watermarks and watermark exceptions, overlays and overlay exceptions, blank-sheet exceptions, duplex, side order, interleaves, poster,
// mirror, binding shift, reverse, manual duplex), a consumer whose answers come from
// the input, and every page that leaves the chain loaded in full.
// Input: byte 0 page count (1-12), byte 1 consumer answers (bits), the rest the PrintTicket body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "layout/stage_cover.h"
#include "layout/stage_duplex.h"
#include "layout/stage_exception.h"
#include "layout/stage_nup.h"
#include "layout/stage_overlay.h"
#include "layout/stage_scale.h"
#include "layout/stage_watermark.h"
#include "tests/filter/chain_env.h"
#include "ticket/feature_exception.h"

namespace {

using namespace chain;

class Answers : public RecordingConsumer {
 public:
  explicit Answers(uint8_t bits) : m_bits(bits) {}
  bool capLonePage() override { return m_bits & 0x1; }
  bool optionSideOrder() override { return m_bits & 0x2; }
  bool reorderSides(opcPackage*, ptTicket*, std::vector<xpsPage*>& queue) override {
    if (m_bits & 0x4) std::reverse(queue.begin(), queue.end());
    return !(m_bits & 0x8);
  }
  bool manualDuplexHoldFronts() override { return m_bits & 0x10; }
  bool sharedOverlay() override { return m_bits & 0x80; }
  bool manualDuplexReverse() override { return m_bits & 0x20; }
  bool manualDuplexBin(uint16_t& bin) override {
    bin = 3;
    return m_bits & 0x40;
  }

 private:
  uint8_t m_bits;
};

// The end of the chain: loads each side in full and lets it go.
class Drain : public xpsLayout {
 public:
  Drain() : xpsLayout(nullptr, nullptr) {}
  bool addPage(xpsPage* page) override {
    std::unique_ptr<xpsPage> own(page);
    page->xamlLoad(false);
    return true;
  }
  bool flush() override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  const uint32_t pages = 1 + data[0] % 12;
  const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  try {
    std::vector<PageSpec> specs;
    for (uint32_t i = 0; i < pages; ++i)
      specs.emplace_back(i % 3 == 1 ? forceFront() : "",
                         "<Path Data='M 10,10 L 400,10 400,500 Z' Fill='#FF00" + std::to_string(10 + i) + "'/>");
    Doc d(specs, body);
    if (!d.opened || !d.doc) return 0;
    ptTicket* t = d.doc->ticket();
    opcPackage* package = d.p.package.get();
    Answers answers(data[1]);
    const ptNUp* nup = t ? t->getNUp() : nullptr;
    const bool booklet = t && t->isBooklet();
    xpsLayout* next = new Drain;
    std::unique_ptr<xpsLayout> guard(next);
    auto push = [&](xpsLayout* (*make)(ptTicket*, opcPackage*, xpsConsumer*, xpsLayout*, bool), bool flag) {
      guard.release();
      next = make(t, package, &answers, next, flag);
      guard.reset(next);
    };
    // In the walk's order, built from the end.
    push([](ptTicket* k, opcPackage*, xpsConsumer* c, xpsLayout* n, bool) -> xpsLayout* {
      return new xpsLayoutManualDuplex(k, c, n);
    }, false);
    push([](ptTicket* k, opcPackage*, xpsConsumer*, xpsLayout* n, bool) -> xpsLayout* { return new xpsLayoutReverse(k, n); }, false);
    push([](ptTicket* k, opcPackage*, xpsConsumer*, xpsLayout* n, bool) -> xpsLayout* {
      return new xpsLayoutBindingShift(k, nullptr, n);
    }, false);
    push([](ptTicket* k, opcPackage*, xpsConsumer*, xpsLayout* n, bool) -> xpsLayout* { return new xpsLayoutMirror(k, nullptr, n); }, false);
    push([](ptTicket* k, opcPackage*, xpsConsumer*, xpsLayout* n, bool) -> xpsLayout* { return new xpsLayoutPoster(k, nullptr, n); }, false);
    if (t && t->getInterleaves())
      push([](ptTicket* k, opcPackage*, xpsConsumer*, xpsLayout* n, bool) -> xpsLayout* { return new xpsLayoutInterleave(k, n); }, false);
    push([](ptTicket* k, opcPackage* p, xpsConsumer* c, xpsLayout* n, bool) -> xpsLayout* {
      return new xpsLayoutCsmSideReorder(k, p, c, n);
    }, false);
    if (t && t->getCoverBack())
      push([](ptTicket* k, opcPackage*, xpsConsumer*, xpsLayout* n, bool) -> xpsLayout* { return new xpsLayoutOrvCoverBack(k, n); }, false);
    // The numbered exceptions' stages, one each, in the walk's places.
    std::vector<const ptElement*> exceptions;
    if (t)
      for (ptElement* e : t->exceptions) exceptions.push_back(e);
    auto pushEach = [&](auto make) {
      for (size_t i = exceptions.size(); i-- > 0;)
        if (xpsLayout* stage = make(exceptions[i], next)) {
          guard.release();
          next = stage;
          guard.reset(next);
        }
    };
    const bool reverse = t && t->isReverseOrder();
    if (t && t->isDuplex())
      push([](ptTicket* k, opcPackage* p, xpsConsumer* c, xpsLayout* n, bool) -> xpsLayout* {
        return new xpsLayoutDuplex(k, nullptr, c, p, n);
      }, false);
    pushEach([&](const ptElement* e, xpsLayout* n) -> xpsLayout* {
      auto* b = dynamic_cast<const ptBlankException*>(e);
      return b ? new xpsLayoutBlankException(t, b, reverse, n) : nullptr;
    });
    pushEach([&](const ptElement* e, xpsLayout* n) -> xpsLayout* {
      auto* o = dynamic_cast<const ptOverlayException*>(e);
      return o ? new xpsLayoutOverlayException(t, nullptr, o, &answers, n) : nullptr;
    });
    push([](ptTicket* k, opcPackage*, xpsConsumer* c, xpsLayout* n, bool) -> xpsLayout* {
      return new xpsLayoutOverlay(k, nullptr, c, n);
    }, false);
    if (!booklet && nup)
      push([](ptTicket* k, opcPackage*, xpsConsumer*, xpsLayout* n, bool f) -> xpsLayout* {
        return new xpsLayoutNUp(k, nullptr, f ? 0x7 : 0x0, n);
      }, (data[1] & 0x80) != 0);
    if (t && t->getDocumentCoverFront())
      push([](ptTicket* k, opcPackage*, xpsConsumer*, xpsLayout* n, bool) -> xpsLayout* { return new xpsLayoutOrvCoverFront(k, n); }, false);
    if (booklet)
      push([](ptTicket* k, opcPackage* p, xpsConsumer*, xpsLayout* n, bool) -> xpsLayout* {
        return new xpsLayoutBooklet(k, nullptr, p, n);
      }, false);
    pushEach([&](const ptElement* e, xpsLayout* n) -> xpsLayout* {
      auto* w = dynamic_cast<const ptWatermarkException*>(e);
      return w ? new xpsLayoutWatermarkException(t, nullptr, w, n) : nullptr;
    });
    // The watermark after the scaling or (as the second byte's bit 6 chooses) before it.
    const bool zoom = (data[1] & 0x40) != 0;
    if (!zoom)
      push([](ptTicket* k, opcPackage*, xpsConsumer*, xpsLayout* n, bool) -> xpsLayout* { return new xpsLayoutWatermark(k, nullptr, n); }, false);
    push([](ptTicket* k, opcPackage*, xpsConsumer*, xpsLayout* n, bool f) -> xpsLayout* {
      return new xpsLayoutScale(k, nullptr, f, n);
    }, !booklet && !nup);
    if (zoom)
      push([](ptTicket* k, opcPackage*, xpsConsumer*, xpsLayout* n, bool) -> xpsLayout* { return new xpsLayoutWatermark(k, nullptr, n); }, false);
    pushEach([&](const ptElement* e, xpsLayout* n) -> xpsLayout* {
      auto* m = dynamic_cast<const ptMediaException*>(e);
      return m ? new xpsLayoutMediaException(m, n) : nullptr;
    });
    guard.release();
    xpsPackage::PageLoad load(next, nullptr);
    // Two passes through the same chain, as replayed copies go.
    for (int pass = 0; pass < 2; ++pass) {
      if (!d.feed(load) || !load.flush()) break;
      d.doc->reset();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
