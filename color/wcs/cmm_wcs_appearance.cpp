// Appearance model documents ("cam:ColorAppearanceModel": the viewing conditions) and gamut-map model
// documents ("gmm:GamutMapModel": a baseline method or the private plug-in). Neither refuses a document
// once its root is found.
#include <cstring>

#include "color/wcs/cmm_wcs_internal.h"
#include "color/wcs/cmm_wcs_profile.h"
#include "color/wcs/cmm_xml.h"

namespace {

// The blank is part of the signature, which takes four characters. Both parsers write it as colour
// space and as connection space.
constexpr uint32_t kJab = cmmSig("Jab ");

// The whole text node must match, case and blanks included, so " Dim" is not "Dim". Lengths are
// compared first, which keeps memcmp within both strings.
bool textIs(cmmHandle* ctx, cmmHandle* node, const char* text) {
  const size_t n = std::strlen(text);
  return cmmXmlKind(ctx, node) == CMM_XML_TEXT && size_t(cmmXmlNameLength(ctx, node)) == n &&
         std::memcmp(cmmXmlName(ctx, node), text, n) == 0;
}

// Ties the text of a baseline element to the header intent and the mapping name it selects.
struct Baseline {
  const char* text;
  uint32_t intent;
  const char* mapping;  // null: unchanged
};
// SGCK leaves the name at the PerceptualMapping that the parser sets beforehand, so only its
// intent changes.
const Baseline kBaselines[] = {{"SGCK", 0, nullptr},
                               {"HPMinCD_Relative", 1, "RelativeColorimetricMapping"},
                               {"HueMap", 2, "SaturationMapping"}};

// strncpy writes no terminator when the name fills the space, hence the explicit one. It also pads
// with zeros, so nothing of a longer earlier name remains.
void setMapping(cmmWcsGamutMap* g, const char* name) {
  std::strncpy(g->mappingName, name, sizeof g->mappingName - 1);
  g->mappingName[sizeof g->mappingName - 1] = 0;
}

}  // namespace

// The first child whose text is one of the words decides. No match gives 0, the same value as
// Dark, so a caller cannot tell the two apart.
float cmmWcsSurroundByName(cmmHandle* ctx, cmmHandle* element) noexcept {
  static const struct {
    const char* word;
    float value;
  } words[] = {{"Average", 1.0f}, {"Dim", 0.1f}, {"Dark", 0.0f}};
  const int32_t n = cmmXmlChildCount(ctx, element);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* c = cmmXmlChild(ctx, element, i);
    for (const auto& w : words)
      if (textIs(ctx, c, w.word)) return w.value;
  }
  return 0;
}

