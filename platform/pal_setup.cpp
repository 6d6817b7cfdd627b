// The installer's system services over POSIX: folders, architecture, listing, attributes, the no-link
// copy, the library trust check and the recorded Configuration Manager.
#include "platform/pal_setup.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "platform/pal.h"
#include "platform/pal_internal.h"
#include "platform/pal_registry.h"

namespace {

struct SetupState {
  std::mutex lock;
  std::string windows, system;
  std::vector<palCmCall> cm;
};
SetupState& state() {
  static SetupState s;
  return s;
}
std::atomic<WORD> g_architecture{PROCESSOR_ARCHITECTURE_AMD64};

BOOL fail(DWORD e) {
  SetLastError(e);
  return FALSE;
}

UINT copyOut(const std::string& s, char* buffer, UINT size) {
  if (!buffer || s.size() + 1 > size) return static_cast<UINT>(s.size() + 1);
  memcpy(buffer, s.c_str(), s.size() + 1);
  return static_cast<UINT>(s.size());
}

std::string withoutSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string windowsFolder() {
  {
    std::lock_guard<std::mutex> g(state().lock);
    if (!state().windows.empty()) return state().windows;
  }
  const char* e = getenv("TOVREL_WINDOWS_DIR");
  return withoutSlash(e && *e ? std::string(e) : palSettingsRoot());
}

std::string systemFolder() {
  {
    std::lock_guard<std::mutex> g(state().lock);
    if (!state().system.empty()) return state().system;
  }
  const char* e = getenv("TOVREL_SYSTEM_DIR");
  return e && *e ? withoutSlash(e) : windowsFolder() + "/System32";
}

DWORD attributesOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY | ((st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
  if (!S_ISREG(st.st_mode)) return FILE_ATTRIBUTE_DEVICE;
  return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

constexpr uint32_t kFindMagic = 0x46696e64;  // "Find"
struct FindRec {
  uint32_t magic;
  std::string folder;
  std::vector<std::string> names;
  size_t next;
};

FindRec* findRec(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  auto* r = static_cast<FindRec*>(h);
  return r->magic == kFindMagic ? r : nullptr;
}

// Fills the record for the next name; false at the end.
bool fillNext(FindRec& r, WIN32_FIND_DATAA* data) {
  while (r.next < r.names.size()) {
    const std::string& name = r.names[r.next++];
    struct stat st;
    if (lstat((r.folder + "/" + name).c_str(), &st) != 0) continue;  // gone meanwhile
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = attributesOf(st);
    const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    // A name that does not fit is cut, as a short name would stand in for it.
    const size_t n = std::min(name.size(), sizeof data->cFileName - 1);
    memcpy(data->cFileName, name.data(), n);
    data->cFileName[n] = 0;
    return true;
  }
  return false;
}

int openNoFollow(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

void palSetupSetFolders(const std::string& windows, const std::string& system) {
  std::lock_guard<std::mutex> g(state().lock);
  state().windows = windows.empty() ? std::string() : withoutSlash(windows);
  state().system = system.empty() ? std::string() : withoutSlash(system);
}

UINT GetWindowsDirectoryA(char* buffer, UINT size) noexcept {
  try {
    return copyOut(windowsFolder(), buffer, size);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

UINT GetSystemDirectoryA(char* buffer, UINT size) noexcept {
  try {
    return copyOut(systemFolder(), buffer, size);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

void GetNativeSystemInfo(SYSTEM_INFO* info) noexcept {
  if (!info) return;
  memset(info, 0, sizeof *info);
  info->wProcessorArchitecture = g_architecture.load();
  info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  info->dwNumberOfProcessors = palCpuCount();
}

void palSetupSetNativeArchitecture(WORD architecture) noexcept { g_architecture = architecture; }

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) noexcept {
  if (!buffer || size == 0) return 0;
  std::string path;
  try {
    if (!module) {
      char self[4096];
      const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      if (n <= 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
      }
      path.assign(self, static_cast<size_t>(n));
    } else {
      link_map* map = nullptr;
      if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
      }
      path = map->l_name;
    }
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const size_t n = std::min(path.size(), static_cast<size_t>(size) - 1);
  memcpy(buffer, path.data(), n);
  buffer[n] = 0;
  SetLastError(n < path.size() ? ERROR_INSUFFICIENT_BUFFER : 0);
  return static_cast<DWORD>(n);
}

DWORD GetFileAttributesA(const char* path) noexcept {
  if (!path) return INVALID_FILE_ATTRIBUTES;
  try {
    struct stat st;
    if (lstat(pal::mapPath(path).c_str(), &st) != 0) {
      SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : palErrorFromErrno(errno));
      return INVALID_FILE_ATTRIBUTES;
    }
    return attributesOf(st);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_FILE_ATTRIBUTES;
  }
}

BOOL SetFileAttributesA(const char* path, DWORD attributes) noexcept {
  if (!path) return fail(ERROR_INVALID_PARAMETER);
  try {
    const std::string p = pal::mapPath(path);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return fail(palErrorFromErrno(errno));
    if (S_ISLNK(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? mode & ~static_cast<mode_t>(0222) : mode | S_IWUSR;
    if (fchmodat(AT_FDCWD, p.c_str(), mode, 0) != 0) return fail(palErrorFromErrno(errno));
  } catch (...) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  SetLastError(0);
  return TRUE;
}

BOOL CreateDirectoryA(const char* path, void*) noexcept {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  try {
    if (mkdir(pal::mapPath(path).c_str(), 0755) != 0)
      return fail(errno == EEXIST ? ERROR_ALREADY_EXISTS
                  : errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                        : palErrorFromErrno(errno));
  } catch (...) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  SetLastError(0);
  return TRUE;
}

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) noexcept {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  FindRec* r = nullptr;
  try {
    std::string p = pal::mapPath(pattern);
    const size_t slash = p.find_last_of('/');
    const std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);
    if (mask != "*.*" && mask != "*") {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    DIR* d = opendir(folder.c_str());
    if (!d) {
      SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : palErrorFromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    r = new FindRec{kFindMagic, folder, {".", ".."}, 0};
    std::vector<std::string> rest;
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) rest.push_back(e->d_name);
    closedir(d);
    std::sort(rest.begin(), rest.end());
    r->names.insert(r->names.end(), rest.begin(), rest.end());
    if (!fillNext(*r, data)) {
      delete r;
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
  } catch (...) {
    delete r;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(0);
  return r;
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) noexcept {
  FindRec* r = findRec(find);
  if (!r || !data) return fail(ERROR_INVALID_HANDLE);
  try {
    if (!fillNext(*r, data)) return fail(ERROR_NO_MORE_FILES);
  } catch (...) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  SetLastError(0);
  return TRUE;
}

BOOL FindClose(HANDLE find) noexcept {
  FindRec* r = findRec(find);
  if (!r) return fail(ERROR_INVALID_HANDLE);
  r->magic = 0;
  delete r;
  return TRUE;
}

BOOL palCopyRegularFileA(const char* from, const char* to, BOOL failIfExists) noexcept {
  if (!from || !to) return fail(ERROR_INVALID_PARAMETER);
  int in = -1, out = -1;
  DWORD e = 0;
  try {
    const std::string src = pal::mapPath(from), dst = pal::mapPath(to);
    struct stat st;
    // O_NONBLOCK: a pipe in the source's place must not hang the open.
    in = openNoFollow(src, O_RDONLY | O_NONBLOCK);
    if (in < 0) {
      e = errno == ELOOP ? ERROR_ACCESS_DENIED : errno == ENOENT ? ERROR_FILE_NOT_FOUND : palErrorFromErrno(errno);
    } else if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
      e = ERROR_ACCESS_DENIED;
    } else {
      out = openNoFollow(dst, O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : 0) | O_NONBLOCK, 0644);
      struct stat dt;
      if (out < 0) {
        e = errno == ELOOP ? ERROR_ACCESS_DENIED : errno == EEXIST ? ERROR_FILE_EXISTS : palErrorFromErrno(errno);
      } else if (fstat(out, &dt) != 0 || !S_ISREG(dt.st_mode)) {
        e = ERROR_ACCESS_DENIED;
      } else if (ftruncate(out, 0) != 0) {
        e = palErrorFromErrno(errno);
      } else {
        char buffer[65536];
        for (;;) {
          const ssize_t n = read(in, buffer, sizeof buffer);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            e = palErrorFromErrno(errno);
            break;
          }
          if (n == 0) break;
          for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
              e = w < 0 ? palErrorFromErrno(errno) : ERROR_DISK_FULL;
              break;
            }
            done += w;
          }
          if (e) break;
        }
      }
    }
  } catch (...) {
    e = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0 && !e) e = palErrorFromErrno(errno);
  if (e) return fail(e);
  SetLastError(0);
  return TRUE;
}

DWORD palLibraryCheckTrustedA(const char* path) noexcept {
  if (!path) return ERROR_INVALID_PARAMETER;
  try {
    const std::string p = pal::mapPath(path);
    if (p.empty() || p[0] != '/') return ERROR_INVALID_NAME;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return ERROR_MOD_NOT_FOUND;
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH))) return ERROR_ACCESS_DENIED;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

CONFIGRET CM_Locate_DevNode_ExA(DEVINST* devInst, const char* deviceId, ULONG flags, HMACHINE machine) noexcept {
  try {
    std::lock_guard<std::mutex> g(state().lock);
    state().cm.push_back({"CM_Locate_DevNode_ExA", 0, deviceId ? deviceId : "(null)", flags, machine == nullptr});
  } catch (...) {
  }
  if (!devInst) return CR_INVALID_POINTER;
  // Only the root node exists here.
  if (deviceId && *deviceId) return CR_NO_SUCH_DEVNODE;
  *devInst = 1;
  return CR_SUCCESS;
}

CONFIGRET CM_Reenumerate_DevNode_Ex(DEVINST devInst, ULONG flags, HMACHINE machine) noexcept {
  try {
    std::lock_guard<std::mutex> g(state().lock);
    state().cm.push_back({"CM_Reenumerate_DevNode_Ex", devInst, "", flags, machine == nullptr});
  } catch (...) {
  }
  return devInst == 1 ? CR_SUCCESS : CR_NO_SUCH_DEVNODE;
}

std::vector<palCmCall> palCmCalls() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().cm;
}

void palCmClear() noexcept {
  std::lock_guard<std::mutex> g(state().lock);
  state().cm.clear();
}
