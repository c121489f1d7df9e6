// Stand-in for the maker's token kernel.
#include "ZVExportStubs.h"
#include "maker/ZVTokenKernelApi.h"

ZV_EXPORT ZV_RV InitZVToken(uint64_t role)
{
    return (role == 1 || role == 2) ? ZV_OK : ZV_ERR_NOT_SUPPORTED;
}

ZV_EXPORT ZV_RV FreeZVToken(void)
{
    return ZV_OK;
}
