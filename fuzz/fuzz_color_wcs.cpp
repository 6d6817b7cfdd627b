// Model documents and 'MS10' tables from hostile bytes. The first byte picks the road: 0, the rest is
// read where a profile is expected (a bare document is wrapped into a profile); 1, the rest is an ICC
// profile into which a small device model is merged; 2, the rest is the data of an 'MS00' tag. Every
// profile that results has its 'MS00' tag read back into model sets for each rendering intent.
#include <cstdint>
#include <cstring>
#include <vector>

#include "color/cmm_profile.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_wcs_profile.h"

namespace {

void clearError(cmmHandle* ctx) {
  if (cmmContext* c = cmmContextOf(ctx)) c->lastError = c->errorPending = 0;
}

void readSets(cmmHandle* ctx, std::vector<uint8_t>& tag) {
  for (int32_t intent = 0; intent < 4; ++intent) {
    cmmHandle s;
    cmmStreamOpenMemory(ctx, &s, uint32_t(tag.size()), tag.data(), 0, 0);
    cmmWcsModelSet set;
    cmmWcsModelsRead(ctx, &s, &set, intent);
    clearError(ctx);
    cmmWcsModelSetRelease(ctx, &set);
    cmmHandleRelease(ctx, &s);
  }
}

void readTag(cmmHandle* ctx, cmmHandle* profile) {
  cmmProfileIface* p = cmmProfileOf(profile);
  if (!p) return;
  uint32_t size = 0;
  p->getTag(ctx, profile, cmmSig("MS00"), &size, nullptr);
  if (!size || size > (1u << 22)) return;
  std::vector<uint8_t> tag(size);
  p->getTag(ctx, profile, cmmSig("MS00"), &size, tag.data());
  readSets(ctx, tag);
}

void readProfile(cmmHandle* ctx, std::vector<uint8_t>& bytes, cmmHandle* profile) {
  cmmHandle s;
  cmmStreamOpenMemory(ctx, &s, uint32_t(bytes.size()), bytes.data(), 0, 0);
  cmmHandleInit(ctx, profile, 0);
  cmmProfileRead(ctx, profile, &s);
  if (cmmFailed(ctx)) cmmHandleRelease(ctx, profile);
  clearError(ctx);
  cmmHandleRelease(ctx, &s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  cmmHandle ctx;
  cmmContextCreate(&ctx);
  if (!ctx.payload) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  cmmHandle profile;
  cmmHandleInit(&ctx, &profile, 0);
  switch (data[0] % 3) {
    case 0:
      readProfile(&ctx, bytes, &profile);
      readTag(&ctx, &profile);
      break;
    case 1: {
      readProfile(&ctx, bytes, &profile);
      if (!cmmProfileOf(&profile)) break;
      static const char kDoc[] =
          "<cdm:ColorDeviceModel><cdm:RGBPrinterDevice><cdm:MeasurementData><cdm:ColorCube><cdm:Sample>"
          "<cdm:RGB R='255' G='255' B='255'/><cdm:CIEXYZ X='90' Y='92' Z='80'/></cdm:Sample></cdm:ColorCube>"
          "</cdm:MeasurementData></cdm:RGBPrinterDevice></cdm:ColorDeviceModel>";
      std::vector<uint8_t> doc(kDoc, kDoc + sizeof kDoc - 1);
      cmmHandle s;
      cmmStreamOpenMemory(&ctx, &s, uint32_t(doc.size()), doc.data(), 0, 0);
      if (!cmmProfileReadWcs(&ctx, &profile, &s)) cmmHandleRelease(&ctx, &profile);
      clearError(&ctx);
      cmmHandleRelease(&ctx, &s);
      readTag(&ctx, &profile);
      break;
    }
    default:
      readSets(&ctx, bytes);
      break;
  }
  cmmHandleRelease(&ctx, &profile);
  cmmHandleRelease(&ctx, &ctx);
  return 0;
}
