// Weak stubs for every util-library export that the stand-in does not serve.
#include "ZVExportStubs.h"
#include "maker/ZVUtilApi.h"

ZV_UTIL_EXPORTS(ZV_DEFINE_WEAK_STUB)
