// The colour engine's XML reader and writer on hostile bytes: whatever is read is written back, cloned
// (the clone must write the same bytes) and released. Both widths of input are reached: the reader
// switches to 16-bit units by itself when the first "<" is followed by a NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "color/cmm_stream.h"
#include "color/wcs/cmm_xml.h"

namespace {

std::vector<uint8_t> writeOut(cmmHandle* ctx, cmmHandle* doc, size_t room) {
  std::vector<uint8_t> out(room);
  cmmHandle s;
  cmmStreamOpenMemory(ctx, &s, uint32_t(out.size()), out.data(), 0, 0);
  cmmHandleWrite(ctx, doc, &s);
  out.resize(size_t(cmmStreamTell(ctx, &s)));
  cmmHandleRelease(ctx, &s);
  if (cmmContext* c = cmmContextOf(ctx)) c->lastError = c->errorPending = 0;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  cmmHandle ctx;
  cmmContextCreate(&ctx);
  if (!ctx.payload) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  cmmHandle s, doc;
  cmmStreamOpenMemory(&ctx, &s, uint32_t(bytes.size()), bytes.data(), 0, 0);
  cmmHandleInit(&ctx, &doc, 0);
  cmmXmlRead(&ctx, &s, &doc);
  if (cmmContext* c = cmmContextOf(&ctx)) c->lastError = c->errorPending = 0;
  if (doc.alloc) {
    // Written markup is at most a few bytes per input byte (plus line feeds, quotes and doubled width).
    const size_t room = 8 * size + 64;
    const std::vector<uint8_t> first = writeOut(&ctx, &doc, room);
    cmmHandle copy;
    cmmHandleInit(&ctx, &copy, 0);
    cmmXmlNodeClone(&ctx, &doc, &copy);
    if (copy.alloc && writeOut(&ctx, &copy, room) != first) std::abort();
    cmmHandleRelease(&ctx, &copy);
  }
  cmmHandleRelease(&ctx, &doc);
  cmmHandleRelease(&ctx, &s);
  cmmHandleRelease(&ctx, &ctx);
  return 0;
}
