// Converting members: 16-bit 5-5-5 and 32-bit pixels into 24-bit destinations.
#include "raster/rop/rop_mapped.h"

ROP_INSTANTIATE_MAPPED(ropPair16To24)
ROP_INSTANTIATE_MAPPED(ropPair32To24)
