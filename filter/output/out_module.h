// cimOut: the output object over an output module. Its constructor binds the module (library, entries,
// initialisation, table rules, options, trace mask, capabilities); every operation becomes the module's
// callback with its record, and the module's job bytes go to the job's output stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filter/output/out_base.h"
#include "platform/win32_types.h"
#include "raster/memory/mem_mgr.h"
#include "services/api/vyo_module.h"
#include "services/api/vyx_api.h"

class cfgBase;
class cmnFileTempStream;
class cmnProgress;
class cmnStream;
class qzrBand;
class qzrOutCmm;

class cimOut : public cimOutBase, public qzrMemUser, public VyxOutputContext {
 public:
  // Binds the module at `modulePath` (null or empty: nothing is bound, and the object behaves as a module
  // without callbacks). `parameter` (the printer name) reaches the module as UTF-8. Throws cmnException
  // with the binding's messages; the library is freed again before the exception passes on.
  cimOut(qzrMemMgr* memory, const char16_t* modulePath, const char16_t* parameter, cmnStream* destination,
         cfgBase* config, cmnProgress* progress);
  // The module's deinitialize entry, the library, the ticket files.
  ~cimOut() override;

  // ---- raster side ----
  void* bandAlloc(uint32_t bytes, uint32_t alignment) noexcept override;
  void bandFree(void* memory) noexcept override;
  bool bandHeightFixed(uint32_t& height) const noexcept override;
  bool bandHeightMultiple(uint32_t& multiple) const noexcept override;
  bool trimAlign(uint32_t (&alignment)[4]) const noexcept override;
  bool bandDeliver(qzrBitmap& band) noexcept override;

