// The colour engine's serialised pixel buffer ("ORV ") read from hostile bytes, straight from a memory
// stream and through a window on one; a buffer that reads back is written out again.
#include <cstdint>
#include <cstring>
#include <vector>

#include "color/cmm_pixels.h"
#include "color/cmm_runtime.h"
#include "color/cmm_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  cmmHandle ctx;
  cmmContextCreate(&ctx);
  if (!ctx.payload) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  for (int viaWindow = 0; viaWindow < 2; ++viaWindow) {
    cmmHandle mem, win, px;
    cmmStreamOpenMemory(&ctx, &mem, uint32_t(bytes.size()), bytes.data(), 0, 0);
    cmmHandle* s = &mem;
    if (viaWindow) {
      cmmStreamOpenWindow(&ctx, &win, &mem, 0, uint32_t(bytes.size()));
      s = &win;
    }
    cmmHandleInit(&ctx, &px, 0);
    if (cmmPixelBufferRead(&ctx, &px, s)) {
      cmmPixels* p = cmmPixelsOf(&px);
      std::vector<uint8_t> out(size_t(p->dataSize) + CMM_PIXELS_HEADER_BYTES);
      cmmHandle o;
      cmmStreamOpenMemory(&ctx, &o, uint32_t(out.size()), out.data(), 0, 0);
      cmmHandleWrite(&ctx, &px, &o);
      cmmHandleRelease(&ctx, &o);
    }
    cmmContextOf(&ctx)->errorPending = 0;
    cmmHandleRelease(&ctx, &px);
    if (viaWindow) cmmHandleRelease(&ctx, &win);
    cmmHandleRelease(&ctx, &mem);
  }
  cmmHandleRelease(&ctx, &ctx);
  return 0;
}
