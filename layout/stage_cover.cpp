/*
 * Holds pages back until it is known which of them make up a cover or a sheet, then sends them on
 * together with inserted pages and changed ticket copies. The cover stage keeps up to two pages
 * and acts once per pass, on the first pages or, at flush(), on the last ones. The interleave
 * stage acts sheet by sheet and passes cover pages through. Changed sheets are first collected in
 * an Outgoing list and then forwarded, so a ticket or blank that cannot be made sends none of that
 * list on. Pages still held without a flush() are deleted with the stage.
 */
#include "layout/stage_cover.h"

#include <memory>
#include <vector>

#include "layout/stage_common.h"
#include "package/page.h"
#include "ticket/feature_media.h"
#include "ticket/feature_sheets.h"

namespace {

constexpr const char* kCoverEmit = "xpsLayoutOrvCover::emit";
constexpr const char* kInterleave = "xpsLayoutInterleave";

// The pages to pass on, in order; what is still here when the list goes is deleted.
struct Outgoing {
  std::vector<std::unique_ptr<xpsPage>> pages;
  void add(xpsPage* p) { pages.emplace_back(p); }
};

bool hasOwnSize(const ptMediaSize* size) { return size && !(size->flags() & ptMediaSize::usePageMediaSize); }

// A nested media type or input bin is always there; a nameless option without a selection means none.
template <class T>
const T* given(const T* v) {
  if (!v) return nullptr;
  const char16_t* name = v->optionName().name;
  return (v->flags() & T::hasSelection) || (name && *name) ? v : nullptr;
}

}  // namespace

// ---- Covers -----------------------------------------------------------------------------------------

xpsLayoutOrvCover::xpsLayoutOrvCover(ptTicket* ticket, bool front, xpsLayout* next) noexcept
    : xpsLayout(ticket, next),
      m_flags((front ? flagFront : 0) | (ticket && ticket->isDuplex() ? flagTwoSided : 0)),
      m_cover(ticket ? (front ? ticket->getDocumentCoverFront() : ticket->getCoverBack()) : nullptr) {}

xpsLayoutOrvCover::~xpsLayoutOrvCover() {
  delete m_held[0];
  delete m_held[1];
}

bool xpsLayoutOrvCover::addPage(xpsPage* page) {
  if (m_flags & flagDone) return forward(page);
  const uint32_t option = m_cover ? m_cover->code() : noCover;
  const uint32_t slot = m_flags & flagSlot;
  // A page found in the slot can no longer be among the last ones, so it goes on. With printBoth
  // the slots alternate: for a back cover, page 3 replaces page 1 in slot 0, and pages 2 and 3
  // stay held.
  xpsPage* previous = m_held[slot];
  m_held[slot] = page;
  if (option == printBoth) m_flags ^= flagSlot;
  if (previous && !forward(previous)) return false;
  // A front cover is complete with the first page or, for printBoth, once the second page has
  // flipped flagSlot back to 0. A back cover waits for flush().
  if ((m_flags & flagFront) && !(option == printBoth && (m_flags & flagSlot))) return emit();
  return true;
}

bool xpsLayoutOrvCover::flush() {
  // Besides back covers, this serves a front cover with printBoth whose document ended after one
  // page.
  const bool ok = (m_flags & flagDone) || emit();
  // Every replayed copy of the document gets its cover.
  m_flags &= ~(flagDone | flagSlot);
  if (!ok) return false;
  return xpsLayout::flush();
}

