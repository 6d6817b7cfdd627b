// The colour world step builder.
#include "color/cmm_steps.h"

#include <cstring>

#include "color/cmm_black_elements.h"
#include "color/cmm_elements.h"
#include "color/cmm_fit.h"
#include "color/cmm_profile.h"
#include "color/cmm_spaces.h"
#include "color/cmm_tag_elements.h"
#include "color/cmm_tag_read.h"
#include "color/wcs/cmm_wcs_transform.h"

namespace {

// Appends one step of a colour world, a source profile, a destination profile or both, to the
// pipeline held in a cmmLinkState. cmmLinkStateAddStep reads the headers, settles the rendering
// intent and picks at most one feature that needs a copy of the source values. sourcePart then
// takes device values to the connection space, destinationPart takes them on to the destination's
// device space, and the elements that use the copy go last. The state's current space, first space
// and intent carry over between calls, so steps must be added in the order the values flow.
constexpr uint32_t kLink = cmmSig("link"), kSpac = cmmSig("spac"), kMntr = cmmSig("mntr");
constexpr uint32_t kMs00 = cmmSig("MS00"), kBkpt = cmmSig("bkpt"), kWtpt = cmmSig("wtpt");
constexpr uint32_t kVersion4 = 0x04000000;

// The tag list of a profile, freed at the end of the scope.
struct TagList {
  cmmHandle* ctx;
  uint32_t* list = nullptr;
  // Reading the list can fail, so users test cmmFailed before the first find. Pass the object by
  // reference: a copy would free the same list twice.
  TagList(cmmHandle* c, cmmHandle* profile) : ctx(c) { list = cmmTagList(c, profile); }
  ~TagList() { cmmFree(ctx, list); }
  const uint32_t* find(uint32_t signature) const { return cmmTagListFind(ctx, list, signature); }
  const uint32_t* find(const char (&s)[5]) const { return find(cmmSig(s)); }
};

// A missing profile succeeds with an all-zero header. Later tests rely on this, such as the
// version comparison, which is skipped when either version is 0.
bool readHeader(cmmHandle* ctx, cmmHandle* profile, cmmIccHeader* header) {
  std::memset(header, 0, sizeof *header);
  if (!profile) return true;
  cmmProfileIface* iface = cmmProfileOf(profile);
  if (!iface) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return false;
  }
  iface->getHeader(ctx, profile, header);
  return !cmmFailed(ctx);
}

// The default intent takes the profile's own, or 0 if that is above 3. Any other value outside 0
// to 3 becomes perceptual, so a header intent of 7 and a requested intent of 9 both still give a
// usable result.
int32_t resolveIntent(int32_t intent, uint32_t fallback) {
  if (intent == CMM_INTENT_DEFAULT) intent = fallback > 3 ? 0 : int32_t(fallback);
  return intent < 0 || intent > 3 ? CMM_INTENT_PERCEPTUAL : intent;
}

bool convertible(cmmHandle* ctx, uint32_t space) { return cmmColorSpaceIsConvertible(ctx, space) != 0; }

// Appends the conversion from *space to `to` unless c (the world's current space) is 0 or the spaces
// agree; *space becomes `to` either way.
bool convert(cmmHandle* ctx, cmmLinkState* state, uint32_t c, uint32_t* space, uint32_t to) {
  // With c at 0 no earlier step has fixed a space, so only the label changes and nothing is
  // appended. If the conversion fails, *space keeps its old value.
  if (c && *space != to) {
    cmmPipelineAddSpaceConversion(ctx, &state->pipeline, 1, *space, to);
    if (cmmFailed(ctx)) return false;
  }
  *space = to;
  return true;
}

void appendFunction(cmmHandle* ctx, cmmLinkState* state, cmmFunction function) {
  cmmHandle element;
  cmmFunctionElementCreate(ctx, &element, function, 3, 3, 0, nullptr);
  if (cmmFailed(ctx)) return;
  cmmtag::append(ctx, &state->pipeline, &element, 1);
}

// Doubles the width so that a second set of the values travels beside the one being converted:
// four CMYK channels become eight.
void appendBroadcast(cmmHandle* ctx, cmmLinkState* state, uint32_t channels) {
  cmmHandle element;
  cmmBroadcastElementCreate(ctx, &element, channels, 2 * channels);
  if (cmmFailed(ctx)) return;
  cmmtag::append(ctx, &state->pipeline, &element, 1);
}

