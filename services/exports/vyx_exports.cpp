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

#define VYX_ORD(n, f) {n, #f, plain(f)}
const VyxOrdinalExport kVyxOrdinalExports[] = {
    VYX_ORD(8, VyxAlloc),
    VYX_ORD(9, VyxFree),
    VYX_ORD(10, VyxJobDataWrite),
    VYX_ORD(11, VyxLogEvent),
    VYX_ORD(12, VyxCpuCapsGet),
    VYX_ORD(13, VyxTextureAlloc),
    VYX_ORD(14, VyxTextureFree),
    VYX_ORD(15, VyxHalftoneCreate),
    VYX_ORD(16, VyxHalftoneDestroy),
    VYX_ORD(17, VyxHalftoneLoad),
    VYX_ORD(18, VyxHalftoneTextureImage),
    VYX_ORD(19, VyxHalftoneTextureColor),
    VYX_ORD(20, VyxJBIGEncoderDeinit),
    VYX_ORD(21, VyxJBIGEncoderInit),
    VYX_ORD(22, VyxJBIGImageBandAdd),
    VYX_ORD(23, VyxJBIGImageBegin),
    VYX_ORD(24, VyxJBIGImageEnd),
    VYX_ORD(25, VyxCmmInit),
    VYX_ORD(26, VyxCmmDeinit),
    VYX_ORD(27, VyxCmmWorldApplyImage),
    VYX_ORD(28, VyxCmmWorldApplyColor),
    VYX_ORD(29, VyxCmmWorldCreate),
    VYX_ORD(30, VyxCmmWorldDestroy),
    VYX_ORD(31, VyxCmmWorldLoad),
    VYX_ORD(32, VyxErrDiffCreate),
    VYX_ORD(33, VyxErrDiffDestroy),
    VYX_ORD(34, VyxErrDiffImage),
    VYX_ORD(36, VyxErrDiffLoadConfig),
    VYX_ORD(37, VyxErrDiffConfigure),
    VYX_ORD(38, VyxCmmWorldCreateEx),
    VYX_ORD(39, VyxCmmWorldApplyColorEx),
    VYX_ORD(40, VyxCmmWorldApplyImageEx),
    VYX_ORD(41, VyxCmmProfileQuery),
    VYX_ORD(42, VyxCmmProfileLoad),
    VYX_ORD(43, VyxCmmProfileDestroy),
    VYX_ORD(44, VyxJBIGImageFlush),
    VYX_ORD(45, VyxCacheFlush),
};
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

void fill(void** slots, const VyxFilterExports* filter) noexcept {
  for (size_t i = 0; i < kVyxOrdinalExportCount; ++i)
    slots[kVyxOrdinalExports[i].ordinal - kVyxFirstOrdinal] = reinterpret_cast<void*>(kVyxOrdinalExports[i].proc);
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
