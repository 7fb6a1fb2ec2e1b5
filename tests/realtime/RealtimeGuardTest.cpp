/*
 * Checks the guard itself by doing known work inside a scope and comparing the counts. One test
 * makes allocations, a sleep, file calls and free locks on a single thread; another has a second
 * thread hold a mutex so that a try fails and a lock waits. Both are skipped when the hooks are
 * off, as their counts would stay zero.
 */
#include "tests/realtime/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvello::test
{
namespace
{
// The guard must see what it claims to see, or every zero it reports elsewhere means nothing.
TEST (RealtimeGuard, SeesEachKindOfCall)
{
    if (! realtimeGuardAvailable())
        GTEST_SKIP() << "the sanitizers intercept these calls themselves";

    RealtimeScope scope;
    {
        void* p = std::malloc (16);
        p = std::realloc (p, 64);
        std::free (p);
        auto owned = std::make_unique<std::vector<int>> (100);
        owned.reset();
    }
    std::this_thread::sleep_for (std::chrono::microseconds (1));
    if (FILE* f = std::fopen ("/proc/self/stat", "rb"))
    {
        char buffer[16];
        [[maybe_unused]] auto n = std::fread (buffer, 1, sizeof (buffer), f);
        std::fclose (f);
    }

    std::mutex mutex;
    for (int i = 0; i < 2; ++i)
        std::lock_guard<std::mutex> lock (mutex);

    const auto counts = scope.counts();
    // Lower bounds, because library calls such as fopen may allocate on their own account.
    EXPECT_GE (counts.allocations, 4u) << "malloc, realloc, new of the vector and of its storage";
    EXPECT_GE (counts.frees, 3u);
    EXPECT_GE (counts.sleeps, 1u);
    EXPECT_GE (counts.fileOpens, 1u);
    EXPECT_GE (counts.fileReads, 1u);
    EXPECT_GE (counts.mutexLocks, 2u);
    // Only this thread uses the mutex, so neither lock can find it held.
    EXPECT_EQ (counts.contendedLocks, 0u);
}

TEST (RealtimeGuard, MeasuresContendedWaits)
{
    if (! realtimeGuardAvailable())
        GTEST_SKIP() << "the sanitizers intercept these calls themselves";

    std::mutex mutex;
    std::atomic<bool> held { false };
    std::thread holder ([&] {
        std::lock_guard<std::mutex> lock (mutex);
        held = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
    });
    // The scope opens only once the holder has the mutex; its 30 ms sleep leaves time for the try
    // to fail and the lock to wait.
    while (! held)
        std::this_thread::yield();

    RealtimeScope scope;
    const bool taken = mutex.try_lock();
    mutex.lock();
    mutex.unlock();
    const auto counts = scope.counts();
    holder.join();

    EXPECT_FALSE (taken);
    EXPECT_EQ (counts.tryLocks, 1u);
    EXPECT_EQ (counts.failedTryLocks, 1u);
    EXPECT_EQ (counts.mutexLocks, 1u);
    EXPECT_EQ (counts.contendedLocks, 1u);
    EXPECT_GT (counts.longestWaitNs, 0u);
}

TEST (RealtimeGuard, CountsNothingOutsideAScope)
{
    RealtimeCounts counts;
    {
        RealtimeScope scope;
        // Read straight after opening, this shows that a new scope starts from zero whatever
        // earlier scopes on the thread counted.
        counts = scope.counts();
    }
    void* p = std::malloc (32);
    std::free (p);
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.frees, 0u);
}
} // namespace
} // namespace orvello::test
