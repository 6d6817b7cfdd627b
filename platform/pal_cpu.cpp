// Processor topology for GetLogicalProcessorInformation, read from the kernel's CPU folders.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/pal.h"

namespace {

std::atomic<const char*> g_root{nullptr};
constexpr const char* kSystemRoot = "/sys/devices/system/cpu";

bool readNumber(const std::string& path, long* value) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return false;
  const bool good = fscanf(f, "%ld", value) == 1;
  fclose(f);
  return good;
}

struct Core {
  long package;
  long core;
  uintptr_t mask;
};

// The distinct (package, core) pairs; false when no processor's topology could be read.
bool readCores(std::vector<Core>* cores, DWORD* error) {
  const char* root = g_root.load();
  if (!root) root = kSystemRoot;
  DIR* dir = opendir(root);
  if (!dir) {
    *error = palErrorFromErrno(errno);
    return false;
  }
  bool any = false;
  while (dirent* entry = readdir(dir)) {
    const char* n = entry->d_name;
    if (strncmp(n, "cpu", 3) != 0 || !n[3] || strspn(n + 3, "0123456789") != strlen(n + 3)) continue;
    const long index = strtol(n + 3, nullptr, 10);
    const std::string base = std::string(root) + "/" + n + "/topology/";
    long package = 0, core = 0;
    if (!readNumber(base + "physical_package_id", &package) || !readNumber(base + "core_id", &core)) continue;
    any = true;
    const uintptr_t bit = index >= 0 && index < long(8 * sizeof(uintptr_t)) ? uintptr_t(1) << index : 0;
    auto it = std::find_if(cores->begin(), cores->end(),
                           [&](const Core& c) { return c.package == package && c.core == core; });
    if (it == cores->end())
      cores->push_back({package, core, bit});
    else
      it->mask |= bit;
  }
  closedir(dir);
  if (!any) *error = ERROR_FILE_NOT_FOUND;
  return any;
}

}  // namespace

void palCpuTopologySetRoot(const char* folder) noexcept { g_root.store(folder); }

BOOL palGetLogicalProcessorInformation(SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer, DWORD* length) noexcept {
  if (!length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::vector<Core> cores;
  DWORD error = 0;
  try {
    if (!readCores(&cores, &error)) {
      SetLastError(error);
      return 0;
    }
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::sort(cores.begin(), cores.end(),
            [](const Core& a, const Core& b) { return a.package != b.package ? a.package < b.package : a.core < b.core; });
  const DWORD needed = DWORD(cores.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  if (!buffer || *length < needed) {
    *length = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (size_t i = 0; i < cores.size(); ++i) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION& r = buffer[i];
    memset(&r, 0, sizeof r);
    r.ProcessorMask = cores[i].mask;
    r.Relationship = PAL_RELATION_PROCESSOR_CORE;
    r.ProcessorCore.Flags = 0;
  }
  *length = needed;
  SetLastError(0);
  return 1;
}
