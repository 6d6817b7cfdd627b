// Binding of the module, the callback table's rules, queries and the job, document, sheet and side
// operations of cimOut.
#include "filter/output/out_module.h"

#include <cstring>
#include <exception>
#include <string>

#include "config/cfg_base.h"
#include "filter/output/out_codes.h"
#include "foundation/core/error_log.h"
#include "foundation/core/printer_data.h"
#include "foundation/stream/file_stream.h"
#include "foundation/stream/stream.h"
#include "platform/pal.h"
#include "platform/pal_library.h"
#include "raster/color/out_cmm.h"
#include "raster/memory/band.h"
#include "services/exports/vyx_exports.h"
#include "ticket/ticket.h"

namespace {

constexpr const char* kSource = "cimOut::cimOut";
constexpr uint32_t kTraceMaskDefault = 0xAA03A8;

// The extra information of a platform failure, as text for the binding messages.
std::string extraText(DWORD extra) { return extra ? std::to_string(extra) : std::string("none"); }

// Looks up an export that the module must have. A missing one throws, and the constructor's
// handler then unloads the library.
template <class F>
F entry(HMODULE library, const char* name, const std::string& path) {
  void* address = nullptr;
  DWORD extra = 0;
  if (const DWORD e = palProcAddress(library, name, &address, &extra); e != 0) {
    const std::u16string wide(name, name + std::strlen(name));
    throw cmnException(kSource, "Could not locate entry %ls in %s; err: %d; Addl info: %s", wide.c_str(),
                       path.c_str(), static_cast<int>(e), extraText(extra).c_str());
  }
  return reinterpret_cast<F>(address);
}

}  // namespace

// Loads the library, finds its entries, initializes it, settles the callback table and then asks
// for options, trace mask and capabilities. An empty path stops before all of this. Any failure
// throws, and since no destructor runs for a half-built object, the handler at the end does the
// cleanup itself.
cimOut::cimOut(qzrMemMgr* memory, const char16_t* modulePath, const char16_t* parameter, cmnStream* destination,
               cfgBase* config, cmnProgress* progress)
    : qzrMemUser(memory),
      m_memory(memory),
      m_modulePath(modulePath ? modulePath : u""),
      m_parameter(cimNarrow(parameter ? parameter : u"")),
      m_destination(destination),
      m_config(config),
      m_progress(progress) {
  if (m_modulePath.empty()) return;
  const std::string path = cimNarrow(m_modulePath.c_str());
  DWORD extra = 0;
  if (const DWORD e = palLibraryLoadW(m_modulePath.c_str(), &m_library, &extra); e != 0) {
    m_library = nullptr;
    throw cmnException(kSource, "Could not load library %ls; err: %d; Addl info: %s", m_modulePath.c_str(),
                       static_cast<int>(e), extraText(extra).c_str());
  }
  try {
    m_deinitialize = entry<VyoDeinitializeFn>(m_library, kVyoDeinitializeName, path);
    void* address = nullptr;
    // The extended entry is optional, so its absence is no error; only when the plain one is
    // missing as well does binding fail.
    if (palProcAddress(m_library, kVyoInitializeExName, &address, nullptr) == 0)
      m_initializeEx = reinterpret_cast<VyoInitializeExFn>(address);
    else
      m_initialize = entry<VyoInitializeFn>(m_library, kVyoInitializeName, path);

    // The cast to the base comes before the conversion to void*, because the address of a base can
    // differ from that of the whole object and a void* cannot be adjusted afterwards.
    void* writer = static_cast<VyxOutputContext*>(this);
    const int32_t rc = m_initializeEx
                           ? m_initializeEx(m_parameter.c_str(), vyxServiceTable(), writer, &m_cb, &m_context)
                           : m_initialize(m_parameter.c_str(), writer, &m_cb, &m_context);
    if (rc != 0) {
      // Cleared so that the handler below does not deinitialize a context whose initialization
      // failed.
      m_context = nullptr;
      throw cmnException(kSource, "Output module failed to initialize; err: %d", rc);
    }

    // The extended colour path is all four slots or none; band memory both slots or neither.
    if (m_cb.colorConvertEx && m_cb.imageConvertEx && m_cb.profileLoad && m_cb.profileUnload) {
      m_cb.colorConvert = nullptr;
      m_cb.imageConvert = nullptr;
    } else {
      m_cb.colorConvertEx = nullptr;
      m_cb.imageConvertEx = nullptr;
      m_cb.profileLoad = nullptr;
      m_cb.profileUnload = nullptr;
    }
    // With only one of the two, a block from one allocator would be released by the other.
    if (!m_cb.bandAlloc || !m_cb.bandFree) {
      m_cb.bandAlloc = nullptr;
      m_cb.bandFree = nullptr;
    }

    bool handled = false;
    uint32_t word = 0;
    // A failed or unknown query leaves m_options untouched and does not stop the binding.
    if (query(VYO_QUERY_OPTIONS, nullptr, 0, &word, sizeof word, handled) && handled) m_options = word;

    uint32_t mask = 0;
    DWORD needed = 0;
    // The printer's setting counts only if it was read without error and has exactly the size of
    // the mask. It then goes before any mask the module would give.
    const bool traced =
        m_config && readPrinterDataValue(m_config->printerHandle(), m_config->jobUserToken(), u"DebugTrace",
                                         reinterpret_cast<BYTE*>(&mask), sizeof mask, &needed) == 0 &&
        needed == sizeof mask;
    if (traced) {
      cmnTextLogSetTraceMask(mask);
    } else if (m_options & VYO_OPTION_TRACE_MASK) {
      word = 0;
      // The default mask is for a module that sets the option but does not know the query; if the
      // query fails, the mask stays as it was.
      if (query(VYO_QUERY_TRACE_MASK, nullptr, 0, &word, sizeof word, handled))
        cmnTextLogSetTraceMask(handled ? word : kTraceMaskDefault);
    }

    word = 0;
    // Unlike the options, a failed capability query is fatal. A module that merely does not know
    // the query counts as having no capabilities.
    if (!query(VYO_QUERY_CAPS, nullptr, 0, &word, sizeof word, handled))
      throw cmnException(kSource, "Query of capabilities failed; err: %d", m_lastModuleCode);
    m_caps = handled ? word : 0;
  } catch (...) {
    // The context must go before the library, since the function that ends it lives in that
    // library. Clearing the members leaves nothing behind that could be released twice.
    if (m_context && m_deinitialize) m_deinitialize(m_context);
    m_context = nullptr;
    palLibraryFree(m_library, nullptr);
    m_library = nullptr;
    throw;
  }
}

