// The WCS transform assembly: a profile's 'MS00' models appended to a colour world's pipeline.
#include "color/wcs/cmm_wcs_transform.h"

#include <cstring>

#include "color/cmm_elements.h"
#include "color/cmm_profile.h"
#include "color/cmm_spaces.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_capture.h"
#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_device_build.h"
#include "color/wcs/cmm_functor.h"
#include "color/wcs/cmm_monitor.h"
#include "color/wcs/cmm_printer.h"

// Builds the pipeline steps one profile contributes to a colour transform, using the models
// embedded in it. cmmWcsTransformBuild reads the 'MS00' tag into a model set on its stack;
// direction 1 then appends the device-to-connection side, and direction 0 the gamut map followed
// by the connection-to-device side. A running colour space signature passes from step to step, so
// a conversion goes in only where two neighbours differ. Failures travel through the context's
// error state, which is tested between steps.
const cmmWcsNamedPoint kCmmWcsDestinationPoints[kCmmWcsPointCount] = {
    {"DstWhite", {255, 255, 255}, {0, 0, 0}},       {"DstBlack", {0, 0, 0}, {255, 255, 255}},
    {"DstRed", {255, 0, 0}, {0, 255, 255}},         {"DstGreen", {0, 255, 0}, {255, 0, 255}},
    {"DstBlue", {0, 0, 255}, {255, 255, 0}},        {"DstCyan", {0, 255, 255}, {255, 0, 0}},
    {"DstMagenta", {255, 0, 255}, {0, 255, 0}},     {"DstYellow", {255, 255, 0}, {0, 0, 255}},
};
// Same colours and order as the destination table. Index 1 must stay black in both, because the
// loops in cmmWcsGamutMapAppend pass i == 1 as the black ink flag.
const cmmWcsNamedPoint kCmmWcsSourcePoints[kCmmWcsPointCount] = {
    {"SrcWhite", {255, 255, 255}, {0, 0, 0}},       {"SrcBlack", {0, 0, 0}, {255, 255, 255}},
    {"SrcRed", {255, 0, 0}, {0, 255, 255}},         {"SrcGreen", {0, 255, 0}, {255, 0, 255}},
    {"SrcBlue", {0, 0, 255}, {255, 255, 0}},        {"SrcCyan", {0, 255, 255}, {255, 0, 0}},
    {"SrcMagenta", {255, 0, 255}, {0, 255, 0}},     {"SrcYellow", {255, 255, 0}, {0, 0, 255}},
};

namespace {

constexpr uint32_t kMs00 = cmmSig("MS00");
// Channels of the colours evaluated for the named points: a spectral source has 36.
constexpr uint32_t kPointChannels = 64;

enum class Family { Display, Capture, Printer, Virtual, Unknown };

// A kind not listed here becomes Unknown, which both sides turn into CMM_ERR_DEVICE_KIND.
Family familyOf(uint32_t kind) {
  switch (kind) {
    case CMM_WCS_CRT:
    case CMM_WCS_LCD:
    case CMM_WCS_PROJECTOR:
      return Family::Display;
    case CMM_WCS_CAMERA:
    case CMM_WCS_SCANNER:
      return Family::Capture;
    case CMM_WCS_CMYK_PRINTER:
    case CMM_WCS_RGB_PRINTER:
    case CMM_WCS_NCLR_PRINTER:
      return Family::Printer;
    case CMM_WCS_VIRTUAL:
      return Family::Virtual;
    default:
      return Family::Unknown;
  }
}

// Appends the device model of its family: direction 1 forward (device values in), 0 inverse.
void appendDeviceModel(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* model, Family family, int32_t direction,
                       int32_t intent) {
  switch (family) {
    case Family::Display:
      cmmMonitorModelBuild(ctx, pipeline, model, direction);
      break;
    case Family::Capture:
      cmmCaptureModelCreate(ctx, pipeline, model, direction);
      break;
    case Family::Printer:
      cmmPrinterModelBuild(ctx, pipeline, model, direction, intent);
      break;
    case Family::Virtual:
      cmmVirtualModelBuild(ctx, pipeline, model, direction);
      break;
    case Family::Unknown:
      cmmRaise(ctx, CMM_ERR_DEVICE_KIND);
      break;
  }
}

// Re-raises the code that was pending before `release` ran: releasing may clear the error state.
template <class F>
void keepingError(cmmHandle* ctx, F release) {
  // Both values are read before the release can change them. With no earlier error, one raised by
  // the release itself is left standing.
  const bool failed = cmmErrorPending(ctx);
  const uint32_t code = cmmLastError(ctx);
  release();
  if (failed && code) cmmRaise(ctx, code);
}

bool ensurePipeline(cmmHandle* ctx, cmmHandle* pipeline) {
  if (!pipeline) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return false;
  }
  if (pipeline->payload) {
    // A handle holding some other object is refused, not overwritten.
    if (pipeline->tag != CMM_OBJ_PIPELINE) {
      cmmRaise(ctx, CMM_ERR_ARGUMENT);
      return false;
    }
    return true;
  }
  cmmPipelineCreate(ctx, pipeline, 0, 0, 0, nullptr);
  return !cmmFailed(ctx);
}

