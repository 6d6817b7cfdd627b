// The one description of the 61 typed-feature slots: keyword, namespace, the DOM node they come from,
// the kind of value, the value answered without the feature, the device-configuration switch that
// removes the feature from the device ticket, and the constructor. The digest, the merge, the device
// ticket, the writer and the tests all loop over this table.
#pragma once

#include "ticket/feature_element.h"

class cfgBase;

enum class ptSourceKind : uint8_t { feature, parameterInit, property, numbered };

enum class ptValueKind : uint8_t {
  code,        // an option code
  count,       // integer ParameterInit read live (copy counts)
  ranges,      // string ParameterInit parsed into page ranges
  integer,     // integer ParameterInit (PostScript values)
  text,        // a string Property
  lines,       // command-data lines with a data type
  mediaSize,
  mediaType,
  inputBin,
  structured,  // option with parameters or sub-features
};

enum class ptDeviceRule : uint8_t {
  keep,              // the device always receives the feature
  onSwitch,          // removed when `deviceSwitch` is on
  binding,           // booklet and binding-shift rules
  fontSubstitution,  // removed when the configuration substitutes fonts
  exceptions,        // the exception vector is emptied when `deviceSwitch` is on
};

struct ptFeatureInfo {
  ptFeatureId id;
  const char16_t* keyword;
  uint32_t nsIndex;  // ptNsPsk or ptNsOrv
  ptSourceKind source;
  ptValueKind kind;
  int32_t defaultValue;  // what the value accessors answer when the slot is empty
  ptDeviceRule device;
  bool (cfgBase::*deviceSwitch)() const;  // for onSwitch and exceptions
  ptFeatureId replaces;  // the document twin a merged job feature removes, or ptFeatureUnknown
  // Builds the feature from its top-level node and the number a numbered keyword carried (throws
  // ptException); null: no class here, the node stays.
  ptElement* (*create)(ptTicket& ticket, ptNode* node, uint32_t number);
};

extern const ptFeatureInfo ptFeatureTable[ptFeatureSlots];

// Builds the typed feature of `id` from its node; null when the id has no class here.
ptElement* ptFeatureCreate(ptTicket& ticket, ptFeatureId id, ptNode* node, uint32_t number);
