// Weak stubs for every UI-extension export that the stand-in does not serve.
#include "ZVExportStubs.h"
#include "maker/ZVUIExtendApi.h"

ZV_UI_EXTEND_EXPORTS(ZV_DEFINE_WEAK_STUB)
