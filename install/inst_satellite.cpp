// The satellite resource library "install.dll": the installer's resources and no code of its own but
// their look-up, registered as the library loads.
#include "install/install.h"

namespace {
const bool g_registered = (instRegisterResources(), true);
}
