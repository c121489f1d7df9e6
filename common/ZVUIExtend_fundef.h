// Loader of the UI extension: binds every export by name from the
// installation's Librarys/ directory.
#pragma once

#include "ZVLoaderCommon.h"
#include "maker/ZVUIExtendApi.h"

ZV_UI_EXTEND_EXPORTS(ZV_DECLARE_EXPORT_POINTER)

extern void* g_hModuleUIExtend;

// 1 when the library is loaded and bound (and initialised where it has an
// initialisation call), else 0.
unsigned short LoadZVUIExtendLib();
// The same from an explicit file, for tests.
unsigned short LoadZVUIExtendLibFrom(const char* path);
void FreeZVUIExtendLib();
