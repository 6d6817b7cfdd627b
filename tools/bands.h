// The host's --bands support: a printer shown to the filter without its output module (the filter then
// writes every band as bitmaps into the temporary folder), and those bitmaps turned into PNG files.
#pragma once

#include <string>

namespace hostbands {

// Writes a copy of the printer's definition into a new folder under `scratch`: the same printer data and
// driver files (as absolute paths) without the output module (its "Ocm" value and any dependent file
// whose name holds "O.DLL"). *copyDir receives the new printer folder.
bool printerWithoutModule(const std::string& printerDir, const std::string& scratch, std::string* copyDir,
                          std::string* error);

// Turns every .bmp of the folder into a .png of the same name (the bitmap removed); the count converted,
// or -1 when a file cannot be read or written.
int bandsToPng(const std::string& dir);

}  // namespace hostbands
