// The load-time entry of libTovrel.so: what the library's DllMain does at process attach and detach.
// It keeps the library's own module handle (its resources: the error page, the built-in profiles),
// allocates the text-log and error-log slots, and registers the services' ordinal table.
#include "filter/xps_filter.h"
#include "filter/xps_process.h"
#include "platform/pal_library.h"
#include "services/exports/vyx_exports.h"

namespace {

__attribute__((constructor)) void tovrelAttach() {
  HMODULE self = nullptr;
  std::string path;
  if (palModuleFromAddress(reinterpret_cast<const void*>(&tovrelAttach), &self, &path)) xpsFilterSetModule(self);
  cmnLogSlotsInit();
  static const VyxFilterExports exports = {reinterpret_cast<void (*)()>(&DllCanUnloadNow),
                                           reinterpret_cast<void (*)()>(&DllGetClassObject),
                                           reinterpret_cast<void (*)()>(&XpsProcess)};
  (void)vyxServicesRegisterOrdinals(&exports);
}

__attribute__((destructor)) void tovrelDetach() { cmnLogSlotsFree(); }

}  // namespace
