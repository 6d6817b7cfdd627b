// The whole job on outside input: a (mutated) XPS package through XpsProcess, from the archive and the
// package walk to drawn bands. Without an output module the bands go to the debug bitmap writer, into a
// private folder emptied after every input.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/xps_process.h"
#include "foundation/core/error_log.h"
#include "foundation/stream/stream_mem.h"
#include "tests/support/test_config.h"

namespace {

std::string g_folder;

void emptyFolder() {
  if (g_folder.empty()) return;
  if (DIR* d = opendir(g_folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") unlink((g_folder + "/" + n).c_str());
    }
    closedir(d);
  }
}

// A small page budget keeps each input's drawing short.
class Config : public tsupport::TestConfig {
 public:
  Config() : TestConfig(make(), u"fuzz") {}

 private:
  static cfgSettings make() {
    cfgSettings s = cfgSettings::ownDefaults();
    s.errorPages = false;
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_xps_process_XXXXXX";
  if (mkdtemp(tmpl)) {
    g_folder = tmpl;
    setenv("TMPDIR", tmpl, 1);  // "C:\temp\job..." bitmaps land here
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_folder.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> copy(data, data + size);
  cmnStreamMem source(copy.data(), uint32_t(copy.size()), cmnStream::accessRead, false);
  cmnStreamMem destination(nullptr, 0, cmnStream::accessWrite, false);
  Config config;
  cmnProgress progress;
  (void)XpsProcess(&source, &destination, 1, &config, nullptr, &progress);
  emptyFolder();
  return 0;
}
