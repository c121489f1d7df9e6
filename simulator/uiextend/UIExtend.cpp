// Stand-in for the maker's UI extension.
#include "ZVExportStubs.h"
#include "maker/ZVUIExtendApi.h"

// Needs no display: the daemon initialises this library too.
ZV_EXPORT uint16_t ZVUIEx_InitCtx(void)
{
    return 1;
}

ZV_EXPORT ZV_RV ZVUIEx_FreeCtx(void)
{
    return ZV_OK;
}
