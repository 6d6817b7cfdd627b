// The resource module, the package folder and the reading of "DRVINFO.INI" into the setup block.
#include <cstdio>
#include <cstring>
#include <string>

#include "install/install.h"
#include "platform/pal_setup.h"

// Locates the package folder from the path of the resource module, reads the chosen model's
// sections of "DRVINFO.INI" into the one install record, and holds the state the wizard shares:
// resource module, cached title, last result and timing. The order matters: the resource module is
// set first, FormPackagePaths then stores the description file's path, the model page stores the
// model name, and only then can the two section readers run, since they use both. Each reader
// returns false with a reason when a path does not fit or a value is not a bare name.
InstallRecord g_installRecord{};

namespace {

HMODULE g_resourceModule = nullptr;
std::string g_modelTitle;
InstallResult g_result;
InstallTiming g_timing;

// A path without a separator gives ".", the current folder. A separator at position 0 is kept, so
// "/install" gives "/" and not an empty string.
std::string folderOf(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  if (at == std::string::npos) return ".";
  return path.substr(0, at == 0 ? 1 : at);
}

// Copies `text` into a field of `N` bytes: false when it does not fit (the field is then empty).
template <size_t N>
bool setField(char (&field)[N], const std::string& text) {
  // The field is cleared before the length test, so a refused text cannot leave the previous value
  // behind. The test is `>=` because one byte belongs to the terminator: a 256-byte field takes
  // 255 characters.
  std::memset(field, 0, N);
  if (text.size() >= N) return false;
  std::memcpy(field, text.data(), text.size());
  return true;
}

// Reads a key of "DRVINFO.INI" into its field: at most the field's width with the terminator, the
// rest zero.
template <size_t N>
void readField(const InstallRecord& record, const char* section, const char* key, char (&field)[N],
               const char* defaultValue = "") {
  std::memset(field, 0, N);
  // A longer value is cut to N - 1 characters without an error, unlike in setField, which refuses
  // it.
  GetPrivateProfileStringA(section, key, defaultValue, field, N, record.block.drvInfoPath);
  // A value may hold a zero byte of its own: what follows it is no part of the text.
  const size_t length = strnlen(field, N);
  std::memset(field + length, 0, N - length);
}

// The file names a section names must be bare; the dependent files are a list.
bool bareList(const char* value) {
  // The terminator is handled like a separator, so the last entry is checked too. In "a.dll;
  // b.dll,,c.dll" the second piece is trimmed to "b.dll", and the empty piece between the commas
  // is passed over.
  std::string piece;
  for (const char* p = value;; ++p) {
    if (*p == ',' || *p == ';' || *p == 0) {
      // Blanks around list entries are the list's, not the names'.
      const size_t a = piece.find_first_not_of(' '), b = piece.find_last_not_of(' ');
      if (a != std::string::npos && !IsBareName(piece.substr(a, b - a + 1))) return false;
      piece.clear();
      if (*p == 0) return true;
    } else {
      piece += *p;
    }
  }
}

struct NamedField {
  const char* key;
  const char* value;
};

// An empty value passes, so a key may be absent from the section. The first name that fails ends
// the check and is the one given as the reason.
bool checkNames(const NamedField* fields, size_t count, std::string* reason) {
  for (size_t i = 0; i < count; ++i)
    if (fields[i].value[0] && !(std::strcmp(fields[i].key, "INI_DEPFILE") == 0 ? bareList(fields[i].value)
                                                                                 : IsBareName(fields[i].value))) {
      if (reason) *reason = std::string("\"") + fields[i].key + "\" is not a bare file name";
      return false;
    }
  return true;
}

// The driver-source folder into its own field and into a source-folder field, whose following text is
// emptied and 16-bit word zeroed.
template <size_t N>
bool formDriverSource(InstallRecord& record, char (&source)[N], char (&extra)[32], uint16_t& word,
                      std::string* reason) {
  const std::string folder = GetDriverSystemFolder() + "\\DRVSRC";
  std::memset(extra, 0, sizeof extra);
  word = 0;
  // The source folder is copied into both fields, and the narrower one sets the limit: the
  // printer's own field has 800 bytes, but driverSourceFolder has 256, so a path over 255
  // characters is refused for the printer as well.
  if (!setField(record.block.driverSourceFolder, folder) || !setField(source, folder)) {
    if (reason) *reason = "the driver-source folder's path is too long";
    return false;
  }
  return true;
}

}  // namespace

