// A UI extension whose context cannot be set up.
#include "ZVExportStubs.h"
#include "maker/ZVUIExtendApi.h"

ZV_EXPORT uint16_t ZVUIEx_InitCtx(void)
{
    return 0;
}
