// The frame in which every export of the stand-ins runs its body.
#pragma once

#include "SimEnv.h"

#include <cstdint>
#include <utility>

namespace zvsim
{

// Runs one export's body and hands its answer to `done(rv, injected)`, whose
// result the export returns. A failure injected for the export (ZVSIM_FAIL)
// is answered without running the body (injected = true); an exception never
// crosses the C boundary: it becomes `internalError`.
template <typename R, typename F, typename Done>
R guardedExport(const char* name, R internalError, F&& body, Done&& done)
{
    uint64_t code = 0;
    if (SimEnv::injectedFailure(name, code))
        return done(static_cast<R>(code), true);
    try
    {
        return done(body(), false);
    }
    catch (...)
    {
        return done(internalError, false);
    }
}

// The same for an export whose answer goes back unchanged.
template <typename R, typename F> R guardedExport(const char* name, R internalError, F&& body)
{
    return guardedExport<R>(name, internalError, std::forward<F>(body),
                            [](R rv, bool /*injected*/) { return rv; });
}

} // namespace zvsim
