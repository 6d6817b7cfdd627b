// Spooler over printer folders: printer.ini holds the driver, its dependent files and printer data.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pal.h"
#include "platform/pal_internal.h"
#include "platform/pal_registry.h"
#include "platform/pal_spooler.h"

namespace {

constexpr uintptr_t kPrinterBase = 0x5000;  // printer handles: kPrinterBase + 4 * index

struct SpoolerState {
  std::mutex mutex;
  std::string root;
  std::vector<std::string> printers;  // index -> folder (trailing '/'); empty once closed
};
SpoolerState& state() {
  static SpoolerState s;
  return s;
}

std::atomic<pal::PrinterFolderFn> g_parentFolder{nullptr};

bool localFolderOf(HANDLE printer, std::string* folder) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(printer);
  std::lock_guard<std::mutex> lock(state().mutex);
  if (v < kPrinterBase || (v - kPrinterBase) % 4) return false;
  const size_t i = (v - kPrinterBase) / 4;
  if (i >= state().printers.size() || state().printers[i].empty()) return false;
  *folder = state().printers[i];
  return true;
}

// This copy's handles first, then the loader's.
bool folderOf(HANDLE printer, std::string* folder) {
  if (localFolderOf(printer, folder)) return true;
  const pal::PrinterFolderFn parent = g_parentFolder.load();
  if (!parent) return false;
  char buffer[4096];
  if (!parent(printer, buffer, sizeof buffer)) return false;
  *folder = buffer;
  return true;
}

bool loadDefinition(const std::string& folder, pal::IniFile* ini) {
  std::string text;
  if (!pal::readWholeFile(folder + "printer.ini", &text)) return false;
  *ini = pal::parseIni(text);
  return true;
}

// Driver file names are relative to the printer folder unless absolute.
std::u16string filePath(const std::string& folder, const std::string& name) {
  if (name.empty()) return {};
  std::string p = name[0] == '/' ? name : folder + name;
  return pal::toUtf16(p);
}

std::string text(const pal::Section* s, const char* key) {
  if (!s) return {};
  const pal::Value* v = pal::findValue(*s, key);
  if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return {};
  std::u16string u(v->bytes.size() / 2, u'\0');
  memcpy(u.data(), v->bytes.data(), u.size() * 2);
  while (!u.empty() && u.back() == 0) u.pop_back();
  return pal::toUtf8(u.c_str());
}

BOOL openByName(const std::string& name, HANDLE* printer) {
  if (!printer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A printer name is one folder name: no separators, no dot folders.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  const std::string folder = palSpoolerRoot() + name + "/";
  struct stat st;
  if (stat((folder + "printer.ini").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(state().mutex);
  state().printers.push_back(folder);
  *printer = reinterpret_cast<HANDLE>(kPrinterBase + 4 * (state().printers.size() - 1));
  SetLastError(0);
  return TRUE;
}

}  // namespace

bool pal::localPrinterFolder(HANDLE printer, char* folder, size_t bytes) noexcept {
  try {
    std::string f;
    if (!folderOf(printer, &f) || f.size() + 1 > bytes) return false;
    memcpy(folder, f.c_str(), f.size() + 1);
    return true;
  } catch (...) {
    return false;
  }
}

void pal::setParentPrinterFolder(pal::PrinterFolderFn lookup) noexcept {
  if (lookup != &pal::localPrinterFolder) g_parentFolder.store(lookup);
}

void palSpoolerSetRoot(const std::string& path) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().root = path;
}

std::string palSpoolerRoot() {
  std::string r;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    r = state().root;
  }
  if (r.empty()) {
    const char* e = getenv("TOVREL_SPOOLER_DIR");
    r = (e && *e) ? std::string(e) : palSettingsRoot() + "printers";
  }
  if (r.back() != '/') r += '/';
  return r;
}

std::string palPrinterFolder(HANDLE printer) {
  std::string f;
  return folderOf(printer, &f) ? f : std::string();
}

