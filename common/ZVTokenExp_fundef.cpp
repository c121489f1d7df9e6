#include "ZVTokenExp_fundef.h"

#include "ZVBrand.h"
#include "ZVLog.h"

#define ZV_LOG_SOURCE "ZVTokenExp_fundef"

ZV_TOKEN_KERNEL_EXPORTS(ZV_DEFINE_EXPORT_POINTER)

void* g_hToken = nullptr;

unsigned short LoadZVTokenLib(uint64_t role)
{
    return LoadZVTokenLibFrom(ZV_LIBRARY_DIR ZV_TOKEN_KERNEL_LIBRARY_FILE, role);
}

unsigned short LoadZVTokenLibFrom(const char* path, uint64_t role)
{
    g_hToken = LoadLibrary(path);
    if (g_hToken == nullptr)
    {
        ZVLog::WriteLog(0x4000, ZV_LOG_SOURCE, __LINE__, "LoadLibrary(szPath) Failed!");
        return 0;
    }

    // A missing required export ends the binding at once; the pointers after it
    // keep whatever they held. The optional ones are left null.
#define ZV_BIND(exportName, pointerName, required, type)                                           \
    if (!zvBindExport(g_hToken, #exportName, pointerName) && (required))                           \
        return 0;
    ZV_TOKEN_KERNEL_EXPORTS(ZV_BIND)
#undef ZV_BIND

    return InitZVToken(role) == 0 ? 1 : 0;
}

void FreeZVTokenLib()
{
    if (g_hToken == nullptr)
        return;
    if (FreeZVToken != nullptr)
        FreeZVToken();
    FreeLibrary(g_hToken);
    // Forget the handle and the pointers into the unloaded code, so that a
    // second call cannot unload twice and nothing calls into freed memory.
    g_hToken = nullptr;
    ZV_TOKEN_KERNEL_EXPORTS(ZV_CLEAR_EXPORT_POINTER)
}
