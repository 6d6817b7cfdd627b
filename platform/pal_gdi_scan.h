// The installed faces of a font folder, read from their headers and naming tables only (shared by the
// face lookup by full name and the family enumeration).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct palGdiInstalledFace {
  std::string path;
  uint32_t index = 0;     // face in a collection
  std::u16string family;  // name ID 1
  std::u16string style;   // name ID 2
  std::u16string full;    // name ID 4
  uint32_t weight = 400;  // OS/2 usWeightClass (400 without OS/2)
  bool italic = false;    // OS/2 fsSelection bit 0, else head macStyle bit 1
  bool trueType = false;  // 'glyf' outlines
  uint16_t fsType = 0;    // OS/2 embedding permissions
};

// Every face of the font files (.ttf, .ttc, .otf) under `folder`, in path order, at most eight folders
// deep. Files that are no font, or whose tables lie outside the file, are left out.
std::vector<palGdiInstalledFace> palGdiScanFaces(const std::string& folder);
// The folder of installed faces (palGdiSetInstalledFontFolder).
std::string palGdiInstalledFontFolder();
// The faces of one file image in memory (the same reading as the scan's).
std::vector<palGdiInstalledFace> palGdiFacesOf(const uint8_t* data, size_t size);
