// The package walk: root -> document sequence -> documents -> pages, through each document's chain of
// page-layout stages into the consumer.
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "config/cfg_base.h"
#include "filter/page_stages.h"
#include "filter/xps_package.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/stream/file_stream.h"
#include "layout/layout.h"
#include "layout/stage_cover.h"
#include "layout/stage_duplex.h"
#include "layout/stage_exception.h"
#include "layout/stage_nup.h"
#include "layout/stage_overlay.h"
#include "layout/stage_scale.h"
#include "layout/stage_watermark.h"
#include "layout/xps_consumer.h"
#include "package/discard_control.h"
#include "package/document.h"
#include "package/document_seq.h"
#include "package/package_root.h"
#include "package/page.h"
#include "ticket/feature_exception.h"
#include "ticket/feature_layout.h"
#include "ticket/feature_overlay.h"
#include "ticket/feature_params.h"
#include "ticket/feature_sheets.h"
#include "ticket/ticket.h"

namespace {

// Drives a job from the package root down to single pages. process() finds the document sequence
// and runs processSeq() on it, again when the consumer asks for a rerun; processSeq() settles the
// job's copies and hands documents to processDoc(), which feeds pages through a chain of layout
// stages. The consumer hears jobBegin, documentBegin, documentEnd and jobEnd in that nesting, then
// walkEnd. Copies can come from repeated passes, the page sink or the device, and a count moved to
// one must not stay with another. A failure returns false up to process(), which calls the
// consumer's finish().
constexpr uint32_t kTicketType = 15;

template <class... A>
void report(const char* source, const char* format, const A&... args) {
  cmnErrorLog::Add(0, 6, 1, source, format, args...);
}

const char16_t* uriOf(const opcPart* part) { return part ? part->name() : u""; }

// The merge of two tickets, either of which may be absent; false when a merge of two fails.
bool mergeOrTake(ptTicket* broader, ptTicket* specific, ptTicket** out) {
  // With one ticket missing, the other is passed on as it is. With both missing the result is null
  // and still a success, so callers must test the ticket before using it.
  if (!broader || !specific) {
    *out = broader ? broader : specific;
    return true;
  }
  return ptTicket::mergeTickets(broader, specific, out) && *out;
}

}  // namespace

xpsPackage::xpsPackage(opcArchive* archive, const cfgBase* config, opcPartCache& cache, xmlNamespaceTbl& namespaces,
                       cmnErrorLog* log, cmnProgress* progress)
    : xpsConfiguredPackage(namespaces, archive, cache, config, log, progress) {}

// Stages hold a pointer to this package, so the chain goes while the package is still whole.
xpsPackage::~xpsPackage() { m_chain.reset(); }

// Without a progress object nothing can request an abort, and the walk simply runs on.
bool xpsPackage::walkAborted() const noexcept { return progress() && progress()->abortRequested(); }

bool xpsPackage::debugTicket(ptTicket*& ticket) {
  constexpr const char* kSource = "xpsPackage::process";
  ticket = nullptr;
  const cfgBase* cfg = config();
  const cfgOverrides* o = cfg ? cfg->overrides() : nullptr;
  const char16_t* name = o ? o->debugTicket : nullptr;
  // Having no override is a success with a null ticket; false is kept for an override that was
  // named but could not be used.
  if (!name) return true;
  cmnFileStream* file = new cmnFileStream(name, cmnStream::accessRead, cmnFileStream::openExisting, 0, nullptr);
  opcPart* part = cache().factory()->createLocal(u"@pt.debug", file, kTicketType, this);
  file->release();
  auto* t = dynamic_cast<ptTicket*>(part);
  // The cast gives null both for a part that was not created and for one of another type.
  if (!t) {
    report(kSource, "Failed to create optional print ticket; nm: %ls", name);
    return false;
  }
  t->setScope(0);
  if (!t->digest()) {
    report(kSource, "Failed to digest debug-override ticket; nm: %ls", name);
    return false;
  }
  ticket = t;
  return true;
}