// Ends the context before unloading the library, as in the constructor's handler, then closes and
// releases the ticket streams collected in m_ticketFiles.
cimOut::~cimOut() {
  if (m_library) {
    if (m_deinitialize && m_context) m_deinitialize(m_context);
    palLibraryFree(m_library, nullptr);
  }
  for (auto& [ticket, stream] : m_ticketFiles) {
    stream->close();
    stream->release();
  }
}

// The common end of the module calls: the raw code goes to m_lastModuleCode, its mapped form to
// m_lastError, and only code 0 is success. A cancel from the module also asks the progress object
// to abort the job.
bool cimOut::moduleResult(int32_t code) noexcept {
  m_lastModuleCode = code;
  m_lastError = cimOutMapCode(code);
  if (code == VYO_ERR_CANCEL && m_progress) m_progress->requestAbort();
  return code == 0;
}

// Has three outcomes. A missing slot or a "bad query" code returns true with handled false, and
// the caller uses its default. An answer returns true with handled true. A failure returns false,
// also with handled true, so handled alone does not prove success.
bool cimOut::query(uint32_t code, const void* input, uint32_t inputSize, void* answer, uint32_t answerSize,
                   bool& handled) noexcept {
  handled = false;
  if (!m_cb.query) return true;
  // The size goes in by address as the capacity of the answer buffer. Callers preset the buffer,
  // so bytes the module does not write keep a known value.
  uint32_t size = answerSize;
  const int32_t rc = m_cb.query(m_context, code, inputSize, input, &size, answer);
  if (rc == VYO_ERR_BADQUERY) {
    m_lastModuleCode = rc;
    return true;
  }
  handled = true;
  return moduleResult(rc);
}

bool cimOut::refreshCaps() noexcept {
  bool handled = false;
  uint32_t word = 0;
  const bool ok = query(VYO_QUERY_CAPS, nullptr, 0, &word, sizeof word, handled);
  // The old capabilities are not kept: after a failed or unknown query the set is empty.
  m_caps = ok && handled ? cimOutNormalizeCaps(word) : 0;
  return ok;
}

// ---- band memory and delivery ---------------------------------------------------------------------

void* cimOut::bandAlloc(uint32_t bytes, uint32_t alignment) noexcept {
  // The constructor leaves both memory slots or neither, so this test and the one in bandFree
  // choose the same allocator for a block.
  if (!m_cb.bandAlloc) return cimOutBase::bandAlloc(bytes, alignment);
  void* block = nullptr;
  if (!moduleResult(m_cb.bandAlloc(m_context, bytes, alignment, &block))) return nullptr;
  return block;
}

void cimOut::bandFree(void* memory) noexcept {
  if (!m_cb.bandFree) return cimOutBase::bandFree(memory);
  m_cb.bandFree(m_context, memory);
}