// Sets the defaults first, then lets the document overwrite them in order, so with repeated
// elements the last readable one counts.
int32_t cmmWcsAppearanceModelParse(cmmHandle* ctx, cmmHandle* root, cmmWcsProfile* model,
                                   cmmIccHeader* header) noexcept {
  model->kind = CMM_WCS_APPEARANCE_MODEL;
  header->deviceClass = cmmSig("spac");
  header->colorSpace = kJab;
  header->pcs = kJab;
  cmmWcsAppearance* a = &model->appearance;
  // The white is read on the Y = 100 scale and stored × 255/200; the illuminant is the unscaled / 100.
  float white[3] = {kCmmWcsD50[0], kCmmWcsD50[1], kCmmWcsD50[2]};
  // With the factor 255/200 a Y of 100 is stored as 127.5.
  for (int i = 0; i < 3; ++i) a->white[i] = white[i] * kCmmWcsXyzScale;
  a->adaptingLuminance = 63.66f;
  a->surround = 1.0f;
  // This and the background stay at -1 when the document gives no readable number for them.
  a->adaptation = -1.0f;
  a->backgroundY = -1.0f;
  const int32_t n = cmmXmlChildCount(ctx, root);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* conditions = cmmXmlChild(ctx, root, i);
    if (!cmmWcsIsElement(ctx, conditions, "cam:ViewingConditions")) continue;
    const int32_t m = cmmXmlChildCount(ctx, conditions);
    for (int32_t k = 0; k < m; ++k) {
      cmmHandle* e = cmmXmlChild(ctx, conditions, k);
      if (cmmXmlKind(ctx, e) != CMM_XML_ELEMENT) continue;
      // An unknown name, or an X, Y or Z that is missing or malformed, keeps what white already
      // held, which is D50 or an earlier element's value.
      if (cmmWcsIsElement(ctx, e, "cam:WhitePointName") || cmmWcsIsElement(ctx, e, "cam:WhitePoint")) {
        if (cmmWcsIsElement(ctx, e, "cam:WhitePoint")) {
          cmmWcsReadXyzRaw(ctx, e, white);
        } else if (const float* named = cmmWcsNamedWhite(ctx, e)) {
          std::memcpy(white, named, sizeof white);
        }
        for (int c = 0; c < 3; ++c) a->white[c] = white[c] * kCmmWcsXyzScale;
        // Gets the unscaled white, not a->white, because the function divides by 100 itself.
        // Without a white element the header's illuminant is not touched here.
        cmmWcsSetIlluminant(ctx, header, white);
      } else if (cmmWcsIsElement(ctx, e, "cam:Background")) {
        // Only Y is kept. Seeding it with the current value makes a missing or malformed Y leave
        // the background unchanged.
        float xyz[3] = {0, a->backgroundY, 0};
        cmmWcsReadXyzRaw(ctx, e, xyz);
        a->backgroundY = xyz[1];
      } else if (cmmWcsIsElement(ctx, e, "cam:Surround")) {
        a->surround = cmmWcsSurroundByName(ctx, e);
      } else if (cmmWcsIsElement(ctx, e, "cam:LuminanceOfAdaptingField")) {
        cmmXmlTextFloatInto(ctx, e, &a->adaptingLuminance);
      } else if (cmmWcsIsElement(ctx, e, "cam:DegreeOfAdaptation")) {
        cmmXmlTextFloatInto(ctx, e, &a->adaptation);
      }
    }
  }
  return 0;
}

int32_t cmmWcsGamutMapModelParse(cmmHandle* ctx, cmmHandle* root, cmmWcsProfile* model,
                                 cmmIccHeader* header) noexcept {
  model->kind = CMM_WCS_GAMUT_MAP_MODEL;
  header->deviceClass = cmmSig("abst");
  header->colorSpace = kJab;
  header->pcs = kJab;
  // Stays all ones unless a known baseline text is found below, which tells "no intent given" from
  // intent 0.
  header->intent = 0xFFFFFFFFu;
  cmmWcsGamutMap* g = &model->gamutMap;
  g->stimulusSpace = kJab;
  setMapping(g, "PerceptualMapping");
  const int32_t n = cmmXmlChildCount(ctx, root);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* c = cmmXmlChild(ctx, root, i);
    if (cmmWcsIsElement(ctx, c, "gmm:DefaultBaselineGamutMapModel")) {
      // Only the first child is compared, so the name must come before any other content of the
      // element.
      cmmHandle* text = cmmXmlChild(ctx, c, 0);
      for (const Baseline& b : kBaselines)
        if (textIs(ctx, text, b.text)) {
          header->intent = b.intent;
          if (b.mapping) setMapping(g, b.mapping);
        }
    } else if (cmmWcsIsElement(ctx, c, "gmm:PlugInGamutMapModel")) {
      // A plug-in with another GUID is passed over and the search goes on.
      if (!cmmWcsAttrIs(ctx, c, "GUID", kCmmWcsPluginGuid)) continue;
      cmmWcsPrivateGamutMapRead(ctx, cmmWcsElement(ctx, c, "orv:ORVPlugInData"), model);
      // The private reader returns nothing that is tested here; its failure shows in ctx. After a
      // successful read the loop ends, so later elements no longer change the model.
      if (cmmFailed(ctx)) return 1;
      break;
    }
  }
  return 0;
}
