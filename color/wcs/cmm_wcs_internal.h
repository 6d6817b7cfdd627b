// Helpers shared by the model-document readers (not for callers outside color/wcs/).
#pragma once

#include <cstdint>

#include "color/cmm_profile.h"
#include "color/cmm_runtime.h"

// D50 on the scale where Y = 100.
inline constexpr float kCmmWcsD50[3] = {96.42f, 100.0f, 82.49f};
// The storing scale of XYZ: Y = 100 is 127.5.
inline constexpr float kCmmWcsXyzScale = 255.0f / 200.0f;

// The first element child named `name` from index *start on (0 without one); *start is set to the hit.
cmmHandle* cmmWcsElement(cmmHandle* ctx, cmmHandle* node, const char* name, int32_t* start = nullptr) noexcept;
// The node is an element named `name`.
bool cmmWcsIsElement(cmmHandle* ctx, cmmHandle* node, const char* name) noexcept;
// The root element of a model document, in the interpreter's order; *prefix gets "cdm:", "gmm:" or "cam:".
cmmHandle* cmmWcsRootOf(cmmHandle* ctx, cmmHandle* document, const char** prefix) noexcept;
// The header illuminant from a white on the Y = 100 scale (white / 100 as s15Fixed16).
void cmmWcsSetIlluminant(cmmHandle* ctx, cmmIccHeader* header, const float white[3]) noexcept;
// A white point name's XYZ (Y = 100) from the element's text children, or null.
const float* cmmWcsNamedWhite(cmmHandle* ctx, cmmHandle* element) noexcept;
// Reads X, Y and Z attributes unscaled; a missing or unparsable one leaves its value.
void cmmWcsReadXyzRaw(cmmHandle* ctx, cmmHandle* element, float out[3]) noexcept;
// The attribute's value equals `text` byte for byte.
bool cmmWcsAttrIs(cmmHandle* ctx, cmmHandle* element, const char* name, const char* text) noexcept;
