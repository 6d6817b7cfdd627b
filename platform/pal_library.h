// Dynamic libraries over dlopen, and tables of functions exported by ordinal.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32_types.h"

// Loads the library at `path` (UTF-16). *extra, when given, is set to 0.
DWORD palLibraryLoadW(const char16_t* path, HMODULE* library, DWORD* extra) noexcept;
// `name` is the Windows export name, decorated or not ("_VyoInitializeEx@20"); it is mapped to the
// library's plain ELF symbol through palProcSymbolName. *extra, when given, is set to 0.
DWORD palProcAddress(HMODULE library, const char* name, void** address, DWORD* extra) noexcept;
DWORD palLibraryFree(HMODULE library, DWORD* extra) noexcept;
// GetModuleHandleA for the system modules this layer stands in for: "kernel32" (with or without
// ".dll", any case) answers a module whose functions palProcAddress finds by their Windows names.
// ERROR_MOD_NOT_FOUND for any other name.
DWORD palModuleHandleA(const char* name, HMODULE* module) noexcept;

// The loaded library that holds `address` and its file path, without taking a reference on it (as
// GetModuleHandleExW with FROM_ADDRESS and UNCHANGED_REFCOUNT, then GetModuleFileNameW). False when no
// loaded library holds the address; *path is then empty and *module null.
bool palModuleFromAddress(const void* address, HMODULE* module, std::string* path) noexcept;

// The ELF symbol that stands for a Windows export name: the one table of decorated names first
// ("_VyoInitializeEx@20" -> "VyoInitializeEx"); otherwise a stdcall-shaped name "_name@N" loses its
// decoration; any other name is used as it is. Returns a pointer to static or caller storage.
const char* palProcSymbolName(const char* windowsName, char* scratch, size_t scratchBytes) noexcept;

// Ordinal exports: a library registers its function table under its Windows library name
// (u"Dunmere"), entry i standing for ordinal first + i; importers look functions up by ordinal.
// The table must outlive its registration. Registering the same name again replaces the table.
DWORD palOrdinalRegister(const char16_t* libraryName, uint32_t firstOrdinal, uint32_t count,
                         void* const* functions) noexcept;
void palOrdinalUnregister(const char16_t* libraryName) noexcept;
// ERROR_PROC_NOT_FOUND when the library name has no table or the ordinal is outside it or null;
// the name is compared case-insensitively.
DWORD palOrdinalLookup(const char16_t* libraryName, uint32_t ordinal, void** address) noexcept;
