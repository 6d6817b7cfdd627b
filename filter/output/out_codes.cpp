/*
 * Turns the module's flag words into the forms the filter works with, by bit arithmetic alone and
 * without state. One function completes a capability word so that a stronger trimming or
 * optimisation bit brings the weaker ones with it. The other two translate hints between the
 * 32-bit word and the single byte that the plain conversion slots take; colorConvert in
 * out_convert.cpp uses them as a pair around its module call.
 */
#include "filter/output/out_codes.h"

#include <initializer_list>

namespace {
constexpr uint32_t kEdges = VYO_CAPS_TRIM_LEFT | VYO_CAPS_TRIM_RIGHT | VYO_CAPS_TRIM_TOP | VYO_CAPS_TRIM_BOTTOM;
constexpr uint32_t kKinds = VYO_HINT_TYPE_TEXT | VYO_HINT_TYPE_GRAPHICS | VYO_HINT_TYPE_PATTERN | VYO_HINT_TYPE_IMAGE;
constexpr uint32_t kInfo = VYO_HINT_INFO_BW | VYO_HINT_INFO_GRAY | VYO_HINT_INFO_COLOR;
}  // namespace

uint32_t cimOutNormalizeCaps(uint32_t caps) noexcept {
  if (caps & VYO_CAPS_OPT_GRAY) caps |= VYO_CAPS_OPT_BW;
  if (caps & VYO_CAPS_TRIM_BAND_TO_CONTENT) {
    caps |= VYO_CAPS_TRIM_SIDE_TO_CONTENT | VYO_CAPS_TRIM_SIDE_TO_PRINTABLE | VYO_CAPS_BAND_SKIP;
  } else if (caps & VYO_CAPS_TRIM_SIDE_TO_CONTENT) {
    caps |= VYO_CAPS_TRIM_SIDE_TO_PRINTABLE;
    if (caps & kEdges) caps |= VYO_CAPS_BAND_SKIP;
  }
  // All four edges trimmed is trimming of the whole side or band.
  if ((caps & kEdges) == kEdges) {
    // The four edge bits are traded for one step up: nothing becomes side-to-printable,
    // side-to-printable becomes side-to-content, side-to-content becomes band-to-content with band
    // skip.
    caps &= ~kEdges;
    if (caps & VYO_CAPS_TRIM_SIDE_TO_CONTENT)
      caps |= VYO_CAPS_TRIM_BAND_TO_CONTENT | VYO_CAPS_BAND_SKIP;
    else if (caps & VYO_CAPS_TRIM_SIDE_TO_PRINTABLE)
      caps |= VYO_CAPS_TRIM_SIDE_TO_CONTENT;
    else
      caps |= VYO_CAPS_TRIM_SIDE_TO_PRINTABLE;
  }
  return caps;
}

uint8_t cimOutHintByte(uint32_t hint) noexcept {
  uint32_t b = 0;
  if (hint & VYO_HINT_TYPE_GRAPHICS) {
    b = hint & (VYO_HINT_TYPE_TEXT | VYO_HINT_TYPE_GRAPHICS);
    // A thin line: graphics alone among the kinds, with the thin-line bit.
    if ((hint & kKinds) == VYO_HINT_TYPE_GRAPHICS && (hint & VYO_HINT_INFO_THINLINE))
      b |= VYO_CLRHINT_IMAGE_BW_THINLINE;
  } else {
    b = hint & VYO_HINT_TYPE_TEXT;
  }
  // A hint naming no colour class counts as colour, so its images get no gray or black-and-white
  // mark.
  const bool color = (hint & VYO_HINT_INFO_COLOR) != 0 || (hint & kInfo) == 0;
  for (uint32_t kind : {VYO_HINT_TYPE_PATTERN, VYO_HINT_TYPE_IMAGE}) {
    if (!(hint & kind)) continue;
    b |= kind;
    if (color) continue;
    if (hint & VYO_HINT_INFO_GRAY)
      b |= VYO_CLRHINT_IMAGE_GRAY;
    else if (hint & VYO_HINT_INFO_BW)
      b |= VYO_CLRHINT_IMAGE_BW_THINLINE;
  }
  if (hint & VYO_HINT_INFO_APPDATA) b |= VYO_CLRHINT_APPDATA;
  return static_cast<uint8_t>(b);
}

uint32_t cimOutHintWord(uint8_t byte) noexcept {
  // Lossy on purpose of range: all three colour classes are set, so a gray image's byte comes back
  // as colour.
  uint32_t w = (byte & kKinds) | kInfo;
  if (byte & VYO_CLRHINT_APPDATA) w |= VYO_HINT_INFO_APPDATA;
  return w;
}
