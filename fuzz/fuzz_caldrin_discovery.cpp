// Discovery replies as the search dialog takes them: the input is a series of datagrams, each a
// 16-bit sender port, a 32-bit sender address and a text of up to 255 bytes (its length in one byte),
// handed to the accept rules of a running search on a list without its dialog procedure.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "caldrin/cal_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool attached = [] {
    static char tmpl[] = "/tmp/fuzz-caldrin-discovery-XXXXXX";
    if (mkdtemp(tmpl)) {
      setenv("TMPDIR", tmpl, 1);
      std::atexit([] {
        unlink((std::string(tmpl) + "/Caldrin.INI").c_str());
        rmdir(tmpl);
      });
    }
    return calProcessAttach(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x5000)));
  }();
  if (!attached) return 0;
  palUiReset();
  const HWND dialog = palCreateDialogParamA(calContext().ownModule, 780, nullptr, nullptr, 0);
  if (!dialog) return 0;
  SourceContext& c = calContext();
  c.settings.foundCount = 0;
  c.searching = true;
  std::snprintf(c.localAddress, sizeof c.localAddress, "127.0.0.1");
  size_t at = 0;
  while (size - at >= 7) {
    const uint16_t port = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    const uint32_t sender = static_cast<uint32_t>(data[at + 2]) << 24 | static_cast<uint32_t>(data[at + 3]) << 16 |
                            static_cast<uint32_t>(data[at + 4]) << 8 | data[at + 5];
    size_t n = data[at + 6];
    at += 7;
    if (n > size - at) n = size - at;
    char text[255];
    std::memcpy(text, data + at, n);
    at += n;
    calSearchAccept(c, dialog, text, n, sender, port);
    if (c.settings.foundCount > kSearchMaxFound) __builtin_trap();
  }
  c.searching = false;
  palDestroyWindow(dialog);
  return 0;
}