// Hands `element` to the pipeline; a failed insert leaves it with us, and it is released.
bool append(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* element) {
  cmmPipelineInsert(ctx, pipeline, -1, 0, 1, element);
  if (!cmmFailed(ctx)) return true;
  keepingError(ctx, [&] { cmmHandleRelease(ctx, element); });
  return false;
}

// Moves the pipeline's end from *space to `to`. Equal spaces add no element, and *space changes
// only on success, so it keeps describing what the pipeline really produces.
bool convert(cmmHandle* ctx, cmmHandle* pipeline, uint32_t* space, uint32_t to) {
  if (*space != to) {
    cmmPipelineAddSpaceConversion(ctx, pipeline, 1, *space, to);
    if (cmmFailed(ctx)) return false;
  }
  *space = to;
  return true;
}

// XYZ to 'Jab ' under the appearance model's viewing conditions (copied into the element).
bool appendAppearance(cmmHandle* ctx, cmmHandle* pipeline, const cmmWcsProfile* appearance) {
  // The profile's record is passed as the raw parameter block of cmmCam02Forward. The check covers
  // size only, so a change of field order must be made in both structs.
  static_assert(sizeof(cmmWcsAppearance) == sizeof(cmmCam02Viewing));
  cmmHandle element;
  cmmFunctionElementCreate(ctx, &element, cmmCam02Forward, 3, 3, int32_t(sizeof(cmmWcsAppearance)),
                           &appearance->appearance);
  if (cmmFailed(ctx)) return false;
  return append(ctx, pipeline, &element);
}

const cmmWcsProfile* slotModel(cmmWcsModelSet* set, int slot, uint32_t kind) {
  // A slot holding a model of another kind counts as empty.
  const cmmWcsProfile* p = cmmWcsProfileOf(&set->slots[slot]);
  return p && p->kind == kind ? p : nullptr;
}

uint32_t inputsOf(cmmHandle* pipeline) {
  const cmmElementIface* e = cmmElementOf(pipeline);
  // 0 stands for a handle without an element; cmmWcsGamutMapAppend takes it to mean that nothing
  // precedes it.
  return e ? e->inputs : 0;
}

// Evaluates `pipeline` at a named point's colour and stores (L, a, b) as plain numbers in the network's
// Value of that name. `channels` is the pipeline's input count.
void setPoint(cmmHandle* ctx, cmmHandle* network, cmmHandle* pipeline, const cmmWcsNamedPoint& point,
              bool subtractive, uint32_t channels, bool blackInk) {
  cmmFunctor* value = cmmFunctorFindValue(ctx, network, point.name);
  // A network need not define every point: a missing name is skipped without an error.
  if (!value) return;
  int32_t count = 0;
  float* store = cmmFunctorStore(value, &count);
  if (!store || count < 1 || channels > kPointChannels) return;
  float in[kPointChannels] = {};
  // The table covers at most three channels; further ones stay 0. A one-channel device gets just
  // the first entry.
  std::memcpy(in, subtractive ? point.subtractive : point.additive, sizeof(float) * (channels < 3 ? channels : 3));
  // Full ink in the fourth channel as well: black on a four-channel subtractive device is
  // evaluated at (255, 255, 255, 255).
  if (blackInk && channels > 3) in[3] = 255;
  const cmmElementIface* e = cmmElementOf(pipeline);
  const uint32_t outputs = e && e->outputs > 3 && e->outputs <= kPointChannels ? e->outputs : 3;
  float out[kPointChannels] = {};
  cmmElementEvaluate(ctx, pipeline, nullptr, channels, in, outputs, out);
  if (cmmFailed(ctx)) return;
  // Undoes the 0 to 255 encoding of the result: (127.5, 128, 128) becomes L 50, a 0, b 0.
  const float lab[3] = {out[0] / 2.55f, out[1] - 128, out[2] - 128};
  // A Value narrower than a colour takes what fits.
  for (int32_t k = 0; k < 3 && k < count; ++k) store[k] = lab[k];
}

