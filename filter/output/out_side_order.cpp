// The module's order of a document's sides: the queue's sides go to the module as a side list (query 14),
// and the queue is rebuilt from its answer, with blank sides, repeated sides and derived tickets where the
// module changed a side's media.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter/output/out_module.h"
#include "foundation/stream/utf8_codec.h"
#include "layout/layout.h"
#include "layout/stage_common.h"
#include "package/page.h"
#include "ticket/feature_media.h"
#include "ticket/ticket.h"

namespace {

constexpr uint32_t kEntryBytes = sizeof(VyoSideOrderEntry);
constexpr uint32_t kHeaderBytes = offsetof(VyoSideOrder, entries);
// An answer block the module asks for beyond this is refused (the request is then the answer).
constexpr uint32_t kAnswerLimit = 64u << 20;

// Turns 1/96 inch into thousandths of an inch, cut to a whole number: 816 gives 8500. The range is
// tested before the cast because converting an out-of-range float to an integer is undefined;
// zero, negative, NaN and huge sizes give 0.
uint32_t thousandths(float v) {
  const float t = v * 1000.0f / 96.0f;
  return t > 0.0f && t < 4.0e9f ? uint32_t(t) : 0;
}

std::string nameOf(const VyoSideOrderEntry& e) {
  char buffer[sizeof e.mediaType + 1] = {};
  std::memcpy(buffer, e.mediaType, sizeof e.mediaType);
  buffer[sizeof e.mediaType - 1] = 0;  // at most 31 bytes, terminated or not
  return buffer;
}

// One unit per input byte is enough, as UTF-8 never decodes to more UTF-16 units than it has
// bytes. `dst` goes in as the capacity in bytes and is read back as the bytes written.
std::u16string widen(const std::string& s) {
  std::u16string out(s.size() + 1, u'\0');
  uint32_t src = uint32_t(s.size()), dst = uint32_t(out.size() * 2);
  cmnUtf8Decode(reinterpret_cast<const unsigned char*>(s.data()), src, dst, out.data());
  out.resize(dst / 2);
  return out;
}

// Leaves out flags and index, so a side that only moved still counts as unchanged. Names go
// through nameOf, so bytes behind the terminator make no difference.
bool sameMedia(const VyoSideOrderEntry& a, const VyoSideOrderEntry& b) {
  return a.inputBin == b.inputBin && a.width == b.width && a.height == b.height && a.copies == b.copies &&
         nameOf(a) == nameOf(b);
}

// Derived tickets of one reordering, by source ticket (none for blank sides) and requested media.
struct TicketMap {
  struct Entry {
    const ptTicket* source;
    uint32_t bin, copies, width, height;
    std::u16string name;
    ptTicket* derived;
  };
  std::vector<Entry> entries;

  ptTicket* find(const ptTicket* source, const VyoSideOrderEntry& e, const std::u16string& name) const {
    for (const Entry& k : entries)
      if (k.source == source && k.bin == e.inputBin && k.copies == e.copies && k.width == e.width &&
          k.height == e.height && k.name == name)
        return k.derived;
    return nullptr;
  }
};

}  // namespace

