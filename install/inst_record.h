// The install record: the window whose worker runs, the queue wait's cancel flag, and the setup block of
// fixed-width ANSI fields that the printer-setup library receives a pointer to.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/pal_ui.h"

// Every text field is zero-terminated within its width and zero-filled beyond.
struct SetupBlock {
  // The order and widths of the fields are a fixed layout: moving or resizing one shifts the
  // offsets after it, and the assertions below then stop the build.
  char printerSourceFolder[800];
  char printerSourceExtra[32];
  // Lies at 800 + 32 = 832. Two-byte alignment is the strictest in the block, so the fields follow
  // each other without padding.
  uint16_t printerSourceWord;
  // A list separated by commas or semicolons, unlike the other file fields, which hold one name
  // each.
  char depFile[1024];
  char printerDriverName[64];
  char printName[64];
  char lptString[64];
  char printerUsbId[64];
  char printerDriverInf[32];
  char processor[32];
  char processorFile[32];
  char dataFile[32];
  char driverFile[32];
  char configFile[32];
  char helpFile[32];
  char defaultDataType[32];
  char monitor[32];
  char monitorFile[32];
  char statusMonitorFile[32];
  char scannerSourceFolder[256];
  char scannerSourceExtra[32];
  uint16_t scannerSourceWord;
  // The full path, formed from the Windows folder, "TWAIN_32" and the one folder name that the
  // section gives.
  char twainPath[256];
  char twainFile[256];
  char wiaFile[256];
  char scannerDriverName[64];
  char scannerUsbId[64];
  char scannerDriverInf[32];
  // Completes the section names "PRINTER_..." and "TWAIN_...", so it must be filled before either
  // section is read. The model page refuses a name of 64 characters or more.
  char modelName[64];
  // Holds the same folder as the two source-folder fields; both section readers write it.
  char driverSourceFolder[256];
  // The file that each section key is read from; an empty path here leaves the readers without
  // their package description.
  char drvInfoPath[1024];
  char pavlinPath[1024];
  char quenbyPath[1024];
};

// The atomic member makes the record impossible to copy, so it is passed by reference or pointer.
struct InstallRecord {
  HWND window;                  // the dialog whose worker runs
  std::atomic<int32_t> cancel;  // the queue wait: 0 go on, 1 stop
  SetupBlock block;
};

static_assert(sizeof(std::atomic<int32_t>) == 4, "the cancel flag is one 32-bit word");
// The last field starts at 6052 and has 1024 bytes: 6052 + 1024 = 7076.
static_assert(sizeof(SetupBlock) == 7076, "setup block size");
// Each offset is the one before plus that field's width, for example 834 + 1024 = 1858 for
// printerDriverName.
static_assert(offsetof(SetupBlock, printerSourceExtra) == 800 && offsetof(SetupBlock, printerSourceWord) == 832 &&
                  offsetof(SetupBlock, depFile) == 834 && offsetof(SetupBlock, printerDriverName) == 1858 &&
                  offsetof(SetupBlock, printName) == 1922 && offsetof(SetupBlock, lptString) == 1986 &&
                  offsetof(SetupBlock, printerUsbId) == 2050 && offsetof(SetupBlock, printerDriverInf) == 2114 &&
                  offsetof(SetupBlock, processor) == 2146 && offsetof(SetupBlock, processorFile) == 2178 &&
                  offsetof(SetupBlock, dataFile) == 2210 && offsetof(SetupBlock, driverFile) == 2242 &&
                  offsetof(SetupBlock, configFile) == 2274 && offsetof(SetupBlock, helpFile) == 2306 &&
                  offsetof(SetupBlock, defaultDataType) == 2338 && offsetof(SetupBlock, monitor) == 2370 &&
                  offsetof(SetupBlock, monitorFile) == 2402 && offsetof(SetupBlock, statusMonitorFile) == 2434,
              "printer fields");
// Continues where the printer fields end: 2434 + 32 = 2466.
static_assert(offsetof(SetupBlock, scannerSourceFolder) == 2466 && offsetof(SetupBlock, scannerSourceExtra) == 2722 &&
                  offsetof(SetupBlock, scannerSourceWord) == 2754 && offsetof(SetupBlock, twainPath) == 2756 &&
                  offsetof(SetupBlock, twainFile) == 3012 && offsetof(SetupBlock, wiaFile) == 3268 &&
                  offsetof(SetupBlock, scannerDriverName) == 3524 && offsetof(SetupBlock, scannerUsbId) == 3588 &&
                  offsetof(SetupBlock, scannerDriverInf) == 3652 && offsetof(SetupBlock, modelName) == 3684 &&
                  offsetof(SetupBlock, driverSourceFolder) == 3748 && offsetof(SetupBlock, drvInfoPath) == 4004 &&
                  offsetof(SetupBlock, pavlinPath) == 5028 && offsetof(SetupBlock, quenbyPath) == 6052,
              "scanner fields and paths");
static_assert(sizeof(void*) == 8, "install is a 64-bit program: the record starts with an 8-byte window");
// The 8-byte window and the 4-byte flag put the block at 12; it needs only two-byte alignment, so
// no gap arises.
static_assert(offsetof(InstallRecord, cancel) == 8 && offsetof(InstallRecord, block) == 12, "install record");

// The one record of the program.
extern InstallRecord g_installRecord;
