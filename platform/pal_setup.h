// What the driver installer needs of the system besides dialogs: the Windows and system folders, the
// native processor architecture, the program's own path, folder listing, folder creation and file
// attributes, a copy that never goes through a link, a trust check for libraries before loading, and
// the Configuration Manager's device-tree calls (recorded, since there is no device tree here).
//
// The Windows folder is $TOVREL_WINDOWS_DIR, else the settings folder (palSettingsRoot), where the
// data source also finds its Windows folder; the system folder is $TOVREL_SYSTEM_DIR, else "System32"
// in the Windows folder. palSetupSetFolders overrides both for this module's copy of the layer.
#pragma once

#include <string>
#include <vector>

#include "platform/win32_types.h"

void palSetupSetFolders(const std::string& windows, const std::string& system);  // empty: the default
// Both return the length without terminator, or the size needed with it when `size` is too small.
UINT GetWindowsDirectoryA(char* buffer, UINT size) noexcept;
UINT GetSystemDirectoryA(char* buffer, UINT size) noexcept;

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  DWORD dwNumberOfProcessors;
};
// The computer counts as 64-bit Windows (AMD64) unless a test sets another architecture.
void GetNativeSystemInfo(SYSTEM_INFO* info) noexcept;
void palSetupSetNativeArchitecture(WORD architecture) noexcept;

// The path of a library loaded through palLibraryLoadW, or of the program itself for null. Returns the
// length copied (cut to size - 1, terminated), 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) noexcept;

// File attributes, read without following a link: a link (of any kind) answers
// FILE_ATTRIBUTE_REPARSE_POINT; devices, pipes and sockets answer FILE_ATTRIBUTE_DEVICE.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
DWORD GetFileAttributesA(const char* path) noexcept;
// NORMAL makes the file writable by its owner, READONLY takes every write permission away; a link is
// refused (ERROR_ACCESS_DENIED), never changed through.
BOOL SetFileAttributesA(const char* path, DWORD attributes) noexcept;
// FALSE with ERROR_ALREADY_EXISTS when anything of that name exists, ERROR_PATH_NOT_FOUND when the
// parent folder is missing. The security attributes are not used.
BOOL CreateDirectoryA(const char* path, void* security) noexcept;

// Folder listing: "<folder>\*.*" or "<folder>\*" lists every entry of the folder, "." and ".." first,
// then the others in name order. Other patterns are refused (ERROR_INVALID_PARAMETER).
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  char cFileName[260];
};
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) noexcept;  // INVALID_HANDLE_VALUE
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) noexcept;              // ERROR_NO_MORE_FILES
BOOL FindClose(HANDLE find) noexcept;
constexpr DWORD ERROR_NO_MORE_FILES = 18;

// Copies a regular file, never through a link at either end: the source must be a regular file that is
// not a link, and an existing destination must be one too (it is overwritten when `failIfExists` is
// FALSE). ERROR_ACCESS_DENIED for a link or any other kind of file. (On Windows: both ends opened with
// FILE_FLAG_OPEN_REPARSE_POINT and their type checked by handle.)
BOOL palCopyRegularFileA(const char* from, const char* to, BOOL failIfExists) noexcept;

// Whether a library may be loaded: `path` is a full path to a regular file that is not a link and that
// nobody but its owner may write. 0, ERROR_INVALID_NAME (not a full path), ERROR_MOD_NOT_FOUND
// (missing) or ERROR_ACCESS_DENIED.
DWORD palLibraryCheckTrustedA(const char* path) noexcept;

// Configuration Manager: the root device node is located and re-enumerated; each call is recorded.
typedef DWORD CONFIGRET;
typedef DWORD DEVINST;
typedef void* HMACHINE;
constexpr CONFIGRET CR_SUCCESS = 0;
constexpr CONFIGRET CR_INVALID_POINTER = 3;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 13;
constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0;
CONFIGRET CM_Locate_DevNode_ExA(DEVINST* devInst, const char* deviceId, ULONG flags, HMACHINE machine) noexcept;
CONFIGRET CM_Reenumerate_DevNode_Ex(DEVINST devInst, ULONG flags, HMACHINE machine) noexcept;
struct palCmCall {
  std::string name;
  DEVINST devInst;
  std::string deviceId;  // "(null)" when none was given
  ULONG flags;
  bool localMachine;
};
std::vector<palCmCall> palCmCalls();
void palCmClear() noexcept;
