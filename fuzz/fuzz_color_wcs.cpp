// Model documents and 'MS10' tables from hostile bytes. The first byte picks the road: 0, the rest is
// read where a profile is expected (a bare document is wrapped into a profile); 1, the rest is an ICC
// profile into which a small device model is merged; 2, the rest is the data of an 'MS00' tag. Every
// profile that results has its 'MS00' tag read back into model sets for each rendering intent, and the
// device model found there is built into pipelines both ways (printers of three, four and N colorants,
// displays, virtual devices, cameras and scanners), the printers' inverse for the perceptual and the
// relative colorimetric intent (which refines through the model's numerical inverse). A profile
// carrying an 'MS00' tag (the raw tag data of road 2 is set on an empty profile) then goes into a
// colour world with its models, as destination or source of sRGB at the rendering intent the first
// byte picks, and a few colours go through it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "color/cmm_elements.h"
#include "color/cmm_profile.h"
#include "color/cmm_service.h"
#include "color/cmm_steps.h"
#include "color/cmm_stream.h"
#include "color/cmm_world.h"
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

// Worlds sample their pipeline at every node of their table: the coarsest table keeps a run short, and
// a tag past this size (a document of thousands of samples) builds no world.
constexpr uint32_t kWorldTagLimit = 1u << 16;

// A world between sRGB and the profile's models: `choice` 0..7 picks the rendering intent (low two
// bits) and whether the profile is the destination (0..3) or the source (4..7).
void buildWorld(cmmHandle* ctx, cmmHandle* profile, uint32_t choice) {
  cmmProfileIface* p = cmmProfileOf(profile);
  if (!p) return;
  uint32_t size = 0;
  p->getTag(ctx, profile, cmmSig("MS00"), &size, nullptr);
  clearError(ctx);
  if (!size || size > kWorldTagLimit) return;
  // The chart bound of the model builds above holds for the world's models too.
  {
    std::vector<uint8_t> tag(size);
    p->getTag(ctx, profile, cmmSig("MS00"), &size, tag.data());
    cmmHandle s;
    cmmStreamOpenMemory(ctx, &s, uint32_t(tag.size()), tag.data(), 0, 0);
    cmmWcsModelSet set;
    cmmWcsModelsRead(ctx, &s, &set, 0);
    clearError(ctx);
    const cmmWcsProfile* device = cmmWcsProfileOf(&set.slots[CMM_WCS_SLOT_DEVICE]);
    const cmmBuffer* samples =
        device ? cmmElementBuffer(ctx, const_cast<cmmHandle*>(&device->device.measurements), 0) : nullptr;
    clearError(ctx);
    const bool large = samples && samples->count > kMostSamples;
    cmmWcsModelSetRelease(ctx, &set);
    cmmHandleRelease(ctx, &s);
    if (large) return;
  }
  cmmHandle srgb;
  cmmHandleInit(ctx, &srgb, 0);
  cmmSpaceProfileCreate(ctx, &srgb, cmmSig("sRGB"));
  if (cmmFailed(ctx)) {
    clearError(ctx);
    cmmHandleRelease(ctx, &srgb);
    return;
  }
  const bool source = choice >= 4;
  cmmHandle list[2] = {source ? *profile : srgb, source ? srgb : *profile};
  const int32_t intent = int32_t(choice % 4);
  cmmHandle world;
  cmmWorldBuildFromArray(ctx, &world, 2, list, 1, &intent, CMM_FLAG_WCS | 1u << CMM_FLAG_QUALITY_SHIFT);
  const bool built = !cmmFailed(ctx);
  clearError(ctx);
  if (built) {
    static const uint8_t kColours[4][16] = {{0}, {255, 255, 255, 255}, {128, 64, 200, 30}, {3, 250, 128, 77}};
    for (const auto& c : kColours) {
      uint8_t out[16];
      cmmWorldApplyColor(ctx, &world, 1, 3, c, 3, out);
      clearError(ctx);
    }
  }
  cmmHandleRelease(ctx, &world);
  cmmHandleRelease(ctx, &srgb);
  clearError(ctx);
}

// An empty ICC profile holding `tag` as its 'MS00' tag.
void profileWithTag(cmmHandle* ctx, std::vector<uint8_t>& tag, cmmHandle* profile) {
  cmmProfileCreate(ctx, profile, 0);
  if (cmmFailed(ctx) || tag.empty()) {
    clearError(ctx);
    return;
  }
  cmmProfileOf(profile)->setTag(ctx, profile, cmmSig("MS00"), uint32_t(tag.size()), tag.data());
  clearError(ctx);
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
  const uint32_t choice = uint32_t(data[0] / 3) % 8;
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
      profileWithTag(&ctx, bytes, &profile);
      break;
  }
  buildWorld(&ctx, &profile, choice);
  cmmHandleRelease(&ctx, &profile);
  cmmHandleRelease(&ctx, &ctx);
  return 0;
}