bool xpsPackage::process(xpsConsumer* consumer) {
  bool ok = true;
  try {
    ptTicket* debug = nullptr;
    ok = debugTicket(debug);
    // The abort test comes first, so a cancelled job does not start digesting the package.
    if (ok && (walkAborted() || !digest())) ok = false;
    auto* rootPart = dynamic_cast<opcRoot*>(root());
    xpsDocumentSeq* sequence = nullptr;
    xpsDiscard* discard = nullptr;
    if (ok) {
      // The root cast can fail, so both lookups test it. A missing discard control is accepted and
      // passed on as null, while a missing sequence ends the job.
      sequence = rootPart ? dynamic_cast<xpsDocumentSeq*>(rootPart->firstRelated()) : nullptr;
      discard = rootPart ? dynamic_cast<xpsDiscard*>(rootPart->discardControl()) : nullptr;
      if (!sequence) ok = false;
    }
    // A module that asks for every run again would keep the job going forever: three re-runs at most.
    constexpr uint32_t kMaxReruns = 3;
    for (uint32_t reruns = 0; ok; ++reruns) {
      ok = processSeq(consumer, sequence, discard, debug);
      // A failed run is not repeated, even if the consumer asked for it.
      if (!ok || !consumer->rerunRequested()) break;
      // The first run has reruns at 0 and the fourth has it at 3, so a request made after the
      // fourth run fails the job and reports 4 runs.
      if (reruns == kMaxReruns) {
        report("xpsPackage::process", "Output module asked to run the job again too often; runs: %u", reruns + 1);
        ok = false;
        break;
      }
      // The module asked for the job again: the sequence is read again from its first document.
      sequence->reset();
    }
    // Comes once, after the last good run; if it fails, the consumer gets finish() as after the
    // other failures.
    if (ok) ok = consumer->walkEnd();
  } catch (const cmnException&) {
    ok = false;
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    // The job has failed already, so an exception from finish() is swallowed and the report below
    // still gets its turn.
    try {
      consumer->finish();
    } catch (...) {
    }
    // This general message is a fallback: an abort is not reported as an error, and a log that
    // already holds an entry needs no vaguer one.
    if (!walkAborted() && errorLog() && errorLog()->count() == 0) {
      try {
        errorLog()->report(6, 6, 0, "xpsPackage::process", "Processing of package failed");
      } catch (...) {
      }
    }
  }
  return ok;
}

