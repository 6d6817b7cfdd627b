// Direct members over packed rows of 1, 2 and 4 bits a pixel.
#include "raster/rop/rop_frame.h"

ROP_INSTANTIATE_DIRECT(1)
ROP_INSTANTIATE_DIRECT(2)
ROP_INSTANTIATE_DIRECT(4)
