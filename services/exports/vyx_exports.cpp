#include "services/exports/vyx_exports.h"

#include <mutex>

#include "platform/pal_library.h"

namespace {

template <typename F>
void (*plain(F* f))() {
  return reinterpret_cast<void (*)()>(f);
}

constexpr VyxServiceTable kTable = {
    sizeof(VyxServiceTable),
    VyxAlloc, VyxFree, VyxCacheFlush,
    VyxCmmInit, VyxCmmDeinit, VyxCmmProfileDestroy, VyxCmmProfileLoad, VyxCmmProfileQuery,
    VyxCmmWorldApplyColor, VyxCmmWorldApplyColorEx, VyxCmmWorldApplyImage, VyxCmmWorldApplyImageEx,
    VyxCmmWorldCreate, VyxCmmWorldCreateEx, VyxCmmWorldDestroy, VyxCmmWorldLoad,
    VyxCpuCapsGet,
    VyxErrDiffConfigure, VyxErrDiffCreate, VyxErrDiffDestroy, VyxErrDiffImage, VyxErrDiffLoadConfig,
    VyxHalftoneCreate, VyxHalftoneDestroy, VyxHalftoneLoad, VyxHalftoneTextureImage, VyxHalftoneTextureColor,
    VyxJBIGEncoderDeinit, VyxJBIGEncoderInit, VyxJBIGImageBandAdd, VyxJBIGImageBegin, VyxJBIGImageEnd,
    VyxJBIGImageFlush,
    VyxJobDataWrite, vyxServiceLogNop, VyxTextureAlloc, VyxTextureFree,
};
static_assert(sizeof(kTable) == offsetof(VyxServiceTable, alloc) + kVyxServiceTableEntries * sizeof(void (*)()),
              "the table is a size word and 37 function addresses");

}  // namespace

const VyxServiceTable* vyxServiceTable() noexcept { return &kTable; }

// The services by ordinal, in ordinal order.
#define VYX_ORDINAL_LIST(X) \
  X(8, VyxAlloc) \
  X(9, VyxFree) \
  X(10, VyxJobDataWrite) \
  X(11, VyxLogEvent) \
  X(12, VyxCpuCapsGet) \
  X(13, VyxTextureAlloc) \
  X(14, VyxTextureFree) \
  X(15, VyxHalftoneCreate) \
  X(16, VyxHalftoneDestroy) \
  X(17, VyxHalftoneLoad) \
  X(18, VyxHalftoneTextureImage) \
  X(19, VyxHalftoneTextureColor) \
  X(20, VyxJBIGEncoderDeinit) \
  X(21, VyxJBIGEncoderInit) \
  X(22, VyxJBIGImageBandAdd) \
  X(23, VyxJBIGImageBegin) \
  X(24, VyxJBIGImageEnd) \
  X(25, VyxCmmInit) \
  X(26, VyxCmmDeinit) \
  X(27, VyxCmmWorldApplyImage) \
  X(28, VyxCmmWorldApplyColor) \
  X(29, VyxCmmWorldCreate) \
  X(30, VyxCmmWorldDestroy) \
  X(31, VyxCmmWorldLoad) \
  X(32, VyxErrDiffCreate) \
  X(33, VyxErrDiffDestroy) \
  X(34, VyxErrDiffImage) \
  X(36, VyxErrDiffLoadConfig) \
  X(37, VyxErrDiffConfigure) \
  X(38, VyxCmmWorldCreateEx) \
  X(39, VyxCmmWorldApplyColorEx) \
  X(40, VyxCmmWorldApplyImageEx) \
  X(41, VyxCmmProfileQuery) \
  X(42, VyxCmmProfileLoad) \
  X(43, VyxCmmProfileDestroy) \
  X(44, VyxJBIGImageFlush) \
  X(45, VyxCacheFlush)
#define VYX_ORD(n, f) {n, #f, plain(f)},
const VyxOrdinalExport kVyxOrdinalExports[] = {VYX_ORDINAL_LIST(VYX_ORD)};
#undef VYX_ORD
const size_t kVyxOrdinalExportCount = sizeof(kVyxOrdinalExports) / sizeof(kVyxOrdinalExports[0]);

namespace {

// The table the platform keeps a pointer to: entry i is ordinal 8 + i. Written once, then only read.
struct OrdinalTable {
  std::once_flag filled;
  void* slots[kVyxLastOrdinal - kVyxFirstOrdinal + 1] = {};
};

OrdinalTable& ordinalTable() noexcept {
  static OrdinalTable table;
  return table;
}

// The library's load-time entry registers the table before this file's namespace-scope objects are
// initialised (their addresses are not constant expressions), so the table is filled from the list
// itself, never from kVyxOrdinalExports.
void fill(void** slots, const VyxFilterExports* filter) noexcept {
#define VYX_SLOT(n, f) slots[(n) - kVyxFirstOrdinal] = reinterpret_cast<void*>(plain(f));
  VYX_ORDINAL_LIST(VYX_SLOT)
#undef VYX_SLOT
  if (filter != nullptr) {
    slots[35 - kVyxFirstOrdinal] = reinterpret_cast<void*>(filter->dllCanUnloadNow);
    slots[46 - kVyxFirstOrdinal] = reinterpret_cast<void*>(filter->dllGetClassObject);
    slots[47 - kVyxFirstOrdinal] = reinterpret_cast<void*>(filter->xpsProcess);
  }
}

}  // namespace

uint32_t vyxServicesRegisterOrdinals(const VyxFilterExports* filter) noexcept {
  OrdinalTable& table = ordinalTable();
  try {
    std::call_once(table.filled, fill, table.slots, filter);
  } catch (...) {  // std::system_error when the once-flag cannot wait
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return palOrdinalRegister(kVyxOrdinalLibrary, kVyxFirstOrdinal, kVyxLastOrdinal - kVyxFirstOrdinal + 1,
                            table.slots);
}
