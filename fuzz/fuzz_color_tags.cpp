// ICC tag elements from outside bytes: the first four bytes give the directory size (beyond the rest's
// length too), the rest is the element; it is read into a tag object, written back and read again.
#include <cstdint>
#include <vector>

#include "color/cmm_stream.h"
#include "color/cmm_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  cmmHandle ctx;
  cmmContextCreate(&ctx);
  if (!ctx.payload) return 0;
  const uint32_t directory = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
  std::vector<uint8_t> element(data + 4, data + size);
  cmmHandle stream, tag;
  cmmStreamOpenMemory(&ctx, &stream, uint32_t(element.size()), element.data(), 0, 0);
  cmmTagPlaceholder(&ctx, &tag, directory);
  cmmHandleRead(&ctx, &tag, &stream);
  cmmHandleRelease(&ctx, &stream);
  if (!cmmFailed(&ctx) && tag.payload) {
    const uint32_t written = static_cast<cmmTagHead*>(tag.payload)->size;
    if (written <= (1u << 22)) {
      std::vector<uint8_t> out(written);
      cmmStreamOpenMemory(&ctx, &stream, written, out.data(), 0, 0);
      cmmHandleWrite(&ctx, &tag, &stream);
      cmmHandleRelease(&ctx, &stream);
      cmmHandle again;
      cmmStreamOpenMemory(&ctx, &stream, written, out.data(), 0, 0);
      cmmTagPlaceholder(&ctx, &again, written);
      cmmHandleRead(&ctx, &again, &stream);
      cmmHandleRelease(&ctx, &stream);
      cmmHandleRelease(&ctx, &again);
    }
  }
  cmmHandleRelease(&ctx, &tag);
  cmmHandleRelease(&ctx, &ctx);
  return 0;
}
