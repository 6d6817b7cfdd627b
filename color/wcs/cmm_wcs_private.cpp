// The maker's private plug-in data under "orv:ORVPlugInData". Its printer controls (total ink, black
// generation, linearisation) and gamut-mapping configuration are not read yet: a document that carries
// them keeps the printer defaults and an empty network, and its reading still ends at the plug-in
// element, as it will once the data is read.
#include "color/wcs/cmm_wcs_profile.h"

void cmmWcsPrivateDeviceRead(cmmHandle*, cmmHandle*, cmmWcsProfile*) noexcept {}

void cmmWcsPrivateGamutMapRead(cmmHandle*, cmmHandle*, cmmWcsProfile*) noexcept {}