// The common start of either side's assembly: the error cleared, a model set, a pipeline to append to.
bool beginSide(cmmHandle* ctx, const cmmWcsModelSet* set, cmmHandle* pipeline) noexcept {
  cmmClearError(ctx);
  if (!set) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return false;
  }
  return ensurePipeline(ctx, pipeline);
}

}  // namespace

void cmmWcsDeviceToPcs(cmmHandle* ctx, cmmWcsModelSet* set, cmmHandle* pipeline, uint32_t target,
                       int32_t intent) noexcept {
  if (!beginSide(ctx, set, pipeline)) return;
  cmmHandle* model = &set->slots[CMM_WCS_SLOT_DEVICE];
  // A set without a device model is no error; the side then consists of the remaining steps.
  if (const cmmWcsProfile* device = slotModel(set, CMM_WCS_SLOT_DEVICE, CMM_WCS_DEVICE_MODEL)) {
    appendDeviceModel(ctx, pipeline, model, familyOf(device->device.deviceKind), 1, intent);
    if (cmmFailed(ctx)) return;
  }
  // The conversion at the end starts from XYZ, or from Jab once the appearance step has been
  // added. With an appearance model and a Jab target it therefore adds nothing.
  uint32_t space = CMM_SPACE_XYZ;
  if (const cmmWcsProfile* appearance = slotModel(set, CMM_WCS_SLOT_APPEARANCE, CMM_WCS_APPEARANCE_MODEL)) {
    if (!appendAppearance(ctx, pipeline, appearance)) return;
    space = CMM_SPACE_JAB;
  }
  convert(ctx, pipeline, &space, target);
}

void cmmWcsGamutMapAppend(cmmHandle* ctx, cmmWcsModelSet* set, cmmHandle* pipeline, uint32_t* space,
                          int32_t intent) noexcept {
  cmmClearError(ctx);
  if (!set || !space) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // The unsigned cast keeps the remainder within 0 to 3 even for a negative intent: -1 gives 3,
  // and 5 gives 1.
  const int slot = CMM_WCS_SLOT_PERCEPTUAL + int(uint32_t(intent) % 4);
  cmmWcsProfile* map = cmmWcsProfileOf(&set->slots[slot]);
  if (!map || map->kind != CMM_WCS_GAMUT_MAP_MODEL) return;
  if (!ensurePipeline(ctx, pipeline)) return;
  const uint32_t stimulus = map->gamutMap.stimulusSpace;

  cmmHandle device, srgb;
  // Both handles are initialised before the first early return, since `release` handles the two
  // together whether or not they were filled.
  cmmHandleInit(ctx, &device, 0);
  cmmHandleInit(ctx, &srgb, 0);
  auto release = [&] {
    keepingError(ctx, [&] {
      cmmHandleRelease(ctx, &device);
      cmmHandleRelease(ctx, &srgb);
    });
  };
  // The destination's own colours in the stimulus space, for its named points.
  cmmWcsDeviceToPcs(ctx, set, &device, stimulus, 0);
  if (cmmFailed(ctx)) return release();
  // A world that starts here has no source colours of its own: its source points are sRGB's.
  cmmHandle* source = pipeline;
  if (inputsOf(pipeline) == 0) {
    // This pipeline is only evaluated for the source points and then released; it never becomes
    // part of the result.
    cmmPipelineAddSpaceConversion(ctx, &srgb, 1, CMM_SPACE_SRGB, stimulus);
    if (cmmFailed(ctx)) return release();
    source = &srgb;
  }
  // Must come before the source points are evaluated: when `source` is the pipeline itself, its
  // output has to be in the stimulus space already.
  if (!convert(ctx, pipeline, space, stimulus)) return release();

  cmmHandle* network = &map->gamutMap.network;
  // Without a network the step is just the conversion above.
  if (network->payload) {
    if (const cmmWcsProfile* d = slotModel(set, CMM_WCS_SLOT_DEVICE, CMM_WCS_DEVICE_MODEL)) {
      const bool subtractive = d->device.subtractive != 0;
      const uint32_t channels = inputsOf(&device);
      for (int i = 0; i < kCmmWcsPointCount; ++i) {
        setPoint(ctx, network, &device, kCmmWcsDestinationPoints[i], subtractive, channels, i == 1);
        if (cmmFailed(ctx)) return release();
      }
    }
    // A source of one or two channels has no primaries to name.
    const uint32_t channels = inputsOf(source);
    if (channels > 2) {
      for (int i = 0; i < kCmmWcsPointCount; ++i) {
        // The source's device model is not at hand here, so the channel count decides: three
        // channels use the additive colours, more use the subtractive ones.
        setPoint(ctx, network, source, kCmmWcsSourcePoints[i], channels != 3, channels, i == 1);
        if (cmmFailed(ctx)) return release();
      }
    }
    // The pipeline takes the model's reference: the model set is released without it.
    cmmHandle moved = *network;
    cmmHandleInit(ctx, network, 0);
    // From here the network has one owner: the pipeline on success, or `append`, which releases it
    // on failure.
    if (!append(ctx, pipeline, &moved)) return release();
  }
  release();
  *space = stimulus;
}

