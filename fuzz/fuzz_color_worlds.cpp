// Colour worlds over an outside profile P, through the service entry points: the first byte picks the
// world flags (a coarse quality keeps each run short), the rest is the profile. Worlds sRGB -> P and
// P -> sRGB are built and convert a few pixels, single and as an image, in 8 and 16 bits.
#include <cstdint>
#include <cstring>
#include <vector>

#include "color/cmm_service.h"
#include "color/cmm_spaces.h"
#include "color/cmm_world.h"

namespace {

void convert(cmmHandle* ctx, cmmHandle* world) {
  const cmmWorld* w = cmmWorldOf(world);
  if (!w || w->inputs == 0 || w->inputs > 16 || w->outputs == 0 || w->outputs > 16) return;
  uint8_t in[4 * 16 * 2], out[4 * 16 * 2];
  for (size_t i = 0; i < sizeof in; ++i) in[i] = uint8_t(i * 37);
  cmmWorldApplyColor(ctx, world, 4, w->inputs, in, w->outputs, out);
  cmmWorldApplyColorEx(ctx, world, 4, w->inputs, 2 * w->inputs, nullptr, in, w->outputs, 2 * w->outputs, nullptr,
                       out);
  cmmHandle s, d;
  if (cmmImageCreate(ctx, &s, 0, w->inputs, 2, 2, w->inputs, 2 * w->inputs, nullptr) == 0 &&
      cmmImageCreate(ctx, &d, 0, w->outputs, 2, 2, 2 * w->outputs, 4 * w->outputs, nullptr) == 0) {
    cmmImageSetData(ctx, &s, 2, in);
    cmmImageSetData(ctx, &d, 2, out);
    cmmWorldApplyImage(ctx, world, &s, &d);
  }
  cmmRelease(ctx, &s);
  cmmRelease(ctx, &d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + 128 || size > (1u << 20)) return 0;
  cmmHandle ctx;
  if (cmmInit(&ctx) != 0) return 0;
  // Quality 1 to 3 (5, 9 or 17 points); the step builder's bits as given, the range switch too.
  const uint32_t flags = (uint32_t(data[0] % 3 + 1) << CMM_FLAG_QUALITY_SHIFT) | (data[0] & 0xB7) |
                         ((data[0] & 0x40) ? CMM_FLAG_FULL_RANGE : 0);
  std::vector<uint8_t> bytes(data + 1, data + size);
  const cmmSource source{bytes.data(), nullptr, 1, uint32_t(bytes.size())};
  cmmHandle list[2];
  cmmHandleInit(&ctx, &list[0], 0);
  cmmHandleInit(&ctx, &list[1], 0);
  if (cmmColorSpaceProfile(&ctx, &list[0], CMM_SPACE_SRGB) == 0 && cmmProfileLoad(&ctx, &source, &list[1]) == 0) {
    for (int direction = 0; direction < 2; ++direction) {
      cmmHandle pair[2] = {list[direction], list[1 - direction]};
      cmmHandle world;
      cmmHandleInit(&ctx, &world, 0);
      if (cmmWorldCreate(&ctx, &world, 2, pair, 0, nullptr, flags) == 0) {
        uint8_t header[128];
        cmmProfileGetHeader(&ctx, &world, header);
        convert(&ctx, &world);
      }
      cmmRelease(&ctx, &world);
    }
  }
  cmmRelease(&ctx, &list[0]);
  cmmRelease(&ctx, &list[1]);
  cmmRelease(&ctx, &ctx);
  return 0;
}
