// Digests a package (content types, then root relationships) and prints every member's part type, the
// start part and the DiscardControl part:
//   member <part name> <type | none>
//   start <part name | none>
//   discard <part name | none>
// usage: package_digest FILE.xps   (exit status 1 when the digest fails; the log goes to stderr)
#include <cstdio>
#include <exception>
#include <string>

#include "foundation/core/error_log.h"
#include "package/package_root.h"
#include "tests/opc/package_tool.h"
#include "tests/package/package_open.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: package_digest FILE.xps\n");
    return 2;
  }
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  int status = 0;
  try {
    pkgtest::PkgOpen p(argv[1]);
    const bool ok = p.package->digest();
    for (const std::u16string& m : opctest::memberParts(*p.archive)) {
      uint32_t type = 0;
      const bool known = p.package->partType(m.c_str(), type);
      std::printf("member %s %s\n", opctest::narrow(m).c_str(), known ? std::to_string(type).c_str() : "none");
    }
    auto* root = dynamic_cast<opcRoot*>(p.package->root());
    opcPart* start = root ? root->startPart() : nullptr;
    opcPart* discard = root ? root->discardControl() : nullptr;
    std::printf("start %s\n", start ? opctest::narrow(start->name()).c_str() : "none");
    std::printf("discard %s\n", discard ? opctest::narrow(discard->name()).c_str() : "none");
    if (!ok) status = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  for (uint32_t i = 0; i < log.count(); ++i) std::fprintf(stderr, "%s\n", log.event(i).text);
  cmnErrorLog::makeActive(nullptr);
  return status;
}
