// Windows Color System model documents: the profile object that holds one parsed document (device,
// appearance or gamut-map model) with the model data drawn from it, the 'MS10' table of the 'MS00' tag
// that carries up to five documents in an ICC profile, and the wrapping of a bare document into an ICC
// profile. Values use the engine's scales: device values 0..255, XYZ × 255/200 (Y = 100 is 127.5).
#pragma once

#include <cstdint>

#include "color/cmm_profile.h"
#include "color/cmm_runtime.h"
#include "color/cmm_spaces.h"

// Model kinds.
inline constexpr uint32_t CMM_WCS_DEVICE_MODEL = cmmSig("cdmp"), CMM_WCS_APPEARANCE_MODEL = cmmSig("camp"),
                          CMM_WCS_GAMUT_MAP_MODEL = cmmSig("gmmp");
// Device kinds.
inline constexpr uint32_t CMM_WCS_CMYK_PRINTER = 0x70727404, CMM_WCS_RGB_PRINTER = 0x70727403,
                          CMM_WCS_NCLR_PRINTER = cmmSig("prtn"), CMM_WCS_CAMERA = cmmSig("dcam"),
                          CMM_WCS_SCANNER = cmmSig("scnr"), CMM_WCS_CRT = cmmSig("CRT "),
                          CMM_WCS_LCD = cmmSig("LCD "), CMM_WCS_VIRTUAL = cmmSig("virt"),
                          CMM_WCS_PROJECTOR = cmmSig("pjtv");
// Black generation methods.
inline constexpr uint32_t CMM_WCS_BLACK_GCR = cmmSig("KGCR"), CMM_WCS_BLACK_UCR = cmmSig("KUCR"),
                          CMM_WCS_BLACK_SKELETON = cmmSig("KSKE");

// The identifier that guards the maker's private plug-in data in device and gamut-map documents.
inline constexpr char kCmmWcsPluginGuid[] = "{5C8E2F14-9B3A-4D67-A1E0-7F26C4B9D853}";
static_assert(sizeof kCmmWcsPluginGuid == 39);

// 'cdmp': a device model.
struct cmmWcsDevice {
  uint32_t deviceKind;   // 0 until a device element is read
  uint32_t subtractive;  // 1: device value 0 is paper white
  uint32_t channels;     // device channels (the measurement set's inputs)
  float white[3];        // measurement white on the scale where Y = 100; D50 by default
  cmmHandle measurements;  // nearest-sample element: device values in, XYZ × 255/200 out
  float totalInk;          // largest sum of device values
  cmmHandle linearisation;  // curve set, empty without private data
  uint32_t blackMethod;     // CMM_WCS_BLACK_* or 0
  float startBlack;
  float maximumBlack;
  float inkCoverage;           // never above the total ink
  cmmHandle blackReplacement;  // curve set of two curves, empty without private data
};

// 'camp': the viewing conditions, one block for the appearance evaluator.
struct cmmWcsAppearance {
  float white[3];          // × 255/200
  float adaptingLuminance;
  float surround;
  float adaptation;        // negative: derived by the evaluator
  float backgroundY;       // on the scale where the white's Y is 100; negative: derived
};
static_assert(sizeof(cmmWcsAppearance) == 28);

// 'gmmp': a gamut-map model.
struct cmmWcsGamutMap {
  cmmHandle network;        // functor network, empty without private data
  uint32_t stimulusSpace;   // colour-space signature, 'Jab ' by default
  char mappingName[32];     // the private configuration's procedure name for the baseline
};

// The payload of a WCS profile object (tag CMM_OBJ_PROFILE, without a profile interface).
struct cmmWcsProfile {
  cmmObjectOps ops;
  cmmHandle document;  // the node tree of the whole document
  uint32_t kind;       // CMM_WCS_*_MODEL, 0 until recognised
  cmmWcsDevice device;
  cmmWcsAppearance appearance;
  cmmWcsGamutMap gamutMap;
};

cmmWcsProfile* cmmWcsProfileOf(const cmmHandle* h) noexcept;  // null unless a WCS profile object

// Slots of a model set.
inline constexpr int CMM_WCS_SLOT_DEVICE = 0, CMM_WCS_SLOT_APPEARANCE = 1, CMM_WCS_SLOT_PERCEPTUAL = 2,
                     CMM_WCS_SLOT_RELATIVE = 3, CMM_WCS_SLOT_SATURATION = 4, CMM_WCS_SLOT_ABSOLUTE = 5;
struct cmmWcsModelSet {
  cmmHandle slots[8];  // slot 5 shares the object of slot 3; 6 and 7 stay empty
};

// 1 on success, 0 on failure (the error in the context; the partly built object stays in `h` for the
// caller to release). `header`, when given, receives the WCS header (zero when no model was recognised).
int32_t cmmWcsProfileCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream, cmmIccHeader* header) noexcept;
// 0 accepted, 1 refused.
int32_t cmmWcsModelParse(cmmHandle* ctx, cmmIccHeader* header, cmmHandle* h) noexcept;
void cmmWcsProfileInit(cmmWcsProfile* profile) noexcept;
void cmmWcsProfileDestroy(cmmHandle* ctx, cmmHandle* h) noexcept;
void cmmWcsProfileCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) noexcept;

