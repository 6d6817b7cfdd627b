// The driver installer: a four-page wizard (welcome, licence, model, finish) whose model page copies the
// package into the driver-source folder, has the printer-setup library install or upgrade the driver,
// re-enumerates the device tree and waits for the new printer queue.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "install/inst_record.h"
#include "platform/pal_profile.h"
#include "platform/pal_ui.h"

// ---- Resources and texts ----------------------------------------------------------------------
// Registers the program's own resources (string table, templates 101-106, licence 107, icon 108,
// bitmaps 109-112); the satellite library registers the same set in its own module.
void instRegisterResources() noexcept;
// The satellite library's path: the program's path with its extension replaced by "dll" (added when
// the program's name has none).
std::string GetSatellitePath();
// The module every dialog, text and picture comes from: the satellite library when it loaded, else
// the program itself (null). Set once by WinMain through SetResourceInstance.
HMODULE ResourceInstance() noexcept;
void SetResourceInstance(HMODULE module) noexcept;
// Loads the satellite library at `path` (GetSatellitePath) when it is a trusted file (see
// palLibraryCheckTrustedA); null otherwise, and the program's own resources serve.
HMODULE LoadSatellite(const std::string& path);
// Text `id` of the resource module (at most bytes - 1 characters); false when it is missing.
bool LoadText(int id, char* buffer, size_t bytes) noexcept;
// Every "(Name)" of `text` replaced, left to right, by `title`; inserted text is not searched again.
// The result is cut at 1,007 characters.
std::string ReplaceName(const std::string& text, const std::string& title);
// Loads text `id` (at most 1,023 characters), replaces "(Name)" by the model title and sets it.
void SetItemTextWithName(HWND window, int control, int textId);

// ---- Package description ------------------------------------------------------------------------
// The folder of the resource module's file, without a trailing separator.
std::string GetPackageFolder();
// "MODELTITLE" of "DRVINFO.INI" (at most 127 characters), read once it is not empty.
std::string GetModelTitle();
// Splits `list` at every `separator` (empty pieces skipped) into at most `maxEntries` entries of
// `entryWidth` bytes each (pieces cut to entryWidth - 1 characters); returns the count stored.
int SplitList(const char* list, char separator, char* entries, int maxEntries, size_t entryWidth);
// Fill the setup block for the model already in it. They return false, with the reason, when the
// package description cannot be used safely (names that are not bare file names, a TWAIN path that
// is not one folder name, paths that do not fit their fields); the block is then not to be used.
bool ReadPrinterSection(InstallRecord& record, std::string* reason);
bool ReadTwainSection(InstallRecord& record, std::string* reason);
// The package's paths in the block: "DRVINFO.INI", "Pavlin.DLL" and "Quenby.DLL" in the package folder.
bool FormPackagePaths(InstallRecord& record);
// The system folder, or the folder "SysWow64" of the Windows folder on 64-bit Windows.
bool Is64BitWindows() noexcept;
std::string GetDriverSystemFolder();
// A file name without any folder part: no '\', '/' or ':', not "." or "..".
bool IsBareName(const std::string& name);

// ---- Wizard ---------------------------------------------------------------------------------------
int WinMain();
INT_PTR RunWizard(HWND owner);
bool ConfirmQuit(HWND owner);
UINT RtlReadingFlag() noexcept;  // MB_RTLREADING when the system's default language is Arabic
void CenterOnParent(HWND window, HWND parent);
HFONT CreateTitleFont() noexcept;

// ---- Install worker and queue wait ------------------------------------------------------------------
constexpr UINT WM_WORKER_DONE = 0x805F;
INT_PTR InstallProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR WaitQueueProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
DWORD InstallWorker(void* record);
DWORD WaitQueueWorker(void* record);
// Creates the driver-source folder and copies the package folder's regular files into it; false with
// the reason when the folder cannot be had or a file could not be copied.
bool CopyPackage(InstallRecord& record, std::string* reason);

// The waits of the worker and the queue wait: the defaults are the product's; tests shorten them.
struct InstallTiming {
  unsigned stepMs = 1000;            // after each progress step
  unsigned folderRetryMs = 1000;     // between tries to create the driver-source folder
  unsigned folderTries = 10;
  unsigned queuePollMs = 1000;       // between tries to open the new queue
  unsigned queueLimitMs = 600000;    // the queue wait gives up after 10 minutes
};
InstallTiming& Timing() noexcept;

// What the installation came to; the finish page tells it.
enum class InstallOutcome { kNotRun, kInstalled, kFailed, kQueueNotFound, kQueueCancelled };
struct InstallResult {
  InstallOutcome outcome = InstallOutcome::kNotRun;
  std::string reason;                // for kFailed
  std::vector<std::string> skipped;  // package entries not copied: links, devices, names with folders
};
InstallResult& LastInstallResult() noexcept;

// Forgets the model title, the result and the record (tests run several installations in one process).
void ResetInstallerState() noexcept;
