// Loader of the software-algorithm library: binds every export by name from the
// installation's Librarys/ directory.
#pragma once

#include "ZVLoaderCommon.h"
#include "maker/ZVSoftAlgApi.h"

ZV_SOFT_ALG_EXPORTS(ZV_DECLARE_EXPORT_POINTER)

extern void* g_hSoftAlg;

// 1 when the library is loaded and bound (and initialised where it has an
// initialisation call), else 0.
unsigned short LoadZVSoftAlgLib();
// The same from an explicit file, for tests.
unsigned short LoadZVSoftAlgLibFrom(const char* path);
void FreeZVSoftAlgLib();
