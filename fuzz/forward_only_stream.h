// The fuzz targets' forward-only view of a stream is the one the tests use.
#pragma once

#include "tests/support/forward_only_stream.h"
