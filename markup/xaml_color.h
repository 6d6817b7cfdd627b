// Markup colour values: sRGB hexadecimal, scRGB floating point and context colours naming an ICC
// profile part, as parsed (the profile part and a colour value) and written back.
#pragma once

#include <cstdint>

#include "raster/color_value.h"

class opcPart;
class xamlStParse;
class xamlStWrite;
class xmlAttributes;
class xmlNamespace;
struct xmlAttribute_t;

struct xamlColor_t {
  static constexpr uint32_t kMaxChannels = 8;

  opcPart* profile;  // not owned; null counts as sRGB
  qzrColorValue_t value;

  // Attribute value parser of colour attributes; errors are reported at severity 2 and throw.
  static void ParseColor(xamlStParse* ctx, const char16_t* value, void* out);
  static void _ParseComps(xamlStParse* ctx, const char16_t* text, bool contextColor, qzrColorValue_t& value);

  // Appends the colour's markup text as one attribute (the value copied).
  xmlAttribute_t* write(xamlStWrite* state, xmlAttributes& list, const char16_t* name, xmlNamespace* ns) const;
  // The colour's text alone, into the state's text buffer.
  void format(xamlStWrite* state) const;
  // Last-reference bookkeeping of the profile part (built-in parts never count).
  void collectSubtreeParts(xamlStWrite* state) const;
};
