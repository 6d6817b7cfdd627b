// The colour engine's built-in resources: the profiles "SRGB.ICM", "SCRGB.ICM", "SGRAY.ICM",
// "SCGRAY.ICM" and "SWOP.ICM" (type "Profiles") and the colour worlds "sRGB-scRGB.cw" and
// "scRGB-sRGB.cw" (type "ColorWorlds"), embedded into the library and found with palResourceFindW once
// registered.
#pragma once

void cmmResourcesRegister() noexcept;