bool xpsLayoutOrvCover::emit() {
  if (!m_held[0] && !m_held[1]) return true;
  // The page that arrived first is in the slot the next page would take, unless that one is empty.
  const uint32_t next = m_flags & flagSlot;
  // After pages 1, 2 and 3 with printBoth flagSlot is 1, so page 2 in slot 1 comes first and page
  // 3 in slot 0 second. After a single page slot 1 is empty and slot 0 is taken instead.
  const uint32_t firstSlot = m_held[next] ? next : next ^ 1;
  std::unique_ptr<xpsPage> first(m_held[firstSlot]);
  std::unique_ptr<xpsPage> second(m_held[firstSlot ^ 1]);
  m_held[0] = m_held[1] = nullptr;
  // From here on addPage() passes the pages of this pass straight through, until flush() clears
  // the flag.
  m_flags |= flagDone;
  if (!m_cover) return forward(first.release()) && (!second || forward(second.release()));
  return xpsLayoutGuard(kCoverEmit, [&]() -> bool {
    const bool twoSided = (m_flags & flagTwoSided) != 0, front = (m_flags & flagFront) != 0;
    opcPackage* package = first->package();
    // The cover ticket, from the first cover page's own ticket.
    ptTicket* cover = nullptr;
    ptTicket* back = nullptr;
    if (ptTicket* own = first->ticket()) {
      cover = dynamic_cast<ptTicket*>(own->clone());
    } else {
      cover = xpsLayoutTicketCopy(nullptr, package);
      if (!cover) return false;
    }
    // When the page's own ticket gave no copy, the changes are skipped and the cover goes on with
    // a null ticket.
    if (cover) {
      if (given(m_cover->mediaType()) && !cover->setMediaType(m_cover->mediaType())) return false;
      if (given(m_cover->inputBin()) && !cover->setInputBin(m_cover->inputBin())) return false;
      if (!cover->setForceFrontSide(true)) return false;
      if (hasOwnSize(m_cover->mediaSize()) && !cover->setMediaSize(m_cover->mediaSize())) return false;
      if (twoSided) {
        // Cloned after the other changes, so the back shares the cover's media, bin and size. With
        // the forced front side left on, it would ask for a sheet of its own.
        back = dynamic_cast<ptTicket*>(cover->clone());
        if (!back || !back->setForceFrontSide(false)) return false;
      }
    }
    float w = 0.0f, h = 0.0f;
    // Measured with the cover ticket, after its size has been set, because the blanks below are
    // made in this size.
    first->mediaSize(w, h, cover, false);
    Outgoing out;
    auto covered = [&](xpsPage* p, ptTicket* t) {
      p->setTicket(t);
      p->setCoverFlag(front);
      out.add(p);
    };
    auto blank = [&](ptTicket* t) {
      xpsPage* p = createBlank(this, package, w, h, t);
      p->setCoverFlag(front);
      out.add(p);
    };
    switch (m_cover->code()) {
      case printFront:
        covered(first.release(), cover);
        if (twoSided) blank(back);
        break;
      case printBoth:
        covered(first.release(), cover);
        if (twoSided) {
          if (second)
            covered(second.release(), back);
          else
            blank(back);
        } else if (second) {
          out.add(second.release());
        }
        break;
      case printBack:
        if (twoSided) {
          // The page belongs on the back of the sheet, so a blank has to take the front.
          blank(cover);
          covered(first.release(), back);
        } else {
          first->setTicket(nullptr);  // printed with the document's settings
          out.add(first.release());
        }
        break;
      case blankCover:
        // A front cover leaves as blanks, then page; a back cover as page, then blanks.
        if (!front) out.add(first.release());
        blank(cover);
        if (twoSided) blank(back);
        if (front) out.add(first.release());
        break;
      default:
        out.add(first.release());
        break;
    }
    if (second) out.add(second.release());
    // Each page is given up as it is forwarded; after a failure the remaining ones are deleted
    // with the list.
    for (auto& p : out.pages)
      if (!forward(p.release())) return false;
    return true;
  });
}

// ---- Interleaves ------------------------------------------------------------------------------------

xpsLayoutInterleave::xpsLayoutInterleave(ptTicket* ticket, xpsLayout* next) noexcept
    : xpsLayout(ticket, next), m_feature(ticket ? ticket->getInterleaves() : nullptr) {}

xpsLayoutInterleave::~xpsLayoutInterleave() {
  delete m_front;
  delete m_back;
}

