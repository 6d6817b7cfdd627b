// opc_copy IN OUT [stored|deflated|descriptor]: lists the relationships of a package and copies it.
#include <cstdio>
#include <cstring>

#include "foundation/core/error_log.h"
#include "tests/opc/package_tool.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: opc_copy IN OUT [stored|deflated|descriptor]\n"
                "lists the relationships of package IN and copies it to OUT with members written that way\n");
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: opc_copy IN OUT [stored|deflated|descriptor]\n");
    return 2;
  }
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  opctest::CopyMode mode = opctest::CopyMode::deflated;
  if (argc > 3 && std::strcmp(argv[3], "stored") == 0) mode = opctest::CopyMode::stored;
  if (argc > 3 && std::strcmp(argv[3], "descriptor") == 0) mode = opctest::CopyMode::descriptor;
  int rc = 0;
  try {
    opctest::OpenPackage p(argv[1]);
    std::vector<opctest::Relationship> relations;
    if (!opctest::listParts(p, relations)) rc = 1;
    for (const auto& r : relations)
      std::printf("%s -> %s (type %u)\n", opctest::narrow(r.source).c_str(), opctest::narrow(r.target).c_str(),
                  r.partType);
    if (rc == 0 && !opctest::copyPackage(p, argv[2], mode)) rc = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  for (const cmnErrorEvent& e : log) std::fprintf(stderr, "%s: %s\n", e.source, e.text);
  cmnErrorLog::makeActive(nullptr);
  return rc;
}