BOOL OpenPrinterW(const char16_t* printerName, HANDLE* printer, PRINTER_DEFAULTSW*) noexcept {
  try {
    return openByName(printerName ? pal::toUtf8(printerName) : std::string(), printer);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

namespace {
std::atomic<DWORD> g_lastAccess{0};
}

DWORD palSpoolerLastAccess() noexcept { return g_lastAccess.load(); }

BOOL OpenPrinterA(const char* printerName, HANDLE* printer, PRINTER_DEFAULTSA* defaults) noexcept {
  g_lastAccess = defaults ? defaults->DesiredAccess : 0;
  try {
    return openByName(printerName ? std::string(printerName) : std::string(), printer);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL ClosePrinter(HANDLE printer) noexcept {
  const uintptr_t v = reinterpret_cast<uintptr_t>(printer);
  std::lock_guard<std::mutex> lock(state().mutex);
  const size_t i = (v - kPrinterBase) / 4;
  if (v < kPrinterBase || (v - kPrinterBase) % 4 || i >= state().printers.size() || state().printers[i].empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  state().printers[i].clear();
  SetLastError(0);
  return TRUE;
}

DWORD GetPrinterDataW(HANDLE printer, const char16_t* valueName, DWORD* type, BYTE* data, DWORD size,
                      DWORD* needed) noexcept {
  try {
    std::string folder;
    if (!folderOf(printer, &folder)) return ERROR_INVALID_HANDLE;
    if (!valueName || !needed) return ERROR_INVALID_PARAMETER;
    pal::IniFile ini;
    if (!loadDefinition(folder, &ini)) return ERROR_INVALID_HANDLE;
    const pal::Section* s = ini.find("PrinterData");
    const pal::Value* v = s ? pal::findValue(*s, pal::toUtf8(valueName)) : nullptr;
    if (!v) return ERROR_FILE_NOT_FOUND;
    *needed = static_cast<DWORD>(v->bytes.size());
    if (type) *type = v->type;
    if (size < v->bytes.size() || (!data && !v->bytes.empty())) return ERROR_MORE_DATA;
    if (!v->bytes.empty()) memcpy(data, v->bytes.data(), v->bytes.size());
    return 0;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD SetPrinterDataW(HANDLE printer, const char16_t* valueName, DWORD type, const BYTE* data, DWORD size) noexcept {
  try {
    std::string folder;
    if (!folderOf(printer, &folder)) return ERROR_INVALID_HANDLE;
    if (!valueName || (size && !data)) return ERROR_INVALID_PARAMETER;
    const std::string n = pal::toUtf8(valueName);
    if (!pal::storableName(n)) return ERROR_INVALID_PARAMETER;
    pal::IniFile ini;
    if (!loadDefinition(folder, &ini)) return ERROR_INVALID_HANDLE;
    pal::setValue(ini.get("PrinterData"), n, type, data, size);
    return pal::writeFileAtomic(folder + "printer.ini", pal::writeIni(ini)) ? 0 : ERROR_CANTWRITE;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

BOOL GetPrinterDriverW(HANDLE printer, const char16_t*, DWORD level, BYTE* buffer, DWORD size,
                       DWORD* needed) noexcept {
  try {
    std::string folder;
    pal::IniFile ini;
    if (!folderOf(printer, &folder) || !loadDefinition(folder, &ini)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (level != 2 && level != 3) {
      SetLastError(ERROR_INVALID_LEVEL);
      return FALSE;
    }
    const pal::Section* d = ini.find("Driver");
    std::string env = text(d, "Environment");
    if (env.empty()) env = sizeof(void*) == 4 ? "Windows NT x86" : "Windows x64";
    std::u16string strings[9] = {
        pal::toUtf16(text(d, "Name")),
        pal::toUtf16(env),
        filePath(folder, text(d, "DriverPath")),
        filePath(folder, text(d, "DataFile")),
        filePath(folder, text(d, "ConfigFile")),
        filePath(folder, text(d, "HelpFile")),
        {},
        pal::toUtf16(text(d, "MonitorName")),
        pal::toUtf16(text(d, "DefaultDataType")),
    };
    // Dependent files: one per line of the section, "File=name" or a bare name.
    if (const pal::Section* dep = ini.find("DependentFiles")) {
      for (const std::string& line : dep->lines) {
        const size_t eq = line.find('=');
        std::string name = eq == std::string::npos ? line : line.substr(eq + 1);
        while (!name.empty() && (name[0] == ' ' || name[0] == '\t')) name.erase(0, 1);
        if (name.empty()) continue;
        strings[6] += filePath(folder, name);
        strings[6] += u'\0';
      }
    }
    strings[6] += u'\0';
    const size_t count = level == 2 ? 5 : 9;
    const size_t head = level == 2 ? sizeof(DRIVER_INFO_2W) : sizeof(DRIVER_INFO_3W);
    size_t total = head;
    for (size_t i = 0; i < count; ++i) total += (strings[i].size() + 1) * sizeof(char16_t);
    if (needed) *needed = static_cast<DWORD>(total);
    if (!buffer || size < total) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    memset(buffer, 0, head);
    char16_t* out = reinterpret_cast<char16_t*>(buffer + head);
    char16_t* ptrs[9];
    for (size_t i = 0; i < count; ++i) {
      ptrs[i] = out;
      memcpy(out, strings[i].data(), strings[i].size() * sizeof(char16_t));
      out[strings[i].size()] = 0;
      out += strings[i].size() + 1;
    }
    DWORD version = 3;
    if (d) {
      // A value typed dword but not 4 bytes long ("hex(4):05") is no number: the default stays.
      if (const pal::Value* v = pal::findValue(*d, "Version"); v && v->type == REG_DWORD) {
        if (v->bytes.size() == 4) memcpy(&version, v->bytes.data(), 4);
      }
      else if (std::string t = text(d, "Version"); !t.empty())
        version = static_cast<DWORD>(strtoul(t.c_str(), nullptr, 0));
    }
    if (level == 2) {
      auto* r = reinterpret_cast<DRIVER_INFO_2W*>(buffer);
      *r = {version, ptrs[0], ptrs[1], ptrs[2], ptrs[3], ptrs[4]};
    } else {
      auto* r = reinterpret_cast<DRIVER_INFO_3W*>(buffer);
      *r = {version, ptrs[0], ptrs[1], ptrs[2], ptrs[3], ptrs[4], ptrs[5], ptrs[6], ptrs[7], ptrs[8]};
    }
    SetLastError(0);
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}
