// Colour world steps over an outside profile: the first byte gives the world flags, the second the
// intent, the rest is the profile. It is stepped into and out of the engine's Lab space and into itself,
// recorded for the device link's description tags, and each world is evaluated at a few points.
#include <cstdint>
#include <vector>

#include "color/cmm_buffer.h"
#include "color/cmm_link_tags.h"
#include "color/cmm_profile.h"
#include "color/cmm_spaces.h"
#include "color/cmm_steps.h"
#include "color/cmm_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 + 128 || size > (1u << 20)) return 0;
  cmmHandle ctx;
  cmmContextCreate(&ctx);
  if (!ctx.payload) return 0;
  const uint32_t flags = data[0] & 0xB7;  // the neutral axis, black, keep-black, pure primaries, black point, model
  const int32_t intent = int32_t(data[1] % 6) - 1;
  std::vector<uint8_t> bytes(data + 2, data + size);
  cmmHandle stream, profile, lab;
  cmmStreamOpenMemory(&ctx, &stream, uint32_t(bytes.size()), bytes.data(), 0, 0);
  cmmHandleInit(&ctx, &profile, 0);
  cmmProfileRead(&ctx, &profile, &stream);
  cmmHandleRelease(&ctx, &stream);
  cmmSpaceProfileCreate(&ctx, &lab, CMM_SPACE_LAB);
  if (cmmProfileOf(&profile) && cmmProfileOf(&lab)) {
    cmmHandle* pairs[3][2] = {{&profile, &lab}, {&lab, &profile}, {&profile, &profile}};
    for (auto& pair : pairs) {
      cmmLinkState state;
      cmmLinkStateInit(&ctx, 2, &state);
      cmmLinkStateAddStep(&ctx, &state, intent, flags, pair[0], pair[1]);
      if (!cmmFailed(&ctx)) {
        const int32_t n = cmmColorSpaceChannels(&ctx, state.firstSpace);
        for (int k = 0; k < 3 && n > 0 && n <= 16; ++k) {
          float in[64] = {}, out[64];
          for (int32_t c = 0; c < n; ++c) in[c] = float(k) * 127.5f;
          cmmElementEvaluate(&ctx, &state.pipeline, nullptr, uint32_t(n), in, 16, out);
        }
      }
      cmmContextOf(&ctx)->errorPending = 0;
      cmmLinkStateAddProfile(&ctx, &state, pair[0]);
      cmmLinkStateAddProfile(&ctx, &state, pair[1]);
      cmmLinkStateFinish(&ctx, &state);
      cmmContextOf(&ctx)->errorPending = 0;
      cmmLinkStateRelease(&ctx, &state);
    }
  }
  cmmHandleRelease(&ctx, &lab);
  cmmHandleRelease(&ctx, &profile);
  cmmHandleRelease(&ctx, &ctx);
  return 0;
}