  // ---- job side ----
  void finish() noexcept override;
  bool capHeteroBanding() const noexcept override { return (m_caps & VYO_CAPS_HETERO_BANDING) != 0; }
  bool capManualDuplex() const noexcept override { return (m_caps & VYO_CAPS_MANUAL_DUPLEX) != 0; }
  bool capOptBw() const noexcept override { return (m_caps & VYO_CAPS_OPT_BW) != 0; }
  bool capOptGray() const noexcept override { return (m_caps & VYO_CAPS_OPT_GRAY) != 0; }
  bool capRepeatDoc() const noexcept override { return (m_caps & VYO_CAPS_REPEAT_DOC) != 0; }
  bool capRepeatSheet() const noexcept override { return (m_caps & VYO_CAPS_REPEAT_SHEET) != 0; }
  bool capBandSkip() const noexcept override { return (m_caps & VYO_CAPS_BAND_SKIP) != 0; }
  bool optionSideOrder() const noexcept override { return (m_options & VYO_OPTION_SIDE_ORDER) != 0; }
  bool capSmartCollate() const noexcept override { return (m_caps & VYO_CAPS_SMART_COLLATE) != 0; }
  bool capLonePage() const noexcept override { return (m_caps & VYO_CAPS_LONE_PAGE) != 0; }
  bool canTransformImage() const noexcept override { return m_cb.imageTransform != nullptr; }
  bool canTrim() const noexcept override;
  bool documentBegin(ptTicket* ticket, uint32_t colorFlag, uint32_t copies) noexcept override;
  bool documentEnd(ptTicket* ticket) noexcept override;
  VyxCacheOwner* cacheGet() noexcept override { return m_cache; }
  void adjustHints(uint32_t& hint) noexcept override;
  bool jobBegin(ptTicket* ticket, uint32_t jobId, uint32_t jobFlags) noexcept override;
  bool jobDataWrite(const void* bytes, uint32_t count) noexcept override;
  bool jobEnd() noexcept override;
  bool notify(uint32_t kind, uintptr_t value1, uintptr_t value2) noexcept override;
  bool sideMediaOverride(const cimOutPage& page, ptTicket* ticket) noexcept override;
  void cacheSet(VyxCacheOwner* cache) noexcept override { m_cache = cache; }
  bool queryMedia(const cimOutPage& page, ptTicket* ticket) noexcept override;
  bool sheetBegin(const cimOutPage& page, ptTicket* ticket, uint32_t copies) noexcept override;
  bool sheetBlank(const cimOutPage& page, ptTicket* ticket, uint32_t copies) noexcept override;
  bool sheetEnd() noexcept override;
  bool sideBegin(const cimOutPage& page, ptTicket* ticket, uint32_t colorFlag, qzrRect_t& rect) noexcept override;
  bool sideBlank(const cimOutPage& page, ptTicket* ticket) noexcept override;
  bool sideEnd() noexcept override;
  void* textureAlloc(size_t size) noexcept override { return cimOutBase::textureAlloc(size); }
  void textureFree(void* block) noexcept override { cimOutBase::textureFree(block); }
  bool imageTransform(uintptr_t v1, uintptr_t v2, uintptr_t v3, uintptr_t v4, uintptr_t v5) noexcept override;
  bool trimRect(const qzrRect_t& source, qzrRect_t& out) noexcept override;
  void sideSettings() noexcept override;
  bool optionAppDataHints() const noexcept override { return (m_options & VYO_OPTION_APPDATA_HINTS) != 0; }
  bool bandSizeMax(uint32_t& bytes) const noexcept override;
  bool brushScaleDpi(uint32_t& dpi) const noexcept override;
  bool optionSideMediaOverride() const noexcept override {
    return (m_options & VYO_OPTION_SIDE_MEDIA_OVERRIDE) != 0;
  }
  bool manualDuplexBin(uint16_t& bin) const noexcept override;
  bool manualDuplexReverse() const noexcept override { return (m_manualDuplex & VYO_MANUAL_DUPLEX_REV_BACKS) != 0; }
  bool manualDuplexHoldFronts() const noexcept override {
    return (m_manualDuplex & VYO_MANUAL_DUPLEX_REV_FRONTS) != 0;
  }
  bool overstrike(float& value) const noexcept override;
  bool optionImageHints() const noexcept override { return (m_options & VYO_OPTION_IMAGE_HINTS) != 0; }
  bool penScaleDpi(uint32_t& dpi) const noexcept override;
  bool optionPrintTickets() const noexcept override { return (m_options & VYO_OPTION_PRINT_TICKETS) != 0; }
  bool optionModuleSideOrder() const noexcept override { return optionSideOrder(); }
  // Query 14 over the queue's sides, the queue rebuilt in the module's order (out_side_order.cpp).
  bool reorderSides(opcPackage* package, ptTicket* document, std::vector<xpsPage*>& queue) noexcept override;
  bool tagBits(uint32_t& bits) const noexcept override;
  bool thinLineHints(uint32_t& width) const noexcept override;

  // ---- colours, images, textures and profiles through the module (out_convert.cpp, out_texture.cpp) ----
  bool colorConvert(uint32_t sid, const qzrColorValue_t& src, uint32_t did, qzrColorValue_t& dst,
                    uint32_t* flags) noexcept override;
  bool imageConvert(const qzrBitmap& src, qzrBitmap& dst, uint32_t* flags) noexcept override;
  bool textureColor(uint32_t source, const qzrColorValue_t& color, uint32_t* flags, const qzrPixelFormat_t* format,
                    qzrTexture** out) noexcept override;
  bool textureImage(const qzrBitmap& image, uint32_t* flags, const qzrPixelFormat_t* format,
                    qzrTexture** out) noexcept override;
  bool profileLoad(qzrColorProfile* profile) noexcept override;
  void profileUnload(qzrColorProfile* profile) noexcept override;
  // Only with the module's profile slot: query 16 over the stream's bytes answers 0.
  bool profileCompatible(cmnStream* profile) noexcept;
  // The colour-world store that converts what the module does not (made on first use; null when the
  // colour-management engine cannot start).
  qzrOutCmm* colorStore() noexcept;

