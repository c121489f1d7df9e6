/*
 * Defines one process-wide pointer per entry of ZV_SKF_EXPORTS, then binds or clears them by
 * expanding that same list with a per-entry macro, so the pointers and their binding order always
 * follow the one list.
 */
#include "SkfFunctions.h"

#define ZV_SKF_DEFINE_POINTER(name, type) ZV_HIDDEN type name = nullptr;
ZV_SKF_EXPORTS(ZV_SKF_DEFINE_POINTER)
#undef ZV_SKF_DEFINE_POINTER

bool bindSkfFunctions(HMODULE library, const char** missing)
{
// Returns at the first failure without resetting the pointers bound before it; clearSkfFunctions
// resets them.
#define ZV_SKF_BIND(name, type)                                                                    \
    if (!zvBindExport(library, #name, name))                                                       \
    {                                                                                              \
        if (missing)                                                                               \
            *missing = #name;                                                                      \
        return false;                                                                              \
    }
    ZV_SKF_EXPORTS(ZV_SKF_BIND)
#undef ZV_SKF_BIND
    return true;
}

void clearSkfFunctions()
{
#define ZV_SKF_CLEAR(name, type) name = nullptr;
    ZV_SKF_EXPORTS(ZV_SKF_CLEAR)
#undef ZV_SKF_CLEAR
}
