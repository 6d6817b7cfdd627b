// The package layer's options record filled from a device configuration.
#pragma once

#include "foundation/opc/opc_options.h"

class cfgBase;

// The switches of `config` that the package and its archive read; null gives the record's defaults.
opcOptions cfgPackageOptions(const cfgBase* config);
