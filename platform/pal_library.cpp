// Dynamic libraries over dlopen, Windows export names mapped to ELF symbols, and ordinal tables.
//
// Each shared library links its own copy of this layer. A library loaded through palLibraryLoadW is
// handed the loader's ordinal look-up (palModuleAttach), so imports by ordinal resolve against the
// loader's registered tables, as a Windows loader binds a module's imports against the already
// loaded libraries.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/pal.h"
#include "platform/pal_internal.h"
#include "platform/pal_library.h"

#define PAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

DWORD setErr(DWORD e) noexcept {
  SetLastError(e);
  return e;
}

// Windows decorated export names and the plain ELF symbols that stand for them.
struct NameMap {
  const char* windows;
  const char* elf;
};
constexpr NameMap kExportNames[] = {
    {"_VyoInitializeEx@20", "VyoInitializeEx"},
    {"_VyoInitialize@16", "VyoInitialize"},
    {"_VyoDeinitialize@4", "VyoDeinitialize"},
};

struct OrdinalTable {
  std::u16string name;  // folded to lower case
  uint32_t first;
  uint32_t count;
  void* const* functions;
};

std::mutex& ordinalMutex() {
  static std::mutex m;
  return m;
}
std::vector<OrdinalTable>& ordinalTables() {
  static std::vector<OrdinalTable> t;
  return t;
}

typedef DWORD (*OrdinalLookupFn)(const char16_t*, uint32_t, void**);
OrdinalLookupFn g_parentLookup = nullptr;  // the loader's look-up, when this library was loaded by one

std::u16string fold(const char16_t* s) {
  std::u16string r;
  for (; s && *s; ++s) r += (*s >= u'A' && *s <= u'Z') ? static_cast<char16_t>(*s + 32) : *s;
  return r;
}

DWORD localLookup(const char16_t* library, uint32_t ordinal, void** address) noexcept;

}  // namespace

// Version 1: the ordinal look-up; version 2 adds the spooler's printer-handle look-up.
struct palModuleContext {
  uint32_t version;
  OrdinalLookupFn ordinalLookup;
  pal::PrinterFolderFn printerFolder;
};

// Called by a loader in another module right after it loaded this one.
PAL_EXPORT void palModuleAttach(const palModuleContext* context) {
  if (!context || context->version < 1) return;
  if (context->ordinalLookup != &localLookup) g_parentLookup = context->ordinalLookup;
  if (context->version >= 2 && context->printerFolder) pal::setParentPrinterFolder(context->printerFolder);
}

