// twain_host: plays a TWAIN application and its source manager for one data source.
//   twain_host <data source library> [script]
// The script (a file, or standard input) holds one call per line:
//   identity | open | close | enable <show ui 0/1> | disable | status | pending <get|end|reset>
//   cap <get|current|default|reset> <capability number>
// Each call prints its return code and what it returned; the notifications the source sent through
// the source manager ("TWAIN_32.DLL", found through TOVREL_LIBRARY_PATH) are printed as they arrive.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/pal_global.h"
#include "platform/twain.h"

namespace {

typedef int (*RecordedFn)(uint32_t*, int, int);

void printNotices(RecordedFn recorded) {
  if (!recorded) return;
  uint32_t w[6 * 16];
  const int n = recorded(w, 16, 1);
  for (int i = 0; i < n && i < 16; ++i)
    std::printf("notify dg=%u dat=%u msg=0x%04x\n", w[6 * i + 2], w[6 * i + 3], w[6 * i + 4]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: twain_host <data source library> [script]\n");
    return 2;
  }
  void* dsm = nullptr;
  if (const char* dirs = std::getenv("TOVREL_LIBRARY_PATH")) {
    std::string path = std::string(dirs).substr(0, std::string(dirs).find(':')) + "/libTWAIN_32.so";
    dsm = dlopen(path.c_str(), RTLD_NOW);
  }
  RecordedFn recorded = dsm ? reinterpret_cast<RecordedFn>(dlsym(dsm, "dsmRecorded")) : nullptr;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  auto entry = reinterpret_cast<DSENTRYPROC>(dlsym(lib, "DS_Entry"));
  if (!entry) {
    std::fprintf(stderr, "%s has no DS_Entry\n", argv[1]);
    return 1;
  }
  TW_IDENTITY app{};
  app.Id = 1;
  std::snprintf(app.ProductName, sizeof app.ProductName, "twain_host");
  TW_IDENTITY source{};
  std::ifstream file;
  if (argc > 2) file.open(argv[2]);
  std::istream& in = argc > 2 ? static_cast<std::istream&>(file) : std::cin;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string op, arg;
    words >> op >> arg;
    if (op.empty() || op[0] == '#') continue;
    TW_UINT16 rc = TWRC_FAILURE;
    std::string detail;
    if (op == "identity") {
      rc = entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_GET, &source);
      detail = std::string(" name=\"") + source.ProductName + "\" info=\"" + source.Version.Info + "\"";
    } else if (op == "open") {
      source.Id = 2;
      rc = entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
    } else if (op == "close") {
      rc = entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
    } else if (op == "enable" || op == "disable") {
      TW_USERINTERFACE ui{static_cast<TW_BOOL>(std::atoi(arg.c_str())), 0, nullptr};
      rc = entry(&app, DG_CONTROL, DAT_USERINTERFACE, op == "enable" ? MSG_ENABLEDS : MSG_DISABLEDS, &ui);
    } else if (op == "status") {
      TW_STATUS s{};
      rc = entry(&app, DG_CONTROL, DAT_STATUS, MSG_GET, &s);
      detail = " condition=" + std::to_string(s.ConditionCode);
    } else if (op == "pending") {
      TW_PENDINGXFERS p{};
      const TW_UINT16 msg = arg == "end" ? MSG_ENDXFER : arg == "reset" ? MSG_RESET : MSG_GET;
      rc = entry(&app, DG_CONTROL, DAT_PENDINGXFERS, msg, &p);
      detail = " count=" + std::to_string(p.Count);
    } else if (op == "cap") {
      std::string id;
      words >> id;
      const TW_UINT16 msg = arg == "current" ? MSG_GETCURRENT : arg == "default" ? MSG_GETDEFAULT
                            : arg == "reset"  ? MSG_RESET : MSG_GET;
      TW_CAPABILITY cap{static_cast<TW_UINT16>(std::strtoul(id.c_str(), nullptr, 0)), 0, nullptr};
      rc = entry(&app, DG_CONTROL, DAT_CAPABILITY, msg, &cap);
      if (cap.hContainer) {
        detail = " container=" + std::to_string(cap.ConType) + " ";
        const uint8_t* p = static_cast<const uint8_t*>(palGlobalLock(cap.hContainer));
        char b[3];
        for (size_t i = 0; p && i < palGlobalSize(cap.hContainer); ++i) {
          std::snprintf(b, sizeof b, "%02x", p[i]);
          detail += b;
        }
        palGlobalUnlock(cap.hContainer);
        palGlobalFree(cap.hContainer);
      }
    } else {
      std::printf("%s: unknown call\n", op.c_str());
      continue;
    }
    printNotices(recorded);
    std::printf("%s rc=%u%s\n", op.c_str(), rc, detail.c_str());
    std::fflush(stdout);
  }
  dlclose(lib);
  if (dsm) dlclose(dsm);
  return 0;
}