  // ---- state for the band outputs and the tests ----
  const VyoCallbacks& callbacks() const noexcept { return m_cb; }
  void* moduleContext() const noexcept { return m_context; }
  uint32_t caps() const noexcept { return m_caps; }
  uint32_t options() const noexcept { return m_options; }
  int32_t lastModuleCode() const noexcept { return m_lastModuleCode; }
  bool extendedEntry() const noexcept { return m_initializeEx != nullptr; }
  uint32_t formatWordA() const noexcept { return m_formatA; }
  uint32_t formatWordB() const noexcept { return m_formatB; }
  size_t ticketFileCount() const noexcept { return m_ticketFiles.size(); }

  // The module's view of a band (format word by the band's output format).
  void bandRecord(const qzrBitmap& band, VyoRaster& raster) const noexcept;

 protected:
  // Records the module's code and its internal mapping; -12 also sets the job's abort flag. True for 0.
  bool moduleResult(int32_t code) noexcept;
  // A query: handled (0), failed (the code mapped, false), or not handled (-2 or no query slot: `handled`
  // false, answer true).
  bool query(uint32_t code, const void* input, uint32_t inputSize, void* answer, uint32_t answerSize,
             bool& handled) noexcept;
  // Blank side without the module's blank callbacks: the side's bands, erased.
  bool blankBands(const qzrRect_t& rect) noexcept;
  // Asks the band of the side's formats from the configuration; the caller walks it.
  bool refreshCaps() noexcept;

  struct Block {
    std::vector<uint8_t> bytes;
    const void* data() const noexcept { return bytes.empty() ? nullptr : bytes.data(); }
    uint32_t size() const noexcept { return static_cast<uint32_t>(bytes.size()); }
  };
  // Driver data of a ticket (0 start, 1 sheet, 2 end); false when the block cannot grow.
  bool driverData(ptTicket* ticket, uint32_t which, Block& out) noexcept;
  // The ticket as PrintTicket XML, written once per object into a temporary file.
  bool ticketXml(ptTicket* ticket, Block& out) noexcept;
  // Steps of the media query shared by query and override.
  bool mediaQuery(const cimOutPage& page, ptTicket* ticket, bool override) noexcept;
  bool trimAlignment(qzrRect_t& rect) noexcept;
  bool trimOverride(qzrRect_t& rect) noexcept;
  bool sheetCall(const cimOutPage& page, ptTicket* ticket, uint32_t copies, bool blank) noexcept;

  qzrMemMgr* m_memory;
  std::u16string m_modulePath;
  std::string m_parameter;
  HMODULE m_library = nullptr;
  VyoCallbacks m_cb{};
  void* m_context = nullptr;
  VyoDeinitializeFn m_deinitialize = nullptr;
  VyoInitializeFn m_initialize = nullptr;
  VyoInitializeExFn m_initializeEx = nullptr;
  uint32_t m_caps = 0;
  uint32_t m_options = 0;
  cmnStream* m_destination;  // borrowed
  uint32_t m_formatA = 0;
  uint32_t m_formatB = 0;
  bool m_overstrikeSet = false;
  float m_overstrike = 2.0f;
  uint32_t m_thinLine = 0;
  uint32_t m_bandSizeMax = 0;
  uint32_t m_brushDpi = 300;
  uint32_t m_penDpi = 0;
  uint32_t m_align[4] = {0, 0, 0, 0};
  int32_t m_lastModuleCode = 0;
  std::vector<std::pair<ptTicket*, cmnFileTempStream*>> m_ticketFiles;  // the streams are owned
  uint32_t m_manualDuplex = 0;
  uint16_t m_manualDuplexBin = 0;
  uint32_t m_bandHeightFlags = 0;
  uint32_t m_bandHeight = 0;
  cfgBase* m_config;      // borrowed
  VyxCacheOwner* m_cache = nullptr;  // borrowed
  cmnProgress* m_progress;  // borrowed
  std::unique_ptr<qzrOutCmm> m_cmm;
  bool m_cmmFailed = false;
};

// UTF-8 of a UTF-16 text, cut to at most `bytes` - 1 bytes without splitting a character, terminated.
void cimNarrow(const char16_t* text, char* out, size_t bytes) noexcept;
std::string cimNarrow(const char16_t* text);