// Relative and absolute share table 1, saturation uses 2, and everything else uses 0. A missing
// table falls back to 0, so saturation with prefix A2B tries A2B2, then A2B0; null means neither
// exists.
const uint32_t* lutByIntent(const TagList& tags, const char* prefix, int32_t intent) {
  auto named = [&](char digit) {
    const uint32_t s = uint32_t(uint8_t(prefix[0])) << 24 | uint32_t(uint8_t(prefix[1])) << 16 |
                       uint32_t(uint8_t(prefix[2])) << 8 | uint32_t(uint8_t(digit));
    return tags.find(s);
  };
  const uint32_t* entry = nullptr;
  if (intent == CMM_INTENT_RELATIVE || intent == CMM_INTENT_ABSOLUTE)
    entry = named('1');
  else if (intent == CMM_INTENT_SATURATION)
    entry = named('2');
  return entry ? entry : named('0');
}

// The source's conversion into its connection space.
void sourcePart(cmmHandle* ctx, cmmLinkState* state, cmmHandle* source, const cmmIccHeader& sh, int32_t intent,
                uint32_t flags) {
  // Such a profile needs no tags: its values already are in a convertible space, and the caller
  // has converted to it if the world was in another one.
  if (sh.deviceClass == kSpac && convertible(ctx, sh.colorSpace)) {
    state->currentSpace = sh.colorSpace;
    return;
  }
  state->currentSpace = sh.pcs;
  TagList tags(ctx, source);
  if (cmmFailed(ctx)) return;
  const int32_t lab = sh.pcs == CMM_SPACE_LAB;
  // These classes use A2B0 whatever the intent, and return before the black point and media white
  // adjustments.
  if (sh.deviceClass == kLink || sh.deviceClass == kSpac) {
    const uint32_t* a2b0 = tags.find("A2B0");
    if (!a2b0) {
      cmmRaise(ctx, CMM_ERR_NO_TRANSFORM);
      return;
    }
    cmmPipelineAddLutTag(ctx, &state->pipeline, source, a2b0, 1, lab);
    return;
  }
  // The flag alone is not enough: a profile without the MS00 tag goes on to its ICC tables.
  if ((flags & CMM_FLAG_WCS) && tags.find(kMs00)) {
    // The models run into the connection space the header names, in place of the ICC tables.
    cmmWcsTransformBuild(ctx, &state->pipeline, state->currentSpace, source, 1, intent);
    return;
  }
  if (const uint32_t* lut = lutByIntent(tags, "A2B", intent)) {
    cmmPipelineAddLutTag(ctx, &state->pipeline, source, lut, 1, lab);
  } else if (sh.colorSpace == CMM_SPACE_RGB) {
    const uint32_t* trc[3] = {tags.find("rTRC"), tags.find("gTRC"), tags.find("bTRC")};
    const uint32_t* xyz[3] = {tags.find("rXYZ"), tags.find("gXYZ"), tags.find("bXYZ")};
    if (!trc[0] || !trc[1] || !trc[2] || !xyz[0] || !xyz[1] || !xyz[2]) {
      cmmRaise(ctx, CMM_ERR_NO_TRANSFORM);
      return;
    }
    // Curves come before the matrix, since the colorants combine linearised channel values. The
    // destination branch runs the two in the opposite order.
    cmmPipelineAddTrc(ctx, &state->pipeline, source, 1, 3, trc);
    if (!cmmFailed(ctx)) cmmPipelineAddColorantMatrix(ctx, &state->pipeline, source, 1, xyz);
    if (cmmFailed(ctx)) return;
    // The matrix yields XYZ even if the header names Lab, so the space set earlier has to be
    // replaced.
    state->currentSpace = CMM_SPACE_XYZ;
  } else if (sh.colorSpace == CMM_SPACE_GRAY) {
    const uint32_t* k = tags.find("kTRC");
    if (!k) {
      cmmRaise(ctx, CMM_ERR_NO_TRANSFORM);
      return;
    }
    cmmPipelineAddTrc(ctx, &state->pipeline, source, 1, 1, &k);
    if (!cmmFailed(ctx)) cmmPipelineAddGrayToPcs(ctx, state);
    if (cmmFailed(ctx)) return;
  } else {
    // No table for a device space: passing its values on as connection-space values would print wrong
    // colours.
    cmmRaise(ctx, CMM_ERR_NO_TRANSFORM);
    return;
  }
  // Connection-space adjustments on the source's side.
  uint32_t space = state->currentSpace;
  // Both adjustments work on XYZ, so the values are converted first and the state records the new
  // space for the destination to start from. A profile without the tag is left unadjusted, with no
  // error.
  if (intent == CMM_INTENT_RELATIVE && (flags & CMM_FLAG_BLACKPOINT)) {
    if (const uint32_t* bkpt = tags.find(kBkpt)) {
      if (!convert(ctx, state, space, &space, CMM_SPACE_XYZ)) return;
      state->currentSpace = space;
      cmmPipelineAddBlackPoint(ctx, &state->pipeline, 1, bkpt, source);
    }
  } else if (intent == CMM_INTENT_ABSOLUTE && sh.deviceClass != kMntr) {
    if (const uint32_t* wtpt = tags.find(kWtpt)) {
      if (!convert(ctx, state, space, &space, CMM_SPACE_XYZ)) return;
      state->currentSpace = space;
      cmmPipelineAddMediaWhite(ctx, &state->pipeline, 1, wtpt, source);
    }
  }
}

