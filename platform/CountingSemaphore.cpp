/*
 * Pairs a POSIX semaphore, which does the waiting, with an atomic count that enforces the maximum.
 * release raises the count before it posts, and the acquiring calls lower it after taking from the
 * semaphore, so the count never falls below what the semaphore holds.
 */
#include "platform/CountingSemaphore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace orvello::platform
{

CountingSemaphore::CountingSemaphore (int initialCount, int maximumCount)
    : maximum (std::max (0, maximumCount))
{
    const int initial = std::clamp (initialCount, 0, maximum);
    sem_init (&semaphore, 0, (unsigned) initial);
    tokens.store (initial);
}

CountingSemaphore::~CountingSemaphore()
{
    sem_destroy (&semaphore);
}

bool CountingSemaphore::release()
{
    // The ceiling is kept by a count of our own: sem_post alone has none below SEM_VALUE_MAX.
    int current = tokens.load();
    // A failed exchange reloads current, so every retry tests the maximum again.
    do
    {
        if (current >= maximum)
            return false;
    } while (! tokens.compare_exchange_weak (current, current + 1));

    sem_post (&semaphore);
    return true;
}

void CountingSemaphore::acquire()
{
    while (sem_wait (&semaphore) != 0 && errno == EINTR)
    {
    }
    tokens.fetch_sub (1);
}

bool CountingSemaphore::tryAcquire()
{
    if (sem_trywait (&semaphore) != 0)
        return false;
    tokens.fetch_sub (1);
    return true;
}

bool CountingSemaphore::tryAcquireFor (double milliseconds)
{
    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    // Bounded so the sum cannot overflow the seconds field.
    const double wait = milliseconds > 0.0 ? std::min (milliseconds, 1.0e12) : 0.0;
    const double seconds = std::floor (wait / 1000.0);
    deadline.tv_sec += (time_t) seconds;
    // A wait of 2500.5 ms adds 2 seconds and 500500000 ns. The carry below is needed because a
    // nanosecond field of a full second or more is rejected.
    deadline.tv_nsec += (long) ((wait - seconds * 1000.0) * 1.0e6);
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }

    for (;;)
    {
        // The deadline is absolute, so retrying after a signal does not lengthen the wait.
        if (sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline) == 0)
        {
            tokens.fetch_sub (1);
            return true;
        }
        if (errno != EINTR)
            return false;
    }
}

int CountingSemaphore::currentCount() const
{
    return tokens.load();
}

} // namespace orvello::platform
