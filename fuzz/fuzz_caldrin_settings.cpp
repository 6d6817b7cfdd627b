// The settings file as the data source reads it at MSG_OPENDS, and the found addresses as the I/O type
// dialog turns them into numbers: the input is the file's text, loaded from a temp folder of this
// process; every "ip%d" value it holds and the input itself go through the dotted-address parser.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "caldrin/cal_context.h"
#include "platform/pal_profile.h"

namespace {

// A temp folder of this process, removed at exit.
char g_folder[] = "/tmp/fuzz-caldrin-settings-XXXXXX";

std::string folder() {
  static const bool made = [] {
    if (!mkdtemp(g_folder)) return false;
    setenv("TMPDIR", g_folder, 1);
    std::atexit([] {
      unlink((std::string(g_folder) + "/Caldrin.INI").c_str());
      rmdir(g_folder);
    });
    return true;
  }();
  return made ? g_folder : "/tmp";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = folder() + "/Caldrin.INI";
  static const bool attached = calProcessAttach(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x5000)));
  if (!attached) return 0;
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  SourceContext& c = calContext();
  calLoadSettings(c);
  const ScanSettings& s = c.settings;
  // What the rest of the source indexes with must be in range whatever the file said.
  if (s.paperIndex < 0 || s.paperIndex >= kCalPaperCount || s.resolutionIndex < 0 || s.resolutionIndex > 2 ||
      s.brightness < -4 || s.brightness > 4 || s.scanMode < 0 || s.scanMode > 1)
    __builtin_trap();
  for (int i = 0; i < 4; ++i) {
    char key[16], text[128];
    std::snprintf(key, sizeof key, "ip%d", i == 3 ? s.selectedFound : i);
    GetPrivateProfileStringA(kCalProduct, key, "", text, sizeof text, file.c_str());
    calParseDottedAddress(text);
  }
  const std::string whole(reinterpret_cast<const char*>(data), size);
  calParseDottedAddress(whole.c_str());
  return 0;
}
