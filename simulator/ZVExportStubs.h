// Every export of a maker's library must exist in its stand-in, so that the
// programs' loaders bind the whole table. The stand-in defines what it really
// serves; everything else comes from these weak stubs, which answer
// ZV_ERR_NOT_SUPPORTED. Use in exactly one source file of a stand-in:
//
//   ZV_TOKEN_KERNEL_EXPORTS(ZV_DEFINE_WEAK_STUB)
#pragma once

#include "maker/ZVMakerTypes.h"

#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

// The stub takes no arguments: callers pass theirs in registers, which the
// stub ignores, as the C calling convention allows for a function that reads
// none of them.
#define ZV_DEFINE_WEAK_STUB(exportName, pointerName, required, type)                               \
    ZV_EXPORT __attribute__((weak)) ZV_RV exportName(void) { return ZV_ERR_NOT_SUPPORTED; }
