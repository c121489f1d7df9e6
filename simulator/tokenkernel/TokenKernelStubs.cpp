// Weak stubs for every token-kernel export that the stand-in does not serve.
#include "ZVExportStubs.h"
#include "maker/ZVTokenKernelApi.h"

// The stub definitions would clash with the typed declarations of the header;
// they live in a namespace-free translation unit that sees only the list.
ZV_TOKEN_KERNEL_EXPORTS(ZV_DEFINE_WEAK_STUB)