bool xpsLayoutInterleave::interleaveTicket(xpsPage* page, ptTicket*& out) {
  ptTicket* own = page->ticket();
  // Pages without a ticket of their own are looked up under null and so share one interleave
  // ticket.
  out = m_derived.find(own);
  if (out) return true;
  ptTicket* t = own ? dynamic_cast<ptTicket*>(own->clone()) : xpsLayoutTicketCopy(nullptr, page->package());
  if (!t) return own != nullptr;  // a copy that cannot be made leaves the page without one
  // Unlike for covers, both setters are called even when the feature gives nothing, then with
  // null.
  if (!t->setMediaType(m_feature ? given(m_feature->mediaType()) : nullptr) ||
      !t->setInputBin(m_feature ? given(m_feature->inputBin()) : nullptr) || !t->setForceFrontSide(true))
    return false;
  // A duplicate carries the page's content, so the feature's own size is applied to blank
  // interleaves alone.
  if (m_feature && m_feature->mode() == blankInterleaves && hasOwnSize(m_feature->mediaSize()) &&
      !t->setMediaSize(m_feature->mediaSize()))
    return false;
  if (!m_derived.add(own, t)) return false;
  if (m_ticket && m_ticket->isDuplex()) {
    // Stored under the interleave ticket, not the page's own, since addPage() looks the back up
    // from `t`.
    ptTicket* b = dynamic_cast<ptTicket*>(t->clone());
    if (!b || !b->setForceFrontSide(false) || !m_backs.add(t, b)) return false;
  }
  out = t;
  return true;
}

bool xpsLayoutInterleave::addPage(xpsPage* page) {
  std::unique_ptr<xpsPage> own(page);
  ptTicket* t = nullptr;
  if (!xpsLayoutGuard(kInterleave, [&] { return interleaveTicket(page, t); })) return false;
  const bool cover = (page->flags() & xpsPartTicketed::flagCoverMask) != 0;
  const bool forced = page->ticket() && page->ticket()->isForceFrontSide();
  // Neither a cover nor a forced front may become the back of the held page. The unfinished sheet
  // leaves first, which also keeps the pages in order.
  if ((cover || forced) && m_front && !emit()) return false;
  if (cover) return forward(own.release());
  const bool twoSided = m_ticket && m_ticket->isDuplex();
  if (!(m_flags & flagFrontHeld)) {
    m_front = own.release();
    m_frontTicket = t;
  } else {
    m_back = own.release();
    m_backTicket = t ? m_backs.find(t) : nullptr;
  }
  m_flags ^= flagFrontHeld;
  // One-sided, a page is a sheet by itself. Two-sided, page 1 waits, page 2 completes the sheet,
  // and page 3 waits for page 4 or flush().
  if (!twoSided || m_back) return emit();
  return true;
}

bool xpsLayoutInterleave::flush() {
  if (!emit()) return false;
  return xpsLayout::flush();
}

bool xpsLayoutInterleave::emit() {
  std::unique_ptr<xpsPage> front(m_front), back(m_back);
  ptTicket* frontTicket = m_frontTicket;
  ptTicket* backTicket = m_backTicket;
  m_front = m_back = nullptr;
  m_frontTicket = m_backTicket = nullptr;
  // A front sent out alone has left the flag set; without the reset the next page would be taken
  // for its back.
  m_flags &= ~flagFrontHeld;
  if (!front) return true;
  return xpsLayoutGuard("xpsLayoutInterleave::emit", [&]() -> bool {
    const uint32_t mode = m_feature ? m_feature->mode() : noInterleaves;
    const bool twoSided = m_ticket && m_ticket->isDuplex();
    Outgoing out;
    if (mode == duplicateInterleaves) {
      // The copies go ahead of the originals: sheet 1, 2 leaves as copy 1, copy 2, 1, 2. The
      // copies get the interleave tickets, the originals keep their own.
      for (auto [page, ticket] : {std::pair{front.get(), frontTicket}, std::pair{back.get(), backTicket}}) {
        if (!page) continue;
        auto* copy = static_cast<xpsPage*>(page->clone());
        out.add(copy);
        copy->setTicket(ticket);
        copy->setFlags(xpsPage::flagInterleaveCopy);
      }
    }
    float w = 0.0f, h = 0.0f;
    // Size and package must be read before release() empties `front`.
    front->mediaSize(w, h, frontTicket, false);
    opcPackage* package = front->package();
    out.add(front.release());
    if (back) out.add(back.release());
    if (mode == blankInterleaves) {
      out.add(createBlank(this, package, w, h, frontTicket));
      if (twoSided) out.add(createBlank(this, package, w, h, backTicket));
    }
    for (auto& p : out.pages)
      if (!forward(p.release())) return false;
    return true;
  });
}
