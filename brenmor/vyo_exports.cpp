// The library's two entries, "_VyoInitialize@16" and "_VyoDeinitialize@4" (plain symbols through the
// platform's decorated-name table), and what the library learns about itself at first use.
#include <cstring>
#include <mutex>
#include <string>

#include "brenmor/vyo_context.h"
#include "platform/pal_library.h"
#include "platform/pal_resource.h"

extern const palResourceTable brenmor_resources;

namespace {

// The module's own handle, for its halftone resources, and its folder.
void selfInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    palResourceRegister(&brenmor_resources);
    HMODULE handle = nullptr;
    std::string folder;
    if (!palModuleFromAddress(reinterpret_cast<const void*>(&selfInit), &handle, &folder)) return;
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    vyoSelfSet(handle, folder.c_str());
  });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t VyoInitialize(const char* options, void* writer,
                                                                        VyoCallbacks* callbacks,
                                                                        void** result) noexcept {
  try {
    selfInit();
  } catch (...) {
    return VYO_ERR_OUTOFMEMORY;
  }
  VyoImports imports{};
  if (!vyoImportsResolve(&imports)) return VYO_ERR_UNSPECIFIED;
  return vyoInitialize(options, writer, callbacks, result, imports);
}

extern "C" __attribute__((visibility("default"))) int32_t VyoDeinitialize(void* context) noexcept {
  return vyoDeinitialize(context);
}
