/*
 * Defines the util library's export pointers and handle; the library has no initialisation call,
 * so loading succeeds once every required export is bound.
 */
#include "ZVUtil_fundef.h"

#include "ZVBrand.h"

ZV_UTIL_EXPORTS(ZV_DEFINE_EXPORT_POINTER)

void* g_hModuleZVUtil = nullptr;

unsigned short LoadZVUtilLib()
{
    return LoadZVUtilLibFrom(ZV_LIBRARY_DIR ZV_UTIL_LIBRARY_FILE);
}

unsigned short LoadZVUtilLibFrom(const char* path)
{
    // The handle stays set even when binding then fails, so FreeZVUtilLib still unloads it.
    g_hModuleZVUtil = LoadLibrary(path);
    if (g_hModuleZVUtil == nullptr)
        return 0;

// A missing required export returns 0 at once; missing optional ones stay null.
#define ZV_BIND(exportName, pointerName, required, type)                                           \
    if (!zvBindExport(g_hModuleZVUtil, #exportName, pointerName) && (required))                    \
        return 0;
    ZV_UTIL_EXPORTS(ZV_BIND)
#undef ZV_BIND

    return 1;
}

void FreeZVUtilLib()
{
    if (g_hModuleZVUtil == nullptr)
        return;
    FreeLibrary(g_hModuleZVUtil);
    // Forget the handle and the pointers into the unloaded code.
    g_hModuleZVUtil = nullptr;
    ZV_UTIL_EXPORTS(ZV_CLEAR_EXPORT_POINTER)
}
