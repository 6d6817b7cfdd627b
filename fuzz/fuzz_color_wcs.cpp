// Model documents and 'MS10' tables from hostile bytes. The first byte picks the road: 0, the rest is
// read where a profile is expected (a bare document is wrapped into a profile); 1, the rest is an ICC
// profile into which a small device model is merged; 2, the rest is the data of an 'MS00' tag. Every
// profile that results has its 'MS00' tag read back into model sets for each rendering intent, and the
// device model found there is built into pipelines both ways (printers of three, four and N colorants,
// displays, virtual devices, cameras and scanners), the printers' inverse for the perceptual and the
// relative colorimetric intent (which refines through the model's numerical inverse).
#include <cstdint>
#include <cstring>
#include <vector>

#include "color/cmm_elements.h"
#include "color/cmm_profile.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_capture.h"
#include "color/wcs/cmm_device_build.h"
#include "color/wcs/cmm_monitor.h"
#include "color/wcs/cmm_printer.h"
#include "color/wcs/cmm_wcs_profile.h"

namespace {

void clearError(cmmHandle* ctx) {
  if (cmmContext* c = cmmContextOf(ctx)) c->lastError = c->errorPending = 0;
}

// A printer model's cost grows with its chart (a sub-model per black level, a grid per level): charts
// past this many samples are not built, so that every input runs in bounded time.
constexpr int32_t kMostSamples = 400;

// Builds the device model the way the transform assembly would, forward and inverse, and evaluates a
// few colours through each pipeline.
void buildModels(cmmHandle* ctx, cmmHandle* model) {
  const cmmWcsProfile* p = cmmWcsProfileOf(model);
  if (!p || p->kind != CMM_WCS_DEVICE_MODEL) return;
  const cmmBuffer* samples = cmmElementBuffer(ctx, const_cast<cmmHandle*>(&p->device.measurements), 0);
  clearError(ctx);
  if (samples && samples->count > kMostSamples) return;
  const bool printer = p->device.deviceKind == CMM_WCS_RGB_PRINTER || p->device.deviceKind == CMM_WCS_CMYK_PRINTER ||
                       p->device.deviceKind == CMM_WCS_NCLR_PRINTER;
  // Forward, then inverse for the relative colorimetric intent and, for printers, the perceptual one.
  const int32_t runs[3][2] = {{1, 0}, {0, 1}, {0, 0}};
  for (int32_t r = 0; r < (printer ? 3 : 2); ++r) {
    const int32_t direction = runs[r][0], intent = runs[r][1];
    cmmHandle pipe;
    cmmPipelineCreate(ctx, &pipe, 0, 0, 0, nullptr);
    if (cmmFailed(ctx)) {
      clearError(ctx);
      return;
    }
    switch (p->device.deviceKind) {
      case CMM_WCS_CAMERA:
      case CMM_WCS_SCANNER:
        cmmCaptureModelCreate(ctx, &pipe, model, direction);
        break;
      case CMM_WCS_CRT:
      case CMM_WCS_LCD:
      case CMM_WCS_PROJECTOR:
        cmmMonitorModelBuild(ctx, &pipe, model, direction);
        break;
      case CMM_WCS_VIRTUAL:
        cmmVirtualModelBuild(ctx, &pipe, model, direction);
        break;
      default:
        cmmPrinterModelBuild(ctx, &pipe, model, direction, intent);
        break;
    }
    clearError(ctx);
    // Four inputs reach the black of a CMYK model; N-colour models take up to 15 and give as many.
    static const float kColours[4][16] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {128, 64, 200, 30}, {-20, 300, 128, 999}};
    for (const auto& c : kColours) {
      float out[16];
      cmmElementEvaluate(ctx, &pipe, nullptr, 15, c, 15, out);
      clearError(ctx);
    }
    cmmHandleRelease(ctx, &pipe);
  }
}

void readSets(cmmHandle* ctx, std::vector<uint8_t>& tag) {
  for (int32_t intent = 0; intent < 4; ++intent) {
    cmmHandle s;
    cmmStreamOpenMemory(ctx, &s, uint32_t(tag.size()), tag.data(), 0, 0);
    cmmWcsModelSet set;
    cmmWcsModelsRead(ctx, &s, &set, intent);
    clearError(ctx);
    if (intent == 0) buildModels(ctx, &set.slots[CMM_WCS_SLOT_DEVICE]);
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
