#include "platform/CountingSemaphore.h"

#include <algorithm>
#include <chrono>

namespace orvello::platform
{

CountingSemaphore::CountingSemaphore (int initialCount, int maximumCount)
    : maximum (std::max (0, maximumCount))
{
    count = std::clamp (initialCount, 0, maximum);
}

bool CountingSemaphore::release()
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        if (count >= maximum)
            return false;
        ++count;
    }
    available.notify_one();
    return true;
}

void CountingSemaphore::acquire()
{
    std::unique_lock<std::mutex> guard (mutex);
    available.wait (guard, [this] { return count > 0; });
    --count;
}

bool CountingSemaphore::tryAcquire()
{
    std::lock_guard<std::mutex> guard (mutex);
    if (count <= 0)
        return false;
    --count;
    return true;
}

bool CountingSemaphore::tryAcquireFor (double milliseconds)
{
    std::unique_lock<std::mutex> guard (mutex);
    // Bounded so the conversion to the clock's integer ticks cannot overflow.
    const auto timeout = std::chrono::duration<double, std::milli> (milliseconds > 0.0 ? std::min (milliseconds, 1.0e12) : 0.0);
    if (! available.wait_for (guard, timeout, [this] { return count > 0; }))
        return false;
    --count;
    return true;
}

int CountingSemaphore::currentCount() const
{
    std::lock_guard<std::mutex> guard (mutex);
    return count;
}

} // namespace orvello::platform
