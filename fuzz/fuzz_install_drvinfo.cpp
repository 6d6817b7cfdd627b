// "DRVINFO.INI" as the installer reads it into the install record: the input is the file's text, in a
// temp folder of this process. The model list is split as the model page splits it, and each model's
// printer and scanner sections fill the setup block; every text field must stay terminated within its
// width and zero beyond, and the list entries within theirs.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "install/install.h"
#include "platform/pal_setup.h"

namespace {

char g_folder[] = "/tmp/fuzz-install-drvinfo-XXXXXX";

std::string folder() {
  static const bool made = [] {
    if (!mkdtemp(g_folder)) return false;
    std::atexit([] {
      unlink((std::string(g_folder) + "/DRVINFO.INI").c_str());
      rmdir(g_folder);
    });
    return true;
  }();
  return made ? g_folder : "/tmp";
}

template <size_t N>
void checkField(const char (&field)[N]) {
  const void* end = std::memchr(field, 0, N);
  if (!end) __builtin_trap();
  for (const char* p = static_cast<const char*>(end); p < field + N; ++p)
    if (*p) __builtin_trap();
}

void checkBlock(const SetupBlock& b) {
  checkField(b.printerSourceFolder), checkField(b.printerSourceExtra), checkField(b.depFile);
  checkField(b.printerDriverName), checkField(b.printName), checkField(b.lptString), checkField(b.printerUsbId);
  checkField(b.printerDriverInf), checkField(b.processor), checkField(b.processorFile), checkField(b.dataFile);
  checkField(b.driverFile), checkField(b.configFile), checkField(b.helpFile), checkField(b.defaultDataType);
  checkField(b.monitor), checkField(b.monitorFile), checkField(b.statusMonitorFile);
  checkField(b.scannerSourceFolder), checkField(b.scannerSourceExtra), checkField(b.twainPath);
  checkField(b.twainFile), checkField(b.wiaFile), checkField(b.scannerDriverName), checkField(b.scannerUsbId);
  checkField(b.scannerDriverInf), checkField(b.modelName), checkField(b.driverSourceFolder);
  if (b.printerSourceWord != 0 || b.scannerSourceWord != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = folder(), file = dir + "/DRVINFO.INI";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  palSetupSetFolders(dir, "");
  InstallRecord& r = g_installRecord;
  std::memset(&r.block, 0, sizeof r.block);
  std::snprintf(r.block.drvInfoPath, sizeof r.block.drvInfoPath, "%s", file.c_str());
  char list[3096] = "";
  GetPrivateProfileStringA("MODELINFO", "MODELLIST", "", list, sizeof list, r.block.drvInfoPath);
  static char models[50][64];
  const int count = SplitList(list, ',', &models[0][0], 50, 64);
  if (count < 0 || count > 50) __builtin_trap();
  for (int i = 0; i < count && i < 4; ++i) {
    if (!std::memchr(models[i], 0, 64) || models[i][0] == 0) __builtin_trap();
    std::memset(r.block.modelName, 0, sizeof r.block.modelName);
    std::memcpy(r.block.modelName, models[i], std::strlen(models[i]));
    std::string reason;
    ReadPrinterSection(r, &reason);
    ReadTwainSection(r, &reason);
    checkBlock(r.block);
  }
  return 0;
}
