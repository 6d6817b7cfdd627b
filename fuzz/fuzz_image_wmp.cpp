// HD Photo image parts under arbitrary bytes: jxrlib's container reader through our stream record, the
// pixel-format table and the query's limits; with TOVREL_FUZZ_JXR_DECODE=1 also region decodes with
// planar alpha and the banded alpha check.
// jxrlib's coefficient decoder reads out of bounds on damaged coded data within a few dozen mutations
// (DecodeSignificantRun, DecodeMacroblockHighpass): a library finding, so the short runs of the test
// command stop at the query and a dedicated run opts in to the decoder.
#include <cstdlib>
#include <cstring>

#include "fuzz/image_fuzz_case.h"
#include "foundation/opc/opc_part_types.h"
#include "tests/image/jxrlib_leaks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool decode = [] {
    const char* v = std::getenv("TOVREL_FUZZ_JXR_DECODE");
    return v && std::strcmp(v, "1") == 0;
  }();
  fuzzImagePart(data, size, opcTypeHdPhoto, decode);
  return 0;
}
