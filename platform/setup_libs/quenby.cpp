// Scanner-setup library stand-in: records each call in $TOVREL_QUENBY_LOG. The installer hands its path
// on in the setup block and never calls it.
#include <stdlib.h>

#include <cstdint>
#include <fstream>

extern "C" __attribute__((visibility("default"))) int32_t CheckScannerInstalled(const char*) {
  if (const char* log = getenv("TOVREL_QUENBY_LOG"); log && *log)
    std::ofstream(log, std::ios::app) << "CheckScannerInstalled\n";
  return 0;
}