// Builds the request, asks the module, checks the answer's indices, then moves the pages into
// `placed`. The queue owns its pages: on false it holds just the sides placed so far and the
// others are deleted, so page pointers taken before the call may dangle.
bool cimOut::reorderSides(opcPackage* package, ptTicket* document, std::vector<xpsPage*>& queue) noexcept {
  if (queue.empty()) return true;
  std::vector<xpsPage*> placed;
  bool ok = false;
  try {
    ok = [&]() -> bool {
      const uint32_t n = uint32_t(queue.size());
      const bool twoSided = document && document->isDuplex();

      // The request, one entry per page in queue order.
      std::vector<VyoSideOrderEntry> request(n);
      std::vector<std::pair<ptTicket*, ptTicket*>> unforced;  // own ticket -> copy without ForceFrontSide
      for (uint32_t i = 0; i < n; ++i) {
        xpsPage* page = queue[i];
        if ((page->flags() & xpsPage::flagBlank) && !(page->flags() & xpsPartTicketed::flagCoverMask)) return false;
        if (ptTicket* own = page->ticket(); own && own->isForceFrontSide()) {
          // Cleared in a copy: the ticket itself may be shared by pages and merged tickets.
          ptTicket* copy = nullptr;
          for (auto& [from, to] : unforced)
            if (from == own) copy = to;
          // One copy per source ticket, so pages that shared a ticket share its copy too.
          if (!copy) {
            copy = xpsLayoutTicketCopy(own, package);
            if (!copy || !copy->setForceFrontSide(false)) return false;
            unforced.emplace_back(own, copy);
          }
          page->setTicket(copy);
        }
        ptTicket* merged = nullptr;
        if (!ptTicket::mergeTickets(document, page->ticket(), &merged)) return false;
        VyoSideOrderEntry& e = request[i];
        e = VyoSideOrderEntry{};
        e.flags = twoSided && (i & 1) ? VYO_SIDE_BACK : VYO_SIDE_FRONT;
        float w = 0.0f, h = 0.0f;
        page->mediaSize(w, h, merged, false);
        e.width = thousandths(w);
        e.height = thousandths(h);
        const ptInputBin* bin = merged ? merged->getInputBin() : nullptr;
        e.inputBin = bin && (bin->flags() & ptInputBin::hasSelection) ? uint16_t(bin->selectionIndex()) : 7;
        e.copies = merged ? merged->getPageCopies() : 1;
        const ptMediaType* type = merged ? merged->getMediaType() : nullptr;
        cimNarrow(type && (type->flags() & ptMediaType::hasSelection) ? type->selectionString() : u"Plain",
                  e.mediaType, sizeof e.mediaType);
        // The queue position is the page's identity in the answer; marks, `request` and `queue`
        // are all looked up by it.
        e.index = i;
      }
      std::vector<uint8_t> block(kHeaderBytes + size_t(n) * kEntryBytes);
      const uint32_t header[2] = {n, twoSided ? n / 2 : n};
      std::memcpy(block.data(), header, sizeof header);
      std::memcpy(block.data() + kHeaderBytes, request.data(), size_t(n) * kEntryBytes);

      // The module's answer; whatever it cannot give, the request stands in for.
      std::vector<uint8_t> answer(block.size());
      uint32_t answered = 0;
      if (m_cb.query) {
        uint32_t size = uint32_t(answer.size());
        int32_t rc = m_cb.query(m_context, VYO_QUERY_SIDE_ORDER, uint32_t(block.size()), block.data(), &size,
                                answer.data());
        // The first try offers a block as large as the request, which is too small once the module
        // adds sides. It gets one second try with the size it asked for.
        if (rc == VYO_ERR_BUFTOOSMALL && size > answer.size() && size <= kAnswerLimit) {
          answer.assign(size, 0);
          rc = m_cb.query(m_context, VYO_QUERY_SIDE_ORDER, uint32_t(block.size()), block.data(), &size,
                          answer.data());
        }
        // The reported size is cut to the block, so later reads stay inside it.
        if (rc == VYO_ERR_SUCCESS) answered = size < answer.size() ? size : uint32_t(answer.size());
        // Stored directly and not through moduleResult, so a module that refuses this query does
        // not fail or abort the job.
        if (rc != VYO_ERR_SUCCESS) m_lastModuleCode = rc;
      }
      if (answered == 0) {
        answer = block;
        answered = uint32_t(block.size());
      }
      if (answered < kHeaderBytes) return false;
      uint32_t count = 0;
      // Dividing the space left, instead of multiplying the count, keeps a huge count from
      // wrapping past the check. A count of 0 passes and ends with an empty queue and true.
      std::memcpy(&count, answer.data(), sizeof count);
      // Entries past the answer block are refused like a bad index.
      if (count > (answered - kHeaderBytes) / kEntryBytes) return false;
      std::vector<VyoSideOrderEntry> entries(count);
      if (count) std::memcpy(entries.data(), answer.data() + kHeaderBytes, size_t(count) * kEntryBytes);

      // How many entries still need each page. Every index is checked here, before the first side
      // is placed; blank entries are skipped since their index is never used.
      std::vector<uint32_t> marks(n, 0);
      for (const VyoSideOrderEntry& e : entries) {
        if (e.flags & VYO_SIDE_BLANK) continue;
        if (e.index >= n) return false;
        ++marks[e.index];
      }

      TicketMap map;
      // Returns one shared ticket for equal requests on the same source. Blank sides pass a null
      // source, so a later blank with equal media reuses the first one's ticket whatever side
      // precedes it. Copies above the signed range are capped at 2147483647.
      auto derive = [&](ptTicket* source, const VyoSideOrderEntry& e, ptTicket* copyFrom) -> ptTicket* {
        const std::u16string name = widen(nameOf(e));
        if (ptTicket* t = map.find(source, e, name)) return t;
        ptTicket* t = xpsLayoutTicketCopy(copyFrom, package);
        if (!t || !t->setMediaTypeName(name.c_str()) || !t->setInputBinIndex(e.inputBin) ||
            !t->setCustomMediaSize(int32_t(e.width), int32_t(e.height)) ||
            !t->setPageCopies(e.copies > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(e.copies)))
          return nullptr;
        map.entries.push_back({source, e.inputBin, e.copies, e.width, e.height, name, t});
        return t;
      };
      xpsPage* last = nullptr;
      bool back = false;  // the next position is a back side
      // Takes ownership at once, so the page is freed if the vector cannot grow. Fillers must come
      // through here too, or `back` would lose step with the sheet.
      auto append = [&](xpsPage* page) {
        std::unique_ptr<xpsPage> own(page);
        placed.push_back(page);
        own.release();
        last = page;
        back = !back;
      };
      auto blankLike = [&](float w, float h, ptTicket* ticket) {
        append(xpsLayout::createBlank(nullptr, package, w, h, ticket));
      };
      // Fills the back of the last side's sheet, with that side's ticket and merged media size.
      auto blankAfterLast = [&]() -> bool {
        if (!last) return false;
        ptTicket* merged = nullptr;
        if (!ptTicket::mergeTickets(document, last->ticket(), &merged)) return false;
        float w = 0.0f, h = 0.0f;
        last->mediaSize(w, h, merged, false);
        blankLike(w, h, last->ticket());
        return true;
      };

      for (const VyoSideOrderEntry& e : entries) {
        ptTicket* ticket = nullptr;
        xpsPage* page = nullptr;
        if (e.flags & VYO_SIDE_BLANK) {
          ticket = derive(nullptr, e, last ? last->ticket() : nullptr);
          if (!ticket) return false;
        } else {
          page = queue[e.index];
          if (!page) return false;
          // Unchanged media keeps the page's own ticket, which may be null; a null ticket is a
          // failure only where one had to be derived.
          ticket = sameMedia(e, request[e.index]) ? page->ticket() : derive(page->ticket(), e, page->ticket());
          if (!ticket && !sameMedia(e, request[e.index])) return false;
        }
        if (twoSided) {
          // Blanks keep each side on the face it asks for. Two entries that both want a front
          // become front, blank, front, and the closing step adds a last blank.
          if ((e.flags & VYO_SIDE_FACE) == VYO_SIDE_FRONT && back && !blankAfterLast()) return false;
          if ((e.flags & VYO_SIDE_FACE) == VYO_SIDE_BACK && !back)
            blankLike(float(e.width) * 96.0f / 1000.0f, float(e.height) * 96.0f / 1000.0f, ticket);
        }
        if (!page) {
          int32_t w = 0, h = 0;
          if (!ticket->getMediaSize(&w, &h)) return false;
          // The factor is 96 / 25400, micrometres to 1/96 inch: 215900 becomes about 816.
          blankLike(float(w) * 0.0037795275590551f, float(h) * 0.0037795275590551f, ticket);
          continue;
        }
        xpsPage* side = nullptr;
        // A page named twice starts at 2: the first use places a clone, the second the original.
        if (--marks[e.index] > 0) {
          side = static_cast<xpsPage*>(page->clone());  // named again later: this use prints a copy
        } else {
          side = page;
          // Emptied before append takes the page, so the cleanup loop cannot delete it a second
          // time.
          queue[e.index] = nullptr;
        }
        // On a clone this leaves the original's ticket alone, so later entries for the page still
        // compare and derive from it.
        if (side->ticket() != ticket) side->setTicket(ticket);
        append(side);
      }
      // A two-sided document ends on a whole sheet, even when the request stood in for the answer:
      // three sides become four.
      if (twoSided && back && !blankAfterLast()) return false;
      return true;
    }();
  } catch (...) {
    // The function is noexcept, so a failed allocation must end here as false; escaping, it would
    // terminate the process.
    ok = false;
  }
  // What no entry named (after a failure: what was not placed yet) goes; the placed sides stay.
  for (xpsPage* p : queue) delete p;
  queue.swap(placed);
  return ok;
}