// Describes a band for the module without copying it: the plane pointers lead into the band's own
// memory and hold only as long as that does.
void cimOut::bandRecord(const qzrBitmap& band, VyoRaster& r) const noexcept {
  std::memset(&r, 0, sizeof r);
  const uint32_t id = band.format ? band.format->id : 0;
  // The word of B is used only when B's output id differs from A's. When one format serves for
  // both, the ids and the words are equal and the choice makes no difference.
  r.format = id == m_side.outputB.id && id != m_side.outputA.id ? m_formatB : m_formatA;
  r.x = static_cast<uint32_t>(band.x);
  r.y = static_cast<uint32_t>(band.y);
  r.width = static_cast<uint32_t>(band.width);
  r.height = static_cast<uint32_t>(band.height);
  r.count = band.planeCount();
  for (uint32_t i = 0; i < r.count; ++i) {
    const qzrPlaneFormat_t& pf = band.format->planes[i];
    const qzrBitmap::Plane_t& p = band.planes[i];
    VyoPlane& out = r.planes[i];
    out.bits = static_cast<uint8_t>(pf.depth());
    uint16_t flags = 0;
    // The first test prevents a division by zero; 48 bits over 3 components give 16 and set the
    // flag.
    if (pf.components && pf.bitsPerSample / pf.components == 16) flags |= VYO_PLANE_16BIT;
    if (pf.flags & qzrPlaneFormat_t::flReversed) flags |= VYO_PLANE_REVERSE;
    if (pf.flags & qzrPlaneFormat_t::flTag) flags |= VYO_PLANE_TAG;
    out.flags = flags;
    // Such a plane keeps its bits and flags, while the cleared record leaves its pointer and sizes
    // at zero.
    if (p.isInline()) continue;  // no storage fields to hand over
    // An unmarked plane reports 0. A marked one reports its write count, or 1 if that count is not
    // positive, so that marked content never looks absent.
    out.present = p.isMarked() ? (p.writeCount > 0 ? static_cast<uint32_t>(p.writeCount) : 1u) : 0u;
    out.width = static_cast<uint32_t>(p.width);
    out.height = static_cast<uint32_t>(p.height);
    out.stride = static_cast<uint32_t>(p.stride);
    out.data = p.data;
  }
}

bool cimOut::bandDeliver(qzrBitmap& band) noexcept {
  if (!m_cb.band) return succeed();
  VyoRaster raster;
  bandRecord(band, raster);
  const bool ok = moduleResult(m_cb.band(m_context, &raster));
  // The block went with the delivery; the band asks for a new one for its next rows.
  if (auto* b = dynamic_cast<qzrBand*>(&band)) b->releaseMemory();
  return ok;
}

// m_bandHeight has two meanings, set by the flag: without it 128 is the exact height, with it a
// number the height must be a multiple of. This method and bandHeightMultiple therefore never both
// return true.
bool cimOut::bandHeightFixed(uint32_t& height) const noexcept {
  if (m_bandHeight == 0 || (m_bandHeightFlags & VYO_BAND_HEIGHT_MULTIPLE)) return false;
  height = m_bandHeight;
  return true;
}

bool cimOut::bandHeightMultiple(uint32_t& multiple) const noexcept {
  if (!(m_bandHeightFlags & VYO_BAND_HEIGHT_MULTIPLE)) return false;
  multiple = m_bandHeight;
  return true;
}

// Hands out the multiples that the last successful trimAlignment stored, in the order left, top,
// right, bottom.
bool cimOut::trimAlign(uint32_t (&alignment)[4]) const noexcept {
  if (!(m_caps & VYO_CAPS_TRIM_ALIGN)) return false;
  for (int i = 0; i < 4; ++i) alignment[i] = m_align[i];
  return true;
}

// Zero means that the module gave no limit, and the caller's value is then left alone.
bool cimOut::bandSizeMax(uint32_t& bytes) const noexcept {
  if (m_bandSizeMax == 0) return false;
  bytes = m_bandSizeMax;
  return true;
}

// Needs the option as well as a value from sideSettings, which stores 0 when the query failed.
bool cimOut::brushScaleDpi(uint32_t& dpi) const noexcept {
  if (!(m_options & VYO_OPTION_BRUSH_SCALE) || m_brushDpi == 0) return false;
  dpi = m_brushDpi;
  return true;
}

bool cimOut::penScaleDpi(uint32_t& dpi) const noexcept {
  if (!(m_options & VYO_OPTION_PEN_SCALE) || m_penDpi == 0) return false;
  dpi = m_penDpi;
  return true;
}

bool cimOut::manualDuplexBin(uint16_t& bin) const noexcept {
  if (!(m_manualDuplex & VYO_MANUAL_DUPLEX_BIN)) return false;
  bin = m_manualDuplexBin;
  return true;
}

// The separate flag tells an overstrike of 0 given by the module from none given at all.
bool cimOut::overstrike(float& value) const noexcept {
  if (!m_overstrikeSet) return false;
  value = m_overstrike;
  return true;
}

// If several options are set, the smallest tag size wins.
bool cimOut::tagBits(uint32_t& bits) const noexcept {
  if (m_options & VYO_OPTION_TAG2)
    bits = 2;
  else if (m_options & VYO_OPTION_TAG4)
    bits = 4;
  else if (m_options & VYO_OPTION_TAG24)
    bits = 24;
  else
    return false;
  return true;
}

bool cimOut::thinLineHints(uint32_t& width) const noexcept {
  if (!(m_options & VYO_OPTION_THINLINE_HINTS)) return false;
  width = m_thinLine;
  return true;
}

// Trimming bands is enough by itself, while trimming the side counts only if at least one edge may
// move.
bool cimOut::canTrim() const noexcept {
  return (m_caps & VYO_CAPS_TRIM_BAND_TO_CONTENT) ||
         ((m_caps & VYO_CAPS_TRIM_SIDE_TO_CONTENT) &&
          (m_caps & (VYO_CAPS_TRIM_LEFT | VYO_CAPS_TRIM_RIGHT | VYO_CAPS_TRIM_TOP | VYO_CAPS_TRIM_BOTTOM)));
}

