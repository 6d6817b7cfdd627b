// HD Photo image parts under arbitrary bytes: jxrlib's container reader through our stream record, the
// pixel-format table and the query's limits, region decodes with planar alpha and the banded alpha
// check. jxrlib's coefficient decoder takes its process down on damaged coded data within a few dozen
// mutations (DecodeSignificantRun, initLookupTables, outputMBRow); the core decodes in a helper
// process, so those inputs end as failed decodes here.
#include "fuzz/image_fuzz_case.h"
#include "foundation/opc/opc_part_types.h"
#include "tests/image/jxrlib_leaks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzImagePart(data, size, opcTypeHdPhoto, true);
  return 0;
}
