// twain_host: plays a TWAIN application and its source manager for one data source.
//   twain_host [--log FILE] <data source library> [script]
// The script (a file, or standard input) holds one call per line:
//   identity | open | close | enable <show ui 0/1> | disable | status | pending <get|end|reset>
//   cap <get|current|default|reset> <capability number>
//   xfer <native|file|memory> <path>   an image transfer, its image written to path (the native
//         transfer's bitmap as it is in memory, the memory transfer's strips one after the other),
//         then the end of the transfer (DAT_PENDINGXFERS/MSG_ENDXFER)
//   ui [<native|file|memory> <path>]   the application's message loop with the terminal front end on
//         this terminal: the source's windows are worked from the keyboard, every message goes through
//         MSG_PROCESSEVENT, each MSG_XFERREADY runs the transfer given (if any), and the loop ends when
//         the source asks to be closed (MSG_CLOSEDSREQ)
// Each call prints its return code and what it returned; the notifications the source sent through
// the source manager ("TWAIN_32.DLL", found through TOVREL_LIBRARY_PATH) are printed as they arrive.
// With --log every line printed is also appended to FILE.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/pal_global.h"
#include "platform/pal_ui.h"
#include "platform/twain.h"

namespace {

typedef int (*RecordedFn)(uint32_t*, int, int);
FILE* g_log = nullptr;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (g_log) {
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
  }
}

// Prints the notifications received since the last call; returns the last message (0 for none).
uint32_t printNotices(RecordedFn recorded, void (*status)(const char*) = nullptr) {
  if (!recorded) return 0;
  uint32_t w[6 * 16];
  const int n = recorded(w, 16, 1);
  uint32_t last = 0;
  for (int i = 0; i < n && i < 16; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "notify dg=%u dat=%u msg=0x%04x", w[6 * i + 2], w[6 * i + 3], w[6 * i + 4]);
    if (status) {
      status(line);
      if (g_log) std::fprintf(g_log, "%s\n", line), std::fflush(g_log);
    } else {
      say(line);
    }
    last = w[6 * i + 4];
  }
  return last;
}

// One transfer as an application makes it; the image goes to `path`. Returns the transfer's code
// and a note of what was written.
TW_UINT16 transfer(DSENTRYPROC entry, TW_IDENTITY* app, const std::string& kind, const std::string& path,
                   std::string* detail) {
  TW_UINT16 rc = TWRC_FAILURE;
  std::string image;
  if (kind == "native") {
    TW_HANDLE h = nullptr;
    rc = entry(app, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h);
    if (rc == TWRC_XFERDONE && h) {
      const char* p = static_cast<const char*>(palGlobalLock(h));
      if (p) image.assign(p, palGlobalSize(h));
      palGlobalUnlock(h);
      palGlobalFree(h);
    }
  } else if (kind == "file") {
    TW_SETUPFILEXFER setup{};
    std::snprintf(setup.FileName, sizeof setup.FileName, "%s", path.c_str());
    setup.Format = TWFF_BMP;
    entry(app, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup);
    rc = entry(app, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
  } else if (kind == "memory") {
    TW_SETUPMEMXFER setup{};
    entry(app, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
    std::string buffer(setup.Preferred ? setup.Preferred : 65000, '\0');
    do {
      TW_IMAGEMEMXFER x{};
      x.Memory = {TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
      rc = entry(app, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
      if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) image.append(buffer.data(), x.BytesWritten);
    } while (rc == TWRC_SUCCESS);
  } else {
    *detail = " unknown transfer " + kind;
    return rc;
  }
  if (kind != "file" && rc == TWRC_XFERDONE && !path.empty()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
  }
  if (rc == TWRC_XFERDONE) {
    TW_PENDINGXFERS p{};
    entry(app, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p);
    *detail = " pending=" + std::to_string(p.Count);
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--log") == 0) {
    g_log = std::fopen(argv[2], "a");
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: twain_host [--log FILE] <data source library> [script]\n");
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
    } else if (op == "xfer") {
      std::string path;
      words >> path;
      rc = transfer(entry, &app, arg, path, &detail);
    } else if (op == "ui") {
      std::string path;
      words >> path;
      auto use = reinterpret_cast<void (*)(int, int)>(dlsym(lib, "palUiHostUseTerminal"));
      auto end = reinterpret_cast<void (*)()>(dlsym(lib, "palUiHostEndTerminal"));
      auto get = reinterpret_cast<int (*)(palMSG*)>(dlsym(lib, "palUiHostGetMessage"));
      auto dispatch = reinterpret_cast<void (*)(const palMSG*)>(dlsym(lib, "palUiHostDispatch"));
      auto status = reinterpret_cast<void (*)(const char*)>(dlsym(lib, "palUiHostStatus"));
      if (!use || !end || !get || !dispatch || !status) {
        say("ui: the data source has no dialog entry points");
        continue;
      }
      use(0, 1);
      palMSG m;
      uint32_t last = 0;
      while (last != MSG_CLOSEDSREQ && get(&m)) {
        TW_EVENT e{&m, 0};
        if (entry(&app, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &e) != TWRC_DSEVENT) dispatch(&m);
        if (const uint32_t msg = printNotices(recorded, status)) last = msg;
        if (last == MSG_XFERREADY && !arg.empty()) {
          last = 0;
          std::string note;
          const TW_UINT16 x = transfer(entry, &app, arg, path, &note);
          const std::string line = "xfer " + arg + " rc=" + std::to_string(x) + note;
          status(line.c_str());
          if (g_log) std::fprintf(g_log, "%s\n", line.c_str()), std::fflush(g_log);
        }
      }
      end();
      rc = last == MSG_CLOSEDSREQ ? TWRC_SUCCESS : TWRC_FAILURE;
    } else {
      say(op + ": unknown call");
      continue;
    }
    printNotices(recorded);
    say(op + " rc=" + std::to_string(rc) + detail);
  }
  dlclose(lib);
  if (dsm) dlclose(dsm);
  return 0;
}
