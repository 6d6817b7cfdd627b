#include "filter/consumer.h"

#include <cstring>
#include <memory>

#include "config/cfg_base.h"
#include "filter/output/out_base.h"
#include "filter/output/out_codes.h"
#include "filter/output/out_page.h"
#include "filter/part_factory.h"
#include "foundation/core/error_log.h"
#include "foundation/stream/stream.h"
#include "markup/xaml_device_matrix.h"
#include "markup/xaml_node.h"
#include "markup/xaml_optimize.h"
#include "markup/xaml_states.h"
#include "markup/xaml_stroke.h"
#include "package/configured_package.h"
#include "package/document.h"
#include "package/document_seq.h"
#include "package/page.h"
#include "ticket/feature_color.h"
#include "ticket/feature_page.h"
#include "ticket/ticket.h"

namespace {

const char* const kSheetBegin = "cimConsumer::sheetBegin";
const char* const kSheetEnd = "cimConsumer::sheetEnd";
const char* const kSideBlank = "cimConsumer::sideBlank";
const char* const kDeliver = "cimConsumer::deliverPage";

constexpr uint32_t kQadHead = 0x04550440, kQadTail = 0x04405540;

void putLE(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

qzrColorOptions colorOptions(const cfgBase* config) {
  qzrColorOptions o;
  if (config) {
    o.colorNodes = config->colorNodes();
    o.texturePoolBytes = config->texturePool();
    o.textureNodes = config->textureNodes();
    o.blendColorSpace = config->blendColorSpace();
  }
  return o;
}

bool monochromeOverride(const cfgBase* config) {
  const cfgOverrides* o = config ? config->overrides() : nullptr;
  return o && (o->flags & 0x2) != 0;
}

bool nonColorOutput(const ptTicket* ticket) {
  const ptPageOutputColor* c = ticket ? ticket->getOutputColor() : nullptr;
  return c && c->code() != 0;
}

uint32_t pageCopies(const ptTicket* ticket) { return ticket ? ticket->getPageCopies() : 1; }

// Deletes the page unless something took it.
struct PageHold {
  xpsPage*& page;
  ~PageHold() {
    delete page;
    page = nullptr;
  }
};

xamlRect_t fromPage(const xpsRect_t& r) { return {r.left, r.top, r.right, r.bottom}; }

// The output's device geometry as the page-to-device matrix reads it.
xamlDeviceDesc_t deviceOf(const cimOutSide& s) {
  xamlDeviceDesc_t d;
  d.xres = s.xResolution;
  d.yres = s.yResolution;
  d.width = s.width;
  d.height = s.height;
  d.binding = int32_t(s.duplex);
  d.feed = int32_t(s.landscape);
  d.mirror = s.mirrored != 0;
  d.rotate180 = s.rotate180 != 0;
  d.rotateBackSide = s.rotatedBacks != 0;
  return d;
}

xamlPageDesc_t pageOf(const xpsPage& page, const ptTicket* ticket) {
  xamlPageDesc_t p;
  page.mediaSize(p.width, p.height, ticket, false);
  p.orientation = int32_t(page.orientation(ticket));
  p.rotate180 = ticket && ticket->isRotate180();
  return p;
}

}  // namespace

// ---- printer-address record ----

void cimQadRecord(const char16_t* address, uint8_t (&record)[kQadRecordSize]) noexcept {
  std::memset(record, 0, sizeof record);
  putLE(record, kQadHead);
  putLE(record + 4, 1);
  putLE(record + 8, kQadRecordSize);
  size_t n = 0;
  while (address && address[n] && n < kQadAddressUnits) ++n;
  // A high surrogate whose partner would fall outside the room goes too: never half a character.
  if (n == kQadAddressUnits && address[n] && address[n - 1] >= 0xD800 && address[n - 1] <= 0xDBFF) --n;
  for (size_t i = 0; i < n; ++i) {
    record[12 + 2 * i] = uint8_t(address[i]);
    record[13 + 2 * i] = uint8_t(address[i] >> 8);
  }
  putLE(record + 596, kQadTail);
}

// ---- construction ----

cimConsumer::cimConsumer(cimOutBase* output, uint32_t jobId, cimPartFactory* factory, cfgBase* config,
                         xmlNamespaceTbl* namespaces, qzrMemMgr* memory, qzrFontRip* fontRip, cmnProgress* progress)
    : xpsConsumer(jobId, progress, config, output, namespaces, memory),
      m_out(output),
      m_factory(factory),
      m_colors(colorOptions(config), output, memory),
      m_fontRip(fontRip) {
  if (m_factory) m_factory->setConsumer(this);
  m_out->cacheSet(this);
  if (m_out->capRepeatDoc() && m_config) m_config->setDocCollate(false);
}

cimConsumer::~cimConsumer() {
  delete m_pendingBlank;
  m_out->cacheSet(nullptr);
  if (m_factory && m_factory->consumer() == this) m_factory->setConsumer(nullptr);
}

void cimConsumer::finish() {
  m_flags = 0;
  m_out->finish();
}

void cimConsumer::purgeCaches(uint32_t flags) {
  if (flags & 0x1) m_colors.textureCache().flush();
  if (flags & 0x2) m_colors.colorCache().clear();
  if ((flags & 0x4) && m_memory) m_memory->purgeAll();
}

bool cimConsumer::capManualDuplex() { return m_out->capManualDuplex(); }
bool cimConsumer::optionSideOrder() { return m_out->optionSideOrder(); }
bool cimConsumer::capSmartCollate() { return m_out->capSmartCollate(); }
bool cimConsumer::capLonePage() { return m_out->capLonePage(); }
bool cimConsumer::reorderSides(opcPackage* package, ptTicket* document, std::vector<xpsPage*>& queue) {
  return m_out->reorderSides(package, document, queue);
}
bool cimConsumer::manualDuplexBin(uint16_t& bin) { return m_out->manualDuplexBin(bin); }
bool cimConsumer::manualDuplexReverse() { return m_out->manualDuplexReverse(); }
bool cimConsumer::manualDuplexHoldFronts() { return m_out->manualDuplexHoldFronts(); }
bool cimConsumer::tagBits(uint32_t& bits) { return m_out->tagBits(bits); }

bool cimConsumer::walkEnd() {
  m_flags = 0;
  return true;
}

bool cimConsumer::notify(uint32_t kind, uintptr_t a, uintptr_t b) {
  xpsConsumer::notify(kind, a, b);
  return m_out->notify(kind, a, b);
}

bool cimConsumer::endResult(bool ok) {
  if (ok) return true;
  if (m_out->lastErrorCode() == cimErrRedrive) {
    m_flags |= flagRerun;
    return true;
  }
  return false;
}

// ---- job and document ----

bool cimConsumer::jobBegin(xpsDocumentSeq* copy) {
  std::unique_ptr<xpsDocumentSeq> own(copy);
  if (m_progress) m_progress->progress(0);
  m_jobTicket = copy ? copy->ticket() : nullptr;
  opcPackage* package = copy ? copy->package() : nullptr;
  const cfgBase* config = xpsPackageConfig(package);
  if (m_jobTicket && config && config->qad()) {
    if (const char16_t* address = m_jobTicket->getQadPrinterAddress()) {
      uint8_t record[kQadRecordSize];
      cimQadRecord(address, record);
      if (!m_out->jobDataWrite(record, kQadRecordSize)) return false;
    }
  }
  uint32_t jobFlags = (m_flags & flagRerun) ? 0x2 : 0;
  if (m_errorPageJob) jobFlags |= 0x1;
  m_flags &= ~flagRerun;
  if (!m_out->jobBegin(m_jobTicket, m_jobId, jobFlags)) return false;
  // The standard profiles every page may name: sRGB, scRGB, sGray, scGray (CMYK only when used).
  for (uint32_t slot : {0u, 1u, 3u, 4u}) {
    xpsProfile* part = builtinProfile(package, slot);
    if (!part || m_colors.addProfile(profileRef(part)) == 0) return false;
  }
  return true;
}

bool cimConsumer::jobEnd() {
  const bool ok = endResult(m_out->jobEnd());
  m_jobTicket = nullptr;
  return ok;
}

bool cimConsumer::documentBegin(xpsDocument* copy) {
  std::unique_ptr<xpsDocument> own(copy);
  if (m_progress) m_progress->progress(0);
  ptTicket* merged = nullptr;
  if (!ptTicket::mergeTickets(m_jobTicket, copy ? copy->ticket() : nullptr, &merged)) return false;
  m_documentTicket = merged;
  const uint32_t copies = merged ? merged->getDocumentCopies() : 1;
  const bool color = !monochromeOverride(m_config) && !nonColorOutput(merged);
  const bool ok = m_out->documentBegin(merged, color ? 1 : 0, copies);
  own.reset();
  if (m_out->capRepeatSheet() && m_config) m_config->setPageCopyCount(false);
  return ok;
}

bool cimConsumer::documentEnd() {
  bool ok = true;
  if ((m_flags & flagSheetOpen) || m_pendingBlank) {
    try {
      sheetEnd();
    } catch (const cmnException&) {
      ok = false;
    }
  }
  if (!endResult(m_out->documentEnd(m_documentTicket))) ok = false;
  m_flags &= ~flagNextBack;
  m_documentTicket = nullptr;
  return ok;
}

// ---- sheets ----

void cimConsumer::sheetBegin(xpsPage* page, ptTicket* ticket) {
  const cimOutPage p = cimOutPageOf(*page, ticket);
  if (!m_pendingBlank && !m_out->queryMedia(p, ticket))
    throw cmnException(kSheetBegin, "Failed to query media; err: %d", m_out->lastError());
  if (!m_out->sheetBegin(p, ticket, pageCopies(ticket)))
    throw cmnException(kSheetBegin, "Failed to begin sheet; err: %d", m_out->lastError());
  m_flags |= flagSheetOpen;
  if (m_pendingBlank) {
    std::unique_ptr<xpsPage> blank(m_pendingBlank);
    ptTicket* blankTicket = m_pendingTicket;
    m_pendingBlank = nullptr;
    m_pendingTicket = nullptr;
    if (!m_out->sideBlank(cimOutPageOf(*blank, blankTicket), blankTicket))
      throw cmnException(kSheetBegin, "Failed to emit blank side; err: %d", m_out->lastError());
    m_flags |= flagFrontDone;
  }
}

void cimConsumer::sheetEnd() {
  if (m_pendingBlank) {
    std::unique_ptr<xpsPage> blank(m_pendingBlank);
    ptTicket* ticket = m_pendingTicket;
    m_pendingBlank = nullptr;
    m_pendingTicket = nullptr;
    m_flags &= ~flagFrontDone;
    if (!endResult(m_out->sheetBlank(cimOutPageOf(*blank, ticket), ticket, pageCopies(ticket))))
      throw cmnException(kSheetEnd, "Failed to emit blank sheet; err: %d", m_out->lastError());
    return;
  }
  if (m_flags & flagSheetOpen) {
    const bool ok = m_out->sheetEnd();
    m_flags &= ~(flagSheetOpen | flagFrontDone);
    if (!endResult(ok)) throw cmnException(kSheetEnd, "Failed to end sheet; err: %d", m_out->lastError());
  }
  m_flags &= ~(flagSheetOpen | flagFrontDone);
}

void cimConsumer::sideBlank(xpsPage*& page, ptTicket* ticket) {
  const cimOutPage p = cimOutPageOf(*page, ticket);
  if (m_flags & flagSheetOpen) {
    // The back of the open sheet.
    if (m_out->optionSideMediaOverride() && !m_out->sideMediaOverride(p, ticket))
      throw cmnException(kSideBlank, "Failed to override media for side; err: %d", m_out->lastError());
    if (!setDeviceProfile(page->package(), &m_colors, ticket))
      throw cmnException(kSideBlank, "Unable to setup device color space for blank; uri: %ls", page->name());
    if (!m_out->sideBlank(p, ticket))
      throw cmnException(kSideBlank, "Failed to emit a blank side; uri: %ls, err: %d", page->name(), m_out->lastError());
    const bool ok = m_out->sheetEnd();
    m_flags &= ~(flagSheetOpen | flagFrontDone);
    if (!endResult(ok)) throw cmnException(kSideBlank, "Failed to end sheet; err: %d", m_out->lastError());
    return;
  }
  if (m_pendingBlank) {
    // Two blanks in a row: one blank sheet, this page its back.
    std::unique_ptr<xpsPage> blank(m_pendingBlank);
    ptTicket* blankTicket = m_pendingTicket;
    m_pendingBlank = nullptr;
    m_pendingTicket = nullptr;
    if (!endResult(m_out->sheetBlank(cimOutPageOf(*blank, blankTicket), blankTicket, pageCopies(blankTicket))))
      throw cmnException(kSideBlank, "Failed to emit blank sheet; err: %d", m_out->lastError());
    return;
  }
  if (!m_out->queryMedia(p, ticket)) throw cmnException(kSideBlank, "Failed to query media; err: %d", m_out->lastError());
  if (ticket && ticket->isDuplex() && !m_out->capManualDuplex()) {
    m_pendingBlank = page;
    m_pendingTicket = ticket;
    page = nullptr;
    return;
  }
  if (!endResult(m_out->sheetBlank(p, ticket, pageCopies(ticket))))
    throw cmnException(kSideBlank, "Failed to emit blank sheet; err: %d", m_out->lastError());
}

// ---- sides ----

bool cimConsumer::deliverPage(xpsPage* page) {
  PageHold hold{page};
  if (m_flags & flagRerun) return true;
  try {
    return deliver(page);
  } catch (const cmnException& e) {
    // Kept in the log, so the job's report says why the page failed instead of only that it did.
    cmnErrorLog::Add(0, 6, 1, kDeliver, "%s", e.what());
  } catch (const ptException&) {
    cmnErrorLog::Add(0, 6, 1, kDeliver, "%s", "Print ticket exception");
  } catch (const std::exception& e) {
    cmnErrorLog::Add(0, 6, 1, kDeliver, "%s", e.what());
  }
  return false;
}

bool cimConsumer::deliver(xpsPage*& page) {
  if (m_progress) m_progress->progress(0);
  if (!page->xamlLoad(false)) throw cmnException(kDeliver, "Failed to load page contents; uri: %ls", page->name());
  ptTicket* merged = nullptr;
  if (!ptTicket::mergeTickets(m_documentTicket, page->ticket(), &merged))
    throw cmnException(kDeliver, "Failed to merge page and document tickets; uri: %ls", page->name());
  if (merged && merged->isForceFrontSide()) sheetEnd();

  xamlNode* root = page->root();
  bool blank = (page->flags() & xpsPage::flagBlank) != 0 || !root;
  uint32_t content = 0;
  xamlMatrix_t device = xamlMatrix_t::Identity();
  qzrRect_t pixels = qzrRectEmpty;
  if (!blank) {
    if (!(m_flags & flagSheetOpen)) sheetBegin(page, merged);
    m_out->sideSettings();
    if (m_out->optionSideMediaOverride() && !m_out->sideMediaOverride(cimOutPageOf(*page, merged), merged))
      throw cmnException(kDeliver, "Failed to override side media for page; uri: %ls", page->name());
    if (!setDefaultProfiles(page->package(), &m_colors, merged))
      throw cmnException(kDeliver, "Unable to set default profiles for untagged data for page; uri: %ls", page->name());
    if (!setBlendProfile(&m_colors, merged))
      throw cmnException(kDeliver, "Unable to setup blend format for page; uri: %ls", page->name());
    if (!setDeviceProfile(page->package(), &m_colors, merged))
      throw cmnException(kDeliver, "Unable to setup device color space for page; uri: %ls", page->name());
    content = root->contentFlags(false);
    root->privatizeResources(0x1B8);
    // The content inside the imageable area, on the device, within the side.
    xamlRect_t bounds = xamlRect_t::empty();
    // The area as the page is oriented (turned for landscape pages), as the page's content lies.
    root->computeBounds(xamlMatrix_t::Identity(), fromPage(page->imageableArea(merged, true)), bounds);
    const bool front = !(m_flags & (flagFrontDone | flagNextBack));
    makeDeviceMatrix(deviceOf(m_out->side()), pageOf(*page, merged), device, front);
    if (!bounds.isEmpty()) {
      device.transformRect(bounds);
      const cimOutSide& s = m_out->side();
      bounds.intersect({0.0f, 0.0f, float(s.width), float(s.height)});
    }
    if (!bounds.isEmpty()) qzrRectSetCovering(pixels, bounds);
    blank = bounds.isEmpty() || pixels.isEmpty();
  }
  if (blank) {
    sideBlank(page, merged);
    return true;
  }
  bool color = true;
  if (monochromeOverride(m_config) || nonColorOutput(merged) ||
      (!(content & 0x1) && (m_out->capOptGray() || (!(content & 0x2) && m_out->capOptBw()))))
    color = false;
  if (!drawSide(page, merged, color, device, pixels)) {
    sideBlank(page, merged);
    return true;
  }
  if (!(m_flags & flagFrontDone) && merged && merged->isDuplex() && !m_out->capManualDuplex())
    m_flags |= flagFrontDone;
  else
    sheetEnd();
  return true;
}

bool cimConsumer::drawSide(xpsPage* page, ptTicket* ticket, bool color, const xamlMatrix_t& device,
                           const qzrRect_t& pixels) {
  xamlNode* root = page->root();
  auto poll = [&] {
    if (m_progress && m_progress->abortRequested()) throw cmnException(kDeliver, "Cancel detected");
  };
  const xamlRect_t deviceBox{float(pixels.left), float(pixels.top), float(pixels.right), float(pixels.bottom)};
  xamlFactory* factory = m_factory ? m_factory->xaml() : nullptr;
  qzrRect_t rect = qzrRectEmpty;
  {
    // The page markup's schedule: its passes, the device bake, the collapsing walk and the groups.
    xamlStOptimize state(factory, &m_colors, m_config, m_memory, page, ticket, deviceBox);
    state.setDeviceMatrix(device);
    state.m_resX = int32_t(m_out->side().xResolution);
    state.m_resY = int32_t(m_out->side().yResolution);
    m_colors.setFormats();
    if (!xamlOptimizePage(&state, root, m_progress, rect)) return false;
  }
  poll();
  if (!m_out->sideBegin(cimOutPageOf(*page, ticket), ticket, color ? 1 : 0, rect))
    throw cmnException(kDeliver, "Failed to start side of sheet; err: %d", m_out->lastError());
  {
    xamlStDraw state(&m_colors, m_memory, m_out, m_config, page, ticket);
    state.m_progress = m_progress;
    state.m_resX = int32_t(m_out->side().xResolution);
    state.m_resY = int32_t(m_out->side().yResolution);
    root->draw(rect, &state, color);
  }
  if (!m_out->sideEnd()) throw cmnException(kDeliver, "Failed to end side; err: %d", m_out->lastError());
  return true;
}