void SetResourceInstance(HMODULE module) noexcept { g_resourceModule = module; }
HMODULE ResourceInstance() noexcept { return g_resourceModule; }
InstallTiming& Timing() noexcept { return g_timing; }
InstallResult& LastInstallResult() noexcept { return g_result; }

// The record is reset member by member because its atomic flag makes it impossible to assign a
// fresh record. The resource module and the timing keep their values; the emptied title makes
// GetModelTitle read the file again.
void ResetInstallerState() noexcept {
  g_modelTitle.clear();
  g_result = InstallResult();
  g_installRecord.window = nullptr;
  g_installRecord.cancel = 0;
  std::memset(&g_installRecord.block, 0, sizeof g_installRecord.block);
}

// A dot counts as the start of an extension only after the last separator: "install.exe" becomes
// "install.dll", while "/my.app/install" keeps its folder name and becomes "/my.app/install.dll".
// An empty result means the program's path could not be read, and LoadSatellite refuses it.
std::string GetSatellitePath() {
  char self[1024];
  if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) return {};
  std::string path = self;
  const size_t slash = path.find_last_of("/\\"), dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
  return path + ".dll";
}

std::string GetPackageFolder() {
  char path[1024];
  // With no resource module set, the null handle stands for the program itself, so the package
  // folder is then the program's folder.
  if (GetModuleFileNameA(ResourceInstance(), path, sizeof path) == 0) return {};
  return folderOf(path);
}

std::string GetModelTitle() {
  // The first title that is not empty is kept, so the resource module must be set before the first
  // call. An empty one is looked up again on each call.
  if (g_modelTitle.empty()) {
    char title[128] = "";
    GetPrivateProfileStringA("MODELINFO", "MODELTITLE", "", title, sizeof title,
                             (GetPackageFolder() + "\\DRVINFO.INI").c_str());
    g_modelTitle = title;
  }
  return g_modelTitle;
}

// Entries lie `entryWidth` bytes apart in one flat buffer. Empty pieces take no slot: "A,,B" with
// a width of 64 gives a count of 2, with "A" at offset 0 and "B" at offset 64. Entries beyond
// `maxEntries` are dropped.
int SplitList(const char* list, char separator, char* entries, int maxEntries, size_t entryWidth) {
  if (!list || !entries || maxEntries <= 0 || entryWidth == 0) return 0;
  int count = 0;
  for (const char* p = list; *p && count < maxEntries;) {
    const char* end = std::strchr(p, separator);
    if (!end) end = p + std::strlen(p);
    const size_t n = static_cast<size_t>(end - p);
    if (n > 0) {
      char* entry = entries + static_cast<size_t>(count) * entryWidth;
      // One byte stays free for the terminator, so a longer entry is cut to `entryWidth` - 1
      // characters.
      const size_t kept = n < entryWidth - 1 ? n : entryWidth - 1;
      std::memset(entry, 0, entryWidth);
      std::memcpy(entry, p, kept);
      ++count;
    }
    // At the end of the list `p` stays on the terminator, which ends the loop; stepping over it
    // would read past the text.
    p = *end ? end + 1 : end;
  }
  return count;
}

// The colon is refused as well as the separators, because "C:name" would lead to another drive
// without containing a slash.
bool IsBareName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string::npos;
}

