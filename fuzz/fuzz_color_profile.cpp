// ICC profiles from outside bytes: read and check, build every tag's elements (lookup tables both ways,
// tone curves both ways, the colorant matrix, white and black points), evaluate them once, edit and
// write back.
#include <cstdint>
#include <vector>

#include "color/cmm_elements.h"
#include "color/cmm_profile.h"
#include "color/cmm_spaces.h"
#include "color/cmm_stream.h"
#include "color/cmm_tag_elements.h"

namespace {

void settle(cmmHandle* ctx) {
  if (cmmContext* c = cmmContextOf(ctx)) c->lastError = c->errorPending = 0;
}

// Runs what a builder appended once through the pipeline, then drops it.
void evaluate(cmmHandle* ctx, cmmHandle* pipe) {
  if (cmmElementIface* e = cmmElementOf(pipe)) {
    float in[64] = {}, out[64];
    for (int i = 0; i < 64; ++i) in[i] = float(i * 37 % 256);
    const uint32_t n = e->inputs < 64 ? e->inputs : 64, m = e->outputs < 64 ? e->outputs : 64;
    cmmElementEvaluate(ctx, pipe, nullptr, n, in, m, out);
  }
  cmmHandleRelease(ctx, pipe);
  settle(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  cmmHandle ctx;
  cmmContextCreate(&ctx);
  if (!ctx.payload) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  cmmHandle stream, profile;
  cmmStreamOpenMemory(&ctx, &stream, uint32_t(bytes.size()), bytes.data(), 0, 0);
  cmmHandleInit(&ctx, &profile, 0);
  cmmProfileRead(&ctx, &profile, &stream);
  cmmHandleRelease(&ctx, &stream);
  if (cmmFailed(&ctx) || !profile.payload) {
    cmmHandleRelease(&ctx, &profile);
    cmmHandleRelease(&ctx, &ctx);
    return 0;
  }
  settle(&ctx);
  uint32_t* list = cmmTagList(&ctx, &profile);
  cmmIccHeader header;
  cmmProfileOf(&profile)->getHeader(&ctx, &profile, &header);
  const int32_t lab = header.pcs == CMM_SPACE_LAB;
  for (uint32_t i = 0; list && i < list[0]; ++i) {
    const uint32_t* entry = list + 1 + 3 * i;
    for (int32_t direction : {1, 0}) {
      cmmHandle pipe;
      cmmHandleInit(&ctx, &pipe, 0);
      cmmPipelineAddLutTag(&ctx, &pipe, &profile, entry, direction, lab);
      evaluate(&ctx, &pipe);
      cmmPipelineAddTrc(&ctx, &pipe, &profile, direction, 1, &entry);
      evaluate(&ctx, &pipe);
      cmmPipelineAddMediaWhite(&ctx, &pipe, direction, entry, &profile);
      cmmPipelineAddBlackPoint(&ctx, &pipe, direction, entry, &profile);
      evaluate(&ctx, &pipe);
    }
  }
  const uint32_t* rgb[3] = {cmmTagListFind(&ctx, list, cmmSig("rXYZ")), cmmTagListFind(&ctx, list, cmmSig("gXYZ")),
                            cmmTagListFind(&ctx, list, cmmSig("bXYZ"))};
  if (rgb[0] && rgb[1] && rgb[2])
    for (int32_t direction : {1, 0}) {
      cmmHandle pipe;
      cmmHandleInit(&ctx, &pipe, 0);
      cmmPipelineAddColorantMatrix(&ctx, &pipe, &profile, direction, rgb);
      evaluate(&ctx, &pipe);
      const uint32_t* trc[3] = {cmmTagListFind(&ctx, list, cmmSig("rTRC")), cmmTagListFind(&ctx, list, cmmSig("gTRC")),
                                cmmTagListFind(&ctx, list, cmmSig("bTRC"))};
      if (trc[0] && trc[1] && trc[2]) {
        cmmPipelineAddTrc(&ctx, &pipe, &profile, direction, 3, trc);
        evaluate(&ctx, &pipe);
      }
    }
  // Edits: replace the first tag's data, remove the second, reserve room, write back whole. An edit may
  // move the profile to a new block: the interface is looked up again each time.
  if (list && list[0] > 0) cmmProfileOf(&profile)->setTag(&ctx, &profile, list[1], 7, "edited!");
  settle(&ctx);
  if (list && list[0] > 1) cmmProfileOf(&profile)->setTagByIndex(&ctx, &profile, 1, 0, nullptr);
  cmmProfileOf(&profile)->setTag(&ctx, &profile, cmmSig("zzzz"), 40, nullptr);
  settle(&ctx);
  cmmFree(&ctx, list);
  std::vector<uint8_t> out(cmmProfileHeld(&profile));
  cmmStreamOpenMemory(&ctx, &stream, uint32_t(out.size()), out.data(), 0, 0);
  cmmHandleWrite(&ctx, &profile, &stream);
  cmmHandleRelease(&ctx, &stream);
  cmmHandleRelease(&ctx, &profile);
  cmmHandleRelease(&ctx, &ctx);
  return 0;
}
