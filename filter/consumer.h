// cimConsumer: the consumer of the print path. Each side the page sink delivers gets its ticket merged
// and its markup loaded, opens or closes sheets on the output object, selects media and colour
// profiles, runs the page optimiser's passes and is drawn band by band into the output; job and
// document boundaries go to the output object too, and the module's request to re-run the job is kept
// for the package walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layout/xps_consumer.h"
#include "markup/xaml_states.h"
#include "raster/color/color_mgr.h"
#include "raster/rect.h"
#include "services/api/vyx_api.h"

class cimOutBase;
class cimPartFactory;
class qzrFontRip;
class xamlNode;
struct xamlMatrix_t;

// The printer-address record written into the job stream before the job begins: 600 bytes, the
// address as UTF-16LE in at most 292 code units (a surrogate pair that does not fit whole is left out).
inline constexpr uint32_t kQadRecordSize = 600;
inline constexpr uint32_t kQadAddressUnits = 292;
void cimQadRecord(const char16_t* address, uint8_t (&record)[kQadRecordSize]) noexcept;


class cimConsumer : public xpsConsumer, public VyxCacheOwner {
 public:
  // Everything is borrowed. Builds the colour manager, stores itself in the part factory's consumer
  // slot and registers its colour manager's caches with the output.
  cimConsumer(cimOutBase* output, uint32_t jobId, cimPartFactory* factory, cfgBase* config,
              xmlNamespaceTbl* namespaces, qzrMemMgr* memory, qzrFontRip* fontRip, cmnProgress* progress);
  ~cimConsumer() override;

  void finish() override;
  void purgeCaches(uint32_t flags) override;
  bool capManualDuplex() override;
  bool optionSideOrder() override;
  bool capSmartCollate() override;
  bool capLonePage() override;
  bool walkEnd() override;
  bool documentBegin(xpsDocument* copy) override;
  bool documentEnd() override;
  bool jobBegin(xpsDocumentSeq* copy) override;
  bool jobEnd() override;
  bool deliverPage(xpsPage* page) override;
  bool notify(uint32_t kind, uintptr_t a, uintptr_t b) override;
  bool markupLoad() override { return true; }
  bool reorderSides(opcPackage* package, ptTicket* document, std::vector<xpsPage*>& queue) override;
  bool manualDuplexBin(uint16_t& bin) override;
  bool manualDuplexReverse() override;
  bool manualDuplexHoldFronts() override;
  bool tagBits(uint32_t& bits) override;

  // A job of the error page: its job begin tells the module so.
  void setErrorPageJob(bool on) noexcept { m_errorPageJob = on; }

  qzrColorMgr& colors() noexcept { return m_colors; }
  qzrFontRip* fontRip() const noexcept { return m_fontRip; }
  cimPartFactory* partFactory() const noexcept { return m_factory; }
  cimOutBase* output() const noexcept { return m_out; }

 protected:
  void sheetBegin(xpsPage* page, ptTicket* ticket);
  void sheetEnd();
  // A side with nothing to draw. Takes the page from the holder when it becomes the pending blank front.
  void sideBlank(xpsPage*& page, ptTicket* ticket);
  // Runs the page's optimiser passes, bakes the device matrix and draws the side band by band; false
  // when the baked content turned out empty (the side is blank).
  bool drawSide(xpsPage* page, ptTicket* ticket, bool color, const xamlMatrix_t& device, const qzrRect_t& pixels);
  // The output's failure at a sheet, document or job end: its re-run code sets the re-run flag.
  bool endResult(bool ok);

 private:
  bool deliver(xpsPage*& page);

  cimOutBase* m_out;
  cimPartFactory* m_factory;
  qzrColorMgr m_colors;
  qzrFontRip* m_fontRip;
  xpsPage* m_pendingBlank = nullptr;  // owned
  ptTicket* m_pendingTicket = nullptr;
  bool m_errorPageJob = false;
};
