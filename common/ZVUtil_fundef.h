// Loader of the util library: binds every export by name from the
// installation's Librarys/ directory.
#pragma once

#include "ZVLoaderCommon.h"
#include "maker/ZVUtilApi.h"

ZV_UTIL_EXPORTS(ZV_DECLARE_EXPORT_POINTER)

extern void* g_hModuleZVUtil;

// 1 when the library is loaded and bound (and initialised where it has an
// initialisation call), else 0.
unsigned short LoadZVUtilLib();
// The same from an explicit file, for tests.
unsigned short LoadZVUtilLibFrom(const char* path);
void FreeZVUtilLib();
