// Model documents are not read yet: every stream without an ICC header stays with the profile reader.
#include "color/cmm_profile.h"

int32_t cmmProfileReadWcs(cmmHandle*, cmmHandle*, cmmHandle*) noexcept { return 0; }
