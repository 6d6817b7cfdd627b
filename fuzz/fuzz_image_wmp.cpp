// HD Photo image parts under arbitrary bytes: jxrlib's container reader through our stream record, the
// pixel-format table, region decodes with planar alpha and the banded alpha check.
#include "fuzz/image_fuzz_case.h"
#include "foundation/opc/opc_part_types.h"
#include "tests/image/jxrlib_leaks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzImagePart(data, size, opcTypeHdPhoto);
  return 0;
}
