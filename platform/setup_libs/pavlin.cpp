// Printer-setup library stand-in. Every entry takes the installer's setup block and is recorded:
//   $TOVREL_PAVLIN_LOG          one line per call ("CheckPrinterInstalled", ...); the block of the last
//                               call is written to the same path with ".block" appended
//   $TOVREL_PAVLIN_INSTALLED    CheckPrinterInstalled's answer: "1", "0" (the default), or
//                               "after-install" (1 once InstallPrinter has been called)
//   $TOVREL_PAVLIN_QUEUE_DELAY_MS  when set, InstallPrinter and UpgradePrinter create the printer's
//                               folder in the spooler (named by the block's print name) after that many
//                               milliseconds, as a spooler makes a new queue once the device is plugged in
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/pal.h"
#include "platform/pal_internal.h"
#include "platform/pal_spooler.h"

#define PAVLIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kBlockSize = 7076;
constexpr size_t kDriverName = 1858, kPrintName = 1922, kTextWidth = 64;

std::string field(const char* block, size_t offset, size_t width) {
  return std::string(block + offset, strnlen(block + offset, width));
}

std::string logPath() {
  const char* p = getenv("TOVREL_PAVLIN_LOG");
  return p && *p ? p : "";
}

void record(const char* name, const char* block) {
  const std::string log = logPath();
  if (log.empty()) return;
  std::ofstream(log, std::ios::app) << name << "\n";
  if (block) std::ofstream(log + ".block", std::ios::binary | std::ios::trunc).write(block, kBlockSize);
}

bool installedBefore() {
  std::ifstream in(logPath());
  std::string line;
  while (std::getline(in, line))
    if (line == "InstallPrinter") return true;
  return false;
}

void makeQueueLater(const char* block) {
  const char* delay = getenv("TOVREL_PAVLIN_QUEUE_DELAY_MS");
  if (!delay || !*delay) return;
  const std::string name = field(block, kPrintName, kTextWidth), driver = field(block, kDriverName, kTextWidth);
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) return;
  // The installer unloads this library right after the call: the thread keeps it loaded.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&makeQueueLater), &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  const unsigned long ms = strtoul(delay, nullptr, 10);
  const std::string folder = palSpoolerRoot() + name + "/";
  std::thread([=] {
    palSleep(static_cast<DWORD>(ms));
    pal::ensureFolder(folder);
    pal::writeFileAtomic(folder + "printer.ini", "[Driver]\nName=" + driver + "\n");
  }).detach();
}

}  // namespace

PAVLIN_EXPORT int32_t CheckPrinterInstalled(const char* block) {
  record("CheckPrinterInstalled", block);
  const char* answer = getenv("TOVREL_PAVLIN_INSTALLED");
  if (answer && strcmp(answer, "after-install") == 0) return installedBefore() ? 1 : 0;
  return answer && strcmp(answer, "1") == 0 ? 1 : 0;
}

PAVLIN_EXPORT int32_t UpgradePrinter(const char* block) {
  record("UpgradePrinter", block);
  makeQueueLater(block);
  return 1;
}

PAVLIN_EXPORT int32_t UninstallPrinter(const char* block) {
  record("UninstallPrinter", block);
  return 1;
}

PAVLIN_EXPORT int32_t InstallPrinter(const char* block) {
  record("InstallPrinter", block);
  makeQueueLater(block);
  return 1;
}
