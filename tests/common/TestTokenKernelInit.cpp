// A token kernel for the loader tests: every export (the weak stubs of the
// stand-in), and an InitZVToken that records the role it was given and answers
// what the test sets.
#include "ZVExportStubs.h"
#include "maker/ZVTokenKernelApi.h"

extern "C"
{
    __attribute__((visibility("default"))) uint64_t zvtest_lastRole = 0;
    __attribute__((visibility("default"))) int zvtest_initCalls = 0;
    __attribute__((visibility("default"))) ZV_RV zvtest_initAnswer = 0;
}

ZV_EXPORT ZV_RV InitZVToken(uint64_t role)
{
    zvtest_lastRole = role;
    ++zvtest_initCalls;
    return zvtest_initAnswer;
}

ZV_EXPORT ZV_RV FreeZVToken(void)
{
    return ZV_OK;
}
