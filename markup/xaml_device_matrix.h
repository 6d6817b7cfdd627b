// The page-to-device matrix: page units (1/96 inch) to device pixels for one side of a sheet.
#pragma once

#include <cstdint>

#include "markup/xaml_geometry.h"

// What the output object tells of the device.
struct xamlDeviceDesc_t {
  int32_t xres = 96, yres = 96;  // dots per inch
  int32_t width = 0, height = 0; // device extents in pixels, used to bring a turned or mirrored page back
  int32_t binding = 0;           // duplex binding code
  int32_t feed = 0;              // feed orientation, 0 or 1
  bool mirror = false;
  bool rotate180 = false;
  bool rotateBackSide = false;
};

// What the page and its ticket tell.
struct xamlPageDesc_t {
  float width = 0, height = 0;  // media size in 1/96 inch
  int32_t orientation = 0;      // 0 Portrait, 1 Landscape, 2 ReversePortrait, 3 ReverseLandscape
  bool rotate180 = false;       // the ticket's private page-rotation option
};

void makeDeviceMatrix(const xamlDeviceDesc_t& device, const xamlPageDesc_t& page, xamlMatrix_t& out, bool front);