// The destination's conversion out of the connection space; d is the space the values are in.
void destinationPart(cmmHandle* ctx, cmmLinkState* state, cmmHandle* destination, const cmmIccHeader& sh,
                     const cmmIccHeader& dh, int32_t intent, uint32_t flags, uint32_t& d, uint32_t c) {
  // With c at 0 there is nothing to convert from; the caller then records this space as the
  // world's input.
  if (dh.deviceClass == kSpac && convertible(ctx, dh.colorSpace)) {
    if (c && d != dh.colorSpace) cmmPipelineAddSpaceConversion(ctx, &state->pipeline, 1, d, dh.colorSpace);
    return;
  }
  TagList tags(ctx, destination);
  if (cmmFailed(ctx)) return;
  if ((flags & CMM_FLAG_WCS) && tags.find(kMs00)) {
    cmmWcsTransformBuild(ctx, &state->pipeline, d, destination, 0, intent);
    return;
  }
  // Connection-space adjustments on the destination's side.
  if (intent == CMM_INTENT_PERCEPTUAL && sh.version && dh.version) {
    const bool sourceV4 = sh.version >= kVersion4, destinationV4 = dh.version >= kVersion4;
    if (sourceV4 != destinationV4) {
      if (!convert(ctx, state, c, &d, CMM_SPACE_XYZ)) return;
      appendFunction(ctx, state, destinationV4 ? cmmFunction(cmmPerceptualBlackAdd) : cmmPerceptualBlackRemove);
    }
  } else if (intent == CMM_INTENT_RELATIVE && (flags & CMM_FLAG_BLACKPOINT)) {
    if (const uint32_t* bkpt = tags.find(kBkpt)) {
      if (!convert(ctx, state, c, &d, CMM_SPACE_XYZ)) return;
      cmmPipelineAddBlackPoint(ctx, &state->pipeline, 0, bkpt, destination);
    }
  } else if (intent == CMM_INTENT_ABSOLUTE && dh.deviceClass != kMntr) {
    if (const uint32_t* wtpt = tags.find(kWtpt)) {
      if (!convert(ctx, state, c, &d, CMM_SPACE_XYZ)) return;
      cmmPipelineAddMediaWhite(ctx, &state->pipeline, 0, wtpt, destination);
    }
  }
  if (cmmFailed(ctx)) return;
  const uint32_t* lut = dh.deviceClass == kLink || dh.deviceClass == kSpac ? tags.find("A2B0")
                                                                            : lutByIntent(tags, "B2A", intent);
  if ((flags & (CMM_WORK_PRESERVE_K_CMYK | CMM_WORK_PRESERVE_K_LAB)) && dh.colorSpace == CMM_SPACE_CMYK) {
    // Black preservation works from Lab, so this must come before the conversion to the profile's
    // connection space. When the source had no K to copy, the Lab values are doubled here from
    // three to six channels for the element that is appended after the destination's tables.
    if (!convert(ctx, state, c, &d, CMM_SPACE_LAB)) return;
    if (flags & CMM_WORK_PRESERVE_K_LAB) {
      appendBroadcast(ctx, state, 3);
      if (cmmFailed(ctx)) return;
    }
  }
  if (lut) {
    if (!convert(ctx, state, c, &d, dh.pcs)) return;
    cmmPipelineAddLutTag(ctx, &state->pipeline, destination, lut, 0, dh.pcs == CMM_SPACE_LAB);
  } else if (dh.colorSpace == CMM_SPACE_RGB) {
    const uint32_t* trc[3] = {tags.find("rTRC"), tags.find("gTRC"), tags.find("bTRC")};
    const uint32_t* xyz[3] = {tags.find("rXYZ"), tags.find("gXYZ"), tags.find("bXYZ")};
    if (!trc[0] || !trc[1] || !trc[2] || !xyz[0] || !xyz[1] || !xyz[2]) {
      cmmRaise(ctx, CMM_ERR_NO_TRANSFORM);
      return;
    }
    // Mirrors the source side: XYZ goes through the matrix first and then the curves, giving
    // device values.
    if (!convert(ctx, state, c, &d, CMM_SPACE_XYZ)) return;
    cmmPipelineAddColorantMatrix(ctx, &state->pipeline, destination, 0, xyz);
    if (!cmmFailed(ctx)) cmmPipelineAddTrc(ctx, &state->pipeline, destination, 0, 3, trc);
  } else if (dh.colorSpace == CMM_SPACE_GRAY) {
    const uint32_t* k = tags.find("kTRC");
    if (!k) {
      cmmRaise(ctx, CMM_ERR_NO_TRANSFORM);
      return;
    }
    if (!convert(ctx, state, c, &d, dh.pcs)) return;
    cmmPipelineAddPcsToGray(ctx, dh.pcs, state);
    if (!cmmFailed(ctx)) cmmPipelineAddTrc(ctx, &state->pipeline, destination, 0, 1, &k);
  } else if (!convertible(ctx, dh.colorSpace)) {
    // Connection-space values labelled as device values would print wrong colours.
    cmmRaise(ctx, CMM_ERR_NO_TRANSFORM);
  }
}

}  // namespace

