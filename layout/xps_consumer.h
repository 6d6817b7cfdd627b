// xpsConsumer: the receiving end of the package walk. It takes job, document and page events, answers
// the capability questions the walk and the layout stages ask of the output, and sets up the colour
// profiles of a page on a colour manager. The print path's consumer draws each side into the output;
// test consumers record or rewrite what they get.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "package/profile_ref.h"
#include "raster/color/color_profile.h"

class cfgBase;
class cmnProgress;
class opcPackage;
class ptTicket;
class qzrColorMgr;
class qzrMemMgr;
class qzrOut;
class xmlNamespaceTbl;
class xpsDocument;
class xpsDocumentSeq;
class xpsPage;
class xpsProfile;

class xpsConsumer {
 public:
  // Flag word.
  static constexpr uint32_t flagSheetOpen = 0x1;
  static constexpr uint32_t flagFrontDone = 0x2;   // the open sheet's front side is drawn or emitted blank
  static constexpr uint32_t flagNextBack = 0x4;    // a notify of kind 1 said the next side is a back
  static constexpr uint32_t flagRerun = 0x8;       // the module asked for the job to run again

  // Everything is borrowed.
  xpsConsumer(uint32_t jobId, cmnProgress* progress, cfgBase* config, qzrOut* output, xmlNamespaceTbl* namespaces,
              qzrMemMgr* memory) noexcept;
  xpsConsumer(const xpsConsumer&) = delete;
  xpsConsumer& operator=(const xpsConsumer&) = delete;
  virtual ~xpsConsumer();

  // Virtual operations in slot order; the base answers as a consumer without an output.
  virtual void finish() = 0;
  virtual void purgeCaches(uint32_t /*flags*/) {}
  virtual bool capManualDuplex() { return false; }
  virtual bool optionSideOrder() { return false; }
  virtual bool capSmartCollate() { return false; }
  virtual bool capLonePage() { return false; }
  virtual bool walkEnd() = 0;
  // The copies are the consumer's: it deletes them.
  virtual bool documentBegin(xpsDocument* copy) = 0;
  virtual bool documentEnd() = 0;
  virtual bool jobBegin(xpsDocumentSeq* copy) = 0;
  virtual bool jobEnd() = 0;
  // The page is the consumer's from the call.
  virtual bool deliverPage(xpsPage* page) = 0;
  virtual bool notify(uint32_t kind, uintptr_t a, uintptr_t b);
  virtual void ticketNotify(ptTicket* /*ticket*/) {}
  // The output may reorder the queued sides of a document in place.
  virtual bool reorderSides(opcPackage* /*package*/, ptTicket* /*document*/, std::vector<xpsPage*>& /*queue*/) {
    return false;
  }
  // Pages are loaded with their deferred content before delivery.
  virtual bool markupLoad() { return false; }
  virtual bool manualDuplexBin(uint16_t& /*bin*/) { return false; }
  virtual bool manualDuplexReverse() { return false; }
  virtual bool manualDuplexHoldFronts() { return false; }
  virtual bool sharedOverlay() { return false; }
  virtual bool rerunRequested() { return (m_flags & flagRerun) != 0; }
  virtual bool tagBits(uint32_t& /*bits*/) { return false; }

  // Profiles for untagged RGB and CMYK content: the package's built-in sRGB and CMYK profiles, or those
  // the ticket's PageSourceColorProfile names or embeds.
  bool setDefaultProfiles(opcPackage* package, qzrColorMgr* colors, ptTicket* ticket);
  // The blend space the ticket's PageBlendColorSpace names (unless the configuration forces its own).
  bool setBlendProfile(qzrColorMgr* colors, ptTicket* ticket);
  // The device override profile of the ticket's PageDeviceColorSpaceUsage.
  bool setDeviceProfile(opcPackage* package, qzrColorMgr* colors, ptTicket* ticket);

  // The colour manager's view of a profile part, made once per part and kept for the consumer's life.
  qzrColorProfile* profileRef(xpsProfile* part);
  // The package's built-in profiles by slot (0 sRGB, 1 scRGB, 2 CMYK, 3 sGray, 4 scGray), made once per
  // package (its part cache owns them); null when the resource cannot be had.
  xpsProfile* builtinProfile(opcPackage* package, uint32_t slot);

  uint32_t flags() const noexcept { return m_flags; }
  uint32_t jobId() const noexcept { return m_jobId; }
  ptTicket* jobTicket() const noexcept { return m_jobTicket; }
  ptTicket* documentTicket() const noexcept { return m_documentTicket; }
  cfgBase* config() const noexcept { return m_config; }
  qzrMemMgr* memory() const noexcept { return m_memory; }
  cmnProgress* progress() const noexcept { return m_progress; }

 protected:
  // A profile part of the package by URI (part type 11), or null.
  static xpsProfile* profilePart(opcPackage* package, const char16_t* uri);

  uint32_t m_jobId;
  uint32_t m_zero = 0;
  cmnProgress* m_progress;
  uint32_t m_flags = 0;
  cfgBase* m_config;
  qzrOut* m_output;
  ptTicket* m_jobTicket = nullptr;
  ptTicket* m_documentTicket = nullptr;
  xmlNamespaceTbl* m_namespaces;
  qzrMemMgr* m_memory;

 private:
  std::map<xpsProfile*, std::unique_ptr<xpsColorProfileRef>> m_profileRefs;  // of m_refsPackage's parts
  std::vector<std::unique_ptr<xpsColorProfileRef>> m_retiredRefs;
  opcPackage* m_refsPackage = nullptr;
  opcPackage* m_builtinPackage = nullptr;
  xpsProfile* m_builtin[5] = {};  // borrowed: the package's cache owns them
};
