/*
 * Defines the UI extension's export pointers and handle; loading binds them and then calls the
 * library's context initialisation, and freeing releases that context before unloading.
 */
#include "ZVUIExtend_fundef.h"

#include "ZVBrand.h"

ZV_UI_EXTEND_EXPORTS(ZV_DEFINE_EXPORT_POINTER)

void* g_hModuleUIExtend = nullptr;

unsigned short LoadZVUIExtendLib()
{
    return LoadZVUIExtendLibFrom(ZV_LIBRARY_DIR ZV_UI_EXTEND_LIBRARY_FILE);
}

unsigned short LoadZVUIExtendLibFrom(const char* path)
{
    g_hModuleUIExtend = LoadLibrary(path);
    if (g_hModuleUIExtend == nullptr)
        return 0;

// A missing required export returns 0 at once; a missing optional one is left null by
// zvBindExport.
#define ZV_BIND(exportName, pointerName, required, type)                                           \
    if (!zvBindExport(g_hModuleUIExtend, #exportName, pointerName) && (required))                  \
        return 0;
    ZV_UI_EXTEND_EXPORTS(ZV_BIND)
#undef ZV_BIND

    return fn_ZVUIEx_InitCtx() != 0 ? 1 : 0;
}

void FreeZVUIExtendLib()
{
    if (g_hModuleUIExtend == nullptr)
        return;
    // Runs only when bound, and before FreeLibrary, since its code lives in the library.
    if (fn_ZVUIEx_FreeCtx != nullptr)
        fn_ZVUIEx_FreeCtx();
    FreeLibrary(g_hModuleUIExtend);
    // Forget the handle and the pointers into the unloaded code.
    g_hModuleUIExtend = nullptr;
    ZV_UI_EXTEND_EXPORTS(ZV_CLEAR_EXPORT_POINTER)
}
