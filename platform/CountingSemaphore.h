#pragma once

#include <semaphore.h>

#include <atomic>

namespace orvello::platform
{

// Counting semaphore with a ceiling: releases that would raise the count past
// the maximum are dropped (std::counting_semaphore makes that undefined). A release
// never blocks (a POSIX semaphore post: no lock, at most a wake-up call), so the
// audio thread may wake a waiting thread with it.
class CountingSemaphore
{
public:
    static constexpr int defaultMaximum = 999;

    explicit CountingSemaphore (int initialCount = 0, int maximumCount = defaultMaximum);
    ~CountingSemaphore();
    CountingSemaphore (const CountingSemaphore&) = delete;
    CountingSemaphore& operator= (const CountingSemaphore&) = delete;

    /** Adds one to the count unless it is at the maximum; never waits. [any thread]
        True when the count was raised; false when the release was dropped. */
    bool release();

    /** Waits until the count is positive, then takes one. */
    void acquire();

    /** Takes one if the count is positive. True when one was taken. */
    bool tryAcquire();

    /** Waits up to the given time for a positive count. True when one was taken,
        false on timeout. */
    bool tryAcquireFor (double milliseconds);

    int currentCount() const;

private:
    sem_t semaphore;
    std::atomic<int> tokens { 0 };   // releases not yet taken, kept to the maximum
    const int maximum;
};

} // namespace orvello::platform
