// The services as modules bind them: the service table of the extended module entry, and the exports
// by ordinal under the library name "Dunmere". Above every service family, since both name them all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/api/vyx_api.h"

// The table handed to "_VyoInitializeEx@20"; lives as long as the library.
const VyxServiceTable* vyxServiceTable() noexcept;

struct VyxOrdinalExport {
  uint16_t ordinal;
  const char* name;
  void (*proc)();  // the service, cast to a plain function pointer
};
// The services' ordinals 8..45, in ordinal order (35 is not a service).
extern const VyxOrdinalExport kVyxOrdinalExports[];
extern const size_t kVyxOrdinalExportCount;
// The filter's own exports that share the ordinal space: 35, 46 and 47.
struct VyxFilterExports {
  void (*dllCanUnloadNow)();
  void (*dllGetClassObject)();
  void (*xpsProcess)();
};
// Registers ordinals 8..47 under kVyxOrdinalLibrary with the platform's ordinal table: the services and
// the filter exports (null members, or a null `filter`, leave those ordinals unresolved). 0 or a platform
// error. The library calls it once when it is loaded. The table is filled exactly once, by the first
// call, whatever the threads: a later call (from any thread) registers that same table again and its
// `filter` is not looked at, so no reader of the table ever sees it change.
uint32_t vyxServicesRegisterOrdinals(const VyxFilterExports* filter) noexcept;
