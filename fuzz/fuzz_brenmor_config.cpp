// The output module's configuration file: random INI text read through the private-profile functions
// into the module's configuration, and random flag words. Nothing may read out of bounds, and every
// path field stays terminated within its buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "brenmor/vyo_context.h"
#include "platform/pal_profile.h"

namespace {

void logNothing(int32_t, const char*, const char*, ...) noexcept {}

const std::string& scratchFile() {
  static const std::string path = [] {
    char name[] = "/tmp/fuzz_brenmor_config_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)vyoFlagWordParse(text.c_str());

  FILE* f = std::fopen(scratchFile().c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  void* memory = std::calloc(1, sizeof(VyoContext));
  if (memory == nullptr) return 0;
  auto* ctx = new (memory) VyoContext{};
  ctx->imports.logEvent = logNothing;
  // The section is the first line's text, so inputs can name the sections they define.
  const size_t nl = text.find('\n');
  const std::string section = text.substr(0, nl == std::string::npos ? 0 : (nl < 64 ? nl : 64));
  vyoConfigParse(ctx, scratchFile().c_str(), section.empty() ? "default" : section.c_str());
  if (std::memchr(ctx->config.halftone, 0, sizeof ctx->config.halftone) == nullptr ||
      std::memchr(ctx->config.profile, 0, sizeof ctx->config.profile) == nullptr)
    abort();
  char list[512];
  (void)GetPrivateProfileStringA(nullptr, nullptr, "", list, sizeof list, scratchFile().c_str());
  (void)GetPrivateProfileStringA(section.c_str(), nullptr, "", list, sizeof list, scratchFile().c_str());
  std::free(memory);
  return 0;
}
