// Helpers shared by the platform layers (not part of the platform interface).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/win32_types.h"

namespace pal {

std::string toUtf8(const char16_t* text);
std::u16string toUtf16(const std::string& text);
std::string tempFolder();
std::string mapPath(const std::string& path);
std::string lowerAscii(std::string s);
bool ensureFolder(const std::string& folder);  // mkdir -p
bool readWholeFile(const std::string& path, std::string* text);
bool writeFileAtomic(const std::string& path, const std::string& text);

// Typed value as stored in hive and printer definition files.
struct Value {
  std::string name;
  DWORD type = 0;
  std::string bytes;  // the value's data as the Win32 call returns it (UTF-16 for strings)
};
struct Section {
  std::string name;
  std::vector<Value> values;  // in file order; lines without '=' have an empty type and bytes
  std::vector<std::string> lines;  // raw "name" or "name=value" text of each line (for file lists)
};
struct IniFile {
  std::vector<Section> sections;
  Section* find(const std::string& name);  // case-insensitive
  const Section* find(const std::string& name) const;
  Section& get(const std::string& name);   // created when missing
};
IniFile parseIni(const std::string& text);
std::string writeIni(const IniFile& ini);
// "sz:text", "dword:0x10", "hex:01,02" ... -> type and data; false for a malformed value.
bool parseValue(const std::string& text, DWORD* type, std::string* bytes);
std::string formatValue(DWORD type, const std::string& bytes);
// Names and key paths that the text form can hold and give back unchanged (no '=' or line breaks in a
// name, no ']' or line breaks in a section, nothing that reads as a comment, a section or white space).
bool storableName(const std::string& name);
bool storableSection(const std::string& name);
const Value* findValue(const Section& s, const std::string& name);  // case-insensitive
// Sets the value `name` (found case-insensitively, else added at the end) to type and data.
void setValue(Section& s, const std::string& name, DWORD type, const void* data, size_t size);

// Printer handles are numbers of one copy of the spooler layer. A library loaded through
// palLibraryLoadW gets its loader's look-up (palModuleAttach), so handles the loader opened (the
// pipeline's "PrinterHandle") answer in the library too, as the spooler's handles do on Windows.
// The look-up writes the printer's folder (terminated, with trailing '/') and answers false for a
// handle it does not know or a folder that does not fit.
typedef bool (*PrinterFolderFn)(HANDLE printer, char* folder, size_t bytes);
bool localPrinterFolder(HANDLE printer, char* folder, size_t bytes) noexcept;
void setParentPrinterFolder(PrinterFolderFn lookup) noexcept;

}  // namespace pal
