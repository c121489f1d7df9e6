// A software-algorithm library that exports every name, for its loader.
#include "ZVExportStubs.h"
#include "maker/ZVSoftAlgApi.h"

ZV_SOFT_ALG_EXPORTS(ZV_DEFINE_WEAK_STUB)
