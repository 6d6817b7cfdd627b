// The two install dialogs and their workers: copying the package, the printer-setup library, the device
// tree, and the wait for the new printer queue.
#include <cstdint>
#include <cstring>
#include <string>

#include "install/inst_text.h"
#include "install/install.h"
#include "platform/pal.h"
#include "platform/pal_library.h"
#include "platform/pal_setup.h"
#include "platform/pal_spooler.h"

namespace {

constexpr int kProgressBar = 1015, kProgressText = 1014, kPlugText = 1019;

typedef int32_t (*SetupEntry)(void* block);

void step(InstallRecord& r, int position) {
  palSendDlgItemMessageA(r.window, kProgressBar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  palUiSleep(Timing().stepMs);
}

void startDialog(HWND dialog, InstallRecord& r, int textControl, int textId) {
  CenterOnParent(dialog, palGetWindowOwner(dialog));
  const std::string title = GetModelTitle();
  if (!title.empty()) palSetWindowTextA(dialog, title.c_str());
  SetItemTextWithName(dialog, textControl, textId);
  r.window = dialog;
}

// One load of the printer-setup library: by its full path only, and only a file that is no link and
// that nobody but its owner may write.
class SetupLibrary {
 public:
  bool load(const char* path, std::string* reason) {
    const DWORD trust = palLibraryCheckTrustedA(path);
    if (trust != 0) {
      *reason = trust == ERROR_MOD_NOT_FOUND
                    ? "the printer-setup library \"Pavlin.DLL\" is missing from the package"
                    : "the printer-setup library \"Pavlin.DLL\" is not trusted (a link, or writable by others)";
      return false;
    }
    char16_t wide[1024];
    if (palUtf8ToUtf16(path, std::strlen(path), wide, sizeof wide / sizeof wide[0]) == static_cast<size_t>(-1) ||
        palLibraryLoadW(wide, &m_module, nullptr) != 0) {
      m_module = nullptr;
      *reason = "the printer-setup library \"Pavlin.DLL\" cannot be loaded";
      return false;
    }
    return true;
  }
  SetupEntry entry(const char* name, std::string* reason) {
    void* address = nullptr;
    if (!m_module || palProcAddress(m_module, name, &address, nullptr) != 0 || !address) {
      *reason = std::string("the printer-setup library has no entry \"") + name + "\"";
      return nullptr;
    }
    return reinterpret_cast<SetupEntry>(address);
  }
  void unload() {
    if (m_module) palLibraryFree(m_module, nullptr);
    m_module = nullptr;
  }
  ~SetupLibrary() { unload(); }

 private:
  HMODULE m_module = nullptr;
};

// Loads the library, calls one entry and unloads it; false when the library or entry is missing.
bool callOnce(InstallRecord& r, const char* name, int32_t* result, std::string* reason) {
  SetupLibrary lib;
  if (!lib.load(r.block.pavlinPath, reason)) return false;
  SetupEntry e = lib.entry(name, reason);
  if (!e) return false;
  const int32_t v = e(&r.block);
  if (result) *result = v;
  return true;
}

bool setUpPrinter(InstallRecord& r, std::string* reason) {
  int32_t installed = 0;
  {
    SetupLibrary lib;
    if (!lib.load(r.block.pavlinPath, reason)) return false;
    // Every entry is looked for before any is called, so a library without one changes nothing.
    SetupEntry check = lib.entry("CheckPrinterInstalled", reason);
    SetupEntry upgrade = check ? lib.entry("UpgradePrinter", reason) : nullptr;
    if (!upgrade || !lib.entry("UninstallPrinter", reason) || !lib.entry("InstallPrinter", reason)) return false;
    installed = check(&r.block);
    if (installed == 1) {
      upgrade(&r.block);
      return true;
    }
  }
  if (!callOnce(r, "UninstallPrinter", nullptr, reason) || !callOnce(r, "InstallPrinter", nullptr, reason)) return false;
  step(r, 85);
  // The library's results are not told; whether the driver is there now is.
  if (!callOnce(r, "CheckPrinterInstalled", &installed, reason)) return false;
  if (installed != 1) {
    *reason = "the printer-setup library does not report the printer driver installed";
    return false;
  }
  return true;
}

void reenumerateDevices() {
  DEVINST root = 0;
  if (CM_Locate_DevNode_ExA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL, nullptr) == CR_SUCCESS)
    CM_Reenumerate_DevNode_Ex(root, 0, nullptr);
}

}  // namespace