// Returns the caller's flags without the work bits on every path, so success has to be read from
// the context's error. A failure does not roll back elements already appended or state fields
// already set.
uint32_t cmmLinkStateAddStep(cmmHandle* ctx, cmmLinkState* state, int32_t intent, uint32_t flags, cmmHandle* source,
                             cmmHandle* destination) noexcept {
  cmmClearError(ctx);
  // The work bits are internal and set further down; clearing them here keeps a caller from
  // switching on an element whose copy was never made.
  const uint32_t passed = flags & ~CMM_WORK_BITS;
  if (!state) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return passed;
  }
  flags = passed;
  // Taken before the pipeline is created, because afterwards the payload no longer tells a first
  // step from a later one.
  const bool continuing = state->pipeline.payload != nullptr;
  if (!continuing) {
    cmmPipelineCreate(ctx, &state->pipeline, 0, 0, 0, nullptr);
    if (cmmFailed(ctx)) return passed;
  }
  cmmIccHeader sh, dh;
  if (!readHeader(ctx, source, &sh) || !readHeader(ctx, destination, &dh)) return passed;
  // A link already ends in device values, so no destination is applied after it when it starts the
  // world or accepts the current space.
  if (source && sh.deviceClass == kLink && (!continuing || state->currentSpace == sh.colorSpace))
    destination = nullptr;
  if (destination && dh.deviceClass == kLink && continuing && state->currentSpace == dh.colorSpace) return passed;

  // The elements that read the source copy act in the world's first step only, and one of them at most:
  // the first of black preservation, keep-black and pure primaries that applies takes the copy.
  const bool first = source && !continuing;
  // The state's first space is not written until the source block below, so a first step has to
  // read it from the header.
  const uint32_t firstSpace = first ? sh.colorSpace : state->firstSpace;
  const bool cmykOut = destination && dh.colorSpace == CMM_SPACE_CMYK;
  uint32_t consumer = 0;
  // For CMYK to CMYK with both black flags, black preservation wins. For CMYK to RGB with
  // keep-black and pure primaries, keep-black does not apply and pure primaries takes the copy.
  if (first && destination) {
    if ((flags & CMM_FLAG_PRESERVE_K) && cmykOut)
      consumer = CMM_FLAG_PRESERVE_K;
    else if ((flags & CMM_FLAG_KEEPBLACK) && cmykOut && firstSpace == CMM_SPACE_CMYK)
      consumer = CMM_FLAG_KEEPBLACK;
    else if (flags & CMM_FLAG_PUREPRIMARIES)
      consumer = CMM_FLAG_PUREPRIMARIES;
  }

  if (source) {
    intent = resolveIntent(intent, sh.intent);
    state->intent = intent;
    if (!continuing) {
      state->firstClass = sh.deviceClass;
      state->firstSpace = sh.colorSpace;
      const int32_t channels = cmmColorSpaceChannels(ctx, sh.colorSpace);
      // The pipeline was created with zero channels, so it gets its width from the source here,
      // for example 4 in and 4 out for CMYK.
      if (auto* e = cmmElementOf(&state->pipeline)) e->inputs = e->outputs = uint32_t(channels > 0 ? channels : 0);
    } else if (state->currentSpace != sh.colorSpace) {
      // Only a colour-space profile may bridge a mismatch. The conversion can still fail with
      // CMM_ERR_ARGUMENT when the current space, such as CMYK, is not convertible.
      if (sh.deviceClass != kSpac || !convertible(ctx, sh.colorSpace)) {
        cmmRaise(ctx, CMM_ERR_SPACE_MISMATCH);
        return passed;
      }
      cmmPipelineAddSpaceConversion(ctx, &state->pipeline, 1, state->currentSpace, sh.colorSpace);
      if (cmmFailed(ctx)) return passed;
    }
    // Holds when the step ends with the source; a destination overwrites it below.
    state->lastClass = kSpac;
    // Black preservation copies the source only when it is CMYK; otherwise destinationPart copies
    // Lab values instead. The copy must be made before sourcePart changes the values.
    const bool sourceCopy = (consumer == CMM_FLAG_PRESERVE_K && firstSpace == CMM_SPACE_CMYK) ||
                            consumer == CMM_FLAG_KEEPBLACK || consumer == CMM_FLAG_PUREPRIMARIES;
    if (sourceCopy) {
      const int32_t channels = cmmColorSpaceChannels(ctx, sh.colorSpace);
      if (channels < 1) {
        cmmRaise(ctx, CMM_ERR_ARGUMENT);
        return passed;
      }
      appendBroadcast(ctx, state, uint32_t(channels));
      if (cmmFailed(ctx)) return passed;
    }
    sourcePart(ctx, state, source, sh, intent, flags);
    if (cmmFailed(ctx)) return passed;
  }

  if (!destination) return passed;
  if (!source) {
    // A default intent continues with that of the previous step: after a relative step it stays
    // relative, even if this header says perceptual. The header decides only when there is no
    // earlier intent.
    const int32_t fallback = continuing && state->intent != CMM_INTENT_DEFAULT ? state->intent : int32_t(dh.intent);
    intent = resolveIntent(intent == CMM_INTENT_DEFAULT ? fallback : intent, dh.intent);
  }
  state->intent = intent;
  state->lastClass = dh.deviceClass;
  if (consumer == CMM_FLAG_PRESERVE_K)
    flags |= firstSpace == CMM_SPACE_CMYK ? CMM_WORK_PRESERVE_K_CMYK : CMM_WORK_PRESERVE_K_LAB;
  if (consumer == CMM_FLAG_KEEPBLACK) flags |= CMM_WORK_KEEPBLACK;
  if (consumer == CMM_FLAG_PUREPRIMARIES) flags |= CMM_WORK_PUREPRIMARIES;
  if (flags & CMM_FLAG_NEUTRAL_AXIS) flags |= CMM_WORK_NEUTRAL_AXIS;

  uint32_t c = state->currentSpace;
  uint32_t d = c ? c : dh.pcs;
  // A world begun by its destination takes connection-space values.
  const uint32_t input = d;
  if (flags & CMM_WORK_NEUTRAL_AXIS) {
    cmmPipelineAddNeutralAxis(ctx, state, destination, &d);
    if (cmmFailed(ctx)) return passed;
    // c follows a space changed by the neutral axis element, but a 0 stays 0 so that convert still
    // appends nothing.
    if (c) c = d;
  }
  destinationPart(ctx, state, destination, sh, dh, intent, flags, d, c);
  if (cmmFailed(ctx)) return passed;
  if (!continuing && !source) {
    // A colour-space destination added no conversion, so the world's input is that space itself.
    // Otherwise it is `input`, saved before d could move on.
    state->firstSpace = dh.deviceClass == kSpac && convertible(ctx, dh.colorSpace) ? dh.colorSpace : input;
    state->firstClass = kSpac;
  }
  state->currentSpace = dh.colorSpace;
  // These come after the destination's tables because they combine the finished device values with
  // the copy made earlier. At most one branch applies, as `consumer` set at most one of these
  // bits.
  if ((flags & (CMM_WORK_PRESERVE_K_CMYK | CMM_WORK_PRESERVE_K_LAB)) && cmykOut) {
    cmmPipelineAddKPreserve(ctx, state, destination, &dh, (flags & CMM_WORK_PRESERVE_K_LAB) ? 1 : 0);
  } else if ((flags & CMM_WORK_KEEPBLACK) && cmykOut) {
    cmmPipelineAddKeepBlack(ctx, state, destination, &dh);
  } else if (flags & CMM_WORK_PUREPRIMARIES) {
    cmmPipelineAddPurePrimaries(ctx, state);
  }
  return passed;
}
