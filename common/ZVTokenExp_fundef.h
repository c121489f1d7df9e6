// Loader of the token kernel: binds every export by name from the
// installation's Librarys/ directory.
#pragma once

#include "ZVLoaderCommon.h"
#include "maker/ZVTokenKernelApi.h"

ZV_TOKEN_KERNEL_EXPORTS(ZV_DECLARE_EXPORT_POINTER)

extern void* g_hToken;

// 1 when the library is loaded and bound (and initialised where it has an
// initialisation call), else 0.
unsigned short LoadZVTokenLib(uint64_t role);
// The same from an explicit file, for tests.
unsigned short LoadZVTokenLibFrom(const char* path, uint64_t role);
void FreeZVTokenLib();