bool CopyPackage(InstallRecord& r, std::string* reason) {
  const char* target = r.block.driverSourceFolder;
  for (unsigned attempt = 1;; ++attempt) {
    if (CreateDirectoryA(target, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) break;
    if (attempt >= Timing().folderTries) {
      *reason = std::string("the driver-source folder \"") + target + "\" cannot be created";
      return false;
    }
    palUiSleep(Timing().folderRetryMs);
  }
  // An existing folder is reused only when it is a folder of its own, not a link to another place.
  const DWORD kind = GetFileAttributesA(target);
  if (kind == INVALID_FILE_ATTRIBUTES || !(kind & FILE_ATTRIBUTE_DIRECTORY) || (kind & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *reason = std::string("the driver-source folder \"") + target + "\" is a link or no folder";
    return false;
  }
  const std::string package = GetPackageFolder();
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((package + "\\*.*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    *reason = "the package folder cannot be read";
    return false;
  }
  unsigned failed = 0;
  std::string first;
  InstallResult& result = LastInstallResult();
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == ".." || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;  // flat copy
    // Links are not followed and nothing but regular files is copied; a name with a folder part would
    // write outside the driver-source folder.
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) || !IsBareName(name) ||
        name.size() + 1 >= sizeof found.cFileName) {
      result.skipped.push_back(name);
      continue;
    }
    const std::string to = std::string(target) + "\\" + name;
    if (!palCopyRegularFileA((package + "\\" + name).c_str(), to.c_str(), FALSE)) {
      if (!failed++) first = name;
      continue;  // the others are still copied
    }
    SetFileAttributesA(to.c_str(), FILE_ATTRIBUTE_NORMAL);
  } while (FindNextFileA(find, &found));
  FindClose(find);
  if (failed) {
    *reason = std::to_string(failed) + " file(s) of the package could not be copied into the driver-source folder "
              "(the first: \"" + first + "\")";
    return false;
  }
  return true;
}

DWORD InstallWorker(void* record) {
  InstallRecord& r = *static_cast<InstallRecord*>(record);
  std::string reason;
  step(r, 10);
  step(r, 25);
  bool ok = CopyPackage(r, &reason);
  if (ok) {
    step(r, 55);
    step(r, 70);
    ok = setUpPrinter(r, &reason);
  }
  if (ok) {
    step(r, 95);
    reenumerateDevices();
  }
  step(r, 100);
  InstallResult& result = LastInstallResult();
  result.outcome = ok ? InstallOutcome::kInstalled : InstallOutcome::kFailed;
  result.reason = ok ? std::string() : reason;
  palSendMessageA(r.window, WM_WORKER_DONE, 0, 0);
  return 0;
}

INT_PTR InstallProgressProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* r = reinterpret_cast<InstallRecord*>(lParam);
      startDialog(dialog, *r, kProgressText, 211);
      palSendDlgItemMessageA(dialog, kProgressBar, PBM_SETRANGE, 0, static_cast<LPARAM>(100) << 16);
      if (!palUiThreadCreate(InstallWorker, r)) {
        LastInstallResult() = {InstallOutcome::kFailed, "the install worker cannot be started", {}};
        palEndDialog(dialog, 0);
      }
      return TRUE;
    }
    case WM_WORKER_DONE: palEndDialog(dialog, 0); return TRUE;
    default: return FALSE;  // no Cancel: the worker runs to its end
  }
}

DWORD WaitQueueWorker(void* record) {
  InstallRecord& r = *static_cast<InstallRecord*>(record);
  // Opening the queue only tells that it exists: use access is enough.
  PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  const uint64_t start = palClockNow();
  bool found = false;
  while (r.cancel.load() == 0) {
    HANDLE printer = nullptr;
    if (OpenPrinterA(r.block.printName, &printer, &defaults)) {
      ClosePrinter(printer);
      found = true;
      break;
    }
    if (palClockNow() - start >= Timing().queueLimitMs) break;
    palUiSleep(Timing().queuePollMs);
  }
  InstallResult& result = LastInstallResult();
  if (!found) result.outcome = r.cancel.load() ? InstallOutcome::kQueueCancelled : InstallOutcome::kQueueNotFound;
  palSendMessageA(r.window, WM_WORKER_DONE, 0, 0);
  return 0;
}

INT_PTR WaitQueueProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* r = reinterpret_cast<InstallRecord*>(lParam);
      startDialog(dialog, *r, kPlugText, 216);
      palSetWindowLongA(dialog, GWLP_USERDATA, lParam);
      SetItemTextWithName(dialog, IDCANCEL, 214);
      r->cancel = 0;
      if (!palUiThreadCreate(WaitQueueWorker, r)) palEndDialog(dialog, 0);
      return TRUE;
    }
    case WM_CLOSE: wParam = IDCANCEL; [[fallthrough]];
    case WM_COMMAND:
      if (auto* r = reinterpret_cast<InstallRecord*>(palGetWindowLongA(dialog, GWLP_USERDATA));
          r && PAL_LOWORD(wParam) == IDCANCEL)
        r->cancel = 1;
      return TRUE;
    case WM_WORKER_DONE: palEndDialog(dialog, 0); return TRUE;
    default: return FALSE;
  }
}
