// The 49 functions of the SKF library as process-wide pointers named like
// its exports, bound from the library at the brand's compiled-in path.
#pragma once

#include "PlatformApi.h"
#include "ZVLoaderCommon.h"
#include "maker/SKFApi.h"

#define ZV_SKF_DECLARE_POINTER(name, type) extern ZV_HIDDEN type name;
ZV_SKF_EXPORTS(ZV_SKF_DECLARE_POINTER)
#undef ZV_SKF_DECLARE_POINTER

// Looks the 49 names up in binding order. Stops at the first one the library
// lacks and hands its name back in *missing; true when all are bound.
bool bindSkfFunctions(HMODULE library, const char** missing);
// Forgets every pointer.
void clearSkfFunctions();
