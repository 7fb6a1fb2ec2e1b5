/*
 * Wraps std::thread so that a failed start returns false and destruction waits for the function.
 */
#include "platform/Thread.h"

#include <chrono>
#include <system_error>

namespace orvello::platform
{

Thread::~Thread()
{
    // Joining here keeps a forgotten join() from terminating the process.
    join();
}

bool Thread::start (std::function<void()> function)
{
    // A finished thread stays joinable until joined, and assigning over a joinable std::thread
    // would terminate the process.
    if (thread.joinable() || ! function)
        return false;

    try
    {
        thread = std::thread (std::move (function));
    }
    catch (const std::system_error&)
    {
        return false;
    }
    return true;
}

void Thread::join()
{
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

void sleepMilliseconds (int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}

} // namespace orvello::platform
