// TIFF image parts under arbitrary bytes: libtiff's directory read through the client procedures, the
// query, strip and scanline decodes, windows, the colour map and the row-by-row alpha check.
#include "fuzz/image_fuzz_case.h"
#include "foundation/opc/opc_part_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzImagePart(data, size, opcTypeTiff);
  return 0;
}
