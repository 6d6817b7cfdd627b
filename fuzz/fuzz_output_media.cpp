// The output object's media negotiation over module answers: a media format record (368 bytes) and a
// page (six floats: media width and height, imageable left, top, right, bottom; then orientation and the
// override flag), checked and applied as the output object does; an accepted answer must give a side
// whose formats stay within eight planes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filter/output/out_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VyoMediaFormat answer{};
  std::memcpy(&answer, data, size < sizeof answer ? size : sizeof answer);
  size_t at = sizeof answer;
  float f[6] = {816.0f, 1056.0f, 10.0f, 10.0f, 806.0f, 1046.0f};
  for (float& v : f) {
    if (size - (at < size ? at : size) >= sizeof v) std::memcpy(&v, data + at, sizeof v);
    at += sizeof v;
  }
  const uint8_t orientation = at < size ? data[at] % 4 : 0;
  const bool override = at + 1 < size && (data[at + 1] & 1);
  cimOutPage page;
  page.mediaWidth = f[0];
  page.mediaHeight = f[1];
  page.imageable = {f[2], f[3], f[4], f[5]};
  page.orientation = orientation;

  VyoMediaRequest request;
  uint32_t width, height, wordA = 0, wordB = 0;
  cimOutMediaRequest(page, nullptr, request, width, height);
  if (!cimOutMediaValid(answer, (answer.flags & 0x100) != 0)) return 0;
  cimOutSide side;
  cimOutApplyMedia(page, request, width, height, override, answer, side, wordA, wordB);
  if (side.outputA.planeCount > 8 || side.outputB.planeCount > 8 || side.renderA.planeCount != 1 ||
      side.width < 0 || side.height < 0 || side.mediaType[31] != 0)
    std::abort();
  return 0;
}