void cmmWcsModelSetInit(cmmHandle* ctx, cmmWcsModelSet* set) noexcept;
void cmmWcsModelSetRelease(cmmHandle* ctx, cmmWcsModelSet* set) noexcept;
// Reads the 'MS10' table from a stream over the tag's data and creates the device, appearance and
// rendering intent's gamut-map models.
void cmmWcsModelsRead(cmmHandle* ctx, cmmHandle* stream, cmmWcsModelSet* set, int32_t intent) noexcept;

// The 'MS10' table's head: three pairs when any of the first three offsets is non-zero and below the
// five-pair head's size, else five. Reading and merging decide by this one rule.
int32_t cmmWcsTablePairs(const uint32_t pairs[3][2]) noexcept;

// Tag writers of cmmProfileReadWcs.
void cmmWcsDescriptionToTag(cmmHandle* ctx, cmmHandle* model, cmmHandle* profile) noexcept;
void cmmWcsAuthorToTag(cmmHandle* ctx, cmmHandle* model, cmmHandle* profile) noexcept;
void cmmWcsWhiteBlackTags(cmmHandle* ctx, cmmHandle* model, cmmHandle* profile) noexcept;

// The kinds' interpreters, given the root element: 0 accepted, 1 refused.
int32_t cmmWcsDeviceModelParse(cmmHandle* ctx, cmmHandle* root, cmmWcsProfile* model, cmmIccHeader* header) noexcept;
int32_t cmmWcsAppearanceModelParse(cmmHandle* ctx, cmmHandle* root, cmmWcsProfile* model,
                                   cmmIccHeader* header) noexcept;
int32_t cmmWcsGamutMapModelParse(cmmHandle* ctx, cmmHandle* root, cmmWcsProfile* model,
                                 cmmIccHeader* header) noexcept;
// The private plug-in data ("orv:ORVPlugInData") of a device or gamut-map document.
void cmmWcsPrivateDeviceRead(cmmHandle* ctx, cmmHandle* data, cmmWcsProfile* model) noexcept;
void cmmWcsPrivateGamutMapRead(cmmHandle* ctx, cmmHandle* data, cmmWcsProfile* model) noexcept;
// Where the gamut-map part finds its configuration file: a plain file name (no folder, "..", drive or
// UNC prefix) in `folder` (default: the folder of the library that holds the colour engine), opened
// through `open` (default: a file stream).
struct cmmWcsConfigFiles {
  const char* folder;
  void (*open)(cmmHandle* ctx, cmmHandle* stream, const char* path, void* user);
  void* user;
};
void cmmWcsPrivateGamutMapReadFrom(cmmHandle* ctx, cmmHandle* data, cmmWcsProfile* model,
                                   const cmmWcsConfigFiles* files) noexcept;
// The path of a configuration file named in a document, or false for a name that is not a plain file
// name. `out` receives folder/name.
bool cmmWcsConfigPath(const char* folder, const char* name, int32_t length, char* out, size_t outBytes) noexcept;
// The colour-space signature of a "StimulusCodes" text ('Jab ' for any unknown text).
uint32_t cmmWcsStimulusSpace(const char* text, int32_t length) noexcept;

// Reading model elements.
int32_t cmmWcsCountSamples(cmmHandle* ctx, cmmHandle* node) noexcept;
void cmmWcsReadSamples(cmmHandle* ctx, cmmHandle* measurement, const char* valueElement, float unit,
                       cmmHandle* set, int32_t* row) noexcept;
void cmmWcsReadXyz(cmmHandle* ctx, cmmHandle* element, float out[3]) noexcept;
void cmmWcsReadToneCurve(cmmHandle* ctx, cmmHandle* element, float device[3], float xyz[3]) noexcept;
void cmmWcsWhitePointByName(cmmHandle* ctx, cmmHandle* element, float white[3]) noexcept;
float cmmWcsSurroundByName(cmmHandle* ctx, cmmHandle* element) noexcept;
// Numbers of attributes and text. A value that does not parse (or an attribute without one) counts as
// absent: the Into forms then leave `out` alone and answer false; the plain forms answer 0.
bool cmmXmlAttrFloatInto(cmmHandle* ctx, cmmHandle* attribute, float* out) noexcept;
bool cmmXmlAttrIntInto(cmmHandle* ctx, cmmHandle* attribute, int32_t* out) noexcept;
float cmmXmlAttrFloat(cmmHandle* ctx, cmmHandle* attribute) noexcept;
int32_t cmmXmlAttrInt(cmmHandle* ctx, cmmHandle* attribute) noexcept;
float cmmXmlTextFloat(cmmHandle* ctx, cmmHandle* element) noexcept;
bool cmmXmlTextFloatInto(cmmHandle* ctx, cmmHandle* element, float* out) noexcept;
// The text of an element's first child when that is a text node, else null.
const char* cmmXmlFirstText(cmmHandle* ctx, cmmHandle* element, int32_t* length) noexcept;
