// Helpers shared by the four loaders of the maker's libraries.
#pragma once

// The process-wide pointers bear the names of the maker's exports. Keep them
// out of the dynamic symbol table so that they can never interpose on the
// libraries' own symbols of the same name.
#define ZV_HIDDEN __attribute__((visibility("hidden")))

#define ZV_DECLARE_EXPORT_POINTER(exportName, pointerName, required, type)                         \
    extern ZV_HIDDEN type pointerName;
