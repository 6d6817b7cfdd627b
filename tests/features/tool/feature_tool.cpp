// feature_tool: digests a job, a document and a page ticket at their scopes, merges them (job into
// document, the result into page), prints every accessor of the merged ticket and writes its device
// ticket for the device switches given.
//
//   feature_tool [--switch NAME]... [--merged FILE] [--device FILE] JOB.xml DOCUMENT.xml PAGE.xml
#include <cstdio>
#include <string>
#include <vector>

#include "../feature_describe.h"

using namespace ftest;

static bool writeTo(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
  Env env;
  std::vector<std::string> files;
  std::string mergedPath, devicePath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("usage: feature_tool [--switch NAME]... [--merged FILE] [--device FILE] JOB DOCUMENT PAGE\n"
                  "merges the three tickets, prints every accessor of the merged ticket and writes the merged\n"
                  "and the device ticket (for the device switches NAME) to the files given\n");
      return 0;
    }
    if (a == "--switch" && i + 1 < argc) {
      if (!env.config.set(argv[++i], true)) {
        std::fprintf(stderr, "unknown switch %s\n", argv[i]);
        return 2;
      }
    } else if (a == "--merged" && i + 1 < argc) {
      mergedPath = argv[++i];
    } else if (a == "--device" && i + 1 < argc) {
      devicePath = argv[++i];
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 3) {
    std::fprintf(stderr, "usage: feature_tool [--switch NAME]... [--merged FILE] [--device FILE] JOB DOCUMENT PAGE\n");
    return 2;
  }
  const uint32_t scopes[3] = {ptTicket::scopeJob, ptTicket::scopeDocument, ptTicket::scopePage};
  ptTicket* tickets[3] = {};
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    tickets[i] = env.parse(readFile(files[i]), scopes[i], &ok);
    if (!ok) {
      std::fprintf(stderr, "%s: ticket not accepted\n%s", files[i].c_str(), env.logText().c_str());
      return 1;
    }
  }
  ptTicket* document = nullptr;
  ptTicket* page = nullptr;
  if (!ptTicket::mergeTickets(tickets[0], tickets[1], &document) || !ptTicket::mergeTickets(document, tickets[2], &page)) {
    std::fprintf(stderr, "merge failed\n");
    return 1;
  }
  std::fputs(describe(*page).c_str(), stdout);
  bool ok = true;
  if (!mergedPath.empty()) ok = writeTo(mergedPath, Env::write(page)) && ok;
  if (!devicePath.empty()) {
    ptTicket* device = page->getDeviceTicket(env.config);
    ok = device && writeTo(devicePath, Env::write(device)) && ok;
  }
  return ok ? 0 : 1;
}
