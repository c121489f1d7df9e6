// Helpers shared by the four loaders of the maker's libraries.
#pragma once

#include "PlatformApi.h"

// The process-wide pointers bear the names of the maker's exports. Keep them
// out of the dynamic symbol table so that they can never interpose on the
// libraries' own symbols of the same name.
#define ZV_HIDDEN __attribute__((visibility("hidden")))

#define ZV_DECLARE_EXPORT_POINTER(exportName, pointerName, required, type)                         \
    extern ZV_HIDDEN type pointerName;

#define ZV_DEFINE_EXPORT_POINTER(exportName, pointerName, required, type)                          \
    ZV_HIDDEN type pointerName = nullptr;

#define ZV_CLEAR_EXPORT_POINTER(exportName, pointerName, required, type) pointerName = nullptr;

// Looks one export up and stores it (null when the library lacks it); true
// when it was found.
template <typename Pointer> inline bool zvBindExport(HMODULE module, const char* name, Pointer& out)
{
    out = reinterpret_cast<Pointer>(GetProcAddress(module, name));
    return out != nullptr;
}
