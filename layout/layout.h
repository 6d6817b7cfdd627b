// xpsLayout: one stage of the chain a document's pages pass through between reading and drawing. A
// stage owns every page handed to it: it passes the page on (ownership goes with it), keeps it to pass
// on later, or deletes it. False from any stage ends the document; deleting the first stage deletes the
// whole chain and every page a stage still holds.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "foundation/core/error_log.h"
#include "ticket/feature_element.h"
#include "ticket/feature_overlay.h"
#include "ticket/feature_watermark.h"

class cfgBase;
class opcPackage;
class ptTicket;
class xpsPage;

// What the stages and the tickets' overlay and watermark features need of the job's part factory: blank
// pages, overlay packages and watermark markup. The print filter's factory implements it.
class xpsLayoutPageFactory : public ptJobServices, public ptWatermarkServices {
 public:
  virtual ~xpsLayoutPageFactory() = default;
  // A blank page, {width, height} in 1/96 inch (swapped for orientations 1 and 3); null on failure.
  virtual xpsPage* createPage(float width, float height, uint32_t orientation, ptTicket* ticket,
                              opcPackage* package) = 0;
  const cfgBase* jobConfig(opcPackage* package) override;
  // An xpsOverlayCore over a part cache of this factory (which must also be the package's part factory).
  ptDocumentOverlay::ovlCore* loadOverlay(const std::u16string& path, const std::vector<uint8_t>* bytes,
                                          opcPackage* package) override;
  // Watermarks (watermark_markup.cpp).
  bool measureText(opcPart* font, const std::u16string& text, float box[4]) override;
  bool imageSize(opcPart* image, float& width, float& height) override;
  bool applyWatermark(const ptPageWatermark& watermark, opcPart* page, ptTicket& ticket) override;

 private:
  uint32_t m_overlays = 0;  // overlays loaded for the job, naming their dictionary parts
};

class xpsLayout {
 public:
  // `ticket`: the document's merged ticket (borrowed; null for stages that do not read it). `next` is owned.
  xpsLayout(ptTicket* ticket, xpsLayout* next) noexcept : m_ticket(ticket), m_next(next) {}
  xpsLayout(const xpsLayout&) = delete;
  xpsLayout& operator=(const xpsLayout&) = delete;
  // Deletes the next stage, so deleting the first stage deletes the chain.
  virtual ~xpsLayout();

  // End of a document copy: pass on what is held, then flush the next stage. The base forwards, and
  // answers false at the end of the chain.
  virtual bool flush();
  // Takes the page (owned from the call). The base forwards, and deletes the page when there is no next.
  virtual bool addPage(xpsPage* page);
  // The first page of a sheet (the imposing stages only; the base deletes the page and answers false).
  virtual bool beginSheet(xpsPage* page);

  ptTicket* ticket() const noexcept { return m_ticket; }
  xpsLayout* next() const noexcept { return m_next.get(); }
  // Appends `stage` (owned) after the last stage of this chain.
  void append(xpsLayout* stage) noexcept;

  // A blank page of that size (1/96 inch) in orientation 0 with that ticket, made by the package's part
  // factory, flag 0x2000 added. Throws cmnException "Failed to construct page" when none can be made.
  static xpsPage* createBlank(xpsLayout* stage, opcPackage* package, float width, float height, ptTicket* ticket);

  // The page's effective ticket: merge (document ticket, page's own), then merge (result, debug ticket),
  // so the debug ticket wins over the page too. Absent tickets are skipped (no ticket at all: null);
  // false when a merge fails. Merged tickets belong to the merge cache and are not released.
  static bool mergePageTicket(ptTicket* document, const xpsPage* page, ptTicket* debug, ptTicket** out);

 protected:
  // Hands the page to the next stage; without one the page is deleted and the answer is false.
  bool forward(xpsPage* page);

  ptTicket* m_ticket;
  std::unique_ptr<xpsLayout> m_next;
};

void xpsLayoutReportException(const char* source, const char* text) noexcept;

// Runs a stage operation: a cmnException (or a ticket's ptException) answers false, a standard exception
// is reported by its text (source `source`) and answers false. The operation deletes what it was handed on its own failure paths.
template <class F>
bool xpsLayoutGuard(const char* source, F&& body) noexcept {
  try {
    return body();
  } catch (const cmnException&) {
    return false;
  } catch (const ptException&) {
    return false;
  } catch (const std::exception& e) {
    xpsLayoutReportException(source, e.what());
    return false;
  }
}