bool xpsPackage::processSeq(xpsConsumer* consumer, xpsDocumentSeq* sequence, xpsDiscard* discard, ptTicket* debug) {
  constexpr const char* kSource = "xpsPackage::processSeq";
  try {
    if (!sequence->digest()) return false;
    ptTicket* merged = nullptr;
    if (!mergeOrTake(sequence->ticket(), debug, &merged)) {
      report(kSource, "Failed to create a merged print ticket for seq; uri: %ls", uriOf(sequence));
      return false;
    }
    const cfgBase& cfg = *config();
    if (const ptDocumentOverlay* overlay = merged ? merged->getOverlay() : nullptr;
        overlay && overlay->mode() == ptDocumentOverlay::modeCreate) {
      // Creating an overlay replaces printing. Success returns before jobBegin(), so the consumer
      // sees no job for this run.
      if (processOverlay(sequence, overlay)) return true;
      report(kSource, "Failed to create overlay; dst: %ls", overlay->file().c_str());
      return false;
    }
    ptTicket* device = nullptr;
    if (merged) {
      consumer->ticketNotify(merged);
      device = merged->getDeviceTicket(cfg);
      if (!device) {
        report(kSource, "Failed to create a filtered print ticket for seq; uri: %ls", uriOf(sequence));
        return false;
      }
    }
    const bool reverse = merged && cfg.pageOrder() && merged->isReverseOrder();
    uint32_t passes = 1, copies = 1;
    const uint32_t n = merged ? merged->getJobCopies() : 1;
    // Two or more copies can come only from a merged ticket, and then device was set above; that
    // is why neither is tested in this block.
    if (n >= 2) {
      bool set = true;
      // Uncollated copies travel into processDoc(), where they multiply the document's own.
      // Collated ones become passes over the whole sequence, so documents A and B with n = 2 give
      // A B A B. In both cases the device's count drops to 1, or the copies would be multiplied
      // again. Collated copies without the jobCollate setting stay with the device.
      if (!merged->isJobCollated()) {
        copies = n;
        set = device->setJobCopies(1);
      } else if (cfg.jobCollate()) {
        passes = n;
        set = device->setJobCopies(1);
      }
      if (!set) {
        report(kSource, "Failed to update job copies in filtered ticket");
        return false;
      }
      if (passes > 1 && consumer->capSmartCollate()) {
        uint32_t documents = 0;
        if (!sequence->documentCount(documents)) {
          report(kSource, "Failed to count documents in sequence; uri: %ls", uriOf(sequence));
          return false;
        }
        // For a single document, passes over the sequence and copies of the document amount to the
        // same output, so 3 passes of 1 copy become 1 pass of 3 copies and processDoc() can deal
        // with them.
        if (documents < 2) copies = passes, passes = 1;
      }
    }
    if (!consumer->jobBegin(sequence->cloneWithTicket(false, true, device))) return false;
    bool ok = true;
    // A rerun request ends the passes early but is no failure: jobEnd() is still called, and
    // process() then starts the job over.
    while (ok && passes > 0 && !consumer->rerunRequested()) {
      const bool last = passes == 1;
      for (;;) {
        xpsDocument* document = nullptr;
        // In reverse order the documents are taken from the other end. The document is handed over
        // to the caller, and held frees it after its turn.
        if (!sequence->documentQuery(reverse ? -1 : 0, document, true)) {
          report(kSource, "Failed to query document in sequence; uri: %ls", uriOf(sequence));
          ok = false;
          break;
        }
        if (!document) break;
        std::unique_ptr<xpsDocument> held(document);
        // The discard control is passed on in the last pass only, because an earlier pass would
        // drop resources that the next one reads again.
        if (!processDoc(consumer, document, last ? discard : nullptr, merged, debug, copies)) {
          ok = false;
          break;
        }
        if (consumer->rerunRequested()) break;
      }
      // Rewinds the sequence, so the next pass finds its documents again.
      sequence->reset();
      --passes;
    }
    if (!ok) return false;
    return consumer->jobEnd();
  } catch (const std::exception&) {
    return false;
  }
}