// ---- simple module calls --------------------------------------------------------------------------

void cimOut::finish() noexcept {
  // The module's result is not looked at, and the last error ends as 0 in any case.
  if (m_cb.finish) m_cb.finish(m_context);
  m_lastError = 0;
}

bool cimOut::jobDataWrite(const void* bytes, uint32_t count) noexcept {
  uint32_t moved = 0;
  // A short write counts as a failure even if the stream reports success.
  if (m_destination && m_destination->write(bytes, count, moved) && moved == count) return succeed();
  m_lastError = cimErrWrite;
  return false;
}

// For this and the following calls, a slot the module left empty counts as success.
bool cimOut::jobEnd() noexcept { return m_cb.jobEnd ? moduleResult(m_cb.jobEnd(m_context)) : succeed(); }
bool cimOut::sheetEnd() noexcept { return m_cb.sheetEnd ? moduleResult(m_cb.sheetEnd(m_context)) : succeed(); }
bool cimOut::sideEnd() noexcept { return m_cb.sideEnd ? moduleResult(m_cb.sideEnd(m_context)) : succeed(); }

bool cimOut::notify(uint32_t kind, uintptr_t value1, uintptr_t value2) noexcept {
  return m_cb.notify ? moduleResult(m_cb.notify(m_context, kind, value1, value2)) : succeed();
}

bool cimOut::imageTransform(uintptr_t v1, uintptr_t v2, uintptr_t v3, uintptr_t v4, uintptr_t v5) noexcept {
  if (!canTransformImage()) return cimOutBase::imageTransform(v1, v2, v3, v4, v5);
  return moduleResult(m_cb.imageTransform(m_context, v1, v2, v3, v4, v5));
}

// ---- job and document -----------------------------------------------------------------------------

bool cimOut::jobBegin(ptTicket* ticket, uint32_t jobId, uint32_t jobFlags) noexcept {
  try {
    // The narrowed strings are locals of the whole method because the job record only points to
    // their characters.
    const std::string name = ticket && ticket->getJobName() ? cimNarrow(ticket->getJobName()) : std::string();
    const std::string comment =
        ticket && ticket->getJobComment() ? cimNarrow(ticket->getJobComment()) : std::string();
    bool ok;
    if (m_cb.jobBeginEx) {
      Block xml;
      if ((m_options & VYO_OPTION_PRINT_TICKETS) && ticket && !ticketXml(ticket, xml)) return false;
      VyoJobInfo info{};
      info.flags = jobFlags;
      info.jobId = jobId;
      // A missing name is passed as null, not as an empty string, so the module can tell the two
      // apart.
      info.jobName = ticket && ticket->getJobName() ? name.c_str() : nullptr;
      info.jobComment = ticket && ticket->getJobComment() ? comment.c_str() : nullptr;
      info.ticketSize = xml.size();
      info.ticket = xml.data();
      info.userToken = m_config ? m_config->jobUserToken() : nullptr;
      ok = moduleResult(m_cb.jobBeginEx(m_context, &info));
    } else if (m_cb.jobBegin) {
      ok = moduleResult(m_cb.jobBegin(m_context, jobId));
    } else {
      ok = succeed();
    }
    // The capabilities are read again now that the module knows the job. The result is not used:
    // if the query fails, the job still begins, with an empty set.
    if (ok) refreshCaps();
    return ok;
  } catch (const std::exception&) {
    m_lastError = cimErrOutOfMemory;
    return false;
  }
}