void cmmWcsPcsToDevice(cmmHandle* ctx, cmmWcsModelSet* set, cmmHandle* pipeline, uint32_t space,
                       int32_t intent) noexcept {
  if (!beginSide(ctx, set, pipeline)) return;
  if (const cmmWcsProfile* appearance = slotModel(set, CMM_WCS_SLOT_APPEARANCE, CMM_WCS_APPEARANCE_MODEL)) {
    // The appearance function takes XYZ, so even a pipeline already in Jab is first converted
    // back.
    if (!convert(ctx, pipeline, &space, CMM_SPACE_XYZ)) return;
    if (!appendAppearance(ctx, pipeline, appearance)) return;
    space = CMM_SPACE_JAB;
  }
  const cmmWcsProfile* device = slotModel(set, CMM_WCS_SLOT_DEVICE, CMM_WCS_DEVICE_MODEL);
  // With no device model the pipeline ends in the space reached so far, without an error.
  if (!device) return;
  cmmHandle* model = &set->slots[CMM_WCS_SLOT_DEVICE];
  const Family family = familyOf(device->device.deviceKind);
  // Tested before the conversion, so an unknown kind does not leave a useless conversion behind.
  if (family == Family::Unknown) {
    cmmRaise(ctx, CMM_ERR_DEVICE_KIND);
    return;
  }
  // The printer inverse is fed Jab, the others XYZ. After an appearance step a printer needs no
  // conversion here, while a display gets one from Jab to XYZ.
  if (!convert(ctx, pipeline, &space, family == Family::Printer ? CMM_SPACE_JAB : CMM_SPACE_XYZ)) return;
  appendDeviceModel(ctx, pipeline, model, family, 0, intent);
}

void cmmWcsTransformBuild(cmmHandle* ctx, cmmHandle* pipeline, uint32_t space, cmmHandle* profile, int32_t direction,
                          int32_t intent) noexcept {
  cmmClearError(ctx);
  cmmWcsModelSet set;
  cmmWcsModelSetInit(ctx, &set);
  cmmProfileIface* iface = cmmProfileOf(profile);
  if (!iface || !iface->getTag || (direction != 0 && direction != 1)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  uint32_t size = 0;
  // The first call, with a null buffer, asks for the size only; the second one fetches the bytes.
  iface->getTag(ctx, profile, kMs00, &size, nullptr);
  if (cmmFailed(ctx)) return;
  if (size == 0) {
    cmmRaise(ctx, CMM_ERR_NO_WCS);
    return;
  }
  void* bytes = cmmMalloc(ctx, size);
  if (!bytes) return;
  uint32_t held = size;
  iface->getTag(ctx, profile, kMs00, &held, bytes);
  if (!cmmFailed(ctx)) {
    cmmHandle stream;
    cmmHandleInit(ctx, &stream, 0);
    cmmStreamOpenMemory(ctx, &stream, size, bytes, 0, 0);
    if (!cmmFailed(ctx)) cmmWcsModelsRead(ctx, &stream, &set, intent);
    // The stream was opened on `bytes`, so it is released before that memory is freed.
    keepingError(ctx, [&] { cmmHandleRelease(ctx, &stream); });
  }
  keepingError(ctx, [&] { cmmFree(ctx, bytes); });
  if (!cmmFailed(ctx)) {
    if (direction == 1) {
      cmmWcsDeviceToPcs(ctx, &set, pipeline, space, intent);
    } else {
      // On return `space` is the stimulus space, or unchanged if the intent has no gamut map, and
      // the device side starts from it.
      cmmWcsGamutMapAppend(ctx, &set, pipeline, &space, intent);
      // The test is essential: cmmWcsPcsToDevice clears the error state on entry and would wipe
      // out a failure of the gamut map.
      if (!cmmFailed(ctx)) cmmWcsPcsToDevice(ctx, &set, pipeline, space, intent);
    }
  }
  // Runs after success and failure alike, and keeps the build's error for the caller.
  keepingError(ctx, [&] { cmmWcsModelSetRelease(ctx, &set); });
}
