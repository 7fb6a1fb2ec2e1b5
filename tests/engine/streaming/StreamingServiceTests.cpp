/*
 * Exercises the service thread that engines share: it must start with the first registered engine,
 * stay while one is left, and be gone once the last is unregistered. A fake client counts every
 * pass on entry and on exit and releases a semaphore in between, so a test can wait until a pass
 * has begun and then compare the counts. Engine and start counts belong to the whole process, so
 * the tests skip when an engine is already registered, and starts are compared with a number taken
 * beforehand.
 */
#include "engine/QDXThreadClient.h"
#include "engine/StreamingService.h"
#include "platform/CountingSemaphore.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
// Stands for an engine: counts the passes the thread makes over it; a pass
// can be made to last, like a refill reading from disk.
class CountingClient final : public QDXThreadClient
{
public:
    explicit CountingClient (int passMilliseconds = 0) : passLength (passMilliseconds) {}

    void doThreadWork() override
    {
        // The entry is counted before the semaphore is released, so whoever gets past waitForPass
        // sees at least one entry. The exit is counted only after the sleep; equal counts mean
        // that no pass is under way.
        entered.fetch_add (1);
        passStarted.release();
        orvello::platform::sleepMilliseconds (passLength);
        left.fetch_add (1);
    }

    /** Generous bound only so that a broken service fails instead of hanging. */
    bool waitForPass() { return passStarted.tryAcquireFor (10000.0); }

    std::atomic<int> entered { 0 };
    std::atomic<int> left { 0 };

private:
    const int passLength;
    orvello::platform::CountingSemaphore passStarted { 0, 1000000 };
};
} // namespace

TEST (StreamingService, LastEngineEndsTheThreadAndANewEngineStartsAnother)
{
    if (StreamingService::engineCount() != 0)
        GTEST_SKIP() << "another test keeps an engine alive, so the thread cannot end here";
    const int startsBefore = StreamingService::threadsStarted();

    CountingClient first, second;
    StreamingService::registerEngine (first);
    StreamingService::registerEngine (second);
    EXPECT_EQ (StreamingService::threadsStarted(), startsBefore + 1) << "one thread for all engines";
    EXPECT_TRUE (StreamingService::threadRunning());

    StreamingService::wake();
    ASSERT_TRUE (first.waitForPass());
    ASSERT_TRUE (second.waitForPass());

    StreamingService::unregisterEngine (first);
    EXPECT_TRUE (StreamingService::threadRunning()) << "an engine is still registered";
    // Taken after unregisterEngine has returned, so a pass over first that begins later would show
    // as a difference.
    const int firstPasses = first.entered.load();
    StreamingService::wake();
    ASSERT_TRUE (second.waitForPass());
    EXPECT_EQ (first.entered.load(), firstPasses) << "a removed engine is not served again";

    StreamingService::unregisterEngine (second);
    EXPECT_EQ (StreamingService::engineCount(), 0);
    EXPECT_FALSE (StreamingService::threadRunning()) << "the thread has left when the last engine is gone";

    CountingClient third;
    StreamingService::registerEngine (third);
    EXPECT_EQ (StreamingService::threadsStarted(), startsBefore + 2);
    EXPECT_TRUE (StreamingService::threadRunning());
    StreamingService::wake();
    EXPECT_TRUE (third.waitForPass());
    StreamingService::unregisterEngine (third);
    EXPECT_FALSE (StreamingService::threadRunning());
}

TEST (StreamingService, StoppingLetsAPassInProgressFinish)
{
    if (StreamingService::engineCount() != 0)
        GTEST_SKIP() << "another test keeps an engine alive, so the thread cannot end here";
    // With a pass of 50 ms, waitForPass normally returns while the thread still sleeps inside it,
    // which puts unregisterEngine in the middle of the pass.
    CountingClient slow (50);
    StreamingService::registerEngine (slow);
    StreamingService::wake();
    ASSERT_TRUE (slow.waitForPass());

    StreamingService::unregisterEngine (slow);
    EXPECT_EQ (slow.left.load(), slow.entered.load()) << "the pass ran to its end; the thread was not killed";
    EXPECT_FALSE (StreamingService::threadRunning());
}
