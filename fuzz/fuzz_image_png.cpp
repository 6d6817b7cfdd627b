// PNG image parts under arbitrary bytes: the chunk walk of the query, libpng's decodes and the alpha
// plane from tRNS, windows and the row-by-row alpha check.
#include "fuzz/image_fuzz_case.h"
#include "foundation/opc/opc_part_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzImagePart(data, size, opcTypePng);
  return 0;
}
