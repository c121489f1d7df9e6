// Weak stubs for every SKF export that the stand-in does not serve: they
// answer SAR_NOTSUPPORTYETERR. This file sees only the list of names, never
// the typed signatures, so the stubs cannot clash with them.
#include "ZVExportStubs.h"
#include "maker/SKFApi.h"

#define ZV_SKF_DEFINE_WEAK_STUB(exportName, type)                                                  \
    ZV_EXPORT __attribute__((weak)) ULONG exportName(void)                                         \
    {                                                                                              \
        return SAR_NOTSUPPORTYETERR;                                                               \
    }

ZV_SKF_EXPORTS(ZV_SKF_DEFINE_WEAK_STUB)