bool Is64BitWindows() noexcept {
  // The native query reports the machine's real architecture even to a 32-bit process. Any value
  // other than AMD64, ARM64 included, gives false.
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

std::string GetDriverSystemFolder() {
  char folder[1024] = "";
  if (Is64BitWindows()) {
    GetWindowsDirectoryA(folder, sizeof folder);
    return std::string(folder) + "\\SysWow64";
  }
  GetSystemDirectoryA(folder, sizeof folder);
  return folder;
}

// Must run before the section readers, which take the file to read from drvInfoPath. The chain
// stops at the first path that does not fit, and the fields after it are left as they were.
bool FormPackagePaths(InstallRecord& record) {
  const std::string folder = GetPackageFolder();
  return setField(record.block.drvInfoPath, folder + "\\DRVINFO.INI") &&
         setField(record.block.pavlinPath, folder + "\\Pavlin.DLL") &&
         setField(record.block.quenbyPath, folder + "\\Quenby.DLL");
}

bool ReadPrinterSection(InstallRecord& record, std::string* reason) {
  SetupBlock& b = record.block;
  char section[80];
  // The model "X100" gives the section "PRINTER_X100". The longest model name has 63 characters,
  // so 8 + 63 + 1 = 72 bytes fit into the 80.
  std::snprintf(section, sizeof section, "PRINTER_%s", b.modelName);
  // A missing key reads as an empty text, so each field read here is overwritten and keeps nothing
  // of a model chosen before.
  readField(record, section, "INI_DRIVERNAME", b.printerDriverName);
  readField(record, section, "INI_USBID", b.printerUsbId);
  readField(record, section, "INI_LPTSTRING", b.lptString);
  readField(record, section, "INI_DRIVERINF", b.printerDriverInf);
  readField(record, section, "INI_PRINTNAME", b.printName);
  readField(record, section, "INI_PROCESSOR", b.processor);
  readField(record, section, "INI_PROCESSORFILE", b.processorFile);
  readField(record, section, "INI_DATAFILE", b.dataFile);
  readField(record, section, "INI_DRIVERFILE", b.driverFile);
  readField(record, section, "INI_HELPFILE", b.helpFile);
  readField(record, section, "INI_CONFIGFILE", b.configFile);
  readField(record, section, "INI_MONITOR", b.monitor);
  readField(record, section, "INI_MONITORFILE", b.monitorFile);
  readField(record, section, "INI_STATUSMONITORFILE", b.statusMonitorFile);
  readField(record, section, "INI_DEFAULTDATATYPE", b.defaultDataType);
  readField(record, section, "INI_DEPFILE", b.depFile);
  const bool formed = formDriverSource(record, b.printerSourceFolder, b.printerSourceExtra, b.printerSourceWord, reason);
  const NamedField names[] = {
      {"INI_DRIVERINF", b.printerDriverInf}, {"INI_PROCESSORFILE", b.processorFile},
      {"INI_DATAFILE", b.dataFile},          {"INI_DRIVERFILE", b.driverFile},
      {"INI_HELPFILE", b.helpFile},          {"INI_CONFIGFILE", b.configFile},
      {"INI_MONITORFILE", b.monitorFile},    {"INI_STATUSMONITORFILE", b.statusMonitorFile},
      {"INI_DEPFILE", b.depFile},
  };
  // The names are not checked when the source folder was refused, so the reason already given is
  // not replaced.
  return formed && checkNames(names, sizeof names / sizeof names[0], reason);
}

bool ReadTwainSection(InstallRecord& record, std::string* reason) {
  SetupBlock& b = record.block;
  char section[80];
  std::snprintf(section, sizeof section, "TWAIN_%s", b.modelName);
  readField(record, section, "INI_DRIVERNAME", b.scannerDriverName);
  readField(record, section, "INI_USBID", b.scannerUsbId);
  readField(record, section, "INI_DRIVERINF", b.scannerDriverInf);
  readField(record, section, "INI_TWAINFILE", b.twainFile);
  readField(record, section, "INI_WIAFILE", b.wiaFile);
  if (!formDriverSource(record, b.scannerSourceFolder, b.scannerSourceExtra, b.scannerSourceWord, reason)) return false;
  char twain[256];
  // A missing key gives the folder name "Error", which passes the test below. A key that is
  // present but empty gives an empty text, which is refused.
  readField(record, section, "INI_TWAINPATH", twain, "Error");
  char windows[1024] = "";
  GetWindowsDirectoryA(windows, sizeof windows);
  // The TWAIN path names one folder under TWAIN_32: ".." or an absolute value would point anywhere.
  if (!IsBareName(twain)) {
    // Clears the field so that a path formed for another model does not outlive the refusal.
    std::memset(b.twainPath, 0, sizeof b.twainPath);
    if (reason) *reason = "\"INI_TWAINPATH\" is not one folder name";
    return false;
  }
  // With "C:\Windows" and the folder "X100" the path is "C:\Windows\TWAIN_32\X100", 24 characters
  // of the 255 that fit.
  if (!setField(b.twainPath, std::string(windows) + "\\TWAIN_32\\" + twain)) {
    if (reason) *reason = "the TWAIN path is too long";
    return false;
  }
  const NamedField names[] = {
      {"INI_DRIVERINF", b.scannerDriverInf}, {"INI_TWAINFILE", b.twainFile}, {"INI_WIAFILE", b.wiaFile}};
  return checkNames(names, sizeof names / sizeof names[0], reason);
}
