/*
 * Defines the software-algorithm library's export pointers and handle; loading binds every export,
 * and freeing unloads the library and nulls the handle and pointers so a second free does nothing.
 */
#include "ZVSoftAlgExp_fundef.h"

#include "ZVBrand.h"

ZV_SOFT_ALG_EXPORTS(ZV_DEFINE_EXPORT_POINTER)

void* g_hSoftAlg = nullptr;

unsigned short LoadZVSoftAlgLib()
{
    return LoadZVSoftAlgLibFrom(ZV_LIBRARY_DIR ZV_SOFT_ALG_LIBRARY_FILE);
}

unsigned short LoadZVSoftAlgLibFrom(const char* path)
{
    g_hSoftAlg = LoadLibrary(path);
    if (g_hSoftAlg == nullptr)
        return 0;

    // The first export decides at once; the others are all looked up and
    // judged together.
    if (!zvBindExport(g_hSoftAlg, "ZVCreateMessageDigest", fn_ZVCreateMessageDigest))
        return 0;
    bool all = true;
// The lookup sits before && all, so one missing export does not stop the rest from being bound;
// the required flag plays no part here.
#define ZV_BIND(exportName, pointerName, required, type)                                           \
    all = zvBindExport(g_hSoftAlg, #exportName, pointerName) && all;
    ZV_SOFT_ALG_EXPORTS(ZV_BIND)
#undef ZV_BIND
    return all ? 1 : 0;
}

void FreeZVSoftAlgLib()
{
    if (g_hSoftAlg == nullptr)
        return;
    FreeLibrary(g_hSoftAlg);
    g_hSoftAlg = nullptr;
    ZV_SOFT_ALG_EXPORTS(ZV_CLEAR_EXPORT_POINTER)
}