// Begins the document and then reads the settings that hold for it. The settings are read only
// after the module accepted the document, and they replace those of the document before.
bool cimOut::documentBegin(ptTicket* ticket, uint32_t colorFlag, uint32_t copies) noexcept {
  try {
    Block data, xml;
    if (!driverData(ticket, 0, data)) return false;
    // The ticket is turned into XML only when the extended slot exists, because the plain call has
    // no place for it.
    if ((m_options & VYO_OPTION_PRINT_TICKETS) && ticket && m_cb.documentBeginEx && !ticketXml(ticket, xml))
      return false;
    std::string jobName;
    // The document comment serves as job name. Otherwise it is the printer's name, or "<Unknown>"
    // without one, followed by the fixed suffix.
    if (ticket && ticket->getDocumentComment()) {
      jobName = cimNarrow(ticket->getDocumentComment());
    } else {
      const char16_t* printer = m_config ? m_config->printerName() : nullptr;
      jobName = printer && *printer ? cimNarrow(printer) : std::string("<Unknown>");
      jobName += " 12.10";
    }
    const char16_t* docName = ticket ? ticket->getDocumentName() : nullptr;
    const std::string documentName = docName ? cimNarrow(docName) : std::string();

    bool ok;
    if (m_cb.documentBeginEx) {
      VyoDocumentInfo info{};
      info.documentName = docName ? documentName.c_str() : nullptr;
      info.jobName = jobName.c_str();
      info.colorFlag = colorFlag;
      info.copies = copies;
      info.driverDataSize = data.size();
      info.driverData = data.data();
      info.ticketSize = xml.size();
      info.ticket = xml.data();
      ok = moduleResult(m_cb.documentBeginEx(m_context, &info));
    } else if (m_cb.documentBegin) {
      ok = moduleResult(m_cb.documentBegin(m_context, jobName.c_str(), colorFlag, 0, copies, data.size(),
                                           const_cast<void*>(data.data())));
    } else {
      ok = succeed();
    }
    if (!ok) return false;

    // The rest of the document's settings; a failed query fails the call but the others still run.
    bool result = refreshCaps();
    bool handled = false;
    // Cleared before the test, so a module without manual duplex does not inherit the values of an
    // earlier document.
    m_manualDuplex = 0;
    m_manualDuplexBin = 0;
    if (m_caps & VYO_CAPS_MANUAL_DUPLEX) {
      uint32_t answer[2] = {0, 0};
      if (!query(VYO_QUERY_MANUAL_DUPLEX, nullptr, 0, answer, sizeof answer, handled)) result = false;
      if (handled) {
        m_manualDuplex = answer[0];
        m_manualDuplexBin = static_cast<uint16_t>(answer[1]);
      }
    }
    uint32_t word = 0;
    if (!query(VYO_QUERY_OPTIONS, nullptr, 0, &word, sizeof word, handled)) result = false;
    // Must be stored before the lines below, which test the new options and not those from the
    // constructor.
    m_options = handled ? word : 0;
    if ((m_options & VYO_OPTION_COLLECT_INSETS) && m_config) m_config->setCollectInsets(true);
    if (m_options & VYO_OPTION_THINLINE_HINTS) {
      // 2 is the starting value as well as the width used when the module does not know the query.
      word = 2;
      if (!query(VYO_QUERY_THINLINE_WIDTH, nullptr, 0, &word, sizeof word, handled)) result = false;
      m_thinLine = handled ? word : 2;
    }
    word = 0;
    if (!query(VYO_QUERY_BAND_SIZE_MAX, nullptr, 0, &word, sizeof word, handled)) result = false;
    m_bandSizeMax = handled ? word : 0;
    word = 0;
    const bool overstruck = query(VYO_QUERY_OVERSTRIKE_PCT, nullptr, 0, &word, sizeof word, handled);
    if (!overstruck) result = false;
    if (overstruck && handled) {
      m_overstrikeSet = true;
      // The answer counts in tenths and is capped first; 25, if under the cap, becomes 2.5.
      m_overstrike = static_cast<float>(word > VYO_OVERSTRIKE_PCT_MAX ? VYO_OVERSTRIKE_PCT_MAX : word) * 0.1f;
    } else {
      m_overstrikeSet = false;
      m_overstrike = 0.0f;
    }
    // A later query that succeeded may have overwritten the error of an earlier one, and a failed
    // call must not leave without an error.
    if (!result && m_lastError == 0) m_lastError = cimErrUnspecified;
    return result;
  } catch (const std::exception&) {
    m_lastError = cimErrOutOfMemory;
    return false;
  }
}

bool cimOut::documentEnd(ptTicket* ticket) noexcept {
  try {
    // Returns before any driver data is built, since nobody would receive it.
    if (!m_cb.documentEndEx && !m_cb.documentEnd) return succeed();
    Block data;
    // Without a ticket the block stays empty and the call still goes out.
    if (ticket && !driverData(ticket, 2, data)) return false;
    if (m_cb.documentEndEx) {
      VyoDocumentInfo info{};
      info.driverDataSize = data.size();
      info.driverData = data.data();
      return moduleResult(m_cb.documentEndEx(m_context, &info));
    }
    return moduleResult(m_cb.documentEnd(m_context, data.size(), const_cast<void*>(data.data())));
  } catch (const std::exception&) {
    m_lastError = cimErrOutOfMemory;
    return false;
  }
}

// ---- sheets ---------------------------------------------------------------------------------------

namespace {
// Rounds to nearest, so 3300 pixels at 300 dpi are 11000; without a usable resolution the result
// is 0.
uint32_t thousandths(int32_t pixels, int32_t resolution) {
  if (resolution <= 0) return 0;
  return static_cast<uint32_t>((int64_t(pixels) * 1000 + resolution / 2) / resolution);
}
}  // namespace

