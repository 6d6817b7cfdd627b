// The five colour profiles built into the library (resources of type "Profiles"), and the profile
// parts a package makes of them.
#pragma once

#include <cstdint>

class opcPackage;
class xpsProfile;

struct xpsBuiltinProfile {
  const char16_t* resource;  // resource name
  const char16_t* partName;
  uint32_t standardSlot;     // the colour manager's standard slot, 0 for none
  uint32_t colorSpace;       // preset colour space signature
  const char* failure;       // the report when the part cannot be made
};

inline constexpr uint32_t xpsBuiltinProfileCount = 5;
// sRGB, scRGB, CMYK, sGray, scGray, in the order a package makes them.
extern const xpsBuiltinProfile xpsBuiltinProfiles[xpsBuiltinProfileCount];

// Registers the embedded profiles with the module's resource list (harmless when repeated).
void xpsBuiltinProfilesRegister() noexcept;

// A profile part over the resource, held in a local stream, with its slot, flag 0x40 and colour space
// set; null when the resource cannot be had. Looks in the configuration's resource folder (default ".").
xpsProfile* xpsBuiltinProfileCreate(const xpsBuiltinProfile& which, opcPackage* package);
