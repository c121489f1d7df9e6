// The daemon's threads are never waited for: every one is started detached.
#pragma once

#include <exception>
#include <thread>
#include <utility>

// Starts `body` on a detached thread; false when the system refused one.
template <typename Function> bool startDetached(Function&& body)
{
    try
    {
        std::thread(std::forward<Function>(body)).detach();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}