// Shared by sheetBegin and sheetBlank; blank selects the pair of slots, and the extended one is
// preferred. Sizes, bin and media type come from m_side, so the media query must have run before.
bool cimOut::sheetCall(const cimOutPage& page, ptTicket* ticket, uint32_t copies, bool blank) noexcept {
  try {
    auto ex = blank ? m_cb.sheetBlankEx : m_cb.sheetBeginEx;
    auto plain = blank ? m_cb.sheetBlank : m_cb.sheetBegin;
    // A page that allows no back side is sent as simplex, while m_side keeps its duplex value for
    // the sheets that follow.
    const uint32_t duplex = (page.pageFlags & cimOutPage::flagNoBackSide) ? 0 : m_side.duplex;
    const uint32_t width = thousandths(m_side.width, m_side.xResolution);
    const uint32_t height = thousandths(m_side.height, m_side.yResolution);
    if (ex) {
      Block xml;
      // A blank sheet goes out without ticket XML.
      if (!blank && (m_options & VYO_OPTION_PRINT_TICKETS) && ticket && !ticketXml(ticket, xml)) return false;
      VyoSheetInfo info{};
      info.xResolution = static_cast<uint32_t>(m_side.xResolution);
      info.yResolution = static_cast<uint32_t>(m_side.yResolution);
      info.width = width;
      info.height = height;
      info.inputBin = static_cast<uint16_t>(m_side.inputBin);
      info.mediaType = m_side.mediaType;
      info.duplex = duplex;
      info.copies = copies;
      info.ticketSize = xml.size();
      info.ticket = xml.data();
      return moduleResult(ex(m_context, &info));
    }
    if (plain)
      return moduleResult(plain(m_context, VyoPoint{m_side.xResolution, m_side.yResolution},
                                VyoPoint{int32_t(width), int32_t(height)}, static_cast<uint16_t>(m_side.inputBin),
                                m_side.mediaType, duplex, copies));
    return succeed();
  } catch (const std::exception&) {
    m_lastError = cimErrOutOfMemory;
    return false;
  }
}

bool cimOut::sheetBegin(const cimOutPage& page, ptTicket* ticket, uint32_t copies) noexcept {
  return sheetCall(page, ticket, copies, false);
}

// A module with a blank sheet slot gets that single call, with no sheetEnd from here.
bool cimOut::sheetBlank(const cimOutPage& page, ptTicket* ticket, uint32_t copies) noexcept {
  if (m_cb.sheetBlankEx || m_cb.sheetBlank) return sheetCall(page, ticket, copies, true);
  // A module without blank sheets gets a sheet of blank sides.
  if (!sheetBegin(page, ticket, copies) || !sideBlank(page, ticket)) return false;
  // The second side is needed to complete a duplex sheet. If a side fails, the method returns
  // without ending the sheet.
  if (ticket && ticket->isDuplex() && !sideBlank(page, ticket)) return false;
  return sheetEnd();
}

// ---- sides ----------------------------------------------------------------------------------------

void cimOut::adjustHints(uint32_t& hint) noexcept {
  constexpr uint32_t info = VYO_HINT_INFO_BW | VYO_HINT_INFO_GRAY | VYO_HINT_INFO_COLOR;
  if ((hint & VYO_HINT_TYPE_IMAGE) && !(m_options & VYO_OPTION_IMAGE_HINTS))
    hint &= ~info;
  else if (hint & VYO_HINT_INFO_COLOR)
    hint &= ~(VYO_HINT_INFO_GRAY | VYO_HINT_INFO_BW);
  else if (hint & VYO_HINT_INFO_GRAY)
    hint &= ~VYO_HINT_INFO_BW;
  if (!(m_options & VYO_OPTION_THINLINE_HINTS)) hint &= ~VYO_HINT_INFO_THINLINE;
  if (!(m_options & VYO_OPTION_APPDATA_HINTS)) hint &= ~VYO_HINT_INFO_APPDATA;
}

// rect comes in as the content's bounds and leaves as the area the module is told about, which
// blankBands also uses for its bands. It is changed even if the module then refuses the side.
bool cimOut::sideBegin(const cimOutPage& page, ptTicket* ticket, uint32_t colorFlag, qzrRect_t& rect) noexcept {
  try {
    // Every empty or inverted rectangle becomes the same zero rectangle, including the inverted
    // one that sideBlank passes.
    if (rect.left >= rect.right || rect.top >= rect.bottom) rect = {0, 0, 0, 0};
    Block data;
    if (!driverData(ticket, 1, data)) return false;

    // The content is copied because rect is overwritten edge by edge below.
    const qzrRect_t content = rect,& printable = m_side.printable;
    const qzrRect_t full{0, 0, m_side.width, m_side.height};
    // With content trimming rect stays the content. Otherwise each edge is chosen by its own bit.
    // Take content left 600, printable left 150 and side left 0: trimming to printable gives 600
    // with the bit and 150 without, and no trimming to printable gives 150 with it and 0 without.
    if (!(m_caps & VYO_CAPS_TRIM_SIDE_TO_CONTENT)) {
      const bool toPrintable = (m_caps & VYO_CAPS_TRIM_SIDE_TO_PRINTABLE) != 0;
      const qzrRect_t& keep = toPrintable ? content : printable;  // where an edge bit is set
      const qzrRect_t& other = toPrintable ? printable : full;
      rect.left = (m_caps & VYO_CAPS_TRIM_LEFT) ? keep.left : other.left;
      rect.top = (m_caps & VYO_CAPS_TRIM_TOP) ? keep.top : other.top;
      rect.right = (m_caps & VYO_CAPS_TRIM_RIGHT) ? keep.right : other.right;
      rect.bottom = (m_caps & VYO_CAPS_TRIM_BOTTOM) ? keep.bottom : other.bottom;
    }
    // A failed alignment or override keeps the rectangle here.
    if (m_caps & (VYO_CAPS_TRIM_ALIGN | VYO_CAPS_TRIM_OVERRIDE)) {
      // Works on a copy, so only a successful result reaches rect. If both capabilities are set,
      // alignment is used and the override is not asked.
      qzrRect_t r = rect;
      if ((m_caps & VYO_CAPS_TRIM_ALIGN) ? trimAlignment(r) : trimOverride(r)) rect = r;
    }

    const uint32_t f = page.contentFlags;
    uint32_t hint = 0;
    if (f & 0x800) hint |= VYO_HINT_TYPE_TEXT;
    // Any one of the four bits in this mask is enough for the graphics type.
    if (f & 0x2038) hint |= VYO_HINT_TYPE_GRAPHICS;
    if (f & 0x1000) hint |= VYO_HINT_TYPE_IMAGE;
    if (f & 0x4) hint |= VYO_HINT_INFO_BW;
    if (f & 0x2) hint |= VYO_HINT_INFO_GRAY;
    if (f & 0x1) hint |= VYO_HINT_INFO_COLOR;
    if (f & 0x200) hint |= VYO_HINT_INFO_APPDATA;
    // Must run before either call below, so that both slots receive the reduced hint.
    adjustHints(hint);

    if (m_cb.sideBeginEx) {
      Block xml;
      if ((m_options & VYO_OPTION_PRINT_TICKETS) && ticket && !ticketXml(ticket, xml)) return false;
      VyoSideInfo info{};
      info.colorFlag = colorFlag;
      info.rect = {rect.left, rect.top, rect.right, rect.bottom};
      info.hint = hint;
      info.driverDataSize = data.size();
      info.driverData = data.data();
      info.ticketSize = xml.size();
      info.ticket = xml.data();
      return moduleResult(m_cb.sideBeginEx(m_context, &info));
    }
    // The plain slot takes the hint as the byte that cimOutHintByte makes of it, and no ticket.
    if (m_cb.sideBegin)
      return moduleResult(m_cb.sideBegin(m_context, colorFlag, VyoRect{rect.left, rect.top, rect.right, rect.bottom},
                                         cimOutHintByte(hint), data.size(), const_cast<void*>(data.data())));
    return succeed();
  } catch (const std::exception&) {
    m_lastError = cimErrOutOfMemory;
    return false;
  }
}

