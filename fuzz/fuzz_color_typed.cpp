// Typed big-endian reads of the colour engine over mutated streams: each step takes a type, a count
// and a seek from the input's first bytes and reads from the rest, through a memory stream and a window.
#include <cstdint>
#include <cstring>
#include <vector>

#include "color/cmm_buffer.h"
#include "color/cmm_runtime.h"
#include "color/cmm_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16 || size > (1u << 16)) return 0;
  static const uint32_t types[] = {CMM_TYPE_UINT8, CMM_TYPE_BYTES, CMM_TYPE_UINT16, CMM_TYPE_INT16,
                                   CMM_TYPE_UINT32, CMM_TYPE_INT32, CMM_TYPE_WORD32, CMM_TYPE_S15F16,
                                   CMM_TYPE_FLOAT32, CMM_TYPE_FLOAT64, 7};
  cmmHandle ctx;
  cmmContextCreate(&ctx);
  if (!ctx.payload) return 0;
  std::vector<uint8_t> body(data + 16, data + size);
  cmmHandle mem, win;
  cmmStreamOpenMemory(&ctx, &mem, uint32_t(body.size()), body.data(), 0, 0);
  cmmStreamOpenWindow(&ctx, &win, &mem, data[0] % 8, uint32_t(body.size()) - (data[1] % 8));
  std::vector<uint8_t> out(1 << 17);
  for (int step = 0; step < 7; ++step) {
    const uint8_t* c = data + 2 + 2 * step;
    const uint32_t type = types[c[0] % (sizeof types / sizeof types[0])];
    const uint32_t count = uint32_t(c[1]) * (c[0] & 0x80 ? 97u : 1u);
    cmmHandle* s = (c[0] & 0x40) ? &win : &mem;
    cmmStreamSeek(&ctx, s, int64_t(c[1] & 0x3f) - 8, (c[0] >> 4) & 3);
    cmmStreamReadTyped(&ctx, s, (c[0] & 0x20) ? nullptr : out.data(), type, count);
    cmmContextOf(&ctx)->errorPending = 0;
  }
  cmmHandleRelease(&ctx, &win);
  cmmHandleRelease(&ctx, &mem);
  cmmHandleRelease(&ctx, &ctx);
  return 0;
}
