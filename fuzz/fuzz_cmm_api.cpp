// The colour-management services on hostile memory sources: the bytes are queried, loaded as a profile
// and turned into worlds from sRGB, to sRGB and as a device link, each world converting a few colours.
#include <cstdint>
#include <vector>

#include "services/api/vyx_api.h"

namespace {

void convert(VyxCmmWorld* world) {
  static const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {200, 30, 90}};
  for (const auto& c : colours) {
    uint8_t out[16];
    VyxCmmWorldApplyColor(world, c, out);
    VyxCmmColor a{}, b{};
    a.channels = 3;
    b.channels = 4;
    VyxCmmWorldApplyColorEx(world, &a, &b, 0);
  }
  uint8_t in[4 * 3 * 3] = {}, out[4 * 3 * 16] = {};
  VyxImage s{}, d{};
  s.width = d.width = 4;
  s.height = d.height = 3;
  s.count = d.count = 1;
  s.planes[0] = {0, 24, 0, 0, 1, 4, 3, 12, in, 0};
  d.planes[0] = {0, 32, 0, 0, 1, 4, 3, 16, out, 0};
  VyxCmmWorldApplyImage(world, &s, &d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  VyxCmm* cmm = VyxCmmInit();
  if (!cmm) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  const VyxSource source{VYX_SOURCE_MEMORY, bytes.data(), uint32_t(bytes.size()), nullptr, nullptr};
  VyxCmmProfileInfo info{};
  VyxCmmProfileQuery(cmm, &source, &info);
  VyxCmmProfile* profile = nullptr;
  if (VyxCmmProfileLoad(cmm, &source, &profile) == 0) {
    const VyxSource lent{VYX_SOURCE_PROFILE, profile, 0, nullptr, nullptr};
    VyxCmmWorld* world = nullptr;
    if (VyxCmmWorldCreate(cmm, &lent, VYX_CMMINTENT_PERCEPTUAL, 0, 0, &world) == 0) convert(world);
    VyxCmmWorldDestroy(world);
    world = nullptr;
    if (VyxCmmWorldLoad(cmm, &lent, 0, &world) == 0) convert(world);
    VyxCmmWorldDestroy(world);
    VyxCmmProfileDestroy(profile);
  }
  VyxCmmDeinit(cmm);
  return 0;
}