// Uses a blank side slot if there is one, and no sideEnd follows that call. Otherwise it runs a
// complete side itself, from sideBegin to sideEnd.
bool cimOut::sideBlank(const cimOutPage& page, ptTicket* ticket) noexcept {
  try {
    if (m_cb.sideBlankEx || m_cb.sideBlank) {
      Block data;
      if (!driverData(ticket, 1, data)) return false;
      if (m_cb.sideBlankEx) {
        VyoSideInfo info{};
        info.driverDataSize = data.size();
        info.driverData = data.data();
        return moduleResult(m_cb.sideBlankEx(m_context, &info));
      }
      return moduleResult(m_cb.sideBlank(m_context, data.size(), const_cast<void*>(data.data())));
    }
  } catch (const std::exception&) {
    m_lastError = cimErrOutOfMemory;
    return false;
  }
  // Without blank callbacks the module gets the side as erased bands.
  qzrRect_t rect{0x7FFFFFFF, 0x7FFFFFFF, int32_t(-0x7FFFFFFF - 1), int32_t(-0x7FFFFFFF - 1)};
  if (!sideBegin(page, ticket, 0, rect)) return false;
  // Bands are left out when there is no area or when the module can do without skipped bands.
  if (!rect.isEmpty() && !(m_caps & VYO_CAPS_BAND_SKIP) && !blankBands(rect)) return false;
  return sideEnd();
}

bool cimOut::blankBands(const qzrRect_t& rect) noexcept {
  try {
    qzrBandOptions options;
    if (m_config) options.bandMemory = m_config->bandSize();
    qzrBand band(m_side.outputA, m_side.outputB, rect, options, this);
    // The band must be in output format before the loop, since these blank bands are never
    // rendered and go straight to delivery.
    band.toOutputFormat();
    qzrRect_t r;
    // The calls return true when no band is left, hence the negated condition.
    for (bool done = band.first(r); !done; done = band.next(r)) {
      band.erase(true);
      if (!bandDeliver(band)) return false;
    }
    return true;
  } catch (const std::exception&) {
    // An error already recorded, for example by the module's own band allocator, is more exact and
    // is kept.
    if (m_lastError == 0) m_lastError = cimErrOutOfMemory;
    return false;
  }
}

// ---- trimming and side settings -----------------------------------------------------------------

