/*
 * Hands the embedded resource table to the platform layer's resource registry.
 */
#include "color/resources/cmm_resources.h"

#include "platform/pal_resource.h"

extern const palResourceTable cmm_builtin_resources;

void cmmResourcesRegister() noexcept { palResourceRegister(&cmm_builtin_resources); }