namespace {
DWORD localLookup(const char16_t* library, uint32_t ordinal, void** address) noexcept {
  try {
    std::u16string key = fold(library);
    std::lock_guard<std::mutex> lock(ordinalMutex());
    for (const OrdinalTable& t : ordinalTables()) {
      if (t.name != key) continue;
      if (ordinal < t.first || ordinal - t.first >= t.count || !t.functions[ordinal - t.first])
        return ERROR_PROC_NOT_FOUND;
      *address = t.functions[ordinal - t.first];
      return 0;
    }
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_MOD_NOT_FOUND;
}
}  // namespace

const char* palProcSymbolName(const char* windowsName, char* scratch, size_t scratchBytes) noexcept {
  if (!windowsName) return nullptr;
  for (const NameMap& m : kExportNames)
    if (strcmp(m.windows, windowsName) == 0) return m.elf;
  // A stdcall name "_name@N" without an entry in the table loses its decoration.
  const char* at = strrchr(windowsName, '@');
  if (windowsName[0] == '_' && at && at[1] && strspn(at + 1, "0123456789") == strlen(at + 1)) {
    const size_t n = static_cast<size_t>(at - windowsName) - 1;
    if (scratch && n < scratchBytes) {
      memcpy(scratch, windowsName + 1, n);
      scratch[n] = 0;
      return scratch;
    }
  }
  return windowsName;
}

DWORD palLibraryLoadW(const char16_t* path, HMODULE* library, DWORD* extra) noexcept {
  if (extra) *extra = 0;
  if (!path || !library) return setErr(ERROR_INVALID_PARAMETER);
  std::string p;
  try {
    p = pal::mapPath(pal::toUtf8(path));
  } catch (...) {
    return setErr(ERROR_NOT_ENOUGH_MEMORY);
  }
  void* h = nullptr;
  // A bare Windows library name ("TWAIN_32.DLL") is looked for as lib<stem>.so in the folders of
  // TOVREL_LIBRARY_PATH, as Windows searches its system folders for such names.
  if (p.find('/') == std::string::npos && p.size() > 4 && strcasecmp(p.c_str() + p.size() - 4, ".dll") == 0) {
    if (const char* dirs = getenv("TOVREL_LIBRARY_PATH")) {
      std::string list = dirs;
      for (size_t at = 0; !h && at <= list.size();) {
        size_t end = list.find(':', at);
        if (end == std::string::npos) end = list.size();
        if (end > at) {
          std::string file = list.substr(at, end - at) + "/lib" + p.substr(0, p.size() - 4) + ".so";
          if (access(file.c_str(), R_OK) == 0) h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        at = end + 1;
      }
    }
    if (!h) return setErr(ERROR_MOD_NOT_FOUND);
  }
  if (!h) h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return setErr(ERROR_MOD_NOT_FOUND);
  if (auto attach = reinterpret_cast<void (*)(const palModuleContext*)>(dlsym(h, "palModuleAttach"));
      attach && attach != &palModuleAttach) {
    static const palModuleContext context{2, &localLookup, &pal::localPrinterFolder};
    attach(&context);
  }
  *library = h;
  return setErr(0);
}

namespace {
// The stand-in for kernel32: the functions callers look up by name at run time.
struct SystemFunction {
  const char* name;
  void* address;
};
const SystemFunction kKernel32[] = {
    {"GetLogicalProcessorInformation", reinterpret_cast<void*>(&palGetLogicalProcessorInformation)},
};
char kernel32Module;  // its address is the module handle
}  // namespace

DWORD palModuleHandleA(const char* name, HMODULE* module) noexcept {
  if (!name || !module) return setErr(ERROR_INVALID_PARAMETER);
  *module = nullptr;
  if (strcasecmp(name, "kernel32") != 0 && strcasecmp(name, "kernel32.dll") != 0) return setErr(ERROR_MOD_NOT_FOUND);
  *module = &kernel32Module;
  return setErr(0);
}

DWORD palProcAddress(HMODULE library, const char* name, void** address, DWORD* extra) noexcept {
  if (extra) *extra = 0;
  if (!library || !name || !address) return setErr(ERROR_INVALID_PARAMETER);
  if (library == &kernel32Module) {
    for (const SystemFunction& f : kKernel32)
      if (strcmp(f.name, name) == 0) {
        *address = f.address;
        return setErr(0);
      }
    return setErr(ERROR_PROC_NOT_FOUND);
  }
  char scratch[256];
  const char* symbol = palProcSymbolName(name, scratch, sizeof scratch);
  void* a = dlsym(library, symbol);
  if (!a) return setErr(ERROR_PROC_NOT_FOUND);
  *address = a;
  return setErr(0);
}

DWORD palLibraryFree(HMODULE library, DWORD* extra) noexcept {
  if (extra) *extra = 0;
  if (!library) return setErr(ERROR_INVALID_HANDLE);
  return setErr(dlclose(library) == 0 ? 0 : ERROR_INVALID_HANDLE);
}

bool palModuleFromAddress(const void* address, HMODULE* module, std::string* path) noexcept {
  *module = nullptr;
  path->clear();
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  // dlopen of a loaded library's own file names that library; dropping the extra reference at once
  // leaves the loader's reference in charge of unloading.
  void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  try {
    *path = info.dli_fname;
  } catch (...) {
    return false;
  }
  *module = handle;
  return true;
}

DWORD palOrdinalRegister(const char16_t* libraryName, uint32_t firstOrdinal, uint32_t count,
                         void* const* functions) noexcept {
  if (!libraryName || !*libraryName || (count && !functions)) return setErr(ERROR_INVALID_PARAMETER);
  try {
    std::u16string key = fold(libraryName);
    std::lock_guard<std::mutex> lock(ordinalMutex());
    for (OrdinalTable& t : ordinalTables()) {
      if (t.name == key) {
        t = {key, firstOrdinal, count, functions};
        return setErr(0);
      }
    }
    ordinalTables().push_back({key, firstOrdinal, count, functions});
  } catch (...) {
    return setErr(ERROR_NOT_ENOUGH_MEMORY);
  }
  return setErr(0);
}

void palOrdinalUnregister(const char16_t* libraryName) noexcept {
  try {
    std::u16string key = fold(libraryName);
    std::lock_guard<std::mutex> lock(ordinalMutex());
    auto& v = ordinalTables();
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i].name == key) {
        v.erase(v.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
  } catch (...) {
  }
}

DWORD palOrdinalLookup(const char16_t* libraryName, uint32_t ordinal, void** address) noexcept {
  if (!libraryName || !address) return setErr(ERROR_INVALID_PARAMETER);
  DWORD e = localLookup(libraryName, ordinal, address);
  if (e == ERROR_MOD_NOT_FOUND && g_parentLookup) e = g_parentLookup(libraryName, ordinal, address);
  if (e == ERROR_MOD_NOT_FOUND) e = ERROR_PROC_NOT_FOUND;
  return setErr(e);
}