bool cimOut::trimAlignment(qzrRect_t& rect) noexcept {
  const int32_t input[6] = {rect.left, rect.top, rect.right, rect.bottom, m_side.width, m_side.height};
  int32_t a[4] = {1, 1, 1, 1};
  bool handled = false;
  if (!query(VYO_QUERY_TRIM_ALIGNMENT, input, sizeof input, a, sizeof a, handled)) return false;
  if (!handled) a[0] = a[1] = a[2] = a[3] = 1;
  // Has to come before the arithmetic, as a zero would divide by zero and a negative multiple
  // would round the wrong way.
  for (int32_t v : a)
    if (v <= 0) {
      m_lastModuleCode = VYO_ERR_INVALIDPARAM;
      m_lastError = cimErrInvalidParam;
      return false;
    }
  // The double remainder makes the rounding go down for negative values too: -5 with a multiple of
  // 8 has remainder 3 and becomes -8, where a plain remainder would give 0.
  auto down = [](int32_t v, int32_t m) { return int32_t((int64_t(v) - (((int64_t(v) % m) + m) % m))); };
  auto up = [&](int32_t v, int32_t m) {
    // 13 with a multiple of 8 goes down to 8 and then up to 16, while 16 stays 16. The sum is kept
    // in 64 bits and capped.
    const int64_t d = down(v, m);
    const int64_t r = d == v ? d : d + m;
    return int32_t(r > 0x7FFFFFFF ? 0x7FFFFFFF : r);
  };
  rect.left = down(rect.left, a[0]);
  rect.top = down(rect.top, a[1]);
  rect.right = up(rect.right, a[2]);
  rect.bottom = up(rect.bottom, a[3]);
  // Stored only after every multiple was checked, so a refused answer leaves the previous values
  // for trimAlign.
  for (int i = 0; i < 4; ++i) m_align[i] = static_cast<uint32_t>(a[i]);
  return succeed();
}

// Lets the module replace the rectangle outright. An unknown query keeps it and succeeds; an empty
// or inverted answer is refused and rect stays unchanged.
bool cimOut::trimOverride(qzrRect_t& rect) noexcept {
  const int32_t input[6] = {rect.left, rect.top, rect.right, rect.bottom, m_side.width, m_side.height};
  // Preset with the current edges, so an edge the module does not write keeps its value.
  int32_t r[4] = {rect.left, rect.top, rect.right, rect.bottom};
  bool handled = false;
  if (!query(VYO_QUERY_TRIM_OVERRIDE, input, sizeof input, r, sizeof r, handled)) return false;
  if (!handled) return succeed();
  if (r[0] >= r[2] || r[1] >= r[3]) {
    m_lastModuleCode = VYO_ERR_INVALIDPARAM;
    m_lastError = cimErrInvalidParam;
    return false;
  }
  rect = {r[0], r[1], r[2], r[3]};
  return succeed();
}

// The rectangle in out is input as well: when only some edges may be trimmed, the others keep what
// the caller put there. False can mean that no trimming applies or that the module's query failed.
bool cimOut::trimRect(const qzrRect_t& source, qzrRect_t& out) noexcept {
  if (!canTrim()) return false;
  if (m_caps & VYO_CAPS_TRIM_BAND_TO_CONTENT) {
    out = source;
  } else {
    if (m_caps & VYO_CAPS_TRIM_LEFT) out.left = source.left;
    if (m_caps & VYO_CAPS_TRIM_TOP) out.top = source.top;
    if (m_caps & VYO_CAPS_TRIM_RIGHT) out.right = source.right;
    if (m_caps & VYO_CAPS_TRIM_BOTTOM) out.bottom = source.bottom;
  }
  // Alignment goes before the override, the same order as in sideBegin.
  if (m_caps & VYO_CAPS_TRIM_ALIGN) return trimAlignment(out);
  if (m_caps & VYO_CAPS_TRIM_OVERRIDE) return trimOverride(out);
  return true;
}

// Reads the settings that can change from side to side. It needs m_side filled in, because the pen
// query sends the side's resolution. Failures are not reported; they only switch the setting
// concerned off.
void cimOut::sideSettings() noexcept {
  bool handled = false;
  uint32_t word = 0;
  if (m_options & VYO_OPTION_BRUSH_SCALE)
    m_brushDpi = query(VYO_QUERY_BRUSH_SCALE_DPI, nullptr, 0, &word, sizeof word, handled) ? (handled ? word : 96) : 0;
  if (m_options & VYO_OPTION_PEN_SCALE) {
    const int32_t input[2] = {m_side.xResolution, m_side.yResolution};
    word = 0;
    const bool ok = query(VYO_QUERY_PEN_SCALE_DPI, input, sizeof input, &word, sizeof word, handled);
    const int32_t smaller = input[0] < input[1] ? input[0] : input[1];
    // The default is half the smaller resolution: 600 by 1200 dpi gives 300, and the thinnest
    // stroke set below is then 96 / 300 = 0.32.
    m_penDpi = ok ? (handled ? word : static_cast<uint32_t>(smaller > 0 ? smaller / 2 : 0)) : 0;
    if (ok && m_config) m_config->setThinStrokeMin(0, m_penDpi ? 96.0f / static_cast<float>(m_penDpi) : 0.0f);
  }
  word = 0;
  // Asks again for what documentBegin already read, and the new answer replaces it; a failure
  // means no limit.
  m_bandSizeMax = query(VYO_QUERY_BAND_SIZE_MAX, nullptr, 0, &word, sizeof word, handled) && handled ? word : 0;
  if (m_caps & VYO_CAPS_BAND_HEIGHT) {
    uint32_t answer[2] = {0, 0};
    if (query(VYO_QUERY_BAND_HEIGHT, nullptr, 0, answer, sizeof answer, handled) && handled) {
      // The flags must be stored together with the height, since they decide how the number is
      // read.
      m_bandHeightFlags = answer[0];
      m_bandHeight = answer[1];
    } else {
      m_bandHeightFlags = m_bandHeight = 0;
    }
  }
}
