// Spooler: each printer is a folder of driver files with a printer definition file.
//
// <spooler root>/<printer name>/printer.ini (UTF-8), sections:
//   [Driver]        Name=, Environment=, DriverPath=, DataFile=, ConfigFile=, HelpFile=,
//                   MonitorName=, DefaultDataType=, Version=  (file names relative to the folder or
//                   absolute)
//   [DependentFiles] one file per line ("File=name"), in order
//   [PrinterData]   "name=type:value" as in the registry hive files (sz, dword, qword, hex, ...)
// Driver file paths are answered as absolute paths inside the folder. The spooler root is
// $TOVREL_SPOOLER_DIR, else <settings folder>/printers/, unless palSpoolerSetRoot names another.
#pragma once

#include <string>

#include "platform/win32_types.h"

void palSpoolerSetRoot(const std::string& path);  // empty restores the default
std::string palSpoolerRoot();                      // with trailing '/'

struct PRINTER_DEFAULTSW;
constexpr DWORD PRINTER_ACCESS_USE = 0x0008;
constexpr DWORD PRINTER_ALL_ACCESS = 0x000F000C;
struct PRINTER_DEFAULTSA {
  char* pDatatype;
  void* pDevMode;
  DWORD DesiredAccess;
};

// Printer handles are small non-zero integers (they travel in 32-bit values).
BOOL OpenPrinterW(const char16_t* printerName, HANDLE* printer, PRINTER_DEFAULTSW* defaults) noexcept;
BOOL OpenPrinterA(const char* printerName, HANDLE* printer, PRINTER_DEFAULTSA* defaults) noexcept;
BOOL ClosePrinter(HANDLE printer) noexcept;
// The access that the last OpenPrinterA asked for (0 without defaults); tests check what callers ask.
DWORD palSpoolerLastAccess() noexcept;

// ERROR_SUCCESS; ERROR_MORE_DATA with *needed when size is too small; ERROR_FILE_NOT_FOUND for a
// missing value; ERROR_INVALID_HANDLE for a bad printer handle. Strings are UTF-16 with terminator.
DWORD GetPrinterDataW(HANDLE printer, const char16_t* valueName, DWORD* type, BYTE* data, DWORD size,
                      DWORD* needed) noexcept;
DWORD SetPrinterDataW(HANDLE printer, const char16_t* valueName, DWORD type, const BYTE* data,
                      DWORD size) noexcept;

struct DRIVER_INFO_2W {
  DWORD cVersion;
  char16_t* pName;
  char16_t* pEnvironment;
  char16_t* pDriverPath;
  char16_t* pDataFile;
  char16_t* pConfigFile;
};
struct DRIVER_INFO_3W {
  DWORD cVersion;
  char16_t* pName;
  char16_t* pEnvironment;
  char16_t* pDriverPath;
  char16_t* pDataFile;
  char16_t* pConfigFile;
  char16_t* pHelpFile;
  char16_t* pDependentFiles;  // NUL-separated list ended by an empty string
  char16_t* pMonitorName;
  char16_t* pDefaultDataType;
};

// Levels 2 and 3. The record and its strings are written into `buffer`; FALSE with
// ERROR_INSUFFICIENT_BUFFER and *needed when it does not fit (GetLastError tells the error).
BOOL GetPrinterDriverW(HANDLE printer, const char16_t* environment, DWORD level, BYTE* buffer, DWORD size,
                       DWORD* needed) noexcept;

// The folder of an open printer (UTF-8, trailing '/'), empty for a bad handle.
std::string palPrinterFolder(HANDLE printer);