bool xpsPackage::processDoc(xpsConsumer* consumer, xpsDocument* document, xpsDiscard* discard,
                            ptTicket* sequenceTicket, ptTicket* debug, uint32_t n) {
  constexpr const char* kSource = "xpsPackage::processDoc";
  // Drops the chain on whichever path leaves the function, exceptions included, so m_chain does
  // not carry stages with pointers to this document's tickets into the next document.
  struct ChainEnd {  // the chain lives for this document only
    std::unique_ptr<xpsLayout>& chain;
    ~ChainEnd() { chain.reset(); }
  } chainEnd{m_chain};
  try {
    if (walkAborted() || !document->digest()) return false;
    const cfgBase& cfg = *config();
    ptTicket* docTicket = nullptr;
    if (!mergeOrTake(sequenceTicket, document->ticket(), &docTicket)) {
      report(kSource, "Failed to create a merged print ticket for doc; uri: %ls", uriOf(document));
      return false;
    }
    ptTicket* merged = nullptr;
    // The debug ticket is already part of sequenceTicket, but the document's own ticket was merged
    // over that and may have overridden it. Merging it once more gives it the last word.
    if (!mergeOrTake(docTicket, debug, &merged)) {
      report(kSource, "Failed to create a merged debug-override ticket for doc; uri: %ls", uriOf(document));
      return false;
    }
    ptTicket* device = nullptr;
    // Only the document's own ticket is filtered here; the one for the sequence went out with
    // jobBegin().
    if (document->ticket()) {
      device = document->ticket()->getDeviceTicket(cfg);
      if (!device) {
        report(kSource, "Failed to create a filtered ticket for doc; uri: %ls", uriOf(document));
        return false;
      }
    }
    const bool reverse = merged && cfg.pageOrder() && merged->isReverseOrder();
    const bool booklet = merged && cfg.booklet() && merged->isBooklet();

    // Copies of the document: replayed passes, copies made by the page sink, or left to the device.
    uint32_t passes = 1, sinkCopies = 1;
    if (merged || n >= 2) {
      const uint32_t d = merged && merged->getDocumentCopies() ? merged->getDocumentCopies() : 1;
      // The document's copies multiply with those handed down by processSeq(): d = 2 and n = 3
      // give c = 6. The branches below give that count to the passes, to the sink or to the
      // device, and to one of them only, because their counts would multiply each other.
      const uint32_t c = d * n;
      if (merged && merged->isDocumentCollated() && cfg.docCollate()) {
        passes = c;
      } else if (cfg.docCopyCount()) {
        sinkCopies = c;
      } else if (c != (merged ? merged->getDocumentCopies() : 1)) {
        // The count has to be written only where c differs from the ticket's own, for example when
        // n is above 1. A document without a ticket gets an empty one to carry it.
        if (!device) {
          device = dynamic_cast<ptTicket*>(cache().factory()->createNew(kTicketType, this));
          if (!device) {
            report(kSource, "Unable to build an empty filtered ticket");
            return false;
          }
        }
        if (!device->setDocumentCopies(int32_t(c))) {
          report(kSource, "Unable to set document copies in filtered ticket");
          return false;
        }
      }
    }
    const ptDocumentPageRanges* ranges = merged ? merged->getPageRanges() : nullptr;

    // The chain, built from its end: the page sink last, the loader first, the finishing stages between
    // them in the table's order. Rows of stages this build does not have yet are left out.
    bool stop = false;
    // The address of stop goes to the sink and to the smart-collate stage, which lets either end
    // the passes early.
    xpsLayout* next = new PageSink(merged, this, consumer, debug, sinkCopies, passes, &stop);
    // Holds the chain built so far, so that an exception while the rows are being set up does not
    // lose it.
    std::unique_ptr<xpsLayout> guard(next);
    // make() receives the stage that comes next and returns a new one placed in front of it. The
    // lambdas refer to locals of this function, so the rows have to be turned into stages before
    // it returns.
    struct Row {
      bool present;
      std::function<xpsLayout*(xpsLayout*)> make;
    };
    const bool smartCollate =
        consumer->capSmartCollate() &&
        ((merged && merged->isDocumentCollated() && cfg.docCollate()) ||
         (merged && !merged->isJobCollated() && cfg.jobCopyCount()));
    const ptNUp* nup = merged ? merged->getNUp() : nullptr;
    // One page per sheet counts as no N-up at all; otherwise the stage would be added and the flag
    // passed to the scaling stage would change.
    if (nup && nup->pagesPerSheet() < 2) nup = nullptr;
    const uint8_t nupFlags = uint8_t((cfg.nUpEjectOnNewSize() ? xpsLayoutNUp::flagEjectOnNewSize : 0) |
                                     (cfg.nUpScaleMedia() ? xpsLayoutNUp::flagScaleMedia : 0) |
                                     (cfg.nUpSingleLayout() ? xpsLayoutNUp::flagSingleLayout : 0));
    const ptBinding* binding = merged ? merged->getBinding() : nullptr;
    const ptOrvCover* frontCover = merged ? merged->getDocumentCoverFront() : nullptr;
    const ptOrvCover* backCover = merged ? merged->getCoverBack() : nullptr;
    const ptDocumentInterleaves* interleaves = merged ? merged->getInterleaves() : nullptr;
    // Numbered exceptions of the merged ticket, each of its own stage, in list order.
    std::vector<Row> mediaRows, watermarkRows, overlayRows, blankRows;
    if (merged && cfg.exceptions()) {
      // The exceptions are sorted by kind into separate lists. The kind decides the place in the
      // chain, and the ticket's order counts only among exceptions of one kind.
      for (ptElement* e : merged->exceptions) {
        // The cast pointers m, w, o and b are captured by value, because they go out of scope with
        // this if chain, long before the rows are made into stages.
        if (auto* m = dynamic_cast<const ptMediaException*>(e))
          mediaRows.push_back({true, [m](xpsLayout* after) -> xpsLayout* { return new xpsLayoutMediaException(m, after); }});
        else if (auto* w = dynamic_cast<const ptWatermarkException*>(e))
          watermarkRows.push_back({true, [&, w](xpsLayout* after) -> xpsLayout* {
                                     return new xpsLayoutWatermarkException(merged, debug, w, after);
                                   }});
        else if (auto* o = dynamic_cast<const ptOverlayException*>(e))
          overlayRows.push_back({true, [&, o](xpsLayout* after) -> xpsLayout* {
                                   return new xpsLayoutOverlayException(merged, debug, o, consumer, after);
                                 }});
        else if (auto* b = dynamic_cast<const ptBlankException*>(e))
          blankRows.push_back({true, [&, b](xpsLayout* after) -> xpsLayout* {
                                 return new xpsLayoutBlankException(merged, b, reverse, after);
                               }});
      }
    }
    // The watermark goes on before the scaling stage when it is zoomed with the page, else after it.
    const Row watermarkFirst[] = {
        {cfg.watermarks() && cfg.wmZoom(),
         [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutWatermark(merged, debug, after); }},
        {cfg.scaling(),
         [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutScale(merged, debug, !booklet && !nup, after); }},
        {cfg.watermarks() && !cfg.wmZoom(),
         [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutWatermark(merged, debug, after); }},
    };
    // A booklet switches the N-up stage off, even if the ticket asks for both.
    const Row frontRows[] = {
        {booklet, [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutBooklet(merged, debug, this, after); }},
        {cfg.orvCovers() && frontCover && frontCover->code() != 0,
         [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutOrvCoverFront(merged, after); }},
        {!booklet && cfg.nUp() && nup,
         [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutNUp(merged, debug, nupFlags, after); }},
        {cfg.overlays(),
         [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutOverlay(merged, debug, consumer, after); }},
    };
    // The side-reorder row has no condition, so there is at least one stage between the loader and
    // the sink.
    const Row backRows[] = {
        {merged && merged->isDuplex(),
         [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutDuplex(merged, debug, consumer, this, after); }},
        {cfg.orvCovers() && backCover && backCover->code() != 0,
         [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutOrvCoverBack(merged, after); }},
        {true, [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutCsmSideReorder(merged, this, consumer, after); }},
        {cfg.interleaves() && interleaves && interleaves->mode() != 0,
         [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutInterleave(merged, after); }},
        {cfg.poster(), [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutPoster(merged, debug, after); }},
        {merged && cfg.mirrorImage(),
         [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutMirror(merged, debug, after); }},
        {cfg.bindingShift() && binding && binding->isEdgeBinding(),
         [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutBindingShift(merged, debug, after); }},
        {reverse, [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutReverse(merged, after); }},
        {smartCollate, [&](xpsLayout* after) -> xpsLayout* { return new PageSmartCollate(merged, &stop, after); }},
        // Built with the chain, that is at the start of the first pass; later passes reuse it.
        {merged && merged->isDuplex() && consumer->capManualDuplex(),
         [&](xpsLayout* after) -> xpsLayout* { return new xpsLayoutManualDuplex(merged, consumer, after); }},
    };
    // The order of these inserts is the order in which a page meets the stages: media exceptions,
    // watermark and scaling, watermark exceptions, the front rows, overlay exceptions, blank
    // exceptions, then the back rows.
    std::vector<Row> rows = mediaRows;
    rows.insert(rows.end(), std::begin(watermarkFirst), std::end(watermarkFirst));
    rows.insert(rows.end(), watermarkRows.begin(), watermarkRows.end());
    rows.insert(rows.end(), std::begin(frontRows), std::end(frontRows));
    rows.insert(rows.end(), overlayRows.begin(), overlayRows.end());
    rows.insert(rows.end(), blankRows.begin(), blankRows.end());
    rows.insert(rows.end(), std::begin(backRows), std::end(backRows));
    // Testing before decrementing lets the unsigned index stop at zero. With two present rows A
    // and B, B is first put before the sink and then A before B, so a page meets A, B and the
    // sink.
    for (size_t i = rows.size(); i-- > 0;) {
      if (!rows[i].present) continue;
      // The new stage takes over the one behind it, so guard lets go first; otherwise the rest of
      // the chain would have two owners.
      guard.release();
      next = rows[i].make(next);
      guard.reset(next);
    }
    guard.release();
    // Built once for the document and used by each of its passes, so what a stage remembers can
    // last from one pass to the next.
    m_chain.reset(new PageLoad(next, consumer));

    const bool discards = cfg.obeyDiscards() && discard && !booklet;
    bool ok = true;
    // stop is looked at between passes only, so a pass already under way reads its pages to the
    // end.
    while (ok && passes > 0 && !stop && !consumer->rerunRequested()) {
      const bool lastPass = passes == 1;
      // Called once per pass, so the consumer sees each replayed copy as a document of its own,
      // with a fresh clone carrying the device ticket.
      if (!consumer->documentBegin(document->cloneWithTicket(false, true, device))) return false;
      if (ranges) {
        uint32_t count = 0;
        if (!document->pageCount(count)) {
          report(kSource, "%ls: Failed to get total page count in document", uriOf(document));
          return false;
        }
        // Applied in each pass, after the reset() that ended the one before.
        if (!document->applyPageRanges(ranges)) {
          report(kSource, "%ls: Failed to remove unwanted pages from the document", uriOf(document));
          return false;
        }
      }
      for (;;) {
        xpsPage* page = nullptr;
        // The query hands the page over: it is deleted here on an abort or when it lies outside
        // the ranges, and otherwise goes to the chain.
        if (!document->pageQuery(0, page, true)) {
          report(kSource, "%ls: Failed to retrieve page from document", uriOf(document));
          return false;
        }
        if (!page) break;
        if (walkAborted()) {
          delete page;
          return false;
        }
        // The range test is skipped for a booklet when discards are obeyed and a discard control
        // exists; such a page goes on into the chain.
        if (ranges && !(booklet && cfg.obeyDiscards() && discard) && !ranges->contains(page->pageNumber())) {
          delete page;
          continue;
        }
        // The page's name outlives the page: the chain may delete it before the discard control hears
        // of it, and it hears only once the page went through the chain (its resources are still used).
        const std::u16string name = page->name();
        // The page belongs to the chain from this call on, also when it fails, so it must be
        // neither used nor deleted afterwards.
        if (!m_chain->addPage(page)) return false;
        // Works together with processSeq(), which passes discard in its last pass only: with 2 job
        // passes and 3 document passes, only the sixth reading reports its pages.
        if (discards && lastPass && !reverse && !discard->sentinelReached(name.c_str())) return false;
      }
      if (walkAborted()) return false;
      // Stages that gather pages send on what they still hold, which must happen before
      // documentEnd(). With a rerun requested this is left out, as the job starts over anyway.
      if (!consumer->rerunRequested() && !m_chain->flush()) return false;
      if (!consumer->documentEnd()) return false;
      // Rewinds the document, so the next pass reads its pages from the start.
      document->reset();
      --passes;
    }
    return ok;
  } catch (const std::exception&) {
    return false;
  }
}
